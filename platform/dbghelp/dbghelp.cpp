#include "dbghelp.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/module_table.h"

// The unwinder's own lookup of a function's unwind entry (libgcc).
struct dwarf_eh_bases {
    void* tbase;
    void* dbase;
    void* func;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, dwarf_eh_bases* bases);

// The register layout that RtlCaptureContext below writes into.
static_assert(offsetof(CONTEXT, ContextFlags) == 0 && offsetof(CONTEXT, MxCsr) == 4);
static_assert(offsetof(CONTEXT, Rax) == 8 && offsetof(CONTEXT, Rcx) == 16 && offsetof(CONTEXT, Rdx) == 24);
static_assert(offsetof(CONTEXT, Rbx) == 32 && offsetof(CONTEXT, Rsp) == 40 && offsetof(CONTEXT, Rbp) == 48);
static_assert(offsetof(CONTEXT, Rsi) == 56 && offsetof(CONTEXT, Rdi) == 64 && offsetof(CONTEXT, R8) == 72);
static_assert(offsetof(CONTEXT, R9) == 80 && offsetof(CONTEXT, R10) == 88 && offsetof(CONTEXT, R11) == 96);
static_assert(offsetof(CONTEXT, R12) == 104 && offsetof(CONTEXT, R13) == 112 && offsetof(CONTEXT, R14) == 120);
static_assert(offsetof(CONTEXT, R15) == 128 && offsetof(CONTEXT, Rip) == 136 && offsetof(CONTEXT, EFlags) == 144);
static_assert(CONTEXT_FULL == 0x100003);

// Written without a frame of its own so that every register is the caller's:
// Rip is the return address and Rsp the caller's stack pointer after return.
[[gnu::naked]] void WINAPI RtlCaptureContext(PCONTEXT)
{
    asm volatile(
        "movq %rax, 8(%rdi)\n\t"
        "movq %rcx, 16(%rdi)\n\t"
        "movq %rdx, 24(%rdi)\n\t"
        "movq %rbx, 32(%rdi)\n\t"
        "leaq 8(%rsp), %rax\n\t"
        "movq %rax, 40(%rdi)\n\t"
        "movq %rbp, 48(%rdi)\n\t"
        "movq %rsi, 56(%rdi)\n\t"
        "movq %rdi, 64(%rdi)\n\t"
        "movq %r8, 72(%rdi)\n\t"
        "movq %r9, 80(%rdi)\n\t"
        "movq %r10, 88(%rdi)\n\t"
        "movq %r11, 96(%rdi)\n\t"
        "movq %r12, 104(%rdi)\n\t"
        "movq %r13, 112(%rdi)\n\t"
        "movq %r14, 120(%rdi)\n\t"
        "movq %r15, 128(%rdi)\n\t"
        "movq (%rsp), %rax\n\t"
        "movq %rax, 136(%rdi)\n\t"
        "pushfq\n\t"
        "popq %rax\n\t"
        "movl %eax, 144(%rdi)\n\t"
        "stmxcsr 4(%rdi)\n\t"
        "movl $0x100003, (%rdi)\n\t"
        "movq 8(%rdi), %rax\n\t"
        "ret\n\t");
}

namespace {

// Symbol sessions, one per process handle given to SymInitialize; each one
// is libdw's view of the images mapped into this process.
struct DwflDeleter {
    void operator()(Dwfl* dwfl) const { ::dwfl_end(dwfl); }
};
using DwflPtr = std::unique_ptr<Dwfl, DwflDeleter>;

struct Session {
    DwflPtr dwfl;
    // Source file names handed out through IMAGEHLP_LINE64, kept until
    // SymCleanup like the system library keeps its own.
    std::vector<std::unique_ptr<std::string>> fileNames;
};

std::mutex g_sessionsLock;
std::map<HANDLE, Session> g_sessions;

char* g_debuginfoPath = nullptr;
const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    &g_debuginfoPath,
};

bool Report(Dwfl* dwfl)
{
    ::dwfl_report_begin(dwfl);
    const int failed = ::dwfl_linux_proc_report(dwfl, ::getpid());
    return ::dwfl_report_end(dwfl, nullptr, nullptr) == 0 && failed == 0;
}

