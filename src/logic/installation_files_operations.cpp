/*
 * Finds the source of the installation files, loads the installer database that belongs to it,
 * then copies the files to be installed into a cache folder and checks their signatures.
 * Resolution stores the source and the database in the shared logic object, and only then compares
 * the main package with the installer's version and the system's architecture. Preparation takes
 * both from that object, so it must be constructed after resolution has run. The cache folder, the
 * number of attempts and the switch for the signature check are properties of the installation
 * files unit in the database. Failures leave both operations as Common::Error.
 */
#include "logic/installation_files_operations.h"

#include <windows.h>

#include <cwctype>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "domain/component_expert.h"
#include "domain/installation_files_resolution.h"
#include "domain/installer_database.h"
#include "domain/path_functions.h"
#include "domain/specification.h"
#include "domain/windows_facts.h"
#include "files/dir_utils.h"
#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "foundation/version.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/installer_logic.h"
#include "logic/options_processor.h"
#include "logic/power_management.h"
#include "logic/preset.h"
#include "logic/reboot_to_continue.h"
#include "packages/debug_setting.h"
#include "packages/file_signature.h"
#include "packages/installation_files.h"
#include "packages/package.h"
#include "packages/web_installation_files.h"
#include "unit_names.h"
#include "utf8_text.h"

using VexaInstaller::TextToUtf8;
using VexaInstaller::TextFromUtf8;

namespace {

using VexaInstaller::UnitNames::kInstallationFilesUnit;
using VexaInstaller::UnitNames::kProductUnit;
constexpr char kSource[] = "settings.source";
using VexaInstaller::UnitNames::kCacheDirectory;
constexpr char kAttemptsNumber[] = "settings.attemptsNumber";
constexpr char kSkipFileTrustVerification[] = "settings.skipFileTrustVerification";
constexpr char kMainPackage[] = "mainPackage";

// The four-part form of a version text: missing parts count as 0.
Common::Version FourPartVersion(const std::wstring& text)
{
    const Common::Version parsed(text);
    return Common::Version(parsed.GetMajor(), parsed.GetMinor(), parsed.GetBuild(), parsed.GetRevision());
}

bool SameVersion(const Common::Version& a, const Common::Version& b)
{
    return a.GetMajor() == b.GetMajor() && a.GetMinor() == b.GetMinor() && a.GetBuild() == b.GetBuild() &&
           a.GetRevision() == b.GetRevision();
}

EnterpriseInstaller::SpecificationPtr ReadConfigurationFile(const std::wstring& path)
{
    file_ptr<winnt_dir> current(open_current_dir());
    if (current == nullptr)
        throw Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
    file_ptr<si_file> file(current->OpenI(path.c_str(), false));
    // The directory's error is looked at before the null test on the file, so that a failed open
    // reports its own cause. The general internal error remains for a null file without a recorded
    // error, and a file object that does exist may still carry an error of its own.
    if (current->has_error())
        throw current->TakeError();
    if (file == nullptr)
        throw Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
    if (file->has_error())
        throw file->TakeError();
    return EnterpriseInstaller::CreateSpecification(file.get(), EnterpriseInstaller::GetSystemBitness());
}

}  // namespace

// ---------------------------------------------------------------------------
// Resolution

VexaInstaller::ResolveInstallationFilesOperation::ResolveInstallationFilesOperation(
    std::shared_ptr<InstallerLogicBase> logic, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<EnterpriseInstaller::QueryRetry> retry)
    : logic_(std::move(logic)), progress_(progress), retry_(std::move(retry))
{
}

