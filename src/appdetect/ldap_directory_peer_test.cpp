// LDAP entries and the LDAP factory against the directory peer (run by
// testpeers/samba_launcher.sh in a network namespace of its own). The
// Windows build runs there under Wine, against Wine's own ADSI, LDAP and
// locator; what they cannot do is skipped with the error they gave.
#include "appdetect/ldap_factory.h"

#include <objbase.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "appdetect/ad_role.h"
#include "appdetect/adsi_errors.h"
#include "appdetect/core.h"
#include "appdetect_test_util.h"
#include "directory_peer_test_util.h"
#include "testpeers/directory_peer.h"
#include "testsupport/machine_fixture.h"
#ifdef _WIN32
#include <wincrypt.h>
#else
#include "testsupport/log_capture.h"
#include "winsim/accounts_control.h"
#include "winsim/cert_store_control.h"
#include "winsim/directory_control.h"
#endif

namespace {

using appdetect_test::ChainCodes;
using appdetect_test::ChainText;

// Each byte becomes one wide character with no decoding, so the text must be plain ASCII.
std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Returns the error the action throws, so that a test can look at its code, text and causes
// afterwards. An action that throws nothing gives an empty error, and exceptions of another type
// pass through to the test framework.
Common::Error Thrown(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

#ifdef _WIN32
// The controller's CA into the machine's root store, through the system's
// own certificate calls.
bool TrustCertificate(const std::string& pem)
{
    DWORD size = 0;
    // With no buffer the call only reports how many bytes the decoded certificate takes; the
    // second call fills a buffer of that size.
    if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return false;
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return false;
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (store == nullptr)
        return false;
    // Replacing an existing entry lets the call succeed again on a machine that got the same
    // certificate in an earlier run.
    const BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    ::CertCloseStore(store, 0);
    return added != FALSE;
}
#endif

// A member server of EXAMPLE.TEST that trusts the controller's CA and asks
// its DNS server, with the Administrator logged on. Under Wine the system's
// own calls do the locating and binding: when they cannot reach the
// controller, the test is skipped with their error.
class Directory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping this early leaves com_ false, so TearDown, which runs after a skip too, does
        // not close a COM library that was never opened.
        if (!peer_.Available())
            GTEST_SKIP() << peer_.Missing();
        user_ = peer_.AdminUser();
        password_ = Widen(peer_.AdminPassword());
#ifdef _WIN32
        ASSERT_TRUE(TrustCertificate(peer_.CaPem())) << "the CA into the root store: " << ::GetLastError();
#else
        ASSERT_TRUE(winsim::AddStoreCertificate("ROOT", "directory-ca.pem", peer_.CaPem()));
        winsim::SetDnsServer(peer_.Host());
        // A controller remembered from before must not answer for this test, so the locator starts
        // without memory once the DNS server is set.
        winsim::ForgetLocatedControllers();
        JoinDomain(3);  // VER_NT_SERVER
        winsim::SetDomainLogon(user_, password_);
#endif
        // Success codes other than S_OK pass as well: S_FALSE means that COM was already
        // initialised on this thread, and it too has to be paired with CoUninitialize.
        ASSERT_GE(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
        com_ = true;
#ifdef _WIN32
        // IsExist makes the system really locate and bind, so an unreachable controller shows up
        // here as one skip with a reason instead of as a failure in each test. Its answer is not
        // looked at; only a thrown error matters.
        try {
            Factory()->GetEntry(peer_.DomainDn())->IsExist();
        } catch (const Common::Error& error) {
            GTEST_SKIP() << "the system's ADSI and locator do not reach the directory peer ("
                         << appdetect_test::LocatorAnswer(L"example.test") << "): " << ChainText(error);
        }
#endif
    }
    void TearDown() override
    {
        if (com_)
            ::CoUninitialize();
    }

#ifndef _WIN32
    // Writes the whole account record anew from the defaults, so nothing from an earlier call
    // survives. Product type 2 makes the machine a domain controller, and other values make it a
    // member; both belong to EXAMPLE.
    void JoinDomain(BYTE productType)
    {
        winsim::MachineAccounts accounts = winsim::DefaultAccounts();
        accounts.productType = productType;
        accounts.role = productType == 2 ? winsim::DomainRole::DomainController : winsim::DomainRole::Member;
        accounts.domainName = L"EXAMPLE";
        accounts.dnsDomainName = L"example.test";
        winsim::WriteMachineAccounts(accounts);
    }
#endif

    // Uses the Administrator's credentials, which SetUp has to fill in first. Each call makes a
    // factory of its own, so tests that count locator queries start from a fresh one.
    std::unique_ptr<AppBackup::LdapFactory> Factory(const std::wstring& domain = L"example.test")
    {
        return AppBackup::CreateLdapFactory(user_, password_, domain);
    }
    std::wstring Tests() const { return peer_.TestsDn(); }

    // Declared first and so destroyed last: the machine fixture is still there while the peer
    // shuts down.
    testsupport::ScopedMachine machine_;
    testpeers::DirectoryPeer peer_;
    std::wstring user_;
    std::wstring password_;
    bool com_ = false;
};

// Reads one attribute of each kind from the group One, whose only member is c0000, and then shows
// that a getter answers false for an absent attribute.
TEST_F(Directory, TypedGettersReadRealAttributes)
{
    auto factory = Factory();
    auto group = factory->GetEntry(L"CN=One," + Tests());
    EXPECT_EQ(group->GetDn(), L"CN=One," + Tests());
    EXPECT_TRUE(group->IsExist());
    EXPECT_NE(group->GetObjectCategory().find(L"CN=Group,CN=Schema"), std::wstring::npos);

    std::wstring name;
    ASSERT_TRUE(group->GetStringParameter(L"cn", name));
    EXPECT_EQ(name, L"One");
    uint64_t usn = 0;
    ASSERT_TRUE(group->GetQwordParameter(L"uSNChanged", usn));
    // The server assigns this number and the GUID below, so the test can only require that
    // something other than zero was read.
    EXPECT_GT(usn, 0u);
    GUID guid{};
    ASSERT_TRUE(group->GetGuidParameter(L"objectGUID", guid));
    EXPECT_NE(guid.Data1 | guid.Data2 | guid.Data3, 0u);
    AppBackup::LdapDnType member;
    ASSERT_TRUE(group->GetDnParameter(L"member", member));
    EXPECT_EQ(AppBackup::GetDnLeafValue(member), L"c0000");

    // Absent attributes leave the outputs alone.
    bool flag = true;
    // The presets differ from what a cleared output would hold (true, 7 and "kept" against false,
    // 0 and empty), so a getter that resets its output before failing is noticed.
    uint32_t number = 7;
    std::wstring text = L"kept";
    EXPECT_FALSE(group->GetBooleanParameter(L"isCriticalSystemObject", flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(group->GetDwordParameter(L"adminCount", number));
    EXPECT_EQ(number, 7u);
    EXPECT_FALSE(group->GetStringParameter(L"info", text));
    EXPECT_EQ(text, L"kept");

    auto domain = factory->GetEntry(peer_.DomainDn());
    ASSERT_TRUE(domain->GetDwordParameter(L"minPwdLength", number));
    EXPECT_EQ(number, 7u);
}

// One getter call that has to throw, with the complete description expected from it.
struct MismatchCase {
    const char* name;
    std::function<void(const AppBackup::LdapEntry&)> read;
    std::wstring message;
};

// A mismatch message gives the type asked for, the property, the DN of the entry and the number of
// the type the attribute really has. The octet cases share the number 8209, so the SID is not
// turned down as a GUID for being another kind of data: a domain group's SID takes 28 bytes, a
// GUID 16.
TEST_F(Directory, TypeMismatchesNameTheTypes)
{
    auto factory = Factory();
    const std::wstring dn = L"CN=One," + Tests();
    auto group = factory->GetEntry(dn);
    const MismatchCase cases[] = {
        {"NegativeDword",
         [](const AppBackup::LdapEntry& e) { uint32_t v; e.GetDwordParameter(L"groupType", v); },
         L"Type Double Word of property 'groupType' does not match the type of entry '" + dn + L"'. Correct type is 3."},
        {"StringAsBoolean",
         [](const AppBackup::LdapEntry& e) { bool v; e.GetBooleanParameter(L"cn", v); },
         L"Type Boolean of property 'cn' does not match the type of entry '" + dn + L"'. Correct type is 8."},
        {"OctetsAsString",
         [](const AppBackup::LdapEntry& e) { std::wstring v; e.GetStringParameter(L"objectSid", v); },
         L"Type String of property 'objectSid' does not match the type of entry '" + dn + L"'. Correct type is 8209."},
        {"SidAsGuid",
         [](const AppBackup::LdapEntry& e) { GUID v; e.GetGuidParameter(L"objectSid", v); },
         L"Type GUID of property 'objectSid' does not match the type of entry '" + dn + L"'. Correct type is 8209."},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is shared by the cases, so each one also runs on an object that has already
        // failed a read.
        const Common::Error error = Thrown([&] { c.read(*group); });
        EXPECT_EQ(error.GetCode(), AppBackup::kLdapPropertyTypeMismatch);
        EXPECT_EQ(error.GetDescription(), c.message);
        // The mismatch is found by the getter itself, so it stands alone and wraps no system
        // error.
        EXPECT_TRUE(error.GetCause().IsEmpty());
    }
    // The entry stays usable.
    std::wstring name;
    EXPECT_TRUE(group->GetStringParameter(L"cn", name));
}

// The self-relative bytes of an SDDL text (empty when it does not parse):
// two texts that differ only in how they are written give the same bytes.
std::vector<BYTE> DescriptorBytes(const std::wstring& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG size = 0;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, &size))
        return {};
    // Copied before the free below: the system allocates the descriptor with LocalAlloc and the
    // caller has to release it.
    std::vector<BYTE> bytes(static_cast<BYTE*>(descriptor), static_cast<BYTE*>(descriptor) + size);
    ::LocalFree(descriptor);
    return bytes;
}

// Checks the SDDL text in two ways: a known descriptor has to match character for character, and
// those provisioned by Samba have to mean the same as Samba's own reading.
TEST_F(Directory, SecurityDescriptorsReadAsSddl)
{
    auto factory = Factory();
    // A fixed descriptor, written as Windows writes SDDL: rights in bit
    // order, GUIDs in lower case, the audit part after the DACL.
    std::wstring text;
    ASSERT_TRUE(factory->GetEntry(L"CN=Guarded," + Tests())->GetSecurityDescriptorParameter(L"nTSecurityDescriptor", text));
    EXPECT_EQ(text, L"O:BAG:BAD:PAI(OA;;RP;bf967a7f-0de6-11d0-a285-00aa003049e2;;PS)"
                    L"(OD;CI;WP;00299570-246d-11d0-a768-00aa006e0529;bf967aba-0de6-11d0-a285-00aa003049e2;WD)"
                    L"(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;SY)(A;;LCRPLORC;;;AU)(A;;RC;;;S-1-5-21-1-2-3-500)"
                    L"S:PAI(OU;SA;WP;f30e3bbe-9ff0-11d1-b603-0000f80367c1;;WD)(AU;FA;SD;;;S-1-5-21-1-2-3-500)");

    // Provisioned descriptors, full of inherited object entries, read as
    // Samba itself reads the same attribute.
    const auto samba = peer_.SambaDescriptors();
    // Without this an empty list would let the loop pass with nothing compared.
    ASSERT_GE(samba.size(), 3u) << "the template's descriptors.txt";
    for (const auto& [dn, expected] : samba) {
        SCOPED_TRACE(std::string(dn.begin(), dn.end()));
        std::wstring read;
        ASSERT_TRUE(factory->GetEntry(dn)->GetSecurityDescriptorParameter(L"nTSecurityDescriptor", read));
        // Makes sure that the descriptor has object entries and an audit part, so that the
        // comparison covers both.
        EXPECT_NE(read.find(L"(OA;"), std::wstring::npos);
        EXPECT_NE(read.find(L"S:"), std::wstring::npos);
        const std::vector<BYTE> ours = DescriptorBytes(read);
        // Text that does not parse gives empty bytes, and two empty results would count as equal
        // below.
        ASSERT_FALSE(ours.empty()) << "our own text does not parse";
        EXPECT_EQ(ours, DescriptorBytes(expected));
    }

    // Absent: false, the output kept; another syntax: a type mismatch.
    text = L"kept";
    auto contact = factory->GetEntry(L"CN=John," + Tests());
    EXPECT_FALSE(contact->GetSecurityDescriptorParameter(L"msDS-AllowedToActOnBehalfOfOtherIdentity", text));
    EXPECT_EQ(text, L"kept");
    // A security descriptor is handed over as an object, which is why the message names IDispatch
    // as the wanted type although the getter returns text.
    const Common::Error mismatch = Thrown([&] { contact->GetSecurityDescriptorParameter(L"cn", text); });
    EXPECT_EQ(mismatch.GetCode(), AppBackup::kLdapPropertyTypeMismatch);
    EXPECT_EQ(mismatch.GetDescription(), L"Type IDispatch of property 'cn' does not match the type of entry 'CN=John," +
                                             Tests() + L"'. Correct type is 8.");
}

// The group is the leading part of a DN, comma included, to which Tests() is appended; found is
// the getter's expected return value.
struct ListCase {
    const char* name;
    const wchar_t* group;
    bool found;
    size_t count;
};

// A directory server returns a long multi-valued attribute in ranges, so 2500 members have to be
// put together from several answers. Exactly 1000 tries a round count, where the last range may
// come back full, and the empty group tries an absent attribute.
TEST_F(Directory, StringListsAreReadInRangedRounds)
{
    const ListCase cases[] = {
        {"TwoThousandFiveHundred", L"CN=Big,", true, 2500},
        {"ExactlyOneThousand", L"CN=Thousand,", true, 1000},
        {"One", L"CN=One,", true, 1},
        {"None", L"CN=Empty,", false, 0},
    };
    auto factory = Factory();
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto group = factory->GetEntry(c.group + Tests());
        // The list getter empties its output even when it returns false, unlike the getters for
        // single values: for the group Empty the stale entry has to be gone.
        std::vector<std::wstring> members{L"stale"};
        EXPECT_EQ(group->GetStringListParameter(L"member", members), c.found);
        EXPECT_EQ(members.size(), c.count);
        // The size alone would miss a range read twice in place of another; the set shows that
        // each member came once.
        std::set<std::wstring> distinct(members.begin(), members.end());
        EXPECT_EQ(distinct.size(), c.count);
        std::vector<AppBackup::LdapDnType> dns;
        EXPECT_EQ(group->GetDnListParameter(L"member", dns), c.found);
        EXPECT_EQ(dns.size(), c.count);
    }
}

