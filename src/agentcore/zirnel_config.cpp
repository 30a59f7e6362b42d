/*
 * Maps the agent's YAML files to plain fields: the TLS and proxy settings, the registration, and
 * the location in the info file. The constructors load at once, so an object starts with what its
 * file holds. Saving opens the existing file through ConfigParser first and sets the known keys on
 * it, which keeps keys that have no field here. Load and Save of the registration walk the same
 * tables, so a text field is added in one place.
 */
#include "agentcore/zirnel_config.h"

#include "agentcore/config_parser.h"

#include <optional>
#include <utility>

namespace {

constexpr const char* kSkipVerify = "tls/insecure-skip-verify";
constexpr const char* kSkipVerifyHost = "tls/insecure-skip-verify-host";
constexpr const char* kSkipVerifyPeer = "tls/insecure-skip-verify-peer";
constexpr const char* kHttpProxy = "env/http-proxy";
constexpr const char* kGatewayAddresses = "registration/zeromqgateway/addresses";

// The text fields of the registration after the gateway list, in file order.
struct RegText {
    const char* keyPath;
    // A pointer to member, applied as this->*field; it lets one loop read or write fields of any
    // RegConfig object.
    std::string ZirnelClient::RegConfig::*field;
};
constexpr RegText kRegHead[] = {
    {"registration/server", &ZirnelClient::RegConfig::server},
    {"registration/clusterid", &ZirnelClient::RegConfig::clusterId},
    {"registration/tenantid", &ZirnelClient::RegConfig::tenantId},
};
constexpr RegText kRegTail[] = {
    {"registration/zeromqgateway/publickey", &ZirnelClient::RegConfig::gatewayPublicKey},
    {"registration/zeromqclient/publickey", &ZirnelClient::RegConfig::clientPublicKey},
    {"registration/deploymenttag", &ZirnelClient::RegConfig::deploymentTag},
    {"oauth/idp/addr", &ZirnelClient::RegConfig::idpAddress},
    {"oauth/idp/name", &ZirnelClient::RegConfig::idpName},
    {"oauth/client/id", &ZirnelClient::RegConfig::clientId},
    {"oauth/client/secret", &ZirnelClient::RegConfig::clientSecret},
    {"id", &ZirnelClient::RegConfig::id},
};

// Index 2 gives "registration/zeromqgateway/addresses[2]", the form in which ConfigParser looks up
// a list entry.
std::string GatewayAddressPath(size_t index)
{
    return std::string(kGatewayAddresses) + "[" + std::to_string(index) + "]";
}

}  // namespace

ZirnelClient::ZirnelConfig::ZirnelConfig()
{
    Load();
}

void ZirnelClient::ZirnelConfig::Load()
{
    const ConfigParser parser("zirnel");
    // IsEmpty means that the file is missing. The fields then keep the values they already have.
    if (parser.IsEmpty())
        return;
    // The file stores "skip" flags and the fields store "verify" flags, so each is negated here
    // and again in Save. A missing key reads as false, which leaves verification on.
    verify = !parser.GetBool(kSkipVerify, false);
    verifyHost = !parser.GetBool(kSkipVerifyHost, false);
    verifyPeer = !parser.GetBool(kSkipVerifyPeer, false);
    httpProxy = parser.GetString(kHttpProxy, "");
}

void ZirnelClient::ZirnelConfig::Save() const
{
    ConfigParser parser("zirnel");
    parser.SetBool(kSkipVerify, !verify);
    parser.SetBool(kSkipVerifyHost, !verifyHost);
    parser.SetBool(kSkipVerifyPeer, !verifyPeer);
    parser.SetString(kHttpProxy, httpProxy);
    parser.Save();
}

ZirnelClient::RegConfig::RegConfig()
{
    Load();
}

void ZirnelClient::RegConfig::Load()
{
    const ConfigParser parser("reg");
    // A file that exists but is empty does not return here: the fields below are then set to their
    // defaults.
    if (parser.IsEmpty())
        return;
    isCloud = parser.GetBool("registration/iscloud", false);
    for (const RegText& text : kRegHead)
        this->*text.field = parser.GetString(text.keyPath, "");
    // Load can run again on a filled object; without this the addresses would be appended to the
    // old ones.
    gatewayAddresses.clear();
    // The first missing entry ends the list.
    for (size_t index = 0;; ++index) {
        std::optional<std::string> address = parser.FindString(GatewayAddressPath(index));
        if (!address)
            break;
        gatewayAddresses.push_back(std::move(*address));
    }
    for (const RegText& text : kRegTail)
        this->*text.field = parser.GetString(text.keyPath, "");
}

// The order of the calls, head, list, tail, follows the order of the keys in the file.
void ZirnelClient::RegConfig::Save() const
{
    ConfigParser parser("reg");
    parser.SetBool("registration/iscloud", isCloud);
    for (const RegText& text : kRegHead)
        parser.SetString(text.keyPath, this->*text.field);
    // The list is replaced whole: entries beyond a shorter new list would
    // otherwise come back at the next load.
    parser.SetStringList(kGatewayAddresses, gatewayAddresses);
    for (const RegText& text : kRegTail)
        parser.SetString(text.keyPath, this->*text.field);
    // The registration holds the client secret, so its file is saved with restricted access,
    // unlike the settings.
    parser.Save(ConfigFileAccess::AdministratorsOnly);
}

// A missing file and a file without the key both give "", so a caller cannot tell them apart.
std::string ZirnelClient::ReadZirnelInfoLocation()
{
    const ConfigParser parser("info");
    if (parser.IsEmpty())
        return {};
    return parser.GetString("location", "");
}
