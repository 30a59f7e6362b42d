#include "file_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "text.h"
#include "winsim/machine.h"

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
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

// The existing entry of `folder` whose name equals `name` ignoring ASCII case,
// or `name` itself when there is none (or an exact match exists).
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
        if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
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
    if (path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0])) {
        const char drive = static_cast<char>(path[0] | 0x20);
        const auto parts = Normalise(SplitComponents(path.substr(2)));
        if (drive == 'z') {
            hostPath.clear();
            for (const auto& part : parts)
                hostPath += "/" + part;
            if (hostPath.empty())
                hostPath = "/";
            return true;
        }
        std::string folder = winsim::MachinePath(std::string("drive_") + drive);
        ::mkdir(folder.c_str(), 0777);  // C:\ always exists on Windows
        for (const auto& part : parts)
            folder += "/" + MatchCase(folder, part);
        hostPath = std::move(folder);
        return true;
    }
    if (path.find(':') != std::string_view::npos) {
        errno = ENOENT;  // stream names and devices ("CON:") name no file here
        return false;
    }
    const bool rooted = IsSeparator(path[0]);
    const auto parts = rooted ? Normalise(SplitComponents(path)) : SplitComponents(path);
    hostPath = rooted ? "" : ".";
    for (const auto& part : parts)
        hostPath += "/" + part;
    if (hostPath.empty())
        hostPath = "/";
    if (!rooted && hostPath.size() > 2)
        hostPath.erase(0, 2);  // "./a" -> "a"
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
