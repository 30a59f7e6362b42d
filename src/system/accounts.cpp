/*
 * Wraps the Windows calls for accounts, groups, tokens and security descriptors, and builds the
 * group checks of UsersAndGroups on them. The Net wrappers return a Common::Error, the token and
 * SID functions signal failure by null, false or an empty string, and IsRODC and UsersAndGroups
 * throw. SIDs come from two allocators and must go back to the right one: those parsed by
 * SidFromString to FreeSid, those copied or looked up to FreeBuffer. A group check resolves the
 * name to a SID on a domain controller and searches the list of local groups elsewhere.
 */
#include "system/accounts.h"

#include <cwchar>
#include <cwctype>
#include <vector>

#include <aclapi.h>
#include <dsrole.h>
#include <lm.h>
#include <sddl.h>
#ifndef DSROLE_PRIMARY_DS_READONLY
// The domain-role flag of a read-only domain controller; older SDK headers
// lack it.
#define DSROLE_PRIMARY_DS_READONLY 0x00000008
#endif

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/text_case.h"
#include "foundation/unique_handle.h"

namespace {

constexpr DWORD kNetOutOfMemory = 0x140003;
constexpr DWORD kNetOtherStatus = 0x140bb8;
constexpr DWORD kNetGetDcNameFailed = 0x140bb9;
constexpr DWORD kNetBufferFreeFailed = 0x140bbc;
constexpr DWORD kRodcNoRecord = 0x141f41;
constexpr DWORD kRodcQueryFailed = 0x141f40;
constexpr DWORD kGroupSidFailed = 0x2f60003;
constexpr DWORD kSidToStringFailed = 0x2f60005;
constexpr DWORD kComputerNameFailed = 0x2f60006;
constexpr DWORD kSidFromStringFailed = 0x2f60011;
constexpr DWORD kTrustedDomainFailed = 0x2f60012;

// Room for 256 characters and the terminator in a name or domain buffer.
constexpr size_t kNameChars = 257;

std::wstring FormatOne(Common::MessageKey key, const std::wstring& argument)
{
    InstSupp::StringFormat format(Common::GetMessageText(key));
    format.AddArgument(argument);
    return format.Result();
}

// The listing loop shared by the resumable Net calls: every page is appended
// in order; 234 asks for the next page.
template <class Call, class Append>
DWORD ListAll(Call call, Append append)
{
    // The API advances this value from page to page, so it has to live outside the loop and start
    // at 0. The append step must copy what it needs, because the page is freed right after it.
    DWORD_PTR resume = 0;
    for (;;) {
        LPBYTE buffer = nullptr;
        DWORD read = 0;
        DWORD total = 0;
        const DWORD status = call(&buffer, &read, &total, &resume);
        // ERROR_MORE_DATA arrives together with a filled page, so it is handled like success until
        // the page has been appended.
        if (status != NERR_Success && status != ERROR_MORE_DATA)
            return status;
        if (buffer == nullptr)
            return status;
        const bool appended = append(buffer, read);
        (void)Windows::FreeNetApibuffer(buffer);
        // Whatever made the append step give up is reported as this one status, which
        // LocalGroupGetMembers looks for. The page is already freed at this point.
        if (!appended)
            return ERROR_NOT_ENOUGH_MEMORY;
        if (status != ERROR_MORE_DATA)
            return status;
    }
}

bool SameTextNoCase(const std::wstring& a, const std::wstring& b)
{
    return Common::EqualsNoCase(a, b);
}

// Gives the number kept in LocalGroupMember::kind. Types without a case of their own, such as
// aliases, computers and unknown SIDs, become 4.
DWORD KindOfUse(SID_NAME_USE use)
{
    switch (use) {
    case SidTypeUser:
        return 0;
    case SidTypeGroup:
        return 1;
    case SidTypeWellKnownGroup:
        return 2;
    case SidTypeDeletedAccount:
        return 3;
    default:
        return 4;
    }
}

// Returns the SID of the current token's user as a block to be freed with FreeBuffer, or null.
// TOKEN_USER points into its own allocation, so the SID must be copied before that allocation is
// released.
PSID CurrentUserSid()
{
    auto* user = static_cast<PTOKEN_USER>(Windows::QueryTokenInformation(TokenUser));
    if (user == nullptr)
        return nullptr;
    PSID copy = Windows::CopySidBuffer(user->User.Sid);
    Windows::FreeBuffer(user);
    return copy;
}

}  // namespace

// --- Net API wrappers ---

