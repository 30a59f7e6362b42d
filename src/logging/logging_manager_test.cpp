/*
 * Exercises the logging manager through its public calls: how a channel name is resolved, how
 * links and redirections route a record, and what tuning, removal, levels, properties and refused
 * arguments do. Tests on the fixture set up null channels, write records through a small helper,
 * and then compare usage counts, channel lists and return codes. Where the library's own messages
 * matter, a debugger channel is first created for them, because messages sent before that leave
 * nothing to compare. The last group runs writers against concurrent changes on real threads and
 * checks exact totals after all threads have been joined.
 */
#include "logging/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_file_test_support.h"
#include "assertion_recorder_test.h"
#include "foundation/safe_assert.h"
#include "foundation/trace.h"
#include "logging/name_tables.h"
#include "testsupport/debug_output.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/environment.h"
#include "testsupport/host_path.h"

namespace {

using Logging::LoggingManager;
using Logging::LogRecord;

using Logging::Testing::ReadHost;

// A final newline adds no empty entry, so "x\ny\n" gives two lines, and empty text gives an empty
// vector. The checks that no message was written depend on the latter.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// A null or empty channel addresses the manager's default channel. The record is built with ready
// text whose length leaves out the terminator, and the name passed to the manager is read back
// from the record, so both agree.
void Write(LoggingManager& manager, const char* channel, int32_t level = Logging::LOG_LEVEL_INFORMATION,
           const char* text = "record")
{
    LogRecord record;
    record.InitReadyText(channel, level, text, static_cast<uint32_t>(std::strlen(text)));
    manager.WriteRecord(record.GetChannelName(), record);
}

// Null channels let the routing tests count deliveries without reading any output. The default
// level equals the default level of Write, so a plain record passes the level check.
Logging::NullConfig NullChannel(int32_t level = Logging::LOG_LEVEL_INFORMATION)
{
    Logging::NullConfig config;
    config.level = level;
    return config;
}

// Each test gets a fresh manager on a fresh machine; the library's own
// messages are written one per line, bare, to the debugger output.
class ManagerTest : public testsupport::MachineTest {
protected:
    void Create(std::initializer_list<const char*> names)
    {
        // ASSERT_EQ leaves only this helper, not the calling test, so a failed set-up still lets
        // the test body run on with fewer channels.
        for (const char* name : names)
            ASSERT_EQ(manager_.TuneChannel(name, NullChannel()), 0) << name;
    }
    void CaptureTraces()
    {
        // Zero flags leave out the record prefix, so a traced line can be compared as a whole.
        // Call this before the operation whose message is checked. From then on the trace channel
        // also appears in the channel list as "logging-trace".
        Logging::DebuggerConfig config;
        config.flags = 0;
        ASSERT_EQ(manager_.TuneChannel(Logging::kTraceChannel, config), 0);
    }
    std::vector<std::string> Traces() { return Lines(debugOutput_.Text()); }
    bool Traced(const std::string& line)
    {
        for (const std::string& traced : Traces())
            if (traced == line)
                return true;
        return false;
    }
    // Reads the count of one existing channel. A missing channel fails the test and yields 0, so
    // use GetUsageStatistics for names that have no channel.
    uint64_t Uses(const char* name)
    {
        uint64_t count = 0;
        EXPECT_TRUE(manager_.GetUsageCount(name, count)) << name;
        return count;
    }
    std::vector<std::string> Channels() { return manager_.ListChannels(); }

    // Members are destroyed in reverse order, so the manager goes first, while the output capture
    // and the assertion recorder are still there for whatever its destruction reports.
    testsupport::DebugOutputCapture debugOutput_;
    Logging::Testing::AssertionRecorder assertions_;
    LoggingManager manager_;
};

}  // namespace

// ---- first use and predefined channels ----

TEST_F(ManagerTest, RecordBeforeAnySetUpGoesToANewDebuggerChannel)
{
    Write(manager_, nullptr, Logging::LOG_LEVEL_INFORMATION, "hello");
    EXPECT_EQ(Channels(), std::vector<std::string>{"debugger"});
    EXPECT_EQ(manager_.GetDefaultChannel(), "debugger");
    const std::string output = debugOutput_.Text();
    // The debugger channel is created here with its default flags, so a prefix stands before the
    // text. Only the stable tail of the line is searched for.
    EXPECT_NE(output.find(" I00000000: hello\r\n"), std::string::npos) << output;
}

TEST_F(ManagerTest, PredefinedChannelsAppearOnFirstUse)
{
    struct Case {
        const char* name;
        int32_t type;
    };
    const Case cases[] = {{"null", Logging::LOG_BACKEND_NULL},
                          {"debugger", Logging::LOG_BACKEND_DEBUGGER},
                          {"panic", Logging::LOG_BACKEND_DEBUGGER}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingManager manager;
        // Listing must not create anything. The CheckLevel call below is the first use that brings
        // the channel into being, which is why the list holds exactly one name at the end of the
        // round.
        EXPECT_TRUE(manager.ListChannels().empty());
        EXPECT_TRUE(manager.CheckLevel(c.name, Logging::LOG_LEVEL_INFORMATION));
        std::unique_ptr<Logging::ChannelConfig> config;
        ASSERT_EQ(manager.GetChannelConfig(c.name, config), 0);
        EXPECT_EQ(config->GetType(), c.type);
        EXPECT_TRUE(config->enabled);
        EXPECT_EQ(config->level, 2);
        EXPECT_TRUE(config->msgprefix.empty());
        EXPECT_EQ(manager.ListChannels(), std::vector<std::string>{c.name});
    }
    EXPECT_EQ(assertions_.Count(), 0u);
}

TEST_F(ManagerTest, UnknownNameDropsTheRecordButCountsTheDelivery)
{
    Write(manager_, "nowhere");
    Write(manager_, "nowhere");
    EXPECT_TRUE(Channels().empty());
    // The statistics are kept by addressed name and not by channel, so two dropped records still
    // count as 2 although no channel was created.
    EXPECT_EQ(manager_.GetUsageStatistics()["nowhere"], 2u);
}

