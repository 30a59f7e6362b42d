// Names and small text helpers shared by the whole logging library: return
// codes, levels, output flags and back-end types (render and parse), name
// templates of prefixes and file names, executable-name helpers, and the
// colour escapes of the console.
//
// Nothing here throws or locks; the tables are constant. Parsers report
// failure by their result and leave their outputs unchanged on failure.
#pragma once

#include <cstdint>
#include <string>

namespace Logging {

// Return codes of every logging operation.
enum : int32_t {
    LOGGING_RC_NOERROR = 0,
    LOGGING_RC_INTERNAL = 1,
    LOGGING_RC_INVALID_PARAM = 2,
    LOGGING_RC_REMOVE_CONSOLIDATED = 3,
    LOGGING_RC_ENDLESS_LOOP = 4,
    LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS = 5,
    LOGGING_RC_CHANNEL_DOES_NOT_EXIST = 6,
    LOGGING_RC_UNSUPPORTED_BACKEND_TYPE = 7,
    LOGGING_RC_NO_SUCH_PROPERTY = 8,
    LOGGING_RC_PROPERTY_TYPE_MISMATCH = 9,
    LOGGING_RC_NO_ACCESS = 10,
    LOGGING_RC_READ_ONLY = 11,
};
// Codes without a name: the back end does not offer the operation, and the
// log-scope back end has no open writer. A bad C configuration structure
// given to the tune entry point also answers kRcNotOffered.
inline constexpr int32_t kRcNotOffered = 12;
inline constexpr int32_t kRcNoWriter = 13;

// Levels.
enum : int32_t {
    LOG_LEVEL_DEBUG_TRACE = 1,
    LOG_LEVEL_INFORMATION = 2,
    LOG_LEVEL_WARNING = 3,
    LOG_LEVEL_ERROR_TRACE = 4,
    LOG_LEVEL_CRITICAL_ERROR = 5,
    LOG_LEVEL_BLOCKED = 6,
};

// Output flags of a channel (what a line carries).
enum : uint32_t {
    OF_NATIVE_EOL = 0x4,
    OF_DEBUG = 0x8,
    OF_TIMESTAMP = 0x10,
    OF_TID = 0x20,
    OF_SIGNATURE = 0x40,
    OF_DUMPERROR = 0x80,
    OF_NOLF = 0x100,
    OF_DUMPLINE = 0x200,
    OF_DUMPFUNCTION = 0x400,
    OF_HIGHLIGHT = 0x800,
    OF_PID = 0x1000,
    OF_PNAME = 0x2000,
    OF_TZD = 0x100000,
    OF_NOSTDERR = 0x200000,
};
// The configurable output-flag mask and the back ends' own flag bits are
// declared with the back-end base (logging/backend.h).

// Back-end types (3 and 5 are not used).
enum : int32_t {
    LOG_BACKEND_NULL = 0,
    LOG_BACKEND_DEBUGGER = 1,
    LOG_BACKEND_CONSOLE = 2,
    LOG_BACKEND_FILE = 4,
    LOG_BACKEND_CUSTOM = 6,
    LOG_BACKEND_LOGSCOPE = 7,
    LOG_BACKEND_GATE = 8,
    LOG_BACKEND_FILEFOLDER = 9,
    LOG_BACKEND_SHAREDFILE = 10,
};

// "LOGGING_RC_..." for 1 to 11; any other code as its signed decimal number.
std::string GetReturnCodeName(int32_t code);
// "DEBUG_TRACE" ... "BLOCKED" for 1 to 6; the empty text otherwise.
std::string GetLevelName(int32_t level);
// "null", "debugger", ...; the empty text for an unused number.
std::string GetBackendTypeName(int32_t type);
// The names of the set flags joined by " | ", or "<none>".
std::string GetOutputFlagNames(uint32_t flags);

// Case-insensitive spellings ("warn", "error_trace", ...); no numbers.
bool ParseLevel(const std::string& text, int32_t& level);
// A flag spelling ORs its value in; otherwise a number (ParseNumber) ORs in
// its configurable bits. False, flags unchanged, for anything else.
bool ParseOutputFlag(const std::string& text, uint32_t& flags);
// "0x1F", "1Fh" or decimal, with the C library's leading blanks and sign; the
// empty text is 0. False, value unchanged, when anything else remains.
bool ParseNumber(const std::string& text, int32_t& value);
// "1", "yes", "true" in any case.
bool ParseBool(const std::string& text);
// 1 for a true ParseBool, 2 for "old", else 0.
int32_t ParseCompressMode(const std::string& text);

// Template mask bits of ExpandNameTemplates.
enum : uint32_t {
    kTemplatePid = 1,
    kTemplatePname = 2,
    kTemplateDate = 4,
    kTemplateTarget = 8,
    kTemplatesAll = 15,
};
// Replaces "{pid}", "{pname}", "{date}" and "{target}" where the mask allows;
// templates left in the text are reported in `unresolved`. A null target
// expands to "0".
std::string ExpandNameTemplates(const std::string& text, uint32_t mask, const char* target, uint32_t& unresolved);

// The running executable's folder (without the last backslash) and file name.
std::string GetExecutableDirectory();
std::string GetExecutableName();
// The text before its last '.', or the whole text.
std::string StripExtension(const std::string& text);
// "name=value" with "," appended when asked.
std::string FormatNameValue(const std::string& name, const std::string& value, bool trailingComma);
std::string FormatNameValue(const std::string& name, uint64_t value, bool trailingComma);

// Reads one colour escape "ESC [ n ; n ... m" at `text`; on success moves
// `text` past it. Attribute 0 to 8, foreground 30 to 37, background 40 to 47
// (-1 when not given). The text is NUL-terminated; an escape cut off by the
// end of the text parses as far as it goes.
bool ParseColourEscape(const char*& text, int32_t& attribute, int32_t& foreground, int32_t& background);

// Console colours for one standard stream. Inert when the stream is no
// console, so redirected output never gets attribute changes. Used by one
// thread at a time (under the console back end's lock).
class ConsoleColours {
public:
    // toStdErr: standard error, else standard output.
    explicit ConsoleColours(bool toStdErr);
    ConsoleColours(const ConsoleColours&) = delete;
    ConsoleColours& operator=(const ConsoleColours&) = delete;

    // Applies an escape (null: "\033[0m"); an escape that does not parse
    // changes nothing.
    void Apply(const char* escape);
    void Reset() { Apply("\033[0m"); }
    bool IsInert() const { return inert_; }
    uint16_t GetCurrentAttributes() const { return current_; }

private:
    void* handle_ = nullptr;  // the console's HANDLE
    bool inert_ = true;
    uint16_t initial_ = 0;
    uint16_t current_ = 0;
};

}  // namespace Logging
