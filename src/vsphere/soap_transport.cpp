/*
 * Routes a gSOAP context's open, send, receive, poll and close callbacks to a SecureChannel.
 * InstallTransport registers a plugin that owns the context's TransportState, and the callbacks
 * that need it look it up through StateOf. Open resets the channel, connects and copies the
 * certificate's findings into the state, where GetPeerCertificate reads them. Failures pass
 * through Report, which turns the channel's message and error number into the context's error. The
 * context's ssl pointer and SOAP_ENC_SSL flags mirror the channel, so they are set in Open and
 * cleared in CloseChannel.
 */
#include "soap_transport.h"

#include <cstring>
#include <string>

#include "foundation/strings.h"
#include "secure_channel.h"
#include "vsphere/soap_errors.h"

#include "soapH.h"

namespace {

// RegisterPlugin files the state under this id and StateOf looks it up by the same one.
const char kPluginId[] = "vsphere-transport";

// gSOAP only asks whether the context's socket is valid; the connection
// itself is the channel's, so this stands in for it.
const SOAP_SOCKET kOpenMark = static_cast<SOAP_SOCKET>(0x7ffffff0);

struct TransportState {
    // The channel member is declared before cancel, so it gets its copy of the signal before
    // cancel moves from it; with the members swapped, the channel would be handed an empty
    // pointer.
    TransportState(std::shared_ptr<const VirtualWareRaw::TlsTrust> trust,
                   std::shared_ptr<VirtualWareRaw::CancelSignal> signal)
        : channel(std::move(trust), signal), cancel(std::move(signal))
    {
    }

    VirtualWareRaw::SecureChannel channel;
    std::shared_ptr<VirtualWareRaw::CancelSignal> cancel;
    VirtualWareRaw::PeerCertificate peer;
    bool cancelled = false;
};

TransportState* StateOf(struct soap* soap)
{
    return static_cast<TransportState*>(soap_lookup_plugin(soap, kPluginId));
}

// gSOAP's time-out: seconds when positive, microseconds when negative.
int64_t Milliseconds(int timeout)
{
    // 30 gives 30000 ms; widening first keeps large values from overflowing.
    if (timeout > 0)
        return static_cast<int64_t>(timeout) * 1000;
    // Rounds up: -1500 gives (1500 + 999) / 1000 = 2 ms, and -1 gives 1 rather than 0, which would
    // mean no limit.
    if (timeout < 0)
        return (-static_cast<int64_t>(timeout) + 999) / 1000;
    return 0;
}

VirtualWareRaw::ChannelLimits LimitsOf(const struct soap* soap)
{
    VirtualWareRaw::ChannelLimits limits;
    limits.connect = Milliseconds(soap->connect_timeout);
    limits.receive = Milliseconds(soap->recv_timeout);
    limits.send = Milliseconds(soap->send_timeout);
    return limits;
}

// The ssl pointer is borrowed from the channel, so it goes when the channel closes, along with the
// flags that say the stream is encrypted.
void CloseChannel(struct soap* soap, TransportState& state)
{
    state.channel.Close();
    soap->socket = SOAP_INVALID_SOCKET;
    soap->ssl = nullptr;
    soap->imode &= ~SOAP_ENC_SSL;
    soap->omode &= ~SOAP_ENC_SSL;
}

// Records the channel's failure as the context's error; returns the code.
int Report(struct soap* soap, TransportState& state, VirtualWareRaw::SecureChannel::Status status, int code)
{
    using Status = VirtualWareRaw::SecureChannel::Status;
    std::string text = state.channel.GetFailure();
    if (status == Status::Cancelled) {
        state.cancelled = true;
        text = "The connection was cancelled";
    }
    soap->errnum = state.channel.GetErrorCode();
    // The text is copied into memory the context manages, so the fault cannot be left pointing at
    // the local string.
    return soap_set_receiver_error(soap, soap_strdup(soap, text.c_str()), nullptr, code);
}

SOAP_SOCKET Open(struct soap* soap, const char* endpoint, const char* host, int port)
{
    TransportState* state = StateOf(soap);
    if (state == nullptr) {
        soap_set_receiver_error(soap, "No transport", nullptr, SOAP_TCP_ERROR);
        return SOAP_INVALID_SOCKET;
    }
    // A context may be opened again: the flags are set below only for TLS, so a plain connection
    // after an https one relies on this to clear them.
    CloseChannel(soap, *state);
    const bool tls = endpoint != nullptr && soap_tag_cmp(endpoint, "https:*") == 0;
    using Status = VirtualWareRaw::SecureChannel::Status;
    const Status status = state->channel.Open(host, port, tls, LimitsOf(soap));
    // Copied before the status is looked at, so that a caller can still read the thumbprint and
    // the reason after a refusal.
    state->peer.thumbprint = state->channel.GetThumbprint();
    state->peer.refusal = state->channel.GetRefusal();
    if (status != Status::Ok) {
        // A time-out or a cancel during the handshake still counts as a TCP error; of the
        // handshake's failures, Refused and Failed become SSL errors.
        const bool tlsFailure = status == Status::Refused ||
                                (state->channel.FailedInHandshake() && status == Status::Failed);
        Report(soap, *state, status, tlsFailure ? SOAP_SSL_ERROR : SOAP_TCP_ERROR);
        return SOAP_INVALID_SOCKET;
    }
    if (tls) {
        soap->ssl = static_cast<SSL*>(state->channel.GetSsl());
        soap->imode |= SOAP_ENC_SSL;
        soap->omode |= SOAP_ENC_SSL;
    }
    return kOpenMark;
}

int Close(struct soap* soap)
{
    if (TransportState* state = StateOf(soap))
        CloseChannel(soap, *state);
    return SOAP_OK;
}

int CloseSocket(struct soap* soap, SOAP_SOCKET)
{
    return Close(soap);
}

// The socket passed in is kOpenMark and no real descriptor, so there is nothing to shut down;
// Close ends the connection.
int ShutdownSocket(struct soap*, SOAP_SOCKET, int)
{
    return SOAP_OK;
}

int Send(struct soap* soap, const char* data, size_t size)
{
    TransportState* state = StateOf(soap);
    if (state == nullptr)
        return SOAP_EOF;
    using Status = VirtualWareRaw::SecureChannel::Status;
    const Status status = state->channel.Send(data, size, LimitsOf(soap));
    if (status == Status::Ok)
        return SOAP_OK;
    // A closed or cancelled connection reads as end of file; a time-out or other failure is a TCP
    // error.
    return Report(soap, *state, status, status == Status::Closed || status == Status::Cancelled ? SOAP_EOF
                                                                                                 : SOAP_TCP_ERROR);
}

// gSOAP takes 0 as the end or a failure, so the cases differ in what they leave in the context:
// the cleared error number, or the error set by Report, whose return value is not needed here.
size_t Receive(struct soap* soap, char* buffer, size_t size)
{
    TransportState* state = StateOf(soap);
    if (state == nullptr)
        return 0;
    using Status = VirtualWareRaw::SecureChannel::Status;
    size_t received = 0;
    const Status status = state->channel.Receive(buffer, size, LimitsOf(soap), received);
    switch (status) {
    case Status::Ok:
        return received;
    case Status::Closed:
        soap->errnum = 0;
        return 0;
    case Status::TimedOut:
        // gSOAP's own reading of a 0 with no error number: the receive
        // time-out ran out.
        soap->errnum = 0;
        return 0;
    case Status::Cancelled:
    case Status::Failed:
    case Status::Refused:
        Report(soap, *state, status, SOAP_EOF);
        return 0;
    }
    return 0;
}

// gSOAP polls a kept-alive connection before using it again; SOAP_EOF makes it open a new one.
int Poll(struct soap* soap)
{
    TransportState* state = StateOf(soap);
    return state != nullptr && state->channel.IsAlive() ? SOAP_OK : SOAP_EOF;
}

int CopyPlugin(struct soap*, struct soap_plugin*, struct soap_plugin*)
{
    // A copied context would share the connection: it gets none.
    return SOAP_PLUGIN_ERROR;
}

// Frees the state that InstallTransport allocated. The channel is closed through the context
// first, so soap->ssl does not outlive the session it points at.
void DeletePlugin(struct soap* soap, struct soap_plugin* plugin)
{
    auto* state = static_cast<TransportState*>(plugin->data);
    CloseChannel(soap, *state);
    delete state;
}

int RegisterPlugin(struct soap*, struct soap_plugin* plugin, void* state)
{
    plugin->id = kPluginId;
    plugin->data = state;
    plugin->fcopy = &CopyPlugin;
    plugin->fdelete = &DeletePlugin;
    return SOAP_OK;
}

}  // namespace

