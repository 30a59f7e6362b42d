// The stage executor's batches end to end on a fresh machine, over
// signed packages: an upgrade whose older version lost its cached package
// (put back from the download server), an installation that a prerequisite
// interrupts with a restart and that the continued run finishes, and the
// transform route instead of installing.
#include "logic/stage_executor.h"

#include <gtest/gtest.h>

#include <msi.h>
#include <msiquery.h>
#include <windows.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domain/reboot_utils.h"
#include "domain/selection.h"
#include "foundation/command_line.h"
#include "foundation/module_file_name.h"
#include "installation_files_test_util.h"
#include "launch_test_util.h"
#include "logic/error_codes.h"
#include "logic/inspection_issues.h"
#include "logic/log_directory.h"
#include "logic/msi_properties_generators_factory.h"
#include "logic/option_checks.h"
#include "logic_test_util.h"
#include "stage_executor_test_util.h"
#include "system/registry_tools.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/host_path.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "testsupport/msi_transform_replay.h"
#include "winsim/msi_control.h"
#include "winsim/shutdown.h"
#endif

namespace {

using files_test::Narrow;
namespace fs = std::filesystem;
using files_test::ReadBytes;
using files_test::Wide;

const std::wstring kAgentCode = L"{6B2F1D4C-AAAA-4F72-8C1B-000000000001}";
const std::wstring kInstalledAgentCode = L"{6B2F1D4C-AAAA-4F72-8C1B-000000000004}";
const std::wstring kToolsCode = L"{6B2F1D4C-BBBB-4F72-8C1B-000000000001}";
const std::wstring kPrerequisiteCode = L"{6B2F1D4C-DDDD-4F72-8C1B-000000000001}";
constexpr char kSecret[] = "Tamper-Pa$$ w0rd 7";

bool Installed(const std::wstring& productCode)
{
    return MsiQueryProductStateW(productCode.c_str()) == INSTALLSTATE_DEFAULT;
}

// One property that a generator made for a package.
struct Generated {
    int32_t target;
    std::wstring package;
    std::wstring name;
    std::wstring value;
};

// The generator "SETTINGS": a setting of the agent's server, the
// anti-tamper password (hidden) of the current specification, and, for a
// transform, the removal of "ProductArchitecture". Each record is noted.
class SettingsGenerator : public EnterpriseInstaller::MsiPropertiesGenerator {
public:
    SettingsGenerator(int32_t target, std::shared_ptr<VexaInstaller::InstallerLogicBase> logic,
                      std::vector<Generated>& noted, std::mutex& lock)
        : target_(target), logic_(std::move(logic)), noted_(noted), lock_(lock)
    {
    }
    EnterpriseInstaller::MsiProperties Generate(const std::wstring& package) override
    {
        EnterpriseInstaller::MsiProperties properties{
            {L"SERVER_URL", L"https://backup.example/agent", false},
            {L"ANTI_TAMPER_PASSWORD",
             logic_->GetSpecification()->Get(L"product")->GetProperty("settings.antiTamperPassword"), true}};
        if (target_ == EnterpriseInstaller::kMsiPropertiesForTransform)
            properties.emplace_back(L"ProductArchitecture", L"", false);
        std::lock_guard guard(lock_);
        for (const auto& property : properties)
            noted_.push_back(Generated{target_, package, property.name, property.value});
        return properties;
    }

private:
    int32_t target_;
    std::shared_ptr<VexaInstaller::InstallerLogicBase> logic_;
    std::vector<Generated>& noted_;
    std::mutex& lock_;
};

class SettingsGenerators : public EnterpriseInstaller::MsiPropertiesGeneratorsFactory {
public:
    SettingsGenerators(int32_t target, std::shared_ptr<VexaInstaller::InstallerLogicBase> logic,
                       std::vector<Generated>& noted, std::mutex& lock)
        : target_(target), logic_(std::move(logic)), noted_(noted), lock_(lock)
    {
    }
    EnterpriseInstaller::MsiPropertiesGeneratorPtr Create(const std::string& name) override
    {
        if (name != "SETTINGS")
            return nullptr;
        return std::make_shared<SettingsGenerator>(target_, logic_, noted_, lock_);
    }

private:
    int32_t target_;
    std::shared_ptr<VexaInstaller::InstallerLogicBase> logic_;
    std::vector<Generated>& noted_;
    std::mutex& lock_;
};

class StageExecutorScenarios : public testpeers::HttpPeerTest<stage_test::StageTest> {
protected:
    StageExecutorScenarios()
    {
        EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(
            [this](int32_t target, std::shared_ptr<VexaInstaller::InstallerLogicBase> logic) {
                return std::make_shared<SettingsGenerators>(target, std::move(logic), generated_, generatedLock_);
            });
        VexaInstaller::SetLogDirectoryPath(machine_.DrivePathW("logs"));
        ::CreateDirectoryW(machine_.DrivePathW("logs").c_str(), nullptr);
    }

