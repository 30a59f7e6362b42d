// Winsock 2 must come before anything that brings in windows.h.
#include <winsock2.h>

#include "logging/gate_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_record.h"
#include "logging/manager.h"
#include "logging/name_tables.h"
#include "testpeers/log_server_peer.h"
#include "testsupport/machine_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using testpeers::LogServerPeer;

// The limit for waits on the log server; a wait that gets its lines ends sooner.
constexpr int kWaitMs = 5000;
constexpr const char* kGate = "gate";

// Measured on the steady clock, so a change of the system time cannot stretch or shorten a wait.
long long ElapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// A record of `channel` through the process's manager.
void Send(const char* channel, int32_t level, const std::string& text)
{
    Logging::LogRecord record;
    record.InitReadyText(channel, level, text.data(), static_cast<uint32_t>(text.size()));
    Logging::GetLoggingManager().WriteRecord(channel, record);
}

// The low level lets the tests' records through the gate's own check, so that a missing record has
// another cause.
Logging::GateConfig GateTo(int port, bool filter)
{
    Logging::GateConfig config;
    config.server = "127.0.0.1";
    config.port = static_cast<uint32_t>(port);
    config.filter = filter;
    config.level = Logging::LOG_LEVEL_DEBUG_TRACE;
    return config;
}

// The texts of the records the server received, in order.
std::vector<std::string> Texts(const std::vector<std::string>& lines)
{
    std::vector<std::string> texts;
    for (const std::string& line : lines)
        texts.push_back(LogServerPeer::HexField(line, "text"));
    return texts;
}

// The tests share the process's one logging manager. Each channel made through Tune and each
// socket held in sockets_ is therefore noted and given back in TearDown, or it would reach into
// the next test.
class GateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data{};
        // The fixture opens sockets of its own and needs Winsock started even while no gate
        // exists.
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override
    {
        auto& manager = Logging::GetLoggingManager();
        for (const std::string& name : channels_)
            manager.RemoveChannel(name.c_str());
        // Some tests make one of their own channels the default; with those channels removed, the
        // default has to name another one.
        manager.SetDefaultChannel("debugger");
        for (SOCKET s : sockets_)
            ::closesocket(s);
        ::WSACleanup();
    }

    int32_t Tune(const char* name, const Logging::ChannelConfig& config)
    {
        // Noted before the call, so a channel whose tuning fails halfway is removed too. A name
        // may be listed more than once; TearDown ignores the result of the removal.
        channels_.emplace_back(name);
        return Logging::GetLoggingManager().TuneChannel(name, config);
    }

    // Starts the log server; the test fails when it cannot.
    std::unique_ptr<LogServerPeer> Server(const std::vector<std::string>& arguments)
    {
        auto peer = std::make_unique<LogServerPeer>(arguments);
        // A fatal assertion cannot be used in a function that returns a value, so the tests assert
        // Started() again before they use the peer.
        EXPECT_TRUE(peer->Started()) << peer->Failure();
        return peer;
    }

    // Takes a UDP port of 127.0.0.1; false when it is in use.
    bool TakePort(int port)
    {
        SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::closesocket(s);
            return false;
        }
        sockets_.push_back(s);
        return true;
    }
    // The first of `count` consecutive UDP ports of 127.0.0.1 that this test
    // now holds; 0 when none were found.
    int TakePorts(int count)
    {
        // The base lies between 30000 and 49999, clear of the range from 24100 to 24300 that gates
        // use elsewhere in these tests. The random start makes it unlikely that two runs at once
        // compete for the same ports.
        std::mt19937 random(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
        for (int attempt = 0; attempt < 100; ++attempt) {
            const int base = 30000 + static_cast<int>(random() % 20000);
            const size_t before = sockets_.size();
            int taken = 0;
            while (taken < count && TakePort(base + taken))
                ++taken;
            if (taken == count)
                return base;
            // A run that breaks off is given back before the next try. If three are wanted and the
            // second is in use, the first is closed again and a new base is drawn.
            for (size_t i = before; i < sockets_.size(); ++i)
                ::closesocket(sockets_[i]);
            sockets_.resize(before);
        }
        return 0;
    }
    void ReleasePorts()
    {
        for (SOCKET s : sockets_)
            ::closesocket(s);
        // Emptied so that TearDown does not close the same sockets a second time.
        sockets_.clear();
    }

    std::vector<std::string> channels_;
    // Sockets stand in the order their ports were taken; after TakePorts(3) on an empty list,
    // sockets_[2] holds base + 2.
    std::vector<SOCKET> sockets_;
};

