// ADSI's LDAP provider against the directory peer (run by
// testpeers/samba_launcher.sh): binding, errors, typed values and ranged
// reads.
#include <activeds.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testpeers/directory_peer.h"
#include "testsupport/machine_fixture.h"
#include "winsim/accounts_control.h"
#include "winsim/cert_store_control.h"
#include "winsim/directory_control.h"
#include "winsim/wmi_control.h"

namespace {

// Each char becomes one wchar_t with no decoding, so only ASCII text survives: a two-byte UTF-8
// character would come out as two wide characters.
std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Gives each test a machine that trusts the peer's CA, administrator credentials and an
// initialised COM apartment. A test must release every object and clear every variant it obtains,
// since TearDown counts the objects still alive.
class AdsiPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body but still
        // runs TearDown.
        if (!peer_.Available())
            GTEST_SKIP() << peer_.Missing();
        // This has to come before any open: the LDAPS server's certificate is judged against the
        // machine's ROOT store.
        ASSERT_TRUE(winsim::AddStoreCertificate("ROOT", "directory-ca.pem", peer_.CaPem()));
        user_ = peer_.AdminUser();
        password_ = Widen(peer_.AdminPassword());
        // Exactly S_OK is required, because S_FALSE would mean COM was already initialised on this
        // thread by an unbalanced earlier call.
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override
    {
        // After a skipped SetUp, CoInitializeEx was never reached, so CoUninitialize here would
        // have no matching call.
        if (!peer_.Available())
            return;
        ::CoUninitialize();
        // Objects count themselves in their constructor and destructor, so a forgotten Release, or
        // a VT_DISPATCH variant left uncleared, shows up here as a number above zero.
        EXPECT_EQ(winsim::LiveComObjects(), 0);
    }

    // The DN goes in exactly as given, so a slash inside a name must already be escaped by the
    // caller.
    std::wstring Path(const std::wstring& dn) const { return L"LDAP://" + Widen(peer_.Host()) + L"/" + dn; }

    // A null `password` selects the administrator's own; tests pass another text only to make the
    // logon fail. On S_OK the caller owns one reference.
    HRESULT Open(const std::wstring& dn, IADs** object, const wchar_t* password = nullptr)
    {
        return ::ADsOpenObject(Path(dn).c_str(), user_.c_str(), password != nullptr ? password : password_.c_str(),
                               ADS_SECURE_AUTHENTICATION, IID_IADs, reinterpret_cast<void**>(object));
    }

    // The attribute as the object gives it; the variant is cleared by the caller.
    HRESULT Get(IADs* object, const wchar_t* name, VARIANT& value)
    {
        // IADs::Get takes a BSTR, which carries its length in front of the text, so a plain wide
        // pointer will not do. The variant is initialised before the call so that it can be
        // cleared even when Get fails.
        BSTR text = ::SysAllocString(name);
        ::VariantInit(&value);
        const HRESULT hr = object->Get(text, &value);
        ::SysFreeString(text);
        return hr;
    }

    // GetInfoEx of one (ranged) name, then Get of the plain name: the count
    // of values the round gave, or -1 when the attribute is gone.
    long RangedRound(IADs* object, const std::wstring& ranged, const wchar_t* name)
    {
        // The names array holds non-const LPWSTR pointers, so the text is copied to a writable
        // string that lives through the call.
        std::wstring copy = ranged;
        LPWSTR names[] = {copy.data()};
        VARIANT list;
        EXPECT_EQ(::ADsBuildVarArrayStr(names, 1, &list), S_OK);
        // This loads the requested range into the object's property cache. The Get that follows
        // names the attribute without the range option and reads what this round left there.
        EXPECT_EQ(object->GetInfoEx(list, 0), S_OK);
        ::VariantClear(&list);
        VARIANT value;
        const HRESULT hr = Get(object, name, value);
        long count = -1;
        // A lone value arrives as a bare BSTR and several as an array, so 500 members give an
        // array whose first bound has 500 elements, while one member counts as 1 without any array
        // to look at.
        if (hr == S_OK)
            count = value.vt == VT_BSTR ? 1 : static_cast<long>(value.parray->rgsabound[0].cElements);
        else
            EXPECT_EQ(hr, E_ADS_PROPERTY_NOT_FOUND);
        ::VariantClear(&value);
        return count;
    }

