#include "net/http_request.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpConstants, Texts)
{
    EXPECT_EQ(Http::AuthorizationHeaderName, "Authorization");
    EXPECT_EQ(Http::BasicAuthScheme, "Basic ");
    EXPECT_EQ(Http::ContentTypeHeaderName, "Content-Type");
    EXPECT_EQ(Http::FormUrlEncodedContentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(Http::JsonContentType, "application/json");
}

TEST(HttpValues, NewRequestAndResult)
{
    const Http::Request request;
    EXPECT_TRUE(request.path.empty() && request.headers.empty() && request.body.empty() && request.query.empty());
    EXPECT_FALSE(request.onComplete);
    EXPECT_FALSE(request.onProgress);
    EXPECT_FALSE(request.collectTimings);

    const Http::TransportResult result;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.port, 80);
    EXPECT_EQ(result.totalTime, 0);
    EXPECT_FALSE(result.timings.has_value());
    EXPECT_TRUE(result.headers.empty() && result.body.empty() && result.host.empty());
}

}  // namespace
