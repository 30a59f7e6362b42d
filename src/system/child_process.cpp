/*
 * Starts a child process whose standard handles are inherited, sent to NUL, tied to files or
 * connected to pipes, and returns a Control to wait for it, end it or feed its input. StartProcess
 * picks one of three controls, which differ in the Windows call that creates the process. Their
 * shared Start builds the handles, spawns, starts the pump threads and then closes the child's
 * ends. The pumps copy piped output to the caller's sinks, and Wait joins them after the child has
 * ended. Command line and environment block are also put together here.
 */
#include "system/child_process.h"

#include <windows.h>

#include <utility>

#include "files/file_error.h"
#include "foundation/command_line.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/secret_masking.h"
#include "foundation/strings.h"
#include "foundation/thread.h"
#include "foundation/trace.h"
#include "foundation/unique_handle.h"
#include "system/security_context.h"

namespace ChildProcess {
namespace {

constexpr uint32_t kBadRedirection = 0x25d0001;
constexpr uint32_t kLaunchFailed = 0x25d0002;
constexpr uint32_t kEmptyCallback = 0x25d0003;
constexpr uint32_t kCommunicationAborted = 0x25d0004;
constexpr uint32_t kSplitFailed = 0x25d0005;
constexpr uint32_t kPumpBufferSize = 4096;

constexpr Common::FieldType kNarrowWide[] = {Common::FieldType::Narrow, Common::FieldType::Wide};
constexpr Common::FieldType kNarrowWideWide[] = {Common::FieldType::Narrow, Common::FieldType::Wide,
                                                 Common::FieldType::Wide};
// The names match the values passed to MakeError by position. The trailing $module is not counted:
// "token,file,$module" has a count of 2 and two types.
constexpr Common::FieldSet kTokenFileFields{"token,file,$module", kNarrowWide, 2};
constexpr Common::FieldSet kTokenCmdlineFields{"token,cmdline,$module", kNarrowWide, 2};
constexpr Common::FieldSet kTokenCmdlinePwdFields{"token,cmdline,pwd,$module", kNarrowWideWide, 3};
constexpr Common::FieldSet kCmdlineFields{"cmdline,$module", Common::Fields::kWide, 1};

const wchar_t* LaunchText()
{
    return Common::GetMessageText(Msg::kChildProcessLaunchFailed);
}

// The error of a failed Windows call, taken while the call's last error stands.
[[noreturn]] void ThrowCallFailed(const Common::ErrorLocation& location, const char* call)
{
    // The last error is read first, because building the message could make Windows calls that
    // overwrite it.
    const DWORD cause = ::GetLastError();
    Common::Error error = Common::MakeError(location, kLaunchFailed, LaunchText(), Common::Fields::kTokenNarrow, call);
    error.AddWindowsError(static_cast<int32_t>(cause));
    throw error;
}

[[noreturn]] void ThrowFileFailed(const Common::ErrorLocation& location, const std::wstring& path)
{
    const DWORD cause = ::GetLastError();
    Common::Error error = Common::MakeError(location, kLaunchFailed, LaunchText(), kTokenFileFields, "CreateFileW", path);
    error.AddWindowsError(static_cast<int32_t>(cause));
    throw error;
}

Common::Error CommunicationAborted(const Common::ErrorLocation& location)
{
    return Common::Error(location, kCommunicationAborted, Common::GetMessageText(Msg::kChildProcessCommunicationAborted));
}

using Common::UniqueKernelHandle;

// The child's ends of its standard handles, closed together once the child
// has its copies (or the start failed).
class HandlePool {
public:
    HandlePool() = default;
    HandlePool(const HandlePool&) = delete;
    HandlePool& operator=(const HandlePool&) = delete;

