// What the stand-in keeps and reports about one file or folder beyond what
// Linux stores: the DOS attributes, the creation time and the reparse data of
// links (junctions and symbolic links). Shared by the listing, attribute,
// link and NT directory code.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace winsim {

// The extended attribute that keeps a file's sparse and compressed bits (hex
// text), set by FSCTL_SET_SPARSE and FSCTL_SET_COMPRESSION: Windows shows
// these bits only for files so marked, whatever their allocation.
inline constexpr const char* kFsFlagsAttribute = "user.winsim.fsflags";

}  // namespace winsim

namespace winsim {

// Everything a listing or an attribute query reports about one entry. Times
// are FILETIME values (100 ns since 1601).
struct EntryFacts {
    DWORD attributes = 0;
    uint64_t creationTime = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint64_t changeTime = 0;
    uint64_t size = 0;
    uint64_t allocationSize = 0;
    uint64_t fileId = 0;
    DWORD reparseTag = 0;  // 0 unless FILE_ATTRIBUTE_REPARSE_POINT
    uint32_t linkCount = 1;
};

// The facts of the entry itself (a link is not followed). False with errno.
bool ReadEntryFacts(const std::string& hostPath, EntryFacts& facts);

// Resolves a Windows path of a call to its host path, checking the name as
// Windows does; false with the last error set (ERROR_INVALID_PARAMETER for
// null, ERROR_INVALID_NAME for wildcards, '<', '>', '"', '|' or a ':' after the
// drive, ERROR_PATH_NOT_FOUND for a path naming no file here).
bool ResolveCallPath(LPCWSTR windowsPath, std::string& hostPath);

// The Win32 error for a failed host call on `hostPath`: a missing entry is
// ERROR_FILE_NOT_FOUND when its folder exists, else ERROR_PATH_NOT_FOUND.
DWORD PathErrorOf(int error, const std::string& hostPath);

// The Windows path under which a host path appears: "X:\..." inside a drive
// folder of the machine, "Z:\..." elsewhere.
std::wstring WindowsPathOfHost(const std::string& hostPath);

// The security descriptor a new file or folder is created with (null for
// none): ERROR_INVALID_SECURITY_DESCR when it cannot be read, and
// ERROR_INVALID_OWNER when it names an owner that the caller may not assign.
DWORD CheckCreationSecurity(PSECURITY_DESCRIPTOR descriptor);
// Keeps the owner, group and DACL (with its protection) that the descriptor
// holds for the entry just made (file_security.cpp's store). Returns a Win32 code.
DWORD KeepCreationSecurity(const std::string& hostPath, PSECURITY_DESCRIPTOR descriptor);

// Encryption (efs.cpp): whether the entry is encrypted, and whether its data
// is closed to the caller (encrypted for another user).
bool IsEncryptedEntry(const std::string& hostPath);
bool EncryptionDeniesData(const std::string& hostPath);

// FILETIME value of a host time stamp, and back.
uint64_t FileTimeOf(const struct timespec& time);
struct timespec TimespecOf(uint64_t fileTime);

// The creation time kept beside the file (SetFileTime); 0 when none.
uint64_t StoredCreationTime(const std::string& hostPath);
bool StoreCreationTime(const std::string& hostPath, uint64_t fileTime);

// Whether the entry refuses writes and deletion (FILE_ATTRIBUTE_READONLY).
bool IsReadOnlyEntry(const std::string& hostPath);

// Copies the kept attributes and creation time of one entry to another
// (moves across drives, copies).
void CopyKeptMetadata(const std::string& fromHostPath, const std::string& toHostPath);

// A renamed entry keeps its security, as the object it is on Windows: the
// owner, group and DACL kept for the old name (and for everything below a
// renamed folder) move to the new name, replacing what a replaced target
// had (file_security.cpp).
void MoveKeptSecurity(const std::string& fromHostPath, const std::string& toHostPath);

// UTF-16 at the byte formats' edge: a character beyond U+FFFF becomes a
// surrogate pair; units are widened back one by one (the modules hold such a
// character as a pair).
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(const char16_t* units, size_t count);

// --- listings (find_files.cpp) ---

// Whether a name matches an expression with the wildcards of the NT layer:
// '*', '?', and the DOS forms '<' (up to the last dot), '>' (one character,
// or none before a dot or the end) and '"' (a dot, or the end).
bool NameMatches(const std::wstring& expression, const std::wstring& name, bool caseSensitive);

// The names of a folder in the order the volume lists them: "." and ".."
// first (not in a drive's root), then by their upper-case forms. False with
// errno when the folder cannot be read.
bool ReadFolderListing(const std::string& hostFolder, std::vector<std::string>& names);

// --- links (links.cpp) ---

// What a host symbolic link stands for on Windows, read from the record the
// stand-in keeps for it (or derived from the link text for a link made on the
// host): the tag, whether it is a folder link, and the reparse data exactly as
// FSCTL_GET_REPARSE_POINT returns it.
struct LinkFacts {
    DWORD tag = 0;
    bool directory = false;
    std::vector<uint8_t> reparseData;
};
bool ReadLinkFacts(const std::string& hostPath, LinkFacts& facts);

// Forgets the record of a link that is being removed or replaced (records
// follow the link's identity, so a rename keeps them).
void DropLinkRecord(const std::string& hostPath);

}  // namespace winsim
