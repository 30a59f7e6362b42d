/*
 * Decides whether a login and password can serve for a service, and whether the user agrees to an
 * account that is no administrator. CheckCredentialsForService resolves the name to a SID, tries
 * the password through CheckLogon, and then looks for membership of the Administrators group. With
 * a logon token the token answers; without one the group's member list is searched. Membership
 * helpers throw when they cannot tell, and the check turns that into a cancellation carrying the
 * cause.
 */
#include "pages/service_credentials.h"

#include <list>
#include <string>

#include <winerror.h>

#include "domain/common_app_data.h"
#include "domain/user_accounts.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "system/accounts.h"

namespace {

using VexaInstaller::CredentialsError::AccountIncorrect;
using VexaInstaller::CredentialsError::LogonRefused;
using VexaInstaller::CredentialsError::MembershipUnknown;

constexpr DWORD kAdministratorsRid = 544;

// Frees a SID made by AllocateAndInitializeSid.
struct AllocatedSid {
    PSID sid = nullptr;
    ~AllocatedSid()
    {
        if (sid != nullptr)
            ::FreeSid(sid);
    }
};

// The Windows code comes in as an argument, so it is read before the message lookup here can
// change the thread's last error.
[[noreturn]] void ThrowMembershipUnknown(const Common::ErrorLocation& location, DWORD windowsError)
{
    Common::Error error(location, MembershipUnknown, Common::GetMessageText(Msg::kAccountAdministratorsUnknown));
    error.AddWindowsError(static_cast<int32_t>(windowsError));
    throw error;
}

bool MakeAdministratorsSid(AllocatedSid& made)
{
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    // Two subauthorities under the NT authority give S-1-5-32-544, which is the same on every
    // machine whatever the group is called there.
    return ::AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, kAdministratorsRid, 0, 0, 0, 0, 0,
                                      0, &made.sid) != FALSE;
}

// The text shown for a refused logon.
std::wstring RefusalText(DWORD windowsError)
{
    switch (windowsError) {
    case ERROR_LOGON_FAILURE:
        return Common::GetMessageText(Msg::kAccountPasswordIncorrect);
    case ERROR_ACCOUNT_RESTRICTION:
        return Common::GetMessageText(Msg::kAccountLimitedEmptyPassword);
    case ERROR_ACCOUNT_DISABLED:
        return Common::GetMessageText(Msg::kAccountDisabled);
    case ERROR_PASSWORD_MUST_CHANGE:
        return Common::GetMessageText(Msg::kAccountPasswordMustChange);
    case ERROR_ACCOUNT_LOCKED_OUT:
        return Common::GetMessageText(Msg::kAccountLockedOut);
    default:
        return Common::GetMessageText(Msg::kAccountIncorrect);
    }
}

// The name part of "DOMAIN\name".
std::wstring NamePart(const std::wstring& account)
{
    // "CORP\Domain Admins" gives "Domain Admins"; a name without a backslash comes back whole.
    const size_t slash = account.rfind(L'\\');
    return slash == std::wstring::npos ? account : account.substr(slash + 1);
}

// Whether a user of the domain group `group` ("DOMAIN\name") is the account.
bool DomainGroupHolds(const std::wstring& group, PSID account)
{
    std::wstring controller;
    if (const Common::Error error = Windows::GetDCName(controller); error)
        throw error;
    std::list<std::wstring> users;
    if (const Common::Error error = Windows::GlobalGroupGetUsers(controller.c_str(), NamePart(group).c_str(), users);
        error)
        throw error;
    const size_t slash = group.find(L'\\');
    const std::wstring domain = slash == std::wstring::npos ? std::wstring() : group.substr(0, slash);
    for (const std::wstring& user : users) {
        // The listed users are looked up under the group's own domain, and the match is by SID, so
        // spelling and case of names do not matter. A user with no SID is passed over.
        const UsersAndGroups::SidHolder sid(Windows::GetAccountSid(domain.c_str(), user.c_str()));
        if (sid.Get() != nullptr && ::EqualSid(sid.Get(), account))
            return true;
    }
    return false;
}

}  // namespace

// An empty error means the password was accepted, but the token may still be null then: callers
// must test it before use. A token that is returned belongs to the caller, who has to close it.
Common::Error VexaInstaller::CheckLogon(const std::wstring& user, const std::wstring& domain,
                                        const std::wstring& password, HANDLE& token)
{
    token = nullptr;
    // A network logon yields an impersonation token, the kind CheckTokenMembership needs in
    // IsAdministrator.
    if (::LogonUserW(user.c_str(), domain.c_str(), password.c_str(), LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT,
                     &token))
        return Common::Error();
    const DWORD windowsError = ::GetLastError();
    token = nullptr;
    // The password is right; the account only may not log on over the
    // network, which a service does not need.
    if (windowsError == ERROR_LOGON_TYPE_NOT_GRANTED)
        return Common::Error();
    // The refusal has two levels: the outer error carries the text for the user, and its cause
    // holds the general account error with the Windows code.
    Common::Error base(COMMON_LOCATION, AccountIncorrect, Common::GetMessageText(Msg::kAccountIncorrect));
    base.AddWindowsError(static_cast<int32_t>(windowsError));
    Common::Error refused(COMMON_LOCATION, LogonRefused, RefusalText(windowsError));
    refused.SetCause(base);
    return refused;
}

