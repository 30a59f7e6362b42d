/*
 * Builds the checks that decide whether an Exchange installation, and the PowerShell and .NET it
 * relies on, can be used. A check answers with an empty error when it passes, or with an error
 * whose causes run from the general finding down to the detail. The local classes judge values
 * handed to them or put registry and .NET validators together while they run; the factories at the
 * end wrap them, two of them into ordered validations that stop at the first failure. An Exchange
 * version with no known runtime is thrown as an error, not returned.
 */
#include "appdetect/exchange_validators.h"

#include <string>
#include <utility>

#include "appdetect/dotnet.h"
#include "appdetect/registry_validators.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"

namespace {

using AppBackup::Diagnostics::EHM_THROW;
using AppBackup::Diagnostics::Validator;

constexpr wchar_t kMailboxRoleKey[] = L"SOFTWARE\\Microsoft\\ExchangeServer\\v15\\MailboxRole";
// Versions are compared number by number, so 15.0.1497.2 counts as later than this one although
// its text sorts before it.
constexpr wchar_t kCu1Version[] = L"15.0.620.29";
// Windows PowerShell 1.0 and 2.0 register under key 1, later versions under key 3, so both keys
// have to be consulted.
constexpr wchar_t kPowerShell1Key[] = L"SOFTWARE\\Microsoft\\PowerShell\\1";
constexpr wchar_t kPowerShell3Key[] = L"SOFTWARE\\Microsoft\\PowerShell\\3";
constexpr wchar_t kPowerShell1EngineKey[] = L"SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine";
constexpr wchar_t kPowerShell3EngineKey[] = L"SOFTWARE\\Microsoft\\PowerShell\\3\\PowerShellEngine";

// The location is a parameter so that the error points at the check that failed and not at this
// helper.
Common::Error ExchangeReturnCode(const Common::ErrorLocation& location, uint32_t code, const std::wstring& text)
{
    return Common::MakeReturnCodeError(location, code, text.c_str());
}

// Shared by both PowerShell checks: one hangs the .NET failure below it as the cause, the other
// returns it when neither install flag is found.
Common::Error PowerShellMissingError()
{
    return ExchangeReturnCode(COMMON_LOCATION, MsExchange::kPowerShellMissingOrCorrupted,
                      Common::GetMessageText(Msg::kPowerShellMissingOrCorrupted));
}

// Judges only the two values it was given and reads no registry. A failure is always two records:
// the general installation error with the exact reason as its cause.
class InstallationValidator : public Validator {
public:
    InstallationValidator(MsExchangeBackup::ExchangeVersion version, Core::Optional<bool> mailboxRoleInstalled)
        : version_(version), mailboxRoleInstalled_(std::move(mailboxRoleInstalled))
    {
    }

    Common::Error Validate() override
    {
        // The version is tested first, so an unknown version is reported as such whatever the role
        // says. A role that was never determined counts as absent, and testing for it first keeps
        // Get() away from an empty optional.
        Common::Error reason;
        if (version_ == MsExchangeBackup::Unknown)
            reason = ExchangeReturnCode(COMMON_LOCATION, MsExchange::kExchangeNotInstalled,
                                Common::GetMessageText(Msg::kExchangeNotInstalledOrUnsupported));
        else if (!mailboxRoleInstalled_ || !mailboxRoleInstalled_.Get())
            reason = ExchangeReturnCode(COMMON_LOCATION, MsExchange::kMailboxRoleNotInstalled,
                                Common::GetMessageText(Msg::kMailboxRoleNotInstalled));
        if (!reason)
            return {};
        Common::Error error(COMMON_LOCATION, MsExchange::kExchangeInstallationInvalid,
                            Common::GetMessageText(Msg::kExchangeInstallationValidationFailed));
        error.SetCause(reason);
        return error;
    }

private:
    MsExchangeBackup::ExchangeVersion version_;
    Core::Optional<bool> mailboxRoleInstalled_;
};

// Looks at the .NET runtime that the given Exchange version calls for, not at PowerShell's own
// keys, and reports a shortfall as PowerShell missing or corrupted.
class PowerShellValidator : public Validator {
public:
    explicit PowerShellValidator(MsExchangeBackup::ExchangeVersion version) : version_(version) {}

    Common::Error Validate() override
    {
        // Codes below 2007, Unknown among them, pass here because the runtime lookup would throw
        // for them. A code above 2019 still reaches the lookup, so its exception leaves Validate.
        if (version_ < MsExchangeBackup::Exchange2007)
            return {};
        const AppBackup::Version runtime = MsExchange::GetComPsAdapterRuntimeVersion(version_);
        auto validation = AppBackup::Diagnostics::CreateAndValidation();
        validation->Add(AppBackup::Diagnostics::CreateDotNetVersionValidator(runtime), EHM_THROW);
        const Common::Error failure = validation->Validate();
        if (!failure)
            return {};
        // The .NET failure stays attached as the cause; without it the message would not show that
        // the runtime is what is lacking.
        Common::Error error = PowerShellMissingError();
        error.SetCause(failure);
        return error;
    }

private:
    MsExchangeBackup::ExchangeVersion version_;
};

// Works in two steps so that an absent PowerShell and one that is too old give different errors:
// first the install flags, then the engine versions.
class PowerShellVersionValidator : public Validator {
public:
    explicit PowerShellVersionValidator(const AppBackup::Version& minimum) : minimum_(minimum) {}

