#include "win32/security_model.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

using winsim::sec::Ace;
using winsim::sec::Acl;
using winsim::sec::DaclState;
using winsim::sec::SecurityDescriptor;
using winsim::sec::Sid;

constexpr size_t kSidHeader = 8;
constexpr size_t kAclHeader = 8;
constexpr size_t kAceHeader = 8;  // type, flags, size, mask
constexpr size_t kRelativeHeader = 20;
constexpr ACCESS_MASK kGenericBits = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;

void PutWord(BYTE* target, WORD value)
{
    std::memcpy(target, &value, sizeof value);
}

void PutDword(BYTE* target, DWORD value)
{
    std::memcpy(target, &value, sizeof value);
}

WORD GetWord(const BYTE* source)
{
    WORD value;
    std::memcpy(&value, source, sizeof value);
    return value;
}

DWORD GetDword(const BYTE* source)
{
    DWORD value;
    std::memcpy(&value, source, sizeof value);
    return value;
}

struct AliasEntry {
    const wchar_t* alias;
    uint64_t authority;
    std::initializer_list<DWORD> subAuthorities;
};

// SDDL's names for well-known SIDs that do not depend on a domain.
const AliasEntry kAliases[] = {
    {L"AN", 5, {7}},          {L"AO", 5, {32, 548}}, {L"AU", 5, {11}},       {L"BA", 5, {32, 544}},
    {L"BG", 5, {32, 546}},    {L"BO", 5, {32, 551}}, {L"BU", 5, {32, 545}},  {L"CG", 3, {1}},
    {L"CO", 3, {0}},          {L"ED", 5, {9}},       {L"IU", 5, {4}},        {L"LS", 5, {19}},
    {L"NO", 5, {32, 556}},    {L"NS", 5, {20}},      {L"NU", 5, {2}},        {L"OW", 3, {4}},
    {L"PO", 5, {32, 550}},    {L"PS", 5, {10}},      {L"PU", 5, {32, 547}},  {L"RC", 5, {12}},
    {L"RD", 5, {32, 555}},    {L"RE", 5, {32, 552}}, {L"RU", 5, {32, 554}},  {L"SO", 5, {32, 549}},
    {L"SU", 5, {6}},          {L"SY", 5, {18}},      {L"WD", 1, {0}},        {L"AC", 15, {2, 1}},
    {L"MU", 5, {32, 558}},    {L"LU", 5, {32, 559}}, {L"IS", 5, {32, 568}},  {L"CY", 5, {32, 569}},
    {L"ER", 5, {32, 573}},    {L"HA", 5, {32, 578}}, {L"RA", 5, {32, 575}},  {L"RM", 5, {32, 580}},
};

struct RightEntry {
    const wchar_t* name;
    ACCESS_MASK mask;
};

// Whole-mask names, tried first when writing.
const RightEntry kCombinedRights[] = {
    {L"FA", 0x1F01FF}, {L"FR", 0x120089}, {L"FW", 0x120116}, {L"FX", 0x1200A0},
    {L"KA", 0xF003F},  {L"KR", 0x20019},  {L"KW", 0x20006},
};
// Single-bit names, in the order Windows writes them.
const RightEntry kBitRights[] = {
    {L"GA", GENERIC_ALL}, {L"GR", GENERIC_READ}, {L"GW", GENERIC_WRITE}, {L"GX", GENERIC_EXECUTE},
    {L"CC", 0x1},         {L"DC", 0x2},          {L"LC", 0x4},           {L"SW", 0x8},
    {L"RP", 0x10},        {L"WP", 0x20},         {L"DT", 0x40},          {L"LO", 0x80},
    {L"CR", 0x100},       {L"SD", DELETE},       {L"RC", READ_CONTROL},  {L"WD", WRITE_DAC},
    {L"WO", WRITE_OWNER},
};

struct FlagEntry {
    const wchar_t* name;
    BYTE flag;
};

const FlagEntry kAceFlags[] = {
    {L"OI", OBJECT_INHERIT_ACE}, {L"CI", CONTAINER_INHERIT_ACE},     {L"NP", NO_PROPAGATE_INHERIT_ACE},
    {L"IO", INHERIT_ONLY_ACE},   {L"ID", INHERITED_ACE},             {L"SA", SUCCESSFUL_ACCESS_ACE_FLAG},
    {L"FA", FAILED_ACCESS_ACE_FLAG},
};

