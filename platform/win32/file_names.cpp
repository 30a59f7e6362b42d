// Deleting, moving and copying files, and the path-name calls (full, long and
// short names, current and temporary folders).
#include <windows.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_handle.h"
#include "file_metadata.h"
#include "file_paths.h"
#include "text.h"
#include "text_case.h"
#include "volume_journal.h"
#include "winsim/volumes.h"

namespace {

// Sets the calling thread's last error and answers FALSE, so a BOOL call can report a failure in a
// single return statement.
BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

using winsim::IsSeparator;

// Copies a result into a caller's buffer as the path-name calls do: the length
// without the terminator when it fits, else the size needed with it.
DWORD CopyOut(const std::wstring& text, LPWSTR buffer, DWORD bufferLength)
{
    // The comparison leaves room for the terminator: "C:\dir" has 6 characters, so a buffer of 7
    // takes it and the answer is 6, while a buffer of 6 stays untouched and the answer is 7.
    // Callers tell the two apart by comparing the answer with the size they passed. A null buffer
    // just asks for the size.
    if (buffer == nullptr || bufferLength <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

std::wstring CurrentDirectory()
{
    return winsim::CurrentFolder();
}

// What a call that fills a caller's buffer answers (CopyOut's contract), in
// a string: first with a buffer that fits nearly every path, then with the
// size asked for. Asking at once with room for the longest path zero-fills
// 128 KiB of fresh memory per call, which made most of the page faults of
// the program's start. Empty when the call fails.
template <class Call>
std::wstring Answer(Call call)
{
    // With MAX_PATH at 260 this is 261 characters, so a result of 260 plus its terminator still
    // succeeds at the first call.
    std::wstring text(MAX_PATH + 1, L'\0');
    DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
    // A length equal to or above the size passed means nothing was written and the length is the
    // size needed, terminator included. A value of 303 characters answers 304 here, and the second
    // call with 304 then answers 303.
    if (length >= text.size()) {
        text.assign(length, L'\0');
        length = call(text.data(), static_cast<DWORD>(text.size()));
        if (length >= text.size())
            length = 0;  // it grew in between
    }
    // Cuts off the unused zeros. A failed call answered 0, which leaves the empty string that
    // callers test for.
    text.resize(length);
    return text;
}

// Makes a path absolute through GetFullPathNameW, by text alone and without looking at the disk.
// An empty result means that call failed and has set the last error.
std::wstring FullPathOf(LPCWSTR path)
{
    return Answer([path](LPWSTR buffer, DWORD size) { return GetFullPathNameW(path, size, buffer, nullptr); });
}

// Maps the host path back to its Windows form and looks for the three characters of a root such as
// "C:\".
bool IsDriveRoot(const std::string& host)
{
    const std::wstring windows = winsim::WindowsPathOfHost(host);
    return windows.size() == 3 && windows[1] == L':';
}

// Whether an open of the entry (by any process) refuses its deletion or rename.
bool OpenDeniesDelete(const std::string& host)
{
    // O_NOFOLLOW makes the open fail on a symbolic link instead of testing its target, and
    // O_NONBLOCK keeps it from waiting on a FIFO. An entry that can't be opened counts as not
    // refusing.
    const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool denied = winsim::OtherOpenDeniesDelete(fd);
    ::close(fd);
    return denied;
}

// The drive letter of a path ('\0' for UNC and device paths).
wchar_t DriveOf(LPCWSTR path)
{
    // The full path is taken first so that a relative name such as "a.txt" yields the letter of
    // the current drive.
    std::wstring text = FullPathOf(path);
    if (text.rfind(L"\\\\?\\", 0) == 0)
        text = text.substr(4);
    // Clearing bit 0x20 turns 'c' (0x63) into 'C' (0x43), so letters compare without case.
    // "\\?\C:\x" has lost its prefix by now and gives 'C', while "\\srv\share" has no colon in
    // second place and gives '\0'.
    return text.size() >= 2 && text[1] == L':' ? static_cast<wchar_t>(text[0] & ~0x20) : L'\0';
}

// The last name of a Windows path as written (for a rename that changes only
// the case of a name).
std::string LeafOf(LPCWSTR path)
{
    // Trailing separators go first, or the last name would come out empty: "C:\dir\BEE.txt\" gives
    // "BEE.txt".
    std::wstring text(path);
    while (!text.empty() && IsSeparator(text.back()))
        text.pop_back();
    const size_t separator = text.find_last_of(L"\\/");
    return winsim::WideToUtf8(separator == std::wstring::npos ? text : text.substr(separator + 1));
}

// Copies the bytes and last-write time from one path to another in 64 KiB pieces. On failure the
// last error tells why, and a target that was opened is deleted again. Attributes and other kept
// metadata are left to the caller, which MoveFileExW handles with CopyKeptMetadata.
BOOL CopyData(LPCWSTR from, LPCWSTR to, bool failIfExists, bool writeThrough)
{
    HANDLE source = ::CreateFileW(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return FALSE;
    // Share mode 0 keeps others out of the half-written target. CREATE_NEW refuses an existing
    // file, while CREATE_ALWAYS empties it.
    HANDLE target = ::CreateFileW(to, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | (writeThrough ? FILE_FLAG_WRITE_THROUGH : 0), nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        // The error is saved before CloseHandle, which could overwrite it.
        const DWORD error = ::GetLastError();
        ::CloseHandle(source);
        return Fail(error);
    }
    std::vector<char> buffer(1 << 16);
    BOOL ok = TRUE;
    for (;;) {
        DWORD got = 0, put = 0;
        if (!::ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            ok = FALSE;
            break;
        }
        // A successful read of zero bytes is the end of the file.
        if (got == 0)
            break;
        // A short write counts as a failure too. It may come without an error code, so one is
        // filled in to keep the caller from seeing FALSE together with ERROR_SUCCESS.
        if (!::WriteFile(target, buffer.data(), got, &put, nullptr) || put != got) {
            if (::GetLastError() == ERROR_SUCCESS)
                ::SetLastError(ERROR_DISK_FULL);
            ok = FALSE;
            break;
        }
    }
    // Writing gave the target a new time, so the source's is put on after the last write. If the
    // time can't be read or set, the copy still succeeds.
    FILETIME written {};
    if (ok && ::GetFileTime(source, nullptr, nullptr, &written))
        ::SetFileTime(target, nullptr, nullptr, &written);
    // The flush follows the time change so that it covers both the data and the time, and its
    // failure fails the copy.
    if (ok && writeThrough && !::FlushFileBuffers(target))
        ok = FALSE;
    const DWORD error = ::GetLastError();
    ::CloseHandle(target);
    ::CloseHandle(source);
    // The delete comes after the target's handle is closed, because that handle shares nothing and
    // would stand in its way. DeleteFileW may set an error of its own, so the saved one is put
    // back afterwards.
    if (!ok) {
        ::DeleteFileW(to);
        return Fail(error);
    }
    return TRUE;
}

}  // namespace

// Deletes a file or a file link. The checks run before anything changes: existence, writability,
// kind and read-only attribute, then the share modes of open handles. The first that fails decides
// the error, so a read-only file that is also held open reports ERROR_ACCESS_DENIED.
BOOL WINAPI DeleteFileW(LPCWSTR fileName)
{
    std::string host;
    if (!winsim::ResolveCallPath(fileName, host))
        return FALSE;
    struct stat st;
    // lstat looks at a link itself, so a link whose target is gone can still be deleted.
    if (::lstat(host.c_str(), &st) != 0)
        return Fail(winsim::PathErrorOf(errno, host));
    if (!winsim::CheckWritable(host, false))
        return FALSE;
    if (S_ISLNK(st.st_mode)) {
        winsim::LinkFacts link;
        winsim::ReadLinkFacts(host, link);
        if (link.directory)
            return Fail(ERROR_ACCESS_DENIED);  // a folder link goes with RemoveDirectoryW
        winsim::DropLinkRecord(host);
    } else {
        if (S_ISDIR(st.st_mode) || winsim::IsReadOnlyEntry(host))
            return Fail(ERROR_ACCESS_DENIED);
        if (OpenDeniesDelete(host))
            return Fail(ERROR_SHARING_VIOLATION);
    }
    // The journal record is prepared while the entry still exists and committed once unlink has
    // worked, so a failed delete leaves no committed record. RemoveDirectoryW keeps the same order
    // around rmdir.
    const winsim::PendingJournalRecord record = winsim::PrepareJournalChange(host, USN_REASON_FILE_DELETE);
    if (::unlink(host.c_str()) != 0)
        return Fail(winsim::PathErrorOf(errno, host));
    winsim::CommitJournalChange(record);
    return TRUE;
}

// Removes an empty folder or a folder link; a file or a file link gets ERROR_DIRECTORY. Whether
// the folder is empty is left to rmdir, so there is no gap between a check and the removal.
BOOL WINAPI RemoveDirectoryW(LPCWSTR pathName)
{
    std::string host;
    if (!winsim::ResolveCallPath(pathName, host))
        return FALSE;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0)
        return Fail(winsim::PathErrorOf(errno, host));
    if (!winsim::CheckWritable(host, false))
        return FALSE;
    if (S_ISLNK(st.st_mode)) {
        // A junction or folder link goes; its target stays.
        winsim::LinkFacts link;
        // The host's symbolic link doesn't say by its mode whether it stands for a file or a
        // folder, so the kind comes from the link facts.
        winsim::ReadLinkFacts(host, link);
        if (!link.directory)
            return Fail(ERROR_DIRECTORY);
        winsim::DropLinkRecord(host);
        if (::unlink(host.c_str()) != 0)
            return Fail(winsim::PathErrorOf(errno, host));
        return TRUE;
    }
    if (!S_ISDIR(st.st_mode))
        return Fail(ERROR_DIRECTORY);
    if (IsDriveRoot(host) || winsim::IsReadOnlyEntry(host))
        return Fail(ERROR_ACCESS_DENIED);
    if (OpenDeniesDelete(host))
        return Fail(ERROR_SHARING_VIOLATION);
    const winsim::PendingJournalRecord record = winsim::PrepareJournalChange(host, USN_REASON_FILE_DELETE);
    // POSIX lets rmdir report a folder with entries as either EEXIST or ENOTEMPTY. Both are
    // brought to ENOTEMPTY so that callers get one error.
    if (::rmdir(host.c_str()) != 0)
        return Fail(winsim::PathErrorOf(errno == EEXIST ? ENOTEMPTY : errno, host));
    winsim::CommitJournalChange(record);
    return TRUE;
}

// Renames a file or folder, or copies and then deletes a file when the host can't rename across
// its file systems. Both paths are resolved and checked first, then an existing target is dealt
// with, then the drives are compared, and only then is anything renamed.
BOOL WINAPI MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags)
{
    constexpr DWORD kKnown = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
    // A delayed move is handed over before the null check below, so a null new name reaches
    // SchedulePendingRename. An unknown flag beside the delay flag falls through and is refused as
    // an invalid parameter.
    if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) != 0 && (flags & ~(kKnown | MOVEFILE_DELAY_UNTIL_REBOOT)) == 0)
        return winsim::SchedulePendingRename(existingFileName, newFileName, flags);
    if (newFileName == nullptr || (flags & ~kKnown) != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string from, to;
    if (!winsim::ResolveCallPath(existingFileName, from) || !winsim::ResolveCallPath(newFileName, to))
        return FALSE;
    struct stat source;
    if (::lstat(from.c_str(), &source) != 0)
        return Fail(winsim::PathErrorOf(errno, from));
    if (IsDriveRoot(from))
        return Fail(ERROR_ACCESS_DENIED);
    if (!winsim::CheckWritable(from, false) || !winsim::CheckWritable(to, false))
        return FALSE;
    if (!S_ISLNK(source.st_mode) && OpenDeniesDelete(from))
        return Fail(ERROR_SHARING_VIOLATION);

    struct stat target;
    if (::lstat(to.c_str(), &target) == 0) {
        // Resolving "C:\dir\BEE.txt" while the folder holds "Bee.TXT" finds that same entry, so
        // both host paths are equal and a plain rename would change nothing. Putting the name as
        // typed after the last slash turns ".../dir/Bee.TXT" into ".../dir/BEE.txt". No replace
        // flag is needed for this.
        if (to == from) {
            // The same entry under another spelling: only the case of its
            // name changes (names are found without case).
            const size_t slash = from.find_last_of('/');
            to = (slash == std::string::npos ? std::string() : from.substr(0, slash + 1)) + LeafOf(newFileName);
        } else {
            if ((flags & MOVEFILE_REPLACE_EXISTING) == 0)
                return Fail(ERROR_ALREADY_EXISTS);
            // Replacing works between files only: a folder on either side is refused even with
            // MOVEFILE_REPLACE_EXISTING, and so is a read-only target.
            if (S_ISDIR(target.st_mode) || S_ISDIR(source.st_mode) || winsim::IsReadOnlyEntry(to))
                return Fail(ERROR_ACCESS_DENIED);
            if (!S_ISLNK(target.st_mode) && OpenDeniesDelete(to))
                return Fail(ERROR_SHARING_VIOLATION);
            if (S_ISLNK(target.st_mode))
                winsim::DropLinkRecord(to);
        }
    }

    // Drives are separate volumes even where their folders share a host file
    // system: a move between them is a copy, allowed for files only.
    const bool otherDrive = DriveOf(existingFileName) != DriveOf(newFileName);
    // This has to come before rename, which would succeed between two drives whose folders lie on
    // one host file system and so skip the COPY_ALLOWED rule. Two paths without a drive letter
    // both give '\0' and count as the same drive here.
    if (otherDrive && (S_ISDIR(source.st_mode) || (flags & MOVEFILE_COPY_ALLOWED) == 0))
        return Fail(ERROR_NOT_SAME_DEVICE);
    const winsim::PendingJournalRecord oldName = winsim::PrepareJournalChange(from, USN_REASON_RENAME_OLD_NAME);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // EXDEV means the host paths lie on different file systems, the one failure a copy can get
        // round. The source was found by lstat above, so ENOENT is taken to mean that the target's
        // folder is missing.
        if (errno != EXDEV || S_ISDIR(source.st_mode) || (flags & MOVEFILE_COPY_ALLOWED) == 0)
            return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : winsim::PathErrorOf(errno, to));
        if (!CopyData(existingFileName, newFileName, false, (flags & MOVEFILE_WRITE_THROUGH) != 0))
            return FALSE;
        // The source is unlinked last, after its data and metadata have been copied, so a failed
        // copy leaves it in place.
        winsim::CopyKeptMetadata(from, to);
        if (::unlink(from.c_str()) != 0)
            return Fail(winsim::PathErrorOf(errno, from));
        winsim::CommitJournalChange(oldName);
        winsim::JournalChange(to, USN_REASON_RENAME_NEW_NAME);
        return TRUE;
    }
    // The old name's record was prepared before the rename, while that name existed. The new name
    // is journalled afterwards, once there is an entry under it.
    winsim::CommitJournalChange(oldName);
    winsim::JournalChange(to, USN_REASON_RENAME_NEW_NAME);
    winsim::MoveKeptSecurity(from, to);
    // A rename changes the folder, not the file's data, so it is the target's folder that is
    // synced. For "/a" the slash is at 0 and the folder is "/". A failure here doesn't fail the
    // move, which has already happened.
    if ((flags & MOVEFILE_WRITE_THROUGH) != 0) {
        const size_t slash = to.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    return TRUE;
}

