// The custom fields of a vCenter's virtual machines.
#include "vix_client_impl.h"

namespace VirtualWareRaw {

void VixClientImpl::CreateCustomField(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::RemoveCustomFields(const std::list<std::string>&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::EnumCustomFields(std::list<std::string>&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::SetCustomFieldValue(const std::string&, const std::string&, const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

}  // namespace VirtualWareRaw
