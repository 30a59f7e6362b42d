/*
 * Holds the process-wide log folder under a lock, stored with a trailing separator, and throws the
 * internal error when it is asked for while empty.
 */
#include "logic/log_directory.h"

#include <mutex>

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace {

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::wstring& Folder()
{
    static std::wstring folder;
    return folder;
}

}  // namespace

void VexaInstaller::SetLogDirectoryPath(const std::wstring& path)
{
    // C:\logs becomes C:\logs\, and a path that already ends in either kind of slash is kept. An
    // empty path stays empty, which makes the folder unset again.
    std::wstring folder = path;
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    std::lock_guard guard(Lock());
    Folder() = std::move(folder);
}

std::wstring VexaInstaller::GetLogDirectory()
{
    std::lock_guard guard(Lock());
    if (Folder().empty())
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
    return Folder();
}
