/*
 * Shows how the run ended and carries out what the user chose when the wizard closes: a restart,
 * or else opening the web console. The setters record the outcome and must be called before Show,
 * which turns the recorded flags into visible rows, margins and widths. Starting the local console
 * dispatches the close command afterwards, so both ways out pass through OnClose. A failed launch,
 * restart or scheduling is logged, and some are also told through the dialog callback, but none of
 * them keeps the page from closing.
 */
#include "wizard/page_completed.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "domain/path_functions.h"
#include "domain/reboot_utils.h"
#include "foundation/command_line.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/module_file_name.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "system/registry_tools.h"
#include "widgets/checkable.h"
#include "widgets/dpi_scaler.h"
#include "widgets/image_widgets.h"
#include "widgets/labels.h"
#include "widgets/packer.h"
#include "widgets/static_text_widget.h"
#include "wizard/building_blocks.h"
#include "wizard/execute_unelevated.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

constexpr UINT kCompletedPicture = 1933;
constexpr UINT kNotRegisteredIcon = 1948;
// Before scaling: the constructor passes it through the DPI scaler, while the Style sizes are used
// as they come.
constexpr int kIconSize = 24;
constexpr float kButtonPoints = 13.0f;
constexpr float kCloseButtonPoints = 9.0f;

constexpr wchar_t kConsoleFolder[] = L"QuilloraConsole";
constexpr wchar_t kConsoleProgram[] = L"QuilloraConsole.exe";

// The position in this list is the kind handed to SetResult. Show compares it with 5 (installed)
// and ShowRegistrationFailed with 7 (registered), so a new text belongs at the end; one put in the
// middle would shift those numbers.
const std::vector<Common::MessageKey>& ResultTexts()
{
    static const std::vector<Common::MessageKey> texts{
        Msg::kCompletedOperation,   Msg::kCompletedModified, Msg::kCompletedRepaired,
        Msg::kCompletedUpdated,     Msg::kCompletedRemoved,  Msg::kCompletedInstalled,
        Msg::kCompletedNothingToRemove, Msg::kCompletedRegistered,
    };
    return texts;
}

WTLWidgets::Label* CreateCentredLabel(Object* parent, const std::wstring& text)
{
    WTLWidgets::Label* label = VexaInstaller::CreateLabel(parent, text);
    label->SetTextAlign(Gdiplus::StringAlignmentCenter);
    return label;
}

}  // namespace

// Decides whether an address may go into link markup, to the shell and onto a command line. It is
// a filter on the scheme, the start of the host and the characters used, not a full parse of the
// address.
bool VexaInstaller::IsPlainHttpsAddress(const std::wstring& address)
{
    static const std::wstring kScheme = L"https://";
    // The scheme has eight characters, so at least nine are needed; this also guarantees that the
    // host's first character read below exists.
    if (address.size() <= kScheme.size())
        return false;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::towlower(address[i]) != static_cast<wint_t>(kScheme[i]))
            return false;
    }
    const wchar_t host = address[kScheme.size()];
    if (host == L'/' || host == L'?' || host == L'#' || host == L'@' || host == L':')
        return false;
    // Quotes and angle brackets could end the link's attribute or tag, and blanks could split an
    // argument. The ranges cover the control characters up to 0x20 and from 0x7F to 0x9F; iswspace
    // adds the wider Unicode spaces.
    return std::none_of(address.begin(), address.end(), [](wchar_t c) {
        return c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == L'"' || c == L'<' || c == L'>' ||
               c == L'\'' || c == L'`' || std::iswspace(static_cast<wint_t>(c));
    });
}

