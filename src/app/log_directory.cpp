#include "app/log_directory.h"

#include <memory>
#include <vector>

#include "app/app_error_codes.h"
#include "domain/common_app_data.h"
#include "domain/path_functions.h"
#include "files/dir.h"
#include "files/dir_utils.h"
#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logging/manager.h"
#include "packages/temporary_directory.h"

namespace {


Common::Error LogDirectoryError(const Common::ErrorLocation& location, const std::wstring& path)
{
    return Common::Error(location, VexaInstaller::ErrorCode::LogDirectoryFailed,
                         InstSupp::Format1(Common::GetMessageText(Msg::kLogDirectoryCreationFailed), path));
}

// A new folder of the user's own for the log when the shared folder cannot
// be trusted. Its holder is never destroyed on purpose, so the folder and the
// log stay for whoever looks into the failure. The list of holders is not
// destroyed at exit either: it keeps them reachable to the end.
std::wstring PrivateLogDirectory()
{
    static auto* const kept = new std::vector<std::unique_ptr<EnterpriseInstaller::TemporaryDirectory>>();
    kept->push_back(std::make_unique<EnterpriseInstaller::TemporaryDirectory>());
    return kept->back()->GetPath();
}

}  // namespace

std::wstring VexaInstaller::GetDefaultLogDirectory()
{
    std::wstring logs;
    try {
        logs = EnterpriseInstaller::GetInstallationLogsDirectory();
    } catch (const Common::Error& error) {
        const uint32_t code = error.GetCode();
        if (code != EnterpriseInstaller::ErrorCode::ProgramDataFolderIsLink &&
            code != EnterpriseInstaller::ErrorCode::ProgramDataFolderForeignOwner)
            throw;
        logs = EnterpriseInstaller::AppendPath(PrivateLogDirectory(),
                                               EnterpriseInstaller::kInstallationLogsFolderName);
    }
    return EnterpriseInstaller::AppendPath(logs, EnterpriseInstaller::FormatTimestamp());
}

void VexaInstaller::SetLogDirectory(const std::wstring& path)
{
    file_ptr<winnt_dir> current(open_current_dir());
    if (!current)
        throw LogDirectoryError(COMMON_LOCATION, path);
    file_ptr<rio_dir> directory(current->OpenDir(path.c_str()));
    if (!directory)
        throw LogDirectoryError(COMMON_LOCATION, path).SetCause(current->TakeError());
    if (directory->GetError())
        throw LogDirectoryError(COMMON_LOCATION, path).SetCause(directory->TakeError());
    // A run whose log folder cannot be made would go on without a log.
    const Common::Error created = create_dir_path(directory.get(), nullptr);
    if (created)
        throw LogDirectoryError(COMMON_LOCATION, path).SetCause(created);
    const wchar_t* full = directory->GetPath();
    // The logic's operations read it from there (their logs go beside this one).
    SetLogDirectoryPath(full != nullptr ? full : path);
}

std::wstring VexaInstaller::GetLogFilePath()
{
    return EnterpriseInstaller::AppendPath(GetLogDirectory(), kLogFileName);
}

void VexaInstaller::SetUpLogging()
{
    const std::wstring path = GetLogFilePath();
    std::string file;
    Common::WideToUtf8(file, path.c_str());
    Logging::FileConfig config(file, true, kLogFileMaxSize, false);
    config.level = Logging::LOG_LEVEL_DEBUG_TRACE;
    config.flags = kLogChannelFlags;
    config.enabled = true;
    Logging::LoggingManager& manager = Logging::GetLoggingManager();
    if (manager.TuneChannel(kLogChannelName, config) != 0 || manager.SetDefaultChannel(kLogChannelName) != 0)
        throw Common::Error(COMMON_LOCATION, ErrorCode::LogDirectoryFailed,
                            InstSupp::Format1(Common::GetMessageText(Msg::kLogChannelRejected), path));
}
