// File utilities that take path strings instead of directory objects.
//
// Each function resolves its path from the current-directory object (a
// relative path against the process's current directory), does one job and
// reports every failure by throwing a Common::Error of module 0x25E with the
// path or paths concerned and the file layer's error as cause. Files handed
// out are open, carry no stored error and belong to the caller.
#pragma once

#include <cstdint>
#include <string>

#include "files/dir.h"
#include "files/file_object.h"

namespace FileUtils {

inline constexpr uint32_t kErrorInvalidDirectoryId = 0x25E0001;  // no text
inline constexpr uint32_t kErrorCannotStat = 0x25E0002;           // "Cannot stat file."
inline constexpr uint32_t kErrorCannotCreate = 0x25E000A;         // "Cannot create file."
inline constexpr uint32_t kErrorCannotOpen = 0x25E000B;           // "Cannot open file."
inline constexpr uint32_t kErrorCannotWrite = 0x25E0013;          // "Cannot write file."

// Directory ids of QueryDirectoryFullPathByID.
enum DirectoryId : unsigned {
    ModuleDirectory = 0,         // folder of the program module (no trailing '\')
    CurrentDirectory = 1,        // the current directory (trailing '\')
    TempDirectory = 2,           // the temporary folder, long names (trailing '\')
    CommonAppDataDirectory = 3,  // all users' application data
    CommonCompanyDirectory = 4,  // that folder joined with the maker's name
    ExecutableDirectory = 5,     // folder of the process's executable (no trailing '\')
    UserAppDataDirectory = 6,    // the user's roaming application data
    UserCompanyDirectory = 7,    // that folder joined with the maker's name
};

// Opens an existing file for reading. `fullPath` receives the parent
// directory's path followed by the leaf (it may be the same string as
// `path`). `share`: read, write and delete sharing; otherwise read sharing
// only. Throws 0x25E000B "Cannot open file." (field "path" = the full path)
// with the reason as cause.
file_ptr<si_file> OpenFileI(const std::wstring& path, std::wstring& fullPath, bool share);
file_ptr<si_file> OpenFileI(const std::wstring& path, bool share);

// Opens a file for reading and writing, creating it empty when it does not
// exist; an existing file keeps its content and is positioned at its start.
// `share` as above; otherwise nothing is shared. Throws 0x25E000A "Cannot
// create file." (field "path" = the full path) with the reason as cause.
file_ptr<rio_file> OpenOrCreateFileIO(const std::wstring& path, std::wstring& fullPath, bool share);
file_ptr<rio_file> OpenOrCreateFileIO(const std::wstring& path, bool share);

// Creates (or empties) the file and writes the bytes with one write. Throws
// 0x25E000A when it cannot be created, 0x25E0013 "Cannot write file." when
// the write fails or is short (field "path" = the path given); the errors of
// resolving the path pass unchanged.
void WriteBinaryFile(const std::wstring& path, const void* data, uint32_t size);

// Copies the source file into the destination, which is created when missing.
// Afterwards the destination holds exactly the source's bytes: an existing
// longer destination is cut to the copied length. A failed read or write
// throws 0x25E0013 "Cannot write file." (fields "path1" = the source as given,
// "path2" = the destination's full path) with the reason as cause; the
// destination is then left partly written. Errors of opening either file pass
// as OpenFileI and OpenOrCreateFileIO throw them.
void CopyFile(const std::wstring& source, const std::wstring& destination);

// Whether a file or directory of that path exists. False when the directory
// layer says the entry is missing (0x40011) or the leaf is no valid entry name
// (0x40007); any other failure throws 0x25E0002 "Cannot stat file." (field
// "path") with the reason as cause.
bool FileExist(const std::wstring& path);

// The text before the last backslash (only '\' counts); the whole path when it
// has none. "C:\dir\file.txt" and "C:\dir\" both give "C:\dir".
std::wstring GetParentPath(const std::wstring& path);

// The full path of a well-known directory (DirectoryId). An id above 7 throws
// 0x25E0001; failures of the directory layer pass unchanged.
std::wstring QueryDirectoryFullPathByID(unsigned id);

namespace Detail {

// The path of a special directory of i_dir::OpenSpecialDir; for the temporary
// folder (149) in its long-name form, whose failure throws 0x25E0001 with the
// Windows error as cause.
std::wstring QuerySpecialDirectoryFullPath(int32_t id);

}  // namespace Detail

}  // namespace FileUtils
