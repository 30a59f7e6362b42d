// The readers of server and tool replies, and the error that carries a
// server reply.
#include <gtest/gtest.h>

#include <string>

#include "registration/device_flow_operations.h"
#include "registration/server_api.h"

namespace {

using RegistrationRestApi::Response;

TEST(ParseJsonOrNull, GivesNullForWhatIsNotJson)
{
    struct Case {
        const char* name;
        std::string text;
        Json::ValueType type;
    };
    const Case cases[] = {
        {"Empty", "", Json::nullValue},
        {"Html", "<html>no</html>", Json::nullValue},
        {"Truncated", "{\"a\": ", Json::nullValue},
        // Deeper than the reader nests: jsoncpp throws, the function does not.
        {"TooDeep", std::string(5000, '[') + std::string(5000, ']'), Json::nullValue},
        {"Object", "{\"a\": 1}", Json::objectValue},
        {"Array", "[1, 2]", Json::arrayValue},
        {"Text", "\"x\"", Json::stringValue},
        {"CommentKept", "// note\n{\"a\": 1}", Json::objectValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RegistrationRestApi::ParseJsonOrNull(c.text).type(), c.type);
    }
}

TEST(FormatServerResponse, StatusLineThenIndentedJsonOrTheBodyAsItIs)
{
    struct Case {
        const char* name;
        Response response;
        std::string expected;
    };
    const Case cases[] = {
        {"NoStatusNoJson", {0, "plain text"}, "plain text"},
        {"StatusAndNoJson", {404, "<html/>"}, "404\n<html/>"},
        {"StatusAndJson", {500, "{\"a\":1,\"b\":[true]}"}, "500\n{\n   \"a\" : 1,\n   \"b\" : [ true ]\n}\n"},
        {"NoStatusAndJson", {0, "{\"e\":\"x\"}"}, "{\n   \"e\" : \"x\"\n}\n"},
        {"EmptyBody", {400, ""}, "400\n"},
        {"NegativeStatus", {-1, "x"}, "-1\nx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RegistrationRestApi::FormatServerResponse(c.response), c.expected);
    }
}

TEST(ParseToolResponse, SplitsAtTheFirstSemicolon)
{
    struct Case {
        const char* name;
        std::string output;
        int32_t status;
        std::string body;
    };
    const Case cases[] = {
        {"StatusAndJson", "409;{\"error\":\"conflict\"}", 409, "{\"error\":\"conflict\"}"},
        {"TwoSemicolons", "400;a;b", 400, "a;b"},
        {"NoSemicolon", "connection refused\n", 0, "connection refused\n"},
        {"NotANumber", "abc;body", 0, "body"},
        {"EmptyStatus", ";body", 0, "body"},
        {"EmptyBody", "204;", 204, ""},
        // An unsigned decimal number: its low 32 bits.
        {"Wraps", "4294967297;x", 1, "x"},
        {"AllBitsSet", "4294967295;x", -1, "x"},
        {"Empty", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Response r = RegistrationRestApi::ParseToolResponse(c.output);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST(GetServerErrorText, PicksTheTextAPageShows)
{
    struct Case {
        const char* name;
        Response response;
        std::string expected;
    };
    const Case cases[] = {
        {"Status500IsEmptyWhateverTheBody", {500, "{\"error_description\":\"boom\"}"}, ""},
        {"ArrayIsTheRawBody", {400, "[1,2]"}, "[1,2]"},
        {"TextIsTheRawBody", {400, "\"plain\""}, "\"plain\""},
        {"NumberIsTheRawBody", {400, "42"}, "42"},
        {"EmptyBody", {400, ""}, ""},
        {"NotJson", {400, "<html/>"}, ""},
        {"Description", {400, "{\"error_description\":\"Code expired\",\"origin\":{\"text\":\"o\"}}"}, "Code expired"},
        {"EmptyDescriptionFallsToSuberror",
         {400, "{\"error_description\":\"\",\"origin\":{\"text\":\"a\",\"suberror\":{\"text\":\"b\"}}}"}, "b"},
        {"OriginWithoutSuberror", {400, "{\"origin\":{\"text\":\"c\"}}"}, "c"},
        {"NullOrigin", {400, "{\"origin\":null}"}, ""},
        {"NoOrigin", {400, "{\"error\":\"x\"}"}, ""},
        {"DeepChain",
         {400, "{\"origin\":{\"text\":\"1\",\"suberror\":{\"text\":\"2\",\"suberror\":{\"text\":\"3\","
               "\"suberror\":null}}}}"},
         "3"},
        {"InnermostWithoutText", {400, "{\"origin\":{\"text\":\"a\",\"suberror\":{\"code\":7}}}"}, ""},
        // Members of another type than a text count as missing, never as a
        // conversion that throws.
        {"DescriptionNotText", {400, "{\"error_description\":{\"a\":1},\"origin\":{\"text\":\"c\"}}"}, "c"},
        {"TextNotText", {400, "{\"origin\":{\"text\":[1]}}"}, ""},
        {"OriginNotObject", {400, "{\"origin\":\"flat\"}"}, ""},
        {"SuberrorNotObject", {400, "{\"origin\":{\"text\":\"a\",\"suberror\":5}}"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        EXPECT_NO_THROW(text = RegistrationRestApi::GetServerErrorText(c.response));
        EXPECT_EQ(text, c.expected);
    }
}

TEST(MakeRegistrationHttpError, CarriesStatusAndBodyAsFields)
{
    const Common::Error error = RegistrationRestApi::MakeRegistrationHttpError(
        COMMON_LOCATION, 0x62754a, L"Failed {0} as given", -1, "{\"error\":\"x\"}");
    EXPECT_EQ(error.GetCode(), 0x62754au);
    EXPECT_EQ(error.GetDescription(), L"Failed {0} as given");
    // The 32-bit status widened with a zero upper half.
    EXPECT_EQ(error.GetNumberField("HttpStatus"), 0xFFFFFFFFull);
    EXPECT_STREQ(error.GetNarrowField("HttpResponse"), "{\"error\":\"x\"}");
    EXPECT_STREQ(error.GetFieldNames(), "HttpStatus,HttpResponse,$module");
    EXPECT_EQ(error.GetNarrowField("status"), nullptr);
}

}  // namespace
