/*
 * Holds units in memory, each a map from property name to a value and its attributes.
 * MemorySpecification keeps the units in the order they were added, plus an index from id to
 * position. Find and Get use the index, while Filter and Any walk the list. Units are handed out
 * as shared pointers, so a change made through one is seen by every holder; CloneSpecification
 * gives units of their own.
 */
#include "domain/specification.h"

#include <utility>

#include "domain_error.h"

namespace {

[[noreturn]] void ThrowPropertyNotFound(const Common::ErrorLocation& location, const std::string& name)
{
    throw Common::Error(location, EnterpriseInstaller::ErrorCode::PropertyNotFound,
                        EnterpriseInstaller::Detail::CatalogueText(Msg::kUnitPropertyNotFound,
                                                                   Common::FromUtf8String(name)));
}

constexpr char kIdProperty[] = "id";

}  // namespace

// --- units ---

const EnterpriseInstaller::SpecificationUnitImpl::Entry& EnterpriseInstaller::SpecificationUnitImpl::Find(
    const std::string& name) const
{
    // A missing name throws instead of giving a default. The reference returned points into the
    // map, and the public getters copy from it.
    const auto found = properties_.find(name);
    if (found == properties_.end())
        ThrowPropertyNotFound(COMMON_LOCATION, name);
    return found->second;
}

std::vector<std::string> EnterpriseInstaller::SpecificationUnitImpl::GetPropertyNames() const
{
    std::vector<std::string> names;
    names.reserve(properties_.size());
    for (const auto& [name, entry] : properties_)
        names.push_back(name);
    return names;
}

bool EnterpriseInstaller::SpecificationUnitImpl::HasProperty(const std::string& name) const
{
    return properties_.count(name) != 0;
}

std::wstring EnterpriseInstaller::SpecificationUnitImpl::GetProperty(const std::string& name) const
{
    return Find(name).value;
}

void EnterpriseInstaller::SpecificationUnitImpl::SetProperty(const std::string& name, const std::wstring& value)
{
    // Creates the property when it is new; attributes already set are kept.
    properties_[name].value = value;
}

std::vector<std::wstring> EnterpriseInstaller::SpecificationUnitImpl::GetPropertyAttributes(
    const std::string& name) const
{
    return Find(name).attributes;
}

void EnterpriseInstaller::SpecificationUnitImpl::SetPropertyAttributes(const std::string& name,
                                                                       const std::vector<std::wstring>& attributes)
{
    // On a new name this also creates the property, with an empty value, so HasProperty is true
    // afterwards.
    properties_[name].attributes = attributes;
}

// --- the specification ---

EnterpriseInstaller::SpecificationUnitPtr EnterpriseInstaller::MemorySpecification::Find(const std::wstring& id) const
{
    const auto found = index_.find(id);
    return found == index_.end() ? SpecificationUnitPtr() : units_[found->second];
}

EnterpriseInstaller::Units EnterpriseInstaller::MemorySpecification::Filter(const UnitFilterPtr& filter) const
{
    // No filter means every unit. The result is a list of its own, so callers can go through it
    // while changing the units.
    if (!filter)
        return units_;
    Units accepted;
    for (const auto& unit : units_) {
        if (filter->Accept(unit))
            accepted.push_back(unit);
    }
    return accepted;
}

EnterpriseInstaller::SpecificationUnitPtr EnterpriseInstaller::MemorySpecification::Get(const std::wstring& id) const
{
    SpecificationUnitPtr unit = Find(id);
    if (!unit)
        throw Common::Error(COMMON_LOCATION, ErrorCode::ComponentNotFound,
                            Detail::CatalogueText(Msg::kUnitNotFoundInRepository, id));
    return unit;
}

bool EnterpriseInstaller::MemorySpecification::Any(const UnitFilterPtr& filter) const
{
    // Unlike Filter, a null filter is refused here.
    if (!filter)
        throw Detail::InternalError(COMMON_LOCATION);
    for (const auto& unit : units_) {
        if (filter->Accept(unit))
            return true;
    }
    return false;
}

void EnterpriseInstaller::MemorySpecification::Add(const SpecificationUnitPtr& unit)
{
    if (!unit)
        throw Detail::InternalError(COMMON_LOCATION);
    // Read before anything is stored, so a unit without an id throws and leaves the specification
    // as it was. The index keeps this copy and does not follow later changes of the property.
    const std::wstring id = unit->GetProperty(kIdProperty);
    if (index_.count(id) != 0)
        throw Detail::InternalError(COMMON_LOCATION);
    units_.push_back(unit);
    // The position is taken after the unit is appended: the first unit has size 1 and gets
    // position 0.
    index_.emplace(id, units_.size() - 1);
}

std::shared_ptr<EnterpriseInstaller::MemorySpecification> EnterpriseInstaller::CloneSpecification(
    const SpecificationPtr& source)
{
    if (!source)
        throw Detail::InternalError(COMMON_LOCATION);
    auto copy = std::make_shared<MemorySpecification>();
    // Passing no filter gives all units in their order, which the copy then has too.
    for (const auto& unit : source->Filter(nullptr)) {
        auto clone = std::make_shared<SpecificationUnitImpl>();
        for (const auto& name : unit->GetPropertyNames()) {
            clone->SetProperty(name, unit->GetProperty(name));
            clone->SetPropertyAttributes(name, unit->GetPropertyAttributes(name));
        }
        // Added only once its properties are set, because Add reads the id.
        copy->Add(clone);
    }
    return copy;
}
