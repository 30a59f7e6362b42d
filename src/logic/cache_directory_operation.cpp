#include "logic/installation_settings.h"

#include <memory>

#include "domain/path_functions.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/installer_logic.h"
#include "packages/temporary_directory.h"
#include "unit_names.h"

namespace {

using VexaInstaller::UnitNames::kInstallationFilesUnit;
using VexaInstaller::UnitNames::kCacheDirectory;

}  // namespace

void VexaInstaller::ResolveCacheDirectoryOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const auto unit = logic_->GetSpecification()->Get(kInstallationFilesUnit);
    const std::wstring base = unit->GetProperty(kCacheDirectory);
    // A second run finds the folder of the first in the property: a new
    // folder inside it would vanish with it when the logic drops the old
    // one, so the folder already made is kept.
    std::shared_ptr<EnterpriseInstaller::TemporaryDirectory> directory = logic_->GetCacheDirectory();
    if (directory == nullptr || directory->GetPath() != base)
        directory = std::make_shared<EnterpriseInstaller::TemporaryDirectory>(base);
    const std::wstring path = directory->GetPath();
    // The packages are checked in this folder now and installed from it
    // later: a folder that another user can change in between (its own
    // rights, or a given parent that lets others replace it) is refused.
    const std::wstring parent = EnterpriseInstaller::GetParentPath(path.substr(0, path.size() - 1));
    if (IsFolderChangeableByOthers(path) || (!base.empty() && base != path && IsFolderChangeableByOthers(parent)))
        throw Common::Error(COMMON_LOCATION, ErrorCode::CacheFolderNotPrivate,
                            InstSupp::Format1(Common::GetMessageText(Msg::kCacheFolderNotPrivate),
                                              base.empty() ? path : base));
    logic_->SetCacheDirectory(directory);
    unit->SetProperty(kCacheDirectory, path);
    Common::LogInfoFormat1Wide(nullptr, "cache directory: '{0}'.", path);
}
