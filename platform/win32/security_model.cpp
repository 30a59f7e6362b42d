/*
 * Holds Windows security data (SIDs, ACLs and descriptors) as plain values and turns it into the
 * Win32 binary layout or SDDL text and back. The readers and parsers return an empty optional when
 * they refuse their input, so a half-read value does not reach the caller. The writers expect a
 * buffer sized by the matching BinarySize(). On top of these values, InheritedAces and
 * NewChildSecurity work out what a new child object gets from its parent, and AccessCheck decides
 * which rights a token identity receives. The lookup tables are shared by both directions, so a
 * name added to one changes what is written as well as what is accepted.
 */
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

// A SID starts with a revision byte, a count byte and six authority bytes; four bytes follow for
// each sub-authority, so S-1-5-32-544 takes 8 + 2 * 4 = 16 bytes.
constexpr size_t kSidHeader = 8;
constexpr size_t kAclHeader = 8;
constexpr size_t kAceHeader = 8;  // type, flags, size, mask
// One revision byte, one spare byte, the control word and four 32-bit offsets: 1 + 1 + 2 + 16 =
// 20. The variable-length parts begin right after it.
constexpr size_t kRelativeHeader = 20;
// Generic rights are only shorthand. MapGeneric replaces them with an object's own rights and then
// clears these four bits.
constexpr ACCESS_MASK kGenericBits = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;
// These two bits say which GUIDs are stored in an object entry. An absent GUID takes no space, so
// they also decide where the entry's SID begins.
constexpr DWORD kObjectTypePresent = 0x1;
constexpr DWORD kInheritedObjectTypePresent = 0x2;
// The control bits kept when a descriptor is read. The self-relative and DACL/SACL present bits
// are left out because SelfRelative() sets them again from its output format and the stored
// states; keeping them would allow the two to disagree.
constexpr SECURITY_DESCRIPTOR_CONTROL kKeptControl =
    SE_OWNER_DEFAULTED | SE_GROUP_DEFAULTED | SE_DACL_DEFAULTED | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED |
    SE_DACL_AUTO_INHERIT_REQ | SE_SACL_DEFAULTED | SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED |
    SE_SACL_AUTO_INHERIT_REQ;

// Copies bytes instead of writing through a WORD pointer, because fields inside a packed buffer
// need not be aligned. The value goes out in the host's byte order, and GetWord reads it back the
// same way.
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

// The initializer_list only refers to its numbers. In a namespace-scope table they live as long as
// the program, but an entry filled from a temporary list elsewhere would be left pointing at dead
// storage.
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

// The same two letters can mean different things in different fields of an entry: "FA" is a rights
// mask here but an audit flag in kAceFlags, and "WD" is a right here but a SID in kAliases. Each
// table must therefore be searched only for its own field.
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

// The table order is the order in which AceText writes the flags. ParseAce accepts them in any
// order.
const FlagEntry kAceFlags[] = {
    {L"OI", OBJECT_INHERIT_ACE}, {L"CI", CONTAINER_INHERIT_ACE},     {L"NP", NO_PROPAGATE_INHERIT_ACE},
    {L"IO", INHERIT_ONLY_ACE},   {L"ID", INHERITED_ACE},             {L"SA", SUCCESSFUL_ACCESS_ACE_FLAG},
    {L"FA", FAILED_ACCESS_ACE_FLAG},
};

// A number in C's forms: "0x" hex, leading-zero octal, or decimal; all of
// the text must be the number.
bool ParseNumber(std::wstring_view text, uint64_t limit, uint64_t& value)
{
    // Empty text must be refused here, or the digit loop would run zero times and report a valid
    // 0.
    if (text.empty())
        return false;
    unsigned base = 10;
    // A bare "0x" is too short for this branch. It falls through to octal, where the "x" is no
    // digit, and is refused. In the same way a lone "0" skips the octal branch and reads as
    // decimal zero.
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
        // Tests for overflow before multiplying. With limit 255 and base 10, value 25 and digit 5
        // pass because (255 - 5) / 10 is 25, while digit 6 gives 249 / 10 = 24 and fails. The
        // limit must be at least as large as any digit, or the subtraction would wrap.
        if (value > (limit - digit) / base)
            return false;
        value = value * base + digit;
    }
    return true;
}

// Prefers the two-letter alias and falls back to the S-1-... form. The machine's own administrator
// and guest are not in kAliases, so they are written in the long form even though "LA" and "LG"
// can be read.
std::wstring SidForSddl(const Sid& sid)
{
    std::wstring alias = winsim::sec::SidAlias(sid);
    return alias.empty() ? sid.Text() : alias;
}

