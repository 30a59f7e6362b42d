// The page that says whether the installed agent reaches the management
// server and the cloud storage through an HTTP proxy, and which one. Done
// writes the proxy into the installation's proxy settings and has it checked
// at once in a one-operation batch, while a companion progress page
// ("Checking HTTP proxy settings.") stands in for this page; a check that
// passes sends Commands::kSettingsStored up, one that fails brings the page
// back with the check's description under the boxes and Done disabled until
// the user changes something.
//
// Contract:
// - Back puts the settings (proxy, internal-communications flag, check
//   error) back as they were when the page was shown, so neither a proxy
//   written by a failed check nor its cleared error survives going back.
// - Host, port and login are stored without the blanks around them; the
//   password exactly as typed (blanks are characters of a password).
// - Done is enabled while the proxy is off, or while the host holds more
//   than blanks and the port is a decimal number from 1 to 65535 once the
//   blanks around it are gone: a mistyped port is never stored as another.
// - A check error stored earlier (by the unattended check) is shown as soon
//   as the page is shown, with Done disabled. The error line grows to hold
//   the whole description. A stored address whose port is no port is shown
//   the same way instead of failing the wizard.
// - The password is never logged nor shown in clear.
// - UI thread only; the batch's end comes back through the launcher's
//   window, so the thread must dispatch messages.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "logic/operation.h"
#include "logic/operation_launcher.h"
#include "net/proxy_settings.h"
#include "wizard/wizard_page.h"

namespace WTLWidgets {
class HintEditBoxWidget;
class Label;
class LabelledCheckBox;
}  // namespace WTLWidgets

namespace VexaInstaller {

class InstallerLogicBase;
class PageInfiniteProgress;

class PageHttpProxySettings : public NavigationWizardPage, public ControlEventsHandler, public OperationCallback {
public:
    // The check box that turns the proxy on; pressing it sends its id.
    static constexpr int kUseProxyId = 144;
    static constexpr int kHostBoxId = 509;
    static constexpr int kPortBoxId = 510;
    static constexpr int kLoginBoxId = 516;
    static constexpr int kPasswordBoxId = 517;
    // Kept in the settings but never shown.
    static constexpr int kInternalCommunicationsId = 183;

    // Makes the companion progress page (hidden) beside this one in `parent`.
    PageHttpProxySettings(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);
    // Cancels a running check and waits for its worker: no callback reaches
    // a page being taken apart.
    ~PageHttpProxySettings() override;

    // The stored proxy in the boxes (while it is on), the settings
    // remembered for Back, then the page: with the stored check error and
    // Done disabled when there is one.
    void Show() override;
    // The check box (144), Back (129) and Done (15); others go on.
    bool HandleCommand(int id, int parameter) override;

    void OnCompleted() override;
    void OnError(const Common::Error& error) override;
    void OnCancelled() override;

    void OnPageShowing() override;
    void OnEditFocus(WPARAM wParam) override;
    void OnEditBlur(WPARAM wParam) override;
    void OnEditChanged(WPARAM wParam) override;
    void OnEditColor(int controlId, HDC dc) override;

    // The proxy the boxes describe: the default record (proxy off) while the
    // check box is clear. Only meaningful while Done is enabled.
    Http::ProxyServer ReadProxyFromControls();

    WTLWidgets::LabelledCheckBox* GetUseProxyBox() const { return useProxy_; }
    WTLWidgets::LabelledCheckBox* GetInternalCommunicationsBox() const { return internal_; }
    // The edit box of that control id; null for another id.
    WTLWidgets::HintEditBoxWidget* GetBox(int id) const;
    WTLWidgets::Label* GetErrorLabel() const { return errorLabel_; }
    PageInfiniteProgress* GetProgressPage() const { return progress_; }
    // True from Done to the end of the check it started.
    bool IsChecking() const { return checking_; }

private:
    struct Snapshot {
        Http::ProxyServer proxy;
        bool internalCommunications = false;
        Common::Error error;
    };

    void SaveSettingsSnapshot();
    void RestoreSettingsSnapshot();
    void EnableFields(bool enable);
    void UpdateDoneButton();
    // Shows the error and refuses Done for what the boxes hold now.
    void Refuse(const Common::Error& error);
    // This page in view again, its progress page hidden.
    void ComeBack();
    WTLWidgets::HintEditBoxWidget* FindBox(WPARAM wParam) const;

    std::shared_ptr<InstallerLogicBase> logic_;
    WTLWidgets::LabelledCheckBox* useProxy_ = nullptr;
    WTLWidgets::LabelledCheckBox* internal_ = nullptr;
    std::map<int, WTLWidgets::HintEditBoxWidget*> boxes_;
    WTLWidgets::Label* errorLabel_ = nullptr;
    PageInfiniteProgress* progress_ = nullptr;
    std::unique_ptr<OperationLauncher> launcher_;
    Snapshot snapshot_;
    bool checking_ = false;
    // Done wrote the settings since the page was shown: Back puts the
    // snapshot back.
    bool written_ = false;
    // A check failed (or a stored failure is shown) on what the boxes held
    // then: Done stays off until the user changes a box or the check box.
    bool blocked_ = false;
    std::map<int, std::wstring> refusedTexts_;
};

}  // namespace VexaInstaller
