/*
 * Tests for the settings objects and operations that resolve an installation's ESX server, target
 * folder, cache folder, language and disk space. Most tests build specification units in memory,
 * wrap them in a settings object or a logic object, act through that, and then read the properties
 * from the unit itself, which shows that the values reach the shared specification. Operations get
 * that logic object and are run through Execute with a handler built from null pointers. Tests
 * that touch folders, environment variables or the log run on the test support's machine object.
 * Blocks that need simulated process bitness, forced shell failures or private folders are
 * compiled only outside Windows.
 */
#include "logic/installation_settings.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <string>

#include "domain/common_app_data.h"
#include "domain/disk_usage.h"
#include "domain/path_functions.h"
#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "logic/error_codes.h"
#include "system/system_utils.h"
#include "logic_test_util.h"
#include "settings_test_util.h"
#include "testsupport/environment.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"
#ifndef _WIN32
#include "winsim/shell_control.h"
#endif

namespace {

using logic_test::MakeSpecification;
using logic_test::MakeUnit;

// Leaves out the thumbprint property on purpose: the thumbprint test uses this unit as the one
// that cannot store it.
EnterpriseInstaller::SpecificationUnitPtr EsxUnit(const std::wstring& host, const std::wstring& user,
                                                  const std::wstring& password)
{
    return MakeUnit(L"agentForEsx", {{"settings.esxServer.host", host},
                                     {"settings.esxServer.user", user},
                                     {"settings.esxServer.password", password}});
}

// The password property is present but empty, so a test can write it later. The language defaults
// to empty, which is the state that the language operation has to fill.
EnterpriseInstaller::SpecificationUnitPtr ProductUnit(const std::wstring& targetDir, const std::wstring& language = L"")
{
    return MakeUnit(L"product", {{"settings.targetDir", targetDir},
                                 {"settings.language", language},
                                 {"settings.antiTamperPassword", L""}});
}

EnterpriseInstaller::SpecificationUnitPtr FilesUnit(const std::wstring& cacheDirectory)
{
    return MakeUnit(L"installationFiles", {{"settings.cacheDirectory", cacheDirectory}});
}

// With the flag set, all three values are needed. With it clear, the server may be left out as a
// whole, but a host alone is still incomplete: the last row has "esx" without user and password
// and expects false.
TEST(ESXServerSettings, CompleteOnlyWithHostUserAndPassword)
{
    const struct {
        const char* name;
        const wchar_t* host;
        const wchar_t* user;
        const wchar_t* password;
        bool required;  // the credentials-required flag
        bool complete;
    } cases[] = {
        {"AllSet", L"esx", L"root", L"pw", true, true},     {"NoHost", L"", L"root", L"pw", true, false},
        {"NoUser", L"esx", L"", L"pw", true, false},        {"NoPassword", L"esx", L"root", L"", true, false},
        {"NotRequiredNoHost", L"", L"", L"", false, true},  {"NotRequiredHostOnly", L"esx", L"", L"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The state query gives 2 in each row, so the outcome depends only on the flag and the
        // three strings.
        VexaInstaller::ESXServerSettingsImpl settings(c.required,
                                                      MakeSpecification({EsxUnit(c.host, c.user, c.password)}),
                                                      [](const auto&) { return 2; });
        EXPECT_EQ(settings.IsComplete(), c.complete);
        EXPECT_EQ(settings.GetHost(), c.host);
    }
}

TEST(ESXServerSettings, RequiredOnlyWhenTheAgentIsToBeInstalledNow)
{
    // Of these answers only 2 makes the server required, even though the flag is true throughout.
    // The other values guard against a test for "not zero" or for a range.
    for (int32_t state : {0, 1, 2, 4, 8}) {
        auto unit = EsxUnit(L"", L"", L"");
        EnterpriseInstaller::SpecificationUnitPtr asked;
        // The lambda captures by reference. That holds because the settings object is destroyed at
        // the end of the same loop pass, before the variables it refers to.
        VexaInstaller::ESXServerSettingsImpl settings(true, MakeSpecification({unit}), [&](const auto& u) {
            asked = u;
            return state;
        });
        EXPECT_EQ(settings.IsRequired(), state == 2) << state;
        // Compares pointers: the query must be handed the very unit of the specification, not an
        // equal one.
        EXPECT_EQ(asked, unit);
    }
}

TEST(ESXServerSettings, WithoutTheUnitEverythingIsEmpty)
{
    // The flag is true and the state is 2, which would make the server required if the unit were
    // there. The missing unit outweighs both.
    VexaInstaller::ESXServerSettingsImpl settings(true, MakeSpecification({ProductUnit(L"")}),
                                                  [](const auto&) { return 2; });
    EXPECT_FALSE(settings.IsRequired());
    EXPECT_FALSE(settings.IsComplete());
    // Without a unit there is nowhere to write, so the call must neither throw nor keep the values
    // in the object. The three getters below confirm it.
    settings.SetServer(L"esx", L"root", L"pw");
    EXPECT_EQ(settings.GetHost(), L"");
    EXPECT_EQ(settings.GetUser(), L"");
    EXPECT_EQ(settings.GetPassword(), L"");
}

TEST(ESXServerSettings, SetServerWritesTheUnit)
{
    auto unit = EsxUnit(L"", L"", L"");
    // A default-constructed query is passed, so SetServer and IsComplete have to work without an
    // upgrade state.
    VexaInstaller::ESXServerSettingsImpl settings(true, MakeSpecification({unit}), VexaInstaller::ESXServerSettingsImpl::UpgradeStateQuery());
    settings.SetServer(L"vcenter.example", L"admin", L"pw");
    EXPECT_EQ(unit->GetProperty("settings.esxServer.host"), L"vcenter.example");
    EXPECT_EQ(unit->GetProperty("settings.esxServer.user"), L"admin");
    EXPECT_EQ(unit->GetProperty("settings.esxServer.password"), L"pw");
    EXPECT_TRUE(settings.IsComplete());
}

TEST(ESXServerSettings, TheConfirmedThumbprintIsKeptWhereTheUnitHasItsProperty)
{
    // Twenty hexadecimal pairs with colons. The text must come back unchanged, separators
    // included.
    const std::wstring thumbprint = L"AB:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45";
    // Built by hand instead of with EsxUnit, because the thumbprint property has to exist, even if
    // empty, before a value can be kept in it.
    auto unit = MakeUnit(L"agentForEsx", {{"settings.esxServer.host", L"esx"},
                                          {"settings.esxServer.user", L"root"},
                                          {"settings.esxServer.password", L"pw"},
                                          {"settings.esxServer.thumbprint", L""}});
    VexaInstaller::ESXServerSettingsImpl settings(true, MakeSpecification({unit}),
                                                  VexaInstaller::ESXServerSettingsImpl::UpgradeStateQuery());
    settings.SetConfirmedThumbprint(thumbprint);
    EXPECT_EQ(unit->GetProperty("settings.esxServer.thumbprint"), thumbprint);
    EXPECT_EQ(settings.GetConfirmedThumbprint(), thumbprint);

    // An installer database without the property: nothing kept, nothing thrown.
    VexaInstaller::ESXServerSettingsImpl older(true, MakeSpecification({EsxUnit(L"esx", L"root", L"pw")}),
                                               VexaInstaller::ESXServerSettingsImpl::UpgradeStateQuery());
    older.SetConfirmedThumbprint(thumbprint);
    EXPECT_EQ(older.GetConfirmedThumbprint(), L"");
    // The caller owns the returned operation, hence the unique_ptr. It is only created and asked
    // for its name, not executed, so the test needs no server. It comes from the object without
    // the thumbprint property, which must not prevent its creation.
    std::unique_ptr<EnterpriseInstaller::Operation> check(
        older.CreateCheckCredentialsOperation(L"esx", L"root", L"pw"));
    EXPECT_EQ(check->GetName(), "CheckESXServerCredentialsOperation");
}

TEST(AntiTamperProtectionManagement, PasswordLivesInTheProductUnit)
{
    auto unit = ProductUnit(L"");
    // Two kinds of state meet here: the password is written through to the product unit, while the
    // error is read back from the management object itself and is empty until SetError is called.
    VexaInstaller::AntiTamperProtectionManagementImpl management(MakeSpecification({unit}));
    management.SetPassword(L"tamper");
    EXPECT_EQ(unit->GetProperty("settings.antiTamperPassword"), L"tamper");
    EXPECT_EQ(management.GetPassword(), L"tamper");
    EXPECT_TRUE(management.GetError().IsEmpty());
    management.SetError(Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::AntiTamperPasswordIncorrect));
    EXPECT_EQ(management.GetError().GetCode(), VexaInstaller::ErrorCode::AntiTamperPasswordIncorrect);

    try {
        // The lookup of the product unit happens in the constructor, so a wrong specification
        // fails here and not at the first use. ADD_FAILURE is reached only if nothing was thrown.
        VexaInstaller::AntiTamperProtectionManagementImpl missing(MakeSpecification({FilesUnit(L"")}));
        ADD_FAILURE() << "no error without the product unit";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::ComponentNotFound);
    }
    EXPECT_THROW(VexaInstaller::ProductSettings(MakeSpecification({})), Common::Error);
}

