/*
 * Turns failures of the vSphere code into error values: the functions pair an error code with a
 * text from the message catalogue and return the result, leaving it to the caller to throw or pass
 * it on. Texts with arguments go through Message, with narrow strings widened first; fixed texts
 * are fetched directly. Where callers need the host or thumbprint later, it is attached as a field
 * too, so nobody has to parse the message for it.
 */
#include "vsphere/soap_errors.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "message_text.h"

namespace {

using VirtualWareRaw::MessageText::Message;
using VirtualWareRaw::MessageText::Wide;

}  // namespace

Common::Error VirtualWareRaw::MakeConnectError(const Common::ErrorLocation& location, const std::string& host)
{
    // The host goes in twice: widened for the text and unchanged as the kHost field.
    return Common::MakeError(location, ErrorCode::Connect,
                             Message(Msg::kVsphereConnectFailed, {Wide(host)}), Fields::kHost, host);
}

Common::Error VirtualWareRaw::MakeLoginError(const Common::ErrorLocation& location, const std::string& host)
{
    return Common::MakeError(location, ErrorCode::Login, Message(Msg::kVsphereLoginFailed, {Wide(host)}),
                             Fields::kHost, host);
}

// Shares the Connect code with MakeConnectError, so the code alone does not tell the two apart.
// This one carries no host field, and its reason is already wide text.
Common::Error VirtualWareRaw::MakeSslContextError(const Common::ErrorLocation& location, const std::wstring& reason)
{
    return Common::Error(location, ErrorCode::Connect, Message(Msg::kVsphereSslContextFailed, {reason}));
}

Common::Error VirtualWareRaw::MakeNoConnectionError(const Common::ErrorLocation& location)
{
    return Common::Error(location, ErrorCode::NoConnection, Common::GetMessageText(Msg::kVsphereNoConnection));
}

Common::Error VirtualWareRaw::MakeServerObjectError(const Common::ErrorLocation& location, const std::string& objectId,
                                                    const std::string& propertyPath)
{
    // The catalogue arguments are positional and run opposite to the parameters: the property path
    // first, then the object id. Swapping them would still compile and give a misleading message.
    return Common::Error(location, ErrorCode::ServerObject,
                         Message(Msg::kVsphereServerObjectFailed, {Wide(propertyPath), Wide(objectId)}));
}

Common::Error VirtualWareRaw::MakeOvfDescriptorError(const Common::ErrorLocation& location)
{
    return Common::Error(location, ErrorCode::OvfDescriptor, Common::GetMessageText(Msg::kVsphereOvfValidationFailed));
}

Common::Error VirtualWareRaw::MakeServerTimeError(const Common::ErrorLocation& location)
{
    return Common::Error(location, ErrorCode::ServerTime, Common::GetMessageText(Msg::kVsphereServerTimeFailed));
}

Common::Error VirtualWareRaw::MakeLeaseNotControlledError(const Common::ErrorLocation& location,
                                                          const std::string& leaseId)
{
    return Common::Error(location, ErrorCode::LeaseNotControlled,
                         Message(Msg::kVsphereLeaseNotControlled, {Wide(leaseId)}));
}

Common::Error VirtualWareRaw::MakeLeaseNotRenewedError(const Common::ErrorLocation& location,
                                                       const std::string& leaseId, uint32_t timeoutSeconds)
{
    // The lease id comes first, then the timeout as plain decimal digits; a unit has to come from
    // the catalogue text.
    return Common::Error(location, ErrorCode::LeaseNotRenewed,
                         Message(Msg::kVsphereLeaseNotRenewed, {Wide(leaseId), std::to_wstring(timeoutSeconds)}));
}

Common::Error VirtualWareRaw::MakeCertificateNotTrustedError(const Common::ErrorLocation& location,
                                                             const std::string& host, const std::string& reason,
                                                             const std::string& thumbprint)
{
    // The reason appears in the text alone, while host and thumbprint are also fields, in the
    // order that kHostThumbprint is given them here.
    return Common::MakeError(location, ErrorCode::CertificateNotTrusted,
                             Message(Msg::kVsphereCertificateNotTrusted, {Wide(host), Wide(reason), Wide(thumbprint)}),
                             Fields::kHostThumbprint, host, thumbprint);
}

Common::Error VirtualWareRaw::MakeConnectionCancelledError(const Common::ErrorLocation& location)
{
    return Common::Error(location, ErrorCode::ConnectionCancelled,
                         Common::GetMessageText(Msg::kVsphereConnectionCancelled));
}
