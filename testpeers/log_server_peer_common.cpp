// What the Linux and the Windows halves of the log server fixture share.
#include "testpeers/log_server_peer.h"

#include <chrono>
#include <thread>

// Scans the whole output anew on each call and returns matching lines with their prefix. The space
// added to the prefix makes it match a whole first word: "LOG" finds "LOG a=1" but not "LOGIN
// a=1".
std::vector<std::string> testpeers::LogServerPeer::Lines(const std::string& prefix)
{
    Refresh();
    std::vector<std::string> lines;
    const std::string wanted = prefix + " ";
    size_t start = 0;
    while (start < output_.size()) {
        const size_t end = output_.find('\n', start);
        if (end == std::string::npos)
            break;  // a line still being written
        std::string line = output_.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, wanted.size(), wanted) == 0)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Looks at least once, even with a timeout of 0. At the deadline it returns the lines found so
// far, so the caller must check the size.
std::vector<std::string> testpeers::LogServerPeer::WaitForLines(const std::string& prefix, size_t count,
                                                                int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<std::string> lines = Lines(prefix);
        if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline)
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string testpeers::LogServerPeer::Field(const std::string& line, const std::string& name)
{
    const std::string key = name + "=";
    size_t at = 0;
    while ((at = line.find(key, at)) != std::string::npos) {
        // The key counts only at the start of a word: for "port", the line "READY xport=1 port=2"
        // gives "2". The value runs to the next space, so it cannot contain one.
        if (at == 0 || line[at - 1] == ' ') {
            const size_t begin = at + key.size();
            const size_t end = line.find(' ', begin);
            return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        }
        at += key.size();
    }
    return std::string();
}

// Turns two digits into one byte, so "4a6f" gives 0x4a and 0x6f. An odd last digit is dropped, a
// missing field gives an empty string, and a pair that does not start with a hex digit makes
// std::stoi throw.
std::string testpeers::LogServerPeer::HexField(const std::string& line, const std::string& name)
{
    const std::string hex = Field(line, name);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}
