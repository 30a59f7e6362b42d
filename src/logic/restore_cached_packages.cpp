/*
 * Restores cached MSI packages that installed products refer to but that are gone from disk. For
 * each installed product of the repository's packages, it first tries a copy in the company's
 * common folder and then a download. Both ways write to a staging file next to the target, and
 * CommitStaged checks its signature before renaming it to the cached name. The two restore
 * functions log a Common::Error and return false, so Execute can try the next source. When both
 * fail, Execute throws and stops.
 */
#include "logic/installation_files_operations.h"

#include <windows.h>

#include <string>

#include "domain/machine.h"
#include "domain/path_functions.h"
#include "domain/windows_facts.h"
#include "files/file_utils.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/thread.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/installer_logic.h"
#include "packages/file_signature.h"
#include "packages/package.h"
#include "packages/web_installation_files.h"
#include "utf8_text.h"

using VexaInstaller::TextToUtf8;
using VexaInstaller::TextFromUtf8;

namespace {

// Takes UTF-8 text and joins it as wide text with the formatted error, since the error text is
// wide; the whole is turned back to UTF-8 for the log.
void LogWithError(const char* text, const Common::Error& error)
{
    Common::LogInfoText(nullptr, TextToUtf8(TextFromUtf8(text) + Common::Error::FormatText(error)).c_str());
}

// Where a restored package is put together before it takes the cached
// package's name. It always ends in ".msi", so the signature check (which
// looks at the extension) never skips it, and it lies in the same folder, so
// the final rename cannot leave a half-moved file.
std::wstring StagingPath(const std::wstring& destination)
{
    return destination + L".restoring.msi";
}

// Checks the staged package and gives it the cached package's name; the
// staged file is gone afterwards either way.
void CommitStaged(const std::wstring& staged, const std::wstring& destination)
{
    // Deletes the staged file when the function is left by an exception, from the signature check
    // or from the failed move. It refers to the caller's path, which must outlive it.
    struct Remove {
        const std::wstring& path;
        bool armed = true;
        ~Remove()
        {
            if (armed)
                ::DeleteFileW(path.c_str());
        }
    } remove{staged};
    // The check comes before the rename, so a package that fails it never gets the cached name.
    EnterpriseInstaller::CheckFileSignature(staged,
                                            EnterpriseInstaller::kCheckFileTrust | EnterpriseInstaller::kCheckFilePublisher);
    // Replaces a file already at the destination, and with write-through the call does not return
    // before the move has reached the disk.
    if (!::MoveFileExW(staged.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw Common::Error(COMMON_LOCATION, FileUtils::kErrorCannotWrite, Common::GetMessageText(Msg::kInternalError))
            .AddSystemError(COMMON_LOCATION, ::GetLastError());
    // After the move the staged name no longer exists, so there is nothing left to delete.
    remove.armed = false;
}

}  // namespace

VexaInstaller::RestoreCachedPackagesOperation::RestoreCachedPackagesOperation(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic))
{
}

// Finds installed products by each package's upgrade code and keys them by package name. If
// several products match one name, emplace keeps the first one found.
std::map<std::wstring, std::shared_ptr<EnterpriseInstaller::System::Product>>
VexaInstaller::RestoreCachedPackagesOperation::CollectInstalledPackages()
{
    std::map<std::wstring, std::shared_ptr<EnterpriseInstaller::System::Product>> installed;
    const auto machine = logic_->GetMachine();
    for (const auto& package : logic_->GetPackageRepository()->GetPackages()) {
        const std::wstring name = package->GetName();
        const std::wstring upgradeCode = package->GetUpgradeCode();
        for (auto products = machine->GetRelatedProducts(upgradeCode, nullptr); products->IsValid(); products->Next())
            installed.emplace(name, products->Value());
    }
    return installed;
}

// The copy is looked up by the package's name and not by the name of the cached file, which can be
// different.
std::wstring VexaInstaller::RestoreCachedPackagesOperation::GetLocalCopyPath(const std::wstring& packageName) const
{
    const std::wstring company = FileUtils::QueryDirectoryFullPathByID(FileUtils::CommonCompanyDirectory);
    return EnterpriseInstaller::AppendPath(EnterpriseInstaller::AppendPath(company, L"Installer"), packageName);
}

// The version is that of the installed product, so the URL asks for the package that matches it.
// The template also receives the system's bitness.
std::wstring VexaInstaller::RestoreCachedPackagesOperation::GetPackageUrl(const std::wstring& versionText,
                                                                          const std::wstring& packageName) const
{
    const std::wstring base =
        EnterpriseInstaller::ExpandUrlTemplate(EnterpriseInstaller::GetWebInstallationFilesUrl(), versionText,
                                               TextFromUtf8(EnterpriseInstaller::GetSystemBitness()));
    return EnterpriseInstaller::AppendUrlPath(base, packageName);
}

// Handles one product at a time. The first one that cannot be restored ends the loop with an
// exception, while packages restored before it stay in place.
void VexaInstaller::RestoreCachedPackagesOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const std::string caPath = logic_->GetCertificateBundlePath();

