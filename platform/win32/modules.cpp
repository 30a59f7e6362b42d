/*
 * Implements the Win32 module calls on Linux: finding, loading and freeing libraries, looking up
 * their exports and naming their files. The handles given out are the address of a record in
 * g_modules, the program's base address, or what dlopen returned, and each call tells them apart
 * by comparing values. Names pass through FindByName to a record, whose reference count and
 * resident flag decide whether it counts as loaded. g_modulesLock guards the counts, the opened
 * libraries and the served exports. GetProcAddress takes g_hiddenLock while holding it, so code
 * that needs both must keep that order.
 */
#include "win32/module_table.h"

#include "winsim/shell_notify.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "clusapi.h"
#include "activeds.h"
#include "dsgetdc.h"
#include "winsim/export_control.h"
#include "dbghelp.h"
#include "resapi.h"
#include "winsim/cluster_control.h"
#include "winsim/iphelper.h"
#include "winsim/named_pipes.h"
#include "winsim/loader.h"
#include "winsim/richedit.h"
#include "winsim/startup_control.h"
#include "winsim/shell.h"
#include "win32/file_metadata.h"
#include "win32/text.h"
#include "win32/text_case.h"

namespace {

// The tables are constant-initialised (a function address as a template
// argument is a constant; a cast of it is not), so code that runs before main,
// such as a layer resolving its optional entry points, already finds them.
struct Export {
    // Matched with strcmp, so case matters.
    const char* name;
    // A getter that returns the export's address, not the export itself; GetProcAddress calls it
    // once the entry matches.
    FARPROC (*proc)();
    WORD ordinal = 0;  // 0: found by name only
};

// Each function used as the argument gives a getter of its own, which is what lets the tables hold
// plain function pointers.
template <auto Function>
FARPROC Proc()
{
    // Through void(*)(), the generic function pointer type, as GetProcAddress
    // callers cast the result back to the real type.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(Function));
}

// Entry points that callers find at run time with GetProcAddress. To serve a
// new one, declare it in the stand-in's headers and list it here.
const Export kKernel32Exports[] = {
    {"GetLastError", &Proc<&GetLastError>},
    {"SetLastError", &Proc<&SetLastError>},
    {"GetModuleFileNameA", &Proc<&GetModuleFileNameA>},
    {"GetModuleFileNameW", &Proc<&GetModuleFileNameW>},
    {"GetModuleHandleA", &Proc<&GetModuleHandleA>},
    {"GetModuleHandleW", &Proc<&GetModuleHandleW>},
    {"LoadLibraryA", &Proc<&LoadLibraryA>},
    {"LoadLibraryW", &Proc<&LoadLibraryW>},
    {"GetProcAddress", &Proc<&GetProcAddress>},
    {"FreeLibrary", &Proc<&FreeLibrary>},
    {"OutputDebugStringA", &Proc<&OutputDebugStringA>},
    {"OutputDebugStringW", &Proc<&OutputDebugStringW>},
    {"IsDebuggerPresent", &Proc<&IsDebuggerPresent>},
    {"GetVersion", &Proc<&GetVersion>},
    {"RtlCaptureContext", &Proc<&RtlCaptureContext>},
    {"WTSGetActiveConsoleSessionId", &Proc<&WTSGetActiveConsoleSessionId>},
    {"GetUserPreferredUILanguages", &Proc<&GetUserPreferredUILanguages>},
    {"GetFinalPathNameByHandleW", &Proc<&GetFinalPathNameByHandleW>},
    {"SetFileShortNameW", &Proc<&SetFileShortNameW>},
    {"Wow64DisableWow64FsRedirection", &Proc<&Wow64DisableWow64FsRedirection>},
    {"Wow64RevertWow64FsRedirection", &Proc<&Wow64RevertWow64FsRedirection>},
    {"IsWow64Process", &Proc<&IsWow64Process>},
    {"GetNativeSystemInfo", &Proc<&GetNativeSystemInfo>},
    {"GetSystemFirmwareTable", &Proc<&GetSystemFirmwareTable>},
    {"PrefetchVirtualMemory", &Proc<&PrefetchVirtualMemory>},
    {"GetNamedPipeServerProcessId", &Proc<&GetNamedPipeServerProcessId>},
    {"SetDefaultDllDirectories", &Proc<&SetDefaultDllDirectories>},
    {"SetDllDirectoryA", &Proc<&SetDllDirectoryA>},
    {"SetDllDirectoryW", &Proc<&SetDllDirectoryW>},
};
// RtlCaptureContext is listed here and under kernel32, so both handles lead to the same function.
const Export kNtdllExports[] = {
    {"RtlCaptureContext", &Proc<&RtlCaptureContext>},
    {"NtShutdownSystem", &Proc<&NtShutdownSystem>},
    {"NtCreateFile", &Proc<&NtCreateFile>},
    {"NtClose", &Proc<&NtClose>},
    {"NtQueryInformationFile", &Proc<&NtQueryInformationFile>},
    {"NtSetInformationFile", &Proc<&NtSetInformationFile>},
    {"NtQueryVolumeInformationFile", &Proc<&NtQueryVolumeInformationFile>},
    {"RtlNtStatusToDosError", &Proc<&RtlNtStatusToDosError>},
    {"NtQueryDirectoryFile", &Proc<&NtQueryDirectoryFile>},
};
const Export kDbghelpExports[] = {
    {"SymInitialize", &Proc<&SymInitialize>},
    {"SymCleanup", &Proc<&SymCleanup>},
    {"SymGetModuleBase64", &Proc<&SymGetModuleBase64>},
    {"SymFromAddr", &Proc<&SymFromAddr>},
    {"StackWalk64", &Proc<&StackWalk64>},
    {"SymGetLineFromAddr64", &Proc<&SymGetLineFromAddr64>},
    {"SymFunctionTableAccess64", &Proc<&SymFunctionTableAccess64>},
};
const Export kWtsapi32Exports[] = {
    {"WTSSendMessageW", &Proc<&WTSSendMessageW>},
};
const Export kIphlpapiExports[] = {
    {"GetAdaptersAddresses", &Proc<&GetAdaptersAddresses>},
    {"GetExtendedTcpTable", &Proc<&GetExtendedTcpTable>},
};
// Entries with an ordinal answer to both forms: "ILIsEqual" and ordinal 21 give the same address,
// while SHGetMalloc is found by name only.
const Export kShell32Exports[] = {
    {"ILIsEqual", &Proc<&ILIsEqual>, 21},
    {"SHGetDesktopFolder", &Proc<&SHGetDesktopFolder>},
    {"SHGetMalloc", &Proc<&SHGetMalloc>},
    {"SHGetFolderPathW", &Proc<&SHGetFolderPathW>},
    {"SHGetPathFromIDListW", &Proc<&SHGetPathFromIDListW>},
    {"SHChangeNotifyRegister", &Proc<&SHChangeNotifyRegister>, 2},
    {"SHChangeNotifyDeregister", &Proc<&SHChangeNotifyDeregister>, 4},
    {"SHChangeNotification_Lock", &Proc<&SHChangeNotification_Lock>, 644},
    {"SHChangeNotification_Unlock", &Proc<&SHChangeNotification_Unlock>, 645},
    {"SHChangeNotify", &Proc<&SHChangeNotify>},
};
const Export kShfolderExports[] = {
    {"SHGetFolderPathW", &Proc<&SHGetFolderPathW>},
};
// ADSI's functions are also found by these ordinals.
const Export kActivedsExports[] = {
    {"ADsBuildVarArrayStr", &Proc<&ADsBuildVarArrayStr>, 7},
    {"ADsOpenObject", &Proc<&ADsOpenObject>, 9},
    {"ADsGetLastError", &Proc<&ADsGetLastError>, 13},
    {"ADsSetLastError", &Proc<&ADsSetLastError>},
};
const Export kNetapi32Exports[] = {
    {"DsGetDcNameW", &Proc<&DsGetDcNameW>},
    {"DsGetDcOpenW", &Proc<&DsGetDcOpenW>},
    {"DsGetDcNextW", &Proc<&DsGetDcNextW>},
    {"DsGetDcCloseW", &Proc<&DsGetDcCloseW>},
    {"DsRoleGetPrimaryDomainInformation", &Proc<&DsRoleGetPrimaryDomainInformation>},
    {"DsRoleFreeMemory", &Proc<&DsRoleFreeMemory>},
    {"NetApiBufferFree", &Proc<&NetApiBufferFree>},
};
const Export kFltlibExports[] = {
    {"FilterLoad", &Proc<&FilterLoad>},
    {"FilterUnload", &Proc<&FilterUnload>},
};

// A system DLL that the stand-in itself provides. Its HMODULE is the address
// of its record. Resident ones are mapped into every process, as kernel32
// and ntdll are on Windows, and are never unloaded.
struct StandInModule {
    // FindByName ignores case, but Hidden and LoadUnderLock compare this text exactly, so its
    // spelling must match theirs.
    const char* name;  // lower case, with extension
    const Export* exports;
    // Zero goes with a null exports pointer, so the lookup loops never touch that pointer.
    size_t exportCount;
    // Makes IsLoaded true whatever the count below says.
    bool resident;
    // Loads not yet freed, changed under g_modulesLock. Resident modules are counted as well,
    // though the count does not decide whether they are loaded.
    long references = 0;
};

// A module that exports nothing the program looks up (it is loaded for the
// classes it registers).
constexpr StandInModule ModuleWithoutExports(const char* name, bool resident)
{
    return StandInModule{name, nullptr, 0, resident};
}

// The array's length is deduced, so the count follows the table when entries are added.
template <size_t N>
constexpr StandInModule Module(const char* name, const Export (&exports)[N], bool resident)
{
    return StandInModule{name, exports, N, resident};
}

const Export kAdvapi32Exports[] = {
    {"CryptAcquireContextA", &Proc<&CryptAcquireContextA>},
    {"CryptGenRandom", &Proc<&CryptGenRandom>},
    {"CryptReleaseContext", &Proc<&CryptReleaseContext>},
    {"RegDeleteKeyExW", &Proc<&RegDeleteKeyExW>},
};

// The failover-cluster API and its property helpers: server editions only.
const Export kClusapiExports[] = {
    {"OpenCluster", &Proc<&OpenCluster>},
    {"CloseCluster", &Proc<&CloseCluster>},
    {"GetClusterInformation", &Proc<&GetClusterInformation>},
    {"ClusterOpenEnum", &Proc<&ClusterOpenEnum>},
    {"ClusterGetEnumCount", &Proc<&ClusterGetEnumCount>},
    {"ClusterEnum", &Proc<&ClusterEnum>},
    {"ClusterCloseEnum", &Proc<&ClusterCloseEnum>},
    {"OpenClusterGroup", &Proc<&OpenClusterGroup>},
    {"CloseClusterGroup", &Proc<&CloseClusterGroup>},
    {"GetClusterGroupState", &Proc<&GetClusterGroupState>},
    {"ClusterGroupOpenEnum", &Proc<&ClusterGroupOpenEnum>},
    {"ClusterGroupGetEnumCount", &Proc<&ClusterGroupGetEnumCount>},
    {"ClusterGroupEnum", &Proc<&ClusterGroupEnum>},
    {"ClusterGroupCloseEnum", &Proc<&ClusterGroupCloseEnum>},
    {"OpenClusterResource", &Proc<&OpenClusterResource>},
    {"CloseClusterResource", &Proc<&CloseClusterResource>},
    {"ClusterResourceControl", &Proc<&ClusterResourceControl>},
    {"ClusterResourceOpenEnum", &Proc<&ClusterResourceOpenEnum>},
    {"ClusterResourceGetEnumCount", &Proc<&ClusterResourceGetEnumCount>},
    {"ClusterResourceEnum", &Proc<&ClusterResourceEnum>},
    {"ClusterResourceCloseEnum", &Proc<&ClusterResourceCloseEnum>},
    {"OpenClusterNode", &Proc<&OpenClusterNode>},
    {"CloseClusterNode", &Proc<&CloseClusterNode>},
    {"GetClusterNodeState", &Proc<&GetClusterNodeState>},
    {"GetClusterNodeId", &Proc<&GetClusterNodeId>},
    {"ClusterNodeOpenEnum", &Proc<&ClusterNodeOpenEnum>},
    {"ClusterNodeGetEnumCount", &Proc<&ClusterNodeGetEnumCount>},
    {"ClusterNodeEnum", &Proc<&ClusterNodeEnum>},
    {"ClusterNodeCloseEnum", &Proc<&ClusterNodeCloseEnum>},
    {"OpenClusterNetInterface", &Proc<&OpenClusterNetInterface>},
    {"CloseClusterNetInterface", &Proc<&CloseClusterNetInterface>},
    {"ClusterNetInterfaceControl", &Proc<&ClusterNetInterfaceControl>},
};
const Export kResutilsExports[] = {
    {"ResUtilFindSzProperty", &Proc<&ResUtilFindSzProperty>},
    {"ResUtilFindMultiSzProperty", &Proc<&ResUtilFindMultiSzProperty>},
};

// The program is a GUI program: user32 is mapped from the start.
const Export kUser32Exports[] = {
    {"ShutdownBlockReasonCreate", &Proc<&ShutdownBlockReasonCreate>},
    {"ShutdownBlockReasonDestroy", &Proc<&ShutdownBlockReasonDestroy>},
    {"ShutdownBlockReasonQuery", &Proc<&ShutdownBlockReasonQuery>},
    {"SetProcessDPIAware", &Proc<&SetProcessDPIAware>},
    {"IsProcessDPIAware", &Proc<&IsProcessDPIAware>},
};

// Handles are the addresses of these elements, so the array has to stay in place while the program
// runs. It is not const because the reference counts change.
StandInModule g_modules[] = {
    Module("kernel32.dll", kKernel32Exports, true),
    Module("ntdll.dll", kNtdllExports, true),
    Module("dbghelp.dll", kDbghelpExports, false),
    Module("advapi32.dll", kAdvapi32Exports, true),
    Module("wtsapi32.dll", kWtsapi32Exports, false),
    Module("fltlib.dll", kFltlibExports, false),
    Module("activeds.dll", kActivedsExports, false),
    Module("netapi32.dll", kNetapi32Exports, false),
    Module("iphlpapi.dll", kIphlpapiExports, false),
    // The program imports shell32, so it is mapped from the start.
    Module("shell32.dll", kShell32Exports, true),
    Module("shfolder.dll", kShfolderExports, false),
    Module("user32.dll", kUser32Exports, true),
    Module("clusapi.dll", kClusapiExports, false),
    Module("resutils.dll", kResutilsExports, false),
    // The rich-edit controls' library: loading it registers their classes.
    ModuleWithoutExports("riched20.dll", false),
    // The Windows Installer: its library serves its exports (ServeExport).
    ModuleWithoutExports("msi.dll", false),
};
// Bound by position: an entry inserted above ntdll.dll would make IsNtdllModule recognise another
// DLL.
StandInModule& g_ntdll = g_modules[1];

// Not recursive, so code that runs while it is held must not call back into a function here that
// takes it.
std::mutex g_modulesLock;

// Libraries loaded from files of the machine (shared objects opened with
// dlopen); the handle is dlopen's, with the count of loads not yet freed.
std::map<HMODULE, long> g_libraries;

// Exports handed in by the stand-in libraries that serve a DLL (ServeExport).
struct ServedExport {
    // Points into g_modules, so GetProcAddress can compare it with the record it found.
    const StandInModule* module;
    std::string name;
    FARPROC proc;
};
// Built on first use, so a ServeExport call made during static initialisation finds a constructed
// vector. Callers hold g_modulesLock.
std::vector<ServedExport>& ServedExports()
{
    static std::vector<ServedExport> served;
    return served;
}

HMODULE HandleOf(StandInModule& module)
{
    return reinterpret_cast<HMODULE>(&module);
}

// Compares addresses and does not dereference the handle, so a value that is no record simply
// gives null.
StandInModule* FromHandle(HMODULE handle)
{
    for (auto& module : g_modules)
        if (HandleOf(module) == handle)
            return &module;
    return nullptr;
}

// The module a LoadLibrary/GetModuleHandle name refers to: the file name
// after any folder, compared without case, ".dll" assumed when the name has
// no extension (a trailing "." means none).
StandInModule* FindByName(const std::string& requested)
{
    // The folder is dropped and not checked: "C:\x\KERNEL32" becomes "KERNEL32", then
    // "KERNEL32.dll", and matches kernel32.dll.
    std::string name = requested;
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // Done after the folder is gone, so a dot in a folder name does not count as an extension:
    // "v1.0\msi" becomes "msi.dll". "msi." becomes "msi" and finds nothing, since the table's
    // names carry extensions.
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    else if (name.find('.') == std::string::npos)
        name += ".dll";
    for (auto& module : g_modules)
        if (winsim::EqualsNoCase(std::string_view(name), std::string_view(module.name)))
            return &module;
    return nullptr;
}

// The caller holds g_modulesLock, because the count may change in another thread.
bool IsLoaded(const StandInModule& module)
{
    return module.resident || module.references > 0;
}

uintptr_t LowestSegment(const dl_phdr_info& info)
{
    // The largest value stands for "no loadable segment seen" and is turned into 0 at the end.
    uintptr_t lowest = UINTPTR_MAX;
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i)
        if (info.dlpi_phdr[i].p_type == PT_LOAD)
            lowest = std::min<uintptr_t>(lowest, info.dlpi_addr + info.dlpi_phdr[i].p_vaddr);
    // A segment's address need not lie on a page boundary, but its mapping starts on one. With
    // 4096-byte pages, 0x401234 is rounded down to 0x401000.
    return lowest == UINTPTR_MAX ? 0 : lowest & ~static_cast<uintptr_t>(::getpagesize() - 1);
}

