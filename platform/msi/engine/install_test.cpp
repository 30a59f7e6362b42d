/*
 * Runs whole installations through MsiInstallProductW on the fixture's simulated machine and
 * checks what they leave behind. The Engine fixture registers one Recorder as both the string and
 * the record handler, so a run's messages, error numbers and answers pass through it. Install
 * empties the recorded messages and starts a run; the tests then compare the result code with the
 * messages, files, registry, product state and log. A cancel rule or hook must be set on the
 * recorder before Install, and Install does not reset it, so it carries over into the next run.
 * The rollback tests compare snapshots of the machine taken before and after.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <msiquery.h>
#include <windows.h>

#include "testsupport/host_path.h"
#include "msi/msi_test_util.h"
#include "win32/file_paths.h"
#include "testsupport/machine_fixture.h"
#include "winsim/msi_control.h"

namespace {

namespace fs = std::filesystem;
using msitest::Package;
using msitest::Wide;

using msitest::kV1;
// Version 2 has a product code of its own, so installing it over version 1 is a major upgrade: a
// new product goes in and the old one is removed.
const std::wstring kV2 = L"{E0000000-0000-4000-8000-000000000002}";
// Relative to the machine's root, where drive_c stands for drive C. The closing slash lets Exists
// append a name directly.
const std::string kFolder = "drive_c/Program Files (x86)/Engine Agent/";
const wchar_t* kKey = L"Software\\Test Maker\\Engine Agent";

// One message with its type split up: the kind is the high byte, the flags are the low 24 bits. An
// error sent as 0x01000010 gives kind 0x01000000 and flags 0x10.
struct Seen {
    UINT kind;
    UINT flags;
    std::wstring text;
};

// Records every message; answers Cancel to the one that matches the cancel
// rule, and runs a hook at the first action start.
struct Recorder {
    std::vector<Seen> messages;
    std::vector<int> errorNumbers;
    // Kinds have their low 24 bits clear, so this value equals none of them and the rule stays off
    // until a test sets it.
    UINT cancelKind = ~0u;
    std::wstring cancelText;  // the text must contain it
    // Counted down by OnString. After the cancel it goes below zero, so one setting cancels one
    // message.
    int cancelAt = 1;         // the n-th matching message
    // Runs inside the message handler, so the installation stands still, with its lock held, until
    // the hook returns.
    std::function<void()> atFirstAction;
    // The thread that builds the recorder, which is also the one the tests call Install on.
    std::thread::id owner = std::this_thread::get_id();

    int OnString(UINT type, LPCWSTR text)
    {
        // The handlers belong to the whole process, so an installation on a second thread reaches
        // them too. Turning its messages away keeps them out of the counts and keeps two threads
        // from changing the vectors at once.
        if (std::this_thread::get_id() != owner)
            return 0;
        const UINT kind = type & 0xFF000000u;
        messages.push_back({kind, type & 0xFFFFFFu, text != nullptr ? text : L"<null>"});
        if (kind == INSTALLMESSAGE_ACTIONSTART && atFirstAction) {
            // Taken out and cleared before the call, so the hook runs once even if another action
            // starts meanwhile. The explicit nullptr is needed because a moved-from std::function
            // may still hold something.
            auto hook = std::move(atFirstAction);
            atFirstAction = nullptr;
            hook();
        }
        // The order of the tests matters: the count drops only for a message whose kind and text
        // both match. With cancelText "File: " and cancelAt 2, the first file takes it to 1 and
        // the second to 0, which cancels.
        if (kind == cancelKind && messages.back().text.find(cancelText) != std::wstring::npos && --cancelAt == 0)
            return IDCANCEL;
        // 0 leaves an error unanswered, so the engine's own handling decides; 1 is IDOK and lets
        // the run go on.
        return kind == INSTALLMESSAGE_ERROR ? 0 : 1;
    }
    // An empty part is found in every text, so the default counts all messages of the kind.
    size_t Count(UINT kind, const std::wstring& part = L"") const
    {
        size_t n = 0;
        for (const auto& m : messages)
            n += m.kind == kind && m.text.find(part) != std::wstring::npos;
        return n;
    }
};

int WINAPI StringHandler(LPVOID context, UINT type, LPCWSTR text)
{
    return static_cast<Recorder*>(context)->OnString(type, text);
}

int WINAPI RecordHandler(LPVOID context, UINT type, MSIHANDLE record)
{
    auto* recorder = static_cast<Recorder*>(context);
    // Without the thread check, the error 1500 of a refused second installation would be listed
    // among the first one's errors.
    if (std::this_thread::get_id() == recorder->owner)
        recorder->errorNumbers.push_back(MsiRecordGetInteger(record, 1));
    (void)type;
    return 0;  // the string handler hears it too
}

class Engine : public testsupport::MachineTest {
protected:
    // The handlers and the log are settings of the process and hold a pointer to recorder_, so
    // TearDown has to unset them before the fixture goes away.
    void SetUp() override
    {
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        MsiSetExternalUIW(StringHandler, 0x7FFF, &recorder_);
        MsiSetExternalUIRecord(RecordHandler, INSTALLLOGMODE_ERROR, &recorder_, nullptr);
        MsiEnableLogW(0x1FDF, Wide(machine_.DrivePath("install.log")).c_str(), 0);
    }
    void TearDown() override
    {
        MsiSetExternalUIW(nullptr, 0, nullptr);
        MsiSetExternalUIRecord(nullptr, 0, nullptr, nullptr);
        MsiEnableLogW(0, nullptr, 0);
    }

    // Clears what the last run recorded, but leaves cancelKind, cancelText, cancelAt and
    // atFirstAction as the test set them.
    UINT Install(const std::string& package, const std::wstring& commandLine = L"")
    {
        recorder_.messages.clear();
        recorder_.errorNumbers.clear();
        return MsiInstallProductW(testsupport::HostPathW(Package(package)).c_str(), commandLine.c_str());
    }
    bool Exists(const std::string& relative) const { return fs::exists(machine_.Path(kFolder + relative)); }
    // The buffer holds 127 characters and the terminator. A longer value fails the call and reads
    // as "<unknown>", just like a product that is not installed.
    std::wstring Info(const std::wstring& product, const wchar_t* attribute)
    {
        wchar_t value[128];
        DWORD size = 128;
        if (MsiGetProductInfoW(product.c_str(), attribute, value, &size) != ERROR_SUCCESS)
            return L"<unknown>";
        return value;
    }
    std::wstring RegistryText(const wchar_t* key, const wchar_t* name)
    {
        HKEY handle = nullptr;
        // Asks for the 32-bit registry view. Without the flag a 64-bit caller would look in the
        // other view and miss the package's values.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &handle) != ERROR_SUCCESS)
            return L"<missing>";
        BYTE data[512];
        DWORD size = sizeof data, type = 0;
        const LSTATUS status = RegQueryValueExW(handle, name, nullptr, &type, data, &size);
        RegCloseKey(handle);
        if (status != ERROR_SUCCESS)
            return L"<missing>";
        // Puts the number together from little-endian bytes and marks it with #, so the number 7
        // (bytes 07 00 00 00) reads as "#7" and cannot pass for the text "7".
        if (type == REG_DWORD)
            return L"#" + std::to_wstring(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
        std::wstring text;
        // Joins byte pairs into little-endian 16-bit units and skips zero units, which drops the
        // terminator: 31 00 2E 00 00 00 gives "1.". An odd last byte is ignored.
        for (DWORD i = 0; i + 1 < size; i += 2)
            if (data[i] | data[i + 1])
                text += static_cast<wchar_t>(data[i] | data[i + 1] << 8);
        return text;
    }
    // Every file of the machine with its bytes, and every folder of its drive;
    // lock files (empty, they only guard the state), the machine's identity
    // (made on its first use) and the log are left out.
    std::map<std::string, std::string> Snapshot() const
    {
        std::map<std::string, std::string> state;
        for (const auto& entry : fs::recursive_directory_iterator(machine_.Root())) {
            const std::string relative = fs::relative(entry.path(), machine_.Root()).string();
            if (entry.path().extension() == ".lock" || relative == "drive_c/install.log" || relative == "machine-sid")
                continue;
            if (entry.is_directory()) {
                // Folders count only on the drive: the execution lock creates the msi folder
                // during a run, which would otherwise show up as a difference. The added slash
                // tells a folder from an empty file.
                if (relative.rfind("drive_c", 0) == 0)
                    state[relative + "/"] = "";
            } else {
                state[relative] = msitest::FileBytes(entry.path().string());
            }
        }
        return state;
    }
    std::string Log() const { return msitest::FileBytes(machine_.Path("drive_c/install.log")); }

    Recorder recorder_;
};

TEST_F(Engine, FreshInstallPlacesFilesRegistryAndProduct)
{
    // Inside a quoted value a doubled quote stands for one quote, so the secret arrives as p@ss
    // "word", which the registry check below confirms.
    ASSERT_EQ(Install("engine_v1.msi", L"AGENT_SECRET=\"p@ss \"\"word\"\"\" INSTALLLEVEL=1"), ERROR_SUCCESS);
    EXPECT_EQ(msitest::FileBytes(machine_.Path(kFolder + "core.txt")),
              msitest::FileBytes(std::string(MSI_TESTDATA) + "/core.txt"));
    EXPECT_TRUE(Exists("tools/tools.txt"));
    EXPECT_FALSE(Exists("extra"));
    EXPECT_EQ(RegistryText(kKey, L"Version"), L"1.0.0");
    EXPECT_EQ(RegistryText(kKey, L"Secret"), L"p@ss \"word\"");
    EXPECT_EQ(Info(kV1, INSTALLPROPERTY_VERSIONSTRING), L"1.0.0");
    EXPECT_EQ(Info(kV1, INSTALLPROPERTY_PUBLISHER), L"Test Maker");
    EXPECT_EQ(MsiQueryFeatureStateW(kV1.c_str(), L"Tools"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(MsiQueryFeatureStateW(kV1.c_str(), L"Extra"), INSTALLSTATE_ABSENT);
    // A product code has 38 characters with its braces; the last place is for the terminator.
    wchar_t related[39];
    EXPECT_EQ(MsiEnumRelatedProductsW(L"{5C0D9A10-7E21-4C55-9B0A-3F1E2D4C6A80}", 0, 0, related), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(related), kV1);

    // The messages: initialize first, terminate last, the three common data,
    // the standard actions in order, one action data per file, three
    // forward resets (script, execution, commit).
    const auto& m = recorder_.messages;
    // An assertion rather than an expectation, because the lines below index into the list and
    // would read past its end.
    ASSERT_GE(m.size(), 10u);
    EXPECT_EQ(m.front().kind, static_cast<UINT>(INSTALLMESSAGE_INITIALIZE));
    EXPECT_EQ(m.back().kind, static_cast<UINT>(INSTALLMESSAGE_TERMINATE));
    // Field 1 of common data tells what it carries: 0 the language and code page, 1 the caption, 2
    // whether the Cancel button is shown.
    EXPECT_EQ(m[1].text, L"1: 0 2: 1033 3: 1252 ");
    EXPECT_EQ(m[2].text, L"1: 1 2: Engine Agent ");
    EXPECT_EQ(m[3].text, L"1: 2 2: 1 ");
    std::vector<std::wstring> order;
    // Cuts the action's name out of the text. In "Action 10:20:30: INSTALL. " the first colon
    // followed by a space is at 15 and the full stop at 24, so 7 characters from 17 on give
    // INSTALL. The colons in the time have no space after them and do not match.
    for (const auto& s : m)
        if (s.kind == INSTALLMESSAGE_ACTIONSTART)
            order.push_back(s.text.substr(s.text.find(L": ") + 2, s.text.find(L'.') - s.text.find(L": ") - 2));
    const std::vector<std::wstring> expected = {L"INSTALL", L"FindRelatedProducts", L"LaunchConditions"};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), order.begin())) << order.size();
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_ACTIONDATA, L"File: core.txt,  Directory: C:\\Program Files (x86)\\"),
              1u);
    // In a progress message a 0 in field 1 is a reset, which starts a new count of ticks.
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_PROGRESS, L"1: 0 2: "), 3u);
    // Field 3 is the direction, 0 for forward; field 4 is 1 while the script is being generated.
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_PROGRESS, L" 3: 0 4: 1 "), 1u);  // script generation
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_INFO, L"INSTALL. Return value 1."), 1u);

    // The log: the property dump with the hidden property masked, and the
    // secret nowhere.
    const std::string log = Log();
    EXPECT_NE(log.find("Property(S): AGENT_SECRET = **********"), std::string::npos);
    EXPECT_NE(log.find("Property(S): ProductVersion = 1.0.0"), std::string::npos);
    // Searched over the whole log, so the value must not slip out through another line either,
    // such as the command line or a registry message.
    EXPECT_EQ(log.find("p@ss"), std::string::npos);
}

TEST_F(Engine, FeaturesAreAddedRemovedAndTheProductRemoved)
{
    ASSERT_EQ(Install("engine_v1.msi"), ERROR_SUCCESS);
    // ADDLOCAL on an installed product adds to it: Tools was not named and has to stay.
    ASSERT_EQ(Install("engine_v1.msi", L"ADDLOCAL=Extra"), ERROR_SUCCESS);
    EXPECT_TRUE(Exists("extra/title.txt"));
    EXPECT_TRUE(Exists("tools/tools.txt"));
    EXPECT_EQ(RegistryText(L"Software\\Test Maker\\Engine Agent\\Extra", L"Count"), L"#7");
    EXPECT_EQ(MsiQueryFeatureStateW(kV1.c_str(), L"Extra"), INSTALLSTATE_LOCAL);

    // Removing some of the features is maintenance: Core and the product's registration must
    // survive it.
    ASSERT_EQ(Install("engine_v1.msi", L"REMOVE=Tools,Extra"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists("tools"));
    EXPECT_FALSE(Exists("extra"));
    EXPECT_TRUE(Exists("core.txt"));
    EXPECT_EQ(RegistryText(L"Software\\Test Maker\\Engine Agent\\Extra", L"Count"), L"<missing>");
    EXPECT_EQ(MsiQueryFeatureStateW(kV1.c_str(), L"Tools"), INSTALLSTATE_ABSENT);
    EXPECT_EQ(MsiQueryFeatureStateW(kV1.c_str(), L"Core"), INSTALLSTATE_LOCAL);

    // Reinstalling puts back a damaged file.
    std::ofstream(machine_.Path(kFolder + "core.txt")) << "damaged";
    ASSERT_EQ(Install("engine_v1.msi", L"REINSTALL=Core"), ERROR_SUCCESS);
    EXPECT_EQ(msitest::FileBytes(machine_.Path(kFolder + "core.txt")),
              msitest::FileBytes(std::string(MSI_TESTDATA) + "/core.txt"));

    ASSERT_EQ(Install("engine_v1.msi", L"REMOVE=ALL"), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(machine_.Path("drive_c/Program Files (x86)/Engine Agent")));
    EXPECT_EQ(RegistryText(kKey, L"Version"), L"<missing>");
    EXPECT_EQ(MsiQueryProductStateW(kV1.c_str()), INSTALLSTATE_UNKNOWN);
    // Holds both when the product store was never made and when it is there but empty.
    EXPECT_FALSE(fs::exists(machine_.Path("msi/installed")) && !fs::is_empty(machine_.Path("msi/installed")));
}

TEST_F(Engine, AnUnknownFeatureFailsWithItsError)
{
    EXPECT_EQ(Install("engine_v1.msi", L"ADDLOCAL=Nothing"), ERROR_INSTALL_FAILURE);
    // The number is field 1 of the error record, kept by RecordHandler.
    EXPECT_EQ(recorder_.errorNumbers, std::vector<int>{2711});
    EXPECT_EQ(MsiQueryProductStateW(kV1.c_str()), INSTALLSTATE_UNKNOWN);
}

TEST_F(Engine, MajorUpgradeRemovesTheOlderVersion)
{
    // Extra is chosen here so that the check after the upgrade can show that the choice is not
    // carried over to version 2.
    ASSERT_EQ(Install("engine_v1.msi", L"ADDLOCAL=Core,Extra"), ERROR_SUCCESS);
    ASSERT_EQ(Install("engine_v2.msi"), ERROR_SUCCESS);
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_ACTIONDATA, L"Found application: " + kV1), 1u);
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_ACTIONDATA, L"Application: " + kV1 + L", Command line: REMOVE=ALL"), 1u);
    // Both versions use the same folder and registry key, so the old product's removal must not
    // take the new one's files and values with it.
    EXPECT_EQ(MsiQueryProductStateW(kV1.c_str()), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(Info(kV2, INSTALLPROPERTY_VERSIONSTRING), L"2.0.0");
    EXPECT_EQ(RegistryText(kKey, L"Version"), L"2.0.0");
    EXPECT_TRUE(Exists("core.txt"));
    EXPECT_FALSE(Exists("extra"));  // the new version installs its defaults

    // The older version cannot go over the newer one.
    EXPECT_EQ(Install("engine_v1.msi"), ERROR_INSTALL_FAILURE);
    // The refusal comes as an error message with the package's own text, and version 2 stays as it
    // was.
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_ERROR, L"A newer version is already installed."), 1u);
    EXPECT_EQ(Info(kV2, INSTALLPROPERTY_VERSIONSTRING), L"2.0.0");
}

// Windows removes an older version through its cached package: when that
// copy is gone the upgrade fails with 1714 (system error 1612) and leaves the
// older version installed; put back, the same upgrade succeeds.
TEST_F(Engine, MajorUpgradeNeedsTheCachedPackageOfTheOlderVersion)
{
    ASSERT_EQ(Install("engine_v1.msi"), ERROR_SUCCESS);
    // Read while version 1 is installed: it gives the cached copy's path and the product name that
    // the expected error text contains.
    const auto installed = winsim::GetInstalledProduct(kV1);
    ASSERT_TRUE(installed.has_value());
    std::string cached;
    ASSERT_TRUE(winsim::ToHostPath(installed->localPackage.c_str(), cached));
    // Kept in memory so that the very same package can be put back for the second attempt.
    const std::string bytes = msitest::FileBytes(cached);
    fs::remove(cached);

    EXPECT_EQ(Install("engine_v2.msi"), ERROR_INSTALL_FAILURE);
    EXPECT_EQ(recorder_.errorNumbers, std::vector<int>{1714});
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_ERROR, L"The older version of " + installed->name +
                                                        L" cannot be removed. Contact your technical support group. "
                                                        L"System Error 1612."),
              1u);
    EXPECT_EQ(MsiQueryProductStateW(kV1.c_str()), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(MsiQueryProductStateW(kV2.c_str()), INSTALLSTATE_UNKNOWN);

    // The temporary stream closes at the end of the statement, so the package is complete on disk
    // before the next run opens it.
    std::ofstream(cached, std::ios::binary) << bytes;
    EXPECT_EQ(Install("engine_v2.msi"), ERROR_SUCCESS);
    EXPECT_EQ(MsiQueryProductStateW(kV1.c_str()), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiQueryProductStateW(kV2.c_str()), INSTALLSTATE_DEFAULT);
}

// The standard action ScheduleReboot asks for a restart: its condition
// decides, so a package can ask only when it is first installed.
TEST_F(Engine, ScheduleRebootEndsTheRunWithRestartRequired)
{
    const std::string package = machine_.Path("drive_c/restart.msi");
    // The test edits the package, so it works on a copy and leaves the shared test data as it is.
    fs::copy_file(Package("engine_v1.msi"), package);
    {
        // The inner block ends the lifetime of both handles before the installation opens the same
        // file.
        msitest::Handle database;
        ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(package).c_str(), MSIDBOPEN_TRANSACT, database.Out()), ERROR_SUCCESS);
        msitest::Handle view;
        ASSERT_EQ(MsiDatabaseOpenViewW(database.Get(),
                                       L"INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
                                       L"VALUES ('ScheduleReboot', 'NOT Installed', 6650)",
                                       view.Out()),
                  ERROR_SUCCESS);
        ASSERT_EQ(MsiViewExecute(view.Get(), 0), ERROR_SUCCESS);
        // A database opened for transactions drops its changes on closing unless they are
        // committed; the new row would then never reach the installation.
        ASSERT_EQ(MsiDatabaseCommit(database.Get()), ERROR_SUCCESS);
    }
    EXPECT_EQ(MsiInstallProductW(testsupport::HostPathW(package).c_str(), L""), ERROR_SUCCESS_REBOOT_REQUIRED);
    EXPECT_EQ(MsiQueryProductStateW(kV1.c_str()), INSTALLSTATE_DEFAULT);
    // Installed now: the maintenance run does not ask again.
    EXPECT_EQ(MsiInstallProductW(testsupport::HostPathW(package).c_str(), L""), ERROR_SUCCESS);
}

// One point at which the user cancels. The kind, text and count are copied into the recorder's
// cancel rule.
struct CancelCase {
    const char* name;
    bool upgrade;  // version 1 is installed first and version 2 cancelled
    UINT kind;
    const wchar_t* text;
    int at;
};
// The points run from before any change, through file copying and registry writing, to late in the
// run. Where a message comes more than once, the count picks one: SecondFileCopied cancels when
// one file is already in place, so there is something to undo.
const CancelCase kCancelCases[] = {
    {"FirstActionStart", false, INSTALLMESSAGE_ACTIONSTART, L"INSTALL", 1},
    {"ScriptReset", false, INSTALLMESSAGE_PROGRESS, L"4: 1 ", 1},
    {"SecondFileCopied", false, INSTALLMESSAGE_ACTIONDATA, L"File: ", 2},
    {"RegistryWritten", false, INSTALLMESSAGE_ACTIONDATA, L"Key: ", 1},
    {"ProductRegistered", false, INSTALLMESSAGE_ACTIONSTART, L"PublishFeatures", 2},
    {"AfterOlderVersionRemoved", true, INSTALLMESSAGE_ACTIONSTART, L"InstallInitialize", 1},
    {"UpgradeFileCopied", true, INSTALLMESSAGE_ACTIONDATA, L"File: ", 1},
};

// Gets the machine, handlers and helpers from Engine and the case from the parameter interface.
class EngineCancel : public Engine, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(EngineCancel, RollsBackToTheMachineAsItWas)
{
    const CancelCase& c = GetParam();
    if (c.upgrade) {
        ASSERT_EQ(Install("engine_v1.msi", L"ADDLOCAL=ALL"), ERROR_SUCCESS);
    }
    // Taken after version 1 went in, so in the upgrade cases the rollback must bring back the
    // older version with all its files, not an empty machine.
    const auto before = Snapshot();
    recorder_.cancelKind = c.kind;
    recorder_.cancelText = c.text;
    recorder_.cancelAt = c.at;
    EXPECT_EQ(Install(c.upgrade ? "engine_v2.msi" : "engine_v1.msi"), ERROR_INSTALL_USEREXIT);
    const auto after = Snapshot();
    // The sizes and the loop work together: the loop finds entries that were added or changed, and
    // equal sizes then rule out that one went missing.
    EXPECT_EQ(before.size(), after.size());
    for (const auto& [path, bytes] : after) {
        // Looking up each path by itself lets a failure name the file instead of printing the
        // bytes of the whole machine.
        const auto found = before.find(path);
        EXPECT_TRUE(found != before.end()) << "left behind: " << path;
        if (found != before.end()) {
            EXPECT_TRUE(found->second == bytes) << "changed: " << path;
        }
    }
    // The closing line of the run gives 2 for the user's cancel, where a success gives 1.
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_INFO, L"INSTALL. Return value 2."), 1u);
    EXPECT_EQ(MsiQueryProductStateW(kV1.c_str()), c.upgrade ? INSTALLSTATE_DEFAULT : INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiQueryProductStateW(kV2.c_str()), INSTALLSTATE_UNKNOWN);
}

// The case name becomes part of the test's name, so it must be unique and made of letters and
// digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Points, EngineCancel, ::testing::ValuesIn(kCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, ForcedFailureSendsItsErrorAndRollsBack)
{
    const auto before = Snapshot();
    // The two properties name the action that is to fail and the error it reports.
    // WriteRegistryValues comes late enough for the rollback to have work to do.
    EXPECT_EQ(Install("engine_v1.msi", L"WINSIMFAILACTION=WriteRegistryValues WINSIMFAILERROR=1711"),
              ERROR_INSTALL_FAILURE);
    EXPECT_EQ(recorder_.errorNumbers, std::vector<int>{1711});
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_ERROR, L"Error 1711. "), 1u);
    // Direction 1 in field 3 means that the progress bar runs backward during the rollback.
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_PROGRESS, L" 3: 1 4: 0 "), 1u);  // the backward reset
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(MsiQueryProductStateW(kV1.c_str()), INSTALLSTATE_UNKNOWN);
}

TEST_F(Engine, RestartRequiredIsASuccessWithItsCode)
{
    // The restart code still counts as success: nothing is rolled back and the product stays
    // registered.
    EXPECT_EQ(Install("engine_v1.msi", L"WINSIMREBOOT=1"), ERROR_SUCCESS_REBOOT_REQUIRED);
    EXPECT_EQ(MsiQueryProductStateW(kV1.c_str()), INSTALLSTATE_DEFAULT);
}

TEST_F(Engine, ASecondInstallationWhileOneRunsIsRefused)
{
    UINT second = 0;
    // The hook runs while the first installation waits in its handler, so the lock is certainly
    // held. Joining the thread inside the hook means that second is written before the outer
    // Install returns.
    recorder_.atFirstAction = [&] {
        std::thread other([&] { second = MsiInstallProductW(testsupport::HostPathW(Package("engine_v2.msi")).c_str(), L""); });
        other.join();
    };
    EXPECT_EQ(Install("engine_v1.msi"), ERROR_SUCCESS);
    // The lock works within one process as well: each run opens the lock file for itself, and
    // flock treats separate opens as rivals.
    EXPECT_EQ(second, static_cast<UINT>(ERROR_INSTALL_ALREADY_RUNNING));
    // The refused run leaves the running one's log alone.
    EXPECT_NE(Log().find("=== Logging started"), std::string::npos);
    EXPECT_NE(Log().find("Property(S): ProductCode = {E0000000-0000-4000-8000-000000000001}"), std::string::npos);
    EXPECT_EQ(MsiQueryProductStateW(kV2.c_str()), INSTALLSTATE_UNKNOWN);
    // Once the first has ended, the next one runs.
    EXPECT_EQ(Install("engine_v2.msi"), ERROR_SUCCESS);
}

// The execution lock belongs to the machine, not to the process: msiexec
// started as another program of the machine while a run goes on is refused
// with 1618 as well, and leaves the running installation alone.
TEST_F(Engine, AnotherProgramsInstallationWhileOneRunsIsRefused)
{
    fs::create_directories(machine_.Path("drive_c/Windows/System32"));
    // The simulated machine needs a program file of its own at the path that the command line
    // names.
    fs::copy_file(WINSIM_MSIEXEC, machine_.Path("drive_c/Windows/System32/msiexec.exe"));
    DWORD exitCode = 0;
    recorder_.atFirstAction = [&] {
        // CreateProcessW may write to its command line, so this is a changeable string and is
        // passed through data().
        std::wstring line = L"C:\\Windows\\System32\\msiexec.exe /i \"" + testsupport::HostPathW(Package("engine_v2.msi")) + L"\" /qn";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // A failed assertion leaves only the lambda. The exit code then stays 0 and the check
        // after Install fails as well.
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
        // Waiting here keeps the first run inside its handler, so it cannot finish and free the
        // lock before the other program tries to take it.
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    };
    EXPECT_EQ(Install("engine_v1.msi"), ERROR_SUCCESS);
    EXPECT_EQ(exitCode, static_cast<DWORD>(ERROR_INSTALL_ALREADY_RUNNING));
    EXPECT_EQ(MsiQueryProductStateW(kV1.c_str()), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(MsiQueryProductStateW(kV2.c_str()), INSTALLSTATE_UNKNOWN);
    // With the lock free again, the other program installs.
    recorder_.atFirstAction = nullptr;
    EXPECT_EQ(Install("engine_v2.msi"), ERROR_SUCCESS);
    EXPECT_EQ(MsiQueryProductStateW(kV2.c_str()), INSTALLSTATE_DEFAULT);
}

TEST_F(Engine, QuotedValuesCannotAddProperties)
{
    // A value carrying a quote and a second assignment stays one value.
    ASSERT_EQ(Install("engine_v1.msi", L"AGENT_SECRET=\"a\"\" ADDLOCAL=\"\"Extra\""), ERROR_SUCCESS);
    // The outer quotes go and each doubled quote becomes one, so everything from a to Extra is the
    // secret's value and ADDLOCAL is never set.
    EXPECT_EQ(RegistryText(kKey, L"Secret"), L"a\" ADDLOCAL=\"Extra");
    EXPECT_FALSE(Exists("extra"));
    // In turn: a quote left open, a missing name, text after the closing quote, and no equals
    // sign. The command line is parsed before the lock is taken or the package opened, so nothing
    // is installed.
    for (const wchar_t* bad : {L"A=\"open", L"=x", L"A=\"x\"y", L"NAME"})
        EXPECT_EQ(Install("engine_v1.msi", bad), static_cast<UINT>(ERROR_INVALID_COMMAND_LINE));
    // Here the command line is fine; the code comes from the package that cannot be read.
    EXPECT_EQ(MsiInstallProductW(L"C:\\missing.msi", L""), static_cast<UINT>(ERROR_INSTALL_PACKAGE_OPEN_FAILED));
}

TEST_F(Engine, ScenarioInfoMessagesReachTheHandlerWithTheirAnswers)
{
    // Each line names an action, then a tab, then the message to send there. The comment line must
    // produce no message.
    std::ofstream(machine_.Path("drive_c/scenario.txt"))
        << "InstallFiles\t{046DFE71-CFD3-42ae-8747-FC244DDF8B50} disk [C:] is slow\n"
        << "# a comment\n"
        << "RegisterProduct\tsecond message\n";
    ASSERT_EQ(Install("engine_v1.msi", L"WINSIMSCENARIO=C:\\scenario.txt"), ERROR_SUCCESS);
    // The brackets have to arrive as written: [C:] must not be taken for a property to fill in.
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_INFO, L"{046DFE71-CFD3-42ae-8747-FC244DDF8B50} disk [C:] is slow"), 1u);
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_INFO, L"second message"), 1u);
    // The 1 is what OnString returns for a message that is neither an error nor the one to cancel.
    EXPECT_NE(Log().find("Info answer: 1"), std::string::npos);

    // An answer of Cancel to a custom action's message ends the run.
    std::ofstream(machine_.Path("drive_c/scenario.txt")) << "InstallFiles\tstop here\n";
    recorder_.cancelKind = INSTALLMESSAGE_INFO;
    recorder_.cancelText = L"stop here";
    // cancelAt is still 1, because the first run had no cancel kind set and so never counted down.
    EXPECT_EQ(Install("engine_v2.msi", L"WINSIMSCENARIO=C:\\scenario.txt"), ERROR_INSTALL_USEREXIT);
}

TEST_F(Engine, OutOfDiskSpacePromptCancelsOrGoesOn)
{
    // cancelText is left empty and so fits any text: the first disk space prompt is cancelled.
    recorder_.cancelKind = INSTALLMESSAGE_OUTOFDISKSPACE;
    EXPECT_EQ(Install("engine_v1.msi", L"WINSIMOUTOFDISKSPACE=1"), ERROR_INSTALL_USEREXIT);
    EXPECT_EQ(recorder_.Count(INSTALLMESSAGE_OUTOFDISKSPACE, L"Out of disk space"), 1u);
    // Switches the rule off, so OnString answers the same prompt with 1, which is IDOK, and the
    // run goes on to the end.
    recorder_.cancelKind = ~0u;
    EXPECT_EQ(Install("engine_v1.msi", L"WINSIMOUTOFDISKSPACE=1"), ERROR_SUCCESS);  // answered OK
}

}  // namespace
