// The page shown when a downloaded installation file fails the check of its
// digital signature: which file, the Windows error of the check, and the
// option "Disable the certificate verification" (the installation files'
// "settings.skipFileTrustVerification", read by the next attempt to obtain
// the files). Back leaves the setting as it was; Retry writes the option and
// lets the wizard start the installation again. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "foundation/error.h"
#include "logic/installer_logic.h"
#include "widgets/checkable.h"
#include "widgets/static_text_widget.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class PageTrustVerificationFailed : public NavigationWizardPage {
public:
    // The article the description links to.
    static constexpr wchar_t kArticleAddress[] = L"https://kb.varonel.com/article/63317";

    PageTrustVerificationFailed(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);
    ~PageTrustVerificationFailed() override;

    // The failed check, kept for the next Show.
    void SetError(const Common::Error& error) { error_ = error; }

    // The option from the setting, the description from the stored error,
    // then the page.
    void Show() override;
    // Nothing while the page is out of view (consumed). Retry (19) writes the
    // option to the setting; every command then goes on to the wizard.
    bool HandleCommand(int id, int parameter) override;

    // The setting is exactly "1".
    bool IsSkipVerificationSet() const;
    // Writes "1" or "0".
    void SetSkipVerification(bool skip);

    // The description's text for `error`: the failed file's path (a
    // zero-width space after each backslash, so that it wraps there), the
    // cause's code as "0x" and eight upper-case hexadecimal digits, the
    // cause's text.
    static std::wstring DescribeError(const Common::Error& error);

    WTLWidgets::LabelledCheckBox* GetOption() const { return option_; }
    WTLWidgets::ObjectCStaticEx* GetDescription() const { return description_; }

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    WTLWidgets::LabelledCheckBox* option_ = nullptr;
    WTLWidgets::ObjectCStaticEx* description_ = nullptr;
    Common::Error error_;
};

}  // namespace VexaInstaller
