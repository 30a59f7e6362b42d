#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbghelp.h"
#include "testsupport/machine_fixture.h"
#include "win32_test_util.h"

namespace {

using win32_test::ScopedModulePath;

template <class Function>
FARPROC AsFarProc(Function* function)
{
    // The cast goes through void (*)() because a direct cast between unrelated function types
    // draws a warning from some compilers. The result is only compared with what GetProcAddress
    // returns, not called.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

TEST(ModuleFileName, ProgramPathIsTheConfiguredWindowsPath)
{
    ScopedModulePath path("C:\\Program Files\\Vexa\\setup.exe");
    wchar_t wide[MAX_PATH];
    // The result counts characters without the terminator: 3 for the drive, 13 + 1 for the first
    // folder, 4 + 1 for the second and 9 for the file name give 31.
    EXPECT_EQ(GetModuleFileNameW(nullptr, wide, MAX_PATH), 31u);
    EXPECT_EQ(std::wstring(wide), L"C:\\Program Files\\Vexa\\setup.exe");
    char narrow[MAX_PATH];
    // The program's own handle has to give the same path as a null handle.
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), narrow, MAX_PATH), 31u);
    EXPECT_STREQ(narrow, "C:\\Program Files\\Vexa\\setup.exe");
}

TEST(ModuleFileName, WithoutAConfiguredPathTheExecutableIsSeenThroughDriveZ)
{
    ScopedModulePath path("");
    char narrow[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, narrow, MAX_PATH);
    // Built from the returned length rather than up to the terminator, so a wrong length shows in
    // the checks below.
    const std::string text(narrow, length);
    EXPECT_EQ(text.rfind("Z:\\", 0), 0u) << text;
    // The host separates folders with slashes, so one left in the text would mean that the path
    // was only partly translated.
    EXPECT_EQ(text.find('/'), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - std::string("\\winsim_tests").size()), "\\winsim_tests");
}

TEST(ModuleFileName, ShortBuffersAreFilledTruncatedAndTerminated)
{
    ScopedModulePath path("C:\\a\\b.exe");  // 10 characters
    // One row drives both the narrow and the wide function, as the path is plain ASCII and has the
    // same length in both.
    struct Case {
        const char* name;
        DWORD size;
        DWORD result;
        const char* text;
        DWORD error;  // last error after the call (preset to 0)
    };
    // A result equal to the size means truncation: with size 10 only 9 characters and the
    // terminator fit, yet the result is 10. Size 11 is the smallest that holds the path whole, and
    // size 1 leaves room for the terminator alone.
    const Case cases[] = {
        {"Roomy", 64, 10, "C:\\a\\b.exe", 0},
        {"ExactWithNul", 11, 10, "C:\\a\\b.exe", 0},
        {"NoRoomForNul", 10, 10, "C:\\a\\b.ex", ERROR_INSUFFICIENT_BUFFER},
        {"Short", 4, 4, "C:\\", ERROR_INSUFFICIENT_BUFFER},
        {"One", 1, 1, "", ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Four extra cells filled with a marker follow the part the function is told about, so
        // that a write past the given size can be seen.
        std::vector<char> narrow(c.size + 4, '#');
        std::vector<wchar_t> wide(c.size + 4, L'#');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameA(nullptr, narrow.data(), c.size), c.result);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_STREQ(narrow.data(), c.text);
        EXPECT_EQ(narrow[c.size], '#');  // nothing written past the buffer
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(nullptr, wide.data(), c.size), c.result);
        EXPECT_EQ(GetLastError(), c.error);
        // Only the lengths are compared here, since the expected text is narrow and the result is
        // wide.
        EXPECT_EQ(std::string(c.text).size(), std::wstring(wide.data()).size());
        EXPECT_EQ(wide[c.size], L'#');
    }
}

