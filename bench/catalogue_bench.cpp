// Message lookups after the first: an atomic load, an index and a read, with
// no lock and no allocation. The allocation counter proves the latter; a run
// that allocates inside the timed loop is reported as an error.

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Counted per thread, so that other threads of the benchmark runner do not
// show up in a thread's count.
thread_local uint64_t t_allocations = 0;

void* CountedAllocate(std::size_t size)
{
    ++t_allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void RunLookups(benchmark::State& state, const Common::MessageKey* keys, std::size_t count)
{
    Common::GetMessageText(keys[0]);  // the first lookup loads the catalogue
    const uint64_t before = t_allocations;
    std::size_t next = 0;
    for (auto _ : state) {
        const wchar_t* text = Common::GetMessageText(keys[next]);
        benchmark::DoNotOptimize(text);
        next = next + 1 == count ? 0 : next + 1;
    }
    const uint64_t allocations = t_allocations - before;
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0)
        state.SkipWithError("GetMessageText allocated after the first lookup");
}

void BM_GetMessageTextSameKey(benchmark::State& state)
{
    const Common::MessageKey keys[] = {Msg::kSuccess};
    RunLookups(state, keys, 1);
}
BENCHMARK(BM_GetMessageTextSameKey)->ThreadRange(1, 8);

void BM_GetMessageTextVaryingKeys(benchmark::State& state)
{
    const Common::MessageKey keys[] = {Msg::kSuccess, Msg::kError, Msg::kUtf8ToUtf16Failed, Msg::kFileReadFailed,
                                       Msg::kUriBadPercentSymbol};
    RunLookups(state, keys, sizeof(keys) / sizeof(keys[0]));
}
BENCHMARK(BM_GetMessageTextVaryingKeys)->ThreadRange(1, 8);

}  // namespace

void* operator new(std::size_t size)
{
    return CountedAllocate(size);
}

void* operator new[](std::size_t size)
{
    return CountedAllocate(size);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}
