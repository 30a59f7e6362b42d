/*
 * Starts the running program's own executable a second time with a GoogleTest filter and waits for
 * it, once through the Win32 process calls and once through posix_spawn. The constructor builds
 * the child's environment, finds the path of the current program, sends the child's standard
 * output to the null device and launches it. A failure on the way is kept as text and leaves the
 * object unstarted instead of throwing. Wait collects the exit code once and remembers it, and the
 * destructor calls it too, so no child outlives its object.
 */
#include "testsupport/child_process.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

#include "wide_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>

// POSIX leaves it to the program to declare this variable.
extern char** environ;
#endif

namespace {

// GoogleTest's sharding variables: a program run as one shard of several
// (the Wine run splits its long programs so) must not hand them on, or the
// child would run only its own share of the tests its filter names, which
// for a single test is nothing in most shards. An `extra` value still wins.
constexpr const char* kShardVariables[] = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"};

#ifdef _WIN32

using testsupport::detail::Wide;

// The search skips a leading "=", so "PATH=x" gives "PATH" and "=C:=C:\dir" gives "=C:". An entry
// without a further "=" is its own name.
std::wstring WideNameOf(const std::wstring& entry)
{
    return entry.substr(0, entry.find(L'=', entry.empty() || entry[0] != L'=' ? 0 : 1));
}

// Names compare without case in a Windows environment block, which is kept
// sorted that way.
bool LessNoCase(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_LESS_THAN;
}

// The process's environment block with `extra` put in.
std::wstring EnvironmentBlock(const testsupport::EnvironmentList& extra)
{
    std::vector<std::wstring> entries;
    std::vector<std::wstring> replaced;
    // These entries go in directly and are never checked against `replaced`, which is why an
    // `extra` sharding variable survives the filter below.
    for (const auto& [name, value] : extra) {
        replaced.push_back(Wide(name));
        entries.push_back(Wide(name + "=" + value));
    }
    for (const char* name : kShardVariables)
        replaced.push_back(Wide(name));
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring text(entry);
        const std::wstring name = WideNameOf(text);
        const bool isReplaced = std::any_of(replaced.begin(), replaced.end(), [&](const std::wstring& other) {
            // Two names are equal when neither sorts before the other, so "Path" in `extra` also
            // replaces "PATH".
            return !LessNoCase(name, other) && !LessNoCase(other, name);
        });
        if (!isReplaced)
            entries.push_back(text);
    }
    if (block != nullptr)
        ::FreeEnvironmentStringsW(block);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::wstring& a, const std::wstring& b) { return LessNoCase(WideNameOf(a), WideNameOf(b)); });
    std::wstring result;
    for (const std::wstring& entry : entries) {
        result += entry;
        result += L'\0';
    }
    // Each entry ends with its own null and one more ends the block: "A=1" and "B=2" become
    // "A=1\0B=2\0\0".
    result += L'\0';
    return result;
}

#else

// The name part of "NAME=value" (a Windows-style "=C:=..." keeps its "=").
std::string NameOf(const std::string& entry)
{
    return entry.substr(0, entry.find('=', entry.empty() || entry[0] != '=' ? 0 : 1));
}

#endif

}  // namespace

#ifdef _WIN32

testsupport::ChildProcess::ChildProcess(const std::string& filter, const EnvironmentList& extra)
{
    wchar_t self[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    // A path too long for the buffer is cut and the buffer's size returned, so a length equal to
    // the size counts as failure too.
    if (length == 0 || length >= std::size(self)) {
        startError_ = "GetModuleFileNameW failed: " + std::to_string(::GetLastError());
        return;
    }
    std::wstring commandLine = L"\"" + std::wstring(self, length) + L"\" \"--gtest_filter=" + Wide(filter) + L"\"";
    std::wstring environment = EnvironmentBlock(extra);

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr);
    HANDLE errors = nullptr;
    // The handle this process holds may not be inheritable, so the child gets an inheritable
    // duplicate. Without one, its errors go to the null device.
    const HANDLE ownErrors = ::GetStdHandle(STD_ERROR_HANDLE);
    if (ownErrors != nullptr && ownErrors != INVALID_HANDLE_VALUE)
        ::DuplicateHandle(::GetCurrentProcess(), ownErrors, ::GetCurrentProcess(), &errors, 0, TRUE,
                          DUPLICATE_SAME_ACCESS);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = nul;
    startup.hStdError = errors != nullptr ? errors : nul;
    PROCESS_INFORMATION info = {};
    if (::CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                         environment.data(), nullptr, &startup, &info)) {
        ::CloseHandle(info.hThread);
        // Ownership of the process handle passes to the object; Wait closes it.
        process_ = info.hProcess;
        started_ = true;
    } else {
        startError_ = "CreateProcessW failed: " + std::to_string(::GetLastError());
    }
    // The child has its own copies by now, so closing these does not affect it.
    if (nul != INVALID_HANDLE_VALUE)
        ::CloseHandle(nul);
    if (errors != nullptr)
        ::CloseHandle(errors);
}

int testsupport::ChildProcess::Wait()
{
    if (!started_ || waited_)
        return exitCode_;
    waited_ = true;
    DWORD code = 0;
    // If either call fails, the exit code stays -1. Codes above INT_MAX turn negative: 0xC0000005
    // reads as -1073741819.
    if (::WaitForSingleObject(process_, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process_, &code))
        exitCode_ = static_cast<int>(code);
    ::CloseHandle(process_);
    process_ = nullptr;
    return exitCode_;
}

#else

testsupport::ChildProcess::ChildProcess(const std::string& filter, const EnvironmentList& extra)
{
    std::set<std::string> replaced(std::begin(kShardVariables), std::end(kShardVariables));
    std::vector<std::string> entries;
    for (const auto& [name, value] : extra) {
        replaced.insert(name);
        entries.push_back(name + "=" + value);
    }
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (replaced.count(NameOf(*entry)) == 0)
            entries.emplace_back(*entry);
    // These pointers refer into the strings of `entries`, which must not change until the spawn
    // call has returned.
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::error_code error;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) {
        startError_ = "cannot find this program: " + error.message();
        return;
    }
    std::string filterArgument = "--gtest_filter=" + filter;
    char* argv[] = {self.data(), filterArgument.data(), nullptr};
    // The action runs in the child only: descriptor 1 becomes /dev/null there, while descriptor 2
    // is inherited unchanged.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
        pid_ = pid;
        started_ = true;
    } else {
        // posix_spawn returns the error number itself, so the text comes from `rc` and not from
        // errno.
        startError_ = std::string("posix_spawn failed: ") + std::strerror(rc);
    }
}

int testsupport::ChildProcess::Wait()
{
    if (!started_ || waited_)
        return exitCode_;
    // Once reaped, the process id may be given to another process, so waitpid must not run for it
    // again.
    waited_ = true;
    int status = 0;
    pid_t got = -1;
    // A signal handled by this process can interrupt the wait before the child has ended.
    do
        got = ::waitpid(pid_, &status, 0);
    while (got < 0 && errno == EINTR);
    if (got == pid_ && WIFEXITED(status))
        exitCode_ = WEXITSTATUS(status);
    return exitCode_;
}

#endif

testsupport::ChildProcess::~ChildProcess()
{
    // Blocks for as long as the child runs, with no time limit; returns at once if Wait was called
    // before or nothing started.
    Wait();
}
