// The brand-coloured column at the left of the wizard: the brand's logo, the
// welcome text, the installer's version and, at the bottom, the buttons that
// open the language page and the help article. UI thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "foundation/version.h"
#include "widgets/packer.h"

namespace VexaInstaller {

class Branding;
class Preset;

class TitleCorner : public WTLWidgets::ObjectVerticalPacker {
public:
    static constexpr int kLanguageCommand = 139;
    static constexpr int kHelpCommand = 177;
    static constexpr UINT kLanguagePicture = 2020;
    static constexpr UINT kHelpPicture = 2023;
    // The preset kind whose corner offers neither side button.
    static constexpr int kNoSideButtonsKind = 3;

    // Built and shown under `parent` in the brand colours published now.
    // The preset and branding are read while the corner is built and not
    // kept. The language button is made only when the program offers more
    // than one user-interface language, and shown until HideLanguageButton.
    TitleCorner(WTLWidgets::Object* parent, const std::shared_ptr<Preset>& preset,
                const std::shared_ptr<Branding>& branding, const Common::Version& version);

    // The children's texts, then the version text again. The welcome text
    // stays: the wizard builds a new corner when the language changes.
    void ReloadTexts() override;

    // Do nothing when the corner has no language button.
    void ShowLanguageButton();
    void HideLanguageButton();

    // Null when the corner was built without a logo.
    WTLWidgets::Object* GetLogoRow() const { return logoRow_; }
    WTLWidgets::Object* GetWelcomeLabel() const { return welcome_; }
    WTLWidgets::Object* GetVersionLabel() const { return versionLabel_; }
    // Null when not made.
    WTLWidgets::Object* GetLanguageButton() const { return languageButton_; }
    WTLWidgets::Object* GetHelpButton() const { return helpButton_; }

private:
    std::wstring VersionText() const;

    Common::Version version_;
    WTLWidgets::Object* logoRow_ = nullptr;
    WTLWidgets::Object* welcome_ = nullptr;
    WTLWidgets::Object* versionLabel_ = nullptr;
    WTLWidgets::Object* languageButton_ = nullptr;
    WTLWidgets::Object* helpButton_ = nullptr;
};

}  // namespace VexaInstaller
