#include "appdetect/adsi_errors.h"

#include <activeds.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "appdetect_test_util.h"
#include "foundation/error.h"
#include "testsupport/assertion_capture.h"
#include "testsupport/platform_skip.h"

namespace {

using appdetect_test::ChainCodes;

constexpr uint32_t kSystem = Common::kSystemErrorCode;

// The checks read ADSI's last error back; a system whose ADSI does not keep
// it (Wine's) cannot run them.
class AdsiErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::ADsSetLastError(0x2030, L"probe", L"LDAP Provider");
        DWORD code = 0;
        wchar_t text[16] = {};
        wchar_t provider[16] = {};
        const HRESULT hr = ::ADsGetLastError(&code, text, 16, provider, 16);
        if (FAILED(hr) || code != 0x2030 || std::wstring(text) != L"probe")
            GTEST_SKIP() << "this system's ADSI does not keep its last error (ADsGetLastError: " << std::hex << hr
                         << ")";
    }
};

Common::Error Thrown(void (*raise)(HRESULT), HRESULT hr)
{
    try {
        raise(hr);
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

struct DetailsCase {
    const char* name;
    HRESULT hr;
    DWORD lastError;  // what ADSI reports as its extended error
    std::vector<uint32_t> chain;
    int64_t extended;  // the record's ExtendedCode
    uint32_t system;   // the value of the system-error record
};

const DetailsCase kDetailsCases[] = {
    {"LogonFailureWithoutExtendedError", static_cast<HRESULT>(0x8007052E), 0,
     {AppBackup::kCredentialsRequired, AppBackup::kComGenericError, AppBackup::kAdsiError, kSystem}, 0,
     0x8007052E},
    {"CredentialFailureOnlyInTheExtendedCode", E_FAIL, 0x202A,
     {AppBackup::kCredentialsRequired, AppBackup::kComGenericError, AppBackup::kAdsiError, kSystem},
     static_cast<int32_t>(0x8007202A), 0x8007202A},
    {"PositiveExtendedCodeBecomesAnHresult", E_FAIL, 0x2030,
     {AppBackup::kComGenericError, AppBackup::kAdsiError, kSystem}, static_cast<int32_t>(0x80072030), 0x80072030},
    {"InvalidDataFallsBackToTheCall", E_FAIL, 0x8007000D,
     {AppBackup::kComGenericError, AppBackup::kAdsiError, kSystem}, static_cast<int32_t>(0x8007000D), 0x80004005},
};

TEST_F(AdsiErrors, CheckAdsiResultAddsAdsiDetails)
{
    for (const DetailsCase& c : kDetailsCases) {
        SCOPED_TRACE(c.name);
        ::ADsSetLastError(c.lastError, L"0000052E: comment: AcceptSecurityContext error, data 52e", L"LDAP Provider");
        const Common::Error error = Thrown([](HRESULT hr) { AppBackup::CheckAdsiResult(COMMON_LOCATION, hr); }, c.hr);
        EXPECT_EQ(ChainCodes(error), c.chain);
        const Common::Error record = error.FindByCode(AppBackup::kAdsiError);
        EXPECT_STREQ(record.GetFieldNames(), "Code,ExtendedCode,$module");
        EXPECT_EQ(static_cast<int64_t>(record.GetNumberField("Code")), static_cast<int64_t>(c.hr));
        EXPECT_EQ(static_cast<int64_t>(record.GetNumberField("ExtendedCode")), c.extended);
        EXPECT_EQ(static_cast<uint32_t>(error.FindByCode(kSystem).GetNumberField("code")), c.system);
        const std::wstring expected =
            L"The following error has occurred in the Active Directory Service Interfaces API: '0000052E: comment: "
            L"AcceptSecurityContext error, data 52e'. HRESULT: " +
            std::to_wstring(static_cast<int32_t>(c.hr)) + L"; Extended error code: " + std::to_wstring(c.extended) +
            L"; Provider: 'LDAP Provider'.";
        EXPECT_EQ(record.GetDescription(), expected);
        // The error of the failing operation keeps the location of the call.
        EXPECT_STREQ(error.FindByCode(AppBackup::kComGenericError).GetRecord()->file,
                     record.GetRecord()->file);
    }
}

TEST_F(AdsiErrors, SuccessesPassEveryCheck)
{
    for (const HRESULT hr : {S_OK, S_FALSE, S_ADS_NOMORE_ROWS}) {
        EXPECT_NO_THROW(AppBackup::CheckAdsiResult(COMMON_LOCATION, hr));
        EXPECT_NO_THROW(AppBackup::CheckComResult(COMMON_LOCATION, hr));
        EXPECT_NO_THROW(AppBackup::CheckSearchResult(COMMON_LOCATION, hr, L"DC=x", L"(cn=*)"));
    }
}

TEST_F(AdsiErrors, ComFailuresCarryOnlyTheSystemError)
{
    ::ADsSetLastError(0x2030, L"unrelated", L"LDAP Provider");
    const Common::Error error =
        Thrown([](HRESULT hr) { AppBackup::CheckComResult(COMMON_LOCATION, hr); }, DISP_E_BADINDEX);
    EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{AppBackup::kComGenericError, kSystem}));
    EXPECT_EQ(static_cast<uint32_t>(error.GetCause().GetNumberField("code")), static_cast<uint32_t>(DISP_E_BADINDEX));
}