// A number in C's forms: "0x" hex, leading-zero octal, or decimal; all of
// the text must be the number.
bool ParseNumber(std::wstring_view text, uint64_t limit, uint64_t& value)
{
    if (text.empty())
        return false;
    unsigned base = 10;
    if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == L'0') {
        base = 8;
        text.remove_prefix(1);
    }
    value = 0;
    for (wchar_t c : text) {
        unsigned digit;
        if (c >= L'0' && c <= L'9')
            digit = static_cast<unsigned>(c - L'0');
        else if (c >= L'a' && c <= L'f')
            digit = static_cast<unsigned>(c - L'a' + 10);
        else if (c >= L'A' && c <= L'F')
            digit = static_cast<unsigned>(c - L'A' + 10);
        else
            return false;
        if (digit >= base)
            return false;
        if (value > (limit - digit) / base)
            return false;
        value = value * base + digit;
    }
    return true;
}

std::wstring SidForSddl(const Sid& sid)
{
    std::wstring alias = winsim::sec::SidAlias(sid);
    return alias.empty() ? sid.Text() : alias;
}

std::wstring RightsText(ACCESS_MASK mask)
{
    for (const auto& entry : kCombinedRights)
        if (mask == entry.mask)
            return entry.name;
    std::wstring text;
    ACCESS_MASK covered = 0;
    for (const auto& entry : kBitRights)
        if ((mask & entry.mask) != 0) {
            text += entry.name;
            covered |= entry.mask;
        }
    if (covered == mask && mask != 0)
        return text;
    wchar_t hex[16];
    std::swprintf(hex, 16, L"0x%x", static_cast<unsigned>(mask));
    return hex;
}

bool ParseRights(std::wstring_view text, ACCESS_MASK& mask)
{
    if (!text.empty() && text[0] >= L'0' && text[0] <= L'9') {
        uint64_t value;
        if (!ParseNumber(text, 0xFFFFFFFFu, value))
            return false;
        mask = static_cast<ACCESS_MASK>(value);
        return true;
    }
    if (text.size() % 2 != 0)
        return false;
    mask = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::wstring_view token = text.substr(i, 2);
        bool found = false;
        for (const auto& entry : kCombinedRights)
            if (token == entry.name) {
                mask |= entry.mask;
                found = true;
            }
        if (token == L"KX") {
            mask |= 0x20019;
            found = true;
        }
        for (const auto& entry : kBitRights)
            if (!found && token == entry.name) {
                mask |= entry.mask;
                found = true;
            }
        if (!found)
            return false;
    }
    return true;
}

std::wstring AceText(const Ace& ace)
{
    std::wstring text = L"(";
    text += ace.type == ACCESS_DENIED_ACE_TYPE ? L"D" : ace.type == SYSTEM_AUDIT_ACE_TYPE ? L"AU" : L"A";
    text += L';';
    for (const auto& entry : kAceFlags)
        if ((ace.flags & entry.flag) != 0)
            text += entry.name;
    text += L';';
    text += RightsText(ace.mask);
    text += L";;;";
    text += SidForSddl(ace.sid);
    text += L')';
    return text;
}

std::optional<Ace> ParseAce(std::wstring_view body)
{
    std::vector<std::wstring_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t semicolon = body.find(L';', start);
        fields.push_back(body.substr(start, semicolon == std::wstring_view::npos ? std::wstring_view::npos
                                                                                  : semicolon - start));
        if (semicolon == std::wstring_view::npos)
            break;
        start = semicolon + 1;
    }
    if (fields.size() != 6 || !fields[3].empty() || !fields[4].empty())
        return std::nullopt;
    Ace ace;
    if (fields[0] == L"A")
        ace.type = ACCESS_ALLOWED_ACE_TYPE;
    else if (fields[0] == L"D")
        ace.type = ACCESS_DENIED_ACE_TYPE;
    else
        return std::nullopt;
    const std::wstring_view flags = fields[1];
    if (flags.size() % 2 != 0)
        return std::nullopt;
    for (size_t i = 0; i < flags.size(); i += 2) {
        bool found = false;
        for (const auto& entry : kAceFlags)
            if (flags.substr(i, 2) == entry.name) {
                ace.flags |= entry.flag;
                found = true;
            }
        if (!found)
            return std::nullopt;
    }
    if (!ParseRights(fields[2], ace.mask))
        return std::nullopt;
    auto sid = winsim::sec::ParseSidText(fields[5]);
    if (!sid)
        return std::nullopt;
    ace.sid = std::move(*sid);
    return ace;
}