struct InvalidCase {
    const char* name;
    const char* server;
    uint32_t port;
};
const InvalidCase kInvalidCases[] = {
    {"EmptyServer", "", 9999},
    {"PortZero", "127.0.0.1", 0},
};

// Each case breaks just one of the two conditions that Open checks before it makes a socket. The
// manager must pass on the error and must not keep the channel.
TEST_F(GateTest, WithoutServerOrPortTheChannelIsNotCreated)
{
    for (const InvalidCase& c : kInvalidCases) {
        SCOPED_TRACE(c.name);
        Logging::GateConfig config;
        config.server = c.server;
        config.port = c.port;
        EXPECT_EQ(Tune(kGate, config), Logging::LOGGING_RC_INVALID_PARAM);
        EXPECT_FALSE(Logging::GetLoggingManager().ChannelExists(kGate, true));
    }
}

TEST_F(GateTest, OpenKeepsOnlyDumpErrorOfTheOutputFlags)
{
    auto peer = Server({"--answer", "none"});
    ASSERT_TRUE(peer->Started());
    Logging::GateConfig config = GateTo(peer->Port(), false);
    // Pins the flags a new configuration starts with, since the value expected below depends on
    // them.
    ASSERT_EQ(config.flags, 0x1000F4u);
    ASSERT_EQ(Tune(kGate, config), Logging::LOGGING_RC_NOERROR);
    std::unique_ptr<Logging::ChannelConfig> applied;
    ASSERT_EQ(Logging::GetLoggingManager().GetChannelConfig(kGate, applied), Logging::LOGGING_RC_NOERROR);
    // 0x1000F4 contains 0x80, OF_DUMPERROR, but not 0x100, OF_NOLF. Open keeps the first, adds the
    // second and drops the rest: 0x80 + 0x100 = 0x180.
    EXPECT_EQ(applied->flags, 0x180u);
    EXPECT_EQ(Logging::GetOutputFlagNames(applied->flags), "OF_DUMPERROR | OF_NOLF");

    // Without the filter option nothing is announced.
    Send(kGate, Logging::LOG_LEVEL_INFORMATION, "first");
    // Waiting for the record comes first: an announcement would have been sent earlier, during
    // Open, so its absence afterwards means something.
    ASSERT_EQ(peer->WaitForLines("RECORD", 1, kWaitMs).size(), 1u);
    EXPECT_TRUE(peer->Lines("ANNOUNCE").empty());
}

