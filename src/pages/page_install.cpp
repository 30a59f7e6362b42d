/*
 * Builds the wizard's start page as one fixed-size column: window buttons, picture, an optional
 * description, the main button and the links. Create turns a kind into texts, picture and
 * description flag; the constructor then adds the rows from top to bottom, so the order of its
 * calls is the order on screen. Each button and link carries a command id chosen here. Show
 * decides whether the registration link stays visible, and BroadcastCommand turns an Enter that no
 * widget has taken into a press of the main button.
 */
#include "pages/page_install.h"

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logging/log.h"
#include "logic/cloud_installer_logic.h"
#include "logic/preset.h"
#include "registration/ulvo_management.h"
#include "widgets/buttons.h"
#include "widgets/labels.h"
#include "widgets/packer.h"
#include "wizard/base_dialog.h"
#include "wizard/building_blocks.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

constexpr float kButtonPoints = 13.0f;
// A text measured on one line, however long.
constexpr int kUnlimitedWidth = 0x7FFFFFFF;

}  // namespace

// The parameter logic is empty once logic_ has been initialised from it, so the body has to read
// logic_.
VexaInstaller::PageInstall::PageInstall(Object* parent, std::shared_ptr<InstallerLogic> logic,
                                        const std::wstring& buttonText, bool showDescription, UINT pictureId,
                                        int32_t kind)
    : WizardPage(parent), logic_(std::move(logic)), kind_(kind)
{
    AppendClassName(L"PageInstall");
    SetExpand(WTLWidgets::kExpandWidth);
    SetWidth(Style::PageWidth);
    SetFixedWidth(Style::PageWidth);
    SetHeight(Style::WizardHeight);
    SetFixedHeight(Style::WizardHeight);

    windowButtons_ = new WindowButtons(this);
    windowButtons_->Show();
    AddSpacer(0, Style::PageMargin, 0);
    picture_ = CreateCenteredPicture(this, pictureId);
    AddSpacer(0, Style::PageMargin, 0);

    if (showDescription) {
        auto* column = new WTLWidgets::ObjectVerticalPacker(this);
        column->SetPadding(Style::WideMargin, Style::WideMargin, 0, 0);
        // Widths first, so that the text is measured for the lines it gets.
        column->SetWidth(Style::PageWidth);
        column->SetFixedWidth(Style::PageWidth);
        column->Show();
        // With no logic or no preset the label is still made, with an empty text, so description_
        // is set whenever showDescription is true.
        const std::shared_ptr<Preset> preset = logic_ != nullptr ? logic_->GetPreset() : nullptr;
        description_ = CreateLabel(column, preset != nullptr ? preset->GetDescription() : std::wstring());
        // The column's padding takes WideMargin on each side; the label gets the width that is
        // left.
        description_->SetWidth(Style::PageWidth - 2 * Style::WideMargin);
        description_->SetFixedWidth(Style::PageWidth - 2 * Style::WideMargin);
        description_->SetTextAlign(Gdiplus::StringAlignmentCenter);
        description_->Show();
    }
    AddSpacer(0, Style::MediumGap, 0);

    AddInstallButton(buttonText, Commands::kProceed);
    if (kind_ == kInstall)
        AddLink(Common::GetMessageText(Msg::kStartPageCustomize), Commands::kOpenSettingsSummary);
    else
        AddLink(Common::GetMessageText(Msg::kStartPageModify), Commands::kModify);
    AddLink(Common::GetMessageText(Msg::kStartPageCreateMst), Commands::kGenerateMst);
    // Only a repair page has this link. Show relies on registerLink_ being null for the other
    // kinds.
    if (kind_ == kRepair)
        registerLink_ = AddLink(Common::GetMessageText(Msg::kStartPageRegisterWorkload), Commands::kRegisterOnly);
}

VexaInstaller::PageInstall::~PageInstall() = default;

VexaInstaller::PageInstall* VexaInstaller::PageInstall::Create(Object* parent, std::shared_ptr<InstallerLogic> logic,
                                                               int32_t kind)
{
    switch (kind) {
    case kInstall:
        return new PageInstall(parent, std::move(logic), Common::GetMessageText(Msg::kStartPageInstall), true,
                               kInstallPicture, kind);
    case kUpdate:
        return new PageInstall(parent, std::move(logic), Common::GetMessageText(Msg::kStartPageUpdate), false,
                               kUpdatePicture, kind);
    case kRepair:
        return new PageInstall(parent, std::move(logic), Common::GetMessageText(Msg::kStartPageRepair), false,
                               kRepairPicture, kind);
    // An unknown kind throws before a page is constructed, so the parent is left untouched.
    default:
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
    }
}

