// Child processes over posix_spawn, anonymous pipes and plain file handles.
// Every descriptor is opened close-on-exec, so a child only ever receives the
// three standard streams it is given: an end of a pipe that this process
// keeps never leaks into a child and keeps the pipe from breaking.
#include <windows.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "win32/file_handle.h"
#include "win32/file_paths.h"
#include "win32/kernel_object.h"
#include "win32/logon.h"
#include "win32/text.h"
#include "win32/text_case.h"
#include "winsim/accounts_control.h"
#include "winsim/machine.h"

extern char** environ;

namespace {

constexpr const char* kExitCodeFolder = "exit-codes";
constexpr const char* kUrlLog = "opened-urls.log";
constexpr const char* kUrlOpener = "url-opener";

BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

DWORD ErrnoToWin32(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case EPIPE:
        return ERROR_NO_DATA;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

class ProcessObject final : public winsim::KernelObject {
public:
    explicit ProcessObject(pid_t pid) : KernelObject(winsim::ObjectType::Process), pid(pid) {}
    bool Signaled() const override { return ended; }

    const pid_t pid;
    // Opened by id, not started here: never reaped, only queried.
    bool opened = false;
    // Guarded by ObjectLock().
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    bool terminated = false;
    DWORD terminateCode = 0;
};

std::shared_ptr<winsim::OpenFile> PipeEnd(int fd, DWORD access)
{
    auto open = std::make_shared<winsim::OpenFile>();
    open->fd = fd;
    open->kind = winsim::FileKind::Pipe;
    open->access = access;
    return open;
}

// Files, pipe ends and the null device are file handles: an inheritable
// flag per handle, one descriptor per open (see file_handle.h).
using StreamObject = winsim::FileHandleObject;

std::shared_ptr<StreamObject> LookupStream(HANDLE handle)
{
    return winsim::LookupFileHandle(handle);
}

std::shared_ptr<ProcessObject> LookupProcess(HANDLE handle)
{
    return std::static_pointer_cast<ProcessObject>(winsim::LookupObject(handle, winsim::ObjectType::Process));
}

// The descriptor of a file, pipe or standard handle (the object keeps it
// open while the caller holds `keep`), -1 when the handle is none of these.
int FdOf(HANDLE handle, std::shared_ptr<StreamObject>& keep)
{
    const int std = winsim::StdFd(handle);
    if (std >= 0)
        return std;
    keep = LookupStream(handle);
    return keep ? keep->open->fd : -1;
}

// Writing to a pipe whose reader has gone must fail with an error, not end
// the process. Children get the default action back (see Spawn).
void IgnoreSigpipe()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGPIPE, SIG_IGN);
    });
}

// --- command line ---

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// Splits by the rules of the C run time: blanks separate; double quotes
// group (a quote right after a closing quote is literal and the quoting stays
// on); 2n backslashes before a quote give n and the quote quotes, 2n+1 give n
// and a literal quote; other backslashes are literal. A quote left open runs
// to the end of the line, blanks and all.
std::vector<std::wstring> SplitWindowsCommandLine(const std::wstring& text)
{
    std::vector<std::wstring> tokens;
    size_t i = 0;
    const size_t n = text.size();
    while (true) {
        while (i < n && IsBlank(text[i]))
            ++i;
        if (i >= n)
            return tokens;
        std::wstring token;
        bool quoted = false;
        bool afterClosing = false;
        while (i < n) {
            wchar_t c = text[i];
            if (c == L'\\') {
                size_t run = 0;
                while (i + run < n && text[i + run] == L'\\')
                    ++run;
                if (i + run >= n || text[i + run] != L'"') {
                    // Backslashes not before a quote are literal.
                    token.append(run, L'\\');
                    i += run;
                    afterClosing = false;
                    continue;
                }
                token.append(run / 2, L'\\');
                i += run;
                afterClosing = false;  // the backslashes ended the closed section
                if (run % 2 == 1) {
                    token += L'"';
                    ++i;
                    continue;
                }
                c = L'"';  // the quote acts as a quote, handled below
            }
            if (c == L'"') {
                ++i;
                if (quoted) {
                    quoted = false;
                    afterClosing = true;
                } else if (afterClosing) {
                    token += L'"';
                    quoted = true;
                    afterClosing = false;
                } else {
                    quoted = true;
                }
                continue;
            }
            afterClosing = false;
            if (!quoted && IsBlank(c))
                break;
            token += c;
            ++i;
        }
        tokens.push_back(std::move(token));
    }
}

