// The program exactly as the build made it, on a fresh simulated server
// machine, against the build's release served by the loopback download
// server: the only thing pointed elsewhere is the download address (the
// program's debug value). Nothing of the program's archive is patched.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app_test_util.h"
#include "demo_test_util.h"
#include "foundation/installer_error_codes.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/host_path.h"
#include "testsupport/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kBound = 240000;
constexpr char kPassword[] = "Release-test-pass-7";

using app_test::ChildRun;

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Shell(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class ReleaseProgram : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        demo_test::ServeRelease(*peer_, RELEASE_SERVED_DIR);
        demo_test::MakeDemoMachine(*peer_, kPassword, CODE_SIGNING_ROOT);
        fs::create_directories(machine_.Path("drive_c/Downloads"));
    }

    // The program's folder on the machine: a user's downloads.
    std::string Downloads(const std::string& name) const { return machine_.Path("drive_c/Downloads/" + name); }

    // Runs the program at `program` (a host path) quietly, as the demonstration does.
    ChildRun Install(const std::string& program)
    {
        return app_test::RunChild(L"\"" + testsupport::HostPathW(program) + L"\" --quiet --log-dir=" +
                                      machine_.DrivePathW("logs") + L" --report-file=" +
                                      machine_.DrivePathW("report.txt") +
                                      L" --registration=skip --agent-account=custom"
                                      L" --agent-account-login=.\\backup-svc --agent-account-password=" +
                                      demo::Wide(kPassword),
                                  machine_.DrivePathW("child-output.txt"), machine_.Path("drive_c/child-output.txt"),
                                  kBound);
    }

    std::string Log() const { return app_test::ReadHostFile(machine_.Path("drive_c/logs/bootstrapper.log")); }
    std::string Report() const { return app_test::ReadHostFile(machine_.Path("drive_c/report.txt")); }
    bool AgentInstalled() const { return demo_test::AgentInstalled(machine_.Root()); }

    // The run ended with `code`, named in the log and in the report file,
    // with nothing but the program's own start-up lines on its console.
    void ExpectClearFailure(const ChildRun& run, uint32_t code)
    {
        EXPECT_EQ(run.code, code) << run.output << Log();
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", code);
        EXPECT_NE(Log().find("The installer exits with code " + std::to_string(code) + " (" + hex + ")."),
                  std::string::npos)
            << Log();
        const std::string report = Report();
        EXPECT_NE(report.find("[Code] " + std::to_string(code) + " "), std::string::npos) << report;
        EXPECT_EQ(run.output.find("Assertion failed"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Stack trace"), std::string::npos) << run.output;
        EXPECT_FALSE(AgentInstalled());
    }
};

TEST_F(ReleaseProgram, InstallsTheReleaseAsBuiltAndIgnoresADatPlantedBesideIt)
{
    // The program as the build left it, downloaded into a folder where a page
    // has dropped a ".dat" of its own: a database that installs nothing, a
    // digest list that vouches for it, and another download address.
    const std::string program = Downloads("vexa-installer");
    fs::copy_file(VEXA_INSTALLER, program);
    const std::string planted = machine_.Path("planted");
    fs::create_directories(planted);
    const std::string database =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource><string name=\"WebInstallationFiles\">"
        "https://planted.invalid/x</string><installer><db/></installer></resource>\n";
    WriteFile(planted + "/resource.xml", database);
    ASSERT_EQ(std::system(("cd " + Shell(planted) + " && sha256sum resource.xml > installation-files.sha256 && " +
                           "zip -q -X -D " + Shell(Downloads("vexa-installer.dat")) +
                           " resource.xml installation-files.sha256")
                              .c_str()),
              0);

    const ChildRun run = Install(program);
    EXPECT_EQ(run.code, 0u) << run.output << Log();
    EXPECT_TRUE(AgentInstalled());
    const std::string report = Report();
    EXPECT_NE(report.find("[Result] Success [Code] 0 "), std::string::npos) << report;
    EXPECT_EQ(Log().find("planted.invalid"), std::string::npos);
    // The program still is the build's, byte for byte.
    EXPECT_EQ(app_test::ReadHostFile(program), app_test::ReadHostFile(VEXA_INSTALLER));
}

class ReleaseProgramTampered : public ReleaseProgram, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReleaseProgramTampered, AServedFileOneByteOffItsDigestIsRefused)
{
    const std::string name = GetParam();
    const std::string path = peer_->FilesFolder() + "/" + name;
    std::string bytes = app_test::ReadHostFile(path);
    ASSERT_GT(bytes.size(), 100u);
    bytes[bytes.size() / 2] ^= 0x01;
    WriteFile(path, bytes);
    ExpectClearFailure(Install(VEXA_INSTALLER), 0x624EF1);
    EXPECT_NE(Log().find(name), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Files, ReleaseProgramTampered, ::testing::Values("resource.xml", "BackupClient64.msi.db"),
                         [](const auto& info) {
                             return std::string(info.param) == "resource.xml" ? "Database" : "TableCopy";
                         });

TEST_F(ReleaseProgram, WithoutADownloadAddressTheRunEndsWithItsCode)
{
    // A program carrying no archive, beside a ".dat" of the build's tree whose
    // database names no download address, and no debug value either.
    demo::SetDebugValue("WebInstallationFiles", "");
    const std::string bytes = app_test::ReadHostFile(VEXA_INSTALLER);
    const auto archiveSize = static_cast<size_t>(fs::file_size(RESOURCE_ARCHIVE_FILE));
    ASSERT_GT(bytes.size(), archiveSize);
    const std::string program = Downloads("vexa-installer");
    WriteFile(program, bytes.substr(0, bytes.size() - archiveSize));
    fs::permissions(program, fs::perms::owner_all);
    const std::string tree = machine_.Path("tree");
    fs::copy(RESOURCE_ARCHIVE_TREE, tree, fs::copy_options::recursive);
    std::string database = app_test::ReadHostFile(tree + "/resource.xml");
    const size_t string = database.find("\t<string name=\"WebInstallationFiles\">");
    ASSERT_NE(string, std::string::npos);
    database.erase(string, database.find('\n', string) + 1 - string);
    WriteFile(tree + "/resource.xml", database);
    ASSERT_EQ(std::system(("cd " + Shell(tree) + " && zip -q -r -X -D " + Shell(Downloads("vexa-installer.dat")) + " .")
                              .c_str()),
              0);

    ExpectClearFailure(Install(program), 25);
    EXPECT_NE(Log().find("The string resource is not found."), std::string::npos) << Log();
    EXPECT_NE(Log().find("WebInstallationFiles"), std::string::npos) << Log();
}

}  // namespace
