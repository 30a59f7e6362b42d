/*
 * Tests the shared back-end behaviour first, then the debugger and console back ends by the exact
 * text they produce. Each test configures a back end, which copies the configuration, registers
 * properties and prepares the prefix, and then reads properties, filters or writes a record.
 * Debugger output is read through a capture object. Console output is caught either in a
 * redirected stream, where no colour codes may appear, or on a pseudo-terminal, where they must.
 * Captures redirect streams of the whole process and undo that in their destructors.
 */
#include "logging/backend.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include "logging/name_tables.h"
#include "testsupport/debug_output.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

using Logging::LogRecord;

// A back end with one property of every kind, kept in plain members.
class PropertyBackend : public Logging::BaseBackend<Logging::NullConfig, 0> {
public:
    int Write(LogRecord&) override { return 0; }
    void RegisterProperties() override
    {
        // Configure can run more than once on the same object, and without clearing first each run
        // would add the five names again.
        ClearProperties();
        // The registered pointers refer to this object's own members, so a copied object would
        // still read and write the original's values.
        RegisterProperty("count", false, Logging::kPropertyNumber, &count, nullptr);
        RegisterProperty("on", false, Logging::kPropertyBoolean, &on, nullptr);
        RegisterProperty("name", false, Logging::kPropertyString, &name, nullptr);
        RegisterProperty("fixed", true, Logging::kPropertyNumber, &fixed, nullptr);
        // Has no storage at all: every read and write goes through the accessor.
        RegisterProperty("even", false, Logging::kPropertyNumber, nullptr, &EvenAccessor);
    }

    // Tests rely on these starting values, for example to see that a refused write left 7 in
    // place.
    int32_t count = 7;
    bool on = false;
    std::string name = "first";
    int32_t fixed = 3;
    int32_t even = 2;

private:
    // Accepts only even numbers; refuses reading while the value is odd.
    static int EvenAccessor(Logging::Backend* backend, const char*, void* value, int get)
    {
        // The cast holds because this private accessor is registered by this class alone.
        auto* self = static_cast<PropertyBackend*>(backend);
        int32_t& number = *static_cast<int32_t*>(value);
        if (get != 0) {
            // The number is handed over even when the read is refused; GetProperty must then
            // ignore it.
            number = self->even;
            return self->even % 2 == 0 ? Logging::LOGGING_RC_NOERROR : Logging::LOGGING_RC_NO_ACCESS;
        }
        if (number % 2 != 0)
            return Logging::LOGGING_RC_NO_ACCESS;
        self->even = number;
        return Logging::LOGGING_RC_NOERROR;
    }
};

class BackendProperties : public ::testing::Test {
protected:
    // Configuring is what registers the properties. If it fails here, the assertion keeps the test
    // body from running.
    void SetUp() override { ASSERT_EQ(backend_.Configure("props", Logging::NullConfig()), 0); }
    // For properties expected to be readable: a failure is recorded with the name, but the calling
    // test goes on.
    std::string Get(const char* name)
    {
        std::string text;
        EXPECT_EQ(backend_.GetProperty(name, text), 0) << name;
        return text;
    }
    PropertyBackend backend_;
};

struct SetCase {
    const char* name;
    const char* property;
    const char* value;
    int expected;
    const char* readBack;  // the property's text afterwards; null: not readable
};