// Tries an exact whole-mask name, then a chain of single-bit names, then hex. So 0x20019 becomes
// "KR", 0x3 becomes "CCDC", and 0x200, which has no name, becomes "0x200".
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
    // A name list is used only if it accounts for every bit; otherwise the unnamed bits would be
    // lost from the text. A zero mask has no names at all and comes out as "0x0".
    if (covered == mask && mask != 0)
        return text;
    wchar_t hex[16];
    std::swprintf(hex, 16, L"0x%x", static_cast<unsigned>(mask));
    return hex;
}

// Reads either one number or a run of two-letter names whose masks are combined. Text that starts
// with a digit must be a number to its end. Empty text succeeds with a mask of 0.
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
        // "KX" has the same mask as "KR", so it is accepted here but kept out of kCombinedRights;
        // RightsText writes that mask as "KR".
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

// Links an entry's type byte to its SDDL name. AceText leaves the type field blank for a type that
// is not in this table, and ParseAce refuses a blank type, so such an entry does not survive a
// trip through text.
struct AceTypeEntry {
    const wchar_t* name;
    BYTE type;
};

const AceTypeEntry kAceTypes[] = {
    {L"A", ACCESS_ALLOWED_ACE_TYPE},
    {L"D", ACCESS_DENIED_ACE_TYPE},
    {L"AU", SYSTEM_AUDIT_ACE_TYPE},
    {L"AL", winsim::sec::kAlarmAce},
    {L"OA", winsim::sec::kAllowedObjectAce},
    {L"OD", winsim::sec::kDeniedObjectAce},
    {L"OU", winsim::sec::kAuditObjectAce},
    {L"OL", winsim::sec::kAlarmObjectAce},
};

// Writes the six fields in the order ParseAce expects: type, flags, rights, object type, inherited
// object type, SID. An allow entry with both inherit flags, mask 0xF003F and the Administrators
// SID becomes "(A;OICI;KA;;;BA)".
std::wstring AceText(const Ace& ace)
{
    std::wstring text = L"(";
    for (const auto& entry : kAceTypes)
        if (entry.type == ace.type)
            text += entry.name;
    text += L';';
    for (const auto& entry : kAceFlags)
        if ((ace.flags & entry.flag) != 0)
            text += entry.name;
    text += L';';
    text += RightsText(ace.mask);
    text += L';';
    if (ace.objectType)
        text += winsim::sec::GuidText(*ace.objectType);
    text += L';';
    if (ace.inheritedObjectType)
        text += winsim::sec::GuidText(*ace.inheritedObjectType);
    text += L';';
    text += SidForSddl(ace.sid);
    text += L')';
    return text;
}

// Takes the text between the parentheses, without them. Any unknown name or malformed field fails
// the whole entry, since dropping just the bad piece would change what the entry means.
std::optional<Ace> ParseAce(std::wstring_view body)
{
    std::vector<std::wstring_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t semicolon = body.find(L';', start);
        // The last field is pushed even if it is empty, so the number of fields is always one more
        // than the number of semicolons. "A;;KA;;;BA" has five semicolons and splits into six
        // fields, three of them empty.
        fields.push_back(body.substr(start, semicolon == std::wstring_view::npos ? std::wstring_view::npos
                                                                                  : semicolon - start));
        if (semicolon == std::wstring_view::npos)
            break;
        start = semicolon + 1;
    }
    if (fields.size() != 6)
        return std::nullopt;
    Ace ace;
    bool known = false;
    for (const auto& entry : kAceTypes)
        if (fields[0] == entry.name) {
            ace.type = entry.type;
            known = true;
        }
    if (!known)
        return std::nullopt;
    // Only object entries name object types.
    if (!ace.IsObjectAce() && (!fields[3].empty() || !fields[4].empty()))
        return std::nullopt;
    // An empty field leaves the GUID unset, which is allowed even for an object entry. Text that
    // is there but cannot be read as a GUID fails the entry.
    if (!fields[3].empty() && !(ace.objectType = winsim::sec::ParseGuidText(fields[3])))
        return std::nullopt;
    if (!fields[4].empty() && !(ace.inheritedObjectType = winsim::sec::ParseGuidText(fields[4])))
        return std::nullopt;
    const std::wstring_view flags = fields[1];
    if (flags.size() % 2 != 0)
        return std::nullopt;
    // Flags come in pairs of letters, which is why an odd length was refused above. Repeating a
    // flag changes nothing because the bits are combined with OR.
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

// A part tag is one of four letters followed by a colon. The colon is what matters, as the letters
// also occur in aliases: in "O:BAG:SY" the scan from position 2 passes "B" and "A" and stops at
// "G:", leaving "BA" as the owner.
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

