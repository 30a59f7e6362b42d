// The tinyproxy fixture of the Windows build: the proxy runs on Linux beside
// Wine; the test program reaches it over loopback and reads its log through
// the Windows path of the same file.
#include "testpeers/tinyproxy_peer.h"

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "tinyproxy_peer_common.h"
#include "unix_process.h"

namespace {

using testpeers::detail::MakeConfig;

constexpr const char* kProgram = "/usr/bin/tinyproxy";
constexpr auto kStartWait = std::chrono::seconds(5);
constexpr int kPortAttempts = 3;

// Winsock for the probes below, for the fixture's lifetime.
class Winsock {
public:
    // Winsock counts its startups, so this pair nests with one the test program may hold itself.
    Winsock()
    {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { ::WSACleanup(); }
};

// Port 0 is valid here too: FreeLoopbackPort binds to it to let the system choose.
sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A port nobody listens on right now; the proxy takes it a moment later (a
// lost race shows as a failed start and another port is tried).
uint16_t FreeLoopbackPort()
{
    // Declared before the socket so that it is destroyed last, after closesocket has run.
    Winsock winsock;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return 0;
    sockaddr_in address = Loopback(0);
    int length = sizeof address;
    uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::closesocket(s);
    return port;
}

bool Accepts(uint16_t port)
{
    // As above, Winsock must outlive the socket. The probe only connects and closes; success means
    // that something listens on the port.
    Winsock winsock;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    sockaddr_in address = Loopback(port);
    const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(s);
    return connected;
}

}  // namespace

testpeers::TinyproxyPeer::TinyproxyPeer(TinyproxyOptions options) : options_(std::move(options))
{
    if (!Available()) {
        // Available is false for two different reasons; asking again for Wine alone tells a
        // missing program from a missing Wine.
        error_ = LinuxProgramsAvailable() ? std::string(kProgram) + " is not installed"
                                          : "the proxy is a Linux program, started beside Wine; this is not Wine";
        return;
    }
    // Kept as a Windows path in UTF-8. StartOn derives the Linux form from it for the proxy, while
    // Log and the destructor use it as it is.
    folder_ = Narrow(MakeTemporaryFolder(L"tinyproxy_peer_"));
    if (folder_.empty()) {
        error_ = "cannot make a temporary folder";
        return;
    }
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        const uint16_t port = options_.port != 0 ? options_.port : FreeLoopbackPort();
        if (port != 0 && StartOn(port))
            return;
        // A fixed port is tried once, because another round would meet the same port; otherwise up
        // to three free ports are tried.
        if (options_.port != 0)
            return;
    }
}

testpeers::TinyproxyPeer::~TinyproxyPeer()
{
    // The proxy has its config and log in the folder, so it is stopped first. RemoveFolder ignores
    // an empty name, which covers a constructor that gave up early.
    Stop();
    RemoveFolder(Widen(folder_));
}

bool testpeers::TinyproxyPeer::Available()
{
    if (!LinuxProgramsAvailable())
        return false;
    // The Linux path has to become a Windows one before the Windows file call can look for the
    // program.
    const std::wstring program = WindowsPath(kProgram);
    return !program.empty() && ::GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string testpeers::TinyproxyPeer::Address() const
{
    return Host() + ":" + std::to_string(port_);
}

std::string testpeers::TinyproxyPeer::Log() const
{
    // The same file that the config names by its Linux path; empty while there is no folder or no
    // log yet.
    return folder_.empty() ? std::string() : ReadWholeFile(Widen(folder_) + L"\\tinyproxy.log");
}

std::string testpeers::TinyproxyPeer::Diagnostics() const
{
    std::string text = error_;
    // A failed start leaves process_ in place, so its output can still be shown here; after the
    // fixture's Stop this part is missing.
    if (process_ != nullptr)
        text += "\n--- output ---\n" + process_->Output() + process_->ErrorOutput();
    if (!folder_.empty())
        text += "\n--- log ---\n" + Log();
    return text;
}

bool testpeers::TinyproxyPeer::StartOn(uint16_t port)
{
    // Lets go of the process object of an earlier failed attempt before a new one is made.
    Stop();
    const std::wstring folder = Widen(folder_);
    const std::string linuxFolder = LinuxPath(folder);
    // Each start gets a report folder of its own (run1, run2 and so on, counted across all
    // fixtures of the program). LinuxProcess takes the mere existence of the pid and status files
    // as news, so files left by an earlier run would be mistaken for the new one's.
    static int runs = 0;
    const std::wstring reports = folder + L"\\run" + std::to_wstring(++runs);
    if (linuxFolder.empty() || !::CreateDirectoryW(reports.c_str(), nullptr)) {
        error_ = "cannot make a folder in " + folder_;
        return false;
    }
    const std::wstring configPath = folder + L"\\tinyproxy.conf";
    // The proxy reads this config on the Linux side, so the log and pid file paths in it are built
    // from the Linux folder, though the file itself is written through the Windows path.
    const std::string config = MakeConfig(linuxFolder, port, options_);
    const HANDLE file = ::CreateFileW(configPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    // A write that stored fewer bytes than asked counts as a failure, as the proxy would otherwise
    // start with a cut config.
    const bool wrote = file != INVALID_HANDLE_VALUE &&
                       ::WriteFile(file, config.data(), static_cast<DWORD>(config.size()), &written, nullptr) &&
                       written == config.size();
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    if (!wrote) {
        error_ = "cannot write " + Narrow(configPath);
        return false;
    }
    // The config holds the password: only we may read it (made so on the
    // Linux side, where Wine's files get the default permissions).
    process_ = std::make_unique<LinuxProcess>(
        reports, std::vector<std::string>{"/bin/sh", "-c", "chmod 600 \"$1\" && exec \"$2\" -d -c \"$1\"", "sh",
                                          linuxFolder + "/tinyproxy.conf", kProgram});
    if (!process_->Started()) {
        error_ = process_->Failure();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // A timeout of 0 makes this a single look: -1 while the proxy runs, its exit status once
        // it ended. Status 0 is an end as well, hence the comparison with >= 0.
        if (process_->WaitExit(0) >= 0) {
            error_ = "tinyproxy ended during start (port " + std::to_string(port) + ")";
            return false;
        }
        if (Accepts(port)) {
            pid_ = process_->Pid();
            port_ = port;
            error_.clear();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Stops the process but not through the fixture's own Stop, which would drop process_ and with
    // it the output that Diagnostics shows.
    process_->Stop();
    error_ = "tinyproxy did not accept connections in time (port " + std::to_string(port) + ")";
    return false;
}

void testpeers::TinyproxyPeer::Stop()
{
    if (process_ != nullptr)
        process_->Stop();
    // The destructor calls the process's Stop once more; that returns at once when the status file
    // is there.
    process_.reset();
    pid_ = -1;
}
