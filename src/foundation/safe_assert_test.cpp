/*
 * Drives the assertion reporter through its environment settings and compares what arrives on the
 * debugger output, standard output, standard error, the event callback and in log files. Each test
 * first sets the variables and resets the reporter's cached settings, then reports a failure and
 * inspects the captured text. Box tests script the answers in advance and read back the recorded
 * boxes, and tests of the abort action run in a child process. The stack walker is also tested
 * directly, because the reporter relies on which frames come first.
 */
#include "foundation/safe_assert.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/stack_trace.h"
#include "testsupport/debug_output.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

// Exactly what AssertionFailed formats for "x > 0", "f" and 7; tests that call SafeAssertReport
// hand it over ready-made.
constexpr char kReport[] = "Assertion failed: x > 0, file f, line 7";
constexpr char kCaption[] = "Varonel runtime check failure";

struct Event {
    int level;
    int value;
    int category;
    // A copy, because the reporter's text lives on its own stack and is gone once it returns.
    std::string text;
};
// Reports from several threads at once record here too.
std::mutex g_eventsLock;
// Guarded while reports run; the tests read it without the lock, after the reporting call has
// returned.
std::vector<Event> g_events;

void RecordEvent(int level, int value, int category, const char* text)
{
    std::lock_guard lock(g_eventsLock);
    g_events.push_back({level, value, category, text});
}

// A caller with a name to find in the stack trace. The volatile store after
// the call keeps the call from becoming a jump that would leave no frame.
thread_local volatile int g_afterCall;  // per thread: reports run on several at once
[[gnu::noinline, maybe_unused]] void FailingCheckInCaller()
{
    Common::AssertionFailed("x > 0", "f", 7);
    g_afterCall = 1;
}

int g_reportResult;
// Like the caller above, but with a free choice of expression and report, and it keeps the return
// value for the test to check.
[[gnu::noinline]] void ReportFromCaller(const char* expression, const char* report)
{
    g_reportResult = Common::SafeAssertReport(expression, "f", 7, report);
    g_afterCall = 1;
}