// A refused write must leave the starting value, so after "many" the count still reads 7.
// Registered numbers read back in decimal whatever notation they were set in ("20h" gives 32),
// while a generic property keeps its spelling.
const SetCase kSetCases[] = {
    {"NumberDecimal", "count", "42", 0, "42"},
    {"NumberHex", "count", "0x10", 0, "16"},
    {"NumberSuffixHex", "count", "20h", 0, "32"},
    {"NumberNegative", "count", "-5", 0, "-5"},
    {"NumberRejectsText", "count", "many", Logging::LOGGING_RC_PROPERTY_TYPE_MISMATCH, "7"},
    {"NumberNullIsZero", "count", nullptr, 0, "0"},
    {"BooleanTrue", "on", "5", 0, "1"},
    {"BooleanZero", "on", "0", 0, "0"},
    {"BooleanRejectsYes", "on", "yes", Logging::LOGGING_RC_PROPERTY_TYPE_MISMATCH, "0"},
    {"StringAnyText", "name", "second one", 0, "second one"},
    {"StringNullIsEmpty", "name", nullptr, 0, ""},
    {"ReadOnly", "fixed", "9", Logging::LOGGING_RC_READ_ONLY, "3"},
    {"AccessorAccepts", "even", "10", 0, "10"},
    {"AccessorRefuses", "even", "11", Logging::LOGGING_RC_NO_ACCESS, "2"},
    {"GenericNumberStoredAsGiven", "extra", "0x1F", 0, "0x1F"},
    {"GenericRejectsText", "extra", "abc", Logging::LOGGING_RC_PROPERTY_TYPE_MISMATCH, nullptr},
    {"GenericRemoveMissing", "extra", "", Logging::LOGGING_RC_NO_SUCH_PROPERTY, nullptr},
};

}  // namespace

TEST_F(BackendProperties, SetPropertyFollowsTheRegisteredType)
{
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(c.name);
        // A new back end for every row, so that no row sees a value set by an earlier one.
        PropertyBackend backend;
        ASSERT_EQ(backend.Configure("props", Logging::NullConfig()), 0);
        EXPECT_EQ(backend.SetProperty(c.property, c.value), c.expected);
        // Replaced by any successful read, so a read that reports success without delivering a
        // value is noticed.
        std::string text = "unchanged";
        const int rc = backend.GetProperty(c.property, text);
        if (c.readBack != nullptr) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(text, c.readBack);
        } else {
            // A refused or removed generic property must not exist afterwards, not even with an
            // empty value.
            EXPECT_EQ(rc, Logging::LOGGING_RC_NO_SUCH_PROPERTY);
        }
    }
}

TEST_F(BackendProperties, BadNamesAreInvalidParameters)
{
    std::string text;
    EXPECT_EQ(backend_.SetProperty(nullptr, "1"), Logging::LOGGING_RC_INVALID_PARAM);
    EXPECT_EQ(backend_.SetProperty("", "1"), Logging::LOGGING_RC_INVALID_PARAM);
    EXPECT_EQ(backend_.GetProperty(nullptr, text), Logging::LOGGING_RC_INVALID_PARAM);
}

TEST_F(BackendProperties, NamesAreCaseSensitive)
{
    std::string text;
    EXPECT_EQ(backend_.GetProperty("Count", text), Logging::LOGGING_RC_NO_SUCH_PROPERTY);
    // An unregistered spelling becomes a generic property, leaving the
    // registered one alone.
    EXPECT_EQ(backend_.SetProperty("Count", "1"), 0);
    EXPECT_EQ(Get("count"), "7");
}

TEST_F(BackendProperties, GenericPropertyIsReplacedAndRemoved)
{
    EXPECT_EQ(backend_.SetProperty("extra", "1"), 0);
    EXPECT_EQ(backend_.SetProperty("extra", "2"), 0);
    EXPECT_EQ(Get("extra"), "2");
    // A null value removes the property. Removing it again must then report that it is missing.
    EXPECT_EQ(backend_.SetProperty("extra", nullptr), 0);
    std::string text;
    EXPECT_EQ(backend_.GetProperty("extra", text), Logging::LOGGING_RC_NO_SUCH_PROPERTY);
    EXPECT_EQ(backend_.SetProperty("extra", ""), Logging::LOGGING_RC_NO_SUCH_PROPERTY);
}

