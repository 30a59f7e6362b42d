/*
 * Builds the form bodies of the two token requests and the signed assertion of a client
 * registration. Values handed in by callers pass through FormEscape before they join a body, while
 * the grant types are written as literals. MakePkiAssertion takes its nonce as an argument, and
 * DrawAssertionNonce can supply one.
 */
#include "token_requests.h"

#ifdef _WIN32
// rand_s is declared by <stdlib.h> only when asked for before its first
// inclusion; CMake defines _CRT_RAND_S for this library on Windows.
#include <stdlib.h>
#else
#include <windows.h>
#endif

#include "agentcore/key_pair.h"
#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"
#include "foundation/base64.h"

namespace {

bool StaysInForm(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string ZirnelClient::FormEscape(std::string_view value)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        // As unsigned char a byte above 127 stays positive: 0xC3 gives kHex[12] and kHex[3], so
        // "%C3". A negative char would index outside the table.
        const auto c = static_cast<unsigned char>(ch);
        if (StaysInForm(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string ZirnelClient::FormatClientCredentialsBody(std::string_view clientId, std::string_view clientSecret,
                                                      std::string_view scope)
{
    std::string body = "grant_type=client_credentials&client_id=" + FormEscape(clientId) +
                       "&client_secret=" + FormEscape(clientSecret);
    // An empty scope leaves the parameter out altogether; a single blank is not empty and goes out
    // as "&scope=%20".
    if (!scope.empty())
        body += "&scope=" + FormEscape(scope);
    return body;
}

std::string ZirnelClient::FormatTokenExchangeBody(std::string_view token, std::string_view scope)
{
    // The grant type is a fixed name of the protocol, sent as it stands.
    std::string body = "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=" + FormEscape(token);
    if (!scope.empty())
        body += "&scope=" + FormEscape(scope);
    return body;
}

// The remainder runs from 0 to 65534 and the added 1 shifts it, so 0 is never returned: a draw of
// 65534 gives 65535, and one of 65535 gives 1.
unsigned ZirnelClient::DrawAssertionNonce()
{
    unsigned int value = 0;
    if (rand_s(&value) != 0) {
        ZolkLog(kZolkLogError, "the system's random source failed");
        throw ZolkErrorException(kZolkInternalError, "", "", "", 0, "");
    }
    // 65535 values: the remainder's bias over 2^32 draws is below 2^-16.
    return value % 65535u + 1u;
}

std::string ZirnelClient::MakePkiAssertion(const zolk_key_pair_t& pair, std::string_view unitName, unsigned nonce)
{
    // Unit "u" and nonce 7 give "u:7", whose base64 is "dTo3". The dot is not in the base64
    // alphabet, so it parts the two halves without doubt.
    const std::string payload = std::string(unitName) + ":" + std::to_string(nonce);
    return Common::EncodeBase64(payload) + "." + Common::EncodeBase64(SignRs256(pair, payload));
}
