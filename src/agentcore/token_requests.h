// The bodies and proofs of the agent-core client's identity requests: the
// token requests' forms and the key-pair assertion of a client registration.
#pragma once

#include <string>
#include <string_view>

struct zolk_key_pair_t;

namespace ZirnelClient {

// Percent-encoding of a form value: letters, digits, "-", ".", "_" and "~"
// stay, every other byte becomes "%" and two upper-case hex digits. Secrets
// and scopes may hold "&", "+", "=" or blanks, which would otherwise end or
// change the value.
std::string FormEscape(std::string_view value);

// "grant_type=client_credentials&client_id=..&client_secret=.." and
// "&scope=.." when the scope is not empty; each value encoded.
std::string FormatClientCredentialsBody(std::string_view clientId, std::string_view clientSecret,
                                        std::string_view scope);

// The exchange of a token for one of another scope (JWT bearer grant).
std::string FormatTokenExchangeBody(std::string_view token, std::string_view scope);

// A nonce from 1 to 65535 from the system's random source (rand_s); code 7
// when the source fails.
unsigned DrawAssertionNonce();

// base64("<unit>:<nonce>") + "." + base64(RS256 signature of those bytes by
// the pair), standard alphabet, padded. The pair stays usable.
std::string MakePkiAssertion(const zolk_key_pair_t& pair, std::string_view unitName, unsigned nonce);

}  // namespace ZirnelClient
