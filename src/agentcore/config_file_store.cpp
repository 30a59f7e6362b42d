/*
 * Reads a configuration file whole into memory and replaces one so that readers of the target find
 * the old bytes or the new. A save makes the folders, creates a temporary file beside the target,
 * settles its rights, writes and flushes the bytes, closes it and moves it over the target, and
 * that order matters. With administrators-only access, the folder and the file get explicit access
 * lists before the bytes are written. Failed steps of a save end in one exception helper that
 * names the Windows call and its error code.
 */
#include "config_file_store.h"

#include "agentcore/zolk_error.h"
#include "foundation/strings.h"
#include "foundation/unique_handle.h"

#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <cstdint>

namespace {

// A configuration file is a few kilobytes; anything near this is not one.
constexpr int64_t kMaxConfigFileSize = 16 * 1024 * 1024;

// Folders and files of secrets: SYSTEM and Administrators, nothing inherited
// from above. Folders hand the same rights down to what is made in them.
constexpr const wchar_t* kPrivateFolderSddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const wchar_t* kPrivateFileSddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

std::string Narrow(const std::wstring& text)
{
    std::string out;
    Common::WideToUtf8(out, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return out;
}

// Callers pass the error as an argument, so it is read before the message is built; the string
// work here could change the thread's last error.
[[noreturn]] void ThrowSaveError(const std::wstring& path, const char* step, DWORD error)
{
    throw ZirnelClient::ConfigParserException("Failed to save config at '" + Narrow(path) + "': " + step +
                                              " failed with error " + std::to_string(error));
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would make a missing
    // path look like a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A security descriptor made from SDDL, released with LocalFree.
Common::UniqueLocal<void> DescriptorOf(const std::wstring& path, const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        ThrowSaveError(path, "ConvertStringSecurityDescriptorToSecurityDescriptorW", ::GetLastError());
    return Common::UniqueLocal<void>(descriptor);
}

// Each missing folder of the path, outermost first; a drive ("C:") is never
// made. Only the folder itself must exist in the end: a prefix that cannot be
// made may be a share or a drive root.
void CreateFolders(const std::wstring& folder, const std::wstring& target, SECURITY_ATTRIBUTES* attributes)
{
    DWORD lastError = ERROR_SUCCESS;
    // A prefix ends at a separator or at the end of the path: "C:\a\b" stops at i = 2, 4 and 6,
    // skips "C:" because of its colon, and makes "C:\a" and then "C:\a\b".
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != L'\\' && folder[i] != L'/')
            continue;
        // Also passes over a leading separator and the second of two in a row, which would repeat
        // a prefix.
        if (folder[i - 1] == L':' || folder[i - 1] == L'\\' || folder[i - 1] == L'/')
            continue;
        const std::wstring prefix = folder.substr(0, i);
        if (IsFolder(prefix))
            continue;
        // Another process may make the folder after the check above, so an existing one is no
        // error. Other failures are kept for the final check rather than thrown here.
        if (!::CreateDirectoryW(prefix.c_str(), attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            lastError = ::GetLastError();
    }
    if (!IsFolder(folder))
        ThrowSaveError(target, "CreateDirectoryW", lastError == ERROR_SUCCESS ? ERROR_PATH_NOT_FOUND : lastError);
}

void WriteAll(HANDLE file, const std::string& bytes, const std::wstring& path)
{
    size_t offset = 0;
    while (offset < bytes.size()) {
        // At most 1 MiB a call, which also keeps the cast to DWORD within range: 2.5 MiB goes out
        // in three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - offset, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + offset, chunk, &written, nullptr))
            ThrowSaveError(path, "WriteFile", ::GetLastError());
        // A successful call that wrote nothing would leave the offset in place and loop forever.
        if (written == 0)
            ThrowSaveError(path, "WriteFile", ERROR_DISK_FULL);
        offset += written;
    }
}

// A temporary file of this process beside the target.
std::wstring TemporaryPathFor(const std::wstring& path)
{
    // The process id separates processes and the atomic counter separates threads and saves: the
    // first save of "a.yaml" in process 1234 uses "a.yaml.1234.0.tmp".
    static std::atomic<unsigned> counter{0};
    return path + L"." + std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(counter++) + L".tmp";
}

}  // namespace

bool ZirnelClient::ReadConfigFile(const std::wstring& path, std::string& bytes)
{
    // The share flags let others write, rename or delete the file while it is open here, so its
    // length may change during the read.
    Common::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LARGE_INTEGER size{};
    // The limit is inclusive: exactly 16 MiB is still read. It also keeps the remaining length
    // below within a DWORD.
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > kMaxConfigFileSize) {
        throw ConfigParserException("Failed to read config at '" + Narrow(path) + "': the file is too large " +
                                    "or its size is unknown");
    }
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t offset = 0;
    while (offset < bytes.size()) {
        DWORD read = 0;
        if (!::ReadFile(file.Get(), bytes.data() + offset, static_cast<DWORD>(bytes.size() - offset), &read, nullptr)) {
            throw ConfigParserException("Failed to read config at '" + Narrow(path) + "': ReadFile failed with error " +
                                        std::to_string(::GetLastError()));
        }
        // The end came before the measured size, so the file has shrunk; the resize below drops
        // the unread zero bytes. Bytes added after the measurement are not read.
        if (read == 0)
            break;
        offset += read;
    }
    bytes.resize(offset);
    return true;
}

void ZirnelClient::ReplaceConfigFile(const std::wstring& path, const std::string& bytes, ConfigFileAccess access)
{
    const size_t separator = path.find_last_of(L"\\/");
    const bool isPrivate = access == ConfigFileAccess::AdministratorsOnly;
    // The attribute structs below hold raw pointers into these descriptors, so the descriptors
    // must live until the last file call that uses them.
    Common::UniqueLocal<void> folderDescriptor;
    Common::UniqueLocal<void> fileDescriptor;
    SECURITY_ATTRIBUTES folderAttributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    SECURITY_ATTRIBUTES fileAttributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (isPrivate) {
        folderDescriptor = DescriptorOf(path, kPrivateFolderSddl);
        fileDescriptor = DescriptorOf(path, kPrivateFileSddl);
        folderAttributes.lpSecurityDescriptor = folderDescriptor.Get();
        fileAttributes.lpSecurityDescriptor = fileDescriptor.Get();
    }
    // "C:\conf\a.yaml" gives the folder "C:\conf"; a bare file name has no folder to make.
    if (separator != std::wstring::npos && separator > 0) {
        const std::wstring folder = path.substr(0, separator);
        CreateFolders(folder, path, isPrivate ? &folderAttributes : nullptr);
        // The folder may be older than this save: it is closed to others too.
        if (isPrivate && !::SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, folderDescriptor.Get()))
            ThrowSaveError(path, "SetFileSecurityW", ::GetLastError());
    }