std::string ExecutablePath()
{
    std::string path(4096, '\0');
    // readlink writes no NUL and answers -1 on failure, so the string is cut to the returned
    // length, or to empty.
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    path.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return path;
}

struct MappedImage {
    winsim::LoadedImage image;
    // Kept one by one because an image can have gaps between its segments, and an address in a gap
    // does not belong to it.
    std::vector<std::pair<uintptr_t, uintptr_t>> segments;  // [start, end)
};

// The images mapped now; the program (the one without a name) comes first.
std::vector<MappedImage> MappedImages()
{
    std::vector<MappedImage> images;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // The callback is a plain C function pointer and can capture nothing, so the vector
            // arrives through the data argument.
            MappedImage mapped;
            mapped.image.base = LowestSegment(*info);
            mapped.image.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const auto& segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD) {
                    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                    // The size in memory includes zero-initialised data that the file does not
                    // store, so addresses of such variables are found too.
                    mapped.segments.emplace_back(start, start + segment.p_memsz);
                }
            }
            static_cast<std::vector<MappedImage>*>(data)->push_back(std::move(mapped));
            // Zero continues with the next image; another value would end the walk.
            return 0;
        },
        &images);
    // The loader reports the program with an empty name, so its path is read from /proc. Other
    // images without a name keep the empty path, and ModulePath passes over them.
    if (!images.empty() && images.front().image.path.empty())
        images.front().image.path = ExecutablePath();
    return images;
}