TEST_F(GateTest, BindsTheFirstFreePortOfItsRange)
{
    auto peer = Server({"--answer", "none"});
    ASSERT_TRUE(peer->Started());
    // All three sockets stay open, so the gate's attempts to bind these ports must fail.
    const int base = TakePorts(3);
    ASSERT_NE(base, 0) << "no three consecutive free ports";
    {
        // Every port of the range is taken: no socket, no channel.
        Logging::GateBackend gate(static_cast<uint32_t>(base), static_cast<uint32_t>(base + 3));
        EXPECT_EQ(gate.Configure(kGate, GateTo(peer->Port(), false)), Logging::LOGGING_RC_INTERNAL);
        EXPECT_EQ(gate.GetLocalPort(), 0);
    }
    // The first two stay taken; the gate takes the third.
    ::closesocket(sockets_[2]);
    // Taken out of the list, as it was closed just above and TearDown closes whatever is still
    // listed.
    sockets_.pop_back();
    Logging::GateBackend gate(static_cast<uint32_t>(base), static_cast<uint32_t>(base + 3));
    // The filter option is on only to make the gate announce itself: the datagram shows the server
    // which port it came from.
    ASSERT_EQ(gate.Configure(kGate, GateTo(peer->Port(), true)), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(gate.GetLocalPort(), base + 2);
    const auto announced = peer->WaitForLines("ANNOUNCE", 1, kWaitMs);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(LogServerPeer::Field(announced[0], "from"), std::to_string(base + 2));
    // The highest port of the range is never used.
    ReleasePorts();
    const int single = TakePorts(1);
    ASSERT_NE(single, 0);
    ReleasePorts();
    // The port was free a moment ago, so the failure comes from the empty range: with equal limits
    // no port is tried.
    Logging::GateBackend empty(static_cast<uint32_t>(single), static_cast<uint32_t>(single));
    EXPECT_EQ(empty.Configure(kGate, GateTo(peer->Port(), false)), Logging::LOGGING_RC_INTERNAL);
}

// `level` is the gate's own. The two records have levels 2 and 3 and carry their level as text.
struct PlainCase {
    const char* name;
    bool enabled;
    bool filter;
    int32_t level;
    std::vector<std::string> sent;  // of the records "2" and "3" at those levels
    bool announced;
};

TEST_F(GateTest, WithoutTheServersListEnablementAndLevelDecide)
{
    const PlainCase cases[] = {
        {"DisabledWithFilter", false, true, 1, {}, false},
        {"Disabled", false, false, 1, {}, false},
        {"LevelThree", true, false, 3, {"3"}, false},
        {"LevelOne", true, false, 1, {"2", "3"}, false},
    };
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = Server({"--answer", "none"});
        ASSERT_TRUE(peer->Started());
        Logging::GateConfig config = GateTo(peer->Port(), c.filter);
        config.enabled = c.enabled;
        config.level = c.level;
        ASSERT_EQ(Tune(kGate, config), Logging::LOGGING_RC_NOERROR);
        Send(kGate, Logging::LOG_LEVEL_INFORMATION, "2");
        Send(kGate, Logging::LOG_LEVEL_WARNING, "3");
        // A datagram that always passes shows that the others had their turn.
        Logging::GateConfig marker = GateTo(peer->Port(), false);
        ASSERT_EQ(Tune("marker", marker), Logging::LOGGING_RC_NOERROR);
        // Both gates send to the same server, so a record that slipped through would be listed
        // before "end". Waiting for the marker avoids waiting a fixed time for something that
        // should not come.
        Send("marker", Logging::LOG_LEVEL_BLOCKED, "end");
        auto lines = peer->WaitForLines("RECORD", c.sent.size() + 1, kWaitMs);
        std::vector<std::string> expected = c.sent;
        expected.push_back("end");
        EXPECT_EQ(Texts(lines), expected);
        // No row expects an announcement: Open sends one only when the gate is enabled and the
        // filter option is on, and no row has both.
        EXPECT_EQ(peer->Lines("ANNOUNCE").empty(), !c.announced);
        // Both channels go before the round's server does, and the next round starts without them.
        Logging::GetLoggingManager().RemoveChannel("marker");
        Logging::GetLoggingManager().RemoveChannel(kGate);
    }
}

