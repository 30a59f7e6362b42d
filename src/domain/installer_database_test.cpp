/*
 * Tests reading the installer database and writing it back as a settings file. Small XML strings,
 * wrapped by Database and parsed by Read, pin down single rules, while BuildDatabase supplies the
 * full database for checks on real records. Written captures the output in memory for byte
 * comparison, and Dump turns a specification into text so that two of them can be compared whole.
 * The last test writes to a simulated drive to see a full disk reported as an error.
 */
#include "domain/installer_database.h"

#include <gtest/gtest.h>

#include "domain/unit_filters.h"
#include "domain/windows_facts.h"
#include "domain_test_util.h"
#include "files/file_utils.h"
#include "foundation/installer_error_codes.h"
#include "foundation/strings.h"
#include "foundation/token_replace.h"
#include "xml/xml_document.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/drives_control.h"
#endif

namespace {

using domain_test::BuildDatabase;
using domain_test::MemoryFileWith;
using domain_test::ThrownCode;
using EnterpriseInstaller::SpecificationPtr;
namespace ErrorCode = EnterpriseInstaller::ErrorCode;

// The memory file is a local that lives until CreateSpecification returns, so the units must not
// depend on it afterwards.
SpecificationPtr Read(const std::string& xml, const std::string& architecture)
{
    const auto file = MemoryFileWith(xml);
    return EnterpriseInstaller::CreateSpecification(file.get(), architecture);
}

// The string element beside installer is there on purpose: it shows that content outside
// installer/db does not become a unit.
std::string Database(const std::string& records)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resource><string name=\"s\">x</string>"
           "<installer><db>" +
           records + "</db></installer></resource>";
}

std::vector<std::wstring> Ids(const EnterpriseInstaller::Specification& specification)
{
    std::vector<std::wstring> ids;
    // A null filter selects every unit, and the order is that in which the records were added.
    for (const auto& unit : specification.Filter(nullptr))
        ids.push_back(unit->GetProperty("id"));
    return ids;
}

std::string Written(const EnterpriseInstaller::Specification& specification, bool blankHidden)
{
    file_ptr<Common::MemoryFile> file(make_memory_file());
    EnterpriseInstaller::WriteUnitsToFile(specification, file.get(), blankHidden);
    // The size is passed explicitly and the bytes are copied into the string before the memory
    // file is released.
    return std::string(reinterpret_cast<const char*>(file->GetData()), file->Size());
}

// Every unit with every property, value and attribute list, as text.
std::wstring Dump(const EnterpriseInstaller::Specification& specification)
{
    std::wstring text;
    for (const auto& unit : specification.Filter(nullptr)) {
        text += L"[" + unit->GetProperty("id") + L"]\n";
        for (const auto& name : unit->GetPropertyNames()) {
            // A property takes one line, its words following in angle brackets: an empty password
            // marked hidden gives "settings.password= <hidden>". A lost mark therefore shows up as
            // a difference just as a changed value does.
            text += Common::FromUtf8String(name) + L"=" + unit->GetProperty(name);
            for (const auto& word : unit->GetPropertyAttributes(name))
                text += L" <" + word + L">";
            text += L"\n";
        }
    }
    return text;
}