TEST_F(ManagerTest, TraceChannelIsNotPredefined)
{
    Create({"a"});
    // Set-up may already have produced messages, so the test compares a difference instead of an
    // absolute count. Indexing the returned map yields 0 if the name has no entry yet.
    const uint32_t before = manager_.GetUsageStatistics()[Logging::kTraceChannel];
    // One message each.
    EXPECT_EQ(manager_.SetLevel("a", 3), 0);
    EXPECT_EQ(manager_.RemoveChannel("a"), 0);
    // Both messages are counted as deliveries to the trace channel even though it does not exist,
    // and sending them does not create it. The list is therefore empty once "a" is removed.
    EXPECT_EQ(manager_.GetUsageStatistics()[Logging::kTraceChannel], before + 2);
    EXPECT_TRUE(Channels().empty());
}

TEST_F(ManagerTest, SubChannelSuffixSelectsTheChannel)
{
    Create({"a", "ab"});
    Write(manager_, "a#x");
    // The name ends at the '#', even with nothing after it. Both records therefore reach "a", and
    // "ab" shows that the remaining part is compared as a full name and not as a prefix.
    Write(manager_, "a#");
    EXPECT_EQ(Uses("a"), 2u);
    EXPECT_EQ(Uses("ab"), 0u);
}

TEST_F(ManagerTest, PatternAddressesWholeNameMatches)
{
    Create({"file", "filter", "profile"});
    Write(manager_, "re:fi.*");
    EXPECT_EQ(Uses("file"), 1u);
    EXPECT_EQ(Uses("filter"), 1u);
    // The expression has to match the complete name. "profile" contains "file", which fi.* would
    // find in a search, but its leading "pro" is not covered.
    EXPECT_EQ(Uses("profile"), 0u);
}

