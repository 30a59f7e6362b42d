// The shell namespace of the simulated machine. Items are our own byte form:
// the 16-bit count, one kind byte and the item's name in UTF-8. A list names
// a place by its items from the desktop down:
//   (empty)                               the desktop (its folder is the user's desktop directory)
//   Root{Computer}                        Computer, holding the drive roots
//   Root{Computer} Drive{C:\} File{a}...  C:\a...
//   Root{Documents} File{a}...            the user's Documents\a...
//   Root{Network} Server{\\srv} Share{s}  \\srv\s, then File items below it
//   File{a}...                            an entry of the user's desktop directory
#include "winsim/shell.h"
#include "winsim/shell_control.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include "winsim/accounts_control.h"
#include "winsim/machine.h"
#include "winsim/machine_security.h"
#include "winsim/thread_control.h"
#include "win32/file_paths.h"
#include "win32/shell_classes.h"
#include "win32/text.h"
#include "win32/text_case.h"

// The QueryInterface methods below compare against these ids and IID_IUnknown; an id that an
// object does not know gets E_NOINTERFACE and a null pointer.
const IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellFolder = {0x000214E6, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellFolder2 = {0x93F2F68C, 0x1D1B, 0x11D3, {0xA3, 0x0E, 0x00, 0xC0, 0x4F, 0x79, 0xAB, 0xD1}};
const IID IID_IEnumIDList = {0x000214F2, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// The names of the folders in a folder of the machine root, sorted.
std::vector<std::wstring> HostSubfolders(const std::string& folder)
{
    std::vector<std::wstring> names;
    if (DIR* list = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(list)) {
            const std::string name = entry->d_name;
            struct stat st;
            // stat follows symbolic links, so a link to a directory counts as a folder, while a
            // dangling link is skipped.
            if (name != "." && name != ".." && ::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                names.push_back(winsim::Utf8ToWide(name));
        }
        ::closedir(list);
    }
    // readdir returns entries in no particular order; sorting keeps enumerations the same from run
    // to run. A folder that cannot be opened leaves the list empty.
    std::sort(names.begin(), names.end());
    return names;
}

constexpr DWORD kErrorBadNetPath = 53;
constexpr DWORD kErrorBadNetName = 67;
constexpr DWORD kErrorDirectory = 267;

// These texts are stored as the names of root items and later compared exactly, with ==, so a
// place has to carry this very spelling. ParseAbsolute matches input without case and then stores
// the constant.
constexpr const wchar_t* kComputerName = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
constexpr const wchar_t* kNetworkName = L"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}";
constexpr const wchar_t* kOldNetworkName = L"::{208D2C60-3AEA-1069-A2D7-08002B30309D}";
constexpr const wchar_t* kDocumentsName = L"::{450D8FBA-AD25-11D0-98A8-0800361B1103}";
// ShellLink::Save writes this as the first line and Load demands exactly the same line, so a
// change here makes link files saved earlier unreadable.
constexpr const char* kLinkHeader = "[winsim shell link]";

// --- controls ---

struct Controls {
    // Guards both maps, since a test may arm an outcome on one thread while a shell method runs on
    // another.
    std::mutex lock;
    std::map<std::string, HRESULT> failures;
    // The value is not looked at: the presence of the key is what makes the next call throw.
    std::map<std::string, bool> raises;
};

Controls& TheControls()
{
    static Controls controls;
    return controls;
}

// Raised by the constructor of Object and lowered by its destructor, so it rises with every
// reference that is leaked to the last one. The shared allocator does not derive from Object and
// is not counted.
std::atomic<long> g_liveObjects{0};

// Does not derive from std::exception, so a handler for that type does not catch it.
struct ShellFault {
    std::string method;
};

// The armed outcome of a method: an exception is thrown, a failure returned,
// S_OK when nothing is armed.
HRESULT Armed(const char* method)
{
    // Both kinds of outcome work once, because the entry is erased as it is used. A throw goes
    // before a failure: with both armed for one method, the first call throws, the second returns
    // the failure and the third runs normally.
    Controls& controls = TheControls();
    std::unique_lock lock(controls.lock);
    if (controls.raises.erase(method) > 0) {
        lock.unlock();
        throw ShellFault{method};
    }
    const auto found = controls.failures.find(method);
    if (found == controls.failures.end())
        return S_OK;
    const HRESULT result = found->second;
    controls.failures.erase(found);
    return result;
}

HRESULT FromWin32(DWORD code)
{
    // The code goes into the low 16 bits of a failure HRESULT: 267 becomes 0x8007010B. Code 0
    // would come out as S_OK, so callers must pass a real error.
    return HRESULT_FROM_WIN32(code);
}

using winsim::IsSeparator;

wchar_t Upper(wchar_t c)
{
    return winsim::UpperChar(c);
}

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return winsim::EqualsNoCase(a, b);
}

int CompareText(const std::wstring& a, const std::wstring& b)
{
    // Compares upper-cased characters one by one and lets the shorter text come first when one is
    // the beginning of the other. So "abc" sorts before "ABD", "ab" before "ABC", and "ab" equals
    // "AB".
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const wchar_t x = Upper(a[i]);
        const wchar_t y = Upper(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// --- items and lists ---

enum Kind : char { kRoot = 'R', kDrive = 'D', kFile = 'F', kServer = 'S', kShare = 'H' };

struct Item {
    char kind;
    std::wstring name;
};
using Place = std::vector<Item>;

// The items of a list; nullopt for a damaged list or an unknown item.
std::optional<Place> Decode(const ITEMIDLIST* list)
{
    // A null list is an error here, unlike an empty one, which is two zero bytes and means the
    // desktop.
    if (list == nullptr)
        return std::nullopt;
    Place place;
    const auto* bytes = reinterpret_cast<const unsigned char*>(list);
    for (;;) {
        // The count is little-endian and covers its own two bytes and the kind byte. Reading
        // single bytes avoids any alignment demand, as items of odd length put later ones at odd
        // addresses.
        const size_t count = bytes[0] | (bytes[1] << 8);
        if (count == 0)
            return place;
        // Three bytes is an item with an empty name, the smallest possible; a smaller count would
        // be cut off inside the header. The size test lets 513 items through and refuses the list
        // at the next one.
        if (count < 3 || place.size() > 512)
            return std::nullopt;
        const char kind = static_cast<char>(bytes[2]);
        if (kind != kRoot && kind != kDrive && kind != kFile && kind != kServer && kind != kShare)
            return std::nullopt;
        place.push_back({kind, winsim::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(bytes + 3), count - 3))});
        bytes += count;
    }
}

std::string EncodeBytes(const Place& place)
{
    // The file item "a" becomes the bytes 04 00 46 61, and the closing zero count adds 00 00. An
    // empty place yields just the two zero bytes. The count has 16 bits, so a name may take at
    // most 65532 bytes in UTF-8.
    std::string out;
    for (const Item& item : place) {
        const std::string name = winsim::WideToUtf8(item.name);
        const size_t count = 3 + name.size();
        out.push_back(static_cast<char>(count & 0xFF));
        out.push_back(static_cast<char>(count >> 8));
        out.push_back(item.kind);
        out += name;
    }
    out.append(2, '\0');
    return out;
}

// A new list from the task allocator; null without memory.
ITEMIDLIST* Encode(const Place& place)
{
    // The caller owns the block and frees it with CoTaskMemFree or the Free method of the shell
    // allocator, which lead to the same heap.
    const std::string bytes = EncodeBytes(place);
    void* block = ::CoTaskMemAlloc(bytes.size());
    if (block != nullptr)
        std::memcpy(block, bytes.data(), bytes.size());
    return static_cast<ITEMIDLIST*>(block);
}

// Lists handed to a Folder are relative to it. Putting the folder's own place in front gives the
// place from the desktop down that the helpers below expect.
Place Join(const Place& base, const Place& tail)
{
    Place all = base;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// --- users and special folders ---

std::wstring LeafOfAccount(const std::wstring& name)
{
    const size_t slash = name.find_last_of(L'\\');
    return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

// The user of the process's token as its account name.
std::wstring ProcessUserName()
{
    const std::wstring sid = winsim::ProcessIdentity().user;
    // S-1-5-18 is the well-known SID of the local system account, which has no entry to look up by
    // relative id.
    if (sid == L"S-1-5-18")
        return L"SYSTEM";
    // An account of this machine, by its relative id (the last number).
    const size_t dash = sid.find_last_of(L'-');
    // For S-1-5-21-1-2-3-1001 the part after the last dash gives 1001, which is compared with the
    // rid of each account. The middle numbers, which identify the issuing machine or domain, take
    // no part in the match.
    if (sid.compare(0, 9, L"S-1-5-21-") == 0 && dash != std::wstring::npos) {
        const DWORD rid = static_cast<DWORD>(std::wcstoul(sid.c_str() + dash + 1, nullptr, 10));
        for (const auto& user : winsim::ReadMachineAccounts().users)
            if (user.rid == rid)
                return user.name;
    }
    return sid;
}

// The token's user; the process token (or none) means the process's user.
std::wstring UserOfToken(HANDLE token)
{
    // A null token asks for the user the thread impersonates. An empty name, or one starting with
    // '<', is not taken as an account and leads back to the user of the process.
    const std::wstring user = token != nullptr ? winsim::TokenUserName(token) : winsim::ImpersonatedUser();
    if (user.empty() || user.front() == L'<')
        return ProcessUserName();
    return LeafOfAccount(user);
}

std::wstring ProfileOf(const std::wstring& user)
{
    // The system account has its profile below the Windows folder and not under C:\Users.
    if (user == L"SYSTEM")
        return L"C:\\Windows\\System32\\config\\systemprofile";
    return L"C:\\Users\\" + user;
}

// The folder of a CSIDL for a user; nullopt for an unknown one.
std::optional<std::wstring> SpecialFolder(int csidl, const std::wstring& user)
{
    // Works out the text alone and does not look at the disk; FolderPath checks or creates the
    // folder afterwards. The CSIDL must come without its flag bits, since a value with a flag set
    // would match no case.
    const std::wstring profile = ProfileOf(user);
    switch (csidl) {
    // Both CSIDLs give the same directory, because the desktop is virtual but takes its files from
    // there.
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return profile + L"\\Desktop";
    case CSIDL_PERSONAL: return profile + L"\\Documents";
    case CSIDL_APPDATA: return profile + L"\\AppData\\Roaming";
    case CSIDL_LOCAL_APPDATA: return profile + L"\\AppData\\Local";
    case CSIDL_PROFILE: return profile;
    case CSIDL_COMMON_APPDATA: return std::wstring(L"C:\\ProgramData");
    case CSIDL_COMMON_DESKTOPDIRECTORY: return std::wstring(L"C:\\Users\\Public\\Desktop");
    case CSIDL_COMMON_DOCUMENTS: return std::wstring(L"C:\\Users\\Public\\Documents");
    case CSIDL_WINDOWS: return std::wstring(L"C:\\Windows");
    case CSIDL_SYSTEM: return std::wstring(L"C:\\Windows\\System32");
    case CSIDL_SYSTEMX86: return std::wstring(L"C:\\Windows\\SysWOW64");
    case CSIDL_PROGRAM_FILES: return std::wstring(L"C:\\Program Files");
    case CSIDL_PROGRAM_FILESX86: return std::wstring(L"C:\\Program Files (x86)");
    case CSIDL_PROGRAM_FILES_COMMON: return std::wstring(L"C:\\Program Files\\Common Files");
    case CSIDL_PROGRAM_FILES_COMMONX86: return std::wstring(L"C:\\Program Files (x86)\\Common Files");
    case CSIDL_COMMON_PROGRAMS: return std::wstring(L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
    default: return std::nullopt;
    }
}

DWORD Attributes(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str());
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the folder and those above it; false when it cannot be made.
bool CreateFolders(const std::wstring& path)
{
    // Works from the top down by recursion, and stops at once when the folder is already there, so
    // repeating the call does no harm.
    if (IsFolder(path))
        return true;
    const size_t slash = path.find_last_of(L'\\');
    if (slash != std::wstring::npos && slash > 2 && !CreateFolders(path.substr(0, slash)))
        return false;
    // CreateDirectoryW fails when someone else made the folder after the first check; the second
    // look turns that case into success.
    return ::CreateDirectoryW(path.c_str(), nullptr) || IsFolder(path);
}

// --- what a place is ---

std::wstring DesktopDirectory()
{
    // The dereference relies on SpecialFolder having a case for this CSIDL for each user; removing
    // that case would break every place that starts at the desktop.
    return *SpecialFolder(CSIDL_DESKTOPDIRECTORY, UserOfToken(nullptr));
}

std::wstring AppendPath(std::wstring base, const std::wstring& name)
{
    if (!base.empty() && !IsSeparator(base.back()))
        base += L'\\';
    return base + name;
}

// The file-system path of a place; nullopt for a virtual one.
std::optional<std::wstring> FileSystemPath(const Place& place)
{
    if (place.empty())
        return DesktopDirectory();
    // Index of the first item that the chosen start has not used up. The branches below set the
    // starting path and this index together, and the loop at the end appends the rest.
    size_t next = 0;
    std::wstring path;
    const Item& first = place[0];
    // The index stays 0 here, so the loop appends this first item to the desktop directory as
    // well.
    if (first.kind == kFile) {
        path = DesktopDirectory();
    } else if (first.kind == kRoot && first.name == kDocumentsName) {
        path = *SpecialFolder(CSIDL_PERSONAL, UserOfToken(nullptr));
        next = 1;
    } else if (first.kind == kRoot && first.name == kComputerName) {
        // Computer by itself is virtual; a path begins with the drive below it.
        if (place.size() < 2 || place[1].kind != kDrive)
            return std::nullopt;
        path = place[1].name;
        next = 2;
    } else if (first.kind == kRoot && first.name == kNetworkName) {
        if (place.size() < 3 || place[1].kind != kServer || place[2].kind != kShare)
            return std::nullopt;
        // The server name brings its own leading backslashes, so \\srv and s become \\srv\s. A
        // server without a share has no path.
        path = place[1].name + L"\\" + place[2].name;
        next = 3;
    } else {
        return std::nullopt;
    }
    for (; next < place.size(); ++next) {
        // Below the start, file items are the sole kind that can extend a path; a drive or root
        // item further down makes the whole place virtual.
        if (place[next].kind != kFile)
            return std::nullopt;
        path = AppendPath(path, place[next].name);
    }
    return path;
}

// The parsing name of a whole place.
std::wstring ParsingName(const Place& place)
{
    // Documents alone does have a path, but its parsing name is the GUID form, so a single root
    // item is left out here. Documents with a file below it, and the empty desktop, do return
    // their path.
    if (auto path = FileSystemPath(place); path && !(place.size() == 1 && place[0].kind == kRoot))
        return *path;
    if (place.size() == 2 && place[1].kind == kServer)
        return place[1].name;
    // Reached by places without a path and by a single root item. The names are joined with
    // backslashes, so Computer alone gives its GUID text.
    std::wstring text;
    for (const Item& item : place) {
        if (!text.empty())
            text += L'\\';
        text += item.name;
    }
    return text;
}

std::wstring DisplayName(const Item& item)
{
    switch (item.kind) {
    case kRoot:
        if (item.name == kComputerName)
            return L"Computer";
        if (item.name == kNetworkName)
            return L"Network";
        // A root item that is neither Computer nor Network is shown as Documents, so a new root
        // folder needs its own test above this line.
        return L"Documents";
    case kDrive: return L"Local Disk (" + item.name.substr(0, 2) + L")";
    // Cuts the two leading backslashes, which a server item has to carry.
    case kServer: return item.name.substr(2);
    default: return item.name;
    }
}

bool ServerExists(const std::wstring& server)
{
    struct stat st;
    // A server is a directory below unc in the machine's own files: \\srv is looked up as unc/srv.
    return ::stat(winsim::MachinePath("unc/" + winsim::WideToUtf8(server.substr(2))).c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

// Whether the place exists now.
bool Exists(const Place& place)
{
    if (place.empty())
        return true;
    if (auto path = FileSystemPath(place)) {
        // A single root item that has a path is Documents. It counts as existing even before its
        // directory has been made, as a fixed part of the desktop.
        if (place.size() == 1 && place[0].kind == kRoot)
            return true;
        return Attributes(*path) != INVALID_FILE_ATTRIBUTES;
    }
    const Item& first = place[0];
    if (first.kind != kRoot)
        return false;
    if (place.size() == 1)
        return first.name == kComputerName || first.name == kNetworkName || first.name == kDocumentsName;
    // A server has no path for GetFileAttributesW to test, so its directory is checked instead.
    // Virtual places of other shapes do not exist.
    if (first.name == kNetworkName && place.size() == 2 && place[1].kind == kServer)
        return ServerExists(place[1].name);
    return false;
}

bool HasSubfolder(const std::wstring& path)
{
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(AppendPath(path, L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    do {
        const std::wstring name = data.cFileName;
        // The entries "." and ".." are directories too; counting them would give nearly every
        // folder a subfolder. The loop ends at the first real one.
        if (name != L"." && name != L".." && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            found = true;
    } while (!found && ::FindNextFileW(find, &data));
    ::FindClose(find);
    return found;
}

bool EndsWithLink(const std::wstring& name)
{
    // Asks for more than four characters, so a file called just .lnk does not count as a link,
    // while a.LNK does.
    return name.size() > 4 && SameText(name.substr(name.size() - 4), L".lnk");
}

// The shell attributes of an existing place.
SFGAOF PlaceAttributes(const Place& place)
{
    // Virtual folders are containers that lead to file-system items without being one themselves,
    // which is why SFGAO_FILESYSTEM is added separately where a real path exists.
    constexpr SFGAOF kFolder = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
    if (place.empty())
        return kFolder | SFGAO_HASSUBFOLDER;
    const Item& last = place.back();
    // Root and server items are answered from their kind, without reading the disk, so
    // SFGAO_HASSUBFOLDER is promised even when a server holds no share.
    if (last.kind == kRoot) {
        if (last.name == kDocumentsName)
            return kFolder | SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER;
        return kFolder | SFGAO_HASSUBFOLDER;
    }
    if (last.kind == kServer)
        return kFolder | SFGAO_HASSUBFOLDER;
    const auto path = FileSystemPath(place);
    if (!path)
        return 0;
    const DWORD attributes = Attributes(*path);
    // A place that is gone yields 0. BindToObject and GetAttributesOf check existence separately
    // where they need to tell this from an item without attributes.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0;
    SFGAOF result = SFGAO_FILESYSTEM;
    // A drive or share is not reported as hidden, whatever the attribute of its top directory
    // says.
    if ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0 && last.kind == kFile)
        result |= SFGAO_HIDDEN;
    // The directory test comes first, so a folder named a.lnk is a folder and not a link.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result |= kFolder;
        if (HasSubfolder(*path))
            result |= SFGAO_HASSUBFOLDER;
    } else if (EndsWithLink(last.name)) {
        result |= SFGAO_LINK;
    }
    return result;
}

// The entries of a file-system folder, with their real names.
std::vector<WIN32_FIND_DATAW> ListFolder(const std::wstring& path, SHCONTF flags)
{
    std::vector<WIN32_FIND_DATAW> entries;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(AppendPath(path, L"*").c_str(), &data);
    // A folder that cannot be listed gives the same empty result as one without matching entries;
    // EnumObjects therefore tests existence before it gets here.
    if (find == INVALID_HANDLE_VALUE)
        return entries;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Folders need SHCONTF_FOLDERS and other entries SHCONTF_NONFOLDERS, so flags with neither
        // bit list nothing. Hidden entries must pass this test and the next one.
        if (folder ? (flags & SHCONTF_FOLDERS) == 0 : (flags & SHCONTF_NONFOLDERS) == 0)
            continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0 && (flags & SHCONTF_INCLUDEHIDDEN) == 0)
            continue;
        entries.push_back(data);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return entries;
}

// The items directly inside a place.
std::vector<Item> Children(const Place& place, SHCONTF flags)
{
    std::vector<Item> items;
    const bool folders = (flags & SHCONTF_FOLDERS) != 0;
    // There is no return after the desktop's virtual folders: the code goes on to FileSystemPath,
    // which gives the desktop directory for the empty place, and its entries follow.
    if (place.empty() && folders) {
        items.push_back({kRoot, kComputerName});
        items.push_back({kRoot, kDocumentsName});
        items.push_back({kRoot, kNetworkName});
    }
    if (place.size() == 1 && place[0].kind == kRoot && place[0].name == kComputerName) {
        if (folders) {
            // Bit 0 stands for A:, bit 1 for B: and so on, so a mask of 4 yields the single item
            // C:\.
            const DWORD drives = ::GetLogicalDrives();
            for (int i = 0; i < 26; ++i)
                if ((drives >> i) & 1u)
                    items.push_back({kDrive, std::wstring{static_cast<wchar_t>(L'A' + i), L':', L'\\'}});
        }
        // Returns even when folders were not asked for, because Computer has no path to list and
        // holds nothing but drives.
        return items;
    }
    if (place.size() == 1 && place[0].kind == kRoot && place[0].name == kNetworkName) {
        // The servers of the machine's shares (winsim::AddNetworkShare).
        if (folders) {
            // The host directory is called srv, but a server item must be named \\srv, so the
            // backslashes are put in front here and removed again for the lookup below.
            for (const std::wstring& name : HostSubfolders(winsim::MachinePath("unc")))
                items.push_back({kServer, L"\\\\" + name});
        }
        return items;
    }
    if (place.size() == 2 && place[1].kind == kServer) {
        if (folders) {
            const std::string host = winsim::MachinePath("unc/" + winsim::WideToUtf8(place[1].name.substr(2)));
            for (const std::wstring& name : HostSubfolders(host))
                items.push_back({kShare, name});
        }
        return items;
    }
    // Handles the desktop, Documents, drives, shares and folders alike. The names come from the
    // directory listing, so items carry the spelling on disk.
    if (auto path = FileSystemPath(place))
        for (const auto& entry : ListFolder(*path, flags))
            items.push_back({kFile, entry.cFileName});
    return items;
}

// Splits a relative path into components; false for "..".
bool Components(const std::wstring& text, std::vector<std::wstring>& parts)
{
    std::wstring current;
    // Runs one step past the end so that the last component is stored without a separator behind
    // it. The text a\\.\b gives a and b, as empty components and "." are dropped. After a false
    // result, parts may already hold the components before the "..".
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || IsSeparator(text[i])) {
            if (current == L"..")
                return false;
            if (!current.empty() && current != L".")
                parts.push_back(current);
            current.clear();
        } else {
            current += text[i];
        }
    }
    return true;
}

// The real name of an entry of a folder (names are matched without case).
std::optional<std::wstring> RealName(const std::wstring& folder, const std::wstring& name)
{
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(AppendPath(folder, name).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return std::nullopt;
    ::FindClose(find);
    return std::wstring(data.cFileName);
}

// Appends file items for `rest` below the existing file-system folder of
// `place`; an error HRESULT when a component does not exist.
HRESULT AppendFiles(Place& place, const std::wstring& rest)
{
    std::vector<std::wstring> parts;
    if (!Components(rest, parts))
        return E_INVALIDARG;
    auto path = FileSystemPath(place);
    // A virtual place such as Computer accepts an empty rest and nothing else.
    if (!path)
        return parts.empty() ? S_OK : E_INVALIDARG;
    for (const std::wstring& part : parts) {
        // Each level must be a folder before the next name is looked up. With a file at C:\f, the
        // name C:\f\x fails with ERROR_PATH_NOT_FOUND, while an absent C:\y fails with
        // ERROR_FILE_NOT_FOUND. On failure the place keeps the items found so far, so callers must
        // discard it.
        if (!IsFolder(*path))
            return FromWin32(ERROR_PATH_NOT_FOUND);
        const auto real = RealName(*path, part);
        if (!real)
            return FromWin32(ERROR_FILE_NOT_FOUND);
        place.push_back({kFile, *real});
        *path = AppendPath(*path, *real);
    }
    return S_OK;
}

bool IsDriveLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// Parses an absolute name (drive path, UNC path, "::{GUID}" path) into a
// place from the desktop; E_INVALIDARG when the name is not absolute.
HRESULT ParseAbsolute(const std::wstring& name, Place& place)
{
    // E_INVALIDARG has a meaning of its own for callers: ParseDisplayName takes it as a sign that
    // the name may be relative. Names that are absolute but lead nowhere must therefore fail with
    // another code.
    place.clear();
    if (name.size() >= 2 && IsDriveLetter(name[0]) && name[1] == L':') {
        // C:x would be relative to the current directory of the drive and is refused; C: alone is
        // accepted and means the root.
        if (name.size() > 2 && !IsSeparator(name[2]))
            return E_INVALIDARG;
        const std::wstring root{Upper(name[0]), L':', L'\\'};
        const DWORD type = ::GetDriveTypeW(root.c_str());
        if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN)
            return FromWin32(ERROR_PATH_NOT_FOUND);
        place = {{kRoot, kComputerName}, {kDrive, root}};
        // Skips the drive, the colon and the separator: for C:\a\b the rest is a\b. A name of
        // three characters or fewer is the root itself.
        return AppendFiles(place, name.size() > 3 ? name.substr(3) : std::wstring());
    }
    if (name.size() > 2 && IsSeparator(name[0]) && IsSeparator(name[1])) {
        std::vector<std::wstring> parts;
        // Two separators with no component behind them name no server.
        if (!Components(name.substr(2), parts) || parts.empty())
            return E_INVALIDARG;
        const std::wstring server = L"\\\\" + parts[0];
        if (!ServerExists(server))
            return FromWin32(kErrorBadNetPath);
        place = {{kRoot, kNetworkName}, {kServer, server}};
        if (parts.size() == 1)
            return S_OK;
        if (Attributes(server + L"\\" + parts[1]) == INVALID_FILE_ATTRIBUTES)
            return FromWin32(kErrorBadNetName);
        // The share keeps the spelling it was asked with, whereas the file items below it take
        // theirs from the disk.
        place.push_back({kShare, parts[1]});
        std::wstring rest;
        // Puts the remaining components back into one text for AppendFiles; the trailing backslash
        // is harmless since empty components are dropped.
        for (size_t i = 2; i < parts.size(); ++i)
            rest += parts[i] + L"\\";
        return AppendFiles(place, rest);
    }
    if (name.compare(0, 3, L"::{") == 0) {
        const size_t end = name.find(L'}');
        if (end == std::wstring::npos)
            return E_INVALIDARG;
        const std::wstring guid = name.substr(0, end + 1);
        for (const wchar_t* known : {kComputerName, kNetworkName, kOldNetworkName, kDocumentsName}) {
            if (SameText(guid, known)) {
                // The older name of the network stands for the same folder.
                if (std::wstring(known) == kOldNetworkName)
                    known = kNetworkName;
                // Stores the constant and not the caller's text, which may differ in case, because
                // later comparisons of root names are exact.
                place = {{kRoot, known}};
                std::wstring rest = name.substr(end + 1);
                if (rest.empty())
                    return S_OK;
                if (!IsSeparator(rest[0]))
                    return E_INVALIDARG;
                rest.erase(0, 1);
                // Computer followed by a drive path is the same place as that drive path alone, so
                // ::{...}\C:\a is parsed again as C:\a.
                if (std::wstring(known) == kComputerName && rest.size() >= 2 && rest[1] == L':')
                    return ParseAbsolute(rest, place);
                return AppendFiles(place, rest);
            }
        }
        return FromWin32(ERROR_FILE_NOT_FOUND);
    }
    return E_INVALIDARG;
}

// --- COM objects ---

template <class Interface>
class Object : public Interface {
public:
    // A new object starts with one reference, which belongs to the code that created it; that code
    // either hands it to its caller or releases it.
    Object() { ++g_liveObjects; }
    virtual ~Object() { --g_liveObjects; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the member is gone once the object has deleted
        // itself. The virtual destructor makes that delete run the derived class's cleanup.
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> references_{1};
};

// Lets callers reach the task allocator through an interface. The object has static lifetime, so
// its reference methods return fixed values and QueryInterface counts nothing.
class Malloc final : public IMalloc {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMalloc)) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The one allocator of the process is never freed.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    void* STDMETHODCALLTYPE Alloc(SIZE_T size) override { return ::CoTaskMemAlloc(size); }
    // Blocks come from std::malloc by way of CoTaskMemAlloc, which is what allows std::realloc to
    // resize them. Changing that allocator means changing this line too.
    void* STDMETHODCALLTYPE Realloc(void* block, SIZE_T size) override { return std::realloc(block, size); }
    void STDMETHODCALLTYPE Free(void* block) override { ::CoTaskMemFree(block); }
};

Malloc g_malloc;

LPWSTR TaskText(const std::wstring& text)
{
    // The extra character holds the terminator. The caller owns the copy and frees it with
    // CoTaskMemFree; null means no memory.
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr)
        std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
}

void CopyPath(const std::wstring& text, LPWSTR out, size_t capacity)
{
    // The capacity counts the terminator and must be at least 1, or the subtraction would wrap
    // around. Longer text is cut without notice: with capacity 4, C:\Users becomes C:\.
    const size_t count = std::min(text.size(), capacity - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), out);
    out[count] = L'\0';
}

// Walks over a copy of the children made when EnumObjects was called, so entries created or
// deleted afterwards do not change the sequence.
class Enumerator final : public Object<IEnumIDList> {
public:
    explicit Enumerator(std::vector<Item> items) : items_(std::move(items)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IEnumIDList)) {
            AddRef();
            *object = static_cast<IEnumIDList*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, PITEMID_CHILD* items, ULONG* fetched) override
    {
        if (fetched != nullptr)
            *fetched = 0;
        // A caller that asks for more than one item has to pass fetched, as S_FALSE alone would
        // not tell how many were delivered.
        if (items == nullptr || (count > 1 && fetched == nullptr))
            return E_INVALIDARG;
        if (const HRESULT armed = Armed("Next"); armed != S_OK)
            return armed;
        ULONG got = 0;
        while (got < count && next_ < items_.size()) {
            ITEMIDLIST* list = Encode({items_[next_]});
            if (list == nullptr)
                return E_OUTOFMEMORY;
            // Each delivered list is a separate block of one item that the caller must free.
            items[got++] = list;
            ++next_;
        }
        if (fetched != nullptr)
            *fetched = got;
        // With three children, Next(2) returns two items and S_OK, and a second Next(2) returns
        // one item and S_FALSE. A count of 0 gives S_OK.
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        next_ = 0;
        return S_OK;
    }

private:
    std::vector<Item> items_;
    size_t next_ = 0;
};