Session* FindSession(HANDLE process)
{
    auto found = g_sessions.find(process);
    if (found == g_sessions.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &found->second;
}

// The module holding the address; the images are listed again once when
// none does, for libraries loaded since SymInitialize.
Dwfl_Module* ModuleAt(Session& session, DWORD64 address)
{
    Dwfl_Module* module = ::dwfl_addrmodule(session.dwfl.get(), address);
    if (module == nullptr && Report(session.dwfl.get()))
        module = ::dwfl_addrmodule(session.dwfl.get(), address);
    return module;
}

std::string Demangle(const char* name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && plain != nullptr ? std::string(plain.get()) : std::string(name);
}

// --- stack walking ---

// One physical frame of the calling thread: the address it runs at (a return
// address for every frame but the innermost), its stack pointer at that
// address and its frame register.
struct NativeFrame {
    uintptr_t pc;
    uintptr_t sp;
    uintptr_t rbp;
};

constexpr int kDwarfRbp = 6;
constexpr size_t kMaxFrames = 1024;
constexpr DWORD64 kWalkStarted = 0x57414c4b;  // progress mark in STACKFRAME64::Reserved[0]

std::vector<NativeFrame> NativeFrames()
{
    std::vector<NativeFrame> frames;
    _Unwind_Backtrace(
        [](_Unwind_Context* context, void* data) {
            auto& frames = *static_cast<std::vector<NativeFrame>*>(data);
            // While the callback runs, the unwinder's CFA is the one of the
            // frame below, which is this frame's stack pointer.
            frames.push_back({static_cast<uintptr_t>(_Unwind_GetIP(context)),
                              static_cast<uintptr_t>(_Unwind_GetCFA(context)),
                              static_cast<uintptr_t>(_Unwind_GetGR(context, kDwarfRbp))});
            return frames.size() < kMaxFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
        },
        &frames);
    return frames;
}

void SetFlat(ADDRESS64& address, DWORD64 offset)
{
    address.Offset = offset;
    address.Segment = 0;
    address.Mode = AddrModeFlat;
}

}  // namespace

