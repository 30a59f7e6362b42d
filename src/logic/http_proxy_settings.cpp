/*
 * Reads, writes and resolves the proxy settings kept as text properties of the specification's
 * httpProxy unit. HttpProxySettings is the typed view: GetProxy splits the address into host and
 * port, and SetProxy joins them again. ResolveHttpProxyOperation settles the mode and, for
 * "system", copies in the proxy found on the machine, so that later readers find a concrete
 * address. MstResolveHttpProxyOperation works on the transform's specification and turns "system"
 * into "none" without searching. A missing unit is accepted throughout and means that there is
 * nothing to read or write.
 */
#include "logic/http_proxy_settings.h"

#include <cstdint>

#include <windows.h>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/installer_logic.h"
#include "logic/legacy_files.h"
#include "system/registry_tools.h"
#include "utf8_text.h"

using VexaInstaller::TextToUtf8;

namespace {

constexpr wchar_t kProxyUnitId[] = L"httpProxy";
constexpr char kProxyMode[] = "settings.mode";
constexpr char kProxyAddress[] = "settings.address";
constexpr char kProxyLogin[] = "settings.login";
constexpr char kProxyPassword[] = "settings.password";
constexpr char kUseForInternal[] = "settings.useForInternalCommunications";
constexpr wchar_t kNoProxy[] = L"none";
constexpr wchar_t kSystemProxy[] = L"system";
constexpr wchar_t kCustomProxy[] = L"custom";
constexpr wchar_t kSettingsKey[] = L"Software\\Varonel\\Harnwick\\Settings";
constexpr wchar_t kUseForInternalValue[] = L"HttpProxyUseForInternalCommunications";

// Adds no brackets of its own: an IPv6 host must already carry them, or GetProxy would split it at
// its first colon. An empty host with port 80 gives ":80".
std::wstring AddressOf(const Http::ProxyServer& proxy)
{
    return Common::FromUtf8String(proxy.host) + L":" + std::to_wstring(proxy.port);
}

// Leading blanks, then the digits up to the first other character. No digits,
// 0 and numbers beyond 65535 are refused: cutting them to 16 bits would send
// the user's traffic to a port nobody named.
uint16_t ParsePort(const std::wstring& text)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == L' ' || text[at] == L'\t'))
        ++at;
    uint32_t value = 0;
    bool digits = false;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
        digits = true;
        value = value * 10 + static_cast<uint32_t>(text[at] - L'0');
        // Stopping here also keeps the 32-bit value from wrapping: it is at most 65535 before a
        // step, so at most 655359 after it. A 20-digit number ends the loop at its fifth digit or
        // soon after.
        if (value > 0xFFFF)
            break;
    }
    if (!digits || value == 0 || value > 0xFFFF)
        throw Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::HttpProxyPortOutOfRange,
                            InstSupp::Format1(Common::GetMessageText(Msg::kHttpProxyPortOutOfRange), text));
    return static_cast<uint16_t>(value);
}

// Leaves the mode alone, so a unit filled from the machine still says "system".
void WriteCandidate(EnterpriseInstaller::SpecificationUnit& unit, const Http::ProxyServer& proxy)
{
    unit.SetProperty(kProxyAddress, AddressOf(proxy));
    unit.SetProperty(kProxyLogin, Common::FromUtf8String(proxy.login));
    unit.SetProperty(kProxyPassword, Common::FromUtf8String(proxy.password));
}

bool ReadsUseForInternalCommunications()
{
    // The read answers with an error that tests false on success. A missing value, or one that is
    // text and not a number, therefore counts as "not used", as does a number other than 1.
    uint32_t value = 0;
    return !Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kSettingsKey, kUseForInternalValue, value, false) &&
           value == 1;
}

// The machine's proxy, in the order of trust: the product's own settings,
// the older client's, the user's system settings.
bool FindMachineProxy(EnterpriseInstaller::SpecificationUnit& unit)
{
    Http::ProxyServer product;
    if (Network::ReadProductHttpProxySettings(product)) {
        unit.SetProperty(kUseForInternal, ReadsUseForInternalCommunications() ? L"1" : L"0");
        WriteCandidate(unit, product);
        return true;
    }
    try {
        // The older client reports "no proxy" by throwing. The read comes before the first
        // SetProperty, so a throw leaves the unit untouched for the next source; the error is
        // logged and the search goes on.
        const Http::ProxyServer legacy = LegacyFiles::CreateSettings()->GetHttpProxySettings();
        unit.SetProperty(kUseForInternal, L"1");
        WriteCandidate(unit, legacy);
        return true;
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
    }
    Http::ProxyServer system;
    if (Network::ReadSystemHttpProxySettings(system)) {
        // The use flag is read from the registry for the product's own proxy alone; a proxy from
        // either of the other sources is switched on for internal communications.
        unit.SetProperty(kUseForInternal, L"1");
        WriteCandidate(unit, system);
        return true;
    }
    return false;
}

}  // namespace

VexaInstaller::HttpProxySettings::HttpProxySettings(const EnterpriseInstaller::SpecificationPtr& specification)
    : unit_(specification->Find(kProxyUnitId))
{
}

