/*
 * Lets the user choose how the product is registered, and sums that choice up in a panel. The page
 * loads the stored settings into its boxes and keeps a snapshot; choosing a mode swaps the visible
 * section, and Done writes the checked mode's values back. In a transform context that ends it;
 * otherwise a registration check runs behind a progress page and returns through the completed,
 * error or cancelled callback. Back puts the snapshot back. The panel holds no values of its own:
 * it reads the settings from the logic on every call.
 */
#include "pages/page_registration_settings.h"

#include <algorithm>
#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/cloud_installer_logic.h"
#include "logic/error_codes.h"
#include "logic/operation_launcher.h"
#include "registration/cloud_registration_check.h"
#include "widgets/checkable.h"
#include "widgets/edit_boxes.h"
#include "widgets/image_widgets.h"
#include "widgets/labels.h"
#include "widgets/static_text_widget.h"
#include "wizard/issue_panel.h"
#include "wizard/page_infinite_progress.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using VexaInstaller::RegistrationMode;
using WTLWidgets::Object;

constexpr uint32_t kErrorColor = 0xFFD92C33;
constexpr float kErrorPoints = 9.0f;
constexpr float kRegistrationBoxPoints = 13.0f;
constexpr uint32_t kInformationBackground = 0xFFF4F7FC;
constexpr UINT kInformationPicture = 2029;

// The settings keep addresses and the registration token as UTF-8, while the boxes work with wide
// text. Show converts the other way with FromUtf8String.
std::string Utf8(const std::wstring& text)
{
    std::string narrow;
    Common::WideToUtf8(narrow, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return narrow;
}

// The page's width less its left and right padding.
int InnerWidth()
{
    return Style::PageWidth - 2 * Style::PageMargin;
}

}  // namespace

