/*
 * Runs tinyproxy as a child process on a loopback port for as long as the fixture object lives.
 * The constructor makes a temporary folder, picks a port and has StartOn write the config, spawn
 * the program and poll until it accepts a connection. The destructor stops the child before it
 * deletes the folder with the config, log and output. StartOn records why it failed in error_, and
 * a positive pid_ marks a running child that Stop still has to end and reap.
 */
#include "testpeers/tinyproxy_peer.h"

#include "tinyproxy_peer_common.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program; StartOn passes it on so that the proxy gets our
// environment.
extern char** environ;

namespace {

using testpeers::detail::MakeConfig;

namespace fs = std::filesystem;

constexpr const char* kProgram = "/usr/bin/tinyproxy";
constexpr auto kStartWait = std::chrono::seconds(5);
constexpr auto kStopWait = std::chrono::seconds(2);
constexpr int kPortAttempts = 3;

// A file that cannot be opened gives an empty string, so Log and Diagnostics need no check of
// their own.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A port nobody listens on right now; the proxy takes it a moment later (a
// lost race shows as a failed start and another port is tried).
uint16_t FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // The zeroed port asks the kernel to choose a free one; getsockname then tells which. If
    // either call fails, port stays 0 and the constructor counts the attempt as lost.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A completed connect shows that something listens on the port; the connection is closed again
// without sending a byte.
bool Accepts(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

testpeers::TinyproxyPeer::TinyproxyPeer(TinyproxyOptions options) : options_(std::move(options))
{
    if (!Available()) {
        error_ = std::string(kProgram) + " is not installed";
        return;
    }
    // mkdtemp replaces the X letters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tinyproxy-peer-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    folder_ = pattern;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        const uint16_t port = options_.port != 0 ? options_.port : FreeLoopbackPort();
        if (port != 0 && StartOn(port))
            return;
        // A port fixed by the options gets one attempt, since a retry would only use the same
        // number; with port 0 each attempt asks for a new one.
        if (options_.port != 0)
            return;
    }
}

testpeers::TinyproxyPeer::~TinyproxyPeer()
{
    Stop();
    if (!folder_.empty()) {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

bool testpeers::TinyproxyPeer::Available()
{
    return ::access(kProgram, X_OK) == 0;
}

std::string testpeers::TinyproxyPeer::Address() const
{
    return Host() + ":" + std::to_string(port_);
}

std::string testpeers::TinyproxyPeer::Log() const
{
    return folder_.empty() ? std::string() : ReadWhole(folder_ + "/tinyproxy.log");
}

std::string testpeers::TinyproxyPeer::Diagnostics() const
{
    std::string text = error_;
    if (!folder_.empty()) {
        text += "\n--- output ---\n" + ReadWhole(folder_ + "/output.txt");
        text += "\n--- log ---\n" + Log();
    }
    return text;
}

bool testpeers::TinyproxyPeer::StartOn(uint16_t port)
{
    const std::string configPath = folder_ + "/tinyproxy.conf";
    {
        // Each attempt overwrites the config with its own port. The inner block closes the stream,
        // so the buffered text is in the file before the proxy reads it.
        std::ofstream config(configPath, std::ios::binary | std::ios::trunc);
        config << MakeConfig(folder_, port, options_);
        if (!config) {
            error_ = "cannot write " + configPath;
            return false;
        }
    }
    // The config holds the password: only we may read it.
    ::chmod(configPath.c_str(), 0600);

    const std::string outputPath = folder_ + "/output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // File actions run in the order they were added: standard output must already point to
    // output.txt when standard error is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string program = kProgram;
    // Keeps tinyproxy in the foreground. If it went to the background, the pid from posix_spawn
    // would not be the proxy's, and waitpid and the signals would miss it.
    std::string foreground = "-d";
    std::string configFlag = "-c";
    char* argv[] = {program.data(), foreground.data(), configFlag.data(), const_cast<char*>(configPath.c_str()),
                    nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, hence strerror(rc) below and not errno.
    const int rc = ::posix_spawn(&pid, kProgram, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error_ = std::string("posix_spawn: ") + std::strerror(rc);
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Looked at before the connect: if another program took the port, our child ends while a
        // connect would still succeed. This call also reaps the child, so nothing is left to clean
        // up on return.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            error_ = "tinyproxy ended during start (port " + std::to_string(port) + ")";
            return false;
        }
        if (Accepts(port)) {
            // Set only once the proxy answers; the failing paths reap the child themselves, so
            // Stop finds nothing to do after them.
            pid_ = pid;
            port_ = port;
            error_.clear();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    error_ = "tinyproxy did not accept connections in time (port " + std::to_string(port) + ")";
    return false;
}

void testpeers::TinyproxyPeer::Stop()
{
    // This guard matters beyond saving work: kill with -1 would signal every process we are
    // allowed to signal.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // The proxy has two seconds to end on SIGTERM, polled every 10 ms. After that SIGKILL cannot
    // be ignored, so the blocking waitpid that follows it returns and leaves no zombie.
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}
