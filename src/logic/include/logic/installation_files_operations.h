// The operations that bring the installation files into an installation:
// deciding where they come from (initialisation stage), fetching the files
// of the chosen components into the cache folder (preparation stage), and
// putting back the Windows Installer's cached packages of installed products
// that have gone missing (tuning stage).
//
// All three run on a batch worker (or the console's thread) and fail only by
// throwing Common::Error. The logic and the progress callback outlive the
// operations; the progress callback is not owned and may be null.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/progress_callback.h"
#include "foundation/thread.h"
#include "logic/operation.h"

namespace EnterpriseInstaller {
class QueryRetry;
class FilesToInstallResolver;
namespace System {
class Product;
}
}  // namespace EnterpriseInstaller

namespace VexaInstaller {

class InstallerLogicBase;

// Chooses the source of the installation files (the option
// "installation-files", else the "settings.source" of the option
// "configuration-file", else the build's download server, else the program's
// own archive), reads the installer database from the configuration file
// (opening the secrets that a restart sealed in it) or through the source,
// hands both to the logic and refuses files of another
// version (0x627574) or processor architecture (0x62757B) unless the debug
// value "AllowAlienInstallationFiles" is "1". The logic's certificate storage
// is created when it has none.
class ResolveInstallationFilesOperation : public EnterpriseInstaller::Operation {
public:
    ResolveInstallationFilesOperation(std::shared_ptr<InstallerLogicBase> logic,
                                      EnterpriseInstaller::ProgressCallback* progress,
                                      std::shared_ptr<EnterpriseInstaller::QueryRetry> retry);

    std::string GetName() const override { return "ResolveInstallationFilesOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

    // The version and architecture check of the logic's current installation
    // files (its main package against this installer).
    void Validate();

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    EnterpriseInstaller::ProgressCallback* progress_;
    std::shared_ptr<EnterpriseInstaller::QueryRetry> retry_;
};

// Copies every file that the selected components need from the logic's
// installation files into the cache folder ("settings.cacheDirectory" of the
// unit "installationFiles"), each with up to "settings.attemptsNumber"
// attempts, and checks the signature of each copied package, cabinet and
// program unless the source vouches for it or "settings.skipFileTrustVerification"
// is "1" (then a warning is logged for every file left unchecked).
//
// The number of attempts must be a whole decimal number from 1 to
// 4294967295: anything else (0, an empty text, a text that is not a number)
// is refused with 0x6275FA before any file is touched, so the preparation
// never ends successfully without having copied its files.
//
// The file list is taken at construction from the logic's current
// specification, package repository and installation modes. Cancel (from any
// thread) stops the running copy with the cancel error; it is never retried.
class PrepareInstallationFilesOperation : public EnterpriseInstaller::Operation {
public:
    PrepareInstallationFilesOperation(std::shared_ptr<InstallerLogicBase> logic,
                                      EnterpriseInstaller::ProgressCallback* progress);
    ~PrepareInstallationFilesOperation() override;

    std::string GetName() const override { return "PrepareInstallationFilesOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override { cancel_.Set(); }

    // The pause before each further attempt at a file (12 s unless changed;
    // for front ends that show their own countdown and for tests).
    void SetRetryPause(uint32_t milliseconds) { retryPauseMs_ = milliseconds; }

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    EnterpriseInstaller::ProgressCallback* progress_;
    Common::Event cancel_{true, false};
    std::shared_ptr<EnterpriseInstaller::FilesToInstallResolver> resolver_;
    uint32_t retryPauseMs_ = 12000;
};

// The number of attempts of the preparation: the decimal text as an unsigned
// 32-bit number from 1 up; anything else throws 0x6275FA naming the text.
uint32_t ParseAttemptsNumber(const std::wstring& text);

// For every package of the installation files related to an installed
// product whose cached package (the Windows Installer's local package) is
// missing: restores it from the suite's copy under the common application
// data ("Varonel\Installer\<package>"), else downloads the package of the
// installed version from the download server. Fails with 0x627581 when
// neither source gives it.
//
// A restored package is written under a temporary name beside the cached
// package, must carry a valid signature of the maker (unless the debug value
// "SkipFileTrustVerification" switches signature checks off), and a
// download must have exactly the size the server announced; only then is it
// renamed to the cached package's name. A failed restore leaves no file.
class RestoreCachedPackagesOperation : public EnterpriseInstaller::Operation {
public:
    explicit RestoreCachedPackagesOperation(std::shared_ptr<InstallerLogicBase> logic);

    std::string GetName() const override { return "RestoreCachedPackagesOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

    // Package name of the installation files -> the first installed product
    // related to it (by the package's upgrade code), ascending by name.
    std::map<std::wstring, std::shared_ptr<EnterpriseInstaller::System::Product>> CollectInstalledPackages();
    std::wstring GetLocalCopyPath(const std::wstring& packageName) const;
    std::wstring GetPackageUrl(const std::wstring& versionText, const std::wstring& packageName) const;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// True when `destination` now holds the verified copy of `source`.
bool RestoreFromLocalCopy(const std::wstring& source, const std::wstring& destination);

// True when `destination` now holds the verified package downloaded from
// `address`. The server is verified against `caPath` (UTF-8; may be empty)
// and the machine's certificate stores; `retry` decides on failed requests
// (null: none repeated).
bool DownloadPackage(const std::wstring& address, const std::wstring& destination, const std::string& caPath,
                     std::shared_ptr<EnterpriseInstaller::QueryRetry> retry);
// With the logic-less defaults: no CA file, 10 repetitions one second apart.
bool DownloadPackage(const std::wstring& address, const std::wstring& destination);

}  // namespace VexaInstaller