TEST(InstallerDatabase, BuildDatabaseForEachArchitecture)
{
    const auto x64 = BuildDatabase("x64");
    const auto x86 = BuildDatabase("x86");
    const auto other = BuildDatabase("arm64");
    // The counts show the effect of arch on whole records: x64 has two units more than arm64, x86
    // one more. Adding a record to the database changes the counts for the architectures it
    // applies to.
    EXPECT_EQ(x64->Filter(nullptr).size(), 38u);
    EXPECT_EQ(x86->Filter(nullptr).size(), 37u);
    EXPECT_EQ(other->Filter(nullptr).size(), 36u);  // neither tree, no agent for VMware

    EXPECT_TRUE(x64->Find(L"agentForEsx"));
    EXPECT_FALSE(x86->Find(L"agentForEsx"));
    EXPECT_FALSE(other->Find(L"guiTree"));
    // The last field that counts wins: one package name per architecture.
    EXPECT_EQ(x64->Get(L"agentForHyperV")->GetProperty("msi.package"), L"BackupClient64.msi");
    EXPECT_EQ(x86->Get(L"agentForHyperV")->GetProperty("msi.package"), L"BackupClient.msi");
    // A field without arch would count for arm64 too, so the missing property shows that each
    // msi.package field of this unit is tied to some other architecture.
    EXPECT_FALSE(other->Get(L"agentForHyperV")->HasProperty("msi.package"));
    EXPECT_EQ(x64->Get(L"product")->GetProperty("mainPackage"), L"BackupClient64.msi");
    // The member list has to follow the records: x64 has the agentForEsx unit and names it in the
    // group, while x86 has neither.
    EXPECT_NE(x64->Get(L"allComponentGroup")->GetProperty("componentGroup.members").find(L"agentForEsx"),
              std::wstring::npos);
    EXPECT_EQ(x86->Get(L"allComponentGroup")->GetProperty("componentGroup.members").find(L"agentForEsx"),
              std::wstring::npos);

    // Records come in database order; the root's other elements are no records.
    EXPECT_EQ(Ids(*x86).front(), L"agentCore");
    EXPECT_EQ(Ids(*x86).back(), L"intermediateSettings");

    // Entities and character references are decoded; secrets are marked.
    EXPECT_EQ(x86->Get(L"agentForSas")->GetProperty("displayName"), L"File Sync & Share Agent");
    const std::wstring addHelp = x86->Get(L"componentsOptions")->GetProperty("add-components.description");
    // The line break inside the help text must survive parsing as a real newline and not be turned
    // into a space.
    EXPECT_NE(addHelp.find(L"being installed.\nIf this"), std::wstring::npos);
    EXPECT_EQ(x86->Get(L"registration")->GetPropertyAttributes("settings.password"),
              std::vector<std::wstring>{L"hidden"});
    EXPECT_EQ(x86->Get(L"installationFiles")->GetProperty("settings.attemptsNumber"), L"1");
}

// Collects the options from the records that have options.group. An option is recognised by its
// description property: "reg-script.description" has 22 characters, and taking off the 12 of the
// suffix leaves "reg-script". The lists are compared in order, so moving an option record in the
// database changes the expected values.
TEST(InstallerDatabase, BuildDatabaseCarriesTheOptionRecordsAndGenerators)
{
    const auto specification = BuildDatabase("x64");
    auto optionRecords = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    optionRecords->AddRequired("options.group");
    std::vector<std::wstring> groups;
    std::vector<std::string> options, hidden;
    const std::string description = ".description";
    for (const auto& unit : specification->Filter(optionRecords)) {
        groups.push_back(unit->GetProperty("options.group"));
        for (const auto& name : unit->GetPropertyNames()) {
            // The size test comes first because the subtraction after it is unsigned and would
            // wrap for a name shorter than the suffix. A name equal to the suffix is skipped too,
            // as it would give an empty option name.
            if (name.size() <= description.size() ||
                name.compare(name.size() - description.size(), description.size(), description) != 0)
                continue;
            const std::string option = name.substr(0, name.size() - description.size());
            options.push_back(option);
            if (unit->HasProperty(option + ".hidden") && unit->GetProperty(option + ".hidden") == L"1")
                hidden.push_back(option);
        }
    }
    EXPECT_EQ(groups, (std::vector<std::wstring>{L"#", L"#0", L"0", L"1", L"2", L"3", L"4", L"5", L"6", L"7"}));
    EXPECT_EQ(options.size(), 28u);
    // The order fits names sorted with their suffix still on: '-' comes before '.', so
    // "reg-script-params.description" precedes "reg-script.description", and "scan-agent" follows
    // its longer relatives.
    EXPECT_EQ(hidden, (std::vector<std::string>{"reg-deployment-tag", "reg-script-params", "reg-script", "scan-agent-login",
                                                "scan-agent-password", "scan-agent"}));
    const auto regOptions = specification->Get(L"regOptions");
    EXPECT_FALSE(regOptions->HasProperty("reg-address.property"));
    EXPECT_EQ(regOptions->GetProperty("registration.property"), L"registration.settings.mode");
    EXPECT_EQ(specification->Get(L"scanAgentOptions")->GetProperty("scan-agent.valueType"), L"none");

    const auto generators =
        Core::SplitEscapedList(specification->Get(L"msiPropertiesGenerators")->GetProperty("generators"));
    // An assertion that stops the test is needed here, since front and back on an empty list would
    // be undefined.
    ASSERT_EQ(generators.size(), 18u);
    EXPECT_EQ(generators.front(), L"ANTI_TAMPER_PASSWORD");
    EXPECT_EQ(generators.back(), L"WIN_SERVICE");
    EXPECT_EQ(specification->Get(L"allAgentsComponentGroup")->GetProperty("componentGroup.name"), L"allAgents");
    EXPECT_EQ(specification->Get(L"allComponentGroup")->GetProperty("componentGroup.name"), L"all");
}

