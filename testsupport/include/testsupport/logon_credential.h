// The logged-on user as NTLM names it, and the password its single sign-on
// answers with, supplied by the test machine.
//
// On Linux the logged-on user is the simulated machine's administrator and
// its logon password is set through the stand-in. Under Wine the user is
// the one running the test, of this computer; Wine's NTLM asks winbind's
// ntlm_auth for that user's password, which it knows only after a domain
// logon through winbind, and makes no type-3 message without it. A password
// credential stored for the server (the credential manager's domain password
// for "127.0.0.1") gives the default credentials their password instead; the
// program's own code path stays the same. On Windows itself the logon's own
// password answers, which no peer of a test can know.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

#include "testsupport/platform_skip.h"

#ifdef _WIN32
#include <windows.h>

#include <wincred.h>
#else
#include "winsim/processes.h"
#endif

namespace testsupport {

struct LogonAccount {
    std::string domain;
    std::string user;
    std::string Qualified() const { return domain + "\\" + user; }
};

// The logged-on user; empty names when the system cannot tell them.
inline LogonAccount LoggedOnAccount()
{
#ifdef _WIN32
    wchar_t user[256] = {};
    DWORD userLength = 256;
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD computerLength = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetUserNameW(user, &userLength) || !::GetComputerNameW(computer, &computerLength))
        return {};
    // Account names here are ASCII.
    const auto narrow = [](const wchar_t* text) {
        std::string out;
        for (; *text != L'\0'; ++text)
            out += static_cast<char>(*text);
        return out;
    };
    return {narrow(computer), narrow(user)};
#else
    return {"WINSIM-PC", "Administrator"};  // the machine profile's computer name
#endif
}

// The test machine can give the logged-on user a password a peer knows:
// everywhere but on Windows itself.
inline bool CanSupplyLogonPassword()
{
    return !kRealWindows || UnderWine();
}

// A name as NTLM compares it: case does not matter.
inline std::string LowerName(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Gives the logged-on user's single sign-on `password` for the loopback
// peers while it lives: the stand-in's logon password on Linux, a stored
// server credential under Wine (taken out again at the end). Written() is
// false, with the system's error, when the credential could not be stored.
class ScopedLogonPassword {
public:
    explicit ScopedLogonPassword(const std::string& password)
    {
#ifdef _WIN32
        const LogonAccount account = LoggedOnAccount();
        const std::wstring user(Wide(account.Qualified()));
        const std::wstring secret(Wide(password));
        CREDENTIALW credential = {};
        credential.Type = CRED_TYPE_DOMAIN_PASSWORD;
        credential.TargetName = const_cast<wchar_t*>(kServer);
        credential.UserName = const_cast<wchar_t*>(user.c_str());
        credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(secret.c_str()));
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
        credential.Persist = CRED_PERSIST_SESSION;
        written_ = ::CredWriteW(&credential, 0) != FALSE;
        error_ = written_ ? 0 : ::GetLastError();
#else
        winsim::SetLogonPassword(L"Administrator", std::wstring(password.begin(), password.end()));
        written_ = true;
#endif
    }
    ~ScopedLogonPassword()
    {
#ifdef _WIN32
        if (written_)
            ::CredDeleteW(kServer, CRED_TYPE_DOMAIN_PASSWORD, 0);
#endif
    }
    ScopedLogonPassword(const ScopedLogonPassword&) = delete;
    ScopedLogonPassword& operator=(const ScopedLogonPassword&) = delete;

    bool Written() const { return written_; }
    unsigned long Error() const { return error_; }

private:
#ifdef _WIN32
    static constexpr const wchar_t* kServer = L"127.0.0.1";
    // Account names and test passwords are ASCII.
    static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
#endif
    bool written_ = false;
    unsigned long error_ = 0;
};

}  // namespace testsupport
