// vSphere faults as Common::Error values.
//
// A SOAP failure becomes one record: a vSphere fault record (code 0x530128)
// when the server's SOAP fault carries a vim25 fault in its detail, with the
// text field "fault" naming the class and the class's own fields; a
// "faultTypeId" record (0x530128 with the number field "faultTypeId") for a
// fault class that has no record kind of its own; and an "error" record
// (0x5300CA with the number field "error", the gSOAP code) for a failure
// without a fault detail (transport, HTTP, parsing, a fault without detail).
// A task's LocalizedMethodFault becomes a chain: the fault's record, its
// vSphere cause chain below it.
//
// Every builder stamps the caller's location and never throws. The gSOAP
// context passed in must not be in use by another thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error.h"

struct soap;
class ns1__LocalizedMethodFault;
class ns1__MethodFault;

namespace VirtualWareRaw {

// The fault text of the context's last failed call as gSOAP writes it
// ("SOAP 1.1 fault ...[no subcode]\n\"reason\"\nDetail: ...\n"); empty, after
// an assertion report, when the context holds no error.
std::wstring GetSoapFaultText(struct soap* soap);

// The error of the context's last failed call (see above).
Common::Error MakeSoapError(const Common::ErrorLocation& location, struct soap* soap);

// The error of a task's fault: its localized message (else "Method has
// failed.") over the record of the fault's class, which carries the fault's
// messages, over the errors of the fault's causes.
Common::Error MakeTaskError(const Common::ErrorLocation& location, const ns1__LocalizedMethodFault& fault);

// True when the error or one it wraps is a vSphere fault record whose field
// "fault" is `faultName` exactly; with an empty name, any vSphere fault record.
bool IsFault(const Common::Error& error, const std::string& faultName);

// True when the error or one it wraps is a vSphere fault record of the fault
// class with binding type id `faultTypeId`: a "faultTypeId" record with that
// id, or the record of that class's own kind.
bool IsFaultWithTypeId(const Common::Error& error, int32_t faultTypeId);

// True when the error or one it wraps is an "error" record with that gSOAP code.
bool IsSoapError(const Common::Error& error, int64_t soapErrorCode);

// The binding type id of the fault class that the context's last SOAP fault
// carries: 0 when the last call got no SOAP fault from the server, the id of
// VimFault when the fault has no detail, 0 when the detail names no class of
// the binding.
int GetFaultTypeId(struct soap* soap);

// True when the context's last call failed because the server answered with
// a SOAP fault (rather than a failure of the transport, HTTP or the reply's
// form).
bool HasServerFault(struct soap* soap);

}  // namespace VirtualWareRaw
