/*
 * Checks the registry helpers against a test registry that each test fills with .reg text through
 * AddRegistry. The tests call the helpers by path or by open key, then look at both the error code
 * and the output argument, since the output has its own rules on failure. An Error that converts
 * to false means success, hence the many EXPECT_FALSE and ASSERT_FALSE around calls. Cases that
 * need an invented user or control of the registry views are skipped on real Windows.
 */
#include "system/registry_tools.h"

#include <gtest/gtest.h>

#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "system_test_util.h"
#include "testsupport/registry_fixture.h"
#ifndef _WIN32
#include "winsim/machine_security.h"
#endif

namespace {

using system_test::kMadeUpUser;
using system_test::kRegistryViews;
using system_test::kTestKey;

class RegistryToolsTest : public testsupport::MachineTest {
protected:
    // Googletest builds a new fixture object for every test, so each one starts with its own
    // instance of this member.
    testsupport::ScopedTestRegistry registry_;
};

TEST_F(RegistryToolsTest, ExistenceTestsDoNotReportMissingThings)
{
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test]\n\"there\"=\"x\"\n");
    struct ExistsCase {
        const char* name;
        const wchar_t* path;
        const wchar_t* value;  // null: test the key
        bool expected;
    };
    const ExistsCase cases[] = {
        {"Key", kTestKey, nullptr, true},
        {"MissingKey", L"SOFTWARE\\Varonel\\Nope", nullptr, false},
        {"Value", kTestKey, L"there", true},
        {"MissingValue", kTestKey, L"absent", false},
        {"ValueOfMissingKey", L"SOFTWARE\\Varonel\\Nope", L"there", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected answer, so a function that never writes its
        // output fails the case.
        bool exists = !c.expected;
        const Common::Error error = c.value == nullptr
                                        ? Common::RegistryKeyExists(HKEY_LOCAL_MACHINE, c.path, exists)
                                        : Common::RegistryValueExists(HKEY_LOCAL_MACHINE, c.path, c.value, exists);
        EXPECT_FALSE(error) << Common::ErrorToUtf8(error);
        EXPECT_EQ(exists, c.expected);
    }
}

TEST_F(RegistryToolsTest, KeyBehindDeniedParentReportsOpenError)
{
    SKIP_ON_REAL_WINDOWS(kMadeUpUser);
#ifndef _WIN32
    // The DACL grants access to SYSTEM alone, so the user set below cannot open the key although
    // it exists.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Locked]\n;@security=O:SYD:P(A;;KA;;;SY)\n");
    testsupport::ScopedIdentity user(winsim::MachineUser(1001));
    bool exists = true;
    const Common::Error error = Common::RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Locked", exists);
    // Denied access must not look like a missing key: the caller gets the open error, and the
    // flag, true before the call, is cleared all the same.
    EXPECT_EQ(error.GetCode(), Common::kRegistrySubkeyOpenFailed);
    EXPECT_FALSE(exists);
#endif
}

TEST_F(RegistryToolsTest, WriteByPathCreatesThePathAndReadsBack)
{
    // The test adds no part of this path beforehand, so the write has to create the keys down to C
    // before it can set the value.
    const Common::Error written = Common::WriteRegistryValueByPath(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\A\\B\\C",
                                                                   L"n", Common::RegistryValue(uint32_t{5}), false);
    ASSERT_FALSE(written) << Common::ErrorToUtf8(written);
    uint32_t number = 0;
    ASSERT_FALSE(Common::RegistryReadValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\A\\B\\C", L"n", number, false));
    EXPECT_EQ(number, 5u);
}

TEST_F(RegistryToolsTest, TypedReadChecksTheType)
{
    // One value for each outcome: "s" is text that looks like a number, "d" is a DWORD, and "e" is
    // an expandable string, which a text read must accept too.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test]\n\"s\"=\"12\"\n\"d\"=dword:c\n"
                             "\"e\"=hex(2):41,00,00,00\n");
    uint32_t number = 99;
    const Common::Error mismatch = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kTestKey, L"s", number, false);
    EXPECT_EQ(mismatch.GetCode(), Common::kRegistryValueTypeMismatch);
    // A mismatch leaves the caller's variable alone. The text "12" is not converted to a number,
    // so the 99 survives.
    EXPECT_EQ(number, 99u);

    std::wstring text = L"kept";
    EXPECT_EQ(Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kTestKey, L"d", text, false).GetCode(),
              Common::kRegistryValueTypeMismatch);
    EXPECT_EQ(text, L"kept");
    ASSERT_FALSE(Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kTestKey, L"e", text, true));
    EXPECT_EQ(text, L"A");
    // With the key present the missing value is reported; with the key missing, as in the next
    // check, the key's own code comes back.
    EXPECT_EQ(Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kTestKey, L"none", text, false).GetCode(),
              Common::kRegistryValueNotFound);
    EXPECT_EQ(Common::RegistryReadValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nope", L"none", text, false).GetCode(),
              Common::kRegistrySubkeyNotFound);
}

