// What the property generators share: the three ways of finding the unit
// they read, optional settings, and the hidden rule.
#pragma once

#include <memory>
#include <string>

#include "domain/specification.h"
#include "domain/unit_filters.h"
#include "logic/msi_property.h"

namespace EnterpriseInstaller::MsiPropertiesSupport {

inline constexpr char kMsiPackage[] = "msi.package";
inline constexpr char kMsiFeature[] = "msi.feature";
// The record of the product-wide settings.
inline constexpr wchar_t kProductRecord[] = L"product";

// A record by id (exact); null when there is none. The package plays no part.
SpecificationUnitPtr FindRecord(const Specification& specification, const wchar_t* id);

// A property filter for units of the package ("msi.package" equal to the
// package name, exactly, letter case included); the caller adds its own
// condition.
std::shared_ptr<PropertyFilter> MakePackageFilter(const std::wstring& package);

// The units of the package that the filter accepts, selection ignored, in
// catalogue order.
Units FindPackageUnits(const Specification& specification, const std::shared_ptr<PropertyFilter>& filter);

// The filter of the selected units among those the property filter accepts
// (the property filter asked first), over a new selection of the
// specification.
UnitFilterPtr MakeSelectedFilter(const SpecificationPtr& specification,
                                 const std::shared_ptr<PropertyFilter>& filter);

// The value of an optional setting: the empty text when the unit lacks it.
std::wstring ReadOptional(const SpecificationUnit& unit, const std::string& name);

// True when the database marks the setting as a secret (attribute "hidden").
bool IsHiddenSetting(const SpecificationUnit& unit, const std::string& name);

// A property whose value is taken from a setting (as it is, or encoded): it
// is hidden when the generator says so, and always when the setting is a
// secret of the database, so that no secret reaches a log in clear.
MsiProperty FromSetting(const SpecificationUnit& unit, const std::string& setting, std::wstring name,
                        std::wstring value, bool hidden = false);

}  // namespace EnterpriseInstaller::MsiPropertiesSupport
