/*
 * Decides which specification units pass a set of conditions on their properties or on their
 * selection state. Conditions are first collected through the Add and Set calls and then checked
 * together by Accept, which refuses at the first one that fails. CreateSelectedUnitsFilter joins
 * one filter of both kinds into a conjunction, so a unit has to pass both. A separate function
 * reads a machine-wide registry value as a yes/no switch.
 */
#include "domain/unit_filters.h"

#include <algorithm>

#include <windows.h>

#include "domain_error.h"
#include "foundation/token_replace.h"
#include "system/registry_tools.h"

namespace {

constexpr wchar_t kDebugKey[] = L"SOFTWARE\\Varonel\\Installer\\Debug";
constexpr wchar_t kIgnoreRestrictedProducts[] = L"IgnoreRestrictedProducts";

}  // namespace

std::shared_ptr<InstSupp::AndFilter<EnterpriseInstaller::SpecificationUnitPtr>> InstSupp::CreateAndFilter()
{
    return std::make_shared<AndFilter<EnterpriseInstaller::SpecificationUnitPtr>>();
}

// --- property filter ---

void EnterpriseInstaller::PropertyFilter::AddEquals(const std::string& name, const std::wstring& value)
{
    equals_.emplace_back(name, value);
}

void EnterpriseInstaller::PropertyFilter::AddNotEquals(const std::string& name, const std::wstring& value)
{
    notEquals_.emplace_back(name, value);
}

void EnterpriseInstaller::PropertyFilter::AddContains(const std::string& name, const std::wstring& value)
{
    contains_.emplace_back(name, value);
}

void EnterpriseInstaller::PropertyFilter::AddRequired(const std::string& name)
{
    required_.push_back(name);
}

void EnterpriseInstaller::PropertyFilter::AddAbsent(const std::string& name)
{
    absent_.push_back(name);
}

// A filter without conditions accepts, because the loops then find nothing to refuse.
bool EnterpriseInstaller::PropertyFilter::Accept(const SpecificationUnitPtr& unit) const
{
    for (const auto& name : required_) {
        if (!unit->HasProperty(name))
            return false;
    }
    for (const auto& name : absent_) {
        if (unit->HasProperty(name))
            return false;
    }
    for (const auto& [name, value] : equals_) {
        // Presence is asked separately, so a missing property is refused even when the wanted
        // value is empty.
        if (!unit->HasProperty(name) || unit->GetProperty(name) != value)
            return false;
    }
    for (const auto& [name, value] : notEquals_) {
        // A missing property counts as different, the reverse of the equality check:
        // "selection.disabled is not 1" lets a unit without that property pass.
        if (unit->HasProperty(name) && unit->GetProperty(name) == value)
            return false;
    }
    for (const auto& [name, value] : contains_) {
        if (!unit->HasProperty(name))
            return false;
        // Items are compared whole after splitting at unescaped semicolons: a\;b;c holds "a;b" and
        // "c", and "agents" does not satisfy "agent".
        const auto items = Core::SplitEscapedList(unit->GetProperty(name));
        if (std::find(items.begin(), items.end(), value) == items.end())
            return false;
    }
    return true;
}

// --- selection filter ---

EnterpriseInstaller::SelectionFilter::SelectionFilter(SelectionPtr selection) : selection_(std::move(selection))
{
    // Refused here so that Accept can use the selection without a null check.
    if (!selection_)
        throw Detail::InternalError(COMMON_LOCATION);
}

void EnterpriseInstaller::SelectionFilter::SetSelected(bool wanted)
{
    // The flag is kept apart from the wanted answer because false is a criterion too and cannot
    // stand for "not asked". A later call replaces the answer.
    selectedSet_ = true;
    selectedWanted_ = wanted;
}

void EnterpriseInstaller::SelectionFilter::SetDisabled(bool wanted)
{
    disabledSet_ = true;
    disabledWanted_ = wanted;
}

void EnterpriseInstaller::SelectionFilter::SetSupportive(bool wanted)
{
    supportiveSet_ = true;
    supportiveWanted_ = wanted;
}

bool EnterpriseInstaller::SelectionFilter::Accept(const SpecificationUnitPtr& unit) const
{
    // Comes before the criteria, so a unit that cannot be selected does not pass as "not selected"
    // or "not disabled".
    if (!selection_->IsSelectable(unit))
        return false;
    if (selectedSet_ && selection_->IsSelected(unit) != selectedWanted_)
        return false;
    if (disabledSet_ && selection_->IsDisabled(unit, nullptr) != disabledWanted_)
        return false;
    if (supportiveSet_ && selection_->IsSupportive(unit) != supportiveWanted_)
        return false;
    return true;
}

std::shared_ptr<InstSupp::AndFilter<EnterpriseInstaller::SpecificationUnitPtr>>
EnterpriseInstaller::CreateSelectedUnitsFilter(const SelectionPtr& selection, const std::string& name)
{
    auto filter = InstSupp::CreateAndFilter();
    auto selected = std::make_shared<SelectionFilter>(selection);
    selected->SetSelected(true);
    filter->Add(selected);
    auto property = std::make_shared<PropertyFilter>();
    // Presence is enough; the property may be empty.
    property->AddRequired(name);
    filter->Add(property);
    return filter;
}

bool EnterpriseInstaller::IsRestrictedProductsCheckIgnored()
{
    std::wstring value;
    const Common::Error error =
        Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kDebugKey, kIgnoreRestrictedProducts, value, false);
    // A failed read, which includes a missing value, counts as "not ignored", so the check stays
    // on unless the text is exactly 1.
    return !error && value == L"1";
}
