// Drives and network shares of the simulated machine, with the free-space
// budgets that tests give them. The setup is a text file in the machine root
// ("drives.conf"), so every process of the machine sees the same drives.
#include "win32/file_handle.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "win32/file_paths.h"
#include "win32/text.h"
#include "win32/text_case.h"
#include "winsim/drives_control.h"
#include "winsim/machine.h"

namespace {

constexpr const char* kSetupFile = "drives.conf";
// GetDiskFreeSpaceW reports sizes in clusters of this size. SetDrive caps the sector size at the
// same 4096, so a cluster there holds a whole number of sectors.
constexpr uint64_t kClusterBytes = 4096;
constexpr DWORD kNtfsFlags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                             FILE_PERSISTENT_ACLS | FILE_FILE_COMPRESSION | FILE_SUPPORTS_SPARSE_FILES |
                             FILE_SUPPORTS_REPARSE_POINTS | FILE_NAMED_STREAMS;

// Lets a Win32 call set its error and leave in one statement, as in return Fail(error).
BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

struct Drive {
    winsim::DriveKind kind = winsim::DriveKind::Fixed;
    // Zero means no budget: SpaceOf then reports the host's figures and DriveHasRoom refuses
    // nothing.
    uint64_t total = 0;
    uint64_t capacity = 0;  // what the files may add up to (with total set)
    // Zero means none was given; readers put DefaultSerial in its place.
    DWORD serial = 0;
    uint32_t sectorSize = 512;
    std::wstring label;
};

using DriveTable = std::map<char, Drive>;

// Guards the cache in ReadTable and the read, change and write of the setup file. The mutex is not
// recursive and FindDrive takes it itself, so code that already holds it must use ReadTable.
std::mutex& TableMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Reads one drive per line in the field order WriteTable uses. A line "E 1 0 0 0 512", a tab and
// "Backup Disk" gives E: kind 1, no budget, no serial, 512-byte sectors and that label. Lines that
// don't parse are skipped, a later line for the same letter replaces the earlier one, and a file
// that can't be opened gives an empty table.
DriveTable ParseTable(const std::string& path)
{
    DriveTable table;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // Read as a string, not a char, so that a first field of several characters can be
        // rejected by its size.
        std::string letter;
        int kind = 0;
        Drive drive;
        if (!(fields >> letter >> kind >> drive.total >> drive.capacity >> drive.serial >> drive.sectorSize) ||
            letter.size() != 1)
            continue;
        drive.kind = static_cast<winsim::DriveKind>(kind);
        std::string label;
        // The label is the rest of the line after the tab, because it may hold spaces and >> would
        // stop at the first one.
        if (fields.get() == '\t')
            std::getline(fields, label);
        drive.label = winsim::Utf8ToWide(label);
        table[letter[0]] = drive;
    }
    return table;
}

// The table as last read, kept while the file stays the same one (it is
// always replaced whole, so a change gives it a new identity or time): every
// write to a file asks its drive for room, and reading the table anew each
// time would cost an open and a parse per write. Callers hold TableMutex.
struct CachedTable {
    // Part of the key because one process can switch to another machine, whose setup file lies
    // elsewhere.
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec changed {};
    DriveTable table;
};

// Returns a copy, so a caller can change its table and then fail to write it without spoiling the
// cache.
DriveTable ReadTable()
{
    static CachedTable& cache = *new CachedTable;  // never destroyed: used by threads at exit
    const std::string path = winsim::MachinePath(kSetupFile);
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    // A missing file is a cached state too; it has no identity or time to compare, so the path and
    // its absence decide alone.
    if (cache.path == path && cache.exists == exists &&
        (!exists || (cache.device == info.st_dev && cache.inode == info.st_ino && cache.size == info.st_size &&
                     cache.changed.tv_sec == info.st_mtim.tv_sec && cache.changed.tv_nsec == info.st_mtim.tv_nsec)))
        return cache.table;
    DriveTable table = exists ? ParseTable(path) : DriveTable();
    // The identity stored is the one taken before parsing. If the file is replaced in between, the
    // next call sees a different identity and parses again; a stat taken after the parse could pin
    // old contents to the new file.
    cache.path = path;
    cache.exists = exists;
    cache.device = info.st_dev;
    cache.inode = info.st_ino;
    cache.size = info.st_size;
    cache.changed = info.st_mtim;
    cache.table = table;
    return table;
}