    const std::wstring temporary = TemporaryPathFor(path);
    {
        // The rights are given at creation, before any secret is written.
        Common::UniqueFileHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0,
                                                    isPrivate ? &fileAttributes : nullptr, CREATE_ALWAYS,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        // Thrown outside the try block, as there is no temporary file of this save to delete yet.
        if (!file)
            ThrowSaveError(path, "CreateFileW", ::GetLastError());
    }
    try {
        // CREATE_ALWAYS on a leftover file of the same name keeps that file's old access list,
        // because the attributes apply to new files only. Setting the list again covers that case.
        if (isPrivate && !::SetFileSecurityW(temporary.c_str(), DACL_SECURITY_INFORMATION, fileDescriptor.Get()))
            ThrowSaveError(path, "SetFileSecurityW", ::GetLastError());
        {
            // Opened anew after the rights are set. Share mode 0 makes this fail while another
            // handle still has the file open for reading or writing.
            Common::UniqueFileHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                                        TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file)
                ThrowSaveError(path, "CreateFileW", ::GetLastError());
            WriteAll(file.Get(), bytes, path);
            // Flushed before the move, or a power loss could leave the target's name on a file
            // whose data never reached the disk.
            if (!::FlushFileBuffers(file.Get()))
                ThrowSaveError(path, "FlushFileBuffers", ::GetLastError());
        }
        // The inner scope has closed the handle by now; with share mode 0 an open handle would
        // block the move. Both names lie in one folder, so this is a rename and not a copy.
        if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            ThrowSaveError(path, "MoveFileExW", ::GetLastError());
    } catch (...) {
        ::DeleteFileW(temporary.c_str());
        // Unwinding closed the file before the handler ran, so the open handle does not stand in
        // the way of the delete.
        throw;
    }
}
