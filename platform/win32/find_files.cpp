// Directory listing: FindFirstFile/FindNextFile over a folder of the machine.
#include <windows.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "file_metadata.h"
#include "file_paths.h"
#include "text.h"
#include "text_case.h"

namespace {

// The wildcards of the DOS rules that Windows turns a pattern into.
constexpr wchar_t kDosStar = L'<';
// StartSearch refuses a leaf holding '<', '>' or '"', so in a search these characters can come
// only from DosPattern, not from the caller.
constexpr wchar_t kDosQm = L'>';
constexpr wchar_t kDosDot = L'"';

// A snapshot of one search: the names are chosen when it starts, and next is the index of the
// first one not yet tried. The object's address is the handle the caller gets.
struct Search {
    std::string folder;             // host path of the listed folder
    std::vector<std::string> names;  // matching names, in listing order
    size_t next = 0;
};

// Guards the set and also the next field of the searches in it, which NextEntry advances while
// holding it.
std::mutex g_searchesLock;
// Owning raw pointers of the open searches. A handle is looked up here by value before it is
// dereferenced, so a stale or foreign one is refused without touching its memory.
std::set<Search*> g_searches;

// Removes the search and passes on its ownership in one locked step, so of two threads closing the
// same handle one gets null.
std::unique_ptr<Search> TakeSearch(HANDLE handle)
{
    std::lock_guard lock(g_searchesLock);
    auto* search = static_cast<Search*>(handle);
    if (g_searches.erase(search) == 0)
        return nullptr;
    return std::unique_ptr<Search>(search);
}

bool IsSearch(HANDLE handle)
{
    std::lock_guard lock(g_searchesLock);
    return g_searches.count(static_cast<Search*>(handle)) != 0;
}

// The pattern as Windows matches it: "*.*" is "*"; '?' may also match nothing
// before a dot or the end; a '*' before a '.' stops at the name's last dot; a
// '.' before a wildcard or at the end may also match the end of the name.
std::wstring DosPattern(const std::wstring& pattern)
{
    if (pattern == L"*.*")
        return L"*";
    std::wstring out = pattern;
    for (size_t i = 0; i < out.size(); ++i) {
        // The '\0' stands for the end of the pattern. So "*." becomes '<' then '"', while in
        // "file?.txt" the '?' becomes '>' and the dot stays a plain one, since a 't' follows it.
        const wchar_t next = i + 1 < pattern.size() ? pattern[i + 1] : L'\0';
        if (pattern[i] == L'?')
            out[i] = kDosQm;
        else if (pattern[i] == L'*' && next == L'.')
            out[i] = kDosStar;
        else if (pattern[i] == L'.' && (next == L'?' || next == L'*' || next == L'\0'))
            out[i] = kDosDot;
    }
    return out;
}

// The volume's case table.
bool SameCharacter(wchar_t a, wchar_t b, bool caseSensitive)
{
    return caseSensitive ? a == b : winsim::UpperChar(a) == winsim::UpperChar(b);
}

}  // namespace

// A table of which prefixes of the expression match which prefixes of the name.
bool winsim::NameMatches(const std::wstring& pattern, const std::wstring& name, bool caseSensitive)
{
    const size_t n = name.size(), m = pattern.size();
    const size_t lastDot = name.rfind(L'.');
    // match[p][i] is set when the first p pattern characters can use up exactly the first i name
    // characters; the extra row and column stand for the empty prefixes.
    std::vector<std::vector<char>> match(m + 1, std::vector<char>(n + 1, 0));
    match[0][0] = 1;
    for (size_t p = 0; p < m; ++p) {
        const wchar_t c = pattern[p];
        for (size_t i = 0; i <= n; ++i) {
            if (!match[p][i])
                continue;
            switch (c) {
            case L'*':
                for (size_t j = i; j <= n; ++j)
                    match[p + 1][j] = 1;
                break;
            // For "*." and "a.txt" the last dot is at 1, so '<' reaches prefixes 0 and 1; the '"'
            // then takes the dot to 2, short of 5, and the name is left out. In "abc" the '<'
            // reaches 3, where '"' matches the end.
            case kDosStar:
                // Up to (not past) the name's final dot; everything without one.
                for (size_t j = i; j <= n && (lastDot == std::wstring::npos || j <= lastDot); ++j)
                    match[p + 1][j] = 1;
                break;
            // With "file?.txt" and "file.txt" the '>' meets the dot at 4 and stays there, so the
            // rest still fits. A lone "?" does not list ".": it stays at 0 and never reaches
            // length 1.
            case kDosQm:
                if (i < n && name[i] != L'.')
                    match[p + 1][i + 1] = 1;
                else
                    match[p + 1][i] = 1;
                break;
            case kDosDot:
                if (i < n && name[i] == L'.')
                    match[p + 1][i + 1] = 1;
                if (i == n)
                    match[p + 1][i] = 1;
                break;
            default:
                if (i < n && SameCharacter(c, name[i], caseSensitive))
                    match[p + 1][i + 1] = 1;
                break;
            }
        }
    }
    return match[m][n] != 0;
}

