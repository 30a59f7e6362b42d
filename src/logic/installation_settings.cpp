/*
 * Reads and writes the installer's settings as properties of specification units and works out the
 * defaults for those left empty. The settings classes keep a unit and no copies, so a value set
 * through one of them is seen by whoever reads the same unit next. Target folder, cache directory
 * and product language are filled in only where nothing was given, unless the caller forces the
 * target folder. Around this stand the checks that need the system: ESX credentials, free disk
 * space and who may change a folder.
 */
#include "logic/installation_settings.h"

#include <windows.h>

#include <shlobj.h>

#include <memory>
#include <vector>

#include "domain/common_app_data.h"
#include "domain/component_expert.h"
#include "domain/disk_usage.h"
#include "domain/path_functions.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/installer_logic.h"
#include "system/system_utils.h"
#include "vsphere/session_options.h"
#include "vsphere/vix_connection.h"
#include "foundation/unique_handle.h"
#include "unit_names.h"
#include "utf8_text.h"

using VexaInstaller::TextToUtf8;

namespace {

constexpr wchar_t kEsxUnit[] = L"agentForEsx";
constexpr char kEsxHost[] = "settings.esxServer.host";
constexpr char kEsxUser[] = "settings.esxServer.user";
constexpr char kEsxPassword[] = "settings.esxServer.password";
constexpr char kEsxThumbprint[] = "settings.esxServer.thumbprint";
using VexaInstaller::UnitNames::kProductUnit;
constexpr char kTargetDir[] = "settings.targetDir";
constexpr char kLanguage[] = "settings.language";
constexpr char kAntiTamperPassword[] = "settings.antiTamperPassword";
using VexaInstaller::UnitNames::kInstallationFilesUnit;
using VexaInstaller::UnitNames::kCacheDirectory;
constexpr char kCacheDirectoryLine[] = "cache directory: '{0}'.";
constexpr int32_t kToBeInstalled = 2;
constexpr DWORD kPathBuffer = 260;

// The location comes from the caller, so the error names the step that failed and not this helper.
Common::Error DefaultTargetDirError(const Common::ErrorLocation& location)
{
    return Common::Error(location, VexaInstaller::ErrorCode::DefaultTargetDirUnavailable,
                         Common::GetMessageText(Msg::kDefaultTargetDirUnavailable));
}

// Carries its own copies of the credentials, so later changes to the settings do not affect a
// running check. The cancel signal is shared with the session, which lets Cancel reach it from
// another thread while Execute is waiting.
class CheckESXServerCredentialsOperation : public EnterpriseInstaller::Operation {
public:
    CheckESXServerCredentialsOperation(std::wstring host, std::wstring user, std::wstring password,
                                       std::wstring thumbprint)
        : host_(std::move(host)), user_(std::move(user)), password_(std::move(password)),
          thumbprint_(std::move(thumbprint)), cancel_(std::make_shared<VirtualWareRaw::CancelSignal>())
    {
    }
    std::string GetName() const override { return "CheckESXServerCredentialsOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler&) override
    {
        // The error is held back until the signal has been looked at: a session that was broken
        // off may report an error of its own, and throwing that first would hide the cancellation.
        Common::Error error = VexaInstaller::CheckEsxCredentials(host_, user_, password_, thumbprint_, cancel_);
        // A check broken off is a cancelled batch, not a failed check.
        if (cancel_->IsCancelled())
            throw VexaInstaller::MakeCancelledError(COMMON_LOCATION);
        if (error)
            throw error;
    }
    // Comes from the thread that cancels the batch (the page closing): the
    // session sees it within a fraction of a second, whatever it waits for.
    void Cancel() override { cancel_->Cancel(); }

private:
    std::wstring host_;
    std::wstring user_;
    std::wstring password_;
    std::wstring thumbprint_;
    std::shared_ptr<VirtualWareRaw::CancelSignal> cancel_;
};

// The SID of the process's user, in a buffer the caller keeps.
std::vector<BYTE> CurrentUserSid()
{
    Common::UniqueKernelHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Put()))
        throw Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::Internal).AddWindowsError(::GetLastError());
    // The first call has no buffer and only asks for the size. It stays 0 when even that fails,
    // and the second call is then not made.
    DWORD size = 0;
    ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size == 0 ? 1 : size);
    const BOOL ok = size != 0 && ::GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size);
    // Saved before the token is closed, because closing a handle may change the last error.
    const DWORD error = ::GetLastError();
    token.Reset();
    if (!ok)
        throw Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::Internal).AddWindowsError(error);
    // The SID points into the local buffer, so its bytes are copied into a vector that can be
    // returned.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<BYTE> copy(::GetLengthSid(sid));
    ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