using winsim::Lower;

bool HasFolderPart(const std::wstring& name)
{
    return name.find_first_of(L"\\/:") != std::wstring::npos;
}

// The full Windows path of a name, resolved against the current folder by
// its text; empty when it has none.
std::wstring FullPath(const std::wstring& name)
{
    std::vector<wchar_t> buffer(32768);
    const DWORD length = ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    return length > 0 && length < buffer.size() ? std::wstring(buffer.data(), length) : std::wstring();
}

std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring Join(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty() || winsim::IsSeparator(folder.back()))
        return folder + name;
    return folder + L"\\" + name;
}

// Programs of the system that the stand-in plays itself, at the places
// Windows keeps them: the command interpreter in the system folder and the
// shell in the Windows folder. A file of the same name anywhere else is an
// ordinary program.
enum class BuiltIn { None, CommandInterpreter, Shell };

constexpr wchar_t kWindowsFolder[] = L"C:\\Windows";
constexpr wchar_t kSystemFolder[] = L"C:\\Windows\\System32";

BuiltIn BuiltInAt(const std::wstring& fullPath)
{
    if (winsim::EqualsNoCase(fullPath, Join(kSystemFolder, L"cmd.exe")))
        return BuiltIn::CommandInterpreter;
    if (winsim::EqualsNoCase(fullPath, Join(kWindowsFolder, L"explorer.exe")))
        return BuiltIn::Shell;
    return BuiltIn::None;
}

struct Program {
    BuiltIn builtIn = BuiltIn::None;
    std::string host;  // the file to run, for BuiltIn::None
};

// Whether `windowsPath` names a program to run: a built-in one, or an
// existing file that is not a folder.
bool ProgramAt(const std::wstring& windowsPath, Program& program)
{
    const std::wstring full = FullPath(windowsPath);
    if (full.empty())
        return false;
    program.builtIn = BuiltInAt(full);
    if (program.builtIn != BuiltIn::None)
        return true;
    struct stat info {};
    return winsim::ToHostPath(full.c_str(), program.host) && ::stat(program.host.c_str(), &info) == 0 &&
           !S_ISDIR(info.st_mode);
}

// The folders of the machine's PATH: the system environment's "Path" value
// of the registry (the host's PATH names host folders, not the machine's),
// with the Windows folder put in for %SystemRoot% and %windir%.
std::vector<std::wstring> MachineSearchPath()
{
    std::vector<std::wstring> folders;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                        KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return folders;
    std::vector<BYTE> data(65536);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LSTATUS read = ::RegQueryValueExW(key, L"Path", nullptr, &type, data.data(), &size);
    ::RegCloseKey(key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return folders;
    // Registry text is UTF-16; folder names keep to the basic plane.
    std::wstring text;
    for (DWORD at = 0; at + 1 < size; at += 2) {
        const wchar_t unit = static_cast<wchar_t>(data[at] | (data[at + 1] << 8));
        if (unit == 0)
            break;
        text += unit;
    }
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(L';', start), text.size());
        std::wstring folder = text.substr(start, end - start);
        for (const wchar_t* variable : {L"%SystemRoot%", L"%windir%"}) {
            const std::wstring name = variable;
            if (folder.size() >= name.size() && winsim::EqualsNoCase(folder.substr(0, name.size()), name))
                folder = kWindowsFolder + folder.substr(name.size());
        }
        if (!folder.empty() && folder.find(L'%') == std::wstring::npos)
            folders.push_back(folder);
        start = end + 1;
    }
    return folders;
}

// A bare program name as Windows searches it: ".exe" is added when the name
// has no extension, then the folders are tried in order.
bool SearchProgram(const std::wstring& name, const std::vector<std::wstring>& folders, Program& program)
{
    std::wstring leaf = name;
    if (!leaf.empty() && leaf.back() == L'.')
        leaf.pop_back();  // a name ending in a dot asks for no extension
    else if (leaf.find(L'.') == std::wstring::npos)
        leaf += L".exe";
    for (const auto& folder : folders)
        if (!folder.empty() && ProgramAt(Join(folder, leaf), program))
            return true;
    return false;
}

