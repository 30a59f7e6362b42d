/*
 * Lets the user choose the installation folder and see how much space the drives need and have.
 * Done, Browse and Back put the chosen folder into the product settings and, where the figures
 * must follow, start an asynchronous measurement through launcher_. Its end arrives in
 * OnCompleted, OnError or OnCancelled, and ComeBack then makes the page usable again. The flags
 * recomputing_, browsing_ and goingBack_ carry the state across that gap: the first holds off
 * further commands, the other two tell OnCompleted why the measurement ran. Leaving the page is a
 * command sent to the parent.
 */
#include "pages/page_installation_path.h"

#include "domain/installation_path.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/byte_size.h"
#include "logic/component_selection.h"
#include "logic/installation_settings.h"
#include "pages/browse_for_folder.h"
#include "widgets/labels.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

constexpr float kDriveLineFontSize = 10.0f;

Object* CreateSpacer(Object* parent, int height)
{
    Object* spacer = VexaInstaller::CreateFiller(parent, 1, height, 0);
    spacer->Show();
    return spacer;
}

// Lines start hidden; RefreshDiskSpaceLines shows just those that have a drive to describe.
Object* CreateDriveLine(Object* parent)
{
    WTLWidgets::Label* line = VexaInstaller::CreateLabel(parent, std::wstring());
    line->SetFontSize(kDriveLineFontSize);
    line->SetTextColor(Style::LabelTextColor);
    line->Hide();
    return line;
}

std::wstring Size(uint64_t bytes)
{
    return VexaInstaller::FormatByteSize(static_cast<int64_t>(bytes));
}

}  // namespace

VexaInstaller::PageInstallationPath::PageInstallationPath(Object* parent, std::shared_ptr<InstallerLogicBase> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic))
{
    AppendClassName(L"PageInstallationPath");
    CreateHeader(Common::GetMessageText(Msg::kWizardInstallationPathTitle));
    auto* content = GetContent();
    content->SetPadding(Style::PageMargin, Style::PageMargin, Style::PageMargin, 0);
    content->Show();

    auto* caption = CreateLabel(content, Common::GetMessageText(Msg::kWizardInstallTo));
    caption->SetFontStyle(Gdiplus::FontStyleBold);
    CreateSpacer(content, Style::LabelFieldGap);
    const FolderRow row = CreateFolderRow(content, kFolderBoxId);
    box_ = row.box;
    browse_ = row.browse;
    CreateSpacer(content, Style::LabelFieldGap);
    // Each drive gets a pair, the required line directly above the available one, followed by a
    // gap.
    for (size_t i = 0; i < kDriveLines; ++i) {
        required_[i] = CreateDriveLine(content);
        available_[i] = CreateDriveLine(content);
        CreateSpacer(content, Style::SmallGap);
    }

    AddButton(Commands::kPathPageBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kDone, Common::GetMessageText(Msg::kWizardDone), FooterButtonStyle::Confirm);
    CreateButtons();

    // The progress page is a child of the same parent, not of this page, so it can be shown while
    // this page is hidden.
    progress_ = new PageInfiniteProgress(parent, Common::GetMessageText(Msg::kWizardCalculatingRequiredSpace));
}

VexaInstaller::PageInstallationPath::~PageInstallationPath()
{
    // The launcher was given a pointer to this page, so it goes first, while the members its
    // callbacks use still exist.
    launcher_.reset();
}

// Remembers the folder that Back restores. shownFolder_ is set only here, so a Done that writes
// another folder and stays on the page does not change what Back returns to.
void VexaInstaller::PageInstallationPath::Show()
{
    shownFolder_ = logic_->GetProductSettings()->GetTargetDir();
    box_->SetText(shownFolder_);
    // The button follows the new text also where setting it sends no
    // change notice.
    EnableDone();
    RefreshDiskSpaceLines();
    RefreshDiskSpaceColors();
    NavigationWizardPage::Show();
}

// Fills the lines from the top without gaps: a drive that needs nothing takes no line, and drives
// beyond kDriveLines are dropped. In the MST context all lines stay hidden.
void VexaInstaller::PageInstallationPath::RefreshDiskSpaceLines()
{
    for (size_t i = 0; i < kDriveLines; ++i) {
        required_[i]->Hide();
        available_[i]->Hide();
    }
    if (logic_->IsMstContextActive())
        return;
    size_t line = 0;
    for (const DriveUsage& drive : logic_->GetDiskUsageManagement()->GetDiskUsage()) {
        if (line == kDriveLines)
            break;
        if (drive.requiredWithTemp == 0)
            continue;
        std::wstring required;
        // The short text serves when the need during and after the installation is the same. With
        // 3 MB during and 1 MB after, the longer text states both.
        if (drive.requiredWithTemp == drive.required)
            required = Common::Format(Common::GetMessageText(Msg::kWizardDiskSpaceRequired),
                                      {drive.drive, Size(drive.requiredWithTemp)});
        else
            required = Common::Format(Common::GetMessageText(Msg::kWizardDiskSpaceRequiredAfter),
                                      {drive.drive, Size(drive.requiredWithTemp), Size(drive.required)});
        required_[line]->SetText(required);
        required_[line]->Show();
        available_[line]->SetText(Common::Format(Common::GetMessageText(Msg::kWizardDiskSpaceAvailable),
                                                 {drive.drive, Size(drive.available)}));
        available_[line]->Show();
        ++line;
    }
}