// Tells the accounts that do not count as others: the current user, the local system and the
// built-in Administrators group. SIDs are compared and not names, which differ between Windows
// languages. Another person's account is not matched merely for being a member of the group.
bool IsTrustedSid(PSID sid, PSID user)
{
    return ::EqualSid(sid, user) || ::IsWellKnownSid(sid, WinLocalSystemSid) ||
           ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

}  // namespace

// Find may give null when the specification has no ESX unit. The object stays usable: getters then
// return empty text, setters do nothing and IsRequired says no.
VexaInstaller::ESXServerSettingsImpl::ESXServerSettingsImpl(
    bool credentialsRequired, const EnterpriseInstaller::SpecificationPtr& specification,
    UpgradeStateQuery upgradeState)
    : credentialsRequired_(credentialsRequired), unit_(specification->Find(kEsxUnit)),
      upgradeState_(std::move(upgradeState))
{
}

VexaInstaller::ESXServerSettingsImpl::ESXServerSettingsImpl(
    bool credentialsRequired, const EnterpriseInstaller::SpecificationPtr& specification,
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> expert)
    : ESXServerSettingsImpl(credentialsRequired, specification,
                            [expert](const EnterpriseInstaller::SpecificationUnitPtr& unit) {
                                // The lambda shares ownership of the expert, so it lives as long
                                // as the query does.
                                return expert->GetUpgradeState(unit);
                            })
{
}

bool VexaInstaller::ESXServerSettingsImpl::IsRequired()
{
    // The state is asked for anew on each call, so a changed selection takes effect without a new
    // object.
    return unit_ != nullptr && upgradeState_ && upgradeState_(unit_) == kToBeInstalled;
}

// Complete means host, user and password are all filled or, where credentials are optional, that
// no host is given. A host without a password is incomplete in both modes, because a server that
// was begun has to be finished.
bool VexaInstaller::ESXServerSettingsImpl::IsComplete()
{
    const std::wstring host = GetHost();
    if (!host.empty() && !GetUser().empty() && !GetPassword().empty())
        return true;
    return !credentialsRequired_ && host.empty();
}

std::wstring VexaInstaller::ESXServerSettingsImpl::GetHost()
{
    return unit_ != nullptr ? unit_->GetProperty(kEsxHost) : std::wstring();
}

std::wstring VexaInstaller::ESXServerSettingsImpl::GetUser()
{
    return unit_ != nullptr ? unit_->GetProperty(kEsxUser) : std::wstring();
}

std::wstring VexaInstaller::ESXServerSettingsImpl::GetPassword()
{
    return unit_ != nullptr ? unit_->GetProperty(kEsxPassword) : std::wstring();
}

void VexaInstaller::ESXServerSettingsImpl::SetServer(const std::wstring& host, const std::wstring& user,
                                                     const std::wstring& password)
{
    if (unit_ == nullptr)
        return;
    unit_->SetProperty(kEsxHost, host);
    unit_->SetProperty(kEsxUser, user);
    unit_->SetProperty(kEsxPassword, password);
}