BOOL WINAPI SymInitialize(HANDLE process, PCSTR, BOOL)
{
    if (process == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DwflPtr dwfl(::dwfl_begin(&kCallbacks));
    if (dwfl == nullptr || !Report(dwfl.get())) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::lock_guard lock(g_sessionsLock);
    g_sessions[process] = Session{std::move(dwfl), {}};
    return TRUE;
}

BOOL WINAPI SymCleanup(HANDLE process)
{
    std::lock_guard lock(g_sessionsLock);
    if (g_sessions.erase(process) == 0) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD64 WINAPI SymGetModuleBase64(HANDLE, DWORD64 address)
{
    winsim::LoadedImage image;
    if (!winsim::FindImageContaining(static_cast<uintptr_t>(address), image)) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return image.base;
}

BOOL WINAPI SymFromAddr(HANDLE process, DWORD64 address, PDWORD64 displacement, PSYMBOL_INFO symbol)
{
    if (symbol == nullptr || symbol->SizeOfStruct < offsetof(SYMBOL_INFO, Name)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(g_sessionsLock);
    Session* session = FindSession(process);
    if (session == nullptr)
        return FALSE;
    Dwfl_Module* module = ModuleAt(*session, address);
    GElf_Off offset = 0;
    GElf_Sym elfSymbol{};
    const char* name = module == nullptr ? nullptr
                                         : ::dwfl_module_addrinfo(module, address, &offset, &elfSymbol, nullptr,
                                                                  nullptr, nullptr);
    if (name == nullptr) {
        ::SetLastError(module == nullptr ? ERROR_MOD_NOT_FOUND : ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    const std::string plain = Demangle(name);
    const size_t maxName = symbol->MaxNameLen;
    const ULONG maxNameLen = symbol->MaxNameLen;
    const ULONG sizeOfStruct = symbol->SizeOfStruct;
    std::memset(symbol, 0, offsetof(SYMBOL_INFO, Name));
    symbol->SizeOfStruct = sizeOfStruct;
    symbol->MaxNameLen = maxNameLen;
    symbol->Size = static_cast<ULONG>(elfSymbol.st_size);
    symbol->ModBase = SymGetModuleBase64(process, address);
    symbol->Address = address - offset;
    symbol->Value = symbol->Address;
    symbol->Tag = SymTagFunction;
    // The name is cut to what the caller made room for, NUL included.
    const size_t copied = maxName == 0 ? 0 : std::min(plain.size(), maxName - 1);
    if (maxName != 0) {
        std::memcpy(symbol->Name, plain.data(), copied);
        symbol->Name[copied] = '\0';
    }
    symbol->NameLen = static_cast<ULONG>(copied);
    if (displacement != nullptr)
        *displacement = offset;
    return TRUE;
}

BOOL WINAPI SymGetLineFromAddr64(HANDLE process, DWORD64 address, PDWORD displacement, PIMAGEHLP_LINE64 line)
{
    if (line == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(g_sessionsLock);
    Session* session = FindSession(process);
    if (session == nullptr)
        return FALSE;
    Dwfl_Module* module = ModuleAt(*session, address);
    Dwfl_Line* found = module == nullptr ? nullptr : ::dwfl_module_getsrc(module, address);
    Dwarf_Addr lineAddress = 0;
    int lineNumber = 0;
    const char* file = found == nullptr
                           ? nullptr
                           : ::dwfl_lineinfo(found, &lineAddress, &lineNumber, nullptr, nullptr, nullptr);
    if (file == nullptr || lineNumber <= 0) {
        ::SetLastError(module == nullptr ? ERROR_MOD_NOT_FOUND : ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    // Source paths are shown the way the machine sees host files.
    auto name = std::make_unique<std::string>(file[0] == '/' ? winsim::LinuxToZDrive(file) : std::string(file));
    line->Key = nullptr;
    line->LineNumber = static_cast<DWORD>(lineNumber);
    line->FileName = name->data();
    line->Address = lineAddress;
    session->fileNames.push_back(std::move(name));
    if (displacement != nullptr)
        *displacement = static_cast<DWORD>(address - lineAddress);
    return TRUE;
}

PVOID WINAPI SymFunctionTableAccess64(HANDLE, DWORD64 addressBase)
{
    dwarf_eh_bases bases{};
    const void* entry = _Unwind_Find_FDE(reinterpret_cast<void*>(addressBase), &bases);
    if (entry == nullptr)
        ::SetLastError(ERROR_INVALID_ADDRESS);
    return const_cast<void*>(entry);
}

BOOL WINAPI StackWalk64(DWORD, HANDLE, HANDLE, LPSTACKFRAME64 stackFrame, PVOID contextRecord,
                        PREAD_PROCESS_MEMORY_ROUTINE64, PFUNCTION_TABLE_ACCESS_ROUTINE64,
                        PGET_MODULE_BASE_ROUTINE64, PTRANSLATE_ADDRESS_ROUTINE64)
{
    if (stackFrame == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* context = static_cast<PCONTEXT>(contextRecord);
    const bool started = stackFrame->Reserved[0] == kWalkStarted;
    DWORD64 pc = stackFrame->AddrPC.Offset;
    DWORD64 sp = stackFrame->AddrStack.Offset;
    if (!started && context != nullptr) {
        pc = pc != 0 ? pc : context->Rip;
        sp = sp != 0 ? sp : context->Rsp;
    }
    if (pc == 0 || sp == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The native frames live now, innermost first, with rising stack
    // pointers. The walked frame is the outermost one whose stack pointer is
    // not above the given one: the frames below it belong to this call (the
    // given frame may have pushed arguments for it). A stack pointer outside
    // this thread's frames means the context is not one of ours.
    const auto frames = NativeFrames();
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    size_t index = 0;
    while (index + 1 < frames.size() && frames[index + 1].sp <= sp)
        ++index;
    if (sp < here || frames.empty() || frames[index].sp > sp || index + 1 >= frames.size()) {
        ::SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    DWORD64 frame = stackFrame->AddrFrame.Offset;
    if (started) {
        // Step to the caller of the frame reported last time.
        ++index;
        if (frames[index].pc == 0) {
            ::SetLastError(ERROR_NO_MORE_ITEMS);
            return FALSE;
        }
        pc = frames[index].pc;
        sp = frames[index].sp;
        frame = frames[index].rbp;
    } else if (frame == 0 && context != nullptr) {
        frame = context->Rbp;
    }
    SetFlat(stackFrame->AddrPC, pc);
    SetFlat(stackFrame->AddrStack, sp);
    SetFlat(stackFrame->AddrFrame, frame);
    SetFlat(stackFrame->AddrReturn, index + 1 < frames.size() ? frames[index + 1].pc : 0);
    stackFrame->FuncTableEntry = SymFunctionTableAccess64(nullptr, pc);
    std::fill(std::begin(stackFrame->Params), std::end(stackFrame->Params), 0);
    stackFrame->Far = FALSE;
    stackFrame->Virtual = TRUE;
    stackFrame->Reserved[0] = kWalkStarted;
    if (context != nullptr) {
        context->Rip = pc;
        context->Rsp = sp;
        context->Rbp = frame;
    }
    return TRUE;
}