    // The installer database of these runs: the suite's, with the product's
    // name, the generator above, the options of the components and of the
    // anti-tamper password, the intermediate settings, and `extra` records.
    static std::string Database(const std::string& extra = "")
    {
        std::string xml = files_test::kResourceXml;
        const auto replace = [&xml](const std::string& from, const std::string& to) {
            const size_t at = xml.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            xml.replace(at, from.size(), to);
        };
        replace(R"(<field name="id" value="product"/>)",
                R"(<field name="id" value="product"/><field name="settings.productName" value="Quillora"/>)");
        replace(R"(<field name="settings.source" value=""/>)",
                R"(<field name="settings.source" value=""/><field name="settings.configurationFile" value=""/>)");
        replace(R"(<field name="generators" value=""/>)", R"(<field name="generators" value="SETTINGS"/>)");
        replace("</db>", R"(<record><field name="id" value="intermediateSettings"/><field name="continue" value=""/>
<field name="silentMode" value=""/><field name="components.add" value=""/><field name="components.remove" value=""/></record>
<record><field name="id" value="AntiTamperPasswordOptions"/><field name="options.group" value="#"/>
<field name="anti-tamper-password.description" value="Anti-tamper password."/>
<field name="anti-tamper-password.property" value="product.settings.antiTamperPassword"/></record>
<record><field name="id" value="installationFilesOptions"/><field name="options.group" value="#0"/>
<field name="cache-directory.description" value="Cache folder."/>
<field name="cache-directory.property" value="installationFiles.settings.cacheDirectory"/></record>
)" + extra + "</db>");
        return xml;
    }

    // The installation files in `folder` (host path) with the database
    // `xml`; the program carries the same database, the digest list of the
    // folder and, when given, its CA bundle.
    void WriteFiles(const std::string& folder, const std::string& xml, const std::string& caPem = "")
    {
        files_test::WriteSuiteFiles(folder);
        files_test::WriteBytes(folder + "/resource.xml", xml);
        std::map<std::string, std::string> entries{{EnterpriseInstaller::kFileDigestListEntry, files_test::DigestList(folder)},
                                                   {"resource.xml", xml}};
        if (!caPem.empty())
            entries["cert_bundle.pem"] = caPem;
        Common::SetResourceArchive(std::make_shared<testsupport::MemoryArchive>(entries));
    }

    std::shared_ptr<VexaInstaller::InstallerLogic> Logic(const std::wstring& line,
                                                         std::vector<VexaInstaller::DefaultComponent> defaults = {})
    {
        auto logic = MakeLogic(line);
        logic->SetPreset(std::make_shared<logic_test::TestPreset>(true, std::move(defaults)));
        logic->CreatePowerManagement(nullptr);
        return logic;
    }

