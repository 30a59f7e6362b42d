// The facts the installer needs from its MSI packages, read from the SQLite
// copies of their tables ("X.msi.db" beside "X.msi"), and the repository of
// the packages of one set of installation files.
//
// Nothing is cached: every call queries the copy anew. Every value put into
// a query is bound, never pasted into its text. Unknown names and missing
// rows throw Common::Error 0x624E20 "An internal error."; errors of the
// database layer pass through unchanged. No locks: one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/inst_supp.h"
#include "foundation/non_copyable.h"
#include "foundation/version.h"
#include "packages/simple_db.h"

namespace EnterpriseInstaller::Msi {

// A row of the Feature table.
struct Feature {
    std::wstring Id;
    std::wstring Title;
    uint32_t Display = 0;  // 0 when the column is empty
};

// A row of the Upgrade table.
struct MajorUpgrade {
    std::wstring UpgradeCode;
    std::shared_ptr<Common::Version> VersionMin;  // empty when the column is NULL
    std::shared_ptr<Common::Version> VersionMax;
    uint32_t Attributes = 0;

    // Inclusive-minimum and inclusive-maximum bits of Attributes.
    static constexpr uint32_t kVersionMinInclusive = 0x100;
    static constexpr uint32_t kVersionMaxInclusive = 0x200;

    // True when the version lies strictly between the bounds, or equals a
    // bound whose inclusive bit is set. A missing minimum is below and a
    // missing maximum above every version.
    bool MatchesVersion(const Common::Version& version) const;
};

// A row of the suite's RestrictedProducts table.
struct RestrictedProduct {
    std::wstring UpgradeCode;
    Common::Version VersionMax;
    Common::Version VersionMin;
};

// One file of a component of the features asked for.
struct Component {
    std::wstring File;        // the File table's key
    uint32_t FileSize = 0;
    std::wstring Directory;   // the component's Directory_ key
    std::string ComponentId;  // the component's GUID, each character reduced to its low byte
    std::wstring RootFolder;  // the standard folder (ProgramFilesFolder, TARGETDIR, ...) its directory lies under
    uint32_t Sequence = 0;
};

// A row of the Media table with the sequence range it holds.
struct Media {
    std::wstring Cabinet;  // "#name" for a stream of the package, "" for none
    uint32_t FirstSequence = 0;
    uint32_t LastSequence = 0;
};
// Sets of media are ordered by the cabinet text alone.
bool operator<(const Media& a, const Media& b);

template <class T>
using IteratorPtr = std::unique_ptr<InstSupp::Iterator<T>>;

class Package : public Common::NonCopyable {
public:
    virtual ~Package() = default;
    virtual std::wstring GetProductCode() = 0;
    // The package's file name, as the units' "msi.package" names it.
    virtual std::wstring GetName() = 0;
    virtual std::wstring GetProductLanguage() = 0;
    virtual Common::Version GetProductVersion() = 0;
    virtual std::wstring GetProductArchitecture() = 0;
    virtual std::string GetWizardDataMd5() = 0;
    virtual bool HasFeature(const std::wstring& id) = 0;
    virtual Feature GetFeature(const std::wstring& id) = 0;
    virtual IteratorPtr<Feature> GetFeatures() = 0;
    // In table order.
    virtual IteratorPtr<MajorUpgrade> GetMajorUpgrades() = 0;
    virtual IteratorPtr<RestrictedProduct> GetRestrictedProducts() = 0;
    // The files of the components of the features, by file name.
    virtual IteratorPtr<Component> GetComponents(const std::set<std::wstring>& features) = 0;
    // Throws 0x624E20 for a component GUID the package lacks.
    virtual bool IsModuleComponent(const std::string& componentGuid) = 0;
    virtual std::wstring GetParentDirectory(const std::wstring& directory) = 0;
    // By last sequence; the first media holds the sequences from 0.
    virtual IteratorPtr<Media> GetMedia() = 0;
    virtual Media GetMediaFor(const Component& component) = 0;
    // The media holding at least one file of the feature, each cabinet once.
    virtual IteratorPtr<Media> GetMediaForFeature(const std::wstring& feature) = 0;
    virtual bool HasProperty(const std::wstring& name) = 0;
    virtual std::wstring GetPropertyValue(const std::wstring& name) = 0;
    virtual std::wstring GetUpgradeCode() = 0;