    Common::Error Validate() override
    {
        using namespace AppBackup::Diagnostics;
        // One key with Install set to 1 is enough. Only when both fail does the validation answer
        // with the error passed in here.
        auto installed = CreateOrValidation(PowerShellMissingError());
        installed->Add(CreateAnyPlatformDwordValidator(kPowerShell1Key, L"Install", 1, HKEY_LOCAL_MACHINE),
                       EHM_THROW);
        installed->Add(CreateAnyPlatformDwordValidator(kPowerShell3Key, L"Install", 1, HKEY_LOCAL_MACHINE),
                       EHM_THROW);
        const Common::Error missing = installed->Validate();
        if (missing)
            return missing;

        // The same text serves as the bound of the comparison and as the version named in the
        // message, for example 2.0.0.0.
        const std::wstring minimum = AppBackup::FormatVersion(minimum_);
        // Again either key will do: 1.0 under key 1 does not matter when key 3 holds 5.1.
        auto recent = CreateOrValidation(ExchangeReturnCode(
            COMMON_LOCATION, MsExchange::kPowerShellVersionUnsupported,
            Common::Format(Common::GetMessageText(Msg::kPowerShellVersionUnsupported), {minimum})));
        recent->Add(CreateAnyPlatformStringValidator(kPowerShell1EngineKey, L"PowerShellVersion", minimum,
                                                     &IsAtLeastVersion, HKEY_LOCAL_MACHINE),
                    EHM_THROW);
        recent->Add(CreateAnyPlatformStringValidator(kPowerShell3EngineKey, L"PowerShellVersion", minimum,
                                                     &IsAtLeastVersion, HKEY_LOCAL_MACHINE),
                    EHM_THROW);
        return recent->Validate();
    }

private:
    AppBackup::Version minimum_;
};

}  // namespace

// Expects a version from 2007 to 2019 and throws for anything else, Unknown included, so callers
// must filter out versions that need no runtime.
AppBackup::Version MsExchange::GetComPsAdapterRuntimeVersion(MsExchangeBackup::ExchangeVersion version)
{
    switch (version) {
    case MsExchangeBackup::Exchange2007: return {2, 0, 0, 0};
    case MsExchangeBackup::Exchange2010: return {3, 5, 0, 0};
    case MsExchangeBackup::Exchange2013:
    case MsExchangeBackup::Exchange2016:
    case MsExchangeBackup::Exchange2019: return {4, 0, 0, 0};
    default: break;
    }
    throw Common::Error(COMMON_LOCATION, kUnsupportedExchangeVersion,
                        Common::GetMessageText(Msg::kExchangeVersionUnsupported));
}

// The installation check goes in first, so a missing server or role is reported before the update
// is looked at.
std::unique_ptr<AppBackup::Diagnostics::Validation> Exchange::Diagnostics::Impl::CreateInstallationValidator(
    MsExchangeBackup::ExchangeVersion version, const Core::Optional<bool>& mailboxRoleInstalled)
{
    using namespace AppBackup::Diagnostics;
    auto validation = CreateAndValidation();
    validation->Add(std::make_shared<InstallationValidator>(version, mailboxRoleInstalled), EHM_THROW);
    // Only 2013 has this condition. 2016 and 2019 pass whatever ConfiguredVersion holds, even
    // 15.0.516.32.
    if (version == MsExchangeBackup::Exchange2013) {
        const Common::Error cu1(COMMON_LOCATION, MsExchange::kExchange2013Cu1NotInstalled,
                                Common::GetMessageText(Msg::kExchange2013Cu1NotInstalled));
        // The decorator puts the update error on top of the registry failure, so a missing key and
        // a low version share the first record and differ in the cause.
        validation->Add(std::make_shared<Detail::DecoratingWithErrorValidator>(
                            AppBackup::ObjectHolder<Validator>(CreateRegistryValueValidator(
                                kMailboxRoleKey, L"ConfiguredVersion", kCu1Version, &IsNotLowerVersion,
                                HKEY_LOCAL_MACHINE, 0)),
                            cu1),
                        EHM_THROW);
    }
    return validation;
}

std::unique_ptr<AppBackup::Diagnostics::Validation> Exchange::Diagnostics::Impl::CreateInstallationValidator(
    const MsExchangeBackup::ExchangeServerConfiguration& configuration)
{
    return CreateInstallationValidator(configuration.version, configuration.mailboxRoleInstalled);
}

// The version is not checked here; an unsupported one throws only when Validate is called.
std::unique_ptr<AppBackup::Diagnostics::Validator> Exchange::Diagnostics::Impl::CreatePowerShellValidator(
    MsExchangeBackup::ExchangeVersion version)
{
    return std::make_unique<PowerShellValidator>(version);
}

std::unique_ptr<AppBackup::Diagnostics::Validator> Exchange::Diagnostics::Impl::CreatePowerShellVersionValidator(
    const AppBackup::Version& minimum)
{
    return std::make_unique<PowerShellVersionValidator>(minimum);
}

// Takes no Exchange version, since it describes a machine without a server: PowerShell 2.0 or
// later, then .NET 3.5.
std::unique_ptr<AppBackup::Diagnostics::Validation>
Exchange::Diagnostics::Impl::CreatePowerShellEnvironmentValidation()
{
    using namespace AppBackup::Diagnostics;
    auto validation = CreateAndValidation();
    validation->Add(CreatePowerShellVersionValidator({2, 0, 0, 0}), EHM_THROW);
    validation->Add(CreateDotNetVersionValidator({3, 5, 0, 0}), EHM_THROW);
    return validation;
}