uintptr_t ProgramBase()
{
    // Worked out once, on first use, since the program stays where it was mapped. This number,
    // cast to HMODULE, is the program's own handle, which ModulePath and GetProcAddress recognise
    // by comparing.
    static const uintptr_t base = [] {
        auto images = MappedImages();
        return images.empty() ? 0 : images.front().image.base;
    }();
    return base;
}

// The Windows path of a module handle; false when the handle names nothing.
bool ModulePath(HMODULE handle, std::string& path)
{
    if (handle == nullptr || reinterpret_cast<uintptr_t>(handle) == ProgramBase()) {
        // A non-empty variable replaces the real path and is returned as it stands, without
        // conversion to the Z: form. It is read again on each call.
        const char* configured = std::getenv("WINSIM_MODULE_PATH");
        path = configured != nullptr && configured[0] != '\0' ? configured : winsim::LinuxToZDrive(ExecutablePath());
        return true;
    }
    {
        // The lock covers only the table lookup and is released before the mapped images are
        // walked.
        std::lock_guard lock(g_modulesLock);
        if (const StandInModule* module = FromHandle(handle)) {
            // A known DLL that is not loaded ends the search here; its handle is not tried as an
            // image address.
            if (!IsLoaded(*module))
                return false;
            path = std::string("C:\\Windows\\System32\\") + module->name;
            return true;
        }
    }
    for (const auto& mapped : MappedImages()) {
        const auto& image = mapped.image;
        // Here the handle is taken as an image's base address, the value that LowestSegment
        // computes.
        if (image.base == reinterpret_cast<uintptr_t>(handle) && !image.path.empty()) {
            // Only absolute paths belong on the Z: drive; a bare name such as "linux-vdso.so.1" is
            // returned unchanged.
            path = image.path.front() == '/' ? winsim::LinuxToZDrive(image.path) : image.path;
            return true;
        }
    }
    return false;
}

