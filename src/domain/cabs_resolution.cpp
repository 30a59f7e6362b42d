#include "domain/cabs_resolution.h"

#include <set>

#include "domain/unit_filters.h"
#include "domain_error.h"

EnterpriseInstaller::FilterBasedCabsResolutionService::FilterBasedCabsResolutionService(SpecificationPtr specification,
                                                                                       UnitFilterPtr unitFilter)
    : specification_(std::move(specification)), unitFilter_(std::move(unitFilter))
{
    if (!specification_)
        throw Detail::InternalError(COMMON_LOCATION);
    if (!unitFilter_)
        throw Detail::InternalError(COMMON_LOCATION);
}

std::unique_ptr<InstSupp::Iterator<std::wstring>> EnterpriseInstaller::FilterBasedCabsResolutionService::ResolveCabs(
    Msi::Package& package)
{
    // std::wstring orders by code unit; on Linux wchar_t holds whole code
    // points, which order the same way for every name below U+D800 and for
    // the names a Media table can hold in practice.
    auto cabinets = std::make_shared<std::set<std::wstring>>();

    auto ofPackage = std::make_shared<PropertyFilter>();
    ofPackage->AddEquals("msi.package", package.GetName());
    ofPackage->AddRequired("msi.feature");
    auto filter = InstSupp::CreateAndFilter();
    filter->Add(ofPackage);
    filter->Add(unitFilter_);

    const auto external = std::make_shared<Msi::ExternalMediaFilter>();
    for (const auto& unit : specification_->Filter(filter)) {
        const Msi::Feature feature = package.GetFeature(unit->GetProperty("msi.feature"));
        std::shared_ptr<InstSupp::Iterator<Msi::Media>> media = package.GetFeatureMedia(feature);
        for (InstSupp::FilteredIterator<Msi::Media> it(media, external); it.IsValid(); it.Next())
            cabinets->insert(it.Value().Cabinet);
    }
    return std::make_unique<InstSupp::StlContainerIterator<std::set<std::wstring>>>(std::move(cabinets));
}
