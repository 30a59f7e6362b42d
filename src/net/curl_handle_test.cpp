/*
 * Runs the easy-handle wrapper against a local HTTP peer and makes handle creation fail on demand.
 * The replaced libcurl constructors look at the two flags on each call and forward to the real
 * functions while the flags are clear. ScopedFault raises a flag for one scope, so it drops again
 * even when the test leaves early.
 */
#include "net/curl_handle.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <string>
#include <vector>

#include "curl_fault_test.h"
#include "foundation/error.h"
#include "testpeers/http_peer.h"
#include "testpeers/http_peer_fixture.h"

std::atomic<bool> nettest::failCurlEasyInit{false};
std::atomic<bool> nettest::failCurlShareInit{false};

#ifdef _WIN32
// libcurl is linked statically here: the link hands every call of the two
// constructors to these (-Wl,--wrap, see CMakeLists.txt).
extern "C" CURL* __real_curl_easy_init(void);
extern "C" CURLSH* __real_curl_share_init(void);

extern "C" CURL* __wrap_curl_easy_init(void)
{
    return nettest::failCurlEasyInit ? nullptr : __real_curl_easy_init();
}

extern "C" CURLSH* __wrap_curl_share_init(void)
{
    return nettest::failCurlShareInit ? nullptr : __real_curl_share_init();
}
#else
extern "C" CURL* curl_easy_init(void)
{
    using Init = CURL* (*)();
    // RTLD_NEXT finds the definition that follows this binary in the search order. A plain call by
    // name would come back to this function and recurse.
    static const Init real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "curl_easy_init"));
    if (nettest::failCurlEasyInit || real == nullptr)
        return nullptr;
    return real();
}

extern "C" CURLSH* curl_share_init(void)
{
    using Init = CURLSH* (*)();
    static const Init real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "curl_share_init"));
    if (nettest::failCurlShareInit || real == nullptr)
        return nullptr;
    return real();
}
#endif

namespace {

// The whole slice is taken and its full size returned, because libcurl ends a transfer with a
// write error when the count differs.
size_t Collect(char* data, size_t size, size_t count, void* user)
{
    auto* bytes = static_cast<std::vector<unsigned char>*>(user);
    bytes->insert(bytes->end(), data, data + size * count);
    return size * count;
}

class CurlEasyTest : public testpeers::HttpPeerTest<> {
protected:
};

TEST_F(CurlEasyTest, ForwardsOptionsAndInfo)
{
    CurlFile::CurlEasyImpl easy;
    const std::string url = peer_->HttpUrl() + "/bytes?n=5000";
    std::vector<unsigned char> body;
    EXPECT_EQ(easy.SetOption(CURLOPT_URL, url.c_str()), CURLE_OK);
    // The wrapper has no overload for function pointers, so the callback goes through the one for
    // void*.
    EXPECT_EQ(easy.SetOption(CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(&Collect)), CURLE_OK);
    EXPECT_EQ(easy.SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&body)), CURLE_OK);
    // A curl_off_t option: the download resumes at this offset (a range request).
    EXPECT_EQ(easy.SetOption(CURLOPT_RESUME_FROM_LARGE, int64_t{4990}), CURLE_OK);
    // A long option, so both branches of the integer overload are used in this test.
    EXPECT_EQ(easy.SetOption(CURLOPT_LOW_SPEED_LIMIT, int64_t{1}), CURLE_OK);
    ASSERT_EQ(easy.Perform(), CURLE_OK);

    long code = 0;
    EXPECT_EQ(easy.GetInfo(CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
    // Partial content: 5000 bytes resumed at offset 4990 leave the 10 bytes expected below, and
    // body[0] is byte 4990 of the resource.
    EXPECT_EQ(code, 206);
    char* effective = nullptr;
    EXPECT_EQ(easy.GetInfo(CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
    EXPECT_EQ(std::string(effective), url);
    double seconds = 0;
    EXPECT_EQ(easy.GetInfo(CURLINFO_TOTAL_TIME, &seconds), CURLE_OK);
    EXPECT_GT(seconds, 0.0);
    ASSERT_EQ(body.size(), 10u);
    for (size_t i = 0; i < body.size(); ++i)
        EXPECT_EQ(body[i], testpeers::HttpPeer::PatternByte(4990 + i)) << i;
}

TEST_F(CurlEasyTest, ReturnsLibcurlCodesUnchanged)
{
    CurlFile::CurlEasyImpl easy;
    // The number lies beyond the offset range and so goes through the long branch.
    EXPECT_EQ(easy.SetOption(static_cast<CURLoption>(99999), int64_t{1}), CURLE_UNKNOWN_OPTION);
    const std::string url = peer_->HttpUrl() + "/cut?n=100";
    easy.SetOption(CURLOPT_URL, url.c_str());
    std::vector<unsigned char> body;
    easy.SetOption(CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(&Collect));
    easy.SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&body));
    // libcurl gives this code when fewer bytes arrive than the reply announced.
    EXPECT_EQ(easy.Perform(), CURLE_PARTIAL_FILE);
}

TEST(CurlEasy, FailedInitIsAnError)
{
    // Declared outside the try block, so the flag is still set while the wrapper is constructed.
    const nettest::ScopedFault fault(nettest::failCurlEasyInit);
    try {
        CurlFile::CurlEasyImpl easy;
        FAIL() << "a handle without an easy handle was made";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 0x2470007u);
        EXPECT_EQ(error.GetDescription(), L"Failed to initialize curl handle");
    }
}

}  // namespace