// Works out a full path by text alone, so the path need not exist. The name is split into a root,
// which ".." can't climb above, and a rest whose parts are resolved below it. Returns 0 on
// failure, else the length or the size needed, as CopyOut does.
DWORD WINAPI GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart)
{
    if (filePart != nullptr)
        *filePart = nullptr;
    if (fileName == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::wstring name(fileName);
    if (name.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    std::wstring root;  // "C:\" or "\\server\share\"
    std::wstring rest;  // what is resolved below the root
    if (name.rfind(L"\\\\?\\", 0) == 0) {
        // Taken literally, as Windows does.
        root = name;
    } else if (name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) {
        // Steps over the server and share names to find the end of the root. For
        // "\\srv\share\a\..\b" the position goes from 2 to 6 to 12, giving the root "\\srv\share\"
        // and the rest "a\..\b". A name that ends early puts it one past the end, which stops the
        // loop and leaves the rest empty.
        size_t at = 2;
        for (int part = 0; part < 2 && at <= name.size(); ++part) {
            const size_t end = name.find_first_of(L"\\/", at);
            at = end == std::wstring::npos ? name.size() + 1 : end + 1;
        }
        root = name.substr(0, std::min(at, name.size()));
        for (wchar_t& c : root)
            if (c == L'/')
                c = L'\\';
        if (root.back() != L'\\')
            root += L'\\';
        rest = at < name.size() ? name.substr(at) : std::wstring();
    } else if (name.size() >= 2 && name[1] == L':') {
        const wchar_t drive = static_cast<wchar_t>(name[0] >= L'a' && name[0] <= L'z' ? name[0] - 32 : name[0]);
        root = std::wstring(1, drive) + L":\\";
        if (name.size() >= 3 && IsSeparator(name[2])) {
            rest = name.substr(3);
        } else {
            // "C:y" is relative to the current folder if that is on the same drive: with "C:\dir"
            // current it becomes "dir\y" below "C:\". For another drive the root is used, so "d:y"
            // gives "D:\y".
            const std::wstring current = CurrentDirectory();
            const bool here = !current.empty() && (current[0] & ~0x20) == drive;
            rest = (here ? current.substr(3) + L"\\" : std::wstring()) + name.substr(2);
        }
    } else {
        const std::wstring current = CurrentDirectory();
        // Relies on the current folder starting with a drive root such as "C:\", the form
        // SetCurrentDirectoryW stores. A name with a leading separator keeps the drive and drops
        // the folder.
        root = current.substr(0, 3);
        rest = IsSeparator(name[0]) ? name.substr(1) : current.substr(3) + L"\\" + name;
    }

    std::wstring full = root;
    if (name.rfind(L"\\\\?\\", 0) != 0) {
        std::vector<std::wstring> parts;
        std::wstring part;
        // Ends one part of the path. ".." takes back the part before it, or does nothing at the
        // root, so "..\..\..\x" from "C:\dir" gives "C:\x". Empty parts are dropped, which merges
        // doubled separators.
        auto flush = [&]() {
            if (part == L"..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != L".") {
                parts.push_back(part);
            }
            part.clear();
        };
        for (wchar_t c : rest) {
            if (IsSeparator(c))
                flush();
            else
                part += c;
        }
        // The last part has no separator after it, so it is flushed by hand.
        flush();
        for (size_t i = 0; i < parts.size(); ++i)
            full += (i == 0 ? L"" : L"\\") + parts[i];
        // A trailing separator is kept, so "C:\a\" stays as it is. With no parts left the root
        // already ends in one.
        if (!parts.empty() && IsSeparator(name.back()))
            full += L'\\';
    }
    const DWORD result = CopyOut(full, buffer, bufferLength);
    // The result equals the length just when the text was written, since a short buffer gives one
    // more. The file part therefore points into a filled buffer, and it stays null for a path that
    // ends in a backslash.
    if (result == full.size() && filePart != nullptr && !full.empty() && full.back() != L'\\') {
        const size_t separator = full.find_last_of(L'\\');
        *filePart = buffer + (separator == std::wstring::npos ? 0 : separator + 1);
    }
    return result;
}

namespace {

// Answers the path as the caller spelled it, provided that an entry exists there; otherwise 0 with
// the last error set. lstat lets a link count even when its target is missing.
DWORD SameName(LPCWSTR path, LPWSTR out, DWORD bufferLength)
{
    std::string host;
    if (!winsim::ResolveCallPath(path, host))
        return 0;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) {
        ::SetLastError(winsim::PathErrorOf(errno, host));
        return 0;
    }
    return CopyOut(path, out, bufferLength);
}

}  // namespace

DWORD WINAPI GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength)
{
    return SameName(shortPath, longPath, bufferLength);
}

