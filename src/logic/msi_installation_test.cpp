/*
 * Runs InstallMsiOperation with two versions of a test product and checks the error, the installed
 * files, the progress, the restart hold and the logs. Cache puts a package and its table copy into
 * the cache folder, Logic builds the installation's context from them, Operation wraps that
 * context and Run turns a thrown error into a value. Cache has to come before Logic, which
 * computes digests of the table copies, and an earlier version is preinstalled before Logic as
 * well. The log folder and the generators' maker outlive a test, so the fixture sets them and
 * takes them back.
 */
#include "logic/msi_installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>
#include <sstream>

#include <msi.h>
#include <windows.h>

#include "domain/component_expert.h"
#include "domain/feature_to_product_mapping.h"
#include "domain/installation_files_resolution.h"
#include "domain/machine.h"
#include "domain/selection.h"
#include "foundation/installer_error_codes.h"
#include "foundation/strings.h"
#include "logic/error_codes.h"
#include "logic/log_directory.h"
#include "logic/msi_properties_generators_factory.h"
#include "logic/power_management.h"
#include "logic_test_util.h"
#include "packages/installation_files.h"
#include "packages/temporary_directory.h"
#include "settings_test_util.h"
#include "testsupport/host_path.h"

namespace {

using logic_test::FileText;
using logic_test::Hex;
namespace fs = std::filesystem;
using EnterpriseInstaller::MsiProperties;
using logic_test::MakeSpecification;
using logic_test::MakeUnit;

// The two versions have different product codes, so going from 1 to 2 is a major upgrade: the
// first code ends as unknown and the second as installed.
const std::wstring kV1 = L"{E0000000-0000-4000-8000-000000000001}";
const std::wstring kV2 = L"{E0000000-0000-4000-8000-000000000002}";
// The 32-bit program folder goes together with the 32-bit registry view that RegistryText asks for
// when it opens kProductKey.
const std::string kProductFolder = "drive_c/Program Files (x86)/Engine Agent/";
const wchar_t kProductKey[] = L"Software\\Test Maker\\Engine Agent";

// The context of an installation on the test's machine: the cache folder
// holds the packages and their table copies, the repository is read from
// them (vouched for by a digest list), and the component expert measures
// the machine as it is now.
class EngineLogic : public VexaInstaller::InstallerLogicBase {
public:
    EngineLogic(EnterpriseInstaller::SpecificationPtr specification, const std::wstring& cache,
                const std::vector<std::wstring>& tableCopies)
    {
        auto files = std::make_shared<EnterpriseInstaller::DirectoryInstallationFiles>(cache);
        // A line of the list is the lower-case SHA-256 digest, two spaces, the file name and a
        // line feed. It names the .db table copies, not the .msi files.
        std::string list;
        for (const auto& copy : tableCopies)
            list += Hex(EnterpriseInstaller::FileSha256(EnterpriseInstaller::AppendToFolder(cache, copy))) + "  " +
                    Core::ConvertToUtf8(copy) + "\n";
        auto repository = EnterpriseInstaller::Msi::CreatePackageRepository(
            files, specification, EnterpriseInstaller::InstallationFileTrust::FromDigestList(list));
        auto machine = std::make_shared<EnterpriseInstaller::System::CachedMachine>(
            EnterpriseInstaller::System::CreateMachine());
        auto expert = std::make_shared<EnterpriseInstaller::ComponentExpertImpl>(
            EnterpriseInstaller::CreateLocalFeatureToProductMapping(repository, machine),
            EnterpriseInstaller::CreateSelection(specification), repository);
        LocalContext().installationFiles = files;
        LocalContext().specification = specification;
        LocalContext().packageRepository = repository;
        LocalContext().machine = machine;
        LocalContext().componentExpert = expert;
        LocalContext().componentInstallationModes =
            std::make_shared<EnterpriseInstaller::ComponentInstallationModeService>(specification, expert);
        // Execute reports the internal error when there is no power management, so the context
        // needs one even in tests that do not look at it.
        CreatePowerManagement(nullptr);
    }
    // The constructor has already filled the context, so the base's set-up calls have nothing left
    // to do and are empty.
    void SetInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>,
                              std::shared_ptr<EnterpriseInstaller::Specification>) override
    {
    }
    void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>) override {}
    void SetUpLocalContext() override {}
    void SetUpMstContext() override {}
    std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring&) override { return nullptr; }
    void OnMstContextSetUp() override {}
    void OnLocalContextSetUp() override {}
};

