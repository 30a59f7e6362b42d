#include "page_prefetcher.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace Http::Curl::CurlDetails {

std::unique_ptr<PagePrefetcher> PagePrefetcher::Start(void* begin, size_t length, BringIn bringIn)
{
    std::unique_ptr<PagePrefetcher> prefetcher(new PagePrefetcher(begin, length, std::move(bringIn)));
    try {
        for (std::thread& worker : prefetcher->workers_)
            worker = std::thread([raw = prefetcher.get()] { raw->Run(); });
    } catch (const std::system_error&) {
        return nullptr;  // the destructor stops the workers already started
    }
    return prefetcher;
}

PagePrefetcher::PagePrefetcher(void* begin, size_t length, BringIn bringIn)
    : begin_(static_cast<char*>(begin)), length_(length), bringIn_(std::move(bringIn))
{
}

PagePrefetcher::~PagePrefetcher()
{
    written_.store(kStopped, std::memory_order_release);
    written_.notify_all();
    for (std::thread& worker : workers_) {
        if (worker.joinable())
            worker.join();
    }
}

void PagePrefetcher::Advance(size_t written)
{
    written = std::min(written, length_);
    written_.store(written, std::memory_order_release);
    // A waiting worker needs the writer to move a chunk before it can go on,
    // so waking the workers more often would only cost system calls.
    if (written - lastNotified_ >= kChunk) {
        lastNotified_ = written;
        written_.notify_all();
    }
}

bool PagePrefetcher::BringInPages(void* address, size_t length)
{
    // Windows 8 and later only: looked up when first needed, so the program
    // still starts on Windows 7, where pages are simply not brought in ahead.
    struct RangeEntry {
        PVOID virtualAddress;
        SIZE_T numberOfBytes;
    };
    using Prefetch = BOOL(WINAPI*)(HANDLE, ULONG_PTR, RangeEntry*, ULONG);
    static const Prefetch prefetch = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        return kernel == nullptr ? nullptr
                                 : reinterpret_cast<Prefetch>(reinterpret_cast<void (*)()>(
                                       ::GetProcAddress(kernel, "PrefetchVirtualMemory")));
    }();
    if (prefetch == nullptr)
        return false;
    RangeEntry range{address, length};
    return prefetch(::GetCurrentProcess(), 1, &range, 0) != FALSE;
}

bool PagePrefetcher::Claim(size_t& offset, size_t& count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const size_t written = written_.load(std::memory_order_acquire);
        if (written == kStopped || failed_)
            return false;
        if (written >= next_)
            next_ = written + kChunk;  // overtaken: leave the writer a chunk of room again
        if (next_ >= length_)
            return false;
        count = std::min(kChunk, length_ - next_);
        if (next_ + count <= written + kMaxLead)
            break;
        lock.unlock();
        written_.wait(written, std::memory_order_acquire);
        lock.lock();
    }
    offset = next_;
    next_ += count;
    return true;
}

void PagePrefetcher::Run()
{
    try {
        size_t offset = 0;
        size_t count = 0;
        while (Claim(offset, count)) {
            if (!bringIn_(begin_ + offset, count)) {
                std::lock_guard<std::mutex> lock(mutex_);
                failed_ = true;
                return;
            }
        }
    } catch (...) {
        // Prefetching only changes how fast the buffer fills: a failure here
        // leaves the writer to fault the pages in itself.
    }
}

}  // namespace Http::Curl::CurlDetails
