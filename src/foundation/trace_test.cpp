/*
 * Checks which traces reach the callbacks and the sink, and how trace values own their text. The
 * recording callbacks and the sink append one line per call to a shared list, so a comparison with
 * the expected lines covers the arguments, the number of calls and their order. The fixture saves
 * the hooks and empties the list before a test and restores the hooks after it. The tests that
 * route assertions into a callback also have to undo the environment variable and the callback
 * themselves.
 */
#include "foundation/trace.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/safe_assert.h"

namespace {

// What reached the callbacks and the sink, one line per call.
std::vector<std::wstring>& Calls()
{
    // The hooks are free functions with no object to write to, so they share this list, which is
    // built on first use.
    static std::vector<std::wstring> calls;
    return calls;
}

std::wstring Line(const wchar_t* who, int level, int high, int low, const wchar_t* text)
{
    // A null text is written as (null), which keeps it apart from an empty one in the expected
    // lines. Codes are written in decimal.
    return std::wstring(who) + L" " + std::to_wstring(level) + L" " + std::to_wstring(high) + L" " +
           std::to_wstring(low) + L" " + (text != nullptr ? text : L"(null)");
}

std::wstring ArgumentsLine(const Common::TraceArgument* arguments, int count)
{
    std::wstring line;
    for (int i = 0; i < count; ++i) {
        line += L" ";
        for (const char* p = arguments[i].name; *p != '\0'; ++p)
            line.push_back(static_cast<wchar_t>(*p));
        line += L"=";
        // A value without text gives a null pointer and leaves nothing after the equals sign.
        for (const char* p = arguments[i].value.GetString(); p != nullptr && *p != '\0'; ++p)
            line.push_back(static_cast<wchar_t>(*p));
    }
    return line;
}

void OnError(int level, const Common::Error& error)
{
    Calls().push_back(L"callback-error " + std::to_wstring(level) + L" " + std::to_wstring(error.GetCode()));
}

void OnText(int level, int high, int low, const wchar_t* text)
{
    Calls().push_back(Line(L"callback-text", level, high, low, text));
}

void OnTextWithArgs(int level, int high, int low, const wchar_t* text, const Common::TraceArgument* arguments,
                    int count)
{
    Calls().push_back(Line(L"callback-args", level, high, low, text) + ArgumentsLine(arguments, count));
}

// Its lines start with sink- where the free functions write callback-, so one list can show which
// of the two was called first.
class RecordingSink : public Common::TraceSink {
public:
    void TraceError(int level, const Common::Error& error) override
    {
        Calls().push_back(L"sink-error " + std::to_wstring(level) + L" " + std::to_wstring(error.GetCode()));
    }
    void Trace(int level, int high, int low, const wchar_t* text) override
    {
        Calls().push_back(Line(L"sink-text", level, high, low, text));
    }
    void TraceWithArgs(int level, int high, int low, const wchar_t* text, const Common::TraceArgument* arguments,
                       int count) override
    {
        Calls().push_back(Line(L"sink-args", level, high, low, text) + ArgumentsLine(arguments, count));
    }
};

// Installs recording hooks for one test and puts the previous ones back.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = Common::GetTraceHooks();
        Calls().clear();
    }
    void TearDown() override { Common::SetTraceHooks(saved_); }
    void Install(int threshold, bool off, bool withSink)
    {
        // The five function and setting fields are replaced together with the sink, so nothing
        // from an earlier Install call remains.
        Common::SetTraceHooks({threshold, off, &OnError, &OnText, &OnTextWithArgs, withSink ? &sink_ : nullptr});
    }

    // The sink is a fixture member: TearDown puts the old hooks back before it is destroyed, so
    // the hooks are not left pointing at it.
    RecordingSink sink_;
    Common::TraceHooks saved_{};
};

TEST_F(TraceTest, DefaultsHaveThresholdTwoAndNoSink)
{
    // Nothing is installed here, so these are the hooks the program starts with, provided that
    // earlier tests restored theirs.
    const Common::TraceHooks hooks = Common::GetTraceHooks();
    EXPECT_EQ(hooks.threshold, 2);
    EXPECT_FALSE(hooks.switchedOff);
    EXPECT_EQ(hooks.sink, nullptr);
    EXPECT_NE(hooks.error, nullptr);
    EXPECT_NE(hooks.text, nullptr);
    EXPECT_NE(hooks.textWithArgs, nullptr);
    // The defaults take every kind of trace quietly.
    Common::TraceError(5, Common::Error(COMMON_LOCATION, 0x1234, L"text"));
    Common::Trace(5, 1, 2, L"text");
    Common::TraceText(5, 0, 27, "text");
    Common::TraceWithArgs(5, 1, 2, L"text", nullptr, 0);
    // The recording functions are not installed, so a line here could only come from hooks left
    // behind by another test.
    EXPECT_TRUE(Calls().empty());
}

