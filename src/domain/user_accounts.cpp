#include "domain/user_accounts.h"

#include <windows.h>

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "system/accounts.h"
#include "system/computer_name.h"

namespace {

constexpr size_t kNameChars = 257;

// The caller passes its own location, so the error points at the failed check and not at this
// helper.
[[noreturn]] void ThrowInternal(const Common::ErrorLocation& location)
{
    throw Common::Error(location, EnterpriseInstaller::ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
}

}  // namespace

std::wstring EnterpriseInstaller::GetCurrentUserName()
{
    wchar_t domain[kNameChars] = {};
    wchar_t name[kNameChars] = {};
    // A failed lookup gives an empty name and no error.
    if (!Windows::GetCurrentUserName(domain, name))
        return std::wstring();
    return std::wstring(domain) + L"\\" + name;
}

void EnterpriseInstaller::QualifyAccountName(const std::wstring& account, std::wstring& qualified, std::wstring& user,
                                             std::wstring& domain)
{
    // A backslash wins over an at sign, and only the first one splits: CORP\a\b gives CORP and
    // a\b.
    const size_t backslash = account.find(L'\\');
    const size_t at = account.find(L'@');
    if (backslash != std::wstring::npos) {
        domain = account.substr(0, backslash);
        user = account.substr(backslash + 1);
    } else if (at != std::wstring::npos && at != 0 && at + 1 < account.size()) {
        // A user principal name: its suffix is not necessarily a domain's
        // name, so "suffix\user" could name nobody, or somebody else.
        qualified = account;
        user = account;
        domain.clear();
        return;
    } else if (at != std::wstring::npos) {
        // Reached when one side of the at sign is empty: "alice@" leaves the domain empty, "@corp"
        // the user.
        user = account.substr(0, at);
        domain = account.substr(at + 1);
    } else {
        user = account;
        domain = L".";
    }
    // No domain, or a dot, stands for this computer.
    if (domain.empty() || domain == L".")
        Network::GetComputerFullName(domain);
    qualified = domain + L"\\" + user;
}

std::wstring EnterpriseInstaller::AccountFromObjectPath(const std::wstring& path)
{
    const size_t last = path.rfind(L'/');
    // Index 0 is refused too, since last - 1 would wrap round.
    if (last == std::wstring::npos || last == 0)
        ThrowInternal(COMMON_LOCATION);
    const size_t before = path.rfind(L'/', last - 1);
    if (before == std::wstring::npos)
        ThrowInternal(COMMON_LOCATION);
    return path.substr(before + 1, last - before - 1) + L"\\" + path.substr(last + 1);
}