TEST_F(GateTest, RecordDatagramsCarryEveryField)
{
    auto peer = Server({"--answer", "none"});
    ASSERT_TRUE(peer->Started());
    ASSERT_EQ(Tune(kGate, GateTo(peer->Port(), false)), Logging::LOGGING_RC_NOERROR);
    auto& manager = Logging::GetLoggingManager();

    Logging::LogRecord wide;
    // Facility and code get different values, so that a mix-up of the two header fields would
    // show.
    wide.InitWideText("gate#part", Logging::LOG_LEVEL_WARNING, 0x1234, 0xBEEF, L"wide text");
    wide.SetTime(Common::DateTime(Common::DateTime::Local, 1772370309, 7000000));
    // Formatted with the flags the gate will have: the 0x180 left by Open and the flag its
    // constructor sets. The time is fixed beforehand, so both stamps describe the same moment.
    const std::string expectedStamp = wide.GetTimestamp(0x180 | Logging::kOwnFlagSerialised);
    manager.WriteRecord(wide.GetChannelName(), wide);
    Send(kGate, Logging::LOG_LEVEL_ERROR_TRACE, "second");

    const auto lines = peer->WaitForLines("RECORD", 2, kWaitMs);
    ASSERT_EQ(lines.size(), 2u);
    // The number is raised before it is stored, so the first record carries 1 and not 0.
    EXPECT_EQ(LogServerPeer::Field(lines[0], "serial"), "1");
    EXPECT_EQ(LogServerPeer::Field(lines[1], "serial"), "2");
    EXPECT_EQ(LogServerPeer::Field(lines[0], "level"), "3");
    EXPECT_EQ(LogServerPeer::Field(lines[1], "level"), "4");
    EXPECT_EQ(LogServerPeer::Field(lines[0], "facility"), std::to_string(0x1234));
    EXPECT_EQ(LogServerPeer::Field(lines[0], "code"), std::to_string(0xBEEF));
    EXPECT_EQ(LogServerPeer::Field(lines[0], "thread"), std::to_string(::GetCurrentThreadId()));
    EXPECT_EQ(LogServerPeer::Field(lines[0], "zero"), "0");
    EXPECT_EQ(LogServerPeer::HexField(lines[0], "stamp"), expectedStamp);
    // Checks the shape as well, because comparing two stamps would also succeed if both were
    // empty.
    EXPECT_TRUE(std::regex_match(expectedStamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} )")))
        << expectedStamp;
    // OF_NOLF: the text alone, no line end; the channel without its
    // sub-channel.
    EXPECT_EQ(Texts(lines), (std::vector<std::string>{"wide text", "second"}));
    EXPECT_EQ(LogServerPeer::HexField(lines[0], "channel"), "gate");

    std::string serial;
    // Shows the number of the last record, read from the running gate.
    EXPECT_EQ(manager.GetProperty(kGate, "serial", serial), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(serial, "2");
    std::string minPort;
    EXPECT_EQ(manager.GetProperty(kGate, "minPort", minPort), Logging::LOGGING_RC_NOERROR);
    EXPECT_EQ(minPort, "24100");
    for (const char* property : {"server", "port", "serial", "minPort", "maxPort", "filter"}) {
        SCOPED_TRACE(property);
        // "5" would be a valid number for the ports and the serial, so the refusal is due to the
        // property being read-only.
        EXPECT_EQ(manager.SetProperty(kGate, property, "5"), Logging::LOGGING_RC_READ_ONLY);
    }
}

TEST_F(GateTest, TheDefaultChannelIsSentWithoutItsName)
{
    auto peer = Server({"--answer", "none"});
    ASSERT_TRUE(peer->Started());
    ASSERT_EQ(Tune(kGate, GateTo(peer->Port(), false)), Logging::LOGGING_RC_NOERROR);
    Logging::NullConfig null;
    ASSERT_EQ(Tune("other", null), Logging::LOGGING_RC_NOERROR);
    // After this, what is written to "other" also reaches the gate, still under the name "other".
    ASSERT_EQ(Logging::GetLoggingManager().LinkChannel(kGate, "other"), Logging::LOGGING_RC_NOERROR);
    ASSERT_EQ(Logging::GetLoggingManager().SetDefaultChannel(kGate), Logging::LOGGING_RC_NOERROR);
    Send(kGate, Logging::LOG_LEVEL_INFORMATION, "named default");
    // A null channel stands for the default one, so this record and the one before must look alike
    // to the server.
    Send(nullptr, Logging::LOG_LEVEL_INFORMATION, "unnamed default");
    Send("other", Logging::LOG_LEVEL_INFORMATION, "linked");
    const auto lines = peer->WaitForLines("RECORD", 3, kWaitMs);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Texts(lines), (std::vector<std::string>{"named default", "unnamed default", "linked"}));
    EXPECT_EQ(LogServerPeer::Field(lines[0], "channel"), "");
    EXPECT_EQ(LogServerPeer::Field(lines[1], "channel"), "");
    // Only the default channel's name is left out; a linked channel keeps its own.
    EXPECT_EQ(LogServerPeer::HexField(lines[2], "channel"), "other");
}

