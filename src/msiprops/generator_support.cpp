/*
 * Builds filters on the package name, fetches units from a specification with them, and turns
 * values read from settings into properties. Nothing is remembered between calls.
 */
#include "generator_support.h"

#include <algorithm>

#include "domain/selection.h"

namespace EnterpriseInstaller::MsiPropertiesSupport {

SpecificationUnitPtr FindRecord(const Specification& specification, const wchar_t* id)
{
    return specification.Find(id);
}

std::shared_ptr<PropertyFilter> MakePackageFilter(const std::wstring& package)
{
    auto filter = std::make_shared<PropertyFilter>();
    filter->AddEquals(kMsiPackage, package);
    return filter;
}

Units FindPackageUnits(const Specification& specification, const std::shared_ptr<PropertyFilter>& filter)
{
    return specification.Filter(filter);
}

UnitFilterPtr MakeSelectedFilter(const SpecificationPtr& specification, const std::shared_ptr<PropertyFilter>& filter)
{
    auto selected = std::make_shared<SelectionFilter>(CreateSelection(specification));
    selected->SetSelected(true);
    auto both = InstSupp::CreateAndFilter();
    // The order of the two Add calls matters: the property filter goes first, as the header
    // promises.
    both->Add(filter);
    both->Add(selected);
    return both;
}

std::wstring ReadOptional(const SpecificationUnit& unit, const std::string& name)
{
    return unit.HasProperty(name) ? unit.GetProperty(name) : std::wstring();
}

bool IsHiddenSetting(const SpecificationUnit& unit, const std::string& name)
{
    // A missing setting counts as not hidden, so callers may ask about settings that the unit
    // doesn't have.
    if (!unit.HasProperty(name))
        return false;
    const std::vector<std::wstring> attributes = unit.GetPropertyAttributes(name);
    return std::find(attributes.begin(), attributes.end(), kHiddenAttribute) != attributes.end();
}

MsiProperty FromSetting(const SpecificationUnit& unit, const std::string& setting, std::wstring name,
                        std::wstring value, bool hidden)
{
    // Either side can hide the value and neither can undo the other: passing false still gives a
    // hidden property when the setting is marked.
    return MsiProperty(std::move(name), std::move(value), hidden || IsHiddenSetting(unit, setting));
}

}  // namespace EnterpriseInstaller::MsiPropertiesSupport
