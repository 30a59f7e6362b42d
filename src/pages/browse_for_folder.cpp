/*
 * Lets the user pick a folder: CreateFolderRow puts an edit box and a browse button side by side,
 * and BrowseForFolder runs the shell's folder dialog and hands back the chosen path.
 */
#include "pages/browse_for_folder.h"

#include <objbase.h>
#include <shlobj.h>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "widgets/packer.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;

constexpr float kFolderFontSize = 13.0f;
constexpr int kFolderFrameThickness = 1;

}  // namespace

// Answers false when `folder` holds a newly chosen path, and true when the user cancelled or the
// chosen item has no file system path; in both true cases `folder` keeps its old text.
bool VexaInstaller::BrowseForFolder(HWND owner, const std::wstring& title, std::wstring& folder)
{
    wchar_t name[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.pszDisplayName = name;
    info.lpszTitle = title.c_str();
    // The new dialog style needs OLE initialised on the calling thread.
    info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
    if (chosen == nullptr)
        return true;
    // The path goes through the same buffer of MAX_PATH characters.
    const bool hasPath = ::SHGetPathFromIDListW(chosen, name) != FALSE;
    ::CoTaskMemFree(chosen);
    if (!hasPath)
        return true;
    folder = name;
    return false;
}

VexaInstaller::FolderRow VexaInstaller::CreateFolderRow(WTLWidgets::Object* parent, int boxId)
{
    auto* row = new WTLWidgets::ObjectHorizontalPacker(parent);
    FolderRow made;
    // The box takes what the margins and the button leave of the page width, so the two together
    // span the page's inner width.
    made.box = CreateEditBox(row, boxId, Style::PageWidth - 2 * Style::PageMargin - Style::BrowseButtonWidth,
                             Style::EditBoxHeight, Style::HeadingFontFamily, kFolderFontSize, false,
                             kFolderFrameThickness);
    made.browse = CreateIconButton(row, Style::BrowseButtonHeight, Style::IconButtonBackgroundColors,
                                   Style::IconButtonTextColors, kBrowseFolderPicture, kBrowseFolderPicture,
                                   Commands::kBrowseFolder, Common::GetMessageText(Msg::kWizardBrowse));
    made.browse->SetWidth(Style::BrowseButtonWidth);
    made.browse->SetFixedWidth(Style::BrowseButtonWidth);
    made.browse->Show();
    row->Show();
    return made;
}
