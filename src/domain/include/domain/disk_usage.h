// The disk space the chosen components need, per fixed drive: the files of
// the MSI packages on the drive of their folder, the installation files in
// the temporary folder (and in the target folder when a component needs the
// complete installation files), against each drive's free space.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "domain/specification.h"
#include "foundation/inst_supp.h"
#include "foundation/non_copyable.h"
#include "packages/installation_files.h"
#include "packages/package.h"

namespace EnterpriseInstaller {

class InstallationModeService;

struct DiskUsageInfo {
    uint64_t totalBytes = 0;     // size of the volume
    uint64_t freeBytes = 0;      // free bytes available to the calling user
    uint64_t requiredBytes = 0;  // bytes the installation writes to the drive
    uint64_t tempBytes = 0;      // bytes of installation files in the temporary folder on it

    // Takes the added record's sizes and adds its needs (64-bit, wrapping).
    DiskUsageInfo& operator+=(const DiskUsageInfo& added);

    // freeBytes minus (requiredBytes + tempBytes), signed. Throws
    // Common::Error 0x624E20 "An internal error." when the difference does
    // not fit a signed 64-bit number.
    int64_t GetDifferenceBytesWithTemp() const;
};

// Upper-case drive letter to its record, in letter order.
using DiskUsageTable = std::map<wchar_t, DiskUsageInfo>;

// True when no drive lacks space (an empty table answers true).
bool HasEnoughDiskSpace(const DiskUsageTable& table);

class SpaceUsageService {
public:
    virtual ~SpaceUsageService() = default;
    virtual DiskUsageTable GetSpaceUsage(const std::wstring& targetFolder) = 0;
};

// One entry per fixed drive whose free space the system reports; an empty
// table when no selected component has an "msi.feature". Errors of the
// specification, the package tables and the installation files pass to the
// caller.
class MsiSpaceUsageService : public SpaceUsageService, public Common::NonCopyable {
public:
    MsiSpaceUsageService(std::shared_ptr<InstallationFiles> files, std::shared_ptr<Msi::PackageRepository> repository,
                         SpecificationPtr specification, std::shared_ptr<InstallationModeService> modes);
    DiskUsageTable GetSpaceUsage(const std::wstring& targetFolder) override;

private:
    std::shared_ptr<InstallationFiles> files_;
    std::shared_ptr<Msi::PackageRepository> repository_;
    SpecificationPtr specification_;
    std::shared_ptr<InstallationModeService> modes_;
};

// The drives of the Windows Installer's standard folders that the estimate
// knows: SystemFolder, System64Folder, CommonFilesFolder, CommonFiles64Folder,
// ProgramFilesFolder, ProgramFiles64Folder, ProgramMenuFolderPerMachine,
// LocalAppDataFolder, CommonAppDataFolder. One instance serves the process
// (Instance).
class FolderHandler : public Common::NonCopyable {
public:
    // Asks the shell for the folders. Throws Common::Error 0x1710001 "An
    // internal error has occurred." when it cannot give one, or a path has no
    // drive letter (the local application data may lack one: it then matches
    // no drive).
    FolderHandler();

    // The map completed for the target folder: "ProgramMenuFolder" as the
    // per-machine one, "TARGETDIR" on the target folder's drive when it has
    // a letter. A value of 0 names no drive.
    std::map<std::wstring, wchar_t> GetDrives(const std::wstring& targetFolder) const;

    // The process's instance, made on first use; a failed construction is
    // thrown and tried again on the next call.
    static const FolderHandler& Instance();

private:
    std::map<std::wstring, wchar_t> drives_;
};

// Adds the size of each file record to the drive of its folder: the record's
// directory when it is a known folder, else the standard folder that the
// directory lies under (so files in subfolders that the package defines
// count on the drive of the folder above them). Files under no known folder
// count nowhere.
class DiskUsageAnalyzer : public InstSupp::Consumer<const Msi::Component&>, public Common::NonCopyable {
public:
    DiskUsageAnalyzer(const std::wstring& targetFolder, std::map<wchar_t, uint64_t>& perDrive);
    void Consume(const Msi::Component& record) override;

private:
    std::map<std::wstring, wchar_t> drives_;
    std::map<wchar_t, uint64_t>& perDrive_;
};

}  // namespace EnterpriseInstaller