// The "D:" part, or with `audit` the "S:" part.
bool ParseAclPart(std::wstring_view text, size_t& pos, SecurityDescriptor& sd, bool audit)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    bool null = false;
    // Takes the control words that precede the entries, in any order and with repeats allowed.
    // None of them is a prefix of another, so the order of the tests does not matter.
    for (;;) {
        const std::wstring_view rest = text.substr(pos);
        if (rest.starts_with(L"P")) {
            control |= audit ? SE_SACL_PROTECTED : SE_DACL_PROTECTED;
            pos += 1;
        } else if (rest.starts_with(L"AI")) {
            control |= audit ? SE_SACL_AUTO_INHERITED : SE_DACL_AUTO_INHERITED;
            pos += 2;
        } else if (rest.starts_with(L"AR")) {
            control |= audit ? SE_SACL_AUTO_INHERIT_REQ : SE_DACL_AUTO_INHERIT_REQ;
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
        // The first closing parenthesis ends the entry; no field of an entry may contain one.
        const size_t close = text.find(L')', pos);
        if (close == std::wstring_view::npos)
            return false;
        auto ace = ParseAce(text.substr(pos + 1, close - pos - 1));
        if (!ace)
            return false;
        // One object entry is enough to require the directory-service revision for the whole list,
        // because the older revision does not cover that layout.
        if (ace->IsObjectAce())
            acl.revision = ACL_REVISION_DS;
        acl.aces.push_back(std::move(*ace));
        pos = close + 1;
    }
    // After the last entry only the end of the text or the next part tag may follow, so stray
    // characters are refused and not skipped.
    if (pos < text.size() && !IsTagAt(text, pos))
        return false;
    // A null list grants everything, so it cannot also carry entries. A part with neither, such as
    // "D:" alone, is different: it yields a present but empty list, which grants nothing by
    // itself.
    if (null && !acl.aces.empty())
        return false;
    (audit ? sd.saclState : sd.daclState) = null ? DaclState::Null : DaclState::Present;
    (audit ? sd.sacl : sd.dacl) = std::move(acl);
    // The "D:" and "S:" parts share this one control word, so the bits are added; a plain
    // assignment would wipe those set by the part read before.
    sd.control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(sd.control | control);
    return true;
}

// Token identities hold SIDs as text. Empty and malformed text both come back as no SID, so
// callers need only one test before using a fallback.
std::optional<Sid> SidFromIdentityText(const std::wstring& text)
{
    return text.empty() ? std::nullopt : winsim::sec::ParseSidText(text);
}

}  // namespace

// --- SIDs ---