// Builds all the controls once, for all modes; Show and SelectMode later decide which are visible.
// The content stacks its children in the order they are made, so moving a block here moves it on
// the page.
VexaInstaller::PageRegistrationSettings::PageRegistrationSettings(Object* parent,
                                                                  std::shared_ptr<InstallerLogic> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic)), group_(std::make_shared<WTLWidgets::RadioButtonGroup>())
{
    AppendClassName(L"PageRegistrationSettings");
    CreateHeader(Common::GetMessageText(Msg::kRegistrationSettingsTitle));
    auto* content = GetContent();
    content->SetPadding(Style::PageMargin, Style::PageMargin, Style::SmallGap, 0);
    content->Show();

    description_ = CreateLabel(content, Common::GetMessageText(Msg::kRegistrationSettingsDescription));
    // The text wraps, so its height depends on the width and has to be measured before it can be
    // fixed.
    const int descriptionHeight = description_->GetHeightForWidth(InnerWidth());
    description_->SetHeight(descriptionHeight);
    description_->SetFixedHeight(descriptionHeight);
    content->AddSpacer(0, Style::SmallGap, 0);

    const std::pair<int, Common::MessageKey> modes[] = {
        {kConsoleCommand, Msg::kRegistrationSettingsUseConsole},
        {kCredentialsCommand, Msg::kRegistrationSettingsUseCredentials},
        {kTokenCommand, Msg::kRegistrationSettingsUseToken},
        {kRefreshTokenCommand, Msg::kRegistrationSettingsUseRefreshToken},
        {kSkipCommand, Msg::kRegistrationSettingsSkip},
    };
    // The command doubles as the key in modeButtons_ and as the id HandleCommand receives, so a
    // new mode needs an entry here, a case there and one in SelectMode.
    for (const auto& [command, text] : modes) {
        auto* button = CreateLabelledRadioButton(content, command, Common::GetMessageText(text), L"", group_);
        button->SetPadding(0, 0, 0, Style::SmallGap);
        button->Show();
        modeButtons_[command] = button;
    }
    content->AddSpacer(0, Style::SmallGap, 0);
    CreateDelimiter(content, InnerWidth(), Style::DelimiterThickness);
    content->AddSpacer(0, Style::MediumGap, 0);

    const std::wstring addressHint = Common::GetMessageText(Msg::kRegistrationSettingsAddressHint);
    // Sections are kept by mode so that SelectMode can show one and hide the rest. None and Script
    // get no section, and code that indexes sections_ must not do so with them.
    auto section = [&](RegistrationMode mode) {
        auto* packer = new WTLWidgets::ObjectVerticalPacker(content);
        sections_[mode] = packer;
        return packer;
    };
    auto* console = section(RegistrationMode::DeviceFlow);
    AddBox(console, addressHint, kConsoleAddressBox, Style::RegistrationFieldWidth, false);

    // This section's address box is filled from the settings' address, whereas the boxes of the
    // other three sections share the DC address.
    auto* credentials = section(RegistrationMode::ByCredentials);
    AddBox(credentials, addressHint, kCredentialsAddressBox, Style::RegistrationFieldWidth, false);
    AddBox(credentials, Common::GetMessageText(Msg::kRegistrationSettingsUserNameHint), kUserNameBox,
           Style::ShortFieldWidth, false);
    AddBox(credentials, Common::GetMessageText(Msg::kRegistrationSettingsPasswordHint), kPasswordBox,
           Style::ShortFieldWidth, true);

    auto* token = section(RegistrationMode::ByToken);
    AddBox(token, addressHint, kTokenAddressBox, Style::RegistrationFieldWidth, false);
    AddBox(token, Common::GetMessageText(Msg::kRegistrationSettingsTokenHint), kTokenBox, Style::ShortFieldWidth,
           false);

    auto* refresh = section(RegistrationMode::ByRefreshToken);
    AddBox(refresh, addressHint, kRefreshTokenAddressBox, Style::RegistrationFieldWidth, false);

    // Starts empty and hidden. OnError gives it a text and a height measured for that text.
    errorLabel_ = CreateLabel(content, L"");
    errorLabel_->SetTextColor(kErrorColor);
    errorLabel_->SetFontSize(kErrorPoints);
    errorLabel_->SetWidth(InnerWidth());
    errorLabel_->SetFixedWidth(InnerWidth());
    errorLabel_->Hide();

    // Takes what the rows above leave, so that the information rows stay at
    // the bottom of the page whatever the mode shows.
    filler_ = CreateFiller(content, InnerWidth(), 0, 0);
    filler_->Show();

    networkRow_ = AddInformationRow(Common::GetMessageText(Msg::kRegistrationSettingsNetworkRequirements), false);
    legacyRow_ = AddInformationRow(Common::GetMessageText(Msg::kRegistrationSettingsLegacyClientNote), true);
    legacyRow_->Hide();

    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kDone, Common::GetMessageText(Msg::kWizardDone), FooterButtonStyle::Confirm);
    CreateButtons();

    // A child of the page's parent rather than of the page, so it can stay visible while the page
    // itself is hidden during the check.
    progress_ = new PageInfiniteProgress(parent, Common::GetMessageText(Msg::kRegistrationSettingsConnecting));
    progress_->Hide();
}

VexaInstaller::PageRegistrationSettings::~PageRegistrationSettings()
{
    // The launcher joins its worker and drops an end not yet delivered, so
    // no callback reaches a page being destroyed.
    launcher_.reset();
}

// Adds a box to a section and records it by id, which is how edit notifications and Text find it
// again. The section must be an ObjectVerticalPacker, because the cast is not checked.
WTLWidgets::HintEditBoxWidget* VexaInstaller::PageRegistrationSettings::AddBox(Object* section,
                                                                               const std::wstring& hint, int id,
                                                                               int width, bool password)
{
    // The gap goes in front of every box but the first: the credentials section with three boxes
    // gets two gaps and none at its top.
    if (!section->GetChildren().empty())
        static_cast<WTLWidgets::ObjectVerticalPacker*>(section)->AddSpacer(0, Style::SmallGap, 0);
    auto* box = CreateHintEditBox(section, hint, id, width, Style::EditBoxHeight, Style::HeadingFontFamily,
                                  kRegistrationBoxPoints, password);
    boxes_[id] = box;
    return box;
}