TEST(DiskUsageManagementMst, AlwaysEnoughAndNoDrives)
{
    // This variant is built without a measuring service or product settings. Update must be
    // callable, and the answer is "enough" with an empty drive list.
    VexaInstaller::DiskUsageManagementMst usage;
    usage.Update();
    EXPECT_TRUE(usage.IsEnoughSpace());
    EXPECT_TRUE(usage.GetDiskUsage().empty());
}

// The default folder from the three sources, and the context set-up's rule.
class DefaultTargetDir : public testsupport::MachineTest {
protected:
    // The result of CreateDirectoryW is ignored because the call fails when the folder already
    // exists, and the tests can go on in that case too.
    DefaultTargetDir()
    {
        // As on Windows, the program folder exists and a 32-bit process is
        // told where the native one is.
        ::CreateDirectoryW(L"C:\\Program Files", nullptr);
    }
    // A default for the whole fixture. Tests that need another value, or none, put their own
    // ScopedEnvironment over it in an inner block.
    testsupport::ScopedEnvironment native_{"ProgramW6432", "C:\\Program Files"};
};

TEST_F(DefaultTargetDir, AWow64ProcessTakesTheNativeProgramFolder)
{
    SKIP_ON_REAL_WINDOWS("the process bitness is a control of the simulated machine");
#ifndef _WIN32
    testsupport::ScopedProcessBits bits(32);
    {
        // Both variables are set to different folders, so the result shows which one was read:
        // ProgramW6432 comes before ProgramFiles.
        testsupport::ScopedEnvironment native("ProgramW6432", "D:\\Programs");
        testsupport::ScopedEnvironment x86("ProgramFiles", "C:\\Program Files (x86)");
        EXPECT_EQ(VexaInstaller::GetDefaultTargetDir(), L"D:\\Programs\\BackupClient");
    }
    {
        // With ProgramW6432 missing, ProgramFiles is the fallback, and the product's folder name
        // is appended in the same way.
        testsupport::ScopedEnvironment native("ProgramW6432", nullptr);
        testsupport::ScopedEnvironment x86("ProgramFiles", "E:\\Apps");
        EXPECT_EQ(VexaInstaller::GetDefaultTargetDir(), L"E:\\Apps\\BackupClient");
    }
    {
        testsupport::ScopedEnvironment native("ProgramW6432", nullptr);
        testsupport::ScopedEnvironment x86("ProgramFiles", nullptr);
        try {
            VexaInstaller::GetDefaultTargetDir();
            ADD_FAILURE() << "no error without either variable";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::DefaultTargetDirUnavailable);
            EXPECT_EQ(error.GetDescription(), L"Failed to get the default installation path.");
            EXPECT_FALSE(error.GetCause().IsEmpty());  // the Windows error of the variable's read
        }
        // The context set-up swallows the failure and keeps an empty folder.
        auto unit = ProductUnit(L"");
        // Stays inside this block so that both variables are still missing. The empty target
        // folder makes ApplyDefaultTargetDir ask for the default, which fails as above, yet no
        // exception may come out.
        VexaInstaller::ProductSettings settings(MakeSpecification({unit}));
        VexaInstaller::ApplyDefaultTargetDir(settings, false);
        EXPECT_EQ(settings.GetTargetDir(), L"");
    }
