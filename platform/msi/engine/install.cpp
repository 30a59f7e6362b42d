// MsiInstallProductW: one installation at a time per machine, run on the
// calling thread with the process's UI settings.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <msiquery.h>

#include "msi/engine/session.h"
#include "win32/file_paths.h"
#include "winsim/machine.h"

namespace {

// The machine-wide installation lock (Windows' execution mutex): a lock file
// of the machine root, held while a run goes on.
class ExecutionLock {
public:
    ExecutionLock()
    {
        std::error_code error;
        std::filesystem::create_directories(winsim::MachinePath("msi"), error);
        fd_ = ::open(winsim::MachinePath("msi/execute.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~ExecutionLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ExecutionLock(const ExecutionLock&) = delete;
    ExecutionLock& operator=(const ExecutionLock&) = delete;
    bool Held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

UINT Install(LPCWSTR packagePath, LPCWSTR commandLine)
{
    using namespace winsim::msi::engine;
    if (packagePath == nullptr || *packagePath == L'\0')
        return ERROR_INVALID_PARAMETER;
    const std::wstring text = commandLine != nullptr ? commandLine : L"";
    Properties properties;
    std::vector<std::wstring> order;
    if (!ParseCommandLine(text, properties, order))
        return ERROR_INVALID_COMMAND_LINE;

    const UiSettings settings = CurrentUiSettings();
    ExecutionLock lock;
    if (!lock.Held()) {
        Channel channel(settings);
        channel.Send(INSTALLMESSAGE_ERROR | 0x10,
                     Message{L"Error [1]. Another installation is in progress. You must complete that installation "
                             L"before continuing this one.",
                             {1500}});
        return ERROR_INSTALL_ALREADY_RUNNING;
    }
    Package package;
    try {
        package = ReadPackage(packagePath);
    } catch (const std::exception&) {
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    }
    if (package.properties.count(L"ProductCode") == 0)
        return ERROR_INSTALL_PACKAGE_INVALID;
    Session session(std::move(package), std::move(properties), std::move(order), settings, text);
    return session.Run();
}

}  // namespace

UINT WINAPI MsiInstallProductW(LPCWSTR packagePath, LPCWSTR commandLine)
{
    try {
        return Install(packagePath, commandLine);
    } catch (...) {
        // The machine's own state could not be read (a damaged product store).
        return ERROR_INSTALL_FAILURE;
    }
}