// Compares whole dumps instead of counts, so a single field chosen for the wrong architecture is
// noticed.
TEST(InstallerDatabase, EmptyArchitectureMeansThisWindows)
{
    const auto file = MemoryFileWith(domain_test::BuildDatabaseBytes());
    const auto own = EnterpriseInstaller::CreateSpecification(file.get(), "");
    EXPECT_EQ(Dump(*own), Dump(*BuildDatabase(EnterpriseInstaller::GetSystemBitness())));
}

// One hand-written database covers the reading rules together: choice by arch for records and
// fields, value against text, repeated names, escaped words and unexpected tags.
TEST(InstallerDatabase, FieldsAndRecordsAsWritten)
{
    const auto specification = Read(Database(R"(
        <record>
          <field name="id" value="a"/>
          <field name="emptyValue" value="">text that does not count</field>
          <field name="text">one &amp; <b>ignored</b>two&#34;</field>
          <field name="package" arch="x64" value="64.msi"/>
          <field name="package" arch="x86" value="32.msi"/>
          <field name="secret" attributes="hidden;x\;y" value="s"/>
          <field name="secret" value="t"/>
          <other name="notAField" value="1"/>
        </record>
        <item><field name="id" value="anyName"/></item>
        <record arch="x64"><field name="id" value="only64"/></record>
    )"),
                                     "x86");
    // The item element is read as a record because tags directly under db are not checked, while
    // the x64 record is left out when reading for x86.
    EXPECT_EQ(Ids(*specification), (std::vector<std::wstring>{L"a", L"anyName"}));
    const auto a = specification->Get(L"a");
    EXPECT_EQ(a->GetProperty("emptyValue"), L"");
    // The text arrives in two pieces around the b element, "one & " and "two" with a quote; they
    // are joined and the text of b is left out.
    EXPECT_EQ(a->GetProperty("text"), L"one & two\"");
    EXPECT_EQ(a->GetProperty("package"), L"32.msi");
    // The same pair of fields read for x64 must give the other package. Here the x64 field comes
    // first, so the result depends on the arch check and not merely on the last field winning.
    EXPECT_EQ(Read(Database(R"(<record><field name="id" value="a"/>
          <field name="package" arch="x64" value="64.msi"/><field name="package" arch="x86" value="32.msi"/>
          </record>)"),
                   "x64")
                  ->Get(L"a")
                  ->GetProperty("package"),
              L"64.msi");
    // A later field without "attributes" leaves the earlier words in place.
    EXPECT_EQ(a->GetProperty("secret"), L"t");
    // In the list "hidden;x\;y" the plain semicolon separates and the escaped one belongs to the
    // word, which leaves two words and not three.
    EXPECT_EQ(a->GetPropertyAttributes("secret"), (std::vector<std::wstring>{L"hidden", L"x;y"}));
    // Below a record the tag does matter: anything other than a field element is passed over
    // without an error.
    EXPECT_FALSE(a->HasProperty("notAField"));
}

