/*
 * Starts and controls a Linux program from a Windows program under Wine, where no process handle
 * or pipe is available, so everything passes through small files in a report folder. LinuxProcess
 * writes "parent", launches the shell script with the folder and the program's arguments, and
 * waits for "pid" to appear. Later "stdout" and "stderr" hold the output, "status" appears when
 * the program has ended, and creating "stop" asks for its end. The path helpers translate between
 * the Windows and Linux names of the same files, and outside Wine they return empty strings.
 */
#include "unix_process.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/command_line.h"

namespace {

constexpr int kProcessStartTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 6000;

// Wine's own path conversions (kernel32 exports of Wine, not of Windows).
using ToUnix = char*(CDECL*)(LPCWSTR);
using ToDos = WCHAR*(CDECL*)(LPCSTR);

// Looked up at run time, because a direct import of a Wine export would keep the program from
// loading on Windows, where the result here is null.
FARPROC WineFunction(const char* name)
{
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel != nullptr ? ::GetProcAddress(kernel, name) : nullptr;
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Tests the condition before the clock, so a timeout of 0 still gives one test, and a condition
// already met succeeds however late it is. LinuxProcess::WaitExit(0) relies on this to poll.
template <class Ready>
bool WaitFor(int timeoutMs, Ready ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

std::string testpeers::Narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    // The first call only measures and the second fills the string. As the length is passed, no
    // terminator is counted: a single U+00E9 is one UTF-16 unit and gives size 2. Empty text
    // returned above, because the API treats a length of 0 as an error.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                          nullptr);
    return result;
}

std::wstring testpeers::Widen(const std::string& text)
{
    if (text.empty())
        return {};
    // Measured and filled in two calls like Narrow, with the size now in UTF-16 units: the two
    // bytes of U+00E9 give size 1.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

bool testpeers::LinuxProgramsAvailable()
{
    // The two exports exist only in Wine's kernel32, so finding them answers both whether this is
    // Wine and whether paths can be converted.
    return WineFunction("wine_get_unix_file_name") != nullptr && WineFunction("wine_get_dos_file_name") != nullptr;
}

std::string testpeers::LinuxPath(const std::wstring& windowsPath)
{
    // The step through void (*)() is the generic function pointer type that lets GCC cast between
    // unlike signatures without a warning.
    const auto convert = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(WineFunction("wine_get_unix_file_name")));
    if (convert == nullptr)
        return {};
    char* path = convert(windowsPath.c_str());
    if (path == nullptr)
        return {};
    // Wine allocates the result on the process heap and leaves it to the caller, so it is copied
    // first and then freed with HeapFree.
    std::string result = path;
    ::HeapFree(::GetProcessHeap(), 0, path);
    return result;
}

std::wstring testpeers::WindowsPath(const std::string& linuxPath)
{
    const auto convert = reinterpret_cast<ToDos>(reinterpret_cast<void (*)()>(WineFunction("wine_get_dos_file_name")));
    if (convert == nullptr)
        return {};
    // Owned by the caller like the result in LinuxPath, and freed from the same heap after the
    // copy.
    WCHAR* path = convert(linuxPath.c_str());
    if (path == nullptr)
        return {};
    std::wstring result = path;
    ::HeapFree(::GetProcessHeap(), 0, path);
    return result;
}

std::wstring testpeers::MakeTemporaryFolder(const wchar_t* prefix)
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    // On success the length excludes the terminator; a buffer that is too small gives the needed
    // size instead, so a value above MAX_PATH means that temp was not filled.
    if (length == 0 || length > MAX_PATH)
        return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The temporary path ends in a backslash, so the name follows directly. With process 312,
        // tick count 5004321 and the first attempt, the part after the prefix is 312_4321_0.
        const std::wstring folder = std::wstring(temp) + prefix + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                                    std::to_wstring(::GetTickCount64() % 1000000) + L"_" + std::to_wstring(attempt);
        // Creating fails when the name exists, so success means the folder is new and empty; a
        // clash goes on to the next attempt number.
        if (::CreateDirectoryW(folder.c_str(), nullptr))
            return folder;
    }
    return {};
}

void testpeers::RemoveFolder(const std::wstring& folder)
{
    // Without this check an empty name would turn into the pattern \* and the deletion would run
    // over the root of the current drive.
    if (folder.empty())
        return;
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // These two entries are the folder itself and its parent; following them would never
            // end or would delete outside the folder. In a do loop, continue still runs
            // FindNextFileW in the condition, so the search moves on.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveFolder(path);
            else
                ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(folder.c_str());
}