#endif
}

TEST_F(DefaultTargetDir, ANativeProcessAsksTheShellFolder)
{
#ifndef _WIN32
    testsupport::ScopedProcessBits bits(64);
#endif
    // The expected folder is read from the shell instead of being written down, so the test also
    // holds on a machine whose program folder lies elsewhere.
    wchar_t folder[MAX_PATH] = {};
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
    if (testsupport::kRealWindows) {
        // A 32-bit test program on 64-bit Windows goes the environment's way.
        if (Windows::IsWow64Process())
            GTEST_SKIP() << "32-bit test program";
    }
    EXPECT_EQ(VexaInstaller::GetDefaultTargetDir(), std::wstring(folder) + L"\\BackupClient");
#ifndef _WIN32
    // Affects one call only, so it has to be set after the test's own SHGetFolderPathW call and
    // the successful lookup. Set earlier, it would be used up by one of those.
    winsim::FailNextShellCall("SHGetFolderPathW", E_ACCESSDENIED);
    try {
        VexaInstaller::GetDefaultTargetDir();
        ADD_FAILURE() << "no error when the shell fails";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::DefaultTargetDirUnavailable);
        EXPECT_FALSE(error.GetCause().IsEmpty());
    }
#endif
}

TEST_F(DefaultTargetDir, AFolderGivenBeforeIsKeptUnlessForced)
{
    // Read once before the table is built, because two of its rows expect this value.
    const std::wstring defaultDir = VexaInstaller::GetDefaultTargetDir();
    const struct {
        const char* name;
        const wchar_t* given;
        bool always;
        // The default is taken when the folder is empty or when the flag forces it. In the third
        // row D:\Agent is replaced although it was given.
        std::wstring expected;
    } cases[] = {{"EmptyTakesDefault", L"", false, defaultDir},
                 {"GivenIsKept", L"D:\\Agent", false, L"D:\\Agent"},
                 {"TransformAlwaysTakesDefault", L"D:\\Agent", true, defaultDir}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto unit = ProductUnit(c.given);
        VexaInstaller::ProductSettings settings(MakeSpecification({unit}));
        VexaInstaller::ApplyDefaultTargetDir(settings, c.always);
        EXPECT_EQ(unit->GetProperty("settings.targetDir"), c.expected);
    }
}