// The generators of the tests: FEATURES turns what the component expert
// says into ADDLOCAL and REMOVE, as the program's own generator does, and
// PROBE answers what the test puts into `probe`.
class TestGenerators : public EnterpriseInstaller::MsiPropertiesGeneratorsFactory {
public:
    TestGenerators(std::shared_ptr<VexaInstaller::InstallerLogicBase> logic, MsiProperties probe)
        : logic_(std::move(logic)), probe_(std::move(probe))
    {
    }

    // Turns a function into a generator. The functions passed in below capture the factory's this,
    // so the factory must outlive its generators; GenerateCommandLine holds it until the
    // properties are made.
    class Body : public EnterpriseInstaller::MsiPropertiesGenerator {
    public:
        explicit Body(std::function<MsiProperties(const std::wstring&)> body) : body_(std::move(body)) {}
        MsiProperties Generate(const std::wstring& package) override { return body_(package); }

    private:
        std::function<MsiProperties(const std::wstring&)> body_;
    };

    // A name it does not know gives null. The program logs that the generator is not found and
    // goes on, which the default list's MISSING exercises.
    EnterpriseInstaller::MsiPropertiesGeneratorPtr Create(const std::string& name) override
    {
        if (name == "PROBE")
            return std::make_shared<Body>([this](const std::wstring&) { return probe_; });
        if (name != "FEATURES")
            return nullptr;
        return std::make_shared<Body>([this](const std::wstring& package) {
            std::wstring add, remove;
            const auto expert = logic_->GetComponentExpert();
            for (const auto& unit : logic_->GetSpecification()->Filter(nullptr)) {
                // Passes over units that have no feature, such as the one with the cache folder,
                // and units that belong to another package.
                if (!unit->HasProperty("msi.feature") || unit->GetProperty("msi.package") != package)
                    continue;
                // In a state other than these three the feature goes into neither list, so the
                // command line does not ask for a change to it.
                const int32_t state = expert->GetUpgradeState(unit);
                if (state != EnterpriseInstaller::ComponentExpert::UpgradeInstall &&
                    state != EnterpriseInstaller::ComponentExpert::UpgradeUpdate &&
                    state != EnterpriseInstaller::ComponentExpert::UpgradeRemove)
                    continue;
                // The chosen list is extended through a reference, with a comma before later
                // names: Core and Extra both to be installed give ADDLOCAL the value Core,Extra.
                std::wstring& list = state == EnterpriseInstaller::ComponentExpert::UpgradeRemove ? remove : add;
                list += (list.empty() ? L"" : L",") + unit->GetProperty("msi.feature");
            }
            MsiProperties properties;
            // An empty list adds no property, so the command line does not carry an ADDLOCAL or
            // REMOVE without features.
            if (!add.empty())
                properties.emplace_back(L"ADDLOCAL", add, false);
            if (!remove.empty())
                properties.emplace_back(L"REMOVE", remove, false);
            return properties;
        });
    }

private:
    std::shared_ptr<VexaInstaller::InstallerLogicBase> logic_;
    MsiProperties probe_;
};

// Stage and percentage progress; it can cancel the operation at a
// percentage and notes whether a restart was held off while the run went.
struct Progress : EnterpriseInstaller::ProgressCallback {
    std::vector<std::pair<int32_t, std::wstring>> stages;
    std::vector<uint32_t> values;
    EnterpriseInstaller::Operation* cancel = nullptr;
    // 101 lies above the highest percentage, so setting cancel alone does not cancel anything
    // until a test lowers this limit too.
    uint32_t cancelFrom = 101;
    std::shared_ptr<VexaInstaller::PowerManagement> power;
    bool rebootHeldOff = false;
    std::function<void()> once;  // run inside the first percentage's callback

