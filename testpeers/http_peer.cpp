#include "testpeers/http_peer.h"

#include "http_peer_common.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using testpeers::detail::kCertificateScript;
using testpeers::detail::kStartTimeoutMs;
using testpeers::detail::PortField;

constexpr int kStopTimeoutMs = 3000;

// Runs `argv` with its standard output going to `outFd` (or inherited
// when -1) and its standard input from `inFd` (or /dev/null when -1).
pid_t Spawn(const std::vector<std::string>& args, int inFd, int outFd, int closeInChild)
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

// Reads from `fd` until `until` is seen or EOF or the deadline passes.
bool ReadUntil(int fd, std::string& text, const char* until, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (until == nullptr || text.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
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

bool WaitExit(pid_t pid, int timeoutMs, int* status)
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

std::string PythonPath()
{
    // Debian's interpreter first; any python3 on the path otherwise.
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace

testpeers::HttpPeer::HttpPeer()
{
    char pattern[] = "/tmp/http_peer.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        failure_ = "cannot make a temporary folder";
        return;
    }
    folder_ = pattern;
    caFile_ = folder_ + "/ca.pem";
    otherCaFile_ = folder_ + "/other_ca.pem";
    if (MakeCertificates())
        Launch();
}

testpeers::HttpPeer::~HttpPeer()
{
    Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool testpeers::HttpPeer::MakeCertificates()
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        failure_ = "cannot make a pipe";
        return false;
    }
    const pid_t pid = Spawn({"/bin/sh", "-c", kCertificateScript, "sh", folder_}, -1, out[1], out[0]);
    ::close(out[1]);
    std::string text;
    if (pid > 0)
        ReadUntil(out[0], text, nullptr, kStartTimeoutMs);
    ::close(out[0]);
    int status = 0;
    if (pid <= 0 || !WaitExit(pid, kStartTimeoutMs, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            WaitExit(pid, kStopTimeoutMs, &status);
        }
        failure_ = "the openssl tool could not make the test certificates";
        return false;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    pinnedPublicKey_ = "sha256//" + text;
    return true;
}

bool testpeers::HttpPeer::Launch()
{
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        failure_ = "cannot make a pipe";
        return false;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        failure_ = "cannot make a pipe";
        return false;
    }
    const std::string script = std::string(TESTPEERS_DIR) + "/http_peer.py";
    const pid_t pid = Spawn({PythonPath(), script, "--cert", folder_ + "/server.pem", "--key", folder_ + "/server.key",
                             "--other-cert", folder_ + "/other.pem", "--other-key", folder_ + "/other.key"},
                            in[0], out[1], -1);
    ::close(in[0]);
    ::close(out[1]);
    if (pid <= 0) {
        ::close(in[1]);
        ::close(out[0]);
        failure_ = "cannot start python3";
        return false;
    }
    pid_ = pid;
    stdinFd_ = in[1];
    std::string text;
    const bool ready = ReadUntil(out[0], text, "\n", kStartTimeoutMs) && text.rfind("READY ", 0) == 0;
    ::close(out[0]);
    if (ready) {
        httpPort_ = PortField(text, "http");
        httpsPort_ = PortField(text, "https");
        httpsOtherPort_ = PortField(text, "https_other");
    }
    if (!ready || httpPort_ == 0 || httpsPort_ == 0 || httpsOtherPort_ == 0) {
        Stop();
        failure_ = "the peer did not report its ports in time: " + text;
        return false;
    }
    return true;
}

void testpeers::HttpPeer::Stop()
{
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
    if (pid_ <= 0)
        return;
    int status = 0;
    if (!WaitExit(pid_, 200, &status)) {
        ::kill(pid_, SIGTERM);
        if (!WaitExit(pid_, kStopTimeoutMs, &status)) {
            ::kill(pid_, SIGKILL);
            WaitExit(pid_, kStopTimeoutMs, &status);
        }
    }
    pid_ = -1;
}
