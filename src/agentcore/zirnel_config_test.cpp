/*
 * Tests the path and key helpers on their own, then the settings, registration and info files
 * through real YAML files in an agent home on the test's machine. The fixture points ZIRNEL_HOME
 * at that home; tests write files by their host path, and the library finds them by their drive
 * path. Save tests read back through a newly built object or parser, so they see what reached the
 * disk and not what is still in memory. Failed saves must leave the old file unchanged, and the
 * access tests read the DACLs of the saved files and folders.
 */
#include "agentcore/zirnel_config.h"

#include "agentcore/config_parser.h"
#include "agentcore/zirnel_home.h"
#include "agentcore/zolk_error.h"
#include "agentcore_test_util.h"
#include "foundation/strings.h"
#include "foundation/unique_handle.h"

#include "testsupport/environment.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#ifndef _WIN32
#include "winsim/drives_control.h"
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using agentcore_test::Narrow;
using namespace ZirnelClient;

// The machine's common application data folder (made on a fresh machine).
std::wstring CommonAppData()
{
    // SHGetFolderPathW requires a buffer of MAX_PATH characters.
    wchar_t folder[MAX_PATH] = {};
    EXPECT_EQ(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                                 folder),
              S_OK);
    return folder;
}

// The message of the ConfigParserException that `call` throws, or "" with a
// failure when it throws none.
template <class Call>
std::string ConfigErrorOf(Call call)
{
    // An exception of another type is not caught here and fails the test through GoogleTest.
    try {
        call();
    } catch (const ConfigParserException& e) {
        return e.what();
    }
    ADD_FAILURE() << "no ConfigParserException";
    return {};
}