    // Returns the handle, still owned by the pool. When the pool cannot grow
    // the handle stays with the caller's holder, which closes it.
    HANDLE Add(UniqueKernelHandle&& handle)
    {
        handles_.push_back(std::move(handle));
        return handles_.back().Get();
    }
    // Destroying the holders closes the handles. Calling it again on an empty pool does nothing,
    // which the destructor of ControlBase relies on after a normal start.
    void CloseAll() { handles_.clear(); }

private:
    std::vector<UniqueKernelHandle> handles_;
};

// One pipe's read end and its sink. Shared with its pump thread, which may
// outlive the control of a child that was not waited for.
class OutputCommunicationLogic {
public:
    OutputCommunicationLogic(UniqueKernelHandle readEnd, std::shared_ptr<o_file> sink)
        : readEnd_(std::move(readEnd)), sink_(std::move(sink))
    {
    }

    // Moves blocks from the pipe to the sink until the pipe ends or the sink reports an error. It
    // runs on the pump thread, so failures are traced and not thrown, and they do not change what
    // Wait returns.
    void Communicate()
    {
        std::vector<char> buffer(kPumpBufferSize);
        bool failed = false;
        while (!failed && !sink_->has_error()) {
            DWORD got = 0;
            if (!::ReadFile(readEnd_.Get(), buffer.data(), kPumpBufferSize, &got, nullptr)) {
                failed = true;
                const DWORD code = ::GetLastError();
                // ReadFile fails with ERROR_BROKEN_PIPE once the last write end is closed. That is
                // the normal end of the output, so it is not traced.
                if (code != ERROR_BROKEN_PIPE && code != ERROR_NO_DATA) {
                    Common::Error error = CommunicationAborted(COMMON_LOCATION);
                    error.AddWindowsError(static_cast<int32_t>(code));
                    Common::TraceError(4, error);
                }
            }
            // A read can succeed with no bytes, when the child writes an empty block. That is not
            // the end of the pipe, so the loop goes on.
            if (got > 0) {
                uint32_t written = 0;
                sink_->Write(buffer.data(), got, &written);
            }
        }
        // The sink's own error comes before the flush, so that the cause traced is the write that
        // failed.
        if (sink_->has_error()) {
            Common::Error error = CommunicationAborted(COMMON_LOCATION);
            error.SetCause(sink_->TakeError());
            Common::TraceError(4, error);
            return;
        }
        sink_->Flush();
        if (sink_->has_error()) {
            const Common::Error cause = sink_->TakeError();
            // A sink that cannot flush at all is accepted; other flush errors are traced.
            if (cause.GetCode() != kFileErrorNotSupported) {
                Common::Error error = CommunicationAborted(COMMON_LOCATION);
                error.SetCause(cause);
                Common::TraceError(4, error);
            }
        }
    }

private:
    UniqueKernelHandle readEnd_;
    std::shared_ptr<o_file> sink_;
};

int32_t PumpEntry(void* argument)
{
    // The thread owns its reference; the reader goes when the pipe is done.
    std::unique_ptr<std::shared_ptr<OutputCommunicationLogic>> reader(
        static_cast<std::shared_ptr<OutputCommunicationLogic>*>(argument));
    // An exception must not leave the thread's entry function, as that would end the whole
    // process. The buffer's allocation and the sink may both throw.
    try {
        (*reader)->Communicate();
    } catch (...) {
        Common::TraceError(4, CommunicationAborted(COMMON_LOCATION));
    }
    return 0;
}

class CommunicationLogic {
public:
    CommunicationLogic() = default;
    CommunicationLogic(const CommunicationLogic&) = delete;
    CommunicationLogic& operator=(const CommunicationLogic&) = delete;

    // CreateStdHandles fills these before Start runs. A null one means that the stream has no pipe
    // of its own, and it gets no thread.
    std::shared_ptr<OutputCommunicationLogic> output;
    std::shared_ptr<OutputCommunicationLogic> error;

    void Start()
    {
        if (output)
            StartPump(outputThread_, output);
        if (error)
            StartPump(errorThread_, error);
    }
    // Waits until both pumps have delivered everything.
    void Join()
    {
        // A pump ends when all write ends of its pipe are closed. A process started by the child
        // may have inherited one, in which case the join lasts until that process closes it too.
        if (outputThread_)
            outputThread_->Join();
        if (errorThread_)
            errorThread_->Join();
    }

private:
    // The thread gets its own reference to the reader; until it runs, that
    // reference (and with it the pipe's read end) is ours to drop.
    static void StartPump(std::unique_ptr<Common::Thread>& thread, const std::shared_ptr<OutputCommunicationLogic>& reader)
    {
        auto argument = std::make_unique<std::shared_ptr<OutputCommunicationLogic>>(reader);
        thread = std::make_unique<Common::Thread>(PumpEntry, argument.get());
        (void)argument.release();
    }

