/*
 * Decides whether a file can be changed or replaced only by a fixed set of system accounts, and
 * says why when it cannot vouch for that. The file is checked first, then the folders above it
 * from the innermost outward, and the first objection ends the check. One routine judges owner and
 * access list for both, with a different set of rights for files and folders. An empty string from
 * it means no objection, and details it cannot read count as one.
 */
#include "config_trust.h"

#include <windows.h>

#include <sddl.h>

#include <vector>

#include "foundation/strings.h"
#include "foundation/unique_handle.h"

namespace {

// SYSTEM, Administrators and the installer service, which owns the system
// drive's root on Windows; OWNER RIGHTS stands for the owner, checked apart.
constexpr const wchar_t* kTrustedSids[] = {
    L"S-1-5-18",
    L"S-1-5-32-544",
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
};
constexpr const wchar_t* kOwnerRightsSid = L"S-1-3-4";

// WRITE_DAC and WRITE_OWNER count as changes because their holder can grant itself the remaining
// rights.
constexpr ACCESS_MASK kChangesTheFile =
    FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// For a folder, what matters is removing or renaming what is in it. The right to add files is left
// out, so a folder where users may create new entries still passes.
constexpr ACCESS_MASK kReplacesWhatItHolds = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

std::string Narrow(const std::wstring& text)
{
    std::string out;
    Common::WideToUtf8(out, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return out;
}

std::wstring SidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text))
        return L"";
    // Frees the system's buffer on return, after the result string has been copied from it.
    const Common::UniqueLocal<wchar_t> held(text);
    return text;
}

bool IsTrustedSid(const std::wstring& sid)
{
    for (const wchar_t* trusted : kTrustedSids) {
        if (sid == trusted)
            return true;
    }
    return false;
}

// The folders above the path, innermost first; a drive's root keeps its
// backslash ("C:\").
std::vector<std::wstring> FoldersAbove(const std::wstring& path)
{
    std::vector<std::wstring> folders;
    std::wstring current = path;
    for (;;) {
        // "C:\conf\app\a.yaml" yields "C:\conf\app", "C:\conf" and "C:\". The root needs its
        // backslash because "C:" alone means the current folder of that drive.
        const size_t separator = current.find_last_of(L"\\/");
        if (separator == std::wstring::npos || separator == 0)
            break;
        std::wstring parent = current.substr(0, separator);
        if (parent.size() == 2 && parent[1] == L':') {
            folders.push_back(parent + L"\\");
            break;
        }
        // "\\server\share" is the top of a share.
        if (parent.rfind(L"\\\\", 0) == 0 && parent.find(L'\\', 2) == std::wstring::npos)
            break;
        folders.push_back(parent);
        current = parent;
    }
    return folders;
}

// Empty when nobody but the trusted accounts holds any of `rights` on the
// object and the owner is one of them; otherwise why not.
std::string Untrusted(const std::wstring& path, ACCESS_MASK rights)
{
    DWORD needed = 0;
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    ::GetFileSecurityW(path.c_str(), parts, nullptr, 0, &needed);
    // The call above has no buffer and is meant to fail, reporting the size needed; a size still 0
    // means a real error.
    if (needed == 0)
        return "its security cannot be read (error " + std::to_string(::GetLastError()) + ")";
    std::vector<BYTE> descriptor(needed);
    if (!::GetFileSecurityW(path.c_str(), parts, descriptor.data(), needed, &needed))
        return "its security cannot be read (error " + std::to_string(::GetLastError()) + ")";

    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted))
        return "its owner cannot be read";
    const std::wstring ownerSid = SidText(owner);
    // An owner can rewrite the access list whatever it says, so an unlisted owner is refused
    // before the list is read.
    if (!IsTrustedSid(ownerSid))
        return "it belongs to " + Narrow(ownerSid.empty() ? L"nobody" : ownerSid);

    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted))
        return "its access list cannot be read";
    // A missing or null list grants everyone full access, whereas a list with no entries grants
    // nobody anything and passes the loop below.
    if (!present || dacl == nullptr)
        return "it has no access list, which lets everyone change it";
    ACL_SIZE_INFORMATION size{};
    if (!::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation))
        return "its access list cannot be read";
    for (DWORD index = 0; index < size.AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(dacl, index, &entry))
            return "its access list cannot be read";
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Deny entries give no rights, and inherit-only entries apply to children, not to this
        // object.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // One shared bit is enough to go on: an entry with DELETE among read rights is examined, a
        // purely reading one is not.
        if ((allowed->Mask & rights) == 0)
            continue;
        // The SID lies inside the entry, starting at SidStart. One that cannot be converted gives
        // an empty text, which matches no listed account and is refused.
        const std::wstring sid = SidText(const_cast<DWORD*>(&allowed->SidStart));
        if (!IsTrustedSid(sid) && sid != kOwnerRightsSid)
            return Narrow(sid) + " may change it";
    }
    return {};
}

}  // namespace

ZirnelClient::FileTrust ZirnelClient::CheckAdministratorsOnly(const std::wstring& path)
{
    FileTrust trust;
    std::string why = Untrusted(path, kChangesTheFile);
    if (!why.empty()) {
        trust.reason = "'" + Narrow(path) + "': " + why;
        return trust;
    }
    // A file with a strict access list could still be swapped through a folder above it, so the
    // whole chain has to pass.
    for (const std::wstring& folder : FoldersAbove(path)) {
        why = Untrusted(folder, kReplacesWhatItHolds);
        if (!why.empty()) {
            trust.reason = "'" + Narrow(folder) + "': " + why;
            return trust;
        }
    }
    trust.trusted = true;
    return trust;
}
