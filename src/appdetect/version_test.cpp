/*
 * Tests version parsing and comparison, the search for an installed .NET version, and the registry
 * helpers behind it. The .NET and registry tests write keys in .reg syntax into a test registry
 * held by their fixture, then call the real functions and check results, error codes and texts.
 * Caught runs a callable and hands back the error it threw, which is empty if nothing was thrown.
 * Some checks depend on the platform and are skipped or replaced on real Windows.
 */
#include "appdetect/version.h"

#include <gtest/gtest.h>

#include <string>

#include "appdetect/dotnet.h"
#include "appdetect/registry_helpers.h"
#include "appdetect_test_util.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"
#include "system/system_utils.h"

namespace {

using appdetect_test::Caught;

TEST(Version, ParsesAndFormats)
{
    // Each text is parsed and formatted again, so the expected text shows the padding to four
    // parts and the loss of leading zeros.
    struct Case {
        const char* name;
        std::wstring text;
        std::wstring formatted;
    } cases[] = {
        {"OnePart", L"4", L"4.0.0.0"},
        {"ThreeParts", L"2.0.50727", L"2.0.50727.0"},
        {"LeadingZeros", L"010.002", L"10.2.0.0"},
        {"Largest", L"65535.65535.65535.65535", L"65535.65535.65535.65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppBackup::FormatVersion(AppBackup::GetVersionFromStringVersion(c.text)), c.formatted);
    }
    // Two kinds of failure are told apart: a wrong number of parts gives 0x15D0002, and a part
    // that is no 16-bit decimal number gives 0xAC0001, the error of reading a null optional.
    struct Failure {
        const char* name;
        std::wstring text;
        uint32_t code;
    } failures[] = {
        {"FiveParts", L"1.2.3.4.5", 0x15D0002}, {"Empty", L"", 0x15D0002},   {"TooLarge", L"1.70000", 0xAC0001},
        {"Letter", L"1.x", 0xAC0001},           {"EmptyPart", L"1..2", 0xAC0001}, {"Sign", L"+1.2", 0xAC0001},
        {"Blank", L"1 .2", 0xAC0001},           {"Hex", L"0x10", 0xAC0001},
    };
    for (const Failure& c : failures) {
        SCOPED_TRACE(c.name);
        const Common::Error error = Caught([&] { AppBackup::GetVersionFromStringVersion(c.text); });
        EXPECT_EQ(error.GetCode(), c.code);
        // The error must carry the parser's own function name, which holds only while the parser
        // passes its location to the optional's Get.
        if (c.code == 0xAC0001) {
            EXPECT_EQ(error.GetDescription(), L"The optional value is null.");
            EXPECT_STREQ(error.GetRecord()->function, "AppBackup::GetVersionFromStringVersion");
        }
    }
}

TEST(Version, Comparisons)
{
    const auto v = [](const wchar_t* text) { return AppBackup::GetVersionFromStringVersion(text); };
    EXPECT_TRUE(AppBackup::IsVersionLess(v(L"3.5.0.0"), v(L"4.0.0.0")));
    EXPECT_TRUE(AppBackup::IsVersionAtLeast(v(L"4.0.0.0"), v(L"4.0.0.0")));
    EXPECT_FALSE(AppBackup::IsVersionAtLeast(v(L"3.9.9.9"), v(L"4")));
    // Shows that parts compare as numbers: 847 is less than 1497, although as text "847" would
    // sort after "1497".
    EXPECT_TRUE(AppBackup::IsVersionLess(v(L"15.0.847.32"), v(L"15.0.1497.2")));
    EXPECT_TRUE(AppBackup::IsVersionEqual(std::wstring(L"4"), std::wstring(L"4.0.0.0")));
    EXPECT_TRUE(AppBackup::IsVersionLess(std::wstring(L"2.0.50727"), std::wstring(L"3.5")));
    EXPECT_EQ(Caught([&] { AppBackup::IsVersionLess(std::wstring(L"x"), std::wstring(L"1")); }).GetCode(),
              0xAC0001u);
}

class DotNet : public testsupport::MachineTest {
protected:
    testsupport::ScopedTestRegistry registry_;

    // Builds a new validator for every call, because a validator keeps the outcome of its first
    // search and would not see later registry changes. An error that converts to false means the
    // requirement is met.
    static Common::Error ValidateFresh(const wchar_t* required)
    {
        return AppBackup::Diagnostics::CreateDotNetVersionValidator(AppBackup::GetVersionFromStringVersion(required))
            ->Validate();
    }
};

using appdetect_test::kNdp;

TEST_F(DotNet, FirstInstalledVersionInRegistryOrderWins)
{
    testsupport::AddRegistry(std::string(kNdp) + "\\v2.0.50727]\n\"Install\"=dword:00000001\n" + kNdp +
                             "\\v3.5]\n\"Install\"=dword:00000001\n" + kNdp + "\\v4]\n" + kNdp +
                             "\\v4\\Full]\n\"Install\"=dword:00000001\n");
    const auto found = AppBackup::FindDotNetVersion(AppBackup::GetVersionFromStringVersion(L"3.5"));
    ASSERT_FALSE(found.IsNull());
    EXPECT_EQ(AppBackup::FormatVersion(found.Get()), L"3.5.0.0");
    EXPECT_FALSE(ValidateFresh(L"3.5"));
    // The v4 key has no Install value of its own; the flag stands in its Full subkey, and the
    // version still comes from the name v4, giving 4.0.0.0.
    const auto v4 = AppBackup::FindDotNetVersion(AppBackup::GetVersionFromStringVersion(L"4"));
    ASSERT_FALSE(v4.IsNull());
    EXPECT_EQ(AppBackup::FormatVersion(v4.Get()), L"4.0.0.0");
}

TEST_F(DotNet, SubkeysThatDoNotCount)
{
    // Capital V counts; CDF, a cleared flag, and a v-key without Install or
    // Full are skipped.
    testsupport::AddRegistry(std::string(kNdp) + "\\CDF]\n\"Install\"=dword:00000001\n" + kNdp +
                             "\\v4.0]\n" + kNdp + "\\v4.5]\n\"Install\"=dword:00000000\n" + kNdp +
                             "\\V4.8]\n\"Install\"=dword:00000001\n");
    const auto found = AppBackup::FindDotNetVersion(AppBackup::GetVersionFromStringVersion(L"4"));
    ASSERT_FALSE(found.IsNull());
    EXPECT_EQ(AppBackup::FormatVersion(found.Get()), L"4.8.0.0");
    // The highest counted version is 4.8, so 4.9 is refused. The text shows the required version
    // in its padded form, 4.9.0.0.
    const Common::Error tooOld = ValidateFresh(L"4.9");
    EXPECT_EQ(tooOld.GetCode(), 0x15D0777u);
    EXPECT_TRUE(tooOld.IsReturnCode());
    EXPECT_EQ(tooOld.GetDescription(), L"Unsupported .NET version. The .NET version must be 4.9.0.0 or later.");
}

TEST_F(DotNet, MissingKeyAndUnparsableNames)
{
    // Nothing has been written yet, so the whole .NET key is missing. That is reported as an
    // unsupported version, not as a registry read error.
    const Common::Error missing = ValidateFresh(L"3.5");
    EXPECT_EQ(missing.GetCode(), 0x15D0777u);
    EXPECT_EQ(missing.GetDescription(), L"Unsupported .NET version. The .NET version must be 3.5.0.0 or later.");

    // A subkey that names no version is skipped and logged: alone it is no
    // .NET at all, beside a real version it hides nothing, and the lazy
    // search keeps no failure for later validations.
    testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
    testsupport::AddRegistry(std::string(kNdp) + "\\vNext]\n\"Install\"=dword:00000001\n");
    auto validator =
        AppBackup::Diagnostics::CreateDotNetVersionValidator(AppBackup::GetVersionFromStringVersion(L"3.5"));
    EXPECT_EQ(validator->Validate().GetCode(), 0x15D0777u);
    // Adds to the keys already there, so vNext is still present when the fresh validator looks for
    // 3.5.
    testsupport::AddRegistry(std::string(kNdp) + "\\v3.5]\n\"Install\"=dword:00000001\n");
    EXPECT_FALSE(ValidateFresh(L"3.5"));
    bool logged = false;
    for (const auto& record : log.Records())
        logged = logged || record.text.find("'vNext' names no version and is skipped") != std::string::npos;
    EXPECT_TRUE(logged);
}

// The key is deleted between two calls on one validator. The second call still passes because the
// first result is kept, while a fresh validator searches again and fails.
TEST_F(DotNet, ValidatorSearchesOnce)
{
    testsupport::AddRegistry(std::string(kNdp) + "\\v4]\n\"Install\"=dword:00000001\n");
    auto validator =
        AppBackup::Diagnostics::CreateDotNetVersionValidator(AppBackup::GetVersionFromStringVersion(L"4"));
    EXPECT_FALSE(validator->Validate());
    // A minus after the opening bracket deletes a key in .reg syntax. kNdp begins with that
    // bracket, so kNdp + 1 skips it and "[-" takes its place.
    testsupport::AddRegistry(std::string("[-") + (kNdp + 1) + "]\n");
    EXPECT_FALSE(validator->Validate());
    EXPECT_EQ(ValidateFresh(L"4").GetCode(), 0x15D0777u);
}

TEST_F(DotNet, ReadErrorsOtherThanMissingAreThrown)
{
    // Install is written as a string instead of a dword. A value of the wrong type must surface as
    // an error and not pass for a version that is not installed.
    testsupport::AddRegistry(std::string(kNdp) + "\\v4]\n\"Install\"=\"1\"\n");
    EXPECT_EQ(Caught([] { AppBackup::FindDotNetVersion(AppBackup::GetVersionFromStringVersion(L"4")); }).GetCode(),
              0xBE0083u);
}

TEST(RegistryRoots, BranchTypes)
{
    auto factory = AppBackup::CreateLocalRegistryRootHolderFactory();
    EXPECT_EQ(factory->Create(AppBackup::Registry::LocalMachine)->GetRoot(), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(factory->Create(AppBackup::Registry::ClassesRoot)->GetRoot(), HKEY_CLASSES_ROOT);
    EXPECT_EQ(factory->Create(AppBackup::Registry::CurrentUser)->GetRoot(), HKEY_CURRENT_USER);
    EXPECT_EQ(factory->Create(AppBackup::Registry::Users)->GetRoot(), HKEY_USERS);
    // The cast forces a number that stands for none of the four branches above; the error text
    // must name that number.
    const Common::Error error =
        Caught([&] { factory->Create(static_cast<AppBackup::Registry::BranchType>(4)); });
    EXPECT_EQ(error.GetCode(), 0x15D03EAu);
    EXPECT_EQ(error.GetDescription(), L"The registry's branch type '4' is unknown.");
}

class RegistryHelpers : public testsupport::MachineTest {
protected:
    testsupport::ScopedTestRegistry registry_;
};

TEST_F(RegistryHelpers, HasRegistryKeyAndSubkeyNames)
{
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Detect\\one]\n[HKLM\\SOFTWARE\\Varonel\\Detect\\two]\n");
    // The test writes the 64-bit view; the process may be a 32-bit one.
    const Windows::Registry registry(HKEY_LOCAL_MACHINE, 2);
    EXPECT_TRUE(AppBackup::HasRegistryKey(registry, L"SOFTWARE\\Varonel\\Detect"));
    EXPECT_FALSE(AppBackup::HasRegistryKey(registry, L"SOFTWARE\\Varonel\\Missing"));

    auto names = AppBackup::CreateRegistrySubkeysEnumerator(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Detect");
    std::vector<std::wstring> listed;
    // Walks to the end on purpose: the enumerator is then no longer valid, and the check below
    // expects GetValue to throw instead of returning a stale name.
    for (; names->IsValid(); names->MoveNext())
        listed.push_back(names->GetValue());
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"one", L"two"}));
    EXPECT_EQ(Caught([&] { names->GetValue(); }).GetCode(), 0x15D000Au);
    // A missing key already fails when the enumerator is created, before any name is asked for.
    EXPECT_EQ(Caught([] { AppBackup::CreateRegistrySubkeysEnumerator(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nope"); })
                  .GetCode(),
              0xBE0081u);
}

// The key is stored under WOW6432Node, where 32-bit views of SOFTWARE are redirected. The same
// path is therefore found through view 3 and not through view 2, which shows that the lookup
// follows the view given to the Registry object.
TEST_F(RegistryHelpers, HasRegistryKeyLooksInTheRegistrysView)
{
    SKIP_ON_REAL_WINDOWS("the test's own registry keys are not redirected for 32-bit views");
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\WOW6432Node\\Varonel\\Only32]\n");
    EXPECT_TRUE(AppBackup::HasRegistryKey(Windows::Registry(HKEY_LOCAL_MACHINE, 3), L"SOFTWARE\\Varonel\\Only32"));
    EXPECT_FALSE(AppBackup::HasRegistryKey(Windows::Registry(HKEY_LOCAL_MACHINE, 2), L"SOFTWARE\\Varonel\\Only32"));
}

TEST_F(RegistryHelpers, Wow64FollowsTheProcessBits)
{
#ifdef _WIN32
    // This test program is a native program of its system.
    EXPECT_EQ(AppBackup::IsWow64(), sizeof(void*) == 4 && Windows::IsWow64Process());
#else
    {
        // The inner block ends the 32-bit setting before the 64-bit one is made, so the two never
        // overlap.
        testsupport::ScopedProcessBits bits(32);
        EXPECT_TRUE(AppBackup::IsWow64());
    }
    testsupport::ScopedProcessBits bits(64);
    EXPECT_FALSE(AppBackup::IsWow64());
#endif
}

// Checks the limits directly: none and five are refused, and four is accepted, where an empty
// error means that nothing was thrown.
TEST(Version, SizeOfThePartList)
{
    EXPECT_EQ(Caught([] { AppBackup::ValidateVersionSize({}); }).GetCode(), 0x15D0002u);
    EXPECT_EQ(Caught([] { AppBackup::ValidateVersionSize({L"1", L"2", L"3", L"4", L"5"}); }).GetDescription(),
              L"An error has occurred while backing up the application.");
    EXPECT_TRUE(Caught([] { AppBackup::ValidateVersionSize({L"1", L"2", L"3", L"4"}); }).IsEmpty());
}

TEST_F(RegistryHelpers, UnreadableKeyIsAnError)
{
    SKIP_ON_REAL_WINDOWS("a key that the test's own user may not read");
    // The security line grants access to the SYSTEM account alone and blocks inherited rights, so
    // the key exists but the test's user cannot open it. HasRegistryKey must throw here, since
    // answering false would claim that the key is missing.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Locked]\n;@security=O:SYD:P(A;;KA;;;SY)\n");
    const Windows::Registry registry(HKEY_LOCAL_MACHINE, 2);
    const Common::Error error = Caught([&] { AppBackup::HasRegistryKey(registry, L"SOFTWARE\\Varonel\\Locked"); });
    EXPECT_EQ(error.GetCode(), 0x15D03EDu);
    EXPECT_EQ(error.GetDescription(), L"Failed to read registry key 'SOFTWARE\\Varonel\\Locked'.");
    // The outer error names the key, and the system's own code is kept one level down, in the
    // cause.
    EXPECT_EQ(error.GetCause().GetCode(), 0xFFF0u);
    EXPECT_EQ(error.GetCause().GetNumberField("code"), 0x80070005u);
}

}  // namespace
