#include "net/http_secrets.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct MaskCase {
    const char* name;
    const char* input;
    const char* expected;
};
void PrintTo(const MaskCase& c, std::ostream* out)
{
    *out << c.name;
}

const MaskCase kUrlCases[] = {
    {"NoQuery", "https://h/a/b", "https://h/a/b"},
    {"PlainQuery", "https://h/a?x=1&y=two", "https://h/a?x=1&y=two"},
    {"Token", "https://h/a?access_token=abc&x=1", "https://h/a?access_token=*****&x=1"},
    {"CaseAndEscapedName", "https://h/?PassWord=p&pass%77ord=q", "https://h/?PassWord=*****&pass%77ord=*****"},
    {"ExactNamesOnly", "https://h/?code=9&zipcode=1&keyboard=2&key=3",
     "https://h/?code=*****&zipcode=1&keyboard=2&key=*****"},
    {"Fragment", "https://h/?secret=s#frag=1", "https://h/?secret=*****#frag=1"},
    {"UserPassword", "https://me:pw@h:8/x?client_secret=z", "https://me:*****@h:8/x?client_secret=*****"},
    {"UserWithoutPassword", "https://me@h/x", "https://me@h/x"},
    {"EmptyValue", "https://h/?token=&a=1", "https://h/?token=&a=1"},
    // The proxy address parser takes a password with "/" in it.
    {"PasswordWithSlash", "http://me:pa/ss@proxy:3128", "http://me:*****@proxy:3128"},
    {"PasswordWithSlashesAndPath", "http://me:a/b/c@h/x?y=1", "http://me:*****@h/x?y=1"},
    {"AtInPathStaysVisible", "https://h/users/a@b", "https://h/users/a@b"},
};

class MaskUrlCase : public ::testing::TestWithParam<MaskCase> {};
TEST_P(MaskUrlCase, Masks)
{
    EXPECT_EQ(Http::MaskUrl(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(All, MaskUrlCase, ::testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

const MaskCase kHeaderCases[] = {
    {"Authorization", "Authorization: Bearer abc.def\r\n", "Authorization: *****\r\n"},
    {"ProxyAuthorization", "proxy-authorization: Basic dTpw\r\n", "proxy-authorization: *****\r\n"},
    {"CookieBlock", "GET /x?token=t HTTP/1.1\r\nHost: h\r\nCookie: sid=1\r\n\r\n",
     "GET /x?token=***** HTTP/1.1\r\nHost: h\r\nCookie: *****\r\n\r\n"},
    {"SetCookieWithoutEol", "Set-Cookie: sid=abc; path=/", "Set-Cookie: *****"},
    {"OtherHeadersKept", "Content-Type: application/json\r\nX-Token-Count: 3\r\n",
     "Content-Type: application/json\r\nX-Token-Count: 3\r\n"},
    {"LocationQuery", "Location: https://h/cb?code=abc&state=s\r\n", "Location: https://h/cb?code=*****&state=s\r\n"},
    {"ForwardedAuthorization", "Accept: */*\r\nX-Forward-Authorization: Bearer eyJ.a.b\r\n",
     "Accept: */*\r\nX-Forward-Authorization: *****\r\n"},
};

class MaskHeaderCase : public ::testing::TestWithParam<MaskCase> {};
TEST_P(MaskHeaderCase, Masks)
{
    EXPECT_EQ(Http::MaskHeaderText(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(All, MaskHeaderCase, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

const MaskCase kBodyCases[] = {
    {"Form", "grant_type=device_code&device_code=XYZ&client_id=app",
     "grant_type=device_code&device_code=*****&client_id=app"},
    {"JsonStrings", R"({"user":"bob","password":"p\"w","refresh_token": "r"})",
     R"({"user":"bob","password":"*****","refresh_token": "*****"})"},
    {"JsonNumberAndNested", R"({"pin":1,"otp":123456,"credentials":{"secret":"s"}})",
     R"({"pin":1,"otp":*****,"credentials":{"secret":"*****"}})"},
    {"JsonNameAsValueKept", R"({"kind":"password"})", R"({"kind":"password"})"},
    {"InfoLineUrl", "Issue another request to this URL: 'https://u:pw@h/?token=abc'",
     "Issue another request to this URL: 'https://u:*****@h/?token=*****'"},
    {"NothingSecret", "hello world, a=b", "hello world, a=b"},
    {"UnterminatedJson", R"({"token":"abc)", R"({"token":"*****)"},
    {"ClientAssertionForm", "grant_type=client_credentials&client_assertion=eyJ.x.y&scope=a",
     "grant_type=client_credentials&client_assertion=*****&scope=a"},
    {"AssertionJson", R"({"assertion":"eyJ.x.y","kind":"jwt"})", R"({"assertion":"*****","kind":"jwt"})"},
    // An error reply's "code" is its reason, not a secret.
    {"ErrorReplyCodeKept", R"({"domain":"IDP","code":"InvalidClient","code_verifier":1})",
     R"({"domain":"IDP","code":"InvalidClient","code_verifier":1})"},
    {"ErrorReplyNumericCodeKept", R"({"error": {"code": 1603, "CODE": "X"}})", R"({"error": {"code": 1603, "CODE": "X"}})"},
    {"DeviceFlowReply", R"({"device_code":"dc-1","user_code":"WDJB-0042","interval":5,"access_token":"t"})",
     R"({"device_code":"*****","user_code":"*****","interval":5,"access_token":"*****"})"},
    // The authorization code travels in a form or a query, where it stays masked.
    {"AuthorizationCodeForm", "grant_type=authorization_code&code=abc&redirect_uri=x",
     "grant_type=authorization_code&code=*****&redirect_uri=x"},
    {"UserCodeInUrl", "https://h/device?user_code=WDJB-0042", "https://h/device?user_code=*****"},
};

class MaskBodyCase : public ::testing::TestWithParam<MaskCase> {};
TEST_P(MaskBodyCase, Masks)
{
    EXPECT_EQ(Http::MaskBodyText(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(All, MaskBodyCase, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
