/*
 * Checks the machine and the planned run and reports obstacles and hints as messages with a
 * severity. Each inspector does its work in Examine, which hands messages to the consumer and
 * stays silent when there is nothing to say. A condition that forbids the installation is thus a
 * blocking message, whereas a Windows Installer version that cannot be read is thrown as an error.
 * The two product checks start from the packages of the repository, ask the machine for products
 * by upgrade code and list what they find in one message.
 */
#include "domain/generic_inspectors.h"

#include <set>
#include <utility>
#include <vector>

#include <msi.h>

#include "domain/selection.h"
#include "domain/unit_filters.h"
#include "domain/windows_facts.h"
#include "domain_error.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "system/accounts.h"
#include "system/system_utils.h"
#include "system/windows_version.h"

namespace {

using EnterpriseInstaller::Message;
using EnterpriseInstaller::MessageConsumer;
using EnterpriseInstaller::MessageSeverity;

void Report(MessageConsumer& consumer, int32_t severity, std::wstring text)
{
    consumer.Consume(Message{severity, std::move(text)});
}

std::wstring Text(Common::MessageKey key)
{
    return Common::GetMessageText(key);
}

// The wizard's link markup.
std::wstring Link(const std::wstring& address, const std::wstring& caption)
{
    return L"<url=\"" + address + L"\">" + caption + L"</url>";
}

// The version text of a product as it was read (narrow text of the system's
// code page, which for a version is plain ASCII).
std::wstring VersionText(const Common::Version& version)
{
    return Common::WidenBytes(version.GetText());
}

// The Windows code comes in as an argument because fetching the message text could overwrite the
// thread's last error, and because MsiGetFileVersionW returns its status instead of setting that
// error.
[[noreturn]] void ThrowMsiVersionUnavailable(const Common::ErrorLocation& location, DWORD windowsError)
{
    Common::Error error(location, EnterpriseInstaller::ErrorCode::MsiVersionUnavailable,
                        Text(Msg::kMsiVersionUnavailable));
    error.AddWindowsError(static_cast<int32_t>(windowsError));
    throw error;
}

// Products compared by object: a machine that caches hands out one object
// per product, so a product found through two packages is listed once.
using ProductSet = std::set<EnterpriseInstaller::System::ProductPtr>;

}  // namespace

void EnterpriseInstaller::AdminPermissionsInspector::Examine(MessageConsumer& consumer)
{
    if (!Windows::IsAdministrator())
        Report(consumer, MessageSeverity::Blocking, Text(Msg::kAdminPermissionsRequired));
}

void EnterpriseInstaller::CheckBitnessInspector::Examine(MessageConsumer& consumer)
{
    // True for a 32-bit program on 64-bit Windows. The opposite mismatch needs no check, since a
    // 64-bit program does not start on 32-bit Windows.
    if (Windows::IsWow64Process())
        Report(consumer, MessageSeverity::Blocking, Text(Msg::kSetupBitnessMismatch));
}

void EnterpriseInstaller::MsiVersionInspector::Examine(MessageConsumer& consumer)
{
    std::vector<wchar_t> directory(MAX_PATH + 1);
    UINT length = ::GetSystemDirectoryW(directory.data(), static_cast<UINT>(directory.size()));
    if (length == 0)
        ThrowMsiVersionUnavailable(COMMON_LOCATION, ::GetLastError());
    // On success the result is the length without the terminator; when the buffer is too small it
    // is the size needed including the terminator. With 261 characters, 260 means the path fitted,
    // while 300 asks for a buffer of 300, and the second call then returns 299. That is why the
    // check after the resize refuses a length equal to the buffer size.
    if (length > directory.size()) {
        directory.resize(length);
        length = ::GetSystemDirectoryW(directory.data(), static_cast<UINT>(directory.size()));
        if (length == 0 || length >= directory.size())
            ThrowMsiVersionUnavailable(COMMON_LOCATION, ::GetLastError());
    }
    std::wstring path(directory.data(), length);
    // The system directory has a trailing backslash only when it is a root directory, so one is
    // added where needed.
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    path += L"msi.dll";

    wchar_t version[MAX_PATH + 1] = {};
    // Goes in as the capacity in characters, with room for the terminator.
    DWORD size = MAX_PATH + 1;
    const UINT status = ::MsiGetFileVersionW(path.c_str(), version, &size, nullptr, nullptr);
    if (status != ERROR_SUCCESS)
        ThrowMsiVersionUnavailable(COMMON_LOCATION, status);
    if (Common::Version(std::wstring(version)).Compare(Common::Version(3, 1, 0, 0)) < 0)
        Report(consumer, MessageSeverity::Blocking, Text(Msg::kMsiVersionTooOld));
}