Common::Error Windows::MakeNetApiError(const Common::ErrorLocation& location, DWORD status)
{
    struct Mapping {
        DWORD status;
        DWORD code;
        Common::MessageKey key;
    };
    // ERROR_ALIAS_EXISTS and NERR_GroupExists share one code and message, so a caller sees the
    // same error for an existing group whichever of the two the system reported.
    static const Mapping kMappings[] = {
        {ERROR_ACCESS_DENIED, 0x140bbb, Msg::kNetAccessDenied},
        {ERROR_NO_SUCH_ALIAS, 0x140bc3, Msg::kNetGroupNotExist},
        {ERROR_MEMBER_NOT_IN_ALIAS, 0x140bc1, Msg::kNetMemberNotInAlias},
        {ERROR_MEMBER_IN_ALIAS, 0x140bc5, Msg::kNetMemberInAlias},
        {ERROR_ALIAS_EXISTS, 0x140bc4, Msg::kNetGroupExists},
        {NERR_GroupExists, 0x140bc4, Msg::kNetGroupExists},
        {ERROR_NO_SUCH_MEMBER, 0x140bc0, Msg::kNetNoSuchMember},
        {ERROR_INVALID_MEMBER, 0x140bc6, Msg::kNetInvalidMember},
        {RPC_S_SERVER_UNAVAILABLE, 0x140bc8, Msg::kNetRpcServerUnavailable},
        {NERR_GroupNotFound, 0x140bbf, Msg::kNetGroupNotFound},
        {NERR_UserNotFound, 0x140bbe, Msg::kNetUserNotFound},
        {NERR_UserExists, 0x140bc9, Msg::kNetUserExists},
        {NERR_NotPrimary, 0x140bc2, Msg::kNetNotPrimary},
        {NERR_InvalidComputer, 0x140bbd, Msg::kNetInvalidComputer},
        {NERR_DCNotFound, 0x140bc7, Msg::kNetDcNotFound},
    };
    if (status == NERR_Success)
        return Common::Error();
    for (const auto& mapping : kMappings)
        if (mapping.status == status)
            return Common::Error(location, mapping.code, Common::GetMessageText(mapping.key));
    // A status without a row gets the general code, with its number attached so that the cause can
    // still be read from the error.
    Common::Error error(location, kNetOtherStatus);
    error.AddNTStatus(static_cast<int32_t>(status));
    return error;
}

// The listing functions discard this result, so a page that could not be freed does not change the
// outcome of the listing.
Common::Error Windows::FreeNetApibuffer(LPVOID buffer)
{
    const NET_API_STATUS status = ::NetApiBufferFree(buffer);
    if (status == NERR_Success)
        return Common::Error();
    Common::Error error(COMMON_LOCATION, kNetBufferFreeFailed);
    error.AddWindowsError(static_cast<int32_t>(status));
    return error;
}

Common::Error Windows::GetDCName(std::wstring& name)
{
    LPBYTE buffer = nullptr;
    // Null for server and domain asks the local machine for the controller of its primary domain.
    // The caller's name is changed only on success.
    const NET_API_STATUS status = ::NetGetDCName(nullptr, nullptr, &buffer);
    if (status != NERR_Success) {
        Common::Error error(COMMON_LOCATION, kNetGetDcNameFailed);
        error.AddNTStatus(static_cast<int32_t>(status));
        return error;
    }
    name = reinterpret_cast<LPCWSTR>(buffer);
    (void)FreeNetApibuffer(buffer);
    return Common::Error();
}

// Adds to users without clearing it first. Names from pages read before a later page fails stay in
// the list, so the contents count only if the returned error is empty.
Common::Error Windows::GlobalGroupGetUsers(LPCWSTR server, LPCWSTR group, std::list<std::wstring>& users)
{
    const DWORD status = ListAll(
        [&](LPBYTE* buffer, LPDWORD read, LPDWORD total, PDWORD_PTR resume) {
            return ::NetGroupGetUsers(server, group, 0, buffer, MAX_PREFERRED_LENGTH, read, total, resume);
        },
        [&](LPBYTE buffer, DWORD read) {
            const auto* entries = reinterpret_cast<const GROUP_USERS_INFO_0*>(buffer);
            for (DWORD i = 0; i < read; ++i)
                users.emplace_back(entries[i].grui0_name);
            return true;
        });
    return MakeNetApiError(COMMON_LOCATION, status);
}

// A null server means the local machine, which is how GroupNameExists calls this. As in
// GlobalGroupGetUsers, the names are added to whatever the list already holds.
Common::Error Windows::LocalGetGroups(LPCWSTR server, std::list<std::wstring>& groups)
{
    const DWORD status = ListAll(
        [&](LPBYTE* buffer, LPDWORD read, LPDWORD total, PDWORD_PTR resume) {
            return ::NetLocalGroupEnum(server, 0, buffer, MAX_PREFERRED_LENGTH, read, total, resume);
        },
        [&](LPBYTE buffer, DWORD read) {
            const auto* entries = reinterpret_cast<const LOCALGROUP_INFO_0*>(buffer);
            for (DWORD i = 0; i < read; ++i)
                groups.emplace_back(entries[i].lgrpi0_name);
            return true;
        });
    return MakeNetApiError(COMMON_LOCATION, status);
}

