/*
 * Runs resolution and preparation against a simulated machine, with a folder, a zip archive and a
 * local download server as sources. Most of the tests follow one path: write the suite of
 * packages, register its digest list, build a logic from a command line, resolve, adjust the
 * installation files unit, prepare, and then look at the cache folder, the error code, the
 * progress or the log. Resolved performs the middle steps and must run before a preparation object
 * is made. Tests that need a package signature to be accepted are skipped under Wine.
 */
#include "logic/installation_files_operations.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "domain/specification.h"
#include "installation_files_test_util.h"
#include "logic/error_codes.h"
#include "packages/installation_files.h"
#include "packages/web_installation_files.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

using files_test::Kit;
using files_test::ReadBytes;
using files_test::Wide;
using VexaInstaller::PrepareInstallationFilesOperation;
using VexaInstaller::ResolveInstallationFilesOperation;

// Codes expected from the copying and checking code below the operations, written out here as
// numbers; the operations' own codes are taken from VexaInstaller::ErrorCode.
constexpr uint32_t kSignatureInvalid = 0x176001E;
constexpr uint32_t kCertificateInvalid = 0x176001F;
constexpr uint32_t kCopyCancelled = 0x1760006;
constexpr uint32_t kDownloadFailed = 0x176001B;

// Execute demands a handler, though both operations leave the parameter unnamed and unused, so one
// object without any parts serves all the tests.
EnterpriseInstaller::OperationHandlerImpl g_handler(nullptr, nullptr, nullptr);

// Gives the code of the Common::Error that run throws, or 0 if it finishes. An exception of
// another type is not caught and fails the test by itself.
uint32_t Thrown(const std::function<void()>& run)
{
    try {
        run();
    } catch (const Common::Error& error) {
        return error.GetCode();
    }
    return 0;
}