// Works in a fixed order: read the configuration file if one is named, choose the source, load the
// database from that source if no configuration file supplied it, hand both to the logic,
// validate. A configuration file that cannot be read therefore ends the operation even when the
// source is given by an option.
void VexaInstaller::ResolveInstallationFilesOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    if (progress_ != nullptr)
        progress_->SetStage(0, Common::GetMessageText(Msg::kPreparing), true);

    const auto options = logic_->GetOptionsProcessor();
    // Without an options processor each option counts as absent, and the choice of the source
    // falls through to the preset.
    auto hasOption = [&](const char* name) { return options != nullptr && options->HasOption(name); };

    // Asked only when the files come from a download server.
    auto caPath = [&]() -> std::string {
        return hasOption("skip-https-cert-verification") ? std::string() : logic_->GetCertificateBundlePath();
    };

    EnterpriseInstaller::SpecificationPtr specification;
    std::wstring configuredSource;
    if (hasOption("configuration-file")) {
        const std::wstring path = options->GetOption("configuration-file");
        Common::LogInfoFormat1Wide(nullptr, "configuration file: '{0}'.", path);
        specification = ReadConfigurationFile(path);
        // The saved file carries the secrets sealed for this user and machine.
        RestoreProtectedSettings(*specification);
        // A file without this unit or without the property leaves configuredSource empty, which
        // below means the same as no configured source: the preset decides.
        if (const auto unit = specification->Find(kInstallationFilesUnit); unit != nullptr && unit->HasProperty(kSource)) {
            configuredSource = unit->GetProperty(kSource);
            Common::LogInfoFormat1Wide(nullptr, "path to the installation files from configuration file: '{0}'.",
                                       configuredSource);
        }
    }

    std::shared_ptr<EnterpriseInstaller::InstallationFiles> files;
    const auto preset = logic_->GetPreset();
    // The first match wins: the command line option, then the source from the configuration file,
    // then the preset. With both options given, the database still comes from the configuration
    // file and only the source comes from the command line. The first two branches pass caPath as
    // a function, to be called on need; the web branch calls it at once because it is sure to
    // download.
    if (hasOption("installation-files")) {
        files = EnterpriseInstaller::CreateInstallationFilesForSource(options->GetOption("installation-files"), caPath,
                                                                      retry_);
    } else if (!configuredSource.empty()) {
        files = EnterpriseInstaller::CreateInstallationFilesForSource(configuredSource, caPath, retry_);
    } else if (preset == nullptr || preset->IsWebInstaller()) {
        // This build is a web installer: a logic without a preset is one too.
        files = EnterpriseInstaller::CreateWebInstallationFiles(EnterpriseInstaller::GetWebInstallationFilesUrl(),
                                                                caPath(), retry_);
    } else {
        files = std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>();
    }
    const std::wstring sourcePath = files->GetPath(L"");
    Common::LogInfoFormat1Wide(nullptr, "installation files: '{0}'.", sourcePath);

    // Still null when no configuration file was given; the database is then read from the chosen
    // source in the catalogue's language, which is why the source has to be settled first.
    if (specification == nullptr) {
        file_ptr<si_file> resource = EnterpriseInstaller::OpenResourceXml(files, Common::GetCatalogueLanguage());
        specification = EnterpriseInstaller::CreateSpecification(resource.get(), EnterpriseInstaller::GetSystemBitness());
    }
    // Writes the path really used back into the database, replacing a configured one that the
    // command line has overruled.
    if (const auto unit = specification->Find(kInstallationFilesUnit); unit != nullptr)
        unit->SetProperty(kSource, sourcePath);

    // Must come before Validate, which reads the specification and the package repository from the
    // logic. When validation throws, the logic keeps what was set here.
    logic_->SetInstallationFiles(files, specification);
    Validate();
}

// Accepts the source only if the main package named by the product unit is found, has the
// installer's version and is built for the system's architecture. The version is compared first,
// so a package wrong in both respects is reported as a version mismatch.
void VexaInstaller::ResolveInstallationFilesOperation::Validate()
{
    const std::wstring mainPackage = logic_->GetSpecification()->Get(kProductUnit)->GetProperty(kMainPackage);
    const auto repository = logic_->GetPackageRepository();
    const auto package = repository != nullptr ? repository->GetPackage(mainPackage) : nullptr;
    if (package == nullptr)
        throw Common::Error(COMMON_LOCATION, ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));

    const Common::Version installerVersion = FourPartVersion(TextFromUtf8(EnterpriseInstaller::GetInstallerVersion()));
    const Common::Version packageVersion = package->GetProductVersion();
    LOG_INFO(nullptr, "installer version: '%s', installation files version: '%s'.",
             installerVersion.GetText().c_str(), packageVersion.GetText().c_str());

    // Only the exact text "1" counts; "yes" does not. It skips the architecture comparison as well
    // as the version comparison, but a missing main package has already been refused above.
    if (EnterpriseInstaller::ReadDebugSetting("AllowAlienInstallationFiles") == L"1")
        return;
    if (!SameVersion(installerVersion, packageVersion)) {
        throw Common::Error(COMMON_LOCATION, ErrorCode::InstallationFilesVersionMismatch,
                            Common::Format(Common::GetMessageText(Msg::kInstallationFilesVersionMismatch),
                                           std::vector<std::wstring>{TextFromUtf8(installerVersion.GetText()),
                                                                     TextFromUtf8(packageVersion.GetText())}));
    }
    const std::string bitness = EnterpriseInstaller::GetSystemBitness();
    const std::wstring architecture = package->GetProductArchitecture();
    LOG_INFO(nullptr, "os architecture: '%s', installation files architecture: '%s'.", bitness.c_str(),
             TextToUtf8(architecture).c_str());
    if (TextFromUtf8(bitness) != architecture)
        throw Common::Error(COMMON_LOCATION, ErrorCode::InstallationFilesArchitectureMismatch,
                            Common::GetMessageText(Msg::kInstallationFilesArchitectureMismatch));
}