// Builds every row once, from top to bottom, because the packers lay out their children in that
// order. Rows that depend on the outcome are left for the setters and Show to reveal. The callback
// may be empty and is tested before each call.
VexaInstaller::PageCompleted::PageCompleted(Object* parent, OkDialog okDialog)
    : WizardPage(parent), okDialog_(std::move(okDialog))
{
    AppendClassName(L"PageCompleted");
    SetPadding(0, 0, 0, Style::WideMargin);
    const auto& scaler = WTLUtils::DpiScaler::Instance();

    windowButtons_ = new WindowButtons(this);
    windowButtons_->Show();
    AddSpacer(0, Style::CompletedPageTopSpacing, 0);
    Object* picture = CreateCenteredPicture(this, kCompletedPicture);

    auto* content = new WTLWidgets::ObjectVerticalPacker(this);
    content_ = content;
    content->SetPadding(Style::PageMargin, Style::PageMargin, Style::PageMargin, Style::PageMargin);
    content->SetWidth(Style::PageWidth);
    content->SetFixedWidth(Style::PageWidth);
    // The content gets the height that the picture, the bar, the close button and the spacings
    // leave over. The picture has to exist by now because its actual height is subtracted, and the
    // height is fixed so that CLOSE keeps its place whichever rows are shown.
    const int contentHeight = Style::WizardHeight - (2 * Style::CompletedPageTopSpacing + Style::SideButtonHeight +
                                                     Style::BarHeight + picture->GetActualHeight());
    content->SetHeight(contentHeight);
    content->SetFixedHeight(contentHeight);
    content->Show();

    auto* resultRow = new WTLWidgets::ObjectHorizontalPacker(content);
    resultRow->Show();
    auto* iconColumn = new WTLWidgets::ObjectVerticalPacker(resultRow);
    resultIcon_ = WTLWidgets::AddImageFromResource(iconColumn, kNotRegisteredIcon);
    const int iconWidth = scaler.ScaleX(kIconSize);
    iconColumn->SetFixedSize(iconWidth, scaler.ScaleY(kIconSize));
    // The member ends up on the column, not on the image inside it: Show needs the fixed width
    // that was set on the column, and hiding the column gives up the icon's whole place.
    resultIcon_ = iconColumn;
    resultGap_ = resultRow->AddSpacer(Style::SmallGap, 0, 0);
    // This text stays if SetResult is not called or gets a kind outside the list.
    result_ = CreateCentredLabel(resultRow, Common::GetMessageText(Msg::kCompletedInstalled));
    // Counted with the icon in place; Show widens the label when the icon is hidden.
    const int resultWidth = Style::PageWidth - 2 * Style::PageMargin - Style::SmallGap - iconWidth;
    result_->SetWidth(resultWidth);
    result_->SetFixedWidth(resultWidth);
    content->AddSpacer(0, Style::MediumGap, 0);

    auto* startPacker = new WTLWidgets::ObjectVerticalPacker(content);
    auto* start = CreateInstallButton(startPacker, Common::GetMessageText(Msg::kCompletedStartApplication),
                                      kStartApplication, Style::ActionButtonMinWidth,
                                      Style::PageWidth - 2 * Style::WideMargin - 2 * Style::PageMargin,
                                      Style::ActionButtonHeight, kButtonPoints, Style::TextFontFamily);
    start->Show();
    // The button's width follows its translated text, so the padding is worked out after it is
    // made: with 400 units of room and a button of 260, each side gets 70.
    const int startSide = (Style::PageWidth - 2 * Style::PageMargin - start->GetCurrentWidth()) / 2;
    startPacker->SetPadding(startSide, startSide, Style::MediumGap, 0);
    startButton_ = start;

    registrationNote_ = CreateCentredLabel(content, Common::GetMessageText(Msg::kCompletedWorkloadNote));
    restartText_ = CreateCentredLabel(content, Common::GetMessageText(Msg::kCompletedRestartRequired));
    webConsoleText_ = CreateStaticText(content, Style::PageWidth - 2 * Style::PageMargin, 1);
    // Centred like the lines above it: the control lays out its own lines,
    // so the widget's text alignment would not reach them.
    webConsoleText_->SetCentered();
    rowsGap_ = content->AddSpacer(0, Style::PageMargin, 0);

    webConsoleRow_ = new WTLWidgets::ObjectHorizontalPacker(content);
    webConsoleCheck_ =
        CreateLabelledCheckBox(webConsoleRow_, Common::GetMessageText(Msg::kCompletedOpenConsole), kOpenConsoleCheck);
    // Both check boxes start checked even if their row is never shown. That has no effect by
    // itself, because OnClose also asks for an address or for the restart flag.
    webConsoleCheck_->SetChecked(true);
    restartRow_ = new WTLWidgets::ObjectHorizontalPacker(content);
    restartCheck_ = CreateLabelledCheckBox(restartRow_, Common::GetMessageText(Msg::kCompletedRestart), kRestartCheck);
    restartCheck_->SetChecked(true);

    auto* closePacker = new WTLWidgets::ObjectVerticalPacker(this);
    auto* close = CreateSecondaryButton(closePacker, Common::GetMessageText(Msg::kCompletedClose), Commands::kClose,
                                        Style::CompletedButtonWidth, Style::PageWidth - 2 * Style::WideMargin,
                                        Style::SideButtonHeight, kCloseButtonPoints, Style::TextFontFamily);
    close->Show();
    // This packer lies directly on the page and not in the content, so the margins are not
    // subtracted here.
    const int closeSide = (Style::PageWidth - close->GetCurrentWidth()) / 2;
    closePacker->SetPadding(closeSide, closeSide, 0, 0);
    closePacker->Show();
    closeButton_ = close;
}

