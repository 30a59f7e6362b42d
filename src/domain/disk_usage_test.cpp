/*
 * Checks the disk space estimate from the arithmetic of one record up to whole selections of
 * components. The table-driven cases run against a simulated machine whose D: is small enough to
 * be filled to the byte, and they compare needs by drive with sizes read from the test packages.
 * The fixture sets up drives, files and a package repository, while the cases bring their own
 * specification, installation modes and temporary folder. Outside the simulation just the
 * arithmetic tests run, and a skipped test stands for the rest.
 */
#include "domain/disk_usage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <vector>

#include "domain/installation_files_resolution.h"
#include "domain_test_util.h"
#include "installation_files_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include "winsim/drives_control.h"
#include "winsim/shell_control.h"
#endif

namespace {

using EnterpriseInstaller::DiskUsageInfo;
using domain_test::ThrownCode;

// The four numbers of usage are total, free, required and temporary bytes, in that order.
struct DifferenceCase {
    const char* name;
    DiskUsageInfo usage;
    int64_t difference;
    // 0 means that a difference is expected.
    uint32_t code;  // thrown instead of a difference
};

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// One more than the largest int64_t, and exactly the magnitude of the smallest. That is why it is
// too large as a surplus but still allowed as a shortfall.
constexpr uint64_t kTwoTo63 = 0x8000000000000000ull;

TEST(DiskUsageInfo, DifferenceAndItsBounds)
{
    // The bounds come in pairs one byte apart: a surplus of 2^63 - 1 passes and 2^63 throws, a
    // shortfall of 2^63 passes and 2^63 + 1 throws.
    const DifferenceCase cases[] = {
        {"Short", {0, 100, 60, 50}, -10, 0},
        {"Exact", {0, 110, 60, 50}, 0, 0},
        {"Room", {0, 1000, 60, 50}, 890, 0},
        {"LargestSurplus", {0, kTwoTo63 - 1, 0, 0}, std::numeric_limits<int64_t>::max(), 0},
        {"SurplusTooLarge", {0, kTwoTo63, 0, 0}, 0, 0x624E20},
        {"LargestShortfall", {0, 0, kTwoTo63, 0}, std::numeric_limits<int64_t>::min(), 0},
        {"ShortfallTooLarge", {0, 0, kTwoTo63, 1}, 0, 0x624E20},
        // The sum wraps: the need reads as 9 bytes.
        {"SumWraps", {0, 10, kMax, 10}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case and left at 0 when the call throws, which is why the throwing cases
        // list 0 as their difference.
        int64_t difference = 0;
        EXPECT_EQ(ThrownCode([&] { difference = c.usage.GetDifferenceBytesWithTemp(); }), c.code);
        EXPECT_EQ(difference, c.difference);
    }
}

TEST(DiskUsageInfo, TableHasEnoughSpaceUnlessOneDriveIsShort)
{
    EXPECT_TRUE(EnterpriseInstaller::HasEnoughDiskSpace({}));
    // C: needs 50 + 50 of its 100 free bytes, so its difference of 0 has to pass.
    EXPECT_TRUE(EnterpriseInstaller::HasEnoughDiskSpace({{L'C', {0, 100, 50, 50}}, {L'D', {0, 5, 0, 0}}}));
    // D: needs 6 bytes and has 5. This one short drive decides the answer although C: still fits.
    EXPECT_FALSE(EnterpriseInstaller::HasEnoughDiskSpace({{L'C', {0, 100, 50, 50}}, {L'D', {0, 5, 6, 0}}}));

    // Adding takes the sizes of the added record and sums the needs.
    DiskUsageInfo entry{1, 2, 3, 4};
    entry += DiskUsageInfo{10, 20, kMax, 40};
    EXPECT_EQ(entry.totalBytes, 10u);
    EXPECT_EQ(entry.freeBytes, 20u);
    EXPECT_EQ(entry.requiredBytes, 2u);
    EXPECT_EQ(entry.tempBytes, 44u);
}

#ifndef _WIN32

TEST(FolderHandler, DrivesOfTheStandardFolders)
{
    testsupport::ScopedMachine machine;
    // Built directly instead of through Instance, so the folders are looked up on this test's
    // machine and not taken from a handler cached earlier.
    const EnterpriseInstaller::FolderHandler handler;
    // The lower-case letter checks that the drive comes back as D.
    auto drives = handler.GetDrives(L"d:\\Agent");
    EXPECT_EQ(drives, (std::map<std::wstring, wchar_t>{
                          {L"CommonAppDataFolder", L'C'}, {L"CommonFiles64Folder", L'C'},
                          {L"CommonFilesFolder", L'C'}, {L"LocalAppDataFolder", L'C'},
                          {L"ProgramFiles64Folder", L'C'}, {L"ProgramFilesFolder", L'C'},
                          {L"ProgramMenuFolder", L'C'}, {L"ProgramMenuFolderPerMachine", L'C'},
                          {L"System64Folder", L'C'}, {L"SystemFolder", L'C'}, {L"TARGETDIR", L'D'}}));
    // A target folder without a drive letter adds no TARGETDIR.
    for (const wchar_t* target : {L"\\\\server\\share\\Agent", L"", L"Agent"})
        EXPECT_EQ(handler.GetDrives(target).count(L"TARGETDIR"), 0u);

    // The constructor's first lookup, the system folder, meets the failure. It is a required
    // folder without a fallback, so the constructor throws.
    winsim::FailNextShellCall("SHGetFolderPathW", E_FAIL);
    EXPECT_EQ(ThrownCode([] { EnterpriseInstaller::FolderHandler(); }), 0x1710001u);
    // Clears the simulated failure so that it cannot reach a later test.
    winsim::ResetShellControls();
}

// The environment variable for the length of a test.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name)
    {
        // An environment variable holds at most 32767 characters, so with its final zero it fits.
        wchar_t buffer[32768];
        const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
        // A length of 0 covers both an absent and an empty variable. Both count as not set, and
        // the destructor then removes the variable.
        had_ = length > 0 && length < 32768;
        if (had_)
            old_.assign(buffer, length);
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    // A null value deletes the variable, which restores the state of one that was not set before.
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

private:
    // Just the pointer is kept, so the name must outlive the object; the tests pass literals.
    const wchar_t* name_;
    bool had_ = false;
    std::wstring old_;
};

// Splits the expectation by origin. The bytes from the package tables are written as a number,
// while installation files are listed by name and measured on disk by SizeOf, so a rebuilt package
// does not change the cases.
struct DriveNeed {
    uint64_t required;
    std::vector<std::string> temp;  // the installation files counted in the temporary folder
    std::vector<std::string> inTarget;  // ... and in the target folder
};

// The selected names are unit ids from Components(). Empty needs mean that the service is expected
// to return no table at all, not a table of zeros.
struct SpaceCase {
    const char* name;
    std::vector<const wchar_t*> selected;
    const wchar_t* target;
    const wchar_t* temp;
    std::map<wchar_t, DriveNeed> needs;  // drives with a need; the others need nothing
    bool enough;
};

// Sizes of the files (File table): main 40000 in the target folder, tool
// 30000 in "bin" and plugin 20000 in "bin\plugins" below it, data 10000 in a
// folder of the common application data (C:), loose 2500 in the target
// folder; the agent package's file 60000 in its "agent" folder below the
// target folder. D: has 150000 bytes free.
const std::vector<std::string> kCoreFiles = {"server.msi", "Zeta.cab", "alpha.cab"};
// The installation files expected once "offline" is chosen, whatever else is selected: both
// packages with their databases and cabinets, and the program vc.exe.
const std::vector<std::string> kEverything = {"agent.msi", "agent.msi.db", "agent.cab", "server.msi",
                                              "server.msi.db", "Zeta.cab", "alpha.cab", "data.cab", "vc.exe"};
// The needs on D: climb to its 150000 free bytes. Core takes 40000 + 30000 = 70000, plugins make
// it 90000 and the agent 150000, which still fits with nothing to spare. Adding loose gives
// 152500, which is 2500 too many. The later cases move the target and temporary folders, to show
// that installation files count on the temporary drive and, with "offline", on the target drive as
// well.
const SpaceCase kSpaceCases[] = {
    {"NothingSelected", {}, L"D:\\Agent", L"C:\\Temp", {}, true},
    {"OnlyAProgramSelected", {L"vc"}, L"D:\\Agent", L"C:\\Temp", {}, true},
    {"SubfoldersCountOnTheTargetDrive", {L"core"}, L"D:\\Agent", L"C:\\Temp",
     {{L'D', {70000, {}, {}}}, {L'C', {0, kCoreFiles, {}}}}, true},
    {"SubfolderTwoLevelsDown", {L"core", L"plugins"}, L"d:\\Agent", L"C:\\Temp",
     {{L'D', {90000, {}, {}}}, {L'C', {0, kCoreFiles, {}}}}, true},
    {"ApplicationDataSubfolderOnItsDrive", {L"data", L"loose"}, L"D:\\Agent", L"D:\\Temp",
     {{L'C', {10000, {}, {}}}, {L'D', {2500, {"server.msi", "data.cab"}, {}}}}, true},
    {"SharedFeatureNameCountsInItsOwnPackage", {L"agentCore"}, L"D:\\Agent", L"C:\\Temp",
     {{L'D', {60000, {}, {}}}, {L'C', {0, {"agent.msi", "agent.cab", "server.msi"}, {}}}}, true},
    {"DriveMadeSmall", {L"core", L"plugins", L"agentCore"}, L"D:\\Agent", L"C:\\Temp",
     {{L'D', {150000, {}, {}}}, {L'C', {0, {"agent.msi", "agent.cab", "server.msi", "Zeta.cab", "alpha.cab"}, {}}}},
     true},
    {"DriveTooSmall", {L"core", L"plugins", L"agentCore", L"loose"}, L"D:\\Agent", L"C:\\Temp",
     {{L'D', {152500, {}, {}}}, {L'C', {0, {"agent.msi", "agent.cab", "server.msi", "Zeta.cab", "alpha.cab"}, {}}}},
     false},
    {"TempOnTheSmallDrive", {L"data"}, L"C:\\Agent", L"D:\\Temp",
     {{L'C', {10000, {}, {}}}, {L'D', {0, {"server.msi", "data.cab"}, {}}}}, true},
    {"OfflineTargetAndTempOnOneDrive", {L"core", L"offline"}, L"C:\\Agent", L"C:\\Temp",
     {{L'C', {70000, kEverything, kEverything}}}, true},
    {"OfflineTargetOnAnotherDrive", {L"data", L"offline"}, L"D:\\Agent", L"C:\\Temp",
     {{L'C', {10000, kEverything, {}}}, {L'D', {0, {}, kEverything}}}, false},
    {"UncTargetHasNoDrive", {L"core", L"offline"}, L"\\\\server\\share\\Agent", L"C:\\Temp",
     {{L'C', {0, kEverything, {}}}}, true},
};

// Gives each test a new machine with fixed drives C: and D: and a removable E:, the test packages
// copied to it, and a repository that reads them.
class SpaceUsage : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        winsim::DriveSetup small;
        small.totalBytes = 1000000;
        small.freeBytes = 150000;
        ASSERT_TRUE(winsim::SetDrive(L'D', small));
        // E: exists so that the test can show it does not appear in the table.
        winsim::DriveSetup removable;
        removable.kind = winsim::DriveKind::Removable;
        ASSERT_TRUE(winsim::SetDrive(L'E', removable));
        folder_ = domain_test::CopyTestPackages(
            machine_, {"server.msi", "server.msi.db", "Zeta.cab", "alpha.cab", "data.cab", "agent.msi", "agent.msi.db",
                       "agent.cab"});
        // The program belongs to no package, so it is written by hand with a size of 777 bytes.
        domain_test::WriteMachineFile(machine_, "vc.exe", std::string(777, 'v'));
        files_ = std::make_shared<domain_test::FolderFiles>(folder_, true);
        // The repository gets a specification of its own with nothing selected. The selections
        // made by the tests go into other specifications and cannot alter this one.
        repository_ = EnterpriseInstaller::Msi::CreatePackageRepository(files_, Components());
    }

