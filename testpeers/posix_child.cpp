/*
 * Starts child processes with chosen standard streams, reads their output against a deadline and
 * ends them in growing steps of force. RunToEnd joins these pieces for a program that runs to its
 * end, while Spawn, ReadUntil and EndChild also serve a child that stays alive. A started child
 * has to be reaped through WaitExit, directly or by way of EndChild, or it stays a zombie.
 */
#include "posix_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace {

constexpr int kChildStopTimeoutMs = 3000;

}  // namespace

// Finds the program through PATH and returns its pid, or -1. A negative `inFd` gives the child
// /dev/null as input; a negative `outFd` leaves it the caller's output. Standard error is
// inherited either way.
pid_t testpeers::detail::Spawn(const std::vector<std::string>& args, int inFd, int outFd, int closeInChild)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inFd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    if (closeInChild >= 0)
        posix_spawn_file_actions_addclose(&actions, closeInChild);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Appends to `text` until it contains `until`; text that already contains it returns true without
// a read. With a null `until` the end of file is the goal and gives true, otherwise an end of file
// before the marker gives false.
bool testpeers::detail::ReadUntil(int fd, std::string& text, const char* until, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (until == nullptr || text.find(until) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check rather than failing at
        // once.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return until == nullptr;
        text.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

bool testpeers::detail::WaitExit(pid_t pid, int timeoutMs, int* status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const pid_t done = ::waitpid(pid, status, WNOHANG);
        if (done == pid || done < 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Waits `graceMs` for the child to leave by itself before SIGTERM, then 3000 ms before SIGKILL, so
// the call can last `graceMs` plus 6000 ms.
void testpeers::detail::EndChild(pid_t pid, int graceMs)
{
    int status = 0;
    if (WaitExit(pid, graceMs, &status))
        return;
    ::kill(pid, SIGTERM);
    if (WaitExit(pid, kChildStopTimeoutMs, &status))
        return;
    ::kill(pid, SIGKILL);
    WaitExit(pid, kChildStopTimeoutMs, &status);
}

bool testpeers::detail::RunToEnd(const std::vector<std::string>& args, std::string& output, int timeoutMs)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    // The child closes its copy of the read end, and the parent then closes the write end; while
    // the parent held that open, ReadUntil would never see the end of file.
    const pid_t pid = Spawn(args, -1, out[1], out[0]);
    ::close(out[1]);
    if (pid > 0)
        ReadUntil(out[0], output, nullptr, timeoutMs);
    ::close(out[0]);
    if (pid <= 0)
        return false;
    int status = 0;
    // The wait has its own `timeoutMs` after the reading, so a run can take about twice that
    // before the kill. Output read until then stays in `output` even when the result is false.
    if (!WaitExit(pid, timeoutMs, &status)) {
        ::kill(pid, SIGKILL);
        WaitExit(pid, kChildStopTimeoutMs, &status);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