bool IsTagAt(std::wstring_view text, size_t pos)
{
    return pos + 1 < text.size() && text[pos + 1] == L':' &&
           (text[pos] == L'O' || text[pos] == L'G' || text[pos] == L'D' || text[pos] == L'S');
}

// The text up to the next "X:" part tag.
std::wstring_view TakeUntilTag(std::wstring_view text, size_t& pos)
{
    const size_t start = pos;
    while (pos < text.size() && !IsTagAt(text, pos))
        ++pos;
    return text.substr(start, pos - start);
}

bool ParseAclPart(std::wstring_view text, size_t& pos, SecurityDescriptor& sd)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    bool null = false;
    for (;;) {
        const std::wstring_view rest = text.substr(pos);
        if (rest.starts_with(L"P")) {
            control |= SE_DACL_PROTECTED;
            pos += 1;
        } else if (rest.starts_with(L"AI")) {
            control |= SE_DACL_AUTO_INHERITED;
            pos += 2;
        } else if (rest.starts_with(L"AR")) {
            control |= SE_DACL_AUTO_INHERIT_REQ;
            pos += 2;
        } else if (rest.starts_with(L"NO_ACCESS_CONTROL")) {
            null = true;
            pos += 17;
        } else {
            break;
        }
    }
    Acl acl;
    while (pos < text.size() && text[pos] == L'(') {
        const size_t close = text.find(L')', pos);
        if (close == std::wstring_view::npos)
            return false;
        auto ace = ParseAce(text.substr(pos + 1, close - pos - 1));
        if (!ace)
            return false;
        acl.aces.push_back(std::move(*ace));
        pos = close + 1;
    }
    if (pos < text.size() && !IsTagAt(text, pos))
        return false;
    if (null && !acl.aces.empty())
        return false;
    sd.daclState = null ? DaclState::Null : DaclState::Present;
    sd.dacl = std::move(acl);
    sd.control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(sd.control | control);
    return true;
}

std::optional<Sid> SidFromIdentityText(const std::wstring& text)
{
    return text.empty() ? std::nullopt : winsim::sec::ParseSidText(text);
}

}  // namespace

// --- SIDs ---

Sid winsim::sec::Sid::Make(uint64_t authority, std::initializer_list<DWORD> subAuthorities)
{
    Sid sid;
    for (int i = 5; i >= 0; --i) {
        sid.authority[static_cast<size_t>(i)] = static_cast<BYTE>(authority & 0xFF);
        authority >>= 8;
    }
    sid.subAuthorities = subAuthorities;
    return sid;
}

std::vector<BYTE> winsim::sec::Sid::Binary() const
{
    std::vector<BYTE> bytes(BinarySize());
    WriteBinary(bytes.data());
    return bytes;
}

void winsim::sec::Sid::WriteBinary(BYTE* target) const
{
    target[0] = SID_REVISION;
    target[1] = static_cast<BYTE>(subAuthorities.size());
    std::memcpy(target + 2, authority.data(), authority.size());
    for (size_t i = 0; i < subAuthorities.size(); ++i)
        PutDword(target + kSidHeader + 4 * i, subAuthorities[i]);
}

std::wstring winsim::sec::Sid::Text() const
{
    std::wstring text = L"S-1-";
    if (authority[0] != 0 || authority[1] != 0) {
        wchar_t hex[20];
        std::swprintf(hex, 20, L"0x%02x%02x%02x%02x%02x%02x", authority[0], authority[1], authority[2],
                      authority[3], authority[4], authority[5]);
        text += hex;
    } else {
        uint64_t value = 0;
        for (size_t i = 2; i < 6; ++i)
            value = (value << 8) | authority[i];
        text += std::to_wstring(value);
    }
    for (DWORD sub : subAuthorities)
        text += L'-' + std::to_wstring(sub);
    return text;
}

