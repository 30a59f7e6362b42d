// The MSI installation operation and the list of them.
#include "logic/msi_installation.h"

#include <algorithm>
#include <utility>

#include "domain/component_expert.h"
#include "domain/path_functions.h"
#include "domain/specification.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logging/log.h"
#include "logic/installation_result_handlers.h"
#include "logic/log_directory.h"
#include "logic/msi_properties_generators_factory.h"
#include "logic/power_management.h"
#include "packages/package.h"
#include "unit_names.h"

namespace {

using VexaInstaller::UnitNames::kInstallationFilesUnit;
constexpr char kCacheDirectoryField[] = "settings.cacheDirectory";
constexpr wchar_t kHiddenProperties[] = L"MsiHiddenProperties";
constexpr int32_t kModeNone = EnterpriseInstaller::InstallationMode::None;
constexpr int32_t kModeUninstall = EnterpriseInstaller::InstallationMode::Uninstall;

[[noreturn]] void ThrowInternal(const Common::ErrorLocation& location)
{
    throw Common::Error(location, EnterpriseInstaller::ErrorCode::Internal,
                        Common::GetMessageText(Msg::kInternalError));
}

// A service the logic must have been given before installations run; its
// absence is the program's fault, reported as the internal error rather
// than a crash.
template <class Service>
std::shared_ptr<Service> Required(std::shared_ptr<Service> service, const Common::ErrorLocation& location)
{
    // Returning the pointer by value lets callers check a service and use it in one expression, as
    // Execute does with the installation mode service.
    if (!service)
        ThrowInternal(location);
    return service;
}

}  // namespace

// Modes without a case of their own, None included, fall to the default, so a package that Execute
// skips is still logged as "Installing".
std::wstring VexaInstaller::GetInstallationModeText(int32_t mode)
{
    switch (mode) {
    case EnterpriseInstaller::InstallationMode::Repair: return Common::GetMessageText(Msg::kInstallationModeRepairing);
    case EnterpriseInstaller::InstallationMode::Modify: return Common::GetMessageText(Msg::kInstallationModeModifying);
    case EnterpriseInstaller::InstallationMode::Update: return Common::GetMessageText(Msg::kInstallationModeUpdating);
    case EnterpriseInstaller::InstallationMode::Uninstall:
        return Common::GetMessageText(Msg::kInstallationModeUninstalling);
    default: return Common::GetMessageText(Msg::kInstallationModeInstalling);
    }
}

// progress is not owned and must stay alive while the operation runs. It may be null, in which
// case Execute puts a NullProgressCallback in its place.
VexaInstaller::InstallMsiOperation::InstallMsiOperation(
    std::shared_ptr<InstallerLogicBase> logic, std::wstring packageName, std::wstring packagePath,
    EnterpriseInstaller::ProgressCallback* progress, std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancel)
    : logic_(std::move(logic)),
      packageName_(std::move(packageName)),
      packagePath_(std::move(packagePath)),
      progress_(progress),
      messages_(std::move(messages)),
      cancel_(std::move(cancel))
{
}

// Runs the generators for the package and, if a property is marked hidden, extends
// MsiHiddenProperties with the hidden names not listed there yet. With the package's list
// AGENT_SECRET and the hidden properties AGENT_SECRET and ACCOUNT_TOKEN, the line ends in
// MsiHiddenProperties="AGENT_SECRET;ACCOUNT_TOKEN".
std::wstring VexaInstaller::InstallMsiOperation::GenerateCommandLine(const std::wstring& packageName)
{
    const EnterpriseInstaller::MsiPropertiesGeneratorsFactoryPtr factory =
        EnterpriseInstaller::CreateMsiPropertiesGeneratorsFactory(EnterpriseInstaller::kMsiPropertiesForInstallation,
                                                                  logic_);
    const EnterpriseInstaller::SpecificationPtr specification = Required(logic_->GetSpecification(), COMMON_LOCATION);
    EnterpriseInstaller::MsiProperties properties =
        EnterpriseInstaller::GenerateMsiProperties(*factory, *specification, packageName);

    // The Windows Installer writes every property given to it (the command
    // line and the final values) into its verbose log unless
    // MsiHiddenProperties names it. A value given here replaces the
    // package's own list, so that list is kept in front.
    if (std::none_of(properties.begin(), properties.end(), [](const auto& property) { return property.hidden; }))
        return EnterpriseInstaller::FormatMsiCommandLine(properties);
    auto given = std::find_if(properties.begin(), properties.end(),
                              [](const auto& property) { return property.name == kHiddenProperties; });
    // A list that a generator gave wins over the package's own. With neither, value stays empty
    // and the list starts with the first hidden name.
    std::wstring value;
    if (given != properties.end()) {
        value = given->value;
    } else if (const auto repository = logic_->GetPackageRepository()) {
        if (const auto package = repository->GetPackage(packageName); package && package->HasProperty(kHiddenProperties))
            value = package->GetPropertyValue(kHiddenProperties);
    }
    // The semicolons on both sides make the search match whole entries: in ;AGENT_SECRET; the name
    // SECRET is not found as ;SECRET; and so is added to the list.
    const std::wstring bounded = L";" + value + L";";
    for (const auto& property : properties) {
        if (!property.hidden || property.name == kHiddenProperties ||
            bounded.find(L";" + property.name + L";") != std::wstring::npos)
            continue;
        value += (value.empty() ? L"" : L";") + property.name;
    }
    // given points into properties, so it must not be used after something is appended;
    // emplace_back runs only in the branch where no entry was found.
    if (given != properties.end())
        given->value = value;
    else
        properties.emplace_back(kHiddenProperties, value, false);
    return EnterpriseInstaller::FormatMsiCommandLine(properties);
}

