// The Win32 security calls over the stand-in's security model.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "win32/registry_security.h"
#include "win32/security_model.h"

using winsim::sec::Ace;
using winsim::sec::Acl;
using winsim::sec::DaclState;
using winsim::sec::SecurityDescriptor;
using winsim::sec::Sid;

namespace {

// The string conversion passes this to SelfRelative to ask for all four parts of the parsed
// descriptor.
constexpr SECURITY_INFORMATION kAllParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

// Turns a caller's raw SID into the model's Sid. An empty result means it is not valid, and the
// callers choose the error to report for that.
std::optional<Sid> ValidSid(PSID sid)
{
    return winsim::sec::ReadSid(sid, SECURITY_MAX_SID_SIZE);
}

BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    // Returning FALSE lets a BOOL function set the error and leave in one statement. The functions
    // that return a DWORD hand back the error code directly instead.
    return FALSE;
}

// A LocalAlloc copy of the bytes, null (with the last error) when memory is short.
void* LocalCopy(const void* data, size_t size)
{
    // LMEM_FIXED makes the result an ordinary pointer that can be written at once and that the
    // receiver releases with LocalFree.
    void* copy = ::LocalAlloc(LMEM_FIXED, size);
    if (copy != nullptr)
        std::memcpy(copy, data, size);
    return copy;
}

// One row ties a type to the SID it stands for. The initializer_list does not own its numbers, so
// a copied row still refers to the table's storage.
struct WellKnown {
    WELL_KNOWN_SID_TYPE type;
    uint64_t authority;
    // For a row that is not domain relative this is the complete list. For a domain relative one
    // it is just the final number, such as 500.
    std::initializer_list<DWORD> subAuthorities;
    bool domainRelative;  // the last sub-authority follows the domain SID
};

// WinBuiltinAdministratorsSid reads as S-1-5-32-544: authority 5, then 32 and 544.
// WinAccountAdministratorSid matches S-1-5-21-a-b-c-500 for any a, b and c. A type without a row
// makes IsWellKnownSid answer FALSE, and a new domain relative row must hold exactly one number,
// as only the first is compared.
const WellKnown kWellKnown[] = {
    {WinNullSid, 0, {0}, false},
    {WinWorldSid, 1, {0}, false},
    {WinLocalSid, 2, {0}, false},
    {WinCreatorOwnerSid, 3, {0}, false},
    {WinCreatorGroupSid, 3, {1}, false},
    {WinCreatorOwnerServerSid, 3, {2}, false},
    {WinCreatorGroupServerSid, 3, {3}, false},
    {WinNtAuthoritySid, 5, {}, false},
    {WinDialupSid, 5, {1}, false},
    {WinNetworkSid, 5, {2}, false},
    {WinBatchSid, 5, {3}, false},
    {WinInteractiveSid, 5, {4}, false},
    {WinServiceSid, 5, {6}, false},
    {WinAnonymousSid, 5, {7}, false},
    {WinProxySid, 5, {8}, false},
    {WinEnterpriseControllersSid, 5, {9}, false},
    {WinSelfSid, 5, {10}, false},
    {WinAuthenticatedUserSid, 5, {11}, false},
    {WinRestrictedCodeSid, 5, {12}, false},
    {WinTerminalServerSid, 5, {13}, false},
    {WinRemoteLogonIdSid, 5, {14}, false},
    {WinLocalSystemSid, 5, {18}, false},
    {WinLocalServiceSid, 5, {19}, false},
    {WinNetworkServiceSid, 5, {20}, false},
    {WinBuiltinDomainSid, 5, {32}, false},
    {WinBuiltinAdministratorsSid, 5, {32, 544}, false},
    {WinBuiltinUsersSid, 5, {32, 545}, false},
    {WinBuiltinGuestsSid, 5, {32, 546}, false},
    {WinBuiltinPowerUsersSid, 5, {32, 547}, false},
    {WinBuiltinAccountOperatorsSid, 5, {32, 548}, false},
    {WinBuiltinSystemOperatorsSid, 5, {32, 549}, false},
    {WinBuiltinPrintOperatorsSid, 5, {32, 550}, false},
    {WinBuiltinBackupOperatorsSid, 5, {32, 551}, false},
    {WinBuiltinReplicatorSid, 5, {32, 552}, false},
    {WinBuiltinPreWindows2000CompatibleAccessSid, 5, {32, 554}, false},
    {WinBuiltinRemoteDesktopUsersSid, 5, {32, 555}, false},
    {WinBuiltinNetworkConfigurationOperatorsSid, 5, {32, 556}, false},
    {WinAccountAdministratorSid, 5, {500}, true},
    {WinAccountGuestSid, 5, {501}, true},
    {WinAccountKrbtgtSid, 5, {502}, true},
    {WinAccountDomainAdminsSid, 5, {512}, true},
    {WinAccountDomainUsersSid, 5, {513}, true},
    {WinAccountDomainGuestsSid, 5, {514}, true},
    {WinAccountComputersSid, 5, {515}, true},
    {WinAccountControllersSid, 5, {516}, true},
    {WinAccountCertAdminsSid, 5, {517}, true},
    {WinAccountSchemaAdminsSid, 5, {518}, true},
    {WinAccountEnterpriseAdminsSid, 5, {519}, true},
    {WinAccountPolicyAdminsSid, 5, {520}, true},
    {WinAccountRasAndIasServersSid, 5, {553}, true},
    {WinNTLMAuthenticationSid, 5, {64, 10}, false},
    {WinDigestAuthenticationSid, 5, {64, 21}, false},
    {WinSChannelAuthenticationSid, 5, {64, 14}, false},
    {WinThisOrganizationSid, 5, {15}, false},
    {WinOtherOrganizationSid, 5, {1000}, false},
    {WinBuiltinIncomingForestTrustBuildersSid, 5, {32, 557}, false},
    {WinBuiltinPerfMonitoringUsersSid, 5, {32, 558}, false},
    {WinBuiltinPerfLoggingUsersSid, 5, {32, 559}, false},
    {WinBuiltinAuthorizationAccessSid, 5, {32, 560}, false},
    {WinBuiltinTerminalServerLicenseServersSid, 5, {32, 561}, false},
};

