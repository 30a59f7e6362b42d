/*
 * Reports failed runtime checks to the debugger output, a log stream, an event callback and a
 * message box, as chosen by environment settings that are read at the first report. A failure is
 * formatted into one line, sent to the enabled channels, followed by the caller's stack frames,
 * and then a box, a debugger break or an abort decides how the program goes on. The settings sit
 * behind one lock; a report copies what it needs and releases the lock before it writes. The event
 * callback and the switch for console session boxes are atomics outside that lock.
 */
#include "foundation/safe_assert.h"

#include <windows.h>
#include <wtsapi32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/stack_trace.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "foundation/unique_handle.h"

namespace {

// Serves both the report line and the box text, terminator included, so a text of 539 characters
// still fits and one of 540 does not.
constexpr size_t kReportSize = 540;
// Longest report text handed to the debugger output; a line feed follows.
constexpr size_t kDebugTextLimit = 538;
// The limit counts the two skipped frames as well, so a report shows at most 30.
constexpr unsigned kMaxFrames = 32;
// Frames 0 and 1 are the walker's and the reporter's own.
constexpr unsigned kReporterFrames = 2;
constexpr size_t kCollectStep = 1024;
// Only this many characters of a word setting are looked at; a word that straddles the limit is
// compared in its cut form.
constexpr size_t kWordsLimit = 127;
constexpr size_t kBoxTailLength = 60;

constexpr int kEventLevel = 5;
constexpr int kEventValue = 0;
constexpr int kEventCategory = 27;

// The third button is Ignore, so pressing Enter without reading lets the program continue.
constexpr UINT kBoxStyle = MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_DEFBUTTON3;
constexpr char kBoxCaption[] = "Varonel runtime check failure";
constexpr char kBoxMessage[] =
    "Assertion failed!\n\nProgram: %s\nFile: %s\nLine: %i\n\nExpression: %s\n\n(Press Retry to debug the application)";

// What the box answered, not what a report returns: SafeAssertReport turns these into 0, 1 or an
// abort.
constexpr int kBoxIgnore = 0;
constexpr int kBoxAbort = 1;
constexpr int kBoxRetry = 2;

struct FlagWord {
    const char* word;
    unsigned flag;
};
constexpr FlagWord kFlagWords[] = {
    {"break", Common::kSafeAssertBreak},   {"debug", Common::kSafeAssertDebug}, {"log", Common::kSafeAssertLog},
    {"event", Common::kSafeAssertEvent},   {"msgbox", Common::kSafeAssertMsgBox},
    {"abort", Common::kSafeAssertAbort}, {"stack", Common::kSafeAssertStack},
};

enum class LogTarget { StandardError, StandardOutput, File };

// Process-wide settings. Everything here is constant-initialised, so reports
// made before or after the program's static constructors and destructors
// still work.
struct Settings {
    std::mutex lock;
    // False until the environment has been read; the next report then reads it.
    bool read = false;
    unsigned flags = Common::kSafeAssertDefault;
    LogTarget target = LogTarget::StandardError;
    // Owned here and closed by SetLogTarget; null unless the target is File.
    FILE* file = nullptr;
};
#if defined(__MINGW32__)
// MinGW's std::mutex has no constant initialiser; it is ready before main.
Settings g_settings;
#else
constinit Settings g_settings;
#endif
// Reports reach the trace hooks from before main onwards.
constinit std::atomic<Common::SafeAssertEventCallback> g_eventCallback{&Common::TraceText};
constinit std::atomic<bool> g_consoleSessionAllowed{true};

// Gives an empty string both for a variable that is not set and for one that is empty, so callers
// cannot tell them apart.
std::string ReadEnvironment(const char* name)
{
    std::string value(256, '\0');
    for (;;) {
        const DWORD length = ::GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0)
            return std::string();
        // On success the length excludes the terminator, so it is below the buffer size; otherwise
        // it is the size needed. A value of 300 characters returns 301 first, then 300 with a
        // buffer of 301. The loop also copes with a value that grows between the two calls.
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // the size asked for includes the terminator
    }
}

// Called with the settings lock held.
void SetLogTarget(LogTarget target, FILE* file)
{
    // The comparison keeps a file that is being installed again from being closed under its own
    // feet.
    if (g_settings.file != nullptr && g_settings.file != file)
        std::fclose(g_settings.file);
    g_settings.file = file;
    g_settings.target = target;
}

// Closes the log file at process exit; later reports go to standard error.
struct LogFileCloser {
    ~LogFileCloser()
    {
        std::lock_guard guard(g_settings.lock);
        SetLogTarget(LogTarget::StandardError, nullptr);
    }
};
LogFileCloser g_logFileCloser;

