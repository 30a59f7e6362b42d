/*
 * Lets the user pick the folder stored as the cache directory property of the installation files
 * unit in the specification. Show loads the stored folder into the edit box and remembers it;
 * typing then changes just the box, and the generate button follows whether the text is a valid
 * installation path. The specification is written when the page is left: the confirm button stores
 * the box's text and asks the parent to start the installation, while Back stores the remembered
 * folder.
 */
#include "pages/page_generate_mst_path.h"

#include "domain/installation_path.h"
#include "domain/specification.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "pages/browse_for_folder.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

constexpr wchar_t kInstallationFilesUnit[] = L"installationFiles";
constexpr char kCacheDirectory[] = "settings.cacheDirectory";

}  // namespace

VexaInstaller::PageGenerateMstPath::PageGenerateMstPath(Object* parent, std::shared_ptr<InstallerLogicBase> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic))
{
    AppendClassName(L"PageGenerateMstPath");
    CreateHeader(Common::GetMessageText(Msg::kWizardPathTitle));
    auto* content = GetContent();
    content->SetPadding(Style::PageMargin, Style::PageMargin, Style::PageMargin, 0);
    content->Show();

    auto* caption = CreateLabel(content, Common::GetMessageText(Msg::kWizardSaveFilesTo));
    caption->SetFontStyle(Gdiplus::FontStyleBold);
    CreateFiller(content, 1, Style::LabelFieldGap, 0)->Show();
    const FolderRow row = CreateFolderRow(content, kFolderBoxId);
    box_ = row.box;
    browse_ = row.browse;

    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kDone, Common::GetMessageText(Msg::kWizardGenerate), FooterButtonStyle::Confirm);
    CreateButtons();
}

void VexaInstaller::PageGenerateMstPath::Show()
{
    // Read afresh at each showing, since this value is what Back later writes into the
    // specification.
    shownFolder_ = logic_->GetSpecification()->Get(kInstallationFilesUnit)->GetProperty(kCacheDirectory);
    box_->SetText(shownFolder_);
    // The button follows the new text also where setting it sends no
    // change notice.
    EnableGenerate();
    NavigationWizardPage::Show();
}

void VexaInstaller::PageGenerateMstPath::WriteFolder(const std::wstring& folder)
{
    logic_->GetSpecification()->Get(kInstallationFilesUnit)->SetProperty(kCacheDirectory, folder);
}

void VexaInstaller::PageGenerateMstPath::EnableGenerate()
{
    EnableButton(Commands::kDone, EnterpriseInstaller::IsValidInstallationPath(box_->GetText()));
}

void VexaInstaller::PageGenerateMstPath::OnPageShowing()
{
    EnableGenerate();
}

void VexaInstaller::PageGenerateMstPath::OnEditChanged(WPARAM)
{
    EnableGenerate();
}

void VexaInstaller::PageGenerateMstPath::SendCommand(int id)
{
    // The command goes to the parent, not to this page's own HandleCommand; with no parent it is
    // dropped.
    if (Object* parent = GetParent())
        parent->DispatchCommand(id, 0);
}

bool VexaInstaller::PageGenerateMstPath::HandleCommand(int id, int parameter)
{
    if (id == Commands::kDone) {
        const std::wstring folder = box_->GetText();
        // An empty box stores and starts nothing, yet the command still counts as handled.
        // Otherwise the folder is written first, so that it is already in the specification when
        // the parent receives kStartInstallation.
        if (!folder.empty()) {
            WriteFolder(folder);
            SendCommand(Commands::kStartInstallation);
        }
        return true;
    }
    if (id == Commands::kBrowseFolder) {
        std::wstring folder;
        if (!BrowseForFolder(GetHostWindow(), Common::GetMessageText(Msg::kWizardSpecifyInstallLocation), folder)) {
            box_->SetText(folder);
            EnableGenerate();
        }
        return true;
    }
    if (id == Commands::kBack) {
        // Undoes a folder written by an earlier confirm during this showing; if there was none,
        // the same value is written again.
        WriteFolder(shownFolder_);
        SendCommand(Commands::kSettingsStored);
        return true;
    }
    return NavigationWizardPage::HandleCommand(id, parameter);
}
