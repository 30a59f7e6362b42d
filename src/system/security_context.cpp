#include "system/security_context.h"

#include <aclapi.h>

#include "foundation/error.h"
#include "foundation/trace.h"
#include "system/accounts.h"
#include "system/layer_nt.h"
#include "foundation/unique_handle.h"

namespace {

constexpr DWORD kOpenTokenFailed = 0x141771;
constexpr DWORD kImpersonateFailed = 0x141772;
constexpr DWORD kRevertFailed = 0x141773;

Common::Error SystemError(const Common::ErrorLocation& location, DWORD code, DWORD cause)
{
    Common::Error error(location, code);
    error.AddWindowsError(static_cast<int32_t>(cause));
    return error;
}

// A key left with the forced owner or DACL is worth a trace; the deletion's
// own result still goes to the caller.
void TraceRestoreFailure(const Common::ErrorLocation& location, LSTATUS status)
{
    Common::TraceError(1, Common::Error(location, static_cast<uint32_t>(status)));
}

// Through the layer, which looks RegDeleteKeyExW up: 32-bit Windows XP lacks
// it (and has no second registry view to choose).
LSTATUS DeleteOnce(HKEY key, LPCWSTR subkey, REGSAM bits)
{
    return Windows::g_layer->RegDeleteKeyEx(key, subkey, bits, 0);
}

// The owner and DACL of a key as they were before the forced steps changed
// them, so that a key which still cannot be deleted is left as it was.
class SavedSecurity {
public:
    SavedSecurity() = default;
    SavedSecurity(const SavedSecurity&) = delete;
    SavedSecurity& operator=(const SavedSecurity&) = delete;

    // Reads what READ_CONTROL allows now; parts already read stay. The owner
    // only while it is still the original one: without READ_CONTROL before
    // the ownership is taken, it cannot be put back.
    void Read(HKEY key, LPCWSTR subkey, REGSAM bits, bool withOwner)
    {
        if ((owner_ != nullptr || !withOwner) && daclBlock_)
            return;
        HKEY raw = nullptr;
        if (::RegOpenKeyExW(key, subkey, 0, bits | READ_CONTROL, &raw) != ERROR_SUCCESS)
            return;
        const Common::UniqueRegKey held(raw);
        const HKEY opened = raw;
        if (withOwner && owner_ == nullptr &&
            ::GetSecurityInfo(opened, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, &owner_, nullptr, nullptr,
                              nullptr, ownerBlock_.Put()) != ERROR_SUCCESS)
            owner_ = nullptr;
        if (!daclBlock_ &&
            ::GetSecurityInfo(opened, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl_,
                              nullptr, daclBlock_.Put()) == ERROR_SUCCESS) {
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            if (::GetSecurityDescriptorControl(daclBlock_.Get(), &control, &revision))
                protected_ = (control & SE_DACL_PROTECTED) != 0;
        }
    }

