#include "page_prefetcher.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace Http::Curl::CurlDetails {

std::unique_ptr<PagePrefetcher> PagePrefetcher::Start(void* begin, size_t length, BringIn bringIn)
{
    try {
        return std::unique_ptr<PagePrefetcher>(new PagePrefetcher(begin, length, std::move(bringIn)));
    } catch (const std::system_error&) {
        return nullptr;
    }
}

PagePrefetcher::PagePrefetcher(void* begin, size_t length, BringIn bringIn)
    : begin_(static_cast<char*>(begin)), length_(length), bringIn_(std::move(bringIn))
{
    thread_ = std::thread([this] { Run(); });
}

PagePrefetcher::~PagePrefetcher()
{
    written_.store(kStopped, std::memory_order_release);
    written_.notify_one();
    thread_.join();
}

void PagePrefetcher::Advance(size_t written)
{
    written = std::min(written, length_);
    written_.store(written, std::memory_order_release);
    // A waiting prefetcher needs the writer to move a chunk before it can go
    // on, so waking it more often would only cost system calls.
    if (written - lastNotified_ >= kChunk) {
        lastNotified_ = written;
        written_.notify_one();
    }
}

bool PagePrefetcher::BringInPages(void* address, size_t length)
{
    WIN32_MEMORY_RANGE_ENTRY range{address, length};
    return ::PrefetchVirtualMemory(::GetCurrentProcess(), 1, &range, 0) != FALSE;
}

void PagePrefetcher::Run()
{
    try {
        // The first chunk is the writer's: both would fault the same pages.
        size_t next = kChunk;
        for (;;) {
            const size_t written = written_.load(std::memory_order_acquire);
            if (written == kStopped)
                return;
            if (written >= next)
                next = written + kChunk;  // overtaken: skip ahead of the writer again
            if (next >= length_)
                return;
            const size_t count = std::min(kChunk, length_ - next);
            if (next + count > written + kMaxLead) {
                written_.wait(written, std::memory_order_acquire);
                continue;
            }
            if (!bringIn_(begin_ + next, count))
                return;
            next += count;
        }
    } catch (...) {
        // Prefetching only changes how fast the buffer fills: a failure here
        // leaves the writer to fault the pages in itself.
    }
}

}  // namespace Http::Curl::CurlDetails
