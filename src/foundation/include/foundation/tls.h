// Thread-local storage slots with one per-process clean-up callback: when a
// thread ends while the registered slot holds a non-null value, the callback
// gets that value once and the slot is cleared.
#pragma once

#include <cstdint>

#include <windows.h>

namespace Common {

class Tls {
public:
    static constexpr uint32_t OUT_OF_INDEXES = TLS_OUT_OF_INDEXES;
    using Callback = void (*)(void* value);

    // A new slot, or OUT_OF_INDEXES. With a callback the slot becomes the
    // registered one (replacing an earlier registration, which is reported).
    static uint32_t Alloc(Callback callback = nullptr);
    // Frees the slot (and drops the callback when it is the registered one).
    static bool Free(uint32_t key);
    // The calling thread's value of the slot; null when unset.
    static void* GetValue(uint32_t key);
};

}  // namespace Common
