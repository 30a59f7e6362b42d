// The older file-sync client's registration and HTTP proxy, read from the
// current user's registry key "Software\Varonel\Brevane Client". The client
// keeps its refresh token and proxy password sealed for that user with the
// data protection API; they are opened here and handed on, never logged.
//
// The logic makes these readers through LegacyFiles::CreateSettings once
// RegisterRegistrationMakers has set the maker.
#pragma once

#include <cstdint>
#include <string>

#include "logic/legacy_files.h"

namespace LegacyFiles {

// Error codes of the older client's settings (module 0x2F4). Only the two
// summary codes reach a caller at the head of an error; the others arrive as
// its cause.
inline constexpr uint32_t kDecryptFailedCode = 0x2F40001;
inline constexpr uint32_t kProxySettingsFailedCode = 0x2F40006;
inline constexpr uint32_t kUnexpectedJsonCode = 0x2F40005;
inline constexpr uint32_t kEmptyAddressCode = 0x2F4000C;
inline constexpr uint32_t kEmptyRefreshTokenCode = 0x2F4000D;
inline constexpr uint32_t kRegistrationDataFailedCode = 0x2F4000E;
inline constexpr uint32_t kProxyNotUsedCode = 0x2F4000F;
inline constexpr uint32_t kEmptyProxyAddressCode = 0x2F40010;
inline constexpr uint32_t kEmptyProxyPasswordCode = 0x2F40011;
// A token text that is not JSON; its text is the JSON reader's messages.
inline constexpr uint32_t kJsonParseCode = 0xAC0004;

// The OAuth client under which the older client's refresh tokens were issued.
inline constexpr char kClientId[] = "5c2e9a71-0b8d-4f36-a1c4-7e93d20f6b58";

// Reads the registry anew on every call and holds nothing. Both calls run on
// the calling thread, open the key themselves and close it on every path.
class WinSettings : public Settings {
public:
    // Throws 0x2F4000E with the particular failure as its cause: the key or
    // a value missing or of another type, an empty address or token, a token
    // blob the current user cannot open, a token text that is not a JSON
    // object with a text "refresh_token".
    RegistrationData GetRegistrationData() override;
    // Throws 0x2F40006 with the particular failure as its cause, also when
    // the client uses no proxy (0x2F4000F) and when "ProxyPort" is no port
    // from 1 to 65535 (0x6275F0, the logic's code for such a port). The host
    // is "ProxyAddress" unchanged; without a "ProxyUsername" there is neither
    // login nor password.
    Http::ProxyServer GetHttpProxySettings() override;
};

// The member "refresh_token" of a JSON object: a string as it stands, a
// boolean as "true" or "false", null as "". Throws 0xAC0004 for a text that
// is not JSON (the reader's messages as its text) and 0x2F40005 for a root
// that is no object, a missing member or a member of another type.
std::string GetRefreshTokenFromJson(const std::string& json);

}  // namespace LegacyFiles
