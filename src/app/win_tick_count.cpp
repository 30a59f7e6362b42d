// The program's own GetTickCount64 for the compiler's thread library.
//
// The thread library that the program links statically calls GetTickCount64
// through its import slot, and kernel32 has that function only from Windows
// Vista on: an import of it would keep the program from loading at all on
// Windows XP, where it must still start and say that this Windows is not
// supported. The program therefore fills that import slot itself, before the
// linker looks in kernel32's import library: the call goes to kernel32's own
// function where there is one, and otherwise extends GetTickCount's 32-bit
// count by the times it wrapped.
#include <windows.h>

#include <atomic>

namespace {

using TickCount64Function = ULONGLONG(WINAPI*)();

// The 32-bit count wraps every 49.7 days; a call in each such period keeps
// the count right, which the thread library's waits, measured in milliseconds
// to seconds, do.
ULONGLONG WINAPI WrappedTickCount()
{
    static volatile LONG busy = 0;
    static DWORD last = 0;
    static ULONGLONG high = 0;
    while (::InterlockedExchange(&busy, 1) != 0)
        ::Sleep(0);
    const DWORD now = ::GetTickCount();
    if (now < last)
        high += 0x100000000ULL;
    last = now;
    const ULONGLONG result = high + now;
    ::InterlockedExchange(&busy, 0);
    return result;
}

// Looked up on first use. Not a guarded static: the guard takes the thread
// library's locks, which may ask for the tick count themselves. Two threads
// racing here only look up the same function twice.
std::atomic<TickCount64Function> g_tickCount64{nullptr};

ULONGLONG WINAPI TickCount64()
{
    TickCount64Function function = g_tickCount64.load(std::memory_order_acquire);
    if (function == nullptr) {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        const FARPROC found = kernel != nullptr ? ::GetProcAddress(kernel, "GetTickCount64") : nullptr;
        function = found != nullptr ? reinterpret_cast<TickCount64Function>(reinterpret_cast<void*>(found))
                                    : &WrappedTickCount;
        g_tickCount64.store(function, std::memory_order_release);
    }
    return function();
}

} // namespace

// The import slot's own name: decorated with the argument size on i686.
extern "C" {
#if defined(__i386__)
TickCount64Function imported_GetTickCount64 __asm__("__imp__GetTickCount64@0") = &TickCount64;
#else
TickCount64Function imported_GetTickCount64 __asm__("__imp_GetTickCount64") = &TickCount64;
#endif
}
