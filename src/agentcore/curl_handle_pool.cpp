/*
 * Lends out reusable cURL handles, up to a maximum at a time. A handle the pool knows sits in one
 * of three lists under one mutex: idle, borrowed or forgotten. Borrow moves it from idle to
 * borrowed and GiveBack moves it back; Reset turns the borrowed ones into forgotten ones, which
 * are never lent again. Lending stops until each forgotten handle is reported once, through
 * GiveBack or AbortIfForgotten.
 */
#include "agentcore/curl_handle_pool.h"

#include <algorithm>
#include <new>

#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"

namespace {

// Runs when the last holder lets go, which may be a borrower after the pool has dropped its share.
void CleanUpHandle(CURL* handle)
{
    curl_easy_cleanup(handle);
    ZirnelClient::ZolkLog(ZirnelClient::kZolkLogDebug, "cURL's handle is cleaned up");
}

std::vector<ZirnelClient::CurlHandle>::iterator Find(std::vector<ZirnelClient::CurlHandle>& list,
                                                      const ZirnelClient::CurlHandle& handle)
{
    return std::find(list.begin(), list.end(), handle);
}

}  // namespace

ZirnelClient::CurlHandlePool::CurlHandlePool(uint16_t maxBorrowed) : maxBorrowed_(maxBorrowed) {}

ZirnelClient::CurlHandle ZirnelClient::CurlHandlePool::Borrow()
{
    std::unique_lock lock(mutex_);
    // Both conditions are tested anew after each wake-up: a borrower woken by Reset has capacity
    // but must now wait for the forgotten handles.
    for (;;) {
        if (borrowed_.size() >= maxBorrowed_)
            capacity_.wait(lock);
        else if (!forgotten_.empty())
            resetDone_.wait(lock);
        else
            break;
    }
    if (idle_.empty()) {
        CURL* raw = curl_easy_init();
        if (raw == nullptr)
            throw std::bad_alloc();
        idle_.emplace_back(raw, &CleanUpHandle);
        ZolkLog(kZolkLogDebug, "new cURL handle is created");
    }
    // The handle returned last goes out first.
    borrowed_.push_back(std::move(idle_.back()));
    idle_.pop_back();
    return borrowed_.back();
}

void ZirnelClient::CurlHandlePool::GiveBack(const CurlHandle& handle)
{
    std::unique_lock lock(mutex_);
    const auto lent = Find(borrowed_, handle);
    if (lent != borrowed_.end()) {
        idle_.push_back(std::move(*lent));
        borrowed_.erase(lent);
        lock.unlock();
        capacity_.notify_one();
        return;
    }
    const auto forgotten = Find(forgotten_, handle);
    if (forgotten != forgotten_.end()) {
        // A request that was in flight at the reset and ended well: counted
        // like one that failed, or the reset would never end.
        ForgottenDone(forgotten);
        return;
    }
    lock.unlock();
    ZolkLog(kZolkLogError, "an attempt to put back a cURL's handle which wasn't borrowed");
}

// Idle handles stay and can be lent once the reset is over.
void ZirnelClient::CurlHandlePool::Reset()
{
    std::lock_guard lock(mutex_);
    for (CurlHandle& handle : borrowed_)
        forgotten_.push_back(std::move(handle));
    borrowed_.clear();
    // Borrowers waiting for capacity now wait for the reset instead.
    capacity_.notify_all();
}

bool ZirnelClient::CurlHandlePool::AbortIfForgotten(const CurlHandle& handle)
{
    std::lock_guard lock(mutex_);
    const auto forgotten = Find(forgotten_, handle);
    if (forgotten == forgotten_.end())
        return false;
    ForgottenDone(forgotten);
    return true;
}

void ZirnelClient::CurlHandlePool::ForgottenDone(std::vector<CurlHandle>::iterator at)
{
    forgotten_.erase(at);
    // Wakes all waiters, since several may now fit under the maximum.
    if (forgotten_.empty())
        resetDone_.notify_all();
}

size_t ZirnelClient::CurlHandlePool::IdleCount() const
{
    std::lock_guard lock(mutex_);
    return idle_.size();
}

size_t ZirnelClient::CurlHandlePool::BorrowedCount() const
{
    std::lock_guard lock(mutex_);
    return borrowed_.size();
}

uint32_t ZirnelClient::CurlHandlePool::ResetCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(forgotten_.size());
}
