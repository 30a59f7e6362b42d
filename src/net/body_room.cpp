#include "body_room.h"

#include <windows.h>

#include <algorithm>

namespace {

// Brings [address, address + length) of this process into memory; a hint
// only, so a system without the call, or a refusal, changes nothing.
void BringIn(void* address, size_t length)
{
    // Windows 8 and later only: looked up when first needed, so the program
    // still starts on Windows 7, where the pages simply come in as written.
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
        return;
    RangeEntry range{address, length};
    prefetch(::GetCurrentProcess(), 1, &range, 0);
}

}  // namespace

void Http::Curl::CurlDetails::MakeBodyRoom(std::vector<uint8_t>& body, size_t needed, size_t ceiling)
{
    if (needed <= body.capacity())
        return;
    const size_t doubled = body.capacity() > ceiling / 2 ? ceiling : body.capacity() * 2;
    const size_t room = std::max(needed, doubled);
    if (room < kBringInFrom) {
        body.reserve(room);
        return;
    }
    std::vector<uint8_t> larger;
    larger.reserve(room);
    BringIn(larger.data(), larger.capacity());
    larger.insert(larger.end(), body.begin(), body.end());
    body.swap(larger);
}