    std::unique_ptr<Common::Thread> outputThread_;
    std::unique_ptr<Common::Thread> errorThread_;
};

// A handle the child gets; the pool of the child's ends owns it.
struct ChildHandle {
    HANDLE handle = nullptr;
    // Set when the handle counts as a console. CreateStdHandles detaches the child only if none of
    // its three handles does.
    bool console = false;
};

SECURITY_ATTRIBUTES Inheritable()
{
    // TRUE makes the handle inheritable, and the null descriptor gives it default security.
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

UniqueKernelHandle OpenForChild(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                                SECURITY_ATTRIBUTES& sa)
{
    HANDLE opened = ::CreateFileW(path.c_str(), access, share, &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE and not as null, so the check comes
    // before a holder takes the handle.
    if (opened == INVALID_HANDLE_VALUE)
        ThrowFileFailed(COMMON_LOCATION, path);
    return UniqueKernelHandle(opened);
}

UniqueKernelHandle DuplicateStd(DWORD which, bool& console)
{
    HANDLE own = ::GetStdHandle(which);
    if (own == INVALID_HANDLE_VALUE)
        ThrowCallFailed(COMMON_LOCATION, "GetStdHandle");
    // A process without standard handles, such as one with a graphical interface, gets null here.
    // The child then gets a null handle as well, and console stays false.
    if (own == nullptr)
        return {};
    // Character devices include the console but also NUL, so an inherited NUL counts as a console
    // too.
    console = ::GetFileType(own) == FILE_TYPE_CHAR;
    HANDLE copy = nullptr;
    // The child gets a duplicate because the pool closes its handles after the start, and this
    // process still needs its own. The copy is inheritable even when the original is not.
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        ThrowCallFailed(COMMON_LOCATION, "DuplicateHandle");
    return UniqueKernelHandle(copy);
}

struct PipeEnds {
    UniqueKernelHandle read;
    UniqueKernelHandle write;
};

// The installer's end is kept from the child; both ends close when that fails.
PipeEnds MakePipe(bool childReads)
{
    SECURITY_ATTRIBUTES sa = Inheritable();
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0))
        ThrowCallFailed(COMMON_LOCATION, "CreatePipe");
    PipeEnds ends{UniqueKernelHandle(readEnd), UniqueKernelHandle(writeEnd)};
    // Both ends were created inheritable. If the child inherited the write end of its own input,
    // it would never see the end of that input, because it would hold the pipe open itself.
    if (!::SetHandleInformation(childReads ? writeEnd : readEnd, HANDLE_FLAG_INHERIT, 0))
        ThrowCallFailed(COMMON_LOCATION, "SetHandleInformation");
    return ends;
}

// Holds the handles and the order of steps that the three ways of starting share; a derived class
// supplies only SpawnProcess. The object can be destroyed while the child is still running.
class ControlBase : public Control {
public:
    ControlBase() = default;
    ControlBase(const ControlBase&) = delete;
    ControlBase& operator=(const ControlBase&) = delete;

    ~ControlBase() override
    {
        // From here on a child reading its input finds the end of it, unless TakeInput has already
        // given this end to the caller.
        inputEnd_.Reset();
        // No wait for the child and no join of the pumps: they end with the
        // child's pipes and own what they use.
        communication_.reset();
        thread_.Reset();
        process_.Reset();
        childEnds_.CloseAll();
    }

    uint32_t GetProcessId() override { return processInfo_.dwProcessId; }