std::wstring VexaInstaller::ESXServerSettingsImpl::GetConfirmedThumbprint()
{
    // The property need not exist in the unit. Reading then gives empty text, and the setter below
    // leaves the unit without it.
    return unit_ != nullptr && unit_->HasProperty(kEsxThumbprint) ? unit_->GetProperty(kEsxThumbprint)
                                                                   : std::wstring();
}

void VexaInstaller::ESXServerSettingsImpl::SetConfirmedThumbprint(const std::wstring& thumbprint)
{
    if (unit_ != nullptr && unit_->HasProperty(kEsxThumbprint))
        unit_->SetProperty(kEsxThumbprint, thumbprint);
}

EnterpriseInstaller::Operation* VexaInstaller::ESXServerSettingsImpl::CreateCheckCredentialsOperation(
    const std::wstring& host, const std::wstring& user, const std::wstring& password)
{
    // The caller owns the returned object. The thumbprint is read now, so one confirmed later
    // takes effect only in a new operation.
    return new CheckESXServerCredentialsOperation(host, user, password, GetConfirmedThumbprint());
}

// Opening a session is the whole check: the connection is dropped as soon as it stands. A
// Common::Error comes back as the return value and an empty one means success, while exceptions of
// other types pass through.
Common::Error VexaInstaller::CheckEsxCredentials(const std::wstring& host, const std::wstring& user,
                                                 const std::wstring& password, const std::wstring& confirmedThumbprint,
                                                 std::shared_ptr<VirtualWareRaw::CancelSignal> cancel,
                                                 int timeoutSeconds)
{
    try {
        VirtualWareRaw::SessionOptions options;
        options.confirmedThumbprint = TextToUtf8(confirmedThumbprint);
        options.cancel = std::move(cancel);
        auto connection =
            VirtualWareRaw::CreateVixConnection(TextToUtf8(host), user, password, timeoutSeconds, options);
        connection.reset();
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

VexaInstaller::DiskUsageManagementImpl::DiskUsageManagementImpl(
    std::shared_ptr<EnterpriseInstaller::InstallationFiles> files,
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> repository,
    EnterpriseInstaller::SpecificationPtr specification,
    std::shared_ptr<EnterpriseInstaller::InstallationModeService> modes, std::shared_ptr<ProductSettings> productSettings)
    : DiskUsageManagementImpl(std::make_shared<EnterpriseInstaller::MsiSpaceUsageService>(
                                  std::move(files), std::move(repository), std::move(specification), std::move(modes)),
                              std::move(productSettings))
{
}

VexaInstaller::DiskUsageManagementImpl::DiskUsageManagementImpl(
    std::shared_ptr<EnterpriseInstaller::SpaceUsageService> service, std::shared_ptr<ProductSettings> productSettings)
    : service_(std::move(service)), productSettings_(std::move(productSettings))
{
}

void VexaInstaller::DiskUsageManagementImpl::Update()
{
    // The table is worked out for the target folder set at this moment, so a new folder needs
    // another Update.
    const EnterpriseInstaller::DiskUsageTable table = service_->GetSpaceUsage(productSettings_->GetTargetDir());
    std::vector<DriveUsage> usage;
    bool enough = true;
    for (const auto& [drive, info] : table) {
        // Required 3 GB and temporary 1 GB give 3 GB and 4 GB here: the larger figure includes the
        // smaller one.
        usage.push_back(DriveUsage{std::wstring(1, drive), info.requiredBytes, info.requiredBytes + info.tempBytes,
                                   info.freeBytes});
        // One drive with a negative difference makes the whole answer false. The loop goes on all
        // the same, so the remaining drives are listed too.
        if (info.GetDifferenceBytesWithTemp() < 0)
            enough = false;
    }
    // Both results are replaced only after the loop, so an exception on the way leaves the earlier
    // pair together and unchanged.
    usage_ = std::move(usage);
    enough_ = enough;
}

// Uses Get where the ESX settings use Find, and the methods below do not check the unit: the
// specification has to contain the product unit. The same holds for ProductSettings.
VexaInstaller::AntiTamperProtectionManagementImpl::AntiTamperProtectionManagementImpl(
    const EnterpriseInstaller::SpecificationPtr& specification)
    : unit_(specification->Get(kProductUnit))
{
}

std::wstring VexaInstaller::AntiTamperProtectionManagementImpl::GetPassword()
{
    return unit_->GetProperty(kAntiTamperPassword);
}

void VexaInstaller::AntiTamperProtectionManagementImpl::SetPassword(const std::wstring& password)
{
    unit_->SetProperty(kAntiTamperPassword, password);
}

VexaInstaller::ProductSettings::ProductSettings(const EnterpriseInstaller::SpecificationPtr& specification)
    : unit_(specification->Get(kProductUnit))
{
}

std::wstring VexaInstaller::ProductSettings::GetTargetDir() const
{
    return unit_->GetProperty(kTargetDir);
}

void VexaInstaller::ProductSettings::SetTargetDir(const std::wstring& folder)
{
    unit_->SetProperty(kTargetDir, folder);
}

std::wstring VexaInstaller::GetDefaultTargetDir()
{
    std::vector<wchar_t> buffer(kPathBuffer, L'\0');
    if (Windows::IsWow64Process()) {
        // A 32-bit process sees the 32-bit program-files folder; the agent is
        // a 64-bit program and belongs in the native one.
        const wchar_t* name = L"ProgramW6432";
        // Returns 0 for a missing variable, the length without the terminator when the value fits,
        // and otherwise the size needed with the terminator. A value of 300 characters thus gives
        // 301, more than the 260 of the buffer, which is then enlarged before the second read.
        DWORD length = ::GetEnvironmentVariableW(name, buffer.data(), kPathBuffer);
        if (length == 0) {
            // The name is changed along with the length, so that the read below asks for the
            // variable that was found.
            name = L"ProgramFiles";
            length = ::GetEnvironmentVariableW(name, buffer.data(), kPathBuffer);
        }
        if (length > kPathBuffer)
            buffer.assign(length, L'\0');
        if (::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size())) == 0)
            throw DefaultTargetDirError(COMMON_LOCATION).AddWindowsError(static_cast<int32_t>(::GetLastError()));
    } else {
        // This function takes no buffer size and may write up to MAX_PATH characters, so the
        // buffer must not be made smaller than 260.
        const HRESULT hr = ::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, buffer.data());
        if (FAILED(hr))
            throw DefaultTargetDirError(COMMON_LOCATION).AddHResult(hr);
    }
    // Built up to the first null character, which drops the unused rest of the buffer.
    const std::wstring folder(buffer.data());
    const std::wstring name = Common::GetMessageText(Msg::kDefaultProductFolderName);
    // With one part missing, the joined path would be the program-files folder itself or a bare
    // name without a folder.
    if (folder.empty() || name.empty())
        throw DefaultTargetDirError(COMMON_LOCATION);
    return EnterpriseInstaller::AppendPath(folder, name);
}