// The token must not be null: CheckTokenMembership would then answer for the calling thread
// instead of the account. Without a token, IsAdministratorAccount is the one to call.
bool VexaInstaller::IsAdministrator(HANDLE token)
{
    AllocatedSid administrators;
    if (!MakeAdministratorsSid(administrators))
        ThrowMembershipUnknown(COMMON_LOCATION, ::GetLastError());
    BOOL member = FALSE;
    if (!::CheckTokenMembership(token, administrators.sid, &member))
        ThrowMembershipUnknown(COMMON_LOCATION, ::GetLastError());
    return member == TRUE;
}

bool VexaInstaller::IsAdministratorAccount(PSID account)
{
    AllocatedSid administrators;
    if (!MakeAdministratorsSid(administrators))
        ThrowMembershipUnknown(COMMON_LOCATION, ::GetLastError());
    // The group's name is the machine's own (it is translated on Windows).
    const std::wstring group = NamePart(Windows::GetAccountNameBySid(administrators.sid));
    if (group.empty())
        ThrowMembershipUnknown(COMMON_LOCATION, ::GetLastError());
    // The entries' SIDs are read throughout the loop, so ReleaseMembers has to come after it, on
    // the normal path and in the catch block alike.
    std::list<Windows::LocalGroupMember> members;
    if (const Common::Error error = Windows::LocalGroupGetMembers(nullptr, group.c_str(), members); error) {
        // The lookup error becomes the cause of MembershipUnknown, so callers meet one code
        // whichever step failed.
        Common::Error unknown(COMMON_LOCATION, MembershipUnknown,
                              Common::GetMessageText(Msg::kAccountAdministratorsUnknown));
        unknown.SetCause(error);
        throw unknown;
    }
    bool found = false;
    try {
        for (const Windows::LocalGroupMember& member : members) {
            if (member.sid != nullptr && ::EqualSid(member.sid, account)) {
                found = true;
                break;
            }
            // A group of the domain among the members: its users count too.
            if (member.kind == 1 && DomainGroupHolds(member.name, account)) {
                found = true;
                break;
            }
        }
    } catch (const Common::Error& error) {
        Windows::ReleaseMembers(members);
        Common::Error unknown(COMMON_LOCATION, MembershipUnknown,
                              Common::GetMessageText(Msg::kAccountAdministratorsUnknown));
        unknown.SetCause(error);
        throw unknown;
    }
    Windows::ReleaseMembers(members);
    return found;
}

// The order settles which answer the user gets: a missing account is reported before any logon is
// tried, and a refused logon before any question is asked.
Common::Error VexaInstaller::CheckCredentialsForService(const Credentials& credentials,
                                                        AdministratorRequiredCallback& query,
                                                        bool administratorPreferred)
{
    std::wstring qualified;
    std::wstring user;
    std::wstring domain;
    EnterpriseInstaller::QualifyAccountName(credentials.login, qualified, user, domain);

    const UsersAndGroups::SidHolder sid(Windows::GetAccountSid(domain.c_str(), user.c_str()));
    if (sid.Get() == nullptr)
        return Common::Error(COMMON_LOCATION, CredentialsError::AccountNotFound,
                             Common::Format(Common::GetMessageText(Msg::kAccountNotFound), {credentials.login}));

    HANDLE logonToken = nullptr;
    if (Common::Error error = CheckLogon(user, domain, credentials.password, logonToken); error)
        return error;
    const EnterpriseInstaller::HandleHolder<HANDLE> token(logonToken);
    // Where no administrator is preferred, a valid password is enough; membership is not read and
    // nothing is asked.
    if (!administratorPreferred)
        return Common::Error();

    // The try block covers the question as well as the membership lookup, so a question that fails
    // to show also ends as a cancellation.
    try {
        // Without a logon token (no network logon right) the account's own
        // memberships are looked up instead.
        const bool administrator =
            token.handle != nullptr ? IsAdministrator(token.handle) : IsAdministratorAccount(sid.Get());
        // Query runs just for a non-administrator. Declining returns a cancellation without a
        // cause, which tells it apart from the failure handled below.
        if (!administrator && !query.Query())
            return MakeCancelledError(COMMON_LOCATION);
    } catch (const Common::Error& error) {
        // The user meets no message but the log tells why.
        Common::LogInfoError(nullptr, error);
        Common::Error cancelled = MakeCancelledError(COMMON_LOCATION);
        cancelled.SetCause(error);
        return cancelled;
    }
    return Common::Error();
}