TEST_F(BackendProperties, DWordPropertyParsesTheText)
{
    uint32_t value = 0;
    EXPECT_EQ(backend_.SetProperty("count", "-1"), 0);
    EXPECT_EQ(backend_.GetDWordProperty("count", value), 0);
    // The text "-1" is parsed as a signed number and its 32 bits are handed over unchanged.
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(backend_.SetProperty("generic", "0x20"), 0);
    EXPECT_EQ(backend_.GetDWordProperty("generic", value), 0);
    EXPECT_EQ(value, 0x20u);
    EXPECT_EQ(backend_.SetProperty("name", "words"), 0);
    // Shows that a failed conversion leaves the output alone.
    value = 99;
    EXPECT_EQ(backend_.GetDWordProperty("name", value), Logging::LOGGING_RC_PROPERTY_TYPE_MISMATCH);
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(backend_.GetDWordProperty("missing", value), Logging::LOGGING_RC_NO_SUCH_PROPERTY);
}

TEST_F(BackendProperties, AccessorFailureOnReadIsPassedOn)
{
    // Set directly in the member, because the accessor would refuse an odd number coming through
    // SetProperty.
    backend_.even = 3;
    std::string text = "unchanged";
    EXPECT_EQ(backend_.GetProperty("even", text), Logging::LOGGING_RC_NO_ACCESS);
    EXPECT_EQ(text, "unchanged");
}

TEST_F(BackendProperties, NamesComeInRegistrationOrGenericOrder)
{
    // Added in reverse alphabetical order, so the sorted result below can't be mistaken for the
    // order of insertion.
    ASSERT_EQ(backend_.SetProperty("zeta", "1"), 0);
    ASSERT_EQ(backend_.SetProperty("alpha", "2"), 0);
    EXPECT_EQ(backend_.GetPropertyNames(false), (std::vector<std::string>{"count", "on", "name", "fixed", "even"}));
    EXPECT_EQ(backend_.GetPropertyNames(true), (std::vector<std::string>{"alpha", "zeta"}));
}

TEST_F(BackendProperties, ReconfiguringKeepsGenericPropertiesAndRegistersOnce)
{
    ASSERT_EQ(backend_.SetProperty("extra", "5"), 0);
    ASSERT_EQ(backend_.Configure("props", Logging::NullConfig()), 0);
    EXPECT_EQ(Get("extra"), "5");
    // Would be 10 if the second Configure had registered the properties on top of the old ones.
    EXPECT_EQ(backend_.GetPropertyNames(false).size(), 5u);
}

