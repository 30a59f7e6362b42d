// The agent core's configuration and registration files as records, and the
// location the running agent core leaves in its info file. Each record reads
// its file once, when made, and writes it only on Save; other keys of the
// file are kept.
#pragma once

#include <string>
#include <vector>

namespace ZirnelClient {

// etc\zirnel.yaml. A user of the flags checks the server's host name only
// when verify and verifyHost are both true, its certificate only when verify
// and verifyPeer are.
struct ZirnelConfig {
    bool verify = true;      // not "tls/insecure-skip-verify"
    bool verifyHost = true;  // not "tls/insecure-skip-verify-host"
    bool verifyPeer = true;  // not "tls/insecure-skip-verify-peer"
    std::string httpProxy;   // "env/http-proxy"

    // The defaults, then the file (ConfigParserException for a file that is
    // not YAML or a value of the wrong kind).
    ZirnelConfig();
    void Load();
    void Save() const;
};

// var\zirnel\reg.yml, which holds the OAuth client secret: it is saved
// readable by SYSTEM and Administrators only.
struct RegConfig {
    bool isCloud = false;                       // "registration/iscloud"
    std::string server;                         // "registration/server"
    std::string clusterId;                      // "registration/clusterid"
    std::string tenantId;                       // "registration/tenantid"
    std::vector<std::string> gatewayAddresses;  // "registration/zeromqgateway/addresses"
    std::string gatewayPublicKey;               // "registration/zeromqgateway/publickey"
    std::string clientPublicKey;                // "registration/zeromqclient/publickey"
    std::string deploymentTag;                  // "registration/deploymenttag"
    std::string idpAddress;                     // "oauth/idp/addr"
    std::string idpName;                        // "oauth/idp/name"
    std::string clientId;                       // "oauth/client/id"
    std::string clientSecret;                   // "oauth/client/secret"
    std::string id;                             // "id"

    RegConfig();
    // The gateway list ends at its first missing entry.
    void Load();
    // The saved list is exactly gatewayAddresses.
    void Save() const;
};

// The info file's "location", or "" when the file or the key is missing.
std::string ReadZirnelInfoLocation();

}  // namespace ZirnelClient