// The program CreateProcessW runs. An application name is taken as a path
// (relative to the current folder) and never searched. The command line's
// first token is searched when it names no folder: the folder of the running
// program, the current folder, the system folder, the 16-bit system folder,
// the Windows folder, then the machine's PATH. False with the last error set
// when there is none.
bool ResolveProgram(const std::wstring& name, bool searched, Program& program)
{
    if (name.empty())
        return Fail(ERROR_FILE_NOT_FOUND);
    if (searched && !HasFolderPart(name)) {
        std::vector<wchar_t> module(32768);
        const DWORD length = ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
        std::vector<std::wstring> folders = {FolderOf(std::wstring(module.data(), length < module.size() ? length : 0)),
                                             winsim::CurrentFolder(), kSystemFolder, Join(kWindowsFolder, L"System"),
                                             kWindowsFolder};
        for (auto& folder : MachineSearchPath())
            folders.push_back(std::move(folder));
        if (!SearchProgram(name, folders, program))
            return Fail(ERROR_FILE_NOT_FOUND);
    } else {
        const std::wstring full = FullPath(name);
        if (full.empty())
            return Fail(ERROR_FILE_NOT_FOUND);
        program.builtIn = BuiltInAt(full);
        if (program.builtIn == BuiltIn::None) {
            struct stat info {};
            if (!winsim::ToHostPath(full.c_str(), program.host) || ::stat(program.host.c_str(), &info) != 0)
                return Fail(ErrnoToWin32(errno));
            if (S_ISDIR(info.st_mode))
                return Fail(ERROR_ACCESS_DENIED);
        }
    }
    if (program.builtIn == BuiltIn::None && ::access(program.host.c_str(), X_OK) != 0)
        return Fail(ERROR_ACCESS_DENIED);
    return TRUE;
}

// One way CreateProcessW reads a program name of the command line: a bare
// name is searched; a path without an extension is first tried with ".exe"
// appended, then as it is.
bool ProbeProgram(const std::wstring& name, Program& program)
{
    if (!HasFolderPart(name))
        return ResolveProgram(name, true, program);
    const size_t leaf = name.find_last_of(L"\\/:") + 1;
    if (name.find(L'.', leaf) == std::wstring::npos) {
        Program withExe;
        if (ProgramAt(name + L".exe", withExe))
            return ResolveProgram(name + L".exe", false, program);
    }
    return ResolveProgram(name, false, program);
}

// The program of a command line without an application name. A line that
// does not start with a quote is read as Windows documents it for a path
// with blanks: each blank-ended prefix in turn ("C:\Program" + ".exe", then
// "C:\Program Files\Sub" + ".exe", ...) until one names a program, so a
// caller that leaves such a path unquoted can start a planted program.
// `tokens` becomes the program and the arguments after the prefix taken.
bool ResolveCommandLineProgram(const std::wstring& line, std::vector<std::wstring>& tokens, Program& program)
{
    if (ProbeProgram(tokens[0], program))
        return TRUE;
    const DWORD firstError = ::GetLastError();
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    if (start < line.size() && line[start] != L'"') {
        for (size_t at = start; at < line.size() && line[at] != L'"'; ++at) {
            const bool end = at + 1 == line.size() || IsBlank(line[at + 1]);
            if (!end || IsBlank(line[at]))
                continue;
            const std::wstring candidate = line.substr(start, at + 1 - start);
            if (candidate == tokens[0] || candidate.find_first_of(L" \t") == std::wstring::npos)
                continue;  // the first token, tried above
            Program found;
            if (ProbeProgram(candidate, found)) {
                std::vector<std::wstring> rest = SplitWindowsCommandLine(line.substr(at + 1));
                tokens.assign(1, candidate);
                tokens.insert(tokens.end(), rest.begin(), rest.end());
                program = found;
                return TRUE;
            }
        }
    }
    return Fail(firstError);
}

