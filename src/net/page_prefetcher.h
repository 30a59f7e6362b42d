// Brings the pages of a large receive buffer into memory on a thread of its
// own, a little ahead of the code that fills it. Filling fresh memory page by
// page costs about as much as receiving the same bytes over a fast link;
// done beside the transfer, the two overlap instead of adding up.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <array>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/non_copyable.h"

namespace Http::Curl::CurlDetails {

class PagePrefetcher : Common::NonCopyable {
public:
    // Brings [address, address + length) into memory without changing what it
    // holds; false when it cannot, which ends the prefetching.
    using BringIn = std::function<bool(void* address, size_t length)>;

    // One thread brings pages in at about the rate of a fast loopback
    // transfer; two keep ahead of it.
    static constexpr size_t kWorkers = 2;
    // Bytes brought in by one call.
    static constexpr size_t kChunk = size_t{1} << 20;
    // How far past the writer pages are brought in: a body that stops short
    // of its announced size never costs more memory than this beyond its data.
    static constexpr size_t kMaxLead = size_t{4} << 20;

    // Starts prefetching [begin, begin + length), the buffer's reserved room;
    // null when its threads cannot be started (the transfer then simply goes
    // on without it).
    static std::unique_ptr<PagePrefetcher> Start(void* begin, size_t length, BringIn bringIn = BringInPages);
    // Stops and waits for the thread: afterwards the buffer may move or go.
    ~PagePrefetcher();

    // The writer has filled the first `written` bytes. A writer that overtakes
    // the prefetching is given one chunk of room before it goes on, so the
    // two do not fault the same pages.
    void Advance(size_t written);

    // The system's page prefetch for this process.
    static bool BringInPages(void* address, size_t length);

private:
    PagePrefetcher(void* begin, size_t length, BringIn bringIn);
    // The next chunk for a worker: false when there is none left (the end,
    // a stop or a failure); waits while the chunk would be past the lead.
    bool Claim(size_t& offset, size_t& count);
    void Run();

    static constexpr size_t kStopped = ~size_t{0};

    char* begin_;
    size_t length_;
    BringIn bringIn_;
    std::atomic<size_t> written_{0};
    size_t lastNotified_ = 0;  // the writer's own
    std::mutex mutex_;
    size_t next_ = kChunk;  // the first chunk is the writer's: both would fault the same pages
    bool failed_ = false;
    std::array<std::thread, kWorkers> workers_;
};

}  // namespace Http::Curl::CurlDetails
