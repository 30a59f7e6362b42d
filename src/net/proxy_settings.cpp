#include "net/proxy_settings.h"

#include <string>

#include <windows.h>

#include <sddl.h>

#include "foundation/environment.h"
#include "foundation/error.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "system/registry_tools.h"

namespace {

constexpr const wchar_t* kProductProxyKey = L"Software\\Varonel\\Global\\HttpProxy";
// The key holds a password in the clear: only SYSTEM and the Administrators
// may open it (the suite's services read it as SYSTEM).
constexpr const wchar_t* kProductProxyKeySddl = L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
constexpr const wchar_t* kInternetSettingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr int kTraceLevel = 1;

void TraceLine(const std::string& text)
{
    Common::Trace(kTraceLevel, 0, 0, Common::FromUtf8String(text).c_str());
}

void TraceAddress(const char* prefix, const Http::ProxyServer& proxy)
{
    TraceLine(std::string(prefix) + proxy.host + ":" + std::to_string(proxy.port));
}

std::string ToUtf8(const std::wstring& text)
{
    std::string result;
    Common::WideToUtf8(result, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return result;
}

bool ReadDword(HKEY root, const wchar_t* key, const wchar_t* name, uint32_t& value)
{
    return !Common::RegistryReadValue(root, key, name, value, false);
}

bool ReadText(HKEY root, const wchar_t* key, const wchar_t* name, std::string& value)
{
    std::wstring text;
    if (Common::RegistryReadValue(root, key, name, text, false))
        return false;
    value = ToUtf8(text);
    return true;
}

bool IsComplete(const Http::ProxyServer& proxy)
{
    return !proxy.host.empty() && proxy.port != 0;
}

// The whole text as a port: decimal digits only, 1 to 65535; 0 otherwise, so
// that a mistyped port is refused instead of silently reaching another one.
uint16_t ParsePort(const std::string& text)
{
    if (text.empty() || text.size() > 5)
        return 0;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
}

bool BeginsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Creates the product key private, or makes an existing one private (a key
// written before may have taken the readable descriptor of its parent).
bool MakePrivateProductKey()
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kProductProxyKeySddl, SDDL_REVISION_1, &descriptor,
                                                                 nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HKEY key = nullptr;
    DWORD disposition = 0;
    LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductProxyKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_SET_VALUE | WRITE_DAC, &attributes, &key, &disposition);
    if (status == ERROR_SUCCESS) {
        if (disposition == REG_OPENED_EXISTING_KEY)
            status = ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
        ::RegCloseKey(key);
    }
    ::LocalFree(descriptor);
    return status == ERROR_SUCCESS;
}

}  // namespace

bool Network::ReadProductHttpProxySettings(Http::ProxyServer& proxy)
{
    uint32_t enabled = 0;
    if (!ReadDword(HKEY_LOCAL_MACHINE, kProductProxyKey, L"Enabled", enabled) || enabled == 0) {
        TraceLine("HTTP proxy is disabled by Varonel settings");
        return false;
    }
    TraceLine("HTTP proxy is enabled by Varonel settings");

    ReadText(HKEY_LOCAL_MACHINE, kProductProxyKey, L"Host", proxy.host);
    uint32_t port = 0;
    if (ReadDword(HKEY_LOCAL_MACHINE, kProductProxyKey, L"Port", port) && port != 0) {
        // A number that does not fit a port is refused rather than wrapped.
        proxy.port = port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
    }
    TraceAddress("Varonel provided HTTP proxy settings ", proxy);

    ReadText(HKEY_LOCAL_MACHINE, kProductProxyKey, L"Login", proxy.login);
    ReadText(HKEY_LOCAL_MACHINE, kProductProxyKey, L"Password", proxy.password);
    return IsComplete(proxy);
}

bool Network::ReadInternetHttpProxySettings(Http::ProxyServer& proxy)
{
    uint32_t enabled = 0;
    if (!ReadDword(HKEY_CURRENT_USER, kInternetSettingsKey, L"ProxyEnable", enabled) || enabled == 0) {
        TraceLine("HTTP proxy is disabled by Internet settings");
        return false;
    }
    TraceLine("HTTP proxy is enabled by Internet settings");

    std::wstring servers;
    if (!Common::RegistryReadValue(HKEY_CURRENT_USER, kInternetSettingsKey, L"ProxyServer", servers, false) &&
        !servers.empty()) {
        ParseHttpProxyAddress(ParseProxyServerList(servers), proxy);
        TraceAddress("Internet settings provided HTTP proxy ", proxy);
    }
    return IsComplete(proxy);
}