TEST_F(GateTest, ALongBodyIsCutToFillOneDatagram)
{
    auto peer = Server({"--answer", "none"});
    ASSERT_TRUE(peer->Started());
    ASSERT_EQ(Tune(kGate, GateTo(peer->Port(), false)), Logging::LOGGING_RC_NOERROR);
    // Longer than a datagram can hold. The running alphabet, unlike a single repeated letter,
    // would reveal a body that starts at the wrong place.
    std::string body(20000, 'x');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    Send(kGate, Logging::LOG_LEVEL_INFORMATION, body);
    const auto lines = peer->WaitForLines("RECORD", 1, kWaitMs);
    ASSERT_EQ(lines.size(), 1u) << (peer->Lines("BADRECORD").empty() ? "" : peer->Lines("BADRECORD")[0]);
    EXPECT_EQ(LogServerPeer::Field(lines[0], "total"), "16384");
    const std::string text = LogServerPeer::HexField(lines[0], "text");
    // A datagram of 16384 bytes less the 68-byte header and two NULs leaves 16314; the four
    // letters of "gate" bring the body to 16310.
    EXPECT_EQ(text.size(), 16314u - std::string(kGate).size());
    EXPECT_EQ(text, body.substr(0, text.size()));
}

// The server's list: a default entry of level 3, "net" of level 1, "remote"
// (a channel this process lacks) of level 4, "quiet" disabled.
const std::vector<std::string> kEntries = {"--entry", ":1:1:3",        "--entry", "net:0:1:1",
                                           "--entry", "remote:0:4:4", "--entry", "quiet:0:0:1:0"};

// `perDatagram` limits the entries in one configuration datagram: with "1" the four entries take
// four datagrams, with "8" they fit into one.
std::vector<std::string> Answer(const char* mode, const char* perDatagram)
{
    std::vector<std::string> arguments = {"--answer", mode, "--per-datagram", perDatagram};
    arguments.insert(arguments.end(), kEntries.begin(), kEntries.end());
    return arguments;
}

