// Helpers of the installation-files tests: the suite's signed test packages,
// an installer database naming them, the program's archive with its digest
// list and CA bundle, and a logic set up over a real source on a fresh
// machine (simulated on Linux; on Windows a folder of the test stands for the
// system drive, and what the test changes in the registry and the
// certificate stores is put back at the end).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/installation_files_resolution.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/resource_archive.h"
#include "foundation/strings.h"
#include "logic/cloud_installer_logic.h"
#include "logic/edition_makers.h"
#include "logic/installer_options.h"
#include "logic/options_processor.h"
#include "packages/maker_name.h"
#include "logic_test_util.h"
#include "system/registry.h"
#include "testsupport/environment.h"
#include "testsupport/host_path.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/memory_archive.h"
#include "testsupport/platform_skip.h"
#include "testsupport/trusted_certificate.h"
#include "winsim/signing_kit.h"

namespace files_test {

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::wstring Wide(const std::string& text)
{
    std::wstring wide;
    Common::Utf8ToWide(wide, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return wide;
}

// The installer database of these tests: the units the logic's contexts
// read, the agent (selected, the main package) and the tools (not selected).
constexpr char kResourceXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<resource><installer><db>
<record><field name="id" value="product"/><field name="mainPackage" value="agent.msi"/>
<field name="settings.targetDir" value=""/><field name="settings.language" value=""/>
<field name="settings.antiTamperPassword" attributes="hidden" value=""/></record>
<record><field name="id" value="httpProxy"/><field name="settings.mode" value=""/><field name="settings.address" value=""/>
<field name="settings.login" value=""/><field name="settings.password" attributes="hidden" value=""/>
<field name="settings.useForInternalCommunications" value=""/></record>
<record><field name="id" value="installationFiles"/><field name="settings.source" value=""/>
<field name="settings.cacheDirectory" value=""/><field name="settings.attemptsNumber" value="1"/>
<field name="settings.skipFileTrustVerification" value=""/></record>
<record><field name="id" value="agentCore"/><field name="settings.serviceUser.account" value="system"/>
<field name="settings.serviceUser.login" value=""/><field name="settings.serviceUser.password" attributes="hidden" value=""/>
<field name="settings.serviceUser.administratorIsPrefered" value="1"/></record>
<record><field name="id" value="agent"/><field name="displayName" value="Agent"/><field name="msi.package" value="agent.msi"/>
<field name="msi.feature" value="Agent"/><field name="selection.state" value="1"/></record>
<record><field name="id" value="tools"/><field name="displayName" value="Tools"/><field name="msi.package" value="tools.msi"/>
<field name="msi.feature" value="Tools"/><field name="selection.state" value="0"/></record>
<record><field name="id" value="msiPropertiesGenerators"/><field name="generators" value=""/></record>
</db></installer></resource>
)";

class NoUlvo : public VexaInstaller::UlvoManagement {
public:
    std::vector<std::string> GetUnavailablePorts() const override { return {}; }
    void SetValidationError(const Common::Error&) override {}
    Common::Error GetValidationError() const override { return {}; }
};

inline const winsim::test::SigningKit& Kit()
{
    return winsim::test::SigningKit::Get(EnterpriseInstaller::kMakerNameUtf8);
}

// The path of a built test package ("agent.msi", "agent.msi.db", ...) as
// this program opens it: under Wine the build machine's files are on "Z:".
inline std::string BuiltPackage(const std::string& name)
{
    const std::string path = std::string(LOGIC_TEST_PACKAGES) + "/" + name;
#ifdef _WIN32
    return testsupport::HostPathA(path);
#else
    return path;
#endif
}

// Windows' WinVerifyTrust checks a package's signature before it is used;
// Wine's knows no subject interface package for MSI files.
inline constexpr const char* kWineTrustsNoPackage =
    "its WinVerifyTrust knows no subject interface package for MSI files and answers "
    "TRUST_E_SUBJECT_FORM_UNKNOWN (0x800B0003) for every package, signed or not";

// The built package `built` (e.g. "agent_old") signed by the maker, cached
// per test program.
inline std::string SignedPackage(const std::string& built)
{
    static std::map<std::string, std::string> signedPackages;
    auto found = signedPackages.find(built);
    if (found != signedPackages.end())
        return found->second;
    const std::string out = testsupport::SharedHostFolder() + "/" + built + ".signed.msi";
    Kit().Sign(Kit().Maker(), BuiltPackage(built + ".msi"), out);
    return signedPackages[built] = out;
}

// Writes the installation files into a host folder: the agent package
// variant `agent` as "agent.msi" (signed unless told), the tools package,
// their table copies and the installer database.
inline void WriteSuiteFiles(const std::string& folder, const std::string& agent = "agent", bool signedAgent = true)
{
    std::filesystem::create_directories(folder);
    const auto copy = [](const std::string& from, const std::string& to) {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    };
    copy(signedAgent ? SignedPackage(agent) : BuiltPackage(agent + ".msi"), folder + "/agent.msi");
    copy(BuiltPackage(agent + ".msi.db"), folder + "/agent.msi.db");
    copy(SignedPackage("tools"), folder + "/tools.msi");
    copy(BuiltPackage("tools.msi.db"), folder + "/tools.msi.db");
    WriteBytes(folder + "/resource.xml", kResourceXml);
}

// The digest list that vouches for the unsigned files of a suite folder.
inline std::string DigestList(const std::string& folder)
{
    std::string list;
    for (const char* name : {"resource.xml", "agent.msi.db", "tools.msi.db"})
        list += testsupport::Sha256Hex(ReadBytes(folder + "/" + name)) + "  " + name + "\n";
    return list;
}

// A fresh machine whose certificate stores trust the signing kit, with the
// makers the logic needs and the program's archive (digest list of
// `folder`, the CA bundle `caPem`).
class SuiteTest : public testsupport::MachineTest {
protected:
    SuiteTest()
    {
        ::CreateDirectoryW(machine_.DrivePathW("Program Files").c_str(), nullptr);
        VexaInstaller::SetUlvoManagementMaker(
            [](const auto&, const auto&) { return std::make_shared<NoUlvo>(); });
        Trust("test-root", Kit().TrustedRootPem());
    }
    ~SuiteTest() override
    {
        Common::SetResourceArchive(nullptr);
        VexaInstaller::SetUlvoManagementMaker(nullptr);
        // A real machine keeps its registry: each debug value goes back to
        // what it was before the test.
        const Windows::Registry registry(HKEY_LOCAL_MACHINE, 2);  // the debug values' view: the 64-bit one
        for (const auto& [name, value] : savedDebugValues_) {
            bool notFound = false;
            if (value)
                registry.SetString(kDebugKey, name, *value, REG_SZ);
            else
                registry.DeleteValue(kDebugKey, name, notFound);
        }
    }