    // Waits for the process first and then for the pumps, so that output still in the pipes
    // reaches the sinks before the exit code is returned. A second call returns the code again,
    // with no pumps left to join. The input end stays open meanwhile: a caller whose child reads
    // to the end of its input must take the input and destroy it before waiting.
    int32_t Wait() override
    {
        if (!process_)
            return -1;
        ::WaitForSingleObject(process_.Get(), INFINITE);
        DWORD code = 0;
        const bool known = ::GetExitCodeProcess(process_.Get(), &code) != FALSE;
        if (communication_) {
            communication_->Join();
            communication_.reset();
        }
        // Exit codes are unsigned in Windows and are returned here with a sign: 0xC0000005 becomes
        // -1073741819. The value -1 also stands for a code that could not be read.
        return known ? static_cast<int32_t>(code) : -1;
    }

    bool Terminate() override
    {
        // The child ends with exit code 1. The call does not wait for that, so Wait is still
        // needed to collect the rest of the output.
        return process_ && ::TerminateProcess(process_.Get(), 1) != FALSE;
    }

    std::unique_ptr<InputCommunicationLogic> TakeInput() override
    {
        if (!inputEnd_)
            return nullptr;
        // The handle is released only after the new object exists. If the allocation throws,
        // inputEnd_ still owns it. A second call finds inputEnd_ empty and returns null.
        auto input = std::make_unique<InputCommunicationLogic>(inputEnd_.Get());
        (void)inputEnd_.Release();  // the input object owns it now
        return input;
    }

    void Start(const StartParameters& parameters)
    {
        // This lives until the end of Start and so covers opening the files, spawning and starting
        // the pumps. The token for ImpersonatedControl is taken before it, in StartProcess.
        Windows::SecurityContext asProcess(nullptr, MAXIMUM_ALLOWED);
        try {
            PrepareCommunication(parameters);
            CreateStdHandles(parameters);
            SpawnProcess(parameters, startupInfo_, processInfo_);
            process_.Reset(processInfo_.hProcess);
            thread_.Reset(processInfo_.hThread);
        } catch (...) {
            // Dropping the communication closes the read ends of the output pipes, and the pool
            // closes the child's ends. No pump is running yet, so nobody else holds a reference.
            communication_.reset();
            childEnds_.CloseAll();
            throw;
        }
        // The pumps start only after the spawn has succeeded, so a failed start leaves no thread
        // behind. What the child writes until then waits in the pipe.
        if (communication_)
            communication_->Start();
        // This process must give up its copies of the pipes' write ends. While one is open,
        // ReadFile in the pump never reports a broken pipe, and Wait would hang in Join.
        childEnds_.CloseAll();
    }

protected:
    // Called once the standard handles and creationFlags_ are set. An implementation fills
    // processInfo with the new handles, which Start then takes over, or it throws.
    virtual void SpawnProcess(const StartParameters& parameters, STARTUPINFOW& startupInfo,
                              PROCESS_INFORMATION& processInfo) = 0;

    // The Unicode flag is needed because BuildEnvironmentBlock produces wide characters.
    // CreateStdHandles may add DETACHED_PROCESS.
    DWORD creationFlags_ = CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS;

private:
    void PrepareCommunication(const StartParameters& p)
    {
        if (p.output.kind == Pipe && !p.output.sink)
            throw Common::Error(COMMON_LOCATION, kEmptyCallback, Common::GetMessageText(Msg::kChildProcessEmptyCallback));
        // With errorToOutput set, the error redirection is ignored, so a missing sink there does
        // not matter.
        if (!p.errorToOutput && p.error.kind == Pipe && !p.error.sink)
            throw Common::Error(COMMON_LOCATION, kEmptyCallback, Common::GetMessageText(Msg::kChildProcessEmptyCallback));
        // This condition covers each case in which CreateOutputHandle will make a pipe. It is what
        // makes the reader pointer passed there non-null, so both have to change together.
        if (p.output.kind == Pipe || (p.error.kind == Pipe && !p.errorToOutput))
            communication_ = std::make_unique<CommunicationLogic>();
    }