// Each case must fail with its own code, which tells at what stage it failed. A missing db element
// or field name is an internal error from the reader itself. A missing or repeated id is noticed
// only when the finished unit is added to the specification. Damaged XML carries the parser's
// code, and empty input counts as truncated.
TEST(InstallerDatabase, BadDatabasesFailClearly)
{
    struct Case {
        const char* name;
        std::string xml;
        uint32_t code;
    };
    const std::string whole = domain_test::BuildDatabaseBytes();
    const Case cases[] = {
        {"NoDb", "<resource><installer/></resource>", ErrorCode::Internal},
        {"NoInstaller", "<resource><db/></resource>", ErrorCode::Internal},
        {"FieldWithoutName", Database(R"(<record><field name="id" value="a"/><field value="x"/></record>)"),
         ErrorCode::Internal},
        {"FieldWithEmptyName", Database(R"(<record><field name="id" value="a"/><field name=""/></record>)"),
         ErrorCode::Internal},
        {"RecordWithoutId", Database(R"(<record><field name="x" value="a"/></record>)"),
         ErrorCode::PropertyNotFound},
        {"EmptyRecord", Database("<record/>"), ErrorCode::PropertyNotFound},
        {"IdTwice", Database(R"(<record><field name="id" value="a"/></record><record><field name="id" value="a"/></record>)"),
         ErrorCode::Internal},
        // A cut file is refused whole: the part that parses is no database.
        {"Truncated", whole.substr(0, whole.size() / 2), kXmlErrorTruncated},
        {"Empty", "", kXmlErrorTruncated},
        {"NotXml", "installer db", kXmlErrorNotWellFormed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ThrownCode([&] { Read(c.xml, "x86"); }), c.code);
    }
    // A null file is refused before parsing starts, so this case needs no XML.
    EXPECT_EQ(ThrownCode([&] { EnterpriseInstaller::CreateSpecification(nullptr, "x86"); }), ErrorCode::Internal);
}

TEST(InstallerDatabase, UnitsReadBeforeAFailureStayInTheGivenSpecification)
{
    const auto file = MemoryFileWith(Database(
        R"(<record><field name="id" value="a"/></record><record><field name="x" value="1"/></record>)"));
    // The specification belongs to the test and is filled through ReadUnitsFromFile, because
    // CreateSpecification would lose the units already read when the exception leaves it. The
    // first record is complete and stays; the second has no id and fails.
    EnterpriseInstaller::MemorySpecification specification;
    EXPECT_EQ(ThrownCode([&] { EnterpriseInstaller::ReadUnitsFromFile(file.get(), specification, "x86"); }),
              ErrorCode::PropertyNotFound);
    EXPECT_EQ(Ids(specification), std::vector<std::wstring>{L"a"});
}

// Fixes the exact bytes: byte order mark, CRLF line ends, tab indents, escaped markup characters
// and a space before each closing slash. The properties are given as z, id, settings.password but
// expected as id, settings.password, z, so head ends after id, tail starts at z, and only the
// password line between them differs between the two checks.
TEST(SettingsFile, WrittenByteForByte)
{
    const auto specification = domain_test::MakeSpecification(
        {{{"z", L"x<&\" y"}, {"id", L"a"}, {"settings.password", L"p;w"}}, {{"id", L"b"}}});
    specification->Get(L"a")->SetPropertyAttributes("settings.password", {L"hidden", L"x;y"});

    // The hexadecimal escape \xBF ends at the '<' because that is no hexadecimal digit. Text
    // starting with a digit or a letter from a to f would be drawn into the escape.
    const std::string head = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
                             "<root>\r\n\t<installer>\r\n\t\t<db>\r\n\t\t\t<record>\r\n"
                             "\t\t\t\t<field name=\"id\" value=\"a\" />\r\n";
    const std::string tail = "\t\t\t\t<field name=\"z\" value=\"x&lt;&amp;&quot; y\" />\r\n"
                             "\t\t\t</record>\r\n\t\t\t<record>\r\n"
                             "\t\t\t\t<field name=\"id\" value=\"b\" />\r\n"
                             "\t\t\t</record>\r\n\t\t</db>\r\n\t</installer>\r\n</root>\r\n";
    EXPECT_EQ(Written(*specification, true),
              head + "\t\t\t\t<field attributes=\"hidden;x\\;y\" name=\"settings.password\" value=\"\" />\r\n" + tail);
    // The semicolon in the value "p;w" stays as it is: escaping applies to the list of words, not
    // to values.
    EXPECT_EQ(Written(*specification, false),
              head + "\t\t\t\t<field attributes=\"hidden;x\\;y\" name=\"settings.password\" value=\"p;w\" />\r\n" +
                  tail);

    // Read back: the blanked secret is there, empty, and still marked.
    const auto back = Read(Written(*specification, true), "x64");
    EXPECT_EQ(back->Get(L"a")->GetProperty("settings.password"), L"");
    EXPECT_EQ(back->Get(L"a")->GetPropertyAttributes("settings.password"),
              (std::vector<std::wstring>{L"hidden", L"x;y"}));
    EXPECT_EQ(back->Get(L"a")->GetProperty("z"), L"x<&\" y");
}

