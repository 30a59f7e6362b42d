// The process entry: prepares the process (GDI+, the DLL search path, the
// carried run-time libraries, Winsock, OLE, the common controls, the
// rich-edit library, the application module), runs the application and tears
// everything down again in reverse order. Each step reports itself on
// standard output ("[HH:MM:SS:mmm]: " and the text), a failing step on
// standard error, and ends the process with -1 to -7.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <windows.h>

#include "app/application.h"

namespace VexaInstaller {

// Exit codes of failed start-up steps.
inline constexpr int32_t kEarlyGdiplusFailed = -1;
inline constexpr int32_t kDllLoadingFailed = -2;
inline constexpr int32_t kLateGdiplusFailed = -3;
inline constexpr int32_t kWinsockFailed = -4;
inline constexpr int32_t kOleFailed = -5;
inline constexpr int32_t kRichEditFailed = -6;
inline constexpr int32_t kModuleInitFailed = -7;

// "[" HH ":" MM ":" SS ":" mmm "]: " of the current local time.
std::string StartupTimePrefix();

// The command line is the program's arguments (without its name) as one
// text. Returns the process exit code: -1 to -7 for a failed start-up step,
// else the value of Application::Run; 0x627530 when anything else escapes
// the application (after the teardown, which always runs).
int32_t WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);

// Tests: the maker of the application object (empty: CreateVexaApplication).
using ApplicationFactory = std::function<std::unique_ptr<Application>(const std::wstring& commandLine)>;
void SetApplicationFactory(ApplicationFactory factory);

// The program's one application module. Constructing a second one while the
// first lives is reported as the failed assertion "_pModule == 0".
class AppModule {
public:
    AppModule();
    ~AppModule();
    AppModule(const AppModule&) = delete;
    AppModule& operator=(const AppModule&) = delete;

    // No object map and no library identifier are used; S_OK, or the result
    // a test set with SetModuleInitResult.
    HRESULT Init(const void* objectMap, HINSTANCE instance, const GUID* libraryId = nullptr);
    void Term();
    HINSTANCE GetModuleInstance() const { return instance_; }
    bool IsInitialized() const { return initialized_; }

private:
    HINSTANCE instance_ = nullptr;
    bool initialized_ = false;
};

extern AppModule _Module;

namespace Detail {
// Tests: the result of the next AppModule::Init calls (S_OK: normal).
void SetModuleInitResult(HRESULT result);
}  // namespace Detail

}  // namespace VexaInstaller