    void SetStage(int32_t stage, const std::wstring& text, bool) override { stages.emplace_back(stage, text); }
    void SetProgress(uint32_t percentage, const std::wstring&) override
    {
        values.push_back(percentage);
        if (once) {
            // The hook is moved out and the member cleared before the call, so a percentage
            // reported while the hook runs does not start it again. A moved-from std::function
            // need not be empty, hence the explicit null.
            auto hook = std::move(once);
            once = nullptr;
            hook();
        }
        // The flag stays set once a percentage arrived during the hold, because the guard is
        // already released when the test looks after the run.
        if (power && power->IsRebootPrevented())
            rebootHeldOff = true;
        // Cancels from inside the run's own callback. With cancelFrom at 40, the first percentage
        // of 40 or more calls Cancel, and clearing the pointer keeps later percentages from
        // calling it again.
        if (cancel != nullptr && percentage >= cancelFrom) {
            cancel->Cancel();
            cancel = nullptr;
        }
    }
};

// Answers every prompt with OK, as the console does.
struct Answers : EnterpriseInstaller::Msi::MessagesCallback {
    int OutOfDiskspace(const std::wstring&, Common::Error&) override { return IDOK; }
    int ShowMessage(const std::wstring&, uint32_t) override { return IDOK; }
    int FilesInUse(const std::wstring&) override { return IDOK; }
    int ShowErrorText(const std::wstring&, uint32_t) override { return IDOK; }
    int ShowError(const Common::Error&) override { return IDOK; }
    int RequiredServices(const std::wstring&) override { return IDOK; }
    int ShowFatalError(const Common::Error&) override { return IDOK; }
    int NeedInteraction(const std::wstring&, const std::wstring&, uint32_t) override { return IDOK; }
};

// Records what the run asks of the cancel button; the run table checks that there was at least one
// such call, not its value.
struct CancelButton : VexaInstaller::InstallationCancelHost {
    std::vector<bool> calls;
    void EnableCancel(bool enable) override { calls.push_back(enable); }
};

