/*
 * Checks what GetLocalExchangeServerConfiguration reads from the registry alone; the factory is
 * null throughout, so no directory is asked. Key and V15Role write .reg text, AddRegistry loads
 * it, and the main table compares the resulting record, including what a refused installation
 * leaves behind. Two further tests change the bitness of the process and of Windows, which needs a
 * simulated platform.
 */
#include "appdetect/exchange_configuration.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"

namespace {

using MsExchangeBackup::ExchangeServerConfiguration;

// One key of .reg text with string values (backslashes written once).
std::string Key(const std::string& path, std::initializer_list<std::pair<std::string, std::string>> values)
{
    // The path is relative to SOFTWARE\Microsoft and goes in unescaped, since .reg syntax doubles
    // backslashes in values but not in key names.
    std::string text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\" + path + "]\n";
    for (const auto& [name, value] : values) {
        std::string escaped;
        for (char c : value) {
            // Turns C:\Ex into C:\\Ex, as the .reg syntax wants. Quotes are not escaped, so a
            // value must not contain one.
            if (c == '\\')
                escaped += '\\';
            escaped += c;
        }
        text += "\"" + name + "\"=\"" + escaped + "\"\n";
    }
    return text;
}

// Writes the least a v15 server needs to be found: a version under MailboxRole and an install
// folder under Setup.
std::string V15Role(const std::string& configured, const std::string& services)
{
    return Key("ExchangeServer\\v15\\MailboxRole", {{"ConfiguredVersion", configured}}) +
           Key("ExchangeServer\\v15\\Setup", {{"Services", services}});
}

class ExchangeConfiguration : public testsupport::MachineTest {
protected:
    testsupport::ScopedTestRegistry registry_;
};

