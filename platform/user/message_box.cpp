// Message boxes on a machine with nobody at the screen: recorded in the
// machine root and answered from the answers a test scripted there.
#include "winsim/user.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "winsim/errors.h"
#include "winsim/kernel.h"
#include "winsim/machine.h"
#include "win32/locked_file.h"
#include "win32/text.h"

namespace {

using winsim::LockedFile;

constexpr char kRecordFile[] = "message-boxes.log";
// One answer per line, a name or a decimal number, with the next box's answer on top.
constexpr char kAnswerFile[] = "message-box-answers.txt";
// Only the existence of this file counts; its content is not read.
constexpr char kInvisibleMarker[] = "window-station-invisible";
constexpr DWORD kConsoleSession = 1;

// The window station handle: any non-null value that is ours.
int g_windowStation;

struct AnswerName {
    const char* name;
    int id;
};
// Names are upper case without the ID prefix, because ParseAnswer brings a word to that form
// before comparing.
constexpr AnswerName kAnswerNames[] = {
    {"OK", IDOK},         {"CANCEL", IDCANCEL}, {"ABORT", IDABORT},     {"RETRY", IDRETRY}, {"IGNORE", IDIGNORE},
    {"YES", IDYES},       {"NO", IDNO},         {"TIMEOUT", IDTIMEOUT}, {"ASYNC", IDASYNC},
};

// The buttons of a box of this style; empty for a button set we do not serve.
std::vector<int> Buttons(UINT style)
{
    // The mask drops icon and default-button bits: style 0x24 (MB_YESNO with a question icon)
    // leaves 4, MB_YESNO.
    switch (style & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {};
    }
}

// The answer of a box that nobody answers: the one that leaves things as they are.
int UnattendedAnswer(UINT style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_ABORTRETRYIGNORE: return IDIGNORE;
    case MB_YESNO: return IDNO;
    // Reached for the sets that have a Cancel button. ShowBox turns away unknown sets before it
    // asks, so the answer is one of the box's own buttons.
    default: return IDCANCEL;
    }
}

// Reads a trimmed word as a positive decimal number or as a button name in any case, with or
// without ID: "idyes" becomes "IDYES", then "YES", and gives IDYES. The word is taken by value
// because it is changed in place.
std::optional<int> ParseAnswer(std::string word)
{
    if (word.empty())
        return std::nullopt;
    if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        char* end = nullptr;
        const long value = std::strtol(word.c_str(), &end, 10);
        // Zero is refused because ShowBox returns 0 for failure. The first test refuses trailing
        // characters, as in "6x"; the upper bound keeps the cast to int from losing bits.
        if (*end != '\0' || value <= 0 || value > 0x7FFFFFFF)
            return std::nullopt;
        return static_cast<int>(value);
    }
    for (char& c : word)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string_view name = word.starts_with("ID") ? std::string_view(word).substr(2) : std::string_view(word);
    for (const AnswerName& entry : kAnswerNames)
        if (name == entry.name)
            return entry.id;
    return std::nullopt;
}

