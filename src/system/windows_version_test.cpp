/*
 * Tests the version, update and SHA-2 checks, mostly on a simulated machine. Outside Windows, a
 * test writes the version and the installed updates through SetWindows and SetUpdates, calls the
 * code and compares the answer; COM failures are injected by method name. On real Windows, tests
 * that depend on such written facts or faults are skipped, and the others use the machine as it
 * is. Tables of cases feed the parameterised tests, and the shared fixture checks that no COM
 * object outlives a test. The tests of COM initialisation run in threads of their own, because an
 * apartment belongs to a thread.
 */
#include "system/windows_version.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <wbemidl.h>

#include "foundation/error.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "system_test_util.h"
#ifndef _WIN32
#include "winsim/version_control.h"
#include "winsim/wmi_control.h"
#endif

namespace {

namespace Discovering = InstSupp::WindowsDiscovering;

// Reasons handed to SKIP_ON_REAL_WINDOWS: they name what a test needs and a real machine cannot
// provide.
constexpr const char* kVersionFacts = "Windows version written by the test";
constexpr const char* kUpdateFacts = "installed updates written by the test";
using system_test::kComFaults;
// No machine has this update.
constexpr wchar_t kNoSuchUpdate[] = L"KB0000001";

#ifndef _WIN32
using system_test::CauseHResult;
using winsim::WmiValue;

// The defaults describe a plain workstation, so tests about version numbers can leave out product
// type and suite.
void SetWindows(DWORD major, DWORD minor, WORD spMajor, WORD spMinor, BYTE productType = VER_NT_WORKSTATION,
                WORD suite = 0)
{
    winsim::MachineVersion version;
    version.majorVersion = major;
    version.minorVersion = minor;
    version.servicePackMajor = spMajor;
    version.servicePackMinor = spMinor;
    version.productType = productType;
    version.suiteMask = suite;
    winsim::WriteMachineVersion(version);
}

void SetUpdates(const std::vector<std::wstring>& ids)
{
    std::vector<winsim::WmiInstance> instances;
    // Class and property are spelled with other capitals than in the query under test, which works
    // because WMI ignores case in names.
    for (const std::wstring& id : ids)
        instances.push_back({L"Win32_QuickFixEngineering", {{L"HotFixID", WmiValue::String(id)}}});
    winsim::WriteWmiInstances(instances);
}

#endif

class WindowsVersionTest : public testsupport::MachineTest {
protected:
#ifndef _WIN32
    // Clears what an earlier test set up, such as an injected failure that was never reached.
    void SetUp() override { winsim::ResetComControls(); }
    // Catches a reference that IsKbInstalled fails to release, also on the paths where it throws.
    void TearDown() override { EXPECT_EQ(winsim::LiveComObjects(), 0); }
#endif
};

// --- SHA-2 code-signing support, per Windows version ---

struct Sha2Case {
    const char* name;
    DWORD major, minor;
    WORD spMajor, spMinor;
    std::vector<std::wstring> updates;
    uint32_t expected;  // 0: no error
};

// The rows stand on both sides of each limit: 6.0 needs an update from Service Pack 2 on, 6.1 from
// Service Pack 1 on, and other versions never do. KB4474419 serves both systems, while the other
// two updates count only for their own, so each is also tried on the wrong one.
const Sha2Case kSha2Cases[] = {
    {"Xp", 5, 1, 3, 0, {}, 0},
    {"Server2003", 5, 2, 2, 0, {}, 0},
    {"VistaSp1NotNeeded", 6, 0, 1, 0, {}, 0},
    {"VistaSp2Missing", 6, 0, 2, 0, {}, Sha2Support::kSha2SupportMissingVista},
    {"VistaSp2WithCommonUpdate", 6, 0, 2, 0, {L"KB4474419"}, 0},
    {"VistaSp2WithOwnUpdate", 6, 0, 2, 0, {L"KB2999226", L"KB4039648"}, 0},
    {"VistaSp2WithWin7OnlyUpdate", 6, 0, 2, 0, {L"KB3033929"}, Sha2Support::kSha2SupportMissingVista},
    {"Win7NoServicePackNotNeeded", 6, 1, 0, 0, {}, 0},
    {"Win7Sp1Missing", 6, 1, 1, 0, {L"KB2999226"}, Sha2Support::kSha2SupportMissingWin7},
    {"Win7Sp1WithCommonUpdate", 6, 1, 1, 0, {L"KB4474419"}, 0},
    {"Win7Sp1WithOwnUpdate", 6, 1, 1, 0, {L"KB3033929"}, 0},
    {"Win7Sp1WithVistaOnlyUpdate", 6, 1, 1, 0, {L"KB4039648"}, Sha2Support::kSha2SupportMissingWin7},
    {"Win7Sp1LowerCaseIdDoesNotCount", 6, 1, 1, 0, {L"kb4474419"}, Sha2Support::kSha2SupportMissingWin7},
    {"Win8", 6, 2, 0, 0, {}, 0},
    {"Win10", 10, 0, 0, 0, {}, 0},
};

class Sha2Check : public WindowsVersionTest, public ::testing::WithParamInterface<Sha2Case> {};

TEST_P(Sha2Check, ThrowsOnlyWhereTheUpdateIsNeededAndMissing)
{
    SKIP_ON_REAL_WINDOWS(kVersionFacts);
#ifndef _WIN32
    const Sha2Case& c = GetParam();
    SetWindows(c.major, c.minor, c.spMajor, c.spMinor);
    SetUpdates(c.updates);
    // Code 0 marks the rows where the check must return quietly; they end here because there is no
    // error to inspect.
    if (c.expected == 0) {
        EXPECT_NO_THROW(Sha2Support::CheckKbInstalled());
        return;
    }
    try {
        Sha2Support::CheckKbInstalled();
        // FAIL records the failure and returns; it does not throw, so the handler below does not
        // see it.
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), c.expected);
        // A missing update is a definite finding. A cause would be present only if the lookup
        // itself had failed.
        EXPECT_FALSE(error.GetCause());
        const std::string text = Common::ErrorToUtf8(error);
        // The message must offer both ways out as links: the common update, and the one made for
        // the system in question.
        EXPECT_NE(text.find(">KB4474419</url>"), std::string::npos) << text;
        const char* own = c.expected == Sha2Support::kSha2SupportMissingVista ? ">KB4039648</url>" : ">KB3033929</url>";
        EXPECT_NE(text.find(own), std::string::npos) << text;
    }
