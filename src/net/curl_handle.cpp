/*
 * Owns one libcurl easy handle and forwards option, info and transfer calls to it. The handle sits
 * behind a shared pointer, so curl_easy_cleanup runs when the last owner lets go. Null is ruled
 * out once, at construction, which is why the forwarding methods use the handle unchecked. They
 * return libcurl's codes as they are.
 */
#include "net/curl_handle.h"

#include "foundation/error.h"
#include "net/http_error.h"

CurlFile::CurlHandle::CurlHandle() : handle_(curl_easy_init())
{
    // Callers look only at the CURLcodes of later calls, which a null handle
    // would turn into a crash or a misleading code: refuse to exist instead.
    if (handle_ == nullptr)
        throw Common::Error(COMMON_LOCATION, Http::kCurlInitErrorCode, "Failed to initialize curl handle");
}

CurlFile::CurlHandle::~CurlHandle()
{
    curl_easy_cleanup(handle_);
}

CurlFile::CurlEasyImpl::CurlEasyImpl() : handle_(std::make_shared<CurlHandle>()) {}

CURLcode CurlFile::CurlEasyImpl::SetOption(CURLoption option, int64_t value)
{
    // curl_easy_setopt is variadic, so the argument must have the width the option's number range
    // implies: CURLOPT_RESUME_FROM_LARGE takes a curl_off_t, CURLOPT_LOW_SPEED_LIMIT a long. Blob
    // options lie above the offset range and are kept out of it.
    if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        return curl_easy_setopt(handle_->Get(), option, static_cast<curl_off_t>(value));
    return curl_easy_setopt(handle_->Get(), option, static_cast<long>(value));
}

CURLcode CurlFile::CurlEasyImpl::SetOption(CURLoption option, void* pointer)
{
    return curl_easy_setopt(handle_->Get(), option, pointer);
}

CURLcode CurlFile::CurlEasyImpl::SetOption(CURLoption option, const char* text)
{
    return curl_easy_setopt(handle_->Get(), option, text);
}

CURLcode CurlFile::CurlEasyImpl::GetInfo(CURLINFO info, double* value)
{
    return curl_easy_getinfo(handle_->Get(), info, value);
}

CURLcode CurlFile::CurlEasyImpl::GetInfo(CURLINFO info, curl_slist** list)
{
    return curl_easy_getinfo(handle_->Get(), info, list);
}

CURLcode CurlFile::CurlEasyImpl::GetInfo(CURLINFO info, char** text)
{
    return curl_easy_getinfo(handle_->Get(), info, text);
}

CURLcode CurlFile::CurlEasyImpl::GetInfo(CURLINFO info, long* value)
{
    return curl_easy_getinfo(handle_->Get(), info, value);
}

CURLcode CurlFile::CurlEasyImpl::Perform()
{
    return curl_easy_perform(handle_->Get());
}
