/*
 * Builds command-line option records from the units of a specification. GetOptions takes the units
 * that carry an options group, and in each of them every field named "name.description" yields one
 * option, whose other traits come from sibling fields with the same name in front. Group, heading,
 * check and unit-wide hiding are read once per unit and copied into its records.
 */
#include "logic/settings_options_provider.h"

#include <algorithm>
#include <string>
#include <vector>

#include "domain/specification.h"
#include "domain/unit_filters.h"
#include "foundation/strings.h"
#include "utf8_text.h"

using VexaInstaller::TextToUtf8;

namespace {

constexpr char kGroup[] = "options.group";
constexpr char kGroupDescription[] = "options.groupDescription";
constexpr char kCheck[] = "options.check";
constexpr char kHidden[] = "options.hidden";
constexpr char kDescriptionSuffix[] = ".description";

// The fallback is for a missing property only; one that is present but empty is returned empty.
std::wstring ValueOr(const EnterpriseInstaller::SpecificationUnit& unit, const std::string& name,
                     const std::wstring& otherwise)
{
    return unit.HasProperty(name) ? unit.GetProperty(name) : otherwise;
}

// Whether the setting "unitId.key" is marked hidden in its unit; false when
// the unit or the setting is missing (applying the option then fails).
bool IsHiddenSetting(const EnterpriseInstaller::Specification& specification, const std::string& property)
{
    // Splits at the first dot, as keys contain dots themselves: "unit.settings.pass" is key
    // "settings.pass" of unit "unit". An option without a property has no dot and is never secret.
    const size_t dot = property.find('.');
    if (dot == std::string::npos)
        return false;
    const EnterpriseInstaller::SpecificationUnitPtr unit = specification.Find(Common::FromUtf8String(property.substr(0, dot)));
    const std::string key = property.substr(dot + 1);
    if (!unit || !unit->HasProperty(key))
        return false;
    const std::vector<std::wstring> attributes = unit->GetPropertyAttributes(key);
    return std::find(attributes.begin(), attributes.end(), EnterpriseInstaller::kHiddenAttribute) != attributes.end();
}

// The text is captured by value, so a record stays valid after its unit is gone.
std::function<std::wstring()> Fixed(std::wstring text)
{
    return [text = std::move(text)] { return text; };
}

}  // namespace

// The specification must not be null, since GetOptions uses it unchecked.
VexaInstaller::SettingsOptionsProvider::SettingsOptionsProvider(
    std::shared_ptr<EnterpriseInstaller::Specification> specification)
    : specification_(std::move(specification))
{
}

void VexaInstaller::SettingsOptionsProvider::GetOptions(std::vector<OptionDescription>& options)
{
    auto filter = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    filter->AddRequired(kGroup);
    for (const EnterpriseInstaller::SpecificationUnitPtr& unit : specification_->Filter(filter)) {
        const std::wstring group = unit->GetProperty(kGroup);
        const std::wstring heading = ValueOr(*unit, kGroupDescription, group);
        const std::string check = unit->HasProperty(kCheck) ? TextToUtf8(unit->GetProperty(kCheck)) : std::string();
        const bool unitHidden = ValueOr(*unit, kHidden, L"") == L"1" && unit->HasProperty(kHidden);
        const std::string suffix = kDescriptionSuffix;
        for (const std::string& field : unit->GetPropertyNames()) {
            // The last dot counts, so "x.y.description" gives the option "x.y". The whole ending
            // must match, which keeps out "c.descriptionx" and the unit's own
            // "options.groupDescription".
            const size_t dot = field.rfind('.');
            if (dot == std::string::npos || field.compare(dot, std::string::npos, suffix) != 0)
                continue;
            const std::string name = field.substr(0, dot);
            OptionDescription record;
            record.name = name;
            record.description = Fixed(unit->GetProperty(field));
            // Only the exact text "none" makes a switch; a missing type or "None" still takes a
            // value.
            record.takesValue = !(unit->HasProperty(name + ".valueType") && unit->GetProperty(name + ".valueType") == L"none");
            record.valueDescription = Fixed(ValueOr(*unit, name + ".valueDescription", L""));
            record.group = TextToUtf8(group);
            record.groupDescription = Fixed(heading);
            record.property =
                unit->HasProperty(name + ".property") ? TextToUtf8(unit->GetProperty(name + ".property")) : "";
            // Needs record.property, set just above.
            record.secret = IsHiddenSetting(*specification_, record.property);
            record.check = check;
            record.hidden = unitHidden || (unit->HasProperty(name + ".hidden") && unit->GetProperty(name + ".hidden") == L"1");
            // Appends, leaving options already in the caller's vector alone.
            options.push_back(std::move(record));
        }
    }
}
