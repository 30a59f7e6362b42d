/*
 * Describes the HTTP proxy row of the settings. Value and warning come from the proxy settings,
 * while visibility comes from the specification and the component expert. Nothing is kept between
 * calls, so each answer follows the present settings.
 */
#include "pages/panel_http_proxy_settings.h"

#include "domain/component_expert.h"
#include "domain/selection.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/token_replace.h"
#include "logic/http_proxy_settings.h"
#include "logic/installer_logic.h"

std::wstring VexaInstaller::PanelHttpProxySettings::GetTitle() const
{
    return Common::GetMessageText(Msg::kSettingsPanelProxyTitle);
}

std::wstring VexaInstaller::PanelHttpProxySettings::GetValue() const
{
    const auto settings = Logic().GetHttpProxySettings();
    if (!settings->IsEnabled())
        return Common::GetMessageText(Msg::kSettingsPanelProxyDisabled);
    try {
        const Http::ProxyServer proxy = settings->GetProxy();
        // Host "proxy" with port 8080 is shown as "proxy:8080".
        return Common::Format(L"{0}:{1}", {Common::FromUtf8String(proxy.host), std::to_wstring(proxy.port)});
    } catch (const Common::Error&) {
        // A port that is no port (typed on the command line): the row shows
        // what was given, and the check's finding is its warning.
        return settings->GetAddress();
    }
}

std::wstring VexaInstaller::PanelHttpProxySettings::GetWarning() const
{
    return Logic().GetHttpProxySettings()->GetError().GetDescription();
}

bool VexaInstaller::PanelHttpProxySettings::HasWarning() const
{
    // Only the codes are compared, so an error counts as soon as its code differs from that of
    // NoError.
    return Logic().GetHttpProxySettings()->GetError().GetCode() != Common::NoError().GetCode();
}

bool VexaInstaller::PanelHttpProxySettings::IsVisible() const
{
    const auto specification = Logic().GetSpecification();
    // The httpProxy unit lists the ids of other units in its kSelectionExtends property. Without
    // the unit or the property the row stays hidden.
    const auto proxy = specification->Find(L"httpProxy");
    if (!proxy || !proxy->HasProperty(EnterpriseInstaller::kSelectionExtends))
        return false;
    const auto expert = Logic().GetComponentExpert();
    for (const std::wstring& id : Core::SplitEscapedList(proxy->GetProperty(EnterpriseInstaller::kSelectionExtends))) {
        const auto unit = specification->Find(id);
        // One listed unit about to be installed is enough to show the row. Ids that the
        // specification does not have are skipped.
        if (unit && expert->GetUpgradeState(unit) == EnterpriseInstaller::ComponentExpert::UpgradeInstall)
            return true;
    }
    return false;
}