void EnterpriseInstaller::SystemVersionInspector::Examine(MessageConsumer& consumer)
{
    namespace Discovering = InstSupp::WindowsDiscovering;
    // The third number is the service pack: 5.1 with service pack 2 is refused, with service pack
    // 3 it passes.
    if (Discovering::IsVersionBelow(InstSupp::WindowsVersion{5, 1, 3, 0}))
        Report(consumer, MessageSeverity::Blocking, Text(Msg::kUnsupportedWindowsVersion));
    // Vista lies above that lower bound, so it has to be refused by a check of its own.
    if (Discovering::IsWindowsVista())
        Report(consumer, MessageSeverity::Blocking, Text(Msg::kWindowsVistaNotSupported));
}

void EnterpriseInstaller::CheckKb940349Inspector::Examine(MessageConsumer& consumer)
{
    // The system is tested first, so the search for the update runs on Windows Server 2003 only.
    if (InstSupp::WindowsDiscovering::IsWindowsServer2003() && !InstSupp::IsKbInstalled(L"KB940349"))
        Report(consumer, MessageSeverity::Warning, Text(Msg::kKb940349Missing));
}

EnterpriseInstaller::DetectDowngradeInspector::DetectDowngradeInspector(
    std::shared_ptr<Msi::PackageRepository> repository, System::MachinePtr machine)
    : repository_(std::move(repository)), machine_(std::move(machine))
{
}

void EnterpriseInstaller::DetectDowngradeInspector::Examine(MessageConsumer& consumer)
{
    ProductSet newer;
    // The set sorts by object address, which changes from run to run, so the text is built from
    // this list instead.
    std::vector<System::ProductPtr> order;  // the set's members as found, for a stable message
    for (const auto& package : repository_->GetPackages()) {
        const std::wstring upgradeCode = package->GetPropertyValue(L"UpgradeCode");
        const Common::Version version = package->GetProductVersion();
        // No filter: related products of any version come back, and the comparison below picks out
        // the newer ones.
        const auto products = machine_->GetRelatedProducts(upgradeCode, nullptr);
        for (; products->IsValid(); products->Next()) {
            const auto product = products->Value();
            // Strictly newer: against a package of version 2.0.0, an installed 3.0.0 is listed,
            // while 2.0.0 and 1.0.0 are not. The insertion runs only for a newer product, so the
            // set being empty means there is no downgrade.
            if (product->GetVersion().Compare(version) > 0 && newer.insert(product).second)
                order.push_back(product);
        }
    }
    if (newer.empty())
        return;
    std::wstring text = Text(Msg::kNewerVersionsDetected) + L"\n\n";
    for (const auto& product : order)
        text += Common::Format(L"{0} {1}\n", {product->GetName(), VersionText(product->GetVersion())});
    Report(consumer, MessageSeverity::Blocking, std::move(text));
}

EnterpriseInstaller::RestrictedProductsInspector::RestrictedProductsInspector(
    std::wstring productName, std::shared_ptr<Msi::PackageRepository> repository, System::MachinePtr machine)
    : productName_(std::move(productName)), repository_(std::move(repository)), machine_(std::move(machine))
{
}