std::optional<Sid> winsim::sec::ReadSid(const void* data, size_t available)
{
    if (data == nullptr || available < kSidHeader)
        return std::nullopt;
    const auto* bytes = static_cast<const BYTE*>(data);
    if (bytes[0] != SID_REVISION || bytes[1] > SID_MAX_SUB_AUTHORITIES)
        return std::nullopt;
    const size_t count = bytes[1];
    if (available < kSidHeader + 4 * count)
        return std::nullopt;
    Sid sid;
    std::memcpy(sid.authority.data(), bytes + 2, sid.authority.size());
    sid.subAuthorities.resize(count);
    for (size_t i = 0; i < count; ++i)
        sid.subAuthorities[i] = GetDword(bytes + kSidHeader + 4 * i);
    return sid;
}

std::optional<Sid> winsim::sec::ParseSidText(std::wstring_view text)
{
    if (text.size() == 2) {
        for (const auto& entry : kAliases)
            if (text == entry.alias)
                return Sid::Make(entry.authority, entry.subAuthorities);
        // The machine's own administrator and guest.
        if (text == L"LA" || text == L"LG") {
            auto machine = ParseSidText(winsim::MachineSid());
            if (!machine)
                return std::nullopt;
            machine->subAuthorities.push_back(text == L"LA" ? DOMAIN_USER_RID_ADMIN : DOMAIN_USER_RID_GUEST);
            return machine;
        }
        return std::nullopt;
    }
    if (text.size() < 2 || (text[0] != L'S' && text[0] != L's') || text[1] != L'-')
        return std::nullopt;
    std::vector<std::wstring_view> parts;
    size_t start = 2;
    for (;;) {
        const size_t dash = text.find(L'-', start);
        parts.push_back(text.substr(start, dash == std::wstring_view::npos ? std::wstring_view::npos : dash - start));
        if (dash == std::wstring_view::npos)
            break;
        start = dash + 1;
    }
    if (parts.size() < 2 || parts.size() > 2 + SID_MAX_SUB_AUTHORITIES)
        return std::nullopt;
    uint64_t revision;
    uint64_t authority;
    if (!ParseNumber(parts[0], 0xFF, revision) || revision != SID_REVISION ||
        !ParseNumber(parts[1], 0xFFFFFFFFFFFFull, authority))
        return std::nullopt;
    Sid sid = Sid::Make(authority, {});
    for (size_t i = 2; i < parts.size(); ++i) {
        uint64_t sub;
        if (!ParseNumber(parts[i], 0xFFFFFFFFu, sub))
            return std::nullopt;
        sid.subAuthorities.push_back(static_cast<DWORD>(sub));
    }
    return sid;
}

std::wstring winsim::sec::SidAlias(const Sid& sid)
{
    for (const auto& entry : kAliases)
        if (sid == Sid::Make(entry.authority, entry.subAuthorities))
            return entry.alias;
    return {};
}

Sid winsim::sec::WorldSid()
{
    return Sid::Make(1, {0});
}

Sid winsim::sec::CreatorOwnerSid()
{
    return Sid::Make(3, {0});
}

Sid winsim::sec::CreatorGroupSid()
{
    return Sid::Make(3, {1});
}

Sid winsim::sec::LocalSystemSid()
{
    return Sid::Make(5, {SECURITY_LOCAL_SYSTEM_RID});
}

Sid winsim::sec::AdministratorsSid()
{
    return Sid::Make(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
}

Sid winsim::sec::UsersSid()
{
    return Sid::Make(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS});
}

// --- ACLs ---

size_t winsim::sec::Acl::BinarySize() const
{
    size_t size = kAclHeader;
    for (const auto& ace : aces)
        size += ace.BinarySize();
    return size;
}

std::vector<BYTE> winsim::sec::Acl::Binary() const
{
    std::vector<BYTE> bytes(BinarySize());
    WriteBinary(bytes.data());
    return bytes;
}

