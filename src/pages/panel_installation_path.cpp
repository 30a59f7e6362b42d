/*
 * Describes the installation folder row: the target folder with the space needed on the drives,
 * and a warning when the disk usage management finds too little space. The row is shown for new
 * installations only.
 */
#include "pages/panel_installation_path.h"

#include "domain/product_expert.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/byte_size.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"

namespace {

constexpr size_t kDrivesShown = 3;

}  // namespace

std::wstring VexaInstaller::PanelInstallationPath::GetTitle() const
{
    return Common::GetMessageText(Msg::kSettingsPanelPathTitle);
}

std::wstring VexaInstaller::PanelInstallationPath::GetValue() const
{
    std::wstring text = Logic().GetProductSettings()->GetTargetDir();
    size_t shown = 0;
    // Adds one line per drive below the folder, in the order GetDiskUsage gives them. Drives that
    // need nothing are passed over before they count towards the limit: needs of 0, 5, 0, 7, 1 and
    // 2 give lines for 5, 7 and 1.
    for (const DriveUsage& drive : Logic().GetDiskUsageManagement()->GetDiskUsage()) {
        if (shown == kDrivesShown)
            break;
        if (drive.requiredWithTemp == 0)
            continue;
        text += L"\n";
        text += Common::Format(Common::GetMessageText(Msg::kSpaceRequiredOnDrive),
                               {FormatByteSize(static_cast<int64_t>(drive.requiredWithTemp)), drive.drive});
        ++shown;
    }
    return text;
}

std::wstring VexaInstaller::PanelInstallationPath::GetWarning() const
{
    return Common::GetMessageText(Msg::kSettingsPanelNotEnoughSpace);
}

bool VexaInstaller::PanelInstallationPath::HasWarning() const
{
    // While a transform context is active the row does not warn, and the disk space is not asked
    // for.
    if (Logic().IsMstContextActive())
        return false;
    return !Logic().GetDiskUsageManagement()->IsEnoughSpace();
}

bool VexaInstaller::PanelInstallationPath::IsVisible() const
{
    return Logic().GetProductExpert()->IsNewInstallation();
}
