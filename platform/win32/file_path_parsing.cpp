// The path parsing of CreateFileW: checks each name as Windows does, splits
// off a stream suffix and resolves the path to the host's file, matching
// existing names case-insensitively.
#include "win32/file_path_parsing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "win32/file_handle.h"
#include "win32/file_metadata.h"
#include "win32/file_paths.h"
#include "win32/text.h"
#include "win32/text_case.h"
#include "winsim/machine.h"

namespace {

// ParsePath sorts a name into null device, share path or drive path, and fills a ParsedPath for
// the caller. Both path kinds go through SplitComponents and CheckComponents, so separators,
// stream suffixes and forbidden characters are settled before names are matched on the host. They
// part after that: a share path is walked here with MatchEntry, while a drive path is rebuilt as
// Windows text and given to ToHostPath. The fields are filled along the way, so after a false
// return they may be partly set and only the error counts.
constexpr size_t kMaxComponent = 255;

bool BadNameChar(wchar_t c)
{
    // Colon and slashes are left out because their meaning depends on the place; the callers test
    // for them.
    return c < 32 || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*';
}

// "NUL" and "NUL.ext" name the null device in any folder of a Win32 path.
bool IsNulName(const std::wstring& component)
{
    // Cutting at the first dot comes before trimming, so "nul .txt" gives "NUL " and then "NUL",
    // while "null" stays different. Without a dot the whole name is taken.
    std::wstring base = winsim::Upper(component.substr(0, component.find(L'.')));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    return base == L"NUL";
}

// Empty pieces are dropped, so "\a\\b\" gives {"a", "b"}; a caller that needs the leading or
// trailing separator must look at the text itself. In a literal path "/" does not split.
std::vector<std::wstring> SplitComponents(const std::wstring& text, bool literal)
{
    std::vector<std::wstring> parts;
    std::wstring current;
    for (wchar_t c : text) {
        if (c == L'\\' || (!literal && c == L'/')) {
            if (!current.empty())
                parts.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next
            // component is collected.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

// Checks the components, splits a stream suffix off the last one and, for a
// normalised (non-"\\?\") path, trims trailing dots and spaces of the last.
bool CheckComponents(std::vector<std::wstring>& parts, bool literal, std::wstring& stream, DWORD& error)
{
    // Set ahead for every early return below. It stays set on success too, so callers must go by
    // the return value.
    error = ERROR_INVALID_NAME;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::wstring& part = parts[i];
        const bool last = i + 1 == parts.size();
        if (last) {
            const size_t colon = part.find(L':');
            if (colon != std::wstring::npos) {
                std::wstring rest = part.substr(colon + 1);
                part.resize(colon);
                // "a.txt:s:$DATA" leaves "s:$DATA" here and ends as stream "s"; "a.txt::$DATA"
                // ends as the empty, unnamed stream. A further colon would be part of the type and
                // fail the comparison, so none is left in the stream name.
                const size_t typeColon = rest.find(L':');
                if (typeColon != std::wstring::npos) {
                    if (winsim::Upper(rest.substr(typeColon + 1)) != L"$DATA")
                        return false;
                    rest.resize(typeColon);
                } else if (rest.empty()) {
                    return false;  // "file:" names nothing
                }
                // A slash can still be here when the path is literal, since it did not split the
                // components.
                for (wchar_t c : rest)
                    if (BadNameChar(c) || c == L'/' || c == L'\\')
                        return false;
                if (rest.size() > kMaxComponent)
                    return false;
                stream = rest;
            }
            // Runs after the stream is cut off, so the dot in "a.:s" is trimmed as well. "." and
            // ".." are spared because they are resolved as folders later.
            if (!literal && part != L"." && part != L"..") {
                while (!part.empty() && (part.back() == L'.' || part.back() == L' '))
                    part.pop_back();
            }
            // Splitting yields no empty components, so this catches what the steps above emptied:
            // ":s" or "...".
            if (part.empty())
                return false;
        }
        // The last component has lost its colon by now, so the colon test refuses one in a folder
        // name, as in "a:b\c".
        for (wchar_t c : part)
            if (BadNameChar(c) || c == L':')
                return false;
        if (part.size() > kMaxComponent)
            return false;
    }
    return true;
}

// Each component gets a leading backslash: {"a", "b"} gives "\a\b", ready to follow "C:", and no
// components give an empty text.
std::wstring JoinComponents(const std::vector<std::wstring>& parts)
{
    std::wstring out;
    for (const auto& part : parts) {
        out += L'\\';
        out += part;
    }
    return out;
}

}  // namespace

namespace winsim::files {

bool IsDriveSpec(const std::wstring& text, size_t at)
{
    // The length test must come first, as it guards both indexes. iswalpha may accept letters
    // beyond ASCII, which the last test rules out.
    return text.size() >= at + 2 && text[at + 1] == L':' && std::iswalpha(text[at]) && text[at] < 128;
}

// The existing entry of `folder` whose name equals `name` ignoring case, or
// `name` itself when there is none.
std::string MatchEntry(const std::string& folder, const std::string& name)
{
    struct stat st;
    // An exact name wins over entries differing only in case and saves the listing. lstat does not
    // follow links, so a dangling link counts as existing.
    if (::lstat((folder + "/" + name).c_str(), &st) == 0)
        return name;
    std::string found = name;
    if (DIR* list = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(list))
            if (winsim::EqualsNoCase(std::string_view(entry->d_name), name)) {
                // Copied before closedir, which ends the life of the entry.
                found = entry->d_name;
                break;
            }
        ::closedir(list);
    }
    return found;
}

// Resolves a path of CreateFileW; false with the Win32 error in `error`.
bool ParsePath(const std::wstring& name, ParsedPath& parsed, DWORD& error)
{
    // The limit applies to the full path: below a 240-character current folder, an 18-character
    // name makes 259 and passes, while 19 makes 260 and fails. "\\?\" paths are exempt.
    if (name.empty() || winsim::PathTooLong(name.c_str(), MAX_PATH)) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    const std::wstring upper = winsim::Upper(name);
    // Must precede the prefix tests, since the "\\.\" branch below refuses every name that reaches
    // it.
    if (upper == L"\\\\.\\NUL" || upper == L"NUL") {
        parsed.nullDevice = true;
        return true;
    }
    bool literal = false;
    std::wstring rest = name;
    bool unc = false;
    // "\\?\" and "\\.\" also start with two separators, so both are tested before the UNC branch,
    // which would take "?" or "." for a server.
    if (name.size() >= 4 && name.compare(0, 4, L"\\\\?\\") == 0) {
        literal = true;
        rest = name.substr(4);
        if (rest.size() >= 4 && winsim::Upper(rest.substr(0, 4)) == L"UNC\\") {
            unc = true;
            rest = rest.substr(4);
        } else if (!IsDriveSpec(rest, 0)) {
            error = ERROR_FILE_NOT_FOUND;  // volume and device names are not served
            return false;
        }
    } else if (name.size() >= 4 && name.compare(0, 4, L"\\\\.\\") == 0) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    } else if (name.size() >= 2 && winsim::IsSeparator(name[0]) && winsim::IsSeparator(name[1])) {
        unc = true;
        rest = name.substr(2);
    }
    // Noted now because SplitComponents drops the trailing separator.
    parsed.trailingSeparator = !rest.empty() && (rest.back() == L'\\' || (!literal && rest.back() == L'/'));

    if (unc) {
        std::vector<std::wstring> parts = SplitComponents(rest, literal);
        if (parts.size() < 2) {
            error = ERROR_BAD_PATHNAME;
            return false;
        }
        const std::wstring server = parts[0];
        const std::wstring share = parts[1];
        // Only names below the share are left to check; with none, the path means the share's own
        // folder.
        parts.erase(parts.begin(), parts.begin() + 2);
        if (!parts.empty() && !CheckComponents(parts, literal, parsed.stream, error))
            return false;
        std::string folder;
        if (!winsim::ResolveNetworkShare(server, share, folder)) {
            error = ::GetLastError();
            return false;
        }
        if (!parts.empty() && !literal && IsNulName(parts.back())) {
            parsed.nullDevice = true;
            return true;
        }
        // The share's folder stands in for a drive root: names below it are
        // matched case-insensitively, and ".." never climbs above it.
        std::vector<std::string> kept;
        for (const auto& part : parts) {
            if (part == L".")
                continue;
            if (part == L"..") {
                // "a\..\..\b" keeps just "b": the second ".." finds nothing left to remove.
                if (!kept.empty())
                    kept.pop_back();
                continue;
            }
            kept.push_back(winsim::WideToUtf8(part));
        }
        parsed.host = folder;
        // Each name is looked up in the folder matched so far, so the order counts: a parent must
        // have its real spelling before its child can be found.
        for (const auto& part : kept)
            parsed.host += "/" + MatchEntry(parsed.host, part);
        // Built from the kept names, not the matched ones, so a share path shows the caller's
        // case.
        std::wstring shown;
        for (const auto& part : kept)
            shown += L"\\" + winsim::Utf8ToWide(part);
        parsed.windowsPath = L"\\\\" + server + L"\\" + share + shown;
        if (!parsed.stream.empty())
            parsed.windowsPath += L":" + parsed.stream;
        return true;
    }

    std::wstring prefix;
    std::wstring body = rest;
    if (IsDriveSpec(rest, 0)) {
        prefix = rest.substr(0, 2);
        body = rest.substr(2);
        const char letter = static_cast<char>(winsim::UpperChar(rest[0]));
        if (!winsim::DriveExists(letter)) {
            error = ERROR_PATH_NOT_FOUND;
            return false;
        }
        parsed.drive = letter;
        // "C:name" lies below the current directory when that is on C:.
        const std::wstring current = winsim::CurrentFolder();
        // With "C:\work" current, "C:f.txt" becomes "\work\f.txt". When another drive is current
        // the body stays as it is and ends up below the root of its own drive.
        if (!literal && !body.empty() && !winsim::IsSeparator(body[0]) && winsim::UpperChar(current[0]) == static_cast<wchar_t>(letter))
            body = current.substr(2) + L"\\" + body;
    }
    std::vector<std::wstring> parts = SplitComponents(body, literal);
    if (!parts.empty() && !CheckComponents(parts, literal, parsed.stream, error))
        return false;
    // Decided before the host lookup, so the folder in "C:\x\nul" need not exist. In a literal
    // path "nul" is an ordinary name.
    if (!parts.empty() && !literal && IsNulName(parts.back())) {
        parsed.nullDevice = true;
        return true;
    }
    const bool rooted = !body.empty() && winsim::IsSeparator(body[0]);
    std::wstring cleaned = prefix;
    if (!prefix.empty()) {
        cleaned += JoinComponents(parts);
        // A bare "C:" would be read by ToHostPath as the current folder when that is on C:, not as
        // the root.
        if (parts.empty())
            cleaned += L"\\";
    } else if (rooted) {
        cleaned = JoinComponents(parts);
    } else {
        std::wstring joined = JoinComponents(parts);
        // The first backslash is dropped, since it would turn a relative path into a rooted one.
        cleaned = joined.empty() ? L"." : joined.substr(1);
    }
    // Still resolves "." and ".." and matches case. Missing names on the machine's drives are
    // kept, so a file yet to be created passes.
    if (!winsim::ToHostPath(cleaned.c_str(), parsed.host)) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    // A path without a drive letter takes it from the host folder: the "c" after "drive_" gives
    // 'C'. A host path elsewhere leaves the drive at 0.
    if (parsed.drive == 0 && parsed.host.rfind(winsim::MachinePath("drive_"), 0) == 0) {
        const size_t at = winsim::MachinePath("drive_").size();
        if (at < parsed.host.size())
            parsed.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(parsed.host[at])));
    }
    // Made from the host path, so existing names appear as they are stored, whatever case the
    // caller used.
    parsed.windowsPath = winsim::WindowsPathOfHost(parsed.host);
    if (!parsed.stream.empty())
        parsed.windowsPath += L":" + parsed.stream;
    return true;
}

}  // namespace winsim::files