Sid winsim::sec::Sid::Make(uint64_t authority, std::initializer_list<DWORD> subAuthorities)
{
    Sid sid;
    // The authority is stored with its most significant byte first, so the loop fills it from the
    // end: 5 becomes 0, 0, 0, 0, 0, 5. Bits above the lowest 48 are dropped.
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

// The target must have room for BinarySize() bytes. The authority is copied as stored, high byte
// first, while the sub-authorities go out as 32-bit numbers in host order.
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
    // Authorities of 2^32 and above are written as twelve hex digits, smaller ones in decimal.
    // ParseSidText reads both forms because ParseNumber recognises the "0x".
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

// `available` is the number of bytes that may be read from `data`, not the exact length of the
// SID, so bytes after the SID are ignored. Null data gives no SID.
std::optional<Sid> winsim::sec::ReadSid(const void* data, size_t available)
{
    if (data == nullptr || available < kSidHeader)
        return std::nullopt;
    const auto* bytes = static_cast<const BYTE*>(data);
    if (bytes[0] != SID_REVISION || bytes[1] > SID_MAX_SUB_AUTHORITIES)
        return std::nullopt;
    const size_t count = bytes[1];
    // The count byte can be read only because the header was checked first; now the
    // sub-authorities it announces must fit too. A count of 2 needs 16 bytes.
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
    // Any two-character text is treated as an alias and never as the start of an S- form. Aliases
    // must match in upper case, while the "S" of the long form may be in either case.
    if (text.size() == 2) {
        for (const auto& entry : kAliases)
            if (text == entry.alias)
                return Sid::Make(entry.authority, entry.subAuthorities);
        // The machine's own administrator and guest.
        if (text == L"LA" || text == L"LG") {
            // The text of the machine SID goes through this same function, and the account's
            // number is then appended as one more sub-authority. MachineSid() must give the long
            // form for this to work.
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
    // The first two parts are the revision and the authority, and the rest are sub-authorities.
    // "S-1-5-32-544" splits into 1, 5, 32 and 544. A SID with no sub-authorities, such as "S-1-5",
    // is accepted.
    if (parts.size() < 2 || parts.size() > 2 + SID_MAX_SUB_AUTHORITIES)
        return std::nullopt;
    uint64_t revision;
    uint64_t authority;
    // Each part follows ParseNumber's rules, so hex is accepted and a leading zero means octal:
    // "010" reads as 8.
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

// Compares against each table entry in turn and returns empty text if none matches. SidForSddl
// relies on that empty result to switch to the long form.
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

// S-1-3-0 is a placeholder, not an account. InheritedAces puts the child's owner in its place when
// an entry takes effect on a new object.
Sid winsim::sec::CreatorOwnerSid()
{
    return Sid::Make(3, {0});
}

// S-1-3-1, the matching placeholder for the child's group.
Sid winsim::sec::CreatorGroupSid()
{
    return Sid::Make(3, {1});
}

Sid winsim::sec::LocalSystemSid()
{
    return Sid::Make(5, {SECURITY_LOCAL_SYSTEM_RID});
}

// S-1-5-32-544, which NewChildSecurity uses as owner when neither a supplied descriptor nor the
// creator gives one.
Sid winsim::sec::AdministratorsSid()
{
    return Sid::Make(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
}

Sid winsim::sec::UsersSid()
{
    return Sid::Make(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS});
}

// --- GUIDs of object entries ---

std::wstring winsim::sec::GuidText(const GuidBytes& guid)
{
    // The first three groups are numbers in host byte order and the last eight bytes are printed
    // one by one. On a little-endian machine the leading bytes 78 56 34 12 therefore print as
    // 12345678. The text is 36 characters long, so it fits with its terminator.
    wchar_t text[40];
    std::swprintf(text, 40, L"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", GetDword(guid.data()),
                  GetWord(guid.data() + 4), GetWord(guid.data() + 6), guid[8], guid[9], guid[10], guid[11], guid[12],
                  guid[13], guid[14], guid[15]);
    return text;
}

std::optional<winsim::sec::GuidBytes> winsim::sec::ParseGuidText(std::wstring_view text)
{
    // 8-4-4-4-12 hexadecimal digits.
    if (text.size() != 36 || text[8] != L'-' || text[13] != L'-' || text[18] != L'-' || text[23] != L'-')
        return std::nullopt;
    std::wstring digits;
    for (wchar_t c : text)
        if (c != L'-')
            digits += c;
    // The length and the four fixed dashes are already right, so a count other than 32 means there
    // is a further dash where a digit belongs.
    if (digits.size() != 32)
        return std::nullopt;
    // The "0x" prefix makes ParseNumber read the digits as hex. Without it, a group starting with
    // 0 would be taken as octal and any other as decimal.
    auto field = [&](size_t start, size_t count, uint64_t& value) {
        return ParseNumber(L"0x" + digits.substr(start, count), 0xFFFFFFFFu, value);
    };
    GuidBytes guid{};
    uint64_t value = 0;
    if (!field(0, 8, value))
        return std::nullopt;
    PutDword(guid.data(), static_cast<DWORD>(value));
    if (!field(8, 4, value))
        return std::nullopt;
    PutWord(guid.data() + 4, static_cast<WORD>(value));
    if (!field(12, 4, value))
        return std::nullopt;
    PutWord(guid.data() + 6, static_cast<WORD>(value));
    for (size_t i = 0; i < 8; ++i) {
        if (!field(16 + 2 * i, 2, value))
            return std::nullopt;
        guid[8 + i] = static_cast<BYTE>(value);
    }
    return guid;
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

// The target must have BinarySize() bytes, the same figure that goes into the size word. Each
// entry records its own size as well, which is how a reader finds the next one.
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
        BYTE* sidAt = at + kAceHeader;
        // An object entry has a flags word and up to two GUIDs between its mask and its SID. The
        // SID therefore starts at byte 12 with no GUID, at 28 with one and at 44 with both,
        // against byte 8 in a plain entry.
        if (ace.IsObjectAce()) {
            const DWORD present = (ace.objectType ? kObjectTypePresent : 0) |
                                  (ace.inheritedObjectType ? kInheritedObjectTypePresent : 0);
            PutDword(sidAt, present);
            sidAt += 4;
            for (const auto* guid : {&ace.objectType, &ace.inheritedObjectType})
                if (*guid) {
                    std::memcpy(sidAt, (*guid)->data(), 16);
                    sidAt += 16;
                }
        }
        ace.sid.WriteBinary(sidAt);
        at += ace.BinarySize();
    }
}

// No length is passed, so `data` must point to memory that can be read for the whole size given in
// the ACL's own header. Space left after the last entry is ignored, and a list written again may
// be smaller than the one read.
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
        // Type, flags and size must lie inside the list before they are read; the entry's own size
        // is then checked against the list.
        if (offset + 4 > size)
            return std::nullopt;
        const BYTE* at = bytes + offset;
        const size_t aceSize = GetWord(at + 2);
        // An entry needs at least its header and a SID without sub-authorities, 16 bytes in all.
        // This also rules out a size of zero, which would keep the loop on the same entry.
        if (aceSize < kAceHeader + kSidHeader || offset + aceSize > size)
            return std::nullopt;
        Ace ace;
        ace.type = at[0];
        ace.flags = at[1];
        if (ace.type > winsim::sec::kAlarmObjectAce)
            return std::nullopt;
        ace.mask = GetDword(at + 4);
        size_t sidOffset = kAceHeader;
        if (ace.IsObjectAce()) {
            if (aceSize < kAceHeader + 4)
                return std::nullopt;
            const DWORD present = GetDword(at + kAceHeader);
            sidOffset += 4;
            // The object type comes before the inherited one, matching the order in WriteBinary.
            // The offset moves only past a GUID that is present, so an entry with just the second
            // GUID has it in the first position.
            for (auto [bit, slot] : {std::pair{kObjectTypePresent, &ace.objectType},
                                     std::pair{kInheritedObjectTypePresent, &ace.inheritedObjectType}}) {
                if ((present & bit) == 0)
                    continue;
                if (aceSize < sidOffset + 16)
                    return std::nullopt;
                winsim::sec::GuidBytes guid;
                std::memcpy(guid.data(), at + sidOffset, 16);
                *slot = guid;
                sidOffset += 16;
            }
        }
        if (aceSize < sidOffset + kSidHeader)
            return std::nullopt;
        // The SID may use only what is left of this entry, so its count byte cannot carry the read
        // into the next one.
        auto sid = ReadSid(at + sidOffset, aceSize - sidOffset);
        if (!sid)
            return std::nullopt;
        ace.sid = std::move(*sid);
        acl.aces.push_back(std::move(ace));
        // Moves on by the recorded size, not by the bytes actually used, so padding after a SID is
        // stepped over.
        offset += aceSize;
    }
    return acl;
}

// Tells whether an entry of this type can be written as SDDL. ReadAcl tests the type against an
// upper bound and not against this table, so having been read does not answer the question.
bool winsim::sec::IsSddlAceType(BYTE type)
{
    for (const auto& entry : kAceTypes)
        if (entry.type == type)
            return true;
    return false;
}

// --- security descriptors ---

std::vector<BYTE> winsim::sec::SecurityDescriptor::SelfRelative(SECURITY_INFORMATION information) const
{
    // A part is written only if the caller asked for it and the descriptor has it. A part that was
    // asked for but is missing is left out without an error.
    const bool withOwner = (information & OWNER_SECURITY_INFORMATION) != 0 && owner.has_value();
    const bool withGroup = (information & GROUP_SECURITY_INFORMATION) != 0 && group.has_value();
    const bool withDacl = (information & DACL_SECURITY_INFORMATION) != 0 && daclState != DaclState::Absent;
    const bool withSacl = (information & SACL_SECURITY_INFORMATION) != 0 && saclState != DaclState::Absent;
    size_t size = kRelativeHeader;
    // Windows' order: SACL, DACL, owner, group.
    const size_t saclOffset = size;
    // A null list takes no space. It is expressed by its present bit together with an offset of
    // zero.
    if (withSacl && saclState == DaclState::Present)
        size += sacl.BinarySize();
    const size_t daclOffset = size;
    if (withDacl && daclState == DaclState::Present)
        size += dacl.BinarySize();
    const size_t ownerOffset = size;
    if (withOwner)
        size += owner->BinarySize();
    const size_t groupOffset = size;
    if (withGroup)
        size += group->BinarySize();

    // The offsets are running totals. An empty DACL (8 bytes), owner S-1-5-32-544 (16) and group
    // S-1-5-18 (12), with no SACL, put the DACL at 20, the owner at 28 and the group at 44, for 56
    // bytes in all. Zero filling leaves the offsets of missing parts at 0.
    std::vector<BYTE> bytes(size, 0);
    // Control bits are copied only for the parts that are written, so the result says nothing
    // about a part the caller did not ask for.
    SECURITY_DESCRIPTOR_CONTROL bits = SE_SELF_RELATIVE;
    if (withOwner)
        bits |= control & SE_OWNER_DEFAULTED;
    if (withGroup)
        bits |= control & SE_GROUP_DEFAULTED;
    if (withDacl)
        bits |= SE_DACL_PRESENT | (control & (SE_DACL_DEFAULTED | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED |
                                              SE_DACL_AUTO_INHERIT_REQ));
    if (withSacl)
        bits |= SE_SACL_PRESENT | (control & (SE_SACL_DEFAULTED | SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED |
                                              SE_SACL_AUTO_INHERIT_REQ));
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
    // The offset slots in the header have a fixed order of their own: owner at 4, group at 8, SACL
    // at 12 and DACL at 16, whatever the order of the data behind them.
    if (withSacl && saclState == DaclState::Present) {
        PutDword(bytes.data() + 12, static_cast<DWORD>(saclOffset));
        sacl.WriteBinary(bytes.data() + saclOffset);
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
    // Writes one list for either tag. The three control bits are passed in because the DACL and
    // the SACL use different ones for the same letters. A present list without entries leaves just
    // the tag and its flags, which ParseAclPart reads back as present and empty.
    auto list = [&](const wchar_t* tag, DaclState state, const Acl& acl, SECURITY_DESCRIPTOR_CONTROL protectedBit,
                    SECURITY_DESCRIPTOR_CONTROL requestBit, SECURITY_DESCRIPTOR_CONTROL inheritedBit) {
        text += tag;
        if ((control & protectedBit) != 0)
            text += L"P";
        if ((control & requestBit) != 0)
            text += L"AR";
        if ((control & inheritedBit) != 0)
            text += L"AI";
        if (state == DaclState::Null)
            text += L"NO_ACCESS_CONTROL";
        else
            for (const auto& ace : acl.aces)
                text += AceText(ace);
    };
    if ((information & DACL_SECURITY_INFORMATION) != 0 && daclState != DaclState::Absent)
        list(L"D:", daclState, dacl, SE_DACL_PROTECTED, SE_DACL_AUTO_INHERIT_REQ, SE_DACL_AUTO_INHERITED);
    if ((information & SACL_SECURITY_INFORMATION) != 0 && saclState != DaclState::Absent)
        list(L"S:", saclState, sacl, SE_SACL_PROTECTED, SE_SACL_AUTO_INHERIT_REQ, SE_SACL_AUTO_INHERITED);
    return text;
}

// Accepts both Win32 forms of a descriptor and copies everything out, so the result does not
// depend on the caller's memory. As no length is given, the header and whatever it refers to must
// be readable.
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
    const void* sacl = nullptr;
    // In the self-relative form the parts are found by offsets from the start of the descriptor,
    // and zero means the part is missing. In the absolute form the structure holds real pointers.
    if ((control & SE_SELF_RELATIVE) != 0) {
        const DWORD ownerOffset = GetDword(bytes + 4);
        const DWORD groupOffset = GetDword(bytes + 8);
        const DWORD saclOffset = GetDword(bytes + 12);
        const DWORD daclOffset = GetDword(bytes + 16);
        owner = ownerOffset != 0 ? bytes + ownerOffset : nullptr;
        group = groupOffset != 0 ? bytes + groupOffset : nullptr;
        sacl = saclOffset != 0 ? bytes + saclOffset : nullptr;
        dacl = daclOffset != 0 ? bytes + daclOffset : nullptr;
    } else {
        // Copied into a local structure so that the pointer fields can be read whatever the
        // alignment of `data`.
        SECURITY_DESCRIPTOR absolute;
        std::memcpy(&absolute, data, sizeof absolute);
        owner = absolute.Owner;
        group = absolute.Group;
        sacl = absolute.Sacl;
        dacl = absolute.Dacl;
    }
    SecurityDescriptor sd;
    sd.control = control & kKeptControl;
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
    // The present bit decides, not the pointer. Without the bit a pointer is ignored; with the bit
    // and no pointer the list is null, which AccessCheck treats as full access and not as an empty
    // list.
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
    if ((control & SE_SACL_PRESENT) != 0) {
        if (sacl == nullptr) {
            sd.saclState = DaclState::Null;
        } else {
            auto acl = ReadAcl(sacl);
            if (!acl)
                return std::nullopt;
            sd.saclState = DaclState::Present;
            sd.sacl = std::move(*acl);
        }
    }
    return sd;
}

std::optional<SecurityDescriptor> winsim::sec::ParseSddl(std::wstring_view text)
{
    SecurityDescriptor sd;
    size_t pos = 0;
    while (pos < text.size()) {
        // Parts may come in any order, and a later owner, group or list replaces an earlier one
        // with the same tag. Empty text is valid and gives a descriptor with nothing set.
        if (!IsTagAt(text, pos))
            return std::nullopt;
        const wchar_t tag = text[pos];
        pos += 2;
        if (tag == L'O' || tag == L'G') {
            auto sid = ParseSidText(TakeUntilTag(text, pos));
            if (!sid)
                return std::nullopt;
            (tag == L'O' ? sd.owner : sd.group) = std::move(sid);
        } else if (!ParseAclPart(text, pos, sd, tag == L'S')) {
            return std::nullopt;
        }
    }
    return sd;
}

// --- inheritance and access ---

ACCESS_MASK winsim::sec::MapGeneric(ACCESS_MASK mask, const GENERIC_MAPPING& mapping)
{
    // Adds the object's own rights for each generic bit and keeps the specific bits already there.
    // With GenericRead mapped to 0x20019, GENERIC_READ | 0x2 becomes 0x2001B.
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
    // The child is taken to be a container, such as a key: container-inherit entries take effect
    // on it, and entries meant only for objects are at best handed on.
    std::vector<Ace> result;
    const Sid creatorOwner = CreatorOwnerSid();
    const Sid creatorGroup = CreatorGroupSid();
    // A copy of the entry (its object types kept) with other flags, rights and SID.
    auto derived = [](const Ace& ace, BYTE flags, ACCESS_MASK mask, const Sid& sid) {
        Ace copy = ace;
        copy.flags = flags;
        copy.mask = mask;
        copy.sid = sid;
        return copy;
    };
    for (const auto& ace : parent.aces) {
        // Audit and alarm entries belong in a SACL and grant or deny nothing, so they are not
        // carried into a child's DACL.
        if (ace.type == SYSTEM_AUDIT_ACE_TYPE || ace.type == kAlarmAce || ace.type == kAuditObjectAce ||
            ace.type == kAlarmObjectAce)
            continue;
        const BYTE inherit = ace.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        const bool noPropagate = (ace.flags & NO_PROPAGATE_INHERIT_ACE) != 0;
        if ((ace.flags & CONTAINER_INHERIT_ACE) == 0) {
            // Meant for objects below: a container only passes it on.
            if ((ace.flags & OBJECT_INHERIT_ACE) != 0 && !noPropagate)
                result.push_back(
                    derived(ace, static_cast<BYTE>(INHERITED_ACE | INHERIT_ONLY_ACE | inherit), ace.mask, ace.sid));
            continue;
        }
        // The placeholder SIDs become the child's real owner or group, but only in an entry that
        // takes effect on this child.
        const bool creator = ace.sid == creatorOwner || ace.sid == creatorGroup;
        const Sid effectiveSid = ace.sid == creatorOwner ? childOwner : ace.sid == creatorGroup ? childGroup : ace.sid;
        const bool generic = (ace.mask & kGenericBits) != 0;
        // Takes effect on this child and goes no further, so the inherit flags are dropped and no
        // second entry is needed for later generations.
        if (noPropagate) {
            result.push_back(derived(ace, INHERITED_ACE, MapGeneric(ace.mask, mapping), effectiveSid));
        } else if (creator || generic) {
            // One entry that applies here, one that only passes the original on.
            result.push_back(derived(ace, INHERITED_ACE, MapGeneric(ace.mask, mapping), effectiveSid));
            result.push_back(
                derived(ace, static_cast<BYTE>(INHERITED_ACE | INHERIT_ONLY_ACE | inherit), ace.mask, ace.sid));
        } else {
            // Nothing here depends on the child, so a single entry can both take effect and be
            // passed on. An inherit-only flag on the parent's entry is not copied, which is what
            // makes the entry active in the child.
            result.push_back(derived(ace, static_cast<BYTE>(INHERITED_ACE | inherit), ace.mask, ace.sid));
        }
    }
    return result;
}

SecurityDescriptor winsim::sec::NewChildSecurity(const SecurityDescriptor& parent, const SecurityDescriptor* supplied,
                                                 const TokenIdentity& creator, const GENERIC_MAPPING& mapping)
{
    SecurityDescriptor sd;
    // The supplied owner wins, then the creator's default owner, then Administrators. Owner and
    // group must both be settled before InheritedAces runs, as it puts them in place of the
    // creator placeholders.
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
    // A parent with a null or absent DACL has no entries to pass on, so the child gets either the
    // supplied list or the default one below.
    if (parent.daclState == DaclState::Present)
        inherited = InheritedAces(parent.dacl, *sd.owner, *sd.group, mapping);

    if (supplied != nullptr && supplied->daclState != DaclState::Absent) {
        // A supplied null DACL is taken as it is; adding the parent's entries would turn full
        // access into a restricted list.
        if (supplied->daclState == DaclState::Null) {
            sd.daclState = DaclState::Null;
            return sd;
        }
        sd.daclState = DaclState::Present;
        sd.dacl.revision = supplied->dacl.revision;
        for (Ace ace : supplied->dacl.aces) {
            // Supplied entries count as the child's own, so the inherited mark is removed whatever
            // the caller had set.
            ace.flags &= static_cast<BYTE>(~INHERITED_ACE);
            sd.dacl.aces.push_back(std::move(ace));
        }
        if (supplied->DaclProtected()) {
            sd.control = SE_DACL_PROTECTED;
        } else {
            // Inherited entries go after the child's own. AccessCheck lets the first entry that
            // mentions a right decide it, so this order lets the child's entries override the
            // parent's.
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
        // With no list supplied and nothing to inherit, the owner and the system account get full
        // access. An empty list here would shut out everyone but the owner, who would keep only
        // the right to read and change the descriptor.
        sd.dacl.aces.push_back(Ace{ACCESS_ALLOWED_ACE_TYPE, 0, mapping.GenericAll, *sd.owner});
        sd.dacl.aces.push_back(Ace{ACCESS_ALLOWED_ACE_TYPE, 0, mapping.GenericAll, LocalSystemSid()});
    }
    return sd;
}

SecurityDescriptor winsim::sec::ImplicitChildSecurity(const SecurityDescriptor& parent, const GENERIC_MAPPING& mapping)
{
    // Computes the descriptor a child would get if the parent's own owner created it and supplied
    // nothing. If the parent has no owner, the text stays empty and NewChildSecurity falls back to
    // Administrators.
    TokenIdentity likeParent;
    likeParent.defaultOwner = parent.owner ? parent.owner->Text() : std::wstring();
    likeParent.primaryGroup = parent.group ? parent.group->Text() : std::wstring();
    return NewChildSecurity(parent, nullptr, likeParent, mapping);
}

// True if the SID is the user's or one of the groups'. Identity text that is empty or malformed
// gives an empty optional, which never equals a SID, so it matches nothing.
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
                           // Lengths are compared first because the view need not be
                           // null-terminated, and because comparing only the first characters
                           // would accept a name that is merely a prefix. Case is ignored.
                           return name.size() == privilege.size() &&
                                  ::wcsncasecmp(name.c_str(), privilege.data(), name.size()) == 0;
                       });
}

