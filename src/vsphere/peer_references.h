// What the peer fixtures read of the inventory: a reference made from its
// type and value, the reference one property holds and the references of a
// list property, each read through a session.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"

namespace peertest {

inline VirtualWareRaw::ManagedObjectReference Ref(const std::string& type, const std::string& value)
{
    return VirtualWareRaw::ManagedObjectReference(type, value);
}

// The reference at `path` of `object`; throws when there is none.
inline VirtualWareRaw::ManagedObjectReference ReadReference(VirtualWareRaw::VixSupp& session,
                                                            const VirtualWareRaw::ManagedObjectReference& object,
                                                            const std::string& path)
{
    auto* value = dynamic_cast<ns1__ManagedObjectReference*>(session.GetDynamicProperty(object, path));
    if (value == nullptr || value->type == nullptr)
        throw std::runtime_error("no reference at " + path);
    return Ref(*value->type, value->__item);
}

// The references listed at `path` of `object`; empty when there are none.
inline std::vector<VirtualWareRaw::ManagedObjectReference> ReadChildren(VirtualWareRaw::VixSupp& session,
                                                                        const VirtualWareRaw::ManagedObjectReference& object,
                                                                        const std::string& path)
{
    std::vector<VirtualWareRaw::ManagedObjectReference> children;
    auto* list = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(session.GetDynamicProperty(object, path));
    if (list != nullptr) {
        for (auto* child : list->ManagedObjectReference) {
            if (child != nullptr && child->type != nullptr)
                children.push_back(Ref(*child->type, child->__item));
        }
    }
    return children;
}

}  // namespace peertest