void VirtualWareRaw::InstallTransport(struct soap* soap, TransportSettings settings)
{
    auto trust = std::make_shared<const TlsTrust>(settings.authorities, std::move(settings.confirmedThumbprint));
    auto* state = new TransportState(std::move(trust), std::move(settings.cancel));
    // Once registered, the state belongs to the plugin and DeletePlugin frees it; until then it
    // must be freed here.
    if (soap_register_plugin_arg(soap, &RegisterPlugin, state) != SOAP_OK) {
        delete state;
        throw MakeSslContextError(COMMON_LOCATION, L"the transport cannot be registered");
    }
    // Set only after registration, since Open fails without a state to find.
    soap->fopen = &Open;
    soap->fclose = &Close;
    soap->fclosesocket = &CloseSocket;
    soap->fshutdownsocket = &ShutdownSocket;
    soap->fsend = &Send;
    soap->frecv = &Receive;
    soap->fpoll = &Poll;
}

// The pointer refers to the plugin's state: the next Open overwrites what it shows, and it dies
// with the plugin.
const VirtualWareRaw::PeerCertificate* VirtualWareRaw::GetPeerCertificate(struct soap* soap)
{
    TransportState* state = StateOf(soap);
    return state != nullptr ? &state->peer : nullptr;
}

// Also asks the signal itself, which may have been raised before a channel call could report it.
bool VirtualWareRaw::WasCancelled(struct soap* soap)
{
    TransportState* state = StateOf(soap);
    return state != nullptr && (state->cancelled || (state->cancel != nullptr && state->cancel->IsCancelled()));
}