#ifndef _WIN32
// The folder holding a folder given with its trailing separator.
std::wstring ParentOf(const std::wstring& folder)
{
    return EnterpriseInstaller::GetParentPath(folder.substr(0, folder.size() - 1));
}
#endif

// The cache folder of the installation files.
class CacheDirectory : public testsupport::MachineTest {
protected:
    // Builds a logic object with two specifications, the local one first and the transform's
    // second. The caller keeps its unit pointers and can therefore see which of the two an
    // operation has changed.
    std::shared_ptr<logic_test::SpecificationLogic> Logic(const EnterpriseInstaller::SpecificationUnitPtr& local,
                                                         const EnterpriseInstaller::SpecificationUnitPtr& mst)
    {
        return std::make_shared<logic_test::SpecificationLogic>(MakeSpecification({local, ProductUnit(L"")}),
                                                                MakeSpecification({mst, ProductUnit(L"")}));
    }
    // A folder of the test's drive with the given security (SDDL).
    std::wstring MakeFolder(const std::string& name, const wchar_t* sddl)
    {
        const std::wstring path = machine_.DrivePathW(name);
        SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
        if (sddl != nullptr) {
            // The conversion allocates the descriptor, and the caller must release it with
            // LocalFree. Without an SDDL text the pointer stays null, which LocalFree accepts.
            EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                               &attributes.lpSecurityDescriptor,
                                                                               nullptr));
        }
        // EXPECT is used because the ASSERT macros return from the function without a value and so
        // do not compile in one that returns a string.
        EXPECT_TRUE(::CreateDirectoryW(path.c_str(), sddl != nullptr ? &attributes : nullptr));
        ::LocalFree(attributes.lpSecurityDescriptor);
        return path;
    }
    EnterpriseInstaller::OperationHandlerImpl handler_{nullptr, nullptr, nullptr};
};