DWORD winsim::sec::AccessCheck(const SecurityDescriptor& sd, const TokenIdentity& identity, ACCESS_MASK desired,
                               const GENERIC_MAPPING& mapping, ACCESS_MASK& granted)
{
    // Cleared first so that each refusal below leaves the caller with no rights.
    granted = 0;
    // MAXIMUM_ALLOWED is a request for whatever can be had, not a right, so it is removed before
    // the mask is compared with anything.
    const bool maximum = (desired & MAXIMUM_ALLOWED) != 0;
    desired = MapGeneric(desired & ~static_cast<ACCESS_MASK>(MAXIMUM_ALLOWED), mapping);
    const ACCESS_MASK all = mapping.GenericAll | STANDARD_RIGHTS_REQUIRED;

    ACCESS_MASK fromPrivileges = 0;
    // This right has to come from the privilege. Asking for it without the privilege fails at once
    // with an error of its own, whatever the DACL says.
    if ((desired & ACCESS_SYSTEM_SECURITY) != 0) {
        if (!PrivilegeEnabled(identity, L"SeSecurityPrivilege"))
            return ERROR_PRIVILEGE_NOT_HELD;
        fromPrivileges |= ACCESS_SYSTEM_SECURITY;
    }
    // Added before the entries are read, and a deny entry cannot take back what is already
    // allowed. The privilege therefore gives WRITE_OWNER even against a DACL that denies it.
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
        // Inherit-only entries are meant for children, not for this object. Entries with an object
        // type are passed over as well, so they neither grant nor deny anything here.
        if ((ace.flags & INHERIT_ONLY_ACE) != 0 || ace.objectType)
            continue;
        const bool allows = ace.type == ACCESS_ALLOWED_ACE_TYPE || ace.type == kAllowedObjectAce;
        const bool denies = ace.type == ACCESS_DENIED_ACE_TYPE || ace.type == kDeniedObjectAce;
        if ((!allows && !denies) || !HoldsSid(identity, ace.sid))
            continue;
        // Entries may hold generic rights, so they are mapped with the same mapping as the
        // request; otherwise the two masks could not be compared.
        const ACCESS_MASK mask = MapGeneric(ace.mask, mapping);
        // The first entry to mention a bit decides it. Deny 0x2 followed by allow 0x6 leaves 0x4
        // allowed, while the reverse order leaves all of 0x6 allowed because the later denial
        // finds its bit already granted.
        if (allows)
            allowed |= mask & ~denied;
        else
            denied |= mask & ~allowed;
    }
    // Every right asked for by name must be allowed, even if MAXIMUM_ALLOWED was requested too; a
    // partial grant is not given.
    if ((desired & ~allowed) != 0)
        return ERROR_ACCESS_DENIED;
    if (maximum) {
        // A request for only the maximum that turns up no usable right is refused, so the caller
        // does not get a success with nothing granted.
        if ((allowed & all) == 0 && desired == 0)
            return ERROR_ACCESS_DENIED;
        granted = (allowed & (all | ACCESS_SYSTEM_SECURITY)) | desired;
    } else {
        // Only what was asked for is granted, even if the entries would allow more. A request for
        // no rights at all therefore succeeds with 0.
        granted = desired;
    }
    return ERROR_SUCCESS;
}