// Lists containers by their direct children and tells existing objects from missing ones,
// including names whose characters are special in a path.
TEST_F(Directory, ChildrenAndExistence)
{
    auto factory = Factory();
    auto many = factory->GetEntry(L"OU=Many," + Tests());
    std::vector<std::wstring> children{L"stale"};
    many->GetChildren(children);
    // The stale entry would make this 2501. All 2500 children have to arrive however many answers
    // they are spread over.
    EXPECT_EQ(children.size(), 2500u);
    std::vector<AppBackup::LdapDnType> dns;
    factory->GetEntry(Tests())->GetChildrenDns(dns);
    // A set, because the server promises no order of children. The contacts inside Many do not
    // appear, since listing stops at the first level, and "Smith, John" has lost its escape
    // because leaf values are plain.
    std::set<std::wstring> leaves;
    for (const AppBackup::LdapDnType& dn : dns)
        leaves.insert(AppBackup::GetDnLeafValue(dn));
    EXPECT_EQ(leaves, (std::set<std::wstring>{L"Many", L"Big", L"Thousand", L"One", L"Empty", L"John", L"Smith, John",
                                              L"Slash/Name", L"Guarded"}));

    // Names with "," and "/" are bound with their escapes.
    EXPECT_TRUE(factory->GetEntry(L"CN=Smith\\, John," + Tests())->IsExist());
    EXPECT_TRUE(factory->GetEntry(L"CN=Slash/Name," + Tests())->IsExist());
    // A missing object is an ordinary false here, not an error.
    EXPECT_FALSE(factory->GetEntry(L"CN=Nobody," + Tests())->IsExist());
}

