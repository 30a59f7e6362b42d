// Shell change notification: a window registers shell folders and is told of
// the changes in them by messages.
//
// A registration watches the file-system folder of each entry's list (its
// subtree too with fRecursive) when the sources include
// SHCNRF_InterruptLevel, and takes the notices of SHChangeNotify when they
// include SHCNRF_ShellLevel. Changes of the folder's entries become events:
// an entry made (SHCNE_CREATE, or SHCNE_MKDIR for a folder), removed
// (SHCNE_DELETE), renamed (SHCNE_RENAMEITEM or SHCNE_RENAMEFOLDER, with the
// old and the new list) or written (SHCNE_UPDATEITEM, or SHCNE_UPDATEDIR for
// a folder). Only events in the registration's mask are delivered.
//
// Delivery: each event is posted to the window as the registration's
// message. With SHCNRF_NewDelivery, wParam is a notice handle and lParam the
// process id: SHChangeNotification_Lock gives the notice's two lists (the
// second may be null) and its event, SHChangeNotification_Unlock frees it.
// Without it, wParam points to the two lists and lParam is the event; they
// stay valid until the registration ends.
#pragma once

#include "winsim/types.h"
#include "winsim/shell.h"

#define SHCNRF_InterruptLevel 0x0001
#define SHCNRF_ShellLevel 0x0002
#define SHCNRF_RecursiveInterrupt 0x1000
#define SHCNRF_NewDelivery 0x8000

#define SHCNE_RENAMEITEM 0x00000001L
#define SHCNE_CREATE 0x00000002L
#define SHCNE_DELETE 0x00000004L
#define SHCNE_MKDIR 0x00000008L
#define SHCNE_RMDIR 0x00000010L
#define SHCNE_MEDIAINSERTED 0x00000020L
#define SHCNE_MEDIAREMOVED 0x00000040L
#define SHCNE_DRIVEREMOVED 0x00000080L
#define SHCNE_DRIVEADD 0x00000100L
#define SHCNE_ATTRIBUTES 0x00000800L
#define SHCNE_UPDATEDIR 0x00001000L
#define SHCNE_UPDATEITEM 0x00002000L
#define SHCNE_DRIVEADDGUI 0x00010000L
#define SHCNE_RENAMEFOLDER 0x00020000L
#define SHCNE_ALLEVENTS 0x7FFFFFFFL

#define SHCNF_IDLIST 0x0000
#define SHCNF_PATHW 0x0005
#define SHCNF_TYPE 0x00FF

typedef struct _SHChangeNotifyEntry {
    PCIDLIST_ABSOLUTE pidl;
    BOOL fRecursive;
} SHChangeNotifyEntry;

// The registration's id (nonzero), or 0 when it cannot be made: no window,
// no entries, a list that cannot be read, or a folder that cannot be watched.
ULONG WINAPI SHChangeNotifyRegister(HWND window, int sources, LONG events, UINT message, int entryCount,
                                    const SHChangeNotifyEntry* entries);
// Ends a registration; FALSE for an unknown id. No message of it is posted
// afterwards.
BOOL WINAPI SHChangeNotifyDeregister(ULONG id);
// Null for an unknown notice.
HANDLE WINAPI SHChangeNotification_Lock(HANDLE change, DWORD processId, PIDLIST_ABSOLUTE** lists, LONG* event);
BOOL WINAPI SHChangeNotification_Unlock(HANDLE lock);
// Tells the registrations with shell-level sources of an event: `item1`
// (and `item2`) are lists (SHCNF_IDLIST) or paths (SHCNF_PATHW). A
// registration hears of it when item1 is its folder or lies in it (below it
// with fRecursive).
void WINAPI SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2);
