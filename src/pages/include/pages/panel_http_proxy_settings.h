// The summary row of the HTTP proxy the agent reaches the cloud through:
// shown while a component that uses the proxy is installed now, asking for
// attention with the check's own words when the last proxy check failed.
#pragma once

#include <memory>
#include <string>

#include "pages/panel_base.h"

namespace VexaInstaller {

class PanelHttpProxySettings : public PanelBase {
public:
    PanelHttpProxySettings(std::shared_ptr<InstallerLogicBase> logic, WizardPage* page)
        : PanelBase(std::move(logic), page)
    {
    }

    std::wstring GetTitle() const override;
    // "host:port", or "Disabled" while the mode is "none".
    std::wstring GetValue() const override;
    // The description of the last proxy check's error.
    std::wstring GetWarning() const override;
    bool HasWarning() const override;
    // The unit "httpProxy" extends at least one unit that is installed now.
    bool IsVisible() const override;
};

}  // namespace VexaInstaller
