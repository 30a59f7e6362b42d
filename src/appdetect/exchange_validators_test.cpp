/*
 * Runs the Exchange validators against a test registry and compares the errors they return, record
 * by record from the outermost to the innermost cause. Most tests are tables: a case clears the
 * keys it depends on, writes its own registry text, runs one validator and checks the chain, and
 * in places the texts or the logged warnings. Codes and messages are spelled out as literals, so
 * changing a constant or a catalogue text shows up here. The helpers at the top turn short
 * arguments into registry text and error chains into comparable lists.
 */
#include "appdetect/exchange_validators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appdetect_test_util.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"

namespace {

using appdetect_test::Caught;
using appdetect_test::kNdp;
using appdetect_test::Record;
using appdetect_test::Records;
using namespace Exchange::Diagnostics::Impl;

// Follows the causes until an empty record and leaves out records with the system error code, so
// the expected lists name only the validators' own messages.
std::vector<std::wstring> Texts(const Common::Error& error)
{
    std::vector<std::wstring> texts;
    for (Common::Error record = error; !record.IsEmpty(); record = record.GetCause())
        if (record.GetCode() != Common::kSystemErrorCode)
            texts.push_back(record.GetDescription());
    return texts;
}

// Only the section header; a case appends the value line it needs.
constexpr char kMailboxRole[] = "[HKLM\\SOFTWARE\\Microsoft\\ExchangeServer\\v15\\MailboxRole]\n";

// The closing bracket is added here, so kNdp has to leave its section name open. "3.5" gives a
// section ending in \v3.5] with Install set to 1.
std::string DotNetKey(const std::string& version)
{
    return std::string(kNdp) + "\\v" + version + "]\n\"Install\"=dword:00000001\n";
}

// `install` is the eight-digit text of the dword, so "00000000" writes a cleared flag. An empty
// `version` leaves out the engine key altogether.
std::string PowerShell(const std::string& key, const std::string& install, const std::string& version)
{
    std::string text = "[HKLM\\SOFTWARE\\Microsoft\\PowerShell\\" + key + "]\n\"Install\"=dword:" + install + "\n";
    if (!version.empty())
        text += "[HKLM\\SOFTWARE\\Microsoft\\PowerShell\\" + key + "\\PowerShellEngine]\n\"PowerShellVersion\"=\"" +
                version + "\"\n";
    return text;
}

// GoogleTest builds a new fixture for each test but not for each case of a table, which is why the
// loops delete keys themselves.
class ExchangeValidators : public testsupport::MachineTest {
protected:
    testsupport::ScopedTestRegistry registry_;
};

// Covers both halves of the installation validation: the values of the configuration and, for 2013
// alone, the version in the registry.
TEST_F(ExchangeValidators, InstallationAndTheFirstCumulativeUpdateOf2013)
{
    struct Case {
        const char* name;
        MsExchangeBackup::ExchangeVersion version;
        Core::Optional<bool> mailboxRole;
        std::string registry;
        std::vector<Record> chain;
        std::vector<std::wstring> texts;
    };
    const std::wstring failed = L"Failed to validate the Microsoft Exchange Server installation.";
    const std::wstring cu1 = L"Cumulative Update 1 for Microsoft Exchange Server 2013 is not installed.";
    // The case with an undetermined role is 2013 with no registry at all, so the update check
    // would fail too. Its chain holds only the role error, which shows that the validation stops
    // at the first failure.
    const std::vector<Case> cases = {
        // 2016 never reads the value: an old one would otherwise fail it.
        {"2016 with an old ConfiguredVersion", MsExchangeBackup::Exchange2016, true,
         std::string(kMailboxRole) + "\"ConfiguredVersion\"=\"15.0.516.32\"\n", {}, {}},
        {"2013 before the update", MsExchangeBackup::Exchange2013, true,
         std::string(kMailboxRole) + "\"ConfiguredVersion\"=\"15.0.516.32\"\n",
         {{0x5B007C, false}, {0x15D0775, true}},
         {cu1, L"The registry value 'SOFTWARE\\Microsoft\\ExchangeServer\\v15\\MailboxRole/ConfiguredVersion' "
               L"mismatch. Expected value: 15.0.620.29."}},
        {"2013 with the update", MsExchangeBackup::Exchange2013, true,
         std::string(kMailboxRole) + "\"ConfiguredVersion\"=\"15.0.620.29\"\n", {}, {}},
        {"2013 with a later update", MsExchangeBackup::Exchange2013, true,
         std::string(kMailboxRole) + "\"ConfiguredVersion\"=\"15.0.1497.2\"\n", {}, {}},
        {"2013 without the mailbox role key", MsExchangeBackup::Exchange2013, true, "",
         {{0x5B007C, false}, {0x15D0773, true}},
         {cu1, L"The registry key 'SOFTWARE\\Microsoft\\ExchangeServer\\v15\\MailboxRole' does not exist."}},
        {"no Exchange", MsExchangeBackup::Unknown, true, "",
         {{0x5B089C, false}, {0x5B0020, true}},
         {failed, L"Microsoft Exchange Server is not installed or has an unsupported version. Agent for Exchange "
                  L"supports Microsoft Exchange Server 2007 or later."}},
        {"mailbox role not known", MsExchangeBackup::Exchange2013, Core::Optional<bool>(), "",
         {{0x5B089C, false}, {0x5B000C, true}}, {failed, L"The mailbox role is not installed."}},
        {"mailbox role absent", MsExchangeBackup::Exchange2010, false, "",
         {{0x5B089C, false}, {0x5B000C, true}}, {failed, L"The mailbox role is not installed."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The minus sign deletes the key with its subkeys. Without this the case lacking the
        // mailbox role key would still find 15.0.1497.2 from the case before it and pass.
        testsupport::AddRegistry("[-HKLM\\SOFTWARE\\Microsoft\\ExchangeServer]\n");
        if (!c.registry.empty())
            testsupport::AddRegistry(c.registry);
        // The overload under test reads just these two fields, so the rest of the record can stay
        // at its defaults.
        MsExchangeBackup::ExchangeServerConfiguration configuration;
        configuration.version = c.version;
        configuration.mailboxRoleInstalled = c.mailboxRole;
        const Common::Error error = CreateInstallationValidator(configuration)->Validate();
        // A record pairs the code with a flag: true for errors made as return codes, as with
        // 0x5B000C, and false for those constructed directly, as with 0x5B089C.
        EXPECT_EQ(Records(error), c.chain) << Common::ErrorToUtf8(error);
        EXPECT_EQ(Texts(error), c.texts);
    }
}

// Checks the two steps of the version validator. The returned error has a single record, so the
// reason each key was turned down is looked for in the log.
TEST_F(ExchangeValidators, PowerShellVersionFromEitherEngine)
{
    struct Case {
        const char* name;
        std::string registry;
        std::vector<Record> chain;
        std::vector<std::string> warnings;  // texts the log holds at WARNING
    };
    const std::string missing = "Windows PowerShell is missing or corrupted on this machine.";
    // With the flags cleared, the versions 2.0 and 5.1 would both be high enough, yet the answer
    // is still "missing" because the flags are judged first. With only 1.0 the flag step passes
    // and the warnings come from the engine keys.
    const std::vector<Case> cases = {
        {"neither key", "", {{0x5B08BD, true}},
         {"The registry key 'SOFTWARE\\Microsoft\\PowerShell\\1' does not exist.",
          "The registry key 'SOFTWARE\\Microsoft\\PowerShell\\3' does not exist."}},
        {"installed flags cleared", PowerShell("1", "00000000", "2.0") + PowerShell("3", "00000000", "5.1"),
         {{0x5B08BD, true}},
         {"The registry value 'SOFTWARE\\Microsoft\\PowerShell\\1/Install' mismatch. Expected value: 1.",
          "The registry value 'SOFTWARE\\Microsoft\\PowerShell\\3/Install' mismatch. Expected value: 1."}},
        {"1.0 under key 1, 5.1 under key 3",
         PowerShell("1", "00000001", "1.0") + PowerShell("3", "00000001", "5.1.14393.0"), {}, {}},
        {"only 1.0", PowerShell("1", "00000001", "1.0"), {{0x5B08C3, true}},
         {"The registry value 'SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine/PowerShellVersion' mismatch. "
          "Expected value: 2.0.0.0.",
          "The registry key 'SOFTWARE\\Microsoft\\PowerShell\\3\\PowerShellEngine' does not exist."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // WOW6432Node holds the 32-bit view of the registry. It is cleared as well, so that no
        // PowerShell key there can answer for the one a case leaves out.
        testsupport::AddRegistry("[-HKLM\\SOFTWARE\\Microsoft\\PowerShell]\n[-HKLM\\SOFTWARE\\WOW6432Node]\n");
        if (!c.registry.empty())
            testsupport::AddRegistry(c.registry);
        // Created anew for each case and before the validator runs, so that the warnings of the
        // check are captured.
        testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
        const Common::Error error = CreatePowerShellVersionValidator({2, 0, 0, 0})->Validate();
        EXPECT_EQ(Records(error), c.chain) << Common::ErrorToUtf8(error);
        // The version error is compared in full because it carries the formatted minimum: {2, 0,
        // 0, 0} must appear as 2.0.0.0.
        if (error.GetCode() == 0x5B08C3) {
            EXPECT_EQ(error.GetDescription(), L"An unsupported version of Windows PowerShell is installed on this "
                                              L"machine. The version must be 2.0.0.0 or later.");
        } else if (error) {
            EXPECT_NE(Common::ErrorToUtf8(error).find(missing), std::string::npos);
        }
        // Gathers the expected texts in the order they were logged, so key 1 has to come before
        // key 3 and a text logged twice fails the comparison. Warnings the case does not list are
        // ignored.
        std::vector<std::string> warnings;
        for (const auto& record : log.Records())
            if (record.level == 'W')
                for (const std::string& text : c.warnings)
                    if (record.text.find(text) != std::string::npos)
                        warnings.push_back(text);
        EXPECT_EQ(warnings, c.warnings);
    }
}

// No case writes a PowerShell key: the outcome hangs on the .NET key alone.
TEST_F(ExchangeValidators, PowerShellOfTheExchangeVersionNeedsItsDotNet)
{
    struct Case {
        const char* name;
        MsExchangeBackup::ExchangeVersion version;
        std::string registry;
        std::vector<Record> chain;
    };
    // A later runtime of the same line is enough, as 4.8 for the 4.0 that 2016 needs, but 3.5 does
    // not serve 2019. Failures carry the .NET error as the cause.
    const std::vector<Case> cases = {
        {"no Exchange needs nothing", MsExchangeBackup::Unknown, "", {}},
        {"code 1 needs nothing", static_cast<MsExchangeBackup::ExchangeVersion>(1), "", {}},
        {"2007 with 2.0", MsExchangeBackup::Exchange2007, DotNetKey("2.0.50727"), {}},
        {"2010 with only 2.0", MsExchangeBackup::Exchange2010, DotNetKey("2.0.50727"),
         {{0x5B08BD, true}, {0x15D0777, true}}},
        {"2016 with 4", MsExchangeBackup::Exchange2016, DotNetKey("4.8"), {}},
        {"2019 with 3.5", MsExchangeBackup::Exchange2019, DotNetKey("3.5"), {{0x5B08BD, true}, {0x15D0777, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::AddRegistry("[-HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup]\n");
        if (!c.registry.empty())
            testsupport::AddRegistry(c.registry);
        const Common::Error error = CreatePowerShellValidator(c.version)->Validate();
        EXPECT_EQ(Records(error), c.chain) << Common::ErrorToUtf8(error);
    }
    // Code 7 lies above 2019, so it passes the lower bound and the runtime lookup throws. The
    // error has to be caught, as Validate never returns one here.
    const Common::Error unsupported =
        Caught([] { CreatePowerShellValidator(static_cast<MsExchangeBackup::ExchangeVersion>(7))->Validate(); });
    EXPECT_EQ(Records(unsupported), (std::vector<Record>{{0x5B0008, false}}));
}

// The lookup depends on nothing but its argument, so no machine or registry is set up.
TEST(ExchangeRuntime, AdapterRuntimeByExchangeVersion)
{
    struct Case {
        int version;
        AppBackup::Version runtime;
    };
    // Plain numbers tie the runtimes to the numeric codes of the versions: 2 is 2007 with runtime
    // 2.0, 3 is 2010 with 3.5, and 4 to 6 are 2013 to 2019 with 4.0. Renumbering the enumeration
    // would fail here.
    for (const Case& c : {Case{2, {2, 0, 0, 0}}, Case{3, {3, 5, 0, 0}}, Case{4, {4, 0, 0, 0}}, Case{5, {4, 0, 0, 0}},
                          Case{6, {4, 0, 0, 0}}})
        EXPECT_EQ(MsExchange::GetComPsAdapterRuntimeVersion(static_cast<MsExchangeBackup::ExchangeVersion>(c.version)),
                  c.runtime)
            << c.version;
    // The codes on both sides of the supported range. The lookup refuses 0 and 1 too, although the
    // PowerShell validator lets them pass without asking it.
    for (int version : {0, 1, 7}) {
        const Common::Error error = Caught(
            [&] { MsExchange::GetComPsAdapterRuntimeVersion(static_cast<MsExchangeBackup::ExchangeVersion>(version)); });
        EXPECT_EQ(error.GetCode(), 0x5B0008u) << version;
        EXPECT_EQ(error.GetDescription(), L"An unsupported version of Microsoft Exchange Server. Agent for Exchange "
                                          L"supports Microsoft Exchange Server 2007 or later.");
    }
}

// Checks the environment validation that is independent of any Exchange version.
TEST_F(ExchangeValidators, PowerShellEnvironmentNeedsPowerShell2AndDotNet35)
{
    struct Case {
        const char* name;
        std::string registry;
        std::vector<uint32_t> codes;
    };
    // Each failing case breaks one requirement and meets the other, so the single code tells which
    // check refused: 0x15D0777 for .NET, 0x5B08BD for no PowerShell and 0x5B08C3 for one that is
    // too old.
    const std::vector<Case> cases = {
        {"both", PowerShell("1", "00000001", "2.0") + DotNetKey("3.5"), {}},
        {"no .NET 3.5", PowerShell("1", "00000001", "2.0") + DotNetKey("2.0.50727"), {0x15D0777}},
        {"no PowerShell", DotNetKey("3.5"), {0x5B08BD}},
        {"PowerShell 1.0", PowerShell("1", "00000001", "1.0") + DotNetKey("3.5"), {0x5B08C3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees are removed because the cases build on neither: the PowerShell 2.0 of the
        // second case would otherwise satisfy the third, which expects none.
        testsupport::AddRegistry(
            "[-HKLM\\SOFTWARE\\Microsoft\\PowerShell]\n[-HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup]\n");
        testsupport::AddRegistry(c.registry);
        EXPECT_EQ(appdetect_test::ChainCodes(CreatePowerShellEnvironmentValidation()->Validate()), c.codes);
    }
}

}  // namespace