#endif
}

// The lambda makes the case name part of the test name. Names must therefore be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, Sha2Check, ::testing::ValuesIn(kSha2Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- installed updates ---

TEST_F(WindowsVersionTest, KbMatchesByCaseSensitivePrefix)
{
    SKIP_ON_REAL_WINDOWS(kUpdateFacts);
#ifndef _WIN32
    // The entry without an identifier comes first, so the lookups succeed only if the search goes
    // on past it.
    winsim::WriteWmiInstances({
        {L"Win32_QuickFixEngineering", {{L"HotFixID", WmiValue::Null()}}},
        {L"Win32_QuickFixEngineering", {{L"HotFixID", WmiValue::String(L"KB4474419")}}},
        {L"Win32_QuickFixEngineering", {{L"HotFixID", WmiValue::String(L"KB3033929-v2")}}},
    });
    EXPECT_TRUE(InstSupp::IsKbInstalled(L"KB4474419"));
    // Found through the stored "KB3033929-v2", which begins with the wanted text.
    EXPECT_TRUE(InstSupp::IsKbInstalled(L"KB3033929"));
    EXPECT_FALSE(InstSupp::IsKbInstalled(L"kb4474419"));
    // The reverse does not hold: a wanted text longer than the stored identifier is no match.
    EXPECT_FALSE(InstSupp::IsKbInstalled(L"KB3033929-v2-extra"));
    EXPECT_FALSE(InstSupp::IsKbInstalled(L"KB4039648"));
#endif
}

TEST_F(WindowsVersionTest, NoUpdatesMeansNotInstalled)
{
#ifndef _WIN32
    // Only the simulated machine is known to be without this update; a real one may have it.
    EXPECT_FALSE(InstSupp::IsKbInstalled(L"KB4474419"));
#endif
    EXPECT_FALSE(InstSupp::IsKbInstalled(kNoSuchUpdate));
}

