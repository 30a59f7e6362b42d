// What the Linux and the Windows halves of the tinyproxy fixture share.
#pragma once

#include <string>

#include "testpeers/tinyproxy_peer.h"

namespace testpeers::detail {

// The config keeps the proxy on loopback, serving only loopback clients.
inline std::string MakeConfig(const std::string& folder, uint16_t port, const testpeers::TinyproxyOptions& options)
{
    std::string config;
    config += "Port " + std::to_string(port) + "\n";
    config += "Listen 127.0.0.1\n";
    config += "Timeout 20\n";
    config += "MaxClients 32\n";
    config += "LogFile \"" + folder + "/tinyproxy.log\"\n";
    config += "LogLevel Info\n";
    config += "PidFile \"" + folder + "/tinyproxy.pid\"\n";
    config += "Allow 127.0.0.1\n";
    config += std::string("StatHost \"") + testpeers::TinyproxyPeer::kStatHost + "\"\n";
    if (!options.user.empty() || !options.password.empty())
        config += "BasicAuth " + options.user + " " + options.password + "\n";
    return config;
}

}  // namespace testpeers::detail