std::string ReadText(const std::string& path)
{
    // Binary, so that the line ends written by the log arrive unchanged and can be compared.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // The line feed at the end of a text does not add an empty last line, and an empty text gives
    // no lines at all.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool IsFrameLine(const std::string& line)
{
    // An address of at least eight uppercase hex digits, a space and some text: "0x00401A2B main"
    // matches, while lowercase digits or a bare address do not. Compiled once, on first use.
    static const std::regex kFrame("0x[0-9A-F]{8,} .+");
    return std::regex_match(line, kFrame);
}

// What one report produced on every channel.
struct Outputs {
    std::string debug;
    std::string out;
    std::string err;
    std::vector<Event> events;
};

// Function names in frames come from the symbols of the build; the Windows
// build's DWARF symbols are not what DbgHelp reads there.
constexpr const char* kFrameNames = "function names in stack frames";

// A real message box waits for a person: the stand-in's boxes take their
// answers from the test and keep a record of what they showed.
constexpr const char* kScriptedBoxes = "message boxes answered and recorded by the stand-in";

class SafeAssertTest : public testsupport::MachineTest {
protected:
    // Cleared on both sides, so neither variables left by the surrounding environment nor those of
    // a test reach another test.
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    static void Clear()
    {
        // Null removes the variable, which is not the same as setting it to an empty text.
        SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", nullptr);
        SetEnvironmentVariableA("VARONEL_SAFE_ASSERT_LOGFILE", nullptr);
        // Also closes a log file that a test left open, before the test's folder is used again.
        Common::Detail::ResetSafeAssertSettings();
        Common::SetSafeAssertEventCallback(nullptr);
        g_events.clear();
    }

    static void Configure(const char* setting, const char* logFile = nullptr)
    {
        // The variables come first and the reset second: the reset only marks the settings as
        // unread, and the report that follows does the reading.
        SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", setting);
        SetEnvironmentVariableA("VARONEL_SAFE_ASSERT_LOGFILE", logFile);
        Common::Detail::ResetSafeAssertSettings();
        Common::SetSafeAssertEventCallback(&RecordEvent);
        g_events.clear();
    }

    template <class Action>
    Outputs Capture(Action action)
    {
        // In place before the action runs and alive until its text has been copied out below.
        const testsupport::DebugOutputCapture debugOutput;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        action();
        Outputs outputs;
        outputs.err = testing::internal::GetCapturedStderr();
        outputs.out = testing::internal::GetCapturedStdout();
        outputs.debug = debugOutput.Text();
        // Copied, not moved: g_events keeps its entries until the next Configure or Clear, so two
        // captures in a row would see the earlier events again.
        outputs.events = g_events;
        return outputs;
    }
};

TEST_F(SafeAssertTest, DefaultReportsEverywhereWithTheCallersFrames)
{
    // Null leaves the variable unset, which selects the default flags.
    Configure(nullptr);
    const Outputs outputs = Capture([] { FailingCheckInCaller(); });

    // The debugger output and standard error get the same lines, so one loop checks both.
    for (const std::string* channel : {&outputs.debug, &outputs.err}) {
        const std::vector<std::string> lines = Lines(*channel);
        // The report and at least two frames, so that an empty or broken walk cannot pass.
        ASSERT_GE(lines.size(), 3u) << *channel;
        EXPECT_EQ(lines[0], kReport);
        bool callerFound = false;
        for (size_t i = 1; i < lines.size(); ++i) {
            EXPECT_TRUE(IsFrameLine(lines[i])) << lines[i];
            // The reporter's own frames are left out.
            EXPECT_EQ(lines[i].find("CaptureStackTrace"), std::string::npos) << lines[i];
            EXPECT_EQ(lines[i].find("SafeAssertReport"), std::string::npos) << lines[i];
            if (lines[i].find("FailingCheckInCaller") != std::string::npos) {
                callerFound = true;
                EXPECT_NE(lines[i].find("safe_assert_test.cpp, line "), std::string::npos) << lines[i];
            }
        }
        // On Windows DbgHelp does not read the build's symbols: the frames
        // are checked there, not their names.
        if (!testsupport::kRealWindows) {
            EXPECT_TRUE(callerFound) << kFrameNames << ": " << *channel;
        }
    }
    EXPECT_TRUE(outputs.out.empty());

    // One event for the report and a single one for all frames together, not one per frame.
    ASSERT_EQ(outputs.events.size(), 2u);
    for (const Event& event : outputs.events) {
        EXPECT_EQ(event.level, 5);
        EXPECT_EQ(event.value, 0);
        EXPECT_EQ(event.category, 27);
    }
    EXPECT_EQ(outputs.events[0].text, kReport);
    // The collected frames are the same ones the debugger output shows.
    std::string frames = outputs.debug.substr(std::string(kReport).size() + 1);
    // The debugger output ends each frame with a line feed, while the collected text has them only
    // in between. The two are otherwise equal as long as no frame exceeds the debugger output's
    // limit of 538 characters.
    frames.pop_back();
    EXPECT_EQ(outputs.events[1].text, frames);
}

// Which channels a setting sends the report to, and whether frames follow it.
struct SettingCase {
    const char* name;
    const char* setting;  // null: not set
    const char* logFile;
    bool debug;
    bool err;
    bool out;
    bool event;
    // For a channel that gets the report: whether frames follow it. Where no channel is open this
    // has nothing to check.
    bool stack;
};
// In numbers 0x2 is debug, 0x4 log and 0x40 stack, so "0x44" logs with frames and reads the log
// target. "log nothing" fails on its second word and keeps the default channels, yet the "log" in
// it has already asked for the target, so the log goes to standard output instead of standard
// error.
const SettingCase kSettingCases[] = {
    {"Unset", nullptr, nullptr, true, true, false, true, true},
    {"Empty", "", nullptr, true, true, false, true, true},
    {"LogStackToStdout", "log stack", "stdout", false, false, true, false, true},
    {"LogToStderr", "log", "stderr", false, true, false, false, false},
    {"HexDebugOnly", "0x2", nullptr, true, false, false, false, false},
    {"HexDebugAndStack", "0X42", nullptr, true, false, false, false, true},
    {"HexLogReadsTheTarget", "0x44", "stdout", false, false, true, false, true},
    {"DebugAndEventWords", "debug  event", nullptr, true, false, false, true, false},
    // Only the explicit zero switches reporting off.
    {"Zero", "0", nullptr, false, false, false, false, false},
    {"HexZero", "0x0", nullptr, false, false, false, false, false},
    // The stack trace only adds to other outputs.
    {"StackAlone", "0x40", nullptr, false, false, false, false, false},
    {"BreakWithoutDebugger", "break", nullptr, false, false, false, false, false},
    // A misspelt or unknown word keeps the defaults instead of silencing reports.
    {"UnknownWord", "log nothing", "stdout", true, false, true, true, true},
    {"WrongCase", "Debug", nullptr, true, true, false, true, true},
    {"Blank", "  ", nullptr, true, true, false, true, true},
    {"PrefixWithoutDigits", "0x", nullptr, true, true, false, true, true},
};

TEST_F(SafeAssertTest, SettingChoosesTheChannels)
{
    for (const SettingCase& c : kSettingCases) {
        SCOPED_TRACE(c.name);
        Configure(c.setting, c.logFile);
        const Outputs outputs = Capture([] { ReportFromCaller("x > 0", kReport); });
        // No row shows a box or aborts, and without a debugger there is nothing to break into, so
        // each row ends in 1, the switched-off ones by the early return.
        EXPECT_EQ(g_reportResult, 1);

        struct Channel {
            const char* name;
            // A reference into outputs, which outlives the loop, so no text is copied.
            const std::string& text;
            bool expected;
        };
        for (const Channel& channel : {Channel{"debug", outputs.debug, c.debug}, Channel{"stderr", outputs.err, c.err},
                                       Channel{"stdout", outputs.out, c.out}}) {
            SCOPED_TRACE(channel.name);
            const std::vector<std::string> lines = Lines(channel.text);
            if (!channel.expected) {
                EXPECT_TRUE(lines.empty()) << channel.text;
                continue;
            }
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], kReport);
            // Frames must follow exactly when the row says so; an extra line fails as much as a
            // missing one.
            EXPECT_EQ(lines.size() > 1, c.stack) << channel.text;
        }
        if (c.event) {
            // Frames make up one further event, so two in all, or one without the stack flag.
            ASSERT_EQ(outputs.events.size(), c.stack ? 2u : 1u);
            EXPECT_EQ(outputs.events[0].text, kReport);
        } else {
            EXPECT_TRUE(outputs.events.empty());
        }
    }
}