class MsiInstallation : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        fs::create_directories(machine_.Path("drive_c/cache"));
        fs::create_directories(machine_.Path("drive_c/logs/msi"));
        VexaInstaller::SetLogDirectoryPath(machine_.DrivePathW("logs\\msi"));
        // The maker captures this, so it must be removed before the fixture goes away. probe_ is
        // copied when a factory is made, so a test can still change it until the command line is
        // generated.
        EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(
            [this](int32_t, std::shared_ptr<VexaInstaller::InstallerLogicBase> logic) {
                ++factoriesMade_;
                return std::make_shared<TestGenerators>(std::move(logic), probe_);
            });
    }
    void TearDown() override
    {
        EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(nullptr);
        // An empty path makes the folder unset again, so a later test that forgets to set one gets
        // the internal error instead of this test's folder.
        VexaInstaller::SetLogDirectoryPath(L"");
    }

    // Puts a version of the product into the cache folder as `name`.
    void Cache(int version, const std::string& name = "engine.msi")
    {
        // Version 1 under the default name copies engine_v1.msi and engine_v1.msi.db to engine.msi
        // and engine.msi.db. Both are needed: the operation installs the first, and Logic computes
        // the digest of the second.
        const std::string source = std::string(LOGIC_TEST_PACKAGES) + "/engine_v" + std::to_string(version) + ".msi";
        for (const char* suffix : {"", ".db"})
            fs::copy_file(source + suffix, machine_.Path("drive_c/cache/" + name + suffix),
                          fs::copy_options::overwrite_existing);
    }

    // Installs the product directly, as an earlier run of the installer left it.
    void Preinstall(int version, const std::wstring& commandLine)
    {
        // Without a user interface the Windows Installer shows no dialogs that would wait for an
        // answer.
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        const std::wstring path =
            testsupport::HostPathW(std::string(LOGIC_TEST_PACKAGES) + "/engine_v" + std::to_string(version) + ".msi");
        // A failed ASSERT in a helper marks the test as failed but returns from the helper only,
        // so the calling test goes on.
        ASSERT_EQ(MsiInstallProductW(path.c_str(), commandLine.c_str()), 0u);
    }

    // Units: the cache folder, the generators, and the product's two
    // features in the package `package`, selected as asked.
    std::shared_ptr<EngineLogic> Logic(bool core, bool extra, const std::wstring& generators = L"FEATURES;MISSING;PROBE",
                                       const std::vector<std::wstring>& packages = {L"engine.msi"})
    {
        // The default generator list contains MISSING, which the factory does not know, so runs
        // with that list also show that an unknown name does not stop an installation.
        std::vector<EnterpriseInstaller::SpecificationUnitPtr> units = {
            MakeUnit(L"installationFiles", {{"settings.cacheDirectory", machine_.DrivePathW("cache")}}),
            MakeUnit(L"msiPropertiesGenerators", {{"generators", generators}}),
        };
        for (const auto& package : packages) {
            // The first package's units are called core and extra; for later ones the package name
            // goes in front, as in alpha.msicore, which keeps unit names distinct within the
            // specification.
            const std::wstring prefix = package == packages.front() ? L"" : package;
            units.push_back(MakeUnit(prefix + L"core", {{"msi.package", package},
                                                        {"msi.feature", L"Core"},
                                                        {"selection.state", core ? L"1" : L"0"}}));
            units.push_back(MakeUnit(prefix + L"extra", {{"msi.package", package},
                                                         {"msi.feature", L"Extra"},
                                                         {"selection.state", extra ? L"1" : L"0"}}));
        }
        // These names must match what Cache has written, since EngineLogic reads the files by
        // them: engine.msi gives engine.msi.db.
        std::vector<std::wstring> copies;
        for (const auto& package : packages)
            copies.push_back(package + L".db");
        return std::make_shared<EngineLogic>(MakeSpecification(units), machine_.DrivePathW("cache"), copies);
    }

    // The operation points at the fixture's progress_ and, through the controller, at button_, so
    // it must not run after the fixture is gone.
    std::shared_ptr<VexaInstaller::InstallMsiOperation> Operation(const std::shared_ptr<EngineLogic>& logic)
    {
        return std::make_shared<VexaInstaller::InstallMsiOperation>(
            logic, L"engine.msi", machine_.DrivePathW("cache\\engine.msi"), &progress_, std::make_shared<Answers>(),
            std::make_shared<VexaInstaller::InstallationCancelController>(&button_));
    }

    // The error Execute threw, or an empty one.
    static Common::Error Run(EnterpriseInstaller::Operation& operation)
    {
        // InstallMsiOperation does not use the handler passed to Execute, so one made from null
        // pointers is enough.
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        // Just Common::Error becomes a return value; another exception passes through and fails
        // the test. Success is the default error, for which IsEmpty holds.
        try {
            operation.Execute(handler);
        } catch (const Common::Error& error) {
            return error;
        }
        return Common::Error();
    }

    INSTALLSTATE State(const std::wstring& product) const { return MsiQueryProductStateW(product.c_str()); }
    bool Installed(const std::string& file) const { return fs::exists(machine_.Path(kProductFolder + file)); }

    static std::wstring RegistryText(const wchar_t* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != 0)
            return L"<missing>";
        // A value larger than this buffer makes the query fail and reads as <missing>, the same as
        // an absent key or name.
        BYTE data[1024];
        DWORD size = sizeof data, type = 0;
        const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, data, &size);
        RegCloseKey(key);
        if (status != 0)
            return L"<missing>";
        std::wstring text;
        // Two bytes form one character with the low byte first, so 41 00 gives A. Zero pairs are
        // dropped, which removes the terminator, and the bound i + 1 < size ignores an odd last
        // byte.
        for (DWORD i = 0; i + 1 < size; i += 2)
            if (data[i] | data[i + 1])
                text += static_cast<wchar_t>(data[i] | data[i + 1] << 8);
        return text;
    }

    // Every file of the machine with its bytes and every folder of its
    // drive, without the lock files, the machine's identity and the logs.
    std::map<std::string, std::string> Snapshot() const
    {
        std::map<std::string, std::string> state;
        for (const auto& entry : fs::recursive_directory_iterator(machine_.Root())) {
            const std::string relative = fs::relative(entry.path(), machine_.Root()).string();
            // rfind with position 0 tests for a prefix. The logs are left out because a run writes
            // its MSI log even when it changes nothing else.
            if (entry.path().extension() == ".lock" || relative == "machine-sid" ||
                relative.rfind("drive_c/logs", 0) == 0)
                continue;
            // Folders count under drive_c only, with a slash at the end of the key and no bytes,
            // so an empty folder left behind by a rollback shows up as a change.
            if (entry.is_directory()) {
                if (relative.rfind("drive_c", 0) == 0)
                    state[relative + "/"] = "";
            } else
                state[relative] = FileText(entry.path().string());
        }
        return state;
    }

    // The paths whose presence or bytes differ between two snapshots.
    static std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                            const std::map<std::string, std::string>& after)
    {
        std::vector<std::string> changed;
        // Finds the paths that were removed or whose bytes were altered.
        for (const auto& [path, bytes] : before) {
            const auto found = after.find(path);
            if (found == after.end() || found->second != bytes)
                changed.push_back(path);
        }
        // Adds the new paths. Those present in both snapshots were dealt with above, so no path is
        // listed twice.
        for (const auto& [path, bytes] : after)
            if (before.count(path) == 0)
                changed.push_back(path);
        return changed;
    }

    MsiProperties probe_;
    // Stays at zero as long as no command line has been generated, which is how the skip test
    // proves that Execute returned early.
    int factoriesMade_ = 0;
    Progress progress_;
    CancelButton button_;
};