    // The host path of a path of the machine's drive C.
    std::string HostPath(const std::wstring& windowsPath) const
    {
        std::wstring relative = windowsPath.substr(3);
        for (auto& c : relative)
            if (c == L'\\')
                c = L'/';
        return machine_.Path("drive_c/" + Narrow(relative));
    }

    // Every file of the folder tree (host path) that holds `text`.
    static std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text)
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && ReadBytes(entry.path().string()).find(text) != std::string::npos)
                found.push_back(entry.path().string());
        return found;
    }

    std::string Initialize(VexaInstaller::InstallerLogicExecutor& executor)
    {
        return RunStage("Initialize", [&](auto* c) {
            executor.Initialize(c, &progress_, std::make_shared<stage_test::NoRetry>(),
                                std::make_shared<VexaInstaller::OptionsIssuesConsumer>());
        });
    }
    std::string Install(VexaInstaller::InstallerLogicExecutor& executor)
    {
        return RunStage("Install", [&](auto* c) {
            executor.Install(&progress_, c, std::make_shared<stage_test::AnswerAll>(),
                             std::make_shared<EnterpriseInstaller::Msi::NullCancelHandler>());
        });
    }

    std::vector<Generated> GeneratedFor(int32_t target)
    {
        std::lock_guard guard(generatedLock_);
        std::vector<Generated> found;
        for (const auto& g : generated_)
            if (g.target == target)
                found.push_back(g);
        return found;
    }

    std::shared_ptr<VexaInstaller::LogIssuesConsumer> issues_ = std::make_shared<VexaInstaller::LogIssuesConsumer>();
    EnterpriseInstaller::NullProgressCallback progress_;
    std::mutex generatedLock_;
    std::vector<Generated> generated_;
};

// The machine has the agent 15.0.30000.0, whose cached package the Windows
// Installer has lost; the build's download server has this installer's
// version and the installed one. The Tune stage puts the cached package back
// (over TLS verified with the program's CA bundle, signature checked), so the
// major upgrade can remove the older version.
TEST_F(StageExecutorScenarios, UpgradeOverAnOlderVersionWhoseCachedPackageIsMissing)
{
    SKIP_ON_REAL_WINDOWS("the installed older version is recorded in the Windows Installer stand-in's product "
                         "store, without its cached package");
#ifndef _WIN32
    const std::string tag = "upgrade";
    const std::string served = peer_->FilesFolder() + "/" + tag;
    WriteFiles(served + "/15.0.35887/x64", Database(), ReadBytes(peer_->CaFile()));
    fs::create_directories(served + "/15.0.30000.0/x64");
    fs::copy_file(files_test::SignedPackage("agent_installed"), served + "/15.0.30000.0/x64/agent.msi",
                  fs::copy_options::overwrite_existing);
    SetDebugValue(L"WebInstallationFiles",
                  Wide(peer_->HttpsUrl() + "/serve/-/" + tag + "/{version}/{bitness}"));

    const auto installed = winsim::RegisterProductFromPackage(testsupport::HostPathW(files_test::BuiltPackage("agent_installed.msi")));
    const std::string cached = HostPath(installed.localPackage);
    ASSERT_TRUE(fs::remove(cached));

    logic_test::LogCapture log(machine_);
    auto logic = Logic(L"");
    VexaInstaller::InstallerLogicExecutor executor(logic);
    EXPECT_EQ(RunStage("CheckLaunchConditions", [&](auto* c) { executor.CheckLaunchConditions(c, issues_); }),
              "completed");
    EXPECT_EQ(Initialize(executor), "completed");
    EXPECT_EQ(logic->GetInstallationFiles()->GetSourceType(L""), EnterpriseInstaller::SourceWeb);
    EXPECT_EQ(RunStage("Tune", [&](auto* c) { executor.Tune(c, issues_); }), "completed");
    EXPECT_EQ(ReadBytes(cached), ReadBytes(files_test::SignedPackage("agent_installed")));
    EXPECT_TRUE(log.Contains("Package successfully downloaded from download server.")) << log.Text();

    EXPECT_EQ(RunStage("Prepare", [&](auto* c) { executor.Prepare(&progress_, c); }), "completed");
    EXPECT_EQ(RunStage("InstallPrerequisites", [&](auto* c) { executor.InstallPrerequisites(&progress_, c); }),
              "completed");
    EXPECT_EQ(Install(executor), "completed");
    EXPECT_TRUE(Installed(kAgentCode));
    EXPECT_FALSE(Installed(kInstalledAgentCode));
    EXPECT_EQ(winsim::GetInstalledProduct(kAgentCode)->version, L"15.0.35887.0");
#endif
}

