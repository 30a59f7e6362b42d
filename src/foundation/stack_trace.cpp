#include "foundation/stack_trace.h"

#include <windows.h>
#include <dbghelp.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/recursive_lock.h"
#include "foundation/unique_handle.h"

namespace Common {

// The run-time binding to DbgHelp: loads the library and its functions and
// starts the symbol handler for the current process. Usable when the library,
// its functions (the function-table lookup is optional) and the symbol handler
// are all there. DbgHelp is single-threaded: use it under g_dbghelpLock.
class StackWalker {
public:
    StackWalker();
    ~StackWalker();
    StackWalker(const StackWalker&) = delete;
    StackWalker& operator=(const StackWalker&) = delete;

    bool IsUsable() const { return usable_; }

    // Walks from `context`, which the walk updates, reporting frames as
    // CaptureStackTrace describes.
    void Walk(CONTEXT& context, unsigned options, unsigned maxFrames, StackFrameCallback callback, void* callbackContext);

private:
    using SymInitializeFn = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
    using SymCleanupFn = BOOL(WINAPI*)(HANDLE);
    using SymGetModuleBase64Fn = DWORD64(WINAPI*)(HANDLE, DWORD64);
    using SymFromAddrFn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO);
    using StackWalk64Fn = BOOL(WINAPI*)(DWORD, HANDLE, HANDLE, LPSTACKFRAME64, PVOID, PREAD_PROCESS_MEMORY_ROUTINE64,
                                        PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64,
                                        PTRANSLATE_ADDRESS_ROUTINE64);
    using SymGetLineFromAddr64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64);
    using SymFunctionTableAccess64Fn = PVOID(WINAPI*)(HANDLE, DWORD64);
    using SymRefreshModuleListFn = BOOL(WINAPI*)(HANDLE);

    std::string FrameText(DWORD64 address, DWORD64 moduleBase, unsigned options) const;

    Common::UniqueModule library_;
    HANDLE process_ = nullptr;
    bool initialized_ = false;
    bool usable_ = false;
    SymInitializeFn symInitialize_ = nullptr;
    SymCleanupFn symCleanup_ = nullptr;
    SymGetModuleBase64Fn symGetModuleBase64_ = nullptr;
    SymFromAddrFn symFromAddr_ = nullptr;
    StackWalk64Fn stackWalk64_ = nullptr;
    SymGetLineFromAddr64Fn symGetLineFromAddr64_ = nullptr;
    SymFunctionTableAccess64Fn symFunctionTableAccess64_ = nullptr;
    // Optional (older DbgHelp lacks it): adds the modules loaded since the
    // symbol handler started.
    SymRefreshModuleListFn symRefreshModuleList_ = nullptr;
};

}  // namespace Common

namespace {

// Serialises every use of DbgHelp in the process. Zero-initialised, so it
// works for reports made before or after static construction.
Common::RecursiveLock g_dbghelpLock;

template <class Function>
Function LookUpFunction(HMODULE module, const char* name)
{
    // Through a pointer to a function without parameters, which converts to
    // any function type without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

void Append(std::string& text, const char* format, DWORD64 value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned long long>(value));
    text += buffer;
}

#if defined(_M_X64) || defined(__x86_64__)
constexpr DWORD kMachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr DWORD kMachine = IMAGE_FILE_MACHINE_I386;
#endif

void StartFrame(const CONTEXT& context, STACKFRAME64& frame)
{
#if defined(_M_X64) || defined(__x86_64__)
    frame.AddrPC.Offset = context.Rip;
    frame.AddrFrame.Offset = context.Rbp;
    frame.AddrStack.Offset = context.Rsp;
#else
    frame.AddrPC.Offset = context.Eip;
    frame.AddrFrame.Offset = context.Ebp;
    frame.AddrStack.Offset = context.Esp;
#endif
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Mode = AddrModeFlat;
}

// Starting the symbol handler reads the symbols of every module in the
// process, which takes seconds (under Wine, every built-in library's too):
// it starts once, at the first walk, and stays for the process's life.
// Never destroyed, so a report made while statics are torn down still walks.
Common::StackWalker& SharedWalker()
{
    static Common::StackWalker* const walker = new Common::StackWalker();
    return *walker;
}

}  // namespace

