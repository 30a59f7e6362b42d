// The prerequisites of the agent for Exchange as validators: the installed
// server and its mailbox role (with the first cumulative update on Exchange
// 2013), and Windows PowerShell with the .NET run time that the COM
// PowerShell adapter of the Exchange version needs.
#pragma once

#include <cstdint>
#include <memory>

#include "appdetect/exchange_configuration.h"
#include "appdetect/exchange_version.h"
#include "appdetect/validation.h"
#include "appdetect/version.h"
#include "foundation/optional.h"

namespace MsExchange {

// Codes of the Exchange prerequisites (module 0x5B).
inline constexpr uint32_t kUnsupportedExchangeVersion = 0x5B0008;
inline constexpr uint32_t kMailboxRoleNotInstalled = 0x5B000C;
inline constexpr uint32_t kExchangeNotInstalled = 0x5B0020;
inline constexpr uint32_t kExchange2013Cu1NotInstalled = 0x5B007C;
inline constexpr uint32_t kExchangeInstallationInvalid = 0x5B089C;
inline constexpr uint32_t kPowerShellMissingOrCorrupted = 0x5B08BD;
inline constexpr uint32_t kPowerShellVersionUnsupported = 0x5B08C3;

// The .NET run time of the COM PowerShell adapter: 2.0 for Exchange 2007,
// 3.5 for 2010, 4.0 for 2013, 2016 and 2019; another code throws 0x5B0008.
AppBackup::Version GetComPsAdapterRuntimeVersion(MsExchangeBackup::ExchangeVersion version);

}  // namespace MsExchange

namespace Exchange::Diagnostics::Impl {

// An AND validation: the installation (0x5B089C over 0x5B0020 when no
// supported Exchange is installed, over 0x5B000C without the mailbox role),
// then on Exchange 2013 the mailbox role's "ConfiguredVersion" of at least
// 15.0.620.29 (0x5B007C over the registry validator's error). Both members
// throw their failure.
std::unique_ptr<AppBackup::Diagnostics::Validation> CreateInstallationValidator(
    MsExchangeBackup::ExchangeVersion version, const Core::Optional<bool>& mailboxRoleInstalled);
// The same over the record's release and mailbox-role flag, copied now.
std::unique_ptr<AppBackup::Diagnostics::Validation> CreateInstallationValidator(
    const MsExchangeBackup::ExchangeServerConfiguration& configuration);

// The .NET run time of the adapter for the Exchange version is installed;
// otherwise 0x5B08BD over the .NET error. Codes below Exchange 2007 need
// nothing; codes above 2019 throw 0x5B0008.
std::unique_ptr<AppBackup::Diagnostics::Validator> CreatePowerShellValidator(
    MsExchangeBackup::ExchangeVersion version);

// PowerShell 1 or 3 is installed ("Install" = 1, either registry view), else
// 0x5B08BD; and one of their engines' "PowerShellVersion" is at least
// `minimum`, else 0x5B08C3 naming it. Each member's failure is logged as a
// WARNING when no member succeeds.
std::unique_ptr<AppBackup::Diagnostics::Validator> CreatePowerShellVersionValidator(
    const AppBackup::Version& minimum);

// PowerShell 2.0 and the .NET Framework 3.5, both throwing their failure.
std::unique_ptr<AppBackup::Diagnostics::Validation> CreatePowerShellEnvironmentValidation();

}  // namespace Exchange::Diagnostics::Impl