TEST_F(AdsiErrors, SearchFailuresNameBaseAndFilter)
{
    ::ADsSetLastError(0, L"", L"LDAP Provider");
    try {
        AppBackup::CheckSearchResult(COMMON_LOCATION, static_cast<HRESULT>(0x80072030), L"OU=Gone,DC=x",
                                     L"(objectCategory=msExchExchangeServer)");
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), AppBackup::kLdapSearchFailed);
        EXPECT_EQ(error.GetDescription(),
                  L"Cannot perform LDAP search. HRESULT: -2147016656; Scope: 'OU=Gone,DC=x'; Filter: "
                  L"'(objectCategory=msExchExchangeServer)'.");
    }
}

struct BindingCase {
    const char* name;
    HRESULT hr;
    std::vector<uint32_t> chain;
    std::wstring text;  // of the binding error
};

TEST_F(AdsiErrors, BindingFailuresByCause)
{
    const BindingCase cases[] = {
        {"UnknownDomain", static_cast<HRESULT>(0x8007054B),
         {AppBackup::kLdapDomainNotFound, AppBackup::kAdsiError, kSystem},
         L"An LDAP binding error. Cannot find domain 'CN=a,DC=x'."},
        {"MissingObject", static_cast<HRESULT>(0x80072030),
         {AppBackup::kLdapObjectNotFound, AppBackup::kAdsiError, kSystem},
         L"An LDAP binding error. Cannot find object 'CN=a,DC=x'."},
        {"AccessDenied", static_cast<HRESULT>(0x80070005),
         {AppBackup::kCredentialsRequired, AppBackup::kLdapGenericBindingError, AppBackup::kAdsiError, kSystem},
         L"Generic LDAP binding error: 'CN=a,DC=x'. Code: -2147024891."},
        {"ServerDown", static_cast<HRESULT>(0x8007203A),
         {AppBackup::kLdapGenericBindingError, AppBackup::kAdsiError, kSystem},
         L"Generic LDAP binding error: 'CN=a,DC=x'. Code: -2147016646."},
    };
    for (const BindingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::ADsSetLastError(0, L"", L"LDAP Provider");
        try {
            AppBackup::ThrowLdapBindingError(L"CN=a,DC=x", COMMON_LOCATION, c.hr);
        } catch (const Common::Error& error) {
            EXPECT_EQ(ChainCodes(error), c.chain);
            EXPECT_EQ(error.FindByCode(c.chain[c.chain.size() - 3]).GetDescription(), c.text);
        }
    }
}

TEST_F(AdsiErrors, ASuccessGivenAsFailureIsReported)
{
    testsupport::AssertionCapture capture;
    ::ADsSetLastError(0, L"", L"");
    HRESULT extended = -1;
    const Common::Error error =
        AppBackup::MakeAdsiErrorRecord(Common::Error(COMMON_LOCATION, 0x15D0076), S_OK, extended);
    EXPECT_EQ(extended, 0);
    EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{AppBackup::kComGenericError, AppBackup::kAdsiError, kSystem}));
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_NE(capture.Reports()[0].find("FAILED(errorCode)"), std::string::npos);
}

}  // namespace
