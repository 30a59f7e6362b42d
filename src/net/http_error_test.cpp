#include "net/http_error.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <ostream>
#include <string>

namespace {

struct StatusCase {
    const char* name;
    int32_t status;
    uint32_t code;
};
void PrintTo(const StatusCase& c, std::ostream* out)
{
    *out << c.name;
}

const StatusCase kStatusCases[] = {
    {"BadRequest", 400, 0x247000A},      {"Unauthorized", 401, 0x247000B},  {"Forbidden", 403, 0x247000C},
    {"NotFound", 404, 0x247000D},        {"BadMethod", 405, 0x247000E},     {"Conflict", 409, 0x247000F},
    {"TooLarge", 413, 0x2470010},        {"BadMediaType", 415, 0x2470011},  {"TooManyRequests", 429, 0x247001B},
    {"ServerError", 500, 0x2470017},     {"BadGateway", 502, 0x2470015},    {"Unavailable", 503, 0x2470012},
    {"GatewayTimeout", 504, 0x2470016},  {"Teapot", 418, 0x2470013},        {"Ok", 200, 0x2470013},
    {"Negative", -1, 0x2470013},         {"NotImplemented", 501, 0x2470013},
};

class CreateErrorByStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(CreateErrorByStatus, CodeTextAndStatusField)
{
    const StatusCase& c = GetParam();
    const std::wstring text = L"server said no: " + std::to_wstring(c.status);
    const Common::Error error = Http::CreateError(c.status, text);
    EXPECT_EQ(error.GetCode(), c.code);
    EXPECT_EQ(error.GetDescription(), text);
    EXPECT_EQ(static_cast<int64_t>(error.GetNumberField("status")), c.status);
    EXPECT_TRUE(error.GetCause().IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(All, CreateErrorByStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransferError, FieldsAndLibcurlCause)
{
    const Common::Error error = Http::Curl::MakeTransferError(COMMON_LOCATION, "PUT", "https://h:1/a?x=1",
                                                              "https://h", 8443, 7, "Failed to connect to h");
    EXPECT_EQ(error.GetCode(), 0x2470001u);
    EXPECT_EQ(error.GetDescription(), L"HTTP transfer error");
    EXPECT_STREQ(error.GetNarrowField("requestType"), "PUT");
    EXPECT_STREQ(error.GetNarrowField("uri"), "https://h:1/a?x=1");
    EXPECT_STREQ(error.GetNarrowField("host"), "https://h");
    EXPECT_EQ(error.GetNumberField("port"), 8443u);
    EXPECT_EQ(error.GetNumberField("curlResult"), 7u);
    EXPECT_STREQ(error.GetFieldNames(), "requestType,uri,host,port,curlResult,$module");
    const Common::Error cause = error.GetCause();
    EXPECT_EQ(cause.GetCode(), 0x2260007u);
    EXPECT_EQ(cause.GetDescription(), L"Failed to connect to h");
}

TEST(TransferError, EmptyBufferGivesAnEmptyCauseMessage)
{
    const Common::Error error = Http::Curl::MakeTransferError(COMMON_LOCATION, "GET", "http://h/", "http://h", 80, 42, "");
    EXPECT_EQ(error.GetCause().GetCode(), 0x226002Au);
    EXPECT_EQ(error.GetCause().GetDescription(), L"");
}

TEST(TransferError, SuccessIsNoError)
{
    EXPECT_EQ(Http::Curl::MakeTransferError(COMMON_LOCATION, "GET", "http://h/", "http://h", 80, 0, "x").GetCode(), 0u);
}

TEST(TransferError, SecretQueryValuesAndUserPasswordAreMasked)
{
    const Common::Error error = Http::Curl::MakeTransferError(
        COMMON_LOCATION, "POST", "https://u:hunter2@h/token?client_id=app&access_token=abc.def&code=77", "https://h",
        443, 28, "timed out");
    const std::string uri = error.GetNarrowField("uri");
    EXPECT_EQ(uri, "https://u:*****@h/token?client_id=app&access_token=*****&code=*****");
    EXPECT_EQ(std::string(Common::ErrorToUtf8(error)).find("hunter2"), std::string::npos);
}

TEST(SslError, CarriesTheOldestOpenSslError)
{
    ERR_clear_error();
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01};
    const unsigned char* cursor = garbage;
    X509* certificate = d2i_X509(nullptr, &cursor, sizeof garbage);
    ASSERT_EQ(certificate, nullptr);
    const unsigned long oldest = ERR_peek_error();
    ASSERT_NE(oldest, 0u);
    char expected[1024];
    ERR_error_string_n(oldest, expected, sizeof expected);

    const Common::Error error = Http::Curl::MakeSslError(COMMON_LOCATION);
    EXPECT_EQ(error.GetCode(), 0x247ffffu);
    std::string text;
    for (const wchar_t c : error.GetDescription())
        text.push_back(static_cast<char>(c));
    EXPECT_EQ(text, std::string("SSL: ") + expected);
    EXPECT_NE(ERR_peek_error(), oldest);  // taken off the queue
    ERR_clear_error();
}

}  // namespace