    for (const auto& [name, product] : CollectInstalledPackages()) {
        const std::wstring localPackage = product->GetLocalPackage();
        const std::wstring version = TextFromUtf8(product->GetVersion().GetText());
        Common::LogInfoFormat1Wide(nullptr, "package: '{0}'.", name);
        Common::LogInfoFormat1Wide(nullptr, "package path: '{0}'.", localPackage);
        Common::LogInfoFormat1Wide(nullptr, "package version: '{0}'.", version);
        // Without a recorded path there is no name to restore the file under, so the product is
        // skipped and not treated as an error.
        if (localPackage.empty()) {
            Common::LogInfoText(nullptr, "Local package is empty. Skipped.");
            continue;
        }
        // Stays false when the check itself fails, so an unclear state leads to an attempt to
        // restore and not to a skip.
        bool exists = false;
        try {
            exists = FileUtils::FileExist(localPackage);
        } catch (const Common::Error& error) {
            LogWithError("Failed to check if cached msi package exists.\n", error);
        }
        if (exists) {
            Common::LogInfoText(nullptr, "Cached package exists. Nothing to do. Skipped.");
            continue;
        }
        Common::LogInfoText(nullptr, "Cached package does not exists. Restoring cached package.");

        const std::wstring localCopy = GetLocalCopyPath(name);
        Common::LogInfoFormat1Wide(nullptr, "Local package path: '{0}'.", localCopy);
        if (RestoreFromLocalCopy(localCopy, localPackage))
            continue;

        const std::wstring url = GetPackageUrl(version, name);
        Common::LogInfoFormat1Wide(nullptr, "Package URL: '{0}'", url);
        if (DownloadPackage(url, localPackage, caPath, std::make_shared<EnterpriseInstaller::UnattendedRetry>(10, 1000)))
            continue;

        const std::wstring folder = FileUtils::GetParentPath(localPackage);
        // The extra 1 skips the separator: for "C:\Cache\a.msi" and the folder "C:\Cache", which
        // has 8 characters, substr(9) gives "a.msi". The size test keeps the start index within
        // the string.
        const std::wstring file = localPackage.size() > folder.size() ? localPackage.substr(folder.size() + 1) : L"";
        throw Common::Error(COMMON_LOCATION, ErrorCode::RequiredFileNotRestored,
                            Common::Format(Common::GetMessageText(Msg::kRequiredFileNotRestored),
                                           std::vector<std::wstring>{folder, file, url}));
    }
}

