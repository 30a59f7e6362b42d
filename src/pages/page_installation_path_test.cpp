/*
 * Drives the installation path page and the MST path page inside a PageHost, which delivers clicks
 * and typed text and records the commands the pages send. Most checks compare three things: the
 * folder in the settings, the visible drive lines with their colour, and the recorded commands.
 * FolderPages covers what needs no sized drives, using an empty installation folder or stated
 * figures. PathPageOnDrives adds drives of known size, so that real measurements run and the tests
 * must pump messages until they end.
 */
#include "pages/page_installation_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <shlobj.h>

#include "logic/byte_size.h"
#include "pages/browse_for_folder.h"
#include "pages/page_generate_mst_path.h"
#include "folder_pages_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

#ifndef _WIN32
#include "winsim/drives_control.h"
#include "winsim/folder_picker_control.h"
#endif

namespace {

namespace Commands = VexaInstaller::Commands;
namespace Style = VexaInstaller::Style;
using folder_pages_test::PageHost;
using folder_pages_test::PathLogic;
using VexaInstaller::PageGenerateMstPath;
using VexaInstaller::PageInstallationPath;

// Both folder pages are expected to open the picker with this title.
constexpr wchar_t kPickerTitle[] = L"Specify a location where the product will be installed.";

// The system's picker is a modal dialog that nobody answers under Wine; the
// stand-in's is answered from the machine.
#define SKIP_WITHOUT_SCRIPTED_FOLDER_PICKER()                                                                 \
    SKIP_ON_REAL_WINDOWS("the folder picker is answered from the machine's scripted list; Windows' " \
                         "own picker would wait for a user")

// The visible drive lines, top to bottom.
std::vector<std::wstring> Lines(const PageInstallationPath& page)
{
    std::vector<std::wstring> lines;
    // Takes the required line before the available line of each drive, which is the order the
    // expected lists are written in. Hidden lines are left out, so an empty result means that
    // nothing is shown.
    for (size_t i = 0; i < PageInstallationPath::kDriveLines; ++i) {
        for (WTLWidgets::Object* line : {page.GetRequiredLine(i), page.GetAvailableLine(i)})
            if (line->IsVisibleFlag())
                lines.push_back(line->GetText());
    }
    return lines;
}

// The one text colour of all six lines; 0 when they differ.
Gdiplus::ARGB LinesColor(const PageInstallationPath& page)
{
    // Hidden lines are compared too, so the colour can be checked even in cases where no line is
    // visible.
    const Gdiplus::ARGB first = page.GetRequiredLine(0)->GetStateTextColor();
    for (size_t i = 0; i < PageInstallationPath::kDriveLines; ++i)
        for (WTLWidgets::Object* line : {page.GetRequiredLine(i), page.GetAvailableLine(i)})
            if (line->GetStateTextColor() != first)
                return 0;
    return first;
}

// Formats figures with the formatter the page uses, so expectations built from byte counts check
// the wording and the amounts, not the rounding.
std::wstring Size(uint64_t bytes)
{
    return VexaInstaller::FormatByteSize(static_cast<int64_t>(bytes));
}

// The product's and the transform's settings on a machine with a folder of
// installation files ("C:\Files"); the components the test names.
class FolderPages : public testsupport::MachineTest {
protected:
    // Describes the product with its target folder and the transform with its cache directory. The
    // selected core unit joins only with withCore; without it no component is there to ask for
    // space.
    std::shared_ptr<EnterpriseInstaller::MemorySpecification> Specification(const std::wstring& target,
                                                                            bool withCore)
    {
        std::vector<folder_pages_test::Properties> units = {
            {{"id", L"product"}, {"settings.targetDir", target}},
            {{"id", L"installationFiles"}, {"settings.cacheDirectory", Drive("Cache")}},
        };
        if (withCore)
            units.push_back({{"id", L"core"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Core"},
                             {"selection.state", L"1"}});
        return folder_pages_test::MakeSpecification(units);
    }

    // A logic over an empty folder of installation files: nothing to
    // measure, so the space always suffices.
    std::shared_ptr<PathLogic> PlainLogic(const std::wstring& target)
    {
        std::filesystem::create_directories(machine_.Path("drive_c/Files"));
        std::filesystem::create_directories(machine_.Path("drive_c/Cache"));
        return std::make_shared<PathLogic>(Specification(target, false), machine_.DrivePathW("Files"),
                                           std::vector<std::wstring>{});
    }

    // Turns a path relative to the C: drive into the full Windows path, for example "Agent" into
    // the folder Agent on that drive.
    std::wstring Drive(const std::string& relative) const { return machine_.DrivePathW(relative); }

    // Collects commands over the whole test, so expected lists grow with each step instead of
    // starting afresh.
    PageHost host_;
};

// Covers the shortcut in Done: the box equals the stored folder and the space suffices, so no
// measurement is started.
TEST_F(FolderPages, DoneOnTheUnchangedFolderWithEnoughSpaceGoesOnAtOnce)
{
    SKIP_WITHOUT_SCREEN();
    const std::wstring target = Drive("Agent");
    std::filesystem::create_directories(machine_.Path("drive_c/Agent"));
    auto logic = PlainLogic(target);
    // Showing the page only reads the figures and never measures, so they have to be brought up to
    // date beforehand.
    logic->GetDiskUsageManagement()->Update();
    auto* page = new PageInstallationPath(&host_.host, logic);
    host_.handler = page;
    page->OnPageShowing();
    page->Show();
    host_.host.Pump();

    EXPECT_EQ(page->GetFolderBox()->GetText(), target);
    EXPECT_TRUE(Lines(*page).empty());  // nothing selected needs space
    EXPECT_TRUE(page->GetButton(Commands::kDone)->IsEnabled());
    host_.Click(page->GetButton(Commands::kDone));
    EXPECT_FALSE(page->IsRecomputing());
    EXPECT_FALSE(page->GetProgressPage()->IsVisibleFlag());
    // Exactly one command, sent during the click itself, with no wait for a measurement.
    EXPECT_EQ(host_.Commands(), std::vector<int>{Commands::kSettingsStored});
}

// Checks that the button follows each change of the text and that typing alone leaves the settings
// untouched.
TEST_F(FolderPages, TypedFoldersEnableDoneOnlyWhenTheyAreValid)
{
    SKIP_WITHOUT_SCREEN();
    std::filesystem::create_directories(machine_.Path("drive_c/Agent"));
    // A plain file at the typed path, so that the AFile case is refused for what exists there and
    // not for its spelling.
    std::ofstream(machine_.Path("drive_c/notes.txt")) << "not a folder";
    auto logic = PlainLogic(Drive("Agent"));
    logic->GetDiskUsageManagement()->Update();
    auto* page = new PageInstallationPath(&host_.host, logic);
    host_.handler = page;
    page->Show();
    page->OnPageShowing();
    host_.host.Pump();

    struct Case {
        const char* name;
        std::wstring typed;
        bool valid;
    };
    // NewFolder shows that a folder need not exist yet. Existing comes last, after a run of
    // refused texts, so it also proves that Done is enabled again once the text is valid.
    const Case cases[] = {
        {"NewFolder", Drive("Agent\\New"), true},
        {"Relative", L"Agent\\New", false},
        {"ForwardSlashes", L"C:/Agent", false},
        {"Wildcard", Drive("Age*"), false},
        {"AFile", Drive("notes.txt"), false},
        {"Empty", L"", false},
        {"Existing", Drive("Agent"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(host_.Type(page->GetFolderBox(), c.typed));
        EXPECT_EQ(page->GetButton(Commands::kDone)->IsEnabled(), c.valid);
        // Nothing is written while the user types.
        EXPECT_EQ(logic->GetProductSettings()->GetTargetDir(), Drive("Agent"));
    }
    // An empty box makes Done do nothing, however it arrives.
    ASSERT_TRUE(host_.Type(page->GetFolderBox(), L""));
    // Calls the handler directly because the button is disabled at this point; the handler has its
    // own check for an empty folder.
    EXPECT_TRUE(page->HandleCommand(Commands::kDone, 0));
    EXPECT_FALSE(page->IsRecomputing());
    EXPECT_TRUE(host_.Commands().empty());
    EXPECT_EQ(logic->GetProductSettings()->GetTargetDir(), Drive("Agent"));
}

// In this context Done and Back write the folder and send their command without a measurement in
// between.
TEST_F(FolderPages, TransformContextShowsNoLinesAndGoesOnWithoutRecomputation)
{
    SKIP_WITHOUT_SCREEN();
    std::filesystem::create_directories(machine_.Path("drive_c/Agent"));
    auto logic = PlainLogic(Drive("Agent"));
    // Has to precede Show, which decides there and then whether the drive lines appear.
    logic->EnterMstContext();
    auto* page = new PageInstallationPath(&host_.host, logic);
    host_.handler = page;
    page->Show();
    host_.host.Pump();
    EXPECT_TRUE(Lines(*page).empty());

    // Done writes the typed folder and goes on.
    ASSERT_TRUE(host_.Type(page->GetFolderBox(), Drive("Other")));
    host_.Click(page->GetButton(Commands::kDone));
    EXPECT_FALSE(page->IsRecomputing());
    EXPECT_EQ(logic->GetProductSettings()->GetTargetDir(), Drive("Other"));
    // One command per press: the folder differs from the stored one, yet the page goes on within
    // the same click.
    EXPECT_EQ(host_.Commands(), std::vector<int>{Commands::kSettingsStored});

    // Shown again; Back after a change restores the folder and goes back
    // at once.
    page->Show();
    // This second Show makes Other the folder to restore. Done then stores Third, and Back returns
    // to Other, not to the Agent folder of the first Show.
    host_.host.Pump();
    ASSERT_TRUE(host_.Type(page->GetFolderBox(), Drive("Third")));
    host_.Click(page->GetButton(Commands::kDone));
    EXPECT_EQ(logic->GetProductSettings()->GetTargetDir(), Drive("Third"));
    host_.Click(page->GetButton(Commands::kPathPageBack));
    EXPECT_FALSE(page->IsRecomputing());
    EXPECT_EQ(logic->GetProductSettings()->GetTargetDir(), Drive("Other"));
    EXPECT_EQ(host_.Commands(),
              (std::vector<int>{Commands::kSettingsStored, Commands::kSettingsStored, Commands::kBack}));
}

// The other page stores its folder in the transform's cache directory instead of the product's
// target folder. It has no measurement to wait for, so the results can be checked straight after
// each click.
TEST_F(FolderPages, MstPathPageGeneratesIntoTheTypedFolderAndBackRestoresIt)
{
    SKIP_WITHOUT_SCREEN();
    auto logic = PlainLogic(Drive("Agent"));
    auto unit = logic->GetSpecification()->Get(L"installationFiles");
    auto* page = new PageGenerateMstPath(&host_.host, logic);
    host_.handler = page;
    page->Show();
    page->OnPageShowing();
    host_.host.Pump();
    EXPECT_EQ(page->GetFolderBox()->GetText(), Drive("Cache"));
    EXPECT_EQ(page->GetButton(Commands::kDone)->GetText(), L"Generate");
    EXPECT_TRUE(page->GetButton(Commands::kDone)->IsEnabled());

    // An empty box: Generate is disabled and does nothing.
    ASSERT_TRUE(host_.Type(page->GetFolderBox(), L""));
    EXPECT_FALSE(page->GetButton(Commands::kDone)->IsEnabled());
    // Sent past the disabled button, to show that the handler itself refuses an empty box.
    EXPECT_TRUE(page->HandleCommand(Commands::kDone, 0));
    EXPECT_TRUE(host_.Commands().empty());
    EXPECT_EQ(unit->GetProperty("settings.cacheDirectory"), Drive("Cache"));

    // Back restores what the page showed, even after a Generate wrote
    // another folder.
    ASSERT_TRUE(host_.Type(page->GetFolderBox(), Drive("Transforms")));
    EXPECT_TRUE(page->GetButton(Commands::kDone)->IsEnabled());
    host_.Click(page->GetButton(Commands::kDone));
    EXPECT_EQ(unit->GetProperty("settings.cacheDirectory"), Drive("Transforms"));
    host_.Click(page->GetButton(Commands::kBack));
    EXPECT_EQ(unit->GetProperty("settings.cacheDirectory"), Drive("Cache"));
    // The recorded commands differ from the ids of the buttons: Generate, on kDone, sends
    // kStartInstallation, and the button kBack sends kSettingsStored.
    EXPECT_EQ(host_.Commands(), (std::vector<int>{Commands::kStartInstallation, Commands::kSettingsStored}));
}

// Figures as the disk usage states them: the page's part is only which
// drives get lines and how they read.
class StatedDiskUsage : public VexaInstaller::DiskUsageManagement {
public:
    StatedDiskUsage(bool enough, std::vector<VexaInstaller::DriveUsage> usage) : enough_(enough), usage_(std::move(usage))
    {
    }
    // Does nothing, so that no update can replace the stated figures.
    void Update() override {}
    bool IsEnoughSpace() override { return enough_; }
    std::vector<VexaInstaller::DriveUsage> GetDiskUsage() override { return usage_; }

private:
    bool enough_;
    std::vector<VexaInstaller::DriveUsage> usage_;
};

// Puts the given disk usage in place of the one in the local context. This happens in the
// constructor body because the context belongs to the base class, which must be built first.
class StatedLogic : public PathLogic {
public:
    StatedLogic(EnterpriseInstaller::SpecificationPtr specification, const std::wstring& source,
                std::shared_ptr<VexaInstaller::DiskUsageManagement> usage)
        : PathLogic(std::move(specification), source, {})
    {
        LocalContext().diskUsageManagement = std::move(usage);
    }
};

// States the figures directly, so the filter, the limit of lines and the wording are tested
// without real drives.
TEST_F(FolderPages, OnlyDrivesWithANeedGetLinesAndAtMostThree)
{
    const uint64_t kMb = 1ull << 20;
    struct Case {
        const char* name;
        std::vector<VexaInstaller::DriveUsage> usage;
        std::vector<std::wstring> lines;
    };
    // The numbers are the need after the installation, the need during it, and the free space. C
    // with 1, 3 and 5 MB therefore reads "3 MB (1 MB after installation)" and "5 MB" available. In
    // the last case D has no need and takes no line, C, E and F fill the three pairs, and G is
    // left out.
    const Case cases[] = {
        {"NoDrives", {}, {}},
        {"NoNeedNoLines", {{L"C", 0, 0, 5 * kMb}}, {}},
        {"TemporaryOnly",
         {{L"C", 0, kMb, 5 * kMb}},
         {L"Disk space required on C: 1 MB (0 bytes after installation)", L"Available on C: 5 MB"}},
        {"FourDrivesInUseOneWithout",
         {{L"C", kMb, 3 * kMb, 5 * kMb},
          {L"D", 0, 0, 6 * kMb},
          {L"E", 2 * kMb, 2 * kMb, 7 * kMb},
          {L"F", kMb, kMb, 8 * kMb},
          {L"G", kMb, kMb, 9 * kMb}},
         {L"Disk space required on C: 3 MB (1 MB after installation)", L"Available on C: 5 MB",
          L"Disk space required on E: 2 MB", L"Available on E: 7 MB", L"Disk space required on F: 1 MB",
          L"Available on F: 8 MB"}},
    };
    std::filesystem::create_directories(machine_.Path("drive_c/Files"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The verdict is stated apart from the figures: the text must be the same for both values,
        // and only the colour may change.
        for (const bool enough : {true, false}) {
            // A host of its own for each round keeps the page of one case from showing beside the
            // next.
            PageHost host;
            auto logic = std::make_shared<StatedLogic>(Specification(Drive("Agent"), false), Drive("Files"),
                                                       std::make_shared<StatedDiskUsage>(enough, c.usage));
            auto* page = new PageInstallationPath(&host.host, logic);
            page->Show();
            host.host.Pump();
            EXPECT_EQ(Lines(*page), c.lines);
            EXPECT_EQ(LinesColor(*page), enough ? Style::LabelTextColor : Style::WarningTextColor);
        }
    }
}

#ifndef _WIN32

// The sized drives of folder_pages_test::SetUpDrives: D: too small for the
// agent's core, E: with room.
class PathPageOnDrives : public FolderPages {
protected:
    static constexpr uint64_t kSmallFree = folder_pages_test::kSmallFree;
    static constexpr uint64_t kLargeFree = folder_pages_test::kLargeFree;

    void SetUp() override
    {
        ASSERT_TRUE(folder_pages_test::SetUpDrives(machine_));
        // Points the temporary folder at C:, apart from the target drives, so that the package
        // copies count against C: and only the installed files against D: or E:.
        temporary_ = std::make_unique<folder_pages_test::ScopedTemporaryFolder>(L"C:\\Temp");
    }
    // Ends the redirection while the machine it refers to still exists.
    void TearDown() override { temporary_.reset(); }

    std::shared_ptr<PathLogic> AgentLogic(const std::wstring& target)
    {
        return folder_pages_test::AgentLogic(target, Drive("Cache"));
    }

    // The temporary copies of the packages on C:, before and after the
    // installation, and what C: has free now.
    std::vector<std::wstring> SystemDriveLines() const
    {
        // Adds up the sizes of the package files as they are on disk, so the expectation follows
        // the test packages if they change.
        uint64_t temporary = 0;
        for (const char* name : {"server.msi", "Zeta.cab", "alpha.cab"})
            temporary += std::filesystem::file_size(machine_.Path(std::string("drive_c/Files/") + name));
        ULARGE_INTEGER free{};
        ::GetDiskFreeSpaceExW(L"C:\\", &free, nullptr, nullptr);
        // Nothing stays on C: after the installation, so its need drops to zero and the page uses
        // the longer text with both amounts.
        return {L"Disk space required on C: " + Size(temporary) + L" (" + Size(0) + L" after installation)",
                L"Available on C: " + Size(free.QuadPart)};
    }

    // Shows the page as the summary's folder row does.
    PageInstallationPath* ShowPage(std::shared_ptr<PathLogic> logic)
    {
        auto* page = new PageInstallationPath(&host_.host, std::move(logic));
        host_.handler = page;
        page->Show();
        page->OnPageShowing();
        host_.host.Pump();
        return page;
    }

    // Done, then the recomputation to its end.
    bool DoneAndWait(PageInstallationPath* page, int button = Commands::kDone)
    {
        // Takes the button as a parameter because Back can start a measurement as well. The result
        // tells whether it ended, and callers assert it before they look at the page.
        host_.Click(page->GetButton(button));
        return host_.PumpUntil([page] { return !page->IsRecomputing(); });
    }

    // Takes the first list by value and extends that copy. The lines of C: come first, as the page
    // shows them.
    std::vector<std::wstring> With(std::vector<std::wstring> lines, const std::vector<std::wstring>& more) const
    {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    }

    std::unique_ptr<folder_pages_test::ScopedTemporaryFolder> temporary_;
};

// The folder is unchanged, but the shortcut in Done also asks for enough space, so a press
// measures again instead of going on.
TEST_F(PathPageOnDrives, ASmallDriveShowsItsLinesInTheWarningColourAndDoneStays)
{
    auto logic = AgentLogic(L"D:\\Agent");
    auto* page = ShowPage(logic);
    // The need on D: is the same during and after the installation, since the temporary copies lie
    // on C:, so the short text is expected.
    const std::vector<std::wstring> onD = {L"Disk space required on D: " + Size(70000),
                                           L"Available on D: " + Size(kSmallFree)};
    EXPECT_EQ(Lines(*page), With(SystemDriveLines(), onD));
    // The lines of C: are coloured as well, although D: is the drive that is too small, because
    // one verdict covers all drives.
    EXPECT_EQ(LinesColor(*page), Style::WarningTextColor);

    // Done on the same folder measures again, and the page stays.
    ASSERT_TRUE(DoneAndWait(page));
    EXPECT_TRUE(page->IsVisibleFlag());
    EXPECT_FALSE(page->GetProgressPage()->IsVisibleFlag());
    // The measurement ended without enough space, so no command may have left the page.
    EXPECT_TRUE(host_.Commands().empty());
    EXPECT_EQ(Lines(*page), With(SystemDriveLines(), onD));
    EXPECT_EQ(LinesColor(*page), Style::WarningTextColor);
    // The path is valid, and that alone decides whether Done can be pressed.
    EXPECT_TRUE(page->GetButton(Commands::kDone)->IsEnabled());
}

TEST_F(PathPageOnDrives, DoneOnAFolderOfAnotherDriveRecomputesBehindTheProgressPage)
{
    auto logic = AgentLogic(L"D:\\Agent");
    auto* page = ShowPage(logic);
    ASSERT_TRUE(host_.Type(page->GetFolderBox(), L"E:\\Agent"));
    // The progress page stands in for this one until the figures are there:
    // their end is a message that only the next pump delivers.
    page->GetButton(Commands::kDone)->DispatchCommand(Commands::kDone, 0);
    // These three checks have to come before any pump, since the end of the measurement hides the
    // progress page again.
    EXPECT_TRUE(page->IsRecomputing());
    EXPECT_FALSE(page->IsVisibleFlag());
    EXPECT_TRUE(page->GetProgressPage()->IsVisibleFlag());
    ASSERT_TRUE(host_.PumpUntil([page] { return !page->IsRecomputing(); }));
    EXPECT_TRUE(page->IsVisibleFlag());
    EXPECT_FALSE(page->GetProgressPage()->IsVisibleFlag());
    EXPECT_EQ(page->GetProgressPage()->GetCaption()->GetText(), L"Calculating required space");
    EXPECT_EQ(logic->GetProductSettings()->GetTargetDir(), L"E:\\Agent");
    EXPECT_EQ(Lines(*page), With(SystemDriveLines(), {L"Disk space required on E: " + Size(70000),
                                                      L"Available on E: " + Size(kLargeFree)}));
    EXPECT_EQ(LinesColor(*page), Style::LabelTextColor);
    // The command follows from the new figures: E: has room, so the page goes on by itself once it
    // is back in view.
    EXPECT_EQ(host_.Commands(), std::vector<int>{Commands::kSettingsStored});
}

// Unlike Done, Browse leaves the user on the page even when the chosen drive has room.
TEST_F(PathPageOnDrives, BrowseToAnotherDriveRecomputesThereAndThePageStays)
{
    SKIP_WITHOUT_SCRIPTED_FOLDER_PICKER();
    auto logic = AgentLogic(L"D:\\Agent");
    auto* page = ShowPage(logic);

    // A cancelled picker changes nothing.
    winsim::ScriptFolderPickerAnswers({winsim::kCancelFolderPicker, L"E:\\Agent"});
    host_.Click(page->GetBrowseButton());
    EXPECT_FALSE(page->IsRecomputing());
    EXPECT_EQ(page->GetFolderBox()->GetText(), L"D:\\Agent");
    EXPECT_EQ(logic->GetProductSettings()->GetTargetDir(), L"D:\\Agent");

    // The answers are used up in order: the first click got the cancellation, this one gets E:.
    host_.Click(page->GetBrowseButton());
    ASSERT_TRUE(host_.PumpUntil([page] { return !page->IsRecomputing(); }));
    EXPECT_EQ(page->GetFolderBox()->GetText(), L"E:\\Agent");
    EXPECT_EQ(logic->GetProductSettings()->GetTargetDir(), L"E:\\Agent");
    EXPECT_TRUE(page->IsVisibleFlag());
    EXPECT_FALSE(page->GetProgressPage()->IsVisibleFlag());
    // The space suffices, but OnCompleted looks at browsing_ first and returns before it would
    // send kSettingsStored.
    EXPECT_TRUE(host_.Commands().empty());
    EXPECT_EQ(Lines(*page), With(SystemDriveLines(), {L"Disk space required on E: " + Size(70000),
                                                      L"Available on E: " + Size(kLargeFree)}));
    EXPECT_EQ(LinesColor(*page), Style::LabelTextColor);
    EXPECT_TRUE(page->GetButton(Commands::kDone)->IsEnabled());
    EXPECT_TRUE(page->GetBrowseButton()->IsEnabled());

    const auto pickers = winsim::RecordedFolderPickers();
    // The cancelled picker counts too, so both clicks must have opened one.
    ASSERT_EQ(pickers.size(), 2u);
    for (const auto& picker : pickers) {
        EXPECT_EQ(picker.title, kPickerTitle);
        // BIF_RETURNONLYFSDIRS limits the choice to file system folders, and BIF_NEWDIALOGSTYLE
        // asks for the newer, resizable dialog. The owner checked below keeps the picker modal to
        // the wizard's window.
        EXPECT_EQ(picker.flags, BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS);
        EXPECT_TRUE(picker.owned);
    }

    // The figures describe the chosen folder: Done goes on at once.
    host_.Click(page->GetButton(Commands::kDone));
    EXPECT_FALSE(page->IsRecomputing());
    EXPECT_EQ(host_.Commands(), std::vector<int>{Commands::kSettingsStored});
}

// Follows the folder over two measurements: E: is shown, Done stores D: and stays, and Back has to
// measure E: again so that the figures match the restored folder.
TEST_F(PathPageOnDrives, BackRestoresTheShownFolderAfterARecomputation)
{
    auto logic = AgentLogic(L"E:\\Agent");
    auto* page = ShowPage(logic);
    EXPECT_EQ(LinesColor(*page), Style::LabelTextColor);

    // The small drive typed: Done measures and stays in the warning colour.
    ASSERT_TRUE(host_.Type(page->GetFolderBox(), L"D:\\Agent"));
    ASSERT_TRUE(DoneAndWait(page));
    EXPECT_EQ(logic->GetProductSettings()->GetTargetDir(), L"D:\\Agent");
    EXPECT_EQ(LinesColor(*page), Style::WarningTextColor);
    EXPECT_TRUE(host_.Commands().empty());

    // Back puts the shown folder back, measures it, and only then goes back.
    ASSERT_TRUE(DoneAndWait(page, Commands::kPathPageBack));
    EXPECT_EQ(logic->GetProductSettings()->GetTargetDir(), L"E:\\Agent");
    EXPECT_EQ(Lines(*page), With(SystemDriveLines(), {L"Disk space required on E: " + Size(70000),
                                                      L"Available on E: " + Size(kLargeFree)}));
    EXPECT_EQ(LinesColor(*page), Style::LabelTextColor);
    // Only kBack is recorded. E: has room, but goingBack_ is checked before the space, so
    // kSettingsStored is not sent.
    EXPECT_EQ(host_.Commands(), std::vector<int>{Commands::kBack});

    // Back on an unchanged folder goes back at once.
    page->Show();
    // The stored folder already equals the one just shown, so there is nothing to restore or to
    // measure.
    host_.Click(page->GetButton(Commands::kPathPageBack));
    EXPECT_FALSE(page->IsRecomputing());
    EXPECT_EQ(host_.Commands(), (std::vector<int>{Commands::kBack, Commands::kBack}));
}

// On this page Browse changes only the box; on the installation path page it stores the folder and
// measures at once.
TEST_F(PathPageOnDrives, MstPathPageBrowsesWithoutWritingUntilGenerate)
{
    auto logic = AgentLogic(L"D:\\Agent");
    auto unit = logic->GetSpecification()->Get(L"installationFiles");
    auto* page = new PageGenerateMstPath(&host_.host, logic);
    host_.handler = page;
    page->Show();
    host_.host.Pump();
    winsim::ScriptFolderPickerAnswers({L"E:\\Agent"});
    host_.Click(page->GetBrowseButton());
    EXPECT_EQ(page->GetFolderBox()->GetText(), L"E:\\Agent");
    EXPECT_EQ(unit->GetProperty("settings.cacheDirectory"), Drive("Cache"));
    EXPECT_TRUE(host_.Commands().empty());
    host_.Click(page->GetButton(Commands::kDone));
    EXPECT_EQ(unit->GetProperty("settings.cacheDirectory"), L"E:\\Agent");
    EXPECT_EQ(host_.Commands(), std::vector<int>{Commands::kStartInstallation});
    // Uses at(), which throws when no picker was recorded, so the test then fails instead of
    // reading past the end.
    EXPECT_EQ(winsim::RecordedFolderPickers().at(0).title, kPickerTitle);
}

#else

// A plain TEST, because the fixture class of the same name is defined only in the other branch.
// The shared name lets the suite appear as skipped in the results.
TEST(PathPageOnDrives, NeedsTheStandIn)
{
    GTEST_SKIP() << "needs the stand-in: the drives' sizes and free space are set through its drive controls, "
                    "the domain's test packages are built on Linux only, and the folder picker is answered from "
                    "the machine's scripted list where Windows' own would wait for a user";
}

#endif

}  // namespace
