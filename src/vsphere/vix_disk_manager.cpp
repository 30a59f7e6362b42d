/*
 * Starts a server-side copy of a virtual disk and hands back a status object for the resulting
 * task. The factory binds a session and a datacenter id into the implementation, and a copy then
 * runs in one pass: trace, build the request, send it through the session, check the reply, wrap
 * the task reference. The copy is not finished when the method returns, so the caller has to
 * follow the returned status. Failures leave as exceptions.
 */
#include "vsphere/vix_disk_manager.h"

#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "vsphere/conversions.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_paths.h"
#include "vsphere/soap_errors.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

class VixDiskManagerImpl final : public VirtualWareRaw::VixDiskManager {
public:
    VixDiskManagerImpl(std::shared_ptr<VirtualWareRaw::VixSupp> session, std::string datacenterId)
        : session_(std::move(session)), datacenterId_(std::move(datacenterId))
    {
    }

    std::unique_ptr<VirtualWareRaw::VixTaskStatus> CopyVirtualDisk(const std::wstring& source,
                                                                   const std::wstring& destination, int32_t diskType,
                                                                   bool scsiAdapter) override
    {
        const std::wstring line = L"Copying '" + source + L"' to '" + destination + L"', disk type '" +
                                  std::to_wstring(diskType) + L"', bus type '" + (scsiAdapter ? L"1" : L"0") + L"'";
        Common::Trace(1, 0, 0, line.c_str());

        // The request holds bare pointers to format and datacenter, so both locals must stay alive
        // until Call returns.
        ns1__VirtualDiskSpec format;
        // The conversion comes before the call, so an unknown type throws with nothing sent to the
        // server.
        format.diskType = VirtualWareRaw::ToNative(diskType);  // throws for an unknown type
        format.adapterType = VirtualWareRaw::ToSoapAdapterType(scsiAdapter);
        VirtualWareRaw::ManagedObjectReference datacenter(VirtualWareRaw::TypeNames::kDatacenter, datacenterId_);
        ns1__CopyVirtualDiskRequestType request;
        request._USCOREthis = session_->GetServiceContent().virtualDiskManager;
        request.sourceName = Core::ConvertToUtf8(source);
        request.sourceDatacenter = &datacenter;
        request.destName = Core::ConvertToUtf8(destination);
        request.destSpec = &format;
        _ns1__CopyVirtualDisk_USCORETaskResponse response;
        Common::Error error = session_->Call(&VirtualWareRaw::VimBinding::CopyVirtualDisk_USCORETask, request,
                                             response, VirtualWareRaw::MakeSoapFaultControl(0, 1));
        // A reply without a task reference counts as a failure too. In that case no underlying
        // error exists, and the exception goes out without a cause.
        if (error || response.returnval == nullptr) {
            Common::Error failure(COMMON_LOCATION, VirtualWareRaw::ErrorCode::CopyVirtualDiskFailed,
                                  Common::Format(Common::GetMessageText(Msg::kVsphereCopyVirtualDiskFailed),
                                                 {source, destination}));
            if (error)
                failure.SetCause(error);
            throw failure;
        }
        // The status object receives the session as well as the task id, so it can go on using the
        // session after this manager is gone.
        return VirtualWareRaw::CreateVixTaskStatus(session_, response.returnval->__item);
    }

private:
    std::shared_ptr<VirtualWareRaw::VixSupp> session_;
    std::string datacenterId_;
};

}  // namespace

std::unique_ptr<VirtualWareRaw::VixDiskManager> VirtualWareRaw::CreateVixDiskManager(std::shared_ptr<VixSupp> session,
                                                                                     const char* datacenterId)
{
    // A null id becomes an empty string here, because building a std::string from a null pointer
    // is undefined behaviour.
    return std::make_unique<VixDiskManagerImpl>(std::move(session), datacenterId != nullptr ? datacenterId : "");
}
