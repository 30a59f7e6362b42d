// A pool of libcurl easy handles for the connection to the agent core.
//
// Handles are made on demand, lent to one request at a time and kept for
// reuse (most recently returned first), so that libcurl's open connections
// and caches carry over from request to request. At most `maxBorrowed`
// handles are lent at once; a further borrower waits until one comes back.
//
// Reset forgets every lent handle: no handle is lent again until each
// forgotten one has been accounted for, either because its transfer failed
// (AbortIfForgotten) or because it came back (GiveBack), which then drops it
// instead of keeping it. A handle is cleaned up when its last holder lets go.
//
// Every member is safe to call from any thread.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ZirnelClient {

using CurlHandle = std::shared_ptr<CURL>;

class CurlHandlePool {
public:
    explicit CurlHandlePool(uint16_t maxBorrowed);
    CurlHandlePool(const CurlHandlePool&) = delete;
    CurlHandlePool& operator=(const CurlHandlePool&) = delete;

    // Waits while `maxBorrowed` handles are lent and while a reset is under
    // way. Throws std::bad_alloc when libcurl cannot make a handle.
    CurlHandle Borrow();

    // Takes back a lent handle for reuse. A handle that a reset forgot is
    // dropped and counted; any other handle not lent is logged and ignored.
    void GiveBack(const CurlHandle& handle);

    // Forgets the lent handles (their holders keep them alive).
    void Reset();

    // For a transfer that failed on `handle`: true when a reset had forgotten
    // the handle, which is then accounted for (the caller does not give it
    // back).
    bool AbortIfForgotten(const CurlHandle& handle);

    size_t IdleCount() const;
    size_t BorrowedCount() const;
    uint32_t ResetCount() const;

private:
    // Under mutex_: one forgotten handle accounted for.
    void ForgottenDone(std::vector<CurlHandle>::iterator at);

    const uint16_t maxBorrowed_;
    mutable std::mutex mutex_;
    std::vector<CurlHandle> idle_;      // the back is the most recently returned
    std::vector<CurlHandle> borrowed_;
    std::vector<CurlHandle> forgotten_;  // lent before the reset under way
    std::condition_variable capacity_;
    std::condition_variable resetDone_;
};

}  // namespace ZirnelClient