#ifndef _WIN32
// The machine's domain membership, DNS server and locator memory are the
// stand-in's controls: these run on the Linux build only.
TEST_F(Directory, UnknownDomainsAndWrongPasswords)
{
    // The password is right and only the domain is unknown, so the result depends on the locator
    // alone.
    auto unknown = AppBackup::CreateLdapFactory(user_, password_, L"unknown.test");
    // The locator refuses it, the computer's own domain answers instead.
    EXPECT_EQ(unknown->GetContextDn(AppBackup::kLdapDefaultNamingContext), peer_.DomainDn());

    // A workgroup computer has no domain of its own to fall back on.
    winsim::WriteMachineAccounts(winsim::DefaultAccounts());
    // Needed after the change of membership, so that the controller found just above is not
    // reused.
    winsim::ForgetLocatedControllers();
    auto lost = AppBackup::CreateLdapFactory(user_, password_, L"unknown.test");
    const Common::Error missingDomain = Thrown([&] { lost->GetEntry(L"CN=x,DC=unknown,DC=test")->IsExist(); });
    // The chain runs from the outermost error to its cause, so the system's code comes last.
    EXPECT_EQ(ChainCodes(missingDomain),
              (std::vector<uint32_t>{AppBackup::kLdapDomainNotFound, AppBackup::kAdsiError, Common::kSystemErrorCode}));

    // The machine was left in a workgroup above. It has to be a member again for the bind to get
    // as far as the password.
    JoinDomain(3);
    auto wrong = AppBackup::CreateLdapFactory(user_, L"not-the-password", L"example.test");
    const Common::Error denied = Thrown([&] { wrong->GetEntry(Tests())->IsExist(); });
    // This has to hold before going on, because the checks below read the ADSI record found within
    // this chain.
    ASSERT_EQ(ChainCodes(denied),
              (std::vector<uint32_t>{AppBackup::kCredentialsRequired, AppBackup::kLdapGenericBindingError,
                                     AppBackup::kAdsiError, Common::kSystemErrorCode}));
    const Common::Error record = denied.FindByCode(AppBackup::kAdsiError);
    // Both fields hold the same code, and its lower half, 052E, is what the server's own text
    // repeats as "data 52e".
    EXPECT_EQ(static_cast<uint32_t>(record.GetNumberField("ExtendedCode")), 0x8007052Eu);
    EXPECT_EQ(static_cast<uint32_t>(record.GetNumberField("Code")), 0x8007052Eu);
    EXPECT_NE(record.GetDescription().find(L"data 52e"), std::wstring::npos);
}

