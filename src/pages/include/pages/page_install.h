// The first page of the cloud edition's wizard once the launch checks have
// passed: a picture, one large action button and a few links. One class
// makes the three start pages, which differ only in what they are built
// with: Install (a new installation), Update (an older version is
// installed) and Repair (the product is installed and the package is not
// newer). The page handles no command: the button and the links dispatch
// their ids up to the wizard. UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "registration/ulvo_management.h"
#include "wizard/wizard_page.h"

namespace WTLWidgets {
class Button;
class ColorButton;
class Label;
}  // namespace WTLWidgets

namespace VexaInstaller {

class InstallerLogic;
class WindowButtons;

class PageInstall : public WizardPage {
public:
    enum Kind : int32_t { kInstall = 0, kUpdate = 1, kRepair = 2 };

    // The pictures of the three pages (PNG resources, 224 x 184).
    static constexpr UINT kInstallPicture = 1929;
    static constexpr UINT kUpdatePicture = 1993;
    static constexpr UINT kRepairPicture = 1994;

    // Top to bottom: the window buttons, the picture, the preset's
    // description when `showDescription`, the main button with
    // `buttonText` (command 4, the dialog's default button), then the links:
    // "Customize installation settings" (3) for kInstall or "Modify
    // installed components" (8) for the other kinds, the transform link (7)
    // and, for kRepair only, "Register workload" (169).
    PageInstall(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogic> logic, const std::wstring& buttonText,
                bool showDescription, UINT pictureId, int32_t kind);
    ~PageInstall() override;

    // The page of that kind as the wizard makes it: Install with the
    // description, Update and Repair without, each with its own picture and
    // button text. Throws the internal error 0x624E20 for any other kind.
    static PageInstall* Create(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogic> logic, int32_t kind);

    // Shows the page; the register link is hidden unless the current
    // context's registration mode is device-flow, and once hidden it stays
    // hidden.
    void Show() override;
    // Enter (the dialog manager's IDOK) with the focus on no widget, which
    // the dialog itself leaves alone, presses the main button on this page:
    // Enter here always starts the page's action. Enter on a focused widget
    // stays that widget's.
    void BroadcastCommand(int notificationCode, int controlId) override;

    int32_t GetKind() const { return kind_; }
    WindowButtons* GetWindowButtons() const { return windowButtons_; }
    WTLWidgets::Object* GetPicture() const { return picture_; }
    // Null without the description.
    WTLWidgets::Label* GetDescription() const { return description_; }
    WTLWidgets::ColorButton* GetInstallButton() const { return installButton_; }
    // In the order shown.
    const std::vector<WTLWidgets::Button*>& GetLinks() const { return links_; }
    // Null but on the Repair page.
    WTLWidgets::Button* GetRegisterLink() const { return registerLink_; }

private:
    void AddInstallButton(const std::wstring& text, int id);
    WTLWidgets::Button* AddLink(const std::wstring& text, int id);
    // None without a context, without the registration unit, or when the
    // unit's mode cannot be read (logged).
    RegistrationMode CurrentRegistrationMode() const;
    // The keyboard focus is on the dialog or its tab stop, where no widget
    // takes Enter.
    bool FocusOnNoWidget();

    std::shared_ptr<InstallerLogic> logic_;
    int32_t kind_;
    WindowButtons* windowButtons_ = nullptr;
    WTLWidgets::Object* picture_ = nullptr;
    WTLWidgets::Label* description_ = nullptr;
    WTLWidgets::ColorButton* installButton_ = nullptr;
    std::vector<WTLWidgets::Button*> links_;
    WTLWidgets::Button* registerLink_ = nullptr;
};

}  // namespace VexaInstaller