void winsim::sec::Acl::WriteBinary(BYTE* target) const
{
    target[0] = revision;
    target[1] = 0;
    PutWord(target + 2, static_cast<WORD>(BinarySize()));
    PutWord(target + 4, static_cast<WORD>(aces.size()));
    PutWord(target + 6, 0);
    BYTE* at = target + kAclHeader;
    for (const auto& ace : aces) {
        at[0] = ace.type;
        at[1] = ace.flags;
        PutWord(at + 2, static_cast<WORD>(ace.BinarySize()));
        PutDword(at + 4, ace.mask);
        ace.sid.WriteBinary(at + kAceHeader);
        at += ace.BinarySize();
    }
}

std::optional<Acl> winsim::sec::ReadAcl(const void* data)
{
    if (data == nullptr)
        return std::nullopt;
    const auto* bytes = static_cast<const BYTE*>(data);
    Acl acl;
    acl.revision = bytes[0];
    if (acl.revision < ACL_REVISION || acl.revision > ACL_REVISION_DS)
        return std::nullopt;
    const size_t size = GetWord(bytes + 2);
    const size_t count = GetWord(bytes + 4);
    if (size < kAclHeader)
        return std::nullopt;
    size_t offset = kAclHeader;
    for (size_t i = 0; i < count; ++i) {
        if (offset + 4 > size)
            return std::nullopt;
        const BYTE* at = bytes + offset;
        const size_t aceSize = GetWord(at + 2);
        if (aceSize < kAceHeader + kSidHeader || offset + aceSize > size)
            return std::nullopt;
        Ace ace;
        ace.type = at[0];
        ace.flags = at[1];
        if (ace.type != ACCESS_ALLOWED_ACE_TYPE && ace.type != ACCESS_DENIED_ACE_TYPE &&
            ace.type != SYSTEM_AUDIT_ACE_TYPE)
            return std::nullopt;
        ace.mask = GetDword(at + 4);
        auto sid = ReadSid(at + kAceHeader, aceSize - kAceHeader);
        if (!sid)
            return std::nullopt;
        ace.sid = std::move(*sid);
        acl.aces.push_back(std::move(ace));
        offset += aceSize;
    }
    return acl;
}

// --- security descriptors ---

std::vector<BYTE> winsim::sec::SecurityDescriptor::SelfRelative(SECURITY_INFORMATION information) const
{
    const bool withOwner = (information & OWNER_SECURITY_INFORMATION) != 0 && owner.has_value();
    const bool withGroup = (information & GROUP_SECURITY_INFORMATION) != 0 && group.has_value();
    const bool withDacl = (information & DACL_SECURITY_INFORMATION) != 0 && daclState != DaclState::Absent;
    size_t size = kRelativeHeader;
    const size_t daclOffset = size;
    if (withDacl && daclState == DaclState::Present)
        size += dacl.BinarySize();
    const size_t ownerOffset = size;
    if (withOwner)
        size += owner->BinarySize();
    const size_t groupOffset = size;
    if (withGroup)
        size += group->BinarySize();

    std::vector<BYTE> bytes(size, 0);
    SECURITY_DESCRIPTOR_CONTROL bits = SE_SELF_RELATIVE;
    if (withOwner)
        bits |= control & SE_OWNER_DEFAULTED;
    if (withGroup)
        bits |= control & SE_GROUP_DEFAULTED;
    if (withDacl)
        bits |= SE_DACL_PRESENT | (control & (SE_DACL_DEFAULTED | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED |
                                              SE_DACL_AUTO_INHERIT_REQ));
    bytes[0] = SECURITY_DESCRIPTOR_REVISION;
    PutWord(bytes.data() + 2, bits);
    if (withOwner) {
        PutDword(bytes.data() + 4, static_cast<DWORD>(ownerOffset));
        owner->WriteBinary(bytes.data() + ownerOffset);
    }
    if (withGroup) {
        PutDword(bytes.data() + 8, static_cast<DWORD>(groupOffset));
        group->WriteBinary(bytes.data() + groupOffset);
    }
    if (withDacl && daclState == DaclState::Present) {
        PutDword(bytes.data() + 16, static_cast<DWORD>(daclOffset));
        dacl.WriteBinary(bytes.data() + daclOffset);
    }
    return bytes;
}