// Called with the settings lock held.
void ReadLogTarget()
{
    const std::string name = ReadEnvironment("VARONEL_SAFE_ASSERT_LOGFILE");
    if (name == "stdout") {
        SetLogTarget(LogTarget::StandardOutput, nullptr);
        return;
    }
    if (name == "stderr") {
        SetLogTarget(LogTarget::StandardError, nullptr);
        return;
    }
    // With no name given the target stays as it was, which is standard error unless an earlier
    // read chose something else.
    if (name.empty())
        return;
    FILE* file = std::fopen(name.c_str(), "a");
    if (file == nullptr)
        return;  // the previous target stays
    SetLogTarget(LogTarget::File, file);
}

struct ParsedFlags {
    unsigned flags = Common::kSafeAssertDefault;
    bool readLogTarget = false;
};

// The flags that a VARONEL_SAFE_ASSERT text asks for.
ParsedFlags ParseFlags(const std::string& text)
{
    // Starts from the default flags, so each path that gives up on the text leaves the reports
    // switched on.
    ParsedFlags result;
    if (text.empty())
        return result;

    // A number: hexadecimal, with "0x" anywhere meaning "skip the first two
    // characters" as it always did.
    const bool prefixed = text.find("0x") != std::string::npos || text.find("0X") != std::string::npos;
    const char* digits = text.c_str() + (prefixed ? 2 : 0);
    char* end = nullptr;
    // Read as base 16 even without a prefix, so "30" means 0x30. Words pass through here too:
    // "debug" stops at the "u" after "deb", fails the test for the end of the text below and is
    // parsed as words.
    long long value = std::strtoll(digits, &end, 16);
    // Clamped to the range of a 32-bit int before the cast: "FFFFFFFF" becomes 0x7FFFFFFF.
    if (value > 0x7FFFFFFFLL)
        value = 0x7FFFFFFFLL;
    if (value < -0x80000000LL)
        value = -0x80000000LL;
    // Needs at least one digit and nothing after the number. A bare "0x" has no digits, falls
    // through to the words, is unknown there and keeps the defaults.
    if (end != digits && *end == '\0') {
        if (value == 0) {
            // "0" is the off switch.
            result.flags = Common::kSafeAssertNothing;
            return result;
        }
        result.flags = static_cast<unsigned>(static_cast<int>(value));
        result.readLogTarget = (result.flags & Common::kSafeAssertLog) != 0;
        return result;
    }

    // Words. A word that is not in the table refuses the whole text and the
    // default actions stay: a misspelt setting must not silence the reports.
    const std::string words = text.substr(0, kWordsLimit);
    unsigned flags = 0;
    // Tells a text of blanks from a real list; without it "  " would set the flags to 0 and
    // silence everything.
    bool any = false;
    bool unknown = false;
    size_t position = 0;
    while (position < words.size()) {
        const size_t start = words.find_first_not_of(" \t", position);
        if (start == std::string::npos)
            break;
        size_t stop = words.find_first_of(" \t", start);
        if (stop == std::string::npos)
            stop = words.size();
        const std::string word = words.substr(start, stop - start);
        position = stop;
        any = true;
        bool known = false;
        for (const FlagWord& entry : kFlagWords) {
            if (word == entry.word) {
                flags |= entry.flag;
                known = true;
            }
        }
        unknown = unknown || !known;
        // Noted even if another word is unknown: "log nothing" keeps the default flags but still
        // takes its log target from the environment.
        if (word == "log")
            result.readLogTarget = true;
    }
    if (any && !unknown)
        result.flags = flags;
    return result;
}

// Called with the settings lock held.
void ReadSettingsLocked()
{
    // Set before parsing, so a setting that is refused is not parsed again at each report.
    g_settings.read = true;
    const ParsedFlags parsed = ParseFlags(ReadEnvironment("VARONEL_SAFE_ASSERT"));
    g_settings.flags = parsed.flags;
    if (parsed.readLogTarget)
        ReadLogTarget();
}

// Copied out under the lock so that a slow write or a box waiting for an answer does not hold up
// other threads' reports.
struct Snapshot {
    unsigned flags;
    FILE* target;
};

Snapshot CurrentSettings()
{
    std::lock_guard guard(g_settings.lock);
    if (!g_settings.read)
        ReadSettingsLocked();
    FILE* target = stderr;
    if (g_settings.target == LogTarget::StandardOutput)
        target = stdout;
    else if (g_settings.target == LogTarget::File && g_settings.file != nullptr)
        target = g_settings.file;
    return {g_settings.flags, target};
}

void WriteDebugOutput(const char* text)
{
    // Room for 538 characters, the line feed and the terminator. strnlen stops at the limit, so a
    // longer text is cut rather than overrun.
    char line[kDebugTextLimit + 2];
    const size_t length = ::strnlen(text, kDebugTextLimit);
    std::memcpy(line, text, length);
    line[length] = '\n';
    line[length + 1] = '\0';
    ::OutputDebugStringA(line);
}

