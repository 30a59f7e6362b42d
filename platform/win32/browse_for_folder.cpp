// The folder picker of a machine with nobody at the screen: each picker is
// recorded in the machine root and answered from the answers a test
// scripted there. The chosen folder goes through the desktop folder's own
// parsing, so the list handed out is the one the shell makes for that path.
#include "winsim/shell_browse.h"
#include "winsim/folder_picker_control.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include "winsim/machine.h"
#include "win32/locked_file.h"
#include "win32/text.h"

namespace {

using winsim::LockedFile;

// ScriptFolderPickerAnswers appends to this file and TakeAnswer consumes it from the front, so
// answers are used in the order they were scripted.
constexpr char kAnswerFile[] = "folder-picker-answers.txt";
constexpr char kRecordFile[] = "folder-pickers.log";
// The caller of the picker gets null for a refused answer just as for a cancelled one; only this
// word in the record tells the two apart.
constexpr wchar_t kRefused[] = L"refused";

// A line made up of spaces, tabs and carriage returns alone gives an empty string.
std::string Trim(const std::string& line)
{
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

// Takes the first scripted answer off the machine's list; none when the list
// is empty or missing.
std::optional<std::wstring> TakeAnswer()
{
    const std::optional<std::string> line = winsim::TakeFirstLine(winsim::MachinePath(kAnswerFile));
    if (!line)
        return std::nullopt;
    // Undoes the steps of ScriptFolderPickerAnswers in reverse order. Trimming comes first, on the
    // still escaped text, so whitespace that unescaping brings back is kept.
    return winsim::Utf8ToWide(winsim::UnescapeField(Trim(*line)));
}

// Only the answer is raised to upper case, so kCancelFolderPicker itself has to be upper case:
// "cancel" becomes "CANCEL" and matches.
bool IsCancel(const std::wstring& answer)
{
    const std::wstring_view cancel = winsim::kCancelFolderPicker;
    if (answer.size() != cancel.size())
        return false;
    for (size_t i = 0; i < answer.size(); ++i)
        if (static_cast<wchar_t>(std::towupper(answer[i])) != cancel[i])
            return false;
    return true;
}

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Whether `path` is `root` or lies below it (names compared without case).
bool IsWithin(const std::wstring& path, std::wstring root)
{
    // The closing separator makes the prefix end at a whole name. Without it the root D:\Backup
    // would also take in D:\Backup2.
    if (!root.empty() && root.back() != L'\\')
        root += L'\\';
    const std::wstring folder = Lower(path.back() == L'\\' ? path : path + L'\\');
    return folder.compare(0, root.size(), Lower(root)) == 0;
}

// The list of a folder the picker could have offered; null otherwise.
PIDLIST_ABSOLUTE ParseFolder(const std::wstring& answer, PCIDLIST_ABSOLUTE root)
{
    IShellFolder* desktop = nullptr;
    if (FAILED(::SHGetDesktopFolder(&desktop)))
        return nullptr;
    // ParseDisplayName takes a writable buffer, hence the copy of the answer.
    std::wstring name = answer;
    PIDLIST_RELATIVE list = nullptr;
    const HRESULT parsed = desktop->ParseDisplayName(nullptr, nullptr, name.data(), nullptr, &list, nullptr);
    desktop->Release();
    if (FAILED(parsed) || list == nullptr)
        return nullptr;
    wchar_t path[MAX_PATH] = {};
    // Parsing alone does not settle it, since a file can parse as well. The path has to exist on
    // disk and be a directory.
    const DWORD attributes = ::SHGetPathFromIDListW(list, path) ? ::GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    bool offered = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    wchar_t rootPath[MAX_PATH] = {};
    // A root outside the file system (Computer, Network) holds every drive
    // or share that parsed.
    if (offered && root != nullptr && ::SHGetPathFromIDListW(root, rootPath))
        offered = IsWithin(path, rootPath);
    if (!offered) {
        ::CoTaskMemFree(list);
        // The list has been freed by now; a list that is returned instead belongs to the caller,
        // who frees it with CoTaskMemFree.
        return nullptr;
    }
    return list;
}

std::wstring DisplayNameOf(PCIDLIST_ABSOLUTE list)
{
    IShellFolder* desktop = nullptr;
    if (FAILED(::SHGetDesktopFolder(&desktop)))
        return std::wstring();
    STRRET name{};
    std::wstring text;
    // The wide form hands over task memory, which is freed once copied. A failure or another form
    // of STRRET leaves the name empty.
    if (SUCCEEDED(desktop->GetDisplayNameOf(list, SHGDN_NORMAL, &name)) && name.uType == STRRET_WSTR) {
        text = name.pOleStr;
        ::CoTaskMemFree(name.pOleStr);
    }
    desktop->Release();
    return text;
}

// Writes four fields in the order RecordedFolderPickers reads them back: title, flags, owner mark,
// answer.
void Record(const BROWSEINFOW& info, const std::wstring& answer)
{
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%08X", static_cast<unsigned>(info.ulFlags));
    const std::string line =
        winsim::FieldLine({info.lpszTitle != nullptr ? std::wstring(info.lpszTitle) : std::wstring(),
                           winsim::Utf8ToWide(flags), info.hwndOwner != nullptr ? L"owned" : L"", answer});
    LockedFile file(winsim::MachinePath(kRecordFile), O_WRONLY | O_CREAT | O_APPEND);
    // A log that cannot be opened loses the record, but the picker still answers its caller.
    if (file.Fd() >= 0)
        file.WriteAll(line);
}

}  // namespace

PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderW(LPBROWSEINFOW info)
{
    if (info == nullptr)
        return nullptr;
    // Taking the answer removes it from the list, so a refused answer is used up too.
    const std::optional<std::wstring> answer = TakeAnswer();
    // A used-up list and a scripted cancel end alike and are recorded alike. Here and on refusal
    // the display-name buffer is left as the caller had it.
    if (!answer || IsCancel(*answer)) {
        Record(*info, winsim::kCancelFolderPicker);
        return nullptr;
    }
    PIDLIST_ABSOLUTE chosen = ParseFolder(*answer, info->pidlRoot);
    if (chosen == nullptr) {
        Record(*info, kRefused);
        return nullptr;
    }
    wchar_t path[MAX_PATH] = {};
    ::SHGetPathFromIDListW(chosen, path);
    if (info->pszDisplayName != nullptr) {
        const std::wstring name = DisplayNameOf(chosen);
        // The caller's buffer is taken to hold MAX_PATH characters. One is kept for the
        // terminator, which copy() does not write.
        const size_t count = std::min<size_t>(name.size(), MAX_PATH - 1);
        name.copy(info->pszDisplayName, count);
        info->pszDisplayName[count] = L'\0';
    }
    Record(*info, path);
    return chosen;
}

// Adds to answers still waiting rather than replacing them, one escaped answer to a line.
void winsim::ScriptFolderPickerAnswers(const std::vector<std::wstring>& answers)
{
    std::string lines;
    for (const auto& answer : answers)
        lines += EscapeField(WideToUtf8(answer)) + "\n";
    LockedFile file(MachinePath(kAnswerFile), O_WRONLY | O_CREAT | O_APPEND);
    if (file.Fd() >= 0)
        file.WriteAll(lines);
}

std::vector<winsim::FolderPickerRecord> winsim::RecordedFolderPickers()
{
    // Reading leaves the log in place, so a later call returns these records again. A log that
    // does not exist yet gives an empty list.
    std::vector<FolderPickerRecord> records;
    std::ifstream in(MachinePath(kRecordFile));
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = SplitFields(line);
        // A line without exactly four fields is skipped, and the ones after it are still read.
        if (fields.size() != 4)
            continue;
        FolderPickerRecord record;
        record.title = Utf8ToWide(UnescapeField(fields[0]));
        // Base 16 accepts the 0x prefix that Record writes.
        record.flags = static_cast<UINT>(std::strtoul(fields[1].c_str(), nullptr, 16));
        record.owned = fields[2] == "owned";
        record.answer = Utf8ToWide(UnescapeField(fields[3]));
        records.push_back(std::move(record));
    }
    return records;
}