    // Members are built in this order and destroyed in reverse, so the machine exists before the
    // peer is created and outlasts it.
    testsupport::ScopedMachine machine_;
    testpeers::DirectoryPeer peer_;
    std::wstring user_;
    std::wstring password_;
};

// The RootDSE needs no known DN, so this is the smallest proof that connecting, binding and
// reading work; the naming context is compared with the domain the peer reports.
TEST_F(AdsiPeer, BindsOverLdapsAndReadsTheRootDse)
{
    IADs* root = nullptr;
    ASSERT_EQ(Open(L"RootDSE", &root), S_OK);
    VARIANT value;
    ASSERT_EQ(Get(root, L"defaultNamingContext", value), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(value.bstrVal), peer_.DomainDn());
    ::VariantClear(&value);
    EXPECT_EQ(Get(root, L"noSuchAttributeHere", value), E_ADS_PROPERTY_NOT_FOUND);
    root->Release();
}

// The two codes are separate expectations. For the wrong password 0x8007052E carries 0x52E, which
// is also the extended code; for the missing object the HRESULT carries 0x2030 while the extended
// code is 0.
struct BindCase {
    const char* name;
    std::wstring dn;
    bool wrongPassword;
    HRESULT expected;
    DWORD extended;  // ADsGetLastError's code
};

TEST_F(AdsiPeer, BindFailuresMapToAdsiResults)
{
    const BindCase cases[] = {
        {"WrongPassword", L"RootDSE", true, static_cast<HRESULT>(0x8007052E), 0x52E},
        {"MissingObject", L"CN=Nobody," + peer_.TestsDn(), false, static_cast<HRESULT>(0x80072030), 0},
    };
    // The order adds a check: the missing object's extended code of 0 must replace the 0x52E that
    // the wrong password recorded just before.
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.name);
        IADs* object = nullptr;
        EXPECT_EQ(Open(c.dn, &object, c.wrongPassword ? L"not-the-password" : nullptr), c.expected);
        EXPECT_EQ(object, nullptr);
        // Starting from a value no case expects proves that the call wrote the code, which matters
        // most where 0 is expected.
        DWORD code = 0xFFFFFFFF;
        wchar_t text[512] = {};
        wchar_t provider[64] = {};
        ASSERT_EQ(::ADsGetLastError(&code, text, 512, provider, 64), S_OK);
        EXPECT_EQ(code, c.extended);
        EXPECT_STREQ(provider, L"LDAP Provider");
        // A message is required even when the extended code is 0.
        EXPECT_NE(std::wstring(text), L"");
    }
}

TEST_F(AdsiPeer, NamesResolveOnlyThroughTheMachinesDnsServer)
{
    const std::wstring path = L"LDAP://" + Widen(peer_.ControllerName()) + L"/RootDSE";
    IADs* object = nullptr;
    // No DNS server is set yet, so the controller's name cannot be resolved, although the same
    // peer is reachable through Host() in the other tests.
    EXPECT_EQ(::ADsOpenObject(path.c_str(), user_.c_str(), password_.c_str(), ADS_SECURE_AUTHENTICATION, IID_IADs,
                              reinterpret_cast<void**>(&object)),
              HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN));
    // The peer's host also answers DNS for its domain, so the identical call now succeeds with
    // nothing else changed.
    winsim::SetDnsServer(peer_.Host());
    ASSERT_EQ(::ADsOpenObject(path.c_str(), user_.c_str(), password_.c_str(), ADS_SECURE_AUTHENTICATION, IID_IADs,
                              reinterpret_cast<void**>(&object)),
              S_OK);
    object->Release();
    // Here a DNS server does answer but does not know the name; the caller sees the same error as
    // with no DNS server at all.
    const std::wstring unknown = L"LDAP://dc9.unknown.test/RootDSE";
    EXPECT_EQ(::ADsOpenObject(unknown.c_str(), user_.c_str(), password_.c_str(), ADS_SECURE_AUTHENTICATION,
                              IID_IADs, reinterpret_cast<void**>(&object)),
              HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN));
}