void VexaInstaller::ApplyDefaultTargetDir(ProductSettings& settings, bool always)
{
    // Stays empty when no default can be found. With the always flag the empty text then replaces
    // a folder set earlier; without it a given folder is kept.
    std::wstring folder;
    try {
        folder = GetDefaultTargetDir();
    } catch (const Common::Error&) {
        // The installation can go on: the folder is then asked for or given.
    }
    if (always || settings.GetTargetDir().empty())
        settings.SetTargetDir(folder);
}

// Looks at the owner first and then at the access list entry by entry, and returns true at the
// first sign that another account could change the folder. Parts of the descriptor that cannot be
// read also give true, while a descriptor that cannot be fetched at all throws. A caller therefore
// has to handle three outcomes.
bool VexaInstaller::IsFolderChangeableByOthers(const std::wstring& path)
{
    DWORD needed = 0;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    ::GetFileSecurityW(path.c_str(), what, nullptr, 0, &needed);
    // The call above is expected to fail for want of a buffer, so its return value says nothing;
    // the size it left does.
    if (needed == 0)
        throw Common::Error(COMMON_LOCATION, ErrorCode::CacheFolderNotPrivate,
                            InstSupp::Format1(Common::GetMessageText(Msg::kCacheFolderNotPrivate), path))
            .AddWindowsError(static_cast<int32_t>(::GetLastError()));
    std::vector<BYTE> descriptor(needed);
    if (!::GetFileSecurityW(path.c_str(), what, descriptor.data(), needed, &needed))
        throw Common::Error(COMMON_LOCATION, ErrorCode::CacheFolderNotPrivate,
                            InstSupp::Format1(Common::GetMessageText(Msg::kCacheFolderNotPrivate), path))
            .AddWindowsError(static_cast<int32_t>(::GetLastError()));

    std::vector<BYTE> user = CurrentUserSid();
    // This pointer and the one to the access list point into the descriptor's buffer, which has to
    // outlive the checks.
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // The owner may always rewrite the DACL.
    if (!::GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) || owner == nullptr ||
        !IsTrustedSid(owner, user.data()))
        return true;

    BOOL present = FALSE;
    PACL dacl = nullptr;
    // A missing or null DACL grants everyone full access. An empty one grants nothing: the loop
    // below then makes no round and the answer is false.
    if (!::GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return true;
    ACL_SIZE_INFORMATION size{};
    if (!::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation))
        return true;
    // The rights to add, change or delete content, to delete the folder, and to rewrite its
    // permissions or owner. The generic rights are listed as well because an entry may hold them
    // in that form. Reading alone is not among them.
    const DWORD changing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                           GENERIC_WRITE | GENERIC_ALL;
    for (DWORD index = 0; index < size.AceCount; ++index) {
        void* raw = nullptr;
        if (!::GetAce(dacl, index, &raw))
            return true;
        const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        // Deny entries are passed over, so a right that is denied in one entry and granted in
        // another counts as granted. Inherit-only entries apply to what is created inside, not to
        // the folder itself.
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->Header.AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        // The SID is stored inside the entry and begins at this field, so its address serves as
        // the SID.
        const PSID sid = const_cast<DWORD*>(&ace->SidStart);
        // An entry that lets the Users group append data gives true; full access for
        // Administrators, or read access for Users, does not.
        if ((ace->Mask & changing) != 0 && !IsTrustedSid(sid, user.data()))
            return true;
    }
    return false;
}

void VexaInstaller::MstResolveCacheDirectoryOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    MstScope scope(logic_);
    const auto unit = logic_->GetSpecification()->Get(kInstallationFilesUnit);
    // A directory given beforehand is kept. Otherwise the folder of the running module is written
    // to the unit, so later readers of the property find it filled.
    if (unit->GetProperty(kCacheDirectory).empty())
        unit->SetProperty(kCacheDirectory, EnterpriseInstaller::GetParentPath(EnterpriseInstaller::GetModulePath()));
    Common::LogInfoFormat1Wide(nullptr, kCacheDirectoryLine, unit->GetProperty(kCacheDirectory));
}

void VexaInstaller::ResolveProductLanguageOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const auto unit = logic_->GetSpecification()->Get(kProductUnit);
    // An explicit choice wins over the language of the message catalogue. This has to run before
    // anything that expects the product language to be set.
    if (unit->GetProperty(kLanguage).empty())
        unit->SetProperty(kLanguage, Common::FromUtf8String(Common::GetCatalogueLanguage()));
    Common::LogInfoFormat1Wide(nullptr, "resolved product language: '{0}'.", unit->GetProperty(kLanguage));
}
