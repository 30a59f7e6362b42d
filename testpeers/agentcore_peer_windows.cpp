// The agent-core peer fixture of the Windows build: the script runs on Linux
// beside Wine and serves the HTTP side; the pipe's server is a thread of the
// test program (CreateNamedPipeW), which plays the scenario that the script
// describes (/peer/pipe-steps) and records what each connection sent.
#include "testpeers/agentcore_peer.h"

#include <windows.h>

#include <cstdlib>

#include "http_peer_common.h"
#include "unix_process.h"

namespace {

using testpeers::detail::kStartTimeoutMs;
using testpeers::detail::PortField;

// How long a connection is held after its reply for the client to close it,
// and how often the holder looks.
constexpr DWORD kHoldMs = 30000;
constexpr int kPollMs = 10;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Whether the client end is still there; the bytes waiting go to `available`.
bool ClientThere(HANDLE pipe, DWORD& available)
{
    available = 0;
    return ::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) != FALSE;
}

}  // namespace

testpeers::AgentCorePeer::AgentCorePeer(const AgentCorePeerOptions& options) : options_(options)
{
    started_ = Launch() && StartPipeServer();
    if (!started_)
        Stop();
}

testpeers::AgentCorePeer::~AgentCorePeer()
{
    Stop();
}

bool testpeers::AgentCorePeer::Launch()
{
    folder_ = MakeTemporaryFolder(L"agentcore_peer_");
    const std::wstring& folder = folder_;
    if (folder.empty()) {
        failure_ = "cannot make a temporary folder";
        return false;
    }
    process_ = std::make_unique<LinuxProcess>(
        folder, std::vector<std::string>{"python3", std::string(TESTPEERS_DIR) + "/agentcore_peer.py", "--user",
                                         options_.user, "--domain", options_.domain, "--password",
                                         options_.password});
    if (!process_->Started()) {
        failure_ = "cannot start python3: " + process_->Failure();
        return false;
    }
    const bool ready = process_->WaitOutput("\n", kStartTimeoutMs);
    const std::string text = process_->Output();
    if (ready && text.rfind("READY ", 0) == 0)
        httpPort_ = PortField(text, "http");
    if (!ready || httpPort_ == 0) {
        failure_ = "the peer did not report its port in time: " + text + process_->ErrorOutput();
        return false;
    }
    started_ = true;  // the controls work from here on
    return true;
}

void testpeers::AgentCorePeer::Stop()
{
    StopPipeServer();
    if (process_ != nullptr)
        process_->Stop();
    process_.reset();
    if (!folder_.empty())
        RemoveFolder(folder_);
    folder_.clear();
    started_ = false;
}

bool testpeers::AgentCorePeer::FetchSteps(const std::string& scenario, std::vector<PipeStep>& steps)
{
    std::string answer;
    if (!Control("/peer/pipe-steps?scenario=" + scenario, answer))
        return false;
    steps.clear();
    size_t at = 0;
    while (at < answer.size()) {
        size_t end = answer.find('\n', at);
        if (end == std::string::npos)
            end = answer.size();
        const std::string line = answer.substr(at, end - at);
        at = end + 1;
        PipeStep step;
        if (line == "close") {
            step.kind = PipeStep::Close;
        } else if (line == "silence") {
            step.kind = PipeStep::Silence;
        } else if (line == "busy") {
            step.kind = PipeStep::Busy;
        } else if (line.rfind("send ", 0) == 0) {
            const size_t space = line.find(' ', 5);
            if (space == std::string::npos)
                return controlFailure_ = "bad step: " + line, false;
            step.delayMs = std::atoi(line.c_str() + 5);
            for (size_t i = space + 1; i + 1 < line.size(); i += 2) {
                const int high = HexDigit(line[i]);
                const int low = HexDigit(line[i + 1]);
                if (high < 0 || low < 0)
                    return controlFailure_ = "bad step: " + line, false;
                step.bytes += static_cast<char>(high * 16 + low);
            }
        } else {
            return controlFailure_ = "bad step: " + line, false;
        }
        steps.push_back(std::move(step));
    }
    return true;
}

bool testpeers::AgentCorePeer::Busy()
{
    std::lock_guard lock(pipeMutex_);
    return !steps_.empty() && steps_.front().kind == PipeStep::Busy;
}

