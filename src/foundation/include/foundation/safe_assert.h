// Safe assertions: a failed internal check is reported in ways chosen at run
// time and, by default, the program goes on with its own recovery.
//
// The environment variable VARONEL_SAFE_ASSERT chooses the actions, either as
// a hexadecimal number of action flags ("0x4E") or as words separated by
// blanks ("log stack"):
//
//   0x01 break   break into an attached debugger
//   0x02 debug   write the report to the debugger output
//   0x04 log     write the report to the log target
//   0x08 event   hand the report to the event callback
//   0x10 msgbox  show the Abort/Retry/Ignore box
//   0x20 abort   abort the process
//   0x40 stack   add a stack trace to the debug, log and event actions
//
// Without it the actions are debug, log, event and stack (0x4E). "0" turns
// all reporting off. A text with a word that is not in the table is refused
// as a whole and the default actions stay, so a typo never silences the
// reports. VARONEL_SAFE_ASSERT_LOGFILE names the log target: "stdout",
// "stderr" (the default) or a file opened for appending. The settings are
// read once, on the first report.
//
// Reports may come from any thread; every failure inside the reporter is
// silent.
#pragma once

namespace Common {

// The action flags.
inline constexpr unsigned kSafeAssertBreak = 0x01;
inline constexpr unsigned kSafeAssertDebug = 0x02;
inline constexpr unsigned kSafeAssertLog = 0x04;
inline constexpr unsigned kSafeAssertEvent = 0x08;
inline constexpr unsigned kSafeAssertMsgBox = 0x10;
inline constexpr unsigned kSafeAssertAbort = 0x20;
inline constexpr unsigned kSafeAssertStack = 0x40;
inline constexpr unsigned kSafeAssertDefault = 0x4E;
// The flags value that reports nothing.
inline constexpr unsigned kSafeAssertNothing = 0xFFFFFFFFu;

// Receives event reports: level 5, value 0, category 27 and the text (the
// report, then the collected stack frames separated by line feeds).
using SafeAssertEventCallback = void (*)(int level, int value, int category, const char* text);

// Reports "Assertion failed: <expression>, file <file>, line <line>" through
// the configured actions and returns, unless the actions abort the process.
// A report longer than 539 bytes is dropped; the stack trace, box, break and
// abort actions still take place.
void AssertionFailed(const char* expression, const char* file, int line);

// Performs the configured actions for a failed assertion; `report` may be
// null. Returns 1 when it went through all actions, 0 when the user chose
// Ignore or a debugger break was made; does not return when the process is
// aborted.
int SafeAssertReport(const char* expression, const char* file, int line, const char* report);

// Reads the action flags and the log target from the environment. The
// reporter calls it on its first report.
void ReadSafeAssertSettings();

// Installs the event callback (null: none). By default it is Common::TraceText.
void SetSafeAssertEventCallback(SafeAssertEventCallback callback);

// Shows the assertion box: 0 for Ignore, 1 for Abort, 2 for Retry. Where no
// window station is visible (a service) the box goes to the active console
// session; when that cannot be done the answer is Ignore.
int ShowAssertionBox(const char* expression, const char* file, int line);

namespace Detail {

// Forgets the settings read (closing a log file) so that the next report
// reads them again, and allows the console-session box again. For tests.
void ResetSafeAssertSettings();

}  // namespace Detail

}  // namespace Common
