// What the installer logic reads of an older file-sync client of the suite:
// its registration data and its HTTP proxy. The reader itself belongs to the
// registration layer above the logic; the program registers its maker at
// start, tests register what they need.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/proxy_settings.h"

namespace LegacyFiles {

struct RegistrationData {
    std::wstring address;
    std::string refreshToken;  // UTF-8; a secret
    std::string clientId;      // UTF-8
    std::string extra;         // read by no caller
};

// Each call reads the machine anew and throws Common::Error when the client's
// values are missing or unreadable (for the proxy also when the client uses
// none).
class Settings {
public:
    virtual ~Settings() = default;
    virtual RegistrationData GetRegistrationData() = 0;
    virtual Http::ProxyServer GetHttpProxySettings() = 0;
};

using SettingsMaker = std::function<std::unique_ptr<Settings>()>;

// Replaces the maker (an empty one removes it). Call it before batches run.
void SetSettingsMaker(SettingsMaker maker);

// A new reader from the registered maker. Without one, a reader whose calls
// throw Common::Error 0x6275F2, so callers treat it as "no older client".
std::unique_ptr<Settings> CreateSettings();

}  // namespace LegacyFiles