// Writes the fields in the order ParseTable reads them, so the two must change together. The cache
// is left alone: the replaced file makes the next ReadTable parse it.
bool WriteTable(const DriveTable& table)
{
    std::ostringstream out;
    for (const auto& [letter, drive] : table)
        out << letter << ' ' << static_cast<int>(drive.kind) << ' ' << drive.total << ' ' << drive.capacity << ' '
            << drive.serial << ' ' << drive.sectorSize << '\t' << winsim::WideToUtf8(drive.label) << '\n';
    return winsim::ReplaceMachineFile(kSetupFile, out.str());
}

// Gives the upper-case letter that keys the table, or 0 for anything outside A to Z, which callers
// treat as no drive. L'q' becomes 'Q'.
char NormalLetter(wchar_t letter)
{
    const wchar_t upper = winsim::UpperChar(letter);
    return upper >= L'A' && upper <= L'Z' ? static_cast<char>(upper) : 0;
}

std::string DriveFolder(char letter)
{
    // Setting bit 0x20 lower-cases an ASCII letter: 'Q' is 0x51, 0x71 is 'q', so the folder is
    // "drive_q". The letter must already have come through NormalLetter.
    return winsim::MachinePath(std::string("drive_") + static_cast<char>(letter | 0x20));
}

// The drive's setup; C: and Z: have a default one.
bool FindDrive(char letter, Drive& drive)
{
    std::lock_guard lock(TableMutex());
    const DriveTable table = ReadTable();
    const auto found = table.find(letter);
    if (found != table.end()) {
        drive = found->second;
        return true;
    }
    // Reached without a table entry, so a setup stored for C: wins over the default. For other
    // letters the result is false and the caller's drive stays as it was.
    if (letter != 'C' && letter != 'Z')
        return false;
    drive = Drive{};
    return true;
}

DWORD DefaultSerial(char letter)
{
    // The letter fills the second byte, so drives without a serial of their own still differ: 'C'
    // is 0x43 and gives 0x5A17432C.
    return 0x5A170000u | (static_cast<DWORD>(letter) << 8) | 0x2Cu;
}

// The sum of the sizes of the files under a folder (links not followed).
uint64_t UsageOf(const std::string& folder)
{
    uint64_t total = 0;
    DIR* list = ::opendir(folder.c_str());
    // A folder that can't be opened counts as empty, which covers a drive whose folder has not
    // been made yet.
    if (list == nullptr)
        return 0;
    while (const dirent* entry = ::readdir(list)) {
        if (std::string_view(entry->d_name) == "." || std::string_view(entry->d_name) == "..")
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat st;
        // lstat reports a link as a link, so it is neither followed nor counted and can't lead the
        // recursion into a loop. An entry deleted since readdir saw it is skipped.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        // Sizes are added in bytes, not in clusters, and folders themselves add nothing: a drive
        // with one 1000-byte file in a subfolder uses 1000.
        if (S_ISDIR(st.st_mode))
            total += UsageOf(path);
        else if (S_ISREG(st.st_mode))
            total += static_cast<uint64_t>(st.st_size);
    }
    ::closedir(list);
    return total;
}

UINT TypeOf(winsim::DriveKind kind)
{
    switch (kind) {
    case winsim::DriveKind::Fixed:
        return DRIVE_FIXED;
    case winsim::DriveKind::Removable:
        return DRIVE_REMOVABLE;
    case winsim::DriveKind::CdRom:
        return DRIVE_CDROM;
    case winsim::DriveKind::Remote:
        return DRIVE_REMOTE;
    case winsim::DriveKind::RamDisk:
        return DRIVE_RAMDISK;
    }
    // The kind is cast from a number in the setup file, so a value outside the enumerators passes
    // the switch and ends here.
    return DRIVE_UNKNOWN;
}