// Windows' truncation: a path that does not fit leaves size - 1 characters
// and a NUL, answers size and sets ERROR_INSUFFICIENT_BUFFER.
template <class Char>
DWORD CopyModulePath(const std::basic_string<Char>& path, Char* buffer, DWORD size)
{
    // A null buffer with size 0 passes this check and gets the insufficient-buffer error below.
    if (buffer == nullptr && size != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size == 0) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Strictly less, to leave room for the NUL: a path of 5 characters needs a size of 6.
    if (path.size() < size) {
        std::copy(path.begin(), path.end(), buffer);
        buffer[path.size()] = Char(0);
        return static_cast<DWORD>(path.size());
    }
    // "abcdef" with size 4 leaves "abc" and a NUL and answers 4. A complete copy answers less than
    // size, so the return value alone tells the two apart.
    std::copy(path.begin(), path.begin() + (size - 1), buffer);
    buffer[size - 1] = Char(0);
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

HMODULE ModuleHandleByName(LPCSTR name)
{
    // A null name means the program itself, which has no record in the table and no count.
    if (name == nullptr)
        return reinterpret_cast<HMODULE>(ProgramBase());
    std::lock_guard lock(g_modulesLock);
    StandInModule* module = FindByName(name);
    // Looking up a handle neither loads the DLL nor adds a reference, so a known DLL that is not
    // loaded fails like an unknown one.
    if (module == nullptr || !IsLoaded(*module)) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return HandleOf(*module);
}

// Exports that the machine's Windows lacks: SetDefaultDllDirectories before
// the loader update, the shutdown-block reasons before Windows 6.0.
std::mutex g_hiddenLock;
// Both parts are compared exactly, so the module must be given as the table spells it, for example
// "kernel32.dll".
std::vector<std::pair<std::string, std::string>> g_hidden;  // (module, export) hidden by a test

// Runs with g_modulesLock held by GetProcAddress. Its own lock is released before the winsim
// functions are asked.
bool Hidden(const StandInModule& module, const char* procName)
{
    {
        std::lock_guard lock(g_hiddenLock);
        for (const auto& [name, proc] : g_hidden)
            if (name == module.name && proc == procName)
                return true;
    }
    if (std::strcmp(module.name, "kernel32.dll") == 0 && std::strcmp(procName, "SetDefaultDllDirectories") == 0)
        return !winsim::IsDefaultDllDirectoriesAvailable();
    // The prefix has 19 characters, so this covers the Create, Destroy and Query functions
    // together.
    if (std::strcmp(module.name, "user32.dll") == 0 && std::strncmp(procName, "ShutdownBlockReason", 19) == 0) {
        std::string ignored;
        return winsim::GetStartupFault(winsim::StartupFault::NoShutdownBlockReason, ignored);
    }
    return false;
}

// richEdit is written only on success, so the caller has to initialise it.
HMODULE LoadUnderLock(const std::string& name, bool& richEdit)
{
    std::lock_guard lock(g_modulesLock);
    StandInModule* module = FindByName(name);
    std::string ignored;
    // Clearing the pointer sends a DLL that is made unavailable down the same path as an unknown
    // name: same error, and no reference added.
    if (module != nullptr && std::strcmp(module->name, "riched20.dll") == 0 &&
        winsim::GetStartupFault(winsim::StartupFault::RichEditMissing, ignored))
        module = nullptr;
    if (module != nullptr && std::strcmp(module->name, "clusapi.dll") == 0 && !winsim::IsClusterApiAvailable())
        module = nullptr;
    if (module == nullptr) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Each successful load adds one, for resident modules too, and FreeLibrary takes one away.
    ++module->references;
    // Set on every load of the library, not just the first, so Load registers the class each time.
    richEdit = std::strcmp(module->name, "riched20.dll") == 0;
    return HandleOf(*module);
}

HMODULE Load(const std::string& name)
{
    bool richEdit = false;
    HMODULE module = LoadUnderLock(name, richEdit);
    // Outside the modules' lock: the window layer takes its own.
    if (richEdit)
        winsim::RegisterRichEditClass(reinterpret_cast<HINSTANCE>(module));
    return module;
}

}  // namespace

