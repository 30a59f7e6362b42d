/*
 * Compares the escaping and the request bodies with literal expected text, and checks the nonce by
 * its range, its spread and the error raised when the random source fails. That last case depends
 * on the simulated machine and is skipped on real Windows.
 */
#include "token_requests.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "agentcore/zolk_error.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

using namespace ZirnelClient;

TEST(FormEscape, KeepsOnlyUnreservedCharacters)
{
    struct Case {
        const char* name;
        const char* value;
        const char* expected;
    };
    // A blank must become %20 and a plus %2B, because form decoding reads a bare "+" as a blank.
    // The two UTF-8 bytes of one letter are encoded separately.
    const Case cases[] = {
        {"plain", "Az09-._~", "Az09-._~"},
        {"separators", "a&b=c+d", "a%26b%3Dc%2Bd"},
        {"blank", "t1 t2", "t1%20t2"},
        {"percent", "100%", "100%25"},
        {"utf-8", "\xC3\xA9", "%C3%A9"},
        {"slash and colon", "a/b:c", "a%2Fb%3Ac"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormEscape(c.value), c.expected);
    }
}

TEST(TokenRequestBodies, EncodeEachValueAndAddScopeOnlyWhenGiven)
{
    EXPECT_EQ(FormatClientCredentialsBody("id 1", "s&=+", ""),
              "grant_type=client_credentials&client_id=id%201&client_secret=s%26%3D%2B");
    EXPECT_EQ(FormatClientCredentialsBody("id", "s", "t1:r t2:w"),
              "grant_type=client_credentials&client_id=id&client_secret=s&scope=t1%3Ar%20t2%3Aw");
    EXPECT_EQ(FormatTokenExchangeBody("h.p.s", ""),
              "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=h.p.s");
    EXPECT_EQ(FormatTokenExchangeBody("h.p.s", " "),
              "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=h.p.s&scope=%20");
}

TEST(AssertionNonce, StaysInItsRangeAndVaries)
{
    std::set<unsigned> seen;
    for (int i = 0; i < 200; ++i) {
        const unsigned nonce = DrawAssertionNonce();
        ASSERT_GE(nonce, 1u);
        ASSERT_LE(nonce, 65535u);
        seen.insert(nonce);
    }
    // 200 draws from 65535 values give about 0.3 repeated pairs on average (200 * 199 / 2 /
    // 65535); the limit tolerates nine repeats.
    EXPECT_GT(seen.size(), 190u);
}

TEST(AssertionNonce, FailingRandomSourceIsCode7)
{
    if (testsupport::kRealWindows)
        GTEST_SKIP() << "the system's random source cannot be made to fail";
    testsupport::ScopedMachine machine;
    // The temporary stream closes at the end of this statement, so the marker file is complete
    // before the draw. The machine above must still exist at that point.
    std::ofstream(machine.Path("crypt-random-fails")).put('\n');
    try {
        DrawAssertionNonce();
        ADD_FAILURE() << "a nonce was drawn";
    } catch (const ZolkErrorException& error) {
        EXPECT_EQ(error.Code(), kZolkInternalError);
    }
}

}  // namespace