std::wstring winsim::sec::SecurityDescriptor::Sddl(SECURITY_INFORMATION information) const
{
    std::wstring text;
    if ((information & OWNER_SECURITY_INFORMATION) != 0 && owner)
        text += L"O:" + SidForSddl(*owner);
    if ((information & GROUP_SECURITY_INFORMATION) != 0 && group)
        text += L"G:" + SidForSddl(*group);
    if ((information & DACL_SECURITY_INFORMATION) != 0 && daclState != DaclState::Absent) {
        text += L"D:";
        if ((control & SE_DACL_PROTECTED) != 0)
            text += L"P";
        if ((control & SE_DACL_AUTO_INHERIT_REQ) != 0)
            text += L"AR";
        if ((control & SE_DACL_AUTO_INHERITED) != 0)
            text += L"AI";
        if (daclState == DaclState::Null)
            text += L"NO_ACCESS_CONTROL";
        else
            for (const auto& ace : dacl.aces)
                text += AceText(ace);
    }
    return text;
}

std::optional<SecurityDescriptor> winsim::sec::ReadSecurityDescriptor(const void* data)
{
    if (data == nullptr)
        return std::nullopt;
    const auto* bytes = static_cast<const BYTE*>(data);
    if (bytes[0] != SECURITY_DESCRIPTOR_REVISION)
        return std::nullopt;
    const SECURITY_DESCRIPTOR_CONTROL control = GetWord(bytes + 2);
    const void* owner = nullptr;
    const void* group = nullptr;
    const void* dacl = nullptr;
    if ((control & SE_SELF_RELATIVE) != 0) {
        const DWORD ownerOffset = GetDword(bytes + 4);
        const DWORD groupOffset = GetDword(bytes + 8);
        const DWORD daclOffset = GetDword(bytes + 16);
        owner = ownerOffset != 0 ? bytes + ownerOffset : nullptr;
        group = groupOffset != 0 ? bytes + groupOffset : nullptr;
        dacl = daclOffset != 0 ? bytes + daclOffset : nullptr;
    } else {
        SECURITY_DESCRIPTOR absolute;
        std::memcpy(&absolute, data, sizeof absolute);
        owner = absolute.Owner;
        group = absolute.Group;
        dacl = absolute.Dacl;
    }
    SecurityDescriptor sd;
    sd.control = control & (SE_OWNER_DEFAULTED | SE_GROUP_DEFAULTED | SE_DACL_DEFAULTED | SE_DACL_PROTECTED |
                            SE_DACL_AUTO_INHERITED | SE_DACL_AUTO_INHERIT_REQ);
    // A SID is at most 68 bytes; the reader never looks further than its count says.
    if (owner != nullptr) {
        sd.owner = ReadSid(owner, SECURITY_MAX_SID_SIZE);
        if (!sd.owner)
            return std::nullopt;
    }
    if (group != nullptr) {
        sd.group = ReadSid(group, SECURITY_MAX_SID_SIZE);
        if (!sd.group)
            return std::nullopt;
    }
    if ((control & SE_DACL_PRESENT) != 0) {
        if (dacl == nullptr) {
            sd.daclState = DaclState::Null;
        } else {
            auto acl = ReadAcl(dacl);
            if (!acl)
                return std::nullopt;
            sd.daclState = DaclState::Present;
            sd.dacl = std::move(*acl);
        }
    }
    return sd;
}

std::optional<SecurityDescriptor> winsim::sec::ParseSddl(std::wstring_view text)
{
    SecurityDescriptor sd;
    size_t pos = 0;
    while (pos < text.size()) {
        if (!IsTagAt(text, pos))
            return std::nullopt;
        const wchar_t tag = text[pos];
        pos += 2;
        if (tag == L'O' || tag == L'G') {
            auto sid = ParseSidText(TakeUntilTag(text, pos));
            if (!sid)
                return std::nullopt;
            (tag == L'O' ? sd.owner : sd.group) = std::move(sid);
        } else if (tag == L'D') {
            if (!ParseAclPart(text, pos, sd))
                return std::nullopt;
        } else {
            // Audit entries are not kept by the stand-in; an empty SACL part is harmless.
            SecurityDescriptor ignored;
            if (!ParseAclPart(text, pos, ignored) || !ignored.dacl.aces.empty())
                return std::nullopt;
        }
    }
    return sd;
}

// --- inheritance and access ---