// On success the caller owns the SID in each member and gives them back through ReleaseMembers. On
// failure the whole list is released, including entries it held before the call, so those must
// carry SIDs that FreeBuffer can free.
Common::Error Windows::LocalGroupGetMembers(LPCWSTR server, LPCWSTR group, std::list<LocalGroupMember>& members)
{
    const DWORD status = ListAll(
        [&](LPBYTE* buffer, LPDWORD read, LPDWORD total, PDWORD_PTR resume) {
            return ::NetLocalGroupGetMembers(server, group, 2, buffer, MAX_PREFERRED_LENGTH, read, total, resume);
        },
        [&](LPBYTE buffer, DWORD read) {
            const auto* entries = reinterpret_cast<const LOCALGROUP_MEMBERS_INFO_2*>(buffer);
            for (DWORD i = 0; i < read; ++i) {
                LocalGroupMember member;
                // The SID in the page disappears when ListAll frees the buffer, so each member
                // needs its own copy. A failed copy ends the listing before the member enters the
                // list.
                member.sid = CopySidBuffer(entries[i].lgrmi2_sid);
                if (member.sid == nullptr)
                    return false;
                member.kind = KindOfUse(entries[i].lgrmi2_sidusage);
                member.name = entries[i].lgrmi2_domainandname != nullptr ? entries[i].lgrmi2_domainandname : L"";
                members.push_back(std::move(member));
            }
            return true;
        });
    // A failed SID copy also arrives as this status, through the append step. It gets its own code
    // here instead of the general one from MakeNetApiError.
    if (status == ERROR_NOT_ENOUGH_MEMORY) {
        ReleaseMembers(members);
        return Common::Error(COMMON_LOCATION, kNetOutOfMemory);
    }
    if (status != NERR_Success)
        ReleaseMembers(members);
    return MakeNetApiError(COMMON_LOCATION, status);
}

Common::Error Windows::LocalUserGroupList(LPCWSTR server, LPCWSTR user, std::list<std::wstring>& groups)
{
    LPBYTE buffer = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    // This API has no resume handle, so a single call asking for everything replaces ListAll. The
    // flags value 0 lists direct memberships only and leaves out local groups reached through a
    // global group.
    const NET_API_STATUS status =
        ::NetUserGetLocalGroups(server, user, 0, 0, &buffer, MAX_PREFERRED_LENGTH, &read, &total);
    if (status == NERR_Success && buffer != nullptr) {
        const auto* entries = reinterpret_cast<const LOCALGROUP_USERS_INFO_0*>(buffer);
        for (DWORD i = 0; i < read; ++i)
            groups.emplace_back(entries[i].lgrui0_name);
    }
    if (buffer != nullptr)
        (void)FreeNetApibuffer(buffer);
    return MakeNetApiError(COMMON_LOCATION, status);
}

// Frees the SIDs with FreeBuffer, the match for CopySidBuffer, and then empties the list so that
// no freed pointer can be reached through it.
void Windows::ReleaseMembers(std::list<LocalGroupMember>& members)
{
    for (auto& member : members)
        FreeBuffer(member.sid);
    members.clear();
}

// --- tokens and SIDs ---

HANDLE Windows::OpenCurrentToken(DWORD access, BOOL openAsSelf)
{
    HANDLE token = nullptr;
    if (::OpenThreadToken(::GetCurrentThread(), access, openAsSelf, &token))
        return token;
    // Only a thread without a token of its own falls back to the process token. After another
    // failure the process token could describe a different identity from the one the thread runs
    // under, so the call gives up. Failure is INVALID_HANDLE_VALUE, not null.
    if (::GetLastError() != ERROR_NO_TOKEN)
        return INVALID_HANDLE_VALUE;
    if (::OpenProcessToken(::GetCurrentProcess(), access, &token))
        return token;
    return INVALID_HANDLE_VALUE;
}

// Returns the requested information in a block to be freed with FreeBuffer, or null. A null token
// stands for the current one, which is opened here and held only for the call; a token passed in
// remains the caller's to close.
LPVOID Windows::QueryTokenInformation(TOKEN_INFORMATION_CLASS informationClass, HANDLE token)
{
    Common::UniqueKernelHandle opened;
    if (token == nullptr) {
        opened.Reset(OpenCurrentToken(TOKEN_QUERY, TRUE));
        if (!opened)
            return nullptr;
        token = opened.Get();
    }
    Common::UniqueLocal<> buffer;
    DWORD size = 0;
    // The first call has no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER while
    // storing the needed size. With another outcome the buffer stays empty and null is returned.
    if (!::GetTokenInformation(token, informationClass, nullptr, 0, &size) &&
        ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buffer.Reset(::LocalAlloc(LPTR, size));
        if (!buffer)
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        else if (!::GetTokenInformation(token, informationClass, buffer.Get(), size, &size))
            buffer.Reset();
    }
    return buffer.Release();
}

