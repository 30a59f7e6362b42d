/*
 * Finds the Exchange server installed on this machine from the registry and, when an LDAP factory
 * is given, adds its directory object and version text. GetLocalExchangeServerConfiguration makes
 * the discoverer and hands both to Run, which tries the releases from newest to oldest through
 * TryCandidate and then completes the record. The caller's configuration is filled in place, so a
 * false result or an exception can leave it partly set. No matching installation gives false, but
 * a mailbox role that the directory does not know is thrown.
 */
#include "appdetect/exchange_configuration.h"

#include <windows.h>

#include <utility>

#include "appdetect/registry_helpers.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace MsExchangeBackup {

namespace {

constexpr int kRegistryView64 = 2;

const wchar_t kSoftware[] = L"SOFTWARE";
// For 2007 the Setup key lies beside "v8.0", not under it, so Run appends "\v8.0" for the role key
// and uses this base as it stands for Setup.
const wchar_t kExchange2007Setup[] = L"\\Microsoft\\Exchange";
const wchar_t kExchange2010[] = L"\\Microsoft\\ExchangeServer\\v14";
const wchar_t kExchange2013To2019[] = L"\\Microsoft\\ExchangeServer\\v15";

}  // namespace

LocalExchangeServerConfigurationSniffer::LocalExchangeServerConfigurationSniffer(
    ExchangeServerConfiguration* configuration)
    : configuration_(configuration), registry_(HKEY_LOCAL_MACHINE, kRegistryView64)
{
}

bool LocalExchangeServerConfigurationSniffer::Run(std::unique_ptr<ServerDiscoverer> discoverer, LdapFactoryPtr factory)
{
    // Both are released on every way out, the discoverer first.
    struct Release {
        std::unique_ptr<ServerDiscoverer>& discoverer;
        LdapFactoryPtr& factory;
        ~Release()
        {
            discoverer.reset();
            factory.reset();
        }
    } release{discoverer, factory};

    // Asked at each run (a WOW64 or a 64-bit process is on 64-bit Windows),
    // so nothing is kept between threads.
    if (!AppBackup::IsWindows64Bit())
        return false;

    const std::wstring exchange2007Key = std::wstring(kExchange2007Setup) + L"\\v8.0";
    // Three releases share the v15 keys and are told apart by the version read there:
    // "15.1.2507.6" is refused by the 2019 candidate and taken by the 2016 one.
    struct Candidate {
        ExchangeVersion version;
        std::wstring versionKey;
        std::wstring setupBase;
    } const candidates[] = {
        {Exchange2019, kExchange2013To2019, kExchange2013To2019},
        {Exchange2016, kExchange2013To2019, kExchange2013To2019},
        {Exchange2013, kExchange2013To2019, kExchange2013To2019},
        {Exchange2010, kExchange2010, kExchange2010},
        {Exchange2007, exchange2007Key, kExchange2007Setup},
    };
    bool found = false;
    for (const Candidate& candidate : candidates) {
        if (TryCandidate(candidate.version, candidate.versionKey, candidate.setupBase)) {
            found = true;
            break;
        }
    }
    if (!found)
        return false;

    ExchangeServerConfiguration& record = *configuration_;
    if (discoverer && record.mailboxRoleInstalled && record.mailboxRoleInstalled.Get()) {
        record.serverInfo = std::make_shared<ServerInfo>();
        record.serverInfo->version = record.version;
        // Discover takes the pointer by reference and may replace or clear it, so the pointer is
        // checked again along with the item.
        record.discoveryItem = discoverer->Discover(record.serverInfo);
        if (!record.discoveryItem || !record.serverInfo)
            throw Common::Error(COMMON_LOCATION, kMailboxRoleNotRegistered,
                                Common::GetMessageText(Msg::kMailboxRoleNotRegistered));
    }
    if (factory && record.serverInfo) {
        std::unique_ptr<AppBackup::LdapEntry> entry = factory->GetEntry(record.serverInfo->distinguishedName);
        entry->GetStringParameter(L"serialNumber", record.serverVersionText);
    }
    // At most one separator is cut, so "C:\Ex\" and "C:\Ex" both give "C:\Ex\Bin", while a path
    // ending in two keeps one.
    if (!record.installPath.empty() && (record.installPath.back() == L'\\' || record.installPath.back() == L'/'))
        record.installPath.pop_back();
    record.binPath = record.installPath + L"\\Bin";
    return true;
}

// Writes nothing until both keys exist and the version matches. After that the version and role
// flag stay in the record even when the install path turns out empty and the candidate is refused.
bool LocalExchangeServerConfigurationSniffer::TryCandidate(ExchangeVersion version, const std::wstring& versionKey,
                                                           const std::wstring& setupBase)
{
    registry_.SetRoot(HKEY_LOCAL_MACHINE, kRegistryView64);
    const std::wstring key = kSoftware + versionKey;
    const std::wstring setup = kSoftware + setupBase + L"\\Setup";
    if (!AppBackup::HasRegistryKey(registry_, key) || !AppBackup::HasRegistryKey(registry_, setup))
        return false;
    if (ReadMailboxRoleVersion(key) != version)
        return false;
    configuration_->version = version;
    configuration_->mailboxRoleInstalled = true;
    configuration_->installPath = registry_.GetString(setup, L"Services", std::wstring());
    return !configuration_->installPath.empty();
}

ExchangeVersion LocalExchangeServerConfigurationSniffer::ReadMailboxRoleVersion(const std::wstring& key) const
{
    const std::wstring role = key + L"\\MailboxRole";
    std::wstring text = registry_.GetString(role, L"ConfiguredVersion", std::wstring());
    // The unpacked version stands in when the configured one is absent or empty, as both read as
    // an empty string.
    if (text.empty())
        text = registry_.GetString(role, L"UnpackedVersion", std::wstring());
    return GetExchangeVersionFromString(text);
}

bool GetLocalExchangeServerConfiguration(LdapFactoryPtr factory, ExchangeServerConfiguration& configuration)
{
    std::unique_ptr<ServerDiscoverer> discoverer;
    // The discoverer is given a copy of the factory pointer, so the move into Run below still
    // passes a usable one. Without a factory the result comes from the registry alone.
    if (factory)
        discoverer = std::make_unique<LocalMailServerDiscovererOverLdap>(factory);
    LocalExchangeServerConfigurationSniffer sniffer(&configuration);
    return sniffer.Run(std::move(discoverer), std::move(factory));
}

}  // namespace MsExchangeBackup