// Total and free bytes of a drive.
bool SpaceOf(char letter, const Drive& drive, uint64_t& total, uint64_t& free)
{
    if (drive.total != 0) {
        const uint64_t used = UsageOf(DriveFolder(letter));
        total = drive.total;
        // The comparison comes first because the unsigned subtraction would wrap once the files
        // outgrow the budget. With a capacity of 1048576 and 1000 bytes used, 1047576 are free;
        // the result never exceeds the total.
        free = used >= drive.capacity ? 0 : std::min(drive.capacity - used, drive.total);
        return true;
    }
    // Z: shows the host's root. Any other drive is measured at its own folder, made first because
    // statvfs needs an existing path; the mkdir simply fails when it is already there.
    const std::string folder = letter == 'Z' ? std::string("/") : DriveFolder(letter);
    ::mkdir(folder.c_str(), 0777);
    struct statvfs info;
    if (::statvfs(folder.c_str(), &info) != 0)
        return false;
    // Block counts are in units of f_frsize. f_bavail leaves out the blocks reserved for
    // privileged users.
    total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    free = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

std::wstring CurrentFolder()
{
    wchar_t buffer[MAX_PATH * 4] = {};
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 4, buffer);
    // GetCurrentDirectoryW returns 0 on failure and the needed size when the buffer is too small;
    // both cases fall back to C:\.
    return length > 0 && length < MAX_PATH * 4 ? std::wstring(buffer, length) : std::wstring(L"C:\\");
}

bool IsSep(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// A path split into its volume root and the rest.
struct VolumePath {
    std::wstring prefix;  // "\\?\" or empty
    std::wstring root;    // "C:\" or "\\server\share\" (or "UNC\server\share\" after the prefix)
    char letter = 0;      // 0 for a share
    std::wstring server;
    std::wstring share;
    std::wstring rest;    // below the root, no leading separator
};

// Works on the text alone, apart from asking for the current folder when the path names no volume.
// The order of the tests matters: the long-path prefix itself starts with two separators and would
// pass for a share if it were not stripped first. On false, out may be partly filled.
bool SplitVolume(std::wstring path, VolumePath& out)
{
    if (path.rfind(L"\\\\?\\", 0) == 0) {
        out.prefix = L"\\\\?\\";
        path = path.substr(4);
        // Turns the long form of a share into the plain one, so one branch parses both:
        // "\\?\UNC\srv\share\dir" goes on as "\\srv\share\dir", and the prefix keeps "\\?\UNC" for
        // rebuilding.
        if (path.size() >= 4 && (path[0] == L'U' || path[0] == L'u') && path.compare(1, 3, L"NC\\") == 0)
            path = L"\\\\" + path.substr(4), out.prefix += L"UNC";
    }
    if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
        const size_t serverEnd = path.find_first_of(L"\\/", 2);
        if (serverEnd == std::wstring::npos || serverEnd == 2)
            return false;
        size_t shareEnd = path.find_first_of(L"\\/", serverEnd + 1);
        if (shareEnd == serverEnd + 1)
            return false;
        // For "\\srv\share\dir\f" serverEnd is 5 and shareEnd is 11, which gives "srv", "share"
        // and the rest "dir\f". The root is rebuilt with backslashes even if the path used
        // slashes.
        out.server = path.substr(2, serverEnd - 2);
        out.share = path.substr(serverEnd + 1, shareEnd == std::wstring::npos ? std::wstring::npos
                                                                               : shareEnd - serverEnd - 1);
        out.root = L"\\\\" + out.server + L"\\" + out.share + L"\\";
        out.rest = shareEnd == std::wstring::npos ? std::wstring() : path.substr(shareEnd + 1);
        return true;
    }
    if (path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0])) {
        // iswalpha can accept letters beyond A to Z; NormalLetter turns those into 0 and the split
        // fails.
        out.letter = NormalLetter(path[0]);
        out.root = std::wstring(1, static_cast<wchar_t>(out.letter)) + L":\\";
        // The size test keeps path[2] in range for a bare "C:", whose rest is empty.
        out.rest = path.size() > 2 ? path.substr(IsSep(path[2]) ? 3 : 2) : std::wstring();
        return out.letter != 0;
    }
    // Relative or rooted on the current drive.
    const std::wstring current = CurrentFolder();
    if (current.size() >= 2 && current[1] == L':') {
        out.letter = NormalLetter(current[0]);
        out.root = std::wstring(1, static_cast<wchar_t>(out.letter)) + L":\\";
        out.rest = path;
        return out.letter != 0;
    }
    return false;
}