DWORD WINAPI GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer)
{
    return CopyOut(CurrentDirectory(), buffer, bufferLength);
}

// Changes the current folder that relative names are resolved against. The path must lead to an
// existing folder on a drive, and nothing is stored until every check has passed.
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR pathName)
{
    // The folder and the backslash kept after it fit in MAX_PATH.
    if (winsim::PathTooLong(pathName, MAX_PATH - 1))
        return Fail(ERROR_FILENAME_EXCED_RANGE);
    std::string host;
    if (!winsim::ResolveCallPath(pathName, host))
        return FALSE;
    struct stat st;
    // stat follows links, unlike the lstat of the delete and move calls, so a link to a folder is
    // accepted.
    if (::stat(host.c_str(), &st) != 0)
        return Fail(winsim::PathErrorOf(errno, host));
    if (!S_ISDIR(st.st_mode))
        return Fail(ERROR_DIRECTORY);
    std::wstring folder = FullPathOf(pathName);
    if (folder.empty())
        return FALSE;
    if (folder.rfind(L"\\\\?\\", 0) == 0)
        folder = folder.substr(4);
    // The current directory is a folder of a drive of the machine: a share
    // is not served as one here.
    if (folder.size() < 3 || folder[1] != L':' || folder[2] != L'\\')
        return Fail(ERROR_PATH_NOT_FOUND);
    // The stored form has no trailing backslash except at a root, so "C:\dir\" becomes "C:\dir"
    // while "C:\" keeps its three characters.
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    folder[0] = static_cast<wchar_t>(folder[0] >= L'a' && folder[0] <= L'z' ? folder[0] - 32 : folder[0]);
    // The names as the drive spells them (they are found without case).
    const std::wstring spelled = winsim::WindowsPathOfHost(host);
    // With the same length and drive the two are taken to differ in case alone, so "C:\DIR"
    // becomes "C:\dir". Otherwise the path stays as the caller gave it.
    if (spelled.size() == folder.size() && spelled[0] == folder[0] && spelled[1] == L':')
        folder = spelled;
    winsim::SetCurrentFolder(folder);
    return TRUE;
}

