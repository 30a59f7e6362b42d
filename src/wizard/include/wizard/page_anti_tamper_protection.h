// The page that asks for the anti-tamper protection's password when the
// agent already installed is protected against change. Next stores the
// typed password in the installation settings and has it checked by the
// machine's protection service in a one-operation batch, while the page
// shows an animated "Connecting..." row; a check that passes sends
// Commands::kAntiTamperAccepted up the tree, one that fails shows its
// description under the box and keeps the user here.
//
// Contract:
// - While a check runs the footer buttons and the password box are
//   disabled, so the password stored on success is the one that was
//   checked, and Next or Back arriving meanwhile are swallowed.
// - Back puts back the password and the error that the settings held when
//   the page was shown, so an abandoned entry never reaches the
//   installation.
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

class PageAntiTamperProtection : public CredentialPage {
public:
    static constexpr int kPasswordBoxId = 503;
    // The help article about the protection, linked under the content.
    static constexpr wchar_t kHelpArticle[] = L"59003";

    PageAntiTamperProtection(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);

    // The stored password in the box, with the focus; the stored password
    // and error remembered for Back.
    void Show() override;
    // Next: store the password, clear the error, start the check. Back:
    // put back what was remembered and let the wizard go back.
    bool HandleCommand(int id, int parameter) override;

    WTLWidgets::HintEditBoxWidget* GetPasswordBox() const { return passwordBox_; }

private:
    // Next exactly when the box holds text.
    void UpdateConfirm() override;
    void StoreChecked() override;

    WTLWidgets::HintEditBoxWidget* passwordBox_ = nullptr;
    // What the running check checks: what the settings get when it passes.
    std::wstring checkedPassword_;
    std::wstring rememberedPassword_;
    Common::Error rememberedError_;
};

}  // namespace VexaInstaller