// ---------------------------------------------------------------------------
// Preparation

uint32_t VexaInstaller::ParseAttemptsNumber(const std::wstring& text)
{
    // Wider than the result, so that a step past the limit can be seen before it wraps: value is
    // at most 4294967295 ahead of each step, and ten times that plus 9 still fits in 64 bits.
    // "4294967296" is thus refused at its last digit.
    uint64_t value = 0;
    bool valid = !text.empty();
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            valid = false;
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - L'0');
        if (value > std::numeric_limits<uint32_t>::max()) {
            valid = false;
            break;
        }
    }
    // Zero is refused like malformed text, since no attempt would mean no copy. Signs and spaces
    // fail the digit test above, while leading zeros pass: "007" gives 7.
    if (!valid || value == 0)
        throw Common::Error(COMMON_LOCATION, ErrorCode::InvalidAttemptsNumber,
                            Common::Format(Common::GetMessageText(Msg::kInvalidAttemptsNumber),
                                           std::vector<std::wstring>{text}));
    return static_cast<uint32_t>(value);
}

VexaInstaller::PrepareInstallationFilesOperation::PrepareInstallationFilesOperation(
    std::shared_ptr<InstallerLogicBase> logic, EnterpriseInstaller::ProgressCallback* progress)
    : logic_(std::move(logic)), progress_(progress)
{
    // The resolver receives the specification, the repository and the mode service here and not in
    // Execute, so the logic must already hold them when this object is made.
    resolver_ = std::make_shared<EnterpriseInstaller::AllFilesToInstallResolver>(
        logic_->GetSpecification(), logic_->GetPackageRepository(), logic_->GetComponentInstallationModeService());
}

VexaInstaller::PrepareInstallationFilesOperation::~PrepareInstallationFilesOperation() = default;

