/*
 * Tests parsing, writing and refusing DNs through the system's ADSI path object. The fixture opens
 * COM for each test and skips under Wine when the path object cannot escape. Accepted texts are
 * compared both as typed parts and as rewritten text, and refused ones only by error code. The
 * last test stays outside the fixture because it needs a thread without COM.
 */
#include "appdetect/ldap_dn.h"

#include <activeds.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "appdetect/adsi_errors.h"
#include "appdetect/core.h"
#include "testsupport/platform_skip.h"

namespace {

class LdapDn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
        if (testsupport::UnderWine()) {
            // Wine's path object may lack parts of what the DNs need.
            IADsPathname* path = nullptr;
            HRESULT hr = ::CoCreateInstance(CLSID_Pathname, nullptr, CLSCTX_INPROC_SERVER, IID_IADsPathname,
                                            reinterpret_cast<void**>(&path));
            if (SUCCEEDED(hr)) {
                // The comma inside the value needs an escape, so the probe uses the very call that
                // writing an RDN depends on.
                BSTR element = ::SysAllocString(L"CN=a,b");
                BSTR escaped = nullptr;
                hr = path->GetEscapedElement(0, element, &escaped);
                ::SysFreeString(element);
                ::SysFreeString(escaped);
                // The probe's object has to be released before TearDown closes COM.
                path->Release();
            }
            if (FAILED(hr))
                GTEST_SKIP() << "Wine's ADSI path object cannot escape an element (HRESULT " << std::hex << hr << ")";
        }
    }
    void TearDown() override { ::CoUninitialize(); }
};

// Gives 0 when nothing is thrown, so an action that wrongly succeeds fails the comparison with the
// expected code.
uint32_t CodeOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Common::Error& error) {
        return error.GetCode();
    }
    return 0;
}

// The text to parse, the parts expected from it with plain values, and the text expected when it
// is written again.
struct ParseCase {
    const char* name;
    std::wstring text;
    std::vector<std::pair<AppBackup::LdapRdnAttribute, std::wstring>> rdns;  // root first
    std::wstring written;
};

