/*
 * Keeps the selected and disabled marks of units in step with the links between them. The marks
 * are properties of the units themselves, so selection objects over the same specification see the
 * same state. Select follows dependencies and supportive extensions, Unselect follows dependants
 * and then whatever is no longer needed, and Disable unselects first and then marks the followers.
 * Each walk writes its mark before following a link, which is what ends cycles.
 */
#include "domain/selection.h"

#include <utility>

#include "domain/unit_filters.h"
#include "domain_error.h"
#include "foundation/token_replace.h"

namespace {

using EnterpriseInstaller::SpecificationUnitPtr;

constexpr char kId[] = "id";
constexpr char kDisplayName[] = "displayName";
constexpr wchar_t kYes[] = L"1";
constexpr wchar_t kNo[] = L"0";

// Matches units whose list property contains the id; callers narrow it further by state.
std::shared_ptr<EnterpriseInstaller::PropertyFilter> ListFilter(const char* list, const std::wstring& id)
{
    auto filter = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    filter->AddContains(list, id);
    return filter;
}

}  // namespace

EnterpriseInstaller::SelectionImpl::SelectionImpl(SpecificationPtr specification)
    : specification_(std::move(specification))
{
}

// Having the state property is what counts, whatever its value. A null unit is an error, not a
// "no".
bool EnterpriseInstaller::SelectionImpl::IsSelectable(const SpecificationUnitPtr& unit) const
{
    if (!unit)
        throw Detail::InternalError(COMMON_LOCATION);
    return unit->HasProperty(kSelectionState);
}

void EnterpriseInstaller::SelectionImpl::CheckSelectable(const SpecificationUnitPtr& unit) const
{
    if (!IsSelectable(unit))
        throw Detail::InternalError(COMMON_LOCATION);
}

bool EnterpriseInstaller::SelectionImpl::IsSelected(const SpecificationUnitPtr& unit) const
{
    CheckSelectable(unit);
    return unit->GetProperty(kSelectionState) == kYes;
}

// The reason is written only when the answer is true; otherwise the caller's string keeps its
// content.
bool EnterpriseInstaller::SelectionImpl::IsDisabled(const SpecificationUnitPtr& unit, std::wstring* reason) const
{
    CheckSelectable(unit);
    if (!unit->HasProperty(kSelectionDisabled) || unit->GetProperty(kSelectionDisabled) != kYes)
        return false;
    if (reason != nullptr)
        *reason = unit->HasProperty(kSelectionDisabledReason) ? unit->GetProperty(kSelectionDisabledReason)
                                                              : std::wstring();
    return true;
}

bool EnterpriseInstaller::SelectionImpl::IsSupportive(const SpecificationUnitPtr& unit) const
{
    CheckSelectable(unit);
    return unit->HasProperty(kSelectionSupportive);
}

void EnterpriseInstaller::SelectionImpl::Select(const SpecificationUnitPtr& unit)
{
    // A disabled unit is passed over silently, also when it is reached as a dependency.
    if (IsSelected(unit) || IsDisabled(unit, nullptr))
        return;
    // Written first: a dependency cycle that leads back here ends at once.
    unit->SetProperty(kSelectionState, kYes);
    if (unit->HasProperty(kSelectionDepends)) {
        for (const auto& id : Core::SplitEscapedList(unit->GetProperty(kSelectionDepends))) {
            // An id without a unit is skipped, but a unit found without a selection state makes
            // Select throw.
            if (auto dependency = specification_->Find(id))
                Select(dependency);
        }
    }
    auto supportive = ListFilter(kSelectionExtends, unit->GetProperty(kId));
    supportive->AddRequired(kSelectionSupportive);
    supportive->AddEquals(kSelectionState, kNo);
    // The list is fixed before the loop. An extension that an earlier round already selected
    // returns at once from Select.
    for (const auto& extension : specification_->Filter(supportive))
        Select(extension);
}

bool EnterpriseInstaller::SelectionImpl::AnySelectedDependsOn(const SpecificationUnitPtr& unit) const
{
    auto filter = ListFilter(kSelectionDepends, unit->GetProperty(kId));
    filter->AddEquals(kSelectionState, kYes);
    return specification_->Any(filter);
}

bool EnterpriseInstaller::SelectionImpl::ExtendsSelectedUnit(const SpecificationUnitPtr& unit) const
{
    // GetProperty throws when the list is absent, so callers pass only units found through that
    // very list.
    for (const auto& id : Core::SplitEscapedList(unit->GetProperty(kSelectionExtends))) {
        const auto base = specification_->Find(id);
        if (base && IsSelected(base))
            return true;
    }
    return false;
}

