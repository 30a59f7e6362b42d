/*
 * Wraps Windows calls for file system redirection, process bitness, system information, shutdown
 * and folder permissions. Entry points that may be absent are looked up at run time, and a missing
 * one leads to a fallback or a plain "no". Failures travel in two ways: the shutdown functions
 * return a Win32 code, while the folder functions throw a Common::Error that carries the Windows
 * code as its cause. A folder's permissions are set in two steps, first building the descriptor
 * and then applying its DACL.
 */
#include "system/system_utils.h"

#include <aclapi.h>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/unique_handle.h"

namespace {

// The tests compare these two codes as literal numbers, so a change here must be made there as
// well.
constexpr uint32_t kDescriptorFailedCode = 0x2fc0604;
constexpr uint32_t kSetSecurityFailedCode = 0x2fc0605;

using DisableRedirection = BOOL(WINAPI*)(PVOID*);
using RevertRedirection = BOOL(WINAPI*)(PVOID);
using IsWow64ProcessProc = BOOL(WINAPI*)(HANDLE, PBOOL);
using GetNativeSystemInfoProc = void(WINAPI*)(LPSYSTEM_INFO);
#ifdef _WIN32
// ntdll's shutdown call is not in the SDK's headers: its argument says what
// to do after the system is down.
enum SHUTDOWN_ACTION { ShutdownNoReboot, ShutdownReboot, ShutdownPowerOff };
#endif
using NtShutdownSystemProc = NTSTATUS(NTAPI*)(SHUTDOWN_ACTION);

// Returns null both for a null module and for a name the module does not export, so callers need
// one check. Proc must match the export's signature and calling convention, because the cast hides
// a mismatch.
template <class Proc>
Proc FindProc(HMODULE module, const char* name)
{
    if (module == nullptr)
        return nullptr;
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Looked up once: the switch exists on every 64-bit Windows or on none.
struct RedirectionEntryPoints {
    DisableRedirection disable = nullptr;
    RevertRedirection revert = nullptr;

    RedirectionEntryPoints()
    {
        const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
        disable = FindProc<DisableRedirection>(kernel32, "Wow64DisableWow64FsRedirection");
        revert = FindProc<RevertRedirection>(kernel32, "Wow64RevertWow64FsRedirection");
        // Keeps the pair whole: redirection that could be switched off but not back on would stay
        // off after the guard is gone. A non-null disable therefore implies a non-null revert.
        if (disable == nullptr || revert == nullptr)
            disable = nullptr, revert = nullptr;
    }
};

const RedirectionEntryPoints& Redirection()
{
    // Built on the first call; the language makes that initialisation thread-safe.
    static const RedirectionEntryPoints entryPoints;
    return entryPoints;
}

// The preinstallation environment has no shutdown service; the native call
// is its way to restart.
bool RunsInPreinstallationEnvironment()
{
    // The key's presence is the whole test; no value is read. A failure to open it, for whatever
    // reason, counts as a normal system.
    Common::UniqueRegKey key;
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\MiniNT", 0, KEY_READ,
                           key.Put()) == ERROR_SUCCESS;
}

// False when ntdll cannot be loaded, so that the caller goes the usual way.
bool ShutdownNative(bool reboot)
{
    const Common::UniqueModule ntdll(::LoadLibraryW(L"ntdll.dll"));
    if (!ntdll)
        return false;
    if (const auto shutdown = FindProc<NtShutdownSystemProc>(ntdll.Get(), "NtShutdownSystem"))
        shutdown(reboot ? ShutdownReboot : ShutdownPowerOff);
    return true;
}

}  // namespace

// Windows keeps this switch per thread, so a guard must be destroyed on the thread that created
// it, and nested guards in reverse order.
Windows::Wow64FsRedirectionGuard::Wow64FsRedirectionGuard()
{
    if (const auto disable = Redirection().disable)
        disabled_ = disable(&oldValue_) != FALSE;
}

Windows::Wow64FsRedirectionGuard::~Wow64FsRedirectionGuard()
{
    // Reverts after a successful disable, handing back the value saved then. The pointer needs no
    // check, since both entry points are present or neither is.
    if (disabled_)
        Redirection().revert(oldValue_);
}