// A folder that does not exist gives an empty list, the same as an empty one. The names are sorted
// because directory iteration promises no order, and the tests compare whole lists.
std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> names;
    if (std::filesystem::exists(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Stage and percentages as a front end sees them; can cancel an operation
// at its first report of a file.
class RecordingProgress : public EnterpriseInstaller::ProgressCallback {
public:
    void SetStage(int32_t stage, const std::wstring& text, bool flag) override
    {
        stages.push_back({stage, text, flag});
    }
    void SetProgress(uint32_t percentage, const std::wstring& text) override
    {
        values.push_back(percentage);
        // The operation's opening report of 0 has an empty text and is passed over, so the
        // cancellation falls into the copying of a file and not before it.
        if (cancelOn != nullptr && !text.empty())
            cancelOn->Cancel();
    }
    struct Stage {
        int32_t stage;
        std::wstring text;
        bool flag;
    };
    std::vector<Stage> stages;
    std::vector<uint32_t> values;
    // Not owned, and null for no cancellation. It is set after the operation has been constructed,
    // as the operation itself takes a pointer to this object.
    EnterpriseInstaller::Operation* cancelOn = nullptr;
};

EnterpriseInstaller::SpecificationUnitPtr Unit(const std::shared_ptr<VexaInstaller::InstallerLogic>& logic)
{
    return logic->GetSpecification()->Get(L"installationFiles");
}

class InstallationFilesOperations : public files_test::SuiteTest {
protected:
    // The suite in C:\files, vouched for by the program's digest list.
    void SetUpFolder(const std::string& agent = "agent", bool signedAgent = true)
    {
        // The files have to be written first, because the digest list in the next line is
        // calculated from what lies in the folder.
        files_test::WriteSuiteFiles(machine_.Path("drive_c/files"), agent, signedAgent);
        SetArchive(files_test::DigestList(machine_.Path("drive_c/files")));
    }

    // The Windows path of a file of the test's system drive.
    std::wstring Drive(const std::string& relative) const { return machine_.DrivePathW(relative); }

    // Resolution over the command line, then the local context, then the
    // cache folder and attempts as the settings would give them.
    std::shared_ptr<VexaInstaller::InstallerLogic> Resolved(const std::wstring& line,
                                                            RecordingProgress* progress = nullptr,
                                                            std::shared_ptr<EnterpriseInstaller::QueryRetry> retry = nullptr)
    {
        // Returns a logic that is ready for a preparation. An error is recorded with its readable
        // text and then thrown on, since the caller could not continue; tests that expect a
        // refusal therefore call the operation directly.
        auto logic = MakeLogic(line);
        try {
            ResolveInstallationFilesOperation(logic, progress, retry).Execute(g_handler);
            logic->SetUpLocalContext();
        } catch (const Common::Error& error) {
            const std::wstring text = Common::Error::FormatText(error);
            ADD_FAILURE() << "resolution failed: " << std::string(text.begin(), text.end());
            throw;
        }
        // Possible only now: the unit belongs to the specification that the resolution has just
        // loaded. Preparation reads the property when it runs, so later changes by a test still
        // take effect.
        Unit(logic)->SetProperty("settings.cacheDirectory", Drive("cache"));
        return logic;
    }


    std::vector<std::string> Cache() { return Listing(machine_.Path("drive_c/cache")); }
};

TEST_F(InstallationFilesOperations, FolderOptionGivesTheSourceAndTheDatabase)
{
    SetUpFolder();
    RecordingProgress progress;
    auto logic = Resolved(L"--installation-files=" + Drive("files"), &progress);
    // Resolution reports a single stage, number 0 with the flag set; the copying stage, number 1,
    // belongs to the preparation.
    ASSERT_EQ(progress.stages.size(), 1u);
    EXPECT_EQ(progress.stages[0].stage, 0);
    EXPECT_EQ(progress.stages[0].text, L"Preparing");
    EXPECT_TRUE(progress.stages[0].flag);
    ASSERT_NE(logic->GetInstallationFiles(), nullptr);
    EXPECT_EQ(logic->GetInstallationFiles()->GetSourceType(L""), EnterpriseInstaller::SourceDirectory);
    // The stored source is the path given back by the files object, hence the trailing backslash
    // that the option did not have.
    EXPECT_EQ(Unit(logic)->GetProperty("settings.source"), Drive("files") + L"\\");
    EXPECT_NE(logic->GetPackageRepository()->GetPackage(L"tools.msi"), nullptr);
}

TEST_F(InstallationFilesOperations, ConfigurationFileNamesTheSourceAndTheOptionWins)
{
    SetUpFolder();
    files_test::WriteSuiteFiles(machine_.Path("drive_c/other"));
    // The configuration file is an installer database whose source is the
    // other folder; the database itself is used instead of the source's.
    std::string config = files_test::kResourceXml;
    const std::string at = "<field name=\"settings.source\" value=\"\"/>";
    // Depends on the exact text of the empty field in kResourceXml. If that text changes, find
    // returns npos and replace throws std::out_of_range, so the test cannot go on with an
    // unchanged source.
    config.replace(config.find(at), at.size(),
                   "<field name=\"settings.source\" value=\"" + machine_.DrivePath("other") + "\"/>");
    files_test::WriteBytes(machine_.Path("drive_c/config.xml"), config);

    auto fromConfig = Resolved(L"--configuration-file=" + Drive("config.xml"));
    EXPECT_EQ(Unit(fromConfig)->GetProperty("settings.source"), Drive("other") + L"\\");
    // Both options together: the database is still read from config.xml, but its source property
    // must end up naming the folder from the command line.
    auto optionWins = Resolved(L"--configuration-file=" + Drive("config.xml") + L" --installation-files=" + Drive("files"));
    EXPECT_EQ(Unit(optionWins)->GetProperty("settings.source"), Drive("files") + L"\\");

    // A configuration file that cannot be read ends the resolution.
    auto logic = MakeLogic(L"--configuration-file=" + Drive("missing.xml") + L" --installation-files=" + Drive("files"));
    // The folder given beside the missing file is a good one, which shows that the configuration
    // file is read first and that its failure is not covered up by the other option.
    EXPECT_NE(Thrown([&] { ResolveInstallationFilesOperation(logic, nullptr, nullptr).Execute(g_handler); }), 0u);
}

TEST_F(InstallationFilesOperations, ZipArchiveIsASource)
{
    SetUpFolder();
    // The zip tool runs on the build machine (beside Wine in the Windows build).
    ASSERT_NO_THROW(winsim::test::Run("cd '" + winsim::test::ToolPath(machine_.Path("drive_c/files")) +
                                      "' && zip -q -X '" + winsim::test::ToolPath(machine_.Path("drive_c/suite.zip")) +
                                      "' agent.msi agent.msi.db tools.msi tools.msi.db resource.xml"));
    RecordingProgress progress;
    // The recorder is left out here, so that the stages checked below come from the preparation
    // alone.
    auto logic = Resolved(L"--installation-files=" + Drive("suite.zip"));
    EXPECT_EQ(logic->GetInstallationFiles()->GetSourceType(L""), EnterpriseInstaller::SourceZip);

    SKIP_UNDER_WINE(files_test::kWineTrustsNoPackage);
    PrepareInstallationFilesOperation prepare(logic, &progress);
    prepare.Execute(g_handler);
    ASSERT_FALSE(progress.stages.empty());
    EXPECT_EQ(progress.stages.back().text, L"Extracting installation files");
    // The archive holds five files, but only the package of the chosen component may reach the
    // cache; the databases and resource.xml are read from the source and not copied.
    EXPECT_EQ(Cache(), (std::vector<std::string>{"agent.msi"}));
    EXPECT_EQ(ReadBytes(machine_.Path("drive_c/cache/agent.msi")), ReadBytes(machine_.Path("drive_c/files/agent.msi")));
}

// One row is one suite: name is also the name of its folder, agent selects the build of the main
// package, allowAlien is the debug value, and code is the expected error, 0 for success.
struct MismatchCase {
    const char* name;
    const char* agent;
    const wchar_t* allowAlien;
    uint32_t code;
};

TEST_F(InstallationFilesOperations, FilesOfAnotherVersionOrArchitectureAreRefused)
{
    const MismatchCase cases[] = {
        {"SameVersionAndArchitecture", "agent", L"", 0},
        {"OlderVersion", "agent_old", L"", VexaInstaller::ErrorCode::InstallationFilesVersionMismatch},
        {"OtherArchitecture", "agent_x86", L"", VexaInstaller::ErrorCode::InstallationFilesArchitectureMismatch},
        {"OlderVersionAllowed", "agent_old", L"1", 0},
        {"OtherArchitectureAllowed", "agent_x86", L"1", 0},
        {"AllowedOnlyByExactlyOne", "agent_old", L"yes", VexaInstaller::ErrorCode::InstallationFilesVersionMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = machine_.Path(std::string("drive_c/") + c.name);
        files_test::WriteSuiteFiles(folder, c.agent);
        SetArchive(files_test::DigestList(folder));
        // The rows share one machine, so the value is written for each of them, the empty one
        // included; otherwise a row would run with the value of the row before.
        SetDebugValue(L"AllowAlienInstallationFiles", c.allowAlien);
        auto logic = MakeLogic(L"--installation-files=" + Drive(c.name));
        std::wstring text;
        uint32_t code = 0;
        try {
            // Called directly and not through Resolved, which would record the expected refusals
            // as test failures.
            ResolveInstallationFilesOperation(logic, nullptr, nullptr).Execute(g_handler);
        } catch (const Common::Error& error) {
            code = error.GetCode();
            text = Common::Error::FormatText(error);
        }
        EXPECT_EQ(code, c.code);
        if (c.code == VexaInstaller::ErrorCode::InstallationFilesVersionMismatch) {
            // Checks the order of the two inserted versions, the installer's first, and that both
            // appear with four parts.
            EXPECT_NE(text.find(L"The version of the installer (15.0.35887.0) and the version of the installation "
                                L"files (14.1.100.0) are different."),
                      std::wstring::npos)
                << std::string(text.begin(), text.end());
        }
    }
}

TEST_F(InstallationFilesOperations, PreparationCopiesOnlyTheChosenComponentsFilesWithProgress)
{
    SKIP_UNDER_WINE(files_test::kWineTrustsNoPackage);
    SetUpFolder();
    logic_test::LogCapture log(machine_);
    auto logic = Resolved(L"--installation-files=" + Drive("files"));
    RecordingProgress progress;
    PrepareInstallationFilesOperation prepare(logic, &progress);
    EXPECT_EQ(prepare.GetName(), "PrepareInstallationFilesOperation");
    prepare.Execute(g_handler);

    ASSERT_EQ(progress.stages.size(), 1u);
    EXPECT_EQ(progress.stages[0].stage, 1);
    EXPECT_EQ(progress.stages[0].text, L"Copying installation files");
    EXPECT_FALSE(progress.stages[0].flag);
    ASSERT_GE(progress.values.size(), 2u);
    // The 0 is the operation's own report ahead of the first copy. The closing 100 shows that the
    // sum of the file sizes and the bytes counted while copying agree.
    EXPECT_EQ(progress.values.front(), 0u);
    EXPECT_EQ(progress.values.back(), 100u);
    // The tools are not chosen and not installed: nothing of theirs is fetched.
    EXPECT_EQ(Cache(), (std::vector<std::string>{"agent.msi"}));
    EXPECT_EQ(ReadBytes(machine_.Path("drive_c/cache/agent.msi")), ReadBytes(machine_.Path("drive_c/files/agent.msi")));
    EXPECT_TRUE(log.Contains("total files number: '1'.")) << log.Text();
    // Neither property was touched by the test, so these are the values that the suite's database
    // brings along.
    EXPECT_TRUE(log.Contains("skip file trust verification: '0', attempts number: 1.")) << log.Text();

    // Chosen now: the next preparation (made after the choice) fetches both.
    logic->GetSpecification()->Get(L"tools")->SetProperty("selection.state", L"1");
    // A new object is made because the resolver is built in the constructor; the cache still holds
    // agent.msi from the first run, and tools.msi joins it.
    PrepareInstallationFilesOperation(logic, nullptr).Execute(g_handler);
    EXPECT_EQ(Cache(), (std::vector<std::string>{"agent.msi", "tools.msi"}));
}

TEST_F(InstallationFilesOperations, UnsignedPackageFailsUnlessTheCheckIsSwitchedOffWithAWarning)
{
    // The second argument leaves the agent package unsigned, while the digest list is still made
    // from the files as they are.
    SetUpFolder("agent", false);
    logic_test::LogCapture log(machine_);
    auto logic = Resolved(L"--installation-files=" + Drive("files"));
    EXPECT_EQ(Thrown([&] { PrepareInstallationFilesOperation(logic, nullptr).Execute(g_handler); }),
              kSignatureInvalid);
    // The warning belongs to the switched-off check alone, so a run that does check must not write
    // it.
    EXPECT_FALSE(log.Contains("File trust verification is switched off"));

    Unit(logic)->SetProperty("settings.skipFileTrustVerification", L"1");
    PrepareInstallationFilesOperation(logic, nullptr).Execute(g_handler);
    EXPECT_EQ(Cache(), (std::vector<std::string>{"agent.msi"}));
    EXPECT_TRUE(log.Contains("File trust verification is switched off")) << log.Text();
    // Besides the general warning, each unchecked file is named in a warning of its own.
    EXPECT_TRUE(log.Contains("The signature of 'agent.msi' is not checked.")) << log.Text();
}

TEST_F(InstallationFilesOperations, ASignedFileMustNameThePublisherItsUnitExpects)
{
    SKIP_UNDER_WINE(files_test::kWineTrustsNoPackage);
    SetUpFolder();
    // The tools come signed by another publisher that the machine trusts.
    Kit().Sign(Kit().OtherPublisher(), files_test::BuiltPackage("tools.msi"), machine_.Path("drive_c/files/tools.msi"));
    // The signature of tools.msi stays the same throughout; only the publisher that its unit
    // expects changes. It must match the signer by name, so a signature the machine trusts is
    // still refused if it names someone else.
    struct Case {
        const char* name;
        const wchar_t* publisher;  // the tools unit's, null: none named
        uint32_t code;
    };
    const Case cases[] = {
        {"the maker is expected", nullptr, kCertificateInvalid},
        {"another publisher is named", L"Other Publisher", 0},
        {"a third publisher is named", L"Third Publisher", kCertificateInvalid},
        {"an empty name is the maker", L"", kCertificateInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts without the cache of the row before, so its result comes from a fresh
        // copy.
        std::filesystem::remove_all(machine_.Path("drive_c/cache"));
        auto logic = Resolved(L"--installation-files=" + Drive("files"));
        const auto tools = logic->GetSpecification()->Get(L"tools");
        // Without this choice tools.msi would be neither copied nor checked, and the rows that
        // expect a refusal would pass through with 0.
        tools->SetProperty("selection.state", L"1");
        // Null leaves the property unset, which is a case of its own beside the row that sets it
        // to an empty text.
        if (c.publisher != nullptr)
            tools->SetProperty(EnterpriseInstaller::kPublisherProperty, c.publisher);
        EXPECT_EQ(Thrown([&] { PrepareInstallationFilesOperation(logic, nullptr).Execute(g_handler); }), c.code);
    }
}

#ifdef DOMAIN_TEST_PACKAGES
TEST_F(InstallationFilesOperations, ACabinetOfAnotherPublisherIsRefused)
{
    // A package whose files lie in cabinets beside it: the package and one
    // cabinet signed by the maker, the other cabinet by another publisher.
    const std::string folder = machine_.Path("drive_c/files");
    files_test::WriteSuiteFiles(folder);
    const std::string built = DOMAIN_TEST_PACKAGES;
    Kit().Sign(Kit().Maker(), built + "/server.msi", folder + "/server.msi");
    std::filesystem::copy_file(built + "/server.msi.db", folder + "/server.msi.db");
    Kit().Sign(Kit().Maker(), built + "/Zeta.cab", folder + "/Zeta.cab");
    Kit().Sign(Kit().OtherPublisher(), built + "/alpha.cab", folder + "/alpha.cab");
    std::string xml = files_test::kResourceXml;
    const std::string server =
        "<record><field name=\"id\" value=\"server\"/><field name=\"msi.package\" value=\"server.msi\"/>"
        "<field name=\"msi.feature\" value=\"Core\"/><field name=\"selection.state\" value=\"1\"/></record>\n";
    // Adds the record just before the closing tag, already selected, so that the server package is
    // among the files to prepare along with the agent.
    xml.insert(xml.find("</db>"), server);
    files_test::WriteBytes(folder + "/resource.xml", xml);
    // The entry for server.msi.db is added by hand in the form of the list: the SHA-256 digest in
    // hexadecimal, two spaces, the file name.
    SetArchive(files_test::DigestList(folder) + testsupport::Sha256Hex(ReadBytes(folder + "/server.msi.db")) +
               "  server.msi.db\n");

    logic_test::LogCapture log(machine_);
    auto logic = Resolved(L"--installation-files=" + Drive("files"));
    EXPECT_EQ(Thrown([&] { PrepareInstallationFilesOperation(logic, nullptr).Execute(g_handler); }),
              kCertificateInvalid);
    // Shows that the preparation got as far as this cabinet, and was not stopped by some other
    // file with the same error code.
    EXPECT_TRUE(log.Contains("alpha.cab")) << log.Text();
    // Signed by the maker, the same cabinet is used.
    Kit().Sign(Kit().Maker(), built + "/alpha.cab", folder + "/alpha.cab");
    // Clears what the refused run had copied, so that alpha.cab in the listing below can only come
    // from the second run.
    std::filesystem::remove_all(machine_.Path("drive_c/cache"));
    PrepareInstallationFilesOperation(logic, nullptr).Execute(g_handler);
    const auto cached = Cache();
    EXPECT_NE(std::find(cached.begin(), cached.end(), "alpha.cab"), cached.end());
}
#endif

TEST_F(InstallationFilesOperations, AttemptsThatCopyNothingAreRefusedBeforeAnyCopy)
{
    SetUpFolder("agent", false);
    auto logic = Resolved(L"--installation-files=" + Drive("files"));
    // Even with the signature check off (where a missing file would not be
    // noticed), no preparation ends without its files.
    Unit(logic)->SetProperty("settings.skipFileTrustVerification", L"1");
    // Covers zero, no text, letters, a sign, a digit followed by a letter, one more than 32 bits
    // can hold, and a leading space. The empty cache after each shows that the number is checked
    // before the copying.
    for (const wchar_t* attempts : {L"0", L"", L"abc", L"-1", L"2x", L"4294967296", L" 1"}) {
        SCOPED_TRACE(std::string(attempts, attempts + wcslen(attempts)));
        Unit(logic)->SetProperty("settings.attemptsNumber", attempts);
        EXPECT_EQ(Thrown([&] { PrepareInstallationFilesOperation(logic, nullptr).Execute(g_handler); }),
                  VexaInstaller::ErrorCode::InvalidAttemptsNumber);
        EXPECT_TRUE(Cache().empty());
    }
    // The largest accepted value, one below the refused 4294967296.
    EXPECT_EQ(VexaInstaller::ParseAttemptsNumber(L"4294967295"), 4294967295u);
    EXPECT_EQ(VexaInstaller::ParseAttemptsNumber(L"007"), 7u);
}

TEST_F(InstallationFilesOperations, CancelStopsAtOnceAndIsNeverRetried)
{
    SetUpFolder();
    logic_test::LogCapture log(machine_);
    auto logic = Resolved(L"--installation-files=" + Drive("files"));
    // Three attempts would allow two repetitions, so the missing second attempt in the log is due
    // to the cancellation and not to a used-up count.
    Unit(logic)->SetProperty("settings.attemptsNumber", L"3");
    RecordingProgress progress;
    PrepareInstallationFilesOperation prepare(logic, &progress);
    // Kept to 10 ms so that the test would fail quickly, and not after a long wait, if a cancelled
    // copy were repeated.
    prepare.SetRetryPause(10);
    progress.cancelOn = &prepare;
    EXPECT_EQ(Thrown([&] { prepare.Execute(g_handler); }), kCopyCancelled);
    EXPECT_FALSE(log.Contains("attempt: 2.")) << log.Text();
}

// The download server on loopback, over HTTPS verified by the machine's
// certificate store, named by the debug value "WebInstallationFiles".
class DownloadServer : public testpeers::HttpPeerTest<InstallationFilesOperations> {
protected:
    void SetUp() override
    {
        // Comes first because the lines below use the peer and the machine; if the base set-up
        // fails, the assertion ends this one before they are touched.
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        // A folder per test: the peer outlives the test's machine.
        tag_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The end of the path is what {version} and {bitness} in Template become for this
        // installer: the version with three parts, then x64. A different version of the installer
        // needs this folder, and the path in UseUpCut, changed with it.
        folder_ = peer_->FilesFolder() + "/" + tag_ + "/15.0.35887/x64";
        files_test::WriteSuiteFiles(folder_);
        SetArchive(files_test::DigestList(folder_));
        // The machine has to trust the peer's certificate authority, or the HTTPS downloads would
        // fail before any file arrives.
        Trust("peer-ca", ReadBytes(peer_->CaFile()));
    }
    std::wstring Template(const std::string& options) const
    {
        return Wide(peer_->HttpsUrl() + "/serve/" + options + "/" + tag_ + "/{version}/{bitness}");
    }
    // Sends one GET for the file, so that a "cut1" server serves it whole next.
    void UseUpCut(const std::string& options, const std::string& name) const
    {
        // The path must be the one that Template yields once its placeholders are filled in, with
        // the same options, since the break to be used up belongs to that address. Plain HTTP does
        // for this, as the content is thrown away.
        EnterpriseInstaller::WebFile file(
            peer_->HttpUrl() + "/serve/" + options + "/" + tag_ + "/15.0.35887/x64/" + name, "", nullptr);
        char byte = 0;
        uint32_t got = 0;
        // Reading a single byte is enough to send the request; whether it succeeds does not
        // matter, so the result is ignored.
        file.Read(&byte, 1, &got);
    }

    std::string tag_;
    std::string folder_;
};

TEST_F(DownloadServer, WithoutOptionsTheBuildsServerIsTheSource)
{
    SetDebugValue(L"WebInstallationFiles", Template("-"));
    RecordingProgress progress;
    // With an empty command line there is neither an option nor a configured source, so the choice
    // falls to the web installer branch and the address from the debug value.
    auto logic = Resolved(L"", nullptr, std::make_shared<EnterpriseInstaller::UnattendedRetry>(0, 0));
    EXPECT_EQ(logic->GetInstallationFiles()->GetSourceType(L""), EnterpriseInstaller::SourceWeb);
    SKIP_UNDER_WINE(files_test::kWineTrustsNoPackage);
    PrepareInstallationFilesOperation(logic, &progress).Execute(g_handler);
    EXPECT_EQ(progress.stages.back().text, L"Downloading installation files");
    EXPECT_EQ(Cache(), (std::vector<std::string>{"agent.msi"}));
    EXPECT_EQ(ReadBytes(machine_.Path("drive_c/cache/agent.msi")), ReadBytes(folder_ + "/agent.msi"));
}

TEST_F(DownloadServer, ADownloadThatFailsIsFetchedAgainWithinTheAttempts)
{
    logic_test::LogCapture log(machine_);
    // The first GET of every file breaks ("cut1"); the test has used up that
    // break for the files the resolution reads, so only the package's
    // download breaks once. No repetition inside one copy: only the
    // operation's attempts remain.
    auto resolvedWithBrokenPackage = [&](const std::string& options, const wchar_t* attempts) {
        // These three are read while resolving. Left out of this list, a file would break there,
        // and Resolved would report a failure before the preparation is reached.
        for (const char* name : {"resource.xml", "agent.msi.db", "tools.msi.db"})
            UseUpCut(options, name);
        SetDebugValue(L"WebInstallationFiles", Template(options));
        auto logic = Resolved(L"", nullptr, std::make_shared<EnterpriseInstaller::UnattendedRetry>(0, 0));
        Unit(logic)->SetProperty("settings.attemptsNumber", attempts);
        return logic;
    };

    // With one attempt the broken download ends the preparation.
    PrepareInstallationFilesOperation once(resolvedWithBrokenPackage("cut1,once", L"1"), nullptr);
    once.SetRetryPause(10);
    // With one attempt the first failure is also the last, so the download's own error comes out
    // unchanged and neither a pause nor a second attempt is logged.
    EXPECT_EQ(Thrown([&] { once.Execute(g_handler); }), kDownloadFailed);
    EXPECT_FALSE(log.Contains("attempt: 2.")) << log.Text();

    // A download that arrives whole is then checked for its signature.
    SKIP_UNDER_WINE(files_test::kWineTrustsNoPackage);
    PrepareInstallationFilesOperation thrice(resolvedWithBrokenPackage("cut1,thrice", L"3"), nullptr);
    thrice.SetRetryPause(10);
    thrice.Execute(g_handler);
    EXPECT_EQ(ReadBytes(machine_.Path("drive_c/cache/agent.msi")), ReadBytes(folder_ + "/agent.msi"));
    // The pause of 10 ms divided by 1000 in whole numbers is 0. The log then shows that the second
    // attempt was made and, as it succeeded, no third.
    EXPECT_TRUE(log.Contains("Waiting for 0 s.")) << log.Text();
    EXPECT_TRUE(log.Contains("attempt: 2.")) << log.Text();
    EXPECT_FALSE(log.Contains("attempt: 3.")) << log.Text();
}


// The program's CA bundle costs an extraction that only a download needs: a
// folder source leaves none on the machine, a download server gets it.
TEST_F(DownloadServer, TheProgramsBundleIsExtractedOnlyForADownloadServer)
{
    // The bundle goes to the user's temporary folder: under the machine's
    // root on the stand-in, in the prefix under Wine.
    auto bundles = [&] {
        std::vector<std::filesystem::path> roots{machine_.Path("")};
#ifdef _WIN32
        wchar_t temp[MAX_PATH + 1] = {};
        if (::GetTempPathW(MAX_PATH + 1, temp) > 0)
            roots.emplace_back(temp);
#endif
        // Canonical paths in a set, so that a bundle found from both roots, if one lies inside the
        // other, is counted once.
        std::set<std::filesystem::path> found;
        for (const auto& root : roots) {
            // The error code keeps the file system calls from throwing: a root that cannot be
            // walked further ends its own loop, and the search goes on with the next root.
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(
                     root, std::filesystem::directory_options::skip_permission_denied, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                if (it->path().filename() == "cert_bundle.pem")
                    found.insert(std::filesystem::weakly_canonical(it->path(), error));
            }
        }
        return found.size();
    };
    const std::string pem = ReadBytes(peer_->CaFile());

    files_test::WriteSuiteFiles(machine_.Path("drive_c/files"));
    // The bundle is placed in the program's archive here as well, so the zero below means that it
    // was not extracted, and not that there was none to extract.
    SetArchive(files_test::DigestList(machine_.Path("drive_c/files")), pem);
    auto local = Resolved(L"--installation-files=" + Drive("files"));
    EXPECT_EQ(local->GetInstallationFiles()->GetSourceType(L""), EnterpriseInstaller::SourceDirectory);
    // The folder source was handed the function that supplies the bundle's path but had no reason
    // to call it.
    EXPECT_EQ(bundles(), 0u);

    // Replaces the digest list of the local folder with that of the folder on the server, which
    // the next resolution reads from.
    SetArchive(files_test::DigestList(folder_), pem);
    SetDebugValue(L"WebInstallationFiles", Template("-"));
    auto web = Resolved(L"", nullptr, std::make_shared<EnterpriseInstaller::UnattendedRetry>(0, 0));
    EXPECT_EQ(web->GetInstallationFiles()->GetSourceType(L""), EnterpriseInstaller::SourceWeb);
    // Exactly one: the web branch asks for the path once, and the earlier folder run left nothing
    // behind that could be counted too.
    EXPECT_EQ(bundles(), 1u);
}

}  // namespace