bool EnterpriseInstaller::SelectionImpl::ExtendsEnabledUnit(const SpecificationUnitPtr& unit) const
{
    for (const auto& id : Core::SplitEscapedList(unit->GetProperty(kSelectionExtends))) {
        const auto base = specification_->Find(id);
        if (base && !IsDisabled(base, nullptr))
            return true;
    }
    return false;
}

void EnterpriseInstaller::SelectionImpl::Unselect(const SpecificationUnitPtr& unit)
{
    if (!IsSelected(unit))
        return;
    // Written before any link is followed. With a and b depending on each other, unselecting a
    // reaches b, whose search for selected dependants no longer finds a.
    unit->SetProperty(kSelectionState, kNo);
    const std::wstring id = unit->GetProperty(kId);

    auto dependants = ListFilter(kSelectionDepends, id);
    dependants->AddEquals(kSelectionState, kYes);
    for (const auto& dependant : specification_->Filter(dependants))
        Unselect(dependant);

    // Done after this unit and its dependants are cleared, so AnySelectedDependsOn counts only the
    // units that remain. A dependency that is not supportive stays even when nothing needs it.
    if (unit->HasProperty(kSelectionDepends)) {
        for (const auto& dependencyId : Core::SplitEscapedList(unit->GetProperty(kSelectionDepends))) {
            const auto dependency = specification_->Find(dependencyId);
            if (dependency && IsSelected(dependency) && dependency->HasProperty(kSelectionSupportive) &&
                !AnySelectedDependsOn(dependency))
                Unselect(dependency);
        }
    }

    auto extensions = ListFilter(kSelectionExtends, id);
    extensions->AddEquals(kSelectionState, kYes);
    for (const auto& extension : specification_->Filter(extensions)) {
        // An extension goes only when its last selected base is gone and no selected unit depends
        // on it. Supportive or not makes no difference here.
        if (!ExtendsSelectedUnit(extension) && !AnySelectedDependsOn(extension))
            Unselect(extension);
    }
}

void EnterpriseInstaller::SelectionImpl::Disable(const SpecificationUnitPtr& unit, const std::wstring& reason)
{
    if (IsDisabled(unit, nullptr))
        return;
    // DisableCascade writes only the disabled marks, so clearing the selection is left to this
    // call.
    Unselect(unit);
    DisableCascade(unit, reason);
}

void EnterpriseInstaller::SelectionImpl::DisableCascade(const SpecificationUnitPtr& unit, const std::wstring& reason)
{
    // Marked before the searches below, which skip units already marked; a cycle therefore ends
    // here.
    unit->SetProperty(kSelectionDisabled, kYes);
    unit->SetProperty(kSelectionDisabledReason, reason);
    const std::wstring id = unit->GetProperty(kId);

    // The reason of the units that follow names this one; read only when one
    // follows, so a unit nothing needs may lack a display name.
    std::wstring followReason;
    const auto reasonForFollowers = [&]() -> const std::wstring& {
        if (followReason.empty())
            followReason =
                Detail::CatalogueText(Msg::kDependentComponentCannotBeInstalled, unit->GetProperty(kDisplayName));
        return followReason;
    };

    auto dependants = ListFilter(kSelectionDepends, id);
    // Must also accept units that have no such property yet, which is the usual case before the
    // first Disable.
    dependants->AddNotEquals(kSelectionDisabled, kYes);
    for (const auto& dependant : specification_->Filter(dependants))
        DisableCascade(dependant, reasonForFollowers());

    // Taken after the dependants were visited: an extension they disabled
    // keeps the reason it got there.
    auto extensions = ListFilter(kSelectionExtends, id);
    extensions->AddNotEquals(kSelectionDisabled, kYes);
    for (const auto& extension : specification_->Filter(extensions)) {
        // One enabled base is enough: an extension of base1 and base2 stays enabled when only
        // base1 is disabled.
        if (!ExtendsEnabledUnit(extension))
            DisableCascade(extension, reasonForFollowers());
    }
}

EnterpriseInstaller::SelectionPtr EnterpriseInstaller::CreateSelection(const SpecificationPtr& specification)
{
    if (!specification)
        throw Detail::InternalError(COMMON_LOCATION);
    return std::make_shared<SelectionImpl>(specification);
}
