// The Exchange server installed on this machine: its release and folders
// from the registry (64-bit view) and, when its mailbox role is installed,
// its directory object through the Exchange discovery. The installer's
// Exchange inspection fills one record with it; the Exchange validators
// check that record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "appdetect/exchange_discovery.h"
#include "foundation/optional.h"
#include "system/registry.h"

namespace MsExchangeBackup {

// A mailbox role installed here has no server object in the directory.
inline constexpr uint32_t kMailboxRoleNotRegistered = 0x5B000D;

struct ExchangeServerConfiguration {
    ExchangeVersion version = Unknown;
    std::wstring serverVersionText;  // "serialNumber" of the server's object
    Core::Optional<bool> mailboxRoleInstalled;
    DiscoveryItemPtr discoveryItem;  // the server, its group or its cluster
    ServerInfoPtr serverInfo;        // this server's record
    std::wstring installPath;        // without a trailing separator
    std::wstring binPath;            // installPath + "\Bin"
};

class LocalExchangeServerConfigurationSniffer {
public:
    explicit LocalExchangeServerConfigurationSniffer(ExchangeServerConfiguration* configuration);
    LocalExchangeServerConfigurationSniffer(const LocalExchangeServerConfigurationSniffer&) = delete;
    LocalExchangeServerConfigurationSniffer& operator=(const LocalExchangeServerConfigurationSniffer&) = delete;

    // Fills the record; true when a supported Exchange server was found. The
    // discoverer and the factory (either may be null) are released before it
    // returns. A mailbox role that the discovery cannot find throws
    // 0x5B000D; registry, directory and discovery errors pass through.
    bool Run(std::unique_ptr<ServerDiscoverer> discoverer, LdapFactoryPtr factory);

private:
    bool TryCandidate(ExchangeVersion version, const std::wstring& versionKey, const std::wstring& setupBase);
    ExchangeVersion ReadMailboxRoleVersion(const std::wstring& key) const;

    ExchangeServerConfiguration* configuration_;
    Windows::Registry registry_;
};

// Runs a sniffer over `configuration` with a discoverer over `factory`
// (none when it is null).
bool GetLocalExchangeServerConfiguration(LdapFactoryPtr factory, ExchangeServerConfiguration& configuration);

}  // namespace MsExchangeBackup