// One row describes a whole run: the machine before it, the selection, extra properties for the
// command line, the moment of a cancel, and the outcome. A row with machineUnchanged also expects
// a rollback, unless the cancel came before the run.
struct RunCase {
    const char* name;
    std::optional<int> installedBefore;  // version installed with its Core feature
    int cached;                          // version in the cache folder
    bool core, extra;                    // selected units
    MsiProperties probe;
    int cancelFrom;                      // -1: never; 0: before Execute; else at that percentage
    const wchar_t* modeText;
    uint32_t error;                      // 0 for success
    INSTALLSTATE v1, v2;                 // the products afterwards
    bool coreFile, extraFile;
    bool machineUnchanged;
};

// CancelLateInAnUpgrade, for instance, has version 1 installed and version 2 cached and cancels at
// 32 percent; it expects Cancelled, version 1 still installed and the machine as before. The
// forced rows pass properties through PROBE: failing InstallFiles alone gives one error, and
// adding 1711 turns it into InsufficientDiskSpace.
const RunCase kRunCases[] = {
    {"FreshInstall", {}, 1, true, false, {}, -1, L"Installing", 0, INSTALLSTATE_DEFAULT, INSTALLSTATE_UNKNOWN, true,
     false, false},
    {"Modification", 1, 1, true, true, {}, -1, L"Modifying", 0, INSTALLSTATE_DEFAULT, INSTALLSTATE_UNKNOWN, true,
     true, false},
    {"MajorUpgrade", 1, 2, true, false, {}, -1, L"Updating", 0, INSTALLSTATE_UNKNOWN, INSTALLSTATE_DEFAULT, true,
     false, false},
    {"CancelBeforeTheRun", {}, 1, true, false, {}, 0, L"Installing", VexaInstaller::ErrorCode::Cancelled,
     INSTALLSTATE_UNKNOWN, INSTALLSTATE_UNKNOWN, false, false, true},
    {"CancelWhileFilesAreCopied", {}, 1, true, true, {}, 40, L"Installing", VexaInstaller::ErrorCode::Cancelled,
     INSTALLSTATE_UNKNOWN, INSTALLSTATE_UNKNOWN, false, false, true},
    {"CancelLateInAnUpgrade", 1, 2, true, false, {}, 32, L"Updating", VexaInstaller::ErrorCode::Cancelled,
     INSTALLSTATE_DEFAULT, INSTALLSTATE_UNKNOWN, true, false, true},
    {"ForcedFailure", {}, 1, true, false, {{L"WINSIMFAILACTION", L"InstallFiles", false}}, -1, L"Installing",
     0x2FD06BA, INSTALLSTATE_UNKNOWN, INSTALLSTATE_UNKNOWN, false, false, true},
    {"ForcedWriteFailureIsLackOfSpace", 1, 1, true, true,
     {{L"WINSIMFAILACTION", L"InstallFiles", false}, {L"WINSIMFAILERROR", L"1711", false}}, -1, L"Modifying",
     VexaInstaller::ErrorCode::InsufficientDiskSpace, INSTALLSTATE_DEFAULT, INSTALLSTATE_UNKNOWN, true, false, true},
    {"RestartNeeded", {}, 1, true, false, {{L"WINSIMREBOOT", L"1", false}}, -1, L"Installing",
     VexaInstaller::ErrorCode::RebootRequired, INSTALLSTATE_DEFAULT, INSTALLSTATE_UNKNOWN, true, false, false},
};

class MsiInstallationRuns : public MsiInstallation, public ::testing::WithParamInterface<RunCase> {};

