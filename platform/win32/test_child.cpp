// A program of the simulated machine that the process tests start. The first
// argument picks what it does:
//   args           writes each further argument followed by a NUL to stdout
//   exit <code>    ends with the (32-bit) code
//   cat            copies stdin to stdout until the input ends
//   spew <n>       writes n bytes to stdout and n to stderr, interleaved
//   sleep <ms>     sleeps, then ends with 0
//   env <name>     writes the variable's value (or "<unset>") to stdout
//   pwd            writes the current folder to stdout
//   hold <path> <access> <share>
//                  opens the Windows path with CreateFileW (access and share
//                  as numbers), writes "ready" or "failed <error>", then keeps
//                  it open until stdin ends
#include <windows.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put <= 0)
            std::exit(3);
        data += put;
        size -= static_cast<size_t>(put);
    }
}

void WriteText(const std::string& text)
{
    WriteAll(1, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "args") {
        for (int i = 2; i < argc; ++i)
            WriteAll(1, argv[i], std::strlen(argv[i]) + 1);
    } else if (mode == "exit" && argc > 2) {
        winsim::ExitWithCode(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0)));
    } else if (mode == "cat") {
        char buffer[8192];
        ssize_t got = 0;
        while ((got = ::read(0, buffer, sizeof buffer)) > 0)
            WriteAll(1, buffer, static_cast<size_t>(got));
    } else if (mode == "spew" && argc > 2) {
        const size_t total = std::strtoul(argv[2], nullptr, 10);
        std::string out(1000, 'o');
        std::string err(1000, 'e');
        for (size_t done = 0; done < total;) {
            const size_t n = std::min(out.size(), total - done);
            WriteAll(1, out.data(), n);
            WriteAll(2, err.data(), n);
            done += n;
        }
    } else if (mode == "sleep" && argc > 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(argv[2], nullptr, 10)));
    } else if (mode == "env" && argc > 2) {
        const char* value = std::getenv(argv[2]);
        WriteText(value != nullptr ? value : "<unset>");
    } else if (mode == "pwd") {
        char folder[4096];
        WriteText(::getcwd(folder, sizeof folder) != nullptr ? folder : "?");
    } else if (mode == "hold" && argc > 4) {
        const std::string path = argv[2];
        HANDLE file = ::CreateFileW(std::wstring(path.begin(), path.end()).c_str(),
                                    static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0)),
                                    static_cast<DWORD>(std::strtoul(argv[4], nullptr, 0)), nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            WriteText("failed " + std::to_string(::GetLastError()) + "\n");
            return 1;
        }
        WriteText("ready\n");
        char buffer[256];
        while (::read(0, buffer, sizeof buffer) > 0) {
        }
        ::CloseHandle(file);
    } else {
        return 2;
    }
    return 0;
}