TEST_F(WindowsVersionTest, SecurityAlreadySetIsAccepted)
{
    SKIP_ON_REAL_WINDOWS(kComFaults);
#ifndef _WIN32
    // The update is present, so true shows that the search went on after the refused security call
    // and did not merely avoid an error.
    SetUpdates({L"KB4474419"});
    winsim::FailNextComCall("CoInitializeSecurity", RPC_E_TOO_LATE);
    EXPECT_TRUE(InstSupp::IsKbInstalled(L"KB4474419"));
#endif
}

// One COM call made to fail: the method name picks the call, and the result is the HRESULT that
// must reach the caller.
struct WmiFailureCase {
    const char* name;
    const char* method;
    HRESULT result;
};

// The rows follow the order in which IsKbInstalled makes its calls, so each one fails a step later
// than the row before.
const WmiFailureCase kWmiFailures[] = {
    {"Security", "CoInitializeSecurity", E_ACCESSDENIED},
    {"Locator", "CoCreateInstance", REGDB_E_CLASSNOTREG},
    {"Connect", "ConnectServer", static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE)},
    {"ProxyBlanket", "CoSetProxyBlanket", E_ACCESSDENIED},
    {"Query", "ExecQuery", static_cast<HRESULT>(WBEM_E_INVALID_QUERY)},
    // A broken enumeration or property read must not read as "not installed".
    {"Enumeration", "Next", static_cast<HRESULT>(WBEM_E_FAILED)},
    {"Property", "Get", static_cast<HRESULT>(WBEM_E_FAILED)},
};

class WmiFailure : public WindowsVersionTest, public ::testing::WithParamInterface<WmiFailureCase> {};

TEST_P(WmiFailure, IsReportedWithItsResult)
{
    SKIP_ON_REAL_WINDOWS(kComFaults);
#ifndef _WIN32
    const WmiFailureCase& c = GetParam();
    // One update that does not match is needed: with an empty list the property would never be
    // read, and the "Get" failure would not happen.
    SetUpdates({L"KB2999226"});
    winsim::FailNextComCall(c.method, c.result);
    try {
        InstSupp::IsKbInstalled(L"KB4474419");
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), InstSupp::kWmiRequestFailed);
        // Compared as unsigned 32-bit values, because an HRESULT is signed and failures are
        // negative.
        EXPECT_EQ(CauseHResult(error), static_cast<uint32_t>(c.result));
    }
#endif
}