void VexaInstaller::PrepareInstallationFilesOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    // Declared at the top of the function so that the guard lives until Execute returns or throws,
    // covering the copying, the pauses between attempts and the signature checks.
    std::unique_ptr<SleepGuard> sleepGuard;
    if (logic_->GetPowerManagement() != nullptr)
        sleepGuard = std::make_unique<SleepGuard>(logic_->GetPowerManagement());

    // Takes the place of a missing callback, so the code below can report progress without testing
    // for null each time.
    EnterpriseInstaller::NullProgressCallback noProgress;
    EnterpriseInstaller::ProgressCallback& progress = progress_ != nullptr ? *progress_ : noProgress;

    const auto files = logic_->GetInstallationFiles();
    if (files == nullptr)
        throw Common::Error(COMMON_LOCATION, ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
    std::wstring stageText;
    switch (files->GetSourceType(L"")) {
    case EnterpriseInstaller::SourceDirectory: stageText = Common::GetMessageText(Msg::kCopyingInstallationFiles); break;
    case EnterpriseInstaller::SourceWeb: stageText = Common::GetMessageText(Msg::kDownloadingInstallationFiles); break;
    default: stageText = Common::GetMessageText(Msg::kExtractingInstallationFiles); break;
    }
    progress.SetStage(1, stageText, false);
    progress.SetProgress(0, L"");

    const auto unit = logic_->GetSpecification()->Get(kInstallationFilesUnit);
    const std::wstring cacheDirectory = unit->GetProperty(kCacheDirectory);
    file_ptr<winnt_dir> current(open_current_dir());
    file_ptr<rio_dir> cache(current != nullptr ? current->OpenDir(cacheDirectory.c_str()) : nullptr);
    // Either a null folder or a recorded error stops the preparation. The caller sees the general
    // internal error, with the directory's own error attached as its cause where there is one.
    if (cache == nullptr || current->has_error()) {
        Common::Error error(COMMON_LOCATION, ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
        if (current != nullptr && current->has_error())
            error.SetCause(current->TakeError());
        throw error;
    }
    (void)create_dir_path(cache.get(), nullptr);

    const bool skip = unit->GetProperty(kSkipFileTrustVerification) == L"1";
    // Parsed before the first file is opened or copied, so an invalid number cannot leave a
    // half-filled cache. This holds with the signature check switched off too.
    const uint32_t attempts = ParseAttemptsNumber(unit->GetProperty(kAttemptsNumber));

    const std::wstring sourcePath = files->GetPath(L"");
    Common::LogInfoText(nullptr, TextToUtf8(L"source: '" + sourcePath + L"', destination: '" + cacheDirectory +
                                            L"', skip file trust verification: '" + (skip ? L"1" : L"0") +
                                            L"', attempts number: " + std::to_wstring(attempts) + L".")
                                     .c_str());
    if (skip)
        LOG_WARNING(nullptr, "File trust verification is switched off: the installation files from '%s' are used "
                             "without checking their signatures.",
                    TextToUtf8(sourcePath).c_str());

    // Every signed file must carry a trusted signature of the publisher its
    // unit expects: the maker unless the installer database names another
    // (a table copy carries none: its digest vouches for it).
    const std::map<std::wstring, std::wstring> publishers =
        EnterpriseInstaller::ExpectedPublishers(logic_->GetSpecification(), *logic_->GetPackageRepository());
    // A set, so a file that several components need is counted, copied and checked once.
    const std::set<std::wstring> names = resolver_->Resolve();

    // The sizes are added up in a pass of their own because CopyTo needs the grand total from the
    // first file on to report progress over the whole set.
    uint64_t total = 0;
    for (const auto& name : names) {
        file_ptr<si_file> file = files->Open(name);
        total += file->Size();
    }
    Common::LogInfoFormat1Wide(nullptr, "total files number: '{0}'.", std::to_wstring(names.size()));
    Common::LogInfoFormat1Wide(nullptr, "total files size: '{0}'.", std::to_wstring(total));
    uint64_t copied = 0;

    const wchar_t* cachePath = cache->GetPath();
    for (const auto& name : names) {
        Common::LogInfoFormat1Wide(nullptr, "fileInfo: '{0}'.", name);
        // The loop has no end condition: it is left by break after a successful copy or by the
        // rethrow below. With 3 attempts, failures 1 and 2 are logged and followed by a pause, and
        // failure 3 is thrown to the caller.
        for (uint32_t attempt = 1;; ++attempt) {
            if (attempt > 1) {
                // Whole seconds by integer division, so a pause of 10 ms is logged as 0 s although
                // the sleep lasts the full 10 ms.
                Common::LogInfoFormat1Wide(nullptr, "Waiting for {0} s.", std::to_wstring(retryPauseMs_ / 1000));
                ::Sleep(retryPauseMs_);
                Common::LogInfoFormat1Wide(nullptr, "attempt: {0}.", std::to_wstring(attempt));
            }
            try {
                files->CopyTo(progress, name, *cache, total, copied, cancel_);
                break;
            } catch (const Common::Error& error) {
                // A cancellation is passed on at once, whatever attempts are left, because
                // repeating the copy would go against the user's wish. The tests name 0x1760006
                // kCopyCancelled.
                if (error.GetCode() == ErrorCode::Cancelled || error.GetCode() == 0x1760006 || attempt >= attempts)
                    throw;
                Common::LogInfoError(nullptr, error);
            }
        }
        // From here on the file lies in the cache. The checks stand outside the retry loop, so a
        // refused signature ends the preparation and is not answered with another copy.
        if (skip) {
            LOG_WARNING(nullptr, "The signature of '%s' is not checked.", TextToUtf8(name).c_str());
            continue;
        }
        // Files that the source itself vouches for need no signature and skip the check.
        if (files->IsTrusted(name))
            continue;
        const auto publisher = publishers.find(name);
        // Checks the copy in the cache, which is the one used later, and not the source file. The
        // path comes from the opened folder, or from the configured text if the folder gives none.
        EnterpriseInstaller::CheckFileSignature(
            EnterpriseInstaller::AppendPath(cachePath != nullptr ? cachePath : cacheDirectory, name),
            EnterpriseInstaller::kCheckFileTrust | EnterpriseInstaller::kCheckFilePublisher,
            publisher != publishers.end() ? publisher->second : std::wstring());
    }
}