// A kind outside the list, such as -1 or 8, is still remembered but leaves the text as it was. The
// lower bound is tested before the cast, which would turn a negative kind into a huge index.
void VexaInstaller::PageCompleted::SetResult(int32_t kind)
{
    kind_ = kind;
    if (kind >= 0 && kind < static_cast<int32_t>(ResultTexts().size()))
        result_->SetText(Common::GetMessageText(ResultTexts()[static_cast<size_t>(kind)]));
}

void VexaInstaller::PageCompleted::SetAgentRegistered(bool registered)
{
    agentRegistered_ = registered;
}

void VexaInstaller::PageCompleted::SetRestartRequired()
{
    restartRequired_ = true;
}

// That a registration is pending is kept apart from its address, so an empty address counts as
// pending too. The address is checked only when the restart is confirmed, in
// ScheduleRegistrationAfterRestart.
void VexaInstaller::PageCompleted::SetPendingRegistrationAddress(const std::string& address)
{
    registrationPending_ = true;
    pendingAddress_ = address;
}

// An address that is empty or refused leaves the stored one untouched. If none was accepted
// before, it stays empty, and Show and OnClose take that as having no web console to offer.
// OnClose relies on the check made here and does not repeat it.
void VexaInstaller::PageCompleted::SetWebConsoleAddress(const std::wstring& address)
{
    if (address.empty())
        return;
    // The address comes from the account server and goes into link markup
    // and to the shell.
    if (!IsPlainHttpsAddress(address)) {
        Common::LogInfoFormat1Wide(nullptr, "The web console address is not shown: '{0}' is not an https address.",
                                   address);
        return;
    }
    webConsoleAddress_ = address;
    webConsoleText_->SetText(
        InstSupp::Format(Common::GetMessageText(Msg::kCompletedWebConsoleAddress), address, address));
    // Shown here and not in Show, so the address can still be read when a restart is required and
    // the check box for opening it is hidden.
    webConsoleText_->Show();
}

// Call it after SetResult: it reads the kind, and a later SetResult would overwrite its text. Kind
// 7 was a registration alone, so its text does not speak of an installation. The texts start at
// the near edge because the icon now stands beside them. Whether the note is seen is still up to
// Show.
void VexaInstaller::PageCompleted::ShowRegistrationFailed()
{
    resultIcon_->Show();
    result_->SetText(Common::GetMessageText(kind_ == 7 ? Msg::kCompletedAgentNotRegistered
                                                       : Msg::kCompletedInstalledNotRegistered));
    result_->SetTextAlign(Gdiplus::StringAlignmentNear);
    registrationNote_->SetText(Common::GetMessageText(Msg::kCompletedRegisterManually));
    registrationNote_->SetTextAlign(Gdiplus::StringAlignmentNear);
}