// The rest may still consist of separators, for example when the path is "\" on the current drive;
// that counts as the root, as does an empty rest.
bool IsRootOnly(const VolumePath& volume)
{
    for (wchar_t c : volume.rest)
        if (!IsSep(c))
            return false;
    return true;
}

// The drive setup behind a root, with the error Windows gives otherwise.
bool DriveOfRoot(LPCWSTR rootPath, bool rootOnly, VolumePath& volume, Drive& drive, DWORD& error)
{
    // A null root means the root of the current volume, so the part of the current folder below it
    // is cleared further down. Otherwise a process working in C:\Windows would fail the root
    // check.
    const std::wstring path = rootPath == nullptr ? CurrentFolder() : std::wstring(rootPath);
    if (!SplitVolume(path, volume)) {
        error = ERROR_INVALID_NAME;
        return false;
    }
    if (rootPath == nullptr)
        volume.rest.clear();
    // After a successful split, letter 0 can only mean a share. It has no table entry, so it gets
    // default settings with the kind Remote.
    if (volume.letter == 0) {
        std::string folder;
        if (!winsim::ResolveNetworkShare(volume.server, volume.share, folder)) {
            // ResolveNetworkShare has set the last error to tell an unknown server from an unknown
            // share.
            error = ::GetLastError();
            return false;
        }
        drive = Drive{};
        drive.kind = winsim::DriveKind::Remote;
    } else if (!FindDrive(volume.letter, drive)) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    // Checked last, so a path below the root of a missing drive reports the missing drive and not
    // ERROR_DIR_NOT_ROOT.
    if (rootOnly && !IsRootOnly(volume)) {
        error = ERROR_DIR_NOT_ROOT;
        return false;
    }
    return true;
}

BOOL CopyText(const std::wstring& text, LPWSTR buffer, DWORD size)
{
    // A null buffer means the caller doesn't want the text, which is no error.
    if (buffer == nullptr)
        return TRUE;
    // The size counts the terminating zero, so "NTFS" needs room for 5 characters.
    if (text.size() + 1 > size)
        return Fail(ERROR_BAD_LENGTH);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return TRUE;
}

BOOL VolumeInformation(char letter, const Drive& drive, LPWSTR volumeName, DWORD volumeNameSize,
                       LPDWORD serialNumber, LPDWORD maxComponentLength, LPDWORD fileSystemFlags,
                       LPWSTR fileSystemName, DWORD fileSystemNameSize)
{
    // Texts go first, so a buffer that is too small fails the call before the numeric results are
    // written.
    if (!CopyText(drive.label, volumeName, volumeNameSize) || !CopyText(L"NTFS", fileSystemName, fileSystemNameSize))
        return FALSE;
    if (serialNumber != nullptr)
        *serialNumber = drive.serial != 0 ? drive.serial : DefaultSerial(letter);
    if (maxComponentLength != nullptr)
        *maxComponentLength = 255;
    if (fileSystemFlags != nullptr)
        *fileSystemFlags = kNtfsFlags | (drive.kind == winsim::DriveKind::CdRom ? FILE_READ_ONLY_VOLUME : 0);
    return TRUE;
}

}  // namespace

// --- stand-in services ---

