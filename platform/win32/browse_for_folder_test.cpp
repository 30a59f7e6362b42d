/*
 * Drives SHBrowseForFolderW on a simulated machine whose folders are real directories under the
 * fixture's machine root. Each test scripts answers first, then runs pickers through Pick, which
 * copies the outcome into plain values and frees the returned list. The answers are a queue shared
 * by the pickers of a test, so the order of Pick calls has to match the order of the script. What
 * the picker logged is read back through RecordedFolderPickers and compared with what the caller
 * received.
 */
#include "winsim/shell_browse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "testsupport/machine_fixture.h"
#include "winsim/drives_control.h"
#include "winsim/folder_picker_control.h"
#include "winsim/shell_control.h"

namespace {

class FolderPicker : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(winsim::SetDrive(L'D', winsim::DriveSetup{}));
        std::filesystem::create_directories(machine_.Path("drive_d/Backup/Agent"));
        std::filesystem::create_directories(machine_.Path("drive_c/Program Files"));
        // A plain file, needed to show that a path which exists but is no directory is refused.
        std::ofstream(machine_.Path("drive_c/notes.txt")) << "text";
    }

    // Runs one picker as the installer asks for a folder: owned, with its
    // title and flags and a display-name buffer.
    struct Chosen {
        bool chosen = false;
        std::wstring path;
        std::wstring displayName;
    };
    static Chosen Pick(PCIDLIST_ABSOLUTE root = nullptr)
    {
        // The filler text shows whether the picker wrote to the buffer: it must survive a
        // cancelled or refused picker.
        wchar_t name[MAX_PATH] = L"untouched";
        BROWSEINFOW info{};
        // No window stands behind this value; the picker compares it with null and records
        // "owned".
        info.hwndOwner = reinterpret_cast<HWND>(0x1234);
        info.pidlRoot = root;
        info.pszDisplayName = name;
        info.lpszTitle = L"Specify a location";
        info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
        Chosen result;
        PIDLIST_ABSOLUTE list = ::SHBrowseForFolderW(&info);
        result.displayName = name;
        if (list != nullptr) {
            wchar_t path[MAX_PATH] = {};
            // chosen is true only if a list came back and that list also yields a file-system
            // path.
            result.chosen = ::SHGetPathFromIDListW(list, path) != FALSE;
            result.path = path;
            ::CoTaskMemFree(list);
        }
        return result;
    }
};

// Runs one picker per case over a single script, then checks the log in a second pass, so a slip
// in the order shows up as a mismatch in a named case.
TEST_F(FolderPicker, ScriptedAnswersAreUsedInOrderAndEachPickerIsRecorded)
{
    struct Case {
        const char* name;
        std::wstring answer;
        bool chosen;
        std::wstring path;         // what the chosen list's path reads
        std::wstring displayName;  // the buffer afterwards
        std::wstring recorded;
    };
    const std::vector<Case> cases = {
        {"FolderOnAnotherDrive", L"D:\\Backup\\Agent", true, L"D:\\Backup\\Agent", L"Agent", L"D:\\Backup\\Agent"},
        // The shell spells the folder as the disk does.
        {"OtherCaseAndTrailingSeparator", L"d:\\backup\\", true, L"D:\\Backup", L"Backup", L"D:\\Backup"},
        {"DriveRoot", L"C:\\", true, L"C:\\", L"Local Disk (C:)", L"C:\\"},
        {"FolderWithSpace", L"C:\\Program Files", true, L"C:\\Program Files", L"Program Files",
         L"C:\\Program Files"},
        {"Cancelled", L"cancel", false, L"", L"untouched", L"CANCEL"},
        {"MissingFolder", L"D:\\Nowhere", false, L"", L"untouched", L"refused"},
        {"AFileIsNoFolder", L"C:\\notes.txt", false, L"", L"untouched", L"refused"},
        {"MissingDrive", L"Q:\\Agent", false, L"", L"untouched", L"refused"},
        {"NotAPath", L"Agent", false, L"", L"untouched", L"refused"},
    };
    // All answers are queued before the first picker runs, which makes the order part of the test.
    std::vector<std::wstring> answers;
    for (const auto& c : cases)
        answers.push_back(c.answer);
    winsim::ScriptFolderPickerAnswers(answers);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Chosen got = Pick();
        EXPECT_EQ(got.chosen, c.chosen);
        EXPECT_EQ(got.path, c.path);
        EXPECT_EQ(got.displayName, c.displayName);
    }
    // The list is used up: nobody answers, so the picker is cancelled.
    EXPECT_FALSE(Pick().chosen);

    const auto records = winsim::RecordedFolderPickers();
    // One record more than there are cases, for the picker that found the list used up.
    ASSERT_EQ(records.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(records[i].answer, cases[i].recorded);
        EXPECT_EQ(records[i].title, L"Specify a location");
        EXPECT_EQ(records[i].flags, BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS);
        EXPECT_TRUE(records[i].owned);
    }
    EXPECT_EQ(records.back().answer, L"CANCEL");
    // Checked after chosen, refused and cancelled pickers alike, so a desktop folder left
    // unreleased on one of those paths would show here.
    EXPECT_EQ(winsim::LiveShellObjects(), 0);
}

TEST_F(FolderPicker, AFolderOutsideTheRootCannotBeChosen)
{
    IShellFolder* desktop = nullptr;
    ASSERT_EQ(::SHGetDesktopFolder(&desktop), S_OK);
    wchar_t name[] = L"D:\\Backup";
    PIDLIST_RELATIVE root = nullptr;
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, name, nullptr, &root, nullptr), S_OK);
    desktop->Release();

    winsim::ScriptFolderPickerAnswers({L"D:\\Backup\\Agent", L"D:\\", L"C:\\Program Files", L"D:\\Backup"});
    EXPECT_EQ(Pick(root).path, L"D:\\Backup\\Agent");
    EXPECT_FALSE(Pick(root).chosen);
    EXPECT_FALSE(Pick(root).chosen);
    EXPECT_EQ(Pick(root).path, L"D:\\Backup");
    ::CoTaskMemFree(root);
}

// The null check comes before an answer is taken or a record written, so a null request leaves
// both files as they were.
TEST_F(FolderPicker, ANullRequestShowsNothing)
{
    winsim::ScriptFolderPickerAnswers({L"D:\\Backup"});
    EXPECT_EQ(::SHBrowseForFolderW(nullptr), nullptr);
    EXPECT_TRUE(winsim::RecordedFolderPickers().empty());
    // The answer is still there for the next picker.
    EXPECT_EQ(Pick().path, L"D:\\Backup");
}

TEST_F(FolderPicker, AFolderNameBeyondAsciiSurvivesTheAnswerFile)
{
    // C3 A9 is the UTF-8 form of U+00E9. The literal is split there because a hex escape would
    // otherwise take the following "e" as another digit.
    std::filesystem::create_directories(machine_.Path("drive_d/Donn\xC3\xA9" "es"));
    winsim::ScriptFolderPickerAnswers({L"D:\\Donn\u00E9es"});
    const Chosen got = Pick();
    EXPECT_EQ(got.path, L"D:\\Donn\u00E9es");
    EXPECT_EQ(got.displayName, L"Donn\u00E9es");
}

}  // namespace
