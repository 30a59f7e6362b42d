// Which components of the specification are to be installed. The selection
// keeps no state of its own: every fact lives in properties of the units, so
// any number of selection objects over one specification agree, a clone of
// the specification carries the state, and the settings file keeps it.
//
//   "selection.state"            present: selectable; "1" selected, "0" not
//   "selection.depends"          ids of the units this unit needs (list)
//   "selection.extends"          ids of the units this unit extends (list)
//   "selection.supportive"       present: selected only in support of others
//   "selection.disabled"         "1": cannot be selected any more
//   "selection.disabled.reason"  why
//
// Lists are ";"-separated, "\" escaping the next character. Ids compare
// exactly; an item that names no unit is ignored.
//
// Select pulls in what the unit depends on and the supportive units that
// extend it; Unselect drops what depended on it, the supportive units nothing
// needs any more and the extensions left without a selected base; Disable
// unselects the unit and marks it, and whatever cannot work without it, as
// disabled with a reason. Each unit's state is written before its neighbours
// are visited, so cycles of dependencies end.
#pragma once

#include <memory>
#include <string>

#include "domain/specification.h"
#include "foundation/non_copyable.h"

namespace EnterpriseInstaller {

inline constexpr char kSelectionState[] = "selection.state";
inline constexpr char kSelectionDepends[] = "selection.depends";
inline constexpr char kSelectionExtends[] = "selection.extends";
inline constexpr char kSelectionSupportive[] = "selection.supportive";
inline constexpr char kSelectionDisabled[] = "selection.disabled";
inline constexpr char kSelectionDisabledReason[] = "selection.disabled.reason";

// Every operation throws Common::Error 0x624E20 "An internal error." for a
// null unit, and all but IsSelectable for a unit without "selection.state".
// A failure stops the operation where it happens; what was written stays.
class Selection {
public:
    virtual ~Selection() = default;
    virtual void Select(const SpecificationUnitPtr& unit) = 0;
    virtual void Unselect(const SpecificationUnitPtr& unit) = 0;
    // The cascade names each unit that had to follow in its reason text, with
    // the "displayName" of the unit it depends on (a missing one throws 0x624E81).
    virtual void Disable(const SpecificationUnitPtr& unit, const std::wstring& reason) = 0;
    virtual bool IsSelectable(const SpecificationUnitPtr& unit) const = 0;
    virtual bool IsSelected(const SpecificationUnitPtr& unit) const = 0;
    // When disabled and `reason` is not null it receives the reason (empty when
    // the unit has none); left untouched otherwise.
    virtual bool IsDisabled(const SpecificationUnitPtr& unit, std::wstring* reason = nullptr) const = 0;
    virtual bool IsSupportive(const SpecificationUnitPtr& unit) const = 0;
};

using SelectionPtr = std::shared_ptr<Selection>;

class SelectionImpl : public Selection, public Common::NonCopyable {
public:
    explicit SelectionImpl(SpecificationPtr specification);

    void Select(const SpecificationUnitPtr& unit) override;
    void Unselect(const SpecificationUnitPtr& unit) override;
    void Disable(const SpecificationUnitPtr& unit, const std::wstring& reason) override;
    bool IsSelectable(const SpecificationUnitPtr& unit) const override;
    bool IsSelected(const SpecificationUnitPtr& unit) const override;
    bool IsDisabled(const SpecificationUnitPtr& unit, std::wstring* reason = nullptr) const override;
    bool IsSupportive(const SpecificationUnitPtr& unit) const override;

private:
    void CheckSelectable(const SpecificationUnitPtr& unit) const;
    void DisableCascade(const SpecificationUnitPtr& unit, const std::wstring& reason);
    bool AnySelectedDependsOn(const SpecificationUnitPtr& unit) const;
    bool ExtendsSelectedUnit(const SpecificationUnitPtr& unit) const;
    bool ExtendsEnabledUnit(const SpecificationUnitPtr& unit) const;

    SpecificationPtr specification_;
};

// A new selection over the specification (kept alive by it).
SelectionPtr CreateSelection(const SpecificationPtr& specification);

}  // namespace EnterpriseInstaller