bool winsim::DriveExists(char letter)
{
    Drive drive;
    // The cast to unsigned char keeps a negative char from being sign-extended into a large wide
    // character.
    const char normal = NormalLetter(static_cast<unsigned char>(letter));
    return normal != 0 && FindDrive(normal, drive);
}

bool winsim::DriveHasRoom(char letter, uint64_t growth)
{
    Drive drive;
    const char normal = NormalLetter(static_cast<unsigned char>(letter));
    // A letter without a drive is not refused here: lack of room is the one thing this answers,
    // and without a budget there is no limit.
    if (normal == 0 || !FindDrive(normal, drive) || drive.total == 0)
        return true;
    const uint64_t used = UsageOf(DriveFolder(normal));
    // Written as a subtraction because used + growth could overflow, and the first test keeps the
    // subtraction from wrapping. With capacity 1048576 and 1000 used, a growth of 1047576 still
    // fits and 1047577 does not.
    return used <= drive.capacity && growth <= drive.capacity - used;
}

DWORD winsim::DriveSerialNumber(char letter)
{
    Drive drive;
    const char normal = NormalLetter(static_cast<unsigned char>(letter));
    if (normal == 0 || !FindDrive(normal, drive))
        return 0;
    return drive.serial != 0 ? drive.serial : DefaultSerial(normal);
}

uint32_t winsim::DriveSectorSize(char letter)
{
    Drive drive;
    const char normal = NormalLetter(static_cast<unsigned char>(letter));
    return normal != 0 && FindDrive(normal, drive) ? drive.sectorSize : 512;
}

// Looks up the server under "unc" in the machine root and then the share inside it, ignoring case
// as Windows does but using the name as spelled on the host. hostFolder is written only on
// success; on failure the last error tells which of the two names was not found.
bool winsim::ResolveNetworkShare(const std::wstring& server, const std::wstring& share, std::string& hostFolder)
{
    auto match = [](const std::string& folder, const std::wstring& name, std::string& found) {
        const std::string wanted = WideToUtf8(name);
        DIR* list = ::opendir(folder.c_str());
        if (list == nullptr)
            return false;
        bool ok = false;
        // Names starting with a dot are passed over, which keeps "." and ".." out. The folder list
        // has to be closed on either outcome, so a match breaks out instead of returning.
        while (const dirent* entry = ::readdir(list))
            if (entry->d_name[0] != '.' && winsim::EqualsNoCase(std::string_view(entry->d_name), wanted)) {
                found = folder + "/" + entry->d_name;
                ok = true;
                break;
            }
        ::closedir(list);
        return ok;
    };
    std::string serverFolder;
    if (server.empty() || !match(MachinePath("unc"), server, serverFolder)) {
        ::SetLastError(ERROR_BAD_NETPATH);
        return false;
    }
    if (share.empty() || !match(serverFolder, share, hostFolder)) {
        ::SetLastError(ERROR_BAD_NET_NAME);
        return false;
    }
    return true;
}

bool winsim::SetDrive(wchar_t letter, const DriveSetup& setup)
{
    const char normal = NormalLetter(letter);
    // A power of two has no bit in common with the number below it: 1000 & 999 is 992, so 1000 is
    // refused, while 512, 1024, 2048 and 4096 pass. Zero gets through that test and is caught by
    // the lower bound. Z: stays the host's root and takes no setup.
    if (normal == 0 || normal == 'Z' || (setup.sectorSize & (setup.sectorSize - 1)) != 0 || setup.sectorSize < 512 ||
        setup.sectorSize > 4096)
        return false;
    ::mkdir(DriveFolder(normal).c_str(), 0777);
    Drive drive;
    drive.kind = setup.kind;
    drive.total = setup.totalBytes;
    // Files already in the folder are added to the budget, so the drive reports freeBytes free
    // right after the call: with 3000 bytes present and 1048576 asked for, the capacity is
    // 1051576.
    drive.capacity = setup.totalBytes == 0 ? 0 : UsageOf(DriveFolder(normal)) + setup.freeBytes;
    drive.serial = setup.serialNumber;
    drive.sectorSize = setup.sectorSize;
    drive.label = setup.label;
    // Held from the read to the write, so that two threads changing different drives don't lose
    // one of the changes.
    std::lock_guard lock(TableMutex());
    DriveTable table = ReadTable();
    table[normal] = drive;
    return WriteTable(table);
}