// Makes a row of a picture and a note. Both kinds of row are built the same way, and Relayout
// shows one of them at a time.
Object* VexaInstaller::PageRegistrationSettings::AddInformationRow(const std::wstring& text, bool plain)
{
    auto* row = new WTLWidgets::ObjectHorizontalPacker(GetContent());
    row->SetBackgroundColor(kInformationBackground);
    Object* picture = WTLWidgets::AddImageFromResource(row, kInformationPicture);
    row->AddSpacer(Style::SmallGap, 0, 0);
    // The text gets what the picture leaves, so the picture has to be loaded first for its width
    // to be known.
    const int width = Style::PageWidth - 2 * Style::SmallGap - Style::PageMargin - picture->GetCurrentWidth();
    auto* label = CreateStaticText(row, width, 0);
    label->SetBackgroundColor(kInformationBackground);
    // The note names no address: nothing in it is mark-up.
    label->SetPlainMode(plain);
    label->SetText(text);
    label->Show();
    row->Show();
    return row;
}

// Fetched on each call instead of being kept. Callers use the result at once without testing it,
// so the logic must already have its management object when the page is shown.
std::shared_ptr<VexaInstaller::UlvoManagementImpl> VexaInstaller::PageRegistrationSettings::Settings() const
{
    return AsUlvoManagementImpl(logic_->GetUlvoManagement());
}

// The property of the registration unit takes precedence over the built-in default. A property
// that exists but is empty is returned as it is, and IsAccessCodeTyped then matches nothing.
std::wstring VexaInstaller::PageRegistrationSettings::AccessCode() const
{
    if (auto specification = logic_->GetSpecification()) {
        if (auto unit = specification->Find(L"registration"); unit != nullptr && unit->HasProperty("settings.accessCode"))
            return unit->GetProperty("settings.accessCode");
    }
    return kDefaultRegistrationAccessCode;
}

// The code has to stand in both the user name and the password box. Without the test for an empty
// code, two empty boxes would count as a match.
bool VexaInstaller::PageRegistrationSettings::IsAccessCodeTyped() const
{
    const std::wstring code = AccessCode();
    return !code.empty() && Text(kUserNameBox) == code && Text(kPasswordBox) == code;
}

// Returns null for an id that is not one of this page's boxes; the edit handlers rely on that to
// ignore other controls.
WTLWidgets::HintEditBoxWidget* VexaInstaller::PageRegistrationSettings::GetBox(int controlId) const
{
    const auto found = boxes_.find(controlId);
    return found == boxes_.end() ? nullptr : found->second;
}

WTLWidgets::LabelledRadioButton* VexaInstaller::PageRegistrationSettings::GetModeButton(int command) const
{
    const auto found = modeButtons_.find(command);
    return found == modeButtons_.end() ? nullptr : found->second;
}

Object* VexaInstaller::PageRegistrationSettings::GetSection(RegistrationMode mode) const
{
    const auto found = sections_.find(mode);
    return found == sections_.end() ? nullptr : found->second;
}

std::wstring VexaInstaller::PageRegistrationSettings::Text(int controlId) const
{
    auto* box = GetBox(controlId);
    return box != nullptr ? box->GetText() : std::wstring();
}

bool VexaInstaller::PageRegistrationSettings::Checked(int command) const
{
    auto* button = GetModeButton(command);
    return button != nullptr && button->IsChecked();
}