// The verdict covers all drives together, so every line takes the same colour, hidden ones
// included.
void VexaInstaller::PageInstallationPath::RefreshDiskSpaceColors()
{
    const Gdiplus::ARGB color =
        logic_->GetDiskUsageManagement()->IsEnoughSpace() ? Style::LabelTextColor : Style::WarningTextColor;
    for (size_t i = 0; i < kDriveLines; ++i) {
        required_[i]->SetTextColor(color);
        available_[i]->SetTextColor(color);
    }
    Invalidate();
}

// Depends on the path alone. Too little space leaves Done enabled, so the user can press it again
// to measure anew.
void VexaInstaller::PageInstallationPath::EnableDone()
{
    EnableButton(Commands::kDone, EnterpriseInstaller::IsValidInstallationPath(box_->GetText()));
}

void VexaInstaller::PageInstallationPath::OnPageShowing()
{
    EnableDone();
}

void VexaInstaller::PageInstallationPath::OnEditChanged(WPARAM)
{
    EnableDone();
}

void VexaInstaller::PageInstallationPath::SendCommand(int id)
{
    if (Object* parent = GetParent())
        parent->DispatchCommand(id, 0);
}

// Starts the measurement and returns at once. With hidePage the progress page takes this page's
// place; ComeBack undoes either variant.
void VexaInstaller::PageInstallationPath::Recompute(bool hidePage)
{
    recomputing_ = true;
    if (hidePage) {
        Hide();
        progress_->Show();
    } else {
        // The page stays alone in view, its figures not yet those of the
        // new folder: nothing on it can be pressed until they are.
        EnableButtons(false);
        browse_->SetEnabled(false);
        box_->SetEnabled(false);
    }
    // The previous launcher, if any, has ended; dropping it drops nothing.
    launcher_ = std::make_unique<OperationLauncher>(this);
    launcher_->Add(std::make_shared<UpdateDiskUsageOperation>(logic_));
    launcher_->Start();
}

void VexaInstaller::PageInstallationPath::ComeBack()
{
    recomputing_ = false;
    progress_->Hide();
    EnableButtons(true);
    browse_->SetEnabled(true);
    box_->SetEnabled(true);
    // Must follow EnableButtons(true), which enables Done even when the box holds an invalid path.
    EnableDone();
    RefreshDiskSpaceLines();
    RefreshDiskSpaceColors();
    // Calls the base version because the page's own Show would overwrite shownFolder_ and the text
    // in the box.
    NavigationWizardPage::Show();
}

bool VexaInstaller::PageInstallationPath::HandleCommand(int id, int parameter)
{
    if (id == Commands::kDone) {
        const std::wstring folder = box_->GetText();
        if (folder.empty() || recomputing_)
            return true;
        // The figures already describe the folder the settings hold.
        if (folder == logic_->GetProductSettings()->GetTargetDir() &&
            logic_->GetDiskUsageManagement()->IsEnoughSpace()) {
            SendCommand(Commands::kSettingsStored);
            return true;
        }
        // The operation receives only logic_, so the folder has to be in the settings before it
        // starts. An unchanged folder also gets here when space is short, and is measured again.
        logic_->GetProductSettings()->SetTargetDir(folder);
        if (logic_->IsMstContextActive())
            SendCommand(Commands::kSettingsStored);
        else
            Recompute(true);
        return true;
    }
    if (id == Commands::kBrowseFolder) {
        if (recomputing_)
            return true;
        std::wstring folder;
        // A false result means that a folder was chosen; otherwise box and settings stay as they
        // were.
        if (!BrowseForFolder(GetHostWindow(), Common::GetMessageText(Msg::kWizardSpecifyInstallLocation), folder)) {
            box_->SetText(folder);
            logic_->GetProductSettings()->SetTargetDir(folder);
            EnableDone();
            // The page stays once the recomputation ends.
            browsing_ = true;
            Recompute(false);
        }
        return true;
    }
    if (id == Commands::kPathPageBack) {
        if (recomputing_)
            return true;
        // Compares the stored folder, not the text in the box: typing without pressing Done leaves
        // nothing to restore.
        if (logic_->GetProductSettings()->GetTargetDir() != shownFolder_) {
            logic_->GetProductSettings()->SetTargetDir(shownFolder_);
            goingBack_ = true;
            if (logic_->IsMstContextActive()) {
                goingBack_ = false;
                SendCommand(Commands::kBack);
            } else {
                Recompute(true);
            }
            return true;
        }
        SendCommand(Commands::kBack);
        return true;
    }
    return NavigationWizardPage::HandleCommand(id, parameter);
}

// ComeBack runs first so that the page is usable before any command leaves it. After Browse the
// page stays, after Back it goes back whatever the space, and after Done it goes on only if the
// space suffices.
void VexaInstaller::PageInstallationPath::OnCompleted()
{
    ComeBack();
    if (browsing_) {
        browsing_ = false;
        return;
    }
    if (goingBack_) {
        goingBack_ = false;
        SendCommand(Commands::kBack);
        return;
    }
    if (logic_->GetDiskUsageManagement()->IsEnoughSpace())
        SendCommand(Commands::kSettingsStored);
}

// Clears both flags so that the next Done is not taken for a Browse or Back. The settings keep the
// folder already written.
void VexaInstaller::PageInstallationPath::OnError(const Common::Error&)
{
    browsing_ = false;
    goingBack_ = false;
    ComeBack();
}

void VexaInstaller::PageInstallationPath::OnCancelled()
{
    browsing_ = false;
    goingBack_ = false;
    ComeBack();
}
