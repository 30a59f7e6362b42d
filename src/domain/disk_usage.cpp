/*
 * Estimates how many bytes an installation will need on the fixed drives and compares that with
 * what is free. GetSpaceUsage collects the selected MSI features, lets a DiskUsageAnalyzer book
 * the component sizes on drive letters, adds the installation files that go to the temporary and
 * target folders, and returns a table by drive. The analyzer finds the drive through the folder
 * map of the one shared FolderHandler, which is built on first use under a mutex.
 * HasEnoughDiskSpace then judges the table from the signed difference of its entries.
 */
#include "domain/disk_usage.h"

#include <windows.h>

#include <shlobj.h>

#include <mutex>
#include <set>

#include "domain/component_expert.h"
#include "domain/installation_files_resolution.h"
#include "domain/selection.h"
#include "domain/unit_filters.h"
#include "domain_error.h"

namespace {

// CSIDL numbers, handed to SHGetFolderPathW through FolderPath.
constexpr int kCommonPrograms = 0x17;
constexpr int kProgramFiles = 0x26;
constexpr int kProgramFilesX86 = 0x2A;
constexpr int kLocalAppData = 0x1C;
constexpr int kCommonAppData = 0x23;
constexpr int kSystem = 0x25;
constexpr int kCommonFiles = 0x2B;
constexpr int kCommonFilesX86 = 0x2C;

// Takes the location from its caller, so the error names the lookup that failed. Being noreturn,
// it lets callers go on as if the lookup had succeeded.
[[noreturn]] void ThrowFolderHandlerFailed(const Common::ErrorLocation& location)
{
    throw Common::Error(location, EnterpriseInstaller::kFolderHandlerFailed,
                        Common::GetMessageText(Msg::kInternalErrorOccurred));
}

// The upper-case letter of a path that begins with one and a colon; 0 else.
wchar_t DriveLetter(const std::wstring& path)
{
    // The length test must come first, since a text of one character has no path[1]. "d:\Agent"
    // gives D, while a UNC path has a backslash in second place and gives 0.
    if (path.size() < 2 || path[1] != L':')
        return 0;
    wchar_t letter = path[0];
    if (letter >= L'a' && letter <= L'z')
        letter = static_cast<wchar_t>(letter - L'a' + L'A');
    return letter >= L'A' && letter <= L'Z' ? letter : 0;
}

// The first character upper-cased (A to Z only), 0 for an empty text.
wchar_t FirstCharacterUpper(const std::wstring& text)
{
    // Unlike DriveLetter this asks for no colon and passes a character that is not a letter
    // through unchanged. For a UNC path the result is a backslash, which equals no letter from A
    // to Z in the drive loop of GetSpaceUsage.
    if (text.empty())
        return 0;
    const wchar_t first = text[0];
    return first >= L'a' && first <= L'z' ? static_cast<wchar_t>(first - L'a' + L'A') : first;
}

// Returns false and leaves path untouched when the shell cannot name the folder, so that the
// caller decides whether a fallback exists or the failure is fatal.
bool FolderPath(int csidl, std::wstring& path)
{
    wchar_t buffer[MAX_PATH + 1] = {};
    // Only the drive matters: the folder need not exist yet.
    if (FAILED(::SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, buffer)))
        return false;
    path = buffer;
    return true;
}

// For folders the handler cannot do without: a failed lookup and a path without a drive letter,
// such as a redirected UNC one, both end in the same error.
wchar_t RequiredDrive(int csidl)
{
    std::wstring path;
    if (!FolderPath(csidl, path))
        ThrowFolderHandlerFailed(COMMON_LOCATION);
    const wchar_t letter = DriveLetter(path);
    if (letter == 0)
        ThrowFolderHandlerFailed(COMMON_LOCATION);
    return letter;
}

// A static inside a function is initialised once even when threads race for it, so the lock exists
// before the first Instance call needs it.
std::mutex& InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

// Total and free bytes describe the drive itself, so they are replaced; adding them up would count
// the same drive twice. The needs are what accumulates.
EnterpriseInstaller::DiskUsageInfo& EnterpriseInstaller::DiskUsageInfo::operator+=(const DiskUsageInfo& added)
{
    totalBytes = added.totalBytes;
    freeBytes = added.freeBytes;
    requiredBytes += added.requiredBytes;
    tempBytes += added.tempBytes;
    return *this;
}

// Free bytes minus the whole need, negative when the drive is short. The comparison picks the
// direction of the subtraction, because an unsigned result cannot go below zero. With 100 free and
// a need of 60 + 50 the shortfall is 10, returned as -10. A magnitude that int64_t cannot hold
// raises the internal error.
int64_t EnterpriseInstaller::DiskUsageInfo::GetDifferenceBytesWithTemp() const
{
    const uint64_t sum = requiredBytes + tempBytes;
    if (freeBytes >= sum) {
        const uint64_t surplus = freeBytes - sum;
        if (surplus > 0x7FFFFFFFFFFFFFFFull)
            throw Detail::InternalError(COMMON_LOCATION);
        return static_cast<int64_t>(surplus);
    }
    const uint64_t shortfall = sum - freeBytes;
    if (shortfall > 0x8000000000000000ull)
        throw Detail::InternalError(COMMON_LOCATION);
    // -(2^63) has no positive counterpart: negate in unsigned arithmetic.
    return static_cast<int64_t>(~shortfall + 1);
}