// Loads the settings into the controls and takes the snapshot for Back. Calling it again discards
// what was typed and hides the addresses again, which is why the return from a check goes through
// ShowLaidOut instead.
void VexaInstaller::PageRegistrationSettings::Show()
{
    const auto settings = Settings();
    const bool mst = logic_->IsMstContextActive();
    GetModeButton(kSkipCommand)->SetVisible(mst);

    const std::wstring dcAddress = Common::FromUtf8String(settings->GetDcAddress());
    // Without a stored DC address this mode could not be applied, since its address box starts
    // hidden. Reveal brings the button back once an address can be typed.
    GetModeButton(kConsoleCommand)->SetVisible(!mst && !dcAddress.empty());
    GetBox(kConsoleAddressBox)->SetText(dcAddress);
    GetBox(kTokenAddressBox)->SetText(dcAddress);
    GetBox(kRefreshTokenAddressBox)->SetText(dcAddress);
    GetBox(kCredentialsAddressBox)->SetText(Common::FromUtf8String(settings->GetAddress()));
    // The page has no box for the refresh token or the client id, so the mode is offered only when
    // both are stored along with an address.
    GetModeButton(kRefreshTokenCommand)
        ->SetVisible(!dcAddress.empty() && !settings->GetRefreshToken().empty() && !settings->GetClientId().empty());

    // The addresses are filled in above but kept out of sight until the access code is typed.
    // Hidden boxes still supply their text to CanApply and ApplyAndCheck.
    for (int id : {kConsoleAddressBox, kCredentialsAddressBox, kTokenAddressBox, kRefreshTokenAddressBox})
        GetBox(id)->Hide();
    revealed_ = false;

    const Credentials credentials = settings->GetCredentials();
    GetBox(kUserNameBox)->SetText(credentials.login);
    GetBox(kPasswordBox)->SetText(credentials.password);
    GetBox(kTokenBox)->SetText(Common::FromUtf8String(settings->GetRegToken()));

    const RegistrationMode mode = settings->GetMode();
    SelectMode(mode);

    // Taken from the settings, not from the boxes, so that Back restores exactly what was stored.
    // The refresh token and client id are left out because the page does not write them.
    saved_ = SavedSettings{mode,
                           settings->GetAddress(),
                           settings->GetDcAddress(),
                           credentials,
                           settings->GetRegToken(),
                           settings->GetValidationError()};

    ShowLaidOut();
}

void VexaInstaller::PageRegistrationSettings::ShowLaidOut()
{
    progress_->Hide();
    // The base class's Show is called, not this class's own: that one would overwrite the typed
    // text with a reload and replace the snapshot with the values just applied, leaving Back
    // nothing older to restore.
    NavigationWizardPage::Show();
    // The information rows' texts measure their height only once the page
    // is shown (a hidden one counts none): the filler laid out while the
    // page was hidden left the rows too little room and pushed them over
    // or under the footer. Laid out again with them measured.
    Relayout();
}

// Makes a mode the chosen one, both when Show loads it and when the user clicks its button. It
// changes only the controls; the settings stay untouched until Done.
void VexaInstaller::PageRegistrationSettings::SelectMode(RegistrationMode mode)
{
    SetUpdatesSuspended(true);
    errorLabel_->Hide();
    for (auto& [sectionMode, section] : sections_)
        section->Hide();
    int command = 0;
    switch (mode) {
    case RegistrationMode::None:
        command = kSkipCommand;
        break;
    case RegistrationMode::ByCredentials:
        command = kCredentialsCommand;
        break;
    case RegistrationMode::ByToken:
        command = kTokenCommand;
        break;
    case RegistrationMode::ByRefreshToken:
        command = kRefreshTokenCommand;
        break;
    case RegistrationMode::DeviceFlow:
        command = kConsoleCommand;
        break;
    // Leaves command at 0. All buttons are then cleared below, CanApply finds none checked, and
    // Done is disabled.
    case RegistrationMode::Script:
        break;
    }
    if (command == 0) {
        // A mode the page does not offer: nothing chosen, nothing to apply.
        for (auto& [id, button] : modeButtons_)
            button->SetChecked(false);
    } else {
        // None has no section: indexing the map with it would insert a null entry that later loops
        // over sections_ would call.
        if (mode != RegistrationMode::None)
            sections_[mode]->Show();
        auto* radio = static_cast<WTLWidgets::RadioButton*>(GetModeButton(command)->GetCheckable());
        radio->GetGroup()->Select(radio);
    }
    // Focus looks at which section is visible and UpdateDone at which button is checked, so both
    // have to come after the changes above.
    Focus();
    UpdateDone();
    SetUpdatesSuspended(false);
    Relayout();
}