// The first of TMP, TEMP and USERPROFILE that is set and not empty decides the folder. The value
// is made a full path and ends in a backslash, but the call doesn't check that the folder exists.
DWORD WINAPI GetTempPathW(DWORD bufferLength, LPWSTR buffer)
{
    std::wstring folder;
    for (const wchar_t* variable : {L"TMP", L"TEMP", L"USERPROFILE"}) {
        folder = Answer([variable](LPWSTR buffer, DWORD size) { return ::GetEnvironmentVariableW(variable, buffer, size); });
        if (!folder.empty())
            break;
    }
    if (folder.empty()) {
        folder = L"C:\\Windows\\Temp";
        // The machine's own temporary folder, made on first use as Windows
        // ships it.
        std::string host;
        // The parent is made before the child. The results are ignored because the folders will
        // often exist already.
        if (winsim::ToHostPath(L"C:\\Windows", host)) {
            ::mkdir(host.c_str(), 0777);
            ::mkdir((host + "/Temp").c_str(), 0777);
        }
    }
    std::wstring result = FullPathOf(folder.c_str());
    if (result.empty())
        return 0;
    if (result.back() != L'\\')
        result += L'\\';
    return CopyOut(result, buffer, bufferLength);
}

// Takes the buffer before the size, the other way round from the path calls above. The path has 19
// characters, so a buffer below 20 gets nothing and the answer is 20.
UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size)
{
    const std::wstring folder = L"C:\\Windows\\System32";
    // The machine's system folder exists as on every Windows.
    std::string host;
    if (winsim::ToHostPath(L"C:\\Windows", host)) {
        ::mkdir(host.c_str(), 0777);
        ::mkdir((host + "/System32").c_str(), 0777);
    }
    if (buffer == nullptr || size <= folder.size())
        return static_cast<UINT>(folder.size() + 1);
    folder.copy(buffer, folder.size());
    buffer[folder.size()] = L'\0';
    return static_cast<UINT>(folder.size());
}