// A difference of 0 still counts as enough, and so does an empty table.
bool EnterpriseInstaller::HasEnoughDiskSpace(const DiskUsageTable& table)
{
    for (const auto& [letter, usage] : table)
        if (usage.GetDifferenceBytesWithTemp() < 0)
            return false;
    return true;
}

EnterpriseInstaller::FolderHandler::FolderHandler()
{
    const wchar_t system = RequiredDrive(kSystem);
    drives_[L"SystemFolder"] = system;
    drives_[L"System64Folder"] = system;
    drives_[L"CommonFilesFolder"] = RequiredDrive(kCommonFiles);
    std::wstring commonFilesX86;
    drives_[L"CommonFiles64Folder"] =
        FolderPath(kCommonFilesX86, commonFilesX86) && DriveLetter(commonFilesX86) != 0 ? DriveLetter(commonFilesX86)
                                                                                          : RequiredDrive(kCommonFiles);
    // Packages install most of their files below the program files folders:
    // a drive without room there must be seen as one. A Windows without the
    // x86 folder keeps its 32-bit programs in the one program files folder.
    const wchar_t programFiles = RequiredDrive(kProgramFiles);
    drives_[L"ProgramFiles64Folder"] = programFiles;
    std::wstring programFilesX86;
    drives_[L"ProgramFilesFolder"] =
        FolderPath(kProgramFilesX86, programFilesX86) && DriveLetter(programFilesX86) != 0 ? DriveLetter(programFilesX86)
                                                                                            : programFiles;
    drives_[L"ProgramMenuFolderPerMachine"] = RequiredDrive(kCommonPrograms);
    std::wstring localAppData;
    if (!FolderPath(kLocalAppData, localAppData))
        ThrowFolderHandlerFailed(COMMON_LOCATION);
    // The one entry that may be 0: a local application data folder without a drive letter is
    // accepted here, and Consume later passes over files that belong to it.
    drives_[L"LocalAppDataFolder"] = DriveLetter(localAppData);
    drives_[L"CommonAppDataFolder"] = RequiredDrive(kCommonAppData);
}

// Works on a copy, so the target folder of one call does not stay behind in the shared handler.
// Without a drive letter in the target, TARGETDIR is left out and files rooted there are not
// booked on a drive.
std::map<std::wstring, wchar_t> EnterpriseInstaller::FolderHandler::GetDrives(const std::wstring& targetFolder) const
{
    std::map<std::wstring, wchar_t> drives = drives_;
    const auto programs = drives.find(L"ProgramMenuFolderPerMachine");
    if (programs == drives.end())
        ThrowFolderHandlerFailed(COMMON_LOCATION);
    drives[L"ProgramMenuFolder"] = programs->second;
    if (const wchar_t target = DriveLetter(targetFolder); target != 0)
        drives[L"TARGETDIR"] = target;
    return drives;
}

const EnterpriseInstaller::FolderHandler& EnterpriseInstaller::FolderHandler::Instance()
{
    static std::unique_ptr<FolderHandler> instance;
    std::lock_guard lock(InstanceMutex());
    // If the constructor throws, instance stays null and the next call tries again. Once built,
    // the folder drives stay as they were at that moment.
    if (!instance)
        instance = std::make_unique<FolderHandler>();
    return *instance;
}

// Keeps a reference to the caller's map, which therefore has to outlive the analyzer.
EnterpriseInstaller::DiskUsageAnalyzer::DiskUsageAnalyzer(const std::wstring& targetFolder,
                                                          std::map<wchar_t, uint64_t>& perDrive)
    : drives_(FolderHandler::Instance().GetDrives(targetFolder)), perDrive_(perDrive)
{
}

void EnterpriseInstaller::DiskUsageAnalyzer::Consume(const Msi::Component& record)
{
    // The component's own directory wins over its root. A subfolder such as "bin" is not in the
    // map, so its files count where the root folder, say TARGETDIR, lies. A directory that is
    // found with drive 0 ends the search without a look at the root.
    auto found = drives_.find(record.Directory);
    if (found == drives_.end())
        found = drives_.find(record.RootFolder);
    if (found == drives_.end() || found->second == 0)
        return;
    perDrive_[found->second] += record.FileSize;
}

