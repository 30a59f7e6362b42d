#include "winsim/machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace {

// Never destroyed: detached threads (a child process's reaper, say) may
// still build machine paths while the process runs its exit handlers.
std::mutex& g_rootLock = *new std::mutex;
std::string& g_root = *new std::string;
// The temporary machine made on first use belongs to the process that made it;
// a forked child shares it and must not remove it when it exits.
std::string g_ownedTemp;
pid_t g_ownerPid = 0;

void RemoveOwnedTemp()
{
    if (g_ownedTemp.empty() || ::getpid() != g_ownerPid)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(g_ownedTemp, ignored);
}

std::string Normalise(const std::string& path)
{
    std::string result = std::filesystem::absolute(path).lexically_normal().string();
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

void Export(const std::string& root)
{
    ::setenv("WINSIM_ROOT", root.c_str(), 1);
}

}  // namespace

const std::string& winsim::MachineRoot()
{
    std::lock_guard lock(g_rootLock);
    if (!g_root.empty())
        return g_root;
    const char* configured = std::getenv("WINSIM_ROOT");
    if (configured != nullptr && configured[0] != '\0') {
        g_root = Normalise(configured);
        std::filesystem::create_directories(g_root);
        return g_root;
    }
    std::string templ = (std::filesystem::temp_directory_path() / "winsim-machine-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot create a machine root under " + templ);
    g_root = Normalise(templ);
    g_ownedTemp = g_root;
    g_ownerPid = ::getpid();
    std::atexit(RemoveOwnedTemp);
    // Child processes started from here share this machine.
    Export(g_root);
    return g_root;
}

void winsim::SetMachineRoot(const std::string& path)
{
    if (path.empty())
        throw std::invalid_argument("machine root path is empty");
    const std::string root = Normalise(path);
    std::filesystem::create_directories(root);
    std::lock_guard lock(g_rootLock);
    g_root = root;
    Export(g_root);
}

std::string winsim::MachinePath(const std::string& relative)
{
    const std::string& root = MachineRoot();
    if (relative.empty())
        return root;
    return relative.front() == '/' ? root + relative : root + "/" + relative;
}

bool winsim::ReplaceMachineFile(const std::string& relative, std::string_view content)
{
    const std::string path = MachinePath(relative);
    const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out.flush()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
