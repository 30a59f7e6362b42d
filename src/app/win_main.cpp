/*
 * Brings the process up one step at a time, runs one application and returns its result as the
 * exit code. WinMain makes a Startup object, whose Run starts GDI+, the DLL storage, Winsock, OLE,
 * the common controls, the rich edit library and the module, then goes on to RunApplication. A
 * step that fails writes a line to standard error and returns its own code, so later steps are not
 * tried. Teardown follows either way and relies on flags and owning members to release only what
 * was reached. A replacement application factory has to be set before WinMain is called.
 */
#include "app/win_main.h"

#include <commctrl.h>
#include <gdiplus.h>
#include <ole2.h>
#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <iostream>
#include <vector>

#include "app/vexa_application.h"
#include "foundation/error.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/version.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "packages/temporary_dll_storage.h"
#include "system/windows_version.h"
#include "foundation/unique_handle.h"
#include "utf8_text.h"

namespace VexaInstaller {

// Its constructor uses g_registeredModule, which is defined further down. That works because the
// atomic is constant-initialized, so it already holds null when this constructor runs.
AppModule _Module;

namespace {

std::atomic<AppModule*> g_registeredModule{nullptr};
// What AppModule::Init answers. It stays S_OK unless Detail::SetModuleInitResult puts a failure
// here.
std::atomic<HRESULT> g_moduleInitResult{S_OK};
// Empty means that RunApplication uses CreateVexaApplication. It is read without a lock.
ApplicationFactory g_applicationFactory;

// The classes the wizard's controls need: list view, tree view, bars, tabs,
// up-down, progress, hot key, animate, date, extended combo, cool bars, page
// scroller and native font control.
constexpr DWORD kCommonControlClasses = 0x37FF;

void Report(const char* text)
{
    // std::endl flushes, so the steps already reported are visible even if the next one brings the
    // process down.
    std::cout << StartupTimePrefix() << text << std::endl;
}

void Fail(const std::string& line)
{
    std::cerr << line << std::endl;
}

using AppText::Utf8;

// Windows 6.0 and 6.1 with the loader update must start GDI+ before the DLL
// search path is restricted.
bool NeedsEarlyGdiplus()
{
    const bool windows6 =
        InstSupp::WindowsDiscovering::IsVersionEqual({6, 0, -1, -1}) || InstSupp::WindowsDiscovering::IsVersionEqual({6, 1, -1, -1});
    if (!windows6)
        return false;
    // The handle is borrowed and must not be freed. The exported function serves as the sign of
    // the loader update: 6.1 without it answers false, and GDI+ then starts after the search path
    // is restricted.
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    return kernel32 != nullptr && ::GetProcAddress(kernel32, "SetDefaultDllDirectories") != nullptr;
}

// What start-up made, torn down in reverse order by Teardown.
class Startup {
public:
    int32_t Run(HINSTANCE instance, const std::wstring& commandLine);
    // Has to be called after Run whatever Run returned, since no destructor here shuts down GDI+
    // or OLE.
    void Teardown();

private:
    // Writes `result` only on failure. The caller chooses the code, so an early and a late failure
    // can be told apart.
    bool StartGdiplus(int32_t failureCode, int32_t& result);
    int32_t RunApplication(const std::wstring& commandLine);

