/*
 * Tests the WMI connection, queries and property reads, against the platform's own WMI on Windows
 * and Wine and against the winsim simulation elsewhere. The Wmi fixture writes a few instances for
 * the simulation and connects through the same function that programs call; the query tests then
 * go through WMIClass, its iterator and WmiInstance. Checks that need the invented instances or
 * forced COM failures are left out on real Windows.
 */
#include "system/wmi.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "system_test_util.h"
#ifndef _WIN32
#include "winsim/wmi_control.h"
#endif

namespace {

#ifndef _WIN32
using winsim::WmiValue;
#endif

constexpr const char* kInventedInstances = "WMI instances written by the test";
using system_test::CauseHResult;
using system_test::kComFaults;

// Wine's CoInitializeSecurity succeeds on a thread without COM, where
// Windows answers CO_E_NOTINITIALIZED; the code initialises COM only on that
// answer, so under Wine the caller initialises it as a program would.
void InitializeComUnderWine()
{
#ifdef _WIN32
    // The result is ignored: a repeated call on a thread that already has COM answers S_FALSE, and
    // Connect does run twice on one thread in the first test.
    if (testsupport::UnderWine())
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#endif
}

class Wmi : public testsupport::MachineTest {
protected:
#ifndef _WIN32
    void SetUp() override
    {
        winsim::ResetComControls();
        // The rows cover the edge cases: a numeric ID for the type mismatch, a Name with both
        // kinds of quotes and a backslash for the literal, a null Vendor for a property without a
        // value.
        winsim::WriteWmiInstances({
            {L"Win32_ServerFeature", {{L"ID", WmiValue::Uint32(2)}, {L"Name", WmiValue::String(L"Web Server")}}},
            {L"Win32_ServerFeature",
             {{L"ID", WmiValue::Uint32(3)}, {L"Name", WmiValue::String(L"Bob's \"Tools\" \\ x")}}},
            {L"Win32_ComputerSystemProduct",
             {{L"UUID", WmiValue::String(L"00112233-4455-6677-8899-AABBCCDDEEFF")}, {L"Vendor", WmiValue::Null()}}},
        });
    }
    // A reference that a test or a wrapper did not drop shows here; wrappers local to a test are
    // destroyed before TearDown runs.
    void TearDown() override { EXPECT_EQ(winsim::LiveComObjects(), 0); }
#endif

    // Connects on a fresh thread's COM state, as a caller would.
    IWbemServices* Connect()
    {
        InitializeComUnderWine();
        BSTR ns = ::SysAllocString(L"root\\cimv2");
        IWbemServices* services = nullptr;
        const Common::Error error = Windows::InitializeWMIServiceProvider(nullptr, nullptr, nullptr, ns, services);
        ::SysFreeString(ns);
        EXPECT_FALSE(error) << Common::ErrorToUtf8(error);
        return services;
    }

