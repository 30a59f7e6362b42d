/*
 * Reads the older client's server address, refresh token and HTTP proxy from the current user's
 * registry key. Both public methods of WinSettings open the key anew and keep nothing between
 * calls. They hand over to a helper that checks value after value and throws at the first unusable
 * one, and they wrap that error as the cause of one summary error. Secrets pass through
 * DecryptData; the token's opened bytes then go through GetRefreshTokenFromJson, which needs no
 * registry.
 */
#include "registration/legacy_files_settings.h"

#include <json/json.h>

#include <windows.h>

#include <dpapi.h>

#include <memory>
#include <vector>

#include "json_reading.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "foundation/unique_handle.h"
#include "logic/error_codes.h"
#include "system/registry.h"
#include "system/registry_tools.h"

namespace {

constexpr wchar_t kClientKey[] = L"Software\\Varonel\\Brevane Client";
constexpr wchar_t kServerUrlValue[] = L"OAuth Server URL";
constexpr wchar_t kTokenValue[] = L"OAuth Token";
constexpr wchar_t kProxyInUseValue[] = L"ProxyIsInUse";
constexpr wchar_t kProxyAddressValue[] = L"ProxyAddress";
constexpr wchar_t kProxyPortValue[] = L"ProxyPort";
constexpr wchar_t kProxyUsernameValue[] = L"ProxyUsername";
constexpr wchar_t kProxyPasswordValue[] = L"ProxyPassword";
constexpr char kRefreshTokenMember[] = "refresh_token";

constexpr wchar_t kDecryptFailedText[] = L"Failed to decrypt data.";
constexpr wchar_t kProxySettingsFailedText[] =
    L"Failed to obtain the http proxy settings from the legacy Pellidor agent.";
constexpr wchar_t kUnexpectedJsonText[] = L"Unexpected JSON format.";
constexpr wchar_t kEmptyAddressText[] = L"Empty registration address.";
constexpr wchar_t kEmptyRefreshTokenText[] = L"Empty refresh token.";
constexpr wchar_t kRegistrationDataFailedText[] =
    L"Failed to obtain registration data from the legacy Pellidor agent.";
constexpr wchar_t kProxyNotUsedText[] = L"Http proxy settings are not used";
constexpr wchar_t kEmptyProxyAddressText[] = L"Empty http proxy address.";
constexpr wchar_t kEmptyProxyPasswordText[] = L"Empty http proxy password.";

// Turns an error returned by the registry functions into an exception, so that the readers below
// stop at the first failure.
void ThrowIf(const Common::Error& error)
{
    if (error)
        throw error;
}

std::unique_ptr<Common::RegKey> OpenClientKey()
{
    std::unique_ptr<Common::RegKey> key;
    ThrowIf(Common::OpenRegistrySubkey(HKEY_CURRENT_USER, kClientKey, true, key));
    return key;
}

// There is no default: a missing value throws, and so does one of another type than T asks for,
// such as an address stored as a number.
template <class T>
T ReadValue(Common::RegKey& key, const wchar_t* name)
{
    T value{};
    ThrowIf(Common::RegistryReadValue(key, name, value, false));
    return value;
}

// The bytes as the current user sealed them; the opened bytes are taken
// whole, zero bytes included, as the text they are.
std::string DecryptData(std::vector<uint8_t> bytes)
{
    // The blob only points into `bytes`; the by-value parameter keeps them alive during the call.
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), bytes.data()};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
        // Taken before the error object is built, since any call in between could replace the
        // thread's last error.
        const DWORD code = ::GetLastError();
        Common::Error error(COMMON_LOCATION, LegacyFiles::kDecryptFailedCode, kDecryptFailedText);
        error.AddWindowsError(static_cast<int32_t>(code));
        throw error;
    }
    // The system allocates the opened bytes and the caller must free them; the owner does so even
    // when building the string throws.
    const Common::UniqueLocal<BYTE> opened(out.pbData);
    return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

LegacyFiles::RegistrationData ReadRegistrationData()
{
    const auto key = OpenClientKey();
    const auto address = ReadValue<std::wstring>(*key, kServerUrlValue);
    if (address.empty())
        throw Common::Error(COMMON_LOCATION, LegacyFiles::kEmptyAddressCode, kEmptyAddressText);
    auto sealed = ReadValue<std::vector<uint8_t>>(*key, kTokenValue);
    // Tested before decryption, so that a value without bytes is reported as an empty token and
    // not as a failed decryption.
    if (sealed.empty())
        throw Common::Error(COMMON_LOCATION, LegacyFiles::kEmptyRefreshTokenCode, kEmptyRefreshTokenText);
    std::string token = LegacyFiles::GetRefreshTokenFromJson(DecryptData(std::move(sealed)));
    // A second test is needed because a null or "" member passes the JSON reader as empty text.
    if (token.empty())
        throw Common::Error(COMMON_LOCATION, LegacyFiles::kEmptyRefreshTokenCode, kEmptyRefreshTokenText);
    return {address, std::move(token), LegacyFiles::kClientId, std::string()};
}