bool Windows::IsTokenMember(PSID sid)
{
    HANDLE opened = nullptr;
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &opened)) {
        if (::GetLastError() != ERROR_NO_TOKEN)
            return false;
        // A null token lets CheckTokenMembership work from the caller's own identity. It accepts
        // only impersonation tokens, which a thread token is and a process token is not, so
        // OpenCurrentToken with its fallback would not do here.
        opened = nullptr;
    }
    const Common::UniqueKernelHandle token(opened);
    BOOL member = FALSE;
    const BOOL ok = ::CheckTokenMembership(token.Get(), sid, &member);
    return ok && member;
}

bool Windows::IsBuiltinGroupMember(DWORD rid)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    // Two sub-authorities under the NT authority give S-1-5-32-rid; the administrators' rid 544,
    // for example, gives S-1-5-32-544. If the SID cannot be built, the answer is false.
    if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, rid, 0, 0, 0, 0, 0, 0, &sid))
        return false;
    const bool member = IsTokenMember(sid);
    ::FreeSid(sid);
    return member;
}

bool Windows::IsAdministrator()
{
    // The high bit of GetVersion is set on Windows 9x, which has no account security, so every
    // user there counts as an administrator.
    if ((::GetVersion() & 0x80000000u) != 0)
        return true;
    return IsBuiltinGroupMember(DOMAIN_ALIAS_RID_ADMINS);
}

// A false result with listRead true means that the token lacks the privilege; with listRead false
// the question could not be answered. A disabled privilege also counts as present, because only
// the LUIDs are compared and the attributes are not looked at.
bool Windows::TokenHasPrivilege(LPCWSTR privilege, HANDLE token, bool& listRead)
{
    listRead = false;
    LUID luid{};
    if (!::LookupPrivilegeValueW(nullptr, privilege, &luid))
        return false;
    auto* privileges = static_cast<PTOKEN_PRIVILEGES>(QueryTokenInformation(TokenPrivileges, token));
    if (privileges == nullptr)
        return false;
    listRead = true;
    bool found = false;
    for (DWORD i = 0; i < privileges->PrivilegeCount && !found; ++i)
        found = privileges->Privileges[i].Luid.LowPart == luid.LowPart &&
                privileges->Privileges[i].Luid.HighPart == luid.HighPart;
    FreeBuffer(privileges);
    return found;
}

bool Windows::EnablePrivilege(LPCWSTR privilege, HANDLE token, bool enable)
{
    TOKEN_PRIVILEGES state{};
    state.PrivilegeCount = 1;
    if (!::LookupPrivilegeValueW(nullptr, privilege, &state.Privileges[0].Luid))
        return false;
    state.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    Common::UniqueKernelHandle opened;
    if (token == nullptr) {
        opened.Reset(OpenCurrentToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE));
        if (!opened)
            return false;
        token = opened.Get();
    }
    // AdjustTokenPrivileges also reports success when the token does not hold the privilege and
    // says so only through the last error, ERROR_NOT_ALL_ASSIGNED. Without the second test such a
    // call would look as if it had worked.
    return ::AdjustTokenPrivileges(token, FALSE, &state, sizeof(state), nullptr, nullptr) &&
           ::GetLastError() == ERROR_SUCCESS;
}