// Strips blanks at both ends and keeps inner ones. The carriage return is included so that a list
// with CRLF line ends reads the same.
std::string Trim(const std::string& line)
{
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

// None lets ShowBox fall back to its own answer, while Unreadable makes the box fail. The answer
// parameter is written only for Answer.
enum class Scripted { None, Answer, Unreadable };

// Takes the first scripted answer off the machine's list.
Scripted TakeScriptedAnswer(int& answer)
{
    // Opened without O_CREAT, so a machine with no list simply has no scripted answer. The same
    // object stays open from the read to the rewrite; splitting the two would let another box take
    // the same first line in between.
    LockedFile file(winsim::MachinePath(kAnswerFile), O_RDWR);
    if (file.Fd() < 0)
        return Scripted::None;
    std::istringstream lines(file.ReadAll());
    std::string line;
    std::string first;
    std::string rest;
    bool taken = false;
    while (std::getline(lines, line)) {
        const std::string word = Trim(line);
        if (word.empty())
            continue;
        if (!taken) {
            first = word;
            taken = true;
        } else {
            rest += word + "\n";
        }
    }
    if (!taken)
        return Scripted::None;
    // The list is rewritten before the word is parsed, so an unreadable answer is used up too and
    // does not block later boxes. Emptying the file first matters because the rest is shorter than
    // what was there, and going back to offset 0 keeps the write from leaving a gap of zero bytes.
    if (::ftruncate(file.Fd(), 0) == 0) {
        ::lseek(file.Fd(), 0, SEEK_SET);
        file.WriteAll(rest);
    }
    const std::optional<int> parsed = ParseAnswer(first);
    if (!parsed)
        return Scripted::Unreadable;
    answer = *parsed;
    return Scripted::Answer;
}

void Record(const char* api, DWORD session, UINT style, int answer, const std::string& caption,
            const std::string& text)
{
    // The longest result is 35 characters and a terminator: four tabs, ten digits, ten for the
    // hexadecimal style and eleven for a signed answer.
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "\t%u\t0x%08X\t%d\t", static_cast<unsigned>(session),
                  static_cast<unsigned>(style), answer);
    // Six fields separated by five tabs, the layout RecordedMessageBoxes expects. Caption and text
    // are escaped because a raw tab or newline in them would break that split.
    const std::string line = std::string(api) + numbers + winsim::EscapeField(caption) + "\t" + winsim::EscapeField(text) + "\n";
    LockedFile file(winsim::MachinePath(kRecordFile), O_WRONLY | O_CREAT | O_APPEND);
    // A log that cannot be opened is passed over: the box still gets its answer.
    if (file.Fd() >= 0)
        file.WriteAll(line);
}

// Shows one box: records it and gives back its answer (0 with the last error
// set when the scripted answer is unreadable or not one of the box's buttons).
int ShowBox(const char* api, DWORD session, UINT style, bool mayTimeOut, const std::string& caption,
            const std::string& text)
{
    const std::vector<int> buttons = Buttons(style);
    int answer = 0;
    DWORD error = ERROR_SUCCESS;
    if (buttons.empty()) {
        // An unknown button set fails before the list is touched, so the scripted answer waits for
        // the next box.
        error = ERROR_INVALID_PARAMETER;
    } else {
        switch (TakeScriptedAnswer(answer)) {
        case Scripted::None:
            answer = mayTimeOut ? IDTIMEOUT : UnattendedAnswer(style);
            break;
        case Scripted::Unreadable:
            answer = 0;
            error = ERROR_INVALID_DATA;
            break;
        case Scripted::Answer: {
            // IDTIMEOUT is no button, so it is accepted only from a box that may time out. A
            // scripted OK for an MB_YESNO box ends as 0 with ERROR_INVALID_DATA, and is used up.
            bool valid = mayTimeOut && answer == IDTIMEOUT;
            for (const int button : buttons)
                valid = valid || button == answer;
            if (!valid) {
                answer = 0;
                error = ERROR_INVALID_DATA;
            }
            break;
        }
        }
    }
    // Failed boxes are recorded too, with answer 0. The last error is set afterwards so that
    // nothing done while recording can replace it.
    Record(api, session, style, answer, caption, text);
    if (answer == 0)
        ::SetLastError(error);
    return answer;
}

// A text of a byte length given as Windows does (UTF-16 units on Windows,
// whole wchar_t here); a trailing terminator is not part of the text.
std::string SizedWideText(const wchar_t* text, DWORD bytes)
{
    if (text == nullptr)
        return std::string();
    // The division drops an incomplete last character: with a four-byte wchar_t, 14 bytes give 3
    // characters. The length alone bounds the text, so it needs no terminator.
    size_t count = bytes / sizeof(wchar_t);
    while (count > 0 && text[count - 1] == L'\0')
        --count;
    return winsim::WideToUtf8(std::wstring_view(text, count));
}

}  // namespace

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    // No time-out is possible here, so a scripted IDTIMEOUT is refused. A null caption becomes
    // "Error", as on Windows.
    return ShowBox("MessageBoxA", 0, type, false, caption != nullptr ? caption : "Error",
                   text != nullptr ? text : "");
}