// The whole 32 bits are checked: cutting them to 16 would send the traffic
// to a port the user never named (65616 would become 80).
uint16_t ProxyPort(uint32_t value)
{
    if (value == 0 || value > 0xFFFF)
        throw Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::HttpProxyPortOutOfRange,
                            InstSupp::Format1(Common::GetMessageText(Msg::kHttpProxyPortOutOfRange),
                                              std::to_wstring(value)));
    return static_cast<uint16_t>(value);
}

Http::ProxyServer ReadProxy()
{
    const auto key = OpenClientKey();
    // Read before everything else: with 0 the other values are not looked at, however complete
    // they are. Any other number, 7 as well as 1, means in use.
    if (ReadValue<uint32_t>(*key, kProxyInUseValue) == 0)
        throw Common::Error(COMMON_LOCATION, LegacyFiles::kProxyNotUsedCode, kProxyNotUsedText);
    const auto address = ReadValue<std::wstring>(*key, kProxyAddressValue);
    if (address.empty())
        throw Common::Error(COMMON_LOCATION, LegacyFiles::kEmptyProxyAddressCode, kEmptyProxyAddressText);
    Http::ProxyServer proxy;
    proxy.host = Core::ConvertToUtf8(address);
    proxy.port = ProxyPort(ReadValue<uint32_t>(*key, kProxyPortValue));
    // The login is optional: whatever keeps it from being read means none.
    std::wstring login;
    // The error is tested here instead of thrown, so a login stored as a number leaves proxy.login
    // empty.
    if (!Common::RegistryReadValue(*key, kProxyUsernameValue, login, false))
        proxy.login = Core::ConvertToUtf8(login);
    // The password is read only for a login. Then it is required: missing, empty or unopenable
    // bytes fail the whole proxy.
    if (!proxy.login.empty()) {
        auto sealed = ReadValue<std::vector<uint8_t>>(*key, kProxyPasswordValue);
        if (sealed.empty())
            throw Common::Error(COMMON_LOCATION, LegacyFiles::kEmptyProxyPasswordCode, kEmptyProxyPasswordText);
        proxy.password = DecryptData(std::move(sealed));
    }
    return proxy;
}

}  // namespace

LegacyFiles::RegistrationData LegacyFiles::WinSettings::GetRegistrationData()
{
    try {
        return ReadRegistrationData();
    } catch (const Common::Error& error) {
        // The head of the chain is the same for every failure of a reader; what went wrong is told
        // by the cause.
        Common::Error summary(COMMON_LOCATION, kRegistrationDataFailedCode, kRegistrationDataFailedText);
        summary.SetCause(error);
        throw summary;
    }
}

// A proxy that is merely switched off also ends in the summary error, with kProxyNotUsedCode as
// its cause.
Http::ProxyServer LegacyFiles::WinSettings::GetHttpProxySettings()
{
    try {
        return ReadProxy();
    } catch (const Common::Error& error) {
        Common::Error summary(COMMON_LOCATION, kProxySettingsFailedCode, kProxySettingsFailedText);
        summary.SetCause(error);
        throw summary;
    }
}

std::string LegacyFiles::GetRefreshTokenFromJson(const std::string& json)
{
    Json::Value root;
    std::string errors;
    if (!Registration::Detail::ReadJson(json, root, errors))
        throw Common::Error(COMMON_LOCATION, kJsonParseCode, Common::FromUtf8String(errors));
    // Each check comes before the member is touched: asking an array or a
    // number for its text would throw or give digits nobody stored as a token.
    if (!root.isObject())
        throw Common::Error(COMMON_LOCATION, kUnexpectedJsonCode, kUnexpectedJsonText);
    // sizeof counts the closing zero of the array, 14 for the 13 characters of the name, hence the
    // -1 for the end pointer.
    const Json::Value* member = root.find(kRefreshTokenMember, kRefreshTokenMember + sizeof kRefreshTokenMember - 1);
    if (member == nullptr)
        throw Common::Error(COMMON_LOCATION, kUnexpectedJsonCode, kUnexpectedJsonText);
    // true becomes "true" and null becomes "", while 42 is refused here because asString would
    // turn it into "42".
    if (!member->isString() && !member->isBool() && !member->isNull())
        throw Common::Error(COMMON_LOCATION, kUnexpectedJsonCode, kUnexpectedJsonText);
    return member->asString();
}
