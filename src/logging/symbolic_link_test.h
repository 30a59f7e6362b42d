// Test helper: symbolic links made the way each platform allows.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace Logging::Testing {

// The reason MakeSymbolicLink gives where the system said yes but made no
// link (Wine).
inline constexpr const char* kLinkNotMade = "CreateSymbolicLinkW reports success without making the link";

// Makes `link` a symbolic link to `target` and checks that a link is really
// there (Wine may report success without making one); false, with the
// reason, when the platform cannot, so the test can skip.
inline bool MakeSymbolicLink(const std::string& target, const std::string& link, bool directory, std::string& why)
{
    namespace fs = std::filesystem;
#ifdef _WIN32
    // Creating links needs a privilege, or developer mode with this flag.
    constexpr DWORD kUnprivileged = 0x2;
    const DWORD flags = (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | kUnprivileged;
    if (!::CreateSymbolicLinkW(fs::path(link).make_preferred().wstring().c_str(),
                               fs::path(target).make_preferred().wstring().c_str(), flags)) {
        why = "CreateSymbolicLinkW failed with error " + std::to_string(::GetLastError());
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(fs::path(link).make_preferred().wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        why = kLinkNotMade;
        return false;
    }
    return true;
#else
    std::error_code error;
    if (directory)
        fs::create_directory_symlink(target, link, error);
    else
        fs::create_symlink(target, link, error);
    why = error.message();
    return !error;
#endif
}

inline bool IsSymbolicLink(const std::string& path)
{
    namespace fs = std::filesystem;
#ifdef _WIN32
    const DWORD attributes = ::GetFileAttributesW(fs::path(path).make_preferred().wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    return fs::is_symlink(fs::symlink_status(path));
#endif
}

}  // namespace Logging::Testing
