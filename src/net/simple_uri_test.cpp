#include "net/simple_uri.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UriCase {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* query;
};

TEST(SimpleUriTest, SplitsSchemeAuthorityPathAndQuery)
{
    const UriCase cases[] = {
        {"https://cloud.example:9877/api/x?a=1&b=2", "https", "cloud.example", 9877, "/api/x", "a=1&b=2"},
        {"https://cloud.example/base", "https", "cloud.example", 0, "/base", ""},
        {"tcp://10.0.0.5:7777", "tcp", "10.0.0.5", 7777, "", ""},
        {"host.local:443", "", "host.local", 443, "", ""},
        {"host.local?x=1", "", "host.local", 0, "", "x=1"},
        // A colon that does not start "://" is no scheme: the text is all authority.
        {"mailto:someone", "", "mailto", 0, "", ""},
        // The port is read as atoi reads it: leading digits, else 0.
        {"http://h:12ab/p", "http", "h", 12, "/p", ""},
        {"http://h:/p", "http", "h", 0, "/p", ""},
        {"http://h:x/p", "http", "h", 0, "/p", ""},
        // Beyond 32 bits the number is clamped, not undefined.
        {"http://h:99999999999/p", "http", "h", 2147483647, "/p", ""},
        // User and password stay in the host.
        {"http://u:pw@h:81/", "http", "u", 0, "/", ""},
        // A "/" inside the query does not end the authority.
        {"http://h:8080?next=/a/b", "http", "h", 8080, "", "next=/a/b"},
        {"", "", "", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Http::SimpleUri uri(c.text);
        EXPECT_EQ(uri.GetScheme(), c.scheme);
        EXPECT_EQ(uri.GetAuthority().host, c.host);
        EXPECT_EQ(uri.GetAuthority().port, c.port);
        EXPECT_EQ(uri.GetPath(), c.path);
        EXPECT_EQ(uri.GetQuery(), c.query);
        EXPECT_TRUE(uri.GetAuthority().user.empty());
        EXPECT_TRUE(uri.GetAuthority().password.empty());
    }
}

}  // namespace