const WellKnown* FindWellKnown(WELL_KNOWN_SID_TYPE type)
{
    // The rows are searched in turn, so their order does not matter as long as a type appears
    // once.
    for (const auto& entry : kWellKnown)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

// The domain SIDs that account-relative SIDs hang off: S-1-5-21-a-b-c.
bool IsDomainSid(const Sid& sid)
{
    // Four sub-authorities are the fixed 21 and the three numbers that identify the domain. An
    // account SID has a fifth, so it must be cut off before this test.
    return sid.authority == Sid::Make(5, {}).authority && sid.subAuthorities.size() == 4 &&
           sid.subAuthorities[0] == SECURITY_NT_NON_UNIQUE;
}

// --- ACLs in the caller's buffer ---

// The bytes in use by the header and the ACEs of a valid ACL.
size_t UsedBytes(const ACL* acl)
{
    // Starts after the ACL header and adds up the sizes stored in the ACEs. With ACEs of 20 and 24
    // bytes the result is 8 + 20 + 24 = 52. The walk trusts those sizes, so the caller must have
    // passed the ACL through ReadAcl first.
    const auto* bytes = reinterpret_cast<const BYTE*>(acl);
    size_t offset = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        WORD size;
        // An ACE header is a type byte, a flags byte and then a 16-bit size, hence the offset of
        // 2. The copy avoids reading a WORD through a byte pointer.
        std::memcpy(&size, bytes + offset + 2, sizeof size);
        offset += size;
    }
    return offset;
}

// --- security descriptors in the caller's buffer ---

bool IsSelfRelative(PSECURITY_DESCRIPTOR sd)
{
    SECURITY_DESCRIPTOR_CONTROL control;
    // The control word follows the revision byte and one more byte in the absolute and the
    // self-relative form alike, so it can be read before the form is known.
    std::memcpy(&control, static_cast<const BYTE*>(sd) + 2, sizeof control);
    return (control & SE_SELF_RELATIVE) != 0;
}

// The absolute descriptor that a Set call may change; null (last error set)
// otherwise.
PISECURITY_DESCRIPTOR Writable(PSECURITY_DESCRIPTOR sd)
{
    // The order matters: the pointer must be usable before the revision is read, and the revision
    // must be known before the control bits mean anything.
    if (sd == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* absolute = static_cast<PISECURITY_DESCRIPTOR>(sd);
    if (absolute->Revision != SECURITY_DESCRIPTOR_REVISION) {
        ::SetLastError(ERROR_UNKNOWN_REVISION);
        return nullptr;
    }
    // A self-relative descriptor holds offsets where the absolute one holds pointers, so storing a
    // pointer in it would overwrite the wrong bytes.
    if ((absolute->Control & SE_SELF_RELATIVE) != 0) {
        ::SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return nullptr;
    }
    return absolute;
}

// Where a part of either form lives: 0 owner, 1 group, 2 SACL, 3 DACL.
void* PartPointer(PSECURITY_DESCRIPTOR sd, int part)
{
    // The part number follows the order of the offsets in the self-relative header, which puts the
    // SACL before the DACL.
    auto* bytes = static_cast<BYTE*>(sd);
    if (IsSelfRelative(sd)) {
        DWORD offset;
        // Four 32-bit offsets start at byte 4: the owner's is at 4, the group's at 8, the SACL's
        // at 12 and the DACL's at 16. They count from the start of the descriptor, and 0 means
        // that the part is absent.
        std::memcpy(&offset, bytes + 4 + 4 * part, sizeof offset);
        return offset == 0 ? nullptr : bytes + offset;
    }
    const auto* absolute = static_cast<PISECURITY_DESCRIPTOR>(sd);
    switch (part) {
    case 0:
        return absolute->Owner;
    case 1:
        return absolute->Group;
    case 2:
        return absolute->Sacl;
    default:
        return absolute->Dacl;
    }
}

// Accepts both forms, unlike Writable, and looks at the pointer and the revision byte alone. It
// sets the last error itself, so callers just return FALSE.
bool ReadableDescriptor(PSECURITY_DESCRIPTOR sd)
{
    if (sd == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (static_cast<const BYTE*>(sd)[0] != SECURITY_DESCRIPTOR_REVISION) {
        ::SetLastError(ERROR_UNKNOWN_REVISION);
        return false;
    }
    return true;
}

// --- explicit access entries ---

DWORD TrusteeSid(const TRUSTEE_W& trustee, Sid& sid)
{
    // An entry that acts through a second trustee is refused, because the result has room for one
    // SID.
    if (trustee.pMultipleTrustee != nullptr || trustee.MultipleTrusteeOperation != NO_MULTIPLE_TRUSTEE)
        return ERROR_INVALID_PARAMETER;
    if (trustee.TrusteeForm == TRUSTEE_IS_SID) {
        // With this form the name field carries a SID pointer instead of text;
        // GetExplicitEntriesFromAclW fills it the same way.
        auto parsed = ValidSid(trustee.ptstrName);
        if (!parsed)
            return ERROR_INVALID_SID;
        sid = std::move(*parsed);
        return ERROR_SUCCESS;
    }
    if (trustee.TrusteeForm == TRUSTEE_IS_NAME) {
        // Account names belong to the accounts model; only the caller itself is known here.
        if (trustee.ptstrName != nullptr && std::wcscmp(trustee.ptstrName, L"CURRENT_USER") == 0) {
            // The caller's user is kept as SID text, so it has to be parsed. If that fails, the
            // name counts as one that cannot be mapped.
            auto user = winsim::sec::ParseSidText(winsim::CallerIdentity().user);
            if (user) {
                sid = std::move(*user);
                return ERROR_SUCCESS;
            }
        }
        return ERROR_NONE_MAPPED;
    }
    // Forms other than SID and name end here.
    return ERROR_INVALID_PARAMETER;
}

// Adds rights to an entry that already says the same thing about the same SID, which keeps the
// list short: masks 1 and 2 become one entry with mask 3.
void MergeInto(std::vector<Ace>& list, BYTE type, BYTE flags, ACCESS_MASK mask, const Sid& sid)
{
    // The flags must match as well. Joining entries with different inheritance would hand rights
    // to children that one of the entries did not cover.
    for (auto& ace : list)
        if (ace.type == type && ace.flags == flags && ace.sid == sid) {
            ace.mask |= mask;
            return;
        }
    // The entry goes to the end, so entries keep the order in which they were first seen.
    list.push_back(Ace{type, flags, mask, sid});
}

// Drops the SID's entries whatever their flags or mask, and keeps the order of the rest. The
// caller picks which list to clean.
void RemoveFor(std::vector<Ace>& list, const Sid& sid)
{
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Ace& ace) { return ace.sid == sid; }), list.end());
}

}  // namespace