// Called from Show for the row about to appear. With 400 units between the margins and a box of
// 180, both sides get 110.
void VexaInstaller::PageCompleted::CentreRow(WTLWidgets::ObjectHorizontalPacker* row,
                                             WTLWidgets::LabelledCheckBox* box)
{
    const int side = (Style::PageWidth - 2 * Style::PageMargin - box->GetPreferredWidth()) / 2;
    row->SetPadding(side, side, 0, 0);
}

// Works out visibility and sizes afresh from the recorded flags on every call, so it can run again
// after a setter has changed something.
void VexaInstaller::PageCompleted::Show()
{
    WizardPage::Show();
    // Has to be settled before the crowded test below, which reads the note's visibility.
    registrationNote_->SetVisible(agentRegistered_ && !registrationPending_ && kind_ == 5);
    // The note on registering by hand above the restart rows needs the
    // content's margins and the gap above the check box: without them the
    // check box would lie under CLOSE.
    const bool crowded = restartRequired_ && registrationNote_->IsVisibleFlag();
    content_->SetPadding(Style::PageMargin, Style::PageMargin, crowded ? 0 : Style::PageMargin,
                         crowded ? 0 : Style::PageMargin);
    rowsGap_->SetHeight(crowded ? 0 : Style::PageMargin);
    rowsGap_->SetFixedHeight(crowded ? 0 : Style::PageMargin);
    // A restart comes before the web console: even with an address known, only the restart row is
    // offered, which matches the early return in OnClose.
    if (restartRequired_) {
        CentreRow(restartRow_, restartCheck_);
        if (registrationPending_)
            restartText_->SetText(Common::GetMessageText(Msg::kCompletedRestartToRegister));
        restartText_->Show();
        webConsoleRow_->Hide();
        restartRow_->Show();
    } else {
        if (!webConsoleAddress_.empty()) {
            CentreRow(webConsoleRow_, webConsoleCheck_);
            restartText_->Hide();
            webConsoleRow_->Show();
        } else {
            restartText_->Hide();
            webConsoleRow_->Hide();
        }
        restartRow_->Hide();
    }
    // The result text beside its icon, or without the icon across the
    // whole row: centred like the lines below it.
    const bool iconShown = resultIcon_->IsVisibleFlag();
    resultGap_->SetVisible(iconShown);
    const int resultWidth = Style::PageWidth - 2 * Style::PageMargin -
                            (iconShown ? Style::SmallGap + resultIcon_->GetFixedWidth() : 0);
    // On a first Show without the icon the label grows by the small gap and the icon's width, so
    // the page has to be laid out again. If the width already fits, the existing layout is kept.
    if (result_->GetFixedWidth() != resultWidth) {
        result_->SetWidth(resultWidth);
        result_->SetFixedWidth(resultWidth);
        laidOut_ = false;
    }
    // The crowded case is laid out on every Show, because laidOut_ follows the label's width and
    // not the margins changed above.
    if (!laidOut_ || crowded) {
        OnLayoutChanged();
        laidOut_ = true;
    }
}

// Returns false for every command, so that the parent receives it as well; this is how the wizard
// learns of the close after OnClose has done its work.
bool VexaInstaller::PageCompleted::HandleCommand(int id, int)
{
    if (id == kStartApplication) {
        RunLocalConsole();
        // The close follows even if the console could not be started, since RunLocalConsole logs
        // its errors and returns. A checked restart or web console is therefore carried out on
        // this way too.
        DispatchCommand(Commands::kClose, 0);
    } else if (id == Commands::kClose) {
        OnClose();
    }
    return false;
}