TEST_F(Directory, NamingContextsOfTheRootDse)
{
    auto factory = AppBackup::CreateDefaultLdapFactory(L"");  // the computer's domain, the logged-on user
    // Indexed by the number of the context kind. Kinds 0 and 1 both give the domain's DN, and the
    // schema lies below the configuration.
    const std::wstring expected[] = {peer_.DomainDn(), peer_.DomainDn(), L"CN=Configuration," + peer_.DomainDn(),
                                     L"CN=Schema,CN=Configuration," + peer_.DomainDn()};
    for (unsigned kind = 0; kind < 4; ++kind)
        EXPECT_EQ(factory->GetContextDn(kind), expected[kind]) << kind;
    // Counted after the valid kinds were read, so the difference belongs to the refused call
    // alone: kind 4, one past the last, must not cause a query.
    const long before = winsim::DcLocatorQueries();
    EXPECT_EQ(Thrown([&] { factory->GetContextDn(4); }).GetCode(), AppBackup::kLdapInvalidContext);
    EXPECT_EQ(winsim::DcLocatorQueries(), before);
}

// Follows the query counter through the life of one factory: creating it asks once, a successful
// bind adds nothing, and a failed one asks a second time.
TEST_F(Directory, TheLocatorIsAskedOnceAndAgainAfterABindingFailure)
{
    const long before = winsim::DcLocatorQueries();
    auto factory = Factory();
    EXPECT_EQ(winsim::DcLocatorQueries(), before + 1);
    EXPECT_TRUE(factory->GetEntry(Tests())->IsExist());
    EXPECT_EQ(winsim::DcLocatorQueries(), before + 1);
    // A missing object fails the binding check: the controller is located
    // afresh, and the failure is logged.
    testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
    EXPECT_FALSE(factory->GetEntry(L"CN=Nobody," + Tests())->IsExist());
    EXPECT_EQ(winsim::DcLocatorQueries(), before + 2);
    bool warned = false;
    // Other records may be logged as well, so one warning that names the missing object is enough.
    for (const testsupport::LogRecordLine& record : log.Records())
        warned = warned || (record.level == 'W' && record.text.find("Cannot find object 'CN=Nobody,") != std::string::npos);
    EXPECT_TRUE(warned);
    // The failure does not spoil the factory: it binds again after the new lookup.
    EXPECT_TRUE(factory->GetEntry(Tests())->IsExist());
}

