/*
 * Tests the registry value validators together with the 64-bit Windows check they rely on. Most
 * tests write keys from .reg text, build a validator through a Create function and compare the
 * returned error's codes and text with the expected ones. The answer about Windows is fixed once
 * per process, so a test that needs a different answer starts a child process, which runs one
 * named test under its own environment. The last test asks the same question from several threads
 * at once.
 */
#include "appdetect/registry_validators.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "appdetect/registry_helpers.h"
#include "appdetect_test_util.h"
#include "testsupport/child_process.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"

namespace {

using appdetect_test::ChainCodes;
using appdetect_test::Record;
using appdetect_test::Records;
using namespace AppBackup::Diagnostics;

// The parent test puts 64 or 32 in this variable for the child. Its absence tells the child test
// that it was started as part of a normal run.
constexpr char kChildVariable[] = "APPDETECT_VALIDATOR_CHILD";

std::string Describe(const Common::Error& error)
{
    return Common::ErrorToUtf8(error);
}

class RegistryValidators : public testsupport::MachineTest {
protected:
    // A member, so that each test gets its own registry object, set up before the test body and
    // destroyed after it.
    testsupport::ScopedTestRegistry registry_;
};

struct StringCase {
    const char* name;
    const char* registry;
    const wchar_t* expected;
    // The expected error codes, the head first and then its cause; an empty chain means success.
    std::vector<Record> chain;
    const wchar_t* text;  // the head's text; null for success
};

TEST_F(RegistryValidators, TextValueReadAndComparedInTheGivenView)
{
    const std::vector<StringCase> cases = {
        {"missing key", "", L"15.0.620.29", {{0x15D0773, true}},
         L"The registry key 'SOFTWARE\\Varonel\\Check' does not exist."},
        {"missing value", "[HKLM\\SOFTWARE\\Varonel\\Check]\n\"Other\"=\"1\"\n", L"15.0.620.29",
         {{0x15D0776, true}, {0xBE0082, false}}, L"Failed to validate the registry value 'SOFTWARE\\Varonel\\Check/Version'."},
        {"number where a text belongs", "[HKLM\\SOFTWARE\\Varonel\\Check]\n\"Version\"=dword:00000001\n",
         L"15.0.620.29", {{0x15D0776, true}, {0xBE0083, false}},
         L"Failed to validate the registry value 'SOFTWARE\\Varonel\\Check/Version'."},
        {"lower version", "[HKLM\\SOFTWARE\\Varonel\\Check]\n\"Version\"=\"15.0.516.32\"\n", L"15.0.620.29",
         {{0x15D0775, true}},
         L"The registry value 'SOFTWARE\\Varonel\\Check/Version' mismatch. Expected value: 15.0.620.29."},
        {"equal version", "[HKLM\\SOFTWARE\\Varonel\\Check]\n\"Version\"=\"15.0.620.29\"\n", L"15.0.620.29", {}, nullptr},
        {"higher version", "[HKLM\\SOFTWARE\\Varonel\\Check]\n\"Version\"=\"15.0.1497.2\"\n", L"15.0.620.29", {}, nullptr},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The minus sign deletes the key in .reg syntax. Without this, a value written by one case
        // would still be there for the next, and the missing key case would depend on its place in
        // the list.
        testsupport::AddRegistry("[-HKLM\\SOFTWARE\\Varonel\\Check]\n");
        if (*c.registry != '\0')
            testsupport::AddRegistry(c.registry);
        auto validator = CreateRegistryValueValidator(L"SOFTWARE\\Varonel\\Check", L"Version", c.expected,
                                                      &IsNotLowerVersion, HKEY_LOCAL_MACHINE, 0);
        const Common::Error error = validator->Validate();
        EXPECT_EQ(Records(error), c.chain) << Describe(error);
        if (c.text != nullptr) {
            EXPECT_EQ(error.GetDescription(), c.text);
        }
    }
}

TEST_F(RegistryValidators, AVersionTextThatDoesNotParseIsThrown)
{
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Check]\n\"Version\"=\"fifteen\"\n");
    auto validator = CreateRegistryValueValidator(L"SOFTWARE\\Varonel\\Check", L"Version", L"15.0", &IsAtLeastVersion,
                                                  HKEY_LOCAL_MACHINE, 0);
    // Validate returns read failures and mismatches but lets an exception from the comparison
    // through, so this error has to be caught and not read from the return value.
    const Common::Error thrown = appdetect_test::Caught([&] { validator->Validate(); });
    EXPECT_TRUE(thrown) << "a value that is no version must not pass as compared";
}

TEST_F(RegistryValidators, TheNumberMismatchNamesTheExpectedNumberInDecimal)
{
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Flag]\n\"Install\"=dword:00000000\n");
    // The expected 12 must show up as 12 in the message, although the registry text below writes
    // the same number in hexadecimal, as 0000000c.
    auto validator = CreateAnyPlatformDwordValidator(L"SOFTWARE\\Varonel\\Flag", L"Install", 12, HKEY_LOCAL_MACHINE);
    const Common::Error error = validator->Validate();
    EXPECT_EQ(Records(error), (std::vector<Record>{{0x15D0775, true}}));
    EXPECT_EQ(error.GetDescription(),
              L"The registry value 'SOFTWARE\\Varonel\\Flag/Install' mismatch. Expected value: 12.");
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Flag]\n\"Install\"=dword:0000000c\n");
    // The same validator is asked again and must see the new value: it reads the registry on each
    // call and keeps no earlier result.
    EXPECT_FALSE(validator->Validate());
}

