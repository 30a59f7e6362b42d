// Filters over the units of the specification: by properties, by selection
// state, their conjunction, and the selected units with a given property.
// Accept only reads; errors of what it calls pass to the caller of the
// specification's Filter or Any.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/selection.h"
#include "domain/specification.h"
#include "foundation/inst_supp.h"
#include "foundation/non_copyable.h"

namespace InstSupp {

// A new empty conjunction over units; members are added with Add.
std::shared_ptr<AndFilter<EnterpriseInstaller::SpecificationUnitPtr>> CreateAndFilter();

}  // namespace InstSupp

namespace EnterpriseInstaller {

// Accepts a unit when every condition holds (names compared byte by byte,
// values and list items by code unit, case-sensitively):
//   required   the unit has the property
//   absent     the unit lacks it
//   equals     it has the property with exactly that value
//   not-equals it lacks the property or its value differs
//   contains   it has the property and the value is an item of its list
// No condition: every unit passes.
class PropertyFilter : public UnitFilter, public Common::NonCopyable {
public:
    void AddEquals(const std::string& name, const std::wstring& value);
    void AddNotEquals(const std::string& name, const std::wstring& value);
    void AddContains(const std::string& name, const std::wstring& value);
    void AddRequired(const std::string& name);
    void AddAbsent(const std::string& name);

    bool Accept(const SpecificationUnitPtr& unit) const override;

private:
    using Condition = std::pair<std::string, std::wstring>;
    std::vector<Condition> equals_;
    std::vector<Condition> notEquals_;
    std::vector<Condition> contains_;
    std::vector<std::string> required_;
    std::vector<std::string> absent_;
};

// Accepts the selectable units (with "selection.state") whose answers match
// every criterion that is set; with none set, every selectable unit.
class SelectionFilter : public UnitFilter, public Common::NonCopyable {
public:
    explicit SelectionFilter(SelectionPtr selection);

    void SetSelected(bool wanted);
    void SetDisabled(bool wanted);
    void SetSupportive(bool wanted);

    bool Accept(const SpecificationUnitPtr& unit) const override;

private:
    SelectionPtr selection_;
    bool selectedSet_ = false;
    bool selectedWanted_ = false;
    bool disabledSet_ = false;
    bool disabledWanted_ = false;
    bool supportiveSet_ = false;
    bool supportiveWanted_ = false;
};

// The selected units that have the property `name`.
std::shared_ptr<InstSupp::AndFilter<SpecificationUnitPtr>> CreateSelectedUnitsFilter(const SelectionPtr& selection,
                                                                                     const std::string& name);

// True exactly when HKLM "SOFTWARE\Varonel\Installer\Debug" holds the text
// value "IgnoreRestrictedProducts" = "1". Any failure to read it answers false.
bool IsRestrictedProductsCheckIgnored();

}  // namespace EnterpriseInstaller
