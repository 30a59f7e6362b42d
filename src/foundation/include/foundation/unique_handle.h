// The one owner of a Windows handle: move-only, closes what it holds exactly
// once, and leaves the thread's last error as the caller left it, so that an
// error path may close its handles before reading GetLastError().
//
// A kind of handle is a traits class with `Handle`, `Invalid()` (what an
// empty holder holds and Release() leaves behind), `IsValid(h)` (whether h
// must be closed) and `Close(h)`. Modules add traits for the kinds only they
// use (MSI handles, certificate stores) beside their code.
#pragma once

#include <windows.h>

#include <utility>

namespace Common {

template <class Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle h) noexcept : h_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& o) noexcept : h_(o.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept
    {
        if (this != &o)
            Reset(o.Release());
        return *this;
    }
    ~UniqueHandle() { Reset(); }

    Handle Get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return Traits::IsValid(h_); }

    // Gives the handle up without closing it.
    [[nodiscard]] Handle Release() noexcept { return std::exchange(h_, Traits::Invalid()); }

    // Closes the held handle (if any) and holds h instead.
    void Reset(Handle h = Traits::Invalid()) noexcept
    {
        if (h == h_)
            return;
        const DWORD saved = ::GetLastError();
        const Handle old = std::exchange(h_, h);
        if (Traits::IsValid(old))
            Traits::Close(old);
        ::SetLastError(saved);
    }

    // The slot for a call that hands out a new handle through a pointer
    // (RegOpenKeyExW, OpenProcessToken): what was held is closed first. Only
    // for calls that leave the slot empty or unchanged when they fail.
    Handle* Put() noexcept
    {
        Reset();
        return &h_;
    }

private:
    Handle h_ = Traits::Invalid();
};

// A kernel object (event, thread, process, token, pipe, mutex, file): neither
// null nor INVALID_HANDLE_VALUE is ever a handle to close. Empty is null, as
// the calls that return null on failure (CreateEvent, OpenProcess) give it.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) noexcept { ::CloseHandle(h); }
};

// The same objects where empty is INVALID_HANDLE_VALUE, as CreateFileW and
// CreateNamedPipeW give it on failure.
struct FileHandleTraits : KernelHandleTraits {
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
};

// An open registry key. The predefined roots (HKEY_LOCAL_MACHINE...) are not
// owned: they are never put into a holder.
struct RegKeyTraits {
    using Handle = HKEY;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { ::RegCloseKey(h); }
};

// A directory search of FindFirstFileW and its kin.
struct FindHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) noexcept { ::FindClose(h); }
};

// The service manager or one of its services.
struct ServiceHandleTraits {
    using Handle = SC_HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { ::CloseServiceHandle(h); }
};

// A library loaded with LoadLibrary*: each holder gives back one reference.
struct ModuleHandleTraits {
    using Handle = HMODULE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { ::FreeLibrary(h); }
};

// A block the system allocated with LocalAlloc for the caller (SIDs and
// security descriptors as text or binary, FormatMessage buffers), held as
// the pointer type the call gives.
template <class T>
struct LocalMemoryTraits {
    using Handle = T*;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { ::LocalFree(h); }
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
using UniqueRegKey = UniqueHandle<RegKeyTraits>;
using UniqueFindHandle = UniqueHandle<FindHandleTraits>;
using UniqueServiceHandle = UniqueHandle<ServiceHandleTraits>;
using UniqueModule = UniqueHandle<ModuleHandleTraits>;
template <class T = void>
using UniqueLocal = UniqueHandle<LocalMemoryTraits<T>>;

}  // namespace Common