TEST_F(RegistryValidators, AnyPlatformReadsTheOtherViewOnlyWhenTheFirstReadFails)
{
    SKIP_ON_REAL_WINDOWS("the test's registry keys have no separate 32-bit view");
    struct Case {
        const char* name;
        const char* registry;
        std::vector<uint32_t> chain;
    };
    // The validator below expects 1. On 64-bit Windows the 32-bit view of HKLM\SOFTWARE is kept
    // under WOW6432Node, so one registry text can fill both views. In the second case the 64-bit
    // view holds 0 and the 32-bit view 1; the mismatch shows that a successful first read ends the
    // search.
    const std::vector<Case> cases = {
        {"only the 32-bit view holds it", "[HKLM\\SOFTWARE\\WOW6432Node\\Varonel\\Flag]\n\"Install\"=dword:00000001\n",
         {}},
        {"the 64-bit view mismatches: no second read",
         "[HKLM\\SOFTWARE\\Varonel\\Flag]\n\"Install\"=dword:00000000\n"
         "[HKLM\\SOFTWARE\\WOW6432Node\\Varonel\\Flag]\n\"Install\"=dword:00000001\n",
         {0x15D0775}},
        {"neither view: the 32-bit view's error", "", {0x15D0773}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both views are cleared, since a value left over in either one could decide the next
        // case.
        testsupport::AddRegistry("[-HKLM\\SOFTWARE\\Varonel\\Flag]\n[-HKLM\\SOFTWARE\\WOW6432Node\\Varonel\\Flag]\n");
        if (*c.registry != '\0')
            testsupport::AddRegistry(c.registry);
        auto validator = CreateAnyPlatformDwordValidator(L"SOFTWARE\\Varonel\\Flag", L"Install", 1, HKEY_LOCAL_MACHINE);
        EXPECT_EQ(ChainCodes(validator->Validate()), c.chain);
    }
}

#ifndef _WIN32
TEST_F(RegistryValidators, WindowsIs64BitForAWow64OrA64BitProcess)
{
    struct Case {
        int windowsBits;
        int processBits;
        bool expected;
    };
    // The first case is a WOW64 process, answered by the WOW64 check; the second is answered by
    // the process's architecture. The third fails both checks and gives false.
    for (const Case& c : {Case{64, 32, true}, Case{64, 64, true}, Case{32, 32, false}}) {
        SCOPED_TRACE(std::to_string(c.windowsBits) + "-bit Windows, " + std::to_string(c.processBits) +
                     "-bit process");
        testsupport::ScopedWindowsBits windows(c.windowsBits);
        testsupport::ScopedProcessBits process(c.processBits);
        // Asks the uncached function, since IsProcessOnWindows64Bit would repeat its first answer
        // for all three cases.
        EXPECT_EQ(AppBackup::IsWindows64Bit(), c.expected);
    }
}

// The one-time answer is taken in a child, whose first question decides it.
TEST_F(RegistryValidators, AnyPlatformFollowsTheWindowsOfTheProcess)
{
    struct Case {
        const char* name;
        testsupport::EnvironmentList environment;
    };
    const std::vector<Case> cases = {
        {"64-bit process", {{kChildVariable, "64"}, {"WINSIM_PROCESS_BITS", "64"}}},
        {"32-bit Windows", {{kChildVariable, "32"}, {"WINSIM_WINDOWS_BITS", "32"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name must match the test below exactly, so renaming that test means changing this
        // text too.
        testsupport::ChildProcess child("RegistryValidators.AnyPlatformInAChild", c.environment);
        ASSERT_TRUE(child.Started()) << child.StartError();
        // A gtest program exits with 0 when no test failed, so a failed expectation inside the
        // child appears here as another exit code.
        EXPECT_EQ(child.Wait(), 0);
    }
}

TEST_F(RegistryValidators, AnyPlatformInAChild)
{
    const char* windows = std::getenv(kChildVariable);
    if (windows == nullptr)
        GTEST_SKIP() << "runs as the child of AnyPlatformFollowsTheWindowsOfTheProcess";
    const bool windows64 = std::string(windows) == "64";
    // Also shows that the simulated Windows reached the child; the registry setup below depends on
    // it.
    EXPECT_EQ(AppBackup::IsProcessOnWindows64Bit(), windows64);
    // The 64-bit view holds the good value, the 32-bit view a bad one: only
    // 64-bit Windows may pass. On 32-bit Windows the one key is both.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Flag]\n\"Install\"=dword:00000001\n");
    if (windows64)
        testsupport::AddRegistry("[HKLM\\SOFTWARE\\WOW6432Node\\Varonel\\Flag]\n\"Install\"=dword:00000000\n");
    auto validator = CreateAnyPlatformDwordValidator(L"SOFTWARE\\Varonel\\Flag", L"Install", 1, HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(validator->Validate());
}
#endif

TEST_F(RegistryValidators, TheProcessAnswerIsOneForEveryThread)
{
    // Our Windows build is a 64-bit process; the stand-in's default is a
    // WOW64 process: 64-bit Windows either way.
    std::atomic<int> yes{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (AppBackup::IsProcessOnWindows64Bit())
                ++yes;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(yes.load(), 8);
    EXPECT_TRUE(AppBackup::IsWindows64Bit());
}

}  // namespace