bool Network::ReadEnvironmentHttpProxySettings(Http::ProxyServer& proxy)
{
    std::wstring value = Common::GetEnvironmentVariable(L"https_proxy");
    if (value.empty())
        value = Common::GetEnvironmentVariable(L"http_proxy");
    if (value.empty()) {
        TraceLine("HTTP proxy environment variable is not set");
        return false;
    }
    ParseHttpProxyAddress(ParseProxyServerList(value), proxy);
    TraceAddress("Environment variable provided HTTP proxy settings ", proxy);
    return IsComplete(proxy);
}

bool Network::ReadSystemHttpProxySettings(Http::ProxyServer& proxy)
{
    if (ReadInternetHttpProxySettings(proxy))
        return true;
    return ReadEnvironmentHttpProxySettings(proxy);
}

bool Network::ResolveHttpProxySettings(Http::ProxyServer& proxy)
{
    if (!ReadInternetHttpProxySettings(proxy) && !ReadEnvironmentHttpProxySettings(proxy))
        return ReadProductHttpProxySettings(proxy);

    Http::ProxyServer product;
    if (!ReadProductHttpProxySettings(product))
        return true;

    bool overridden = false;
    auto take = [&overridden](auto& field, const auto& value) {
        if (field != value) {
            field = value;
            overridden = true;
        }
    };
    take(proxy.host, product.host);
    take(proxy.port, product.port);
    take(proxy.login, product.login);
    take(proxy.password, product.password);
    if (overridden)
        TraceAddress("System HTTP proxy settings have been overridden by Varonel. Using ", proxy);
    return IsComplete(proxy);
}

bool Network::SaveProductHttpProxySettings(const Http::ProxyServer& proxy)
{
    using Common::RegistryValue;
    const uint32_t enabled = proxy.host.empty() ? 0 : 1;
    bool saved = MakePrivateProductKey() && !Common::WriteRegistryValueByPath(HKEY_LOCAL_MACHINE, kProductProxyKey, L"Enabled",
                                                   RegistryValue(enabled), false);
    if (saved) {
        // Every value counts: a proxy saved without its port or password is
        // not the proxy the user entered.
        const struct {
            const wchar_t* name;
            RegistryValue value;
        } values[] = {
            {L"Host", RegistryValue(Common::FromUtf8String(RemoveBlanks(proxy.host)))},
            {L"Port", RegistryValue(static_cast<uint32_t>(proxy.port))},
            {L"Login", RegistryValue(Common::FromUtf8String(proxy.login))},
            {L"Password", RegistryValue(Common::FromUtf8String(proxy.password))},
        };
        for (const auto& value : values) {
            if (Common::WriteRegistryValueByPath(HKEY_LOCAL_MACHINE, kProductProxyKey, value.name, value.value, false))
                saved = false;
        }
    }
    if (!saved) {
        TraceLine("Failed to save Varonel HTTP proxy settings");
        return false;
    }
    TraceAddress("Saved Varonel HTTP proxy settings ", proxy);
    return true;
}

bool Network::DeleteProductHttpProxySettings()
{
    return !Common::DeleteRegistrySubkey(HKEY_LOCAL_MACHINE, kProductProxyKey);
}

std::string Network::ParseProxyServerList(const std::wstring& list)
{
    const std::string text = ToUtf8(list);
    std::string generic;
    std::string http;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string entry = text.substr(start, end - start);
        // An empty entry (a trailing ";") names no address.
        if (entry.empty())
            ;
        else if (entry.find('=') == std::string::npos)
            generic = entry;
        else if (BeginsWith(entry, "https="))
            return entry.substr(6);
        else if (BeginsWith(entry, "http="))
            http = entry.substr(5);
        start = end + 1;
    }
    return http.empty() ? generic : http;
}

void Network::ParseHttpProxyAddress(const std::string& address, Http::ProxyServer& proxy)
{
    std::string text = StripUrlScheme(address);
    std::string userinfo;
    const size_t at = text.rfind('@');
    if (at != std::string::npos) {
        userinfo = text.substr(0, at);
        text = text.substr(at + 1);
    }
    if (text.empty())
        return;

    const size_t colon = text.rfind(':');
    const size_t bracket = text.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        proxy.host = text.substr(0, colon);
        proxy.port = ParsePort(text.substr(colon + 1));
    } else {
        proxy.host = text;
    }

    // A login cannot hold ':' (the Basic scheme joins login and password
    // with it), so the first one separates them and a password keeps its own.
    const size_t separator = userinfo.find(':');
    proxy.login = userinfo.substr(0, separator);
    if (separator != std::string::npos)
        proxy.password = userinfo.substr(separator + 1);
}

std::string Network::StripUrlScheme(const std::string& text)
{
    std::string result = text;
    if (BeginsWith(result, "http://"))
        result.erase(0, 7);
    else if (BeginsWith(result, "https://"))
        result.erase(0, 8);
    if (!result.empty() && result.back() == '/')
        result.pop_back();
    return result;
}

std::string Network::RemoveBlanks(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c != ' ')
            result.push_back(c);
    }
    return result;
}