// Does one of two things, never both: restart the machine or open the web console.
void VexaInstaller::PageCompleted::OnClose()
{
    if (restartRequired_ && restartCheck_->IsChecked()) {
        // The callback is tested last on purpose: the scheduling has to run even when there is no
        // dialog to report its failure. A failure is told to the user and the restart goes ahead
        // all the same.
        if (registrationPending_ && !ScheduleRegistrationAfterRestart(pendingAddress_) && okDialog_)
            okDialog_(Common::GetMessageText(Msg::kCompletedCannotScheduleTitle),
                      Common::GetMessageText(Msg::kCompletedCannotScheduleText));
        try {
            EnterpriseInstaller::Reboot();
        } catch (const Common::Error& error) {
            // The user has to restart by hand: say so before the wizard closes.
            Common::LogInfoError(nullptr, error);
            if (okDialog_)
                okDialog_(Common::GetMessageText(Msg::kWizardErrorBanner), error.GetDescription());
        }
        // Left here even when the restart failed, so no browser is opened in its place.
        return;
    }
    if (webConsoleCheck_->IsChecked() && !webConsoleAddress_.empty()) {
        try {
            ExecuteUnelevated(webConsoleAddress_);
        } catch (const Common::Error& error) {
            Common::LogInfoError(nullptr, error);
        }
    }
}

// Takes the installation folder from the registry, not from the run that has just ended. A
// TargetDir of "C:\Suite" gives "C:\Suite\QuilloraConsole\QuilloraConsole.exe".
void VexaInstaller::PageCompleted::RunLocalConsole()
{
    std::wstring folder;
    // An Error converts to true when it holds a failure, so this branch is the one where the value
    // could not be read.
    if (const Common::Error error =
            Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kInstallerKey, kTargetDirValue, folder, false)) {
        Common::LogInfoError(nullptr, error);
        return;
    }
    if (folder.empty()) {
        Common::LogInfoText(nullptr, "TargetDir is empty. Failed to run the local console.");
        return;
    }
    const std::wstring command = EnterpriseInstaller::AppendPath(EnterpriseInstaller::AppendPath(folder, kConsoleFolder), kConsoleProgram);
    Common::LogInfoFormat1Wide(nullptr, "Run the local console. Command: '{0}'.", command);
    try {
        ExecuteUnelevated(command);
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
    }
}

// Leaves a RunOnce entry that starts this same program after the restart with the arguments for
// registering only. It returns false, with the reason logged, if the address cannot be converted
// or is refused, the command is too long or the registry write fails; nothing has been scheduled
// then.
bool VexaInstaller::PageCompleted::ScheduleRegistrationAfterRestart(const std::string& address)
{
    std::wstring wide;
    if (!Common::Utf8ToWide(wide, address.c_str(), static_cast<std::ptrdiff_t>(address.size())) ||
        !IsPlainHttpsAddress(wide)) {
        Common::LogInfoFormat1(nullptr, "The agent's registration is not scheduled: '{0}' is not an https address.",
                               address);
        return false;
    }
    // No shell in between: the program itself, its arguments quoted one by
    // one, so that nothing in the address can become a command.
    const std::wstring command = L"\"" + Common::GetModuleFileName() + L"\" " +
                                 Common::JoinCommandLineArguments({L"--register-only", L"--registration=device-flow",
                                                                   L"--reg-address=" + wide});
    // Windows does not run an overlong RunOnce command, so it is refused before writing; the user
    // would otherwise wait for a registration that never starts.
    if (command.size() > EnterpriseInstaller::kRunOnceCommandLimit) {
        Common::LogInfoText(nullptr, "The agent's registration is not scheduled: its command is too long to be run.");
        return false;
    }
    // The value has a fixed name, so scheduling again replaces the earlier entry instead of adding
    // a second registration.
    const Common::Error error =
        Common::WriteRegistryValueByPath(HKEY_LOCAL_MACHINE, EnterpriseInstaller::kRunOnceKey,
                                         kRegistrationRunOnceValue, Common::RegistryValue(command), false);
    if (error) {
        Common::LogInfoError(nullptr, error);
        return false;
    }
    return true;
}