    IteratorPtr<Media> GetFeatureMedia(const Feature& feature) { return GetMediaForFeature(feature.Id); }
};

// Answers from the SQLite copy of a package's tables.
class SqlitePackage : public Package {
public:
    SqlitePackage(std::wstring name, std::shared_ptr<SimpleDB::QueriesFactory> tables);
    std::wstring GetProductCode() override;
    std::wstring GetName() override;
    std::wstring GetProductLanguage() override;
    Common::Version GetProductVersion() override;
    std::wstring GetProductArchitecture() override;
    std::string GetWizardDataMd5() override;
    bool HasFeature(const std::wstring& id) override;
    Feature GetFeature(const std::wstring& id) override;
    IteratorPtr<Feature> GetFeatures() override;
    IteratorPtr<MajorUpgrade> GetMajorUpgrades() override;
    IteratorPtr<RestrictedProduct> GetRestrictedProducts() override;
    IteratorPtr<Component> GetComponents(const std::set<std::wstring>& features) override;
    bool IsModuleComponent(const std::string& componentGuid) override;
    std::wstring GetParentDirectory(const std::wstring& directory) override;
    IteratorPtr<Media> GetMedia() override;
    Media GetMediaFor(const Component& component) override;
    IteratorPtr<Media> GetMediaForFeature(const std::wstring& feature) override;
    bool HasProperty(const std::wstring& name) override;
    std::wstring GetPropertyValue(const std::wstring& name) override;
    std::wstring GetUpgradeCode() override;

private:
    std::wstring RootFolder(const std::wstring& directory);

    std::wstring name_;
    std::shared_ptr<SimpleDB::QueriesFactory> tables_;
};

class PackageRepository : public Common::NonCopyable {
public:
    virtual ~PackageRepository() = default;
    // In name order.
    virtual std::vector<std::shared_ptr<Package>> GetPackages() = 0;
    virtual std::shared_ptr<Package> GetPackage(const std::wstring& name) = 0;
    // The package added first among those holding the feature.
    virtual std::shared_ptr<Package> GetPackageByFeature(const std::wstring& feature) = 0;
    // A name already present keeps its package; the new package's features
    // that no package claimed yet are still registered to that name.
    virtual void AddPackage(const std::wstring& name, std::shared_ptr<Package> package) = 0;

    void Add(const std::wstring& name, std::shared_ptr<Package> package) { AddPackage(name, std::move(package)); }
};

class PackageRepositoryImpl : public PackageRepository {
public:
    std::vector<std::shared_ptr<Package>> GetPackages() override;
    std::shared_ptr<Package> GetPackage(const std::wstring& name) override;
    std::shared_ptr<Package> GetPackageByFeature(const std::wstring& feature) override;
    void AddPackage(const std::wstring& name, std::shared_ptr<Package> package) override;

private:
    std::map<std::wstring, std::shared_ptr<Package>> packages_;
    std::map<std::wstring, std::wstring> packageByFeature_;
};

// Accepts media in separate cabinet files (not "#stream" cabinets inside the
// package); an empty cabinet is accepted.
class ExternalMediaFilter : public InstSupp::Filter<Media>, public Common::NonCopyable {
public:
    bool Accept(const Media& media) const override;
};

// Accepts Upgrade rows that carry every required attribute bit and none of
// the excluded ones (a mask of 0 asks nothing).
class UpgradeFilter : public InstSupp::Filter<MajorUpgrade>, public Common::NonCopyable {
public:
    void SetRequiredAttributes(uint32_t mask) { required_ = mask; }
    void SetExcludedAttributes(uint32_t mask) { excluded_ = mask; }
    bool Accept(const MajorUpgrade& row) const override;

private:
    uint32_t required_ = 0;
    uint32_t excluded_ = 0;
};

}  // namespace EnterpriseInstaller::Msi