TEST_F(SafeAssertTest, SettingsAreReadOnce)
{
    Configure("0x2");
    const Outputs first = Capture([] { ReportFromCaller("x > 0", kReport); });
    // Changed behind the reporter's back: without a reset or an explicit read the cached "0x2"
    // must stay in force.
    SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", "0");
    const Outputs second = Capture([] { ReportFromCaller("x > 0", kReport); });
    EXPECT_EQ(first.debug, std::string(kReport) + "\n");
    EXPECT_EQ(second.debug, first.debug);
}

TEST_F(SafeAssertTest, LogFileIsAppendedTo)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("assert.log");
    {
        // The inner scope closes this stream, so its text is on disk before the log opens the same
        // file.
        std::ofstream existing(path);  // text mode, like the log itself
        existing << "earlier\n";
    }
    Configure("log", path.c_str());
    const Outputs outputs = Capture([] {
        ReportFromCaller("x > 0", kReport);
        // The second report uses the file that the first one opened. Each line is flushed, so the
        // file can be read below while the log still has it open.
        ReportFromCaller("y", "second");
    });
    EXPECT_TRUE(outputs.err.empty());
    // The log is a text file: Windows ends its lines with CR LF.
    const std::string newline = testsupport::kRealWindows ? "\r\n" : "\n";
    EXPECT_EQ(ReadText(path), "earlier" + newline + kReport + newline + "second" + newline);
}

TEST_F(SafeAssertTest, UnopenableLogFileKeepsStandardError)
{
    testsupport::TempDir dir;
    // Append mode creates a missing file but not a missing folder, so opening fails.
    const std::string path = dir.File("missing-folder/assert.log");
    Configure("log", path.c_str());
    const Outputs outputs = Capture([] { ReportFromCaller("x > 0", kReport); });
    EXPECT_EQ(outputs.err, std::string(kReport) + "\n");
}

