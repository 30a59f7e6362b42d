/*
 * Accepts units whose "id" property is listed; an empty list accepts everything, even a null unit.
 */
#include "pages/scope_filter.h"

#include <algorithm>

bool VexaInstaller::ScopeFilter::Accept(const EnterpriseInstaller::SpecificationUnitPtr& unit) const
{
    if (ids_.empty())
        return true;
    if (!unit || !unit->HasProperty("id"))
        return false;
    return std::find(ids_.begin(), ids_.end(), unit->GetProperty("id")) != ids_.end();
}