TEST_F(TraceTest, CallbacksSeeLevelsFromTheThresholdWhileOnAndTheSinkSeesAll)
{
    // The callbacks need both conditions: level 5 is above threshold 2, yet it stays silent when
    // switched off. The sink depends on neither, so it still hears level 1 under threshold 2.
    struct Case {
        const char* name;
        int threshold;
        bool off;
        bool sink;
        int level;
        bool callbackExpected;
    };
    const Case cases[] = {
        {"BelowThreshold", 2, false, true, 1, false},
        {"AtThreshold", 2, false, true, 2, true},
        {"AboveThreshold", 2, false, false, 5, true},
        {"SwitchedOff", 2, true, true, 5, false},
        {"NegativeThreshold", -1, false, false, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls().clear();
        Install(c.threshold, c.off, c.sink);
        // SetString copies the texts into the array. The same array goes to the callback and then
        // to the sink, so neither may change it.
        Common::TraceArgument arguments[3] = {{"tag", {}}, {"file", {}}, {"function", {}}};
        arguments[0].value.SetString("guest");
        arguments[1].value.SetString("a.txt");
        arguments[2].value.SetString("Copy");
        Common::TraceError(c.level, Common::Error(COMMON_LOCATION, 77, L"failed"));
        Common::Trace(c.level, 0x49, 3, L"wide");
        Common::TraceWithArgs(c.level, 0, 1, L"args", arguments, 3);
        // The expected list is built in call order, the callback before the sink for each kind of
        // trace. The code 0x49 appears as 73 because Line writes decimal numbers.
        std::vector<std::wstring> expected;
        const std::wstring level = std::to_wstring(c.level);
        if (c.callbackExpected)
            expected.push_back(L"callback-error " + level + L" 77");
        if (c.sink)
            expected.push_back(L"sink-error " + level + L" 77");
        if (c.callbackExpected)
            expected.push_back(L"callback-text " + level + L" 73 3 wide");
        if (c.sink)
            expected.push_back(L"sink-text " + level + L" 73 3 wide");
        if (c.callbackExpected)
            expected.push_back(L"callback-args " + level + L" 0 1 args tag=guest file=a.txt function=Copy");
        if (c.sink)
            expected.push_back(L"sink-args " + level + L" 0 1 args tag=guest file=a.txt function=Copy");
        EXPECT_EQ(Calls(), expected);
    }
}

TEST_F(TraceTest, TraceTextWidensByteByByte)
{
    // Threshold 0 lets level 3 through to the callback, so both receivers are seen.
    Install(0, false, true);
    struct Case {
        const char* name;
        const char* text;
        std::wstring expected;
    };
    // The two UTF-8 bytes of the accented letter stay two characters, 0xC3 and 0xA9, and are not
    // decoded into one. The null row expects an empty text and not (null), because TraceText
    // passes on the empty string it built.
    const Case cases[] = {
        {"Ascii", "plain", L"plain"},
        {"Utf8Bytes", "caf\xC3\xA9", std::wstring(L"caf") + wchar_t(0xC3) + wchar_t(0xA9)},
        {"HighByte", "\xFF", std::wstring(1, wchar_t(0xFF))},
        {"Empty", "", L""},
        {"Null", nullptr, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls().clear();
        Common::TraceText(3, 1, 2, c.text);
        const std::vector<std::wstring> expected = {L"callback-text 3 1 2 " + c.expected,
                                                    L"sink-text 3 1 2 " + c.expected};
        EXPECT_EQ(Calls(), expected);
    }
}

// TraceText has the parameters of an assertion callback and can be installed directly. The report
// arrives with level 5, which passes the threshold of 2, and with the codes 0 and 27.
TEST_F(TraceTest, AssertionReportsArriveThroughTraceText)
{
    Install(2, false, false);
    SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", "event");
    // The reset comes after the change of the variable, here and at the end, so that settings read
    // earlier do not stay in force.
    Common::Detail::ResetSafeAssertSettings();
    Common::SetSafeAssertEventCallback(&Common::TraceText);
    Common::AssertionFailed("x > 0", "f", 7);
    Common::SetSafeAssertEventCallback(nullptr);
    SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", nullptr);
    Common::Detail::ResetSafeAssertSettings();
    const std::vector<std::wstring> expected = {L"callback-text 5 0 27 Assertion failed: x > 0, file f, line 7"};
    EXPECT_EQ(Calls(), expected);
}

TEST_F(TraceTest, NullCallbacksRestoreTheDefaults)
{
    // The saved hooks serve as the defaults in this comparison. That holds because the fixture
    // puts the hooks back after each of its tests.
    Common::SetTraceHooks({2, false, nullptr, nullptr, nullptr, nullptr});
    const Common::TraceHooks hooks = Common::GetTraceHooks();
    EXPECT_EQ(hooks.error, saved_.error);
    EXPECT_EQ(hooks.text, saved_.text);
    EXPECT_EQ(hooks.textWithArgs, saved_.textWithArgs);
    Common::Trace(5, 0, 0, L"quiet");
    EXPECT_TRUE(Calls().empty());
}

TEST(TraceValue, OwnsACopyOfItsText)
{
    char source[] = "original";
    Common::TraceValue value;
    EXPECT_EQ(value.type, Common::TraceValue::kEmpty);
    value.SetString(source);
    // Changing the source after the call shows that the value holds its own copy and not the
    // pointer.
    source[0] = 'X';
    EXPECT_EQ(value.type, Common::TraceValue::kNarrowText);
    EXPECT_STREQ(value.GetString(), "original");
    value.SetString("second");  // the first copy is freed, not leaked
    EXPECT_STREQ(value.GetString(), "second");

    Common::TraceValue moved(std::move(value));
    EXPECT_STREQ(moved.GetString(), "second");
    // Reading the moved-from value is intended: the move leaves it empty, so the block has a
    // single owner.
    EXPECT_EQ(value.type, Common::TraceValue::kEmpty);
    EXPECT_EQ(value.GetString(), nullptr);

    // A null text still counts as narrow text, unlike the empty type that Clear leaves.
    moved.SetString(nullptr);
    EXPECT_EQ(moved.type, Common::TraceValue::kNarrowText);
    EXPECT_EQ(moved.GetString(), nullptr);
    moved.Clear();
    EXPECT_EQ(moved.type, Common::TraceValue::kEmpty);
    EXPECT_EQ(moved.payload[0], 0u);
}

TEST(TraceValue, ClearingAnUnknownTypeIsReported)
{
    std::vector<std::string> reports;
    // The lambda captures nothing, so it can convert to a plain function pointer; the static
    // pointer leads it to this test's vector. The callback has to be removed before that vector
    // goes away.
    static std::vector<std::string>* sink = nullptr;
    sink = &reports;
    SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", "event");
    Common::Detail::ResetSafeAssertSettings();
    Common::SetSafeAssertEventCallback([](int, int, int, const char* text) { sink->push_back(text); });
    {
        // The inner scope ends the value while the callback is still installed, so the count of
        // one below would also show a second report made on destruction.
        Common::TraceValue value;
        value.type = 12;
        // A payload that is not zero shows that the value is emptied even though its type is
        // unknown.
        value.payload[1] = 99;
        value.Clear();
        EXPECT_EQ(value.type, Common::TraceValue::kEmpty);
        EXPECT_EQ(value.payload[1], 0u);
    }
    Common::SetSafeAssertEventCallback(nullptr);
    SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", nullptr);
    Common::Detail::ResetSafeAssertSettings();
    ASSERT_EQ(reports.size(), 1u);
    // Searching backwards from position 0 makes this a prefix test; the path and the line number
    // that follow are left open.
    EXPECT_EQ(reports[0].rfind("Assertion failed: 0, file ", 0), 0u) << reports[0];
}

TEST(TraceCodes, SplitIntoHalves)
{
    // These are checked at compile time, so a wrong half stops the build and the test has nothing
    // left to do when it runs.
    static_assert(Common::LowWord(0x12345678u) == 0x5678);
    static_assert(Common::HighWord(0x12345678u) == 0x1234);
    static_assert(Common::HighWord(0xFFFF0000u) == 0xFFFF && Common::LowWord(0xFFFF0000u) == 0);
}

}  // namespace
