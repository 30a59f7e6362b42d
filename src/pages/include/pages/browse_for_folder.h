// The system's folder picker, and the row of a folder box and its Browse
// button that the folder pages share. UI thread only.
#pragma once

#include <windows.h>

#include <string>

#include "widgets/buttons.h"
#include "widgets/edit_boxes.h"
#include "widgets/object.h"

namespace VexaInstaller {

// The picture of the Browse button, normal and disabled.
inline constexpr UINT kBrowseFolderPicture = 1997;

// Lets the user choose a file-system folder in the system's picker, owned
// by `owner` and headed by `title`. False when a folder was chosen (then
// `folder` is its path); true when the picker was cancelled or the chosen
// item has no file-system path (then `folder` is left alone). The caller's
// thread has OLE initialised, as the resizable picker needs on Windows.
bool BrowseForFolder(HWND owner, const std::wstring& title, std::wstring& folder);

struct FolderRow {
    WTLWidgets::EditBoxWidget* box = nullptr;
    WTLWidgets::ButtonWithIcon* browse = nullptr;
};

// A horizontal row under `parent` (shown): the folder box (`boxId`, the page
// width less the margins and the button, the heading font at 13 points)
// and the Browse button (command Commands::kBrowseFolder, fixed width).
FolderRow CreateFolderRow(WTLWidgets::Object* parent, int boxId);

}  // namespace VexaInstaller