void EnterpriseInstaller::RestrictedProductsInspector::Examine(MessageConsumer& consumer)
{
    if (IsRestrictedProductsCheckIgnored())
        return;
    ProductSet found;
    std::vector<System::ProductPtr> order;
    for (const auto& package : repository_->GetPackages()) {
        // Chains the matches of one package's rows, so that they can be walked as a single
        // sequence.
        InstSupp::MultiIterator<System::ProductPtr> products;
        const auto rows = package->GetRestrictedProducts();
        for (; rows->IsValid(); rows->Next()) {
            const Msi::RestrictedProduct row = rows->Value();
            // Here the version range of the row goes along as a filter, unlike in the downgrade
            // check, so what comes back is already a match.
            std::shared_ptr<System::ProductIterator> related = machine_->GetRelatedProducts(
                row.UpgradeCode, std::make_shared<System::ProductVersionFilter>(row.VersionMin, row.VersionMax));
            if (related->IsValid())
                products.Add(std::move(related));
        }
        for (; products.IsValid(); products.Next()) {
            const auto product = products.Value();
            // Two rows or two packages can match the same product; the result of the insertion
            // keeps it from being listed twice.
            if (found.insert(product).second)
                order.push_back(product);
        }
    }
    if (found.empty())
        return;
    std::wstring text = Text(Msg::kRestrictedProductsFound);
    for (const auto& product : order)
        text += Detail::CatalogueText(Msg::kRestrictedProductLine, product->GetName(), VersionText(product->GetVersion()));
    text += Detail::CatalogueText(Msg::kRestrictedProductsAdvice, productName_);
    text += Link(kConflictingSoftwareArticle, Text(Msg::kKbArticleCaption)) + L".";
    Report(consumer, MessageSeverity::Blocking, std::move(text));
}

EnterpriseInstaller::EmptyInstallationInspector::EmptyInstallationInspector(
    std::shared_ptr<Msi::PackageRepository> repository, InstallationModeServicePtr modes)
    : repository_(std::move(repository)), modes_(std::move(modes))
{
}

void EnterpriseInstaller::EmptyInstallationInspector::Examine(MessageConsumer& consumer)
{
    for (const auto& package : repository_->GetPackages()) {
        // One package with something to do is enough to stay silent. A repository without packages
        // falls through to the message as well.
        if (modes_->GetInstallationMode(package->GetName()) != InstallationMode::None)
            return;
    }
    Report(consumer, MessageSeverity::Blocking, Text(Msg::kNothingToInstall));
}

EnterpriseInstaller::TroskTempFolderInspector::TroskTempFolderInspector(SpecificationPtr specification)
    : specification_(std::move(specification))
{
}

void EnterpriseInstaller::TroskTempFolderInspector::Examine(MessageConsumer& consumer)
{
    const auto selection = CreateSelection(specification_);
    const auto unit = specification_->Find(L"agentForExchange");
    // Disabled is asked separately, because a disabled unit can still carry the selected state.
    if (!unit || selection->IsDisabled(unit) || !selection->IsSelected(unit))
        return;
    Report(consumer, MessageSeverity::Information,
           Text(Msg::kExchangeTemporaryStorageNote) +
               Link(kExchangeTemporaryFilesArticle, kExchangeTemporaryFilesArticle) + L".");
}

bool EnterpriseInstaller::IsHyperVInstalled()
{
    bool installed = false;
    const Common::Error error = IsHyperVRoleInstalled(installed);
    if (error) {
        // A question that fails counts as "not installed": the reason goes to the log, and
        // HyperVInspector then blocks the run. Whatever the call left in installed is not used.
        const std::string text = Common::ErrorToUtf8(error);
        LOG_WARNING(nullptr, "Cannot tell whether the Hyper-V role is installed:\n%s", text.c_str());
        return false;
    }
    return installed;
}

void EnterpriseInstaller::HyperVInspector::Examine(MessageConsumer& consumer)
{
    // Both conditions have to hold. A system that is not capable is refused before the role is
    // queried, so a recorded role does not help it.
    if (!IsHyperVCapableSystem() || !IsHyperVInstalled())
        Report(consumer, MessageSeverity::Blocking, Text(Msg::kHyperVRequired));
}
