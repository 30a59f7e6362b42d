// The proxy of the installed services, from the unit "httpProxy".
#include "generators.h"

#include <algorithm>

#include "generator_support.h"
#include "msiprops/proxy_address.h"

namespace EnterpriseInstaller {

namespace {

using namespace MsiPropertiesSupport;

// Stands alone as the complete answer for "no proxy": neither an address nor the
// internal-communications flag goes with it.
MsiProperties Disabled()
{
    return {MsiProperty(L"HTTP_PROXY_DISABLED", L"1", false)};
}

}  // namespace

ProxyAddress SplitProxyAddress(const std::wstring& address)
{
    // Only a colon followed by nothing but digits separates a port: the
    // colons of a scheme ("http://") or of a bracketed IPv6 host stay in
    // the host.
    const std::size_t colon = address.rfind(L':');
    if (colon == std::wstring::npos)
        return {address, std::wstring()};
    const bool digitsOnly = std::all_of(address.begin() + static_cast<std::ptrdiff_t>(colon) + 1, address.end(),
                                        [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    if (!digitsOnly)
        return {address, std::wstring()};
    return {address.substr(0, colon), address.substr(colon + 1)};
}

MsiProperties HttpProxyMsiPropertiesGenerator::Generate(const std::wstring& package)
{
    auto filter = MakePackageFilter(package);
    filter->AddEquals("id", L"httpProxy");
    const Units units = specification_->Filter(MakeSelectedFilter(specification_, filter));
    if (units.empty())
        return {};
    const SpecificationUnit& unit = *units.front();

    // Tested before the other settings are read, so a unit in mode "none" may lack all of them.
    if (unit.GetProperty("settings.mode") == L"none")
        return Disabled();
    // These reads come before the empty-host test: a missing login, password or flag throws even
    // when the address is empty.
    const ProxyAddress address = SplitProxyAddress(unit.GetProperty("settings.address"));
    const std::wstring login = unit.GetProperty("settings.login");
    const std::wstring password = unit.GetProperty("settings.password");
    const std::wstring internal = unit.GetProperty("settings.useForInternalCommunications");
    if (address.host.empty())
        return Disabled();

    MsiProperties properties;
    properties.push_back(FromSetting(unit, "settings.address", L"HTTP_PROXY_ADDRESS", address.host));
    if (!address.port.empty())
        properties.push_back(FromSetting(unit, "settings.address", L"HTTP_PROXY_PORT", address.port));
    // A password without a login is dropped, while a login without a password is still passed.
    if (!login.empty()) {
        properties.push_back(FromSetting(unit, "settings.login", L"HTTP_PROXY_LOGIN", login));
        if (!password.empty())
            properties.push_back(FromSetting(unit, "settings.password", L"HTTP_PROXY_PASSWORD_ENCODED",
                                             EncodeBase64Utf8(password), true));
    }
    // Written for every configured proxy. Only the exact text "1" turns it on; " 1" and "yes" both
    // give "0".
    properties.emplace_back(L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS", internal == L"1" ? L"1" : L"0", false);
    return properties;
}

}  // namespace EnterpriseInstaller