// Picks the first box worth typing in for the visible section: the address once it is revealed,
// otherwise the user name or the token. Console and refresh token have nothing else to type, so
// with hidden addresses no box takes the focus, and neither does one when registration is skipped.
void VexaInstaller::PageRegistrationSettings::Focus()
{
    WTLWidgets::HintEditBoxWidget* target = nullptr;
    if (sections_[RegistrationMode::DeviceFlow]->IsVisibleFlag())
        target = revealed_ ? GetBox(kConsoleAddressBox) : nullptr;
    else if (sections_[RegistrationMode::ByCredentials]->IsVisibleFlag())
        target = GetBox(revealed_ ? kCredentialsAddressBox : kUserNameBox);
    else if (sections_[RegistrationMode::ByToken]->IsVisibleFlag())
        target = GetBox(revealed_ ? kTokenAddressBox : kTokenBox);
    else if (sections_[RegistrationMode::ByRefreshToken]->IsVisibleFlag())
        target = revealed_ ? GetBox(kRefreshTokenAddressBox) : nullptr;
    if (target != nullptr)
        target->SetFocused(true);
}

// Tells whether the checked mode has all it needs, hidden boxes included. A typed token with no
// stored address, for instance, keeps Done disabled although the visible box is filled.
bool VexaInstaller::PageRegistrationSettings::CanApply() const
{
    if (Checked(kConsoleCommand))
        return !Text(kConsoleAddressBox).empty();
    if (Checked(kCredentialsCommand)) {
        // The access code must be able to reveal a hidden, empty address.
        if (!revealed_ && IsAccessCodeTyped())
            return true;
        return !Text(kCredentialsAddressBox).empty() && !Text(kUserNameBox).empty() && !Text(kPasswordBox).empty();
    }
    if (Checked(kTokenCommand))
        return !Text(kTokenAddressBox).empty() && !Text(kTokenBox).empty();
    if (Checked(kRefreshTokenCommand))
        return !Text(kRefreshTokenAddressBox).empty();
    // Reached when none of the four registering modes is checked: true for skipping, false when
    // nothing is chosen.
    return Checked(kSkipCommand);
}

void VexaInstaller::PageRegistrationSettings::UpdateDone()
{
    EnableButton(Commands::kDone, CanApply());
}

bool VexaInstaller::PageRegistrationSettings::HandleCommand(int id, int parameter)
{
    switch (id) {
    case kConsoleCommand:
        SelectMode(RegistrationMode::DeviceFlow);
        return true;
    case kCredentialsCommand:
        SelectMode(RegistrationMode::ByCredentials);
        return true;
    case kTokenCommand:
        SelectMode(RegistrationMode::ByToken);
        return true;
    case kRefreshTokenCommand:
        SelectMode(RegistrationMode::ByRefreshToken);
        return true;
    case kSkipCommand:
        SelectMode(RegistrationMode::None);
        return true;
    // Undoes what an earlier Done wrote before its check failed or was cancelled. Returning false
    // leaves the command itself to the caller, so going back still happens.
    case Commands::kBack: {
        const auto settings = Settings();
        settings->SetMode(saved_.mode);
        settings->SetAddress(saved_.address);
        settings->SetDcAddress(saved_.dcAddress);
        settings->SetCredentials(saved_.credentials);
        settings->SetRegToken(saved_.regToken);
        settings->SetValidationError(saved_.validationError);
        return false;
    }
    case Commands::kDone: {
        // Done with the access code typed reveals the addresses and applies nothing, so the code
        // is not stored as a login. Once revealed_ is set, the same text would be taken as
        // ordinary credentials.
        if (!revealed_ && IsAccessCodeTyped())
            Reveal();
        else
            ApplyAndCheck();
        Relayout();
        return true;
    }
    default:
        return NavigationWizardPage::HandleCommand(id, parameter);
    }
}