    void CreateStdHandles(const StartParameters& p)
    {
        const ChildHandle in = CreateInputHandle(p);
        const ChildHandle out = CreateOutputHandle(p, p.output, STD_OUTPUT_HANDLE, communication_ ? &communication_->output : nullptr);
        // With errorToOutput both streams use the same handle, so their output shares one file
        // position or one pipe. Opening the same file twice would fail, since the first opening
        // does not share write access.
        ChildHandle err = out;
        if (!p.errorToOutput)
            err = CreateOutputHandle(p, p.error, STD_ERROR_HANDLE, communication_ ? &communication_->error : nullptr);
        // A detached child gets no console. One console handle among the three is enough to keep
        // the child attached.
        if (!in.console && !out.console && !err.console)
            creationFlags_ |= DETACHED_PROCESS;
        startupInfo_.dwFlags |= STARTF_USESTDHANDLES;
        startupInfo_.hStdInput = in.handle;
        startupInfo_.hStdOutput = out.handle;
        startupInfo_.hStdError = err.handle;
    }

    ChildHandle CreateInputHandle(const StartParameters& p)
    {
        ChildHandle child;
        SECURITY_ATTRIBUTES sa = Inheritable();
        UniqueKernelHandle owned;
        switch (p.input.kind) {
        case Inherit:
            owned = DuplicateStd(STD_INPUT_HANDLE, child.console);
            break;
        case Null:
            owned = OpenForChild(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, sa);
            break;
        case File:
            owned = OpenForChild(p.input.path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, sa);
            break;
        case Pipe: {
            PipeEnds ends = MakePipe(true);
            owned = std::move(ends.read);
            // The write end stays in this process until TakeInput hands it to the caller.
            inputEnd_.Reset(ends.write.Release());
            // A command interpreter with a pipe is treated as having a console, so that it is not
            // detached. Console programs started by a detached cmd.exe would each open a console
            // of their own.
            child.console = p.useCommandInterpreter;
            break;
        }
        default:
            throw Common::Error(COMMON_LOCATION, kBadRedirection);
        }
        // The pool owns the handle from here on. The raw value in child stays valid until
        // CloseAll, after the spawn.
        child.handle = childEnds_.Add(std::move(owned));
        return child;
    }

    ChildHandle CreateOutputHandle(const StartParameters& p, const OutputRedirection& redirection, DWORD which,
                                   std::shared_ptr<OutputCommunicationLogic>* reader)
    {
        ChildHandle child;
        SECURITY_ATTRIBUTES sa = Inheritable();
        UniqueKernelHandle owned;
        switch (redirection.kind) {
        case Inherit:
            owned = DuplicateStd(which, child.console);
            break;
        case Null:
            owned = OpenForChild(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, sa);
            break;
        case File:
            // CREATE_ALWAYS empties a file that already exists. Others may read the file while the
            // child writes, but may not open it for writing.
            owned = OpenForChild(redirection.path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, sa);
            break;
        case Pipe: {
            // Both ends stay in holders until their owners have them: a
            // failure to make the reader closes both.
            PipeEnds ends = MakePipe(false);
            *reader = std::make_shared<OutputCommunicationLogic>(std::move(ends.read), redirection.sink);
            owned = std::move(ends.write);
            child.console = p.useCommandInterpreter;
            break;
        }
        default:
            throw Common::Error(COMMON_LOCATION, kBadRedirection);
        }
        child.handle = childEnds_.Add(std::move(owned));
        return child;
    }