// A prerequisite whose installation asks for a restart: the run saves its
// settings, registers its continuation and restarts; the continued run
// (started with the registered options) gets the settings back, the hidden
// password included, keeps the component selection and installs.
TEST_F(StageExecutorScenarios, ARestartForAPrerequisiteIsContinuedFromTheSavedSettings)
{
    SKIP_ON_REAL_WINDOWS("the prerequisite is installed by the stand-in's msiexec, and the restart it asks for is "
                         "read back from the stand-in's shutdown recorder");
#ifndef _WIN32
    // The prerequisite asks for a restart when it is first installed.
    const std::string prerequisite = machine_.Path("drive_c/prereq.msi");
    ASSERT_NO_FATAL_FAILURE(stage_test::MakeRestartingPrerequisite(prerequisite));
    fs::create_directories(machine_.Path("drive_c/Windows/System32"));
    fs::copy_file(WINSIM_MSIEXEC, machine_.Path("drive_c/Windows/System32/msiexec.exe"));

    const std::string folder = machine_.Path("drive_c/files");
    fs::create_directories(folder);
    files_test::Kit().Sign(files_test::Kit().Maker(), prerequisite, folder + "/prereq.msi");
    WriteFiles(folder, Database(R"(<record><field name="id" value="prereq"/><field name="selection.state" value="1"/>
<field name="exe.title" value="Prerequisite"/><field name="exe.resultHandler" value="MSI_INSTALL"/>
<field name="exe.files" value="prereq.msi"/>
<field name="exe.commandLine" value="C:\Windows\System32\msiexec.exe /i prereq.msi /qn /norestart"/></record>
)"));

    // The first run: the preset would add the tools; the user leaves them out.
    const std::vector<VexaInstaller::DefaultComponent> defaults{{L"tools", ""}};
    std::wstring runOnce;
    {
        logic_test::LogCapture log(machine_);
        auto logic = Logic(L"--installation-files=C:\\files --anti-tamper-password=\"Tamper-Pa$$ w0rd 7\"", defaults);
        VexaInstaller::InstallerLogicExecutor executor(logic);
        EXPECT_EQ(RunStage("CheckLaunchConditions", [&](auto* c) { executor.CheckLaunchConditions(c, issues_); }),
                  "completed");
        EXPECT_EQ(Initialize(executor), "completed");
        EXPECT_EQ(RunStage("Tune", [&](auto* c) { executor.Tune(c, issues_); }), "completed");
        const auto specification = logic->GetSpecification();
        ASSERT_EQ(Narrow(specification->Get(L"product")->GetProperty("settings.antiTamperPassword")), kSecret);
        const auto selection = EnterpriseInstaller::CreateSelection(specification);
        ASSERT_TRUE(selection->IsSelected(specification->Get(L"tools")));
        selection->Unselect(specification->Get(L"tools"));

        EXPECT_EQ(RunStage("Prepare", [&](auto* c) { executor.Prepare(&progress_, c); }), "completed");
        EXPECT_NE(RunStage("InstallPrerequisites", [&](auto* c) { executor.InstallPrerequisites(&progress_, c); }),
                  "completed");
        EXPECT_EQ(lastCode_, VexaInstaller::ErrorCode::RebootRequired);
        EXPECT_TRUE(Installed(kPrerequisiteCode));
        EXPECT_EQ(RunStage("RebootToContinue", [&](auto* c) { executor.RebootToContinue(c); }), "completed");

        const auto requests = winsim::ReadShutdownRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].reboot);
        const Common::Error error = Common::RegistryReadValue(HKEY_CURRENT_USER, EnterpriseInstaller::kRunOnceKey,
                                                              L"Quillora Agent for Hyper-V Setup", runOnce, false);
        ASSERT_FALSE(error) << Common::ErrorToUtf8(error);
    }
    EXPECT_FALSE(Installed(kAgentCode));

    // The registered line, split by the Windows rules: the program and the
    // continuation's options (the language is the one the run resolved).
    std::vector<std::wstring> arguments;
    for (auto it = Common::TokenizeCommandLine(runOnce.c_str(), Common::kWindowsDialect); it->HasToken(); it->Next())
        arguments.push_back(it->GetToken());
    const std::wstring configuration = machine_.DrivePathW("logs") + L"\\config.xml";
    EXPECT_EQ(arguments, (std::vector<std::wstring>{Common::GetModuleFileName(), L"--continue",
                                                    L"--configuration-file=" + configuration, L"--language=en"}));
    const std::wstring program = L"\"" + Common::GetModuleFileName() + L"\" ";
    ASSERT_EQ(runOnce.compare(0, program.size(), program), 0) << Narrow(runOnce);
    EXPECT_EQ(Narrow(runOnce).find("Tamper-Pa$$"), std::string::npos);
    // Neither the saved settings nor any log holds the password in clear.
    EXPECT_TRUE(fs::exists(machine_.Path("drive_c/logs/config.xml")));
    EXPECT_EQ(FilesHolding(machine_.Path("drive_c/logs"), "Tamper-Pa$$"), std::vector<std::string>{});

    // The continued run, after the restart.
    {
        logic_test::LogCapture log(machine_);
        auto logic = Logic(runOnce.substr(program.size()), defaults);
        VexaInstaller::InstallerLogicExecutor executor(logic);
        EXPECT_EQ(RunStage("CheckLaunchConditions", [&](auto* c) { executor.CheckLaunchConditions(c, issues_); }),
                  "completed");
        EXPECT_EQ(Initialize(executor), "completed");
        EXPECT_EQ(RunStage("Tune", [&](auto* c) { executor.Tune(c, issues_); }), "completed");
        const auto specification = logic->GetSpecification();
        EXPECT_EQ(specification->Get(L"intermediateSettings")->GetProperty("continue"), L"1");
        EXPECT_EQ(Narrow(specification->Get(L"product")->GetProperty("settings.antiTamperPassword")), kSecret);
        EXPECT_EQ(specification->Get(L"product")->GetPropertyAttributes("settings.antiTamperPassword"),
                  std::vector<std::wstring>{L"hidden"});
        EXPECT_FALSE(EnterpriseInstaller::CreateSelection(specification)->IsSelected(specification->Get(L"tools")));

        EXPECT_EQ(RunStage("Prepare", [&](auto* c) { executor.Prepare(&progress_, c); }), "completed");
        EXPECT_EQ(RunStage("InstallPrerequisites", [&](auto* c) { executor.InstallPrerequisites(&progress_, c); }),
                  "completed");
        EXPECT_EQ(Install(executor), "completed");
    }
    EXPECT_TRUE(Installed(kAgentCode));
    EXPECT_FALSE(Installed(kToolsCode));
    EXPECT_TRUE(Installed(kPrerequisiteCode));
    bool passed = false;
    for (const auto& g : GeneratedFor(EnterpriseInstaller::kMsiPropertiesForInstallation))
        passed = passed || (g.package == L"agent.msi" && g.name == L"ANTI_TAMPER_PASSWORD" && Narrow(g.value) == kSecret);
    EXPECT_TRUE(passed);
    EXPECT_EQ(FilesHolding(machine_.Path("drive_c/logs"), "Tamper-Pa$$"), std::vector<std::string>{});