void WriteLog(FILE* target, const char* text)
{
    // One call per line keeps lines of concurrent reports whole; the flush
    // keeps the report when an abort follows.
    std::fprintf(target, "%s\n", text);
    std::fflush(target);
}

// Carries one report's choices through the walker's untyped context pointer; it lives on the
// reporter's stack, so concurrent reports do not mix their frames.
struct FrameSink {
    unsigned flags;
    FILE* target;
    Common::SafeAssertEventCallback callback;
    std::string collected;
};

// Called by the walker for each frame. It always returns true, so the walk ends at the frame limit
// or the end of the stack, not here.
bool OnFrame(void* context, unsigned frame, const char* text)
{
    FrameSink& sink = *static_cast<FrameSink*>(context);
    if (frame < kReporterFrames)
        return true;
    if (sink.flags & Common::kSafeAssertDebug)
        WriteDebugOutput(text);
    if (sink.flags & Common::kSafeAssertLog)
        WriteLog(sink.target, text);
    if ((sink.flags & Common::kSafeAssertEvent) && sink.callback != nullptr) {
        // Counts the separator and the terminator. Capacity grows in whole steps: 1000 characters
        // held plus a text of 100 need 1102, so 2048 are reserved.
        const size_t needed = sink.collected.size() + std::strlen(text) + 2;
        if (needed > sink.collected.capacity())
            sink.collected.reserve((needed / kCollectStep + 1) * kCollectStep);
        // A separator goes between frames only; the collected text has no line feed at its end.
        if (!sink.collected.empty())
            sink.collected += '\n';
        sink.collected += text;
    }
    return true;
}

// Keeps the end because that is where a path has its file name: of 100 characters the last 60
// remain. The result points into the argument, and null gives an empty text.
const char* Tail(const char* text)
{
    if (text == nullptr)
        return "";
    const size_t length = std::strlen(text);
    return length > kBoxTailLength ? text + length - kBoxTailLength : text;
}

template <class Function>
Function LookUp(HMODULE module, const char* name)
{
    // Through a pointer to a function without parameters, which converts to
    // any function type without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// A failed query counts as not visible and leads to the console session. The station handle
// belongs to the process and must not be closed here.
bool WindowStationVisible()
{
    HWINSTA station = ::GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    return station != nullptr && ::GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The box for the active console session, for a process without a visible
// window station (a service). Returns the button chosen; IDCANCEL (read as
// Ignore) when it cannot be shown.
DWORD AskConsoleSession(const char* message)
{
    using ActiveConsoleSessionFn = DWORD(WINAPI*)();
    using SendMessageFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, DWORD, LPWSTR, DWORD, DWORD, DWORD, DWORD*, BOOL);

    // Stays IDCANCEL if the call below fails without writing it, which is why that call's result
    // is not checked.
    DWORD response = IDCANCEL;
    if (!g_consoleSessionAllowed.load())
        return response;
    // Both modules must stay loaded until the calls are done, as the function pointers lead into
    // them.
    const Common::UniqueModule kernel(::LoadLibraryA("Kernel32.dll"));
    const Common::UniqueModule wts(::LoadLibraryA("WtsApi32.dll"));
    const auto activeSession =
        kernel ? LookUp<ActiveConsoleSessionFn>(kernel.Get(), "WTSGetActiveConsoleSessionId") : nullptr;
    const auto sendMessage = wts ? LookUp<SendMessageFn>(wts.Get(), "WTSSendMessageW") : nullptr;
    if (activeSession == nullptr || sendMessage == nullptr) {
        // Missing functions will not appear later, so further reports skip the lookup until the
        // settings are reset.
        g_consoleSessionAllowed.store(false);
    } else {
        // Writable copies, because the function takes non-const pointers. It wants lengths in
        // bytes: the caption's 29 characters count as 58 with Windows' two-byte wchar_t.
        std::wstring title = Common::FromUtf8(kBoxCaption);
        std::wstring text = Common::FromUtf8(message);
        // A timeout of 0 together with the final TRUE waits for an answer without limit.
        sendMessage(WTS_CURRENT_SERVER_HANDLE, activeSession(), title.data(),
                    static_cast<DWORD>(title.size() * sizeof(wchar_t)), text.data(),
                    static_cast<DWORD>(text.size() * sizeof(wchar_t)), kBoxStyle, 0, &response, TRUE);
    }
    return response;
}

}  // namespace

// Reads the environment again even if that was done before, so a changed variable takes effect
// from the next report.
void Common::ReadSafeAssertSettings()
{
    std::lock_guard guard(g_settings.lock);
    ReadSettingsLocked();
}