    // The "Name" texts of what the condition selects.
    std::vector<std::wstring> Names(IWbemServices* services, const std::wstring& condition)
    {
        Windows::WMIClass cls(services, L"Win32_ServerFeature");
        auto iterator = cls.Select(condition);
        std::vector<std::wstring> names;
        IWbemClassObject* object = nullptr;
        while (iterator->Next(object)) {
            // The instance takes its own reference, so the one from Next can be released at once
            // and the property still be read.
            Windows::WmiInstance instance(object);
            object->Release();
            BSTR name = nullptr;
            EXPECT_FALSE(instance.GetProperty(L"Name", name));
            names.push_back(Windows::BstrToWstring(name));
            ::SysFreeString(name);
        }
        EXPECT_FALSE(iterator->Next(object));  // exhausted: false, not an error
        return names;
    }
};

TEST_F(Wmi, ConnectInitialisesComAndToleratesSecuritySetEarlier)
{
    // A new thread starts without COM, whatever the test runner's thread did before. ASSERT inside
    // the lambda ends only the lambda.
    std::thread([this] {
        IWbemServices* first = Connect();
        ASSERT_NE(first, nullptr);
        IWbemServices* second = Connect();  // COM security is already set: RPC_E_TOO_LATE is fine
        ASSERT_NE(second, nullptr);
        first->Release();
        second->Release();
    }).join();
}

// The installation checks ask WMI from worker threads that never initialised
// COM, after the wizard's thread set the process's security: the connection
// still comes, COM initialised for the worker on the locator's answer.
TEST_F(Wmi, AWorkerWithoutComConnectsAfterTheSecurityWasSet)
{
    // Sets the process's security and ends, so the next thread finds it set but has no COM itself.
    std::thread([this] {
        IWbemServices* first = Connect();
        ASSERT_NE(first, nullptr);
        first->Release();
    }).join();
    // Calls the function directly instead of through Connect, because Connect would initialise COM
    // under Wine and hide the path that depends on the locator's answer.
    std::thread([] {
        BSTR ns = ::SysAllocString(L"root\\cimv2");
        IWbemServices* services = nullptr;
        const Common::Error error = Windows::InitializeWMIServiceProvider(nullptr, nullptr, nullptr, ns, services);
        ::SysFreeString(ns);
        ASSERT_FALSE(error) << Common::ErrorToUtf8(error);
        ASSERT_NE(services, nullptr);
        Windows::WMIClass cls(services, L"Win32_ServerFeature");
        EXPECT_NO_THROW(cls.Select(std::wstring()));
        services->Release();
    }).join();
}

// WMI refuses a user name for the local machine, which the null server selects, so success here
// shows that the second ConnectServer, without credentials, was made.
TEST_F(Wmi, LocalCredentialsAreRetriedWithout)
{
    InitializeComUnderWine();
    BSTR ns = ::SysAllocString(L"root\\cimv2");
    BSTR account = ::SysAllocString(L"alice");
    BSTR password = ::SysAllocString(L"secret");
    IWbemServices* services = nullptr;
    const Common::Error error = Windows::InitializeWMIServiceProvider(nullptr, account, password, ns, services);
    EXPECT_FALSE(error) << Common::ErrorToUtf8(error);
    ASSERT_NE(services, nullptr);
    services->Release();
    for (BSTR b : {ns, account, password})
        ::SysFreeString(b);
}

TEST_F(Wmi, ConnectFailuresCarryTheirCodeAndCause)
{
    // method names the COM call to make fail with cause; an empty one arms nothing, and the
    // namespace itself brings the failure.
    struct Case {
        const char* name;
        const char* method;
        const wchar_t* ns;
        uint32_t code;
        HRESULT cause;
    };
    const Case cases[] = {
        {"Security", "CoInitializeSecurity", L"root\\cimv2", Windows::kWmiSecurityFailed, E_ACCESSDENIED},
        {"Locator", "CoCreateInstance", L"root\\cimv2", Windows::kWmiCreateLocatorFailed, REGDB_E_CLASSNOTREG},
        {"Namespace", "", L"root\\nowhere", Windows::kWmiConnectFailed, static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE)},
        {"Blanket", "CoSetProxyBlanket", L"root\\cimv2", Windows::kWmiSecurityFailed, E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (*c.method != '\0')
            continue;  // no fault switches on Windows: only the real missing namespace
#else
        winsim::ResetComControls();
        if (*c.method != '\0')
            winsim::FailNextComCall(c.method, c.cause);
#endif
        InitializeComUnderWine();
        BSTR ns = ::SysAllocString(c.ns);
        IWbemServices* services = nullptr;
        const Common::Error error = Windows::InitializeWMIServiceProvider(nullptr, nullptr, nullptr, ns, services);
        ::SysFreeString(ns);
        EXPECT_EQ(error.GetCode(), c.code);
        EXPECT_EQ(CauseHResult(error), static_cast<uint32_t>(c.cause));
        // The pointer is assigned only after every step succeeded. The Blanket case fails with a
        // connection already open, so its Release is checked too, by the object count in TearDown.
        EXPECT_EQ(services, nullptr);
    }
}

TEST_F(Wmi, SelectFindsValuesThatHoldQuotes)
{
    SKIP_ON_REAL_WINDOWS(kInventedInstances);
    IWbemServices* services = Connect();
    ASSERT_NE(services, nullptr);
    EXPECT_EQ(Names(services, L""), (std::vector<std::wstring>{L"Web Server", L"Bob's \"Tools\" \\ x"}));
    EXPECT_EQ(Names(services, L"ID = 2"), std::vector<std::wstring>{L"Web Server"});
    EXPECT_EQ(Names(services, L"Name = " + Windows::WqlString(L"Bob's \"Tools\" \\ x")),
              std::vector<std::wstring>{L"Bob's \"Tools\" \\ x"});
    // A value written to break out of its literal stays one value.
    EXPECT_EQ(Names(services, L"Name = " + Windows::WqlString(L"x' OR ID > '0")), std::vector<std::wstring>{});
    // No match is an empty enumeration, not an error: Select succeeds and the first Next gives
    // false.
    EXPECT_EQ(Names(services, L"ID = 99"), std::vector<std::wstring>{});
    services->Release();
}

TEST_F(Wmi, SelectAndEnumerationFailuresAreThrownWithTheQuery)
{
    SKIP_UNDER_WINE("ExecQuery and CreateInstanceEnum accept a class that does not exist (Windows: WBEM_E_INVALID_CLASS)");
    IWbemServices* services = Connect();
    ASSERT_NE(services, nullptr);
    {
        // Constructing the class does not ask WMI whether the name exists; the failure comes with
        // Select or GetInstances. The inner scope ends the class's hold on services before the
        // release below.
        Windows::WMIClass bad(services, L"Win32_Nothing");
        try {
            bad.Select(L"");
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), Windows::kWmiSelectFailed);
            EXPECT_STREQ(error.GetWideField("Query"), L"SELECT * FROM Win32_Nothing");
            EXPECT_EQ(CauseHResult(error), static_cast<uint32_t>(WBEM_E_INVALID_CLASS));
        }
        try {
            bad.GetInstances();
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), Windows::kWmiGetInstancesFailed);
        }
    }
    // The skip below leaves the test at once, so on real Windows the connection must be released
    // before it; elsewhere the release at the end does it.
    if (testsupport::kRealWindows)
        services->Release();
    SKIP_ON_REAL_WINDOWS(kComFaults);