    // Returns new units on every call, so a selection set in one case is gone in the next. Two
    // units deliberately share the feature name "Core" in different packages, "vc" has no MSI
    // feature, and "offline" carries its property with an empty value, because having the property
    // is what matters.
    static EnterpriseInstaller::SpecificationPtr Components()
    {
        return domain_test::MakeSpecification({
            {{"id", L"core"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Core"}, {"selection.state", L"0"}},
            {{"id", L"plugins"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Plugins"}, {"selection.state", L"0"}},
            {{"id", L"data"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Data"}, {"selection.state", L"0"}},
            {{"id", L"loose"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Loose"}, {"selection.state", L"0"}},
            {{"id", L"agentCore"}, {"msi.package", L"agent.msi"}, {"msi.feature", L"Core"}, {"selection.state", L"0"}},
            {{"id", L"vc"}, {"exe.files", L"vc.exe"}, {"selection.state", L"0"}},
            {{"id", L"offline"}, {"requiresInstallationFiles", L""}, {"selection.state", L"0"}},
        });
    }

    // Measures the files as they lie on the simulated C:. A name that does not exist there makes
    // file_size throw, so a misspelt list cannot pass as 0 bytes.
    uint64_t SizeOf(const std::vector<std::string>& names) const
    {
        uint64_t total = 0;
        for (const auto& name : names)
            total += std::filesystem::file_size(machine_.Path("drive_c/Files/" + name));
        return total;
    }

    std::wstring folder_;
    std::shared_ptr<domain_test::FolderFiles> files_;
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> repository_;
};

TEST_F(SpaceUsage, PerDriveEstimateAgainstASmallDrive)
{
    for (const auto& c : kSpaceCases) {
        SCOPED_TRACE(c.name);
        // GetTempPathW looks at TMP before other variables, so this decides the drive that
        // receives the temporary files. The old value returns at the end of each case.
        ScopedVariable temp(L"TMP", c.temp);
        const auto specification = Components();
        for (const wchar_t* id : c.selected)
            specification->Get(id)->SetProperty("selection.state", L"1");
        // The server is installed in part and modified; the agent is new
        // exactly when its component is chosen.
        const bool agent = specification->Get(L"agentCore")->GetProperty("selection.state") == L"1";
        const auto modes = std::make_shared<domain_test::FixedModes>(std::map<std::wstring, int32_t>{
            {L"server.msi", EnterpriseInstaller::InstallationMode::Modify},
            {L"agent.msi", agent ? EnterpriseInstaller::InstallationMode::Install
                                 : EnterpriseInstaller::InstallationMode::None}});
        // Created for each case because the specification and the modes differ; the files and the
        // repository are shared, since the cases do not change them.
        EnterpriseInstaller::MsiSpaceUsageService service(files_, repository_, specification, modes);
        const auto table = service.GetSpaceUsage(c.target);
        // Nothing with an MSI feature chosen: no table at all.
        EXPECT_EQ(table.empty(), c.needs.empty());
        if (!table.empty()) {
            // Only fixed drives with a known size: C:, and D: made small; not the removable E:.
            std::vector<wchar_t> letters;
            for (const auto& [letter, usage] : table)
                letters.push_back(letter);
            EXPECT_EQ(letters, (std::vector<wchar_t>{L'C', L'D'}));
            EXPECT_EQ(table.at(L'D').totalBytes, 1000000u);
            EXPECT_EQ(table.at(L'D').freeBytes, 150000u);
            for (const auto& [letter, usage] : table) {
                SCOPED_TRACE(std::string(1, static_cast<char>(letter)));
                const auto need = c.needs.find(letter);
                // Stands in for a drive that the case does not list, so that such a drive is
                // checked to need nothing instead of being passed over.
                const DriveNeed none{};
                const DriveNeed& expected = need != c.needs.end() ? need->second : none;
                EXPECT_EQ(usage.requiredBytes, expected.required + SizeOf(expected.inTarget));
                EXPECT_EQ(usage.tempBytes, SizeOf(expected.temp));
            }
        }
        EXPECT_EQ(EnterpriseInstaller::HasEnoughDiskSpace(table), c.enough);
    }
}

// A package whose files lie below the program files folder: they go to
// the system drive whatever the target folder, and a system drive without
// room for them is short.
TEST_F(SpaceUsage, ProgramFilesCountOnTheirDrive)
{
    domain_test::CopyTestPackages(machine_, {"client_v1.msi", "client_v1.msi.db"});
    const auto specification = domain_test::MakeSpecification({
        {{"id", L"agentCore"}, {"msi.package", L"client_v1.msi"}, {"msi.feature", L"AgentCore"},
         {"selection.state", L"1"}},
    });
    // The fixture's repository was made for other packages, so this one is created from the
    // specification that names the client package.
    auto repository = EnterpriseInstaller::Msi::CreatePackageRepository(files_, specification);
    // What the package puts there, from its own tables.
    uint64_t files = 0;
    for (auto records = repository->GetPackage(L"client_v1.msi")->GetComponents({L"AgentCore"}); records->IsValid();
         records->Next()) {
        // Fixes the premise of the test: the files are rooted in program files and not in
        // TARGETDIR, so the target on D: must not attract them.
        EXPECT_EQ(records->Value().RootFolder, L"ProgramFiles64Folder");
        files += records->Value().FileSize;
    }
    // Guards the loop below: with 0 bytes the short case would compute files - 1, which wraps to a
    // huge free size, and the test would prove nothing.
    ASSERT_GT(files, 0u);
    // Sends the temporary files to D:, which leaves the package's own files as the whole need on
    // C:.
    ScopedVariable temp(L"TMP", L"D:\\Temp");
    const auto modes = std::make_shared<domain_test::FixedModes>(
        std::map<std::wstring, int32_t>{{L"client_v1.msi", EnterpriseInstaller::InstallationMode::Install}});

    for (const bool room : {true, false}) {
        SCOPED_TRACE(room ? "room" : "short");
        winsim::DriveSetup system;
        system.totalBytes = 1ull << 30;
        // Exactly the need gives a difference of 0 and passes; one byte less gives -1 and fails.
        system.freeBytes = room ? files : files - 1;
        // Must come before GetSpaceUsage, which asks the drive for its free bytes during the call.
        ASSERT_TRUE(winsim::SetDrive(L'C', system));
        EnterpriseInstaller::MsiSpaceUsageService service(files_, repository, specification, modes);
        const auto table = service.GetSpaceUsage(L"D:\\Agent");
        ASSERT_EQ(table.count(L'C'), 1u);
        EXPECT_EQ(table.at(L'C').requiredBytes, files);
        EXPECT_EQ(table.at(L'C').tempBytes, 0u);
        ASSERT_EQ(table.count(L'D'), 1u);
        EXPECT_EQ(table.at(L'D').requiredBytes, 0u) << "nothing goes to the target folder";
        EXPECT_EQ(EnterpriseInstaller::HasEnoughDiskSpace(table), room);
    }
}

TEST_F(SpaceUsage, MissingInstallationFileReachesTheCaller)
{
    // The cabinet is among the files that "core" needs, so the estimate runs into the gap.
    std::filesystem::remove(machine_.Path("drive_c/Files/alpha.cab"));
    const auto specification = Components();
    specification->Get(L"core")->SetProperty("selection.state", L"1");
    // No installation modes are given; the service accepts null here and the call still ends in
    // the file's error.
    EnterpriseInstaller::MsiSpaceUsageService service(files_, repository_, specification, nullptr);
    EXPECT_EQ(ThrownCode([&] { service.GetSpaceUsage(L"D:\\Agent"); }), 0x1760003u);
}

#else

// Keeps the gap visible: a run on Windows reports one skipped test with its reason.
TEST(SpaceUsageOnWindows, NeedsTheStandIn)
{
    GTEST_SKIP() << "needs the stand-in: the cases' drives (a small fixed D: and a removable E:) are made "
                    "through its drive controls, which a real machine does not have";
}

#endif

}  // namespace