int WINAPI MessageBoxExW(HWND, LPCWSTR text, LPCWSTR caption, UINT type, WORD)
{
    return ShowBox("MessageBoxExW", 0, type, false,
                   caption != nullptr ? winsim::WideToUtf8(std::wstring_view(caption)) : "Error",
                   text != nullptr ? winsim::WideToUtf8(std::wstring_view(text)) : "");
}

HWINSTA WINAPI GetProcessWindowStation()
{
    // The address serves as the handle, and GetUserObjectInformationA compares against it; the
    // integer's value is not used.
    return &g_windowStation;
}

BOOL WINAPI GetUserObjectInformationA(HANDLE object, int index, PVOID info, DWORD length, LPDWORD needed)
{
    if (object != &g_windowStation) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (index != UOI_FLAGS) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Written before the buffer is checked, so a caller can pass a null buffer to learn the size
    // and then call again.
    if (needed != nullptr)
        *needed = sizeof(USEROBJECTFLAGS);
    if (info == nullptr || length < sizeof(USEROBJECTFLAGS)) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Looked up on each call, so a change by SetWindowStationVisible shows at once.
    const bool visible = ::access(winsim::MachinePath(kInvisibleMarker).c_str(), F_OK) != 0;
    USEROBJECTFLAGS flags{};
    flags.fInherit = FALSE;
    flags.fReserved = FALSE;
    flags.dwFlags = visible ? WSF_VISIBLE : 0;
    std::memcpy(info, &flags, sizeof flags);
    return TRUE;
}

DWORD WINAPI WTSGetActiveConsoleSessionId()
{
    return kConsoleSession;
}

BOOL WINAPI WTSSendMessageW(HANDLE server, DWORD sessionId, LPWSTR title, DWORD titleLength, LPWSTR message,
                            DWORD messageLength, DWORD style, DWORD timeout, DWORD* response, BOOL wait)
{
    if (server != WTS_CURRENT_SERVER_HANDLE || sessionId != kConsoleSession || response == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A time-out counts only when the caller waits. Without waiting, the box still takes and
    // records a real answer, but the caller is given IDASYNC.
    const int answer = ShowBox("WTSSendMessageW", sessionId, style, wait && timeout != 0,
                               SizedWideText(title, titleLength), SizedWideText(message, messageLength));
    // ShowBox has already set the last error, and the response is left untouched.
    if (answer == 0)
        return FALSE;
    *response = wait ? static_cast<DWORD>(answer) : IDASYNC;
    return TRUE;
}

// Reads back the lines Record wrote, oldest first. A missing log gives an empty list.
std::vector<winsim::MessageBoxRecord> winsim::RecordedMessageBoxes()
{
    std::vector<MessageBoxRecord> records;
    std::ifstream in(MachinePath(kRecordFile));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        // The last field has no tab after it, so the loop leaves it to be added here.
        fields.push_back(line.substr(start));
        // Lines that do not split into exactly six fields are skipped.
        if (fields.size() != 6)
            continue;
        MessageBoxRecord record;
        record.api = fields[0];
        record.session = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
        // Base 16 accepts the 0x prefix that Record writes.
        record.style = static_cast<UINT>(std::strtoul(fields[2].c_str(), nullptr, 16));
        record.answer = static_cast<int>(std::strtol(fields[3].c_str(), nullptr, 10));
        record.caption = winsim::UnescapeField(fields[4]);
        record.text = winsim::UnescapeField(fields[5]);
        records.push_back(std::move(record));
    }
    return records;
}

// Adds to the end of the list, so answers from earlier calls are used first. Values are not
// checked here: a 0 or a negative number makes the box that takes it fail as unreadable.
void winsim::ScriptMessageBoxAnswers(const std::vector<int>& answers)
{
    std::string lines;
    for (const int answer : answers)
        lines += std::to_string(answer) + "\n";
    LockedFile file(MachinePath(kAnswerFile), O_WRONLY | O_CREAT | O_APPEND);
    if (file.Fd() >= 0)
        file.WriteAll(lines);
}

void winsim::SetWindowStationVisible(bool visible)
{
    const std::string marker = MachinePath(kInvisibleMarker);
    if (visible) {
        ::unlink(marker.c_str());
    } else {
        // Opening the stream creates the empty marker, and the end of the block closes it.
        std::ofstream touch(marker);
    }
}