bool testpeers::AgentCorePeer::SetPipeScenario(const std::string& name)
{
    std::vector<PipeStep> steps;
    if (!FetchSteps(name, steps))
        return false;
    const bool busy = !steps.empty() && steps.front().kind == PipeStep::Busy;
    HANDLE hog = nullptr;
    {
        std::lock_guard lock(pipeMutex_);
        steps_ = steps;
        if (!busy)
            std::swap(hog, hogClient_);
    }
    if (hog != nullptr)
        ::CloseHandle(hog);  // the server thread then makes listening instances again
    if (!busy)
        return true;
    {
        std::lock_guard lock(pipeMutex_);
        if (hogClient_ != nullptr)
            return true;
    }
    // Busy: a connection of our own takes the one listening instance, and
    // the server makes no other while the scenario lasts.
    for (int attempt = 0; attempt < 500; ++attempt) {
        const HANDLE client = ::CreateFileW(options_.pipePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
        if (client != INVALID_HANDLE_VALUE) {
            std::lock_guard lock(pipeMutex_);
            hogClient_ = client;
            return true;
        }
        ::Sleep(kPollMs);
    }
    controlFailure_ = "the pipe could not be made busy";
    return false;
}

std::vector<testpeers::AgentCoreRequest> testpeers::AgentCorePeer::PipeRequests()
{
    std::lock_guard lock(pipeMutex_);
    return pipeRequests_;
}

bool testpeers::AgentCorePeer::Reset()
{
    std::string answer;
    if (!Control("/peer/reset", answer, true))
        return false;
    std::lock_guard lock(pipeMutex_);
    pipeRequests_.clear();
    return true;
}

bool testpeers::AgentCorePeer::StartPipeServer()
{
    std::vector<PipeStep> steps;
    if (!FetchSteps("ok", steps)) {
        failure_ = controlFailure_;
        return false;
    }
    steps_ = steps;
    stopping_ = false;
    pipeServer_ = std::thread([this] { ServePipe(); });
    // A client may come as soon as the constructor returns: the pipe must
    // exist by then, or its opening would find no such pipe.
    for (int waited = 0; !listening_ && waited < kStartTimeoutMs; waited += kPollMs)
        ::Sleep(kPollMs);
    if (!listening_) {
        failure_ = "the pipe's server did not make the pipe";
        return false;
    }
    return true;
}

void testpeers::AgentCorePeer::StopPipeServer()
{
    if (pipeServer_.joinable()) {
        stopping_ = true;
        HANDLE hog = nullptr;
        {
            std::lock_guard lock(pipeMutex_);
            std::swap(hog, hogClient_);
        }
        if (hog != nullptr)
            ::CloseHandle(hog);
        // The server waits in ConnectNamedPipe: a connection of our own wakes it.
        for (int attempt = 0; waitingForClient_ && attempt < 500; ++attempt) {
            const HANDLE wake = ::CreateFileW(options_.pipePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
            if (wake != INVALID_HANDLE_VALUE) {
                ::CloseHandle(wake);
                break;
            }
            ::Sleep(kPollMs);
        }
        pipeServer_.join();
    }
    for (std::thread& connection : pipeConnections_)
        connection.join();
    pipeConnections_.clear();
}

void testpeers::AgentCorePeer::ServePipe()
{
    while (!stopping_) {
        const HANDLE pipe = ::CreateNamedPipeW(options_.pipePath.c_str(), PIPE_ACCESS_DUPLEX,
                                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                               PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            ::Sleep(kPollMs);
            continue;
        }
        listening_ = true;
        // Set before stopping_ is read, as the stopper sets stopping_ before
        // it reads this: one of the two always sees the other.
        waitingForClient_ = true;
        if (stopping_) {
            waitingForClient_ = false;
            ::CloseHandle(pipe);
            break;
        }
        const BOOL connected = ::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
        waitingForClient_ = false;
        if (!connected || stopping_) {
            ::CloseHandle(pipe);
            continue;
        }
        if (Busy()) {
            // This is our own connection that keeps the pipe busy: hold it,
            // and make no listening instance, until the scenario changes.
            while (!stopping_ && Busy())
                ::Sleep(kPollMs);
            ::CloseHandle(pipe);
            continue;
        }
        std::vector<PipeStep> steps;
        {
            std::lock_guard lock(pipeMutex_);
            steps = steps_;
        }
        pipeConnections_.emplace_back([this, pipe, steps] { AnswerPipe(pipe, steps); });
    }
}

void testpeers::AgentCorePeer::AnswerPipe(void* handle, std::vector<PipeStep> steps)
{
    const HANDLE pipe = handle;
    // The request head, read without blocking so that a stop is seen.
    std::string received;
    DWORD available = 0;
    const DWORD start = ::GetTickCount();
    while (!stopping_ && received.find("\r\n\r\n") == std::string::npos && ClientThere(pipe, available) &&
           ::GetTickCount() - start < kHoldMs) {
        if (available == 0) {
            ::Sleep(kPollMs);
            continue;
        }
        std::string chunk(available, '\0');
        DWORD got = 0;
        if (!::ReadFile(pipe, chunk.data(), available, &got, nullptr))
            break;
        received.append(chunk.data(), got);
    }
    {
        AgentCoreRequest request;
        request.method = "PIPE";
        request.target = "-";
        request.auth = "-";
        request.body = received;
        std::lock_guard lock(pipeMutex_);
        pipeRequests_.push_back(std::move(request));
    }
    bool close = false;
    for (const PipeStep& step : steps) {
        if (stopping_ || step.kind != PipeStep::Send) {
            close = step.kind == PipeStep::Close;
            break;
        }
        ::Sleep(static_cast<DWORD>(step.delayMs));
        DWORD written = 0;
        if (!::WriteFile(pipe, step.bytes.data(), static_cast<DWORD>(step.bytes.size()), &written, nullptr))
            break;
    }
    if (!close) {
        // Held open until the client is done with it (bounded).
        const DWORD held = ::GetTickCount();
        while (!stopping_ && ClientThere(pipe, available) && ::GetTickCount() - held < kHoldMs) {
            if (available > 0) {
                std::string drain(available, '\0');
                DWORD got = 0;
                ::ReadFile(pipe, drain.data(), available, &got, nullptr);
            }
            ::Sleep(kPollMs);
        }
    }
    // What was written reaches the client before the pipe closes.
    if (!stopping_)
        ::FlushFileBuffers(pipe);
    ::CloseHandle(pipe);
}
