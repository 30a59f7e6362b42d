// The package repository read from the packages' SQLite table copies (built
// where the SQLite back end of the package layer is).
#include "domain/installation_files_resolution.h"

#include <set>

#include "domain_error.h"
#include "packages/simple_db_sqlite.h"

std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> EnterpriseInstaller::Msi::CreatePackageRepository(
    const std::shared_ptr<InstallationFiles>& files, const SpecificationPtr& specification,
    const InstallationFileTrust& trust)
{
    if (!files || !specification)
        throw Detail::InternalError(COMMON_LOCATION);
    std::set<std::wstring> names;
    for (const auto& unit : specification->Filter(nullptr))
        if (unit->HasProperty("msi.package"))
            names.insert(unit->GetProperty("msi.package"));

    auto repository = std::make_shared<PackageRepositoryImpl>();
    for (const std::wstring& name : names) {
        const std::wstring dbName = name + L".db";
        const std::wstring path = files->Extract(dbName, nullptr);
        // The copy decides what is installed, yet carries no signature.
        trust.CheckFile(*files, dbName, path);
        auto tables = std::make_shared<SimpleDB::Sqlite::QueriesFactory>(path, true);
        repository->Add(name, std::make_shared<SqlitePackage>(name, std::move(tables)));
    }
    return repository;
}

std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> EnterpriseInstaller::Msi::CreatePackageRepository(
    const std::shared_ptr<InstallationFiles>& files, const SpecificationPtr& specification)
{
    return CreatePackageRepository(files, specification, InstallationFileTrust::FromProgramArchive());
}