    UniqueKernelHandle inputEnd_;
    STARTUPINFOW startupInfo_{};
    PROCESS_INFORMATION processInfo_{};
    HandlePool childEnds_;
    UniqueKernelHandle process_;
    UniqueKernelHandle thread_;
    std::unique_ptr<CommunicationLogic> communication_;
};

// A command line that has no UTF-8 form (a lone surrogate) is hidden whole.
std::wstring MaskedCommandLine(const std::wstring& commandLine)
{
    std::string bytes;
    std::wstring masked;
    // The masking works on UTF-8, so the line is converted there and back. If either conversion
    // fails, the fixed text is returned, and no unmasked part gets out.
    if (!Common::WideToUtf8(bytes, commandLine.c_str(), static_cast<std::ptrdiff_t>(commandLine.size())) ||
        !Common::Utf8ToWide(masked, Common::MaskBodyText(bytes).c_str()))
        return L"*****";
    return masked;
}

[[noreturn]] void ThrowSpawnFailed(const Common::ErrorLocation& location, const char* call, const StartParameters& p,
                                   const std::wstring& commandLine)
{
    // Read before the masking and the message below, which could change the last error.
    const DWORD cause = ::GetLastError();
    // The error is logged and shown: passwords in URLs and secret name=value
    // arguments (MSI properties, options) of the command line are masked, and
    // a caller whose line carries another kind of secret names what to show.
    const std::wstring shown = p.shownCommandLine.empty() ? MaskedCommandLine(commandLine) : p.shownCommandLine;
    Common::Error error =
        p.workingDirectory.empty()
            ? Common::MakeError(location, kLaunchFailed, LaunchText(), kTokenCmdlineFields, call, shown)
            : Common::MakeError(location, kLaunchFailed, LaunchText(), kTokenCmdlinePwdFields, call, shown,
                                p.workingDirectory);
    error.AddWindowsError(static_cast<int32_t>(cause));
    throw error;
}

// The command interpreter of the system folder. Named by its full path:
// Windows looks for a bare program name first in the folder of the running
// program (for a downloaded installer, the downloads folder), where anyone
// may have put a "cmd.exe" of their own.
std::wstring CommandInterpreterPath()
{
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    // On success the length excludes the terminator and fits in MAX_PATH. If the buffer is too
    // small, the function returns the size it needs, which is larger, so both failures end here.
    if (length == 0 || length > MAX_PATH)
        ThrowCallFailed(COMMON_LOCATION, "GetSystemDirectoryW");
    std::wstring path(folder, length);
    // Only a root folder already ends in a backslash; C:\Windows\system32 needs one added.
    if (path.back() != L'\\')
        path += L'\\';
    return path + L"cmd.exe";
}

// The texts behind the pointers of a create call. The object has to live until that call returns,
// because ApplicationOf and BlockOf point into it.
struct SpawnInput {
    std::wstring applicationName;
    std::wstring commandLine;
    std::wstring environment;
    LPCWSTR directory = nullptr;
};

SpawnInput PrepareSpawn(const StartParameters& p)
{
    SpawnInput input;
    // With the interpreter, the full path given here decides which program runs. The "cmd.exe" at
    // the start of the command line is only the child's first argument.
    input.applicationName = p.useCommandInterpreter ? CommandInterpreterPath() : p.applicationName;
    input.commandLine = BuildCommandLine(p);
    input.environment = BuildEnvironmentBlock(p.environment);
    // This points into the caller's parameters and is not a copy, so they must outlive the result.
    // Null lets the child start in this process's current folder.
    input.directory = p.workingDirectory.empty() ? nullptr : p.workingDirectory.c_str();
    return input;
}

// Null lets Windows take the program from the command line.
LPCWSTR ApplicationOf(const SpawnInput& input)
{
    return input.applicationName.empty() ? nullptr : input.applicationName.c_str();
}

LPVOID BlockOf(SpawnInput& input)
{
    // Null means that no block was built, and CreateProcessW then passes on this process's own
    // environment.
    return input.environment.empty() ? nullptr : input.environment.data();
}

class NonImpersonatedControl final : public ControlBase {
protected:
    void SpawnProcess(const StartParameters& p, STARTUPINFOW& si, PROCESS_INFORMATION& pi) override
    {
        SpawnInput input = PrepareSpawn(p);
        std::wstring commandLine = input.commandLine;  // CreateProcessW may write into it
        if (!::CreateProcessW(ApplicationOf(input), commandLine.data(), nullptr, nullptr, TRUE, creationFlags_,
                              BlockOf(input), input.directory, &si, &pi))
            ThrowSpawnFailed(COMMON_LOCATION, "CreateProcessW", p, input.commandLine);
    }
};

// Returns a primary token for the user this thread acts as, or for the process if the thread
// impersonates nobody. The user's token must be in place on the calling thread when this runs.
UniqueKernelHandle GetCurrentUserToken()
{
    constexpr DWORD kAccess = TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE;
    HANDLE opened = nullptr;
    // TRUE has the access checked against the process and not against the impersonated user, who
    // may lack the right to open the token.
    if (!::OpenThreadToken(::GetCurrentThread(), kAccess, TRUE, &opened)) {
        if (::GetLastError() != ERROR_NO_TOKEN)
            ThrowCallFailed(COMMON_LOCATION, "OpenThreadToken");
        if (!::OpenProcessToken(::GetCurrentProcess(), kAccess, &opened))
            ThrowCallFailed(COMMON_LOCATION, "OpenProcessToken");
    }
    const UniqueKernelHandle token(opened);
    HANDLE primary = nullptr;
    // A thread's token is an impersonation token, but CreateProcessAsUserW needs a primary one,
    // hence the duplicate.
    if (!::DuplicateTokenEx(token.Get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary))
        ThrowCallFailed(COMMON_LOCATION, "DuplicateTokenEx");
    return UniqueKernelHandle(primary);
}

class ImpersonatedControl final : public ControlBase {
public:
    explicit ImpersonatedControl(UniqueKernelHandle token) : token_(std::move(token)) {}

protected:
    void SpawnProcess(const StartParameters& p, STARTUPINFOW& si, PROCESS_INFORMATION& pi) override
    {
        SpawnInput input = PrepareSpawn(p);
        std::wstring commandLine = input.commandLine;
        if (!::CreateProcessAsUserW(token_.Get(), ApplicationOf(input), commandLine.data(), nullptr, nullptr, TRUE,
                                    creationFlags_, BlockOf(input), input.directory, &si, &pi))
            ThrowSpawnFailed(COMMON_LOCATION, "CreateProcessAsUserW", p, input.commandLine);
    }

private:
    UniqueKernelHandle token_;
};

class LogonControl final : public ControlBase {
protected:
    void SpawnProcess(const StartParameters& p, STARTUPINFOW& si, PROCESS_INFORMATION& pi) override
    {
        SpawnInput input = PrepareSpawn(p);
        std::wstring commandLine = input.commandLine;
        if (!::CreateProcessWithLogonW(p.userName.c_str(), p.domain.c_str(), p.password.c_str(), LOGON_WITH_PROFILE,
                                       ApplicationOf(input), commandLine.data(),
                                       creationFlags_ & ~DWORD{DETACHED_PROCESS}, BlockOf(input), input.directory,
                                       &si, &pi))
            ThrowSpawnFailed(COMMON_LOCATION, "CreateProcessWithLogonW", p, input.commandLine);
    }
};

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine)
{
    std::vector<std::wstring> tokens;
    try {
        auto enumerator = Common::TokenizeCommandLine(commandLine.c_str(), Common::kWindowsDialect);
        for (; enumerator->HasToken(); enumerator->Next())
            tokens.push_back(enumerator->GetToken());
    } catch (const Common::Error& cause) {
        Common::Error error = Common::MakeError(COMMON_LOCATION, kSplitFailed,
                                                Common::GetMessageText(Msg::kChildProcessSplitFailed), kCmdlineFields,
                                                commandLine);
        error.SetCause(cause);
        throw error;
    }
    return tokens;
}

// Blanks and quotes for the program's own splitting; the command
// interpreter's operators too, so that a line run through "cmd.exe /c" keeps
// "a&b" one argument instead of starting "b" as a second command.
bool NeedsQuotes(const std::wstring& token)
{
    // An empty token needs quotes as well, or the argument would vanish between two blanks.
    return token.empty() || token.find_first_of(L" \t\"&|<>^") != std::wstring::npos;
}

}  // namespace