// A link kept as the text of its target. It offers two interfaces but keeps one reference count,
// in its Object base.
class ShellLink final : public Object<IShellLinkW>, public IPersistFile {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        // IUnknown is answered with the IShellLinkW side whichever interface was asked, so callers
        // that compare IUnknown pointers see one identity.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IShellLinkW)) {
            *object = static_cast<IShellLinkW*>(this);
        } else if (IsEqualGUID(iid, IID_IPersistFile)) {
            *object = static_cast<IPersistFile*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        Object<IShellLinkW>::AddRef();
        return S_OK;
    }
    // Overrides the method for both bases; calls made through IPersistFile thus reach the same
    // counter as those through IShellLinkW.
    ULONG STDMETHODCALLTYPE AddRef() override { return Object<IShellLinkW>::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Object<IShellLinkW>::Release(); }

    HRESULT STDMETHODCALLTYPE GetPath(LPWSTR path, int capacity, WIN32_FIND_DATAW* findData, DWORD) override
    {
        if (path == nullptr || capacity <= 0)
            return E_INVALIDARG;
        // The find data is cleared but not filled from the target. Without a target the path comes
        // back empty with S_FALSE.
        if (findData != nullptr)
            std::memset(findData, 0, sizeof(*findData));
        CopyPath(target_, path, static_cast<size_t>(capacity));
        return target_.empty() ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* list) override
    {
        if (list == nullptr)
            return E_POINTER;
        *list = nullptr;
        if (target_.empty())
            return S_FALSE;
        Place place;
        if (FAILED(ParseAbsolute(target_, place))) {
            // A target that is gone still has its list, item by item.
            place.clear();
            std::vector<std::wstring> parts;
            // The fallback covers drive paths only; a network target that cannot be parsed gives
            // S_FALSE and a null list. The length is tested first so that the index and substr
            // stay in range.
            if (target_.size() < 3 || target_[1] != L':' || !Components(target_.substr(3), parts))
                return S_FALSE;
            // Built straight from the text, without disk lookups, so the items keep the spelling
            // of the target.
            place = {{kRoot, kComputerName}, {kDrive, {Upper(target_[0]), L':', L'\\'}}};
            for (const auto& part : parts)
                place.push_back({kFile, part});
        }
        *list = Encode(place);
        return *list != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE list) override
    {
        const auto place = Decode(list);
        if (!place)
            return E_INVALIDARG;
        // Virtual places such as Computer cannot be targets. The path is fixed now, so a Documents
        // list is stored as the directory of the present user.
        const auto path = FileSystemPath(*place);
        if (!path)
            return E_INVALIDARG;
        target_ = *path;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR path) override
    {
        if (path == nullptr)
            return E_INVALIDARG;
        // The target is not checked here; Resolve reports later whether it exists.
        target_ = path;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override
    {
        // Only looks whether the target is there: it neither searches for a moved file nor changes
        // the link, and it ignores the window and the flags.
        if (target_.empty())
            return E_FAIL;
        return Attributes(target_) != INVALID_FILE_ATTRIBUTES ? S_OK : FromWin32(ERROR_FILE_NOT_FOUND);
    }

    // The file: a header line, then "target=" and the path, in UTF-8.
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR fileName, DWORD) override
    {
        std::string host;
        if (fileName == nullptr || !winsim::ToHostPath(fileName, host))
            return E_INVALIDARG;
        std::ifstream in(host, std::ios::binary);
        if (!in)
            return FromWin32(ERROR_FILE_NOT_FOUND);
        std::string header;
        std::string line;
        // The conditions run in order, so the second line is read only after the header has
        // matched. On failure the previous target is left as it was.
        if (!std::getline(in, header) || header != kLinkHeader || !std::getline(in, line) ||
            line.compare(0, 7, "target=") != 0)
            return E_FAIL;
        target_ = winsim::Utf8ToWide(line.substr(7));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR fileName, BOOL) override
    {
        std::string host;
        if (fileName == nullptr || !winsim::ToHostPath(fileName, host))
            return E_INVALIDARG;
        // CheckWritable comes before the stream is opened, since opening with trunc would already
        // have emptied the existing file.
        if (!winsim::CheckWritable(host))
            return FromWin32(::GetLastError());
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out << kLinkHeader << '\n' << "target=" << winsim::WideToUtf8(target_) << '\n';
        // The stream buffers its output; without the flush a failed write could stay unnoticed by
        // the test that follows.
        out.flush();
        return out ? S_OK : FromWin32(ERROR_ACCESS_DENIED);
    }