// --- SIDs ---

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY identifierAuthority, BYTE subAuthorityCount,
                                     DWORD subAuthority0, DWORD subAuthority1, DWORD subAuthority2,
                                     DWORD subAuthority3, DWORD subAuthority4, DWORD subAuthority5,
                                     DWORD subAuthority6, DWORD subAuthority7, PSID* sid)
{
    // Eight is the number of sub-authority parameters, so a larger count would read past the array
    // below.
    if (identifierAuthority == nullptr || sid == nullptr || subAuthorityCount > 8)
        return Fail(ERROR_INVALID_PARAMETER);
    const DWORD all[8] = {subAuthority0, subAuthority1, subAuthority2, subAuthority3,
                          subAuthority4, subAuthority5, subAuthority6, subAuthority7};
    Sid built;
    std::memcpy(built.authority.data(), identifierAuthority->Value, 6);
    // Takes just the leading values and ignores the rest: with a count of 2 and the values 32,
    // 544, 0 and so on, the SID gets 32 and 544.
    built.subAuthorities.assign(all, all + subAuthorityCount);
    // FreeSid releases this with LocalFree, so the two must keep using the same allocator. On
    // failure LocalAlloc has already set the last error.
    void* memory = ::LocalAlloc(LMEM_FIXED, built.BinarySize());
    if (memory == nullptr)
        return FALSE;
    built.WriteBinary(static_cast<BYTE*>(memory));
    *sid = memory;
    return TRUE;
}

PVOID WINAPI FreeSid(PSID sid)
{
    ::LocalFree(sid);
    // Null is the documented success value of this call.
    return nullptr;
}

BOOL WINAPI IsValidSid(PSID sid)
{
    return ValidSid(sid) ? TRUE : FALSE;
}

DWORD WINAPI GetLengthSid(PSID sid)
{
    auto parsed = ValidSid(sid);
    // A length of 0 cannot belong to a real SID, so it marks an invalid one.
    return parsed ? static_cast<DWORD>(parsed->BinarySize()) : 0;
}

BOOL WINAPI EqualSid(PSID sid1, PSID sid2)
{
    auto first = ValidSid(sid1);
    auto second = ValidSid(sid2);
    // Both SIDs must parse before they are compared, so two invalid ones do not count as equal.
    if (!first || !second)
        return Fail(ERROR_INVALID_SID);
    // FALSE has two meanings here. Clearing the last error below lets the caller tell two
    // different SIDs from an invalid one, which reports ERROR_INVALID_SID.
    if (*first == *second)
        return TRUE;
    ::SetLastError(ERROR_SUCCESS);
    return FALSE;
}

BOOL WINAPI CopySid(DWORD destinationLength, PSID destination, PSID source)
{
    auto parsed = ValidSid(source);
    if (!parsed)
        return Fail(ERROR_INVALID_SID);
    // A null destination is reported like a short one. The size needed comes from the parsed
    // source, so nothing is written unless the whole SID fits.
    if (destination == nullptr || destinationLength < parsed->BinarySize())
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    parsed->WriteBinary(static_cast<BYTE*>(destination));
    return TRUE;
}