bool winsim::IsNtdllModule(HMODULE module)
{
    return module == HandleOf(g_ntdll);
}

bool winsim::FindImageContaining(uintptr_t address, LoadedImage& image)
{
    // Zero is refused before any image is walked.
    if (address == 0)
        return false;
    // The images are local copies, so the match can be moved out. When nothing matches, the
    // caller's image is left untouched.
    for (auto& mapped : MappedImages()) {
        for (const auto& [start, end] : mapped.segments) {
            // The end is exclusive: a segment from 0x1000 to 0x3000 contains 0x2FFF but not
            // 0x3000.
            if (address >= start && address < end) {
                image = std::move(mapped.image);
                return true;
            }
        }
    }
    return false;
}

std::string winsim::LinuxToZDrive(const std::string& linuxPath)
{
    std::string path = "Z:" + linuxPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    std::string path;
    // ModulePath sets no error of its own, so the callers do.
    if (!ModulePath(module, path)) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    // Converted before copying, so that size and the returned length count wide characters, not
    // UTF-8 bytes.
    return CopyModulePath(winsim::Utf8ToWide(path), fileName, size);
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    std::string path;
    if (!ModulePath(module, path)) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyModulePath(path, fileName, size);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName)
{
    return ModuleHandleByName(moduleName);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName)
{
    // Handled before the conversion, because a null name has a meaning of its own and must reach
    // ModuleHandleByName as null.
    if (moduleName == nullptr)
        return ModuleHandleByName(nullptr);
    // The temporary string lives until the call has returned, which keeps the pointer valid for
    // the lookup.
    return ModuleHandleByName(winsim::WideToUtf8(moduleName).c_str());
}

