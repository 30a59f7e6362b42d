/*
 * Keeps each reference's type pointer on its own ownType_ string, so copying or assigning takes
 * the text and not the other object's pointer.
 */
#include "vsphere/managed_object_reference.h"

VirtualWareRaw::ManagedObjectReference::ManagedObjectReference(const std::string& type, const std::string& value)
    : ownType_(type)
{
    __item = value;
    this->type = &ownType_;
}

// The base is default constructed, not copied, and its fields are filled in below.
VirtualWareRaw::ManagedObjectReference::ManagedObjectReference(const ManagedObjectReference& other)
    : ns1__ManagedObjectReference(), ownType_(other.ownType_)
{
    __item = other.__item;
    type = &ownType_;
}

VirtualWareRaw::ManagedObjectReference& VirtualWareRaw::ManagedObjectReference::operator=(
    const ManagedObjectReference& other)
{
    ownType_ = other.ownType_;
    __item = other.__item;
    type = &ownType_;
    return *this;
}