#ifndef _WIN32
    Windows::WMIClass cls(services, L"Win32_ServerFeature");
    // Armed after connecting, so that the call that fails is the one on the enumerator; Select
    // must release that enumerator before it throws. The fault serves one call, and GetInstances
    // then succeeds.
    winsim::FailNextComCall("CoSetProxyBlanket", E_ACCESSDENIED);
    EXPECT_THROW(cls.Select(L""), Common::Error);
    auto iterator = cls.GetInstances();
    EXPECT_EQ(iterator->Query(), L"SELECT * FROM Win32_ServerFeature");
    // The query field in this error comes from the text the iterator kept, since Next itself is
    // given none.
    winsim::FailNextComCall("Next", WBEM_E_FAILED);
    IWbemClassObject* object = nullptr;
    try {
        iterator->Next(object);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), Windows::kWmiEnumerateFailed);
        EXPECT_STREQ(error.GetWideField("Query"), L"SELECT * FROM Win32_ServerFeature");
    }
    iterator.reset();
    services->Release();
#endif
}

TEST_F(Wmi, PropertyReads)
{
    IWbemServices* services = Connect();
    ASSERT_NE(services, nullptr);
    Windows::WMIClass cls(services, L"Win32_ComputerSystemProduct");
    auto iterator = cls.GetInstances();
    IWbemClassObject* object = nullptr;
    ASSERT_TRUE(iterator->Next(object));
    Windows::WmiInstance instance(object);
    object->Release();
    BSTR text = nullptr;
    EXPECT_FALSE(instance.GetProperty(L"UUID", text));
#ifdef _WIN32
    // The machine's own: a GUID in its text form.
    EXPECT_EQ(Windows::BstrToWstring(text).size(), 36u);
#else
    EXPECT_EQ(Windows::BstrToWstring(text), L"00112233-4455-6677-8899-AABBCCDDEEFF");
#endif
    ::SysFreeString(text);
    // GetProperty does not touch text when it fails, so without this the freed pointer could
    // remain in it.
    text = nullptr;
#ifndef _WIN32
    EXPECT_FALSE(instance.GetProperty(L"Vendor", text));
    EXPECT_EQ(text, nullptr);
#endif
    const Common::Error missing = instance.GetProperty(L"Nope", text);
    EXPECT_EQ(missing.GetCode(), Windows::kWmiPropertyFailed);
    EXPECT_EQ(missing.GetDescription(), L"Failed to obtain property 'Nope'.");
    EXPECT_EQ(CauseHResult(missing), static_cast<uint32_t>(WBEM_E_NOT_FOUND));
    iterator.reset();
    if (testsupport::kRealWindows)
        services->Release();
    SKIP_ON_REAL_WINDOWS(kInventedInstances);

    Windows::WMIClass features(services, L"Win32_ServerFeature");
    auto all = features.GetInstances();
    ASSERT_TRUE(all->Next(object));
    Windows::WmiInstance feature(object);
    object->Release();
    // The stored ID is a 32-bit number, so Get succeeds and the switch on the type rejects it;
    // hence no cause is expected.
    const Common::Error mismatch = feature.GetProperty(L"ID", text);
    EXPECT_EQ(mismatch.GetCode(), Windows::kWmiPropertyFailed);
    EXPECT_EQ(mismatch.GetDescription(), L"Mismatch of parameter type 'ID'.");
    EXPECT_TRUE(mismatch.GetCause().IsEmpty());
    all.reset();
    services->Release();
}

// The first split must replace the stale domain and the second must clear CORP, so nothing of an
// earlier result is left. In the literal each of the three special characters gains one backslash:
// 7 characters become 10, and 12 with the outer quotes.
TEST(WmiHelpers, AccountSplitAndLiteral)
{
    std::wstring domain = L"stale", user;
    Windows::SplitAccount(L"CORP\\bob\\x", domain, user);
    EXPECT_EQ(domain, L"CORP");
    EXPECT_EQ(user, L"bob\\x");
    Windows::SplitAccount(L"alice", domain, user);
    EXPECT_EQ(domain, L"");
    EXPECT_EQ(user, L"alice");
    EXPECT_EQ(Windows::WqlString(L"a'b\"c\\d"), L"'a\\'b\\\"c\\\\d'");
    EXPECT_EQ(Windows::BstrToWstring(nullptr), L"");
}

}  // namespace