TEST_F(RegistryToolsTest, DeleteSubkeyOfMissingKeySucceeds)
{
    EXPECT_FALSE(Common::DeleteRegistrySubkey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Nope"));
    // The key has descendants two levels down, so the deletion below must remove a whole tree and
    // not just an empty key.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test\\x\\y]\n");
    EXPECT_FALSE(Common::DeleteRegistrySubkey(HKEY_LOCAL_MACHINE, kTestKey));
    bool exists = true;
    ASSERT_FALSE(Common::RegistryKeyExists(HKEY_LOCAL_MACHINE, kTestKey, exists));
    EXPECT_FALSE(exists);
}

TEST_F(RegistryToolsTest, ViewNumbersOfThePathFunctions)
{
    SKIP_ON_REAL_WINDOWS(kRegistryViews);
    // The same key exists in both views with different data, so the text read back tells which
    // view was opened.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test]\n\"V\"=\"64\"\n"
                             "[HKLM\\SOFTWARE\\WOW6432Node\\Varonel\\Test]\n\"V\"=\"32\"\n");
    // The process is 32-bit under WOW64: 0 means the 64-bit view, 1 its own.
    const struct {
        const char* name;
        int view;
        const wchar_t* expected;
    } cases[] = {{"Default", 0, L"64"}, {"Own", 1, L"32"}, {"Bits64", 2, L"64"}, {"Bits32", 3, L"32"},
                 {"Unknown", 9, L"64"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Common::WinRegKey> key;
        // View 0 becomes 1 inside OpenRegistryKey and reads "64", while 1 becomes 0 and reads
        // "32". The unknown 9 falls to the default and reads "64" as well.
        ASSERT_FALSE(Common::OpenRegistryKey(HKEY_LOCAL_MACHINE, kTestKey, true, c.view, key));
        std::wstring text;
        ASSERT_FALSE(Common::RegistryReadValue(*key, L"V", text, false));
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(RegistryToolsTest, SubkeyIteratorListsChildren)
{
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test\\one]\n[HKLM\\SOFTWARE\\Varonel\\Test\\two]\n");
    std::unique_ptr<Common::RegKey::KeyIterator> it;
    ASSERT_FALSE(Common::GetRegistrySubkeyIterator(HKEY_LOCAL_MACHINE, kTestKey, true, it));
    std::vector<std::wstring> names;
    for (; it->IsValid(); it->Next())
        names.push_back(it->Get()->GetName());
    // The comparison covers the order as well as the names.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"one", L"two"}));
    EXPECT_EQ(Common::GetRegistrySubkeyIterator(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nope", true, it).GetCode(),
              Common::kRegistrySubkeyNotFound);
}

TEST_F(RegistryToolsTest, RebootPendingFollowsTheMarkerValue)
{
    EXPECT_FALSE(Common::IsRebootPending());
    // The key alone, holding some other value, must not count as a pending reboot.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\InstallReboot]\n\"Other\"=\"1\"\n");
    EXPECT_FALSE(Common::IsRebootPending());
    // Only the existence counts, even of an empty value; and only in the
    // 64-bit view.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\WOW6432Node\\Varonel\\InstallReboot]\n\"VaronelRebootNeeded0\"=\"\"\n");
    EXPECT_FALSE(Common::IsRebootPending());
    // A value with neither a type nor data is enough once it stands in the 64-bit view.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\InstallReboot]\n\"VaronelRebootNeeded0\"=hex(0):\n");
    EXPECT_TRUE(Common::IsRebootPending());
}

TEST_F(RegistryToolsTest, RebootPendingIsFalseWhenMarkerKeyIsUnreadable)
{
    SKIP_ON_REAL_WINDOWS(kMadeUpUser);
#ifndef _WIN32
    // The DACL grants access to administrators alone, so the ordinary user set below cannot read
    // the marker.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\InstallReboot]\n;@security=O:BAD:P(A;;KA;;;BA)\n"
                             "\"VaronelRebootNeeded0\"=dword:1\n");
    // Shows that the marker is found before the user changes, so the false below comes from the
    // denied access and not from a badly written key.
    EXPECT_TRUE(Common::IsRebootPending());
    testsupport::ScopedIdentity user(winsim::MachineUser(1001));
    EXPECT_FALSE(Common::IsRebootPending());
#endif
}

}  // namespace