TEST_F(AdsiPeer, SlashesInsideTheDnAreEscaped)
{
    IADs* object = nullptr;
    // An unescaped slash separates parts of an ADsPath, so the name would be split in two; the
    // path is rejected instead of being looked up.
    EXPECT_EQ(Open(L"CN=Slash/Name," + peer_.TestsDn(), &object), E_ADS_BAD_PATHNAME);
    // The literal holds one backslash before the slash. That escape belongs to the path syntax
    // only, so the cn read back below has a plain slash.
    ASSERT_EQ(Open(L"CN=Slash\\/Name," + peer_.TestsDn(), &object), S_OK);
    VARIANT value;
    ASSERT_EQ(Get(object, L"cn", value), S_OK);
    EXPECT_EQ(std::wstring(value.bstrVal), L"Slash/Name");
    ::VariantClear(&value);
    object->Release();
    // Other escapes stay with the DN.
    ASSERT_EQ(Open(L"CN=Smith\\, John," + peer_.TestsDn(), &object), S_OK);
    object->Release();
}

TEST_F(AdsiPeer, AServerCertificateOutsideTheRootStoreIsRefused)
{
    testsupport::ScopedMachine other;  // a machine whose ROOT store lacks the test CA
    IADs* object = nullptr;
    const HRESULT hr = Open(L"RootDSE", &object);
    // Any failure code will do; what counts is that the bind does not go through and no object is
    // handed out.
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(object, nullptr);
}

TEST_F(AdsiPeer, ImplicitCredentialsAreTheLoggedOnDomainUsers)
{
    IADs* object = nullptr;
    const std::wstring path = Path(L"RootDSE");
    // Null user and password stand for the logged-on domain user. With no such logon set, the
    // result is the same as for a wrong password.
    EXPECT_EQ(::ADsOpenObject(path.c_str(), nullptr, nullptr, ADS_SECURE_AUTHENTICATION, IID_IADs,
                              reinterpret_cast<void**>(&object)),
              static_cast<HRESULT>(0x8007052E));
    // From here on null credentials mean this user, so the same open succeeds.
    winsim::SetDomainLogon(user_, password_);
    ASSERT_EQ(::ADsOpenObject(path.c_str(), nullptr, nullptr, ADS_SECURE_AUTHENTICATION, IID_IADs,
                              reinterpret_cast<void**>(&object)),
              S_OK);
    object->Release();
}

TEST_F(AdsiPeer, WithoutComTheOpenFails)
{
    ::CoUninitialize();
    IADs* object = nullptr;
    EXPECT_EQ(Open(L"RootDSE", &object), CO_E_NOTINITIALIZED);
    // TearDown will call CoUninitialize once more, so the initialisation undone at the start of
    // this test must be restored.
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
}

