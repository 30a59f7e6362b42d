/*
 * Runs GenerateMstOperation against a real package and checks the transform it leaves next to it,
 * either by searching the raw bytes or by applying it and comparing the tables. The fixture puts
 * the package into the machine's Out folder, registers its tables with a repository and installs a
 * factory maker whose generators return fixed property lists. Logic() then ties these together in
 * a specification that names the folder and the generators. The maker copies the fixture's lists
 * when it is called, so a test that wants other properties must change them before it executes the
 * operation.
 */
#include "logic/mst_generation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <msiquery.h>

#include "domain/specification.h"
#include "foundation/error.h"
#include "logic/error_codes.h"
#include "logic/installer_logic.h"
#include "logic/msi_properties_generators_factory.h"
#include "packages/package.h"
#include "packages/simple_db_sqlite.h"
#include "settings_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/host_path.h"
#include "testsupport/msi_transform_replay.h"

namespace {

using EnterpriseInstaller::MsiProperties;
using EnterpriseInstaller::MsiProperty;
using logic_test::MakeUnit;

// Ignores the argument of Generate and returns a copy of its list, so repeated calls give the same
// properties whatever is asked for.
class ConstantGenerator : public EnterpriseInstaller::MsiPropertiesGenerator {
public:
    explicit ConstantGenerator(MsiProperties properties) : properties_(std::move(properties)) {}
    MsiProperties Generate(const std::wstring&) override { return properties_; }

private:
    MsiProperties properties_;
};

class ConstantTableFactory : public EnterpriseInstaller::MsiPropertiesGeneratorsFactory {
public:
    explicit ConstantTableFactory(std::map<std::string, MsiProperties> table) : table_(std::move(table)) {}
    EnterpriseInstaller::MsiPropertiesGeneratorPtr Create(const std::string& name) override
    {
        // A name outside the table gives a null generator instead of an error. The list in Logic()
        // names "missing" for this reason: the table has no such entry, and the other generators
        // must still take effect.
        const auto found = table_.find(name);
        return found == table_.end() ? nullptr : std::make_shared<ConstantGenerator>(found->second);
    }

private:
    std::map<std::string, MsiProperties> table_;
};

// The transform context holds the specification and the repository; the
// local one holds neither, so work outside the transform context fails.
class MstLogic : public logic_test::SpecificationLogic {
public:
    MstLogic(EnterpriseInstaller::SpecificationPtr mst,
             std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> repository)
        : SpecificationLogic(std::make_shared<EnterpriseInstaller::MemorySpecification>(), std::move(mst))
    {
        // The base class gets an empty specification for the local context and the real one for
        // the transform context. The repository is added to the transform context alone, after the
        // base is built.
        MainMstContext().packageRepository = std::move(repository);
    }
};

std::string TestPackage(const std::string& name)
{
    return std::string(MSI_TEST_PACKAGES) + "/" + name;
}

// Rows of the Property table of a package (host path), by name.
std::map<std::wstring, std::wstring> TransformProperties(const std::wstring& package)
{
    std::map<std::wstring, std::wstring> rows;
    MSIHANDLE database = 0;
    // EXPECT is used because ASSERT needs a function that returns void; a failed open is reported
    // and the function still runs to its end.
    EXPECT_EQ(MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &database), 0u);
    MSIHANDLE view = 0;
    EXPECT_EQ(MsiDatabaseOpenViewW(database, L"SELECT `Property`, `Value` FROM `Property`", &view), 0u);
    MsiViewExecute(view, 0);
    MSIHANDLE record = 0;
    // Any status other than success ends the loop, the normal end of the rows included.
    while (MsiViewFetch(view, &record) == ERROR_SUCCESS) {
        std::wstring fields[2];
        for (UINT i = 1; i <= 2; ++i) {
            DWORD size = 0;
            MsiRecordGetStringW(record, i, nullptr, &size);
            // The size excludes the terminator, so the buffer and the count passed in are both one
            // larger; the call writes back the length without it and the last resize trims the
            // string. For "tuned" the size goes 5, then 6, then 5 again.
            fields[i - 1].resize(size + 1);
            ++size;
            MsiRecordGetStringW(record, i, fields[i - 1].data(), &size);
            fields[i - 1].resize(size);
        }
        rows[fields[0]] = fields[1];
        // Each fetch hands out a new record handle, which has to be closed in the loop. The view
        // and the database follow once the rows are read.
        MsiCloseHandle(record);
    }
    MsiCloseHandle(view);
    MsiCloseHandle(database);
    return rows;
}