    // Puts `pem` into the machine's "ROOT" store for the length of the test.
    void Trust(const char* name, const std::string& pem)
    {
        EXPECT_TRUE(trusted_.emplace_back("ROOT", name, pem).Added()) << name;
    }

    void SetArchive(const std::string& digestList, const std::string& caPem = "")
    {
        // The program carries its own installer database as well.
        std::map<std::string, std::string> entries{{EnterpriseInstaller::kFileDigestListEntry, digestList},
                                                   {"resource.xml", kResourceXml}};
        if (!caPem.empty())
            entries["cert_bundle.pem"] = caPem;
        Common::SetResourceArchive(std::make_shared<testsupport::MemoryArchive>(entries));
    }

    void SetDebugValue(const wchar_t* name, const std::wstring& value)
    {
        const Windows::Registry registry(HKEY_LOCAL_MACHINE, 2);  // the debug values' view: the 64-bit one
        if (savedDebugValues_.count(name) == 0) {
            std::wstring old;
            savedDebugValues_[name] = registry.ReadString(kDebugKey, name, false, old) == ERROR_SUCCESS
                                          ? std::optional<std::wstring>(old)
                                          : std::nullopt;
        }
        ASSERT_TRUE(registry.SetString(kDebugKey, name, value, REG_SZ));
    }

    // A logic with the command line `line` (the installer's options).
    static std::shared_ptr<VexaInstaller::InstallerLogic> MakeLogic(const std::wstring& line)
    {
        auto logic = std::make_shared<VexaInstaller::InstallerLogic>();
        auto processor = std::make_shared<VexaInstaller::OptionsProcessor>(line);
        processor->Add(std::make_shared<VexaInstaller::InstallerOptionsProvider>());
        logic->SetOptionsProcessor(processor);
        return logic;
    }

    static constexpr const wchar_t* kDebugKey = L"SOFTWARE\\Varonel\\Installer\\Debug";
    std::map<std::wstring, std::optional<std::wstring>> savedDebugValues_;
    testsupport::ScopedEnvironment programFiles_{"ProgramW6432", machine_.DrivePath("Program Files").c_str()};
    // Destroyed before the machine: the stand-in's store lies in it.
    std::list<testsupport::ScopedStoreCertificate> trusted_;
};

// Wide text as UTF-8, for comparing and printing.
inline std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    Common::WideToUtf8(narrow, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return narrow;
}

}  // namespace files_test