TEST_F(ExchangeConfiguration, TheRegistryNamesTheReleaseAndFolders)
{
    struct Case {
        const char* name;
        std::string registry;
        // The result of the call. It is kept apart from the fields below because a failed call can
        // still have set some of them: EmptyServices expects false together with Exchange2016 and
        // the role flag.
        bool found;
        MsExchangeBackup::ExchangeVersion version;
        // Whether the optional flag holds a value at all; where it does, the loop also expects
        // that value to be true.
        bool roleFlagSet;
        std::wstring installPath;
        std::wstring binPath;
    } cases[] = {
        {"Exchange2016WithTrailingBackslash",
         V15Role("15.1.2507.6", "C:\\Program Files\\Microsoft\\Exchange Server\\V15\\"), true,
         MsExchangeBackup::Exchange2016, true, L"C:\\Program Files\\Microsoft\\Exchange Server\\V15",
         L"C:\\Program Files\\Microsoft\\Exchange Server\\V15\\Bin"},
        {"Exchange2019FromTheUnpackedVersion",
         Key("ExchangeServer\\v15\\MailboxRole", {{"ConfiguredVersion", ""}, {"UnpackedVersion", "15.2.221.12"}}) +
             Key("ExchangeServer\\v15\\Setup", {{"Services", "D:\\Exchange"}}),
         true, MsExchangeBackup::Exchange2019, true, L"D:\\Exchange", L"D:\\Exchange\\Bin"},
        {"Exchange2013", V15Role("15.0.1497.2", "E:\\Ex"), true, MsExchangeBackup::Exchange2013, true, L"E:\\Ex",
         L"E:\\Ex\\Bin"},
        {"Exchange2010",
         Key("ExchangeServer\\v14\\MailboxRole", {{"ConfiguredVersion", "14.3.123.4"}}) +
             Key("ExchangeServer\\v14\\Setup", {{"Services", "C:\\Ex14"}}),
         true, MsExchangeBackup::Exchange2010, true, L"C:\\Ex14", L"C:\\Ex14\\Bin"},
        {"Exchange2007",
         Key("Exchange\\v8.0\\MailboxRole", {{"ConfiguredVersion", "8.3.83.6"}}) +
             Key("Exchange\\Setup", {{"Services", "C:\\Ex2007"}}),
         true, MsExchangeBackup::Exchange2007, true, L"C:\\Ex2007", L"C:\\Ex2007\\Bin"},
        // No v15 candidate takes 15.3; the v14 key answers instead.
        {"UnknownV15FallsThroughToV14",
         V15Role("15.3.1.1", "C:\\Ex15") +
             Key("ExchangeServer\\v14\\MailboxRole", {{"ConfiguredVersion", "14.3.1.1"}}) +
             Key("ExchangeServer\\v14\\Setup", {{"Services", "C:\\Ex14"}}),
         true, MsExchangeBackup::Exchange2010, true, L"C:\\Ex14", L"C:\\Ex14\\Bin"},
        {"SlashLosesOneCharacter", V15Role("15.1.1.1", "D:/Exchange/"), true, MsExchangeBackup::Exchange2016, true,
         L"D:/Exchange", L"D:/Exchange\\Bin"},
        {"TwoBackslashesKeepOne", V15Role("15.1.1.1", "D:\\Exchange\\\\"), true, MsExchangeBackup::Exchange2016, true,
         L"D:\\Exchange\\", L"D:\\Exchange\\\\Bin"},
        {"MajorOnly", V15Role("15", "C:\\Ex"), false, MsExchangeBackup::Unknown, false, L"", L""},
        {"NothingAfterTheMinor", V15Role("15.0", "C:\\Ex"), false, MsExchangeBackup::Unknown, false, L"", L""},
        {"NoSetupKey", Key("ExchangeServer\\v15\\MailboxRole", {{"ConfiguredVersion", "15.1.1.1"}}), false,
         MsExchangeBackup::Unknown, false, L"", L""},
        // The candidate fails, but keeps the release it read.
        {"EmptyServices", V15Role("15.1.1.1", ""), false, MsExchangeBackup::Exchange2016, true, L"", L""},
        {"NoExchange", "", false, MsExchangeBackup::Unknown, false, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The line with the minus deletes the whole Microsoft key before the case's own keys are
        // added. Otherwise the v14 keys of UnknownV15FallsThroughToV14 would still be there for
        // MajorOnly, which would then find Exchange 2010 instead of nothing.
        testsupport::AddRegistry("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft]\n" + c.registry);
        // Made anew for each case, because the call fills the record in place and does not reset
        // it first.
        ExchangeServerConfiguration configuration;
        EXPECT_EQ(MsExchangeBackup::GetLocalExchangeServerConfiguration(nullptr, configuration), c.found);
        EXPECT_EQ(configuration.version, c.version);
        EXPECT_EQ(!configuration.mailboxRoleInstalled.IsNull(), c.roleFlagSet);
        if (c.roleFlagSet) {
            EXPECT_TRUE(configuration.mailboxRoleInstalled.Get());
        }
        EXPECT_EQ(configuration.installPath, c.installPath);
        EXPECT_EQ(configuration.binPath, c.binPath);
        // Without a directory nothing is discovered.
        EXPECT_EQ(configuration.discoveryItem, nullptr);
        EXPECT_EQ(configuration.serverInfo, nullptr);
    }
}

TEST_F(ExchangeConfiguration, BothProcessBitnessesOn64BitWindowsRead)
{
    SKIP_ON_REAL_WINDOWS("a process whose bitness the test chooses");
#ifndef _WIN32
    // Written once, before the loop: both process bitnesses have to find the same keys, whichever
    // registry view is their default.
    testsupport::AddRegistry(V15Role("15.1.2507.6", "C:\\Ex"));
    // A 64-bit process is not under WOW64, yet Windows is 64-bit.
    for (int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        // Lives for one pass of the loop, so the 32-bit setting ends before the 64-bit one is
        // made.
        testsupport::ScopedProcessBits process(bits);
        ExchangeServerConfiguration configuration;
        EXPECT_TRUE(MsExchangeBackup::GetLocalExchangeServerConfiguration(nullptr, configuration));
        EXPECT_EQ(configuration.version, MsExchangeBackup::Exchange2016);
    }
#endif
}

// The supported releases run on 64-bit Windows only: on 32-bit Windows
// nothing is read, even where the keys are there (its registry has one view,
// so they would be found).
TEST_F(ExchangeConfiguration, ThirtyTwoBitWindowsHasNoServer)
{
    SKIP_ON_REAL_WINDOWS("a Windows whose bitness the test chooses");
#ifndef _WIN32
    testsupport::ScopedWindowsBits windows(32);
    // The same keys give a server in the test above, so the false result here can come only from
    // the bitness of Windows.
    testsupport::AddRegistry(V15Role("15.1.2507.6", "C:\\Ex"));
    ExchangeServerConfiguration configuration;
    EXPECT_FALSE(MsExchangeBackup::GetLocalExchangeServerConfiguration(nullptr, configuration));
    // Run returns before it tries a candidate, so the record keeps its initial values, unlike in
    // the EmptyServices case.
    EXPECT_EQ(configuration.version, MsExchangeBackup::Unknown);
    EXPECT_TRUE(configuration.mailboxRoleInstalled.IsNull());
    EXPECT_TRUE(configuration.installPath.empty());
    EXPECT_TRUE(configuration.binPath.empty());
#endif
}

}  // namespace
