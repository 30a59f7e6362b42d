/*
 * Chooses how a registration unit will register and writes the choice to settings.mode, and also
 * formats server addresses. A mode already set wins, then values given in the unit, then data from
 * a legacy client, then an injected address, with by-credentials as the last resort. The helpers
 * that can decline return a bool, and the first one to succeed ends the search. The unit must have
 * the properties that are read, since reading a missing one throws.
 */
#include "logic/registration_resolution.h"

#include <algorithm>
#include <cctype>

#include "foundation/error.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/legacy_files.h"
#include "utf8_text.h"

using VexaInstaller::TextToUtf8;

namespace {

constexpr char kMode[] = "settings.mode";
constexpr char kLogin[] = "settings.login";
constexpr char kRegToken[] = "settings.regToken";
constexpr char kScript[] = "settings.script";
constexpr char kDcAddress[] = "settings.dcAddress";
constexpr char kRefreshToken[] = "settings.refreshToken";
constexpr char kClientId[] = "settings.clientId";

constexpr wchar_t kByCredentials[] = L"by-credentials";
constexpr wchar_t kByToken[] = L"by-token";
constexpr wchar_t kByRefreshToken[] = L"by-refresh-token";
constexpr wchar_t kDeviceFlow[] = L"device-flow";
constexpr wchar_t kScriptMode[] = L"script";

// A secret copied into the unit is marked hidden before its value is set, so
// that no writer of settings or properties sees it unmarked.
void SetHiddenProperty(EnterpriseInstaller::SpecificationUnit& unit, const char* name, const std::wstring& value)
{
    // Existing attributes are read first and extended, because setting just the hidden mark would
    // replace the others.
    std::vector<std::wstring> attributes;
    if (unit.HasProperty(name))
        attributes = unit.GetPropertyAttributes(name);
    if (std::find(attributes.begin(), attributes.end(), EnterpriseInstaller::kHiddenAttribute) == attributes.end()) {
        attributes.emplace_back(EnterpriseInstaller::kHiddenAttribute);
        unit.SetPropertyAttributes(name, attributes);
    }
    unit.SetProperty(name, value);
}

// Login is tested before the token, so a unit with both gets by-credentials. A script counts only
// in a transform context. On false the unit is unchanged.
bool ModeFromGivenSettings(EnterpriseInstaller::SpecificationUnit& unit, bool mstContext)
{
    if (!unit.GetProperty(kLogin).empty()) {
        unit.SetProperty(kMode, kByCredentials);
        return true;
    }
    if (!unit.GetProperty(kRegToken).empty()) {
        unit.SetProperty(kMode, kByToken);
        return true;
    }
    if (mstContext && !unit.GetProperty(kScript).empty()) {
        unit.SetProperty(kMode, kScriptMode);
        return true;
    }
    return false;
}

bool ModeFromLegacyClient(EnterpriseInstaller::SpecificationUnit& unit)
{
    try {
        // The data is fetched before the first property is set, so a failed fetch leaves the unit
        // as it was.
        const LegacyFiles::RegistrationData data = LegacyFiles::CreateSettings()->GetRegistrationData();
        unit.SetProperty(kMode, kByRefreshToken);
        unit.SetProperty(kDcAddress, data.address);
        SetHiddenProperty(unit, kRefreshToken, Common::FromUtf8String(data.refreshToken));
        unit.SetProperty(kClientId, Common::FromUtf8String(data.clientId));
        // Just the address is logged; the refresh token must stay out of the log.
        Common::LogInfoFormat1Wide(nullptr, "Legacy files registration data: Address = '{0}'", data.address);
        return true;
    } catch (const Common::Error& error) {
        Common::LogInfoText(nullptr, TextToUtf8(InstSupp::Format1(
                                              L"Failed to obtain legacy files registration data with error:\n{0}",
                                              Common::Error::FormatText(error)))
                                         .c_str());
    }
    return false;
}

// The new-installation callable is asked only outside a transform context, and an unset one counts
// as "no". An injected address that is empty is still written to settings.dcAddress, but the mode
// then falls through to by-credentials.
void ModeFromSources(EnterpriseInstaller::SpecificationUnit& unit, const VexaInstaller::RegistrationSources& sources)
{
    if (!sources.mstContext && sources.isNewInstallation && sources.isNewInstallation() &&
        ModeFromLegacyClient(unit))
        return;
    if (sources.injectedAddress) {
        const std::wstring address = Common::FromUtf8String(*sources.injectedAddress);
        unit.SetProperty(kDcAddress, address);
        if (!address.empty()) {
            unit.SetProperty(kMode, sources.mstContext ? kByToken : kDeviceFlow);
            return;
        }
    }
    unit.SetProperty(kMode, kByCredentials);
}

// Compares with fixed ASCII characters, so the result does not depend on the locale and no byte of
// a multi-byte UTF-8 character is taken for a blank.
bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

void VexaInstaller::ResolveRegistrationMode(EnterpriseInstaller::SpecificationUnit& unit,
                                            const RegistrationSources& sources)
{
    if (unit.GetProperty(kMode).empty() && !ModeFromGivenSettings(unit, sources.mstContext))
        ModeFromSources(unit, sources);
    Common::LogInfoFormat1Wide(nullptr, "mode: '{0}'.", unit.GetProperty(kMode));
}

std::string VexaInstaller::NormalizeServerAddress(const std::string& address, bool)
{
    size_t begin = 0;
    size_t end = address.size();
    while (begin < end && IsWhiteSpace(address[begin]))
        ++begin;
    while (end > begin && IsWhiteSpace(address[end - 1]))
        --end;
    while (end > begin && (address[end - 1] == '/' || address[end - 1] == '\\'))
        --end;
    std::string result = address.substr(begin, end - begin);
    if (!result.empty() && result.find("://") == std::string::npos)
        result.insert(0, "https://");
    return result;
}

// Neither part is checked: an empty host with port 0 gives ":0".
std::wstring VexaInstaller::FormatHostPort(const std::string& host, int32_t port)
{
    return Common::FromUtf8String(host) + L":" + std::to_wstring(port);
}
