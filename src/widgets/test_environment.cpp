// What the whole test program shares: the screen's DPI that a run asks for
// (WIDGETS_TEST_DPI), given to the machine before anything reads it, and
// GDI+ started once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "widgets_test_util.h"

#ifndef _WIN32
#include "winsim/display_control.h"
#endif

namespace {

#ifdef _WIN32
class DpiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The program is DPI aware, so the system does not scale its windows.
        using SetAware = BOOL(WINAPI*)();
        if (auto aware = reinterpret_cast<SetAware>(
                reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetProcessDPIAware"))))
            aware();
    }
};
#else
// On Windows the run's prefix carries the DPI (LogPixels). Here the machine
// is given it before any of the program's static data is built: data scaled
// then (the style constants) reads the screen's DPI once, at that moment.
class EarlyDpi {
public:
    EarlyDpi()
    {
        const char* dpi = std::getenv("WIDGETS_TEST_DPI");
        if (dpi == nullptr || *dpi == '\0')
            return;
        winsim::MachineDisplay display = winsim::ReadMachineDisplay();
        display.logPixelsX = display.logPixelsY = std::atoi(dpi);
        winsim::WriteMachineDisplay(display);
    }
};

__attribute__((init_priority(200))) EarlyDpi g_earlyDpi;

class DpiEnvironment : public ::testing::Environment {};
#endif

[[maybe_unused]] auto* const kDpi = ::testing::AddGlobalTestEnvironment(new DpiEnvironment);
[[maybe_unused]] auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new widgets_test::GdiplusEnvironment);

}  // namespace