// The target of the built-in command interpreter's "/c": a path is taken
// from the folder the interpreter runs in; a bare name is searched there,
// then in the system folder, the Windows folder and the machine's PATH.
bool ResolveInterpreterTarget(const std::wstring& name, const std::wstring& directory, Program& program)
{
    if (HasFolderPart(name))
        return ProgramAt(name.size() > 1 && (name[1] == L':' || winsim::IsSeparator(name[0])) ? name
                                                                                               : Join(directory, name),
                         program);
    std::vector<std::wstring> folders = {directory, kSystemFolder, kWindowsFolder};
    for (auto& folder : MachineSearchPath())
        folders.push_back(std::move(folder));
    return SearchProgram(name, folders, program);
}

// Whether the command interpreter would read part of the line as an
// operator: "&", "|", "<", ">" or its escape "^" outside double quotes
// (for the interpreter a quote always opens or closes, backslash or not).
bool HasInterpreterOperator(LPCWSTR commandLine)
{
    bool quoted = false;
    for (const wchar_t* c = commandLine; c != nullptr && *c != 0; ++c) {
        if (*c == L'"')
            quoted = !quoted;
        else if (!quoted && std::wcschr(L"&|<>^", *c) != nullptr)
            return true;
    }
    return false;
}

bool EndsWith(const std::wstring& text, const std::wstring& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What the host's desktop is to open for a target the shell got, when
// WINSIM_SHELL_XDG_OPEN=1 asks for it (a demonstration on a desktop): an
// http or https address as it is, a path of the machine as its host file;
// empty for anything else and without the switch.
std::string HostOpenerTarget(const std::wstring& target)
{
    const char* wanted = std::getenv("WINSIM_SHELL_XDG_OPEN");
    if (wanted == nullptr || std::string(wanted) != "1" || target.empty())
        return {};
    const std::wstring lower = Lower(target);
    if (lower.rfind(L"http://", 0) == 0 || lower.rfind(L"https://", 0) == 0)
        return winsim::WideToUtf8(target);
    std::string host;
    if (target.size() >= 3 && target[1] == L':' && winsim::IsSeparator(target[2]) &&
        winsim::ToHostPath(target.c_str(), host))
        return host;
    return {};
}

// The Linux argument vector of a Windows command line; `directory` is the
// Windows folder the child starts in.
bool BuildArgv(LPCWSTR applicationName, LPCWSTR commandLine, const std::wstring& directory,
               std::vector<std::string>& argv)
{
    std::vector<std::wstring> tokens;
    if (commandLine != nullptr)
        tokens = SplitWindowsCommandLine(commandLine);
    if (applicationName != nullptr) {
        if (tokens.empty())
            tokens.emplace_back(applicationName);
        else
            tokens[0] = applicationName;
    }
    if (tokens.empty())
        return Fail(ERROR_INVALID_PARAMETER);

    Program program;
    if (applicationName != nullptr ? !ResolveProgram(tokens[0], false, program)
                                   : !ResolveCommandLineProgram(commandLine, tokens, program))
        return FALSE;
    if (program.builtIn == BuiltIn::Shell) {
        // The shell opens what it is given and reports nothing back. Every
        // value reaches the script as an argument, never as script text.
        const std::string script =
            "printf '%s\\n' \"$1\" >> \"$2\"; if [ -x \"$3\" ]; then exec \"$3\" \"$1\"; fi; "
            "if [ -n \"$4\" ]; then exec xdg-open \"$4\" >/dev/null 2>&1; fi";
        const std::wstring target = tokens.size() > 1 ? tokens[1] : std::wstring();
        argv = {"/bin/sh", "-c", script, "sh", winsim::WideToUtf8(target), winsim::MachinePath(kUrlLog),
                winsim::MachinePath(kUrlOpener), HostOpenerTarget(target)};
        return TRUE;
    }
    size_t first = 0;
    if (program.builtIn == BuiltIn::CommandInterpreter) {
        // Only "/c <program> <arguments>" is played, one command with no
        // redirection: the interpreter would act on an operator outside
        // double quotes, which the stand-in does not play.
        if (tokens.size() < 2 || Lower(tokens[1]) != L"/c" || HasInterpreterOperator(commandLine))
            return Fail(ERROR_NOT_SUPPORTED);
        if (tokens.size() == 2) {
            argv = {"/bin/true"};
            return TRUE;
        }
        first = 2;
        const std::wstring target = Lower(tokens[first]);
        if (!ResolveInterpreterTarget(tokens[first], directory, program))
            return Fail(ERROR_FILE_NOT_FOUND);
        if (EndsWith(target, L".bat") || EndsWith(target, L".cmd")) {
            if (program.builtIn != BuiltIn::None || ::access(program.host.c_str(), R_OK) != 0)
                return Fail(ERROR_FILE_NOT_FOUND);
            argv = {"/bin/sh", program.host};
        } else if (program.builtIn != BuiltIn::None || ::access(program.host.c_str(), X_OK) != 0) {
            return Fail(ERROR_ACCESS_DENIED);
        } else {
            argv = {program.host};
        }
    } else {
        argv = {program.host};
    }
    for (size_t k = first + 1; k < tokens.size(); ++k)
        argv.push_back(winsim::WideToUtf8(tokens[k]));
    return TRUE;
}

// --- environment ---

std::vector<std::string> BuildEnvironment(LPVOID block, bool unicode)
{
    std::vector<std::string> entries;
    if (block == nullptr) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            entries.emplace_back(*entry);
    } else if (unicode) {
        for (auto p = static_cast<const wchar_t*>(block); *p != 0; p += std::wcslen(p) + 1)
            entries.push_back(winsim::WideToUtf8(p));
    } else {
        for (auto p = static_cast<const char*>(block); *p != 0; p += std::strlen(p) + 1)
            entries.emplace_back(p);
    }
    // Every program of this machine must find the same machine root.
    std::erase_if(entries, [](const std::string& e) { return e.rfind("WINSIM_ROOT=", 0) == 0; });
    entries.push_back("WINSIM_ROOT=" + winsim::MachineRoot());
    return entries;
}