namespace {

// NTFS lists names in the order of their upper-case forms.
bool ListedBefore(const std::wstring& a, const std::wstring& b)
{
    // "file.txt" comes before "file1.txt" because '.' is below '1' at the first difference; when
    // one name is a prefix of the other, the shorter goes first.
    const size_t count = std::min(a.size(), b.size());
    for (size_t i = 0; i < count; ++i) {
        const wchar_t x = winsim::UpperChar(a[i]), y = winsim::UpperChar(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

bool IsRootFolder(const std::string& host)
{
    const std::wstring windows = winsim::WindowsPathOfHost(host);
    return windows.size() == 3 && windows[1] == L':';
}

}  // namespace

bool winsim::ReadFolderListing(const std::string& hostFolder, std::vector<std::string>& names)
{
    // A failed opendir leaves its reason in errno, which StartSearch reads, so nothing that could
    // change errno may come between. names is untouched in that case.
    DIR* dir = ::opendir(hostFolder.c_str());
    if (dir == nullptr)
        return false;
    const bool root = IsRootFolder(hostFolder);
    // Pairs the wide sort key with the host name. The keys of "." and ".." are one and two
    // characters long, which puts "." first.
    std::vector<std::pair<std::wstring, std::string>> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const bool dots = name == "." || name == "..";
        if (dots && root)
            continue;  // a drive's root has no "." and ".."
        // "." and ".." are keyed below every name, so they come first.
        found.emplace_back(dots ? std::wstring(name.size(), L'\1') : Utf8ToWide(name), name);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return ListedBefore(a.first, b.first); });
    names.clear();
    names.reserve(found.size());
    for (auto& entry : found)
        names.push_back(std::move(entry.second));
    return true;
}

namespace {

bool Fill(const Search& search, const std::string& name, WIN32_FIND_DATAW& data)
{
    winsim::EntryFacts facts;
    const std::string path = name == "." ? search.folder
                             : name == ".." ? search.folder + "/.."
                                            : search.folder + "/" + name;
    if (!winsim::ReadEntryFacts(path, facts))
        return false;  // gone since the listing was taken
    std::memset(&data, 0, sizeof(data));
    auto split = [](uint64_t value, FILETIME& time) {
        time.dwLowDateTime = static_cast<DWORD>(value);
        time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    };
    data.dwFileAttributes = facts.attributes;
    split(facts.creationTime, data.ftCreationTime);
    split(facts.lastAccessTime, data.ftLastAccessTime);
    split(facts.lastWriteTime, data.ftLastWriteTime);
    data.nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(facts.size);
    data.dwReserved0 = (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? facts.reparseTag : 0;
    const std::wstring wide = winsim::Utf8ToWide(name);
    // copy_n adds no terminator: a name is cut to MAX_PATH - 1 characters and the memset above
    // supplies the final zero.
    std::copy_n(wide.begin(), std::min<size_t>(wide.size(), MAX_PATH - 1), data.cFileName);
    return true;
}

BOOL NextEntry(HANDLE handle, LPWIN32_FIND_DATAW data)
{
    if (data == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Held while the entry is read as well, so a FindClose on another thread cannot free the
    // search in the middle.
    std::lock_guard lock(g_searchesLock);
    auto* search = static_cast<Search*>(handle);
    if (g_searches.count(search) == 0) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    while (search->next < search->names.size()) {
        // next moves on before the outcome is known, so a name that vanished is skipped once and
        // not tried again.
        if (Fill(*search, search->names[search->next++], *data))
            return TRUE;
    }
    ::SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
}

HANDLE StartSearch(LPCWSTR fileName)
{
    if (fileName == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::wstring text(fileName);
    const size_t separator = text.find_last_of(L"\\/");
    const std::wstring leaf = separator == std::wstring::npos ? text : text.substr(separator + 1);
    // The separator stays on the folder: "C:\*" gives "C:\" and not "C:", which on Windows means
    // the drive's current folder.
    std::wstring folder = separator == std::wstring::npos ? L"." : text.substr(0, separator + 1);
    if (leaf.empty()) {
        // "C:\dir\" names a folder, not entries of it.
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    for (wchar_t c : leaf) {
        if (c < 32 || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L':') {
            ::SetLastError(ERROR_INVALID_NAME);
            return INVALID_HANDLE_VALUE;
        }
    }
    auto search = std::make_unique<Search>();
    if (!winsim::ResolveCallPath(folder.c_str(), search->folder))
        return INVALID_HANDLE_VALUE;
    std::vector<std::string> names;
    if (!winsim::ReadFolderListing(search->folder, names)) {
        ::SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::wstring pattern = DosPattern(leaf);
    for (auto& name : names)
        if (winsim::NameMatches(pattern, winsim::Utf8ToWide(name), false))
            search->names.push_back(std::move(name));
    if (search->names.empty()) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Search* raw = search.release();
    {
        std::lock_guard lock(g_searchesLock);
        g_searches.insert(raw);
    }
    return raw;
}

HANDLE FirstEntry(LPCWSTR fileName, LPWIN32_FIND_DATAW data)
{
    if (data == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = StartSearch(fileName);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    if (!NextEntry(handle, data)) {
        // Discarding the result frees the search. The error is set afterwards, replacing the
        // ERROR_NO_MORE_FILES that NextEntry left.
        TakeSearch(handle);  // every match vanished meanwhile
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

}  // namespace

HANDLE WINAPI FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData)
{
    return FirstEntry(fileName, findData);
}

BOOL WINAPI FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData)
{
    return NextEntry(findFile, findData);
}

BOOL WINAPI FindClose(HANDLE findFile)
{
    // The unique_ptr from TakeSearch is a temporary, so the search is freed as soon as the
    // condition has been evaluated.
    if (findFile == nullptr || findFile == INVALID_HANDLE_VALUE || !IsSearch(findFile) || TakeSearch(findFile) == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
