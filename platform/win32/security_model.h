// The stand-in's own model of SIDs, ACLs and security descriptors, shared by
// the security calls and the objects that carry a descriptor (registry keys).
// It converts to and from Windows' binary layouts and the SDDL text form,
// computes inheritance for new objects and performs access checks.
#pragma once

#include <array>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "winsim/machine_security.h"

namespace winsim::sec {

struct Sid {
    std::array<BYTE, 6> authority{};
    std::vector<DWORD> subAuthorities;

    auto operator<=>(const Sid&) const = default;

    static Sid Make(uint64_t authority, std::initializer_list<DWORD> subAuthorities);
    size_t BinarySize() const { return 8 + 4 * subAuthorities.size(); }
    std::vector<BYTE> Binary() const;
    void WriteBinary(BYTE* target) const;
    // "S-1-5-32-544"; authorities of 2^32 and above as "0x" and twelve hex digits.
    std::wstring Text() const;
};

// A binary SID that `available` bytes hold completely and that is valid
// (revision 1, at most 15 sub-authorities).
std::optional<Sid> ReadSid(const void* data, size_t available);
// "S-1-..." with decimal or "0x" numbers, or a two-letter SDDL alias.
std::optional<Sid> ParseSidText(std::wstring_view text);
// The two-letter alias of a SID, empty when it has none.
std::wstring SidAlias(const Sid& sid);

// Well-known SIDs that the model itself needs.
Sid WorldSid();           // S-1-1-0
Sid CreatorOwnerSid();    // S-1-3-0
Sid CreatorGroupSid();    // S-1-3-1
Sid LocalSystemSid();     // S-1-5-18
Sid AdministratorsSid();  // S-1-5-32-544
Sid UsersSid();           // S-1-5-32-545

// A GUID in its binary layout (Data1..Data3 little-endian, then 8 bytes).
using GuidBytes = std::array<BYTE, 16>;

// Object entries of directory objects (allowed, denied, audit and alarm
// with an object type and an inherited object type).
inline constexpr BYTE kAllowedObjectAce = 0x5;
inline constexpr BYTE kDeniedObjectAce = 0x6;
inline constexpr BYTE kAuditObjectAce = 0x7;
inline constexpr BYTE kAlarmObjectAce = 0x8;
inline constexpr BYTE kAlarmAce = 0x3;

struct Ace {
    BYTE type = ACCESS_ALLOWED_ACE_TYPE;
    BYTE flags = 0;
    ACCESS_MASK mask = 0;
    Sid sid;
    // Only in object entries, each when present.
    std::optional<GuidBytes> objectType = std::nullopt;
    std::optional<GuidBytes> inheritedObjectType = std::nullopt;

    bool operator==(const Ace&) const = default;
    bool IsObjectAce() const { return type >= kAllowedObjectAce && type <= kAlarmObjectAce; }
    size_t BinarySize() const
    {
        size_t size = 8 + sid.BinarySize();
        if (IsObjectAce())
            size += 4 + (objectType ? 16 : 0) + (inheritedObjectType ? 16 : 0);
        return size;
    }
};

struct Acl {
    BYTE revision = ACL_REVISION;
    std::vector<Ace> aces;

