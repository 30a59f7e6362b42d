// Thread-local storage slots and the executable's TLS callbacks.
//
// A thread's values live in a block made on its first TlsSetValue. A POSIX
// key with that block as its value runs the detach step when a thread that
// the stand-in did not make ends; threads made by CreateThread/_beginthreadex
// run it themselves before their handle is signalled.
#include "win32/thread_state.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

extern "C" {
// Bounds of the callback section, made by the linker when some object file
// puts a callback there; null otherwise.
extern const PIMAGE_TLS_CALLBACK __start_winsim_tls_callbacks[] __attribute__((weak));
extern const PIMAGE_TLS_CALLBACK __stop_winsim_tls_callbacks[] __attribute__((weak));
}

namespace {

constexpr DWORD kSlots = 1088;

struct Slot {
    void* value;
    uint32_t generation;
};

struct Block {
    Slot slots[kSlots];
};

struct SlotTable {
    std::mutex lock;
    bool used[kSlots] = {};
    // Bumped when a slot is handed out and when it is freed: a value stored
    // under another generation reads as null.
    std::atomic<uint32_t> generation[kSlots] = {};
};

SlotTable& Table()
{
    static SlotTable* table = new SlotTable;  // used by threads ending after exit began
    return *table;
}

constinit thread_local Block* t_block = nullptr;
constinit thread_local bool t_detached = false;

pthread_key_t g_key;
std::once_flag g_keyOnce;

void RunCallbacks(DWORD reason)
{
    if (__start_winsim_tls_callbacks == nullptr || __stop_winsim_tls_callbacks == nullptr)
        return;
    for (const PIMAGE_TLS_CALLBACK* callback = __start_winsim_tls_callbacks; callback != __stop_winsim_tls_callbacks;
         ++callback) {
        if (*callback != nullptr)
            (*callback)(nullptr, reason, nullptr);
    }
}

void FreeBlock()
{
    delete t_block;
    t_block = nullptr;
    pthread_setspecific(g_key, nullptr);
}

void OnKeyDestroyed(void*)
{
    // The key's value is already cleared here: putting it back (a callback
    // that sets a value) would bring this back once more, which the detached
    // flag turns into a plain free.
    winsim::DetachThreadLocals();
}

Block* BlockForWriting()
{
    if (t_block != nullptr)
        return t_block;
    std::call_once(g_keyOnce, [] { pthread_key_create(&g_key, &OnKeyDestroyed); });
    t_block = new Block{};
    pthread_setspecific(g_key, t_block);
    return t_block;
}

// The thread that ends the process detaches as the process.
struct ProcessDetach {
    ~ProcessDetach() { RunCallbacks(DLL_PROCESS_DETACH); }
} g_processDetach;

}  // namespace

void winsim::DetachThreadLocals()
{
    if (!t_detached) {
        t_detached = true;
        RunCallbacks(DLL_THREAD_DETACH);
    }
    if (t_block != nullptr)
        FreeBlock();
}

DWORD WINAPI TlsAlloc()
{
    SlotTable& table = Table();
    winsim::NoSuspendScope noSuspend;
    std::lock_guard lock(table.lock);
    for (DWORD index = 0; index < kSlots; ++index) {
        if (!table.used[index]) {
            table.used[index] = true;
            table.generation[index].fetch_add(1);
            return index;
        }
    }
    ::SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD index)
{
    SlotTable& table = Table();
    winsim::NoSuspendScope noSuspend;
    std::lock_guard lock(table.lock);
    if (index >= kSlots || !table.used[index]) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    table.used[index] = false;
    table.generation[index].fetch_add(1);
    return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD index)
{
    if (index >= kSlots) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ::SetLastError(ERROR_SUCCESS);
    if (t_block == nullptr)
        return nullptr;
    const Slot& slot = t_block->slots[index];
    return slot.generation == Table().generation[index].load() ? slot.value : nullptr;
}

BOOL WINAPI TlsSetValue(DWORD index, LPVOID value)
{
    if (index >= kSlots) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (value == nullptr && t_block == nullptr)
        return TRUE;  // every slot of a thread without a block reads null already
    Slot& slot = BlockForWriting()->slots[index];
    slot.value = value;
    slot.generation = Table().generation[index].load();
    return TRUE;
}