PSID Windows::GetSidByAccountName(LPCWSTR account, LPCWSTR system)
{
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use = SidTypeUnknown;
    // This call only asks for the sizes and must fail with ERROR_INSUFFICIENT_BUFFER. Other
    // errors, such as ERROR_NONE_MAPPED for an unknown name, stay in GetLastError, where
    // GetGroupSid picks them up.
    if (::LookupAccountNameW(system, account, nullptr, &sidSize, nullptr, &domainSize, &use) ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return nullptr;
    Common::UniqueLocal<> sid(::LocalAlloc(LPTR, sidSize));
    if (!sid) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The domain is not handed to the caller, but the lookup fails without room for it.
    std::vector<wchar_t> domain(domainSize + 1);
    if (!::LookupAccountNameW(system, account, sid.Get(), &sidSize, domain.data(), &domainSize, &use))
        return nullptr;
    return sid.Release();
}

PSID Windows::GetAccountSid(LPCWSTR domain, LPCWSTR name)
{
    if (name == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Domain CORP and name bob give CORP\bob; with a null or empty domain the bare name is looked
    // up.
    std::wstring account = domain != nullptr && *domain != L'\0' ? std::wstring(domain) + L"\\" + name : name;
    // The lookup works on a name of at most 257 characters.
    if (account.size() >= kNameChars + 1) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return GetSidByAccountName(account.c_str(), nullptr);
}

// Both buffers must hold kNameChars characters: the function does not receive their sizes and
// tells the API that there is room for 257. A null token means the current user.
bool Windows::GetCurrentUserName(LPWSTR domain, LPWSTR name, HANDLE token)
{
    if (domain == nullptr || name == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto* user = static_cast<PTOKEN_USER>(QueryTokenInformation(TokenUser, token));
    if (user == nullptr)
        return false;
    DWORD nameSize = kNameChars;
    DWORD domainSize = kNameChars;
    SID_NAME_USE use = SidTypeUnknown;
    const bool ok = ::LookupAccountSidW(nullptr, user->User.Sid, name, &nameSize, domain, &domainSize, &use);
    // The last error is kept across FreeBuffer, so that after a failure the caller sees the cause
    // given by the lookup.
    const DWORD saved = ::GetLastError();
    FreeBuffer(user);
    ::SetLastError(saved);
    return ok;
}

// Gives domain\name, or the bare name when the account has no domain. An empty result stands both
// for a null SID and for one that could not be resolved.
std::wstring Windows::GetAccountNameBySid(PSID sid)
{
    wchar_t name[kNameChars] = {};
    wchar_t domain[kNameChars] = {};
    DWORD nameSize = kNameChars;
    DWORD domainSize = kNameChars;
    SID_NAME_USE use = SidTypeUnknown;
    if (sid == nullptr || !::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return std::wstring();
    return domain[0] == L'\0' ? std::wstring(name) : std::wstring(domain) + L"\\" + name;
}

std::wstring Windows::GetAccountNameBySidString(LPCWSTR sidText)
{
    // A SID parsed from text belongs to FreeSid, so FreeBuffer must not be used for it below.
    PSID sid = SidFromString(sidText);
    if (sid == nullptr)
        return std::wstring();
    std::wstring name = GetAccountNameBySid(sid);
    ::FreeSid(sid);
    return name;
}

PSID Windows::CopySidBuffer(PSID sid)
{
    // The length below is read from the SID itself, so validity has to be established first. The
    // copy is a LocalAlloc block that the caller releases with FreeBuffer.
    if (sid == nullptr || !::IsValidSid(sid)) {
        ::SetLastError(ERROR_INVALID_SID);
        return nullptr;
    }
    const DWORD size = ::GetLengthSid(sid);
    Common::UniqueLocal<> copy(::LocalAlloc(LPTR, size));
    if (!copy) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!::CopySid(size, copy.Get(), sid))
        return nullptr;
    return copy.Release();
}

// The caller must provide room for 256 characters, as GetSidString does, since the function is not
// told the size of the buffer.
bool Windows::SidToString(LPWSTR buffer, PSID sid)
{
    if (buffer == nullptr || sid == nullptr || !::IsValidSid(sid)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const BYTE* authority = ::GetSidIdentifierAuthority(sid)->Value;
    std::wstring text = L"S-1-";
    wchar_t part[32];
    // The authority is a 48-bit number with its highest byte first. If the top two bytes are zero,
    // the rest fits in 32 bits and is written in decimal: 0,0,0,0,0,5 becomes 5 and the text
    // starts S-1-5. Otherwise all six bytes are written as twelve hex digits after 0x, a form that
    // SidFromString can read back.
    if (authority[0] != 0 || authority[1] != 0) {
        std::swprintf(part, 32, L"0x%02x%02x%02x%02x%02x%02x", authority[0], authority[1], authority[2],
                      authority[3], authority[4], authority[5]);
    } else {
        const unsigned long value = (static_cast<unsigned long>(authority[2]) << 24) |
                                    (static_cast<unsigned long>(authority[3]) << 16) |
                                    (static_cast<unsigned long>(authority[4]) << 8) | authority[5];
        std::swprintf(part, 32, L"%lu", value);
    }
    text += part;
    const BYTE count = *::GetSidSubAuthorityCount(sid);
    for (DWORD i = 0; i < count; ++i) {
        std::swprintf(part, 32, L"-%lu", static_cast<unsigned long>(*::GetSidSubAuthority(sid, i)));
        text += part;
    }
    // The longest SID text (15 sub-authorities of ten digits) fits in 256.
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

PSID Windows::SidFromString(LPCWSTR text)
{
    ::SetLastError(ERROR_INVALID_PARAMETER);
    // The last error was set beforehand, so the plain null returns for malformed text already
    // carry ERROR_INVALID_PARAMETER for callers that report it.
    if (text == nullptr || (text[0] != L'S' && text[0] != L's') || text[1] != L'-')
        return nullptr;
    std::vector<unsigned long long> numbers;
    const wchar_t* position = text + 2;
    // Ten numbers are the revision, the authority and eight sub-authorities, the most that
    // AllocateAndInitializeSid takes.
    while (numbers.size() < 10) {
        wchar_t* end = nullptr;
        // wcstoull would skip blanks and accept a sign, so the first character is required to be a
        // digit.
        if (*position < L'0' || *position > L'9')
            return nullptr;
        // Base 0 lets a number be given in hex with a leading 0x, as SidToString writes large
        // authorities. A number too big for the type comes back as the largest value, which the
        // range checks below refuse.
        const unsigned long long value = std::wcstoull(position, &end, 0);
        if (end == position)
            return nullptr;
        numbers.push_back(value);
        position = end;
        if (*position == L'\0')
            break;
        if (*position != L'-')
            return nullptr;
        ++position;
    }
    // Text beyond ten numbers is not a SID this reader makes.
    if (*position != L'\0' || numbers.size() < 2 || numbers[0] != 1 || numbers[1] > 0xFFFFFFFFFFFFull)
        return nullptr;
    for (size_t i = 2; i < numbers.size(); ++i)
        if (numbers[i] > 0xFFFFFFFFull)
            return nullptr;
    SID_IDENTIFIER_AUTHORITY authority{};
    // Spreads the number over six bytes, highest first. S-1-5-32-544 is read as 1, 5, 32, 544: the
    // authority becomes 0,0,0,0,0,5, count is 4 - 2 = 2, and the sub-authorities are 32 and 544.
    for (int i = 0; i < 6; ++i)
        authority.Value[i] = static_cast<BYTE>(numbers[1] >> (8 * (5 - i)));
    DWORD sub[8] = {};
    const BYTE count = static_cast<BYTE>(numbers.size() - 2);
    for (BYTE i = 0; i < count; ++i)
        sub[i] = static_cast<DWORD>(numbers[2 + i]);
    PSID sid = nullptr;
    if (!::AllocateAndInitializeSid(&authority, count, sub[0], sub[1], sub[2], sub[3], sub[4], sub[5],
                                                  sub[6], sub[7], &sid))
        return nullptr;
    return sid;
}

// Releases the LocalAlloc blocks that QueryTokenInformation, GetSidByAccountName and CopySidBuffer
// return.
void Windows::FreeBuffer(LPVOID buffer)
{
    ::LocalFree(buffer);
}

bool Windows::IsDomainController()
{
    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    // If the version query fails, the machine counts as not being a domain controller.
    return ::GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version)) &&
           version.wProductType == VER_NT_DOMAIN_CONTROLLER;
}

bool Windows::IsRODC()
{
    PBYTE buffer = nullptr;
    const DWORD status = ::DsRoleGetPrimaryDomainInformation(nullptr, DsRolePrimaryDomainInfoBasic, &buffer);
    // ERROR_FILE_NOT_FOUND is accepted as long as a record came with it. The flag is copied out
    // before the record is freed, and the remaining outcomes throw, so false means the role was
    // really read.
    if (status == ERROR_SUCCESS || (status == ERROR_FILE_NOT_FOUND && buffer != nullptr)) {
        if (buffer == nullptr)
            throw Common::Error(COMMON_LOCATION, kRodcNoRecord);
        const auto* info = reinterpret_cast<const DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(buffer);
        const bool readOnly = (info->Flags & DSROLE_PRIMARY_DS_READONLY) != 0;
        ::DsRoleFreeMemory(buffer);
        return readOnly;
    }
    Common::Error error(COMMON_LOCATION, kRodcQueryFailed);
    error.AddWindowsError(static_cast<int32_t>(status));
    throw error;
}

// --- security descriptors ---

Windows::SecurityDescriptorHolder::SecurityDescriptorHolder(std::initializer_list<Entry> entries)
{
    // The attributes start out with a null descriptor, which gives a created object the default
    // security. They stay that way on Windows 9x, for an empty list and for a list whose first
    // trustee is null.
    attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    attributes.lpSecurityDescriptor = nullptr;
    attributes.bInheritHandle = FALSE;
    if ((::GetVersion() & 0x80000000u) != 0 || entries.size() == 0 || entries.begin()->trustee == nullptr)
        return;
    std::vector<EXPLICIT_ACCESS_W> access;
    std::vector<PSID> textSids;   // FreeSid
    std::vector<PSID> userSids;   // FreeBuffer
    for (const Entry& entry : entries) {
        // A null trustee ends the list, so entries after it are ignored.
        if (entry.trustee == nullptr)
            break;
        PSID sid = nullptr;
        // The word !CurUser, in any letter case, stands for the user of the current token; other
        // trustees must be SID text. The two kinds of SID come from different allocators, hence
        // the two lists.
        if (SameTextNoCase(entry.trustee, L"!CurUser")) {
            sid = CurrentUserSid();
            if (sid != nullptr)
                userSids.push_back(sid);
        } else {
            sid = SidFromString(entry.trustee);
            if (sid != nullptr)
                textSids.push_back(sid);
        }
        if (sid == nullptr) {
            code = ::GetLastError() != ERROR_SUCCESS ? ::GetLastError() : ERROR_INVALID_PARAMETER;
            break;
        }
        EXPLICIT_ACCESS_W item{};
        item.grfAccessPermissions = entry.access;
        item.grfAccessMode = SET_ACCESS;
        item.grfInheritance = entry.inheritance;
        item.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        item.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        item.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
        // The entry holds only the pointer, so the SIDs must stay alive until SetEntriesInAclW has
        // built the ACL. That is why they are released further down and not in this loop.
        item.Trustee.ptstrName = static_cast<LPWSTR>(sid);
        access.push_back(item);
    }
    if (code == 0)
        code = ::SetEntriesInAclW(static_cast<ULONG>(access.size()), access.data(), nullptr, &dacl);
    if (code == 0) {
        ownsDacl = true;
        // The descriptor refers to dacl and does not contain it, so dacl has to live as long as
        // the descriptor does.
        attributes.lpSecurityDescriptor = ::LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
        if (attributes.lpSecurityDescriptor == nullptr)
            code = ERROR_NOT_ENOUGH_MEMORY;
        else if (!::InitializeSecurityDescriptor(attributes.lpSecurityDescriptor, SECURITY_DESCRIPTOR_REVISION) ||
                 !::SetSecurityDescriptorDacl(attributes.lpSecurityDescriptor, TRUE, dacl, FALSE))
            code = ::GetLastError();
    }
    for (PSID sid : textSids)
        ::FreeSid(sid);
    for (PSID sid : userSids)
        FreeBuffer(sid);
    // After a failure the attributes are back at the null descriptor, while code keeps the cause
    // for the caller.
    if (code != 0)
        Release();
}

Windows::SecurityDescriptorHolder::~SecurityDescriptorHolder()
{
    Release();
}

void Windows::SecurityDescriptorHolder::Release()
{
    if (ownsDacl && dacl != nullptr)
        ::LocalFree(dacl);
    // The fields are reset so that the destructor can call Release again after a failed
    // construction without freeing anything twice.
    dacl = nullptr;
    ownsDacl = false;
    if (attributes.lpSecurityDescriptor != nullptr)
        ::LocalFree(attributes.lpSecurityDescriptor);
    attributes.lpSecurityDescriptor = nullptr;
}

DWORD Windows::SecurityDescriptorHolder::AddEntriesFrom(const SecurityDescriptorHolder& other)
{
    // Both sides need something to work with: a descriptor here and an ACL in other. A holder that
    // the constructor left without a descriptor therefore cannot be extended this way.
    if (attributes.lpSecurityDescriptor == nullptr || other.dacl == nullptr)
        return code = ERROR_INVALID_PARAMETER;
    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    code = ::GetExplicitEntriesFromAclW(other.dacl, &count, &entries);
    if (code != 0)
        return code;
    const Common::UniqueLocal<EXPLICIT_ACCESS_W> heldEntries(entries);
    PACL merged = nullptr;
    // Builds a new ACL from the present one and the entries of other, so the present one can be
    // freed only afterwards. If this fails, the holder keeps the ACL it had.
    code = ::SetEntriesInAclW(count, entries, dacl, &merged);
    if (code != 0)
        return code;
    if (ownsDacl && dacl != nullptr)
        ::LocalFree(dacl);
    dacl = merged;
    ownsDacl = true;
    // The descriptor still holds the address of the previous ACL and has to be pointed at the
    // merged one.
    if (!::SetSecurityDescriptorDacl(attributes.lpSecurityDescriptor, TRUE, dacl, FALSE))
        code = ::GetLastError();
    return code;
}

// --- UsersAndGroups ---

UsersAndGroups::SidHolder::SidHolder(const std::wstring& text) : sid_(Windows::SidFromString(text.c_str())),
                                                                 fromText_(true)
{
    if (sid_ == nullptr) {
        Common::Error error(COMMON_LOCATION, kSidFromStringFailed, FormatOne(Msg::kSidFromStringFailed, text));
        error.AddWindowsError(static_cast<int32_t>(::GetLastError()));
        throw error;
    }
}

// Takes ownership of a SID found by account lookup; the destructor hands it to FreeBuffer, whereas
// a SID parsed from text goes to FreeSid.
UsersAndGroups::SidHolder::SidHolder(PSID lookedUp) : sid_(lookedUp) {}

UsersAndGroups::SidHolder::~SidHolder()
{
    if (sid_ == nullptr)
        return;
    if (fromText_)
        ::FreeSid(sid_);
    else
        Windows::FreeBuffer(sid_);
}

// Outside a domain controller the name is returned unchanged; on one it is prefixed with the host
// name, which keeps the groups of different controllers in a domain apart.
std::wstring UsersAndGroups::GetGroupName(const std::wstring& group)
{
    if (!Windows::IsDomainController())
        return group;
    DWORD size = 0;
    // Without a buffer the call has to fail with ERROR_MORE_DATA and a size above zero; any other
    // outcome, even success, is treated as an error.
    if (::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size) || ::GetLastError() != ERROR_MORE_DATA ||
        size == 0) {
        const DWORD cause = ::GetLastError();
        Common::Error error(COMMON_LOCATION, kComputerNameFailed, Common::GetMessageText(Msg::kComputerNameFailed));
        error.AddWindowsError(static_cast<int32_t>(cause));
        throw error;
    }
    std::vector<wchar_t> name(size);
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) {
        Common::Error error(COMMON_LOCATION, kComputerNameFailed, Common::GetMessageText(Msg::kComputerNameFailed));
        error.AddWindowsError(ERROR_MORE_DATA);
        throw error;
    }
    // The first call counts the terminator in size and the second does not. For host srv1 size
    // goes from 5 to 4, and group Ops becomes "srv1 $ Ops" with no null character inside.
    return std::wstring(name.data(), size) + L" $ " + group;
}

UsersAndGroups::SidHolder UsersAndGroups::GetGroupSid(const std::wstring& name)
{
    PSID sid = Windows::GetAccountSid(nullptr, name.c_str());
    if (sid == nullptr) {
        // Read at once, because building the error objects and their messages could change the
        // last error.
        const DWORD cause = ::GetLastError();
        if (cause == ERROR_TRUSTED_DOMAIN_FAILURE)
            throw Common::Error(COMMON_LOCATION, kTrustedDomainFailed,
                                Common::GetMessageText(Msg::kTrustedDomainFailed));
        // The Windows error attached here is what GroupNameExists later uses to tell an unknown
        // name from a lookup that failed.
        Common::Error error(COMMON_LOCATION, kGroupSidFailed, FormatOne(Msg::kGroupSidFailed, name));
        error.AddWindowsError(static_cast<int32_t>(cause));
        throw error;
    }
    return SidHolder(sid);
}

std::wstring UsersAndGroups::GetSidString(const SidHolder& sid)
{
    wchar_t buffer[256];
    if (!Windows::SidToString(buffer, sid.Get())) {
        Common::Error error(COMMON_LOCATION, kSidToStringFailed, Common::GetMessageText(Msg::kSidToStringFailed));
        error.AddWindowsError(static_cast<int32_t>(::GetLastError()));
        throw error;
    }
    return buffer;
}

namespace {

// A domain controller has no local groups of its own: there the name must
// resolve to a SID; elsewhere it is one of the machine's local groups.
bool GroupNameExists(const std::wstring& name)
{
    // IsRODC can throw, and it is asked only when the first check says no.
    if (Windows::IsDomainController() || Windows::IsRODC()) {
        try {
            UsersAndGroups::SidHolder sid = UsersAndGroups::GetGroupSid(name);
            return true;
        } catch (const Common::Error& error) {
            // Only ERROR_NONE_MAPPED proves that the name does not exist. Other failures are
            // passed on, because answering false would claim that the group is absent when that
            // was not established.
            if (InstSupp::GetWindowsErrorCode(error) == ERROR_NONE_MAPPED)
                return false;
            throw;
        }
    }
    std::list<std::wstring> groups;
    if (Common::Error error = Windows::LocalGetGroups(nullptr, groups); error)
        throw error;
    // Account names on Windows are case-insensitive.
    for (const auto& existing : groups)
        if (SameTextNoCase(existing, name))
            return true;
    return false;
}

}  // namespace

// On a domain controller this looks for the name with the host prefix, the form that GetGroupName
// produces.
bool UsersAndGroups::GroupExists(const std::wstring& group)
{
    return GroupNameExists(GetGroupName(group));
}

// Looks for the name exactly as given, without the host prefix that GroupExists adds on a domain
// controller.
bool UsersAndGroups::GroupExistsOnRodc(const std::wstring& group)
{
    return GroupNameExists(group);
}

DWORD InstSupp::GetWindowsErrorCode(const Common::Error& error)
{
    const Common::Error system = error.FindByCode(Common::kSystemErrorCode);
    if (system.IsEmpty())
        return 0;
    // Keeps the low 16 bits, so a code in HRESULT form compares equal to the plain Windows error:
    // 0x80070534 becomes 0x0534, which is 1332, ERROR_NONE_MAPPED. An error with no system error
    // inside gives 0.
    return static_cast<DWORD>(system.GetNumberField("code") & 0xFFFF);
}
