// The page that names the vCenter Server or ESXi host the agent for VMware
// protects, with a user name and password for it. Done logs in to the host
// once in a one-operation batch, while the page shows an animated
// "Connecting..." row; a login that passes stores the three values in the
// ESX settings of the logic's current context and sends
// Commands::kSettingsStored up the tree, one that fails shows one line
// under the boxes and keeps the user here.
//
// Contract:
// - Done is enabled exactly when all three boxes hold text, as typed: no
//   trimming, a lone blank counts.
// - While a check runs the three boxes and the footer buttons are disabled,
//   and a Done or Back that still arrives is swallowed: the values stored on
//   success are the ones that were checked, and one check runs at a time.
// - A failed check shows the login refusal's text when the refusal is
//   anywhere in the error's chain (it names the host), else the head
//   record's text; a cancelled batch shows nothing. Nothing is stored.
// - Back leaves the settings as they are: only a passed check writes them.
// - The settings are read and written through the logic each time, so the
//   page works on whichever context is current.
// - The password is never logged nor shown in clear.
// - UI thread only; the batch's end comes back through the launcher's
//   window, so the thread must dispatch messages.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "foundation/error.h"
#include "wizard/credential_page.h"

namespace VexaInstaller {

class PageEsxHost : public CredentialPage {
public:
    static constexpr int kHostBoxId = 501;
    static constexpr int kUserBoxId = 502;
    static constexpr int kPasswordBoxId = 503;
    // The vSphere session's refusal of the user name or password.
    static constexpr uint32_t kLoginRefusedCode = 0x53012B;

    PageEsxHost(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);

    // The boxes get the host, user and password the settings hold now.
    void Show() override;
    // Done starts the check; Back goes on to the wizard unless a check runs.
    bool HandleCommand(int id, int parameter) override;

private:
    void StartCheck();
    // Done exactly when all three boxes hold text.
    void UpdateConfirm() override;
    void StoreChecked() override;
    // The login refusal's text when the refusal is anywhere in the chain.
    std::wstring FailureText(const Common::Error& error) const override;
    // What the running check checks: what the settings get when it passes.
    std::wstring checkedHost_;
    std::wstring checkedUser_;
    std::wstring checkedPassword_;
};

}  // namespace VexaInstaller
