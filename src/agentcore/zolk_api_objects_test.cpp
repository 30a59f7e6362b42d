/*
 * Exercises the request and response objects of the C interface and the reading of
 * ZOLK_SERVERLESS. A call reports success as a null error and failure as a zolk_error_t that the
 * caller must free, so results are compared with nullptr or passed through CodeAndFree. The tests
 * also look straight into the objects' fields, which shows what a call stored and not just what it
 * returned. Requests and the heap-made response go back through the interface's own free
 * functions.
 */
#include "agentcore/zolk_api.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testsupport/environment.h"

namespace {

using ZirnelClient::kZolkNullArgument;

// Reduces an error to its code and releases it, so a whole table of calls can be checked in one
// loop. The code and message are read before the free, because the error is gone afterwards.
int CodeAndFree(zolk_error_t* error)
{
    // Null means the call succeeded, reported as 0, so a call that should have been refused but
    // was not shows up in the comparison.
    if (error == nullptr)
        return 0;
    const int code = error->code;
    EXPECT_STREQ(error->message, "A null pointer was passed as an argument");
    zolk_error_free(error);
    return code;
}

TEST(ZolkApiObjectsTest, NullPointerArgumentsAreRefusedWithCodeOne)
{
    // A null body with length 0 is accepted here, while the table below pairs the same null body
    // with length 5 and expects a refusal.
    zolk_request_t* request = nullptr;
    ASSERT_EQ(zolk_request_new("GET", "/x", nullptr, 0, &request), nullptr);
    zolk_response_t response;
    int status = 0;
    auto header = [](const char*, const char*, void*) {};
    auto body = [](const void*, uint32_t, void*) {};

    // The calls run while the array is being initialised, in the order listed, and the loop then
    // only inspects their errors. The progress entry passes a null callback too, but a null
    // callback is allowed, so its refusal must come from the null request.
    const std::pair<const char*, zolk_error_t*> calls[] = {
        {"request_new method", zolk_request_new(nullptr, "/x", nullptr, 0, &request)},
        {"request_new path", zolk_request_new("GET", nullptr, nullptr, 0, &request)},
        {"request_new result", zolk_request_new("GET", "/x", nullptr, 0, nullptr)},
        // A body pointer of nothing with a length would be read past its end.
        {"request_new null body with length", zolk_request_new("POST", "/x", nullptr, 5, &request)},
        {"add_header request", zolk_request_add_header(nullptr, "A", "b")},
        {"add_header name", zolk_request_add_header(request, nullptr, "b")},
        {"add_header value", zolk_request_add_header(request, "A", nullptr)},
        {"progress request", zolk_request_set_progress_callback(nullptr, nullptr, nullptr)},
        {"request_free", zolk_request_free(nullptr)},
        {"get_status response", zolk_response_get_status(nullptr, &status)},
        {"get_status status", zolk_response_get_status(&response, nullptr)},
        {"for_each_header response", zolk_response_for_each_header(nullptr, header, nullptr)},
        {"for_each_header callback", zolk_response_for_each_header(&response, nullptr, nullptr)},
        {"read_body response", zolk_response_read_body(nullptr, body, nullptr)},
        {"read_body callback", zolk_response_read_body(&response, nullptr, nullptr)},
        {"response_free", zolk_response_free(nullptr)},
        {"key_pair_free", zolk_key_pair_free(nullptr)},
        {"set_unit_name", zolk_set_unit_name(nullptr)},
    };
    for (const auto& [name, error] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CodeAndFree(error), kZolkNullArgument);
    }
    // The earlier request is untouched by the refused calls.
    EXPECT_TRUE(request->headerLines.empty());
    EXPECT_EQ(zolk_request_free(request), nullptr);
    EXPECT_FALSE(zolk_error_free(nullptr));
}