TEST_F(SafeAssertTest, DebugOutputIsCutLogIsNot)
{
    // Handed straight to SafeAssertReport, so the 540-byte buffer of AssertionFailed plays no part
    // and only the channel's own limit of 538 cuts it.
    const std::string longReport(600, 'a');
    Configure("debug log");
    const Outputs outputs = Capture([&] { ReportFromCaller("x", longReport.c_str()); });
    EXPECT_EQ(outputs.debug, std::string(538, 'a') + "\n");
    EXPECT_EQ(outputs.err, longReport + "\n");
}

TEST_F(SafeAssertTest, ReportTooLongIsDroppedButFramesRemain)
{
    // Longer than the report buffer on its own, so AssertionFailed passes on a null report. "0x42"
    // is debug with stack, which leaves only frame lines in the output.
    const std::string expression(600, 'e');
    Configure("0x42");
    const Outputs outputs = Capture([&] { Common::AssertionFailed(expression.c_str(), "f", 7); });
    const std::vector<std::string> lines = Lines(outputs.debug);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
        EXPECT_TRUE(IsFrameLine(line)) << line;
}

TEST_F(SafeAssertTest, ConcurrentReportsEachGetTheirFrames)
{
    SKIP_ON_REAL_WINDOWS(kFrameNames);
#ifndef _WIN32
    testsupport::TempDir dir;
    const std::string path = dir.File("assert.log");
    // Log and stack only, in one shared file. The settings are still unread, so the threads also
    // compete for the first read, which the settings lock lets happen once.
    Configure("log stack", path.c_str());
    constexpr int kThreads = 3;
    constexpr int kReports = 3;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kReports; ++i)
                FailingCheckInCaller();
        });
    for (std::thread& thread : threads)
        thread.join();

    int reports = 0;
    int callers = 0;
    for (const std::string& line : Lines(ReadText(path))) {
        // Matching the whole line also proves that reports were not torn: nine intact ones are
        // expected from 3 threads with 3 reports each.
        if (line == kReport) {
            ++reports;
            continue;
        }
        EXPECT_TRUE(IsFrameLine(line)) << line;
        if (line.find("FailingCheckInCaller") != std::string::npos)
            ++callers;
    }
    EXPECT_EQ(reports, kThreads * kReports);
    // Every walk got through to the caller: none was spoilt by another thread's.
    EXPECT_EQ(callers, kThreads * kReports);
#endif
}

#ifndef _WIN32
// Repeats the reporter's cut to 60 characters independently, so a change to that limit shows up
// here.
std::string BoxTail(const std::string& text)
{
    return text.size() > 60 ? text.substr(text.size() - 60) : text;
}

