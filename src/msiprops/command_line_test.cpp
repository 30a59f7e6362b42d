// No value can add or change a property: whatever the settings hold, the
// command line made from the generated list reads back as exactly that list.
#include <gtest/gtest.h>

#include <windows.h>

#include <msi.h>

#include <filesystem>

#include "foundation/strings.h"
#include "generators.h"
#include "logic/msi_properties_generators_factory.h"
#include "logic/preset.h"
#include "msiprops/common_msi_properties_generators_factory.h"
#include "msiprops_test_util.h"
#include "scripted_expert.h"
#include "test_logic.h"
#include "testsupport/platform_skip.h"
#include "testsupport/host_path.h"

namespace {

using EnterpriseInstaller::MsiProperties;
using msiprops_test::MakeSpecification;
using msiprops_test::Unit;

// The Windows Installer's documented reading of a property command line:
// NAME=value pairs separated by blanks; a value in double quotes runs to the
// next quote that is not doubled, and a doubled quote stands for one.
// Answers false on a line that does not read cleanly.
bool ReadPropertyLine(const std::wstring& line, std::vector<std::pair<std::wstring, std::wstring>>& out)
{
    // One pass of the loop reads one pair, and `at` stands on the first unread character
    // throughout. Pairs already read stay in `out` when a later one fails, so the result counts
    // only if the answer is true.
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == L' ')
            ++at;
        // Blanks at the end of the line are no error; without this check the search for '=' below
        // would fail on them.
        if (at == line.size())
            break;
        const std::size_t equals = line.find(L'=', at);
        if (equals == std::wstring::npos)
            return false;
        std::wstring name = line.substr(at, equals - at);
        // The name is all text up to the next '='. In `A B=1` that text is "A B", which shows that
        // A had no value, so a blank or a quote in it rejects the line.
        if (name.find(L' ') != std::wstring::npos || name.find(L'"') != std::wstring::npos)
            return false;
        at = equals + 1;
        std::wstring value;
        if (at < line.size() && line[at] == L'"') {
            ++at;
            for (;;) {
                if (at >= line.size())
                    return false;  // unterminated
                if (line[at] == L'"') {
                    // The doubled quote has to be tested before the closing one. In `"a"""` the
                    // second and third quotes give one quote character and the fourth closes, so
                    // the value is a". In `""` the second quote has no quote after it, so it
                    // closes an empty value.
                    if (at + 1 < line.size() && line[at + 1] == L'"') {
                        value.push_back(L'"');
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                value.push_back(line[at++]);
            }
            // After the closing quote only a blank or the end may follow. `A="x"B="y"` is rejected
            // here instead of being read as two pairs, which catches a missing separator or a
            // quote that was not doubled.
            if (at < line.size() && line[at] != L' ')
                return false;  // text glued to the closing quote
        } else {
            // An unquoted value runs to the next blank and may be empty: `A= B=1` gives A an empty
            // value. A quote inside it is taken as an ordinary character.
            while (at < line.size() && line[at] != L' ')
                value.push_back(line[at++]);
        }
        out.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

// The values aim at the quoting rule: quotes alone, doubled and in the middle, blanks at both
// ends, '=' signs, and text that looks like further properties. The backslashes before a quote
// matter because a backslash escapes nothing here: in `"C:\dir with blank\"` the last quote still
// closes the value. The rest are line breaks, characters outside ASCII, one of them a surrogate
// pair in UTF-16, and the empty string.
const wchar_t* const kNastyValues[] = {
    L"a\"b",
    L"\"",
    L"\"\"",
    L" lead and trail ",
    L"x=y",
    L"v\" INJECTED=\"1",
    L"NAME=\"x\" OTHER=\"y\"",
    L"C:\\dir with blank\\",
    L"back\\\"slash",
    L"line1\r\nline2\n",
    L"\u00dcn\u00efc\u00f8d\u00e9 \u65e5\u672c \U0001F600",
    L"",
};

// One specification where every generator speaks, each free-text setting
// holding `v`. An installable one names only the feature "Core" and a plain
// target folder, so that a real package can be installed with it.
std::shared_ptr<EnterpriseInstaller::MemorySpecification> Everything(const std::wstring& v, bool installable = false)
{
    const wchar_t* p = L"agent.msi";
    // Many settings put a letter before `v`, so they are not empty even when `v` is; the settings
    // that hold `v` alone do become empty then. The letter also shows in a failure message which
    // kind of setting a value came from, such as P for passwords.
    std::vector<Unit> units = {
        {{"id", L"agent"}, {"selection.state", L"1"}, {"registration", L""}, {"msi.package", p}},
        {{"id", L"registration"}, {"settings.mode", L"by-credentials"}, {"settings.address", L"A" + v},
         {"settings.dcAddress", L"D" + v}, {"settings.login", L"L" + v}, {"settings.password", L"P" + v},
         {"settings.accessToken", L""}, {"settings.regToken", L""}, {"settings.tenant", L"T" + v},
         {"settings.alternativeAddresses", v}, {"settings.transport", L"https-pinned-public-key"},
         {"settings.transport.pinnedPublicKey", v}, {"settings.deploymentTag", L"G" + v},
         {"settings.script", L"C:\\s\\" + v + L"x"}, {"settings.scriptParams", v}, {"settings.scriptBinary", v}},
        {{"id", L"httpProxy"}, {"selection.state", L"1"}, {"msi.package", p}, {"settings.mode", L"custom"},
         {"settings.address", L"H" + v + L":8080"}, {"settings.login", L"L" + v}, {"settings.password", v},
         {"settings.useForInternalCommunications", L"1"}},
        {{"id", L"agentCore"}, {"msi.feature", L"Core" + v}, {"msi.package", p},
         {"settings.serviceUser.account", L"custom"}, {"settings.serviceUser.login", v},
         {"settings.serviceUser.password", L"S" + v}, {"msi.property.serviceUserName", L"MMS_SERVICE_USERNAME"},
         {"msi.property.servicePassword", L"MMS_SERVICE_PASSWORD"}},
        {{"id", L"agentForEsx"}, {"msi.feature", L"Esx"}, {"msi.package", p}, {"settings.esxServer.host", L"H" + v},
         {"settings.esxServer.user", L"U" + v}, {"settings.esxServer.password", L"P" + v}},
        {{"id", L"morvath"}, {"settings.scanAgent", L"1"}, {"settings.scanAgent.login", L"L" + v},
         {"settings.scanAgent.password", L"P" + v}},
        {{"id", L"scanService"}, {"msi.feature", L"Scan"}, {"msi.package", p}, {"settings.db", L"postgresql"},
         {"settings.db.instance", v}, {"settings.db.auth", v + L":" + v}},
        {{"id", L"web"}, {"msi.feature", L"Web"}, {"msi.package", p}, {"settings.webServer.port", v}},
        {{"id", L"managementServer"}, {"msi.feature", L"Ms"}, {"msi.package", p}, {"settings.db", L"mssql"},
         {"settings.db.driver", v}, {"settings.db.instance", v}, {"settings.db.auth", v + L":" + v},
         {"settings.zmqPort", v}},
        {{"id", L"agentForSas"}, {"msi.feature", L"Sas"}, {"msi.package", p}, {"settings.onboardingAutoStart", L"1"}},
        {{"id", L"product"}, {"settings.targetDir", L"C" + v}, {"settings.language", L"L" + v},
         {"settings.antiTamperPassword", L"P" + v}, {"settings.whiteLabeling", v}, {"settings.brandId", L"B" + v},
         {"settings.productName", v}, {"settings.deleteAllSettings", L"1"}},
        {{"id", L"catalogService"}, {"settings.migration", L"enabled"}, {"settings.migration.path", v}},
        {{"id", L"remoteInstallation"}, {"selection.state", L"1"}, {"exe.files", v}},
        {{"id", L"intermediateSettings"}, {"silentMode", v}, {"skipSha2KbCheck", v}},
    };
    if (installable) {
        // The loop variable is a reference, so the assignments below replace the units in the
        // vector itself.
        for (Unit& unit : units) {
            // Takes the first pair as the id, so each unit above has to list "id" first.
            const std::wstring id = unit.front().second;
            if (id == L"agentCore")
                unit = msiprops_test::With(unit, {{"msi.feature", L"Core"}});
            else if (id == L"product")
                unit = msiprops_test::With(unit, {{"settings.targetDir", L"C:\\Probe"}});
            else
                unit = msiprops_test::With(unit, {{"-msi.feature", L""}});
        }
    }
    return MakeSpecification(units);
}

TEST(CommandLine, NoGeneratedValueAddsOrChangesAProperty)
{
    for (const wchar_t* value : kNastyValues) {
        const std::wstring v = value;
        SCOPED_TRACE(Core::ConvertToUtf8(v));
        auto specification = Everything(v);
        auto expert = std::make_shared<msiprops_test::ScriptedExpert>();
        // These units need a state because their generators are built with the component expert.
        // The same expert is handed to the logic twice below, once for the local context and once
        // for the transform context.
        for (const wchar_t* id : {L"agentCore", L"agentForEsx", L"scanService", L"web", L"managementServer",
                                  L"agentForSas"})
            expert->states[id] = msiprops_test::Fresh();
        auto logic = std::make_shared<msiprops_test::TestLogic>();
        logic->SetServices(specification, expert, expert);
        logic->SetPreset(VexaInstaller::CreatePreset());
        EnterpriseInstaller::CommonMsiPropertiesGeneratorsFactory factory(0, logic);

        MsiProperties all;
        // Collects the properties of all generators into one list in the order of the names,
        // without the step that reads the names from a specification.
        for (const std::string& name : factory.GetNames()) {
            for (auto& property : factory.Create(name)->Generate(L"agent.msi"))
                all.push_back(property);
        }
        // Guards against an empty success: if the generators fell silent, the comparisons below
        // would have little or nothing to compare and still pass.
        ASSERT_GE(all.size(), 40u);

        const std::wstring line = EnterpriseInstaller::FormatMsiCommandLine(all);
        std::vector<std::pair<std::wstring, std::wstring>> read;
        ASSERT_TRUE(ReadPropertyLine(line, read)) << Core::ConvertToUtf8(line);
        // An injected property shows up here first. Without doubled quotes the value v"
        // INJECTED="1 would come out as `NAME="v" INJECTED="1"` and read back as two pairs instead
        // of one. The check is fatal because the loop below uses one index for both lists.
        ASSERT_EQ(read.size(), all.size()) << Core::ConvertToUtf8(line);
        // Comparing by position checks the order too, and tells apart two properties that carry
        // the same name.
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(read[i].first, all[i].name);
            EXPECT_EQ(read[i].second, all[i].value) << Core::ConvertToUtf8(all[i].name);
        }
    }
}

// Doubling belongs to the formatting alone. The list keeps a"b as it is, and the quote is doubled
// once on the line; doubling it in the generator as well would put four quotes there and change
// the password.
TEST(CommandLine, PasswordsAreDoubledOnceOnTheLineAndRealInTheList)
{
    auto specification = Everything(L"a\"b");
    auto expert = std::make_shared<msiprops_test::ScriptedExpert>();
    expert->states[L"agentCore"] = msiprops_test::Fresh();
    expert->states[L"agentForEsx"] = msiprops_test::Fresh();
    EnterpriseInstaller::EsxMsiPropertiesGenerator esx(specification, expert);
    EnterpriseInstaller::WinServiceMsiPropertiesGenerator service(specification, expert);

    const MsiProperties esxProperties = esx.Generate(L"agent.msi");
    // Fatal, because index 3 is read next.
    ASSERT_EQ(esxProperties.size(), 4u);
    EXPECT_EQ(esxProperties[3].value, L"Pa\"b");  // what a transform's Property table receives
    EXPECT_EQ(EnterpriseInstaller::FormatMsiProperty(esxProperties[3].name, esxProperties[3].value),
              L"ESX_PASSWORD=\"Pa\"\"b\"");
    const MsiProperties serviceProperties = service.Generate(L"agent.msi");
    ASSERT_EQ(serviceProperties.size(), 2u);
    EXPECT_EQ(serviceProperties[1].value, L"Sa\"b");
    // The login is `v` with no letter before it and the password has an S, so both values hold one
    // quote, written as two. The pairs keep the order of the list, with one blank between them.
    EXPECT_EQ(EnterpriseInstaller::FormatMsiCommandLine(serviceProperties),
              L"MMS_SERVICE_USERNAME=\"a\"\"b\" MMS_SERVICE_PASSWORD=\"Sa\"\"b\"");
}

// The generation step, then a real package installed with its command line:
// the Windows Installer receives every value unchanged, and no secret is in
// clear in the log folder (the step's log and the installation log).
class ProbeInstallation : public testsupport::MachineTest, public ::testing::WithParamInterface<const wchar_t*> {
protected:
    // Installer logging is a setting of the whole process. It is switched off here, which also
    // happens when an assertion ended the test early; otherwise a later installation could go on
    // writing to this test's log file.
    void TearDown() override
    {
        ::MsiEnableLogW(0, nullptr, 0);
    }

    // Reads back a value the installed package recorded under its key. Failures come back as
    // marker texts, so the comparison in the test fails and shows whether the key or the value was
    // absent; a value that is present but empty gives an empty string. The 32-bit registry view is
    // asked for explicitly, so the bitness of the test program makes no difference.
    static std::wstring RegistryText(const std::wstring& name)
    {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Test Maker\\Properties", 0,
                            KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
            return L"<no key>";
        // REG_SZ data is UTF-16 text, whatever the width of wchar_t.
        DWORD type = 0;
        DWORD size = 0;
        // The first call passes no buffer and only learns the size in bytes; the second one
        // fetches the data.
        LSTATUS status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
        // The two extra bytes keep the buffer from being empty when the value has no data.
        std::vector<BYTE> data(size + 2);
        if (status == ERROR_SUCCESS)
            status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
        ::RegCloseKey(key);
        if (status != ERROR_SUCCESS || type != REG_SZ)
            return L"<missing>";
        std::wstring text;
        // Walks the data two bytes at a time, low byte first, and stops at the terminator or at
        // the end of the data, whichever comes first. The bound leaves out an odd last byte.
        for (DWORD i = 0; i + 1 < size; i += 2) {
            const uint32_t unit = data[i] | data[i + 1] << 8;
            if (unit == 0)
                break;
            // Where wchar_t has four bytes, a surrogate pair has to become one character to equal
            // the generated text. For D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // Where wchar_t has two bytes, both halves are copied as they are.
            if (sizeof(wchar_t) == 4 && unit >= 0xD800 && unit < 0xDC00 && i + 3 < size) {
                const uint32_t low = data[i + 2] | data[i + 3] << 8;
                text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                i += 2;
                continue;
            }
            text.push_back(static_cast<wchar_t>(unit));
        }
        return text;
    }
};

TEST_P(ProbeInstallation, RecordsEveryGeneratedValueUnchangedAndLogsNoSecret)
{
    const std::wstring v = GetParam();
    msiprops_test::LogCapture log(machine_);
    // Logging has to be on before the installation below, since the checks at the end search this
    // file too.
    ASSERT_EQ(::MsiEnableLogW(0x1FDF,  // everything, the property dump included
                              machine_.DrivePathW("logs\\msi.log").c_str(), 0),
              static_cast<UINT>(ERROR_SUCCESS));
    ::MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);

    // The installable form, because the command line goes to a real package here.
    auto specification = Everything(v, true);
    auto names = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    names->SetProperty("id", L"msiPropertiesGenerators");
    auto expert = std::make_shared<msiprops_test::ScriptedExpert>();
    for (const wchar_t* id : {L"agentCore", L"agentForEsx", L"scanService", L"web", L"managementServer",
                              L"agentForSas"})
        expert->states[id] = msiprops_test::Fresh();
    auto logic = std::make_shared<msiprops_test::TestLogic>();
    logic->SetServices(specification, expert, expert);
    logic->SetPreset(VexaInstaller::CreatePreset());
    EnterpriseInstaller::CommonMsiPropertiesGeneratorsFactory factory(0, logic);
    std::wstring list;
    // Joins all names the factory knows with semicolons, as in
    // `ANTI_TAMPER_PASSWORD;ATP_SCAN_SERVICE`, so the generation step is told to run every
    // generator. Copying the characters one by one into a wide string works because the names are
    // plain ASCII.
    for (const std::string& name : factory.GetNames())
        list += (list.empty() ? L"" : L";") + std::wstring(name.begin(), name.end());
    names->SetProperty("generators", list);
    // The list has to be in the specification before GenerateMsiProperties is given it.
    specification->Add(names);

    const MsiProperties properties = EnterpriseInstaller::GenerateMsiProperties(factory, *specification, L"agent.msi");
    ASSERT_GE(properties.size(), 40u);
    const std::wstring commandLine = EnterpriseInstaller::FormatMsiCommandLine(properties);
    // Wine's msi.dll reads a doubled quote that stands right before the
    // closing one as the end of the value, against the documented rule
    // (PROP="a""" is a"), and misreads the rest of the line from there;
    // Windows and the stand-in follow the rule.
    const bool wine = testsupport::UnderWine();
    // Three quotes in a row come from a value that ends in a quote, such as `"x"""`, but also from
    // one that starts with a quote, such as `"""x"`. The search does not tell them apart, so it
    // skips somewhat more than the misread lines.
    if (wine && commandLine.find(L"\"\"\"") != std::wstring::npos)
        GTEST_SKIP() << "Wine's msi.dll misreads a doubled quote before the closing quote";
    ASSERT_EQ(::MsiInstallProductW(testsupport::HostPathW(MSIPROPS_PROBE_PACKAGE).c_str(), commandLine.c_str()),
              static_cast<UINT>(ERROR_SUCCESS));

    // The three names left out are the installer's own properties, which it acts on itself to
    // choose features, restarts and the target folder. The others are expected in the registry
    // exactly as generated.
    for (const auto& property : properties) {
        if (property.name == L"ADDLOCAL" || property.name == L"REBOOT" || property.name == L"TARGETDIR")
            continue;
        EXPECT_EQ(RegistryText(property.name), property.value) << Core::ConvertToUtf8(property.name);
    }
    // Placed after the registry comparison, so a run under Wine still checks the values and leaves
    // out only the search of the logs.
    if (wine)
        GTEST_SKIP() << "Wine's installation log does not mask the properties named in MsiHiddenProperties";

    // Every log of the folder: the step's lines mask each hidden value, and
    // neither log holds one in clear.
    const std::filesystem::path folder = machine_.Path("drive_c/logs");
    std::string logs;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        logs += msiprops_test::FileBytes(entry.path().string().c_str());
    // These two checks prove that the step's log and the installer's property dump are both in the
    // text. Without them a missing log would let the search for secrets pass, as nothing can be
    // found in an empty text.
    ASSERT_NE(logs.find("generator: 'WIN_SERVICE'."), std::string::npos);
    ASSERT_NE(logs.find("Property(S): ESX_PASSWORD = "), std::string::npos);
    int hidden = 0;
    for (const auto& property : properties) {
        if (!property.hidden)
            continue;
        ++hidden;
        const std::string name = Core::ConvertToUtf8(property.name);
        EXPECT_NE(logs.find("name: '" + name + "', value: '*****'."), std::string::npos) << name;
        // Very short values are left out because they may turn up by chance: when the parameter is
        // a single quote, the ESX password is only P and that quote.
        if (property.value.size() >= 3) {
            EXPECT_EQ(logs.find(Core::ConvertToUtf8(property.value)), std::string::npos) << name;
        }
    }
    // A fixed count, because a secret that lost its hidden mark would simply be passed over by the
    // loop above and go unnoticed.
    EXPECT_EQ(hidden, 8);
}

// Each value is a separate test with its own installation. The list is shorter than kNastyValues:
// it lacks the pair of quotes, the empty string and the character beyond 16 bits. The two lists
// are separate, so a value added to one has to be added to the other by hand.
INSTANTIATE_TEST_SUITE_P(Values, ProbeInstallation,
                         ::testing::Values(L"a\"b", L"\"", L" lead and trail ", L"x=y", L"v\" INJECTED=\"1",
                                           L"NAME=\"x\" OTHER=\"y\"", L"C:\\dir with blank\\", L"back\\\"slash",
                                           L"line1\r\nline2\n", L"\u00dcn\u00efc\u00f8d\u00e9 \u65e5\u672c"));

}  // namespace
