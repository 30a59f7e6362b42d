// Fault injection for the tests: libcurl's constructors can be made to fail.
// The test binary defines curl_easy_init and curl_share_init itself (they
// forward to libcurl unless a flag is set), which takes precedence over the
// shared library for every caller inside the binary; the Windows build links
// libcurl statically and wraps the two at link time instead.
#pragma once

#include <atomic>

namespace nettest {

extern std::atomic<bool> failCurlEasyInit;
extern std::atomic<bool> failCurlShareInit;

// Sets a flag for a scope.
class ScopedFault {
public:
    explicit ScopedFault(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~ScopedFault() { flag_ = false; }
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace nettest