// Finds the mode, generates the command line, sets up the control, installs and hands the Windows
// Installer's code to the result handler. A missing service or log folder throws before the
// installation starts.
void VexaInstaller::InstallMsiOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    Common::LogInfoFormat1Wide(nullptr, "package: '{0}'.", packageName_);
    Common::LogInfoFormat1Wide(nullptr, "package path: '{0}'.", packagePath_);
    const int32_t mode = Required(logic_->GetComponentInstallationModeService(), COMMON_LOCATION)
                             ->GetInstallationMode(packageName_);
    const std::wstring modeText = GetInstallationModeText(mode);
    Common::LogInfoFormat1Wide(nullptr, "installation mode: '{0}'.", modeText);
    // Returning here comes before the log path, the generators and the control, so a skipped
    // package leaves no MSI log, shows no stage and does not disturb the power management.
    if (mode == kModeNone) {
        Common::LogInfoText(nullptr, "Nothing to install from this package. Skipped.");
        return;
    }

    const std::shared_ptr<PowerManagement> power = Required(logic_->GetPowerManagement(), COMMON_LOCATION);
    // This guard lives until Execute ends, by return or by exception, whereas the restart guard
    // further down covers just the call to Install.
    SleepGuard awake(power);
    // A package path ending in engine.msi gives engine.msi.log in the log folder, so two
    // operations on equally named packages share one log path.
    const std::wstring logPath = EnterpriseInstaller::AppendPath(
        GetLogDirectory(), EnterpriseInstaller::GetFileName(packagePath_) + L".log");
    Common::LogInfoFormat1Wide(nullptr, "log file path: '{0}'.", logPath);
    Common::LogInfoText(nullptr, "Generating properties...");
    const std::wstring commandLine = GenerateCommandLine(packageName_);

    // Declared so that the control (whose handler points at the adapter) goes
    // first, then the handler, then the adapter.
    EnterpriseInstaller::NullProgressCallback noProgress;
    // noProgress is declared before the adapter and so outlives it, which keeps the adapter's
    // pointer valid when the operation was given no progress callback.
    auto adapter = std::make_unique<EnterpriseInstaller::Msi::MsiInstallProgressAdapter>(
        progress_ != nullptr ? progress_ : &noProgress, modeText,
        Common::GetMessageText(Msg::kInstallationRollingBack));
    // Uninstalling has its own failure text; installing, repairing, modifying and updating share
    // the other one.
    auto result = std::make_shared<MsiInstallationResultHandler>(Common::GetMessageText(
        mode == kModeUninstall ? Msg::kResultUninstallFailed : Msg::kResultInstallFailed));
    auto control = std::make_unique<EnterpriseInstaller::Msi::InstallationControlImpl>();
    // cancelEvent_ is a member passed by address, not created here, so a Cancel that came before
    // Execute is already visible to the control when the run begins.
    control->Begin(result, adapter.get(), messages_, cancel_, &cancelEvent_);
    control->EnableLog(logPath);
    Common::LogInfoText(nullptr, "Running msi...");
    uint32_t code = 0;
    {
        // The inner block releases the restart guard as soon as Install returns or throws, so a
        // restart is no longer held off while the result is handled.
        RebootGuard noRestart(power, Common::GetMessageText(Msg::kInstallationInProgress));
        code = control->Install(packagePath_, commandLine);
    }
    Common::LogInfoFormat1Wide(nullptr, "result: '{0}'.", std::to_wstring(code));
    result->OnOperationFinished(EnterpriseInstaller::GetFileName(packagePath_), static_cast<int32_t>(code));
}

// Sets the event and returns without waiting for the run to end, so it can be called from inside
// the run's own progress callback.
void VexaInstaller::InstallMsiOperation::Cancel()
{
    cancelEvent_.Set();
}

// Builds one operation per package in the repository's order and runs none of them. The operations
// share the same raw progress pointer, which must outlive their runs.
std::vector<std::shared_ptr<EnterpriseInstaller::Operation>> VexaInstaller::CreateInstallMsiOperations(
    std::shared_ptr<InstallerLogicBase> logic, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancel)
{
    const EnterpriseInstaller::SpecificationPtr specification = Required(logic->GetSpecification(), COMMON_LOCATION);
    // Read before the package repository is asked for, so a missing cache folder setting is
    // reported as such and no operation is created.
    const std::wstring cacheDirectory =
        specification->Get(kInstallationFilesUnit)->GetProperty(kCacheDirectoryField);
    std::vector<std::shared_ptr<EnterpriseInstaller::Operation>> operations;
    for (const auto& package : Required(logic->GetPackageRepository(), COMMON_LOCATION)->GetPackages()) {
        // The package's name is also its file name: with the cache folder C:\cache, engine.msi is
        // taken from C:\cache\engine.msi.
        const std::wstring name = package->GetName();
        operations.push_back(std::make_shared<InstallMsiOperation>(
            logic, name, EnterpriseInstaller::AppendPath(cacheDirectory, name), progress, messages, cancel));
    }
    return operations;
}

// A controller without a wizard accepts the call and does nothing, so a run needs no button to
// talk to.
void VexaInstaller::InstallationCancelController::EnableCancel(bool enable)
{
    if (wizard_ != nullptr)
        wizard_->EnableCancel(enable);
}
