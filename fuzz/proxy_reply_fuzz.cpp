// Fuzzes the reading of a proxy's reply to CONNECT in the connection check,
// delivered in pieces of every size: a reply is taken exactly when it begins
// "HTTP/1.0 200 " or "HTTP/1.1 200 " and holds an empty line after that, and
// then the reader has taken the bytes up to and including the first
// "\r\n\r\n" and not one more; any other reply gives the check's error for
// its kind, never another error.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "domain/connection_check.h"
#include "foundation/error.h"
#include "net/interruptible_socket.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// A peer that sends the input and then closes, at most `chunk` bytes per
// receive of the underlying socket.
class ReplySocket : public Network::StreamSocket {
public:
    ReplySocket(const std::string& bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}

    bool SetNoDelay(bool) override { return true; }
    bool SetKeepAlive() override { return true; }
    bool Send(const void*, uint32_t, const void*, uint32_t, const void*, uint32_t) override { return true; }
    uint32_t Receive(void* first, uint32_t firstLength, void* second, uint32_t secondLength, bool partial) override
    {
        uint32_t got = 0;
        for (auto [buffer, length] : {std::pair{first, firstLength}, std::pair{second, secondLength}}) {
            uint32_t filled = 0;
            while (filled < length && position_ < bytes_.size()) {
                const std::size_t n = std::min({static_cast<std::size_t>(length - filled), chunk_,
                                                bytes_.size() - position_});
                std::memcpy(static_cast<char*>(buffer) + filled, bytes_.data() + position_, n);
                position_ += n;
                filled += static_cast<uint32_t>(n);
                got += static_cast<uint32_t>(n);
                if (partial)
                    return got;
            }
        }
        return got;
    }
    bool Interrupt() override { return true; }
    void ShutdownSend() override {}
    void ReleaseDescriptor(std::vector<uint8_t>&, std::unique_ptr<Network::SocketDescriptor>&) override {}
    ::Socket& GetSocket() override { std::abort(); }
    int GetKind() const override { return 2; }

    std::size_t Taken() const { return position_; }

private:
    const std::string& bytes_;
    std::size_t chunk_;
    std::size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = data[0] % 7 + 1;
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);

    uint32_t expectedCode = 0;
    std::size_t expectedTaken = 0;
    if (reply.empty()) {
        expectedCode = EnterpriseInstaller::kProxyEmptyResponse;
    } else if (reply.size() < 13) {
        expectedCode = EnterpriseInstaller::kProxyUnexpectedResponse;
    } else if (reply.compare(0, 13, "HTTP/1.0 200 ") != 0 && reply.compare(0, 13, "HTTP/1.1 200 ") != 0) {
        const std::string code = reply.substr(9, 3);
        expectedCode = code == "401" || code == "407" ? EnterpriseInstaller::kProxyAuthenticationRequired
                                                      : EnterpriseInstaller::kProxyUnexpectedResponse;
    } else {
        const std::size_t end = reply.find("\r\n\r\n", 13);
        if (end == std::string::npos)
            expectedCode = EnterpriseInstaller::kProxyConnectionTimedOut;
        else
            expectedTaken = end + 4;
    }

    ReplySocket socket(reply, chunk);
    try {
        EnterpriseInstaller::Detail::ReadProxyReply(socket, L"host:443", L"proxy:3128");
        Check(expectedCode == 0 && socket.Taken() == expectedTaken);
    } catch (const Common::Error& error) {
        Check(error.GetCode() == expectedCode);
        Check(!Common::Error::FormatText(error).empty());
    }
    return 0;
}
