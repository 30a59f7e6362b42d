/*
 * Translates between the numbers the logging code works with and their text form. kLevels and
 * kFlags serve both directions: one row supplies the name for output and the lower-case spellings
 * accepted as input. ParseOutputFlag falls back to ParseNumber when no spelling matches, and
 * ExpandNameTemplates draws on the executable-name helpers. For colours, ConsoleColours::Apply
 * takes an escape sequence apart with ParseColourEscape and turns the colours into console
 * attributes through kColourBits.
 */
#include "logging/name_tables.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <windows.h>
#include "foundation/text_case.h"

namespace Logging {

namespace {

// Indexed by the code itself, so the order is fixed; slot 0 is null because names begin at code 1.
// GetReturnCodeName bounds the index at 11, which has to grow together with the table.
const char* const kReturnCodeNames[] = {
    nullptr,
    "LOGGING_RC_INTERNAL",
    "LOGGING_RC_INVALID_PARAM",
    "LOGGING_RC_REMOVE_CONSOLIDATED",
    "LOGGING_RC_ENDLESS_LOOP",
    "LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS",
    "LOGGING_RC_CHANNEL_DOES_NOT_EXIST",
    "LOGGING_RC_UNSUPPORTED_BACKEND_TYPE",
    "LOGGING_RC_NO_SUCH_PROPERTY",
    "LOGGING_RC_PROPERTY_TYPE_MISMATCH",
    "LOGGING_RC_NO_ACCESS",
    "LOGGING_RC_READ_ONLY",
};

struct LevelName {
    int32_t level;
    const char* name;
    // In lower case, because the text is lowered before it is compared; a null fills an unused
    // slot and is skipped.
    const char* spellings[2];
};
const LevelName kLevels[] = {
    {LOG_LEVEL_DEBUG_TRACE, "DEBUG_TRACE", {"debug_trace", "debug"}},
    {LOG_LEVEL_INFORMATION, "INFORMATION", {"information", "info"}},
    {LOG_LEVEL_WARNING, "WARNING", {"warning", "warn"}},
    {LOG_LEVEL_ERROR_TRACE, "ERROR_TRACE", {"error_trace", "error"}},
    {LOG_LEVEL_CRITICAL_ERROR, "CRITICAL_ERROR", {"critical_error", "critical"}},
    {LOG_LEVEL_BLOCKED, "BLOCKED", {"blocked", nullptr}},
};

struct FlagName {
    const char* name;
    uint32_t value;
    const char* spellings[3];
};
// In the order the names are rendered.
const FlagName kFlags[] = {
    {"OF_TIMESTAMP", OF_TIMESTAMP, {"of_timestamp", "timestamp", nullptr}},
    {"OF_TZD", OF_TZD, {"of_tzd", "tzd", nullptr}},
    {"OF_PNAME", OF_PNAME, {"of_pname", "pname", nullptr}},
    {"OF_PID", OF_PID, {"of_pid", "pid", nullptr}},
    {"OF_TID", OF_TID, {"of_tid", "tid", nullptr}},
    {"OF_SIGNATURE", OF_SIGNATURE, {"of_signature", "signature", "sign"}},
    {"OF_DUMPERROR", OF_DUMPERROR, {"of_dumperror", "dumperror", nullptr}},
    {"OF_DUMPLINE", OF_DUMPLINE, {"of_dumpline", "dumpline", nullptr}},
    {"OF_DUMPFUNCTION", OF_DUMPFUNCTION, {"of_dumpfunction", "dumpfunction", nullptr}},
    {"OF_NOLF", OF_NOLF, {"of_nolf", "nolf", nullptr}},
    {"OF_HIGHLIGHT", OF_HIGHLIGHT, {"of_highlight", "highlight", nullptr}},
    {"OF_DEBUG", OF_DEBUG, {"of_debug", "debug", nullptr}},
    {"OF_NOSTDERR", OF_NOSTDERR, {"of_nostderr", "nostderr", nullptr}},
    {"OF_NATIVE_EOL", OF_NATIVE_EOL, {"of_eol", "eol", nullptr}},
};

// Mirrors the output-flag mask of the back-end base: numbers given as flags
// keep only the configurable bits.
constexpr uint32_t kConfigurableBits = 0x303FFC;

// The colour bits of black, red, green, yellow, blue, magenta, cyan, white.
const WORD kColourBits[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool StartsWith(const char* text, const char* prefix)
{
    // A text shorter than the prefix ends the loop too: its NUL differs from the prefix character
    // at that place, so nothing behind it is read.
    for (; *prefix != '\0'; ++text, ++prefix)
        if (*text != *prefix)
            return false;
    return true;
}

std::string ModuleFileName()
{
    char path[MAX_PATH + 1] = {};
    // A null module asks for the running program's file. The length is 0 on failure, which gives
    // an empty string, and a longer path comes back cut to MAX_PATH characters.
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, std::min<DWORD>(length, MAX_PATH));
}

}  // namespace

std::string GetReturnCodeName(int32_t code)
{
    if (code >= 1 && code <= 11)
        return kReturnCodeNames[code];
    return std::to_string(code);
}

std::string GetLevelName(int32_t level)
{
    for (const LevelName& entry : kLevels)
        if (entry.level == level)
            return entry.name;
    return {};
}

std::string GetBackendTypeName(int32_t type)
{
    switch (type) {
    case LOG_BACKEND_NULL: return "null";
    case LOG_BACKEND_DEBUGGER: return "debugger";
    case LOG_BACKEND_CONSOLE: return "console";
    case LOG_BACKEND_FILE: return "file";
    case LOG_BACKEND_CUSTOM: return "custom";
    case LOG_BACKEND_LOGSCOPE: return "logscope";
    case LOG_BACKEND_GATE: return "gate";
    case LOG_BACKEND_FILEFOLDER: return "filefolder";
    case LOG_BACKEND_SHAREDFILE: return "sharedfile";
    default: return {};
    }
}

std::string GetOutputFlagNames(uint32_t flags)
{
    std::string out;
    for (const FlagName& entry : kFlags) {
        if ((flags & entry.value) == 0)
            continue;
        if (!out.empty())
            out += " | ";
        out += entry.name;
    }
    return out.empty() ? "<none>" : out;
}

bool ParseLevel(const std::string& text, int32_t& level)
{
    const std::string lower = Common::LowerAscii(text);
    for (const LevelName& entry : kLevels)
        for (const char* spelling : entry.spellings)
            if (spelling != nullptr && lower == spelling) {
                level = entry.level;
                return true;
            }
    return false;
}

// Adds to `flags` and clears nothing, so several calls can build up one value. Names are tried
// before numbers. An empty text counts as the number 0 and succeeds without adding a bit.
bool ParseOutputFlag(const std::string& text, uint32_t& flags)
{
    const std::string lower = Common::LowerAscii(text);
    for (const FlagName& entry : kFlags)
        for (const char* spelling : entry.spellings)
            if (spelling != nullptr && lower == spelling) {
                flags |= entry.value;
                return true;
            }
    int32_t number = 0;
    if (!ParseNumber(text, number))
        return false;
    // The mask drops the bits outside it: 7 adds just 4.
    flags |= static_cast<uint32_t>(number) & kConfigurableBits;
    return true;
}

// Accepts decimal, 0x1F and 1Fh, and an empty text as 0. `value` is left alone on failure.
bool ParseNumber(const std::string& text, int32_t& value)
{
    if (text.empty()) {
        value = 0;
        return true;
    }
    const char* start = text.c_str();
    int base = 10;
    bool suffix = false;
    // The prefix is tested first, so 0x1Fh does not count as having a suffix; its h is then left
    // over and the text is refused.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        start += 2;
        base = 16;
    } else if (text.back() == 'h' || text.back() == 'H') {
        base = 16;
        suffix = true;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it, so an older ERANGE would be taken for
    // this one.
    errno = 0;
    // 64-bit conversion on every platform, so 32-bit words keep their bits.
    const long long parsed = std::strtoll(start, &end, base);
    if (suffix && (*end == 'h' || *end == 'H'))
        ++end;
    if (end != text.c_str() + text.size())
        return false;
    // Numbers are 32-bit words: hexadecimal values up to 0xFFFFFFFF keep
    // their bits, anything wider does not fit.
    if (errno == ERANGE || parsed < INT32_MIN || parsed > static_cast<long long>(UINT32_MAX))
        return false;
    // The detour through uint32_t keeps the bits: 0xFFFFFFFF becomes -1, and -1 stays -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(parsed));
    return true;
}

bool ParseBool(const std::string& text)
{
    const std::string lower = Common::LowerAscii(text);
    return lower == "1" || lower == "yes" || lower == "true";
}

int32_t ParseCompressMode(const std::string& text)
{
    if (ParseBool(text))
        return 1;
    return Common::LowerAscii(text) == "old" ? 2 : 0;
}

// Scans once and expands the templates whose bit is set in `mask`. A known template outside the
// mask is copied as it stands and its bit is reported in `unresolved`, so a later call with a
// wider mask can still fill it in. Inserted text is not scanned again, because `i` moves on in the
// source text.
std::string ExpandNameTemplates(const std::string& text, uint32_t mask, const char* target, uint32_t& unresolved)
{
    unresolved = 0;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char* here = text.c_str() + i;
        if (*here == '{') {
            if (StartsWith(here, "{pid}")) {
                if (mask & kTemplatePid) {
                    out += std::to_string(::GetCurrentProcessId());
                    i += 5;
                    continue;
                }
                unresolved |= kTemplatePid;
            } else if (StartsWith(here, "{pname}")) {
                if (mask & kTemplatePname) {
                    out += StripExtension(GetExecutableName());
                    i += 7;
                    continue;
                }
                unresolved |= kTemplatePname;
            } else if (StartsWith(here, "{date}")) {
                if (mask & kTemplateDate) {
                    const __time64_t now = _time64(nullptr);
                    std::tm local{};
                    _localtime64_s(&local, &now);
                    char date[64];
                    const size_t length = std::strftime(date, sizeof date, "%Y-%m-%d-%H-%M-%S", &local);
                    out.append(date, length);
                    i += 6;
                    continue;
                }
                unresolved |= kTemplateDate;
            } else if (StartsWith(here, "{target}")) {
                if (mask & kTemplateTarget) {
                    out += target != nullptr ? target : "0";
                    i += 8;
                    continue;
                }
                unresolved |= kTemplateTarget;
            }
        }
        // Also the path for a template not expanded above: its '{' is copied here and the rest
        // follows one character at a time.
        out += *here;
        ++i;
    }
    return out;
}

