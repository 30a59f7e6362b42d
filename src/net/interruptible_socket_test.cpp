/*
 * Exercises both socket kinds against a listener on the loopback interface. The blocking tests
 * connect a TCPSocket directly; the interruptible ones start from a connected pair whose handle a
 * TCPSocket released and the interruptible socket took over. The server end is a raw Winsock
 * handle driven with plain send and recv, in several tests from a second thread so that the side
 * under test can block. The test that swaps the trace hooks puts the old ones back.
 */
#include "net/interruptible_socket.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "foundation/thread.h"
#include "foundation/trace.h"
#include "testpeers/loopback_listener.h"

namespace {

// A label longer than DNS allows: refused by the resolver without asking
// any server, so the test stays on this machine.
const std::string kUnresolvable = std::string(70, 'a') + ".example";

using Listener = testpeers::LoopbackListener;
using testpeers::ClosedLoopbackPort;

// Blocks until the sender shuts down its sending side or closes, so a test must do that before it
// joins a reader. An error ends it the same way.
std::string ReadAll(SOCKET s)
{
    std::string data;
    char chunk[65536];
    for (;;) {
        const int n = ::recv(s, chunk, sizeof chunk, 0);
        if (n <= 0)
            return data;
        data.append(chunk, static_cast<size_t>(n));
    }
}

bool SendText(SOCKET s, const std::string& text)
{
    return ::send(s, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
}

// A connected interruptible socket and the server's end of it.
struct Connected {
    Listener listener;
    std::unique_ptr<Network::StreamSocket> client;
    SOCKET server = INVALID_SOCKET;

    Connected()
    {
        // The connection is complete before Accept runs, because the listening socket queues it.
        TCPSocket tcp("127.0.0.1", listener.Port(), 5000);
        server = listener.Accept();
        std::vector<uint8_t> bytes{1, 2, 3};
        std::unique_ptr<Network::SocketDescriptor> descriptor;
        tcp.ReleaseDescriptor(bytes, descriptor);
        EXPECT_TRUE(bytes.empty());
        EXPECT_FALSE(tcp.GetSocket().IsOpen());
        // Ownership of the handle moves from the descriptor object to the client, so neither tcp
        // nor descriptor closes it at the end of this constructor.
        client = Network::MakeInterruptibleSocket(descriptor->Release());
    }
    ~Connected()
    {
        client.reset();
        ::closesocket(server);
    }
};

std::string Pattern(size_t size)
{
    std::string data(size, '\0');
    // The low byte of i * 31 repeats every 256 positions; i >> 12 alters it per 4096-byte block,
    // so swapped neighbouring blocks show. Index 256 gives 0 like index 0, but index 4096 gives 1.
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31) ^ (i >> 12));
    return data;
}

TEST(TcpSocket, ConnectsAndSendsAllThreeBuffersInOrder)
{
    // 0 takes the plain blocking connect, 5000 the non-blocking one with select; the socket must
    // behave the same afterwards.
    for (uint32_t timeout : {0u, 5000u}) {
        SCOPED_TRACE(timeout);
        Listener listener;
        TCPSocket socket("127.0.0.1", listener.Port(), timeout);
        ASSERT_TRUE(socket.GetSocket().IsOpen());
        SOCKET server = listener.Accept();
        EXPECT_EQ(socket.GetKind(), 0);
        EXPECT_FALSE(socket.Interrupt());
        EXPECT_TRUE(socket.SetNoDelay(true));
        EXPECT_TRUE(socket.SetKeepAlive());
        ASSERT_TRUE(socket.Send("one ", 4, "two ", 4, "three", 5));
        ASSERT_TRUE(socket.Send("|", 1, nullptr, 0, nullptr, 0));
        socket.Close();
        EXPECT_EQ(ReadAll(server), "one two three|");
        ::closesocket(server);
    }
}

TEST(TcpSocket, LargeSendsGoOutWholeAfterPartialRounds)
{
    Listener listener;
    TCPSocket socket("127.0.0.1", listener.Port(), 0);
    SOCKET server = listener.Accept();
    const std::string first = Pattern(6 * 1024 * 1024);
    const std::string second = Pattern(3 * 1024 * 1024 + 17);
    std::string got;
    // Without a reader alongside, a blocking Send of more than 9 MiB could fill the socket buffers
    // and never return.
    std::thread reader([&] { got = ReadAll(server); });
    EXPECT_TRUE(socket.Send(first.data(), static_cast<uint32_t>(first.size()), second.data(),
                            static_cast<uint32_t>(second.size()), nullptr, 0));
    socket.Close();
    reader.join();
    EXPECT_TRUE(got == first + second);
    ::closesocket(server);
}