TEST(JoinPath, JoinsWithOneBackslash)
{
    struct Case {
        const wchar_t* folder;
        const wchar_t* relative;
        const wchar_t* expected;
    };
    // One backslash at the end of the folder or at the start of the relative path merges into the
    // separator. An empty folder adds no separator, and an empty relative path leaves none behind.
    const Case cases[] = {
        {L"", L"etc\\a.yaml", L"etc\\a.yaml"},
        {L"C:\\h", L"etc\\a.yaml", L"C:\\h\\etc\\a.yaml"},
        {L"C:\\h\\", L"etc\\a.yaml", L"C:\\h\\etc\\a.yaml"},
        {L"C:\\h", L"\\etc", L"C:\\h\\etc"},
        {L"C:\\h\\", L"", L"C:\\h"},
        {L"\\", L"x", L"\\x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.folder) + " + " + Narrow(c.relative));
        EXPECT_EQ(JoinPath(c.folder, c.relative), c.expected);
    }
}

TEST(ConfigKeyPath, SplitsAndReadsIndexes)
{
    EXPECT_EQ(SplitConfigPath("a/b/c"), (std::vector<std::string>{"a", "b", "c"}));
    // Splitting keeps empty elements, and even an empty path has one. Skipping them is left to the
    // lookup, as EmptyPathElementsAreIgnored shows.
    EXPECT_EQ(SplitConfigPath("registration//server"), (std::vector<std::string>{"registration", "", "server"}));
    EXPECT_EQ(SplitConfigPath(""), (std::vector<std::string>{""}));
    struct Case {
        const char* element;
        const char* name;
        size_t index;
    };
    // The last pair of brackets holds the index, so "a[1][2]" is entry 2 of the name "a[1]". An
    // index that is empty, negative or not a number reads as 0.
    const Case cases[] = {
        {"addresses[2]", "addresses", 2},  {"addresses[10]", "addresses", 10}, {"a[x]", "a", 0},
        {"a[]", "a", 0},                   {"a[1][2]", "a[1]", 2},             {"[3]", "", 3},
        {"name]", "name", 0},              {"a[-1]", "a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const IndexedKey key = ParseIndexedKey(c.element);
        EXPECT_EQ(key.name, c.name);
        EXPECT_EQ(key.index, c.index);
    }
}

// A fresh machine whose agent core lives in a home folder of its drive C:.
class AgentFilesTest : public testsupport::MachineTest {
protected:
    // The variable starts out unset, whatever the environment of the test run holds; SetUp then
    // gives it the test's own home.
    AgentFilesTest() : homeEnv_("ZIRNEL_HOME", nullptr) {}
    void SetUp() override
    {
        // This folder and the one in HostFile must be the same, "agent" on drive C:, or the
        // library would not see the fixtures.
        home_ = machine_.DrivePathW("agent");
        testsupport::SetEnvironment("ZIRNEL_HOME", Narrow(home_).c_str());
    }

    // Host paths of the home's files, for writing fixtures and reading results.
    std::string HostFile(const std::string& relative) const { return machine_.Path("drive_c/agent/" + relative); }
    // Replaces a file that exists already, so a test can call it repeatedly for the same path. The
    // temporary stream closes within its statement, and the text is on disk when the library reads
    // it.
    void WriteFile(const std::string& relative, const std::string& text)
    {
        const std::filesystem::path path(HostFile(relative));
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as "", the same as an empty one. Binary mode keeps line
    // ends as they are, for exact comparison with the original text.
    std::string ReadFile(const std::string& relative) const
    {
        std::ifstream in(HostFile(relative), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testsupport::ScopedEnvironment homeEnv_;
    std::wstring home_;
};

TEST_F(AgentFilesTest, HomeComesFromTheEnvironmentLessOneBackslash)
{
    EXPECT_EQ(ConfigPathForName("zirnel"), home_ + L"\\etc\\zirnel.yaml");
    // The added backslash must vanish from the home; otherwise the joined path could hold two in a
    // row.
    testsupport::SetEnvironment("ZIRNEL_HOME", (Narrow(home_) + "\\").c_str());
    EXPECT_EQ(GetZirnelHome(), home_);
    EXPECT_EQ(ConfigPathForName("zirnel"), home_ + L"\\etc\\zirnel.yaml");
    EXPECT_EQ(ConfigPathForName("info"), home_ + L"\\var\\run\\zirnel\\zirnel.info");
}

TEST_F(AgentFilesTest, WithoutAHomeTheMachinesApplicationDataIsUsed)
{
    const std::wstring standard = CommonAppData() + L"\\Varonel\\Agent";
    // A lone backslash less its one backslash is an empty home, and that counts as unset.
    for (const char* value : {static_cast<const char*>(nullptr), "\\"}) {
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        testsupport::SetEnvironment("ZIRNEL_HOME", value);
        EXPECT_EQ(GetZirnelHome(), standard);
        EXPECT_EQ(ConfigPathForName("reg"), standard + L"\\var\\zirnel\\reg.yml");
    }
}

// Names are matched exactly and with case, and the error quotes the whole argument, including what
// follows the slash. "/reg" fails because nothing stands before its first slash, yet it does not
// get the message for an empty name.
TEST_F(AgentFilesTest, ConfigNamesCountUpToTheirFirstSlash)
{
    EXPECT_EQ(ConfigPathForName("reg/anything/else"), home_ + L"\\var\\zirnel\\reg.yml");
    EXPECT_EQ(ConfigErrorOf([] { ConfigPathForName("registry"); }), "'registry' config name is incorrect");
    EXPECT_EQ(ConfigErrorOf([] { ConfigPathForName("Reg"); }), "'Reg' config name is incorrect");
    EXPECT_EQ(ConfigErrorOf([] { ConfigPathForName("/reg"); }), "'/reg' config name is incorrect");
    EXPECT_EQ(ConfigErrorOf([] { ConfigPathForName(""); }), "config name is empty");
}

TEST_F(AgentFilesTest, MissingFilesGiveTheDefaults)
{
    const RegConfig reg;
    EXPECT_FALSE(reg.isCloud);
    EXPECT_EQ(reg.server, "");
    EXPECT_TRUE(reg.gatewayAddresses.empty());
    EXPECT_EQ(reg.clientSecret, "");
    EXPECT_EQ(reg.id, "");
    // Without a file all three checks of the TLS settings stay on.
    const ZirnelConfig zirnel;
    EXPECT_TRUE(zirnel.verify);
    EXPECT_TRUE(zirnel.verifyHost);
    EXPECT_TRUE(zirnel.verifyPeer);
    EXPECT_EQ(zirnel.httpProxy, "");
    EXPECT_EQ(ReadZirnelInfoLocation(), "");
    EXPECT_TRUE(ConfigParser("reg").IsEmpty());
}

// IsEmpty separates a missing file from one without content. Load runs through all its keys on the
// latter and finds none, which has to end in defaults and not in an error.
TEST_F(AgentFilesTest, AnEmptyFileIsNotAMissingOne)
{
    WriteFile("var/zirnel/reg.yml", "");
    EXPECT_FALSE(ConfigParser("reg").IsEmpty());
    EXPECT_EQ(RegConfig().server, "");
}

TEST_F(AgentFilesTest, TextThatIsNotYamlIsAClearError)
{
    WriteFile("var/zirnel/reg.yml", "registration: [unclosed\n");
    const std::string expected =
        "Failed to parse config at '" + Narrow(home_) + "\\var\\zirnel\\reg.yml' with error: ";
    // The constructor loads the file, so building the object is enough to raise the error.
    const std::string message = ConfigErrorOf([] { RegConfig reg; });
    // Only the start of the message is fixed. What follows is the parser's own account of the
    // fault; the next check merely requires that there is one.
    EXPECT_EQ(message.substr(0, expected.size()), expected);
    EXPECT_GT(message.size(), expected.size());
}

TEST_F(AgentFilesTest, ValueOfTheWrongKindNamesItsKey)
{
    // A present value of the wrong kind must not fall back to the default: "maybe" is no boolean,
    // and below a map stands where text is expected.
    WriteFile("var/zirnel/reg.yml", "registration:\n  iscloud: maybe\n");
    EXPECT_NE(ConfigErrorOf([] { RegConfig reg; }).find("'registration/iscloud'"), std::string::npos);
    WriteFile("var/zirnel/reg.yml", "registration:\n  server: {a: b}\n");
    EXPECT_NE(ConfigErrorOf([] { RegConfig reg; }).find("'registration/server'"), std::string::npos);
    // Here the parent itself is text, so no key below it can be looked up. The message is checked
    // just for the file's name.
    WriteFile("var/zirnel/reg.yml", "registration: flat\n");
    EXPECT_NE(ConfigErrorOf([] { RegConfig reg; }).find("reg.yml"), std::string::npos);
}

TEST_F(AgentFilesTest, RegistrationReadsEveryField)
{
    // Every text value differs from the others, so two swapped rows in the field tables of
    // RegConfig would show. The text mixes block and flow style, which must read alike.
    WriteFile("var/zirnel/reg.yml",
              "registration:\n"
              "  iscloud: true\n"
              "  server: https://cloud.example\n"
              "  clusterid: c1\n"
              "  tenantid: t1\n"
              "  zeromqgateway:\n"
              "    addresses: [gw0:5555, gw1:5555, gw2:5555]\n"
              "    publickey: gwkey\n"
              "  zeromqclient:\n"
              "    publickey: clkey\n"
              "  deploymenttag: tag\n"
              "oauth:\n"
              "  idp: {addr: https://idp.example, name: idp1}\n"
              "  client: {id: client-1, secret: s3cr3t}\n"
              "id: agent-7\n");
    const RegConfig reg;
    EXPECT_TRUE(reg.isCloud);
    EXPECT_EQ(reg.server, "https://cloud.example");
    EXPECT_EQ(reg.clusterId, "c1");
    EXPECT_EQ(reg.tenantId, "t1");
    EXPECT_EQ(reg.gatewayAddresses, (std::vector<std::string>{"gw0:5555", "gw1:5555", "gw2:5555"}));
    EXPECT_EQ(reg.gatewayPublicKey, "gwkey");
    EXPECT_EQ(reg.clientPublicKey, "clkey");
    EXPECT_EQ(reg.deploymentTag, "tag");
    EXPECT_EQ(reg.idpAddress, "https://idp.example");
    EXPECT_EQ(reg.idpName, "idp1");
    EXPECT_EQ(reg.clientId, "client-1");
    EXPECT_EQ(reg.clientSecret, "s3cr3t");
    EXPECT_EQ(reg.id, "agent-7");
}

TEST_F(AgentFilesTest, GatewayListEndsAtItsFirstGap)
{
    // A map with number keys can be read by index like a list, which allows a gap. Entries 0 and 1
    // are found, 2 is missing and ends the loop, and "d" at 3 is never reached.
    WriteFile("var/zirnel/reg.yml", "registration:\n  zeromqgateway:\n    addresses: {0: a, 1: b, 3: d}\n");
    EXPECT_EQ(RegConfig().gatewayAddresses, (std::vector<std::string>{"a", "b"}));
}

TEST_F(AgentFilesTest, EmptyPathElementsAreIgnored)
{
    WriteFile("var/zirnel/reg.yml", "registration:\n  server: s\n  list: [x, y]\n");
    const ConfigParser parser("reg");
    // "none" differs from every value in the file, so a result of "none" proves that the fallback
    // was used.
    EXPECT_EQ(parser.GetString("registration//server", "none"), "s");
    EXPECT_EQ(parser.GetString("/registration/server/", "none"), "s");
    EXPECT_EQ(parser.GetString("registration/list[1]", "none"), "y");
    EXPECT_EQ(parser.GetString("registration/list[2]", "none"), "none");
    EXPECT_EQ(parser.GetString("registration/nothing", "none"), "none");
    // The required form throws where GetString would return its fallback.
    EXPECT_EQ(ConfigErrorOf([&] { parser.GetRequiredString("registration/nothing"); }),
              "'registration/nothing' parameter is not found");
}

TEST_F(AgentFilesTest, SkippingVerificationTurnsOffOnlyThatFlag)
{
    // The general flag does not imply the host and peer flags; those keys are absent here and keep
    // their defaults.
    WriteFile("etc/zirnel.yaml", "tls:\n  insecure-skip-verify: true\nenv:\n  http-proxy: http://proxy:3128\n");
    const ZirnelConfig config;
    EXPECT_FALSE(config.verify);
    EXPECT_TRUE(config.verifyHost);
    EXPECT_TRUE(config.verifyPeer);
    EXPECT_EQ(config.httpProxy, "http://proxy:3128");
}

TEST_F(AgentFilesTest, SavingUnchangedKeepsEveryKey)
{
    // ca-file and log/level have no field in ZirnelConfig. They survive because Save starts from
    // the file's present content.
    WriteFile("etc/zirnel.yaml",
              "tls:\n  insecure-skip-verify: false\n  insecure-skip-verify-host: true\n"
              "  insecure-skip-verify-peer: false\n  ca-file: C:\\ca.pem\nlog:\n  level: debug\n");
    ZirnelConfig().Save();
    const ConfigParser parser("zirnel");
    // Each fallback is the opposite of the expected value, so a key lost in saving would fail the
    // check.
    EXPECT_FALSE(parser.GetBool("tls/insecure-skip-verify", true));
    EXPECT_TRUE(parser.GetBool("tls/insecure-skip-verify-host", false));
    EXPECT_FALSE(parser.GetBool("tls/insecure-skip-verify-peer", true));
    EXPECT_EQ(parser.GetString("tls/ca-file", ""), "C:\\ca.pem");
    EXPECT_EQ(parser.GetString("log/level", ""), "debug");
    // The key was not in the original file. Save writes it even when the proxy is empty, so the
    // fallback "none" is not returned.
    EXPECT_EQ(parser.GetString("env/http-proxy", "none"), "");
}

TEST_F(AgentFilesTest, SavingMakesTheFoldersAndReadsBack)
{
    RegConfig reg;
    reg.isCloud = true;
    reg.server = "https://cloud.example";
    reg.gatewayAddresses = {"gw0", "gw1"};
    reg.clientId = "client-1";
    reg.clientSecret = "s3cr3t";
    reg.id = "agent-7";
    // Neither the file nor its folders exist yet; Save has to make them.
    reg.Save();
    const RegConfig back;
    EXPECT_TRUE(back.isCloud);
    EXPECT_EQ(back.server, reg.server);
    EXPECT_EQ(back.gatewayAddresses, reg.gatewayAddresses);
    EXPECT_EQ(back.clientId, reg.clientId);
    EXPECT_EQ(back.clientSecret, reg.clientSecret);
    EXPECT_EQ(back.id, reg.id);
    // A field that was never set comes back as empty text.
    EXPECT_EQ(back.tenantId, "");
}

TEST_F(AgentFilesTest, SavingFewerGatewaysDropsTheRest)
{
    // The public key beside the list and the unknown key "extra" must both outlive the change of
    // the list.
    WriteFile("var/zirnel/reg.yml",
              "registration:\n  zeromqgateway:\n    addresses: [gw0, gw1, gw2]\n    publickey: k\nextra: kept\n");
    RegConfig reg;
    ASSERT_EQ(reg.gatewayAddresses.size(), 3u);
    reg.gatewayAddresses = {"new0"};
    reg.Save();
    // Setting entry 0 alone would leave gw1 and gw2 in the file, and loading would bring them
    // back.
    EXPECT_EQ(RegConfig().gatewayAddresses, std::vector<std::string>{"new0"});
    // An empty list must replace the old one too, and not count as "nothing to change".
    reg.gatewayAddresses.clear();
    reg.Save();
    const RegConfig none;
    EXPECT_TRUE(none.gatewayAddresses.empty());
    EXPECT_EQ(none.gatewayPublicKey, "k");
    EXPECT_EQ(ConfigParser("reg").GetString("extra", ""), "kept");
}

// The names in a folder of the test's machine.
std::vector<std::string> Entries(const std::wstring& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    Common::UniqueFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    // A folder that cannot be listed gives an empty result without a failure of its own; the
    // comparison in the test then fails.
    if (!find)
        return names;
    // FindFirstFileW has already filled in the first entry, so it is handled before FindNextFileW
    // overwrites it.
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(Narrow(name));
    } while (::FindNextFileW(find.Get(), &data));
    // The order of a folder listing depends on the file system, so it is sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(AgentFilesTest, FailedSaveIsReportedAndLeavesTheFileWhole)
{
    const std::string original = "registration:\n  server: old\nid: keep\n";
    WriteFile("var/zirnel/reg.yml", original);
    // The object loads before the file is locked, so the error caught below comes from Save and
    // not from reading.
    RegConfig reg;
    reg.server = "new";
    const std::wstring path = home_ + L"\\var\\zirnel\\reg.yml";
    std::string message;
    {
        // Another program holds the file open and shares nothing.
        Common::UniqueFileHandle holder(
            ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // Without the lock the save would succeed and the test would prove nothing.
        ASSERT_TRUE(holder);
        message = ConfigErrorOf([&] { reg.Save(); });
    }
    EXPECT_NE(message.find("Failed to save config at '" + Narrow(path) + "'"), std::string::npos) << message;
    // The holder was closed at the end of its block, so the file can be opened again here.
    EXPECT_EQ(ReadFile("var/zirnel/reg.yml"), original);
    // A failed save must not leave any other file, such as a half-written one, beside the
    // original.
    EXPECT_EQ(Entries(home_ + L"\\var\\zirnel"), std::vector<std::string>{"reg.yml"});
}

TEST_F(AgentFilesTest, FullDriveIsReportedAndLeavesTheFileWhole)
{
    SKIP_ON_REAL_WINDOWS("a drive whose free space the test sets");
#ifndef _WIN32
    winsim::DriveSetup drive;
    // 1 << 20 is 1048576 bytes, ample room for the first save, which must succeed to give the
    // failing one something to preserve.
    drive.totalBytes = 1 << 20;
    drive.freeBytes = 1 << 20;
    ASSERT_TRUE(winsim::SetDrive(L'D', drive));
    // Replaces the home from SetUp, so that the files land on the drive with the limited space.
    testsupport::SetEnvironment("ZIRNEL_HOME", "D:\\agent");
    RegConfig reg;
    reg.server = "first";
    reg.clientSecret = "s1";
    reg.Save();
    ASSERT_EQ(RegConfig().server, "first");

    // Ten bytes cannot hold the new text. The limit is set after the first save, which still had
    // the whole drive.
    ASSERT_TRUE(winsim::SetDriveFreeBytes(L'D', 10));
    reg.server = "second, a longer text than the drive has room for";
    const std::string message = ConfigErrorOf([&] { reg.Save(); });
    EXPECT_NE(message.find("Failed to save config at 'D:\\agent\\var\\zirnel\\reg.yml'"), std::string::npos)
        << message;
    // Both fields must be the old ones: a mixture would mean that the file was partly overwritten.
    const RegConfig back;
    EXPECT_EQ(back.server, "first");
    EXPECT_EQ(back.clientSecret, "s1");
    EXPECT_EQ(Entries(L"D:\\agent\\var\\zirnel"), std::vector<std::string>{"reg.yml"});
#endif
}

TEST_F(AgentFilesTest, FolderInThePlaceOfTheFilesFolderIsReported)
{
    // "var/zirnel" becomes a file, so the folder for reg.yml cannot be made. Building the object
    // must still work; the error is expected from Save.
    WriteFile("var/zirnel", "a file where the folder should be");
    RegConfig reg;
    reg.server = "s";
    EXPECT_NE(ConfigErrorOf([&] { reg.Save(); }).find("Failed to save config at '"), std::string::npos);
}

// The DACL of a file or folder as its SDDL's access entries, and whether it
// is protected from inheritance.
struct Dacl {
    bool isProtected = false;
    // A set, so the order of the entries in the DACL does not matter to the comparisons.
    std::set<std::string> entries;
};

// Reads the DACL, turns it into SDDL text and cuts that into entries. If a call fails, the test is
// marked as failed and an unprotected Dacl without entries is returned.
Dacl DaclOf(const std::wstring& path)
{
    Dacl dacl;
    // The first call passes no buffer and just asks for the size; its failure is expected and not
    // checked.
    DWORD needed = 0;
    ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    // At least one byte, so that data() points to real storage even when no size was reported.
    std::vector<BYTE> buffer(needed == 0 ? 1 : needed);
    if (!::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), needed, &needed)) {
        ADD_FAILURE() << "GetFileSecurityW " << Narrow(path) << ": " << ::GetLastError();
        return dacl;
    }
    LPWSTR text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                                DACL_SECURITY_INFORMATION, &text, nullptr)) {
        ADD_FAILURE() << "ConvertSecurityDescriptorToStringSecurityDescriptorW: " << ::GetLastError();
        return dacl;
    }
    // The conversion allocates the text with LocalAlloc, and the caller has to free it; this owner
    // does so on return.
    const Common::UniqueLocal<wchar_t> held(text);
    const std::string sddl = Narrow(text);
    // In "D:P(A;;FA;;;SY)(A;;FA;;;BA)" the flags are "D:P", and the P marks a DACL protected from
    // inheritance. Without any entry the whole text counts as flags and the loop does not run.
    const size_t firstEntry = sddl.find('(');
    const std::string flags = sddl.substr(0, firstEntry);
    dacl.isProtected = flags.find('P') != std::string::npos;
    // Each entry is cut from its "(" to the next ")", both included, which gives text such as
    // "(A;;FA;;;SY)".
    for (size_t open = firstEntry; open != std::string::npos; open = sddl.find('(', open + 1))
        dacl.entries.insert(sddl.substr(open, sddl.find(')', open) - open + 1));
    return dacl;
}

// Wine keeps no DACL given to a file: it reads back one made from the file's
// Unix mode.
#define SkipWhereDaclsAreNotKept()                                    \
    do {                                                              \
        if (testsupport::UnderWine())                                 \
            GTEST_SKIP() << "Wine does not keep the DACLs of files";  \
    } while (false)

TEST_F(AgentFilesTest, RegistrationIsForSystemAndAdministratorsOnly)
{
    // The agent core's home exists; what is made below it is this library's.
    ASSERT_TRUE(::CreateDirectoryW(home_.c_str(), nullptr));
    RegConfig reg;
    reg.clientSecret = "s3cr3t";
    reg.Save();
    // Checked before the possible skip, so that Wine still tests that the restricted file can be
    // written and read.
    EXPECT_EQ(RegConfig().clientSecret, "s3cr3t");
    SkipWhereDaclsAreNotKept();
    const Dacl file = DaclOf(home_ + L"\\var\\zirnel\\reg.yml");
    EXPECT_TRUE(file.isProtected);
    // FA is full access, SY the local system and BA the built-in administrators. Comparing the
    // whole set also rules out entries for anyone else.
    EXPECT_EQ(file.entries, (std::set<std::string>{"(A;;FA;;;SY)", "(A;;FA;;;BA)"}));
    for (const wchar_t* folder : {L"\\var", L"\\var\\zirnel"}) {
        SCOPED_TRACE(Narrow(folder));
        const Dacl dacl = DaclOf(home_ + folder);
        EXPECT_TRUE(dacl.isProtected);
        // OICI makes files and subfolders inherit the entry, so what is later created in these
        // folders starts with the same rights.
        EXPECT_EQ(dacl.entries, (std::set<std::string>{"(A;OICI;FA;;;SY)", "(A;OICI;FA;;;BA)"}));
    }
    // The home folder is the agent core's: left as it was.
    EXPECT_FALSE(DaclOf(home_).isProtected);
}

TEST_F(AgentFilesTest, AnOlderRegistrationFolderIsClosedToo)
{
    // The fixture makes the folders before the library runs, so they begin with ordinary,
    // inherited rights.
    WriteFile("var/zirnel/reg.yml", "id: a\n");
    RegConfig reg;
    reg.clientSecret = "s3cr3t";
    reg.Save();
    EXPECT_EQ(RegConfig().clientSecret, "s3cr3t");
    SkipWhereDaclsAreNotKept();
    EXPECT_TRUE(DaclOf(home_ + L"\\var\\zirnel\\reg.yml").isProtected);
    // The folder that holds the registration is restricted even when Save did not create it.
    EXPECT_EQ(DaclOf(home_ + L"\\var\\zirnel").entries,
              (std::set<std::string>{"(A;OICI;FA;;;SY)", "(A;OICI;FA;;;BA)"}));
    // A folder above it that existed already keeps its rights.
    EXPECT_FALSE(DaclOf(home_ + L"\\var").isProtected);
}

// ZirnelConfig saves without asking for restricted access, so its file goes on inheriting the
// rights of its folder.
TEST_F(AgentFilesTest, TheConfigurationKeepsItsRights)
{
    ZirnelConfig config;
    config.httpProxy = "http://p:1";
    config.Save();
    EXPECT_FALSE(DaclOf(home_ + L"\\etc\\zirnel.yaml").isProtected);
}

TEST_F(AgentFilesTest, InfoFileGivesTheLocation)
{
    WriteFile("var/run/zirnel/zirnel.info", "location: http://127.0.0.1:7411\npid: 12\n");
    EXPECT_EQ(ReadZirnelInfoLocation(), "http://127.0.0.1:7411");
    // The second text replaces the first, so the old location is gone. A file without the key
    // gives the same "" as a missing one.
    WriteFile("var/run/zirnel/zirnel.info", "pid: 12\n");
    EXPECT_EQ(ReadZirnelInfoLocation(), "");
}

}  // namespace
