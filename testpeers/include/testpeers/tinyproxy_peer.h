// An HTTP proxy for tests: Debian's tinyproxy on loopback, with a config
// generated into a fresh temporary folder, started in the foreground and
// killed when the object goes.
//
//   testpeers::TinyproxyPeer proxy;                       // any free port
//   testpeers::TinyproxyPeer proxy({.user = "u", .password = "p"});
//   ASSERT_TRUE(proxy.Started()) << proxy.Diagnostics();
//   ... connect to proxy.Address() ("127.0.0.1:<port>") ...
//
// In the Windows build under Wine the proxy runs on Linux beside Wine
// (testpeers/unix_process.h).
//
// tinyproxy accepts user names and passwords of letters, digits, "-", "_"
// and "." only. With credentials every request (CONNECT included) needs
// Basic proxy authentication (missing credentials get 407, wrong ones 401);
// without them none. The proxy answers requests
// for the host "tinyproxy.stats" itself (kStatHost), which proves that a
// request went through it without any server behind it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace testpeers {

class LinuxProcess;

struct TinyproxyOptions {
    // 0: a free loopback port picked by the fixture.
    uint16_t port = 0;
    // Both empty: no authentication.
    std::string user;
    std::string password;
};

class TinyproxyPeer {
public:
    static constexpr const char* kStatHost = "tinyproxy.stats";

    // Starts the proxy and waits (at most a few seconds) until it accepts
    // connections. Never throws: check Started().
    explicit TinyproxyPeer(TinyproxyOptions options = {});
    // Stops the proxy (SIGTERM, then SIGKILL after a short wait) and removes
    // the folder.
    ~TinyproxyPeer();
    TinyproxyPeer(const TinyproxyPeer&) = delete;
    TinyproxyPeer& operator=(const TinyproxyPeer&) = delete;

    // True when the tinyproxy program is installed.
    static bool Available();

    bool Started() const { return pid_ > 0; }
    uint16_t Port() const { return port_; }
    std::string Host() const { return "127.0.0.1"; }
    // "127.0.0.1:<port>".
    std::string Address() const;
    // The proxy's log (requests it served, authentication failures).
    std::string Log() const;
    // Why it did not start: the program's output and the log.
    std::string Diagnostics() const;

private:
    bool StartOn(uint16_t port);
    void Stop();

    TinyproxyOptions options_;
    std::string folder_;
    std::string error_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
#ifdef _WIN32
    std::unique_ptr<LinuxProcess> process_;
#endif
};

}  // namespace testpeers