bool winsim::RemoveDrive(wchar_t letter)
{
    const char normal = NormalLetter(letter);
    // C: can't go, since FindDrive would still supply its default.
    if (normal == 0 || normal == 'C')
        return false;
    std::lock_guard lock(TableMutex());
    DriveTable table = ReadTable();
    // Removes just the table entry. The drive's folder and files stay on the host and count as
    // used if the letter is set up again with a budget.
    return table.erase(normal) == 1 && WriteTable(table);
}

bool winsim::SetDriveFreeBytes(wchar_t letter, uint64_t freeBytes)
{
    const char normal = NormalLetter(letter);
    std::lock_guard lock(TableMutex());
    DriveTable table = ReadTable();
    const auto found = table.find(normal);
    // Without a total the capacity is ignored, so there is no budget to change.
    if (found == table.end() || found->second.total == 0)
        return false;
    // The free space counts from what the files take up now, not from the earlier capacity; the
    // reported total stays the same.
    found->second.capacity = UsageOf(DriveFolder(normal)) + freeBytes;
    return WriteTable(table);
}

bool winsim::AddNetworkShare(const std::wstring& server, const std::wstring& share)
{
    // A separator inside a name would make an extra folder level on the host and a path that
    // SplitVolume cuts elsewhere.
    if (server.empty() || share.empty() || server.find_first_of(L"\\/") != std::wstring::npos ||
        share.find_first_of(L"\\/") != std::wstring::npos)
        return false;
    const std::string servers = MachinePath("unc");
    const std::string serverFolder = servers + "/" + WideToUtf8(server);
    ::mkdir(servers.c_str(), 0777);
    ::mkdir(serverFolder.c_str(), 0777);
    // The last mkdir decides: it fails if a parent could not be made, and a share that already
    // exists counts as success.
    return ::mkdir((serverFolder + "/" + WideToUtf8(share)).c_str(), 0777) == 0 || errno == EEXIST;
}

// --- Win32 calls ---

DWORD WINAPI GetLogicalDrives()
{
    // Bit 0 stands for A:, so C: is bit 2 and is set even without a table entry. Z: is left out of
    // the mask although FindDrive knows it.
    DWORD mask = 1u << ('C' - 'A');
    std::lock_guard lock(TableMutex());
    for (const auto& entry : ReadTable())
        if (entry.first != 'Z')
            mask |= 1u << (entry.first - 'A');
    return mask;
}

UINT WINAPI GetDriveTypeW(LPCWSTR rootPath)
{
    VolumePath volume;
    Drive drive;
    DWORD error = 0;
    // Every failure, including a path below the root, becomes DRIVE_NO_ROOT_DIR; the error code is
    // not passed on.
    if (!DriveOfRoot(rootPath, true, volume, drive, error))
        return DRIVE_NO_ROOT_DIR;
    return TypeOf(drive.kind);
}

BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                                PULARGE_INTEGER totalFree)
{
    VolumePath volume;
    Drive drive;
    DWORD error = 0;
    if (!DriveOfRoot(directory, false, volume, drive, error))
        return Fail(error);
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
    if (volume.letter == 0) {
        std::string folder;
        // DriveOfRoot has found the share already but doesn't hand back its host folder, so it is
        // looked up again.
        winsim::ResolveNetworkShare(volume.server, volume.share, folder);
        struct statvfs info;
        if (::statvfs(folder.c_str(), &info) != 0)
            return Fail(ERROR_PATH_NOT_FOUND);
        totalBytes = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
        freeBytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    } else {
        // The folder asked about must exist.
        if (!IsRootOnly(volume)) {
            std::string host;
            struct stat st;
            if (!winsim::ToHostPath((volume.root + volume.rest).c_str(), host) || ::stat(host.c_str(), &st) != 0)
                return Fail(ERROR_PATH_NOT_FOUND);
            if (!S_ISDIR(st.st_mode))
                return Fail(ERROR_DIRECTORY);
        }
        if (!SpaceOf(volume.letter, drive, totalBytes, freeBytes))
            return Fail(ERROR_NOT_READY);
    }
    // There are no per-user quotas, so the caller's free space equals the drive's.
    if (freeToCaller != nullptr)
        freeToCaller->QuadPart = freeBytes;
    if (total != nullptr)
        total->QuadPart = totalBytes;
    if (totalFree != nullptr)
        totalFree->QuadPart = freeBytes;
    return TRUE;
}

BOOL WINAPI GetDiskFreeSpaceW(LPCWSTR rootPath, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                              LPDWORD freeClusters, LPDWORD totalClusters)
{
    VolumePath volume;
    Drive drive;
    DWORD error = 0;
    // Needed before the call below, which accepts any folder: this one enforces the root and
    // supplies the sector size.
    if (!DriveOfRoot(rootPath, true, volume, drive, error))
        return Fail(error);
    ULARGE_INTEGER free;
    ULARGE_INTEGER total;
    if (!GetDiskFreeSpaceExW(rootPath, &free, &total, nullptr))
        return FALSE;
    // SetDrive refuses a sector size of 0, but the setup file can hold one, and it is the divisor
    // below.
    const uint32_t sector = drive.sectorSize == 0 ? 512 : drive.sectorSize;
    const uint64_t cluster = std::max<uint64_t>(kClusterBytes, sector);
    // The results have 32 bits: with 4096-byte clusters a drive of 16 TiB or more reports
    // 0xFFFFFFFF instead of a wrapped count.
    auto clamp = [](uint64_t value) { return static_cast<DWORD>(std::min<uint64_t>(value, 0xFFFFFFFFu)); };
    if (sectorsPerCluster != nullptr)
        *sectorsPerCluster = static_cast<DWORD>(cluster / sector);
    if (bytesPerSector != nullptr)
        *bytesPerSector = sector;
    if (freeClusters != nullptr)
        *freeClusters = clamp(free.QuadPart / cluster);
    if (totalClusters != nullptr)
        *totalClusters = clamp(total.QuadPart / cluster);
    return TRUE;
}

BOOL WINAPI GetVolumeInformationW(LPCWSTR rootPath, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                                  LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                                  DWORD fileSystemNameSize)
{
    VolumePath volume;
    Drive drive;
    DWORD error = 0;
    if (!DriveOfRoot(rootPath, true, volume, drive, error))
        return Fail(error);
    return VolumeInformation(volume.letter, drive, volumeName, volumeNameSize, serialNumber, maxComponentLength,
                             fileSystemFlags, fileSystemName, fileSystemNameSize);
}

BOOL WINAPI GetVolumePathNameW(LPCWSTR fileName, LPWSTR volumePathName, DWORD bufferLength)
{
    if (fileName == nullptr || volumePathName == nullptr || *fileName == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    VolumePath volume;
    // Only the text is split, so a drive or share that doesn't exist still gets its root.
    if (!SplitVolume(fileName, volume))
        return Fail(ERROR_INVALID_NAME);
    std::wstring root = volume.root;
    // A share's root gives up one of its two leading backslashes: "\\?\UNC" and "\srv\share\" make
    // "\\?\UNC\srv\share\". A drive root follows the prefix unchanged.
    if (!volume.prefix.empty())
        root = volume.prefix + (volume.letter == 0 ? root.substr(1) : root);
    if (root.size() + 1 > bufferLength)
        return Fail(ERROR_FILENAME_EXCED_RANGE);
    std::copy(root.begin(), root.end(), volumePathName);
    volumePathName[root.size()] = 0;
    return TRUE;
}
