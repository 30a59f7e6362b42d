#include "page_prefetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Http::Curl::CurlDetails {
namespace {

constexpr size_t kChunk = PagePrefetcher::kChunk;
constexpr size_t kMaxLead = PagePrefetcher::kMaxLead;

// Records the ranges the prefetcher asks for, as offsets into the buffer,
// and lets the test wait until the prefetcher has come to a given offset.
class Recorder {
public:
    explicit Recorder(const char* base, bool succeed = true) : base_(base), succeed_(succeed) {}

    PagePrefetcher::BringIn Function()
    {
        return [this](void* address, size_t length) {
            std::lock_guard<std::mutex> lock(mutex_);
            ranges_.emplace_back(static_cast<size_t>(static_cast<const char*>(address) - base_), length);
            changed_.notify_all();
            return succeed_;
        };
    }

    // Waits (bounded) until the ranges cover everything up to `end`; gives
    // the ranges then.
    std::vector<std::pair<size_t, size_t>> WaitForEnd(size_t end)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            size_t total = 0;
            size_t last = 0;
            for (const auto& [offset, length] : ranges_) {
                total += length;
                last = std::max(last, offset + length);
            }
            return !ranges_.empty() && last >= end && total >= end - Sorted().front().first;
        });
        return Sorted();
    }

    // In address order: the workers ask concurrently.
    std::vector<std::pair<size_t, size_t>> Ranges()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return Sorted();
    }

private:
    std::vector<std::pair<size_t, size_t>> Sorted() const
    {
        auto sorted = ranges_;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    const char* base_;
    bool succeed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<size_t, size_t>> ranges_;
};

// The ranges follow one another without gaps or overlaps from `from` to `to`.
void ExpectContiguous(const std::vector<std::pair<size_t, size_t>>& ranges, size_t from, size_t to)
{
    ASSERT_FALSE(ranges.empty());
    size_t at = from;
    for (const auto& [offset, length] : ranges) {
        EXPECT_EQ(offset, at);
        EXPECT_LE(length, kChunk);
        at = offset + length;
    }
    EXPECT_EQ(at, to);
}

TEST(PagePrefetcher, KeepsAheadOfTheWriterWithinItsLead)
{
    const size_t length = 3 * kMaxLead + kChunk / 2;  // an odd tail
    // Reserved but never touched: the recorder does not bring anything in.
    std::unique_ptr<char[]> buffer(new char[length]);
    Recorder recorder(buffer.get());
    auto prefetcher = PagePrefetcher::Start(buffer.get(), length, recorder.Function());
    ASSERT_NE(prefetcher, nullptr);

    // The writer has not started: the first chunk is left to it, and nothing
    // past the lead is brought in however long the writer stalls.
    ExpectContiguous(recorder.WaitForEnd(kMaxLead), kChunk, kMaxLead);

    // The writer moves on but stays behind what was brought in: the
    // prefetching goes on where it stopped.
    prefetcher->Advance(kMaxLead - kChunk);
    auto ranges = recorder.WaitForEnd(2 * kMaxLead - kChunk);
    ExpectContiguous(ranges, kChunk, 2 * kMaxLead - kChunk);

    // The writer jumps past what was brought in: the prefetcher skips ahead
    // of it instead of touching pages already written, and ends at the
    // buffer's end with a short last chunk.
    prefetcher->Advance(2 * kMaxLead + 3 * kChunk);
    ranges = recorder.WaitForEnd(length);
    prefetcher.reset();
    ranges = recorder.Ranges();
    const auto firstAfterJump = std::find_if(ranges.begin(), ranges.end(),
                                             [](const auto& range) { return range.first >= 2 * kMaxLead; });
    ASSERT_NE(firstAfterJump, ranges.end());
    EXPECT_EQ(firstAfterJump->first, 2 * kMaxLead + 4 * kChunk);
    ExpectContiguous({firstAfterJump, ranges.end()}, 2 * kMaxLead + 4 * kChunk, length);
}

TEST(PagePrefetcher, StopsWhileWaitingForTheWriterAndAfterAFailure)
{
    const size_t length = 4 * kMaxLead;
    std::unique_ptr<char[]> buffer(new char[length]);
    {
        Recorder waiting(buffer.get());
        auto prefetcher = PagePrefetcher::Start(buffer.get(), length, waiting.Function());
        ASSERT_NE(prefetcher, nullptr);
        waiting.WaitForEnd(kMaxLead);
        prefetcher.reset();  // must not hang on the waiting thread
        EXPECT_EQ(waiting.Ranges().back().first + waiting.Ranges().back().second, kMaxLead);
    }
    {
        // A system that cannot prefetch is asked at most once per worker,
        // not once per chunk.
        Recorder failing(buffer.get(), false);
        auto prefetcher = PagePrefetcher::Start(buffer.get(), length, failing.Function());
        ASSERT_NE(prefetcher, nullptr);
        failing.WaitForEnd(2 * kChunk);
        prefetcher->Advance(kMaxLead);
        prefetcher->Advance(2 * kMaxLead);
        prefetcher->Advance(3 * kMaxLead);
        prefetcher.reset();
        EXPECT_GE(failing.Ranges().size(), 1u);
        EXPECT_LE(failing.Ranges().size(), PagePrefetcher::kWorkers);
    }
}

TEST(PagePrefetcher, RealPrefetchBesideAWriterKeepsEveryByte)
{
    // The transport's use: a reserved body filled in receive-sized blocks
    // while the system brings the pages in ahead of it.
    const size_t length = 2 * kMaxLead + 12345;
    std::vector<uint8_t> body;
    body.reserve(length);
    std::vector<uint8_t> block(128 * 1024);
    auto prefetcher = PagePrefetcher::Start(body.data(), body.capacity());
    ASSERT_NE(prefetcher, nullptr);
    for (size_t at = 0; at < length; at += block.size()) {
        const size_t count = std::min(block.size(), length - at);
        for (size_t i = 0; i < count; ++i)
            block[i] = static_cast<uint8_t>((at + i) % 251);
        body.insert(body.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(count));
        prefetcher->Advance(body.size());
    }
    prefetcher.reset();
    ASSERT_EQ(body.size(), length);
    for (size_t i = 0; i < length; ++i) {
        if (body[i] != static_cast<uint8_t>(i % 251)) {
            ADD_FAILURE() << "byte " << i << " changed";
            break;
        }
    }
}

}  // namespace
}  // namespace Http::Curl::CurlDetails