bool VexaInstaller::HttpProxySettings::IsEnabled() const
{
    // An exact, case-sensitive comparison: an empty mode, and even "None", counts as enabled.
    return unit_ != nullptr && unit_->GetProperty(kProxyMode) != kNoProxy;
}

bool VexaInstaller::HttpProxySettings::IsUsedForInternalCommunications() const
{
    return unit_ != nullptr && unit_->GetProperty(kUseForInternal) == L"1";
}

Http::ProxyServer VexaInstaller::HttpProxySettings::GetProxy() const
{
    Http::ProxyServer proxy;
    if (unit_ == nullptr)
        return proxy;
    const std::wstring address = unit_->GetProperty(kProxyAddress);
    // Returns before the login and password are read, so without an address the credentials stay
    // empty too.
    if (address.empty())
        return proxy;
    const size_t scheme = address.find(L"://");
    size_t from = scheme == std::wstring::npos ? 0 : scheme + 3;
    // An IPv6 literal ("[::1]:3128") holds colons of its own: the port
    // separator comes after its closing bracket.
    if (from < address.size() && address[from] == L'[') {
        // For "[::1]:3128" the bracket closes at 4 and the search goes on from 5, where the port's
        // colon is. With no closing bracket the search starts at the end and finds nothing, so the
        // whole text becomes the host.
        const size_t closing = address.find(L']', from);
        from = closing == std::wstring::npos ? address.size() : closing + 1;
    }
    const size_t colon = address.find(L':', from);
    if (colon == std::wstring::npos) {
        proxy.host = TextToUtf8(address);
    } else {
        proxy.host = TextToUtf8(address.substr(0, colon));
        proxy.port = ParsePort(address.substr(colon + 1));
    }
    proxy.login = TextToUtf8(unit_->GetProperty(kProxyLogin));
    proxy.password = TextToUtf8(unit_->GetProperty(kProxyPassword));
    return proxy;
}

std::wstring VexaInstaller::HttpProxySettings::GetAddress() const
{
    return unit_ == nullptr ? std::wstring() : unit_->GetProperty(kProxyAddress);
}

void VexaInstaller::HttpProxySettings::SetProxy(const Http::ProxyServer& proxy)
{
    if (unit_ == nullptr)
        return;
    // An empty host switches the proxy off; the address is still written, as ":80" for port 80.
    unit_->SetProperty(kProxyMode, proxy.host.empty() ? kNoProxy : kCustomProxy);
    unit_->SetProperty(kProxyAddress, AddressOf(proxy));
    unit_->SetProperty(kProxyLogin, Common::FromUtf8String(proxy.login));
    unit_->SetProperty(kProxyPassword, Common::FromUtf8String(proxy.password));
}

void VexaInstaller::HttpProxySettings::SetUseForInternalCommunications(bool use)
{
    if (unit_ != nullptr)
        unit_->SetProperty(kUseForInternal, use ? L"1" : L"0");
}

void VexaInstaller::ResolveHttpProxyOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const auto unit = logic_->GetSpecification()->Find(kProxyUnitId);
    if (unit == nullptr) {
        Common::LogInfoText(nullptr, "Skipped.");
        return;
    }
    std::wstring mode = unit->GetProperty(kProxyMode);
    // With no mode given, an address means the caller chose a proxy, and no address means the
    // machine's is wanted.
    if (mode.empty())
        mode = unit->GetProperty(kProxyAddress).empty() ? kSystemProxy : kCustomProxy;
    // The search runs for "system" alone, so a custom or disabled proxy is never overwritten. When
    // nothing is found, the address and credentials are emptied along with the mode, leaving no
    // half-filled proxy behind; the use flag stays as it was.
    if (mode == kSystemProxy && !FindMachineProxy(*unit)) {
        mode = kNoProxy;
        unit->SetProperty(kProxyAddress, L"");
        unit->SetProperty(kProxyLogin, L"");
        unit->SetProperty(kProxyPassword, L"");
    }
    unit->SetProperty(kProxyMode, mode);
    // The login and password are left out so that they do not reach the log.
    const std::wstring line = InstSupp::Format(L"mode: '{0}', use for internal communications: '{1}', address: '{2}'.",
                                               unit->GetProperty(kProxyMode), unit->GetProperty(kUseForInternal),
                                               unit->GetProperty(kProxyAddress));
    Common::LogInfoText(nullptr, TextToUtf8(line).c_str());
}

void VexaInstaller::MstResolveHttpProxyOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    // Must exist before GetSpecification is called: while it lives, that call answers with the
    // transform's specification instead of the local one.
    MstScope scope(logic_);
    const auto unit = logic_->GetSpecification()->Find(kProxyUnitId);
    // An empty mode is left as it is here, whereas the other operation would resolve it.
    if (unit == nullptr || unit->GetProperty(kProxyMode) != kSystemProxy)
        return;
    unit->SetProperty(kProxyMode, kNoProxy);
    unit->SetProperty(kProxyAddress, L"");
    unit->SetProperty(kProxyLogin, L"");
    unit->SetProperty(kProxyPassword, L"");
}
