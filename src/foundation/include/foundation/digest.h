// Message digests.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

namespace Common {

// The MD5 digest of RFC 1321. Not for security: it derives stable names.
// A new object is ready for Update; Final wipes the state, and Init starts a
// new digest. Misuse (Update or Final after Final without Init) is reported
// as a failed assertion and answered with false (Final then writes zeros).
class Md5 {
public:
    static constexpr size_t kDigestSize = 16;

    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    bool Init();
    bool Update(const void* bytes, size_t length);
    bool Final(uint8_t (&digest)[kDigestSize]);

private:
    evp_md_ctx_st* context_;
    bool started_ = false;
};

}  // namespace Common
