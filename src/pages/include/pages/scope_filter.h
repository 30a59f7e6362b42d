// Limits a walk over the specification's units to a list of unit ids: the
// components a build offers. An empty list limits nothing.
#pragma once

#include <string>
#include <vector>

#include "domain/specification.h"
#include "foundation/non_copyable.h"

namespace VexaInstaller {

class ScopeFilter : public EnterpriseInstaller::UnitFilter, public Common::NonCopyable {
public:
    explicit ScopeFilter(std::vector<std::wstring> ids) : ids_(std::move(ids)) {}

    // Every unit for an empty list; otherwise the units whose "id" equals
    // one of the ids exactly (a unit without "id" matches none).
    bool Accept(const EnterpriseInstaller::SpecificationUnitPtr& unit) const override;

private:
    std::vector<std::wstring> ids_;
};

}  // namespace VexaInstaller