    bool operator==(const Acl&) const = default;
    size_t BinarySize() const;
    std::vector<BYTE> Binary() const;
    void WriteBinary(BYTE* target) const;
};

// A binary ACL that is complete and valid (revision 2 to 4, ACEs inside its
// size, ACE types 0 to 8 (allow/deny/audit/alarm, plain or object, and the
// compound allow entry), with valid SIDs).
std::optional<Acl> ReadAcl(const void* data);
// Whether SDDL has a name for the ACE type (every type ReadAcl takes but the
// compound allow entry).
bool IsSddlAceType(BYTE type);

// "bf967aba-0de6-11d0-a285-00aa003049e2" (lower case, as SDDL writes it).
std::wstring GuidText(const GuidBytes& guid);
std::optional<GuidBytes> ParseGuidText(std::wstring_view text);

enum class DaclState { Absent, Null, Present };

struct SecurityDescriptor {
    std::optional<Sid> owner;
    std::optional<Sid> group;
    DaclState daclState = DaclState::Absent;
    Acl dacl;
    // The audit entries: kept as read or parsed, written only when asked for
    // (SACL_SECURITY_INFORMATION).
    DaclState saclState = DaclState::Absent;
    Acl sacl;
    // Only the PROTECTED, AUTO_INHERITED, AUTO_INHERIT_REQ bits of both lists
    // and the *_DEFAULTED bits are kept; the rest follow from the parts.
    SECURITY_DESCRIPTOR_CONTROL control = 0;

    bool operator==(const SecurityDescriptor&) const = default;
    bool DaclProtected() const { return (control & SE_DACL_PROTECTED) != 0; }

    // The self-relative binary form with the parts chosen by `information`
    // (OWNER_/GROUP_/DACL_/SACL_SECURITY_INFORMATION).
    std::vector<BYTE> SelfRelative(SECURITY_INFORMATION information = 0x7) const;
    // "O:..G:..D:..S:.." of the chosen parts.
    std::wstring Sddl(SECURITY_INFORMATION information = 0x7) const;
};

// An absolute (SECURITY_DESCRIPTOR) or self-relative descriptor read into
// the model; empty when it is not valid.
std::optional<SecurityDescriptor> ReadSecurityDescriptor(const void* data);
std::optional<SecurityDescriptor> ParseSddl(std::wstring_view text);

// Generic rights replaced by the object's specific ones.
ACCESS_MASK MapGeneric(ACCESS_MASK mask, const GENERIC_MAPPING& mapping);

// The entries that a child container gets from its parent's DACL, marked
// INHERITED_ACE, with CREATOR OWNER / CREATOR GROUP replaced by the child's
// owner and group and generic rights mapped in the entries that apply to the
// child itself.
std::vector<Ace> InheritedAces(const Acl& parent, const Sid& childOwner, const Sid& childGroup,
                               const GENERIC_MAPPING& mapping);

// The descriptor of a new child container made by `creator` under a parent
// with `parent` security, from the descriptor the creator passed (may be
// null): owner from it or the creator's default owner, group from it or the
// parent (the stand-in's choice: groups play no part in access checks, and
// keys then inherit their whole descriptor from a parent of the same owner);
// its DACL as the
// explicit part followed by the inherited entries (none when it is
// protected); without a DACL the inherited entries, or when there are none
// the creator's default DACL (full control for its owner and SYSTEM).
SecurityDescriptor NewChildSecurity(const SecurityDescriptor& parent, const SecurityDescriptor* supplied,
                                    const TokenIdentity& creator, const GENERIC_MAPPING& mapping);

// The descriptor that inheritance alone gives a child owned like its parent;
// used to store only the descriptors that differ from it.
SecurityDescriptor ImplicitChildSecurity(const SecurityDescriptor& parent, const GENERIC_MAPPING& mapping);

// Windows' access check of `desired` (generic rights and MAXIMUM_ALLOWED
// allowed) against the descriptor for the identity. On success `granted`
// holds the rights granted; otherwise ERROR_ACCESS_DENIED, or
// ERROR_PRIVILEGE_NOT_HELD for ACCESS_SYSTEM_SECURITY without the privilege.
DWORD AccessCheck(const SecurityDescriptor& sd, const TokenIdentity& identity, ACCESS_MASK desired,
                  const GENERIC_MAPPING& mapping, ACCESS_MASK& granted);

// Whether the identity's user or one of its groups is the SID.
bool HoldsSid(const TokenIdentity& identity, const Sid& sid);
bool PrivilegeEnabled(const TokenIdentity& identity, std::wstring_view privilege);

}  // namespace winsim::sec