TEST(BackendLinks, AddAndRemoveKeepOrderAndRefuseDuplicates)
{
    Logging::NullBackend backend;
    EXPECT_EQ(backend.AddLink("b"), 0);
    EXPECT_EQ(backend.AddLink("a"), 0);
    EXPECT_EQ(backend.AddLink("c"), 0);
    EXPECT_EQ(backend.AddLink("a"), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    EXPECT_EQ(backend.RemoveLink("x"), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
    EXPECT_EQ(backend.RemoveLink("a"), 0);
    // Removing from the middle must close the gap without reordering: b, a, c becomes b, c.
    EXPECT_EQ(backend.GetLinks(), (std::vector<std::string>{"b", "c"}));
}

TEST(BackendFlags, EffectiveFlagsMaskTheConfigurationAndAddOwnFlags)
{
    struct Case {
        const char* name;
        uint32_t configured;
        bool console;
        uint32_t expected;
    };
    // With all bits configured, 0x303FFC is what passes the mask. Console rows add that back end's
    // own 0x8001, which the OwnBitsNeverFromConfig row shows can't come from a configuration: none
    // of its bits lie inside the mask.
    const Case cases[] = {
        {"AllBitsDebugger", 0xFFFFFFFF, false, 0x303FFC},
        {"AllBitsConsole", 0xFFFFFFFF, true, 0x303FFC | 0x8001},
        {"OwnBitsNeverFromConfig", 0x00C0C003, false, 0},
        {"InstallerFlags", 0x100094, false, 0x100094},
        {"ConsoleDefault", 0x1008F4, true, 0x1008F4 | 0x8001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Held through the base class because the two kinds of back end need different
        // configuration types but share the final check.
        std::unique_ptr<Logging::Backend> backend;
        if (c.console) {
            backend = std::make_unique<Logging::ConsoleBackend>();
            Logging::ConsoleConfig config;
            config.flags = c.configured;
            ASSERT_EQ(backend->Configure("c", config), 0);
        } else {
            backend = std::make_unique<Logging::DebuggerBackend>();
            Logging::DebuggerConfig config;
            config.flags = c.configured;
            ASSERT_EQ(backend->Configure("d", config), 0);
        }
        // The constant-prefix bit is the back end's bookkeeping.
        EXPECT_EQ(backend->GetEffectiveFlags() & ~Logging::kOwnFlagConstantPrefix, c.expected);
    }
}

TEST(BackendConfigure, PrefixTemplatesKnownPerChannelAreExpandedOnce)
{
    struct Case {
        const char* name;
        const char* prefix;
        bool constant;
        bool keepsBrace;  // a template left for each record
    };
    // Process name and id are replaced during Configure, leaving a constant prefix with no brace.
    // Date and target may differ from record to record, so their templates stay in the stored text
    // and the constant bit stays off.
    const Case cases[] = {
        {"Empty", "", true, false},
        {"PlainText", "setup: ", true, false},
        {"ProcessName", "{pname}: ", true, false},
        {"ProcessId", "[{pid}] ", true, false},
        {"Date", "{date} ", false, true},
        {"Target", "{target} ", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Logging::DebuggerBackend backend;
        Logging::DebuggerConfig config;
        config.msgprefix = c.prefix;
        ASSERT_EQ(backend.Configure("d", config), 0);
        const std::string& stored = backend.GetConfig().msgprefix;
        EXPECT_EQ((backend.GetOwnFlags() & Logging::kOwnFlagConstantPrefix) != 0, c.constant);
        EXPECT_EQ(stored.find("{pname}"), std::string::npos);
        EXPECT_EQ(stored.find("{pid}"), std::string::npos);
        EXPECT_EQ(stored.find('{') != std::string::npos, c.keepsBrace);
    }
    Logging::DebuggerBackend backend;
    Logging::DebuggerConfig config;
    config.msgprefix = "{pname}|";
    ASSERT_EQ(backend.Configure("d", config), 0);
    // The name is filled in without its extension, and the text around the template is kept.
    EXPECT_EQ(backend.GetConfig().msgprefix, Logging::StripExtension(Logging::GetExecutableName()) + "|");
}

TEST(BackendConfigure, ReconfiguringWithAVaryingPrefixClearsTheConstantBit)
{
    Logging::DebuggerBackend backend;
    Logging::DebuggerConfig config;
    ASSERT_EQ(backend.Configure("d", config), 0);
    // The bit must be set first, otherwise the check after the second Configure would prove
    // nothing.
    EXPECT_NE(backend.GetOwnFlags() & Logging::kOwnFlagConstantPrefix, 0u);
    config.msgprefix = "{date}";
    ASSERT_EQ(backend.Configure("d", config), 0);
    EXPECT_EQ(backend.GetOwnFlags() & Logging::kOwnFlagConstantPrefix, 0u);
}

TEST(BackendFilter, DisabledOrLowerLevelRecordsAreFiltered)
{
    struct Case {
        const char* name;
        bool enabled;
        int32_t channelLevel;
        int32_t recordLevel;
        bool filtered;
    };
    // Equal levels pass, and a disabled channel drops even the highest level. The last row needs a
    // signed comparison: taken as unsigned, -1 would be the largest level and record 0 would be
    // dropped.
    const Case cases[] = {
        {"Equal", true, 2, 2, false},
        {"Above", true, 2, 5, false},
        {"Below", true, 3, 2, true},
        {"Disabled", false, 1, 5, true},
        {"NegativeLevelChannel", true, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Logging::DebuggerBackend backend;
        Logging::DebuggerConfig config;
        config.enabled = c.enabled;
        config.level = c.channelLevel;
        ASSERT_EQ(backend.Configure("d", config), 0);
        LogRecord record;
        // The last argument is the length of the text, here one character.
        record.InitReadyText("d", c.recordLevel, "x", 1);
        EXPECT_EQ(backend.IsFiltered(record), c.filtered);
    }
}

TEST(BackendFilter, SetLevelChangesTheFilter)
{
    Logging::DebuggerBackend backend;
    ASSERT_EQ(backend.Configure("d", Logging::DebuggerConfig()), 0);
    LogRecord record;
    record.InitReadyText("d", 3, "x", 1);
    EXPECT_FALSE(backend.IsFiltered(record));
    // Takes effect on a configured back end at once: the same level 3 record passed before and is
    // dropped now.
    EXPECT_EQ(backend.SetLevel(4), 0);
    EXPECT_TRUE(backend.IsFiltered(record));
    EXPECT_EQ(backend.GetConfig().level, 4);
}

TEST(BackendBase, DefaultsOfTheOptionalOperations)
{
    Logging::DebuggerBackend backend;
    std::string text;
    EXPECT_EQ(backend.ReadLog(10, text, 0), Logging::kRcNotOffered);
    EXPECT_EQ(backend.GetSubChannelName("d", "x", text), Logging::LOGGING_RC_UNSUPPORTED_BACKEND_TYPE);
    // With no callback set, Notify does nothing and returns 0.
    EXPECT_EQ(backend.Notify(1, 2, 3), 0);
    EXPECT_EQ(backend.GetUsageCount(), 0u);
    backend.CountUse();
    backend.CountUse();
    EXPECT_EQ(backend.GetUsageCount(), 2u);
    EXPECT_TRUE(backend.GetPropertyNames(false).empty());
}

TEST(BackendBase, NotifyPassesUserDataFirst)
{
    Logging::DebuggerBackend backend;
    struct Seen {
        int sum = 0;
    } seen;
    // A lambda without captures converts to the plain function pointer needed here, so the user
    // data is its only way to reach the local variable.
    backend.SetEventCallback(
        [](void* data, int a, int b, int c) {
            static_cast<Seen*>(data)->sum = a * 100 + b * 10 + c;
            return 77;
        },
        &seen);
    EXPECT_EQ(backend.Notify(1, 2, 3), 77);
    // Each argument has its own decimal place, 1 * 100 + 2 * 10 + 3, so swapped arguments would
    // give a different sum.
    EXPECT_EQ(seen.sum, 123);
}

TEST(NullBackend, OpenClearsTheOutputFlags)
{
    Logging::NullBackend backend;
    Logging::NullConfig config;
    config.flags = 0x1000F4;
    ASSERT_EQ(backend.Configure("null", config), 0);
    // The configured 0x1000F4 is wiped by Open, which shows that Configure opens the back end
    // after storing the configuration.
    EXPECT_EQ(backend.GetConfig().flags, 0u);
    LogRecord record;
    record.InitReadyText("null", 2, "x", 1);
    EXPECT_EQ(backend.Write(record), 0);
}

// ---- debugger back end ----

class DebuggerBackendTest : public testsupport::MachineTest {
protected:
    // Returns everything captured since the fixture was built, not just the latest record, so a
    // test with several writes must cut off the earlier part.
    std::string Output() { return debugOutput_.Text(); }

    testsupport::DebugOutputCapture debugOutput_;
};

TEST_F(DebuggerBackendTest, DefaultFlagsGiveTimeStampThreadAndSignedBody)
{
    Logging::DebuggerBackend backend;
    ASSERT_EQ(backend.Configure("debugger", Logging::DebuggerConfig()), 0);
    LogRecord record;
    record.InitReadyText("debugger", Logging::LOG_LEVEL_INFORMATION, "hello", 5);
    backend.Write(record);
    // Time and thread id vary from run to run. The time is matched by shape only, with
    // milliseconds and a zone offset, while the thread id must be the real one. The body follows a
    // level letter and eight digits, and the line ends in CR LF.
    const std::string expected = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d:\d{3}[+-]\d\d:\d\d )" +
                                 std::to_string(::GetCurrentThreadId()) + " I00000000: hello\r\n";
    const std::string output = Output();
    EXPECT_TRUE(std::regex_match(output, std::regex(expected))) << output;
}

TEST_F(DebuggerBackendTest, FragmentsFollowTheConfiguredFlags)
{
    struct Case {
        const char* name;
        uint32_t flags;
        std::string expected;
    };
    const std::string tid = std::to_string(::GetCurrentThreadId());
    const std::string pid = std::to_string(::GetCurrentProcessId());
    const std::string pname = Logging::StripExtension(Logging::GetExecutableName());
    // Without any flag the line is the bare text and a line feed. OF_NATIVE_EOL makes that CR LF,
    // and OF_NOLF leaves the line end off. Fragments come before the text, separated from it by a
    // blank.
    const Case cases[] = {
        {"BodyOnly", 0, "hello\n"},
        {"ThreadOnly", Logging::OF_TID, tid + " hello\n"},
        {"ProcessFragments", Logging::OF_PNAME | Logging::OF_PID | Logging::OF_NATIVE_EOL,
         pname + "(" + pid + ") hello\r\n"},
        {"NoLineEnd", Logging::OF_NOLF, "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows write into the same capture, so each compares only what was added after this
        // point.
        const size_t before = Output().size();
        Logging::DebuggerBackend backend;
        Logging::DebuggerConfig config;
        config.flags = c.flags;
        ASSERT_EQ(backend.Configure("debugger", config), 0);
        LogRecord record;
        record.InitReadyText("debugger", Logging::LOG_LEVEL_INFORMATION, "hello", 5);
        backend.Write(record);
        EXPECT_EQ(Output().substr(before), c.expected);
    }
}

TEST_F(DebuggerBackendTest, MessagePrefixComesBeforeTheText)
{
    Logging::DebuggerBackend backend;
    Logging::DebuggerConfig config;
    // With no fragment flags set, the prefix must still appear: it doesn't depend on them.
    config.flags = 0;
    config.msgprefix = "setup: ";
    ASSERT_EQ(backend.Configure("debugger", config), 0);
    LogRecord record;
    record.InitReadyText("debugger", Logging::LOG_LEVEL_WARNING, "disk low", 8);
    backend.Write(record);
    EXPECT_EQ(Output(), "setup: disk low\n");
}

// Several captures in one test, one after another: each sees only what was
// written while it lived, and reading does not use the text up.
TEST(DebugOutputCapture, SeesOnlyWhatWasWrittenWhileItLives)
{
    testsupport::ScopedMachine machine;
    ::OutputDebugStringA("before\n");
    {
        // The inner block ends this capture before the next text is written, so "between" falls
        // into no capture at all.
        const testsupport::DebugOutputCapture first;
        ::OutputDebugStringA("first\n");
        EXPECT_EQ(first.Text(), "first\n");
    }
    ::OutputDebugStringA("between\n");
    const testsupport::DebugOutputCapture second;
    EXPECT_EQ(second.Text(), "");
    ::OutputDebugStringA("second ");
    ::OutputDebugStringW(L"wide\n");
    // Narrow and wide output land in one text in the order written, and the repeated read below
    // must give the same result.
    EXPECT_EQ(second.Text(), "second wide\n");
    EXPECT_EQ(second.Text(), "second wide\n");
}

// ---- console back end ----

// A pseudo-terminal stands for the console here, which only the stand-in's
// POSIX side offers; a real console keeps colours as attributes, not text.
constexpr const char* kTerminal = "a pseudo-terminal standing for the console";

namespace {

enum class Stream { Out, Err };

// Sends standard output or standard error into a file while it lives,
// through the test framework's capture (one capture per stream at a time).
class StreamCapture {
public:
    explicit StreamCapture(Stream stream) : stream_(stream)
    {
        // Pushes out text already buffered, so that it reaches the real stream and not the
        // capture.
        std::fflush(nullptr);
        if (stream_ == Stream::Out)
            testing::internal::CaptureStdout();
        else
            testing::internal::CaptureStderr();
    }
    // Ends the capture even when a test returns early; otherwise the stream would stay redirected.
    ~StreamCapture() { Take(); }
    // A copy would have its own taken_ flag and would try to end the same capture a second time.
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // What reached the stream; the capture ends with the first call.
    std::string Take()
    {
        // The framework hands out the text once per capture, so it is kept for later calls,
        // including the one from the destructor.
        if (!taken_) {
            taken_ = true;
            text_ = stream_ == Stream::Out ? testing::internal::GetCapturedStdout()
                                           : testing::internal::GetCapturedStderr();
        }
        return text_;
    }

private:
    Stream stream_;
    bool taken_ = false;
    std::string text_;
};

void WriteToConsole(uint32_t flags, int32_t level, const std::string& text)
{
    Logging::ConsoleBackend backend;
    Logging::ConsoleConfig config;
    config.flags = flags;
    // A failed assertion leaves only this helper. The calling test continues and then fails on its
    // missing output.
    ASSERT_EQ(backend.Configure("console", config), 0);
    LogRecord record;
    record.InitReadyText("console", level, text.data(), static_cast<uint32_t>(text.size()));
    backend.Write(record);
}

}  // namespace

#ifndef _WIN32
namespace {

// Puts a raw terminal behind standard error while it lives.
class TerminalCapture {
public:
    TerminalCapture()
    {
        std::fflush(nullptr);
        // On failure saved_ stays -1, Ready returns false and the destructor has nothing to
        // restore, so the test can be skipped.
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            return;
        // Raw mode turns off the terminal's own output processing, which would otherwise change
        // each "\n" into "\r\n" and break the exact comparison.
        termios mode{};
        ::tcgetattr(slave_, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(slave_, TCSANOW, &mode);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        // Keeps the real standard error reachable while the terminal side takes its place, so the
        // destructor can put it back.
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(slave_, STDERR_FILENO);
    }
    ~TerminalCapture()
    {
        // Standard error goes back first, so that descriptor 2 no longer refers to the terminal
        // when its two sides are closed.
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }
    TerminalCapture(const TerminalCapture&) = delete;
    TerminalCapture& operator=(const TerminalCapture&) = delete;

    bool Ready() const { return saved_ >= 0; }
    std::string Take()
    {
        std::string text;
        char buffer[256];
        // Reads until nothing is left. The master side is non-blocking, so an empty terminal gives
        // an error and ends the loop; a blocking read would wait without end, as the other side is
        // still open.
        for (;;) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }

private:
    // Here -1 means not opened, which the destructor uses to close only what exists.
    int master_ = -1;
    int slave_ = -1;
    int saved_ = -1;
};

}  // namespace
#endif

TEST(ConsoleBackend, LevelChoosesTheStream)
{
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t level;
        bool toStdErr;
    };
    // Warnings and errors go to standard error unless OF_NOSTDERR sends them to standard output.
    // Highlighting changes the colour, not the choice of stream.
    const Case cases[] = {
        {"InformationToOut", 0, Logging::LOG_LEVEL_INFORMATION, false},
        {"DebugToOut", 0, Logging::LOG_LEVEL_DEBUG_TRACE, false},
        {"WarningToErr", 0, Logging::LOG_LEVEL_WARNING, true},
        {"ErrorToErr", 0, Logging::LOG_LEVEL_ERROR_TRACE, true},
        {"WarningNoStdErr", Logging::OF_NOSTDERR, Logging::LOG_LEVEL_WARNING, false},
        {"HighlightedWarningToErr", Logging::OF_HIGHLIGHT, Logging::LOG_LEVEL_WARNING, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both streams are captured together, so a line that lands on the wrong one, or on both,
        // is caught.
        StreamCapture out(Stream::Out);
        StreamCapture err(Stream::Err);
        WriteToConsole(c.flags, c.level, "line");
        const std::string errText = err.Take();
        const std::string outText = out.Take();
        // A redirected stream is no console: no colour escapes reach it.
        EXPECT_EQ(c.toStdErr ? errText : outText, "line\n");
        EXPECT_EQ(c.toStdErr ? outText : errText, "");
    }
}

TEST(ConsoleBackend, EscapesInTheTextAreConsumedOnARedirectedStream)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // After ESC and "[" everything up to the closing letter is dropped, whether or not it names a
    // colour. In CutOffByTheLineEnd that letter never comes, so the sequence swallows the line end
    // as well and "tail" stands without "\n". An ESC not followed by "[" passes through as
    // ordinary text.
    const Case cases[] = {
        {"ColourInside", "a\033[1;31mred\033[0m b", "ared b\n"},
        {"NotAColourEscape", "x\033[5xy", "xy\n"},
        {"CutOffByTheLineEnd", "tail\033[1;3", "tail"},
        {"LoneEscape", "e\033z", "e\033z\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamCapture out(Stream::Out);
        WriteToConsole(0, Logging::LOG_LEVEL_INFORMATION, c.text);
        EXPECT_EQ(out.Take(), c.expected);
    }
}

TEST(ConsoleBackend, FragmentsPrecedeTheBody)
{
    StreamCapture out(Stream::Out);
    // Information level goes to standard output, the stream captured here.
    WriteToConsole(Logging::OF_TID | Logging::OF_NATIVE_EOL, Logging::LOG_LEVEL_INFORMATION, "text");
    EXPECT_EQ(out.Take(), std::to_string(::GetCurrentThreadId()) + " text\r\n");
}

TEST(ConsoleBackend, WarningIsYellowOnATerminal)
{
    SKIP_ON_REAL_WINDOWS(kTerminal);
#ifndef _WIN32
    TerminalCapture terminal;
    if (!terminal.Ready())
        GTEST_SKIP() << "no pseudo terminal";
    // Warning level matters twice: it picks the highlight colour and sends the line to standard
    // error, where the terminal sits.
    WriteToConsole(Logging::OF_HIGHLIGHT, Logging::LOG_LEVEL_WARNING, "careful");
    // Intense yellow on the initial black, the text, then the initial colours.
    EXPECT_EQ(terminal.Take(), "\033[0;93;40mcareful\n\033[0m\033[0m");
#endif
}

TEST(ConsoleBackend, ColourEscapeInTheTextAppliesOnATerminal)
{
    SKIP_ON_REAL_WINDOWS(kTerminal);
#ifndef _WIN32
    TerminalCapture terminal;
    if (!terminal.Ready())
        GTEST_SKIP() << "no pseudo terminal";
    // No highlight flag is set, so the colour can come only from the text. Error level is used to
    // reach standard error.
    WriteToConsole(0, Logging::LOG_LEVEL_ERROR_TRACE, "\033[1;31mred\033[0m");
    // The sequence is not copied through but written anew: "1;31", intense red, comes out as 91 on
    // background 40. The reset in the text and the one that ends the write each give their own
    // "\033[0m", on either side of the line end.
    EXPECT_EQ(terminal.Take(), "\033[0;91;40mred\033[0m\n\033[0m");
#endif
}