private:
    std::wstring target_;
};

// A folder is nothing but its place, counted from the desktop and unchanged after construction.
// Its methods join relative lists to that place and look at the disk anew on each call.
class Folder final : public Object<IShellFolder2> {
public:
    explicit Folder(Place place) : place_(std::move(place)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IShellFolder) || IsEqualGUID(iid, IID_IShellFolder2)) {
            AddRef();
            *object = static_cast<IShellFolder2*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND, IBindCtx*, LPWSTR displayName, ULONG* eaten,
                                               PIDLIST_RELATIVE* list, ULONG* attributes) override
    {
        if (list == nullptr)
            return E_POINTER;
        *list = nullptr;
        if (displayName == nullptr)
            return E_INVALIDARG;
        if (const HRESULT armed = Armed("ParseDisplayName"); armed != S_OK)
            return armed;
        const std::wstring name = displayName;
        Place parsed;
        HRESULT result = ParseAbsolute(name, parsed);
        // Only a name that ParseAbsolute did not recognise is tried below this folder: with the
        // folder C:\a, the name b\c leads to C:\a\b\c. Names starting with a separator or "::{"
        // are not tried again.
        if (result == E_INVALIDARG && !name.empty() && name.compare(0, 3, L"::{") != 0 && !IsSeparator(name[0])) {
            // A relative name inside this folder.
            parsed = place_;
            result = AppendFiles(parsed, name);
        }
        if (FAILED(result))
            return result;
        // An absolute name may lead elsewhere, such as D:\x given to the folder C:\, and has no
        // relative list from here. The desktop's place is empty, so there every parsed name
        // passes.
        if (parsed.size() < place_.size() ||
            !std::equal(place_.begin(), place_.end(), parsed.begin(),
                        [](const Item& a, const Item& b) { return a.kind == b.kind && SameText(a.name, b.name); }))
            return E_INVALIDARG;  // not inside this folder
        // Removes the folder's own items from the front. The absolute name of the folder itself
        // leaves an empty list.
        const Place relative(parsed.begin() + static_cast<std::ptrdiff_t>(place_.size()), parsed.end());
        *list = Encode(relative);
        if (*list == nullptr)
            return E_OUTOFMEMORY;
        if (eaten != nullptr)
            *eaten = static_cast<ULONG>(name.size());
        // The value is both input and output: the caller sets the bits it wants to know, and those
        // that do not hold are cleared.
        if (attributes != nullptr)
            *attributes &= PlaceAttributes(parsed);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumObjects(HWND, SHCONTF flags, IEnumIDList** enumerator) override
    {
        if (enumerator == nullptr)
            return E_POINTER;
        *enumerator = nullptr;
        if (const HRESULT armed = Armed("EnumObjects"); armed != S_OK)
            return armed;
        // The folder may have been deleted since this object was made; without the test it would
        // appear to be empty.
        if (!Exists(place_))
            return FromWin32(ERROR_PATH_NOT_FOUND);
        *enumerator = new Enumerator(Children(place_, flags));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE list, IBindCtx*, REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (const HRESULT armed = Armed("BindToObject"); armed != S_OK)
            return armed;
        const auto relative = Decode(list);
        if (!relative)
            return E_INVALIDARG;
        if (!IsEqualGUID(iid, IID_IShellFolder) && !IsEqualGUID(iid, IID_IShellFolder2) && !IsEqualGUID(iid, IID_IUnknown))
            return E_NOINTERFACE;
        // An empty list leaves the target equal to this folder, so binding to it yields a second
        // object for the same place.
        Place target = Join(place_, *relative);
        if (!Exists(target))
            return FromWin32(ERROR_FILE_NOT_FOUND);
        // Comes after the existence test, so a plain file gives kErrorDirectory and an absent one
        // ERROR_FILE_NOT_FOUND.
        if ((PlaceAttributes(target) & SFGAO_FOLDER) == 0)
            return FromWin32(kErrorDirectory);
        auto* folder = new Folder(std::move(target));
        const HRESULT result = folder->QueryInterface(iid, object);
        // Gives up the reference from construction. QueryInterface added one for the caller, so
        // the folder lives on; had it failed, the object would be destroyed here.
        folder->Release();
        return result;
    }

    HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) override
    {
        if (const HRESULT armed = Armed("CompareIDs"); armed != S_OK)
            return armed;
        const auto first = Decode(a);
        const auto second = Decode(b);
        if (!first || !second)
            return E_INVALIDARG;
        int order = 0;
        const size_t n = std::min(first->size(), second->size());
        for (size_t i = 0; i < n && order == 0; ++i) {
            const Item& x = (*first)[i];
            const Item& y = (*second)[i];
            // Different kinds are ordered by their letters, which puts drives (D) before files
            // (F), shares (H), roots (R) and servers (S). Names count within one kind only.
            order = x.kind != y.kind ? (x.kind < y.kind ? -1 : 1) : CompareText(x.name, y.name);
        }
        // When one list is the beginning of the other, the shorter one, which is the ancestor,
        // comes first.
        if (order == 0 && first->size() != second->size())
            order = first->size() < second->size() ? -1 : 1;
        // The order travels in the low 16 bits of a success code: -1 becomes 0x0000FFFF and 1
        // stays 1. Passing through USHORT keeps the sign from spreading into the upper bits, where
        // it would look like a failure.
        return static_cast<HRESULT>(static_cast<USHORT>(static_cast<short>(order)));
    }

    HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY items, SFGAOF* attributes) override
    {
        if (attributes == nullptr || (count > 0 && items == nullptr))
            return E_INVALIDARG;
        if (const HRESULT armed = Armed("GetAttributesOf"); armed != S_OK)
            return armed;
        const SFGAOF asked = *attributes;
        // Starts with all bits set, and each item clears the ones it lacks. For a folder and a
        // plain file together, SFGAO_FILESYSTEM remains and SFGAO_FOLDER does not.
        SFGAOF common = ~static_cast<SFGAOF>(0);
        // With no items the question is about this folder itself.
        if (count == 0)
            common = PlaceAttributes(place_);
        for (UINT i = 0; i < count; ++i) {
            const auto relative = Decode(items[i]);
            if (!relative)
                return E_INVALIDARG;
            const Place target = Join(place_, *relative);
            // Without SFGAO_VALIDATE an absent item is no error; it has no attributes and so
            // clears the whole result.
            if ((asked & SFGAO_VALIDATE) != 0 && !Exists(target))
                return FromWin32(ERROR_FILE_NOT_FOUND);
            common &= PlaceAttributes(target);
        }
        *attributes = asked & common & ~static_cast<SFGAOF>(SFGAO_VALIDATE);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND, UINT count, PCUITEMID_CHILD_ARRAY items, REFIID iid, UINT*,
                                            void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (const HRESULT armed = Armed("GetUIObjectOf"); armed != S_OK)
            return armed;
        // Serves a single item, and below that a single interface: the link object of a .lnk file.
        if (count != 1 || items == nullptr)
            return E_INVALIDARG;
        if (!IsEqualGUID(iid, IID_IShellLinkW))
            return E_NOINTERFACE;
        const auto relative = Decode(items[0]);
        if (!relative)
            return E_INVALIDARG;
        const Place target = Join(place_, *relative);
        const auto path = FileSystemPath(target);
        if (!path || (PlaceAttributes(target) & SFGAO_LINK) == 0)
            return E_NOINTERFACE;
        auto* link = new ShellLink();
        HRESULT result = link->Load(path->c_str(), STGM_READ);
        if (SUCCEEDED(result))
            result = link->QueryInterface(iid, object);
        // After success the caller's reference keeps the link alive; after a failed Load this is
        // the last one and frees it.
        static_cast<IShellLinkW*>(link)->Release();
        return result;
    }

    HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD item, SHGDNF flags, STRRET* name) override
    {
        if (name == nullptr)
            return E_POINTER;
        if (const HRESULT armed = Armed("GetDisplayNameOf"); armed != S_OK)
            return armed;
        const auto relative = Decode(item);
        if (!relative)
            return E_INVALIDARG;
        const Place target = Join(place_, *relative);
        std::wstring text;
        if ((flags & SHGDN_FORPARSING) != 0) {
            // Within the folder the stored name is enough. An empty list has no last item, so it
            // falls through to the full parsing name.
            if ((flags & SHGDN_INFOLDER) != 0 && !relative->empty())
                text = relative->back().name;
            else
                text = ParsingName(target);
        } else {
            text = target.empty() ? std::wstring(L"Desktop") : DisplayName(target.back());
        }
        name->uType = STRRET_WSTR;
        // The text belongs to the caller, who frees it with the task allocator.
        name->pOleStr = TaskText(text);
        return name->pOleStr != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE GetDetailsEx(PCUITEMID_CHILD, const SHCOLUMNID*, VARIANT* value) override
    {
        if (value == nullptr)
            return E_POINTER;
        if (const HRESULT armed = Armed("GetDetailsEx"); armed != S_OK)
            return armed;
        // No detail columns are served.
        return E_NOTIMPL;
    }

private:
    Place place_;
};