// --- exit codes ---

std::string ExitCodePath(pid_t pid)
{
    return winsim::MachinePath(std::string(kExitCodeFolder) + "/" + std::to_string(pid));
}

int StatusFor(DWORD code)
{
    return code <= 255 ? static_cast<int>(code) : 255;
}

DWORD ExitCodeOf(const std::string& record, int status)
{
    std::optional<DWORD> recorded;
    {
        std::ifstream in(record);
        unsigned long long value = 0;
        if (in >> value)
            recorded = static_cast<DWORD>(value);
    }
    ::unlink(record.c_str());
    if (WIFEXITED(status)) {
        const int exited = WEXITSTATUS(status);
        if (recorded && StatusFor(*recorded) == exited)
            return *recorded;
        return static_cast<DWORD>(exited);
    }
    // Killed by a signal the stand-in did not send: no Windows code exists,
    // so report one that never reads as success.
    return 128 + static_cast<DWORD>(WTERMSIG(status));
}

// `record` is the child's exit-code file, named by the spawning thread: the
// reaper may run on while the process exits and tears its globals down.
void Reap(std::shared_ptr<ProcessObject> process, std::string record)
{
    int status = 0;
    while (::waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
    }
    const DWORD code = ExitCodeOf(record, status);
    std::lock_guard lock(winsim::ObjectLock());
    process->exitCode = process->terminated && WIFSIGNALED(status) ? process->terminateCode : code;
    process->ended = true;
    winsim::WakeWaiters();
}

// --- spawning ---

struct Spawned {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    DWORD pid = 0;
};

