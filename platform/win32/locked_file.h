// A file of the simulated machine held under an advisory lock, so that the
// processes of one machine take scripted answers and write records one at a
// time (the message boxes and the folder picker share it).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace winsim {

class LockedFile {
public:
    LockedFile(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644))
    {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~LockedFile()
    {
        if (fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    int Fd() const { return fd_; }

    std::string ReadAll() const
    {
        std::string content;
        char buffer[4096];
        ::lseek(fd_, 0, SEEK_SET);
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            content.append(buffer, static_cast<size_t>(n));
        }
        return content;
    }

    void WriteAll(std::string_view data) const
    {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            data.remove_prefix(static_cast<size_t>(n));
        }
    }

private:
    int fd_;
};

// Takes the first line that is not blank off the machine file at `path`
// (under its lock) and keeps the rest; none when the file is missing or
// holds no such line. The line keeps its text as written, without its end.
inline std::optional<std::string> TakeFirstLine(const std::string& path)
{
    LockedFile file(path, O_RDWR);
    if (file.Fd() < 0)
        return std::nullopt;
    const std::string content = file.ReadAll();
    std::optional<std::string> first;
    std::string rest;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        const std::string line = content.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        if (!first)
            first = line;
        else
            rest += line + "\n";
    }
    if (!first)
        return std::nullopt;
    if (::ftruncate(file.Fd(), 0) == 0) {
        ::lseek(file.Fd(), 0, SEEK_SET);
        file.WriteAll(rest);
    }
    return first;
}


}  // namespace winsim