#ifndef _WIN32
// The private folders of the package layer are made in the Linux build only.
TEST_F(CacheDirectory, AnEmptyFolderBecomesANewPrivateFolderInTheTemporaryFolder)
{
    logic_test::LogCapture log(machine_);
    auto unit = FilesUnit(L"");
    auto logic = Logic(unit, FilesUnit(L""));
    {
        // The inner block destroys the operation before the folder is checked, which shows that
        // the folder does not depend on the operation's lifetime.
        VexaInstaller::ResolveCacheDirectoryOperation operation(logic);
        EXPECT_EQ(operation.GetName(), "ResolveCacheDirectoryOperation");
        operation.Execute(handler_);
    }
    const std::wstring path = unit->GetProperty("settings.cacheDirectory");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), L'\\');
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns a path ending with a backslash and ParentOf one without, so the
    // separator is added before comparing.
    EXPECT_EQ(ParentOf(path) + L"\\", std::wstring(temp));
    EXPECT_NE(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(VexaInstaller::IsFolderChangeableByOthers(path));
    // Copies character by character, which is right only for ASCII paths.
    std::string narrow(path.begin(), path.end());
    EXPECT_TRUE(log.Contains("cache directory: '" + narrow + "'.")) << log.Text();

    // A second run keeps the folder (a new one inside it would vanish with
    // it); the folder lives as long as the logic.
    VexaInstaller::ResolveCacheDirectoryOperation(logic).Execute(handler_);
    EXPECT_EQ(unit->GetProperty("settings.cacheDirectory"), path);
    EXPECT_NE(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    // Releases the test's reference, the last one now that both operations are gone. The folder
    // must disappear from the disk with the logic object.
    logic.reset();
    EXPECT_EQ(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(CacheDirectory, AGivenFolderHoldsTheNewFolder)
{
    // Everyone has an entry in this access list, but with a limited mask, and the folder is
    // accepted. Access by others is thus not a reason for refusal in itself; it depends on the
    // rights granted.
    const std::wstring base = MakeFolder("cache", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)");
    auto unit = FilesUnit(base);
    auto logic = Logic(unit, FilesUnit(L""));
    VexaInstaller::ResolveCacheDirectoryOperation(logic).Execute(handler_);
    // The property held the given folder before the run and now holds the new folder inside it, so
    // the given value serves as the parent and is overwritten.
    const std::wstring path = unit->GetProperty("settings.cacheDirectory");
    EXPECT_EQ(ParentOf(path), base);
    EXPECT_EQ(path.back(), L'\\');
}

// Packages are checked in the folder now and installed from it later: a
// folder that other users may change is refused, and nothing is left behind.
TEST_F(CacheDirectory, AFolderOthersCanChangeIsRefused)
{
    // The masks of the last two rows each differ in one bit from the 0x1200a9 accepted in the test
    // above: 0x1200e9 adds 0x40, and 0x401200a9 adds 0x40000000.
    const struct {
        const char* name;
        const wchar_t* sddl;
    } cases[] = {
        {"EveryoneFullControl", L"D:(A;OICI;FA;;;WD)"},
        {"UsersMayDeleteChildren", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200e9;;;BU)"},
        {"AuthenticatedUsersMayRewriteRights", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x401200a9;;;AU)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is part of the folder name because CreateDirectoryW fails for a folder
        // that exists already.
        const std::wstring base = MakeFolder(std::string("cache-") + c.name, c.sddl);
        auto unit = FilesUnit(base);
        auto logic = Logic(unit, FilesUnit(L""));
        try {
            VexaInstaller::ResolveCacheDirectoryOperation(logic).Execute(handler_);
            ADD_FAILURE() << "the folder was accepted";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::CacheFolderNotPrivate);
            EXPECT_NE(error.GetDescription().find(base), std::wstring::npos);
        }
        // A refused run must not touch the setting: it still names the given folder, not the
        // private one that was removed.
        EXPECT_EQ(unit->GetProperty("settings.cacheDirectory"), base);
        // The private folder made before the refusal is gone again.
        WIN32_FIND_DATAW data;
        // The pattern asks for a hyphen so that the entries "." and ".." do not match; a plain *
        // would find them even in an empty folder. The logic object is still alive here, so the
        // clean-up cannot be left to its destruction.
        HANDLE find = ::FindFirstFileW((base + L"\\*-*").c_str(), &data);
        EXPECT_EQ(find, INVALID_HANDLE_VALUE);
        if (find != INVALID_HANDLE_VALUE)
            ::FindClose(find);
    }
}

#endif

TEST_F(CacheDirectory, TheTransformTakesTheProgramFolderWhenEmpty)
{
    logic_test::LogCapture log(machine_);
    const struct {
        const char* name;
        std::wstring given;
        std::wstring expected;
    } cases[] = {
        {"Empty", L"", EnterpriseInstaller::GetParentPath(EnterpriseInstaller::GetModulePath())},
        {"Given", L"D:\\Out\\", L"D:\\Out\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto local = FilesUnit(L"");
        auto mst = FilesUnit(c.given);
        auto logic = Logic(local, mst);
        VexaInstaller::MstResolveCacheDirectoryOperation operation(logic);
        EXPECT_EQ(operation.GetName(), "MstResolveCacheDirectoryOperation");
        operation.Execute(handler_);
        // The operation must leave the logic outside the transform's context, or later steps would
        // work on the wrong specification.
        EXPECT_FALSE(logic->IsMstContextActive());
        EXPECT_EQ(mst->GetProperty("settings.cacheDirectory"), c.expected);
        // Only the transform's unit may change. The local unit starts empty in both rows and has
        // to stay so.
        EXPECT_EQ(local->GetProperty("settings.cacheDirectory"), L"");
        // Guards the call of back() below, which is undefined for an empty string.
        ASSERT_FALSE(c.expected.empty());
        if (c.given.empty()) {
            EXPECT_NE(c.expected.back(), L'\\');  // the program's folder, without separator
        }
    }
}

TEST(ResolveProductLanguageOperation, AnEmptyLanguageBecomesTheCataloguesLanguage)
{
    testsupport::ScopedMachine machine;
    logic_test::LogCapture log(machine);
    // The expected value comes from the message catalogue, so the table follows it. The check
    // after the loop separately pins the catalogue's language to "en".
    const std::wstring catalogue = Common::FromUtf8String(Common::GetCatalogueLanguage());
    const struct {
        const char* name;
        const wchar_t* given;
        std::wstring expected;
    } cases[] = {{"Empty", L"", catalogue}, {"Given", L"de", L"de"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto product = ProductUnit(L"", c.given);
        // The second specification has no units at all, so the operation has to find the product
        // unit in the first one.
        auto logic = std::make_shared<logic_test::SpecificationLogic>(MakeSpecification({product}),
                                                                      MakeSpecification({}));
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        VexaInstaller::ResolveProductLanguageOperation operation(logic);
        EXPECT_EQ(operation.GetName(), "ResolveProductLanguageOperation");
        operation.Execute(handler);
        EXPECT_EQ(product->GetProperty("settings.language"), c.expected);
        const std::string narrow(c.expected.begin(), c.expected.end());
        // One log serves both rows. The lines differ in the language, "en" and then "de", so the
        // line from the first row cannot satisfy the check in the second.
        EXPECT_TRUE(log.Contains("resolved product language: '" + narrow + "'."));
    }
    EXPECT_EQ(catalogue, L"en");
}

}  // namespace

namespace {

// Figures a test sets, or a failure.
class FixedSpaceUsage : public EnterpriseInstaller::SpaceUsageService {
public:
    // The folder is recorded before the possible failure. The table is returned by value, so a
    // test may change its own figures between two calls of Update.
    EnterpriseInstaller::DiskUsageTable GetSpaceUsage(const std::wstring& targetFolder) override
    {
        asked = targetFolder;
        if (fail)
            throw Common::Error(COMMON_LOCATION, 0x624E20);
        return table;
    }
    EnterpriseInstaller::DiskUsageTable table;
    bool fail = false;
    std::wstring asked;
};

TEST(DiskUsageManagementImpl, EnoughWhenEveryDriveHoldsWhatItNeeds)
{
    // The test keeps its own reference to the service and uses it to change figures or switch on
    // the failure after the object under test has been built.
    auto service = std::make_shared<FixedSpaceUsage>();
    auto product = std::make_shared<VexaInstaller::ProductSettings>(MakeSpecification({ProductUnit(L"D:\\Agent")}));
    VexaInstaller::DiskUsageManagementImpl usage(service, product);
    // Before the first Update there are no figures, and the answer is "not enough" rather than a
    // guess in favour of the installation.
    EXPECT_FALSE(usage.IsEnoughSpace());
    EXPECT_TRUE(usage.GetDiskUsage().empty());

    // The second figure is the free space, the third the need and the fourth the temporary need.
    // For D that is 200 + 100 = 300 against 300 free, so equality counts as enough. C needs 150 of
    // its 500.
    service->table[L'D'] = {1000, 300, 200, 100};  // exactly enough
    service->table[L'C'] = {1000, 500, 100, 50};
    usage.Update();
    EXPECT_EQ(service->asked, L"D:\\Agent");
    EXPECT_TRUE(usage.IsEnoughSpace());
    const auto drives = usage.GetDiskUsage();
    ASSERT_EQ(drives.size(), 2u);
    // D was put into the table first, but C is reported first: the list follows the drive letters,
    // not the order of insertion.
    EXPECT_EQ(drives[0].drive, L"C");
    EXPECT_EQ(drives[1].drive, L"D");
    EXPECT_EQ(drives[1].required, 200u);
    EXPECT_EQ(drives[1].requiredWithTemp, 300u);
    EXPECT_EQ(drives[1].available, 300u);

    // 299 would still cover the 200 without temporary files but not the 300 with them. C has room
    // as before, so a single short drive is enough to change the answer.
    service->table[L'D'].freeBytes = 299;  // one byte short
    usage.Update();
    EXPECT_FALSE(usage.IsEnoughSpace());

    // A failed measurement keeps the last figures.
    service->fail = true;
    // The service's exception passes through Update to the caller. The two drives and the negative
    // answer from the previous measurement must survive it.
    EXPECT_THROW(usage.Update(), Common::Error);
    EXPECT_FALSE(usage.IsEnoughSpace());
    EXPECT_EQ(usage.GetDiskUsage().size(), 2u);
}

}  // namespace