BOOL Spawn(LPCWSTR applicationName, LPWSTR commandLine, BOOL inheritHandles, DWORD creationFlags,
           LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
           LPPROCESS_INFORMATION processInformation)
{
    if (processInformation == nullptr || startupInfo == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const std::wstring childFolder = currentDirectory != nullptr && *currentDirectory != 0
                                         ? FullPath(currentDirectory)
                                         : winsim::CurrentFolder();
    std::vector<std::string> argv;
    if (!BuildArgv(applicationName, commandLine, childFolder, argv))
        return FALSE;
    std::string directory;
    if (currentDirectory != nullptr && *currentDirectory != 0) {
        struct stat info {};
        if (!winsim::ToHostPath(currentDirectory, directory) || ::stat(directory.c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode))
            return Fail(ERROR_DIRECTORY);
    } else if (!winsim::ToHostPath(winsim::CurrentFolder().c_str(), directory)) {
        directory.clear();  // the child starts in the machine's C:\ (see winsim::CurrentFolder)
    }
    const std::vector<std::string> envEntries =
        BuildEnvironment(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actionsGuard(
        &actions, posix_spawn_file_actions_destroy);
    std::vector<std::shared_ptr<StreamObject>> keep;  // descriptors stay open until the spawn is done
    if ((startupInfo->dwFlags & STARTF_USESTDHANDLES) != 0) {
        const HANDLE handles[3] = {startupInfo->hStdInput, startupInfo->hStdOutput, startupInfo->hStdError};
        for (int target = 0; target < 3; ++target) {
            std::shared_ptr<StreamObject> stream;
            int fd = inheritHandles ? FdOf(handles[target], stream) : -1;
            if (stream) {
                std::lock_guard lock(winsim::ObjectLock());
                if (!stream->inheritable)
                    fd = -1;
            }
            if (fd < 0)
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                                 0);
            else
                posix_spawn_file_actions_adddup2(&actions, fd, target);
            keep.push_back(std::move(stream));
        }
    }
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

    IgnoreSigpipe();
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributesGuard(&attributes,
                                                                                     posix_spawnattr_destroy);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argPointers;
    for (auto& arg : argv)
        argPointers.push_back(const_cast<char*>(arg.c_str()));
    argPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (auto& entry : envEntries)
        envPointers.push_back(const_cast<char*>(entry.c_str()));
    envPointers.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, argPointers.data(), envPointers.data());
    if (rc != 0)
        return Fail(rc == ENOENT && !directory.empty() ? ERROR_DIRECTORY : ErrnoToWin32(rc));

    auto process = std::make_shared<ProcessObject>(pid);
    std::thread(Reap, process, ExitCodePath(pid)).detach();
    processInformation->hProcess = winsim::InsertObject(process);
    // The primary thread ends with the process: its handle waits on the same object.
    processInformation->hThread = winsim::InsertObject(process);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

}  // namespace

BOOL WINAPI CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES attributes, DWORD)
{
    if (readPipe == nullptr || writePipe == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    IgnoreSigpipe();
    const bool inheritable = attributes != nullptr && attributes->bInheritHandle;
    *readPipe = winsim::InsertFileHandle(PipeEnd(fds[0], FILE_GENERIC_READ), inheritable);
    *writePipe = winsim::InsertFileHandle(PipeEnd(fds[1], FILE_GENERIC_WRITE), inheritable);
    return TRUE;
}

BOOL WINAPI SetHandleInformation(HANDLE object, DWORD mask, DWORD flags)
{
    auto stream = LookupStream(object);
    if (!stream)
        return Fail(winsim::StdFd(object) >= 0 ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
    if ((mask & HANDLE_FLAG_INHERIT) != 0) {
        std::lock_guard lock(winsim::ObjectLock());
        stream->inheritable = (flags & HANDLE_FLAG_INHERIT) != 0;
    }
    return TRUE;
}

BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, LPHANDLE targetHandle,
                            DWORD, BOOL inheritHandle, DWORD options)
{
    if (sourceProcess != ::GetCurrentProcess() || targetProcess != ::GetCurrentProcess())
        return Fail(ERROR_NOT_SUPPORTED);
    if (targetHandle == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    HANDLE result = nullptr;
    if (auto process = LookupProcess(sourceHandle)) {
        result = winsim::InsertObject(process);
    } else if (auto stream = LookupStream(sourceHandle)) {
        // A second handle to the same open: position, locks and sharing stay shared.
        result = winsim::InsertFileHandle(stream->open, inheritHandle != FALSE);
    } else {
        const int fd = winsim::StdFd(sourceHandle);
        if (fd < 0)
            return Fail(ERROR_INVALID_HANDLE);
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (copy < 0)
            return Fail(ERROR_TOO_MANY_OPEN_FILES);
        auto open = std::make_shared<winsim::OpenFile>();
        open->fd = copy;
        struct stat info {};
        ::fstat(copy, &info);
        open->kind = S_ISREG(info.st_mode) ? winsim::FileKind::Disk
                     : S_ISCHR(info.st_mode) ? winsim::FileKind::Char
                                             : winsim::FileKind::Pipe;
        open->access = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
        result = winsim::InsertFileHandle(std::move(open), inheritHandle != FALSE);
    }
    if ((options & DUPLICATE_CLOSE_SOURCE) != 0 && winsim::StdFd(sourceHandle) < 0)
        ::CloseHandle(sourceHandle);
    *targetHandle = result;
    return TRUE;
}

LPWCH WINAPI GetEnvironmentStringsW()
{
    std::wstring block;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        block += winsim::Utf8ToWide(*entry);
        block += L'\0';
    }
    block += L'\0';
    auto copy = new WCHAR[block.size()];
    std::copy(block.begin(), block.end(), copy);
    return copy;
}

BOOL WINAPI FreeEnvironmentStringsW(LPWCH block)
{
    delete[] block;
    return TRUE;
}

BOOL WINAPI DuplicateTokenEx(HANDLE existingToken, DWORD, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL level,
                             TOKEN_TYPE type, PHANDLE newToken)
{
    if (type != TokenPrimary && type != TokenImpersonation)
        return Fail(ERROR_INVALID_PARAMETER);
    return ::DuplicateToken(existingToken, level, newToken);
}

BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                           BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                           LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation)
{
    return Spawn(applicationName, commandLine, inheritHandles, creationFlags, environment, currentDirectory,
                 startupInfo, processInformation);
}

