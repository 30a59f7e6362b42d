// The shell's folder picker. Reached through <shlobj.h>.
//
// The simulated machine has nobody at the screen: every picker is recorded in
// the machine root and answered from a list that a test scripts there (see
// winsim/folder_picker_control.h). No dialog window is made, so a callback
// in the request is never called.
#pragma once

#include "winsim/types.h"
#include "winsim/shell.h"

// Only folders of the file system may be chosen.
#define BIF_RETURNONLYFSDIRS 0x00000001u
#define BIF_EDITBOX 0x00000010u
// The resizable picker with a New Folder button (the caller initialises OLE
// first on Windows).
#define BIF_NEWDIALOGSTYLE 0x00000040u

typedef int(CALLBACK* BFFCALLBACK)(HWND window, UINT message, LPARAM lParam, LPARAM data);

typedef struct _browseinfoW {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;  // null: the desktop
    LPWSTR pszDisplayName;       // MAX_PATH characters: the chosen item's display name
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
} BROWSEINFOW, *PBROWSEINFOW, *LPBROWSEINFOW;

// Lets the user choose a folder. The chosen folder as an absolute list from
// the shell allocator (the caller frees it with CoTaskMemFree), its display
// name in pszDisplayName; null when the picker was cancelled (or a null
// request).
PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderW(LPBROWSEINFOW info);