HMODULE WINAPI LoadLibraryA(LPCSTR fileName)
{
    if (fileName == nullptr || fileName[0] == '\0') {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Reaches only the DLLs in g_modules, whatever folder the name gives; shared objects are
    // opened by LoadLibraryExW alone.
    return Load(fileName);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR fileName)
{
    if (fileName == nullptr || fileName[0] == L'\0') {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Load(winsim::WideToUtf8(fileName));
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName)
{
    // A "name" below 0x10000 is an ordinal; only the exports listed with one
    // are found that way.
    const bool byOrdinal = reinterpret_cast<uintptr_t>(procName) < 0x10000;
    // Held for the whole lookup, so another thread cannot free the module between the loaded check
    // and the search.
    std::lock_guard lock(g_modulesLock);
    if (g_libraries.count(module) != 0) {
        // Shared objects export by name only.
        void* symbol = byOrdinal || procName == nullptr ? nullptr : ::dlsym(module, procName);
        if (symbol == nullptr) {
            ::SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(symbol));
    }
    const StandInModule* found = FromHandle(module);
    // Null and the program's own handle get past this check, but with no record every search below
    // is skipped and they end in ERROR_PROC_NOT_FOUND. An unknown handle gets ERROR_MOD_NOT_FOUND
    // instead.
    if (found == nullptr && module != nullptr && reinterpret_cast<uintptr_t>(module) != ProgramBase()) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (found != nullptr && !IsLoaded(*found)) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Comes before both searches by name, so it hides table entries and served exports alike. A
    // request by ordinal is not affected.
    if (found != nullptr && !byOrdinal && procName != nullptr && Hidden(*found, procName)) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // A null procName is below 0x10000 and so counts as an ordinal, which keeps it away from
    // strcmp.
    if (found != nullptr && !byOrdinal) {
        for (size_t i = 0; i < found->exportCount; ++i)
            if (std::strcmp(found->exports[i].name, procName) == 0)
                return found->exports[i].proc();
    }
    // Tried after the table, so a table entry wins over a served export of the same name. Among
    // served ones the first registered wins.
    if (found != nullptr && !byOrdinal && procName != nullptr) {
        for (const auto& served : ServedExports())
            if (served.module == found && served.name == procName)
                return served.proc;
    }
    // The null test rules out ordinal 0, the mark of entries without an ordinal; otherwise a null
    // name would match the first of those.
    if (found != nullptr && byOrdinal && procName != nullptr) {
        const auto ordinal = static_cast<WORD>(reinterpret_cast<uintptr_t>(procName));
        for (size_t i = 0; i < found->exportCount; ++i)
            if (found->exports[i].ordinal == ordinal)
                return found->exports[i].proc();
    }
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE module)
{
    std::lock_guard lock(g_modulesLock);
    // Each dlopen is paired with one dlclose. After two loads the first call lowers the count to 1
    // and the second removes the entry, after which the handle is no longer recognised.
    if (auto library = g_libraries.find(module); library != g_libraries.end()) {
        if (--library->second == 0)
            g_libraries.erase(library);
        ::dlclose(module);
        return TRUE;
    }
    StandInModule* found = FromHandle(module);
    if (found == nullptr || !IsLoaded(*found)) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // The count never goes below zero. Freeing a resident module that was not loaded explicitly
    // changes nothing and still succeeds.
    if (found->references > 0)
        --found->references;
    return TRUE;
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags)
{
    // The altered-search flag is the only one accepted; any other bit, alone or combined with it,
    // is refused.
    if (fileName == nullptr || fileName[0] == L'\0' || file != nullptr ||
        (flags & ~static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH)) != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::wstring name(fileName);
    if (name.find_first_of(L"\\/") == std::wstring::npos)
        return Load(winsim::WideToUtf8(name));
    std::string host;
    if (!winsim::ResolveCallPath(fileName, host)) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Tested separately so that a missing file is reported as not found, while a file that dlopen
    // rejects is reported as a bad image.
    if (::access(host.c_str(), F_OK) != 0) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The dependencies of a shared object are found by the host's loader,
    // not in the library's folder.
    void* handle = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves symbols at once, so an unresolved one also ends up here and not at a later
    // call.
    if (handle == nullptr) {
        ::SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    // Taken only after dlopen has returned, because the library's initialisers run inside it and
    // would block if they called a function here that needs this lock.
    std::lock_guard lock(g_modulesLock);
    // A new handle starts from zero. Opening the same object again gives the same handle, so its
    // count becomes 2.
    ++g_libraries[static_cast<HMODULE>(handle)];
    return static_cast<HMODULE>(handle);
}

void winsim::ServeExport(const char* module, const char* name, FARPROC proc)
{
    std::lock_guard lock(g_modulesLock);
    StandInModule* found = FindByName(module);
    // A DLL name that is not in g_modules is dropped without an error.
    if (found == nullptr)
        return;
    // Only a zero count is raised, so a library that hands in ten exports still holds one
    // reference. Without it a non-resident DLL would not count as loaded, and GetProcAddress would
    // refuse its handle.
    if (found->references == 0)
        found->references = 1;  // imported: loaded for the whole run
    // The name is copied into a string, so the caller's text need not outlive the call.
    ServedExports().push_back({found, name, proc});
}

void winsim::HideExport(const std::string& module, const std::string& name)
{
    std::lock_guard lock(g_hiddenLock);
    g_hidden.emplace_back(module, name);
}

void winsim::ShowAllExports()
{
    std::lock_guard lock(g_hiddenLock);
    // Undoes HideExport only; what Hidden decides from the simulated system's state stays in
    // force.
    g_hidden.clear();
}