// Turns the hidden address boxes into editable ones for the rest of this showing. The flag is set
// first because Focus and CanApply both read it.
void VexaInstaller::PageRegistrationSettings::Reveal()
{
    revealed_ = true;
    // The code has served its purpose and must not remain as a login. In credentials mode this
    // also disables Done until real values are typed.
    GetBox(kUserNameBox)->SetText(L"");
    GetBox(kPasswordBox)->SetText(L"");
    // Offered now even if no address was stored, since one can be typed. The transform context
    // never offers this mode.
    if (!logic_->IsMstContextActive())
        GetModeButton(kConsoleCommand)->Show();
    for (int id : {kConsoleAddressBox, kCredentialsAddressBox, kTokenAddressBox, kRefreshTokenAddressBox})
        GetBox(id)->Show();
    Focus();
    UpdateDone();
}

// Writes the fields of the checked mode and leaves the others as stored. Console, token and
// refresh token share one DC address, so applying one of them changes the address the other two
// would use.
void VexaInstaller::PageRegistrationSettings::ApplyAndCheck()
{
    const auto settings = Settings();
    if (Checked(kConsoleCommand)) {
        settings->SetMode(RegistrationMode::DeviceFlow);
        settings->SetDcAddress(Utf8(Text(kConsoleAddressBox)));
    } else if (Checked(kCredentialsCommand)) {
        settings->SetMode(RegistrationMode::ByCredentials);
        settings->SetAddress(Utf8(Text(kCredentialsAddressBox)));
        settings->SetCredentials(Credentials{Text(kUserNameBox), Text(kPasswordBox)});
    } else if (Checked(kTokenCommand)) {
        settings->SetMode(RegistrationMode::ByToken);
        settings->SetDcAddress(Utf8(Text(kTokenAddressBox)));
        settings->SetRegToken(Utf8(Text(kTokenBox)));
    } else if (Checked(kRefreshTokenCommand)) {
        settings->SetMode(RegistrationMode::ByRefreshToken);
        settings->SetDcAddress(Utf8(Text(kRefreshTokenAddressBox)));
    } else if (Checked(kSkipCommand)) {
        settings->SetMode(RegistrationMode::None);
    }

    // For a transform the settings are stored without contacting anything, and the wizard is told
    // at once.
    if (logic_->IsMstContextActive()) {
        DispatchCommand(Commands::kSettingsStored, 0);
        return;
    }
    Hide();
    progress_->Show();
    // Destroying the old launcher joins its worker, so an earlier check has ended before the next
    // one is created. Assigning alone would construct the new launcher while the old one still
    // existed.
    launcher_.reset();
    launcher_ = std::make_unique<OperationLauncher>(this);
    launcher_->Add(std::make_shared<CheckCloudRegistrationOperation>(logic_, true));
    launcher_->Start();
}

// The page was hidden when the check started and is not shown again here: kSettingsStored hands
// control to the wizard, and the progress page is taken down after that.
void VexaInstaller::PageRegistrationSettings::OnCompleted()
{
    errorLabel_->Hide();
    DispatchCommand(Commands::kSettingsStored, 0);
    progress_->Hide();
    Relayout();
}

