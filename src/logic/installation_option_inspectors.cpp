/*
 * Looks for reasons to stop or warn before an installation: a mandatory component that is missing
 * or disabled, no SHA-2 support, too little space for an upgrade, server certificates on Windows
 * XP and 2003, and unavailable ports. The Examine methods share one pattern: return silently when
 * the check does not apply or passes, otherwise send a single message through Report. A service
 * that is needed but null is no message; Required throws an internal error that leaves Examine and
 * is for the caller to handle. RegisterLogicInspectorMakers ties inspector names to functions that
 * build them from a context, so it has to run before those names are looked up.
 */
#include "logic/installation_option_inspectors.h"

#include "domain/generic_inspectors.h"

#include <string>
#include <utility>
#include <vector>

#include "domain/selection.h"
#include "domain/windows_facts.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/byte_size.h"
#include "logic/edition_makers.h"
#include "logic/error_codes.h"
#include "logic/installation_settings.h"
#include "logic/launch_checks.h"
#include "packages/file_signature.h"
#include "packages/web_installation_files.h"
#include "system/windows_version.h"

namespace {

constexpr wchar_t kIntermediateSettingsUnit[] = L"intermediateSettings";
constexpr wchar_t kRegistrationUnit[] = L"registration";
constexpr wchar_t kAgentCoreUnit[] = L"agentCore";
constexpr char kSkipSha2Check[] = "skipSha2KbCheck";
constexpr char kRegistrationAddress[] = "settings.address";
constexpr int32_t kPresentAfterInstallation = 2;

void Report(EnterpriseInstaller::MessageConsumer& consumer, int32_t severity, std::wstring text)
{
    consumer.Consume(EnterpriseInstaller::Message{severity, std::move(text)});
}

// Returns a reference into the object the pointer owns, so the pointer has to outlive its use; the
// inspectors pass their own members. Call it before the first use of a service, as a null one
// would otherwise be dereferenced.
template <class T>
T& Required(const std::shared_ptr<T>& service)
{
    if (!service)
        throw Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
    return *service;
}

// The certificate test of one address: false only when a server was reached
// and its certificate could not be verified.
bool IsCertificateTrusted(const std::wstring& address)
{
    try {
        EnterpriseInstaller::CheckCertificate check(Core::ConvertToUtf8(address));
        return check.IsTrusted();
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
        return true;
    }
}

}  // namespace

EnterpriseInstaller::MandatoryComponentInspector::MandatoryComponentInspector(SpecificationPtr specification,
                                                                              std::wstring componentId)
    : specification_(std::move(specification)), componentId_(std::move(componentId))
{
}

void EnterpriseInstaller::MandatoryComponentInspector::Examine(MessageConsumer& consumer)
{
    // An empty ID means that no component is mandatory. It is tested first, so in that case even a
    // null specification does no harm.
    if (componentId_.empty())
        return;
    // Also guards the next line, which hands the same pointer to CreateSelection without a test of
    // its own.
    const SpecificationUnitPtr unit = Required(specification_).Find(componentId_);
    const SelectionPtr selection = CreateSelection(specification_);
    if (!unit) {
        Report(consumer, MessageSeverity::Blocking,
               Common::Format(Common::GetMessageText(Msg::kMandatoryComponentMissing), {componentId_}));
        return;
    }
    std::wstring reason;
    // A disabled unit counts only if it could be selected at all. IsDisabled is called last and
    // fills reason, which then becomes the message as it stands.
    if (selection->IsSelectable(unit) && selection->IsDisabled(unit, &reason))
        Report(consumer, MessageSeverity::Blocking, reason);
}

EnterpriseInstaller::Sha2SupportInspector::Sha2SupportInspector(SpecificationPtr specification)
    : specification_(std::move(specification))
{
}

void EnterpriseInstaller::Sha2SupportInspector::Examine(MessageConsumer& consumer)
{
    const SpecificationUnitPtr unit = Required(specification_).Find(kIntermediateSettingsUnit);
    if (!unit)
        return;
    // HasProperty comes first so that the value is read only when it exists. Only the exact text
    // "1" skips the check; an empty value does not.
    if (unit->HasProperty(kSkipSha2Check) && unit->GetProperty(kSkipSha2Check) == L"1")
        return;
    try {
        // Reports its result by throwing: a normal return means there is nothing to say. Catching
        // the error here turns it into a blocking message, so the inspectors that follow still get
        // their turn.
        Sha2Support::CheckKbInstalled();
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
        Report(consumer, MessageSeverity::Blocking, error.GetDescription());
    }
}

EnterpriseInstaller::DiskUsageInspector::DiskUsageInspector(
    std::shared_ptr<VexaInstaller::DiskUsageManagement> diskUsage, ProductExpertPtr productExpert)
    : diskUsage_(std::move(diskUsage)), productExpert_(std::move(productExpert))
{
}

