// A thin object interface over one libcurl easy handle, for callers that
// drive libcurl themselves and want to own and share the handle through a
// pointer to an abstract class. Every operation forwards to the libcurl
// function on the owned handle and returns libcurl's CURLcode unchanged.
//
// A handle is used by one thread at a time, as libcurl requires.
#pragma once

#include <cstdint>
#include <memory>

#include <curl/curl.h>

#include "foundation/non_copyable.h"

namespace CurlFile {

// Owns one easy handle. The constructor throws Common::Error 0x2470007
// "Failed to initialize curl handle" when libcurl cannot make one, so an
// object always holds a usable handle.
class CurlHandle : public Common::NonCopyable {
public:
    CurlHandle();
    ~CurlHandle() override;
    CURL* Get() const { return handle_; }

private:
    CURL* handle_ = nullptr;
};

class CurlEasy : public Common::NonCopyable {
public:
    // Long options take the value as a long, curl_off_t options (the *_LARGE
    // family) all 64 bits.
    virtual CURLcode SetOption(CURLoption option, int64_t value) = 0;
    // A callback function or a data pointer.
    virtual CURLcode SetOption(CURLoption option, void* pointer) = 0;
    virtual CURLcode SetOption(CURLoption option, const char* text) = 0;
    virtual CURLcode GetInfo(CURLINFO info, double* value) = 0;
    virtual CURLcode GetInfo(CURLINFO info, curl_slist** list) = 0;
    virtual CURLcode GetInfo(CURLINFO info, char** text) = 0;
    virtual CURLcode GetInfo(CURLINFO info, long* value) = 0;
    virtual CURLcode Perform() = 0;
};

class CurlEasyImpl : public CurlEasy {
public:
    // Throws Common::Error 0x2470007 when no easy handle can be made.
    CurlEasyImpl();

    CURLcode SetOption(CURLoption option, int64_t value) override;
    CURLcode SetOption(CURLoption option, void* pointer) override;
    CURLcode SetOption(CURLoption option, const char* text) override;
    CURLcode GetInfo(CURLINFO info, double* value) override;
    CURLcode GetInfo(CURLINFO info, curl_slist** list) override;
    CURLcode GetInfo(CURLINFO info, char** text) override;
    CURLcode GetInfo(CURLINFO info, long* value) override;
    CURLcode Perform() override;

private:
    std::shared_ptr<CurlHandle> handle_;
};

}  // namespace CurlFile
