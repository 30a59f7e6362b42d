// Which HTTP proxy to use: the product's own settings in the registry, the
// Internet settings of the current user and the proxy environment variables.
//
// The read operations overwrite only the record fields for which they found a
// value. They return false when their source is switched off or absent, and
// otherwise true exactly when the record then has a host and a non-zero port.
// Nothing here throws: a value that cannot be read counts as absent. Each
// decision is reported to the core trace hook at level 1. Passwords are never
// traced.
#pragma once

#include <cstdint>
#include <string>

namespace Http {

struct ProxyServer {
    std::string host;       // UTF-8: a name, an IPv4 address or "[IPv6]"
    uint16_t port = 80;
    uint32_t flags = 0;     // not read or written by proxy discovery
    std::string login;      // UTF-8
    std::string password;   // UTF-8
};

}  // namespace Http

namespace Network {

// HKLM "Software\Varonel\Global\HttpProxy": "Enabled", "Host", "Port",
// "Login", "Password". A "Port" beyond 65535 makes the port 0 (so the read
// answers false) rather than wrapping to another port.
bool ReadProductHttpProxySettings(Http::ProxyServer& proxy);

// HKCU Internet Settings: "ProxyEnable" and "ProxyServer".
bool ReadInternetHttpProxySettings(Http::ProxyServer& proxy);

// "https_proxy", or "http_proxy" when that is empty.
bool ReadEnvironmentHttpProxySettings(Http::ProxyServer& proxy);

// The Internet settings, and only when they answer false, the environment.
bool ReadSystemHttpProxySettings(Http::ProxyServer& proxy);

// The effective proxy: a system proxy (Internet settings before environment)
// overridden field by field by the product settings when those are enabled
// and complete; without a system proxy, the product settings alone.
bool ResolveHttpProxySettings(Http::ProxyServer& proxy);

// Writes the product settings ("Enabled" is 1 exactly when the host is not
// empty; blanks are removed from the host) into a key that only SYSTEM and
// the Administrators may open (an existing key is made so first). False when
// the key could not be made private or any value could not be written.
bool SaveProductHttpProxySettings(const Http::ProxyServer& proxy);

// Deletes the product settings key; true when that reported no error (a
// missing key included).
bool DeleteProductHttpProxySettings();

// One address out of a "ProxyServer"-style text: an "https=" entry wins at
// once, then the last "http=" entry, then the last entry without a scheme.
std::string ParseProxyServerList(const std::wstring& list);

// Fills the record from "[scheme://][login[:password]@]host[:port]". An
// empty address changes nothing. A port that is not entirely decimal digits
// or does not fit in 16 bits (or is 0) makes the port 0, so the caller's
// check of host and port fails instead of reaching another port.
void ParseHttpProxyAddress(const std::string& address, Http::ProxyServer& proxy);

// Removes a leading "http://" or "https://" (lower case), then one trailing
// "/".
std::string StripUrlScheme(const std::string& text);

// The text with every blank (" ") removed.
std::string RemoveBlanks(const std::string& text);

}  // namespace Network
