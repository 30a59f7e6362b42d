/*
 * Checks the reader of the older client's settings at three levels: the token's JSON text alone,
 * the reader over stored registry values and sealed bytes, and the installer logic that takes the
 * results over. Most cases are tables of registry values. The fixture writes them under the older
 * client's key and removes the key afterwards; the test then compares the result, or the codes
 * along the error's cause chain. Sealing waits until a value is written, because the fixture first
 * has to set the user. The logic tests also search the captured log for the token or the password.
 */
#include "registration/legacy_files_settings.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <dpapi.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/strings.h"
#include "logic/error_codes.h"
#include "logic/http_proxy_settings.h"
#include "logic/legacy_files.h"
#include "logic/operation.h"
#include "logic/registration_resolution.h"
#include "registration/registration_makers.h"
#include "settings_test_util.h"
#include "system/registry.h"
#include "system/registry_tools.h"
#include "testsupport/environment.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"

namespace {

// Spelled out again instead of shared with the reader, so that a changed path there makes these
// tests fail.
constexpr wchar_t kKey[] = L"Software\\Varonel\\Brevane Client";
// A text unlikely to occur by chance, as the tests search error texts and the log for it.
constexpr char kPassword[] = "S3cret-Pw";

using Bytes = std::vector<uint8_t>;

// Bytes sealed for the current user, as the older client stores its secrets.
Bytes Seal(const std::string& text)
{
    // DATA_BLOB has no const form, hence the casts; CryptProtectData only reads its input, so the
    // caller's text stays unchanged.
    DATA_BLOB in{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
    DATA_BLOB out{};
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. After a failure `out` is still zero, the result is empty and LocalFree gets null,
    // which it accepts.
    EXPECT_TRUE(::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) << ::GetLastError();
    // Copied before the system's buffer is released in the next step.
    Bytes sealed(out.pbData, out.pbData + out.cbData);
    ::LocalFree(out.pbData);
    return sealed;
}

// The text's bytes without any sealing, for values that the reader must fail to decrypt.
Bytes Plain(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One registry value of the older client's key.
struct Value {
    const wchar_t* name;
    std::function<Common::RegistryValue()> make;  // sealed when the test runs, for the user it runs as
};

Value Text(const wchar_t* name, std::wstring text)
{
    // Captured by value: the case tables keep the function long after the parameter is gone. The
    // other makers below do the same.
    return {name, [text] { return Common::RegistryValue(text); }};
}
Value Number(const wchar_t* name, uint32_t number)
{
    return {name, [number] { return Common::RegistryValue(number); }};
}
// Takes the bytes as they are: none at all, unsealed ones, or ones sealed earlier under another
// identity.
Value Raw(const wchar_t* name, Bytes bytes)
{
    return {name, [bytes] { return Common::RegistryValue(bytes); }};
}
Value Sealed(const wchar_t* name, std::string text)
{
    // Seal runs inside the function, so building a case table encrypts nothing; the work is done
    // when Write calls make().
    return {name, [text] { return Common::RegistryValue(Seal(text)); }};
}

std::vector<uint32_t> ChainCodes(const Common::Error& error)
{
    // The outermost code comes first and the walk ends at the first empty error, so an empty error
    // gives an empty list. A refused decryption gives three codes: the reader's summary, the
    // decryption failure and the system error.
    std::vector<uint32_t> codes;
    for (Common::Error at = error; at; at = at.GetCause())
        codes.push_back(at.GetCode());
    return codes;
}

// The error a call throws, or the empty error.
template <class Call>
Common::Error Thrown(Call call)
{
    // An exception of another type is not caught and fails the test through the framework. Without
    // any exception the returned error has code 0, which the token cases use for success.
    try {
        call();
    } catch (const Common::Error& error) {
        return error;
    }
    return {};
}

// The older client's key in the registry of a standard user of a fresh
// machine. The Windows build writes the process's own HKEY_CURRENT_USER:
// redirecting it to a test key would also redirect HKEY_LOCAL_MACHINE, where
// the data protection API finds its cryptographic provider.
class LegacyClient : public testing::Test {
protected:
    void SetUp() override
    {
        // Stays false for the usual user without such a key, and the test goes on.
        bool exists = false;
        ASSERT_FALSE(Common::RegistryKeyExists(HKEY_CURRENT_USER, kKey, exists));
        if (exists && testsupport::kRealWindows && !testsupport::UnderWine())
            GTEST_SKIP() << "this user has an older file-sync client of its own; its key is left alone";
        // Starts from a missing key, whatever an earlier run under Wine or the simulator left.
        // Deleting a key that does not exist has to count as success here, as this is the normal
        // case.
        ASSERT_FALSE(Common::DeleteRegistrySubkey(HKEY_CURRENT_USER, kKey));
        // Set last: when SetUp skips or fails before this point, TearDown still runs and must not
        // delete a key that belongs to the user.
        cleanUp_ = true;
    }
    void TearDown() override
    {
        if (cleanUp_) {
            EXPECT_FALSE(Common::DeleteRegistrySubkey(HKEY_CURRENT_USER, kKey));
        }
    }

    // Adds values or replaces those of the same name, but removes none; tests that go through a
    // table therefore delete the key before each case. An empty list writes nothing and so leaves
    // the key missing. A failed ASSERT ends this function, not the calling test, which is by then
    // marked as failed.
    void Write(const std::vector<Value>& values)
    {
        for (const Value& value : values)
            ASSERT_FALSE(Common::WriteRegistryValueByPath(HKEY_CURRENT_USER, kKey, value.name, value.make(), false))
                << testing::PrintToString(std::wstring(value.name));
    }

    // Declared before the identity, so that the user is set on the fresh machine and is given back
    // before the machine goes away.
    testsupport::ScopedMachine machine_;
#ifndef _WIN32
    testsupport::ScopedIdentity user_{winsim::MachineUser(1001)};
#endif
    bool cleanUp_ = false;
};

// ---- the token text --------------------------------------------------------

struct TokenCase {
    // Shown through SCOPED_TRACE, as all cases run in one test and a failure would otherwise not
    // tell which one it was.
    const char* name;
    std::string json;
    std::string token;  // when `code` is 0
    uint32_t code;
};

// A raw literal cannot hold the line break as \n, so the case with comments is an ordinary
// literal; without the break the // comment would swallow the closing brace. The expected text
// with a zero byte is built with its length, 3, since the constructor from a plain literal would
// stop after "a". The number cases matter because jsoncpp would turn 42 into text without
// complaint.
const TokenCase kTokenCases[] = {
    {"String", R"({"refresh_token":"rt-1/2+3="})", "rt-1/2+3=", 0},
    {"OtherMembersIgnored", R"({"access_token":[1,2],"refresh_token":"rt","expires_in":3600})", "rt", 0},
    {"TrueReadsAsText", R"({"refresh_token":true})", "true", 0},
    {"FalseReadsAsText", R"({"refresh_token":false})", "false", 0},
    {"NullIsEmpty", R"({"refresh_token":null})", "", 0},
    {"CommentsAllowed", "/* older client */ {\"refresh_token\": \"rt\" // kept\n}", "rt", 0},
    {"EscapedNulKept", R"({"refresh_token":"a\u0000b"})", std::string("a\0b", 3), 0},
    {"Utf8Kept", "{\"refresh_token\":\"\xc3\xa9t\xc3\xa9\"}", "\xc3\xa9t\xc3\xa9", 0},
    {"Integer", R"({"refresh_token":42})", "", LegacyFiles::kUnexpectedJsonCode},
    {"Fraction", R"({"refresh_token":4.5})", "", LegacyFiles::kUnexpectedJsonCode},
    {"ArrayMember", R"({"refresh_token":["rt"]})", "", LegacyFiles::kUnexpectedJsonCode},
    {"ObjectMember", R"({"refresh_token":{"value":"rt"}})", "", LegacyFiles::kUnexpectedJsonCode},
    {"MemberMissing", R"({"refreshToken":"rt"})", "", LegacyFiles::kUnexpectedJsonCode},
    {"RootArray", R"(["refresh_token","rt"])", "", LegacyFiles::kUnexpectedJsonCode},
    {"RootString", R"("rt")", "", LegacyFiles::kUnexpectedJsonCode},
    {"RootNull", "null", "", LegacyFiles::kUnexpectedJsonCode},
    {"NotJson", "refresh_token=rt", "", LegacyFiles::kJsonParseCode},
    {"Empty", "", "", LegacyFiles::kJsonParseCode},
    {"Unterminated", R"({"refresh_token":"rt")", "", LegacyFiles::kJsonParseCode},
    // Deeper than the reader's limit: the reader throws rather than reports.
    {"NestedTooDeep", std::string(5000, '[') + std::string(5000, ']'), "", LegacyFiles::kJsonParseCode},
};

// Calls the parsing function directly, so no registry value or decryption can influence the
// outcome.
TEST(GetRefreshTokenFromJson, ReadsOnlyATextMemberOfAnObject)
{
    for (const TokenCase& c : kTokenCases) {
        SCOPED_TRACE(c.name);
        std::string token;
        // On a throw the assignment does not happen and `token` stays empty, so it is compared
        // only for the cases with code 0.
        const Common::Error error = Thrown([&] { token = LegacyFiles::GetRefreshTokenFromJson(c.json); });
        EXPECT_EQ(error.GetCode(), c.code) << Common::ErrorToUtf8(error);
        if (c.code == 0) {
            EXPECT_EQ(token, c.token);
        }
        if (c.code == LegacyFiles::kUnexpectedJsonCode) {
            EXPECT_EQ(error.GetDescription(), L"Unexpected JSON format.");
        }
        if (c.code == LegacyFiles::kJsonParseCode) {
            // The text comes from jsoncpp and may differ between its releases; only its presence
            // is checked.
            EXPECT_FALSE(error.GetDescription().empty());
        }
        // The function's own error has nothing beneath it. The summary on top is added by
        // WinSettings, not here.
        EXPECT_FALSE(error.GetCause());
    }
}

// ---- registration data ------------------------------------------------------

TEST_F(LegacyClient, RegistrationDataIsTheAddressTheOpenedTokenAndTheFixedClient)
{
    // The stored ClientId is a decoy, as is token_type in the JSON: the reader must answer with
    // its own constant and ignore both.
    Write({Text(L"OAuth Server URL", L"https://eu2.cloud.example/"),
           Sealed(L"OAuth Token", R"({"refresh_token":"rt-0123456789","token_type":"bearer"})"),
           Text(L"ClientId", L"00000000-0000-0000-0000-000000000000")});
    const LegacyFiles::RegistrationData data = LegacyFiles::WinSettings().GetRegistrationData();
    EXPECT_EQ(data.address, L"https://eu2.cloud.example/");
    EXPECT_EQ(data.refreshToken, "rt-0123456789");
    EXPECT_EQ(data.clientId, LegacyFiles::kClientId);
    EXPECT_EQ(data.extra, "");

    // A GUID's text form: lower-case hex digits in groups of 8-4-4-4-12.
    const std::string id = data.clientId;
    // Fatal, because the positions checked below mean nothing for another length: 32 digits and 4
    // hyphens make 36.
    ASSERT_EQ(id.size(), 36u);
    for (size_t i = 0; i < id.size(); ++i) {
        SCOPED_TRACE(i);
        // Groups of 8, 4, 4, 4 and 12 put the hyphens at 8, 8+1+4 = 13, 13+1+4 = 18 and 18+1+4 =
        // 23.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Comparing the two conditions checks both directions: a hyphen at these four places and
        // nowhere else.
        EXPECT_EQ(id[i] == '-', hyphen);
        if (!hyphen) {
            EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f'));
        }
    }
}

TEST_F(LegacyClient, EveryCallReadsTheRegistryAnew)
{
    // One object serves all three calls, so a kept key handle, a kept result or a remembered
    // failure would show.
    LegacyFiles::WinSettings settings;
    // Nothing has been written yet: the call fails on the missing key, and the same object must
    // still succeed once the key exists.
    EXPECT_EQ(Thrown([&] { settings.GetRegistrationData(); }).GetCode(), LegacyFiles::kRegistrationDataFailedCode);
    Write({Text(L"OAuth Server URL", L"https://first.example"), Sealed(L"OAuth Token", R"({"refresh_token":"one"})")});
    EXPECT_EQ(settings.GetRegistrationData().refreshToken, "one");
    // Replaces both values under the same names, so no deletion is needed in between.
    Write({Text(L"OAuth Server URL", L"https://second.example"), Sealed(L"OAuth Token", R"({"refresh_token":"two"})")});
    const LegacyFiles::RegistrationData second = settings.GetRegistrationData();
    EXPECT_EQ(second.address, L"https://second.example");
    EXPECT_EQ(second.refreshToken, "two");
    EXPECT_EQ(second.clientId, LegacyFiles::kClientId);
}

// Shared by the registration and the proxy tables. The code of the summary is left out of `chain`,
// because each test puts its own in front; a null `causeText` skips the comparison of the text.
struct FailureCase {
    const char* name;
    std::vector<Value> values;
    std::vector<uint32_t> chain;  // below the head; a Win32 code is the system cause's value
    const wchar_t* causeText;     // the first cause's text, when it is one of this reader's own
};

// The code of the link that carries a Windows error. It is the same for every Windows error, so a
// chain shows that there was one but not which.
constexpr uint32_t kSystem = Common::kSystemErrorCode;

const std::wstring kUrl = L"https://cloud.example";

// The address is read before the token, so the address cases carry a good token and the token
// cases a good address: just one thing is wrong in each. Bytes that are missing are refused before
// decryption and give a single cause, whereas unsealed bytes get as far as the system call and add
// its error as a second link. Null and "" are valid for the JSON reader and are caught by the test
// for an empty token after it.
std::vector<FailureCase> RegistrationFailures()
{
    return {
        {"KeyMissing", {}, {Common::kRegistrySubkeyNotFound}, nullptr},
        {"AddressMissing", {Sealed(L"OAuth Token", R"({"refresh_token":"rt"})")}, {Common::kRegistryValueNotFound},
         nullptr},
        {"AddressEmpty", {Text(L"OAuth Server URL", L""), Sealed(L"OAuth Token", R"({"refresh_token":"rt"})")},
         {LegacyFiles::kEmptyAddressCode}, L"Empty registration address."},
        {"AddressIsANumber", {Number(L"OAuth Server URL", 1), Sealed(L"OAuth Token", R"({"refresh_token":"rt"})")},
         {Common::kRegistryValueTypeMismatch}, L"The specified registry value type is mismatched."},
        {"TokenMissing", {Text(L"OAuth Server URL", kUrl)}, {Common::kRegistryValueNotFound}, nullptr},
        {"TokenNoBytes", {Text(L"OAuth Server URL", kUrl), Raw(L"OAuth Token", {})},
         {LegacyFiles::kEmptyRefreshTokenCode}, L"Empty refresh token."},
        {"TokenStoredAsText", {Text(L"OAuth Server URL", kUrl), Text(L"OAuth Token", LR"({"refresh_token":"rt"})")},
         {Common::kRegistryValueTypeMismatch}, L"The specified registry value type is mismatched."},
        {"TokenNotSealed", {Text(L"OAuth Server URL", kUrl), Raw(L"OAuth Token", Plain(R"({"refresh_token":"rt"})"))},
         {LegacyFiles::kDecryptFailedCode, kSystem}, L"Failed to decrypt data."},
        {"TokenIsANumber", {Text(L"OAuth Server URL", kUrl), Sealed(L"OAuth Token", R"({"refresh_token":42})")},
         {LegacyFiles::kUnexpectedJsonCode}, L"Unexpected JSON format."},
        {"TokenIsAnArray", {Text(L"OAuth Server URL", kUrl), Sealed(L"OAuth Token", R"([{"refresh_token":"rt"}])")},
         {LegacyFiles::kUnexpectedJsonCode}, L"Unexpected JSON format."},
        {"TokenIsNull", {Text(L"OAuth Server URL", kUrl), Sealed(L"OAuth Token", R"({"refresh_token":null})")},
         {LegacyFiles::kEmptyRefreshTokenCode}, L"Empty refresh token."},
        {"TokenIsEmptyText", {Text(L"OAuth Server URL", kUrl), Sealed(L"OAuth Token", R"({"refresh_token":""})")},
         {LegacyFiles::kEmptyRefreshTokenCode}, L"Empty refresh token."},
        {"TokenTextNotJson", {Text(L"OAuth Server URL", kUrl), Sealed(L"OAuth Token", "refresh_token=rt")},
         {LegacyFiles::kJsonParseCode}, nullptr},
    };
}

TEST_F(LegacyClient, EachRegistrationFailureIsTheCauseOfOneError)
{
    for (const FailureCase& c : RegistrationFailures()) {
        SCOPED_TRACE(c.name);
        // Values left by the previous case would otherwise fill the gaps; the address of one case
        // would hide that the next has none.
        ASSERT_FALSE(Common::DeleteRegistrySubkey(HKEY_CURRENT_USER, kKey));
        Write(c.values);
        const Common::Error error = Thrown([] { LegacyFiles::WinSettings().GetRegistrationData(); });
        std::vector<uint32_t> expected{LegacyFiles::kRegistrationDataFailedCode};
        expected.insert(expected.end(), c.chain.begin(), c.chain.end());
        // For a missing token the chain may be summary, value not found, system error; the last is
        // dropped and the rest matches. For an unsealed token the expected list itself ends with
        // the system error, so nothing is dropped and its absence would fail the test.
        std::vector<uint32_t> chain = ChainCodes(error);
        // A registry error may name the Win32 code beneath it.
        if (chain.size() == expected.size() + 1 && chain.back() == kSystem && expected.back() != kSystem)
            chain.pop_back();
        EXPECT_EQ(chain, expected) << Common::ErrorToUtf8(error);
        EXPECT_EQ(error.GetDescription(), L"Failed to obtain registration data from the legacy Pellidor agent.");
        if (c.causeText != nullptr) {
            // GetCause gives the link directly below the summary, so this text belongs to the
            // first code in `chain`.
            EXPECT_EQ(error.GetCause().GetDescription(), c.causeText);
        }
    }
}

TEST_F(LegacyClient, ATokenSealedByAnotherUserIsADecryptionFailureWithItsWindowsError)
{
    // Changing the user needs the simulator, which is used here only outside a Windows build;
    // hence the preprocessor guard in addition to the skip.
    SKIP_ON_REAL_WINDOWS("another user's sealed bytes need a second user of the machine");
#ifndef _WIN32
    // Seals as a second user, since the protection is bound to the user who calls it.
    winsim::SetProcessIdentity(winsim::MachineUser(1002));
    const Bytes theirs = Seal(R"({"refresh_token":"theirs"})");
    // Back to the fixture's user before anything is written or read, so that the bytes are opened
    // by someone other than the one who sealed them.
    winsim::SetProcessIdentity(winsim::MachineUser(1001));
    Write({Text(L"OAuth Server URL", kUrl), Raw(L"OAuth Token", theirs)});
    const Common::Error error = Thrown([] { LegacyFiles::WinSettings().GetRegistrationData(); });
    EXPECT_EQ(ChainCodes(error), (std::vector<uint32_t>{LegacyFiles::kRegistrationDataFailedCode,
                                                        LegacyFiles::kDecryptFailedCode, kSystem}));
    // The chain only shows the general system code; the Windows value itself is a field of that
    // link. The constant is a negative HRESULT, hence the cast to compare it with an unsigned
    // number.
    EXPECT_EQ(error.FindByCode(kSystem).GetNumberField("code"), static_cast<uint32_t>(NTE_BAD_KEY_STATE));
    // Neither the JSON text nor the token of the other user may show up in the error.
    EXPECT_EQ(Common::ErrorToUtf8(error).find("theirs"), std::string::npos);
#endif
}

// ---- HTTP proxy --------------------------------------------------------------

struct ProxyCase {
    const char* name;
    std::vector<Value> values;
    Http::ProxyServer expected;
};

// ProxyIsInUse is 7 in one case to show that any number but 0 counts. The password with a zero
// byte is given its length, 6, and must come back whole. An address with a scheme and a port is
// not taken apart: the host keeps ":3128" and the port is the separately stored 1. The letter
// U+00F8 becomes the two UTF-8 bytes C3 B8. A login stored as a number counts as none, so the
// empty password next to it is not looked at.
std::vector<ProxyCase> ProxyCases()
{
    return {
        {"NoLoginNoPassword",
         {Number(L"ProxyIsInUse", 1), Text(L"ProxyAddress", L"proxy.example"), Number(L"ProxyPort", 3128)},
         {"proxy.example", 3128, 0, "", ""}},
        {"LoginAndOpenedPassword",
         {Number(L"ProxyIsInUse", 7), Text(L"ProxyAddress", L"10.0.0.8"), Number(L"ProxyPort", 8080),
          Text(L"ProxyUsername", L"dom\\user"), Sealed(L"ProxyPassword", std::string("p\0w:rd", 6))},
         {"10.0.0.8", 8080, 0, "dom\\user", std::string("p\0w:rd", 6)}},
        {"SchemeAndPortStayInTheHost",
         {Number(L"ProxyIsInUse", 1), Text(L"ProxyAddress", L"http://proxy.example:3128/"), Number(L"ProxyPort", 1)},
         {"http://proxy.example:3128/", 1, 0, "", ""}},
        {"HighestPortAndUnicodeHost",
         {Number(L"ProxyIsInUse", 1), Text(L"ProxyAddress", L"pr\u00f8xy.example"), Number(L"ProxyPort", 65535)},
         {"pr\xc3\xb8xy.example", 65535, 0, "", ""}},
        // Without a login the password is never read: damage there does no harm.
        {"MissingLoginSkipsADamagedPassword",
         {Number(L"ProxyIsInUse", 1), Text(L"ProxyAddress", L"p"), Number(L"ProxyPort", 80),
          Raw(L"ProxyPassword", Plain("not sealed"))},
         {"p", 80, 0, "", ""}},
        {"EmptyLoginSkipsTheMissingPassword",
         {Number(L"ProxyIsInUse", 1), Text(L"ProxyAddress", L"p"), Number(L"ProxyPort", 80), Text(L"ProxyUsername", L"")},
         {"p", 80, 0, "", ""}},
        {"LoginOfAnotherTypeCountsAsNone",
         {Number(L"ProxyIsInUse", 1), Text(L"ProxyAddress", L"p"), Number(L"ProxyPort", 80),
          Number(L"ProxyUsername", 5), Raw(L"ProxyPassword", {})},
         {"p", 80, 0, "", ""}},
    };
}

TEST_F(LegacyClient, TheProxyIsTakenAsStored)
{
    for (const ProxyCase& c : ProxyCases()) {
        SCOPED_TRACE(c.name);
        // The absent login or password of a case must not be supplied by the case before it.
        ASSERT_FALSE(Common::DeleteRegistrySubkey(HKEY_CURRENT_USER, kKey));
        Write(c.values);
        Http::ProxyServer proxy;
        const Common::Error error = Thrown([&] { proxy = LegacyFiles::WinSettings().GetHttpProxySettings(); });
        // Fatal, because after an error `proxy` is still empty and the comparisons below would
        // only add noise.
        ASSERT_FALSE(error) << Common::ErrorToUtf8(error);
        EXPECT_EQ(proxy.host, c.expected.host);
        EXPECT_EQ(proxy.port, c.expected.port);
        // The registry holds nothing for the flags; the reader leaves them at their default.
        EXPECT_EQ(proxy.flags, 0u);
        EXPECT_EQ(proxy.login, c.expected.login);
        EXPECT_EQ(proxy.password, c.expected.password);
    }
}

// Lacks the port on purpose: used as it is, this is the case of the missing port, and the other
// cases add to it.
const std::vector<Value> kUsedProxy = {Number(L"ProxyIsInUse", 1), Text(L"ProxyAddress", L"proxy.example")};

// Takes the list by value, so the shared base stays as it is for the next case.
std::vector<Value> With(std::vector<Value> values, std::initializer_list<Value> more)
{
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

// The reader checks in the order in use, address, port, login, password and stops at the first
// fault, so a case holds good values up to the one it is about. The password cases need a valid
// port for that reason; without it they would fail earlier. Once a login is there, a missing
// password is an error and not a proxy without a password. The port's error shows the full stored
// number, 65616 and not 80, so that the user can find it.
std::vector<FailureCase> ProxyFailures()
{
    using VexaInstaller::ErrorCode::HttpProxyPortOutOfRange;
    return {
        {"KeyMissing", {}, {Common::kRegistrySubkeyNotFound}, nullptr},
        // "Not in use" wins over a complete proxy.
        {"NotInUse",
         {Number(L"ProxyIsInUse", 0), Text(L"ProxyAddress", L"proxy.example"), Number(L"ProxyPort", 3128),
          Text(L"ProxyUsername", L"u"), Sealed(L"ProxyPassword", kPassword)},
         {LegacyFiles::kProxyNotUsedCode}, L"Http proxy settings are not used"},
        {"InUseMissing", {Text(L"ProxyAddress", L"proxy.example"), Number(L"ProxyPort", 3128)},
         {Common::kRegistryValueNotFound}, nullptr},
        {"InUseIsText", {Text(L"ProxyIsInUse", L"1"), Text(L"ProxyAddress", L"p"), Number(L"ProxyPort", 3128)},
         {Common::kRegistryValueTypeMismatch}, nullptr},
        {"AddressEmpty", {Number(L"ProxyIsInUse", 1), Text(L"ProxyAddress", L""), Number(L"ProxyPort", 3128)},
         {LegacyFiles::kEmptyProxyAddressCode}, L"Empty http proxy address."},
        {"PortMissing", kUsedProxy, {Common::kRegistryValueNotFound}, nullptr},
        {"PortIsText", With(kUsedProxy, {Text(L"ProxyPort", L"3128")}), {Common::kRegistryValueTypeMismatch},
         nullptr},
        // Cut to 16 bits these would be ports 80 and 65535 that nobody named.
        {"PortBeyond16Bits", With(kUsedProxy, {Number(L"ProxyPort", 65616)}), {HttpProxyPortOutOfRange},
         L"The port '65616' of the HTTP proxy is not a number from 1 to 65535."},
        {"PortAllOnes", With(kUsedProxy, {Number(L"ProxyPort", 0xFFFFFFFF)}), {HttpProxyPortOutOfRange},
         L"The port '4294967295' of the HTTP proxy is not a number from 1 to 65535."},
        {"PortZero", With(kUsedProxy, {Number(L"ProxyPort", 0)}), {HttpProxyPortOutOfRange},
         L"The port '0' of the HTTP proxy is not a number from 1 to 65535."},
        {"LoginWithoutPassword", With(kUsedProxy, {Number(L"ProxyPort", 3128), Text(L"ProxyUsername", L"u")}),
         {Common::kRegistryValueNotFound}, nullptr},
        {"LoginWithEmptyPassword",
         With(kUsedProxy, {Number(L"ProxyPort", 3128), Text(L"ProxyUsername", L"u"), Raw(L"ProxyPassword", {})}),
         {LegacyFiles::kEmptyProxyPasswordCode}, L"Empty http proxy password."},
        {"PasswordNotSealed",
         With(kUsedProxy, {Number(L"ProxyPort", 3128), Text(L"ProxyUsername", L"u"),
                           Raw(L"ProxyPassword", Plain(kPassword))}),
         {LegacyFiles::kDecryptFailedCode, kSystem}, L"Failed to decrypt data."},
        {"PasswordStoredAsText",
         With(kUsedProxy, {Number(L"ProxyPort", 3128), Text(L"ProxyUsername", L"u"), Text(L"ProxyPassword", L"S3cret-Pw")}),
         {Common::kRegistryValueTypeMismatch}, nullptr},
    };
}

TEST_F(LegacyClient, EachProxyFailureIsTheCauseOfOneError)
{
    for (const FailureCase& c : ProxyFailures()) {
        SCOPED_TRACE(c.name);
        // Without this, the port or the password of the previous case would remain and cover the
        // value that this case leaves out.
        ASSERT_FALSE(Common::DeleteRegistrySubkey(HKEY_CURRENT_USER, kKey));
        Write(c.values);
        const Common::Error error = Thrown([] { LegacyFiles::WinSettings().GetHttpProxySettings(); });
        // Only the summary's code differs from the registration test; the cause lists are built in
        // the same way.
        std::vector<uint32_t> expected{LegacyFiles::kProxySettingsFailedCode};
        expected.insert(expected.end(), c.chain.begin(), c.chain.end());
        // An additional system error at the end is dropped only if the case does not expect one,
        // as in the registration test above.
        std::vector<uint32_t> chain = ChainCodes(error);
        if (chain.size() == expected.size() + 1 && chain.back() == kSystem && expected.back() != kSystem)
            chain.pop_back();
        EXPECT_EQ(chain, expected) << Common::ErrorToUtf8(error);
        EXPECT_EQ(error.GetDescription(), L"Failed to obtain the http proxy settings from the legacy Pellidor agent.");
        if (c.causeText != nullptr) {
            EXPECT_EQ(error.GetCause().GetDescription(), c.causeText);
        }
        // The password never shows in an error.
        EXPECT_EQ(Common::ErrorToUtf8(error).find(kPassword), std::string::npos) << Common::ErrorToUtf8(error);
    }
}

// ---- the logic's reader ---------------------------------------------------------

TEST_F(LegacyClient, TheRegisteredMakerGivesTheLogicThisReader)
{
    Write({Text(L"OAuth Server URL", kUrl), Sealed(L"OAuth Token", R"({"refresh_token":"rt"})"),
           Number(L"ProxyIsInUse", 1), Text(L"ProxyAddress", L"proxy.example"), Number(L"ProxyPort", 3128)});
    // The maker is shared by the whole process, so one left by another test must go first; only
    // then does the next check show that the logic has no reader by itself.
    LegacyFiles::SetSettingsMaker(nullptr);
    EXPECT_EQ(Thrown([] { LegacyFiles::CreateSettings()->GetRegistrationData(); }).GetCode(),
              VexaInstaller::ErrorCode::LegacySettingsUnavailable);
    VexaInstaller::RegisterRegistrationMakers();
    const auto settings = LegacyFiles::CreateSettings();
    // Cleared before the object is used: the object works on without the maker, and later tests do
    // not inherit it.
    LegacyFiles::SetSettingsMaker(nullptr);
    // Proves that the maker built this layer's reader; the two calls below prove that it reads the
    // key written above.
    EXPECT_NE(dynamic_cast<LegacyFiles::WinSettings*>(settings.get()), nullptr);
    EXPECT_EQ(settings->GetRegistrationData().refreshToken, "rt");
    EXPECT_EQ(settings->GetHttpProxySettings().port, 3128);
}

// The logic's two resolutions over the registered reader: what they copy, and
// that neither the token nor the password reaches the log.
class LogicOverLegacyClient : public LegacyClient {
protected:
    void SetUp() override
    {
        // A skip in the base leaves only the base's function, so the maker is registered even
        // then. TearDown runs in that case too and clears it.
        LegacyClient::SetUp();
        VexaInstaller::RegisterRegistrationMakers();
    }
    void TearDown() override
    {
        // Done before the base cleans up, so the process-wide maker is gone whatever happens to
        // the key.
        LegacyFiles::SetSettingsMaker(nullptr);
        LegacyClient::TearDown();
    }

    // Resolves the registration on a unit whose settings all start empty, so whatever a test finds
    // in them was written by the resolution.
    EnterpriseInstaller::SpecificationUnitPtr ResolveRegistration()
    {
        auto unit = logic_test::MakeUnit(L"registration", {{"settings.mode", L""},
                                                           {"settings.login", L""},
                                                           {"settings.regToken", L""},
                                                           {"settings.script", L""},
                                                           {"settings.dcAddress", L""},
                                                           {"settings.refreshToken", L""},
                                                           {"settings.clientId", L""}});
        VexaInstaller::RegistrationSources sources;
        sources.isNewInstallation = [] { return true; };
        // The next source after the older client. Finding this address in the unit tells a test
        // that the older client's data was not used.
        sources.injectedAddress = "https://injected.example";
        VexaInstaller::ResolveRegistrationMode(*unit, sources);
        return unit;
    }

    // Runs the proxy operation on a unit in mode "system" and returns the same unit. The operation
    // changes it in place, so the caller reads the result from its properties.
    EnterpriseInstaller::SpecificationUnitPtr ResolveProxy()
    {
        // Only the older client may name a proxy here.
        testsupport::ScopedEnvironment https("https_proxy", nullptr);
        testsupport::ScopedEnvironment http("http_proxy", nullptr);
        // "system" is the starting value as well as the result of a proxy that was found; the mode
        // turns to "none" when the older client's proxy cannot be used.
        auto unit = logic_test::MakeUnit(L"httpProxy", {{"settings.mode", L"system"},
                                                        {"settings.address", L""},
                                                        {"settings.login", L""},
                                                        {"settings.password", L""},
                                                        {"settings.useForInternalCommunications", L""}});
        // The unit belongs to the first specification only; the second stays empty.
        auto logic = std::make_shared<logic_test::SpecificationLogic>(logic_test::MakeSpecification({unit}),
                                                                      logic_test::MakeSpecification({}));
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        VexaInstaller::ResolveHttpProxyOperation(logic).Execute(handler);
        return unit;
    }
};

// Distinctive enough that a hit in the log can only come from the token itself.
constexpr char kRefreshToken[] = "rt-7f3a9c-secret";

TEST_F(LogicOverLegacyClient, ANewInstallationTakesOverTheRegistration)
{
    // Set up before the resolution runs, so that its lines are captured.
    testsupport::LogCapture log(machine_);
    Write({Text(L"OAuth Server URL", L"https://legacy.example"),
           Sealed(L"OAuth Token", std::string(R"({"refresh_token":")") + kRefreshToken + R"("})")});
    const auto unit = ResolveRegistration();
    EXPECT_EQ(unit->GetProperty("settings.mode"), L"by-refresh-token");
    EXPECT_EQ(unit->GetProperty("settings.dcAddress"), L"https://legacy.example");
    // The reader gives the token and the client id as UTF-8, while the unit holds wide text; the
    // expected values are converted for the comparison.
    EXPECT_EQ(unit->GetProperty("settings.refreshToken"), Common::FromUtf8String(kRefreshToken));
    EXPECT_EQ(unit->GetProperty("settings.clientId"), Common::FromUtf8String(LegacyFiles::kClientId));
    // This line being found also shows that the capture works, without which the absence of the
    // token below would prove nothing.
    EXPECT_TRUE(log.Contains("Legacy files registration data: Address = 'https://legacy.example'")) << log.Text();
    EXPECT_FALSE(log.Contains(kRefreshToken)) << log.Text();
}

TEST_F(LogicOverLegacyClient, AnUnreadableTokenLeavesTheRegistrationToTheNextSourceAndStaysOutOfTheLog)
{
    // Three ways for the token to sit right next to the fault. The first text breaks off before
    // the closing quote; the second has a complete token followed by the malformed number 1.2.3;
    // the third is valid JSON with the token inside an array. An error message that quoted the
    // input around the fault would put the token into the log.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"NotJson", std::string(R"({"refresh_token":")") + kRefreshToken},
        {"NumberNextToTheToken", std::string(R"({"refresh_token":")") + kRefreshToken + R"(","n":1.2.3})"},
        {"TokenInAnArray", std::string(R"({"refresh_token":[")") + kRefreshToken + R"("]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a line logged for an earlier case cannot satisfy the
        // checks of this one.
        testsupport::LogCapture log(machine_);
        // Both values are replaced in every pass, so the key need not be deleted in between.
        Write({Text(L"OAuth Server URL", L"https://legacy.example"), Sealed(L"OAuth Token", c.text)});
        const auto unit = ResolveRegistration();
        // The failure does not stop the resolution: it goes on to the injected address and chooses
        // the device flow.
        EXPECT_EQ(unit->GetProperty("settings.mode"), L"device-flow");
        EXPECT_EQ(unit->GetProperty("settings.dcAddress"), L"https://injected.example");
        EXPECT_EQ(unit->GetProperty("settings.refreshToken"), L"");
        // The failure is still logged, so the change to another source can be explained
        // afterwards.
        EXPECT_TRUE(log.Contains("Failed to obtain registration data from the legacy Pellidor agent.")) << log.Text();
        EXPECT_FALSE(log.Contains(kRefreshToken)) << log.Text();
    }
}

TEST_F(LogicOverLegacyClient, TheSystemProxyIsTheOlderClientsWithItsPassword)
{
    testsupport::LogCapture log(machine_);
    Write({Number(L"ProxyIsInUse", 1), Text(L"ProxyAddress", L"legacy-proxy.example"), Number(L"ProxyPort", 8888),
           Text(L"ProxyUsername", L"lg"), Sealed(L"ProxyPassword", kPassword)});
    const auto unit = ResolveProxy();
    EXPECT_EQ(unit->GetProperty("settings.mode"), L"system");
    // The logic joins the separately stored host and port, "legacy-proxy.example" and 8888, into
    // one text.
    EXPECT_EQ(unit->GetProperty("settings.address"), L"legacy-proxy.example:8888");
    EXPECT_EQ(unit->GetProperty("settings.login"), L"lg");
    // The password has to reach the unit in clear for the proxy to work, which makes the check of
    // the log below necessary.
    EXPECT_EQ(unit->GetProperty("settings.password"), Common::FromUtf8String(kPassword));
    // Empty in the unit before, so the operation itself filled it in.
    EXPECT_EQ(unit->GetProperty("settings.useForInternalCommunications"), L"1");
    EXPECT_FALSE(log.Contains(kPassword)) << log.Text();
}

TEST_F(LogicOverLegacyClient, APortBeyond16BitsIsNoProxyRatherThanAnotherPort)
{
    testsupport::LogCapture log(machine_);
    // All but the port is usable. Cut to 16 bits, 65616 would be 65616 - 65536 = 80, and the
    // traffic would go there.
    Write({Number(L"ProxyIsInUse", 1), Text(L"ProxyAddress", L"legacy-proxy.example"), Number(L"ProxyPort", 65616),
           Text(L"ProxyUsername", L"lg"), Sealed(L"ProxyPassword", kPassword)});
    const auto unit = ResolveProxy();
    // One bad value discards the whole proxy: neither the address nor the password, both readable,
    // is left behind in the unit.
    EXPECT_EQ(unit->GetProperty("settings.mode"), L"none");
    EXPECT_EQ(unit->GetProperty("settings.address"), L"");
    EXPECT_EQ(unit->GetProperty("settings.password"), L"");
    // The logged text includes the cause and not just the summary, so the log names the number
    // that was refused.
    EXPECT_TRUE(log.Contains("The port '65616' of the HTTP proxy is not a number from 1 to 65535.")) << log.Text();
    EXPECT_FALSE(log.Contains(kPassword)) << log.Text();
}

}  // namespace