BOOL WINAPI CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                                 LPSECURITY_ATTRIBUTES, BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                                 LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                 LPPROCESS_INFORMATION processInformation)
{
    if (!winsim::LookupObject(token, winsim::ObjectType::Token))
        return Fail(ERROR_INVALID_HANDLE);
    return Spawn(applicationName, commandLine, inheritHandles, creationFlags, environment, currentDirectory,
                 startupInfo, processInformation);
}

BOOL WINAPI CreateProcessWithLogonW(LPCWSTR userName, LPCWSTR domain, LPCWSTR password, DWORD,
                                    LPCWSTR applicationName, LPWSTR commandLine, DWORD creationFlags,
                                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                    LPPROCESS_INFORMATION processInformation)
{
    if (!winsim::CheckLocalLogon(userName, domain, password))
        return Fail(ERROR_LOGON_FAILURE);
    return Spawn(applicationName, commandLine, TRUE, creationFlags, environment, currentDirectory, startupInfo,
                 processInformation);
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    if (exitCode == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    auto object = LookupProcess(process);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(winsim::ObjectLock());
    *exitCode = object->ended ? object->exitCode : STILL_ACTIVE;
    return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode)
{
    auto object = LookupProcess(process);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(winsim::ObjectLock());
    if (object->ended || object->opened)
        return Fail(ERROR_ACCESS_DENIED);
    // Not reaped yet, so the pid still names our child (a zombie at worst).
    object->terminated = true;
    object->terminateCode = exitCode;
    ::kill(object->pid, SIGKILL);
    return TRUE;
}

DWORD WINAPI GetProcessId(HANDLE process)
{
    if (process == ::GetCurrentProcess())
        return ::GetCurrentProcessId();
    auto object = LookupProcess(process);
    if (!object) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(object->pid);
}

HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId)
{
    constexpr DWORD kServed = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
    if ((desiredAccess & ~kServed) != 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // A process of another user exists too: kill then says EPERM.
    if (processId == 0 || processId > 0x7FFFFFFF ||
        (::kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto process = std::make_shared<ProcessObject>(static_cast<pid_t>(processId));
    process->opened = true;
    ::SetLastError(NO_ERROR);
    (void)inheritHandle;  // the stand-in's children inherit no kernel-object handles
    return winsim::InsertObject(std::move(process));
}

void winsim::RecordExitCode(DWORD code)
{
    const std::string folder = MachinePath(kExitCodeFolder);
    ::mkdir(folder.c_str(), 0755);
    const std::string path = ExitCodePath(::getpid());
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << code << '\n';
    }
    ::rename(temporary.c_str(), path.c_str());
}

void winsim::ExitWithCode(DWORD code)
{
    RecordExitCode(code);
    std::exit(StatusFor(code));
}

