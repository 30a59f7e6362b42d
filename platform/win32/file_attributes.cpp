// File attributes and folder creation on the simulated machine's paths.
#include <windows.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "file_paths.h"
#include "text.h"

namespace {

DWORD Win32ErrorOf(int error, bool parentMissing)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return parentMissing ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

bool ParentExists(const std::string& host)
{
    const size_t slash = host.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    struct stat st;
    return ::stat(host.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD AttributesOf(const std::string& host)
{
    struct stat st;
    // The entry itself: a link is reported as a reparse point, not followed.
    if (::lstat(host.c_str(), &st) != 0) {
        ::SetLastError(Win32ErrorOf(errno, !ParentExists(host)));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISLNK(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target;
        if (::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISDIR(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else {
        attributes |= FILE_ATTRIBUTE_ARCHIVE;
    }
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

BOOL CreateFolder(const std::string& host)
{
    if (::mkdir(host.c_str(), 0777) != 0) {
        ::SetLastError(Win32ErrorOf(errno, !ParentExists(host)));
        if (errno == ENOENT || errno == ENOTDIR)
            ::SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

DWORD WINAPI GetFileAttributesA(LPCSTR path)
{
    std::string host;
    if (path == nullptr || !winsim::ToHostPath(std::string_view(path), host)) {
        ::SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_NAME);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(host);
}

DWORD WINAPI GetFileAttributesW(LPCWSTR path)
{
    std::string host;
    if (path == nullptr || !winsim::ToHostPath(path, host)) {
        ::SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_NAME);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(host);
}

BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES)
{
    std::string host;
    if (path == nullptr || !winsim::ToHostPath(std::string_view(path), host)) {
        ::SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_NAME);
        return FALSE;
    }
    return CreateFolder(host);
}

BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    std::string host;
    if (path == nullptr || !winsim::ToHostPath(path, host)) {
        ::SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_NAME);
        return FALSE;
    }
    return CreateFolder(host);
}