TEST_F(Directory, OnAControllerTheDomainItselfIsTheServer)
{
    JoinDomain(2);  // VER_NT_DOMAIN_CONTROLLER
    // Taken before the factory is made, because on a member server the creation itself already
    // asks the locator.
    const long before = winsim::DcLocatorQueries();
    auto factory = Factory();
    EXPECT_EQ(factory->GetContextDn(AppBackup::kLdapDefaultNamingContext), peer_.DomainDn());
    EXPECT_EQ(winsim::DcLocatorQueries(), before);
}

#endif

// A size limit of 0 means no limit, and count is the number of rows expected.
struct SearchCase {
    const char* name;
    std::wstring base;
    std::wstring filter;
    int sizeLimit;
    size_t count;
};

// Runs searches that succeed, with many, limited, no and escaped results, and then two that must
// throw: one for a malformed filter, one for a base that does not exist.
TEST_F(Directory, SearchesCrossPagesAndKeepTheirLimits)
{
    auto factory = Factory();
    const SearchCase cases[] = {
        {"TwoThousandFiveHundredAcrossPages", L"OU=Many," + Tests(), L"(objectClass=contact)", 0, 2500},
        {"SizeLimit", L"OU=Many," + Tests(), L"(objectClass=contact)", 10, 10},
        {"NoRows", Tests(), L"(cn=nobody-by-this-name)", 0, 0},
        {"EscapedValue", Tests(), L"(cn=Smith, John)", 0, 1},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The search replaces the output, so even the case without rows has to end with an empty
        // list, and without an error.
        std::vector<std::wstring> dns{L"stale"};
        factory->SearchEntries(c.base, c.filter, c.sizeLimit, dns);
        EXPECT_EQ(dns.size(), c.count);
        // Distinct DNs show that no row was returned twice where one page ends and the next
        // begins.
        EXPECT_EQ(std::set<std::wstring>(dns.begin(), dns.end()).size(), c.count);
    }
    std::vector<std::wstring> dns;
    const Common::Error bad = Thrown([&] { factory->SearchEntries(Tests(), L"(cn=unbalanced", 0, dns); });
    // The two failures have different codes, so a caller can tell a refused filter from a missing
    // base; the first also quotes the filter.
    EXPECT_EQ(bad.GetCode(), AppBackup::kLdapSearchFailed);
    EXPECT_NE(bad.GetDescription().find(L"Filter: '(cn=unbalanced'"), std::wstring::npos);
    const Common::Error gone = Thrown([&] { factory->SearchEntries(L"OU=Gone," + Tests(), L"(cn=*)", 0, dns); });
    EXPECT_EQ(gone.GetCode(), AppBackup::kLdapObjectNotFound);
}