class GenerateMst : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(machine_.Path("drive_c/Out"));
        std::filesystem::copy_file(TestPackage("agent_v1.msi"), machine_.Path("drive_c/Out/Agent.msi"));
        // The package is present in two forms: the file in Out and its tables in a database given
        // to the repository. Both go by the name Agent.msi, which the tests also use as
        // msi.package.
        repository_ = std::make_shared<EnterpriseInstaller::Msi::PackageRepositoryImpl>();
        repository_->AddPackage(L"Agent.msi", std::make_shared<EnterpriseInstaller::Msi::SqlitePackage>(
                                                   L"Agent.msi", std::make_shared<SimpleDB::Sqlite::QueriesFactory>(
                                                                     testsupport::HostPathW(TestPackage("agent_v1.msi.db")), true)));
        EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(
            [this](int32_t target, std::shared_ptr<VexaInstaller::InstallerLogicBase>) {
                // Fails the test if the operation asks for the properties of another target than
                // the transform.
                EXPECT_EQ(target, EnterpriseInstaller::kMsiPropertiesForTransform);
                return std::make_shared<ConstantTableFactory>(generators_);
            });
    }
    // The maker's lambda captures this fixture, so it must not outlive the test; a later call
    // would reach a destroyed object.
    void TearDown() override { EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(nullptr); }

    static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

    // Builds a new logic object on each call, with the two units that the tests share and any
    // extra ones after them. The order of the generator names matters: "first" and "second" both
    // set SERVER, and the later one must win.
    std::shared_ptr<MstLogic> Logic(std::vector<EnterpriseInstaller::SpecificationUnitPtr> extra = {})
    {
        std::vector<EnterpriseInstaller::SpecificationUnitPtr> units{
            MakeUnit(L"installationFiles", {{"settings.cacheDirectory", machine_.DrivePathW("Out")}}),
            MakeUnit(L"msiPropertiesGenerators", {{"generators", L"first;missing;second;secret;script"}})};
        units.insert(units.end(), extra.begin(), extra.end());
        return std::make_shared<MstLogic>(logic_test::MakeSpecification(units), repository_);
    }

    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepositoryImpl> repository_;
    // Each list stands for one rule: "second" overrides the SERVER of "first", its empty
    // ProductArchitecture must leave no row in the patched package, and the hidden ACCOUNT_TOKEN
    // must not reach the transform. SCRIPT_ARGS is hidden as well, but its fourth argument lets it
    // through.
    std::map<std::string, MsiProperties> generators_{
        {"first", {MsiProperty(L"AGENT_MODE", L"tuned", false), MsiProperty(L"SERVER", L"one", false)}},
        {"second", {MsiProperty(L"SERVER", L"two", false), MsiProperty(L"ProductArchitecture", L"", false)}},
        {"secret", {MsiProperty(L"ACCOUNT_TOKEN", L"s3cr3t-token", true)}},
        // Hidden from the log, yet the transform's script needs it.
        {"script", {MsiProperty(L"SCRIPT_ARGS", L"-Password k3pt", true, true)}}};
    EnterpriseInstaller::NullProgressCallback progress_;
};

