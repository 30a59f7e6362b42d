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

// The machine's state. Made at first use, because the first question may
// come from another file's static initialiser (the display's DPI), and never
// destroyed: detached threads (a child process's reaper, say) may still build
// machine paths while the process runs its exit handlers.
struct RootState {
    std::mutex lock;
    std::string root;
    // The temporary machine made on first use belongs to the process that
    // made it; a forked child shares it and must not remove it when it exits.
    std::string ownedTemp;
    pid_t ownerPid = 0;
};

RootState& State()
{
    static RootState* state = new RootState;
    return *state;
}

void RemoveOwnedTemp()
{
    const RootState& state = State();
    if (state.ownedTemp.empty() || ::getpid() != state.ownerPid)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(state.ownedTemp, ignored);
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
    RootState& state = State();
    std::lock_guard lock(state.lock);
    std::string& root = state.root;
    if (!root.empty())
        return root;
    const char* configured = std::getenv("WINSIM_ROOT");
    if (configured != nullptr && configured[0] != '\0') {
        root = Normalise(configured);
        std::filesystem::create_directories(root);
        return root;
    }
    std::string templ = (std::filesystem::temp_directory_path() / "winsim-machine-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot create a machine root under " + templ);
    root = Normalise(templ);
    state.ownedTemp = root;
    state.ownerPid = ::getpid();
    std::atexit(RemoveOwnedTemp);
    // Child processes started from here share this machine.
    Export(root);
    return root;
}

void winsim::SetMachineRoot(const std::string& path)
{
    if (path.empty())
        throw std::invalid_argument("machine root path is empty");
    const std::string root = Normalise(path);
    std::filesystem::create_directories(root);
    RootState& state = State();
    std::lock_guard lock(state.lock);
    state.root = root;
    Export(state.root);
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
