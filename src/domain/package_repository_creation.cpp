// The package repository read from the packages' SQLite table copies (built
// where the SQLite back end of the package layer is).
#include "domain/installation_files_resolution.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "domain_error.h"
#include "packages/simple_db_sqlite.h"
#include "packages/temporary_directory.h"
#include "foundation/unique_handle.h"

namespace {

using EnterpriseInstaller::Msi::Package;
using EnterpriseInstaller::Msi::PackageRepository;
using EnterpriseInstaller::Msi::PackageRepositoryImpl;

// The repository of copies checked against the digest list: they live in a
// folder private to the user, so that nobody can change them between the
// check and the reads. The folder goes after the packages' databases close.
class CheckedCopiesRepository : public PackageRepository {
public:
    // Takes shared ownership of the folder, so the copies stay on disk as long as this repository
    // does. The package calls are passed on to packages_; what this class adds is the lifetime of
    // the folder.
    explicit CheckedCopiesRepository(std::shared_ptr<EnterpriseInstaller::TemporaryDirectory> copies)
        : copies_(std::move(copies))
    {
    }
    std::vector<std::shared_ptr<Package>> GetPackages() override { return packages_.GetPackages(); }
    std::shared_ptr<Package> GetPackage(const std::wstring& name) override { return packages_.GetPackage(name); }
    std::shared_ptr<Package> GetPackageByFeature(const std::wstring& feature) override
    {
        return packages_.GetPackageByFeature(feature);
    }
    void AddPackage(const std::wstring& name, std::shared_ptr<Package> package) override
    {
        packages_.AddPackage(name, std::move(package));
    }
    // The creation loop appends the file name to this directly, so it relies on the path ending in
    // a separator.
    const std::wstring& Folder() const { return folder_; }

private:
    // The order of these members matters. They are destroyed in reverse, so packages_ lets go of
    // its packages before copies_ gives up the folder, and folder_ is initialised from copies_,
    // which therefore has to come first.
    std::shared_ptr<EnterpriseInstaller::TemporaryDirectory> copies_;
    PackageRepositoryImpl packages_;
    std::wstring folder_ = copies_->GetPath();
};

// Reads from the file's current position until a read delivers nothing, and throws the file's own
// error if a read fails.
std::string ReadWhole(si_file& file)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        uint32_t got = 0;
        file.Read(buffer, sizeof buffer, &got);
        // Checked before the count, since a failed read that delivered nothing would otherwise
        // pass for the end of the file and return truncated bytes.
        if (file.has_error())
            throw Common::Error(file.TakeError());
        if (got == 0)
            return bytes;
        // Appends by count, as a database holds zero bytes that would end a C string.
        bytes.append(buffer, got);
    }
}

// CREATE_NEW makes the call fail if the path already exists, so an existing file is never
// overwritten. The handle is closed on return, before the caller opens the copy as a database.
// Empty input leaves an empty file.
void WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    const Common::UniqueFileHandle held(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    const HANDLE file = held.Get();
    if (!held)
        throw EnterpriseInstaller::Detail::InternalError(COMMON_LOCATION).AddWindowsError(
            static_cast<int32_t>(::GetLastError()));
    size_t offset = 0;
    DWORD error = 0;
    while (offset < bytes.size()) {
        DWORD written = 0;
        // At most 1 MiB goes into one call, which also keeps the size within a DWORD: 2.5 MiB
        // takes three calls if each writes its whole part.
        const DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size() - offset, 0x100000));
        // A call that succeeds but writes nothing also ends the loop, which would otherwise repeat
        // forever at the same offset.
        if (!::WriteFile(file, bytes.data() + offset, part, &written, nullptr) || written == 0) {
            error = ::GetLastError();
            break;
        }
        offset += written;
    }
    // The offset falls short of the size just when the loop was left by the break, so this is the
    // single test for failure.
    if (offset < bytes.size())
        throw EnterpriseInstaller::Detail::InternalError(COMMON_LOCATION).AddWindowsError(static_cast<int32_t>(error));
}

}  // namespace

// Works in two passes over the package names. The first finds out whether any table copy is
// untrusted and so picks the kind of repository; the second turns each copy into a path, opens it
// and adds it under its package name.
std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> EnterpriseInstaller::Msi::CreatePackageRepository(
    const std::shared_ptr<InstallationFiles>& files, const SpecificationPtr& specification,
    const InstallationFileTrust& trust)
{
    if (!files || !specification)
        throw Detail::InternalError(COMMON_LOCATION);
    // A set, because several units may name the same package and its copy must be opened, and
    // written with CREATE_NEW, just once.
    std::set<std::wstring> names;
    for (const auto& unit : specification->Filter(nullptr))
        if (unit->HasProperty("msi.package"))
            names.insert(unit->GetProperty("msi.package"));

    // The copies decide what is installed, yet carry no signature: only the
    // program's own archive is read in place; any other source's copy is read
    // once, checked, and used from a private copy.
    bool anyUntrusted = false;
    for (const std::wstring& name : names)
        anyUntrusted = anyUntrusted || !files->IsTrusted(name + L".db");
    // Points to the same object as repository when private copies are needed, to give access to
    // Folder(); it stays null when all copies are trusted.
    std::shared_ptr<CheckedCopiesRepository> checked;
    std::shared_ptr<PackageRepository> repository;
    if (anyUntrusted)
        repository = checked = std::make_shared<CheckedCopiesRepository>(std::make_shared<TemporaryDirectory>());
    else
        repository = std::make_shared<PackageRepositoryImpl>();

    for (const std::wstring& name : names) {
        const std::wstring dbName = name + L".db";
        std::wstring path;
        // Asks again for the name at hand, so a mixed set works: trusted copies are extracted, the
        // others checked. The other branch uses checked without a test, which relies on IsTrusted
        // answering as it did in the first pass.
        if (files->IsTrusted(dbName)) {
            path = files->Extract(dbName, nullptr);
        } else {
            const file_ptr<si_file> file = files->Open(dbName);
            if (!file)
                throw Detail::InternalError(COMMON_LOCATION);
            const std::string bytes = ReadWhole(*file);
            // The check sees the very bytes that are written below, so a later change of the
            // source file has no effect on what is read.
            trust.CheckBytes(*files, dbName, bytes);
            path = checked->Folder() + dbName;
            WriteFileBytes(path, bytes);
        }
        auto tables = std::make_shared<SimpleDB::Sqlite::QueriesFactory>(path, true);
        repository->Add(name, std::make_shared<SqlitePackage>(name, std::move(tables)));
    }
    return repository;
}

std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> EnterpriseInstaller::Msi::CreatePackageRepository(
    const std::shared_ptr<InstallationFiles>& files, const SpecificationPtr& specification)
{
    // Callers that bring no trust of their own get the one built from the program's archive.
    return CreatePackageRepository(files, specification, InstallationFileTrust::FromProgramArchive());
}