TEST_F(AdsiPeer, ValuesAreTypedByTheSchema)
{
    IADs* group = nullptr;
    ASSERT_EQ(Open(L"CN=One," + peer_.TestsDn(), &group), S_OK);
    VARIANT value;
    ASSERT_EQ(Get(group, L"groupType", value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    // The attribute is a signed 32-bit integer: with the top bit set, 0x80000002 reads as
    // -2147483646, hence the cast before comparing.
    EXPECT_EQ(value.lVal, static_cast<LONG>(0x80000002));
    ::VariantClear(&value);
    ASSERT_EQ(Get(group, L"objectGUID", value), S_OK);
    EXPECT_EQ(value.vt, VT_ARRAY | VT_UI1);
    LONG upper = 0;
    EXPECT_EQ(::SafeArrayGetUBound(value.parray, 1, &upper), S_OK);
    // The bound is inclusive and counts from 0, so 15 means the 16 bytes of a GUID.
    EXPECT_EQ(upper, 15);
    ::VariantClear(&value);
    ASSERT_EQ(Get(group, L"member", value), S_OK);
    // An attribute with one value is given as a plain string, not as an array of one; RangedRound
    // counts on the same rule.
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(value.bstrVal), L"CN=c0000,OU=Many," + peer_.TestsDn());
    ::VariantClear(&value);
    ASSERT_EQ(Get(group, L"uSNChanged", value), S_OK);
    // A 64-bit value comes as an object with high and low halves. QueryInterface adds a second
    // reference, so both the Release and the VariantClear below are needed.
    ASSERT_EQ(value.vt, VT_DISPATCH);
    IADsLargeInteger* number = nullptr;
    ASSERT_EQ(value.pdispVal->QueryInterface(IID_IADsLargeInteger, reinterpret_cast<void**>(&number)), S_OK);
    // Both halves start at values that the checks below refuse, so a getter that returns S_OK
    // without writing would be caught.
    LONG high = -1;
    LONG low = 0;
    EXPECT_EQ(number->get_HighPart(&high), S_OK);
    EXPECT_EQ(number->get_LowPart(&low), S_OK);
    EXPECT_EQ(high, 0);
    EXPECT_GT(low, 0);
    number->Release();
    ::VariantClear(&value);
    group->Release();
}

// A VT_ARRAY|VT_UI1 of the bytes.
VARIANT ByteArray(const std::vector<BYTE>& bytes)
{
    VARIANT value;
    ::VariantInit(&value);
    value.vt = VT_ARRAY | VT_UI1;
    // An empty input still gives a real array of zero elements, so the converter sees the right
    // type with no content. The caller clears the variant.
    value.parray = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!bytes.empty())
        std::memcpy(value.parray->pvData, bytes.data(), bytes.size());
    return value;
}

// The variant must already be known to hold a one-dimensional byte array, as the type is not
// checked here. The bytes are copied, so they outlast the variant.
std::vector<BYTE> BytesOf(const VARIANT& value)
{
    const auto* data = static_cast<const BYTE*>(value.parray->pvData);
    return std::vector<BYTE>(data, data + value.parray->rgsabound[0].cElements);
}

struct BadDescriptorCase {
    const char* name;
    std::vector<BYTE> bytes;
    HRESULT expected;
};