TEST_P(MsiInstallationRuns, TheMachineAndTheOutcomeAreTheRunsOwn)
{
    const RunCase& c = GetParam();
    // The earlier version gets its Core feature alone, so a row that selects Extra as well is a
    // modification and not a repeated installation.
    if (c.installedBefore)
        Preinstall(*c.installedBefore, L"ADDLOCAL=Core");
    Cache(c.cached);
    probe_ = c.probe;
    logic_test::LogCapture log(machine_);
    auto logic = Logic(c.core, c.extra);
    auto operation = Operation(logic);
    // The progress callback needs the same power management object that Execute guards, otherwise
    // it could not see the restart being held off.
    progress_.power = logic->GetPowerManagement();
    // Zero cancels before Execute, so the event is already set when the control begins; a positive
    // value is left to the progress callback.
    if (c.cancelFrom == 0)
        operation->Cancel();
    else if (c.cancelFrom > 0) {
        progress_.cancel = operation.get();
        progress_.cancelFrom = static_cast<uint32_t>(c.cancelFrom);
    }
    // Taken after the preinstallation, the caching and the context, so that the comparison shows
    // just what the run itself did.
    const auto before = Snapshot();

    const Common::Error error = Run(*operation);

    // The error's code is read only when there is an error; success counts as 0, as in the table,
    // and the description is printed on a mismatch.
    EXPECT_EQ(error.IsEmpty() ? 0u : error.GetCode(), c.error) << Core::ConvertToUtf8(error.GetDescription());
    EXPECT_EQ(State(kV1), c.v1);
    EXPECT_EQ(State(kV2), c.v2);
    EXPECT_EQ(Installed("core.txt"), c.coreFile);
    EXPECT_EQ(Installed("extra/title.txt"), c.extraFile);
    if (c.machineUnchanged) {
        EXPECT_EQ(Changed(before, Snapshot()), std::vector<std::string>{});
    }
    // The stage shows the mode's text first, and "Rolling back" only when
    // the run rolled back.
    ASSERT_FALSE(progress_.stages.empty());
    // Stage 3 carries the mode's text and stage 4 the text for rolling back.
    EXPECT_EQ(progress_.stages.front(), std::make_pair(3, std::wstring(c.modeText)));
    // A run cancelled before it starts leaves the machine unchanged with nothing to undo, so it
    // ends on stage 3, while CancelWhileFilesAreCopied ends on stage 4.
    const bool rolledBack = c.machineUnchanged && c.cancelFrom != 0;
    EXPECT_EQ(progress_.stages.back().first, rolledBack ? 4 : 3);
    // The hold is noted inside SetProgress, so it is not expected of a run that was cancelled
    // before it could make progress.
    if (c.cancelFrom != 0) {
        EXPECT_TRUE(progress_.rebootHeldOff);
    }
    // Holds for failed and cancelled runs too: the guard's block in Execute is left by an
    // exception as well as by a return.
    EXPECT_FALSE(logic->GetPowerManagement()->IsRebootPrevented());
    EXPECT_FALSE(button_.calls.empty());
    EXPECT_TRUE(log.Contains("installation mode: '" + Core::ConvertToUtf8(c.modeText) + "'."));
    EXPECT_TRUE(fs::exists(machine_.Path("drive_c/logs/msi/engine.msi.log")));
}

INSTANTIATE_TEST_SUITE_P(All, MsiInstallationRuns, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MsiInstallation, NoValueCanAddAPropertyAndHiddenValuesStayOutOfTheLogs)
{
    // Without escaping, the quote would end the value and ADDLOCAL would
    // bring the feature "Extra" in; the escaped value arrives whole.
    const std::wstring value = L"it's \"quoted\" ADDLOCAL=\"Core,Extra\" and \"\" more";
    probe_ = {{L"AGENT_SECRET", value, true}};
    Cache(1);
    logic_test::LogCapture log(machine_);
    // Extra is not selected, so its file could appear only if the text inside the value were taken
    // as a property of its own.
    auto operation = Operation(Logic(true, false));

    const Common::Error error = Run(*operation);

    ASSERT_TRUE(error.IsEmpty()) << Core::ConvertToUtf8(error.GetDescription());
    // Comparing the registry value with the original proves that escaping neither lost nor doubled
    // a quote on the way through the command line.
    EXPECT_EQ(RegistryText(L"Secret"), value);
    EXPECT_TRUE(Installed("core.txt"));
    EXPECT_FALSE(Installed("extra/title.txt"));
    EXPECT_TRUE(log.Contains("name: 'AGENT_SECRET', value: '*****'."));
    EXPECT_TRUE(log.Contains("Generator 'MISSING' is not found."));
    const std::string msiLog = FileText(machine_.Path("drive_c/logs/msi/engine.msi.log"));
    // Searching for a single word of the value, not the whole of it, also finds a copy in which
    // the quotes were escaped.
    for (const std::string& text : {log.Text(), msiLog}) {
        EXPECT_EQ(text.find("quoted"), std::string::npos);
    }
}