InputCommunicationLogic::~InputCommunicationLogic()
{
    // The temporary holder closes the write end as it goes out of scope. A child reading the pipe
    // then sees the end of its input, so destroying the object is how a caller says that the input
    // is complete.
    const Common::UniqueKernelHandle owned(writeEnd_);
}

// Writes one block to the child's input and reports failure through the object's error state, not
// by throwing. The call can block while the pipe is full and the child does not read.
void InputCommunicationLogic::Write(const void* buffer, uint32_t size, uint32_t* written)
{
    if (written != nullptr)
        *written = 0;
    // After an error, further writes do nothing until the error is taken. The count is already
    // zero by then, so the caller never sees an old value.
    if (has_error() || size == 0)
        return;
    DWORD put = 0;
    if (::WriteFile(writeEnd_, buffer, size, &put, nullptr)) {
        if (written != nullptr)
            *written = put;
        return;
    }
    const DWORD code = ::GetLastError();
    // These codes mean that the child has closed its input or ended. They get an error code of
    // their own, so that a caller can tell this from a real write failure.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorPipeClosed));
        return;
    }
    Common::Error error = CommunicationAborted(COMMON_LOCATION);
    error.AddWindowsError(static_cast<int32_t>(code));
    SetError(error);
}

// Joins the tokens with blanks so that the usual Windows argument splitting gives the same tokens
// back. Tokens that need no quotes are copied unchanged, backslashes included.
std::wstring JoinCommandLine(const std::vector<std::wstring>& tokens)
{
    std::wstring line;
    for (const auto& token : tokens) {
        if (!line.empty())
            line += L' ';
        if (!NeedsQuotes(token)) {
            line += token;
            continue;
        }
        // Backslashes double only where a quote follows them (an escaped
        // quote inside, or the closing quote at the end).
        line += L'"';
        size_t backslashes = 0;
        for (wchar_t c : token) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            if (c == L'"') {
                // Two backslashes for each one counted, and one more to escape the quote: the
                // token a\"b with one backslash is written with three before the inner quote.
                line.append(backslashes * 2 + 1, L'\\');
            } else {
                line.append(backslashes, L'\\');
            }
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, L'\\');
        line += L'"';
    }
    return line;
}