    // Puts back what was read. Setting another account as owner needs the
    // restore privilege, held for the moment only.
    void Restore(HKEY key, LPCWSTR subkey, REGSAM bits) const
    {
        HKEY raw = nullptr;
        const REGSAM access = bits | (daclBlock_ ? WRITE_DAC : 0) | (owner_ != nullptr ? WRITE_OWNER : 0);
        LSTATUS status = ::RegOpenKeyExW(key, subkey, 0, access, &raw);
        if (status != ERROR_SUCCESS) {
            TraceRestoreFailure(COMMON_LOCATION, status);
            return;
        }
        const Common::UniqueRegKey held(raw);
        const HKEY opened = raw;
        if (daclBlock_) {
            const SECURITY_INFORMATION information =
                DACL_SECURITY_INFORMATION |
                (protected_ ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
            status = static_cast<LSTATUS>(
                ::SetSecurityInfo(opened, SE_REGISTRY_KEY, information, nullptr, nullptr, dacl_, nullptr));
            if (status != ERROR_SUCCESS)
                TraceRestoreFailure(COMMON_LOCATION, status);
        }
        if (owner_ != nullptr) {
            bool listed = false;
            const bool held = Windows::TokenHasPrivilege(L"SeRestorePrivilege", nullptr, listed);
            if (held)
                Windows::EnablePrivilege(L"SeRestorePrivilege", nullptr, true);
            status = static_cast<LSTATUS>(::SetSecurityInfo(opened, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION,
                                                            owner_, nullptr, nullptr, nullptr));
            if (held)
                Windows::EnablePrivilege(L"SeRestorePrivilege", nullptr, false);
            if (status != ERROR_SUCCESS)
                TraceRestoreFailure(COMMON_LOCATION, status);
        }
    }

private:
    PSID owner_ = nullptr;
    PACL dacl_ = nullptr;
    bool protected_ = false;
    Common::UniqueLocal<> ownerBlock_;
    Common::UniqueLocal<> daclBlock_;
};

// Makes the current user the key's owner. True when the owner changed.
bool TakeOwnership(HKEY key, LPCWSTR subkey, REGSAM bits)
{
    // Taking ownership against the DACL needs the take-ownership privilege;
    // the security privilege covers the key's audit list.
    bool listRead = false;
    const bool listed = Windows::TokenHasPrivilege(L"SeSecurityPrivilege", nullptr, listRead);
    bool takeRead = false;
    const bool takeEnabled = Windows::TokenHasPrivilege(L"SeTakeOwnershipPrivilege", nullptr, takeRead);
    Windows::EnablePrivilege(L"SeSecurityPrivilege", nullptr, true);
    Windows::EnablePrivilege(L"SeTakeOwnershipPrivilege", nullptr, true);
    bool changed = false;
    Common::UniqueRegKey opened;
    if (::RegOpenKeyExW(key, subkey, 0, bits | WRITE_OWNER, opened.Put()) == ERROR_SUCCESS) {
        auto* user = static_cast<PTOKEN_USER>(Windows::QueryTokenInformation(TokenUser));
        if (user != nullptr) {
            changed = ::SetSecurityInfo(opened.Get(), SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, user->User.Sid, nullptr,
                                        nullptr, nullptr) == ERROR_SUCCESS;
            Windows::FreeBuffer(user);
        }
        opened.Reset();
    }
    Windows::EnablePrivilege(L"SeTakeOwnershipPrivilege", nullptr, takeEnabled);
    Windows::EnablePrivilege(L"SeSecurityPrivilege", nullptr, listed);
    return changed;
}

}  // namespace

Windows::SecurityContext::SecurityContext(HANDLE token, DWORD access)
{
    if (!::OpenThreadToken(::GetCurrentThread(), access, TRUE, saved_.Put())) {
        const DWORD error = ::GetLastError();
        (void)saved_.Release();
        if (error != ERROR_NO_TOKEN)
            throw SystemError(COMMON_LOCATION, kOpenTokenFailed, error);
    }
    if (!::RevertToSelf()) {
        const Common::Error error = SystemError(COMMON_LOCATION, kRevertFailed, ::GetLastError());
        Common::TraceError(1, error);
        saved_.Reset();
        throw error;
    }
    if (token != nullptr && !::ImpersonateLoggedOnUser(token)) {
        const DWORD failure = ::GetLastError();
        if (saved_ && !::ImpersonateLoggedOnUser(saved_.Get()))
            Common::TraceError(1, SystemError(COMMON_LOCATION, kImpersonateFailed, ::GetLastError()));
        const Common::Error error = SystemError(COMMON_LOCATION, kImpersonateFailed, failure);
        Common::TraceError(1, error);
        saved_.Reset();
        throw error;
    }
}

Windows::SecurityContext::~SecurityContext()
{
    if (!::RevertToSelf())
        Common::TraceError(1, SystemError(COMMON_LOCATION, kRevertFailed, ::GetLastError()));
    if (saved_ && !::ImpersonateLoggedOnUser(saved_.Get()))
        Common::TraceError(1, SystemError(COMMON_LOCATION, kImpersonateFailed, ::GetLastError()));
}

LSTATUS Windows::DeleteRegistryKeyForced(HKEY key, LPCWSTR subkey, REGSAM bits)
{
    if ((::GetVersion() & 0x80000000u) != 0)
        return ::RegDeleteKeyW(key, subkey);
    LSTATUS result = DeleteOnce(key, subkey, bits);
    if (result == ERROR_SUCCESS)
        return result;

    SavedSecurity original;
    original.Read(key, subkey, bits, true);
    const bool ownerChanged = TakeOwnership(key, subkey, bits);
    // Where READ_CONTROL was lacking before, the new owner has it: the DACL
    // is still the original one.
    original.Read(key, subkey, bits, false);

    Common::UniqueRegKey opened;
    result = ::RegOpenKeyExW(key, subkey, 0, bits | WRITE_DAC, opened.Put());
    if (result != ERROR_SUCCESS) {
        if (ownerChanged)
            original.Restore(key, subkey, bits);
        return result;
    }
    SecurityDescriptorHolder grant(L"!CurUser", KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE);
    bool daclChanged = false;
    if (grant.code == 0)
        daclChanged = ::RegSetKeySecurity(opened.Get(), DACL_SECURITY_INFORMATION,
                                          grant.attributes.lpSecurityDescriptor) == ERROR_SUCCESS;
    opened.Reset();

    result = DeleteOnce(key, subkey, bits);
    if (result == ERROR_SUCCESS)
        return result;
    result = ::RegOpenKeyExW(key, subkey, 0, bits | DELETE | KEY_ENUMERATE_SUB_KEYS, opened.Put());
    if (result == ERROR_SUCCESS) {
        DWORD index = 0;
        for (;;) {
            wchar_t name[256];
            DWORD nameSize = 256;
            if (::RegEnumKeyExW(opened.Get(), index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            if (DeleteRegistryKeyForced(opened.Get(), name, bits) != ERROR_SUCCESS)
                ++index;
        }
        opened.Reset();
        result = DeleteOnce(key, subkey, bits);
    }
    if (result != ERROR_SUCCESS && (ownerChanged || daclChanged))
        original.Restore(key, subkey, bits);
    return result;
}
