// The loopback UDP log server (testpeers/log_server.py), started and stopped
// by a C++ object.
//
// The constructor starts the server with python3 on 127.0.0.1 and waits a
// bounded time for its ports; the destructor stops it. When anything fails,
// Started() is false and Failure() says why. The server reports every
// datagram it receives as one line of output (see the script); the test
// reads them with Lines/WaitForLines.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testpeers {

class LinuxProcess;

class LogServerPeer {
public:
    // `arguments` go to the script: "--answer", "config", "--entry", ...
    explicit LogServerPeer(const std::vector<std::string>& arguments);
    ~LogServerPeer();
    LogServerPeer(const LogServerPeer&) = delete;
    LogServerPeer& operator=(const LogServerPeer&) = delete;

    bool Started() const { return port_ != 0; }
    const std::string& Failure() const { return failure_; }
    // The server's port, and the port of its other sender.
    int Port() const { return port_; }
    int OtherPort() const { return otherPort_; }

    // The output lines so far that begin with `prefix` + " ".
    std::vector<std::string> Lines(const std::string& prefix);
    // Waits until at least `count` such lines are there or the time is up;
    // answers the lines seen.
    std::vector<std::string> WaitForLines(const std::string& prefix, size_t count, int timeoutMs);

    // The value of "<name>=" in a report line; empty when absent.
    static std::string Field(const std::string& line, const std::string& name);
    // The bytes a hexadecimal field stands for.
    static std::string HexField(const std::string& line, const std::string& name);

private:
    // Takes what the server has written since the last look.
    void Refresh();
    void Stop();

    std::string output_;
    std::string failure_;
    int port_ = 0;
    int otherPort_ = 0;
#ifdef _WIN32
    std::wstring folder_;
    std::unique_ptr<LinuxProcess> process_;
#else
    int pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
#endif
};

}  // namespace testpeers