#endif
}

// The transform route: the transform context is current from the tuning on,
// and the transforms' stage writes a transform for each package of the
// chosen components next to the fetched package (here the agent; the tools
// are not chosen, so they are neither fetched nor transformed). Applied to
// its package, the transform gives the package with the generated settings
// (the secret left out).
TEST_F(StageExecutorScenarios, TheTransformRouteWritesATransformPerChosenPackage)
{
    WriteFiles(machine_.Path("drive_c/files"), Database());
    auto logic = Logic(L"--installation-files=" + machine_.DrivePathW("files") + L" --cache-directory=" +
                       machine_.DrivePathW("out") + L" --anti-tamper-password=Tamper-Pa$$");
    VexaInstaller::InstallerLogicExecutor executor(logic);
    EXPECT_EQ(RunStage("CheckLaunchConditions", [&](auto* c) { executor.CheckLaunchConditions(c, issues_); }),
              "completed");
    EXPECT_EQ(Initialize(executor), "completed");
    logic->EnterMstContext();
    EXPECT_EQ(RunStage("TuneMst", [&](auto* c) { executor.TuneMst(c); }), "completed");
    SKIP_UNDER_WINE(files_test::kWineTrustsNoPackage);
    EXPECT_EQ(RunStage("Prepare", [&](auto* c) { executor.Prepare(&progress_, c); }), "completed");
    EXPECT_EQ(RunStage("GenerateMst", [&](auto* c) { executor.GenerateMst(&progress_, c); }), "completed");
    ASSERT_TRUE(logic->IsMstContextActive());
    EXPECT_EQ(logic->GetSpecification()->Get(L"installationFiles")->GetProperty("settings.cacheDirectory"),
              machine_.DrivePathW("out"));
    logic->LeaveMstContext();
    EXPECT_FALSE(Installed(kAgentCode));

    const std::string original = machine_.Path("drive_c/out/agent.msi");
    const std::string transform = original + ".mst";
    ASSERT_TRUE(fs::exists(transform));
    EXPECT_FALSE(fs::exists(machine_.Path("drive_c/out/tools.msi.mst")));
    EXPECT_FALSE(fs::exists(machine_.Path("drive_c/out/temp.msi")));
    EXPECT_EQ(ReadBytes(transform).find("Tamper-Pa$$"), std::string::npos);

#ifdef _WIN32
    GTEST_SKIP() << "the transform is read back through libmsi, which this project builds for Linux only";
#else
    // What the transform must carry, made on a copy of the package.
    testsupport::TempDir work;
    const std::string expected = work.File("expected.msi");
    fs::copy_file(original, expected);
    {
        MSIHANDLE database = 0;
        ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(expected).c_str(), MSIDBOPEN_TRANSACT, &database), 0u);
        for (const wchar_t* sql : {L"INSERT INTO `Property` (`Property`, `Value`) VALUES ('SERVER_URL', "
                                   L"'https://backup.example/agent')",
                                   L"DELETE FROM `Property` WHERE `Property` = 'ProductArchitecture'"}) {
            MSIHANDLE view = 0;
            ASSERT_EQ(MsiDatabaseOpenViewW(database, sql, &view), 0u);
            EXPECT_EQ(MsiViewExecute(view, 0), 0u);
            MsiCloseHandle(view);
        }
        EXPECT_EQ(MsiDatabaseCommit(database), 0u);
        MsiCloseHandle(database);
    }
    const auto applied = testsupport::msi::Dump(testsupport::msi::Apply(original, transform, work.File("applied.msi")));
    EXPECT_EQ(applied, testsupport::msi::Dump(expected));
    EXPECT_EQ(applied.at("Property").count("SERVER_URL|https://backup.example/agent|"), 1u);
#endif
}

}  // namespace