PSID_IDENTIFIER_AUTHORITY WINAPI GetSidIdentifierAuthority(PSID sid)
{
    // The caller gets a pointer and no status, so the last error is set on both paths, to
    // ERROR_SUCCESS when the pointer is good.
    if (!ValidSid(sid)) {
        ::SetLastError(ERROR_INVALID_SID);
        return nullptr;
    }
    ::SetLastError(ERROR_SUCCESS);
    // This points into the caller's own SID, so it lasts as long as that memory does and a write
    // through it changes the SID.
    return &static_cast<PISID>(sid)->IdentifierAuthority;
}

PUCHAR WINAPI GetSidSubAuthorityCount(PSID sid)
{
    if (!ValidSid(sid)) {
        ::SetLastError(ERROR_INVALID_SID);
        return nullptr;
    }
    ::SetLastError(ERROR_SUCCESS);
    // As with the authority, this is the field inside the caller's SID and not a copy.
    return &static_cast<PISID>(sid)->SubAuthorityCount;
}

PDWORD WINAPI GetSidSubAuthority(PSID sid, DWORD index)
{
    auto parsed = ValidSid(sid);
    // Indices start at 0, so a SID with two sub-authorities accepts 0 and 1.
    if (!parsed || index >= parsed->subAuthorities.size()) {
        // Windows reads past the SID here; a null pointer at least fails clearly.
        ::SetLastError(parsed ? ERROR_INVALID_PARAMETER : ERROR_INVALID_SID);
        return nullptr;
    }
    ::SetLastError(ERROR_SUCCESS);
    // The sub-authorities follow 8 bytes: the revision, the count and the 6-byte authority. Index
    // 1 is therefore at byte 12.
    return reinterpret_cast<PDWORD>(static_cast<BYTE*>(sid) + 8 + 4 * index);
}

BOOL WINAPI IsWellKnownSid(PSID sid, WELL_KNOWN_SID_TYPE wellKnownSidType)
{
    auto parsed = ValidSid(sid);
    const WellKnown* entry = FindWellKnown(wellKnownSidType);
    if (!parsed || entry == nullptr)
        return FALSE;
    // A fixed SID is compared as a whole, authority and full list.
    if (!entry->domainRelative)
        return *parsed == Sid::Make(entry->authority, entry->subAuthorities) ? TRUE : FALSE;
    // Five numbers are 21, the three of the domain and the account's own. The test also makes sure
    // there is one to pop below.
    if (parsed->subAuthorities.size() != 5)
        return FALSE;
    Sid domain = *parsed;
    domain.subAuthorities.pop_back();
    // For S-1-5-21-1-2-3-500 the popped copy is S-1-5-21-1-2-3, which is a domain, and the last
    // number of the full SID, 500, is compared with the row's single number.
    return IsDomainSid(domain) && parsed->subAuthorities.back() == *entry->subAuthorities.begin() ? TRUE : FALSE;
}

