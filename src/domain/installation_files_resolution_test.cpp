/*
 * Tests how installation files without a signature are vouched for, which resource file a language
 * gets, and which files and publishers follow from a specification. List parsing runs on plain
 * text; the other tests put files on a fixture machine and read them through FolderFiles, or
 * through WebInstallationFiles from a loopback server. FolderFiles records the names it opens and
 * extracts, and the retry policy records the addresses it is asked about, so tests can check the
 * path taken as well as the result. Tables of cases drive many of the tests.
 */
#include "domain/installation_files_resolution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "domain/component_expert.h"
#include "domain_test_util.h"
#include "download_test_util.h"
#include "foundation/resource_archive.h"
#include "installation_files_test_util.h"
#include "packages/installation_files_error_codes.h"
#include "packages/web_installation_files.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/memory_archive.h"

namespace {

using EnterpriseInstaller::InstallationFileTrust;
using domain_test::FolderFiles;
using domain_test::MakeSpecification;
using domain_test::ThrownCode;

// Written as numbers instead of being taken from ErrorCode, so that renumbering a constant makes
// these tests fail.
constexpr uint32_t kUntrusted = 0x624EF0;
constexpr uint32_t kMismatch = 0x624EF1;
constexpr uint32_t kBadList = 0x624EF2;

// A read of 0 bytes ends the loop and appends nothing. Longer content takes several reads, each
// going on where the one before stopped.
std::string ReadAll(si_file& file)
{
    std::string bytes;
    char buffer[4096];
    uint32_t got = 0;
    do {
        file.Read(buffer, sizeof buffer, &got);
        bytes.append(buffer, got);
    } while (got > 0);
    return bytes;
}

// ---------------------------------------------------------------------------

struct ExtensionCase {
    const wchar_t* path;
    bool checked;
};

TEST(SignedFileExtensions, OnlyPackagesCabinetsAndProgramsAreChecked)
{
    EXPECT_EQ(EnterpriseInstaller::SignedFileExtensions[0], L"msi");
    EXPECT_EQ(EnterpriseInstaller::SignedFileExtensions[1], L"cab");
    EXPECT_EQ(EnterpriseInstaller::SignedFileExtensions[2], L"exe");
    // Letter case does not matter, and only the last extension of the last path part does:
    // "Setup.msi.db" ends in "db", and in "dir.msi\file" the dot belongs to the folder. A trailing
    // blank makes a different extension.
    const ExtensionCase cases[] = {
        {L"Setup.MSI", true},        {L"data1.Cab", true},     {L"tool.exe", true},
        {L"C:\\x\\agent.msi", true}, {L"Setup.msi.db", false}, {L"notes.txt", false},
        {L"name.", false},           {L"noextension", false},  {L"dir.msi\\file", false},
        {L"tool.exe ", false},       {L"tool.ex", false},      {L"", false},
    };
    for (const auto& c : cases) {
        // Narrowing char by char is enough for the trace, as the paths in the table are ASCII.
        SCOPED_TRACE(std::string(c.path, c.path + wcslen(c.path)));
        EXPECT_EQ(EnterpriseInstaller::IsSignatureCheckedFile(c.path), c.checked);
    }
}

// ---------------------------------------------------------------------------

struct ListCase {
    const char* name;
    std::string text;
    uint32_t code;     // 0: accepted
    uint64_t line;     // the line named by the error
};

TEST(InstallationFileTrust, DigestListForms)
{
    // Decodes to 32 bytes of 0xAA, and the upper-case text below to 32 bytes of 0xBB, so that both
    // letter cases of the digits are covered.
    const std::string a(64, 'a');
    const std::string b(64, 'B');
    const ListCase cases[] = {
        {"Empty", "", 0, 0},
        {"TwoBlanksAndCrLf", a + "  resource.xml\r\n\n" + b + " *agent.msi.db\n", 0, 0},
        {"Utf8Name", a + "  de/r\xC3\xA9source.xml", 0, 0},
        {"SameDigestTwice", a + "  x.db\n" + a + "  x.db\n", 0, 0},
        {"ShortDigest", std::string(63, 'a') + "  x.db\n", kBadList, 1},
        {"NotHex", a + "  x.db\n" + std::string(63, 'a') + "g  y.db\n", kBadList, 2},
        {"NoName", a + "  \n", kBadList, 1},
        {"NoBlank", a + "x.db\n", kBadList, 1},
        {"ConflictingDigests", a + "  x.db\n\n" + b + "  x.db\n", kBadList, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both stay 0 when nothing is thrown, which is what the accepted cases expect.
        uint64_t line = 0;
        uint32_t code = 0;
        try {
            InstallationFileTrust::FromDigestList(c.text);
        } catch (const Common::Error& error) {
            code = error.GetCode();
            // The number comes from the error's own field, so the check does not depend on the
            // wording of the message.
            line = error.GetNumberField("line");
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(line, c.line);
    }
    // One list with all accepted forms: a line ending in CR LF, a '*' before the name, and a last
    // line without a newline whose name is not ASCII.
    const auto trust = InstallationFileTrust::FromDigestList(a + "  resource.xml\r\n" + b + " *agent.msi.db\n" + a +
                                                             "  de/r\xC3\xA9source.xml");
    EXPECT_TRUE(trust.Lists(L"resource.xml"));
    EXPECT_TRUE(trust.Lists(L"agent.msi.db"));
    EXPECT_TRUE(trust.Lists(L"de/r\u00E9source.xml"));
    // The '*' is a mark in front of the name; were it kept as part of it, a lookup by the file's
    // real name would fail.
    EXPECT_FALSE(trust.Lists(L"*agent.msi.db"));
}

// An archive of the program holding only the digest list.
class ListArchive : public Common::ResourceArchive {
public:
    // `programOwn`: the archive inside the program's file, not a ".dat" beside it.
    explicit ListArchive(std::string list, bool programOwn = true) : list_(std::move(list)), programOwn_(programOwn) {}
    bool IsProgramOwn() const override { return programOwn_; }
    std::unique_ptr<Common::ResourceEntry> OpenEntry(const char* path) override
    {
        // A request for another entry finds nothing. FromProgramArchive takes that as an archive
        // without a list, so a wrong entry name would show as an untrusted file.
        if (std::string(path) != EnterpriseInstaller::kFileDigestListEntry)
            return nullptr;
        return std::make_unique<Entry>(list_);
    }

private:
    class Entry : public Common::ResourceEntry {
    public:
        // The entry holds a copy of the list, so it stays valid after the archive that opened it
        // is gone.
        explicit Entry(const std::string& bytes) : bytes_(bytes) {}
        bool Size(uint64_t& size) override
        {
            size = bytes_.size();
            return true;
        }
        bool Read(void* buffer, std::size_t size) override
        {
            // Without this test the copy below would run past the end of the list.
            if (size > bytes_.size())
                return false;
            std::memcpy(buffer, bytes_.data(), size);
            return true;
        }

    private:
        std::string bytes_;
    };
    std::string list_;
    bool programOwn_;
};

// Puts an archive in place for one block. The destructor sets null and does not restore an earlier
// archive, so two of these must not be nested.
class ScopedArchive {
public:
    explicit ScopedArchive(std::shared_ptr<Common::ResourceArchive> archive)
    {
        Common::SetResourceArchive(std::move(archive));
    }
    ~ScopedArchive() { Common::SetResourceArchive(nullptr); }
};

// ---------------------------------------------------------------------------

class InstallationFilesResolution : public testsupport::MachineTest {
protected:
    // Copies only the table copies, not the packages themselves, and returns the folder that
    // FolderFiles then reads from.
    std::wstring CopyPackages() { return domain_test::CopyTestPackages(machine_, {"server.msi.db", "agent.msi.db"}); }
    std::string DbBytes(const std::string& name)
    {
        // Reads the file from the host's side, so the packages must have been copied before this
        // is called.
        return domain_test::HostFileBytes(machine_.Path("drive_c/Files/" + name));
    }
    // Builds lines in the form FromDigestList reads: digest, two blanks, name. The digests are
    // those of the files at the time of the call, so a test that changes a file must take the list
    // first.
    std::string ListOf(std::initializer_list<std::string> names)
    {
        std::string list;
        for (const auto& name : names)
            list += testsupport::Sha256Hex(DbBytes(name)) + "  " + name + "\n";
        return list;
    }
};

TEST_F(InstallationFilesResolution, RepositoryHasOnePackagePerNamedPackage)
{
    // The second argument makes the source a trusted one, so the table copies need no digest list
    // here.
    const auto files = std::make_shared<FolderFiles>(CopyPackages(), true);
    const auto specification = MakeSpecification({
        {{"id", L"s1"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Core"}},
        {{"id", L"s2"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Data"}},
        {{"id", L"a1"}, {"msi.package", L"agent.msi"}, {"msi.feature", L"Core"}},
        {{"id", L"exe"}, {"exe.files", L"setup.exe"}},
    });
    const auto repository = EnterpriseInstaller::Msi::CreatePackageRepository(files, specification);
    // The package of s1 and s2 is fetched once, and the order is that of the names: agent comes
    // before server although its unit comes later. The unit with only an exe adds nothing.
    EXPECT_EQ(files->extracted, (std::vector<std::wstring>{L"agent.msi.db", L"server.msi.db"}));
    const auto packages = repository->GetPackages();
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0]->GetName(), L"agent.msi");
    EXPECT_EQ(packages[1]->GetName(), L"server.msi");
    EXPECT_EQ(repository->GetPackage(L"server.msi")->GetProductVersion().Compare(Common::Version(L"3.0.0")), 0);
    // Both packages have "Core": the one added first (in name order) keeps it.
    EXPECT_EQ(repository->GetPackageByFeature(L"Core")->GetName(), L"agent.msi");
    // No unit of the specification names "Plugins", so the repository must know the feature from
    // the package's own table.
    EXPECT_EQ(repository->GetPackageByFeature(L"Plugins")->GetName(), L"server.msi");

    // A specification without packages gives an empty repository, not an error.
    const auto empty = EnterpriseInstaller::Msi::CreatePackageRepository(
        files, MakeSpecification({{{"id", L"exe"}, {"exe.files", L"setup.exe"}}}));
    EXPECT_TRUE(empty->GetPackages().empty());
}

TEST_F(InstallationFilesResolution, MissingOrDamagedTableCopyFails)
{
    const std::wstring folder = CopyPackages();
    // "missing.msi" has no table copy in the folder at all, while this copy is there but cannot be
    // read as a database.
    domain_test::WriteMachineFile(machine_, "broken.msi.db", "not a database at all, not at all");
    const auto files = std::make_shared<FolderFiles>(folder, true);
    for (const wchar_t* package : {L"missing.msi", L"broken.msi"}) {
        SCOPED_TRACE(std::string(package, package + wcslen(package)));
        // A sound package stands beside the bad one, so the test also shows that one good package
        // does not make up for the other.
        const auto specification = MakeSpecification({
            {{"id", L"s1"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Core"}},
            {{"id", L"x"}, {"msi.package", package}, {"msi.feature", L"Core"}},
        });
        // Any error will do; the test does not fix which code each of the two failures has.
        EXPECT_NE(ThrownCode([&] { EnterpriseInstaller::Msi::CreatePackageRepository(files, specification); }), 0u);
    }
}

// One source of table copies and what becomes of them when a repository is built.
struct TrustCase {
    const char* name;
    // What the source answers when asked whether it vouches for its files; CheckBytes goes by this
    // answer and not by the type below.
    bool trustedSource;
    // Only the type the source reports: the files come from the same folder in all cases.
    int32_t sourceType;
    bool listed;       // the digest list names the table copies with their digests
    bool tampered;     // the server's table copy changed after the list was made
    uint32_t code;
};

// Table copies carry no signature: only the program's own archive, or the
// digest list carried in the program, vouches for them.
const TrustCase kTrustCases[] = {
    {"ProgramArchive", true, EnterpriseInstaller::SourceEmbedded, false, false, 0},
    {"FolderWithoutList", false, EnterpriseInstaller::SourceDirectory, false, false, kUntrusted},
    {"ZipWithoutList", false, EnterpriseInstaller::SourceZip, false, false, kUntrusted},
    {"ServerWithoutList", false, EnterpriseInstaller::SourceWeb, false, false, kUntrusted},
    {"FolderListed", false, EnterpriseInstaller::SourceDirectory, true, false, 0},
    {"ServerListed", false, EnterpriseInstaller::SourceWeb, true, false, 0},
    {"FolderTampered", false, EnterpriseInstaller::SourceDirectory, true, true, kMismatch},
};

TEST_F(InstallationFilesResolution, TableCopiesMustBeVouchedFor)
{
    const std::wstring folder = CopyPackages();
    const auto specification = MakeSpecification({
        {{"id", L"s1"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Core"}},
        {{"id", L"a1"}, {"msi.package", L"agent.msi"}, {"msi.feature", L"Core"}},
    });
    // The list and the original bytes are taken before the loop, because the loop rewrites the
    // server's copy.
    const std::string list = ListOf({"server.msi.db", "agent.msi.db"});
    const std::string original = DbBytes("server.msi.db");
    for (const auto& c : kTrustCases) {
        SCOPED_TRACE(c.name);
        // Written in each pass, so that no case sees the change made by another. The agent's copy
        // stays as listed, so in the tampered case it passes first and the error comes from the
        // server's copy.
        domain_test::WriteMachineFile(machine_, "server.msi.db", c.tampered ? original + "tail" : original);
        const auto files = std::make_shared<FolderFiles>(folder, c.trustedSource, c.sourceType);
        // A trust made without a list vouches for nothing, just like one made from an empty text.
        const auto trust = c.listed ? InstallationFileTrust::FromDigestList(list) : InstallationFileTrust();
        std::wstring text;
        const uint32_t code = ThrownCode(
            [&] { EnterpriseInstaller::Msi::CreatePackageRepository(files, specification, trust); }, &text);
        EXPECT_EQ(code, c.code);
        if (code == kUntrusted) {
            // The first copy read (in name order) is named with its source.
            EXPECT_NE(text.find(L"The installation file 'agent.msi.db' from '" + folder + L"\\agent.msi.db' has no "
                                L"signature, and the installer's list of file digests does not vouch for it."),
                      std::wstring::npos)
                << std::string(text.begin(), text.end());
        }
    }
}

TEST_F(InstallationFilesResolution, CheckedCopyIsTheCopyRead)
{
    const std::wstring folder = CopyPackages();
    const auto specification = MakeSpecification({
        {{"id", L"s1"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Core"}},
        {{"id", L"a1"}, {"msi.package", L"agent.msi"}, {"msi.feature", L"Core"}},
    });
    // This source is not trusted, so the copies have to be read and checked against the list.
    const auto files = std::make_shared<FolderFiles>(folder, false);
    const auto repository = EnterpriseInstaller::Msi::CreatePackageRepository(
        files, specification, InstallationFileTrust::FromDigestList(ListOf({"server.msi.db", "agent.msi.db"})));
    // Nothing may be extracted to disk: a file there could change between the check and its use.
    // The copies are opened instead, each one once.
    EXPECT_TRUE(files->extracted.empty());
    EXPECT_EQ(files->opened, (std::vector<std::wstring>{L"agent.msi.db", L"server.msi.db"}));
    // The folder's copy changes after the check: the repository still reads
    // the bytes that were checked.
    domain_test::WriteMachineFile(machine_, "server.msi.db", DbBytes("agent.msi.db"));
    // The folder now holds the agent's table under the server's name, so reading it again here
    // would give the agent's data.
    const auto server = repository->GetPackage(L"server.msi");
    // The agent has no such feature: in the first test of this fixture GetPackageByFeature finds
    // "Plugins" in the server package, although the agent was added first and would have kept it.
    EXPECT_TRUE(server->HasFeature(L"Plugins"));
    EXPECT_EQ(server->GetUpgradeCode(), L"{5E0C1A20-7B3D-4C61-9A11-3F2E1D0C00FF}");
}

TEST_F(InstallationFilesResolution, DigestListOfTheProgramArchive)
{
    const std::wstring folder = CopyPackages();
    const auto specification =
        MakeSpecification({{{"id", L"a1"}, {"msi.package", L"agent.msi"}, {"msi.feature", L"Core"}}});
    // Shared by all blocks below, so the archive in place at the time of the call is what makes
    // the outcomes differ.
    const auto files = std::make_shared<FolderFiles>(folder, false);
    {
        // No archive: nothing is vouched for.
        EXPECT_EQ(ThrownCode([&] { EnterpriseInstaller::Msi::CreatePackageRepository(files, specification); }),
                  kUntrusted);
    }
    {
        // The repository is made without a trust argument, so the list has to come from the
        // archive, which must be set before the call.
        ScopedArchive archive(std::make_shared<ListArchive>(ListOf({"agent.msi.db"})));
        EXPECT_EQ(ThrownCode([&] { EnterpriseInstaller::Msi::CreatePackageRepository(files, specification); }), 0u);
    }
    {
        // The same list in a ".dat" file beside the program vouches for nothing.
        ScopedArchive archive(std::make_shared<ListArchive>(ListOf({"agent.msi.db"}), false));
        EXPECT_EQ(ThrownCode([&] { EnterpriseInstaller::Msi::CreatePackageRepository(files, specification); }),
                  kUntrusted);
    }
    {
        // A line of 7 characters is too short for a digest. A damaged list must stop the work with
        // its own error and must not pass for a missing one, which would end in the untrusted
        // code.
        ScopedArchive archive(std::make_shared<ListArchive>("damaged\n"));
        EXPECT_EQ(ThrownCode([&] { EnterpriseInstaller::Msi::CreatePackageRepository(files, specification); }),
                  kBadList);
    }
}

// ---------------------------------------------------------------------------

struct ResourceCase {
    const char* name;
    const char* language;
    bool trustedSource;
    bool listRoot;      // the digest list names "resource.xml"
    bool listGerman;    // ... and "de/resource.xml"
    std::string content;  // expected content, empty: expected failure
    uint32_t code;
    // The names asked of the source, in order, including those it did not have.
    std::vector<std::wstring> opened;
};

// The opened names show the route. "fr" is asked for, is missing and falls back, so two names
// appear. "../de" fails the language check at its first dot, so only the root file is opened. "EN"
// is not equal to "en" and is therefore tried as a folder of its own before the root file answers.
const ResourceCase kResourceCases[] = {
    {"English", "en", true, false, false, "root", 0, {L"resource.xml"}},
    {"NoLanguage", "", true, false, false, "root", 0, {L"resource.xml"}},
    {"German", "de", true, false, false, "german", 0, {L"de/resource.xml"}},
    {"FrenchFallsBack", "fr", true, false, false, "root", 0, {L"fr/resource.xml", L"resource.xml"}},
    {"UpperCaseIsAnotherLanguage", "EN", true, false, false, "root", 0, {L"EN/resource.xml", L"resource.xml"}},
    {"LanguageLeavingTheFolderIsNotOpened", "../de", true, false, false, "root", 0, {L"resource.xml"}},
    {"FolderWithoutList", "en", false, false, false, "", kUntrusted, {L"resource.xml"}},
    {"FolderListed", "de", false, true, true, "german", 0, {L"de/resource.xml"}},
    // A language file that is there but not vouched for is refused, not
    // replaced by the root one.
    {"UnlistedLanguageIsRefused", "de", false, true, false, "", kUntrusted, {L"de/resource.xml"}},
    {"NothingListed", "de", false, false, false, "", kUntrusted, {L"de/resource.xml"}},
};

TEST_F(InstallationFilesResolution, ResourceFileInTheLanguage)
{
    // The two files differ in content, so that the content alone tells which one was handed out.
    domain_test::WriteMachineFile(machine_, "resource.xml", "root");
    domain_test::WriteMachineFile(machine_, "de/resource.xml", "german");
    std::string list;
    const std::string rootLine = testsupport::Sha256Hex("root") + "  resource.xml\n";
    const std::string germanLine = testsupport::Sha256Hex("german") + "  de/resource.xml\n";
    for (const auto& c : kResourceCases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, since the record of opened names grows with every call.
        const auto files = std::make_shared<FolderFiles>(machine_.DrivePathW("Files"), c.trustedSource);
        // With neither line chosen the list is an empty text, which is accepted and vouches for
        // nothing.
        const auto trust =
            InstallationFileTrust::FromDigestList((c.listRoot ? rootLine : "") + (c.listGerman ? germanLine : ""));
        file_ptr<si_file> file;
        const uint32_t code =
            ThrownCode([&] { file = EnterpriseInstaller::OpenResourceXml(files, c.language, trust); });
        EXPECT_EQ(code, c.code);
        // Compared for failures too: a refused German file must leave just one name, as a second
        // one would mean that the root file was tried after it.
        EXPECT_EQ(files->opened, c.opened);
        if (c.code == 0) {
            ASSERT_TRUE(file);
            // The size has to match as well as the content, as a caller may go by it before
            // reading.
            EXPECT_EQ(file->Size(), c.content.size());
            EXPECT_EQ(ReadAll(*file), c.content);
        }
    }
}

// The file is listed here, but with the digest of other content, so the error must be the mismatch
// and not the one for a file the list does not know.
TEST_F(InstallationFilesResolution, ChangedResourceFileIsRefused)
{
    domain_test::WriteMachineFile(machine_, "resource.xml", "<resource>changed</resource>");
    const auto files = std::make_shared<FolderFiles>(machine_.DrivePathW("Files"), false);
    const auto trust = InstallationFileTrust::FromDigestList(testsupport::Sha256Hex("<resource>made</resource>") + "  resource.xml");
    EXPECT_EQ(ThrownCode([&] { EnterpriseInstaller::OpenResourceXml(files, "en", trust); }), kMismatch);
    // Without the root file the source's own error reaches the caller.
    const auto empty = std::make_shared<FolderFiles>(machine_.DrivePathW("Nothing"), true);
    EXPECT_EQ(ThrownCode([&] { EnterpriseInstaller::OpenResourceXml(empty, "de", trust); }), 0x1760003u);
}

// ---------------------------------------------------------------------------
// The resource file on the loopback download server, read through the
// download layer with a retry policy that records every question it is
// asked (the wizard's policy is a dialog the user answers).

// A loopback port where nothing listens (the first one: no test peer and no
// service of the machine takes it).
constexpr int kClosedPort = 1;

using packagestest::RecordingRetry;

// Adds the loopback server to the fixture above, so these tests have both the machine and a peer
// to download from.
class ResourceFileOnTheServer : public testpeers::HttpPeerTest<InstallationFilesResolution> {
protected:
    // A folder of the server holding `files` (name, bytes); its address.
    static std::string Serve(const std::string& folder, const std::map<std::string, std::string>& files)
    {
        for (const auto& [name, bytes] : files) {
            const std::filesystem::path path = std::filesystem::path(peer_->FilesFolder()) / folder / name;
            // A name may hold a folder, as "de/resource.xml" does, and opening a stream for
            // writing does not create it.
            std::filesystem::create_directories(path.parent_path());
            // The stream is a temporary and is closed at the end of the statement, so the bytes
            // are on disk before the server is asked for them.
            std::ofstream(path, std::ios::binary) << bytes;
        }
        return peer_->HttpUrl() + "/serve/-/" + folder;
    }
    // {HEADs, GETs} the server received for a path below its folders.
    static std::pair<int, int> Requests(const std::string& path)
    {
        // The counts go by path, so a test that serves each case from a folder of its own needs no
        // reset between cases.
        return packagestest::RequestCounts(*peer_, "/serve/-/" + path);
    }
};

// What the server holds and the list names for German, and whether the root file may be asked for.
struct ServerCase {
    const char* name;
    bool germanServed;    // the server has "de/resource.xml"
    bool germanListed;    // the digest list names it with the digest of "german"
    const char* german;   // what the server's German file holds
    std::string content;  // expected content, empty: expected failure
    uint32_t code;
    // 0 both when the German file is handed out and when it is refused; only a missing one leads
    // to the root file.
    int rootRequests;     // header requests for the root file
};

const ServerCase kServerCases[] = {
    // Not there: the root file answers, quietly.
    {"GermanNotOnTheServer", false, true, "", "root", 0, 1},
    {"GermanOnTheServer", true, true, "german", "german", 0, 0},
    // There but changed: an error, and no root file in its place.
    {"GermanChangedOnTheServer", true, true, "german, changed", "", kMismatch, 0},
    {"GermanNotVouchedFor", true, false, "german", "", kUntrusted, 0},
};

TEST_F(ResourceFileOnTheServer, TheLanguageFileIsAskedForOnceAndOnlyAMissingOneFallsBack)
{
    // One capture covers all cases, so each case has to note where its own part of the log begins.
    testsupport::LogCapture log(machine_);
    for (const auto& c : kServerCases) {
        SCOPED_TRACE(c.name);
        // The root file is there and listed in all cases, so when it is not used the reason is the
        // German file and not a missing fallback.
        std::map<std::string, std::string> served{{"resource.xml", "root"}};
        if (c.germanServed)
            served["de/resource.xml"] = c.german;
        // The case's name serves as the folder, which keeps the files and the request counts of
        // the cases apart.
        const std::string base = Serve(c.name, served);
        const auto retry = std::make_shared<RecordingRetry>();
        const auto files = std::make_shared<EnterpriseInstaller::WebInstallationFiles>(
            std::wstring(base.begin(), base.end()), "", retry);
        const auto trust = InstallationFileTrust::FromDigestList(
            testsupport::Sha256Hex("root") + "  resource.xml\n" +
            (c.germanListed ? testsupport::Sha256Hex("german") + "  de/resource.xml\n" : std::string()));
        // The search below starts here; from the beginning of the log it would find the message of
        // the first case again in every later one.
        const size_t logged = log.Text().size();
        file_ptr<si_file> file;
        const uint32_t code = ThrownCode([&] { file = EnterpriseInstaller::OpenResourceXml(files, "de", trust); });
        EXPECT_EQ(code, c.code);
        if (c.code == 0) {
            ASSERT_TRUE(file);
            EXPECT_EQ(ReadAll(*file), c.content);
        }
        // The text after the check is built only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(retry->urls.empty()) << "nobody is asked: " << retry->urls.front();
        EXPECT_EQ(Requests(std::string(c.name) + "/de/resource.xml").first, 1) << "one header request, none again";
        // Shows that a refused German file ends the work before the root file is even asked for,
        // which the error code alone would not prove.
        EXPECT_EQ(Requests(std::string(c.name) + "/resource.xml").first, c.rootRequests);
        // The message must appear exactly when the file is not on the server; for a changed or
        // unlisted file it would wrongly announce a fallback.
        EXPECT_EQ(log.Text().find("The installation files have no 'de/resource.xml'; the root resource file is used.",
                                  logged) != std::string::npos,
                  !c.germanServed);
    }
}

TEST_F(ResourceFileOnTheServer, AServerThatIsDownIsRetriedThroughTheRootFileOnly)
{
    // Nothing listens there, so the German file and the root file both fail to download.
    const std::string base = "http://127.0.0.1:" + std::to_string(kClosedPort) + "/files";
    const auto retry = std::make_shared<RecordingRetry>();
    const auto files = std::make_shared<EnterpriseInstaller::WebInstallationFiles>(std::wstring(base.begin(), base.end()), "", retry);
    testsupport::LogCapture log(machine_);
    // The list names the root file, but no bytes arrive to be checked, so the error must be the
    // download's and not one of the digest check.
    const uint32_t code = ThrownCode([&] {
        EnterpriseInstaller::OpenResourceXml(
            files, "de", InstallationFileTrust::FromDigestList(testsupport::Sha256Hex("root") + "  resource.xml\n"));
    });
    // The policy refused: the root file's download error reaches the caller.
    EXPECT_EQ(code, EnterpriseInstaller::InstallationFilesErrorCode::DownloadFailed);
    // One address only: the failure of the German file was not put to the policy, so a user would
    // not be asked twice about the same server.
    EXPECT_EQ(retry->urls, std::vector<std::string>{base + "/resource.xml"});
    // The German file's failure is swallowed by the fallback, so the log is where it can still be
    // seen.
    EXPECT_TRUE(log.Contains("Cannot read 'de/resource.xml'; the root resource file is used:"));
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {

using domain_test::FixedModes;

// A selection of units and the modes of the two packages, with the files that must then be
// fetched.
struct ResolveCase {
    const char* name;
    // The ids of the units whose selection.state is set to 1; the other selectable units stay at
    // 0.
    std::vector<const wchar_t*> selected;
    // When false the resolver gets a null mode service and the two modes below are not used.
    bool withModes;
    int32_t serverMode;
    int32_t agentMode;
    // A set, as the order of the files does not matter and a file needed by several units counts
    // once.
    std::set<std::wstring> files;
};

using Mode = EnterpriseInstaller::InstallationMode;

// A package whose mode is not None contributes its own file even without a selected feature, also
// when it is to be uninstalled; selected features add cabinets to it. With mode None a selected
// feature adds nothing, as with agentCore. The "offline" unit overrides both: it brings in all
// files of the selectable units, selected or not, and the table copies as well, although both
// modes are None.
const ResolveCase kResolveCases[] = {
    {"NothingSelectedNothingToDo", {}, true, Mode::None, Mode::None, {}},
    {"SelectedFeaturesOfANewPackage", {L"core", L"data", L"vc"}, true, Mode::Install, Mode::None,
     {L"server.msi", L"Zeta.cab", L"alpha.cab", L"data.cab", L"vc.exe", L"net;x.exe"}},
    {"PackageWithModeNoneContributesNothing", {L"agentCore"}, true, Mode::Install, Mode::None, {L"server.msi"}},
    {"ModifiedPackageWithoutSelectedFeatures", {}, true, Mode::Modify, Mode::Uninstall,
     {L"agent.msi", L"server.msi"}},
    {"FilesBesideThePackageAreNoFileToFetch", {L"loose", L"plugins"}, true, Mode::Update, Mode::None,
     {L"server.msi", L"alpha.cab"}},
    {"WithoutModeServiceEveryPackageCounts", {L"agentCore"}, false, 0, 0,
     {L"agent.msi", L"agent.cab", L"server.msi"}},
    {"RequiresInstallationFilesFetchesEverything", {L"offline"}, true, Mode::None, Mode::None,
     {L"agent.msi", L"agent.msi.db", L"agent.cab", L"server.msi", L"server.msi.db", L"Zeta.cab", L"alpha.cab",
      L"data.cab", L"vc.exe", L"net;x.exe", L"helper.exe"}},
};

}  // namespace

TEST_F(InstallationFilesResolution, FilesToFetchForASelection)
{
    const auto files = std::make_shared<FolderFiles>(CopyPackages(), true);
    // Builds a new specification for each case, because selecting units changes it and one case
    // would otherwise leave its selection to the next. In the exe.files of "vc" the backslash
    // keeps the second ';' from separating, so the text names two files, "vc.exe" and "net;x.exe".
    const auto build = [] {
        return MakeSpecification({
            {{"id", L"core"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Core"}, {"selection.state", L"0"}},
            {{"id", L"plugins"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Plugins"}, {"selection.state", L"0"}},
            {{"id", L"data"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Data"}, {"selection.state", L"0"}},
            {{"id", L"loose"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Loose"}, {"selection.state", L"0"}},
            {{"id", L"agentCore"}, {"msi.package", L"agent.msi"}, {"msi.feature", L"Core"}, {"selection.state", L"0"}},
            {{"id", L"vc"}, {"exe.files", L"vc.exe;net\\;x.exe"}, {"selection.state", L"0"}},
            {{"id", L"helper"}, {"exe.files", L"helper.exe"}, {"selection.state", L"0"}},
            {{"id", L"offline"}, {"requiresInstallationFiles", L""}, {"selection.state", L"0"}},
            // Not selectable: counts for nothing.
            {{"id", L"hidden"}, {"msi.package", L"hidden.msi"}, {"exe.files", L"hidden.exe"}},
        });
    };
    // The repository of the packages that exist; "hidden.msi" is never asked for.
    const auto repository = EnterpriseInstaller::Msi::CreatePackageRepository(
        files, MakeSpecification({{{"id", L"s"}, {"msi.package", L"server.msi"}},
                                  {{"id", L"a"}, {"msi.package", L"agent.msi"}}}));
    for (const auto& c : kResolveCases) {
        SCOPED_TRACE(c.name);
        const auto specification = build();
        for (const wchar_t* id : c.selected)
            specification->Get(id)->SetProperty("selection.state", L"1");
        // Stays null for the case without a mode service, in which each package counts as one to
        // be worked on.
        std::shared_ptr<FixedModes> modes;
        if (c.withModes)
            modes = std::make_shared<FixedModes>(
                std::map<std::wstring, int32_t>{{L"server.msi", c.serverMode}, {L"agent.msi", c.agentMode}});
        // Made after the units are selected, with a mode service of its own, so that the record of
        // asked packages holds this case only.
        EnterpriseInstaller::AllFilesToInstallResolver resolver(specification, repository, modes);
        EXPECT_EQ(resolver.Resolve(), c.files);
        if (modes) {
            // Each package is asked once, in the order its first unit comes.
            EXPECT_EQ(modes->asked, (std::vector<std::wstring>{L"server.msi", L"agent.msi"}));
        }
    }
}

namespace {

// Cabinets take the publisher of the unit that names their package: agentCore names its publisher,
// so "agent.msi" and "agent.cab" both expect it. Both names in the exe.files of "vc" expect that
// unit's publisher too.
TEST_F(InstallationFilesResolution, EachSignedFileExpectsThePublisherOfItsUnit)
{
    const auto files = std::make_shared<FolderFiles>(CopyPackages(), true);
    // "blank" has the publisher property with an empty text and "helper" has none; both must give
    // the same empty publisher.
    const auto specification = MakeSpecification({
        {{"id", L"core"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Core"}},
        {{"id", L"data"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Data"}},
        {{"id", L"agentCore"}, {"msi.package", L"agent.msi"}, {"msi.feature", L"Core"},
         {EnterpriseInstaller::kPublisherProperty, L"Agent Maker Ltd"}},
        {{"id", L"vc"}, {"exe.files", L"vc.exe;net\\;x.exe"}, {EnterpriseInstaller::kPublisherProperty, L"Runtime Inc"}},
        {{"id", L"helper"}, {"exe.files", L"helper.exe"}},
        {{"id", L"blank"}, {"exe.files", L"blank.exe"}, {EnterpriseInstaller::kPublisherProperty, L""}},
    });
    const auto repository = EnterpriseInstaller::Msi::CreatePackageRepository(files, specification);
    // An empty text is the maker.
    const std::map<std::wstring, std::wstring> expected = {
        {L"server.msi", L""},      {L"Zeta.cab", L""},          {L"alpha.cab", L""},
        {L"data.cab", L""},        {L"agent.msi", L"Agent Maker Ltd"}, {L"agent.cab", L"Agent Maker Ltd"},
        {L"vc.exe", L"Runtime Inc"}, {L"net;x.exe", L"Runtime Inc"}, {L"helper.exe", L""},
        {L"blank.exe", L""},
    };
    const auto publishers = EnterpriseInstaller::ExpectedPublishers(specification, *repository);
    // Only the expected names are looked up, so a further name in the result does not fail the
    // test.
    for (const auto& [name, publisher] : expected) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        const auto found = publishers.find(name);
        // Ends the test when a name is missing, as the next line would otherwise dereference the
        // end of the map.
        ASSERT_NE(found, publishers.end());
        EXPECT_EQ(found->second, publisher);
    }
}

}  // namespace
