// The DPI scaler: the screen's DPI read once, at static initialisation, and
// design pixels scaled with MulDiv's rounding. A process has one DPI for its
// life, so the 144-DPI cases run in a child process of a machine at 144.
#include "widgets/dpi_scaler.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testsupport/child_process.h"
#include "widgets_test_util.h"
#ifndef _WIN32
#include "testsupport/machine_fixture.h"
#include "winsim/display_control.h"
#endif

namespace {

// The first use, while static data is built, as the style constants do;
// not in a run that sets its DPI in the test environment (WIDGETS_TEST_DPI),
// which comes after static data.
const bool g_dpiFromEnvironment = std::getenv("WIDGETS_TEST_DPI") != nullptr;
const int g_scaledAtStart = g_dpiFromEnvironment ? 0 : WTLUtils::DpiScaler::Instance().ScaleX(16);

struct ScaleCase {
    const char* name;
    int value;
    int at96;
    int at144;
};
// At 144 DPI the factor is 1.5: halves round away from zero.
const ScaleCase kScaleCases[] = {
    {"Zero", 0, 0, 0},
    {"One", 1, 1, 2},
    {"Three", 3, 3, 5},
    {"Seven", 7, 7, 11},
    {"Sixteen", 16, 16, 24},
    {"Hundred", 100, 100, 150},
    {"MinusOne", -1, -1, -2},
    {"MinusSeven", -7, -7, -11},
    {"Large", 1000000, 1000000, 1500000},
};

TEST(DpiScaler, ScalesDesignPixelsByTheScreensDpi)
{
    const WTLUtils::DpiScaler& scaler = WTLUtils::DpiScaler::Instance();
    EXPECT_EQ(&scaler, &WTLUtils::DpiScaler::Instance());
    // Declared DPI aware before the screen was asked, so the screen answers
    // its real DPI from now on.
    const int dpiX = widgets_test::ScreenDpi(LOGPIXELSX);
    const int dpiY = widgets_test::ScreenDpi(LOGPIXELSY);
    // The DPI this run was started for: by the 144-DPI child below, or by
    // the Windows run of a prefix at 144 (WIDGETS_TEST_DPI).
    const char* expected = std::getenv("WIDGETS_TEST_EXPECT_DPI");
    if (expected == nullptr)
        expected = std::getenv("WIDGETS_TEST_DPI");
    if (expected != nullptr) {
        EXPECT_EQ(dpiX, std::atoi(expected));
        EXPECT_EQ(dpiY, std::atoi(expected));
    }
    if (dpiX != dpiY || (dpiX != 96 && dpiX != 144))
        GTEST_SKIP() << "the table knows 96 and 144 DPI; this screen has " << dpiX << "x" << dpiY;
    if (!g_dpiFromEnvironment) {
        EXPECT_EQ(g_scaledAtStart, dpiX == 96 ? 16 : 24) << "the scaler answers during static initialisation";
    }
    for (const ScaleCase& c : kScaleCases) {
        SCOPED_TRACE(c.name);
        const int expected = dpiX == 96 ? c.at96 : c.at144;
        EXPECT_EQ(scaler.ScaleX(c.value), expected);
        EXPECT_EQ(scaler.ScaleY(c.value), expected);
    }
}

TEST(DpiScaler, DeclaresTheProcessDpiAware)
{
    WTLUtils::DpiScaler::Instance();
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    ASSERT_NE(user32, nullptr);
    using IsAware = BOOL(WINAPI*)();
    const auto isAware =
        reinterpret_cast<IsAware>(reinterpret_cast<void (*)()>(::GetProcAddress(user32, "IsProcessDPIAware")));
    ASSERT_NE(isAware, nullptr);
    EXPECT_TRUE(isAware());
}

#ifndef _WIN32
class DpiScalerOnAMachine : public testsupport::MachineTest {};

TEST_F(DpiScalerOnAMachine, AProcessOfA144DpiScreenScalesByOneAndAHalf)
{
    winsim::MachineDisplay display;
    display.logPixelsX = 144;
    display.logPixelsY = 144;
    winsim::WriteMachineDisplay(display);
    testsupport::ChildProcess child("DpiScaler.*:ImageCacheTest.SvgResourceIsRenderedAtTheScreensScale:ImageWidgetsTest.*",
                                    {{"WIDGETS_TEST_EXPECT_DPI", "144"}});
    ASSERT_TRUE(child.Started()) << child.StartError();
    EXPECT_EQ(child.Wait(), 0);
}
#endif

}  // namespace