TEST(TcpSocket, ReceiveFillsBothBuffersOrStopsAtTheEnd)
{
    Listener listener;
    TCPSocket socket("127.0.0.1", listener.Port(), 0);
    SOCKET server = listener.Accept();
    ASSERT_TRUE(SendText(server, "abcdefgh"));
    char a[3];
    char b[5];
    EXPECT_EQ(socket.Receive(a, sizeof a, b, sizeof b, false), 8u);
    EXPECT_EQ(std::string(a, 3) + std::string(b, 5), "abcdefgh");
    ASSERT_TRUE(SendText(server, "xy"));
    ::shutdown(server, SD_SEND);
    // Two bytes arrive, the next round reads the end, and the count so far is returned instead of
    // waiting for all 8.
    EXPECT_EQ(socket.Receive(a, sizeof a, b, sizeof b, false), 2u);
    ::closesocket(server);
}

struct FailedConnectCase {
    const char* name;
    std::string host;
    uint32_t port;  // 0: a closed loopback port
    uint32_t timeout;
};

TEST(TcpSocket, FailedConnectionsLeaveTheSocketClosed)
{
    const FailedConnectCase cases[] = {
        {"RefusedBlocking", "127.0.0.1", 0, 0},
        {"RefusedWithTimeout", "127.0.0.1", 0, 3000},
        {"RefusedEveryLocalhostAddress", "localhost", 0, 3000},
        {"EmptyHost", "", 80, 0},
        {"Unresolvable", kUnresolvable, 80, 1000},
        {"PortBeyond16Bits", "127.0.0.1", 65536 + 80, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row with port 0 gets its closed port just before use.
        const uint32_t port = c.port != 0 ? c.port : ClosedLoopbackPort();
        TCPSocket socket(c.host.c_str(), port, c.timeout);
        EXPECT_FALSE(socket.GetSocket().IsOpen());
        EXPECT_FALSE(socket.Send("x", 1, nullptr, 0, nullptr, 0));
        char byte;
        EXPECT_EQ(socket.Receive(&byte, 1, nullptr, 0, true), 0u);
    }
}

TEST(InterruptibleSocket, ReceivePartialAndWhole)
{
    Connected pair;
    EXPECT_EQ(pair.client->GetKind(), 2);
    ASSERT_TRUE(SendText(pair.server, "12345"));
    char first[4];
    char second[4];
    // Partial: back after the first receive that got bytes.
    uint32_t got = pair.client->Receive(first, sizeof first, second, sizeof second, true);
    // TCP may deliver the five bytes in pieces, so any count from 1 to 5 is right.
    ASSERT_GE(got, 1u);
    ASSERT_LE(got, 5u);
    std::string text = std::string(first, std::min<uint32_t>(got, 4)) + std::string(second, got > 4 ? got - 4 : 0);
    // Whole: fills what is left of both buffers over several rounds.
    std::thread writer([&] {
        for (const char* chunk : {"6", "78", "9"}) {
            Sleep(20);
            SendText(pair.server, chunk);
        }
    });
    char rest[9];
    // With got 5, four bytes are still to come; with got 3, the six wanted are the unread "45" and
    // then "6789".
    const uint32_t wanted = 9 - got;
    EXPECT_EQ(pair.client->Receive(rest, wanted, nullptr, 0, false), wanted);
    writer.join();
    text.append(rest, wanted);
    EXPECT_EQ(text, "123456789");
}

TEST(InterruptibleSocket, PeerCloseAfterSomeRoundsKeepsTheBytes)
{
    Connected pair;
    // The pauses make it likely that each piece arrives in its own round; the shutdown then ends a
    // receive that still has room for 12 bytes.
    std::thread writer([&] {
        SendText(pair.server, "ab");
        Sleep(30);
        SendText(pair.server, "cd");
        Sleep(30);
        ::shutdown(pair.server, SD_SEND);
    });
    char buffer[16];
    EXPECT_EQ(pair.client->Receive(buffer, sizeof buffer, nullptr, 0, false), 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    writer.join();
    // Nothing more: the closed peer reads as 0.
    EXPECT_EQ(pair.client->Receive(buffer, sizeof buffer, nullptr, 0, false), 0u);
}

TEST(InterruptibleSocket, LargeSendsArriveWhole)
{
    Connected pair;
    const std::string a = Pattern(5 * 1024 * 1024 + 3);
    const std::string b = Pattern(1000);
    const std::string c = Pattern(4 * 1024 * 1024);
    std::string got;
    std::thread reader([&] { got = ReadAll(pair.server); });
    EXPECT_TRUE(pair.client->Send(a.data(), static_cast<uint32_t>(a.size()), b.data(), static_cast<uint32_t>(b.size()),
                                  c.data(), static_cast<uint32_t>(c.size())));
    EXPECT_TRUE(pair.client->Send(nullptr, 0, nullptr, 0, nullptr, 0));
    pair.client->ShutdownSend();
    reader.join();
    EXPECT_TRUE(got == a + b + c);
}

// Runs `blocked` (which must block) on this thread while another thread
// interrupts it. Should the interruption not work, `release` unblocks the
// call after a few seconds so that the test fails instead of hanging.
template <class Blocked, class Release>
void InterruptWhileBlocked(Network::StreamSocket& socket, Blocked blocked, Release release)
{
    Common::Event finished(true, false);
    std::thread helper([&] {
        // Gives the other thread time to enter the blocking call; should it be late, the
        // interruption is still remembered by the event.
        Sleep(100);
        EXPECT_TRUE(socket.Interrupt());
        if (!finished.Wait(10000))
            release();
    });
    blocked();
    // Tells the helper that the call came back, so release is not run.
    finished.Set();
    helper.join();
}

TEST(InterruptibleSocket, InterruptBreaksOffABlockedReceive)
{
    Connected pair;
    char buffer[8];
    // A value Receive cannot return for 8 bytes, so the 0 below must come from the call.
    uint32_t got = 99;
    InterruptWhileBlocked(
        *pair.client, [&] { got = pair.client->Receive(buffer, sizeof buffer, nullptr, 0, false); },
        [&] { SendText(pair.server, "late data"); });
    EXPECT_EQ(got, 0u);
    // The interruption stays: a later receive that has to wait ends at once.
    EXPECT_EQ(pair.client->Receive(buffer, sizeof buffer, nullptr, 0, true), 0u);
}

TEST(InterruptibleSocket, InterruptBreaksOffABlockedSend)
{
    Connected pair;
    // Far more than the socket buffers hold while nobody reads.
    const std::string data = Pattern(64 * 1024 * 1024);
    bool sent = true;
    // Started only if the interruption did not work and release ran, hence the joinable check.
    std::thread drain;
    InterruptWhileBlocked(
        *pair.client,
        [&] { sent = pair.client->Send(data.data(), static_cast<uint32_t>(data.size()), nullptr, 0, nullptr, 0); },
        [&] { drain = std::thread([&] { ReadAll(pair.server); }); });
    EXPECT_FALSE(sent);
    // Closing the client ends ReadAll in a running drain thread; joining first would wait for
    // ever.
    pair.client.reset();
    if (drain.joinable())
        drain.join();
}

TEST(InterruptibleSocket, InterruptBeforeReceiveEndsItOnceItWaits)
{
    Connected pair;
    // Nothing is waiting yet. The event stays set until the receive below has to wait, as the
    // server sends nothing.
    ASSERT_TRUE(pair.client->Interrupt());
    char buffer[4];
    EXPECT_EQ(pair.client->Receive(buffer, sizeof buffer, nullptr, 0, false), 0u);
}

// RecordTrace has no state of its own, so it leaves its findings here for the test that installs
// it, which clears both first.
std::vector<uint32_t> g_tracedCodes;
std::vector<uint32_t> g_tracedCauses;

void RecordTrace(int, const Common::Error& error)
{
    g_tracedCodes.push_back(error.GetCode());
    // A cause without a record counts as 0, which cannot match the expected code.
    g_tracedCauses.push_back(error.GetCause().GetRecord() != nullptr ? error.GetCause().GetRecord()->size : 0);
}

TEST(InterruptibleSocket, FailuresAreTracedWithTheWinsockError)
{
    Connected pair;
    const Common::TraceHooks saved = Common::GetTraceHooks();
    Common::TraceHooks hooks = saved;
    hooks.threshold = 1;
    hooks.switchedOff = false;
    hooks.error = &RecordTrace;
    g_tracedCodes.clear();
    g_tracedCauses.clear();
    Common::SetTraceHooks(hooks);
    // With the sending side shut down, the next WSASend fails at once instead of going pending, so
    // exactly one error is traced.
    pair.client->ShutdownSend();
    const bool sent = pair.client->Send("x", 1, nullptr, 0, nullptr, 0);
    // Restored before the checks, since a failing ASSERT returns from the test.
    Common::SetTraceHooks(saved);
    EXPECT_FALSE(sent);
    ASSERT_EQ(g_tracedCodes.size(), 1u);
    EXPECT_EQ(g_tracedCodes[0], 0x30002u);
    EXPECT_EQ(g_tracedCauses[0], static_cast<uint32_t>(HRESULT_FROM_WIN32(WSAESHUTDOWN)));
}

TEST(InterruptibleSocketDeathTest, ExitDoesNotWaitForALiveSocket)
{
    // Runs the statement in a freshly started process, so its exit does not end this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Should the exit wait for the socket, this ends the child with
            // another code instead of leaving the test hanging.
            std::thread([] {
                Sleep(10000);
                std::_Exit(42);
            }).detach();
            Connected* leaked = new Connected;
            (void)leaked;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