TEST_F(ManagerTest, InvalidPatternIsReportedAndWritesNothing)
{
    Create({"a"});
    CaptureTraces();
    // The unclosed parenthesis makes the expression invalid. The error is caught and turned into a
    // message, so the writing caller sees no exception.
    Write(manager_, "re:(");
    EXPECT_EQ(Uses("a"), 0u);
    bool reported = false;
    // Only the start of the message is compared, because the rest is free text that this test does
    // not fix.
    for (const std::string& line : Traces())
        reported = reported || line.rfind("regex_error caught: ", 0) == 0;
    EXPECT_TRUE(reported);
    // For removal, an expression that cannot be compiled behaves like one that matches nothing.
    EXPECT_EQ(manager_.RemoveChannel("re:("), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
}

// ---- links ----

TEST_F(ManagerTest, LinkedChannelReceivesTheTargetsRecords)
{
    Create({"a", "b"});
    ASSERT_EQ(manager_.LinkChannel("a", "b"), 0);
    EXPECT_EQ(manager_.GetLinks("b"), std::vector<std::string>{"a"});
    Write(manager_, "b");
    Write(manager_, "a");
    // The first argument of LinkChannel receives what is written to the second, not the other way
    // round. "a" gets one record through the link and one directly, which makes 2, while "b" gets
    // only its own.
    EXPECT_EQ(Uses("a"), 2u);
    EXPECT_EQ(Uses("b"), 1u);
}

TEST_F(ManagerTest, LinksThatReachAChannelTwiceAreRefused)
{
    struct Step {
        const char* source;
        const char* target;
        int32_t expected;
    };
    // Steps run in order, each with its expected return code. Afterwards the links of the checked
    // channel must equal linksAfter, which shows that a refused step left no trace there.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* checked;
        std::vector<std::string> linksAfter;
    };
    // In Diamond, records of "a" already flow to "b" and from there to "c", so a direct link from
    // "c" to "a" would deliver each of them to "c" twice. In LongCycle the chain a, b, c would be
    // closed by feeding "c" back into "a". A repeated link is refused with a different code from a
    // loop and leaves the single entry in place.
    const Case cases[] = {
        {"Cycle", {{"a", "b", 0}, {"b", "a", Logging::LOGGING_RC_ENDLESS_LOOP}}, "a", {}},
        {"SelfLink", {{"a", "a", Logging::LOGGING_RC_ENDLESS_LOOP}}, "a", {}},
        {"Diamond", {{"b", "a", 0}, {"c", "b", 0}, {"c", "a", Logging::LOGGING_RC_ENDLESS_LOOP}}, "a", {"b"}},
        {"LongCycle", {{"b", "a", 0}, {"c", "b", 0}, {"a", "c", Logging::LOGGING_RC_ENDLESS_LOOP}}, "c", {}},
        {"Duplicate", {{"b", "a", 0}, {"b", "a", Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST}}, "a", {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A manager of its own for each case keeps links from one case out of the next.
        LoggingManager manager;
        for (const char* name : {"a", "b", "c"})
            ASSERT_EQ(manager.TuneChannel(name, NullChannel()), 0);
        for (const Step& step : c.steps)
            EXPECT_EQ(manager.LinkChannel(step.source, step.target), step.expected)
                << step.source << "->" << step.target;
        EXPECT_EQ(manager.GetLinks(c.checked), c.linksAfter);
        // Whatever stayed linked, every channel gets a record at most once.
        LogRecord record;
        record.InitReadyText("a", 2, "x", 1);
        manager.WriteRecord("a", record);
        for (const char* name : {"a", "b", "c"}) {
            uint64_t count = 0;
            ASSERT_TRUE(manager.GetUsageCount(name, count));
            EXPECT_LE(count, 1u) << name;
        }
    }
}

TEST_F(ManagerTest, RefusedLinkIsReportedAndTakenBack)
{
    Create({"a", "b"});
    CaptureTraces();
    ASSERT_EQ(manager_.LinkChannel("a", "b"), 0);
    // "a" already receives the records of "b", so the reverse link would send a record round in a
    // circle. The refusal must leave "a" without links and "b" feeding "a" as before.
    EXPECT_EQ(manager_.LinkChannel("b", "a"), Logging::LOGGING_RC_ENDLESS_LOOP);
    EXPECT_TRUE(Traced("LinkChannel: a linked to b"));
    EXPECT_TRUE(Traced("LinkChannel: invalid link b->a"));
    EXPECT_TRUE(manager_.GetLinks("a").empty());
}

TEST_F(ManagerTest, PatternSourceLinksEveryMatchInNameOrder)
{
    Create({"log1", "log2", "sink"});
    ASSERT_EQ(manager_.LinkChannel("re:log[0-9]", "sink"), 0);
    // One call with a pattern links both matches, and the result is listed by name. The unlink
    // below uses a different pattern that matches the same two channels, so a link need not be
    // removed with the expression that made it.
    EXPECT_EQ(manager_.GetLinks("sink"), (std::vector<std::string>{"log1", "log2"}));
    EXPECT_EQ(manager_.UnlinkChannel("re:log.", "sink"), 0);
    EXPECT_TRUE(manager_.GetLinks("sink").empty());
}

TEST_F(ManagerTest, LinkAndUnlinkOfMissingChannels)
{
    Create({"a"});
    CaptureTraces();
    EXPECT_EQ(manager_.LinkChannel("ghost", "a"), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    EXPECT_TRUE(Traced("LinkChannel: no such channel (from) ghost"));
    EXPECT_EQ(manager_.LinkChannel("a", "ghost"), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    EXPECT_TRUE(Traced("LinkChannel: no such channel (to) ghost"));
    EXPECT_EQ(manager_.UnlinkChannel("a", "ghost"), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    EXPECT_EQ(manager_.UnlinkChannel("ghost", "a"), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    // The channel exists here, but it has no link to itself. A missing link gives the same return
    // code as a missing channel, shown as rc=6 in the message.
    EXPECT_EQ(manager_.UnlinkChannel("a", "a"), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    EXPECT_TRUE(Traced("UnlinkChannel: unlink a from a. Failed rc=6"));
}

TEST_F(ManagerTest, LinkToAPredefinedTargetCreatesIt)
{
    Create({"a"});
    // Naming a predefined channel as the link target counts as a first use, so "null" is created
    // instead of being reported as missing.
    EXPECT_EQ(manager_.LinkChannel("a", "null"), 0);
    EXPECT_EQ(Channels(), (std::vector<std::string>{"a", "null"}));
}

TEST_F(ManagerTest, LowerLevelRecordStillFollowsLinks)
{
    ASSERT_EQ(manager_.TuneChannel("strict", NullChannel(Logging::LOG_LEVEL_ERROR_TRACE)), 0);
    Create({"all"});
    ASSERT_EQ(manager_.LinkChannel("all", "strict"), 0);
    // "strict" rejects the record by its level and does not count it, yet the record still travels
    // on to "all", which applies its own level. Filtering is decided per channel and does not stop
    // the route.
    Write(manager_, "strict", Logging::LOG_LEVEL_INFORMATION);
    EXPECT_EQ(Uses("strict"), 0u);
    EXPECT_EQ(Uses("all"), 1u);
}

// ---- redirections ----

TEST_F(ManagerTest, RedirectedChannelWritesOnlyAtTheTarget)
{
    Create({"a", "b", "linked"});
    // This link is there to show that a redirected channel passes nothing on to its own links: the
    // record goes to "b" alone, and "linked" stays at 0.
    ASSERT_EQ(manager_.LinkChannel("linked", "a"), 0);
    ASSERT_EQ(manager_.RedirectChannel("a", "b"), 0);
    EXPECT_EQ(manager_.GetRedirect("a"), "b");
    Write(manager_, "a");
    EXPECT_EQ(Uses("a"), 0u);
    EXPECT_EQ(Uses("linked"), 0u);
    EXPECT_EQ(Uses("b"), 1u);
}

TEST_F(ManagerTest, RedirectionLoopsAreRefused)
{
    Create({"a", "b", "c"});
    CaptureTraces();
    EXPECT_EQ(manager_.RedirectChannel("a", "a"), Logging::LOGGING_RC_ENDLESS_LOOP);
    EXPECT_TRUE(Traced("RedirectChannel: invalid redirection a->a"));
    // An empty string from GetRedirect means that no redirection is set.
    EXPECT_EQ(manager_.GetRedirect("a"), "");
    ASSERT_EQ(manager_.RedirectChannel("a", "b"), 0);
    ASSERT_EQ(manager_.LinkChannel("a", "c"), 0);
    // c links to a, which is redirected to b: c -> a -> b; b -> c closes it.
    EXPECT_EQ(manager_.RedirectChannel("b", "c"), Logging::LOGGING_RC_ENDLESS_LOOP);
    // The loop check follows links and redirections together. Looking at redirections alone would
    // find only a->b and b->c and miss the way back from "c" to "a".
    EXPECT_EQ(manager_.GetRedirect("b"), "");
}

TEST_F(ManagerTest, RefusedRedirectionKeepsTheEarlierOne)
{
    Create({"a", "b"});
    ASSERT_EQ(manager_.RedirectChannel("a", "b"), 0);
    // Refusing the new target must not clear the old one. The record written below proves that the
    // earlier redirection still works and is not merely reported.
    EXPECT_EQ(manager_.RedirectChannel("a", "a"), Logging::LOGGING_RC_ENDLESS_LOOP);
    EXPECT_EQ(manager_.GetRedirect("a"), "b");
    Write(manager_, "a");
    EXPECT_EQ(Uses("b"), 1u);
}

TEST_F(ManagerTest, NoChannelTargetRemovesTheRedirection)
{
    Create({"a", "b"});
    ASSERT_EQ(manager_.RedirectChannel("a", "b"), 0);
    // The marker clears a redirection. An empty target does something else: it selects the default
    // channel.
    EXPECT_EQ(manager_.RedirectChannel("a", Logging::kNoChannel), 0);
    EXPECT_EQ(manager_.GetRedirect("a"), "");
    Write(manager_, "a");
    EXPECT_EQ(Uses("a"), 1u);
}

TEST_F(ManagerTest, RedirectionToTheDefaultChannel)
{
    Create({"a", "main"});
    ASSERT_EQ(manager_.SetDefaultChannel("main"), 0);
    EXPECT_EQ(manager_.RedirectChannel("a", ""), 0);
    // The empty target is reported under the name of the default channel, so it cannot be confused
    // with the empty result that stands for no redirection.
    EXPECT_EQ(manager_.GetRedirect("a"), "main");
    EXPECT_EQ(manager_.RedirectChannel("a", "ghost"), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    EXPECT_EQ(manager_.RedirectChannel("ghost", "a"), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
}

// ---- removal ----

TEST_F(ManagerTest, RemovingTheDefaultFallsBackToDebugger)
{
    Create({"file"});
    ASSERT_EQ(manager_.SetDefaultChannel("file"), 0);
    EXPECT_EQ(manager_.RemoveChannel("file"), 0);
    // "file" cannot be created again from its name alone, so the default moves to a predefined
    // channel.
    EXPECT_EQ(manager_.GetDefaultChannel(), "debugger");

    ASSERT_EQ(manager_.SetDefaultChannel("null"), 0);
    EXPECT_EQ(manager_.RemoveChannel("null"), 0);
    // "null" is predefined, so it stays the default even while it does not exist.
    EXPECT_EQ(manager_.GetDefaultChannel(), "null");
    // The predefined default comes back on first use.
    Write(manager_, nullptr);
    // The list holds only "null", so falling back to "debugger" earlier changed the default name
    // without creating that channel.
    EXPECT_EQ(Channels(), std::vector<std::string>{"null"});
}

TEST_F(ManagerTest, RemovalCleansLinksAndRedirectionsOfOthers)
{
    Create({"a", "b", "c"});
    ASSERT_EQ(manager_.LinkChannel("b", "a"), 0);
    ASSERT_EQ(manager_.LinkChannel("c", "a"), 0);
    // "b" is now both a link of "a" and the redirection target of "c", so its removal has to clean
    // up two kinds of reference.
    ASSERT_EQ(manager_.RedirectChannel("c", "b"), 0);
    EXPECT_EQ(manager_.RemoveChannel("b"), 0);
    EXPECT_EQ(manager_.GetLinks("a"), std::vector<std::string>{"c"});
    EXPECT_EQ(manager_.GetRedirect("c"), "");
    Write(manager_, "a");
    EXPECT_EQ(Uses("a"), 1u);
    // With its redirection gone, "c" writes for itself again. The record on "a" reaches it through
    // the remaining link.
    EXPECT_EQ(Uses("c"), 1u);
    EXPECT_EQ(assertions_.Count(), 0u);
}

TEST_F(ManagerTest, RemoveByPatternAndMissing)
{
    Create({"tmp1", "tmp2", "keep"});
    CaptureTraces();
    EXPECT_EQ(manager_.RemoveChannel("re:tmp.*"), 0);
    // The trace channel is an ordinary entry of the list, which is sorted by name. Any test that
    // captures traces has to expect it there.
    EXPECT_EQ(Channels(), (std::vector<std::string>{"keep", "logging-trace"}));
    EXPECT_TRUE(Traced("RemoveChannel: tmp1"));
    EXPECT_TRUE(Traced("RemoveChannel: tmp2"));
    EXPECT_EQ(manager_.RemoveChannel("tmp1"), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    EXPECT_TRUE(Traced("RemoveChannel: channel does not exist tmp1"));
}

TEST_F(ManagerTest, RemoveAllKeepsTheStatistics)
{
    Create({"a", "b"});
    Write(manager_, "a");
    manager_.RemoveAllChannels();
    EXPECT_TRUE(Channels().empty());
    // Counts by name belong to the manager and outlive the channels, unlike the count that
    // GetUsageCount reads from a channel.
    EXPECT_EQ(manager_.GetUsageStatistics()["a"], 1u);
}

// ---- tuning ----

TEST_F(ManagerTest, TuneChannelNameAndPanicTypeChecks)
{
    testsupport::TempDir dir;
    Logging::FileConfig file;
    file.file = dir.File("panic.log");
    struct Case {
        const char* name;
        const char* channel;
        const Logging::ChannelConfig* config;
        int32_t expected;
    };
    const Logging::FileFolderConfig folder;
    const Logging::NullConfig null;
    const Logging::ConsoleConfig console;
    // The first rows break the naming rules: no blank, tab or '#', no pattern prefix and not the
    // marker. The panic rows restrict the back end: file and console are accepted, while file
    // folder and null are refused.
    const Case cases[] = {
        {"Blank", "my file", &null, Logging::LOGGING_RC_INVALID_PARAM},
        {"Tab", "my\tfile", &null, Logging::LOGGING_RC_INVALID_PARAM},
        {"Hash", "my#file", &null, Logging::LOGGING_RC_INVALID_PARAM},
        {"Pattern", "re:x", &null, Logging::LOGGING_RC_INVALID_PARAM},
        {"NoChannel", Logging::kNoChannel, &null, Logging::LOGGING_RC_INVALID_PARAM},
        {"PanicFile", "panic", &file, 0},
        {"PanicConsole", "panic", &console, 0},
        {"PanicFileFolder", "panic", &folder, Logging::LOGGING_RC_INVALID_PARAM},
        {"PanicNull", "panic", &null, Logging::LOGGING_RC_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingManager manager;
        EXPECT_EQ(manager.TuneChannel(c.channel, *c.config), c.expected);
        // A refused call must leave the list empty. For the panic rows this also shows that the
        // refusal does not create the predefined panic channel on the way.
        EXPECT_EQ(manager.ListChannels().size(), c.expected == 0 ? 1u : 0u);
    }
    CaptureTraces();
    EXPECT_EQ(manager_.TuneChannel("my file", null), Logging::LOGGING_RC_INVALID_PARAM);
    EXPECT_TRUE(Traced("TuneChannel: invalid channel name - my file"));
    EXPECT_EQ(manager_.TuneChannel("panic", folder), Logging::LOGGING_RC_INVALID_PARAM);
    EXPECT_TRUE(Traced("TuneChannel: not allowed type(9) for panic channel"));
}

TEST_F(ManagerTest, RetuningTheSameTypeKeepsLinksRedirectionPropertiesAndCount)
{
    Create({"a", "b", "c"});
    ASSERT_EQ(manager_.LinkChannel("b", "a"), 0);
    ASSERT_EQ(manager_.SetProperty("a", "custom", "5"), 0);
    // The record has to be written before the redirection is set. Afterwards it would go to "c",
    // and the count of "a" would be 0 instead of 1.
    Write(manager_, "a");
    ASSERT_EQ(manager_.RedirectChannel("a", "c"), 0);
    ASSERT_EQ(manager_.TuneChannel("a", NullChannel(Logging::LOG_LEVEL_WARNING)), 0);
    EXPECT_EQ(manager_.GetLinks("a"), std::vector<std::string>{"b"});
    EXPECT_EQ(manager_.GetRedirect("a"), "c");
    std::string value;
    EXPECT_EQ(manager_.GetProperty("a", "custom", value), 0);
    EXPECT_EQ(value, "5");
    EXPECT_EQ(Uses("a"), 1u);
    // The new level is the one thing that changes. The answer comes from "a" itself, since "c",
    // the redirection target, would accept an information record.
    EXPECT_FALSE(manager_.CheckLevel("a", Logging::LOG_LEVEL_INFORMATION));
}

TEST_F(ManagerTest, RetuningAnotherTypeReplacesTheBackEnd)
{
    Create({"a", "b"});
    ASSERT_EQ(manager_.LinkChannel("b", "a"), 0);
    Write(manager_, "a");
    ASSERT_EQ(manager_.TuneChannel("a", Logging::DebuggerConfig()), 0);
    // A different back end type means a new channel under the old name. Its links are gone and its
    // count starts again at 0, although one record had been written before.
    EXPECT_TRUE(manager_.GetLinks("a").empty());
    EXPECT_EQ(Uses("a"), 0u);
    std::unique_ptr<Logging::ChannelConfig> config;
    ASSERT_EQ(manager_.GetChannelConfig("a", config), 0);
    EXPECT_EQ(config->GetType(), Logging::LOG_BACKEND_DEBUGGER);
}

TEST_F(ManagerTest, UnbuiltBackEndTypesAreUnsupported)
{
    // Types 3 and 5 name no back end.
    for (const int32_t type : {3, 5}) {
        SCOPED_TRACE(type);
        Logging::NullConfig unused;
        // The type field decides which back end is built, not the C++ class of the configuration,
        // so overwriting it is enough to request an unknown one.
        unused.type = type;
        EXPECT_EQ(manager_.TuneChannel("g", unused), Logging::LOGGING_RC_UNSUPPORTED_BACKEND_TYPE);
        EXPECT_TRUE(Channels().empty());
        EXPECT_TRUE(assertions_.Asserted("!\"Unsupported backend type\""));
    }
}

TEST_F(ManagerTest, TuneFromStructure)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("app.log");
    Logging::_log_file_channel_config file{};
    // The structure carries its own size, which must match its type. The last part of this test
    // makes it one byte too small and is refused.
    file.size = sizeof file;
    file.type = Logging::LOG_BACKEND_FILE;
    file.enabled = true;
    file.level = 1;
    file.flags = 0x100094;
    file.append = true;
    file.maxSize = 0xA00000;
    file.file = path.c_str();
    EXPECT_EQ(manager_.TuneChannelFromStruct("file", &file), 0);
    Logging::_log_channel_config* read = nullptr;
    ASSERT_EQ(manager_.GetChannelConfigStruct("file", read), 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->size, sizeof file);
    EXPECT_EQ(read->level, 1);
    EXPECT_EQ(read->flags, 0x100094u);
    EXPECT_STREQ(static_cast<Logging::_log_file_channel_config*>(read)->file, path.c_str());
    // The caller owns the returned structure and releases it with std::free. The file name inside
    // it has to be read before that.
    std::free(read);

    Logging::_log_file_channel_config wrongSize = file;
    wrongSize.size = sizeof file - 1;
    EXPECT_EQ(manager_.TuneChannelFromStruct("other", &wrongSize), Logging::kRcNotOffered);
    EXPECT_EQ(manager_.TuneChannelFromStruct("other", nullptr), Logging::kRcNotOffered);
}

TEST_F(ManagerTest, ConfigurationCopiesOfMissingChannels)
{
    std::unique_ptr<Logging::ChannelConfig> config;
    EXPECT_EQ(manager_.GetChannelConfig("ghost", config), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    // A failed read leaves the pointer null, so callers must check the return code or the pointer
    // before use.
    EXPECT_EQ(config, nullptr);
    Logging::_log_channel_config* raw = nullptr;
    EXPECT_EQ(manager_.GetChannelConfigStruct("ghost", raw), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    // Reading a configuration needs exactly one channel, so a pattern is an invalid parameter here
    // even though it could match something. The marker is refused in the same way.
    EXPECT_EQ(manager_.GetChannelConfig("re:.*", config), Logging::LOGGING_RC_INVALID_PARAM);
    EXPECT_EQ(manager_.GetChannelConfigStruct(Logging::kNoChannel, raw), Logging::LOGGING_RC_INVALID_PARAM);
}

// ---- levels, defaults, properties ----

TEST_F(ManagerTest, CheckLevelFollowsEnablementAndLevel)
{
    Logging::NullConfig disabled;
    disabled.enabled = false;
    ASSERT_EQ(manager_.TuneChannel("off", disabled), 0);
    Create({"on"});
    struct Case {
        const char* name;
        const char* channel;
        int32_t level;
        bool expected;
    };
    // The channel "on" has level 2. A record passes if its level is 0 or at least 2, so 1 and -1
    // fail while 0 passes. A disabled channel rejects everything, level 0 included.
    const Case cases[] = {
        {"LevelZeroAlways", "on", 0, true},      {"BelowLevel", "on", 1, false},
        {"AtLevel", "on", 2, true},             {"AboveLevel", "on", 5, true},
        {"Disabled", "off", 5, false},          {"DisabledZero", "off", 0, false},
        {"Missing", "ghost", 0, false},         {"NegativeBelow", "on", -1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager_.CheckLevel(c.channel, c.level), c.expected) << c.name;
}

TEST_F(ManagerTest, SetLevelByPatternAndReport)
{
    Create({"x1", "x2", "y"});
    CaptureTraces();
    // Level 4 makes "x1" and "x2" reject 3, while "y" does not match and keeps level 2, which
    // still accepts it.
    EXPECT_EQ(manager_.SetLevel("re:x.", 4), 0);
    EXPECT_FALSE(manager_.CheckLevel("x1", 3));
    EXPECT_FALSE(manager_.CheckLevel("x2", 3));
    EXPECT_TRUE(manager_.CheckLevel("y", 3));
    EXPECT_TRUE(Traced("SetLevel: x1 level=4"));
    EXPECT_EQ(manager_.SetLevel("ghost", 1), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    EXPECT_TRUE(Traced("SetLevel: channel does not exist ghost"));
}

TEST_F(ManagerTest, DefaultChannelChanges)
{
    CaptureTraces();
    EXPECT_EQ(manager_.SetDefaultChannel("debugger"), 0);
    // Choosing a predefined channel as the default creates it at once, before any record is
    // written.
    EXPECT_EQ(Channels(), (std::vector<std::string>{"debugger", "logging-trace"}));
    EXPECT_EQ(manager_.SetDefaultChannel("NA"), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    EXPECT_TRUE(Traced("SetDefaultChannel: channel does not exist NA"));
    // A failed change keeps the previous default.
    EXPECT_EQ(manager_.GetDefaultChannel(), "debugger");
    // The cast gives the null entry the same type as the strings. A bare nullptr would leave the
    // compiler without a common element type for the list.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "re:.*", Logging::kNoChannel})
        EXPECT_EQ(manager_.SetDefaultChannel(bad), Logging::LOGGING_RC_INVALID_PARAM);
    Create({"main"});
    ASSERT_EQ(manager_.SetDefaultChannel("main"), 0);
    Write(manager_, "");
    Write(manager_, nullptr);
    EXPECT_EQ(Uses("main"), 2u);
}

TEST_F(ManagerTest, PropertiesThroughTheManager)
{
    Create({"p1", "p2"});
    CaptureTraces();
    // Property values are passed as text, and this one is read back as the number 0x40, or 64. The
    // pattern sets it on both channels, so it can be read from "p2" as well.
    EXPECT_EQ(manager_.SetProperty("re:p.", "size", "0x40"), 0);
    EXPECT_TRUE(Traced("SetProp: channel=p1 size=0x40"));
    uint32_t value = 0;
    EXPECT_EQ(manager_.GetDWordProperty("p2", "size", value), 0);
    EXPECT_EQ(value, 0x40u);
    EXPECT_EQ(manager_.GetPropertyName("p1", true), std::vector<std::string>{"size"});
    // The flag selects which group of names is listed, and "size" belongs to only one of them.
    EXPECT_TRUE(manager_.GetPropertyName("p1", false).empty());
    // "size" accepts numeric text only, so "big" is refused with code 9, as the message shows.
    EXPECT_EQ(manager_.SetProperty("p1", "size", "big"), Logging::LOGGING_RC_PROPERTY_TYPE_MISMATCH);
    EXPECT_TRUE(Traced("SetProp: channel=p1 size=big. Failed rc=9"));
    // A null value clears the property. Reading it then reports a missing property, which has its
    // own code, distinct from that of a missing channel.
    EXPECT_EQ(manager_.SetProperty("p1", "size", nullptr), 0);
    EXPECT_TRUE(Traced("SetProp: channel=p1 size=<clear>"));
    std::string text;
    EXPECT_EQ(manager_.GetProperty("p1", "size", text), Logging::LOGGING_RC_NO_SUCH_PROPERTY);
    EXPECT_EQ(manager_.GetProperty("ghost", "size", text), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    EXPECT_EQ(manager_.SetProperty("ghost", "size", "1"), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    EXPECT_TRUE(Traced("SetProp: channel does not exist ghost"));
}

TEST_F(ManagerTest, ReadingOperationsOnMissingChannels)
{
    // The starting value 5 is arbitrary but not 0, so the test can tell an untouched output from
    // one that was reset.
    uint64_t count = 5;
    EXPECT_FALSE(manager_.GetUsageCount("ghost", count));
    EXPECT_EQ(count, 5u);
    EXPECT_TRUE(manager_.GetLinks("ghost").empty());
    EXPECT_EQ(manager_.GetRedirect("ghost"), "");
    EXPECT_TRUE(manager_.GetPropertyName("ghost", true).empty());
    EXPECT_FALSE(manager_.ChannelExists("ghost", true));
    // None of the reading calls above may create a channel as a side effect.
    EXPECT_TRUE(Channels().empty());
}

TEST_F(ManagerTest, InvalidArgumentsAreRefusedWithTheirMessage)
{
    Create({"a"});
    CaptureTraces();
    const char* no = Logging::kNoChannel;
    std::string text;
    uint32_t value = 0;
    uint64_t count = 0;
    struct Case {
        const char* name;
        // Returns true if the call was refused. Calls with a return code compare it with 2, the
        // value of LOGGING_RC_INVALID_PARAM, and the others are judged by a false or empty result.
        std::function<bool()> refused;
        const char* message;  // null: none is written
    };
    // The lambdas refer to the locals above and run later in the loop, so those locals must stay
    // in scope until it ends. Unlink is the one row without a message.
    const Case cases[] = {
        {"ExistsNoChannel", [&] { return !manager_.ChannelExists(no, true); }, "ChannelExists: invalid param"},
        {"ExistsPattern", [&] { return !manager_.ChannelExists("re:a", true); }, "ChannelExists: invalid param"},
        {"ExistsInexactNull", [&] { return !manager_.ChannelExists(nullptr, false); },
         "ChannelExists: invalid param"},
        {"CheckLevel", [&] { return !manager_.CheckLevel(no, 2); }, "CheckLevel: invalid param"},
        {"Tune", [&] { return manager_.TuneChannel(no, NullChannel()) == 2; }, "TuneChannel: invalid param"},
        {"Remove", [&] { return manager_.RemoveChannel(no) == 2; }, "RemoveChannel: invalid param"},
        {"LinkTargetPattern", [&] { return manager_.LinkChannel("a", "re:a") == 2; }, "LinkChannel: invalid param"},
        {"LinkSourceNoChannel", [&] { return manager_.LinkChannel(no, "a") == 2; }, "LinkChannel: invalid param"},
        {"Unlink", [&] { return manager_.UnlinkChannel("a", no) == 2; }, nullptr},
        {"RedirectSource", [&] { return manager_.RedirectChannel(no, "a") == 2; },
         "RedirectChannel: invalid param"},
        {"RedirectTargetPattern", [&] { return manager_.RedirectChannel("a", "re:a") == 2; },
         "RedirectChannel: invalid param"},
        {"SetLevel", [&] { return manager_.SetLevel(no, 2) == 2; }, "SetLevel: invalid param"},
        {"SetProperty", [&] { return manager_.SetProperty(no, "p", "1") == 2; }, "SetProperty: invalid param"},
        {"GetProperty", [&] { return manager_.GetProperty("re:a", "p", text) == 2; }, "GetProperty: invalid param"},
        {"GetDWord", [&] { return manager_.GetDWordProperty(no, "p", value) == 2; },
         "GetDWordProperty: invalid param"},
        {"PropertyNames", [&] { return manager_.GetPropertyName(no, false).empty(); },
         "GetPropertyName: invalid param"},
        {"Links", [&] { return manager_.GetLinks("re:a").empty(); }, "GetLinks: invalid param"},
        {"Redirect", [&] { return manager_.GetRedirect(no).empty(); }, "GetRedirect: invalid param"},
        {"UsageCount", [&] { return !manager_.GetUsageCount(no, count); }, "GetUsageCount: invalid param"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Remembering the size of the output isolates what this one call writes. The comparison
        // then requires exactly the expected line and nothing else, or nothing at all where the
        // message is null.
        const size_t before = debugOutput_.Text().size();
        EXPECT_TRUE(c.refused());
        const std::vector<std::string> lines = Lines(debugOutput_.Text().substr(before));
        if (c.message != nullptr)
            EXPECT_EQ(lines, std::vector<std::string>{c.message});
        else
            EXPECT_TRUE(lines.empty());
    }
    EXPECT_EQ(Channels(), (std::vector<std::string>{"a", "logging-trace"}));
}

TEST_F(ManagerTest, RecordOnTheNoChannelMarkerWritesNothing)
{
    Create({"a"});
    // With "a" as the default, a marker wrongly treated as an empty name would show up as a count
    // of 1.
    ASSERT_EQ(manager_.SetDefaultChannel("a"), 0);
    LogRecord record;
    record.InitReadyText(Logging::kNoChannel, 2, "x", 1);
    manager_.WriteRecord(Logging::kNoChannel, record);
    EXPECT_EQ(Uses("a"), 0u);
}

TEST_F(ManagerTest, StatisticsCountAddressedNames)
{
    Create({"a"});
    EXPECT_TRUE(manager_.ChannelExists("a", true));
    EXPECT_FALSE(manager_.ChannelExists("seen", true));
    Write(manager_, "a");
    Write(manager_, "a#sub");
    const auto statistics = manager_.GetUsageStatistics();
    EXPECT_EQ(statistics.at("a"), 2u);
    // Asking for a missing name leaves an entry with count 0, because only deliveries raise the
    // number. at() throws if the entry is absent, so this line also checks that it exists.
    EXPECT_EQ(statistics.at("seen"), 0u);
    // The suffix is cut off before counting, so both records are found under "a".
    EXPECT_EQ(statistics.count("a#sub"), 0u);
}

// ---- threads ----

namespace {

// Counts assertion reports from any thread while it lives.
class ThreadSafeAssertionCount {
public:
    ThreadSafeAssertionCount()
    {
        // The reset follows the change of the environment variable here and in the destructor, so
        // the settings are never reset against the old value.
        testsupport::SetEnvironment("VARONEL_SAFE_ASSERT", "event");
        Common::Detail::ResetSafeAssertSettings();
        Count() = 0;
        // The callback captures nothing and can run on any thread, so it reaches the number
        // through the static atomic below.
        Common::SetSafeAssertEventCallback([](int, int, int, const char*) { ++Count(); });
    }
    ~ThreadSafeAssertionCount()
    {
        // Puts back the regular callback and removes the variable, so that later tests do not run
        // with this class's settings.
        Common::SetSafeAssertEventCallback(Common::TraceText);
        testsupport::SetEnvironment("VARONEL_SAFE_ASSERT", nullptr);
        Common::Detail::ResetSafeAssertSettings();
    }
    int Value() const { return Count().load(); }

private:
    // One counter serves all instances, and the constructor sets it to 0. Two objects alive at the
    // same time would therefore disturb each other's count.
    static std::atomic<int>& Count()
    {
        static std::atomic<int> count{0};
        return count;
    }
};

}  // namespace

TEST(ManagerThreads, WritersKeepDeliveringWhileChannelsChange)
{
    testsupport::ScopedMachine machine;
    ThreadSafeAssertionCount assertions;
    LoggingManager manager;
    ASSERT_EQ(manager.TuneChannel("stable", Logging::NullConfig()), 0);
    ASSERT_EQ(manager.TuneChannel("mirror", Logging::NullConfig()), 0);
    // Records on "stable" must also arrive at "mirror". The churn below never creates or removes
    // these two, so their totals can be predicted exactly.
    ASSERT_EQ(manager.LinkChannel("mirror", "stable"), 0);

    constexpr int kWriters = 4;
    constexpr int kRecords = 2000;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&manager] {
            for (int i = 0; i < kRecords; ++i) {
                // Only the first write has a predictable result. The other two address channels
                // that may be missing, redirected or just being replaced, by pattern and by
                // suffixed name.
                Write(manager, "stable");
                Write(manager, "re:churn.*");
                Write(manager, "churn1#sub");
            }
        });
    }
    // Channel churn beside the writers: create, link, redirect, tune, remove.
    Logging::DebuggerConfig quietDebugger;
    // A disabled debugger channel still changes the back end type on each swap with a null
    // channel, but produces no output.
    quietDebugger.enabled = false;
    threads.emplace_back([&manager, &stop, &quietDebugger] {
        for (int i = 0; !stop.load(); ++i) {
            // The names rotate through churn0 to churn2. For i = 0 the pair is churn0 and churn1,
            // for i = 2 it is churn2 and churn0, so a name is tuned as null in one round and as
            // debugger in another.
            const std::string a = "churn" + std::to_string(i % 3);
            const std::string b = "churn" + std::to_string((i + 1) % 3);
            manager.TuneChannel(a.c_str(), Logging::NullConfig());
            manager.TuneChannel(b.c_str(), quietDebugger);
            manager.LinkChannel(a.c_str(), b.c_str());
            manager.RedirectChannel(b.c_str(), a.c_str());
            manager.RedirectChannel(b.c_str(), Logging::kNoChannel);
            manager.UnlinkChannel(a.c_str(), b.c_str());
            // Even rounds remove one channel by name, odd rounds remove up to two by pattern, so
            // both ways of removal run beside the writers.
            manager.RemoveChannel(i % 2 == 0 ? a.c_str() : "re:churn[12]");
        }
    });
    threads.emplace_back([&manager, &stop] {
        for (int i = 0; !stop.load(); ++i) {
            // The pattern reaches "stable" and "mirror" as well. Both levels still let information
            // records, level 2, through. A level of 3 would drop some of them and break the exact
            // totals below.
            manager.SetLevel("re:.*", i % 2 == 0 ? 1 : 2);
            manager.SetProperty("stable", "seen", std::to_string(i).c_str());
            std::string value;
            manager.GetProperty("stable", "seen", value);
            manager.GetUsageStatistics();
            manager.CheckLevel("mirror", 2);
        }
    });
    // The writers end by themselves, but the other threads loop until the flag is set. Joining
    // those before setting it would never return.
    for (int w = 0; w < kWriters; ++w)
        threads[w].join();
    stop.store(true);
    for (size_t t = kWriters; t < threads.size(); ++t)
        threads[t].join();

    uint64_t stable = 0;
    uint64_t mirror = 0;
    ASSERT_TRUE(manager.GetUsageCount("stable", stable));
    ASSERT_TRUE(manager.GetUsageCount("mirror", mirror));
    // 4 writers with 2000 records each give 8000. A record lost or delivered twice during the
    // changes would show here or in the count of the mirror.
    EXPECT_EQ(stable, uint64_t{kWriters} * kRecords);
    EXPECT_EQ(mirror, uint64_t{kWriters} * kRecords);
    EXPECT_EQ(manager.GetUsageStatistics()["stable"], uint32_t{kWriters} * kRecords);
    EXPECT_EQ(assertions.Value(), 0);
}

TEST(ManagerThreads, PredefinedChannelIsCreatedOnceUnderARace)
{
    testsupport::ScopedMachine machine;
    ThreadSafeAssertionCount assertions;
    for (int round = 0; round < 20; ++round) {
        LoggingManager manager;
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&manager, t] {
                // Both calls can be the first use of "null", so creation through a write races
                // with creation through a level check.
                if (t % 2 == 0)
                    Write(manager, "null");
                else
                    manager.CheckLevel("null", 2);
            });
        for (auto& thread : threads)
            thread.join();
        uint64_t count = 0;
        ASSERT_TRUE(manager.GetUsageCount("null", count));
        // Threads 0, 2 and 4 write one record each, and level checks do not count. A second
        // channel replacing the first during the race could lose some of the 3.
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(manager.ListChannels(), std::vector<std::string>{"null"});
    }
    EXPECT_EQ(assertions.Value(), 0);
}

TEST(ManagerThreads, SerialisedFileChannelKeepsEveryLineWhole)
{
    testsupport::ScopedMachine machine;
    testsupport::TempDir dir;
    LoggingManager manager;
    Logging::FileConfig config;
    const std::string shared = dir.File("shared.log");
    config.file = testsupport::HostPathA(shared);
    // Without flags each line holds the bare text, which gives the lines a fixed length to check.
    config.flags = 0;
    // Set as high as the 32-bit value goes, far above the roughly 330 KB that 3000 lines need, so
    // the size limit plays no part in the test.
    config.maxSize = 0xFFFFFFFF;
    ASSERT_EQ(manager.TuneChannel("file", config), 0);

    constexpr int kWriters = 6;
    constexpr int kRecords = 500;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&manager, w] {
            // Digit and letter both follow from the writer, for example "writer 2 " and then a
            // hundred times 'c'. A line mixed from two writers is noticed even if its length
            // happens to be right.
            const std::string text = "writer " + std::to_string(w) + " " + std::string(100, 'a' + w);
            for (int i = 0; i < kRecords; ++i)
                Write(manager, "file", Logging::LOG_LEVEL_INFORMATION, text.c_str());
        });
    for (auto& thread : threads)
        thread.join();
    // The channel is removed before the file is read, so the check looks at the file after all
    // writing is over.
    manager.RemoveAllChannels();

    std::vector<int> perWriter(kWriters, 0);
    for (const std::string& line : Lines(ReadHost(shared))) {
        // 7 characters for "writer ", one digit, one blank and 100 letters make 109. The digit is
        // therefore at index 7.
        ASSERT_EQ(line.size(), 109u) << line;
        const int w = line[7] - '0';
        ASSERT_EQ(line, "writer " + std::to_string(w) + " " + std::string(100, 'a' + w));
        ++perWriter[w];
    }
    // Whole lines alone do not prove that none is missing, so each writer must also be found
    // exactly 500 times.
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(perWriter[w], kRecords) << w;
}
