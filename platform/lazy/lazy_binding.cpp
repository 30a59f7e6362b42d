// The resolver behind the trampolines of cmake/lazy_library.cmake: the first
// call of a function of a lazily bound library opens the library and puts the
// function's address in the trampoline's slot, so that later calls jump
// straight to it.
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Laid out as the generated assembly defines it.
struct LazyLibrary {
    const char* soname;
    const char* const* names;
    void** slots;
    size_t count;
    void* handle;
};

std::mutex& OpenLock()
{
    static std::mutex lock;
    return lock;
}

[[noreturn]] void Fail(const LazyLibrary& library, const char* what)
{
    // What the dynamic loader would have said at start, had the library been
    // bound then.
    std::fprintf(stderr, "error while loading shared libraries: %s: %s\n", library.soname, what);
    std::abort();
}

}  // namespace

// Called by a trampoline with every argument register saved: answers the
// address of function `index` of `library`.
extern "C" void* lazy_binding_resolve(LazyLibrary* library, size_t index)
{
    void* handle = __atomic_load_n(&library->handle, __ATOMIC_ACQUIRE);
    if (handle == nullptr) {
        const std::lock_guard<std::mutex> guard(OpenLock());
        handle = library->handle;
        if (handle == nullptr) {
            // Global, as if linked: what the library loads later finds its
            // symbols as it would have at start.
            handle = ::dlopen(library->soname, RTLD_NOW | RTLD_GLOBAL);
            if (handle == nullptr)
                Fail(*library, ::dlerror());
            __atomic_store_n(&library->handle, handle, __ATOMIC_RELEASE);
        }
    }
    if (index >= library->count)
        Fail(*library, "no such function");
    void* address = ::dlsym(handle, library->names[index]);
    if (address == nullptr)
        Fail(*library, library->names[index]);
    __atomic_store_n(&library->slots[index], address, __ATOMIC_RELEASE);
    return address;
}