// The source strings are overwritten after the request is made, so a request that merely kept the
// pointers would show the changed text.
TEST(ZolkApiObjectsTest, RequestKeepsCopiesOfItsParts)
{
    std::string method = "POST";
    std::string path = "/api/x?a=1";
    // The explicit length 3 keeps the zero byte and the b; without it the string would end after
    // the a.
    std::string body("a\0b", 3);
    zolk_request_t* request = nullptr;
    ASSERT_EQ(zolk_request_new(method.c_str(), path.c_str(), body.data(), 3, &request), nullptr);
    method = "XXXX";
    path = "/changed";
    body = "zzz";
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/api/x?a=1");
    EXPECT_EQ(request->body, std::string("a\0b", 3));

    // Repeated names are separate lines, in the order added.
    ASSERT_EQ(zolk_request_add_header(request, "X-A", "1"), nullptr);
    ASSERT_EQ(zolk_request_add_header(request, "X-A", "2"), nullptr);
    EXPECT_EQ(request->headerLines, (std::vector<std::string>{"X-A: 1", "X-A: 2"}));

    int marker = 0;
    auto progress = [](uint32_t, uint32_t, uint32_t, uint32_t, uint8_t*, uintptr_t) {};
    ASSERT_EQ(zolk_request_set_progress_callback(request, progress, &marker), nullptr);
    EXPECT_EQ(request->progressUser, reinterpret_cast<uintptr_t>(&marker));
    // A null callback clears the earlier one, and the stored user value falls back to 0 with it.
    ASSERT_EQ(zolk_request_set_progress_callback(request, nullptr, nullptr), nullptr);
    EXPECT_EQ(request->progress, nullptr);
    EXPECT_EQ(request->progressUser, 0u);
    EXPECT_EQ(zolk_request_free(request), nullptr);

    // A body pointer with length 0 is an empty body.
    ASSERT_EQ(zolk_request_new("GET", "/", "ignored", 0, &request), nullptr);
    // None of the seven characters of the body text are taken, because the length decides and not
    // the terminator.
    EXPECT_TRUE(request->body.empty());
    EXPECT_EQ(zolk_request_free(request), nullptr);
}

TEST(ZolkApiObjectsTest, ResponseHandsOutStatusHeadersAndBody)
{
    // Made with new because zolk_response_free releases it at the end of the test.
    auto* response = new zolk_response_t;
    response->status = 404;
    response->headerLines = {"HTTP/1.1 404 Not Found", "Content-Type: application/json", "X-Empty: ", "NoColon",
                             "Tight:value", ""};
    int status = 0;
    ASSERT_EQ(zolk_response_get_status(response, &status), nullptr);
    EXPECT_EQ(status, 404);

    std::vector<std::pair<std::string, std::string>> headers;
    // A lambda without captures converts to a plain function pointer, so the vector has to travel
    // through the user argument.
    auto collect = [](const char* name, const char* value, void* user) {
        static_cast<std::vector<std::pair<std::string, std::string>>*>(user)->emplace_back(name, value);
    };
    ASSERT_EQ(zolk_response_for_each_header(response, collect, &headers), nullptr);
    // The status line's colon-less text is skipped; an empty value is a
    // field, and a value glued to its colon keeps its first character.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "application/json"}, {"X-Empty", ""}, {"Tight", "value"}};
    EXPECT_EQ(headers, expected);

    struct Calls {
        int count = 0;
        std::string bytes;
    } calls;
    auto body = [](const void* data, uint32_t length, void* user) {
        auto* seen = static_cast<Calls*>(user);
        ++seen->count;
        // Assigning by length keeps zero bytes, and it replaces the earlier bytes, so the second
        // reading is not appended to the first.
        seen->bytes.assign(static_cast<const char*>(data), length);
    };
    ASSERT_EQ(zolk_response_read_body(response, body, &calls), nullptr);
    // An empty body still produces one callback, with length 0. The second reading raises the
    // count to 2, which shows that each body arrives in a single piece.
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.bytes, "");
    response->body = std::string("{\"a\":\0}", 7);
    ASSERT_EQ(zolk_response_read_body(response, body, &calls), nullptr);
    EXPECT_EQ(calls.count, 2);
    EXPECT_EQ(calls.bytes, std::string("{\"a\":\0}", 7));
    EXPECT_EQ(zolk_response_free(response), nullptr);
}

TEST(ZolkApiObjectsTest, ServerlessIsOneNumericReading)
{
    // The leading number decides: 12abc reads as 12 and is on, whereas 0x1 stops at the x, reads
    // as 0 and is off. Any nonzero number counts, so -1 is on, and text without a number is off
    // like an unset variable.
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"12abc", true}, {" 7", true}, {"-1", true}, {"0", false},
        {"00", false}, {"", false}, {"abc", false}, {"0x1", false}, {nullptr, false},
    };
    for (const auto& [value, serverless] : cases) {
        SCOPED_TRACE(value != nullptr ? value : "(unset)");
        testsupport::ScopedEnvironment environment("ZOLK_SERVERLESS", value);
        EXPECT_EQ(ZirnelClient::IsServerlessRequested(), serverless);
    }
}

}  // namespace
