// NTLM as the logged-on user for the agent core's local requests.
#pragma once

#include <curl/curl.h>

namespace ZirnelClient {

// Makes the handle answer NTLM challenges with the logged-on user's
// credentials. On Windows libcurl takes them from the system (SSPI, with the
// user name ":"). Debian's libcurl has no such source and would send an
// anonymous exchange for ":", so on Linux the simulated machine's logon
// (its user and that user's logon password) is handed over instead; a user
// without a logon password stays anonymous, and the server refuses it.
// libcurl's code of the first option it refused, or CURLE_OK.
CURLcode SetSingleSignOn(CURL* curl);

}  // namespace ZirnelClient