EnterpriseInstaller::MsiSpaceUsageService::MsiSpaceUsageService(std::shared_ptr<InstallationFiles> files,
                                                                std::shared_ptr<Msi::PackageRepository> repository,
                                                                SpecificationPtr specification,
                                                                std::shared_ptr<InstallationModeService> modes)
    : files_(std::move(files)),
      repository_(std::move(repository)),
      specification_(std::move(specification)),
      modes_(std::move(modes))
{
}

EnterpriseInstaller::DiskUsageTable EnterpriseInstaller::MsiSpaceUsageService::GetSpaceUsage(
    const std::wstring& targetFolder)
{
    // Checks the members dereferenced below; modes_ is just handed to the resolver.
    if (!files_ || !repository_ || !specification_)
        throw Detail::InternalError(COMMON_LOCATION);
    const SelectionPtr selection = CreateSelection(specification_);

    // The features of each package, so that a feature name that two packages
    // share counts only in the package whose component is chosen. A unit
    // without "msi.package" names its feature in every package.
    std::map<std::wstring, std::set<std::wstring>> featuresOfPackage;
    std::set<std::wstring> anyPackage;
    for (const auto& unit : specification_->Filter(CreateSelectedUnitsFilter(selection, "msi.feature"))) {
        const std::wstring feature = unit->GetProperty("msi.feature");
        if (unit->HasProperty("msi.package"))
            featuresOfPackage[unit->GetProperty("msi.package")].insert(feature);
        else
            anyPackage.insert(feature);
    }
    // Without a selected MSI feature the result is an empty table, before installation files are
    // even looked at.
    if (featuresOfPackage.empty() && anyPackage.empty())
        return DiskUsageTable();

    std::map<wchar_t, uint64_t> perDrive;
    DiskUsageAnalyzer analyzer(targetFolder, perDrive);
    for (const auto& package : repository_->GetPackages()) {
        // A fresh copy for each package keeps the features of one from leaking into the next. If
        // just the "Core" of agent.msi is selected, the set for server.msi stays empty and that
        // package is skipped, although it has a "Core" too.
        std::set<std::wstring> features = anyPackage;
        if (const auto own = featuresOfPackage.find(package->GetName()); own != featuresOfPackage.end())
            features.insert(own->second.begin(), own->second.end());
        if (features.empty())
            continue;
        for (auto records = package->GetComponents(features); records->IsValid(); records->Next())
            analyzer.Consume(records->Value());
    }

    uint64_t installationFiles = 0;
    AllFilesToInstallResolver resolver(specification_, repository_, modes_);
    for (const std::wstring& name : resolver.Resolve()) {
        const file_ptr<si_file> file = files_->Open(name);
        if (!file)
            throw Detail::InternalError(COMMON_LOCATION);
        const uint64_t size = file->Size();
        // The error state is read after Size, because the size counts only if reading it left no
        // error on the file.
        if (file->has_error())
            throw Common::Error(file->TakeError());
        installationFiles += size;
    }

    wchar_t temp[MAX_PATH + 1] = {};
    // On success the length excludes the final zero; 0 means failure, and a value above MAX_PATH
    // is the buffer size that would have been needed. In both of those cases the temporary files
    // are booked on no drive.
    const DWORD tempLength = ::GetTempPathW(MAX_PATH, temp);
    const wchar_t tempDrive =
        tempLength > 0 && tempLength <= MAX_PATH ? FirstCharacterUpper(std::wstring(temp, tempLength)) : 0;
    // The installation files count in the target folder only when a selected unit asks for them,
    // but on the temporary drive in either case. With both folders on one drive they are counted
    // twice, as two copies.
    const uint64_t inTarget =
        specification_->Any(CreateSelectedUnitsFilter(selection, "requiresInstallationFiles")) ? installationFiles : 0;
    const wchar_t targetDrive = FirstCharacterUpper(targetFolder);

    DiskUsageTable table;
    const DWORD drives = ::GetLogicalDrives();
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        // Bit 0 stands for A, so D is tested with 1 << 3.
        if ((drives & (1u << (letter - L'A'))) == 0)
            continue;
        const wchar_t root[] = {letter, L':', 0};
        ULARGE_INTEGER freeToCaller{};
        ULARGE_INTEGER total{};
        // Drives that are not fixed, or whose size cannot be read, get no entry, and
        // HasEnoughDiskSpace does not judge them. The free bytes are those available to the
        // calling user, which a quota can make smaller than the free space of the drive.
        if (::GetDriveTypeW(root) != DRIVE_FIXED || !::GetDiskFreeSpaceExW(root, &freeToCaller, &total, nullptr))
            continue;
        DiskUsageInfo usage;
        usage.totalBytes = total.QuadPart;
        usage.freeBytes = freeToCaller.QuadPart;
        const auto written = perDrive.find(letter);
        usage.requiredBytes = (written != perDrive.end() ? written->second : 0) + (letter == targetDrive ? inTarget : 0);
        usage.tempBytes = letter == tempDrive ? installationFiles : 0;
        table[letter] += usage;
    }
    return table;
}