TEST_F(GateTest, TheServersListDecidesWhatIsSent)
{
    // One entry per datagram: three "CpSg" and the last one "LpSg".
    auto peer = Server(Answer("config", "1"));
    ASSERT_TRUE(peer->Started());
    auto& manager = Logging::GetLoggingManager();
    ASSERT_EQ(Tune(kGate, GateTo(peer->Port(), true)), Logging::LOGGING_RC_NOERROR);
    // Channels that write nothing themselves; what the server receives from them comes through the
    // link to the gate.
    Logging::NullConfig null;
    for (const char* name : {"app", "net", "quiet", "other"}) {
        ASSERT_EQ(Tune(name, null), Logging::LOGGING_RC_NOERROR);
        ASSERT_EQ(manager.LinkChannel(kGate, name), Logging::LOGGING_RC_NOERROR);
    }
    // Makes "app" subject to the server's default entry, although the list has no entry called
    // "app".
    ASSERT_EQ(manager.SetDefaultChannel("app"), Logging::LOGGING_RC_NOERROR);
    ASSERT_EQ(peer->WaitForLines("ANSWERED", 1, kWaitMs).size(), 1u);
    // The level check of a channel that only the server configures.
    const auto start = Clock::now();
    // A level check reads only what has already arrived and does not wait for more, so it is
    // repeated until the fourth datagram has been taken in.
    while (!manager.CheckLevel("remote", Logging::LOG_LEVEL_ERROR_TRACE) && ElapsedMs(start) < kWaitMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(manager.CheckLevel("remote", Logging::LOG_LEVEL_ERROR_TRACE));
    // The entry asks for level 4 and a warning has level 3.
    EXPECT_FALSE(manager.CheckLevel("remote", Logging::LOG_LEVEL_WARNING));
    EXPECT_FALSE(manager.CheckLevel("absent", Logging::LOG_LEVEL_BLOCKED));
    // With `false` a channel known only from the server's list counts as existing; with `true` it
    // does not.
    EXPECT_TRUE(manager.ChannelExists("remote", false));
    EXPECT_FALSE(manager.ChannelExists("remote", true));
    std::unique_ptr<Logging::ChannelConfig> served;
    ASSERT_EQ(manager.GetChannelConfig("remote", served), Logging::LOGGING_RC_NOERROR);
    // The entry's type field selects which configuration class is built, and its level is then
    // read into that object.
    EXPECT_EQ(served->GetType(), Logging::LOG_BACKEND_FILE);
    EXPECT_EQ(served->level, 4);
    // Each answer from the gate's list gives the gate's lock back: another
    // thread can use the gate at once.
    std::atomic<bool> done{false};
    std::thread other([&] {
        std::string serial;
        manager.GetProperty(kGate, "serial", serial);
        // Set last, so it proves that the property could be read, which needs the gate's lock.
        done = true;
    });
    const auto asked = Clock::now();
    while (!done && ElapsedMs(asked) < kWaitMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done) {
        other.join();
    } else {
        // Joining a thread that waits for a lock nobody releases would hang the whole run, so it
        // is let go and the test fails instead.
        other.detach();
        FAIL() << "the gate's lock stayed held after a served configuration was read";
    }

    struct RecordCase {
        const char* channel;
        int32_t level;
        bool sent;
    };
    const RecordCase cases[] = {
        {"app", Logging::LOG_LEVEL_INFORMATION, false},   // the default channel: the default entry wants 3
        {"app", Logging::LOG_LEVEL_WARNING, true},
        {"net", Logging::LOG_LEVEL_INFORMATION, true},    // its own entry wants 1
        {"quiet", Logging::LOG_LEVEL_BLOCKED, false},     // disabled
        {"other", Logging::LOG_LEVEL_BLOCKED, false},     // no entry of that name
        {kGate, Logging::LOG_LEVEL_INFORMATION, false},
    };
    std::vector<std::string> expected;
    for (const RecordCase& c : cases) {
        // Channel and level form the text, so a failed comparison names the record that was
        // wrongly sent or dropped.
        const std::string text = std::string(c.channel) + " " + std::to_string(c.level);
        Send(c.channel, c.level, text);
        if (c.sent)
            expected.push_back(text);
    }
    // The entry for "net" asks for level 1, so this record passes and closes the sequence. Any
    // record sent by mistake would come before it and upset the comparison.
    Send("net", Logging::LOG_LEVEL_DEBUG_TRACE, "end");
    expected.push_back("end");
    const auto lines = peer->WaitForLines("RECORD", expected.size(), kWaitMs);
    EXPECT_EQ(Texts(lines), expected);
}

// The list has four entries in the order default, "net", "remote", "quiet"; three taken means that
// only "quiet" is lacking.
struct AnswerCase {
    const char* name;
    std::vector<std::string> arguments;
    size_t entries;  // of the server's list taken; the first is a default of level 3
};

TEST_F(GateTest, OnlyTheServersOwnConfigurationIsTaken)
{
    const AnswerCase cases[] = {
        {"FromTheServer", Answer("config", "8"), 4},
        {"FromAnotherSender", Answer("forged", "8"), 0},
        {"Garbage", Answer("garbage", "8"), 0},
        // The cut datagram keeps the entries before the cut one.
        {"Truncated", Answer("truncated", "8"), 3},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = Server(c.arguments);
        ASSERT_TRUE(peer->Started());
        // Used directly and not through the manager, so the list and the waiting state can be
        // inspected and Write's own result is visible.
        Logging::GateBackend gate(24100, 24300);
        ASSERT_EQ(gate.Configure(kGate, GateTo(peer->Port(), true)), Logging::LOGGING_RC_NOERROR);
        ASSERT_EQ(peer->WaitForLines("ANSWERED", 1, kWaitMs).size(), 1u);
        // Loopback datagrams are in the socket once the server has sent them.
        const auto start = Clock::now();
        const Logging::ChannelConfig* fallback = gate.FindDefaultConfig();
        // Polls only where entries are expected. In the other cases a single look must do, since
        // the list is to stay empty.
        while (c.entries > 0 && fallback == nullptr && ElapsedMs(start) < kWaitMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            fallback = gate.FindDefaultConfig();
        }
        // Normally the first look finds the list, and in the cases without entries there is just
        // one look; each must return at once.
        EXPECT_LT(ElapsedMs(start), 1000) << "a look at the list must not wait for the server";
        EXPECT_EQ(gate.GetFilterEntryCount(), c.entries);
        Logging::LogRecord record;
        record.InitReadyText("app", Logging::LOG_LEVEL_INFORMATION, "app 2", 5);
        const int sent = gate.Write(record);
        // With entries present, "app" is refused for lack of one of its own. With an empty list it
        // is sent.
        EXPECT_EQ(sent > 0, c.entries == 0);
        if (c.entries > 0) {
            ASSERT_NE(fallback, nullptr);
            EXPECT_EQ(fallback->level, Logging::LOG_LEVEL_WARNING);
            EXPECT_NE(gate.FindConfig("remote"), nullptr);
            // Separates the complete list from the cut one, which loses its fourth entry.
            EXPECT_EQ(gate.FindConfig("quiet") != nullptr, c.entries == 4);
            EXPECT_FALSE(gate.IsAwaitingConfiguration());
        } else {
            EXPECT_EQ(fallback, nullptr);
            EXPECT_EQ(peer->WaitForLines("RECORD", 1, kWaitMs).size(), 1u);
        }
        // Garbage from the server ends the wait at once.
        if (std::string(c.name) == "Garbage") {
            // This datagram does come from the server's address, so it is examined, found to be no
            // configuration and ends the waiting state. A forged one is passed over and leaves the
            // gate waiting for the real answer.
            EXPECT_FALSE(gate.IsAwaitingConfiguration());
        }
    }
}

TEST_F(GateTest, ASilentServerNeverHoldsUpWritersOrLevelChecks)
{
    auto peer = Server({"--answer", "none"});
    ASSERT_TRUE(peer->Started());
    auto& manager = Logging::GetLoggingManager();
    ASSERT_EQ(Tune(kGate, GateTo(peer->Port(), true)), Logging::LOGGING_RC_NOERROR);
    // The gate is now open and waiting for a configuration that will not come.
    ASSERT_EQ(peer->WaitForLines("ANNOUNCE", 1, kWaitMs).size(), 1u);
    const auto start = Clock::now();
    EXPECT_FALSE(manager.CheckLevel("remote", Logging::LOG_LEVEL_INFORMATION));
    // Meanwhile another thread reconfigures and reads the channel: nothing
    // holds the gate's lock for long.
    std::thread other([&] {
        std::string serial;
        manager.GetProperty(kGate, "serial", serial);
        // Reconfiguring runs alongside the writes below; it must neither block them nor stop their
        // records from reaching the server.
        manager.SetLevel(kGate, Logging::LOG_LEVEL_DEBUG_TRACE);
    });
    for (int i = 0; i < 5; ++i)
        Send(kGate, Logging::LOG_LEVEL_INFORMATION, "record " + std::to_string(i));
    // Joined before the time is checked, so the limit covers the second thread's calls as well.
    other.join();
    EXPECT_LT(ElapsedMs(start), 1000);
    // An empty list lets every record through.
    EXPECT_EQ(peer->WaitForLines("RECORD", 5, kWaitMs).size(), 5u);
}

TEST_F(GateTest, AFailedSendIsTracedAndReported)
{
    // Supplies the drive that the trace file lies on; declared first, it outlives the
    // configurations that name the file.
    testsupport::ScopedMachine machine;
    Logging::FileConfig trace;
    trace.file = machine.DrivePath("trace.log");
    trace.flags = Logging::OF_NATIVE_EOL;
    trace.level = Logging::LOG_LEVEL_DEBUG_TRACE;
    ASSERT_EQ(Tune(Logging::kTraceChannel, trace), Logging::LOGGING_RC_NOERROR);
    // Not a dotted address: read as the broadcast address, which a socket
    // without the broadcast option may not send to.
    Logging::GateConfig config;
    config.server = "log.invalid";
    config.port = 9;
    // Without the option Open sends nothing, so the first datagram to fail is that of the record.
    config.filter = false;
    // Opening succeeds all the same: it checks only that the server name is not empty, and the
    // address is first built when something is sent.
    ASSERT_EQ(Tune(kGate, config), Logging::LOGGING_RC_NOERROR);
    Send(kGate, Logging::LOG_LEVEL_INFORMATION, "lost");
    // Removed before the file is read, so the check does not depend on a channel that is still
    // open.
    Logging::GetLoggingManager().RemoveChannel(Logging::kTraceChannel);
    std::ifstream in(machine.Path("drive_c/trace.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The name appears as configured, not as the address it was turned into, followed by the port.
    EXPECT_NE(text.str().find("GateBackend: unable to send packet to log.invalid:9 error\n"), std::string::npos)
        << text.str();
}

}  // namespace
