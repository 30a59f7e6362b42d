// Stand-in only: what the folder picker (SHBrowseForFolderW) answers, for
// tests. Module code never includes this.
//
// Two files of the machine root, shared by the machine's processes:
//   "folder-picker-answers.txt"  the scripted answers, one per line, used up
//                                in order, one per picker: a Windows path of
//                                the folder the user chooses, or "CANCEL"
//   "folder-pickers.log"         one line per picker shown (FolderPickerRecord)
// With no scripted answer a picker is cancelled, as one that nobody answers
// would be closed. An answer the picker could not have offered (a folder
// that does not exist, a file, a folder outside the request's root) is
// refused as a cancel and recorded as "refused".
#pragma once

#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim {

// One line of "folder-pickers.log", tab-separated fields in this order with
// the texts escaped (\\ \t \r \n); flags written as 0x%08X.
struct FolderPickerRecord {
    std::wstring title;
    UINT flags = 0;
    bool owned = false;    // the request named an owner window
    std::wstring answer;   // the chosen folder's path, "CANCEL" or "refused"
};

// Appends answers to the machine's scripted list: a folder path, or
// kCancelFolderPicker.
inline constexpr wchar_t kCancelFolderPicker[] = L"CANCEL";
void ScriptFolderPickerAnswers(const std::vector<std::wstring>& answers);
// The pickers shown on this machine so far, oldest first.
std::vector<FolderPickerRecord> RecordedFolderPickers();

}  // namespace winsim
