// The log server fixture of the Linux build.
#include "testpeers/log_server_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "http_peer_common.h"

extern char** environ;

namespace {

constexpr int kStopTimeoutMs = 3000;

// Polls with WNOHANG instead of blocking, so the wait can be bounded. A negative waitpid result,
// such as for a child already reaped, also counts as gone; false means only that the child still
// ran at the deadline.
bool WaitExit(pid_t pid, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || done < 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

testpeers::LogServerPeer::LogServerPeer(const std::vector<std::string>& arguments)
{
    int in[2];
    int out[2];
    // With O_CLOEXEC the child keeps only the two ends that dup2 puts on its standard streams. If
    // it inherited the write end of its own input as well, closing stdinFd_ would never give it an
    // end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        failure_ = "cannot make a pipe";
        return;
    }
    std::vector<std::string> args = {::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3",
                                     std::string(TESTPEERS_DIR) + "/log_server.py"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Both ends are stored before the pid is checked, so that Stop() can close them when the spawn
    // failed. The read end becomes nonblocking because Refresh() reads until nothing is left.
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    ::fcntl(stdoutFd_, F_SETFL, ::fcntl(stdoutFd_, F_GETFL) | O_NONBLOCK);
    if (pid <= 0) {
        failure_ = "cannot start python3";
        Stop();
        return;
    }
    pid_ = pid;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(testpeers::detail::kStartTimeoutMs);
    // The short poll bounds each round, so the deadline is looked at again about every 50 ms while
    // the child is silent.
    while (output_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{stdoutFd_, POLLIN, 0};
        ::poll(&entry, 1, 50);
        Refresh();
    }
    const std::string first = output_.substr(0, output_.find('\n'));
    if (first.rfind("READY ", 0) == 0) {
        port_ = std::atoi(Field(first, "port").c_str());
        otherPort_ = std::atoi(Field(first, "other").c_str());
    }
    // Both ports are needed, so port_ goes back to 0 even if only the other one was lacking.
    // Stop() comes after the message is built, from the output gathered so far.
    if (port_ == 0 || otherPort_ == 0) {
        port_ = 0;
        failure_ = "the log server did not report its ports in time: " + output_;
        Stop();
    }
}

testpeers::LogServerPeer::~LogServerPeer()
{
    Stop();
}

// Appends whatever the pipe holds right now and never waits: an empty pipe (EAGAIN), an end of
// file and an error all end the loop alike.
void testpeers::LogServerPeer::Refresh()
{
    if (stdoutFd_ < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(stdoutFd_, buffer, sizeof buffer);
        if (got <= 0)
            return;
        output_.append(buffer, static_cast<size_t>(got));
    }
}

// Closes the child's input and gives it 500 ms to leave by itself, then sends SIGTERM and, 3000 ms
// later, SIGKILL. Each member is reset once released, so the destructor can call this again after
// a failed constructor.
void testpeers::LogServerPeer::Stop()
{
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        if (!WaitExit(pid_, 500)) {
            ::kill(pid_, SIGTERM);
            if (!WaitExit(pid_, kStopTimeoutMs)) {
                ::kill(pid_, SIGKILL);
                WaitExit(pid_, kStopTimeoutMs);
            }
        }
        pid_ = -1;
    }
    // Collects what the child wrote while ending; this has to happen before the pipe is closed.
    Refresh();
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
}