TEST_F(GenerateMst, WritesTheSettingsAsATransformNextToThePackage)
{
    auto logic = Logic();
    VexaInstaller::GenerateMstOperation operation(logic, &progress_);
    EXPECT_EQ(operation.GetName(), "GenerateMstOperation");
    EnterpriseInstaller::OperationHandlerImpl handler(&progress_, nullptr, nullptr);
    operation.Execute(handler);

    // The operation has to leave the transform context again, and on success it removes its
    // working copy temp.msi. The failure test below shows the case where that copy stays.
    EXPECT_FALSE(logic->IsMstContextActive());
    EXPECT_FALSE(std::filesystem::exists(machine_.Path("drive_c/Out/temp.msi")));
    const std::string transform = machine_.Path("drive_c/Out/Agent.msi.mst");
    ASSERT_TRUE(std::filesystem::exists(transform));
    // The package itself is untouched.
    EXPECT_EQ(TransformProperties(machine_.DrivePathW("Out\\Agent.msi")),
              TransformProperties(testsupport::HostPathW(TestPackage("agent_v1.msi"))));

    // The transform's string pool holds the chosen values (the later
    // generator's SERVER), never the secret.
    std::ifstream in(transform, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("s3cr3t-token"), std::string::npos);
    EXPECT_EQ(bytes.find("ACCOUNT_TOKEN"), std::string::npos);
    // The pool stores its strings back to back without a separator, so a new name and its value
    // read as one run: AGENT_MODE and tuned become AGENT_MODEtuned. Searching for the pair also
    // shows that the name got the right value.
    EXPECT_NE(bytes.find("AGENT_MODEtuned"), std::string::npos);
    EXPECT_NE(bytes.find("SERVERtwo"), std::string::npos);
    EXPECT_NE(bytes.find("SCRIPT_ARGS-Password k3pt"), std::string::npos);
}