// Null switches the event channel off whatever the flags say.
void Common::SetSafeAssertEventCallback(SafeAssertEventCallback callback)
{
    g_eventCallback.store(callback);
}

void Common::AssertionFailed(const char* expression, const char* file, int line)
{
    char report[kReportSize];
    const int length = std::snprintf(report, sizeof report, "Assertion failed: %s, file %s, line %d",
                                     expression != nullptr ? expression : "(null)", file != nullptr ? file : "(null)",
                                     line);
    // snprintf returns the length it wanted to write, so a cut report is noticed here. It is
    // dropped as a whole, while the frames and the box still follow.
    const bool fits = length >= 0 && static_cast<size_t>(length) < sizeof report;
    SafeAssertReport(expression, file, line, fits ? report : nullptr);
}

// Not inlined: the stack trace skips exactly the walker's and this frame.
[[gnu::noinline]] int Common::SafeAssertReport(const char* expression, const char* file, int line,
                                               const char* report)
{
    // Returns 0 when the failure was dealt with, by Ignore or by a break into the debugger, and 1
    // when the caller should decide; an abort does not return.
    const Snapshot settings = CurrentSettings();
    const unsigned flags = settings.flags;
    if (flags == kSafeAssertNothing)
        return 1;
    const SafeAssertEventCallback callback = g_eventCallback.load();

    if (report != nullptr) {
        if (flags & kSafeAssertDebug)
            WriteDebugOutput(report);
        if (flags & kSafeAssertLog)
            WriteLog(settings.target, report);
        if ((flags & kSafeAssertEvent) && callback != nullptr)
            callback(kEventLevel, kEventValue, kEventCategory, report);
    }

    // Walking the stack is pointless unless some channel takes the frames, so the stack flag alone
    // does nothing.
    if ((flags & kSafeAssertStack) && (flags & (kSafeAssertDebug | kSafeAssertLog | kSafeAssertEvent))) {
        FrameSink sink{flags, settings.target, callback, std::string()};
        CaptureStackTrace(kStackTraceAddress | kStackTraceSourceLine, kMaxFrames, &OnFrame, &sink);
        // Frames are collected only when there is a callback, so a non-empty text proves that
        // callback is not null.
        if (!sink.collected.empty())
            callback(kEventLevel, kEventValue, kEventCategory, sink.collected.c_str());
    }

    // A null expression rules the box out, and the break action then gets its turn. When a box was
    // shown its answer replaces the break flag.
    if ((flags & kSafeAssertMsgBox) && expression != nullptr) {
        switch (ShowAssertionBox(expression, file, line)) {
        case kBoxIgnore:
            // Returns before the abort action, so Ignore wins even when abort is set as well.
            return 0;
        case kBoxAbort:
            std::abort();
        // Retry, and also a box text that did not fit. Without a debugger there is nothing to
        // break into, so control goes on to the abort action.
        default:
            if (::IsDebuggerPresent()) {
                ::DebugBreak();
                return 0;
            }
            break;
        }
    } else if ((flags & kSafeAssertBreak) && ::IsDebuggerPresent()) {
        ::DebugBreak();
        return 0;
    }

    if (flags & kSafeAssertAbort)
        std::abort();
    return 1;
}

int Common::ShowAssertionBox(const char* expression, const char* file, int line)
{
    // Zeroed and one longer than the size passed, so the path is terminated even if the call fails
    // or cuts it.
    char program[MAX_PATH + 1] = {};
    ::GetModuleFileNameA(nullptr, program, MAX_PATH);
    char message[kReportSize];
    const int length =
        std::snprintf(message, sizeof message, kBoxMessage, Tail(program), Tail(file), line, Tail(expression));
    if (length < 0 || static_cast<size_t>(length) >= sizeof message)
        return kBoxRetry;

    DWORD answer = IDCANCEL;
    if (WindowStationVisible())
        answer = static_cast<DWORD>(::MessageBoxA(nullptr, message, kBoxCaption, kBoxStyle));
    else
        answer = AskConsoleSession(message);

    if (answer == IDABORT)
        return kBoxAbort;
    if (answer == IDRETRY)
        return kBoxRetry;
    // Covers Ignore, the IDCANCEL of an unanswered session box and the 0 that MessageBoxA returns
    // on failure.
    return kBoxIgnore;
}

// Closes the log file and marks the environment as unread, so the next report reads it again. The
// event callback is not touched.
void Common::Detail::ResetSafeAssertSettings()
{
    std::lock_guard guard(g_settings.lock);
    SetLogTarget(LogTarget::StandardError, nullptr);
    g_settings.flags = kSafeAssertDefault;
    g_settings.read = false;
    g_consoleSessionAllowed.store(true);
}