void EnterpriseInstaller::DiskUsageInspector::Examine(MessageConsumer& consumer)
{
    // Fetched before the product expert, which is asked for only once space is short. With enough
    // space a missing expert goes unnoticed.
    VexaInstaller::DiskUsageManagement& diskUsage = Required(diskUsage_);
    if (diskUsage.IsEnoughSpace())
        return;
    // For a first installation the lack of space is not reported here.
    if (!Required(productExpert_).IsUpgrade())
        return;
    std::wstring text = Common::GetMessageText(Msg::kNotEnoughFreeSpace);
    // A drive's free space is not looked at, so one with enough room is listed too if it has a
    // need. Drive C with 2147483648 bytes adds the line "2 GB required on C:"; the drive comes as
    // "C" and the colon from the catalogue text.
    for (const VexaInstaller::DriveUsage& drive : diskUsage.GetDiskUsage()) {
        if (drive.required == 0)
            continue;
        text += L"\n";
        text += Common::Format(Common::GetMessageText(Msg::kSpaceRequiredOnDrive),
                               {VexaInstaller::FormatByteSize(static_cast<int64_t>(drive.required)), drive.drive});
    }
    Report(consumer, MessageSeverity::Blocking, text);
}

EnterpriseInstaller::WinXPCertificatesInspector::WinXPCertificatesInspector(SpecificationPtr specification)
    : specification_(std::move(specification))
{
}

void EnterpriseInstaller::WinXPCertificatesInspector::Examine(MessageConsumer& consumer)
{
    // Comes before the two tests below because they contact servers, which other versions of
    // Windows are thus spared.
    if (!InstSupp::WindowsDiscovering::IsWindowsXpOr2003())
        return;
    // The download server is tried only after the registration server has passed. One message
    // covers both, so the log lines with the addresses tell which one was tested last.
    if (CheckRegistrationServerCertificate() && CheckDownloadServerCertificate())
        return;
    Report(consumer, MessageSeverity::Blocking, Common::GetMessageText(Msg::kCertificateMissing));
}

bool EnterpriseInstaller::WinXPCertificatesInspector::CheckRegistrationServerCertificate()
{
    const SpecificationUnitPtr unit = Required(specification_).Find(kRegistrationUnit);
    // No registration unit, or an empty address further down, means there is no server to test,
    // and that counts as passed.
    if (!unit)
        return true;
    const std::wstring address = unit->GetProperty(kRegistrationAddress);
    Common::LogInfoFormat1Wide(nullptr, "registration url: '{0}'.", address);
    if (address.empty())
        return true;
    return IsCertificateTrusted(address);
}

bool EnterpriseInstaller::WinXPCertificatesInspector::CheckDownloadServerCertificate()
{
    // The template is filled with the installer's own version and the system's bitness, so the
    // address tested is the one that belongs to this installer and machine.
    const std::wstring address =
        ExpandUrlTemplate(GetWebInstallationFilesUrl(), Common::FromUtf8String(GetInstallerVersion()),
                          Common::FromUtf8String(GetSystemBitness()));
    Common::LogInfoFormat1Wide(nullptr, "cdn url: '{0}'.", address);
    return IsCertificateTrusted(address);
}

VexaInstaller::MspPortsInspector::MspPortsInspector(
    std::shared_ptr<UlvoManagement> ulvoManagement, EnterpriseInstaller::SpecificationPtr specification,
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> componentExpert)
    : ulvoManagement_(std::move(ulvoManagement)),
      specification_(std::move(specification)),
      componentExpert_(std::move(componentExpert))
{
}

void VexaInstaller::MspPortsInspector::Examine(EnterpriseInstaller::MessageConsumer& consumer)
{
    const EnterpriseInstaller::SpecificationUnitPtr unit = Required(specification_).Find(kAgentCoreUnit);
    if (!unit)
        return;
    // The ports matter only if the agent core will be on the machine after the installation, so
    // they are not queried for any other result.
    if (Required(componentExpert_).GetResultState(unit) != kPresentAfterInstallation)
        return;
    const std::vector<std::string> ports = Required(ulvoManagement_).GetUnavailablePorts();
    if (ports.empty())
        return;
    std::wstring text = Common::GetMessageText(Msg::kPortsUnavailable);
    for (const std::string& port : ports)
        text += L"\n" + Common::FromUtf8String(port);
    // A warning, unlike the other messages in these inspectors: LogIssuesConsumer does not keep
    // it, so it does not block a console installation.
    Report(consumer, EnterpriseInstaller::MessageSeverity::Warning, text);
}

// The functions capture nothing and take their services from the context when an inspector is
// made, so registering needs no service to exist yet. A null service shows up only later, when
// Examine asks for it.
void VexaInstaller::RegisterLogicInspectorMakers()
{
    RegisterInspectorMaker("WinXPCertificatesInspector", [](const InspectorContext& context) {
        return std::make_unique<EnterpriseInstaller::WinXPCertificatesInspector>(context.specification);
    });
    RegisterInspectorMaker("MspPortsInspector", [](const InspectorContext& context) {
        return std::make_unique<MspPortsInspector>(context.ulvoManagement, context.specification,
                                                   context.componentExpert);
    });
    RegisterInspectorMaker("WmiServiceInspector", [](const InspectorContext& context) {
        return std::make_unique<EnterpriseInstaller::WmiServiceInspector>(context.specification);
    });
    // The context stays unnamed because this inspector takes nothing from it; the same goes for
    // the next one.
    RegisterInspectorMaker("Windows7Sp1Inspector", [](const InspectorContext&) {
        return std::make_unique<EnterpriseInstaller::Windows7Sp1Inspector>();
    });
    RegisterInspectorMaker("HyperVInspector", [](const InspectorContext&) {
        return std::make_unique<EnterpriseInstaller::HyperVInspector>();
    });
}