TEST_P(WmiFailure, MakesTheSha2CheckUndecided)
{
    SKIP_ON_REAL_WINDOWS(kComFaults);
#ifndef _WIN32
    const WmiFailureCase& c = GetParam();
    // 6.1 with Service Pack 1 is a system that needs an update. On one that does not, WMI would
    // not be asked and the injected failure would not be met.
    SetWindows(6, 1, 1, 0);
    SetUpdates({L"KB2999226"});
    winsim::FailNextComCall(c.method, c.result);
    try {
        Sha2Support::CheckKbInstalled();
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        // The check must say "could not be decided", not "missing", although the wanted update is
        // indeed absent here.
        EXPECT_EQ(error.GetCode(), Sha2Support::kSha2SupportDetectFailed);
        // The WMI error stays attached as the cause, and its own cause still holds the HRESULT,
        // two levels down.
        const Common::Error cause = error.GetCause();
        EXPECT_EQ(cause.GetCode(), InstSupp::kWmiRequestFailed);
        EXPECT_EQ(CauseHResult(cause), static_cast<uint32_t>(c.result));
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(All, WmiFailure, ::testing::ValuesIn(kWmiFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsVersionTest, RunsInAnExistingMultithreadedApartmentAndLeavesIt)
{
#ifdef _WIN32
    // The updates of a real machine are unknown, so there the test looks for one that cannot be
    // found; the query itself still runs.
    const wchar_t* const update = kNoSuchUpdate;
    const bool installed = false;
#else
    SetUpdates({L"KB4474419"});
    const wchar_t* const update = L"KB4474419";
    const bool installed = true;
#endif
    // A thread of its own, since the test runner's thread may already have an apartment. Join
    // waits for the checks before the test ends.
    std::thread([update, installed] {
        // Puts the thread into the model that the holder does not ask for, so the holder's own
        // initialisation is refused. The two CoUninitialize calls at the end match this call and
        // the repeated one below.
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(InstSupp::IsKbInstalled(update), installed);  // the failed initialisation is only reported
        // The thread is still in its own apartment: the holder did not uninitialise it.
        EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        ::CoUninitialize();
        ::CoUninitialize();
    }).join();
}

TEST_F(WindowsVersionTest, HolderBalancesItsInitialisation)
{
    // The inner braces end the holder before the next call. Had it left its single-threaded
    // apartment in place, asking for the multithreaded model would fail instead of giving S_OK.
    std::thread([] {
        { InstSupp::COMLibraryHolder holder; }
        // Fully uninitialised again: a new model is accepted.
        EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ::CoUninitialize();
    }).join();
}

// --- version comparisons ---

struct CompareCase {
    const char* name;
    DWORD major, minor;
    WORD spMajor, spMinor;
    // What the running version above is compared with; -1 marks a field that is not tested.
    InstSupp::WindowsVersion record;
    // The expected answers for the same record, one for each comparison function.
    bool equal, atLeast, below;
};

// In "NewerMajor", 10.0 is at least 6.1 SP1 because 10 > 6 settles it before minor and service
// pack are looked at. "ServicePackMinorTested" has 2.1 against a record that also tests the
// service pack minor, so it is later but not equal; the 6.1 SP1 record leaves that field out, and
// 1.3 still counts as equal.
const CompareCase kCompareCases[] = {
    {"SameVersionAnyServicePack", 6, 1, 1, 0, InstSupp::kWindows61, true, true, false},
    {"ServicePackMatches", 6, 1, 1, 0, InstSupp::kWindows61Sp1, true, true, false},
    {"ServicePackMissing", 6, 1, 0, 0, InstSupp::kWindows61Sp1, false, false, true},
    {"LaterServicePackMinorNotTested", 6, 1, 1, 3, InstSupp::kWindows61Sp1, true, true, false},
    {"ServicePackMinorTested", 6, 0, 2, 1, InstSupp::kWindows60Sp2, false, true, false},
    {"OlderMinor", 6, 0, 2, 0, InstSupp::kWindows61, false, false, true},
    {"NewerMajor", 10, 0, 0, 0, InstSupp::kWindows61Sp1, false, true, false},
    {"OlderMajor", 5, 2, 2, 0, InstSupp::kWindows60, false, false, true},
    {"NewerMinor", 5, 2, 0, 0, InstSupp::kWindows51, false, true, false},
    {"OnlyMajorTested", 6, 3, 0, 0, {6, -1, -1, -1}, true, true, false},
    // Only the low 16 bits of a service pack take part.
    {"ServicePackLow16Bits", 6, 1, 1, 0, {6, 1, 0x10001, -1}, true, true, false},
};

class VersionCompare : public WindowsVersionTest, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(VersionCompare, TestsOnlyTheGivenFields)
{
    SKIP_ON_REAL_WINDOWS(kVersionFacts);
#ifndef _WIN32
    const CompareCase& c = GetParam();
    SetWindows(c.major, c.minor, c.spMajor, c.spMinor);
    EXPECT_EQ(Discovering::IsVersionEqual(c.record), c.equal);
    EXPECT_EQ(Discovering::IsVersionAtLeast(c.record), c.atLeast);
    EXPECT_EQ(Discovering::IsVersionBelow(c.record), c.below);
#endif
}

INSTANTIATE_TEST_SUITE_P(All, VersionCompare, ::testing::ValuesIn(kCompareCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With four -1 values no field enters the mask, so the answer is false even for "at least". This
// holds on any version, so the test also runs on real Windows.
TEST_F(WindowsVersionTest, RecordWithoutTestedFieldsMatchesNothing)
{
    // Whatever the running version is.
#ifndef _WIN32
    SetWindows(6, 1, 1, 0);
#endif
    EXPECT_FALSE(Discovering::IsVersionEqual({-1, -1, -1, -1}));
    EXPECT_FALSE(Discovering::IsVersionAtLeast({-1, -1, -1, -1}));
}

// --- product type and families ---

struct FamilyCase {
    // A running system and the answer expected from each family function; families may overlap, as
    // the 5.2 workstation row shows.
    const char* name;
    DWORD major, minor;
    BYTE productType;
    WORD suite;
    bool server2003, vista, xp, xp64, xpOr2003;
};

// Both bits together, as IsSmallBusinessServer requires.
constexpr WORD kSbs = VER_SUITE_SMALLBUSINESS | VER_SUITE_SMALLBUSINESS_RESTRICTED;

// The last row has both Small Business bits on 6.1 and belongs to no family: the suite makes a
// Server 2003 only together with version 5.2.
const FamilyCase kFamilyCases[] = {
    {"Xp", 5, 1, VER_NT_WORKSTATION, 0, false, false, true, false, true},
    // The stand-in's processor is x64, so a 5.2 workstation is Windows XP 64-bit.
    {"Xp64", 5, 2, VER_NT_WORKSTATION, 0, false, false, true, true, true},
    {"Server2003", 5, 2, VER_NT_SERVER, 0, true, false, false, false, true},
    {"Server2003DomainController", 5, 2, VER_NT_DOMAIN_CONTROLLER, 0, true, false, false, false, true},
    {"Vista", 6, 0, VER_NT_WORKSTATION, 0, false, true, false, false, false},
    {"Server2008", 6, 0, VER_NT_SERVER, 0, false, false, false, false, false},
    {"Win7", 6, 1, VER_NT_WORKSTATION, kSbs, false, false, false, false, false},
};

class Families : public WindowsVersionTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(Families, NameTheRunningWindows)
{
    SKIP_ON_REAL_WINDOWS(kVersionFacts);
#ifndef _WIN32
    const FamilyCase& c = GetParam();
    // Service pack 0 throughout: these cases differ only in version, product type and suite.
    SetWindows(c.major, c.minor, 0, 0, c.productType, c.suite);
    EXPECT_EQ(Discovering::IsWindowsServer2003(), c.server2003);
    EXPECT_EQ(Discovering::IsWindowsVista(), c.vista);
    EXPECT_EQ(Discovering::IsWindowsXp(), c.xp);
    EXPECT_EQ(Discovering::IsWindowsXp64(), c.xp64);
    EXPECT_EQ(Discovering::IsWindowsXpOr2003(), c.xpOr2003);
#endif
}

INSTANTIATE_TEST_SUITE_P(All, Families, ::testing::ValuesIn(kFamilyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsVersionTest, SmallBusinessServerNeedsBothSuiteBits)
{
    SKIP_ON_REAL_WINDOWS(kVersionFacts);
#ifndef _WIN32
    struct Case {
        const char* name;
        WORD suite;
        bool expected;
    };
    // Each bit alone must fail, and a further bit must not disturb the match.
    const Case cases[] = {
        {"None", 0, false},
        {"SmallBusinessOnly", VER_SUITE_SMALLBUSINESS, false},
        {"RestrictedOnly", VER_SUITE_SMALLBUSINESS_RESTRICTED, false},
        {"Both", kSbs, true},
        {"BothAndMore", kSbs | VER_SUITE_TERMINAL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A workstation on purpose: neither server type can then make IsWindowsServer2003 true,
        // which leaves the suite bits to decide.
        SetWindows(5, 2, 0, 0, VER_NT_WORKSTATION, c.suite);
        // Built anew in each pass and after SetWindows, because the object reads the system once,
        // in its constructor.
        const Discovering::ProductType type;
        EXPECT_EQ(type.IsSmallBusinessServer(), c.expected);
        EXPECT_TRUE(type.IsWorkstation());
        EXPECT_FALSE(type.IsServer());
        EXPECT_FALSE(type.IsDomainController());
        // A 5.2 machine counts as Server 2003 through the Small Business suite alone.
        EXPECT_EQ(Discovering::IsWindowsServer2003(), c.expected);
    }
#endif
}

}  // namespace
