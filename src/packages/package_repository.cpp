/*
 * Looks up packages by name and by feature, and tests media and upgrade rows against filters.
 * AddPackage fills two maps, one from name to package and one from feature to name, so a feature
 * lookup goes through the name to its package. Unknown keys and null packages end in the same
 * internal error.
 */
#include "packages/package.h"

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace {

[[noreturn]] void ThrowInternal(const Common::ErrorLocation& location)
{
    throw Common::Error(location, EnterpriseInstaller::ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
}

}  // namespace

// Compares nothing but the cabinet name, so two media with the same cabinet count as equivalent in
// an ordered container.
bool EnterpriseInstaller::Msi::operator<(const Media& a, const Media& b)
{
    return a.Cabinet < b.Cabinet;
}

bool EnterpriseInstaller::Msi::MajorUpgrade::MatchesVersion(const Common::Version& version) const
{
    // A missing bound counts as passed. With bounds 1.0 and 2.0, version 1.0 gives toMin 0 and
    // matches only when the inclusive minimum bit is set.
    const int toMin = VersionMin ? version.Compare(*VersionMin) : 1;
    const int toMax = VersionMax ? version.Compare(*VersionMax) : -1;
    if (toMin > 0 && toMax < 0)
        return true;
    if (toMin == 0 && (Attributes & kVersionMinInclusive) != 0)
        return true;
    return toMax == 0 && (Attributes & kVersionMaxInclusive) != 0;
}

// In an MSI Media row a leading # marks a cabinet stored inside the package; an empty name is
// accepted too.
bool EnterpriseInstaller::Msi::ExternalMediaFilter::Accept(const Media& media) const
{
    return media.Cabinet.empty() || media.Cabinet[0] != L'#';
}

bool EnterpriseInstaller::Msi::UpgradeFilter::Accept(const MajorUpgrade& row) const
{
    // Needs all the required bits but rejects on a single excluded one, and a mask of 0 sets no
    // limit. Attributes 0x101 fail a required 0x201, as they share only 0x001.
    return (required_ == 0 || (row.Attributes & required_) == required_) &&
           (excluded_ == 0 || (row.Attributes & excluded_) == 0);
}

std::vector<std::shared_ptr<EnterpriseInstaller::Msi::Package>> EnterpriseInstaller::Msi::PackageRepositoryImpl::GetPackages()
{
    std::vector<std::shared_ptr<Package>> packages;
    for (const auto& [name, package] : packages_)
        packages.push_back(package);
    return packages;
}

std::shared_ptr<EnterpriseInstaller::Msi::Package> EnterpriseInstaller::Msi::PackageRepositoryImpl::GetPackage(
    const std::wstring& name)
{
    const auto found = packages_.find(name);
    if (found == packages_.end())
        ThrowInternal(COMMON_LOCATION);
    return found->second;
}

std::shared_ptr<EnterpriseInstaller::Msi::Package> EnterpriseInstaller::Msi::PackageRepositoryImpl::GetPackageByFeature(
    const std::wstring& feature)
{
    const auto found = packageByFeature_.find(feature);
    if (found == packageByFeature_.end())
        ThrowInternal(COMMON_LOCATION);
    return GetPackage(found->second);
}

void EnterpriseInstaller::Msi::PackageRepositoryImpl::AddPackage(const std::wstring& name,
                                                                 std::shared_ptr<Package> package)
{
    if (!package)
        ThrowInternal(COMMON_LOCATION);
    // emplace leaves an existing entry alone: a name added again keeps its first package, and a
    // feature stays with the name that brought it first.
    packages_.emplace(name, package);
    for (auto features = package->GetFeatures(); features->IsValid(); features->Next())
        packageByFeature_.emplace(features->Value().Id, name);
}