// Without interpreter and arguments the caller's line is used exactly as given. Otherwise a line
// is built from tokens, and arguments, if there are any, take the place of commandLine. With the
// interpreter, the arguments echo and a&b give cmd.exe /c echo "a&b".
std::wstring BuildCommandLine(const StartParameters& p)
{
    if (!p.useCommandInterpreter && p.arguments.empty())
        return p.commandLine;
    std::vector<std::wstring> tokens;
    if (p.useCommandInterpreter) {
        tokens.emplace_back(L"cmd.exe");
        tokens.emplace_back(L"/c");
    }
    const std::vector<std::wstring> rest = p.arguments.empty() ? SplitCommandLine(p.commandLine) : p.arguments;
    tokens.insert(tokens.end(), rest.begin(), rest.end());
    return JoinCommandLine(tokens);
}

// Puts the caller's variables first and this process's own after them, each as name=value with a
// NUL behind it. With A=1 and B=2 the block starts A=1, NUL, B=2, NUL, then the inherited entries.
// No variables gives an empty block, which BlockOf turns into null.
std::wstring BuildEnvironmentBlock(const std::map<std::wstring, std::wstring>& environment)
{
    std::wstring block;
    if (environment.empty())
        return block;
    for (const auto& [name, value] : environment) {
        if (!block.empty())
            block += L'\0';
        block += name + L"=" + value;
    }
    // Ends the last of the caller's entries, since the loop puts a NUL only between entries. It is
    // needed even when the inherited strings cannot be read.
    block += L'\0';
    if (LPWCH inherited = ::GetEnvironmentStringsW()) {
        const wchar_t* p = inherited;
        while (*p != 0) {
            const std::wstring entry(p);
            block += entry;
            block += L'\0';
            // Steps over the entry and its NUL. An empty entry marks the end of the inherited
            // block and stops the loop.
            p += entry.size() + 1;
        }
        ::FreeEnvironmentStringsW(inherited);
    }
    // The std::wstring's own terminator is the block's final NUL.
    return block;
}

// A user name takes precedence over impersonate. The impersonated token is fetched while the
// control is being made, before Start sets up its SecurityContext. If Start throws, the control is
// destroyed here and closes what it still holds, so the caller gets either a started process or an
// exception.
std::shared_ptr<Control> StartProcess(const StartParameters& parameters)
{
    std::shared_ptr<ControlBase> control;
    if (!parameters.userName.empty())
        control = std::make_shared<LogonControl>();
    else if (parameters.impersonate)
        control = std::make_shared<ImpersonatedControl>(GetCurrentUserToken());
    else
        control = std::make_shared<NonImpersonatedControl>();
    control->Start(parameters);
    return control;
}

}  // namespace ChildProcess