// Returns false for a missing source as well as for a failed check, copy or commit, and logs which
// it was. Exceptions of types other than Common::Error pass through to the caller.
bool VexaInstaller::RestoreFromLocalCopy(const std::wstring& source, const std::wstring& destination)
{
    Common::LogInfoText(nullptr, "Looking for local package.");
    try {
        if (!FileUtils::FileExist(source)) {
            Common::LogInfoText(nullptr, "Local package not found.");
            return false;
        }
    } catch (const Common::Error& error) {
        LogWithError("Failed to check if local package exists.\n", error);
        return false;
    }
    Common::LogInfoText(nullptr, "Local package found. Copying...");
    const std::wstring staged = StagingPath(destination);
    try {
        // The inner try removes a partly copied file whatever was thrown and passes the exception
        // on. CommitStaged cleans up after itself, so it stays outside.
        try {
            FileUtils::CopyFile(source, staged);
        } catch (...) {
            ::DeleteFileW(staged.c_str());
            throw;
        }
        CommitStaged(staged, destination);
    } catch (const Common::Error& error) {
        LogWithError("Failed to copy local package to cached package.\n", error);
        return false;
    }
    Common::LogInfoText(nullptr, "Local package successfully copied.");
    return true;
}

// Downloads into the staging file and commits it only when the byte count matches the announced
// size. A Common::Error from any step is logged and turned into false.
bool VexaInstaller::DownloadPackage(const std::wstring& address, const std::wstring& destination,
                                    const std::string& caPath, std::shared_ptr<EnterpriseInstaller::QueryRetry> retry)
{
    Common::LogInfoText(nullptr, "Downloading package from download server.");
    const std::wstring staged = StagingPath(destination);
    try {
        EnterpriseInstaller::WebFile file(TextToUtf8(address), caPath, std::move(retry));
        // The file object keeps its error instead of throwing it, so it is asked here and again
        // after the download.
        if (file.has_error())
            throw file.TakeError();
        // Without an announced size a body that ends early cannot be told
        // from a whole one.
        const uint64_t size = file.Size();
        if (size == 0)
            throw Common::Error(COMMON_LOCATION, ErrorCode::PackageLengthNotAnnounced,
                                Common::Format(Common::GetMessageText(Msg::kPackageLengthNotAnnounced),
                                               std::vector<std::wstring>{address}));
        {
            // Covers the staging file until CommitStaged takes over, so that an interrupted
            // download leaves nothing behind.
            struct Remove {
                const std::wstring& path;
                bool armed = true;
                ~Remove()
                {
                    if (armed)
                        ::DeleteFileW(path.c_str());
                }
            } remove{staged};
            // Declared after the guard and therefore destroyed before it: on an exception the file
            // is closed first and then deleted. Windows normally refuses to delete a file that is
            // still open.
            file_ptr<rio_file> output = FileUtils::OpenOrCreateFileIO(staged, false);
            EnterpriseInstaller::NullProgressCallback progress;
            // Nothing here sets this event, so the download is not cancelled through it.
            Common::Event never(true, false);
            uint64_t counter = 0;
            file.Download(progress, L"", *output, size, counter, never);
            if (file.has_error())
                throw file.TakeError();
            // Write errors are kept in the output object too, and must be seen before its size is
            // trusted.
            if (output->has_error())
                throw output->TakeError();
            const uint64_t written = output->Size();
            // The size is read first because the object is gone after this. Closing the file here
            // lets the signature check and the rename work on it.
            output.reset();
            // With 1000 bytes announced and 900 written, the download counts as incomplete, and
            // both numbers go into the message.
            if (written != size)
                throw Common::Error(COMMON_LOCATION, ErrorCode::PackageIncomplete,
                                    Common::Format(Common::GetMessageText(Msg::kPackageIncomplete),
                                                   std::vector<std::wstring>{address, std::to_wstring(written),
                                                                             std::to_wstring(size)}));
            // The file is complete, and from here CommitStaged is responsible for removing it on
            // failure.
            remove.armed = false;
        }
        CommitStaged(staged, destination);
    } catch (const Common::Error& error) {
        LogWithError("Failed to download package from download server with error:\n", error);
        return false;
    }
    Common::LogInfoText(nullptr, "Package successfully downloaded from download server.");
    return true;
}

// Shorthand without a certificate bundle path, using the same retry settings as Execute.
bool VexaInstaller::DownloadPackage(const std::wstring& address, const std::wstring& destination)
{
    return DownloadPackage(address, destination, "", std::make_shared<EnterpriseInstaller::UnattendedRetry>(10, 1000));
}
