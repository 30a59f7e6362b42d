/*
 * Sets a libcurl handle up to log on by NTLM as the calling user, returning the first option
 * error.
 */
#include "single_sign_on.h"

#include <string>

#ifndef _WIN32
#include "foundation/strings.h"
#include "winsim/logon_credentials.h"
#endif

CURLcode ZirnelClient::SetSingleSignOn(CURL* curl)
{
    CURLcode result = curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NTLM));
    if (result != CURLE_OK)
        return result;
#ifdef _WIN32
    // An empty name and password make libcurl use the Windows logon of the current user.
    return curl_easy_setopt(curl, CURLOPT_USERPWD, ":");
#else
    std::wstring domain;
    std::wstring user;
    std::wstring password;
    if (!winsim::CallerLogonCredentials(domain, user, password))
        return curl_easy_setopt(curl, CURLOPT_USERPWD, ":");
    // libcurl copies string options, so these locals may end with the function.
    std::string name;
    std::string secret;
    Common::WideToUtf8(name, (domain + L"\\" + user).c_str());
    Common::WideToUtf8(secret, password.c_str());
    // Separate options: a ':' in the password must not split it.
    result = curl_easy_setopt(curl, CURLOPT_USERNAME, name.c_str());
    if (result == CURLE_OK)
        result = curl_easy_setopt(curl, CURLOPT_PASSWORD, secret.c_str());
    return result;
#endif
}
