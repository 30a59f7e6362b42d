/*
 * Exercises a simulated WMI and COM layer through the ordinary Windows interfaces. The fixture
 * seeds a few instances, initialises COM and connects to a namespace, leaving the connection in
 * `services_` for its tests to query. Failures are compared as exact HRESULTs, and the fixture
 * ends by checking that no COM object is still alive, so a test must release each interface it
 * receives. The last two tests need no connection and run without the fixture.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/wmi_control.h"

namespace {

using winsim::WmiValue;

class WmiStandIn : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        winsim::ResetComControls();
        // The second feature's name holds an apostrophe, a backslash, double quotes and a newline,
        // so a query can match it only if literals are unescaped correctly. The two features also
        // differ in ParentID, null against 2, which the IS NULL cases rely on.
        winsim::WriteWmiInstances({
            {L"Win32_QuickFixEngineering", {{L"HotFixID", WmiValue::String(L"KB4474419")}}},
            {L"Win32_QuickFixEngineering", {{L"HotFixID", WmiValue::String(L"KB3033929")}}},
            {L"Win32_ServerFeature",
             {{L"ID", WmiValue::Uint32(2)}, {L"Name", WmiValue::String(L"Web Server (IIS)")},
              {L"ParentID", WmiValue::Null()}}},
            {L"Win32_ServerFeature",
             {{L"ID", WmiValue::Uint32(10)}, {L"Name", WmiValue::String(L"O'Brien \\ \"quoted\"\nline")},
              {L"ParentID", WmiValue::Uint32(2)}}},
        });
        // S_OK, not S_FALSE, is required: it shows that this thread had no COM initialisation left
        // over from an earlier test.
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        IWbemLocator* locator = nullptr;
        ASSERT_EQ(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                     reinterpret_cast<void**>(&locator)),
                  S_OK);
        BSTR ns = ::SysAllocString(L"ROOT\\CIMV2");
        ASSERT_EQ(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services_), S_OK);
        ::SysFreeString(ns);
        // The connection holds on its own, so the locator can go before `services_` is used.
        locator->Release();
    }
    void TearDown() override
    {
        // An assertion that fails in SetUp skips the test body but still runs TearDown, so the
        // pointer may be null here.
        if (services_ != nullptr)
            services_->Release();
        ::CoUninitialize();
        // A reference leaked by a test body shows up here as a non-zero count.
        EXPECT_EQ(winsim::LiveComObjects(), 0);
    }

    // The values of `property` of the instances the query selects, or the
    // failing HRESULT as text.
    std::vector<std::wstring> Run(const wchar_t* query, const wchar_t* property)
    {
        BSTR language = ::SysAllocString(L"WQL");
        BSTR text = ::SysAllocString(query);
        IEnumWbemClassObject* enumerator = nullptr;
        const HRESULT hr = services_->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY, nullptr, &enumerator);
        ::SysFreeString(language);
        ::SysFreeString(text);
        // The unsigned cast makes the text a positive decimal: WBEM_E_INVALID_CLASS, 0x80041010,
        // becomes "hr:2147749904". A failed query thus fits the same list as ordinary values.
        if (FAILED(hr))
            return {L"hr:" + std::to_wstring(static_cast<uint32_t>(hr))};
        std::vector<std::wstring> values;
        for (;;) {
            IWbemClassObject* object = nullptr;
            ULONG returned = 0;
            // Both S_OK and WBEM_S_FALSE pass, since neither is negative. The end of the data is
            // recognised by a returned count of zero, not by the status.
            EXPECT_GE(enumerator->Next(WBEM_INFINITE, 1, &object, &returned), 0);
            if (returned == 0)
                break;
            // Strings are stored bare, and other types get a prefix so that they can't be mistaken
            // for strings: a 32-bit 10 becomes "i:10" and a null, whose type number is 1, becomes
            // "vt:1". A failed Get adds an entry for that object and the loop goes on.
            VARIANT value;
            ::VariantInit(&value);
            const HRESULT got = object->Get(property, 0, &value, nullptr, nullptr);
            if (FAILED(got))
                values.push_back(L"hr:" + std::to_wstring(static_cast<uint32_t>(got)));
            else if (value.vt == VT_BSTR)
                values.emplace_back(value.bstrVal, ::SysStringLen(value.bstrVal));
            else if (value.vt == VT_I4)
                values.push_back(L"i:" + std::to_wstring(value.lVal));
            else
                values.push_back(L"vt:" + std::to_wstring(value.vt));
            ::VariantClear(&value);
            object->Release();
        }
        enumerator->Release();
        return values;
    }

    IWbemServices* services_ = nullptr;
};

// Must build the same text as the failure branches in `Run`, or expected errors would not match.
std::wstring Hr(HRESULT hr)
{
    return L"hr:" + std::to_wstring(static_cast<uint32_t>(hr));
}

struct QueryCase {
    const char* name;
    const wchar_t* query;
    const wchar_t* property;
    // Order matters in the comparison. An empty list means that the query succeeded and selected
    // nothing, which differs from a single "hr:" entry.
    std::vector<std::wstring> expected;
};

TEST_F(WmiStandIn, QueriesSelectWhatTheConditionSays)
{
    const std::wstring tricky = L"O'Brien \\ \"quoted\"\nline";
    // In "AndOrNot", ID 2 meets both inner conditions, so NOT rejects it, and ID < 1 doesn't bring
    // it back; ID 10 fails the inner test and is kept. In "Injection" the escaped apostrophes stay
    // inside one literal, so the OR is plain text and no name matches. "NoResults" names a known
    // class without instances, while "BadClass" names an unknown one, which is an error.
    const QueryCase cases[] = {
        {"All", L"SELECT * FROM Win32_QuickFixEngineering", L"HotFixID", {L"KB4474419", L"KB3033929"}},
        {"PropertyList", L"Select Hotfixid from win32_quickfixengineering", L"HotFixID", {L"KB4474419", L"KB3033929"}},
        {"NotInList", L"SELECT HotFixID FROM Win32_QuickFixEngineering WHERE HotFixID='KB3033929'", L"Caption",
         {Hr(WBEM_E_NOT_FOUND)}},
        {"EqualIgnoresCase", L"SELECT * FROM Win32_QuickFixEngineering WHERE HotFixID = 'kb3033929'", L"HotFixID",
         {L"KB3033929"}},
        {"Number", L"SELECT * FROM Win32_ServerFeature WHERE ID >= 5", L"ID", {L"i:10"}},
        {"Null", L"SELECT * FROM Win32_ServerFeature WHERE ParentID IS NULL", L"ParentID", {L"vt:1"}},
        {"NotNull", L"SELECT * FROM Win32_ServerFeature WHERE ParentID IS NOT NULL", L"ID", {L"i:10"}},
        {"Like", L"SELECT * FROM Win32_ServerFeature WHERE Name LIKE 'web%(iis)'", L"ID", {L"i:2"}},
        {"EscapedQuotes", L"SELECT * FROM Win32_ServerFeature WHERE Name = 'O\\'Brien \\\\ \"quoted\"\nline'",
         L"Name", {tricky}},
        {"Injection", L"SELECT * FROM Win32_ServerFeature WHERE Name = 'x\\' OR ID > \\'0'", L"ID", {}},
        {"AndOrNot", L"SELECT * FROM Win32_ServerFeature WHERE NOT (ID = 2 AND Name <> 'x') OR ID < 1", L"ID",
         {L"i:10"}},
        {"NoResults", L"SELECT * FROM Win32_OptionalFeature", L"Name", {}},
        {"BadClass", L"SELECT * FROM Win32_Nothing", L"Name", {Hr(WBEM_E_INVALID_CLASS)}},
        {"BadProperty", L"SELECT * FROM Win32_ServerFeature WHERE Nope = 1", L"ID", {Hr(WBEM_E_INVALID_QUERY)}},
        {"OpenLiteral", L"SELECT * FROM Win32_ServerFeature WHERE Name = 'x", L"ID", {Hr(WBEM_E_INVALID_QUERY)}},
        {"TrailingWords", L"SELECT * FROM Win32_ServerFeature garbage", L"ID", {Hr(WBEM_E_INVALID_QUERY)}},
        {"NoFrom", L"SELECT *", L"ID", {Hr(WBEM_E_INVALID_QUERY)}},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.query, c.property), c.expected);
    }
}

TEST_F(WmiStandIn, EnumerationEndsWithFalseAndArmedFailuresFireOnce)
{
    IEnumWbemClassObject* enumerator = nullptr;
    BSTR cls = ::SysAllocString(L"Win32_QuickFixEngineering");
    ASSERT_EQ(services_->CreateInstanceEnum(cls, WBEM_FLAG_FORWARD_ONLY, nullptr, &enumerator), S_OK);
    IWbemClassObject* objects[3] = {};
    ULONG returned = 0;
    // Three objects are requested but two are seeded, so the call reports WBEM_S_FALSE while still
    // handing over two references to release.
    EXPECT_EQ(enumerator->Next(WBEM_INFINITE, 3, objects, &returned), WBEM_S_FALSE);
    EXPECT_EQ(returned, 2u);
    objects[0]->Release();
    objects[1]->Release();
    EXPECT_EQ(enumerator->Next(WBEM_INFINITE, 1, objects, &returned), WBEM_S_FALSE);
    EXPECT_EQ(returned, 0u);
    enumerator->Release();

    winsim::FailNextComCall("CreateInstanceEnum", WBEM_E_ACCESS_DENIED);
    EXPECT_EQ(services_->CreateInstanceEnum(cls, 0, nullptr, &enumerator), WBEM_E_ACCESS_DENIED);
    // The variable still held the enumerator released above, so this shows that the failing call
    // itself clears the output pointer.
    EXPECT_EQ(enumerator, nullptr);
    // The same call now succeeds, because the armed failure was used up by the previous one.
    ASSERT_EQ(services_->CreateInstanceEnum(cls, 0, nullptr, &enumerator), S_OK);
    enumerator->Release();
    ::SysFreeString(cls);
}

TEST_F(WmiStandIn, ConnectRules)
{
    IWbemLocator* locator = nullptr;
    ASSERT_EQ(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                 reinterpret_cast<void**>(&locator)),
              S_OK);
    struct Case {
        const char* name;
        const wchar_t* path;
        const wchar_t* user;
        HRESULT expected;
    };
    const Case cases[] = {
        {"Dot", L"\\\\.\\root\\cimv2", nullptr, S_OK},
        {"LocalCredentials", L"root\\cimv2", L"CORP\\bob", WBEM_E_LOCAL_CREDENTIALS},
        {"OtherNamespace", L"root\\default", nullptr, WBEM_E_INVALID_NAMESPACE},
        {"OtherServer", L"\\\\faraway\\root\\cimv2", nullptr, HRESULT_FROM_WIN32(1722)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BSTR path = ::SysAllocString(c.path);
        // A null user gives a null BSTR, which stands for connecting without explicit credentials.
        BSTR user = ::SysAllocString(c.user);
        IWbemServices* services = nullptr;
        EXPECT_EQ(locator->ConnectServer(path, user, nullptr, nullptr, 0, nullptr, nullptr, &services), c.expected);
        if (services != nullptr)
            services->Release();
        ::SysFreeString(path);
        ::SysFreeString(user);
    }
    locator->Release();
}

TEST_F(WmiStandIn, ComInitialisationAndSecurityFollowWindows)
{
    // S_FALSE still counts as a successful initialisation and needs its own CoUninitialize. The
    // RPC_E_CHANGED_MODE call below fails, so it must not be balanced.
    EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    ::CoUninitialize();
    EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, 0, nullptr), RPC_E_TOO_LATE);
    // COM initialisation belongs to a thread, so a new one starts without it. The security call
    // reports that state, not RPC_E_TOO_LATE, even though security was already set above.
    std::thread([] {
        void* object = nullptr;
        EXPECT_EQ(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &object),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, 0, nullptr),
                  CO_E_NOTINITIALIZED);
    }).join();
    void* object = nullptr;
    // An interface identifier is passed where a class identifier belongs, giving an id with no
    // registered class.
    EXPECT_EQ(::CoCreateInstance(IID_IUnknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
}

TEST(BstrStandIn, KeepsLengthAndEmbeddedNulls)
{
    // The array has no terminator, so the length must be passed explicitly; the terminator checked
    // at index 3 comes from the allocation.
    const wchar_t text[] = {L'a', L'\0', L'b'};
    BSTR b = ::SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(::SysStringLen(b), 3u);
    EXPECT_EQ(std::wstring(b, 3), std::wstring(text, 3));
    EXPECT_EQ(b[3], L'\0');
    ::SysFreeString(b);
    EXPECT_EQ(::SysAllocString(nullptr), nullptr);
    EXPECT_EQ(::SysStringLen(nullptr), 0u);
    ::SysFreeString(nullptr);
}

TEST(WmiFixture, DamagedFileIsReported)
{
    testsupport::ScopedMachine machine;
    {
        // The inner scope closes the stream, so the text is flushed to disk before it is read
        // back.
        std::ofstream out(machine.Path("wmi.txt"));
        out << "[Win32_ServerFeature]\nID=u:notanumber\n";
    }
    EXPECT_THROW(winsim::ReadWmiInstances(), std::runtime_error);
}

}  // namespace