// Writing normalises the case of attribute names but keeps values, order and escapes, so "cn=John"
// comes back as "CN=John". Empty text is valid and stands for the root.
TEST_F(LdapDn, ParsesRootFirstAndWritesBack)
{
    const ParseCase cases[] = {
        {"LowerCaseNames", L"cn=John,dc=example,dc=com",
         {{AppBackup::kLdapRdnDc, L"com"}, {AppBackup::kLdapRdnDc, L"example"}, {AppBackup::kLdapRdnCn, L"John"}},
         L"CN=John,DC=example,DC=com"},
        {"EscapedComma", L"CN=Smith\\, John,DC=x",
         {{AppBackup::kLdapRdnDc, L"x"}, {AppBackup::kLdapRdnCn, L"Smith, John"}}, L"CN=Smith\\, John,DC=x"},
        {"EscapedEqualsBeforeBlank", L"CN=a\\= b,OU=Tests,DC=x",
         {{AppBackup::kLdapRdnDc, L"x"}, {AppBackup::kLdapRdnOu, L"Tests"}, {AppBackup::kLdapRdnCn, L"a= b"}},
         L"CN=a\\= b,OU=Tests,DC=x"},
        {"SlashIsPlain", L"CN=Slash/Name,OU=Tests,DC=x",
         {{AppBackup::kLdapRdnDc, L"x"}, {AppBackup::kLdapRdnOu, L"Tests"}, {AppBackup::kLdapRdnCn, L"Slash/Name"}},
         L"CN=Slash/Name,OU=Tests,DC=x"},
        {"EveryTableName", L"uid=u,st=s,l=l,c=c,street=r,o=o,ou=u,cn=c,dc=d",
         {{AppBackup::kLdapRdnDc, L"d"}, {AppBackup::kLdapRdnCn, L"c"}, {AppBackup::kLdapRdnOu, L"u"},
          {AppBackup::kLdapRdnO, L"o"}, {AppBackup::kLdapRdnStreet, L"r"}, {AppBackup::kLdapRdnC, L"c"},
          {AppBackup::kLdapRdnL, L"l"}, {AppBackup::kLdapRdnSt, L"s"}, {AppBackup::kLdapRdnUid, L"u"}},
         L"UID=u,ST=s,L=l,C=c,STREET=r,O=o,OU=u,CN=c,DC=d"},
        {"Root", L"", {}, L""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AppBackup::LdapDnType dn(c.text);
        // The loop below indexes both lists by the same number, so the sizes have to agree first.
        ASSERT_EQ(dn.GetRdns().size(), c.rdns.size());
        for (size_t i = 0; i < c.rdns.size(); ++i) {
            EXPECT_EQ(dn.GetRdns()[i].GetType(), c.rdns[i].first) << i;
            EXPECT_EQ(dn.GetRdns()[i].GetValue(), c.rdns[i].second) << i;
        }
        EXPECT_EQ(dn.GetString(), c.written);
        // What was written parses into the same DN.
        EXPECT_EQ(AppBackup::LdapDnType(dn.GetString()).GetString(), c.written);
    }
}

struct RefusedCase {
    const char* name;
    std::wstring text;
};

// The faults are caught at different stages: a blank after the equals sign by the scan before
// parsing, SN by the attribute table, and others by the path object or the value checks. Callers
// see the same code for all of them.
TEST_F(LdapDn, SyntaxFaultsAreInvalidSyntax)
{
    const RefusedCase cases[] = {
        {"BlankAfterEquals", L"CN= John,DC=x"},
        {"BlankAfterEqualsLater", L"CN=John,DC= x"},
        {"AttributeOutsideTheTable", L"SN=Smith,DC=x"},
        {"NothingAfterEquals", L"CN=,DC=x"},
        {"NoEquals", L"John"},
        {"EmptyElement", L"CN=a,,DC=x"},
        {"DanglingEscape", L"CN=a\\"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodeOf([&] { AppBackup::LdapDnType dn(c.text); }), AppBackup::kLdapInvalidSyntax);
    }
}

TEST_F(LdapDn, RdnRules)
{
    EXPECT_EQ(CodeOf([] { AppBackup::LdapRdnType rdn(AppBackup::kLdapRdnCn, L""); }), AppBackup::kLdapInvalidSyntax);
    EXPECT_EQ(AppBackup::LdapRdnType(AppBackup::kLdapRdnCn, L"Smith, John").GetString(), L"CN=Smith\\, John");
    // A leading "#", a plus sign and a blank at the end are escaped, while the blank in the middle
    // is left alone.
    EXPECT_EQ(AppBackup::LdapRdnType(AppBackup::kLdapRdnOu, L"#1 +x ").GetString(), L"OU=\\#1 \\+x\\ ");
    // Line ends anywhere and blanks at either end are part of the value: the
    // written RDN reads back to it.
    for (const std::wstring value : {L"\nline\r", L"two\nlines", L"\ttabbed\t", L" blanks "}) {
        const AppBackup::LdapRdnType rdn(AppBackup::kLdapRdnCn, value);
        const AppBackup::LdapDnType read(rdn.GetString());
        // One element shows that no line end or blank was taken as a separator; only then can its
        // value be read.
        ASSERT_EQ(read.GetRdns().size(), 1u);
        EXPECT_EQ(read.GetRdns()[0].GetValue(), value);
    }
    // The constructor checks only the value, so a type outside the table is accepted here and
    // fails when its name is looked up for writing.
    const AppBackup::LdapRdnType outside(static_cast<AppBackup::LdapRdnAttribute>(9), L"v");
    EXPECT_EQ(CodeOf([&] { (void)outside.GetString(); }), AppBackup::kApplicationBackupFailed);
}

TEST_F(LdapDn, LeafValuesAndLists)
{
    EXPECT_EQ(AppBackup::GetDnLeafValue(L"CN=John,CN=Users,DC=example,DC=com"), L"John");
    EXPECT_EQ(AppBackup::GetDnLeafValue(L"CN=Smith\\, John,DC=x"), L"Smith, John");
    EXPECT_EQ(AppBackup::GetDnLeafValue(L""), L"");

    // The old entry shows that the list is emptied even when there is nothing to convert.
    std::vector<AppBackup::LdapDnType> dns{AppBackup::LdapDnType(L"DC=old")};
    AppBackup::ToDnList({}, dns);
    EXPECT_TRUE(dns.empty());
    EXPECT_EQ(CodeOf([&] { AppBackup::ToDnList({L"CN=a,DC=x", L"CN= b,DC=x", L"CN=c,DC=x"}, dns); }),
              AppBackup::kLdapInvalidSyntax);
    // "CN=a" was converted before "CN= b" threw, and "CN=c" was never reached, so exactly one DN
    // remains.
    ASSERT_EQ(dns.size(), 1u);
    EXPECT_EQ(dns[0].GetString(), L"CN=a,DC=x");
}

// A plain test without the fixture, so COM is not initialised and creating the path object fails.
// The text is valid, and the code has to tell this apart from a syntax error.
TEST(LdapDnWithoutCom, ThePathObjectCannotBeMade)
{
    EXPECT_EQ(CodeOf([] { AppBackup::LdapDnType dn(L"CN=a,DC=x"); }), AppBackup::kComGenericError);
}

}  // namespace
