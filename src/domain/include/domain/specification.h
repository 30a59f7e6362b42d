// Installable units and the specification that holds them: everything the
// installer can install or configure is a unit, a bag of named properties;
// the specification is the set of all units of one run, in the order of the
// installer database.
//
// Threads: a specification and its units hold no lock and are used by one
// thread at a time (pages before a batch starts, the batch worker while it
// runs).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/inst_supp.h"
#include "foundation/non_copyable.h"

namespace EnterpriseInstaller {

class SpecificationUnit {
public:
    virtual ~SpecificationUnit() = default;
    // Every property name, in ascending byte order.
    virtual std::vector<std::string> GetPropertyNames() const = 0;
    virtual bool HasProperty(const std::string& name) const = 0;
    // A copy of the value. A missing property throws Common::Error 0x624E81
    // "Property '{0}' is not found." ({0} = the name).
    virtual std::wstring GetProperty(const std::string& name) const = 0;
    // Creates the property when missing; an existing one keeps its attributes.
    virtual void SetProperty(const std::string& name, const std::wstring& value) = 0;
    // A copy of the attribute words; a missing property throws as GetProperty.
    virtual std::vector<std::wstring> GetPropertyAttributes(const std::string& name) const = 0;
    // Creates the property (empty value) when missing; replaces its words.
    virtual void SetPropertyAttributes(const std::string& name, const std::vector<std::wstring>& attributes) = 0;
};

using SpecificationUnitPtr = std::shared_ptr<SpecificationUnit>;
using UnitFilter = InstSupp::Filter<SpecificationUnitPtr>;
using UnitFilterPtr = std::shared_ptr<UnitFilter>;
using Units = std::vector<SpecificationUnitPtr>;

// The attribute word that marks a secret value (a password, a token): it is
// blanked when settings are written out and never shown or logged.
inline constexpr wchar_t kHiddenAttribute[] = L"hidden";

class SpecificationUnitImpl : public SpecificationUnit, public Common::NonCopyable {
public:
    std::vector<std::string> GetPropertyNames() const override;
    bool HasProperty(const std::string& name) const override;
    std::wstring GetProperty(const std::string& name) const override;
    void SetProperty(const std::string& name, const std::wstring& value) override;
    std::vector<std::wstring> GetPropertyAttributes(const std::string& name) const override;
    void SetPropertyAttributes(const std::string& name, const std::vector<std::wstring>& attributes) override;

private:
    struct Entry {
        std::wstring value;
        std::vector<std::wstring> attributes;
    };
    const Entry& Find(const std::string& name) const;

    // std::string compares bytes as unsigned char: the order callers rely on.
    std::map<std::string, Entry> properties_;
};

class Specification {
public:
    virtual ~Specification() = default;
    // The unit with that id (exact, case-sensitive), or null.
    virtual SpecificationUnitPtr Find(const std::wstring& id) const = 0;
    // The units the filter accepts (all for a null filter), in the order they
    // were added. Errors of the filter pass to the caller.
    virtual Units Filter(const UnitFilterPtr& filter) const = 0;
    // The unit with that id; throws Common::Error 0x624E82 "A component with
    // ID '{0}' is not found in the repository." when there is none.
    virtual SpecificationUnitPtr Get(const std::wstring& id) const = 0;
    // Whether the filter (not null) accepts any unit.
    virtual bool Any(const UnitFilterPtr& filter) const = 0;
    // Adds a unit under its "id" (read now, never again). A unit without "id"
    // throws 0x624E81; a second unit with an id already present throws
    // 0x624E20 "An internal error."; nothing is added then.
    virtual void Add(const SpecificationUnitPtr& unit) = 0;
};

using SpecificationPtr = std::shared_ptr<Specification>;

class MemorySpecification : public Specification, public Common::NonCopyable {
public:
    SpecificationUnitPtr Find(const std::wstring& id) const override;
    Units Filter(const UnitFilterPtr& filter) const override;
    SpecificationUnitPtr Get(const std::wstring& id) const override;
    bool Any(const UnitFilterPtr& filter) const override;
    void Add(const SpecificationUnitPtr& unit) override;

private:
    std::map<std::wstring, std::size_t> index_;
    Units units_;
};

// A new memory specification with a deep copy of every unit of `source`
// (values and attribute words), sharing no unit with it.
std::shared_ptr<MemorySpecification> CloneSpecification(const SpecificationPtr& source);

}  // namespace EnterpriseInstaller