// Writes the database for each architecture and expects nothing to be lost except hidden values.
// The blanking covers every property marked hidden, so the comparison also relies on the other
// hidden values in the database being empty already.
TEST(SettingsFile, BuildDatabaseSurvivesWritingAndReading)
{
    for (const char* architecture : {"x86", "x64"}) {
        SCOPED_TRACE(architecture);
        const auto original = BuildDatabase(architecture);
        // A secret the user typed must not reach the file.
        original->Get(L"registration")->SetProperty("settings.password", L"typed secret");
        const std::string written = Written(*original, true);
        EXPECT_EQ(written.find("typed secret"), std::string::npos);
        // The original still holds the typed value, so it is emptied here to match what the file
        // should contain; doing this before the write would leave nothing to blank.
        original->Get(L"registration")->SetProperty("settings.password", L"");
        // Written files carry no "arch": read for any architecture they give the same.
        EXPECT_EQ(Dump(*Read(written, "x86")), Dump(*original));
        // An empty architecture selects that of the running system, which must make no difference
        // for a file without arch.
        EXPECT_EQ(Dump(*Read(written, "")), Dump(*original));
    }
}

class SettingsFileOnDisk : public testsupport::MachineTest {};

// With 200 bytes free the settings cannot fit, and WriteUnitsToFile must throw instead of
// returning as if they were saved. The body is compiled only off Windows, where the simulated
// drives exist.
TEST_F(SettingsFileOnDisk, FullDiskIsAFailureNotASave)
{
    SKIP_ON_REAL_WINDOWS("a drive whose free space the test sets");
#ifndef _WIN32
    winsim::DriveSetup drive;
    drive.totalBytes = 1 << 20;
    drive.freeBytes = 200;
    ASSERT_TRUE(winsim::SetDrive(L'D', drive));
    const auto specification = BuildDatabase("x64");
    auto file = FileUtils::OpenOrCreateFileIO(L"D:\\config.xml", false);
    std::wstring text;
    // Declared outside the try block so that the caught error can be examined afterwards. If
    // nothing is thrown it stays as constructed and the code check below fails.
    Common::Error thrown;
    try {
        EnterpriseInstaller::WriteUnitsToFile(*specification, file.get(), true);
    } catch (const Common::Error& error) {
        thrown = error;
    }
    EXPECT_EQ(thrown.GetCode(), ErrorCode::SettingsFileWriteFailed);
    EXPECT_EQ(thrown.GetDescription(), L"Failed to write the installation settings to the file.");
    // The cause must hold the file's own error, so that the reason for the failed write is kept
    // under the general message.
    EXPECT_NE(thrown.GetCause().GetCode(), 0u);
    EXPECT_FALSE(file->has_error());  // taken into the thrown error

    // With room, the same file is written and reads back.
    ASSERT_TRUE(winsim::SetDriveFreeBytes(L'D', 1 << 20));
    // A second file name is used, so the attempt that failed cannot affect what is read back.
    file = FileUtils::OpenOrCreateFileIO(L"D:\\config2.xml", false);
    EnterpriseInstaller::WriteUnitsToFile(*specification, file.get(), true);
    // Lets go of the output file before the same path is opened for reading.
    file.reset();
    auto input = FileUtils::OpenFileI(L"D:\\config2.xml", false);
    // The write blanked hidden values, yet the dumps can be equal because this specification was
    // left as built, with no secret typed in.
    EXPECT_EQ(Dump(*EnterpriseInstaller::CreateSpecification(input.get(), "x64")), Dump(*specification));
#endif
}

}  // namespace