HRESULT FolderPath(int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    if (path == nullptr)
        return E_INVALIDARG;
    // The buffer is emptied before any later failure, so it holds a terminated string even then.
    // It must have room for MAX_PATH characters.
    path[0] = L'\0';
    if (const HRESULT armed = Armed("SHGetFolderPathW"); armed != S_OK)
        return armed;
    if (flags != SHGFP_TYPE_CURRENT && flags != SHGFP_TYPE_DEFAULT)
        return E_INVALIDARG;
    // The flag bits share the integer with the folder number; they are masked off for the lookup
    // and tested separately below.
    const auto found = SpecialFolder(folder & ~CSIDL_FLAG_MASK, UserOfToken(token));
    if (!found)
        return E_INVALIDARG;
    if ((folder & CSIDL_FLAG_CREATE) != 0) {
        // Falls back to ERROR_ACCESS_DENIED because a last error of 0 would turn into S_OK and
        // report a folder that was not created.
        if (!CreateFolders(*found))
            return FromWin32(::GetLastError() != 0 ? ::GetLastError() : ERROR_ACCESS_DENIED);
    } else if ((folder & CSIDL_FLAG_DONT_VERIFY) == 0 && !IsFolder(*found)) {
        // Without the create flag an absent folder is an error, unless CSIDL_FLAG_DONT_VERIFY asks
        // for the bare path.
        return E_FAIL;
    }
    CopyPath(*found, path, MAX_PATH);
    return S_OK;
}

}  // namespace

