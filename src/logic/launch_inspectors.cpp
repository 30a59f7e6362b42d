#include "logic/launch_checks.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "domain/common_app_data.h"
#include "domain/specification.h"
#include "files/dir.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "system/services.h"
#include "system/windows_version.h"

namespace {

using EnterpriseInstaller::Message;
using EnterpriseInstaller::MessageConsumer;
using EnterpriseInstaller::MessageSeverity;

void Block(MessageConsumer& consumer, std::wstring text)
{
    consumer.Consume(Message{MessageSeverity::Blocking, std::move(text)});
}

// The version record of the running Windows; throws when Windows cannot tell.
OSVERSIONINFOEXW WindowsVersion()
{
    return InstSupp::WindowsDiscovering::ProductType().Info();
}

// (major, minor, service pack) ordered as one number.
unsigned long long VersionKey(DWORD major, DWORD minor, DWORD servicePack)
{
    return (static_cast<unsigned long long>(major) << 32) | (static_cast<unsigned long long>(minor) << 16) | servicePack;
}

unsigned long long VersionKey(const OSVERSIONINFOEXW& info)
{
    return VersionKey(info.dwMajorVersion, info.dwMinorVersion, info.wServicePackMajor);
}

}  // namespace

void EnterpriseInstaller::ProgramDataPermissionsInspector::Examine(MessageConsumer& consumer)
{
    file_ptr<i_dir> directory(GetCommonAppDataDirectory());
    if (!IsCommonAppDataDirectoryAccessible(*directory))
        return;
    std::wstring owner;
    const ProgramDataFolderTrust trust = InspectProgramDataFolder(*directory, owner);
    const wchar_t* rawPath = directory->GetPath();
    const std::wstring path = rawPath != nullptr ? rawPath : L"";
    switch (trust) {
    case ProgramDataFolderTrust::Trusted:
        return;
    case ProgramDataFolderTrust::Link:
        Block(consumer, InstSupp::Format1(Common::GetMessageText(Msg::kProgramDataFolderIsLink), path));
        return;
    case ProgramDataFolderTrust::ForeignOwner:
        Block(consumer, InstSupp::Format1(Common::GetMessageText(Msg::kProgramDataFolderForeignOwner), path));
        return;
    }
}

EnterpriseInstaller::WmiServiceInspector::WmiServiceInspector(std::shared_ptr<Specification> specification)
    : specification_(std::move(specification))
{
}

void EnterpriseInstaller::WmiServiceInspector::Examine(MessageConsumer& consumer)
{
    const SpecificationUnitPtr unit = specification_ ? specification_->Find(L"intermediateSettings") : nullptr;
    if (!unit || !unit->HasProperty("wmiServiceState"))
        return;
    const std::wstring state = unit->GetProperty("wmiServiceState");
    if (!state.empty())
        Block(consumer, state);
}

void EnterpriseInstaller::Windows7Sp1Inspector::Examine(MessageConsumer& consumer)
{
    if (VersionKey(WindowsVersion()) < VersionKey(6, 1, 1))
        Block(consumer, Common::GetMessageText(Msg::kWindows7Sp1Required));
}

EnterpriseInstaller::FailClosedInspector::FailClosedInspector(std::shared_ptr<Inspector> inner)
    : inner_(std::move(inner))
{
    if (!inner_)
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
}

std::string EnterpriseInstaller::FailClosedInspector::GetName() const
{
    return inner_->GetName();
}

void EnterpriseInstaller::FailClosedInspector::Examine(MessageConsumer& consumer)
{
    try {
        inner_->Examine(consumer);
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
        Block(consumer, InstSupp::Format(Common::GetMessageText(Msg::kInspectorCouldNotCheck),
                                       Common::FromUtf8String(inner_->GetName()), error.GetDescription()));
    }
}

void VexaInstaller::RebootPendingInspector::Examine(EnterpriseInstaller::MessageConsumer& consumer)
{
    HKEY key = nullptr;
    LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\InstallReboot", 0,
                                     KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (status == ERROR_SUCCESS) {
        status = ::RegQueryValueExW(key, L"VaronelRebootNeeded0", nullptr, nullptr, nullptr, nullptr);
        ::RegCloseKey(key);
    }
    if (status == ERROR_FILE_NOT_FOUND)
        return;
    if (status != ERROR_SUCCESS) {
        // An unreadable marker proves nothing either way.
        Common::Error error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
        error.AddWindowsError(static_cast<int32_t>(status));
        throw error;
    }
    Block(consumer, Common::GetMessageText(Msg::kRebootPendingFromPreviousInstallation));
}

void VexaInstaller::ConcurrentInstallationInspector::Examine(EnterpriseInstaller::MessageConsumer& consumer)
{
    ServiceSupp::WindowsService service(L"msiserver");
    if (service.IsStopped())
        return;
    // A running Windows Installer service refuses the stop control only while
    // it executes an installation.
    if (service.AcceptsStop())
        return;
    Block(consumer, Common::GetMessageText(Msg::kConcurrentInstallationInProgress));
}
