// The agent-core peer fixture of the Linux build: the script serves the
// pipe on the stand-in's socket of it.
#include "testpeers/agentcore_peer.h"

#include <fcntl.h>
#include <unistd.h>

#include "http_peer_common.h"
#include "posix_child.h"
#include "winsim/machine_security.h"
#include "winsim/named_pipes_control.h"

namespace {

using testpeers::detail::EndChild;
using testpeers::detail::kStartTimeoutMs;
using testpeers::detail::PortField;
using testpeers::detail::ReadUntil;
using testpeers::detail::Spawn;

}  // namespace

// Runs the Python peer script as a child process and ends it again. The constructor launches it
// and keeps the outcome in started_; the reason for a failure is left as text in failure_. Launch
// gives the child one pipe to read from and one to write to, waits for its READY line and takes
// the HTTP port out of that line. Stop closes our end of the child's input and then ends the
// child.
testpeers::AgentCorePeer::AgentCorePeer(const AgentCorePeerOptions& options) : options_(options)
{
    started_ = Launch();
}

testpeers::AgentCorePeer::~AgentCorePeer()
{
    Stop();
}

bool testpeers::AgentCorePeer::Launch()
{
    const std::string socketPath = winsim::NamedPipeSocketPath(options_.pipePath);
    if (socketPath.empty()) {
        failure_ = "the pipe path has no socket path";
        return false;
    }
    int in[2];
    int out[2];
    // Without O_CLOEXEC the child would also inherit in[1], and its input would then stay open
    // after Stop closes our copy.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return failure_ = "cannot make a pipe", false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return failure_ = "cannot make a pipe", false;
    }
    const std::string script = std::string(TESTPEERS_DIR) + "/agentcore_peer.py";
    const pid_t pid = Spawn({::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3", script,
                             "--pipe-socket", socketPath, "--user", options_.user, "--domain", options_.domain,
                             "--password", options_.password},
                            in[0], out[1], -1);
    ::close(in[0]);
    ::close(out[1]);
    if (pid <= 0) {
        ::close(in[1]);
        ::close(out[0]);
        return failure_ = "cannot start python3", false;
    }
    pid_ = pid;
    stdinFd_ = in[1];
    // Before the pipe is served: a client never meets it unrecorded.
    winsim::SetProcessAccount(static_cast<DWORD>(pid), options_.account);
    std::string text;
    // rfind from position 0 matches only at the very start, so output ahead of READY fails the
    // launch.
    const bool ready = ReadUntil(out[0], text, "\n", kStartTimeoutMs) && text.rfind("READY ", 0) == 0;
    ::close(out[0]);
    if (ready)
        httpPort_ = PortField(text, "http");
    if (!ready || httpPort_ == 0) {
        Stop();
        failure_ = "the peer did not report its port in time: " + text;
        return false;
    }
    return true;
}

void testpeers::AgentCorePeer::Stop()
{
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
    if (pid_ > 0)
        EndChild(pid_, 200);
    // After a failed Launch the destructor calls Stop again; the -1 values keep it from closing or
    // ending anything twice.
    pid_ = -1;
    started_ = false;
}