// Builds the text from the running program's real path, so the comparison holds wherever the test
// binary lies.
std::string ExpectedBoxText(const std::string& expression, const std::string& file, int line)
{
    char program[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    return "Assertion failed!\n\nProgram: " + BoxTail(program) + "\nFile: " + BoxTail(file) +
           "\nLine: " + std::to_string(line) + "\n\nExpression: " + BoxTail(expression) +
           "\n\n(Press Retry to debug the application)";
}
#endif

struct BoxCase {
    const char* name;
    const char* setting;
    std::vector<int> answers;  // empty: nobody answers
    int expected;
};
// "0x30" is msgbox and abort together. A box that nobody answers counts as Ignore, so "msgbox
// abort" returns 0 and the test process lives on. Retry without a debugger finds no abort action
// here and ends in 1.
const BoxCase kBoxCases[] = {
    {"Ignore", "msgbox", {IDIGNORE}, 0},
    {"IgnoreWithAbortSet", "0x30", {IDIGNORE}, 0},
    {"RetryWithoutDebuggerGoesOn", "msgbox", {IDRETRY}, 1},
    {"Unanswered", "msgbox abort", {}, 0},
};

TEST_F(SafeAssertTest, BoxAnswerDecides)
{
    SKIP_ON_REAL_WINDOWS(kScriptedBoxes);
#ifndef _WIN32
    // 25 + 50 + 11 = 86 characters, so the box must drop the first 26. The file below has 70 and
    // loses its first 10.
    const std::string expression = "very_long_condition_name_" + std::string(50, 'x') + " != nullptr";
    const std::string file = "src/some/deeply/nested/folder/of/the/project/with/a/long/name/file.cpp";
    for (const BoxCase& c : kBoxCases) {
        SCOPED_TRACE(c.name);
        Configure(c.setting);
        winsim::ScriptMessageBoxAnswers(c.answers);
        // The record grows over the whole test, so each case checks for one box more than before.
        const size_t before = winsim::RecordedMessageBoxes().size();
        EXPECT_EQ(Common::SafeAssertReport(expression.c_str(), file.c_str(), 1234, nullptr), c.expected);

        const std::vector<winsim::MessageBoxRecord> boxes = winsim::RecordedMessageBoxes();
        ASSERT_EQ(boxes.size(), before + 1);
        EXPECT_EQ(boxes.back().api, "MessageBoxA");
        EXPECT_EQ(boxes.back().caption, kCaption);
        // Three buttons (0x2), the error icon (0x10) and the third button as default (0x200).
        EXPECT_EQ(boxes.back().style, 0x212u);
        EXPECT_EQ(boxes.back().text, ExpectedBoxText(expression, file, 1234));
    }
#endif
}

TEST_F(SafeAssertTest, NoBoxWithoutExpression)
{
    SKIP_ON_REAL_WINDOWS(kScriptedBoxes);
#ifndef _WIN32
    Configure("msgbox");
    // With no expression there is nothing to ask about; neither break nor abort is set, so the
    // report ends in 1.
    EXPECT_EQ(Common::SafeAssertReport(nullptr, "f", 1, nullptr), 1);
    EXPECT_TRUE(winsim::RecordedMessageBoxes().empty());
#endif
}

struct DeathCase {
    const char* name;
    const char* setting;
    std::vector<int> answers;
};
// Ignore is missing on purpose, since it would return and the expected death would not happen. The
// first two rows die inside the box's answer, the last one in the abort action after it.
const DeathCase kDeathCases[] = {
    {"AbortChosen", "msgbox", {IDABORT}},
    {"AbortChosenAsNumber", "0x30", {IDABORT}},
    // Without a debugger Retry goes on to the abort action.
    {"RetryThenAbortAction", "0x30", {IDRETRY}},
};

TEST_F(SafeAssertTest, BoxCanEndTheProcess)
{
    SKIP_ON_REAL_WINDOWS(kScriptedBoxes);
#ifndef _WIN32
    for (const DeathCase& c : kDeathCases) {
        SCOPED_TRACE(c.name);
        Configure(c.setting);
        winsim::ScriptMessageBoxAnswers(c.answers);
        // The statement runs in a child process, so the abort leaves this one alive. The empty
        // pattern accepts any output.
        EXPECT_DEATH(Common::AssertionFailed("x > 0", "f", 7), "");
        // The box was shown (by the process that ended) on the shared machine.
        const std::vector<winsim::MessageBoxRecord> boxes = winsim::RecordedMessageBoxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().answer, c.answers[0]);
    }
#endif
}

TEST_F(SafeAssertTest, AbortActionEndsTheProcessAfterReporting)
{
    // Configure is not needed: SetUp has left the settings unread, so the child process reads this
    // value at its first report. The pattern is matched against the child's standard error, which
    // shows that the log was flushed before the abort.
    SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", "log abort");
    EXPECT_DEATH(Common::AssertionFailed("x > 0", "f", 7), "Assertion failed: x > 0, file f, line 7");
}