void VexaInstaller::PageInstall::AddInstallButton(const std::wstring& text, int id)
{
    // The packer spans the page and centres the button through its padding, which can be computed
    // only after the button has taken its width from the text.
    auto* packer = new WTLWidgets::ObjectVerticalPacker(this);
    packer->Show();
    installButton_ = CreateInstallButton(packer, text, id, Style::ActionButtonMinWidth,
                                         Style::PageWidth - 2 * Style::WideMargin, Style::ActionButtonHeight,
                                         kButtonPoints, Style::TextFontFamily);
    installButton_->Show();
    // With a page of 600 and a button of 200, side is 200. An odd remainder is rounded down, so
    // 600 and 201 give 199.
    const int side = (Style::PageWidth - installButton_->GetCurrentWidth()) / 2;
    packer->SetPadding(side, side, Style::MediumGap, Style::MediumGap);
}

WTLWidgets::Button* VexaInstaller::PageInstall::AddLink(const std::wstring& text, int id)
{
    WTLWidgets::Button* link = CreateLinkButton(this, text, id, true);
    const int height = WTLWidgets::MeasureTextHeight(link->GetFont(), text, kUnlimitedWidth);
    link->SetHeight(height);
    link->SetFixedHeight(height);
    AddSpacer(0, Style::SmallGap, 0);
    // Kept in creation order, which is also the order from top to bottom.
    links_.push_back(link);
    return link;
}

void VexaInstaller::PageInstall::Show()
{
    // The mode is read again on each showing, but nothing here shows the link again: once hidden,
    // it stays hidden even if the mode later becomes DeviceFlow.
    WizardPage::Show();
    if (registerLink_ == nullptr)
        return;
    // Registration alone is offered only where the agent registers through
    // the device authorisation flow; without the registration unit (or a
    // context) there is no mode at all.
    if (CurrentRegistrationMode() != RegistrationMode::DeviceFlow)
        registerLink_->Hide();
}

void VexaInstaller::PageInstall::BroadcastCommand(int notificationCode, int controlId)
{
    WizardPage::BroadcastCommand(notificationCode, controlId);
    // Enter arrives as IDOK with notification code 0 when no button takes it. Other commands end
    // here after the base class has handled them.
    if (notificationCode != 0 || controlId != IDOK || !IsVisibleInTree() || installButton_ == nullptr)
        return;
    // A focused widget keeps Enter for itself, and a hidden or disabled button is not pressed by
    // it.
    if (FocusOnNoWidget() && installButton_->IsVisibleInTree() && installButton_->IsEnabledInTree())
        installButton_->DispatchCommand(installButton_->GetId(), 0);
}

bool VexaInstaller::PageInstall::FocusOnNoWidget()
{
    HWND host = GetHostWindow();
    // GetFocus gives null when the focus belongs to another thread's window; that counts as "not
    // ours", so Enter does nothing.
    HWND focus = ::GetFocus();
    if (host == nullptr || focus == nullptr)
        return false;
    // Two places count as no widget: the host window itself and its direct child with the id
    // kTabStopId.
    return focus == host || (::GetParent(focus) == host && ::GetDlgCtrlID(focus) == kTabStopId);
}

VexaInstaller::RegistrationMode VexaInstaller::PageInstall::CurrentRegistrationMode() const
{
    if (logic_ == nullptr)
        return RegistrationMode::None;
    // The cast gives null both for a missing unit and for one of another type, so both end as
    // None.
    const auto settings = std::dynamic_pointer_cast<UlvoManagementImpl>(logic_->GetUlvoManagement());
    if (settings == nullptr)
        return RegistrationMode::None;
    try {
        return settings->GetMode();
    } catch (const Common::Error& error) {
        // A registration unit without its mode: showing the page must not
        // fail over it, and nothing can be registered without a mode.
        Common::LogInfoFormat1Wide(nullptr, "The registration mode cannot be read:\n'{0}'",
                                   Common::Error::GetFullText(error));
        return RegistrationMode::None;
    }
}