// --- controls ---

void winsim::FailNextShellCall(const std::string& method, HRESULT result)
{
    // The method must be spelled as in the Armed calls, for example "Next" or "SHGetFolderPathW".
    // A name that no such call uses has no effect and stays until ResetShellControls; arming one
    // method twice keeps the later result.
    Controls& controls = TheControls();
    std::lock_guard lock(controls.lock);
    controls.failures[method] = result;
}

void winsim::RaiseInNextShellCall(const std::string& method)
{
    Controls& controls = TheControls();
    std::lock_guard lock(controls.lock);
    controls.raises[method] = true;
}

void winsim::ResetShellControls()
{
    // Clears armed outcomes only; the count of live objects is left alone, as it follows the
    // objects themselves.
    Controls& controls = TheControls();
    std::lock_guard lock(controls.lock);
    controls.failures.clear();
    controls.raises.clear();
}

long winsim::LiveShellObjects()
{
    return g_liveObjects.load();
}

std::wstring winsim::ShellUserName()
{
    return UserOfToken(nullptr);
}

std::wstring winsim::ShellUserProfile()
{
    return ProfileOf(UserOfToken(nullptr));
}

HRESULT winsim::CreateShellClassInstance(REFCLSID clsid, REFIID iid, void** object)
{
    if (!IsEqualGUID(clsid, CLSID_ShellLink))
        return REGDB_E_CLASSNOTREG;
    auto* link = new ShellLink();
    const HRESULT result = link->QueryInterface(iid, object);
    // Leaves the caller with the reference from QueryInterface, or destroys the link when the
    // interface was refused.
    static_cast<IShellLinkW*>(link)->Release();
    return result;
}

