/*
 * Works out which files an installation has to fetch: packages, their cabinets and the extra files
 * that units list in exe.files. The resolver walks the units, collects the packages with their
 * installation modes, and then asks a FilterBasedCabsResolutionService for the cabinets of the
 * packages it keeps. ExpectedPublishers covers the same kinds of file but disregards the
 * selection, and gives each file the publisher of the unit that brought it in.
 */
#include "domain/installation_files_resolution.h"

#include <map>

#include "domain/cabs_resolution.h"
#include "domain/component_expert.h"
#include "domain/selection.h"
#include "domain/unit_filters.h"
#include "foundation/token_replace.h"

EnterpriseInstaller::AllFilesToInstallResolver::AllFilesToInstallResolver(
    SpecificationPtr specification, std::shared_ptr<Msi::PackageRepository> repository,
    std::shared_ptr<InstallationModeService> modes)
    : specification_(std::move(specification)), repository_(std::move(repository)), modes_(std::move(modes))
{
}

std::set<std::wstring> EnterpriseInstaller::AllFilesToInstallResolver::Resolve()
{
    const SelectionPtr selection = CreateSelection(specification_);
    // One unit matching this filter switches the whole run to fetching everything: packages in
    // mode None, a ".db" file beside each package, and cabinets without regard to the selection.
    const bool fetchAll = specification_->Any(CreateSelectedUnitsFilter(selection, "requiresInstallationFiles"));

    std::set<std::wstring> result;
    std::map<std::wstring, int32_t> packages;
    for (const auto& unit : specification_->Filter(std::make_shared<SelectionFilter>(selection))) {
        if (unit->HasProperty("msi.package")) {
            const std::wstring package = unit->GetProperty("msi.package");
            // Several units may share a package, so its mode is asked for once. Without a mode
            // service a package counts as Install and is not dropped below.
            if (packages.count(package) == 0)
                packages.emplace(package, modes_ ? modes_->GetInstallationMode(package)
                                                 : static_cast<int32_t>(InstallationMode::Install));
        }
        // The loop's filter was not narrowed with SetSelected, so the unit's own selection is
        // checked here.
        if (unit->HasProperty("exe.files") && (fetchAll || selection->IsSelected(unit)))
            for (const std::wstring& file : Core::SplitEscapedList(unit->GetProperty("exe.files")))
                result.insert(file);
    }

    for (const auto& [package, mode] : packages) {
        // A package in mode None adds nothing, neither itself nor its cabinets.
        if (!fetchAll && mode == InstallationMode::None)
            continue;
        result.insert(package);
        if (fetchAll)
            result.insert(package + L".db");
        UnitFilterPtr unitFilter;
        if (fetchAll) {
            unitFilter = std::make_shared<InstSupp::EmptyFilter<SpecificationUnitPtr>>();
        } else {
            // A second filter, separate from the loop's, because SetSelected changes the object it
            // is called on.
            auto selected = std::make_shared<SelectionFilter>(selection);
            selected->SetSelected(true);
            unitFilter = selected;
        }
        FilterBasedCabsResolutionService cabinets(specification_, unitFilter);
        // Media without a cabinet keep their files beside the package: no
        // file of that (empty) name is to be fetched.
        for (auto it = cabinets.ResolveCabs(*repository_->GetPackage(package)); it->IsValid(); it->Next())
            if (!it->Value().empty())
                result.insert(it->Value());
    }
    return result;
}

std::map<std::wstring, std::wstring> EnterpriseInstaller::ExpectedPublishers(const SpecificationPtr& specification,
                                                                             Msi::PackageRepository& repository)
{
    // emplace keeps the first entry. If unit 1 without a publisher and unit 2 with one both list
    // a.exe, a.exe keeps the empty publisher of unit 1.
    std::map<std::wstring, std::wstring> publishers;
    for (const auto& unit : specification->Filter(nullptr)) {
        const std::wstring publisher =
            unit->HasProperty(kPublisherProperty) ? unit->GetProperty(kPublisherProperty) : std::wstring();
        if (unit->HasProperty("exe.files"))
            for (const std::wstring& file : Core::SplitEscapedList(unit->GetProperty("exe.files")))
                publishers.emplace(file, publisher);
        if (!unit->HasProperty("msi.package"))
            continue;
        const std::wstring package = unit->GetProperty("msi.package");
        // The insertion doubles as the test for a name already entered: later units of the same
        // package stop here, and its cabinets keep the first unit's publisher.
        if (!publishers.emplace(package, publisher).second)
            continue;
        const auto found = repository.GetPackage(package);
        // The package keeps its own entry even when the repository does not hold it; only its
        // cabinets stay unknown.
        if (found == nullptr)
            continue;
        FilterBasedCabsResolutionService cabinets(specification,
                                                  std::make_shared<InstSupp::EmptyFilter<SpecificationUnitPtr>>());
        for (auto it = cabinets.ResolveCabs(*found); it->IsValid(); it->Next())
            if (!it->Value().empty())
                publishers.emplace(it->Value(), publisher);
    }
    return publishers;
}