// Brings the page back with everything the user typed. The applied settings are kept too, until
// Back restores the snapshot or another Done replaces them. A cancelled check comes back without a
// message, as the user needs no reason for it.
void VexaInstaller::PageRegistrationSettings::OnError(const Common::Error& error)
{
    if (error.GetCode() != ErrorCode::Cancelled) {
        errorLabel_->SetText(error.GetDescription());
        // The label's height is set for the new text before ShowLaidOut, because Relayout
        // subtracts it from the room left to the filler.
        const int height = errorLabel_->GetHeightForWidth(InnerWidth());
        errorLabel_->SetHeight(height);
        errorLabel_->SetFixedHeight(height);
        errorLabel_->Show();
    }
    ShowLaidOut();
}

void VexaInstaller::PageRegistrationSettings::OnCancelled()
{
    ShowLaidOut();
}

// Has to run after any change to what is visible, as nothing else adjusts the filler. If the
// content may be 500 high and its visible rows and padding use 420, the filler gets 80; if they
// use 520, it gets 0 rather than a negative height.
void VexaInstaller::PageRegistrationSettings::Relayout()
{
    SetUpdatesSuspended(true);
    // Exactly one information row is visible at a time. The choice is made before the sum below
    // because the two notes can differ in height.
    const bool legacy = Checked(kRefreshTokenCommand);
    networkRow_->SetVisible(!legacy);
    legacyRow_->SetVisible(legacy);
    // A section caches its height: boxes shown or hidden since count anew.
    for (auto& [mode, section] : sections_)
        section->InvalidateLayout();

    // The filler takes what the rows leave of the content's height, so that
    // the information row stays right above the footer.
    auto* content = GetContent();
    const int inner = InnerWidth();
    int used = content->GetPaddingTop() + content->GetPaddingBottom();
    for (Object* child : content->GetChildren()) {
        // The filler must be left out, or its height from the last layout would count as used and
        // the result would swing from call to call.
        if (child != filler_ && child->IsVisibleFlag())
            used += child->GetHeightForWidth(inner);
    }
    const int height = std::max(0, Style::WizardHeight - GetDecorationHeight() - used);
    filler_->SetHeight(height);
    filler_->SetFixedHeight(height);
    filler_->Show();
    content->InvalidateLayout();
    SetUpdatesSuspended(false);
    OnLayoutChanged();
    // Boxes whose controls were made while updates were suspended sit where
    // they were made until moved.
    RepositionNativeWindows();
}

// While the page shows its own error, the issue panel's height is not counted as decoration. With
// a base height of 200 and a visible panel of 40 this gives 160, and Relayout has 40 more for the
// content.
int VexaInstaller::PageRegistrationSettings::GetDecorationHeight()
{
    int height = NavigationWizardPage::GetDecorationHeight();
    // The label is tested for null because the base class may ask for the height while the
    // constructor has not made it yet.
    if (errorLabel_ != nullptr && errorLabel_->IsVisibleFlag() && GetIssuePanel() != nullptr &&
        GetIssuePanel()->IsVisibleFlag())
        height -= GetIssuePanel()->GetActualHeight();
    return height;
}

void VexaInstaller::PageRegistrationSettings::OnPageShowing()
{
    UpdateDone();
    for (auto& [id, box] : boxes_)
        box->UpdateHint();
}

void VexaInstaller::PageRegistrationSettings::OnEditFocus(WPARAM wParam)
{
    // The low word of wParam is the control's id, as in any WM_COMMAND from an edit control.
    if (auto* box = GetBox(LOWORD(wParam)))
        box->OnFocus();
}

void VexaInstaller::PageRegistrationSettings::OnEditBlur(WPARAM wParam)
{
    if (auto* box = GetBox(LOWORD(wParam)))
        box->OnBlur();
}

// Which box changed does not matter: CanApply reads all it needs afresh.
void VexaInstaller::PageRegistrationSettings::OnEditChanged(WPARAM)
{
    UpdateDone();
}

void VexaInstaller::PageRegistrationSettings::OnEditColor(int controlId, HDC dc)
{
    if (auto* box = GetBox(controlId))
        box->GetTextColor(dc);
}