// Stands in for a real builder: it keeps the context it is given and returns an empty object, so
// the factory's non-null result shows that Build was reached.
class RecordingBuilder : public AppBackup::LdapObjectBuilder {
public:
    std::unique_ptr<AppBackup::LdapBuiltObject> Build(
        const std::shared_ptr<AppBackup::BuilderCreationContext>& context) override
    {
        seen = context;
        return std::make_unique<AppBackup::LdapBuiltObject>();
    }
    // Shared ownership keeps the context readable after the factory call has returned; the next
    // Build replaces it.
    std::shared_ptr<AppBackup::BuilderCreationContext> seen;
};

// Compares what a builder receives when an entry is created with what it receives when one is
// edited.
TEST_F(Directory, BuildersGetTheCreationContext)
{
    auto factory = Factory();
    RecordingBuilder builder;
    ASSERT_NE(factory->CreateEntryImpl(L"CN=Slash/Name," + Tests(), L"CN=Child\\, One", L"contact", 42, builder), nullptr);
    ASSERT_NE(builder.seen, nullptr);
    EXPECT_NE(builder.seen->object, nullptr);
    EXPECT_NE(builder.seen->container, nullptr);
    EXPECT_EQ(builder.seen->value, 42);
    EXPECT_FALSE(builder.seen->editing);
    // The child's RDN is put before the container's DN. The comma inside the name keeps its
    // escape, and the slash is left as it is.
    EXPECT_EQ(builder.seen->dn, L"CN=Child\\, One,CN=Slash/Name,OU=Tests,DC=example,DC=test");

    ASSERT_NE(factory->EditEntryImpl(L"CN=John," + Tests(), builder), nullptr);
    EXPECT_TRUE(builder.seen->editing);
    // Editing binds the object itself, so there is no container to pass on.
    EXPECT_EQ(builder.seen->container, nullptr);
    EXPECT_EQ(builder.seen->dn, L"CN=John," + Tests());
    EXPECT_EQ(Thrown([&] { factory->EditEntryImpl(L"CN=Nobody," + Tests(), builder); }).GetCode(),
              AppBackup::kLdapObjectNotFound);
    builder.seen.reset();
}

#ifndef _WIN32
// The first two controllers belong to the site and may come in either order, so they are compared
// as a set; dc3 has to be third.
TEST_F(Directory, ControllersOfTheSiteComeFirstAndTheListEndsWithSuccess)
{
    winsim::SetSiteName(L"Default-First-Site-Name");
    AppBackup::AD::WinAdsiApi api;
    std::vector<std::wstring> names;
    // Reaching the end of the list counts as success and is not reported as a code of its own.
    EXPECT_EQ(api.EnumerateDomainControllers(L"example.test", names), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(std::set<std::wstring>(names.begin(), names.begin() + 2),
              (std::set<std::wstring>{L"dc1.example.test", L"dc2.example.test"}));
    EXPECT_EQ(names[2], L"dc3.example.test");

    names.clear();
    EXPECT_EQ(api.EnumerateDomainControllers(L"unknown.test", names), static_cast<DWORD>(ERROR_NO_SUCH_DOMAIN));
    EXPECT_TRUE(names.empty());
}
#endif

}  // namespace