std::string GetExecutableDirectory()
{
    const std::string path = ModuleFileName();
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string GetExecutableName()
{
    const std::string path = ModuleFileName();
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StripExtension(const std::string& text)
{
    const size_t dot = text.rfind('.');
    return dot == std::string::npos ? text : text.substr(0, dot);
}

std::string FormatNameValue(const std::string& name, const std::string& value, bool trailingComma)
{
    std::string out = name + "=" + value;
    if (trailingComma)
        out += ",";
    return out;
}

std::string FormatNameValue(const std::string& name, uint64_t value, bool trailingComma)
{
    // to_string makes the argument a std::string, which selects the overload above; passing the
    // number on would call this one again.
    return FormatNameValue(name, std::to_string(value), trailingComma);
}

// Reads an escape such as ESC[1;31m, where 0 to 8 is the attribute, 30 to 37 the foreground and 40
// to 47 the background; a later number replaces an earlier one of its kind. The example gives
// attribute 1, foreground 31 and background -1, meaning none. `text` moves behind the sequence on
// success and stays put on failure, while the three results may have been changed by then.
bool ParseColourEscape(const char*& text, int32_t& attribute, int32_t& foreground, int32_t& background)
{
    const char* p = text;
    if (p == nullptr || p[0] != '\x1B' || p[1] != '[')
        return false;
    p += 2;
    attribute = 0;
    foreground = -1;
    background = -1;
    for (;;) {
        if (*p == '\0') {
            text = p;
            return true;
        }
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        int32_t number = 0;
        // More than four digits is no colour code; stop before overflowing.
        for (int digits = 0; std::isdigit(static_cast<unsigned char>(*p)); ++p, ++digits) {
            if (digits == 4)
                return false;
            number = number * 10 + (*p - '0');
        }
        if (number >= 0 && number <= 8)
            attribute = number;
        else if (number >= 30 && number <= 37)
            foreground = number;
        else if (number >= 40 && number <= 47)
            background = number;
        else
            return false;
        if (*p == ';') {
            ++p;
            continue;
        }
        if (*p == 'm') {
            text = p + 1;
            return true;
        }
        return false;
    }
}

ConsoleColours::ConsoleColours(bool toStdErr)
{
    const HANDLE handle = ::GetStdHandle(toStdErr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // Fails when the stream goes to a file or a pipe. `inert_` is cleared below, after both
    // checks, since Apply needs a console handle and its starting colours.
    if (!::GetConsoleScreenBufferInfo(handle, &info))
        return;
    handle_ = handle;
    inert_ = false;
    initial_ = info.wAttributes;
    current_ = info.wAttributes;
}

void ConsoleColours::Apply(const char* escape)
{
    if (inert_)
        return;
    // A null escape stands for the reset sequence.
    const char* text = escape != nullptr ? escape : "\033[0m";
    int32_t attribute = 0;
    int32_t foreground = -1;
    int32_t background = -1;
    if (!ParseColourEscape(text, attribute, foreground, background))
        return;
    if (attribute == 0 && foreground < 0 && background < 0) {
        ::SetConsoleTextAttribute(handle_, initial_);
        return;
    }
    if (foreground < 0 && background < 0)
        return;
    // Starts from the colours last set, so a sequence that names just a foreground leaves the
    // background as it is.
    WORD attributes = current_;
    if (foreground >= 0) {
        // The low four bits are the foreground, with 0x8 for intensity. With 0x07 current,
        // ESC[1;31m gives 0x00 | 0x4 | 0x8 = 0x0C, bright red.
        attributes = static_cast<WORD>((attributes & ~0x0F) | kColourBits[foreground - 30] | (attribute == 1 ? 0x8 : 0));
    }
    if (background >= 0) {
        // The same for the background, four bits higher: 44 gives 0x10, and 0x90 with attribute 1.
        attributes = static_cast<WORD>((attributes & ~0xF0) | (kColourBits[background - 40] << 4) |
                                       (attribute == 1 ? 0x80 : 0));
    }
    ::SetConsoleTextAttribute(handle_, attributes);
    current_ = attributes;
}

}  // namespace Logging
