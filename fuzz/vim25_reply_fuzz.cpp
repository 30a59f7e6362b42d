// Fuzzes the reading of a vSphere server's reply (HTTP head and SOAP body) to
// a RetrieveProperties call, and the error made of a failed one: the read
// either succeeds or fails with a gSOAP code, and the error of a failure is
// a vSphere fault record or a SOAP error record carrying that code.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/soap_errors.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    VimBindingProxy binding;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    soap_begin(binding.soap);
    binding.soap->is = &in;
    _ns1__RetrievePropertiesResponse response;
    const int status = binding.recv_RetrieveProperties(response);
    binding.soap->is = nullptr;
    if (status == SOAP_OK) {
        // Whatever arrived can be walked.
        for (const ns1__ObjectContent* object : response.returnval)
            if (object != nullptr)
                for (const ns1__DynamicProperty* property : object->propSet)
                    FUZZ_CHECK(property == nullptr || property->name.size() < size + 1);
        return 0;
    }
    const Common::Error error = VirtualWareRaw::MakeSoapError(COMMON_LOCATION, binding.soap);
    if (error.GetCode() == VirtualWareRaw::ErrorCode::SoapFailure) {
        FUZZ_CHECK(error.GetNumberField("error") == static_cast<uint64_t>(static_cast<int64_t>(status)));
    } else {
        FUZZ_CHECK(error.GetCode() == VirtualWareRaw::ErrorCode::Fault);
        FUZZ_CHECK(VirtualWareRaw::HasServerFault(binding.soap));
    }
    (void)VirtualWareRaw::GetFaultTypeId(binding.soap);
    return 0;
}