TEST_F(SafeAssertTest, InvisibleWindowStationAsksTheConsoleSession)
{
    SKIP_ON_REAL_WINDOWS(kScriptedBoxes);
#ifndef _WIN32
    winsim::SetWindowStationVisible(false);
    Configure("msgbox");
    // Used up in order: the first report gets Ignore and returns 0, the second gets Retry and,
    // without a debugger, returns 1.
    winsim::ScriptMessageBoxAnswers({IDIGNORE, IDRETRY});
    EXPECT_EQ(Common::SafeAssertReport("x > 0", "f", 7, nullptr), 0);
    EXPECT_EQ(Common::SafeAssertReport("x > 0", "f", 7, nullptr), 1);

    const std::vector<winsim::MessageBoxRecord> boxes = winsim::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const winsim::MessageBoxRecord& box : boxes) {
        EXPECT_EQ(box.api, "WTSSendMessageW");
        // The box must go to the session at the physical console, not to the one the process runs
        // in.
        EXPECT_EQ(box.session, WTSGetActiveConsoleSessionId());
        EXPECT_EQ(box.caption, kCaption);
        EXPECT_EQ(box.style, 0x212u);
        EXPECT_EQ(box.text, ExpectedBoxText("x > 0", "f", 7));
    }
#endif
}

TEST_F(SafeAssertTest, ShowAssertionBoxMapsTheButtons)
{
    SKIP_ON_REAL_WINDOWS(kScriptedBoxes);
#ifndef _WIN32
    struct Answer {
        int button;
        int expected;
    };
    // The expected numbers are the reporter's own codes for abort, retry and ignore; they are
    // private there, so a change has to be made in both places.
    const Answer answers[] = {{IDABORT, 1}, {IDRETRY, 2}, {IDIGNORE, 0}};
    for (const Answer& a : answers) {
        winsim::ScriptMessageBoxAnswers({a.button});
        EXPECT_EQ(Common::ShowAssertionBox("e", "f", 1), a.expected) << a.button;
    }
#endif
}

struct CollectedFrames {
    std::vector<std::string> texts;
    // Far above the 32 frames asked for, so by default the walk is not stopped from here.
    unsigned stopAfter = 1000;
};

[[maybe_unused]] bool Collect(void* context, unsigned frame, const char* text)
{
    auto& collected = *static_cast<CollectedFrames*>(context);
    // The number of texts so far is the index expected next, so frames must arrive from 0 upwards
    // without gaps.
    EXPECT_EQ(frame, collected.texts.size());
    collected.texts.push_back(text);
    // False ends the walk. With stopAfter at 2 the first frame returns true and the second false,
    // so two texts are kept.
    return collected.texts.size() < collected.stopAfter;
}

TEST(StackTrace, FramesStartAtTheWalkerAndHonourTheLimits)
{
    SKIP_ON_REAL_WINDOWS(kFrameNames);
#ifndef _WIN32
    // Without a callback there is nobody to give the frames to, and the walker says so with false.
    EXPECT_FALSE(Common::CaptureStackTrace(Common::kStackTraceAddress, 32, nullptr, nullptr));

    CollectedFrames all;
    ASSERT_TRUE(Common::CaptureStackTrace(Common::kStackTraceAddress | Common::kStackTraceSourceLine, 32, &Collect,
                                          &all));
    ASSERT_GE(all.texts.size(), 2u);
    // Frame 0 is the walker and frame 1 its caller. The reporter depends on this order when it
    // skips two frames, its own being the second.
    EXPECT_NE(all.texts[0].find("CaptureStackTrace"), std::string::npos) << all.texts[0];
    EXPECT_NE(all.texts[1].find("FramesStartAtTheWalkerAndHonourTheLimits"), std::string::npos) << all.texts[1];

    CollectedFrames limited;
    ASSERT_TRUE(Common::CaptureStackTrace(Common::kStackTraceAddress, 1, &Collect, &limited));
    // The walker's own frame counts towards the limit, so a limit of 1 shows no caller at all.
    EXPECT_EQ(limited.texts.size(), 1u);

    CollectedFrames stopped;
    stopped.stopAfter = 2;
    // A walk that the callback stops still counts as a success. The options are 0, so the texts
    // carry neither address nor source line.
    ASSERT_TRUE(Common::CaptureStackTrace(0, 32, &Collect, &stopped));
    ASSERT_EQ(stopped.texts.size(), 2u);
    // Without the address option the text starts with the symbol.
    EXPECT_EQ(stopped.texts[0].rfind("0x", 0), std::string::npos) << stopped.texts[0];
    EXPECT_EQ(stopped.texts[0].find(", line "), std::string::npos) << stopped.texts[0];
#endif
}

}  // namespace