// The script travels only when the component is selected and a binary name is given. Each of the
// two negative cases changes just one of these conditions against the first case.
TEST_F(GenerateMst, CarriesTheRegistrationScriptOfASelectedComponent)
{
    const std::string script = machine_.Path("drive_c/register.cmd");
    // The temporary stream is destroyed at the end of the statement, so the script is flushed and
    // closed before the operation reads it.
    std::ofstream(script) << "echo registering the agent with its script";
    const struct {
        const char* name;
        std::vector<logic_test::Property> registration;
        const wchar_t* selected;
        bool carried;
    } cases[] = {
        {"ScriptMode", {{"settings.mode", L"script"}, {"settings.script", machine_.DrivePathW("register.cmd")},
                        {"settings.scriptBinary", L"RegScript"}}, L"1", true},
        {"NoBinaryName", {{"settings.mode", L"script"}, {"settings.script", machine_.DrivePathW("register.cmd")}},
         L"1", false},
        {"ComponentNotSelected", {{"settings.mode", L"script"}, {"settings.script", machine_.DrivePathW("register.cmd")},
                                  {"settings.scriptBinary", L"RegScript"}}, L"0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the transform of the previous case, so that the bytes read below come from this
        // run. In the first round there is nothing to remove, which is no error.
        std::filesystem::remove(machine_.Path("drive_c/Out/Agent.msi.mst"));
        auto logic = Logic({MakeUnit(L"agent", {{"registration", L"1"}, {"msi.package", L"Agent.msi"},
                                                 {"selection.state", c.selected}}),
                            MakeUnit(L"registration", c.registration)});
        VexaInstaller::GenerateMstOperation operation(logic, &progress_);
        EnterpriseInstaller::OperationHandlerImpl handler(&progress_, nullptr, nullptr);
        operation.Execute(handler);
        std::ifstream in(machine_.Path("drive_c/Out/Agent.msi.mst"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Without this check a missing or empty transform would satisfy the cases that expect no
        // script.
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.find("echo registering the agent with its script") != std::string::npos, c.carried);
        EXPECT_EQ(bytes.find("RegScript") != std::string::npos, c.carried);
    }
}

TEST_F(GenerateMst, AppliedTransformGivesThePackageItsSettingsAndScript)
{
    // A value beyond what one entry of the string pool counts (64 KiB).
    const std::wstring bundle = L"-----BEGIN CERTIFICATE-----" + std::wstring(70000, L'Q');
    // The bundle has 27 + 70000 = 70027 characters, more than the 65535 that a 16-bit length can
    // hold. It is added before Execute, because the lists are copied when the factory is made.
    generators_["first"].push_back(MsiProperty(L"CERTIFICATE_BUNDLE", bundle, false));
    const std::string script = machine_.Path("drive_c/register.cmd");
    // Binary mode writes the line end as the two bytes given. Text mode would add another carriage
    // return and spoil the stream size checked below.
    std::ofstream(script, std::ios::binary) << "echo registering\r\n" << std::string(5000, '#');
    auto logic = Logic({MakeUnit(L"agent", {{"registration", L"1"}, {"msi.package", L"Agent.msi"},
                                             {"selection.state", L"1"}}),
                        MakeUnit(L"registration", {{"settings.mode", L"script"},
                                                   {"settings.script", machine_.DrivePathW("register.cmd")},
                                                   {"settings.scriptBinary", L"RegScript"}})});
    VexaInstaller::GenerateMstOperation operation(logic, &progress_);
    EnterpriseInstaller::OperationHandlerImpl handler(&progress_, nullptr, nullptr);
    operation.Execute(handler);

    const std::string original = machine_.Path("drive_c/Out/Agent.msi");
    const auto before = testsupport::msi::Dump(original);
    const auto after = testsupport::msi::Dump(testsupport::msi::Apply(
        original, machine_.Path("drive_c/Out/Agent.msi.mst"), machine_.Path("drive_c/applied.msi")));
    // Exactly the settings changed: every other table is as it was.
    for (const auto& [table, rows] : before) {
        // A table that the transform dropped makes at() throw, so it fails the test as well.
        if (table != "Property" && table != "Binary") {
            EXPECT_EQ(after.at(table), rows) << table;
        }
    }
    auto expected = before.at("Property");
    // The bar at the end of each prefix limits the match to the whole name. The AGENT_MODE row
    // goes because it gets a new value below, the ProductArchitecture row because an empty value
    // removes the property.
    for (const char* gone : {"AGENT_MODE|", "ProductArchitecture|"})
        std::erase_if(expected, [gone](const std::string& row) { return row.rfind(gone, 0) == 0; });
    expected.insert("AGENT_MODE|tuned|");
    expected.insert("SERVER|two|");
    expected.insert("SCRIPT_ARGS|-Password k3pt|");
    expected.insert("CERTIFICATE_BUNDLE|-----BEGIN CERTIFICATE-----" + std::string(70000, 'Q') + "|");
    // Comparing the whole table also proves that nothing else came in, such as an ACCOUNT_TOKEN
    // row.
    EXPECT_EQ(after.at("Property"), expected);
    const auto& binary = after.at("Binary");
    EXPECT_EQ(binary.size(), before.at("Binary").size() + 1);
    // The script is 18 bytes for its first line with the line end plus 5000 for the filler, so the
    // row must start with "RegScript|stream:5018:". What follows the size is not compared.
    const std::string scriptRow = "RegScript|stream:" + std::to_string(18 + 5000) + ":";
    EXPECT_EQ(std::count_if(binary.begin(), binary.end(),
                            [&scriptRow](const std::string& row) { return row.rfind(scriptRow, 0) == 0; }),
              1);
}

TEST_F(GenerateMst, FailuresCarryTheirCauses)
{
    {
        // A package missing from the folder: the file layer's error, no transform.
        std::filesystem::remove(machine_.Path("drive_c/Out/Agent.msi"));
        VexaInstaller::GenerateMstOperation operation(Logic(), &progress_);
        EnterpriseInstaller::OperationHandlerImpl handler(&progress_, nullptr, nullptr);
        EXPECT_THROW(operation.Execute(handler), Common::Error);
        EXPECT_FALSE(std::filesystem::exists(machine_.Path("drive_c/Out/Agent.msi.mst")));
    }
    {
        // A transform that cannot be written: the Windows Installer's status
        // as cause, and the working copy stays for a later run to truncate.
        std::filesystem::copy_file(TestPackage("agent_v1.msi"), machine_.Path("drive_c/Out/Agent.msi"));
        // A directory at the transform's path makes writing the file there fail. The copy above
        // works only because the first block removed the package: copy_file refuses an existing
        // target.
        std::filesystem::create_directories(machine_.Path("drive_c/Out/Agent.msi.mst"));
        VexaInstaller::GenerateMstOperation operation(Logic(), &progress_);
        EnterpriseInstaller::OperationHandlerImpl handler(&progress_, nullptr, nullptr);
        try {
            operation.Execute(handler);
            // Reached only if Execute returns normally; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::MstGenerationFailed);
            EXPECT_EQ(error.GetDescription(), L"Failed to generate an .mst file.");
        }
        EXPECT_TRUE(std::filesystem::exists(machine_.Path("drive_c/Out/temp.msi")));
    }
}

}  // namespace