bool Windows::IsWow64Process()
{
    const auto isWow64 = FindProc<IsWow64ProcessProc>(::GetModuleHandleW(L"kernel32"), "IsWow64Process");
    BOOL wow64 = FALSE;
    // A missing entry point or a failed query counts as not running under WOW64.
    return isWow64 != nullptr && isWow64(::GetCurrentProcess(), &wow64) && wow64;
}

void Windows::GetSystemInfo(SYSTEM_INFO& info, bool native)
{
    // In a 32-bit process on 64-bit Windows the plain call describes the emulated x86 processor;
    // the native one describes the real machine. Without the native entry point the plain call
    // answers.
    if (native) {
        if (const auto nativeInfo =
                FindProc<GetNativeSystemInfoProc>(::GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo")) {
            nativeInfo(&info);
            return;
        }
    }
    ::GetSystemInfo(&info);
}

DWORD Windows::ShutdownSystem(bool force, bool reboot)
{
    // Comes first because both ways of shutting down need this privilege enabled in the process
    // token.
    if (!EnablePrivilege(L"SeShutdownPrivilege", nullptr, true)) {
        const DWORD error = ::GetLastError();
        // A last error of 0 would read as success to the caller, so a failure without a code gets
        // a fixed one.
        return error != ERROR_SUCCESS ? error : ERROR_PRIVILEGE_NOT_HELD;
    }
    // The native way takes no force argument, so force has no effect here. If ntdll cannot be
    // loaded, control falls through to the usual request.
    if (RunsInPreinstallationEnvironment() && ShutdownNative(reboot))
        return ERROR_SUCCESS;
    // Not const, because the call below takes a writable string. The null machine name means this
    // computer, and the timeout of 0 means no countdown.
    std::wstring message = Common::GetMessageText(Msg::kShutdownMessage);
    if (::InitiateSystemShutdownW(nullptr, message.data(), 0, force, reboot))
        return ERROR_SUCCESS;
    // A refusal (the workstation may be locked with unsaved work in it) goes
    // back to the caller: only the caller may decide to force.
    const DWORD error = ::GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

DWORD Windows::RebootSystem(bool force)
{
    return ShutdownSystem(force, true);
}

std::unique_ptr<Windows::SecurityDescriptorHolder> FolderPermissions::CreateNewSecurityDescriptor(LPCWSTR sid,
                                                                                                DWORD accessMask)
{
    // A null SID becomes empty text, so the holder and the error message both get a valid string.
    const std::wstring sidText = sid != nullptr ? sid : L"";
    // The two flags let files and subfolders inherit the entry.
    auto holder = std::make_unique<Windows::SecurityDescriptorHolder>(
        sidText.c_str(), accessMask, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    // The holder reports failure through its code, which becomes the cause of the thrown error. A
    // returned holder therefore has code 0.
    if (holder->code != 0) {
        Common::Error error(COMMON_LOCATION, kDescriptorFailedCode,
                            InstSupp::Format(Common::GetMessageText(Msg::kFolderSecurityDescriptorFailed), sidText));
        throw error.AddWindowsError(static_cast<int32_t>(holder->code));
    }
    return holder;
}

// Passes no owner, group or SACL, so flags should name DACL parts alone. A null dacl together with
// DACL_SECURITY_INFORMATION sets a null DACL, which grants everyone full access.
DWORD FolderPermissions::SetSecurityDescriptor(LPCWSTR folder, SECURITY_INFORMATION flags, PACL dacl)
{
    std::wstring path = folder != nullptr ? folder : L"";
    const DWORD result = ::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, flags, nullptr, nullptr, dacl, nullptr);
    if (result != ERROR_SUCCESS) {
        Common::Error error(COMMON_LOCATION, kSetSecurityFailedCode,
                            InstSupp::Format(Common::GetMessageText(Msg::kFolderSecurityInfoFailed), path));
        throw error.AddWindowsError(static_cast<int32_t>(result));
    }
    // The one value ever returned, since a failure throws.
    return ERROR_SUCCESS;
}
