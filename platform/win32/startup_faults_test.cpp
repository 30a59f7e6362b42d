// The calls of a program's start-up and their fault switches in the machine
// root.
#include <windows.h>

#include <commctrl.h>
#include <gdiplus.h>
#include <ole2.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include "testsupport/machine_fixture.h"
#include "winsim/loader.h"
#include "winsim/startup_control.h"

namespace {

class StartupCalls : public testsupport::MachineTest {
protected:
    // Runs after each test, also when an ASSERT ended it early, so DLL search state does not carry
    // over into the next one.
    void TearDown() override { winsim::ResetDllSearchState(); }
};

TEST_F(StartupCalls, GdiplusStartsPerTokenAndHonoursItsSwitch)
{
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    // The same call is made before and after the start, so only the start can account for the
    // changed status.
    EXPECT_EQ(Gdiplus::FontFamily(L"Segoe UI").GetLastStatus(), Gdiplus::GdiplusNotInitialized);
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    EXPECT_EQ(Gdiplus::FontFamily(L"Segoe UI").GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(winsim::GdiplusActiveStarts(), 1);
    Gdiplus::GdiplusShutdown(token);
    EXPECT_EQ(winsim::GdiplusActiveStarts(), 0);

    // Each refusal below has a single cause: the version goes back to 1 before the next field is
    // tried.
    input.GdiplusVersion = 2;
    EXPECT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::UnsupportedGdiplusVersion);
    input.GdiplusVersion = 1;
    // Suppressing the background thread requires an output record for its hooks, and the null
    // third argument gives none.
    input.SuppressBackgroundThread = TRUE;
    EXPECT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::InvalidParameter);
    input.SuppressBackgroundThread = FALSE;
    // The value is the status number as text: 2 is InvalidParameter, so an input that is now valid
    // again fails with it.
    winsim::SetStartupFault(winsim::StartupFault::GdiplusStatus, "2");
    EXPECT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::InvalidParameter);
    EXPECT_EQ(winsim::GdiplusActiveStarts(), 0);
}

TEST_F(StartupCalls, OleInitializeIsTheApartmentsComStart)
{
    int reserved = 0;
    EXPECT_EQ(::OleInitialize(&reserved), E_INVALIDARG);
    ASSERT_EQ(::OleInitialize(nullptr), S_OK);
    // OleInitialize made this thread a single-threaded apartment, so the multithreaded request is
    // refused. A refused call must not be paired with CoUninitialize.
    EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    ::OleUninitialize();
    // The value is the HRESULT as a signed decimal: 0x80004005 is 2147500037, and minus 4294967296
    // that gives -2147467259.
    winsim::SetStartupFault(winsim::StartupFault::OleInitializeResult, "-2147467259");
    EXPECT_EQ(::OleInitialize(nullptr), static_cast<HRESULT>(0x80004005));
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "the failed start left nothing behind";
    ::CoUninitialize();
}

TEST_F(StartupCalls, CommonControlsCheckTheirRecord)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, 0x37FF};
    EXPECT_TRUE(::InitCommonControlsEx(&controls));
    // The mask drops classes that were not asked for, so others being registered cannot fail the
    // check.
    EXPECT_EQ(winsim::RegisteredCommonControlClasses() & 0x37FF, 0x37FFu);
    EXPECT_FALSE(::InitCommonControlsEx(nullptr));
    // The record's size field must match the structure exactly; four bytes too many is refused.
    INITCOMMONCONTROLSEX wrongSize{sizeof controls + 4, 0x20};
    EXPECT_FALSE(::InitCommonControlsEx(&wrongSize));
    winsim::SetStartupFault(winsim::StartupFault::CommonControlsFail);
    // This record was accepted above, so the refusal comes from the switch.
    EXPECT_FALSE(::InitCommonControlsEx(&controls));
}

TEST_F(StartupCalls, WinsockGrantsTheSwitchedVersion)
{
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
    ::WSACleanup();
    // 514 is 0x0202, or 2 * 256 + 2, which is MAKEWORD(2, 2). The start still returns 0, so a
    // caller notices the other version only by reading wVersion.
    winsim::SetStartupFault(winsim::StartupFault::WinsockGrantedVersion, "514");
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    ::WSACleanup();
}

TEST_F(StartupCalls, LibrariesAndExportsTheMachineLacks)
{
    HMODULE richEdit = ::LoadLibraryA("riched20.dll");
    ASSERT_NE(richEdit, nullptr);
    // GetModuleHandleA adds no reference, so the single FreeLibrary below is enough to unload the
    // library.
    EXPECT_EQ(::GetModuleHandleA("riched20.dll"), richEdit);
    EXPECT_TRUE(::FreeLibrary(richEdit));
    EXPECT_EQ(::GetModuleHandleA("riched20.dll"), nullptr);
    // Set after the library was unloaded, so the load below cannot be met by a copy already in the
    // process.
    winsim::SetStartupFault(winsim::StartupFault::RichEditMissing);
    EXPECT_EQ(::LoadLibraryA("riched20.dll"), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    HMODULE user32 = ::GetModuleHandleW(L"User32.dll");
    ASSERT_NE(user32, nullptr);
    EXPECT_NE(::GetProcAddress(user32, "ShutdownBlockReasonCreate"), nullptr);
    // The switch acts on a module that is already loaded: the same handle stops finding both
    // exports, and finds them again once the switch is cleared.
    winsim::SetStartupFault(winsim::StartupFault::NoShutdownBlockReason);
    EXPECT_EQ(::GetProcAddress(user32, "ShutdownBlockReasonCreate"), nullptr);
    EXPECT_EQ(::GetProcAddress(user32, "ShutdownBlockReasonDestroy"), nullptr);
    winsim::ClearStartupFault(winsim::StartupFault::NoShutdownBlockReason);
    EXPECT_NE(::GetProcAddress(user32, "ShutdownBlockReasonDestroy"), nullptr);

    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    EXPECT_NE(::GetProcAddress(kernel32, "SetDefaultDllDirectories"), nullptr);
    winsim::SetDefaultDllDirectoriesAvailable(false);
    EXPECT_EQ(::GetProcAddress(kernel32, "SetDefaultDllDirectories"), nullptr);
}

}  // namespace
