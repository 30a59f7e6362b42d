// The library's managed-object reference: the generated vim25 reference
// (its value, and a pointer to its type) with its own copy of the type text.
#pragma once

#include <string>

#include "soapStub.h"

namespace VirtualWareRaw {

class ManagedObjectReference : public ns1__ManagedObjectReference {
public:
    ManagedObjectReference(const std::string& type, const std::string& value);
    ManagedObjectReference(const ManagedObjectReference& other);
    ManagedObjectReference& operator=(const ManagedObjectReference& other);
    ~ManagedObjectReference() override = default;

    const std::string& GetType() const { return ownType_; }
    const std::string& GetValue() const { return __item; }

private:
    std::string ownType_;
};

}  // namespace VirtualWareRaw