// --- functions ---

std::vector<uint8_t> winsim::ShellChildList(PCIDLIST_ABSOLUTE folder, const std::wstring& relative)
{
    // Unlike ParseDisplayName, this builds the list without asking the disk, so it can name files
    // that do not exist, in the spelling given. A damaged folder list gives no bytes at all, while
    // an intact one gives at least the closing two.
    auto place = Decode(folder);
    if (!place)
        return {};
    std::wstring part;
    for (size_t i = 0; i <= relative.size(); ++i) {
        if (i == relative.size() || IsSeparator(relative[i])) {
            // Skips empty pieces from doubled or outer separators, but "." and ".." are kept as
            // ordinary names.
            if (!part.empty())
                place->push_back({kFile, part});
            part.clear();
        } else {
            part += relative[i];
        }
    }
    const std::string bytes = EncodeBytes(*place);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void* WINAPI CoTaskMemAlloc(SIZE_T size)
{
    // malloc may return null for size 0; asking for one byte instead lets callers read null as out
    // of memory.
    return std::malloc(size == 0 ? 1 : size);
}

void WINAPI CoTaskMemFree(void* block)
{
    std::free(block);
}

HRESULT WINAPI SHGetMalloc(IMalloc** allocator)
{
    // Hands out the one shared allocator, so releasing it is allowed but changes nothing.
    if (allocator == nullptr)
        return E_INVALIDARG;
    *allocator = nullptr;
    if (const HRESULT armed = Armed("SHGetMalloc"); armed != S_OK)
        return armed;
    *allocator = &g_malloc;
    return S_OK;
}

HRESULT WINAPI SHGetDesktopFolder(IShellFolder** folder)
{
    if (folder == nullptr)
        return E_INVALIDARG;
    *folder = nullptr;
    // The output was set to null before this point, so a caller sees no stale pointer when an
    // armed failure is returned or thrown.
    if (const HRESULT armed = Armed("SHGetDesktopFolder"); armed != S_OK)
        return armed;
    *folder = new Folder(Place());
    return S_OK;
}

HRESULT WINAPI SHGetFolderPathW(HWND, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    return FolderPath(folder, token, flags, path);
}

BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path)
{
    if (path == nullptr)
        return FALSE;
    path[0] = L'\0';
    const auto place = Decode(list);
    if (!place)
        return FALSE;
    // Virtual places such as Computer give FALSE and an empty path. The desktop's empty list does
    // have a path, the user's desktop directory.
    const auto found = FileSystemPath(*place);
    if (!found)
        return FALSE;
    CopyPath(*found, path, MAX_PATH);
    return TRUE;
}

BOOL WINAPI ILIsEqual(PCIDLIST_ABSOLUTE a, PCIDLIST_ABSOLUTE b)
{
    const auto first = Decode(a);
    const auto second = Decode(b);
    // A damaged list equals nothing, not even itself.
    if (!first || !second || first->size() != second->size())
        return FALSE;
    for (size_t i = 0; i < first->size(); ++i)
        if ((*first)[i].kind != (*second)[i].kind || !SameText((*first)[i].name, (*second)[i].name))
            return FALSE;
    return TRUE;
}

BOOL WINAPI GetProfilesDirectoryW(LPWSTR path, LPDWORD size)
{
    static const std::wstring kProfiles = L"C:\\Users";
    if (size == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD needed = static_cast<DWORD>(kProfiles.size() + 1);
    // A caller can pass a null path first to learn the size: C:\Users has 8 characters, so needed
    // is 9 with the terminator. The size is written in this case and on success alike.
    if (path == nullptr || *size < needed) {
        *size = needed;
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    CopyPath(kProfiles, path, needed);
    *size = needed;
    return TRUE;
}