TEST(ModuleHandle, SystemModulesAreFoundWithoutRegardToCase)
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    EXPECT_EQ(GetModuleHandleA("NTDLL.DLL"), ntdll);
    // The extension may be left out: the bare name finds the same module as the one with .dll.
    EXPECT_EQ(GetModuleHandleW(L"NtDll"), ntdll);
    HMODULE kernel32 = GetModuleHandleW(L"KERNEL32.DLL");
    ASSERT_NE(kernel32, nullptr);
    EXPECT_NE(kernel32, ntdll);
    EXPECT_EQ(GetModuleHandleA("kernel32.dll"), kernel32);
    // A null name stands for the program itself, and both variants have to agree on its handle.
    EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleW(nullptr));
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);

    SetLastError(0);
    EXPECT_EQ(GetModuleHandleA("nosuch.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(LoadLibrary, UnknownModulesAreNotFound)
{
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(0);
    // A full path to a missing file reports the same error as an unknown bare name.
    EXPECT_EQ(LoadLibraryW(L"C:\\Windows\\System32\\nosuch.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(GetProcAddress, KnownNamesGiveTheFunctionsAndOthersFail)
{
    HMODULE dbghelp = LoadLibraryA("DbgHelp.dll");
    ASSERT_NE(dbghelp, nullptr);
    struct Case {
        const char* name;
        FARPROC expected;
    };
    // The expected addresses are those of the functions linked into this program, so a lookup has
    // to give the very same function and not a wrapper around it.
    const Case cases[] = {
        {"SymInitialize", AsFarProc(&SymInitialize)},
        {"SymCleanup", AsFarProc(&SymCleanup)},
        {"SymGetModuleBase64", AsFarProc(&SymGetModuleBase64)},
        {"SymFromAddr", AsFarProc(&SymFromAddr)},
        {"StackWalk64", AsFarProc(&StackWalk64)},
        {"SymGetLineFromAddr64", AsFarProc(&SymGetLineFromAddr64)},
        {"SymFunctionTableAccess64", AsFarProc(&SymFunctionTableAccess64)},
        {"symfromaddr", nullptr},  // export names are case-sensitive
        {"SymFromName", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(dbghelp, c.name), c.expected);
        // A successful lookup has to leave the preset 0 in place; a failed one sets the error.
        EXPECT_EQ(GetLastError(), c.expected == nullptr ? static_cast<DWORD>(ERROR_PROC_NOT_FOUND) : 0u);
    }
    // Gives back the load made above, as the FreeLibrary test needs this module to be unloaded
    // when it starts.
    EXPECT_TRUE(FreeLibrary(dbghelp));

    HMODULE kernel32 = LoadLibraryA("kernel32");
    // Loading a module that is already present gives its existing handle, here also without the
    // extension.
    ASSERT_EQ(kernel32, GetModuleHandleA("kernel32.dll"));
    EXPECT_EQ(GetProcAddress(kernel32, "GetModuleFileNameA"), AsFarProc(&GetModuleFileNameA));
    EXPECT_TRUE(FreeLibrary(kernel32));

    HMODULE advapi32 = LoadLibraryW(L"advapi32.dll");
    ASSERT_NE(advapi32, nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(advapi32, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(advapi32));
}

TEST(FreeLibrary, EachLoadIsBalancedByOneFree)
{
    // Holds only if no earlier test left the module loaded; otherwise the counts below would be
    // off by one.
    ASSERT_EQ(GetModuleHandleA("dbghelp.dll"), nullptr);
    HMODULE first = LoadLibraryA("dbghelp.dll");
    // The second load differs in case and extension but has to raise the count of the same module:
    // 2 after this line, 1 after the first free, 0 after the second.
    HMODULE second = LoadLibraryA("DBGHELP");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(GetModuleHandleA("dbghelp.dll"), first);
    char path[MAX_PATH];
    EXPECT_GT(GetModuleFileNameA(first, path, MAX_PATH), 0u);
    // The module was loaded by its bare name, yet it reports a full path in the system folder.
    EXPECT_STREQ(path, "C:\\Windows\\System32\\dbghelp.dll");

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandleA("dbghelp.dll"), first);  // still loaded once
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(GetModuleHandleA("dbghelp.dll"), nullptr);

    // The module is gone: its handle no longer works.
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(first, "SymFromAddr"), nullptr);
    EXPECT_EQ(GetModuleFileNameA(first, path, MAX_PATH), 0u);
}

TEST(GetProcAddress, TerminalServicesEntryPointsAreServed)
{
    HMODULE kernel32 = LoadLibraryA("Kernel32.dll");
    HMODULE wtsapi32 = LoadLibraryA("WtsApi32.dll");
    ASSERT_NE(kernel32, nullptr);
    ASSERT_NE(wtsapi32, nullptr);
    EXPECT_EQ(GetProcAddress(kernel32, "WTSGetActiveConsoleSessionId"), AsFarProc(&WTSGetActiveConsoleSessionId));
    EXPECT_EQ(GetProcAddress(wtsapi32, "WTSSendMessageW"), AsFarProc(&WTSSendMessageW));
    // Lookups are per module: a function that wtsapi32 serves is not found through kernel32.
    EXPECT_EQ(GetProcAddress(kernel32, "WTSSendMessageW"), nullptr);
    EXPECT_TRUE(FreeLibrary(wtsapi32));
    EXPECT_TRUE(FreeLibrary(kernel32));
}

namespace {

TEST(LoadLibraryExW, LoadsSharedObjectsOfTheMachineByPath)
{
    // The host's zlib, copied onto the machine's drive.
    testsupport::ScopedMachine machine;
    std::filesystem::create_directories(machine.Path("drive_c/lib"));
    // The copy lands where the Windows path C:\lib\libz.so.1 leads, as drive_c is the machine's
    // drive C.
    std::filesystem::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", machine.Path("drive_c/lib/libz.so.1"));
    HMODULE zlib = LoadLibraryExW(L"C:\\lib\\libz.so.1", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(zlib, nullptr);
    using Version = const char* (*)();
    auto version = reinterpret_cast<Version>(reinterpret_cast<void (*)()>(GetProcAddress(zlib, "zlibVersion")));
    ASSERT_NE(version, nullptr);
    // Calling the function proves that the address belongs to a library that is really loaded; a
    // version text that isn't empty is enough, whatever the version.
    EXPECT_NE(version()[0], '\0');
    EXPECT_EQ(GetProcAddress(zlib, "no_such_function"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // A name pointer with such a small value is an ordinal by Windows' convention, not the address
    // of a text. It must not be read as a string, and the lookup fails.
    EXPECT_EQ(GetProcAddress(zlib, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(1))), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(zlib));
}

TEST(LoadLibraryExW, FailuresGiveTheLoadersCodes)
{
    testsupport::ScopedMachine machine;
    std::filesystem::create_directories(machine.Path("drive_c"));
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the loader opens it.
    std::ofstream(machine.Path("drive_c/hostname")) << "not a library\n";
    struct Case { const char* name; const wchar_t* path; DWORD flags; DWORD error; };
    // The unknown flag is paired with the file that is not a library, which shows that the flag's
    // error comes before the one for the file's content.
    const Case cases[] = {
        {"MissingFile", L"C:\\nonexistent\\library.dll", 0, ERROR_MOD_NOT_FOUND},
        {"NotALibrary", L"C:\\hostname", 0, ERROR_BAD_EXE_FORMAT},
        {"UnknownFlag", L"C:\\hostname", 0x10000000, ERROR_INVALID_PARAMETER},
        {"UnknownComponent", L"nosuch.dll", 0, ERROR_MOD_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExW(c.path, nullptr, c.flags), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A name without a folder is a component of the stand-in.
    HMODULE dbghelp = LoadLibraryExW(L"DbgHelp.dll", nullptr, 0);
    EXPECT_NE(dbghelp, nullptr);
    EXPECT_TRUE(FreeLibrary(dbghelp));
}

TEST(GetSystemDirectoryW, GivesTheSystemFolder)
{
    wchar_t buffer[MAX_PATH] = {};
    // On success the length comes without the terminator, 19; when the buffer is too small the
    // result is the size needed with it, 20. A size of 19 is therefore one short.
    EXPECT_EQ(GetSystemDirectoryW(buffer, MAX_PATH), 19u);
    EXPECT_EQ(std::wstring(buffer), L"C:\\Windows\\System32");
    EXPECT_EQ(GetSystemDirectoryW(buffer, 19), 20u);
    EXPECT_EQ(GetSystemDirectoryW(nullptr, 0), 20u);
}

}  // namespace