Common::StackWalker::StackWalker()
{
    library_.Reset(::LoadLibraryA("dbghelp.dll"));
    if (!library_)
        return;
    symInitialize_ = LookUpFunction<SymInitializeFn>(library_.Get(), "SymInitialize");
    symCleanup_ = LookUpFunction<SymCleanupFn>(library_.Get(), "SymCleanup");
    symGetModuleBase64_ = LookUpFunction<SymGetModuleBase64Fn>(library_.Get(), "SymGetModuleBase64");
    symFromAddr_ = LookUpFunction<SymFromAddrFn>(library_.Get(), "SymFromAddr");
    stackWalk64_ = LookUpFunction<StackWalk64Fn>(library_.Get(), "StackWalk64");
    symGetLineFromAddr64_ = LookUpFunction<SymGetLineFromAddr64Fn>(library_.Get(), "SymGetLineFromAddr64");
    symFunctionTableAccess64_ = LookUpFunction<SymFunctionTableAccess64Fn>(library_.Get(), "SymFunctionTableAccess64");
    symRefreshModuleList_ = LookUpFunction<SymRefreshModuleListFn>(library_.Get(), "SymRefreshModuleList");
    if (symInitialize_ == nullptr || symCleanup_ == nullptr || symGetModuleBase64_ == nullptr ||
        symFromAddr_ == nullptr || stackWalk64_ == nullptr || symGetLineFromAddr64_ == nullptr)
        return;
    process_ = ::GetCurrentProcess();
    initialized_ = symInitialize_(process_, nullptr, TRUE) != FALSE;
    usable_ = initialized_;
}

Common::StackWalker::~StackWalker()
{
    if (initialized_)
        symCleanup_(process_);
}

std::string Common::StackWalker::FrameText(DWORD64 address, DWORD64 moduleBase, unsigned options) const
{
    std::string text;
    if (options & kStackTraceAddress)
        Append(text, "0x%08llX ", address);

    alignas(SYMBOL_INFO) char symbolBuffer[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
    std::memset(symbolBuffer, 0, sizeof symbolBuffer);
    auto* symbol = reinterpret_cast<PSYMBOL_INFO>(symbolBuffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    char moduleName[MAX_PATH + 1] = {};
    const DWORD64 offset = address - moduleBase;
    if (symFromAddr_(process_, address, &displacement, symbol)) {
        text += symbol->Name;
        if (displacement != 0)
            Append(text, "+0x%llX", displacement);
    } else if (::GetModuleFileNameA(reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(moduleBase)), moduleName,
                                    MAX_PATH) != 0) {
        const char* slash = std::strrchr(moduleName, '\\');
        text += slash != nullptr ? slash + 1 : moduleName;
        if (offset != 0)
            Append(text, "+0x%llX", offset);
    } else {
        Append(text, "0x%llX", offset);
    }

    if (options & kStackTraceSourceLine) {
        IMAGEHLP_LINE64 line{};
        line.SizeOfStruct = sizeof line;
        DWORD lineDisplacement = 0;
        if (symGetLineFromAddr64_(process_, address, &lineDisplacement, &line) && line.FileName != nullptr) {
            char where[MAX_PATH + 32];
            std::snprintf(where, sizeof where, " %s, line %i", line.FileName, static_cast<int>(line.LineNumber));
            text += where;
        }
    }
    return text;
}

void Common::StackWalker::Walk(CONTEXT& context, unsigned options, unsigned maxFrames, StackFrameCallback callback,
                               void* callbackContext)
{
    if (symRefreshModuleList_ != nullptr)
        symRefreshModuleList_(process_);
    STACKFRAME64 frame{};
    StartFrame(context, frame);
    HANDLE thread = ::GetCurrentThread();
    unsigned reported = 0;
    while (reported < maxFrames &&
           stackWalk64_(kMachine, process_, thread, &frame, &context, nullptr, symFunctionTableAccess64_,
                        symGetModuleBase64_, nullptr)) {
        const DWORD64 address = frame.AddrPC.Offset;
        const DWORD64 moduleBase = symGetModuleBase64_(process_, address);
        if (moduleBase == 0)
            continue;
        const std::string text = FrameText(address, moduleBase, options);
        if (!callback(callbackContext, reported++, text.c_str()))
            break;
    }
}

// Not inlined: the walk starts in this function's own frame.
[[gnu::noinline]] bool Common::CaptureStackTrace(unsigned options, unsigned maxFrames, StackFrameCallback callback,
                                                 void* context)
{
    if (callback == nullptr)
        return false;
    RecursiveLockGuard guard(g_dbghelpLock);
    CONTEXT registers{};
    ::RtlCaptureContext(&registers);
    try {
        StackWalker& walker = SharedWalker();
        if (!walker.IsUsable())
            return false;
        walker.Walk(registers, options, maxFrames, callback, context);
    } catch (...) {
        // A failure during the walk ends it; the frames reported so far stand.
    }
    return true;
}