    // Meaningful only while gdiplusStarted_ is true.
    ULONG_PTR gdiplusToken_ = 0;
    bool gdiplusStarted_ = false;
    std::unique_ptr<Gdiplus::FontFamily> fontFamily_;
    std::unique_ptr<EnterpriseInstaller::TemporaryDllStorage> dllStorage_;
    bool oleInitialized_ = false;
    Common::UniqueModule richEdit_;
};

bool Startup::StartGdiplus(int32_t failureCode, int32_t& result)
{
    Gdiplus::GdiplusStartupInput input;
    const Gdiplus::Status status = Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr);
    if (status != Gdiplus::Ok) {
        Fail("Failed GdiplusStartup with result: " + std::to_string(static_cast<int32_t>(status)));
        result = failureCode;
        return false;
    }
    gdiplusStarted_ = true;
    return true;
}

int32_t Startup::Run(HINSTANCE instance, const std::wstring& commandLine)
{
    int32_t result = 0;
    const bool early = NeedsEarlyGdiplus();
    // The answer is kept in `early` and tested again below, so GDI+ is started exactly once on
    // either path.
    if (early) {
        Report("The gdiplus bug is detected.");
        if (!StartGdiplus(kEarlyGdiplusFailed, result))
            return result;
        fontFamily_ = std::make_unique<Gdiplus::FontFamily>(L"Segoe UI");
        Report("Gdiplus is initialized.");
    }

    Common::RestrictDllSearchPath();
    Report("Dll loading is fixed.");

    try {
        // Both builds link their TLS and run-time libraries statically (the
        // Windows one with the cross-built OpenSSL and -static): the program
        // carries no library, and its resource file names none.
        dllStorage_ = std::make_unique<EnterpriseInstaller::TemporaryDllStorage>(std::vector<std::wstring>());
    } catch (const Common::Error& error) {
        Fail("Failed Dll loading with error:\n" + Utf8(Common::Error::GetFullText(error)));
        return kDllLoadingFailed;
    }
    Report("The embedded dlls are extracted.");

    if (!early) {
        if (!StartGdiplus(kLateGdiplusFailed, result))
            return result;
        Report("Gdiplus is initialized.");
    }

    WSADATA data{};
    const int wsa = ::WSAStartup(MAKEWORD(2, 0), &data);
    // WSAStartup can return 0 and still grant another version than the one asked for, so both are
    // checked. In that case the message shows result 0.
    if (wsa != 0 || data.wVersion != MAKEWORD(2, 0)) {
        Fail("Failed WSAStartup with result: " + std::to_string(wsa));
        ::WSACleanup();
        return kWinsockFailed;
    }
    Report("WSA is initialized.");

    const HRESULT ole = ::OleInitialize(nullptr);
    // S_FALSE, meaning OLE was already initialized on this thread, passes as success. It also
    // needs its OleUninitialize, so the flag is set for it too.
    if (FAILED(ole)) {
        Fail("Failed OleInitialize with result: " + std::to_string(static_cast<int32_t>(ole)));
        return kOleFailed;
    }
    oleInitialized_ = true;
    Report("OLE is initialized.");

    ::DefWindowProcW(nullptr, 0, 0, 0);
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = kCommonControlClasses;
    const BOOL bRet = ::InitCommonControlsEx(&controls);
    // Not fatal: the assertion is reported, start-up goes on, and the next line is printed either
    // way.
    if (!bRet)
        Common::AssertionFailed("bRet", __FILE__, __LINE__);
    Report("ATL is initialized.");

    // Loading the library registers the rich edit window class, so it has to stay loaded until the
    // application's windows are gone. Teardown frees it.
    richEdit_.Reset(::LoadLibraryA("riched20.dll"));
    if (!richEdit_) {
        Fail("Failed LoadLibraryA for riched20.dll with GetLastError: " +
             std::to_string(static_cast<uint32_t>(::GetLastError())));
        return kRichEditFailed;
    }
    Report("'riched20.dll' is loaded.");

    const HRESULT module = _Module.Init(nullptr, instance, nullptr);
    if (FAILED(module)) {
        Fail("Failed _Module.Init with result: " + std::to_string(static_cast<int32_t>(module)));
        return kModuleInitFailed;
    }
    return RunApplication(commandLine);
}

int32_t Startup::RunApplication(const std::wstring& commandLine)
{
    Report("Running the application...");
    // Declared outside the try block so that the object outlives the handlers and is destroyed at
    // a chosen point below.
    std::unique_ptr<Application> application;
    int32_t result = 0;
    // Whatever escapes the application still gets the teardown, so that the
    // extracted libraries and their folder do not stay behind.
    try {
        application = g_applicationFactory ? g_applicationFactory(commandLine) : CreateVexaApplication(commandLine);
        result = application->Run();
    } catch (const Common::Error& error) {
        Fail("The application failed: " + Utf8(Common::Error::GetFullText(error)));
        // The error's own code becomes the exit code, while any other exception ends as
        // ErrorCode::Internal.
        result = static_cast<int32_t>(error.GetCode());
    } catch (const std::exception& exception) {
        Fail(std::string("The application failed: ") + exception.what());
        result = static_cast<int32_t>(ErrorCode::Internal);
    } catch (...) {
        Fail("The application failed with an unknown exception.");
        result = static_cast<int32_t>(ErrorCode::Internal);
    }
    Report("Closing the application...");
    _Module.Term();
    // Destroyed explicitly so that this happens before the exit code is logged, and while OLE and
    // GDI+ are still running.
    application.reset();
    // The process status keeps 8 bits only: the log names the whole code.
    LOG_INFO(nullptr, "The installer exits with code %d (0x%08X).", result, static_cast<uint32_t>(result));
    return result;
}

void Startup::Teardown()
{
    richEdit_.Reset();
    if (oleInitialized_) {
        ::OleUninitialize();
        oleInitialized_ = false;
    }
    dllStorage_.reset();
    // A GDI+ object, so it must be deleted before GdiplusShutdown.
    fontFamily_.reset();
    if (gdiplusStarted_) {
        Gdiplus::GdiplusShutdown(gdiplusToken_);
        gdiplusStarted_ = false;
    }
}

}  // namespace

std::string StartupTimePrefix()
{
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    // Normal values give 16 characters, such as "[09:05:03:007]: ". The widths are only minimums,
    // but even four five-digit WORD values need just 28 bytes with the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "[%02u:%02u:%02u:%03u]: ", static_cast<unsigned>(now.wHour),
                  static_cast<unsigned>(now.wMinute), static_cast<unsigned>(now.wSecond),
                  static_cast<unsigned>(now.wMilliseconds));
    return text;
}

int32_t WinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int)
{
    Report("The installer is started.");
    Startup startup;
    // A null command line is treated as an empty one.
    const int32_t result = startup.Run(instance, commandLine != nullptr ? commandLine : L"");
    startup.Teardown();
    return result;
}

void SetApplicationFactory(ApplicationFactory factory)
{
    // An empty factory brings back the built-in application.
    g_applicationFactory = std::move(factory);
}

AppModule::AppModule()
{
    AppModule* expected = nullptr;
    // Only one module may be registered at a time. A second one reports an assertion and leaves
    // the first registered.
    if (!g_registeredModule.compare_exchange_strong(expected, this))
        Common::AssertionFailed("_pModule == 0", __FILE__, __LINE__);
}

AppModule::~AppModule()
{
    AppModule* expected = this;
    // Clears the slot only if this object holds it, so destroying an unregistered second module
    // does not remove the first.
    g_registeredModule.compare_exchange_strong(expected, nullptr);
}

HRESULT AppModule::Init(const void*, HINSTANCE instance, const GUID*)
{
    // Checked first, so a failed Init leaves both the instance and the flag untouched.
    const HRESULT result = g_moduleInitResult.load();
    if (FAILED(result))
        return result;
    instance_ = instance;
    initialized_ = true;
    return S_OK;
}

void AppModule::Term()
{
    initialized_ = false;
}

void Detail::SetModuleInitResult(HRESULT result)
{
    g_moduleInitResult = result;
}

}  // namespace VexaInstaller