// The package hides its own secret only; a hidden value that it does not
// name is added to MsiHiddenProperties, which keeps the package's list.
TEST_F(MsiInstallation, HiddenValuesThePackageDoesNotNameStayOutOfItsLog)
{
    // Three cases in one run: a hidden value that the package lists itself, a hidden value that it
    // does not list, and an open one that must stay readable.
    probe_ = {{L"AGENT_SECRET", L"agent-s3cret", true},
              {L"ACCOUNT_TOKEN", L"token-s3cret", true},
              {L"AGENT_MODE", L"open", false}};
    Cache(1);
    auto operation = Operation(Logic(true, false));
    const std::wstring line = operation->GenerateCommandLine(L"engine.msi");
    // The package's own name comes first and the added one after it. AGENT_MODE is missing because
    // it is not hidden.
    const std::wstring tail = L" MsiHiddenProperties=\"AGENT_SECRET;ACCOUNT_TOKEN\"";
    // Without this check a shorter line would make the unsigned subtraction below wrap around, and
    // substr would throw instead of giving a readable failure.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << Core::ConvertToUtf8(line);

    const Common::Error error = Run(*operation);

    ASSERT_TRUE(error.IsEmpty()) << Core::ConvertToUtf8(error.GetDescription());
    EXPECT_EQ(RegistryText(L"Secret"), L"agent-s3cret");
    const std::string msiLog = FileText(machine_.Path("drive_c/logs/msi/engine.msi.log"));
    // Both secrets contain s3cret, so one search covers them. The masked line expected next shows
    // that the property did reach the Windows Installer and was not simply dropped.
    EXPECT_EQ(msiLog.find("s3cret"), std::string::npos);
    EXPECT_NE(msiLog.find("Property(S): ACCOUNT_TOKEN = **********"), std::string::npos);
    EXPECT_NE(msiLog.find("Property(S): AGENT_MODE = open"), std::string::npos);
}

TEST_F(MsiInstallation, APackageWithNothingToDoIsSkippedWithoutARun)
{
    Cache(1);
    logic_test::LogCapture log(machine_);
    // With neither feature selected and nothing installed, the mode is None and Execute returns
    // after its first log lines.
    auto operation = Operation(Logic(false, false));
    const auto before = Snapshot();

    EXPECT_TRUE(Run(*operation).IsEmpty());

    EXPECT_EQ(Changed(before, Snapshot()), std::vector<std::string>{});
    // No factory, no stage and no MSI log together show that the run stopped before the command
    // line, the adapter and the control.
    EXPECT_EQ(factoriesMade_, 0);
    EXPECT_TRUE(progress_.stages.empty());
    EXPECT_FALSE(fs::exists(machine_.Path("drive_c/logs/msi/engine.msi.log")));
    // None has no text of its own, so the default "Installing" is logged just before the message
    // about skipping.
    EXPECT_TRUE(log.Contains("installation mode: 'Installing'."));
    EXPECT_TRUE(log.Contains("Nothing to install from this package. Skipped."));
}

TEST_F(MsiInstallation, OneOperationPerPackageInNameOrderFromTheCacheFolder)
{
    Cache(1, "zeta.msi");
    Cache(1, "alpha.msi");
    logic_test::LogCapture log(machine_);
    // zeta.msi comes first both in the cache calls and in the specification, so alpha before zeta
    // in the result cannot be the order in which they were given.
    auto logic = Logic(false, false, L"FEATURES", {L"zeta.msi", L"alpha.msi"});
    const auto operations = VexaInstaller::CreateInstallMsiOperations(logic, &progress_, std::make_shared<Answers>(),
                                                                      std::make_shared<EnterpriseInstaller::Msi::NullCancelHandler>());
    ASSERT_EQ(operations.size(), 2u);
    // No feature is selected, so running an operation installs nothing and just logs its package
    // path; the order of these lines in the log is the order of the operations.
    for (const auto& operation : operations) {
        EXPECT_EQ(operation->GetName(), "InstallMsiOperation");
        EXPECT_TRUE(Run(*operation).IsEmpty());
    }
    const std::string text = log.Text();
    const size_t alpha = text.find("package path: '" + machine_.DrivePath("cache\\alpha.msi") + "'.");
    const size_t zeta = text.find("package path: '" + machine_.DrivePath("cache\\zeta.msi") + "'.");
    ASSERT_NE(alpha, std::string::npos);
    ASSERT_NE(zeta, std::string::npos);
    EXPECT_LT(alpha, zeta);
}

