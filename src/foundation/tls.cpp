#include "foundation/tls.h"

#include "foundation/recursive_lock.h"
#include "foundation/safe_assert.h"

namespace {

// The registered pair; read by ending threads while another thread may
// register or free, so it is kept under a lock that needs no constructor.
Common::RecursiveLock g_lock;
uint32_t g_index = Common::Tls::OUT_OF_INDEXES;
Common::Tls::Callback g_callback = nullptr;

void NTAPI DetachHook(PVOID, DWORD reason, PVOID)
{
    if (reason != DLL_THREAD_DETACH && reason != DLL_PROCESS_DETACH)
        return;
    uint32_t index = Common::Tls::OUT_OF_INDEXES;
    Common::Tls::Callback callback = nullptr;
    {
        Common::RecursiveLockGuard guard(g_lock);
        index = g_index;
        callback = g_callback;
    }
    if (callback == nullptr)
        return;
    if (index == Common::Tls::OUT_OF_INDEXES) {
        Common::AssertionFailed("_Index != Common::Tls::OUT_OF_INDEXES", __FILE__, __LINE__);
        return;
    }
    void* value = ::TlsGetValue(index);
    if (value == nullptr)
        return;
    // Cleared before the call: the value is handed over exactly once, even
    // when the callback ends up here again.
    ::TlsSetValue(index, nullptr);
    callback(value);
}

#if defined(_WIN32)
#define COMMON_TLS_CALLBACK_SECTION ".CRT$XLB"
#else
#define COMMON_TLS_CALLBACK_SECTION WINSIM_TLS_CALLBACK_SECTION
#endif

// The executable's TLS callback: the loader calls it for every thread that
// ends and for the process's end.
__attribute__((section(COMMON_TLS_CALLBACK_SECTION), used)) const PIMAGE_TLS_CALLBACK kDetachHook = &DetachHook;

}  // namespace

uint32_t Common::Tls::Alloc(Callback callback)
{
    const DWORD index = ::TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES || callback == nullptr)
        return index;
    RecursiveLockGuard guard(g_lock);
    if (g_callback != nullptr)
        Common::AssertionFailed("_Callback == 0", __FILE__, __LINE__);
    g_index = index;
    g_callback = callback;
    return index;
}

bool Common::Tls::Free(uint32_t key)
{
    if (key == OUT_OF_INDEXES)
        Common::AssertionFailed("key != Common::Tls::OUT_OF_INDEXES", __FILE__, __LINE__);
    {
        RecursiveLockGuard guard(g_lock);
        if (key == g_index) {
            g_index = OUT_OF_INDEXES;
            g_callback = nullptr;
        }
    }
    return ::TlsFree(key) != FALSE;
}

void* Common::Tls::GetValue(uint32_t key)
{
    if (key == OUT_OF_INDEXES)
        Common::AssertionFailed("key != Common::Tls::OUT_OF_INDEXES", __FILE__, __LINE__);
    return ::TlsGetValue(key);
}