BOOL WINAPI ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid)
{
    if (stringSid == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    auto parsed = ValidSid(sid);
    if (!parsed)
        return Fail(ERROR_INVALID_SID);
    const std::wstring text = parsed->Text();
    // The extra character is the terminator: a text of 7 characters takes 8 wchar_t. The caller
    // releases the copy with LocalFree.
    auto* copy = static_cast<LPWSTR>(LocalCopy(text.c_str(), (text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr)
        return FALSE;
    *stringSid = copy;
    return TRUE;
}

// --- ACLs ---

BOOL WINAPI GetAce(PACL acl, DWORD aceIndex, LPVOID* ace)
{
    // The whole ACL is checked before its ACE count and sizes are used, since the walk below
    // follows those sizes.
    if (acl == nullptr || !winsim::sec::ReadAcl(acl))
        return Fail(ERROR_INVALID_ACL);
    if (ace == nullptr || aceIndex >= acl->AceCount)
        return Fail(ERROR_INVALID_PARAMETER);
    auto* bytes = reinterpret_cast<BYTE*>(acl);
    // ACEs vary in length, so the one wanted is reached by stepping over those before it. With
    // sizes of 20 and 24, index 2 is at 8 + 20 + 24 = 52, and index 0 is right after the header at
    // 8.
    size_t offset = sizeof(ACL);
    for (DWORD i = 0; i < aceIndex; ++i) {
        WORD size;
        std::memcpy(&size, bytes + offset + 2, sizeof size);
        offset += size;
    }
    *ace = bytes + offset;
    // The pointer handed out leads into the caller's ACL, so it must not be freed and ends with
    // the ACL.
    return TRUE;
}

BOOL WINAPI GetAclInformation(PACL acl, LPVOID aclInformation, DWORD aclInformationLength,
                              ACL_INFORMATION_CLASS aclInformationClass)
{
    if (acl == nullptr || !winsim::sec::ReadAcl(acl))
        return Fail(ERROR_INVALID_ACL);
    // The buffer's length is tested per class below, because the two structures differ in size.
    if (aclInformation == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (aclInformationClass == AclRevisionInformation) {
        if (aclInformationLength < sizeof(ACL_REVISION_INFORMATION))
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        static_cast<PACL_REVISION_INFORMATION>(aclInformation)->AclRevision = acl->AclRevision;
        return TRUE;
    }
    if (aclInformationClass == AclSizeInformation) {
        if (aclInformationLength < sizeof(ACL_SIZE_INFORMATION))
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        auto* info = static_cast<PACL_SIZE_INFORMATION>(aclInformation);
        const size_t used = UsedBytes(acl);
        info->AceCount = acl->AceCount;
        info->AclBytesInUse = static_cast<DWORD>(used);
        // Free space is what the ACL's declared size leaves after the header and the ACEs: a size
        // of 100 with 52 bytes in use gives 48. The subtraction is unsigned, so it needs an ACL
        // whose entries fit in that size.
        info->AclBytesFree = static_cast<DWORD>(acl->AclSize - used);
        return TRUE;
    }
    // Classes other than revision and size information are refused with the buffer untouched.
    return Fail(ERROR_INVALID_PARAMETER);
}

// --- security descriptors ---

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor, DWORD revision)
{
    if (securityDescriptor == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (revision != SECURITY_DESCRIPTOR_REVISION)
        return Fail(ERROR_UNKNOWN_REVISION);
    // Zeroing gives an absolute descriptor without owner, group, SACL or DACL, because
    // SE_SELF_RELATIVE and the present bits are all clear. The caller's buffer must hold a full
    // SECURITY_DESCRIPTOR.
    std::memset(securityDescriptor, 0, sizeof(SECURITY_DESCRIPTOR));
    // The Set calls go through Writable, which tests this byte, so a descriptor has to be
    // initialised before they accept it.
    static_cast<PISECURITY_DESCRIPTOR>(securityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

BOOL WINAPI GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR securityDescriptor,
                                         PSECURITY_DESCRIPTOR_CONTROL control, LPDWORD revision)
{
    if (!ReadableDescriptor(securityDescriptor))
        return FALSE;
    if (control == nullptr || revision == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // Copying from the common offset serves both forms, with no need to ask which one this is.
    std::memcpy(control, static_cast<const BYTE*>(securityDescriptor) + 2, sizeof *control);
    *revision = static_cast<const BYTE*>(securityDescriptor)[0];
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR securityDescriptor,
                                         SECURITY_DESCRIPTOR_CONTROL controlBitsOfInterest,
                                         SECURITY_DESCRIPTOR_CONTROL controlBitsToSet)
{
    // These are the bits about inheritance and protection. Others, such as SE_DACL_PRESENT and
    // SE_SELF_RELATIVE, describe what the descriptor holds and how it is laid out, so changing
    // them here would make it contradict its contents.
    constexpr SECURITY_DESCRIPTOR_CONTROL kChangeable = SE_DACL_AUTO_INHERIT_REQ | SE_SACL_AUTO_INHERIT_REQ |
                                                        SE_DACL_AUTO_INHERITED | SE_SACL_AUTO_INHERITED |
                                                        SE_DACL_PROTECTED | SE_SACL_PROTECTED;
    if (!ReadableDescriptor(securityDescriptor))
        return FALSE;
    // Both masks are tested, so a forbidden bit is an error even where the other mask would have
    // left it without effect.
    if ((controlBitsOfInterest & ~kChangeable) != 0 || (controlBitsToSet & ~kChangeable) != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    SECURITY_DESCRIPTOR_CONTROL control;
    auto* bytes = static_cast<BYTE*>(securityDescriptor);
    std::memcpy(&control, bytes + 2, sizeof control);
    // Bits outside the mask of interest keep their value. With control 0x0004, interest 0x1000 and
    // set 0x1000 the result is 0x1004; a second call with interest 0x1000 and set 0 gives 0x0004
    // again.
    control = static_cast<SECURITY_DESCRIPTOR_CONTROL>((control & ~controlBitsOfInterest) |
                                                       (controlBitsToSet & controlBitsOfInterest));
    std::memcpy(bytes + 2, &control, sizeof control);
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR securityDescriptor, BOOL daclPresent, PACL dacl,
                                      BOOL daclDefaulted)
{
    PISECURITY_DESCRIPTOR sd = Writable(securityDescriptor);
    if (sd == nullptr)
        return FALSE;
    // The old state is dropped first, so a call with daclPresent FALSE removes the DACL and
    // ignores the other two arguments.
    sd->Control &= static_cast<SECURITY_DESCRIPTOR_CONTROL>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    sd->Dacl = nullptr;
    if (daclPresent) {
        // Present with a null pointer is a state of its own: a null DACL grants everyone full
        // access, which differs from having no DACL at all.
        sd->Control |= SE_DACL_PRESENT;
        // The descriptor keeps the pointer and not a copy, so the ACL must outlive it.
        sd->Dacl = dacl;
        if (daclDefaulted)
            sd->Control |= SE_DACL_DEFAULTED;
    }
    return TRUE;
}

BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR securityDescriptor, LPBOOL daclPresent, PACL* dacl,
                                      LPBOOL daclDefaulted)
{
    if (!ReadableDescriptor(securityDescriptor))
        return FALSE;
    // All three results are required, since a null DACL cannot be understood without the present
    // flag.
    if (daclPresent == nullptr || dacl == nullptr || daclDefaulted == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    SECURITY_DESCRIPTOR_CONTROL control;
    // The flags come from the control word. The pointer is fetched only when the DACL is marked
    // present, and it leads to memory that belongs to the descriptor or its creator.
    std::memcpy(&control, static_cast<const BYTE*>(securityDescriptor) + 2, sizeof control);
    *daclPresent = (control & SE_DACL_PRESENT) != 0;
    *dacl = *daclPresent ? static_cast<PACL>(PartPointer(securityDescriptor, 3)) : nullptr;
    *daclDefaulted = (control & SE_DACL_DEFAULTED) != 0;
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR securityDescriptor, PSID owner, BOOL ownerDefaulted)
{
    PISECURITY_DESCRIPTOR sd = Writable(securityDescriptor);
    if (sd == nullptr)
        return FALSE;
    // As with the DACL, just the pointer is stored, so the SID must stay alive while the
    // descriptor is in use. A null pointer leaves the descriptor without an owner.
    sd->Owner = owner;
    // Clearing the bit first keeps a flag from an earlier call from surviving when ownerDefaulted
    // is FALSE.
    sd->Control &= static_cast<SECURITY_DESCRIPTOR_CONTROL>(~SE_OWNER_DEFAULTED);
    if (ownerDefaulted)
        sd->Control |= SE_OWNER_DEFAULTED;
    return TRUE;
}

BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR securityDescriptor, PSID* owner, LPBOOL ownerDefaulted)
{
    if (!ReadableDescriptor(securityDescriptor))
        return FALSE;
    if (owner == nullptr || ownerDefaulted == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // There is no present bit for an owner. A missing one shows as a null pointer, with the call
    // still returning TRUE.
    SECURITY_DESCRIPTOR_CONTROL control;
    std::memcpy(&control, static_cast<const BYTE*>(securityDescriptor) + 2, sizeof control);
    *owner = PartPointer(securityDescriptor, 0);
    *ownerDefaulted = (control & SE_OWNER_DEFAULTED) != 0;
    return TRUE;
}

BOOL WINAPI ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR securityDescriptor,
                                                                 DWORD requestedStringSDRevision,
                                                                 SECURITY_INFORMATION securityInformation,
                                                                 LPWSTR* stringSecurityDescriptor,
                                                                 PULONG stringSecurityDescriptorLen)
{
    if (stringSecurityDescriptor == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (requestedStringSDRevision != SDDL_REVISION_1)
        return Fail(ERROR_UNKNOWN_REVISION);
    // The descriptor is read into the model, so the text is built from checked parts and not from
    // the caller's bytes.
    auto model = winsim::sec::ReadSecurityDescriptor(securityDescriptor);
    if (!model)
        return Fail(ERROR_INVALID_SECURITY_DESCR);
    // An entry that SDDL has no name for cannot be written as text that reads back.
    for (const auto& [part, acl] : {std::pair{DACL_SECURITY_INFORMATION, &model->dacl},
                                    std::pair{SACL_SECURITY_INFORMATION, &model->sacl}}) {
        // Parts that were not asked for are skipped, so an entry in the SACL without an SDDL name
        // does not stop a conversion of the DACL alone.
        if ((securityInformation & part) == 0)
            continue;
        for (const auto& ace : acl->aces)
            if (!winsim::sec::IsSddlAceType(ace.type))
                return Fail(ERROR_INVALID_ACL);
    }
    // The text holds the requested parts, which may be fewer than the descriptor has.
    const std::wstring text = model->Sddl(securityInformation);
    auto* copy = static_cast<LPWSTR>(LocalCopy(text.c_str(), (text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr)
        return FALSE;
    *stringSecurityDescriptor = copy;
    // The length is optional and counts characters including the terminator: a text of 20
    // characters reports 21.
    if (stringSecurityDescriptorLen != nullptr)
        *stringSecurityDescriptorLen = static_cast<ULONG>(text.size() + 1);
    return TRUE;
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR stringSecurityDescriptor,
                                                                 DWORD stringSDRevision,
                                                                 PSECURITY_DESCRIPTOR* securityDescriptor,
                                                                 PULONG securityDescriptorSize)
{
    if (stringSecurityDescriptor == nullptr || securityDescriptor == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (stringSDRevision != SDDL_REVISION_1)
        return Fail(ERROR_UNKNOWN_REVISION);
    // Text that does not parse is reported as a bad parameter, and the caller's output pointers
    // stay unwritten.
    auto model = winsim::sec::ParseSddl(stringSecurityDescriptor);
    if (!model)
        return Fail(ERROR_INVALID_PARAMETER);
    // The self-relative form keeps the parts in the same block as the header, so one copy carries
    // everything and one LocalFree releases it. The Set calls refuse such a descriptor, because
    // Writable accepts just the absolute form.
    const std::vector<BYTE> bytes = model->SelfRelative(kAllParts);
    void* copy = LocalCopy(bytes.data(), bytes.size());
    if (copy == nullptr)
        return FALSE;
    *securityDescriptor = copy;
    if (securityDescriptorSize != nullptr)
        *securityDescriptorSize = static_cast<ULONG>(bytes.size());
    return TRUE;
}

// --- explicit access entries ---

DWORD WINAPI SetEntriesInAclW(ULONG countOfExplicitEntries, PEXPLICIT_ACCESS_W listOfExplicitEntries, PACL oldAcl,
                              PACL* newAcl)
{
    // A null list is fine when the count is 0; the call then rebuilds the old ACL in sorted order.
    if (newAcl == nullptr || (countOfExplicitEntries != 0 && listOfExplicitEntries == nullptr))
        return ERROR_INVALID_PARAMETER;
    *newAcl = nullptr;
    // Without an old ACL this stays in its default state and the result comes from the entries
    // alone.
    Acl old;
    if (oldAcl != nullptr) {
        auto parsed = winsim::sec::ReadAcl(oldAcl);
        if (!parsed)
            return ERROR_INVALID_ACL;
        old = std::move(*parsed);
    }
    // The old ACEs are sorted into three lists so that each change below can work on one kind, and
    // the lists are joined in a fixed order at the end.
    std::vector<Ace> denials;
    std::vector<Ace> grants;
    std::vector<Ace> inherited;
    for (auto& ace : old.aces) {
        // Inherited ACEs are set apart first, whatever their type. The changes below touch just
        // the other two lists, so what came from a parent passes through as it is.
        if ((ace.flags & INHERITED_ACE) != 0)
            inherited.push_back(ace);
        else if (ace.type == ACCESS_DENIED_ACE_TYPE)
            denials.push_back(ace);
        else if (ace.type == ACCESS_ALLOWED_ACE_TYPE)
            grants.push_back(ace);
    }
    for (ULONG i = 0; i < countOfExplicitEntries; ++i) {
        const EXPLICIT_ACCESS_W& entry = listOfExplicitEntries[i];
        // This comes before the trustee is read, so an unused entry may carry an incomplete
        // trustee.
        if (entry.grfAccessMode == NOT_USED_ACCESS)
            continue;
        Sid sid;
        // A bad entry ends the whole call. The old ACL is never modified and the result pointer is
        // already null, so no half-applied list gets out.
        if (const DWORD error = TrusteeSid(entry.Trustee, sid); error != ERROR_SUCCESS)
            return error;
        // The inherited flag is masked off because an ACE made here is explicit; with the flag
        // set, a later call would file it under the inherited ones.
        const BYTE flags = static_cast<BYTE>(entry.grfInheritance & (VALID_INHERIT_FLAGS & ~INHERITED_ACE));
        const ACCESS_MASK mask = entry.grfAccessPermissions;
        switch (entry.grfAccessMode) {
        // Granting adds to what the SID has and leaves its denials in place.
        case GRANT_ACCESS:
            MergeInto(grants, ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid);
            break;
        // Setting replaces: the SID's explicit grants and denials go, whatever their flags, and
        // one new grant takes their place. Entries apply in order, so a grant earlier in the list
        // for the same SID is lost too.
        case SET_ACCESS:
            RemoveFor(grants, sid);
            RemoveFor(denials, sid);
            grants.push_back(Ace{ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid});
            break;
        // The SID's grants are not removed. The denial still wins for the rights it names, since
        // denials come first in the result.
        case DENY_ACCESS:
            MergeInto(denials, ACCESS_DENIED_ACE_TYPE, flags, mask, sid);
            break;
        // Revoking takes away explicit grants and ignores the mask; denials and inherited ACEs
        // stay.
        case REVOKE_ACCESS:
            RemoveFor(grants, sid);
            break;
        // The test at the top of the loop has already skipped this value, while the audit modes
        // belong in a SACL and are refused.
        case NOT_USED_ACCESS:
        case SET_AUDIT_SUCCESS:
        case SET_AUDIT_FAILURE:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_INVALID_PARAMETER;
        }
    }
    Acl result;
    // The revision never drops below ACL_REVISION, and a higher one from the old ACL is kept.
    result.revision = std::max<BYTE>(old.revision, ACL_REVISION);
    // Access checks read ACEs from the front, so the order decides the outcome: explicit denials,
    // then explicit grants, then inherited ACEs. An explicit grant thus takes effect before an
    // inherited denial.
    result.aces = std::move(denials);
    result.aces.insert(result.aces.end(), grants.begin(), grants.end());
    result.aces.insert(result.aces.end(), inherited.begin(), inherited.end());
    // The size is tested before the binary form is made, because the ACL header stores it in 16
    // bits.
    if (result.BinarySize() > MAX_ACL_SIZE)
        return ERROR_ALLOTTED_SPACE_EXCEEDED;
    const std::vector<BYTE> bytes = result.Binary();
    void* copy = LocalCopy(bytes.data(), bytes.size());
    if (copy == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    *newAcl = static_cast<PACL>(copy);
    return ERROR_SUCCESS;
}

DWORD WINAPI GetExplicitEntriesFromAclW(PACL acl, PULONG countOfExplicitEntries,
                                        PEXPLICIT_ACCESS_W* listOfExplicitEntries)
{
    if (acl == nullptr || countOfExplicitEntries == nullptr || listOfExplicitEntries == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto parsed = winsim::sec::ReadAcl(acl);
    if (!parsed)
        return ERROR_INVALID_ACL;
    // These pointers refer to the ACEs inside parsed, which stays unchanged until the function
    // ends.
    std::vector<const Ace*> entries;
    size_t sidBytes = 0;
    for (const auto& ace : parsed->aces)
        if ((ace.flags & INHERITED_ACE) == 0 &&
            (ace.type == ACCESS_ALLOWED_ACE_TYPE || ace.type == ACCESS_DENIED_ACE_TYPE)) {
            entries.push_back(&ace);
            // The SIDs vary in length, so their total is needed to size the single block below.
            sidBytes += ace.sid.BinarySize();
        }
    *countOfExplicitEntries = static_cast<ULONG>(entries.size());
    *listOfExplicitEntries = nullptr;
    // An ACL with no explicit entries is a success with a count of 0 and a null list, so there is
    // nothing to free.
    if (entries.empty())
        return ERROR_SUCCESS;
    // One block: the entries, then the SIDs their trustees point to.
    const size_t head = entries.size() * sizeof(EXPLICIT_ACCESS_W);
    // Two entries with SIDs of 12 and 16 bytes need the two structures plus 28 bytes. The caller
    // frees everything with one LocalFree and must not free the SIDs one by one.
    auto* block = static_cast<BYTE*>(::LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, head + sidBytes));
    if (block == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto* list = reinterpret_cast<PEXPLICIT_ACCESS_W>(block);
    // The first SID starts right behind the last entry. SID lengths are multiples of 4, so the
    // ones after it stay aligned for their 32-bit numbers.
    BYTE* sids = block + head;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Ace& ace = *entries[i];
        EXPLICIT_ACCESS_W& entry = list[i];
        entry.grfAccessPermissions = ace.mask;
        // An ACE does not record whether it was made by setting or by granting, so an allowed one
        // is reported as GRANT_ACCESS.
        entry.grfAccessMode = ace.type == ACCESS_DENIED_ACE_TYPE ? DENY_ACCESS : GRANT_ACCESS;
        entry.grfInheritance = ace.flags & (VALID_INHERIT_FLAGS & ~INHERITED_ACE);
        entry.Trustee.pMultipleTrustee = nullptr;
        entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        // The ACL holds the SID but not whether it is a user or a group.
        entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        ace.sid.WriteBinary(sids);
        // In the SID form this field carries the SID's address despite its string type. TrusteeSid
        // reads it that way, so the list can be passed to SetEntriesInAclW.
        entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids);
        sids += ace.sid.BinarySize();
    }
    *listOfExplicitEntries = list;
    return ERROR_SUCCESS;
}

// --- security of objects ---

DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                             PSID owner, PSID group, PACL dacl, PACL)
{
    if (objectType != SE_REGISTRY_KEY)
        return ERROR_INVALID_PARAMETER;
    // Collects the new parts first. Nothing reaches the key until the final call, so an invalid
    // SID or ACL leaves its security unchanged.
    SecurityDescriptor changes;
    if ((securityInfo & OWNER_SECURITY_INFORMATION) != 0) {
        // The pointer is read just when its flag is set, so a caller may pass anything for the
        // parts it does not name.
        changes.owner = ValidSid(owner);
        if (!changes.owner)
            return ERROR_INVALID_SID;
    }
    if ((securityInfo & GROUP_SECURITY_INFORMATION) != 0) {
        changes.group = ValidSid(group);
        if (!changes.group)
            return ERROR_INVALID_SID;
    }
    if ((securityInfo & DACL_SECURITY_INFORMATION) != 0) {
        // A null DACL and an empty one are opposites: the first lets everyone in, the second
        // nobody. They need separate states in the model.
        if (dacl == nullptr) {
            changes.daclState = DaclState::Null;
        } else {
            auto parsed = winsim::sec::ReadAcl(dacl);
            if (!parsed)
                return ERROR_INVALID_ACL;
            changes.daclState = DaclState::Present;
            changes.dacl = std::move(*parsed);
        }
        // Protection is turned into a control bit together with a new DACL, which it shields from
        // entries inherited from the parent key.
        if ((securityInfo & PROTECTED_DACL_SECURITY_INFORMATION) != 0)
            changes.control |= SE_DACL_PROTECTED;
    }
    if ((securityInfo & SACL_SECURITY_INFORMATION) != 0)
        return ERROR_INVALID_PARAMETER;
    // The flags go along with the changes, because an unset part in the model does not by itself
    // say whether it was requested.
    return winsim::WriteKeySecurity(static_cast<HKEY>(handle), securityInfo, changes, true);
}

DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                             PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                             PSECURITY_DESCRIPTOR* securityDescriptor)
{
    if (objectType != SE_REGISTRY_KEY)
        return ERROR_INVALID_PARAMETER;
    if ((securityInfo & SACL_SECURITY_INFORMATION) != 0)
        return ERROR_INVALID_PARAMETER;
    // The parts point into the one block, which the caller releases through this pointer.
    if (securityDescriptor == nullptr)
        return ERROR_INVALID_PARAMETER;
    SecurityDescriptor sd;
    // The parts are first read into the model and become bytes in the layout that the caller
    // expects afterwards.
    if (const DWORD error = winsim::ReadKeySecurity(static_cast<HKEY>(handle), securityInfo, sd);
        error != ERROR_SUCCESS)
        return error;
    const std::vector<BYTE> bytes = sd.SelfRelative(securityInfo);
    // After this copy no step can fail, so the output pointers are written together and the block
    // cannot be lost on an error path.
    void* block = LocalCopy(bytes.data(), bytes.size());
    if (block == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    // The part pointers are optional and lead into the block, so they end when it is freed. A part
    // whose offset is 0 comes back as null.
    if (owner != nullptr)
        *owner = PartPointer(block, 0);
    if (group != nullptr)
        *group = PartPointer(block, 1);
    if (dacl != nullptr)
        *dacl = static_cast<PACL>(PartPointer(block, 3));
    // SACL requests were refused above, so this result is set to null instead of being left
    // unwritten.
    if (sacl != nullptr)
        *sacl = nullptr;
    *securityDescriptor = block;
    return ERROR_SUCCESS;
}