TEST_F(MsiInstallation, MissingCacheFolderSettingIsTheSpecificationsError)
{
    // The unit exists but lacks settings.cacheDirectory, so the lookup fails on the property and
    // not on the unit.
    auto specification = MakeSpecification({MakeUnit(L"installationFiles", {})});
    auto logic = std::make_shared<logic_test::SpecificationLogic>(specification, specification);
    try {
        VexaInstaller::CreateInstallMsiOperations(logic, &progress_, std::make_shared<Answers>(),
                                                  std::make_shared<EnterpriseInstaller::Msi::NullCancelHandler>());
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        // The code also shows the order of the steps: this context was given no packages, yet the
        // error is about the setting, which is read before the repository.
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::PropertyNotFound);
    }
}

}  // namespace

namespace {

// While one installation runs (held inside the UI handler's progress
// callback), a second operation on another thread meets the Windows
// Installer's refusal (1618) and fails with the installer's own error; the
// running one goes on as if alone and keeps its log.
TEST_F(MsiInstallation, ASecondInstallationWhileOneRunsFailsAsAlreadyRunning)
{
    Cache(1);
    // Both contexts are built before the first run starts, so the second operation also sees a
    // product that is not installed and sets out to install it.
    auto first = Operation(Logic(true, false));
    // The second run reports to its own progress and button, which keeps its stages apart from
    // those of the first.
    Progress otherProgress;
    CancelButton otherButton;
    auto second = std::make_shared<VexaInstaller::InstallMsiOperation>(
        Logic(true, false), L"engine.msi", machine_.DrivePathW("cache\\engine.msi"), &otherProgress,
        std::make_shared<Answers>(), std::make_shared<VexaInstaller::InstallationCancelController>(&otherButton));
    Common::Error refused;
    bool ran = false;
    progress_.once = [&] {
        std::thread other([&] {
            refused = Run(*second);
            ran = true;
        });
        // Joining inside the callback keeps the first installation waiting until the second has
        // ended. It also makes refused and ran readable afterwards without a lock.
        other.join();
    };

    const Common::Error error = Run(*first);

    EXPECT_TRUE(error.IsEmpty()) << Core::ConvertToUtf8(error.GetDescription());
    // If no percentage had been reported, the hook would not have run and refused would still be
    // the default error, so the checks below would mean nothing.
    ASSERT_TRUE(ran);
    EXPECT_EQ(refused.GetCode(), VexaInstaller::ErrorCode::AnotherInstallationInProgress);
    EXPECT_EQ(refused.GetDescription(), L"Another installation is already in progress.");
    EXPECT_EQ(State(kV1), INSTALLSTATE_DEFAULT);
    EXPECT_TRUE(Installed("core.txt"));
    // Both operations have the same log path, engine.msi.log. The first run's product code must
    // still be in the file, and the text of the refusal must not.
    const std::string log = FileText(machine_.Path("drive_c/logs/msi/engine.msi.log"));
    EXPECT_NE(log.find("Property(S): ProductCode = {E0000000-0000-4000-8000-000000000001}"), std::string::npos);
    EXPECT_EQ(log.find("Another installation is in progress"), std::string::npos);
    // The refused run still told its own stage what it was doing.
    ASSERT_FALSE(otherProgress.stages.empty());
    EXPECT_EQ(otherProgress.stages.front(), std::make_pair(3, std::wstring(L"Installing")));
    // Once the first has ended, the same operation's package installs again
    // without a refusal: the lock went with the run.
    Preinstall(2, L"");
    // Had the first run left its lock behind, the direct installation would have been refused with
    // 1618 and version 2 would not be installed.
    EXPECT_EQ(State(kV2), INSTALLSTATE_DEFAULT);
}

}  // namespace
