// Stand-in only: what the directory object picker answers, for tests.
// Module code never includes this.
//
// Two files of the machine root, shared by the machine's processes:
//   "object-picker-answers.txt"  the scripted answers, one line per picker,
//                                used up in order: "CANCEL", or "OK" and the
//                                directory paths of the objects the user
//                                picks in the order picked
//                                ("WinNT://DOMAIN/name" or
//                                "WinNT://WORKGROUP/COMPUTER/name"), fields
//                                tab-separated; "OK" alone confirms with
//                                nothing picked
//   "object-pickers.log"         one line per picker shown (ObjectPickerRecord)
// With no scripted answer a picker is cancelled, as one that nobody answers
// would be closed. A path that is not a WinNT path of two or three parts,
// or a local account that the machine does not have, is refused: the picker
// is cancelled and recorded as "refused".
#pragma once

#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim {

inline constexpr wchar_t kCancelObjectPicker[] = L"CANCEL";

// One picker shown. Texts escaped as in the other machine logs.
struct ObjectPickerRecord {
    bool owned = false;       // the dialog named an owner window
    bool multiselect = false;
    bool usersOnly = false;   // every scope filtered to user accounts
    std::wstring answer;      // the picked paths joined by ";", "CANCEL" or "refused"
};

// Appends one answer: OK with the paths picked (none: nothing picked).
void ScriptObjectPickerAnswer(const std::vector<std::wstring>& paths);
// Appends one answer: the user cancels.
void ScriptObjectPickerCancel();
std::vector<ObjectPickerRecord> RecordedObjectPickers();

}  // namespace winsim