std::string testpeers::ReadWholeFile(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

testpeers::LinuxProcess::LinuxProcess(const std::wstring& folder, const std::vector<std::string>& args)
    : folder_(folder)
{
    if (!LinuxProgramsAvailable()) {
        failure_ = "the loopback peers are Linux programs, started beside Wine; this is not Wine";
        return;
    }
    const std::string linuxFolder = LinuxPath(folder_);
    const std::wstring shell = WindowsPath("/bin/sh");
    if (linuxFolder.empty() || shell.empty()) {
        failure_ = "Wine cannot convert the paths of the peer's folder";
        return;
    }
    // Under Wine a program's file calls are its own Linux process's calls:
    // /proc/self names that process, whose end the script watches for.
    const std::string self = ReadWholeFile(WindowsPath("/proc/self/stat"));
    if (!self.empty()) {
        // The stat line starts with the process id and a space, where atoi stops: "4711 (test) S"
        // becomes "4711".
        const std::string pid = std::to_string(std::atoi(self.c_str()));
        const HANDLE file = ::CreateFileW((folder_ + L"\\parent").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (file != INVALID_HANDLE_VALUE) {
            ::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
            ::CloseHandle(file);
        }
    }
    // Wine splits this line by the Windows rules to make the Linux program's arguments.
    std::vector<std::wstring> arguments{L"/bin/sh", Widen(std::string(TESTPEERS_DIR) + "/unix_process.sh"),
                                        Widen(linuxFolder)};
    for (const std::string& arg : args)
        arguments.push_back(Widen(arg));
    std::wstring commandLine = Common::JoinCommandLineArguments(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant one.
    if (!::CreateProcessW(shell.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        failure_ = "Wine did not start /bin/sh (error " + std::to_string(::GetLastError()) + ")";
        return;
    }
    // Set before the wait below: from here on a script may be running, and Stop does nothing
    // unless this is true.
    launched_ = true;
    // Wine gives no handles for a Linux process.
    if (process.hProcess != nullptr)
        ::CloseHandle(process.hProcess);
    if (process.hThread != nullptr)
        ::CloseHandle(process.hThread);
    const std::wstring pidFile = folder_ + L"\\pid";
    if (!WaitFor(kProcessStartTimeoutMs, [&] { return Exists(pidFile); })) {
        failure_ = "the Linux program did not start in time: " + ErrorOutput();
        Stop();
        return;
    }
    // Empty or unreadable content becomes 0, which Started() reports as not started; launched_
    // stays true, so the destructor still asks for the stop.
    pid_ = std::atoi(ReadWholeFile(pidFile).c_str());
    if (pid_ <= 0)
        failure_ = "the Linux program's process id cannot be read";
}

testpeers::LinuxProcess::~LinuxProcess()
{
    Stop();
}

bool testpeers::LinuxProcess::WaitOutput(const char* until, int timeoutMs)
{
    const std::wstring status = folder_ + L"\\status";
    return WaitFor(timeoutMs, [&] {
        const bool ended = Exists(status);
        if (until == nullptr)
            return ended;
        // The wait also finishes when the program ended, since no more output can come. The output
        // is therefore read again below to tell whether the text was found or the program ended
        // without it.
        return Output().find(until) != std::string::npos || ended;
    }) && (until == nullptr || Output().find(until) != std::string::npos);
}

std::string testpeers::LinuxProcess::Output() const
{
    return ReadWholeFile(folder_ + L"\\stdout");
}

std::string testpeers::LinuxProcess::ErrorOutput() const
{
    return ReadWholeFile(folder_ + L"\\stderr");
}

int testpeers::LinuxProcess::WaitExit(int timeoutMs)
{
    const std::wstring status = folder_ + L"\\status";
    if (!WaitFor(timeoutMs, [&] { return Exists(status); }))
        return -1;
    // The existence of the file is the signal and its number the result, so a normal end gives 0
    // and only a timeout gives -1 above.
    return std::atoi(ReadWholeFile(status).c_str());
}

void testpeers::LinuxProcess::Stop()
{
    // Nothing was launched, or the program has already ended; this also makes a second call, such
    // as the destructor's, return at once.
    if (!launched_ || Exists(folder_ + L"\\status"))
        return;
    const HANDLE stop = ::CreateFileW((folder_ + L"\\stop").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (stop != INVALID_HANDLE_VALUE)
        ::CloseHandle(stop);
    // Waits up to six seconds so that the caller can remove the report folder afterwards; the
    // status itself is not needed.
    WaitExit(kStopTimeoutMs);
}