ACCESS_MASK winsim::sec::MapGeneric(ACCESS_MASK mask, const GENERIC_MAPPING& mapping)
{
    if ((mask & GENERIC_READ) != 0)
        mask |= mapping.GenericRead;
    if ((mask & GENERIC_WRITE) != 0)
        mask |= mapping.GenericWrite;
    if ((mask & GENERIC_EXECUTE) != 0)
        mask |= mapping.GenericExecute;
    if ((mask & GENERIC_ALL) != 0)
        mask |= mapping.GenericAll;
    return mask & ~kGenericBits;
}

std::vector<Ace> winsim::sec::InheritedAces(const Acl& parent, const Sid& childOwner, const Sid& childGroup,
                                            const GENERIC_MAPPING& mapping)
{
    std::vector<Ace> result;
    const Sid creatorOwner = CreatorOwnerSid();
    const Sid creatorGroup = CreatorGroupSid();
    for (const auto& ace : parent.aces) {
        if (ace.type == SYSTEM_AUDIT_ACE_TYPE)
            continue;
        const BYTE inherit = ace.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        const bool noPropagate = (ace.flags & NO_PROPAGATE_INHERIT_ACE) != 0;
        if ((ace.flags & CONTAINER_INHERIT_ACE) == 0) {
            // Meant for objects below: a container only passes it on.
            if ((ace.flags & OBJECT_INHERIT_ACE) != 0 && !noPropagate)
                result.push_back(Ace{ace.type, static_cast<BYTE>(INHERITED_ACE | INHERIT_ONLY_ACE | inherit),
                                     ace.mask, ace.sid});
            continue;
        }
        const bool creator = ace.sid == creatorOwner || ace.sid == creatorGroup;
        const Sid effectiveSid = ace.sid == creatorOwner ? childOwner : ace.sid == creatorGroup ? childGroup : ace.sid;
        const bool generic = (ace.mask & kGenericBits) != 0;
        if (noPropagate) {
            result.push_back(Ace{ace.type, INHERITED_ACE, MapGeneric(ace.mask, mapping), effectiveSid});
        } else if (creator || generic) {
            // One entry that applies here, one that only passes the original on.
            result.push_back(Ace{ace.type, INHERITED_ACE, MapGeneric(ace.mask, mapping), effectiveSid});
            result.push_back(
                Ace{ace.type, static_cast<BYTE>(INHERITED_ACE | INHERIT_ONLY_ACE | inherit), ace.mask, ace.sid});
        } else {
            result.push_back(Ace{ace.type, static_cast<BYTE>(INHERITED_ACE | inherit), ace.mask, ace.sid});
        }
    }
    return result;
}

SecurityDescriptor winsim::sec::NewChildSecurity(const SecurityDescriptor& parent, const SecurityDescriptor* supplied,
                                                 const TokenIdentity& creator, const GENERIC_MAPPING& mapping)
{
    SecurityDescriptor sd;
    sd.owner = supplied != nullptr && supplied->owner ? supplied->owner : SidFromIdentityText(creator.defaultOwner);
    if (!sd.owner)
        sd.owner = AdministratorsSid();
    // The group comes from the parent rather than the creator's token, so
    // that keys made by the owner of their parent store no descriptor.
    if (supplied != nullptr && supplied->group)
        sd.group = supplied->group;
    else if (parent.group)
        sd.group = parent.group;
    else
        sd.group = SidFromIdentityText(creator.primaryGroup);
    if (!sd.group)
        sd.group = LocalSystemSid();

    std::vector<Ace> inherited;
    if (parent.daclState == DaclState::Present)
        inherited = InheritedAces(parent.dacl, *sd.owner, *sd.group, mapping);

    if (supplied != nullptr && supplied->daclState != DaclState::Absent) {
        if (supplied->daclState == DaclState::Null) {
            sd.daclState = DaclState::Null;
            return sd;
        }
        sd.daclState = DaclState::Present;
        sd.dacl.revision = supplied->dacl.revision;
        for (Ace ace : supplied->dacl.aces) {
            ace.flags &= static_cast<BYTE>(~INHERITED_ACE);
            sd.dacl.aces.push_back(std::move(ace));
        }
        if (supplied->DaclProtected()) {
            sd.control = SE_DACL_PROTECTED;
        } else {
            sd.dacl.aces.insert(sd.dacl.aces.end(), inherited.begin(), inherited.end());
            sd.control = SE_DACL_AUTO_INHERITED;
        }
        return sd;
    }
    sd.daclState = DaclState::Present;
    if (!inherited.empty()) {
        sd.dacl.aces = std::move(inherited);
        sd.control = SE_DACL_AUTO_INHERITED;
    } else {
        sd.dacl.aces.push_back(Ace{ACCESS_ALLOWED_ACE_TYPE, 0, mapping.GenericAll, *sd.owner});
        sd.dacl.aces.push_back(Ace{ACCESS_ALLOWED_ACE_TYPE, 0, mapping.GenericAll, LocalSystemSid()});
    }
    return sd;
}

