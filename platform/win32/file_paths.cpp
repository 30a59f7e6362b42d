#include "file_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include <windows.h>

#include "file_handle.h"
#include "file_metadata.h"
#include "text.h"
#include "text_case.h"
#include "winsim/machine.h"

namespace {

bool IsSeparator(char c)
{
    return winsim::IsSeparator(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

std::vector<std::string> SplitComponents(std::string_view path)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (IsSeparator(c)) {
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

// Windows resolves "." and ".." by the text of the path, never above a root.
std::vector<std::string> Normalise(const std::vector<std::string>& parts)
{
    std::vector<std::string> out;
    for (const auto& part : parts) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (!out.empty())
                out.pop_back();
            continue;
        }
        out.push_back(part);
    }
    return out;
}

// The existing entry of `folder` whose name equals `name` ignoring case as
// NTFS does, or `name` itself when there is none (or an exact match exists).
std::string MatchCase(const std::string& folder, const std::string& name)
{
    struct stat st;
    const std::string exact = folder + "/" + name;
    if (::lstat(exact.c_str(), &st) == 0)
        return name;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return name;
    std::string found = name;
    while (const dirent* entry = ::readdir(dir)) {
        if (winsim::EqualsNoCase(std::string_view(entry->d_name), name)) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool IsDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool winsim::ToHostPath(std::string_view path, std::string& hostPath)
{
    if (path.size() >= 4 && path.substr(0, 4) == "\\\\?\\")
        path.remove_prefix(4);
    if (path.empty() || (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))) {
        errno = ENOENT;  // empty, UNC or device path
        return false;
    }
    // The full path: a drive letter, then what lies below the drive's root.
    std::string full;
    const std::string current = WideToUtf8(CurrentFolder());
    if (path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0])) {
        if (path.size() >= 3 && IsSeparator(path[2])) {
            full = path;
        } else {
            // "C:a" lies below the current directory when that is on C:.
            const bool here = (current[0] | 0x20) == (path[0] | 0x20);
            full = std::string(path.substr(0, 2)) + "\\" + (here ? current.substr(3) + "\\" : std::string()) +
                   std::string(path.substr(2));
        }
    } else if (path.find(':') != std::string_view::npos) {
        errno = ENOENT;  // stream names and devices ("CON:") name no file here
        return false;
    } else if (IsSeparator(path[0])) {
        full = current.substr(0, 2) + std::string(path);
    } else {
        full = current + "\\" + std::string(path);
    }
    const char drive = static_cast<char>(full[0] | 0x20);
    const auto parts = Normalise(SplitComponents(std::string_view(full).substr(2)));
    if (drive == 'z') {
        hostPath.clear();
        for (const auto& part : parts)
            hostPath += "/" + part;
        if (hostPath.empty())
            hostPath = "/";
        if (!IsVisibleHostPath(hostPath)) {
            errno = ENOENT;
            return false;
        }
        return true;
    }
    // C:\ always exists on Windows; another letter only when the machine has
    // that drive (its folder is then made on first use). A letter of no drive
    // names no folder, as Windows answers it: the path is not found.
    if (drive != 'c' && !DriveExists(static_cast<char>(drive & ~0x20))) {
        errno = ENOTDIR;
        return false;
    }
    std::string folder = winsim::MachinePath(std::string("drive_") + drive);
    ::mkdir(folder.c_str(), 0777);
    for (const auto& part : parts)
        folder += "/" + MatchCase(folder, part);
    hostPath = std::move(folder);
    return true;
}

bool winsim::ToHostPath(const wchar_t* path, std::string& hostPath)
{
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    return ToHostPath(winsim::WideToUtf8(path), hostPath);
}

int winsim::OpenParentFolder(const std::string& hostPath, std::string& leaf)
{
    const size_t slash = hostPath.find_last_of('/');
    std::string folder;
    if (slash == std::string::npos) {
        folder = ".";
        leaf = hostPath;
    } else {
        folder = slash == 0 ? "/" : hostPath.substr(0, slash);
        leaf = hostPath.substr(slash + 1);
    }
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

namespace {

std::mutex& g_currentLock = *new std::mutex;
std::wstring& g_current = *new std::wstring;

// The running program's folder on the host.
const std::string& ProgramFolder()
{
    static const std::string folder = [] {
        std::string path(4096, '\0');
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        path.resize(length > 0 ? static_cast<size_t>(length) : 0);
        const size_t slash = path.find_last_of('/');
        return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    }();
    return folder;
}

bool Below(const std::string& path, const std::string& folder)
{
    if (folder.empty())
        return false;
    if (folder == "/")
        return true;
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Where a change at `hostPath` really lands: the links of its folders (and of
// its last name when `followLeaf`) resolved, names that do not exist yet kept.
// Empty when it cannot be told (a loop of links, say).
std::string LandingPlace(std::string hostPath, bool followLeaf)
{
    for (int hop = 0; hop < 40; ++hop) {
        const size_t slash = hostPath.find_last_of('/');
        if (slash == std::string::npos)
            return std::string();
        const std::string leaf = hostPath.substr(slash + 1);
        // The deepest folder on the way that exists, resolved.
        std::string folder = slash == 0 ? "/" : hostPath.substr(0, slash);
        std::string missing;
        std::string real = RealPath(folder);
        while (real.empty()) {
            const size_t up = folder.find_last_of('/');
            if (up == std::string::npos)
                return std::string();
            missing = folder.substr(up) + missing;
            folder = up == 0 ? "/" : folder.substr(0, up);
            real = RealPath(folder);
        }
        const std::string place = (real == "/" ? std::string() : real) + missing + "/" + leaf;
        struct stat st;
        if (!followLeaf || !missing.empty() || leaf.empty() || ::lstat(place.c_str(), &st) != 0 ||
            !S_ISLNK(st.st_mode))
            return place;
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(place.c_str(), target.data(), target.size());
        if (length <= 0)
            return std::string();
        target.resize(static_cast<size_t>(length));
        hostPath = target[0] == '/' ? target : (real == "/" ? std::string() : real) + missing + "/" + target;
        // ".." of a link's text goes by the host's folders, as the host follows it.
        hostPath = std::filesystem::path(hostPath).lexically_normal().string();
        while (hostPath.size() > 1 && hostPath.back() == '/')
            hostPath.pop_back();
    }
    return std::string();
}

}  // namespace

std::wstring winsim::CurrentFolder()
{
    std::lock_guard lock(g_currentLock);
    if (g_current.empty()) {
        // A child process starts in its parent's current directory: the host
        // folder it was started in, when that is a drive's folder.
        std::vector<char> buffer(4096);
        const std::string drives = MachinePath("drive_");
        if (::getcwd(buffer.data(), buffer.size()) != nullptr && std::string_view(buffer.data()).rfind(drives, 0) == 0)
            g_current = WindowsPathOfHost(buffer.data());
        if (g_current.size() < 3 || g_current[1] != L':')
            g_current = L"C:\\";
    }
    return g_current;
}

void winsim::SetCurrentFolder(const std::wstring& fullPath)
{
    std::lock_guard lock(g_currentLock);
    g_current = fullPath;
}

bool winsim::IsVisibleHostPath(const std::string& hostPath)
{
    if (Below(hostPath, ProgramFolder()))
        return true;
    const char* folders = std::getenv("WINSIM_HOST_FOLDERS");
    if (folders == nullptr)
        return false;
    const std::string_view list(folders);
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        std::string folder(list.substr(start, end - start));
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (!folder.empty() && folder[0] == '/' && Below(hostPath, folder))
            return true;
        start = end + 1;
    }
    return false;
}

bool winsim::CheckWritable(const std::string& hostPath, bool followLeaf)
{
    const std::string root = RealPath(MachineRoot());
    const std::string place = LandingPlace(hostPath, followLeaf);
    if (!root.empty() && !place.empty() && Below(place, root))
        return true;
    // The read-only "Z:" drive, directly or through a link, is write-protected;
    // any other place outside the machine is simply not to be touched.
    const bool onReadOnlyDrive = IsVisibleHostPath(place.empty() ? hostPath : place) || !Below(hostPath, MachineRoot());
    ::SetLastError(onReadOnlyDrive ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED);
    return false;
}

bool winsim::PathTooLong(const wchar_t* windowsPath, size_t limit)
{
    if (windowsPath == nullptr)
        return false;
    const std::wstring_view name(windowsPath);
    if (name.substr(0, 4) == L"\\\\?\\")
        return false;
    const DWORD saved = ::GetLastError();
    const DWORD length = ::GetFullPathNameW(windowsPath, 0, nullptr, nullptr);
    ::SetLastError(saved);
    // The size asked for counts the terminator.
    return length != 0 && length - 1 >= limit;
}
