/*
 * Answers a settings row's questions from the logic's ESX server settings on each call: the row
 * shows while they say a server is required, and warns for as long as they are not complete.
 */
#include "pages/panel_esx.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"

std::wstring VexaInstaller::PanelESX::GetTitle() const
{
    return Common::GetMessageText(Msg::kSettingsPanelEsxTitle);
}

std::wstring VexaInstaller::PanelESX::GetValue() const
{
    return Logic().GetEsxServerSettings()->GetHost();
}

std::wstring VexaInstaller::PanelESX::GetWarning() const
{
    return Common::GetMessageText(Msg::kSettingsPanelRequired);
}

bool VexaInstaller::PanelESX::HasWarning() const
{
    return !Logic().GetEsxServerSettings()->IsComplete();
}

bool VexaInstaller::PanelESX::IsVisible() const
{
    return Logic().GetEsxServerSettings()->IsRequired();
}