SecurityDescriptor winsim::sec::ImplicitChildSecurity(const SecurityDescriptor& parent, const GENERIC_MAPPING& mapping)
{
    TokenIdentity likeParent;
    likeParent.defaultOwner = parent.owner ? parent.owner->Text() : std::wstring();
    likeParent.primaryGroup = parent.group ? parent.group->Text() : std::wstring();
    return NewChildSecurity(parent, nullptr, likeParent, mapping);
}

bool winsim::sec::HoldsSid(const TokenIdentity& identity, const Sid& sid)
{
    if (SidFromIdentityText(identity.user) == sid)
        return true;
    for (const auto& group : identity.groups)
        if (SidFromIdentityText(group) == sid)
            return true;
    return false;
}

bool winsim::sec::PrivilegeEnabled(const TokenIdentity& identity, std::wstring_view privilege)
{
    return std::any_of(identity.enabledPrivileges.begin(), identity.enabledPrivileges.end(),
                       [&](const std::wstring& name) {
                           return name.size() == privilege.size() &&
                                  ::wcsncasecmp(name.c_str(), privilege.data(), name.size()) == 0;
                       });
}

DWORD winsim::sec::AccessCheck(const SecurityDescriptor& sd, const TokenIdentity& identity, ACCESS_MASK desired,
                               const GENERIC_MAPPING& mapping, ACCESS_MASK& granted)
{
    granted = 0;
    const bool maximum = (desired & MAXIMUM_ALLOWED) != 0;
    desired = MapGeneric(desired & ~static_cast<ACCESS_MASK>(MAXIMUM_ALLOWED), mapping);
    const ACCESS_MASK all = mapping.GenericAll | STANDARD_RIGHTS_REQUIRED;

    ACCESS_MASK fromPrivileges = 0;
    if ((desired & ACCESS_SYSTEM_SECURITY) != 0) {
        if (!PrivilegeEnabled(identity, L"SeSecurityPrivilege"))
            return ERROR_PRIVILEGE_NOT_HELD;
        fromPrivileges |= ACCESS_SYSTEM_SECURITY;
    }
    if (PrivilegeEnabled(identity, L"SeTakeOwnershipPrivilege"))
        fromPrivileges |= WRITE_OWNER;

    if (sd.daclState != DaclState::Present) {
        // No DACL, or a null one: everyone gets everything.
        granted = maximum ? (all | desired) : desired;
        return ERROR_SUCCESS;
    }

    ACCESS_MASK allowed = fromPrivileges;
    ACCESS_MASK denied = 0;
    // The owner may always read and change the DACL.
    if (sd.owner && HoldsSid(identity, *sd.owner))
        allowed |= READ_CONTROL | WRITE_DAC;
    for (const auto& ace : sd.dacl.aces) {
        if ((ace.flags & INHERIT_ONLY_ACE) != 0 || ace.type == SYSTEM_AUDIT_ACE_TYPE)
            continue;
        if (!HoldsSid(identity, ace.sid))
            continue;
        const ACCESS_MASK mask = MapGeneric(ace.mask, mapping);
        if (ace.type == ACCESS_ALLOWED_ACE_TYPE)
            allowed |= mask & ~denied;
        else
            denied |= mask & ~allowed;
    }
    if ((desired & ~allowed) != 0)
        return ERROR_ACCESS_DENIED;
    if (maximum) {
        if ((allowed & all) == 0 && desired == 0)
            return ERROR_ACCESS_DENIED;
        granted = (allowed & (all | ACCESS_SYSTEM_SECURITY)) | desired;
    } else {
        granted = desired;
    }
    return ERROR_SUCCESS;
}