TEST_F(AdsiPeer, SecurityDescriptorsConvertBetweenForms)
{
    IADs* guarded = nullptr;
    ASSERT_EQ(Open(L"CN=Guarded," + peer_.TestsDn(), &guarded), S_OK);
    VARIANT descriptor;
    ASSERT_EQ(Get(guarded, L"nTSecurityDescriptor", descriptor), S_OK);
    guarded->Release();
    ASSERT_EQ(descriptor.vt, VT_DISPATCH);
    IADsSecurityUtility* utility = nullptr;
    ASSERT_EQ(::CoCreateInstance(CLSID_ADsSecurityUtility, nullptr, CLSCTX_INPROC_SERVER, IID_IADsSecurityUtility,
                                 reinterpret_cast<void**>(&utility)),
              S_OK);

    // Object to bytes, bytes to object and back: the same self-relative bytes.
    VARIANT raw;
    ASSERT_EQ(utility->ConvertSecurityDescriptor(descriptor, ADS_SD_FORMAT_IID, ADS_SD_FORMAT_RAW, &raw), S_OK);
    ASSERT_EQ(raw.vt, VT_ARRAY | VT_UI1);
    const std::vector<BYTE> bytes = BytesOf(raw);
    // The self-relative header takes 20 bytes: revision, a reserved byte, a two-byte control word
    // and four four-byte offsets for owner, group, SACL and DACL.
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(bytes[0], SECURITY_DESCRIPTOR_REVISION);
    // The control word is little-endian at offset 2, so byte 3 is its high half and 0x80 there is
    // the self-relative flag 0x8000.
    EXPECT_NE(bytes[3] & 0x80, 0) << "self-relative";
    VARIANT object;
    ASSERT_EQ(utility->ConvertSecurityDescriptor(raw, ADS_SD_FORMAT_RAW, ADS_SD_FORMAT_IID, &object), S_OK);
    ASSERT_EQ(object.vt, VT_DISPATCH);
    VARIANT again;
    ASSERT_EQ(utility->ConvertSecurityDescriptor(object, ADS_SD_FORMAT_IID, ADS_SD_FORMAT_RAW, &again), S_OK);
    EXPECT_EQ(BytesOf(again), bytes);
    ::VariantClear(&again);
    ::VariantClear(&object);

    // Bytes from elsewhere are checked before anything reads them.
    std::vector<BYTE> ownerPastTheEnd = bytes;
    // Bytes 4 to 7 hold the owner's offset. For a descriptor of 100 bytes it becomes 96: still
    // inside the buffer, but with 4 bytes left where a SID needs at least 8.
    const DWORD far = static_cast<DWORD>(bytes.size() - 4);
    std::memcpy(ownerPastTheEnd.data() + 4, &far, sizeof far);
    std::vector<BYTE> daclPastTheEnd = bytes;
    const DWORD daclOffset = *reinterpret_cast<const DWORD*>(bytes.data() + 16);
    // An offset of 0 means there is no DACL; the cut below would then leave 10 bytes and test a
    // short header instead.
    ASSERT_NE(daclOffset, 0u);
    // Ten bytes keep the 8-byte ACL header readable, but an ACL with any entry states a larger
    // size, so it runs past the end.
    daclPastTheEnd.resize(daclOffset + 10);
    std::vector<BYTE> absolute = bytes;
    // Clears only the self-relative flag; the rest stays valid, so the refusal can only come from
    // that bit.
    absolute[3] = static_cast<BYTE>(absolute[3] & 0x7F);
    const BadDescriptorCase cases[] = {
        {"Empty", {}, HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
        {"ShorterThanItsHeader", std::vector<BYTE>(bytes.begin(), bytes.begin() + 12),
         HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
        {"OwnerPastTheEnd", ownerPastTheEnd, HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
        {"DaclPastTheEnd", daclPastTheEnd, HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
        {"NotSelfRelative", absolute, HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
    };
    for (const BadDescriptorCase& c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT input = ByteArray(c.bytes);
        VARIANT output;
        ::VariantInit(&output);
        // Asking for raw bytes from raw bytes must not become a plain copy: the input is validated
        // even when no change of form is wanted.
        EXPECT_EQ(utility->ConvertSecurityDescriptor(input, ADS_SD_FORMAT_RAW, ADS_SD_FORMAT_RAW, &output), c.expected);
        // A failed conversion leaves the output empty, so there is nothing to clear.
        EXPECT_EQ(output.vt, VT_EMPTY);
        ::VariantClear(&input);
    }
    // A value of another form, or a form the utility does not serve.
    VARIANT text;
    ::VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = ::SysAllocString(L"O:BAG:BA");
    VARIANT output;
    ::VariantInit(&output);
    // The variant's type must agree with the form stated for it: text passed off as an object is
    // refused.
    EXPECT_EQ(utility->ConvertSecurityDescriptor(text, ADS_SD_FORMAT_IID, ADS_SD_FORMAT_RAW, &output), E_INVALIDARG);
    EXPECT_EQ(utility->ConvertSecurityDescriptor(raw, ADS_SD_FORMAT_RAW, 3, &output), E_INVALIDARG);
    EXPECT_EQ(output.vt, VT_EMPTY);
    ::VariantClear(&text);
    ::VariantClear(&raw);
    ::VariantClear(&descriptor);
    utility->Release();
}

struct RangeCase {
    const char* name;
    const wchar_t* group;
    std::vector<long> rounds;  // values per round of 1,000; -1: nothing came
};

TEST_F(AdsiPeer, RangedReadsReplaceTheCachedValues)
{
    // The group names end in a comma so that the tests' DN can be appended. Big has 2,500 members,
    // so its third round asks for 2000-2999 and gets 500. Thousand ends exactly on a round, so its
    // second request finds nothing and the first 1,000 values must not linger in the cache.
    const RangeCase cases[] = {
        {"Big", L"CN=Big,", {1000, 1000, 500}},
        {"Thousand", L"CN=Thousand,", {1000, -1}},
        {"Empty", L"CN=Empty,", {-1}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own object, so no cached members carry over from the previous group.
        IADs* group = nullptr;
        ASSERT_EQ(Open(c.group + peer_.TestsDn(), &group), S_OK);
        for (size_t round = 0; round < c.rounds.size(); ++round) {
            // Both ends of a range are inclusive: round 0 asks for 0-999, round 1 for 1000-1999.
            const std::wstring ranged = L"member;range=" + std::to_wstring(round * 1000) + L"-" +
                                        std::to_wstring(round * 1000 + 999);
            EXPECT_EQ(RangedRound(group, ranged, L"member"), c.rounds[round]) << "round " << round;
        }
        group->Release();
    }
}

struct SearchCase {
    const char* name;
    const wchar_t* filter;
    DWORD sizeLimit;  // 0: none
    DWORD pageSize;   // 0: not paged
    size_t rows;
};

TEST_F(AdsiPeer, SearchesPageAndStopAtTheirLimits)
{
    // 2,503 contacts at 1,000 a page take three pages, the last with 503. The 1* filter counts 1,
    // 10-19, 100-199 and 1000-1999, which is 1 + 10 + 100 + 1,000 = 1,111, or twelve pages of at
    // most 100.
    const SearchCase cases[] = {
        {"PagedCrossesPages", L"(objectClass=contact)", 0, 1000, 2503},
        {"SmallPages", L"(description=bulk contact 1*)", 0, 100, 1111},
        {"UnpagedStopsAtTheServersLimit", L"(objectClass=contact)", 0, 0, 1000},
        {"SizeLimit", L"(objectClass=contact)", 7, 1000, 7},
        {"NoRows", L"(cn=nobody-by-this-name)", 0, 1000, 0},
    };
    IDirectorySearch* search = nullptr;
    ASSERT_EQ(::ADsOpenObject(Path(peer_.TestsDn()).c_str(), user_.c_str(), password_.c_str(),
                              ADS_SECURE_AUTHENTICATION, IID_IDirectorySearch, reinterpret_cast<void**>(&search)),
              S_OK);
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One search object serves all cases, so all three preferences are set each time, zeros
        // included; otherwise a limit such as 7 could carry over into the next search.
        ADS_SEARCHPREF_INFO preferences[3] = {};
        preferences[0].dwSearchPref = ADS_SEARCHPREF_SEARCH_SCOPE;
        preferences[0].vValue.dwType = ADSTYPE_INTEGER;
        preferences[0].vValue.Integer = ADS_SCOPE_SUBTREE;
        preferences[1].dwSearchPref = ADS_SEARCHPREF_SIZE_LIMIT;
        preferences[1].vValue.dwType = ADSTYPE_INTEGER;
        preferences[1].vValue.Integer = c.sizeLimit;
        preferences[2].dwSearchPref = ADS_SEARCHPREF_PAGESIZE;
        preferences[2].vValue.dwType = ADSTYPE_INTEGER;
        preferences[2].vValue.Integer = c.pageSize;
        ASSERT_EQ(search->SetSearchPreference(preferences, 3), S_OK);
        std::wstring filter = c.filter;
        std::wstring attribute = L"distinguishedName";
        LPWSTR attributes[] = {attribute.data()};
        ADS_SEARCH_HANDLE handle = nullptr;
        // The search starts successfully even when nothing matches; an empty result only shows
        // when the first row is fetched.
        ASSERT_EQ(search->ExecuteSearch(filter.data(), attributes, 1, &handle), S_OK);
        size_t rows = 0;
        // Anything but S_OK ends the loop, whether the rows ran out or a limit was hit, so the row
        // count is what tells the cases apart.
        for (HRESULT hr = search->GetFirstRow(handle); hr == S_OK; hr = search->GetNextRow(handle)) {
            ADS_SEARCH_COLUMN column;
            ASSERT_EQ(search->GetColumn(handle, attribute.data(), &column), S_OK);
            EXPECT_EQ(column.dwADsType, ADSTYPE_DN_STRING);
            ASSERT_EQ(column.dwNumValues, 1u);
            EXPECT_NE(std::wstring(column.pADsValues[0].DNString).find(L"OU=Tests"), std::wstring::npos);
            // GetColumn allocates the values, so each column is freed before the next row is read.
            EXPECT_EQ(search->FreeColumn(&column), S_OK);
            ++rows;
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(search->CloseSearchHandle(handle), S_OK);
    }
    search->Release();
}

TEST_F(AdsiPeer, ContainersEnumerateTheirChildren)
{
    IADsContainer* container = nullptr;
    ASSERT_EQ(::ADsOpenObject(Path(L"OU=Many," + peer_.TestsDn()).c_str(), user_.c_str(), password_.c_str(),
                              ADS_SECURE_AUTHENTICATION, IID_IADsContainer, reinterpret_cast<void**>(&container)),
              S_OK);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(container->get__NewEnum(&unknown), S_OK);
    IEnumVARIANT* items = nullptr;
    // get__NewEnum hands out only IUnknown. Once the enumerator interface is held, the first
    // reference can be dropped.
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
    unknown->Release();
    size_t count = 0;
    std::wstring last;
    for (;;) {
        VARIANT item;
        ULONG fetched = 0;
        const HRESULT hr = items->Next(1, &item, &fetched);
        // The end is recognised by no item being fetched, so the uninitialised variant is never
        // read or cleared in that case.
        if (fetched == 0) {
            EXPECT_EQ(hr, S_FALSE);
            break;
        }
        ASSERT_EQ(item.vt, VT_DISPATCH);
        IADs* child = nullptr;
        // The child now has two references, one in `child` and one in the variant; both are given
        // up before the next item.
        ASSERT_EQ(item.pdispVal->QueryInterface(IID_IADs, reinterpret_cast<void**>(&child)), S_OK);
        VARIANT dn;
        ASSERT_EQ(Get(child, L"distinguishedName", dn), S_OK);
        last = dn.bstrVal;
        ::VariantClear(&dn);
        child->Release();
        ::VariantClear(&item);
        ++count;
    }
    // This is more than the 1,000 rows at which an unpaged search stops, so a listing cut off at
    // the server's limit would fail here.
    EXPECT_EQ(count, 2500u);
    EXPECT_NE(last.find(L",OU=Many,"), std::wstring::npos);
    items->Release();
    container->Release();
}

// An account name as LookupAccountNameW resolves it: the error (0 for
// none), the SID's text, the domain and the kind.
struct LookedUp {
    DWORD error = 0;
    std::wstring sid;
    std::wstring domain;
    SID_NAME_USE use = SidTypeInvalid;
};

LookedUp LookUp(const std::wstring& name)
{
    LookedUp result;
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use = SidTypeInvalid;
    // The first call passes no buffers and is expected to fail with ERROR_INSUFFICIENT_BUFFER
    // while filling in both sizes. Any other error is the answer itself, such as an unmapped name.
    if (::LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use) ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        result.error = ::GetLastError();
        return result;
    }
    std::vector<BYTE> sid(sidSize);
    std::wstring domain(domainSize, L'\0');
    if (!::LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)) {
        result.error = ::GetLastError();
        return result;
    }
    LPWSTR text = nullptr;
    if (::ConvertSidToStringSidW(sid.data(), &text)) {
        result.sid = text;
        ::LocalFree(text);
    }
    // The first call counts the terminating null and the successful second one does not: EXAMPLE
    // gives 8, then 7. Cutting to the new size removes the null, which would otherwise spoil
    // comparisons.
    result.domain = domain.substr(0, domainSize);
    result.use = use;
    return result;
}

// On a (read-only) domain controller the names its machine profile does not
// hold are the domain's, looked up in its directory: groups and users with
// the directory's SIDs and kinds, names of no account unmapped, and a
// directory that cannot be reached answered as Windows answers an
// unreachable controller.
TEST_F(AdsiPeer, AControllersAccountNamesComeFromItsDirectory)
{
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.productType = 2;  // domain controller
    accounts.computerName = L"DC1";
    accounts.role = winsim::DomainRole::DomainController;
    accounts.readOnlyDc = true;
    accounts.domainName = L"EXAMPLE";
    accounts.dnsDomainName = Widen(peer_.Domain());
    accounts.dcName = L"dc1";
    // The profile, the DNS server and the domain logon must all be in place before the first
    // lookup: LookUp passes only a name, with no server and no credentials.
    winsim::WriteMachineAccounts(accounts);
    winsim::SetDnsServer(peer_.Host());
    winsim::SetDomainLogon(user_, password_);

    const LookedUp admins = LookUp(L"Domain Admins");
    ASSERT_EQ(admins.error, 0u);
    EXPECT_EQ(admins.use, SidTypeGroup);
    EXPECT_EQ(admins.domain, L"EXAMPLE");
    ASSERT_EQ(admins.sid.rfind(L"S-1-5-21-", 0), 0u) << admins.sid;
    // The length is checked first because size() - 4 on a shorter text would wrap around to a huge
    // position.
    ASSERT_GT(admins.sid.size(), 4u);
    EXPECT_EQ(admins.sid.substr(admins.sid.size() - 4), L"-512");
    // Removing "-512" leaves the domain's own SID, which differs from one peer to another; the
    // cases below append their fixed last numbers to it.
    const std::wstring domainSid = admins.sid.substr(0, admins.sid.size() - 4);

    struct Case {
        const char* name;
        std::wstring account;
        DWORD error;
        std::wstring sid;
        SID_NAME_USE use;
    };
    // Domain* must be taken literally: used as a wildcard it would match Domain Admins and Domain
    // Users. A name qualified with another domain is unmapped even though the account part exists
    // here.
    const Case cases[] = {
        {"GroupByDomain", L"EXAMPLE\\Domain Users", 0, domainSid + L"-513", SidTypeGroup},
        {"UserByDnsDomain", Widen(peer_.Domain()) + L"\\krbtgt", 0, domainSid + L"-502", SidTypeUser},
        {"DomainLocalGroup", L"Denied RODC Password Replication Group", 0, domainSid + L"-572", SidTypeAlias},
        {"BuiltinGroupOfTheDirectory", L"Account Operators", 0, L"S-1-5-32-548", SidTypeAlias},
        // The profile's own names are answered without the directory.
        {"ProfilesOwn", L"Administrators", 0, L"S-1-5-32-544", SidTypeAlias},
        {"NoSuchAccount", L"Tarnis Operators", ERROR_NONE_MAPPED, L"", SidTypeInvalid},
        {"OtherDomain", L"OTHER\\Domain Admins", ERROR_NONE_MAPPED, L"", SidTypeInvalid},
        {"FilterCharacters", L"Domain*", ERROR_NONE_MAPPED, L"", SidTypeInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LookedUp found = LookUp(c.account);
        EXPECT_EQ(found.error, c.error);
        EXPECT_EQ(found.sid, c.sid);
        EXPECT_EQ(found.use, c.use);
    }

    // Nothing answers DNS at the address named: no controller is found.
    winsim::SetDnsServer("127.0.0.1");
    // An unreachable directory is kept apart from an unknown name, so a caller can tell an outage
    // from a missing account. The profile's own names still resolve.
    EXPECT_EQ(LookUp(L"Domain Admins").error, static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(LookUp(L"Administrators").error, 0u);
    // Without a DNS server the machine does not ask a directory at all.
    winsim::SetDnsServer("");
    EXPECT_EQ(LookUp(L"Domain Admins").error, static_cast<DWORD>(ERROR_NONE_MAPPED));
}

// Runs without the fixture, as comparing exported addresses needs neither the peer nor COM.
TEST(AdsiModule, FunctionsAreFoundByTheirOrdinals)
{
    HMODULE module = ::LoadLibraryA("activeds.dll");
    ASSERT_NE(module, nullptr);
    // GetProcAddress takes a value whose high bits are zero as an ordinal, so 7 is cast to a
    // pointer but never read as text. Programs that import by ordinal depend on these numbers
    // staying fixed.
    EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(module, reinterpret_cast<LPCSTR>(7))),
              reinterpret_cast<void*>(&ADsBuildVarArrayStr));
    EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(module, reinterpret_cast<LPCSTR>(9))),
              reinterpret_cast<void*>(&ADsOpenObject));
    EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(module, reinterpret_cast<LPCSTR>(13))),
              reinterpret_cast<void*>(&ADsGetLastError));
    ::FreeLibrary(module);
}

}  // namespace
