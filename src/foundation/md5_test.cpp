/*
 * Checks the MD5 class against known digests and checks how it is reused and misused. The
 * parameterized suite hashes each message whole, then again with the same object in fragments of 1
 * to 17 bytes, calling Init before each run because Final ends one. The other tests cover Init in
 * mid-message, digest bytes read as a GUID, and the reports made by calls after Final. That last
 * test changes the assertion settings for the process, so it clears them before it ends.
 */
#include "foundation/digest.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/guid.h"
#include "foundation/safe_assert.h"

namespace {

std::string Hex(const uint8_t (&digest)[Common::Md5::kDigestSize])
{
    std::string text;
    // Two hex digits and the terminating NUL.
    char pair[3];
    for (uint8_t byte : digest) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        text += pair;
    }
    return text;
}

struct Md5Case {
    const char* name;
    std::string message;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Md5Case kRfc1321Cases[] = {
    {"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"A", "a", "0cc175b9c0f1b6a831c399e269772661"},
    {"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"MessageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"Alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"Alphanumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"Digits", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

class Md5Rfc1321 : public ::testing::TestWithParam<Md5Case> {};

TEST_P(Md5Rfc1321, MatchesInOneFragmentAndInAnySplit)
{
    const Md5Case& c = GetParam();
    Common::Md5 md5;
    uint8_t digest[Common::Md5::kDigestSize];
    ASSERT_TRUE(md5.Update(c.message.data(), c.message.size()));
    ASSERT_TRUE(md5.Final(digest));
    EXPECT_EQ(Hex(digest), c.digest);
    // The same object again after Init, fed in fragments of every size.
    for (size_t fragment = 1; fragment <= 17; ++fragment) {
        SCOPED_TRACE(fragment);
        ASSERT_TRUE(md5.Init());
        // The last fragment is cut to what is left: 14 bytes in fragments of 5 go in as 5, 5 and
        // 4. For the empty message the loop does not run, and Final directly follows Init.
        for (size_t at = 0; at < c.message.size(); at += fragment)
            ASSERT_TRUE(md5.Update(c.message.data() + at, std::min(fragment, c.message.size() - at)));
        ASSERT_TRUE(md5.Final(digest));
        EXPECT_EQ(Hex(digest), c.digest);
    }
}

INSTANTIATE_TEST_SUITE_P(All, Md5Rfc1321, ::testing::ValuesIn(kRfc1321Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Md5, InitDiscardsWhatWasFedBefore)
{
    Common::Md5 md5;
    ASSERT_TRUE(md5.Update("noise", 5));
    ASSERT_TRUE(md5.Init());
    ASSERT_TRUE(md5.Update("abc", 3));
    uint8_t digest[Common::Md5::kDigestSize];
    ASSERT_TRUE(md5.Final(digest));
    EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, DigestReadAsGuidText)
{
    // Stable identifiers are the 16 digest bytes laid over a GUID.
    Common::Md5 md5;
    ASSERT_TRUE(md5.Update("abc", 3));
    uint8_t digest[Common::Md5::kDigestSize];
    ASSERT_TRUE(md5.Final(digest));
    // The first three GUID fields are little-endian integers, so the digest bytes 90 01 50 98
    // print as 98500190, while the last eight bytes keep their order.
    GUID guid{};
    std::memcpy(&guid, digest, sizeof(guid));
    EXPECT_EQ(Common::GuidToString(guid), "98500190-D23C-B04F-D696-3F7D28E17F72");
}

TEST(Md5, UseAfterFinalWithoutInitIsReported)
{
    std::vector<std::string> reports;
    // The callback has no captures and so cannot name the local vector; it reaches it through this
    // static pointer.
    static std::vector<std::string>* sink = nullptr;
    sink = &reports;
    SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", "event");
    Common::Detail::ResetSafeAssertSettings();
    Common::SetSafeAssertEventCallback([](int, int, int, const char* text) { sink->push_back(text); });

    Common::Md5 md5;
    uint8_t digest[Common::Md5::kDigestSize];
    ASSERT_TRUE(md5.Final(digest));
    EXPECT_FALSE(md5.Update("abc", 3));
    // Filling the buffer first shows that the zeros expected below were written by the failing
    // Final.
    std::memset(digest, 0xAA, sizeof(digest));
    EXPECT_FALSE(md5.Final(digest));
    EXPECT_EQ(Hex(digest), std::string(32, '0'));
    EXPECT_EQ(reports.size(), 2u);

    // The callback goes before the local vector it writes to does.
    Common::SetSafeAssertEventCallback(nullptr);
    SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", nullptr);
    Common::Detail::ResetSafeAssertSettings();
    ASSERT_TRUE(md5.Init());
    ASSERT_TRUE(md5.Final(digest));
    EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