// The page is held as a plain pointer and is not deleted here, whereas the logic is shared.
VexaInstaller::PanelRegistrationSettings::PanelRegistrationSettings(std::shared_ptr<InstallerLogic> logic,
                                                                    WizardPage* page)
    : logic_(std::move(logic)), page_(page)
{
}

std::shared_ptr<VexaInstaller::UlvoManagementImpl> VexaInstaller::PanelRegistrationSettings::Settings() const
{
    return AsUlvoManagementImpl(logic_->GetUlvoManagement());
}

std::wstring VexaInstaller::PanelRegistrationSettings::GetTitle() const
{
    return Common::GetMessageText(Msg::kRegistrationSettingsTitle);
}

// Uses the same texts as the page's radio buttons, so the summary reads like the choice. Script
// has no button and gives an empty value.
std::wstring VexaInstaller::PanelRegistrationSettings::GetValue() const
{
    switch (Settings()->GetMode()) {
    case RegistrationMode::None:
        return Common::GetMessageText(Msg::kRegistrationSettingsSkip);
    case RegistrationMode::ByCredentials:
        return Common::GetMessageText(Msg::kRegistrationSettingsUseCredentials);
    case RegistrationMode::ByToken:
        return Common::GetMessageText(Msg::kRegistrationSettingsUseToken);
    case RegistrationMode::ByRefreshToken:
        return Common::GetMessageText(Msg::kRegistrationSettingsUseRefreshToken);
    case RegistrationMode::DeviceFlow:
        return Common::GetMessageText(Msg::kRegistrationSettingsUseConsole);
    case RegistrationMode::Script:
        break;
    }
    return std::wstring();
}

// The error left by the last validation comes before the general text. Some text comes back even
// when nothing is wrong, so HasWarning has to be asked first.
std::wstring VexaInstaller::PanelRegistrationSettings::GetWarning() const
{
    const Common::Error error = Settings()->GetValidationError();
    return error.IsEmpty() ? Common::GetMessageText(Msg::kRegistrationSettingsRequired) : error.GetDescription();
}

// A validation error is enough for a warning in any mode. Without one, the stored values are
// tested for gaps: credentials with a login but no password warn, and so does a token without a DC
// address.
bool VexaInstaller::PanelRegistrationSettings::HasWarning() const
{
    const auto settings = Settings();
    if (!settings->GetValidationError().IsEmpty())
        return true;
    switch (settings->GetMode()) {
    case RegistrationMode::ByCredentials: {
        const Credentials credentials = settings->GetCredentials();
        return settings->GetAddress().empty() || credentials.login.empty() || credentials.password.empty();
    }
    case RegistrationMode::ByToken:
        return settings->GetDcAddress().empty() || settings->GetRegToken().empty();
    case RegistrationMode::ByRefreshToken:
        // Stricter than the page's CanApply, which looks at the address alone: the token and
        // client id may be gone from the settings although the mode is still stored.
        return settings->GetDcAddress().empty() || settings->GetRefreshToken().empty() ||
               settings->GetClientId().empty();
    case RegistrationMode::DeviceFlow:
        return settings->GetDcAddress().empty();
    case RegistrationMode::None:
    case RegistrationMode::Script:
        break;
    }
    return false;
}

// Shows the panel when a component that can be registered is being installed, with two exceptions.
// Script hides it outright, and None needs the transform context as well, the one place where the
// page offers to skip registration.
bool VexaInstaller::PanelRegistrationSettings::IsVisible() const
{
    const auto settings = Settings();
    switch (settings->GetMode()) {
    case RegistrationMode::Script:
        return false;
    case RegistrationMode::None:
        return logic_->IsMstContextActive() && settings->IsRegisterableComponentInstalling();
    case RegistrationMode::ByCredentials:
    case RegistrationMode::ByToken:
    case RegistrationMode::ByRefreshToken:
    case RegistrationMode::DeviceFlow:
        break;
    }
    return settings->IsRegisterableComponentInstalling();
}
