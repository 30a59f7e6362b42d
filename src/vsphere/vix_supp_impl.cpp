/*
 * Keeps a SOAP session with a vSphere server: it connects, logs in, reads properties, follows
 * tasks and logs out at the end. The ServiceContent is read before the login, because it names the
 * session manager the login goes to; a clone skips the login and sends its source's cookies. The
 * calls of a session share one soap context, so an error must be read from it before the next
 * call. Replies live in that context too: pointers handed out hold until PurgeMemory, which spares
 * only the ServiceContent, or until the session ends.
 */
#include "vsphere/vix_supp.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "message_text.h"
#include "soap_transport.h"
#include "trust_sources.h"
#include "vm_import_urls.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

using VirtualWareRaw::ErrorCode::Connect;

// Three attempts have two waits between them, so a login that keeps failing costs up to 20 s on
// top of the calls themselves.
constexpr int kLoginAttempts = 3;
constexpr uint32_t kLoginRetryMs = 10000;
// The wait doubles while a task stands still and is capped: 3000, 6000, 12000, 24000, 48000, then
// 60000 ms instead of 96000.
constexpr int64_t kFirstTaskPollMs = 3000;
constexpr int64_t kLongestTaskPollMs = 60000;

// A SOAP run time bound as a reader reads it: seconds when positive,
// microseconds when negative, none at 0.
std::wstring BoundText(int bound)
{
    if (bound == 0)
        return L"none";
    // The value is widened before its sign is turned, since the negative of the smallest int does
    // not fit an int. 30 reads "30 s", -500000 reads "500000 us".
    return bound > 0 ? std::to_wstring(bound) + L" s" : std::to_wstring(-static_cast<int64_t>(bound)) + L" us";
}

std::string MakeSdkUrl(const std::string& host)
{
    return "https://" + host + "/sdk";
}

using VirtualWareRaw::MessageText::Wide;

// The code of a failed task by the class of its fault.
uint32_t FaultTypeToTaskErrorCode(const ns1__MethodFault* fault)
{
    namespace Code = VirtualWareRaw::ErrorCode;
    // A task can fail without naming a fault; it then gets the general code, as an unlisted class
    // does.
    if (fault == nullptr)
        return Code::TaskFailed;
    // The type id is that of the object's own class, so a fault derived from a listed one does not
    // match its case and ends in the default.
    switch (fault->soap_type()) {
    case SOAP_TYPE_ns1__NotEnoughLicenses:
        return Code::NotEnoughLicenses;
    case SOAP_TYPE_ns1__RequestCanceled:
        return Code::RequestCanceled;
    case SOAP_TYPE_ns1__ApplicationQuiesceFault:
        return Code::ApplicationQuiesceFault;
    case SOAP_TYPE_ns1__FilesystemQuiesceFault:
        return Code::FilesystemQuiesceFault;
    case SOAP_TYPE_ns1__InvalidSnapshotFormat:
        return Code::InvalidSnapshotFormat;
    case SOAP_TYPE_ns1__NoDiskSpace:
        return Code::NoDiskSpace;
    case SOAP_TYPE_ns1__RestrictedVersion:
        return Code::RestrictedVersion;
    case SOAP_TYPE_ns1__SnapshotNoChange:
        return Code::SnapshotNoChange;
    case SOAP_TYPE_ns1__TaskInProgress:
        return Code::TaskInProgress;
    default:
        return Code::TaskFailed;
    }
}

// One RetrieveProperties request for a Task and some of its properties,
// reached from the task manager's recent tasks.
class TaskPropertyFilter {
public:
    // Links the members into one request by pointers. Nothing is copied, so the filter has to live
    // as long as calls use the request, and the content's property collector has to stay valid as
    // well.
    TaskPropertyFilter(const ns1__ServiceContent& content, const std::string& taskId,
                       std::initializer_list<const char*> paths)
        : task_("Task", taskId)
    {
        traversal_.name = &traversalName_;
        traversal_.type = "TaskManager";
        traversal_.path = "recentTask";
        traversal_.skip = &no_;
        // The named task is itself the starting object, and a false skip has its own properties
        // reported.
        object_.obj = &task_;
        object_.skip = &no_;
        object_.selectSet.push_back(&traversal_);
        property_.type = "Task";
        // With "all" false the server sends just the listed paths, which keeps each poll small.
        property_.all = &no_;
        for (const char* path : paths)
            property_.pathSet.emplace_back(path);
        filter_.propSet.push_back(&property_);
        filter_.objectSet.push_back(&object_);
        request_._USCOREthis = content.propertyCollector;
        request_.specSet.push_back(&filter_);
    }
    // A copy would hold pointers into the object it was copied from, so copying is ruled out.
    TaskPropertyFilter(const TaskPropertyFilter&) = delete;
    TaskPropertyFilter& operator=(const TaskPropertyFilter&) = delete;

    // The request is not changed by a call, so a polling loop can send the same one again and
    // again.
    ns1__RetrievePropertiesRequestType* Request() { return &request_; }

private:
    bool no_ = false;
    std::string traversalName_ = "tmTraverse";
    VirtualWareRaw::ManagedObjectReference task_;
    ns1__TraversalSpec traversal_;
    ns1__ObjectSpec object_;
    ns1__PropertySpec property_;
    ns1__PropertyFilterSpec filter_;
    ns1__RetrievePropertiesRequestType request_;
};

class VixSuppImpl final : public VirtualWareRaw::VixSupp {
public:
    VixSuppImpl(const std::string& host, const std::string& user, const std::string& password, int timeout,
                const VirtualWareRaw::SessionOptions& options);
    // A clone: logged in as `source`, through its cookies.
    explicit VixSuppImpl(VixSuppImpl& source);
    ~VixSuppImpl() override;
    VixSuppImpl& operator=(const VixSuppImpl&) = delete;

    std::unique_ptr<VirtualWareRaw::VixSupp> Clone() override;
    VirtualWareRaw::VimBinding& GetBinding() override;
    std::wstring GetLastSoapErrorText() override;
    Common::Error MakeLastSoapError(const Common::ErrorLocation& location) override;
    const ns1__ServiceContent& GetServiceContent() override;
    xsd__anyType* WaitForTaskResult(const std::string& taskName, const std::string& taskId,
                                    int32_t timeoutMs) override;
    std::string WaitForTaskResultId(const std::string& taskName, const std::string& taskId,
                                    int32_t timeoutMs) override;
    xsd__anyType* GetDynamicProperty(const ns1__ManagedObjectReference& object, const std::string& path) override;
    bool IsMethodDisabled(const ns1__ManagedObjectReference& object, const std::string& method) override;
    bool ProcessTaskInfo(const std::string& taskId, VirtualWareRaw::TaskInfoProcessor& processor) override;
    void Relogon() override;
    bool IsVirtualCenter() override;
    std::string GetServerThumbprint() override { return thumbprint_; }
    std::string ResolveHostInUri(const std::string& uri) override;
    void PurgeMemory() override;
    void Pause(uint32_t milliseconds) override { Sleep(milliseconds); }

private:
    void CreateBinding(int connectTimeout, int receiveTimeout);
    void InitializeConnection(VixSuppImpl* source);
    void CloseConnection() noexcept;
    struct soap* Context() { return binding_->soap; }
    // The error behind a failed exchange that got no SOAP fault: the cancel,
    // the refused certificate, or the SOAP layer's error.
    Common::Error TransportError(const Common::ErrorLocation& location);
    // Waits between two attempts; throws when cancelled meanwhile.
    void Sleep(uint32_t milliseconds);
    bool Cancelled() const { return options_.cancel != nullptr && options_.cancel->IsCancelled(); }

    // Owns the soap context, and with it the connection, the cookies and the objects read from
    // replies.
    std::unique_ptr<VirtualWareRaw::VimBinding> binding_;
    std::string host_;
    std::string user_;
    std::string password_;
    // The binding keeps a pointer into this text, so it must not change while the binding is in
    // use.
    std::string url_;
    // Belongs to the soap context, not to this class. It is null until the connection is
    // initialized, and CloseConnection takes null as nothing to log out from.
    ns1__ServiceContent* serviceContent_ = nullptr;
    // The newest managed object when the ServiceContent was read.
    struct soap_clist* memoryMark_ = nullptr;
    // Tells a mark that was taken from one that was not, which a null memoryMark_ alone could not.
    bool marked_ = false;
    // True while the login belongs to the session this one was cloned from; it keeps the
    // destructor from ending a login that others still use.
    bool sharedLogin_ = false;
    std::string thumbprint_;
    VirtualWareRaw::SessionOptions options_;
};

VixSuppImpl::VixSuppImpl(const std::string& host, const std::string& user, const std::string& password, int timeout,
                         const VirtualWareRaw::SessionOptions& options)
    : host_(host), user_(user), password_(password), url_(MakeSdkUrl(host)), options_(options)
{
    if (host_.empty())
        Common::AssertionFailed("!Host.empty()", __FILE__, __LINE__);
    // One bound serves for both connecting and receiving. The trace below reads them back from the
    // context, so it shows what is in force, also when 0 was passed.
    CreateBinding(timeout, timeout);
    // What the session waits for at most: a check that hangs reads as such
    // in the log, and a caller that passed no bound shows.
    const std::wstring line = L"Connecting to vSphere server '" + Common::FromUtf8String(url_) +
                              L"' (bounds: connect " + BoundText(Context()->connect_timeout) + L", receive " +
                              BoundText(Context()->recv_timeout) + L")";
    Common::Trace(1, 0, 0, line.c_str());
    InitializeConnection(nullptr);
    // Needs the session manager read by InitializeConnection, so the order is fixed. When it
    // throws, the destructor does not run and no logout is sent.
    Relogon();
}

// Opens a connection of its own with the bounds of the source's context. User and password are
// copied although no login happens here, so that the clone can log in by itself once the shared
// login has expired.
VixSuppImpl::VixSuppImpl(VixSuppImpl& source)
    : host_(source.host_),
      user_(source.user_),
      password_(source.password_),
      url_(source.url_),
      sharedLogin_(true),
      options_(source.options_)
{
    CreateBinding(source.Context()->connect_timeout, source.Context()->recv_timeout);
    InitializeConnection(&source);
}

VixSuppImpl::~VixSuppImpl()
{
    // Runs before the members are destroyed, so the logout still has its binding, address and
    // content.
    CloseConnection();
}

void VixSuppImpl::CreateBinding(int connectTimeout, int receiveTimeout)
{
    // Every text exchanged with the server is UTF-8, kept as it is. Replies
    // are read as trees: vim25 is literal XML and never shares an element,
    // and an id and href the reply made up could tie a backing's parent or a
    // fault's cause back to itself, a chain without end.
    // The connection stays open from one call to the next (HTTP keep-alive):
    // a new TCP connection and TLS handshake per call cost more than most
    // calls themselves. gSOAP opens a new one when the server has closed it
    // (the transport's poll) or after a failed exchange.
    binding_ = std::make_unique<VirtualWareRaw::VimBinding>(SOAP_C_UTFSTRING | SOAP_XML_TREE | SOAP_IO_KEEPALIVE,
                                                            SOAP_C_UTFSTRING | SOAP_IO_KEEPALIVE);
    Context()->mode |= SOAP_C_UTFSTRING;
    // gSOAP keeps this pointer and does not copy the text, which is why the address is a member
    // and not a local string.
    binding_->soap_endpoint = url_.c_str();
    // A bound of 0 leaves the context's own setting alone; a negative one passes through as
    // microseconds.
    if (connectTimeout != 0)
        Context()->connect_timeout = connectTimeout;
    if (receiveTimeout != 0)
        Context()->recv_timeout = receiveTimeout;
}

// Makes the context ready and reads the ServiceContent. The transport and the cookies have to be
// in place before the first request goes out, since that request already uses both.
void VixSuppImpl::InitializeConnection(VixSuppImpl* source)
{
    VirtualWareRaw::TransportSettings transport;
    try {
        // Without the machine's authorities no certificate could be checked, so a failure to load
        // them ends the connection attempt here, before anything is sent.
        transport.authorities = VirtualWareRaw::MachineAuthorities();
    } catch (const Common::Error& error) {
        Common::Error failure = VirtualWareRaw::MakeSslContextError(COMMON_LOCATION, error.GetDescription());
        failure.SetCause(error);
        throw failure;
    }
    transport.confirmedThumbprint = options_.confirmedThumbprint;
    transport.cancel = options_.cancel;
    VirtualWareRaw::InstallTransport(Context(), std::move(transport));

    // The session cookie is the login: a clone sends its source's.
    if (source != nullptr) {
        // The context's own cookies are freed first, because the assignment below would otherwise
        // lose their list. The copy belongs to this context, so source and clone can end in either
        // order.
        soap_free_cookies(Context());
        Context()->cookies = soap_copy_cookies(Context(), source->Context());
    }

    // The service instance has the same fixed name on each server and can be asked before any
    // login, which makes it the way in.
    VirtualWareRaw::ManagedObjectReference instance("ServiceInstance", "ServiceInstance");
    ns1__RetrieveServiceContentRequestType request;
    request._USCOREthis = &instance;
    _ns1__RetrieveServiceContentResponse response;
    if (binding_->RetrieveServiceContent(&request, response) != SOAP_OK) {
        Common::Error error = VirtualWareRaw::MakeConnectError(COMMON_LOCATION, host_);
        // The cause tells a cancelled attempt, a refused certificate and a plain network failure
        // apart; the outer error names the host.
        error.SetCause(TransportError(COMMON_LOCATION));
        throw error;
    }
    if (response.returnval == nullptr) {
        Common::AssertionFailed("requestSvcRes.returnval", __FILE__, __LINE__);
        throw VirtualWareRaw::MakeConnectError(COMMON_LOCATION, host_);
    }
    // Login and logout are both sent to the session manager, so a content without one is of no
    // use.
    if (response.returnval->sessionManager == nullptr) {
        Common::AssertionFailed("ServiceContent->sessionManager", __FILE__, __LINE__);
        throw VirtualWareRaw::MakeConnectError(COMMON_LOCATION, host_);
    }
    serviceContent_ = response.returnval;
    // Raw XML of members this binding does not name lives in the data blocks
    // that PurgeMemory frees; the kept content must not point there.
    serviceContent_->xsd__anyType::__item = nullptr;
    // IsVirtualCenter reads this part long after later purges, so it needs the same care.
    if (serviceContent_->about != nullptr)
        serviceContent_->about->xsd__anyType::__item = nullptr;
    // Taken once the reply has been read, so the objects of the content lie at or below the mark
    // and whatever later replies add lies above it.
    memoryMark_ = Context()->clist;
    marked_ = true;
    // The certificate is known only after the handshake, hence the place after the first call.
    // Without one the thumbprint stays empty.
    if (const VirtualWareRaw::PeerCertificate* peer = VirtualWareRaw::GetPeerCertificate(Context()))
        thumbprint_ = peer->thumbprint;
}

// Picks the most telling reason: a cancel first, then a refused certificate, and the SOAP layer's
// own error when neither applies. That error is taken first and becomes the cause of the other
// two.
Common::Error VixSuppImpl::TransportError(const Common::ErrorLocation& location)
{
    Common::Error soapError = MakeLastSoapError(location);
    // The transport may have broken off the call itself, or the caller may have cancelled by now;
    // either counts.
    if (VirtualWareRaw::WasCancelled(Context()) || Cancelled()) {
        Common::Error cancelled = VirtualWareRaw::MakeConnectionCancelledError(location);
        cancelled.SetCause(soapError);
        return cancelled;
    }
    const VirtualWareRaw::PeerCertificate* peer = VirtualWareRaw::GetPeerCertificate(Context());
    if (peer != nullptr && !peer->refusal.empty()) {
        Common::Error refused =
            VirtualWareRaw::MakeCertificateNotTrustedError(location, host_, peer->refusal, peer->thumbprint);
        refused.SetCause(soapError);
        return refused;
    }
    return soapError;
}

void VixSuppImpl::Sleep(uint32_t milliseconds)
{
    // A sleep function given by the caller takes precedence, then the cancel object's own wait,
    // and a plain sleep serves sessions that have neither.
    if (options_.sleep)
        options_.sleep(milliseconds);
    else if (options_.cancel != nullptr)
        options_.cancel->Wait(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    // Checked after each kind of wait, so a cancel that came meanwhile stops the caller before its
    // next request.
    if (Cancelled())
        throw VirtualWareRaw::MakeConnectionCancelledError(COMMON_LOCATION);
}

// Logs in with the stored user and password, at first and again when a login has expired. It
// returns only when logged in; otherwise it throws the last failure.
void VixSuppImpl::Relogon()
{
    ns1__LoginRequestType request;
    request._USCOREthis = serviceContent_->sessionManager;
    request.userName = user_;
    request.password = password_;
    _ns1__LoginResponse response;
    for (int attempt = 1;; ++attempt) {
        if (binding_->Login(&request, response) == SOAP_OK) {
            // The login is now this session's own, also in a clone, so its destructor has to log
            // out.
            sharedLogin_ = false;
            return;
        }
        // The server's answer to the log-in is what the user must hear about;
        // a server that could not be reached is not a wrong password.
        const bool answered = VirtualWareRaw::HasServerFault(Context());
        Common::Error failure = answered ? VirtualWareRaw::MakeLoginError(COMMON_LOCATION, host_)
                                         : VirtualWareRaw::MakeConnectError(COMMON_LOCATION, host_);
        failure.SetCause(answered ? MakeLastSoapError(COMMON_LOCATION) : TransportError(COMMON_LOCATION));
        const int error = Context()->error;
        // Another try is made only for a dropped or failed connection or a Timedout fault. A wrong
        // password fails at once, as repeating it would not help.
        const bool again = !Cancelled() && (error == SOAP_EOF || error == SOAP_TCP_ERROR ||
                                            VirtualWareRaw::GetFaultTypeId(Context()) == SOAP_TYPE_ns1__Timedout);
        // The third failure leaves here, before another wait.
        if (!again || attempt >= kLoginAttempts)
            throw failure;
        // A failure that is followed by another attempt is not thrown, so the trace is where it
        // shows.
        Common::TraceError(2, failure);
        try {
            Sleep(kLoginRetryMs);
        } catch (const Common::Error& cancelled) {
            // A cancel during the wait still surfaces as the failed login, with the cancel as its
            // cause.
            failure.SetCause(cancelled);
            throw failure;
        }
    }
}

// Called from the destructor, so it must not throw: a failed logout is only traced.
void VixSuppImpl::CloseConnection() noexcept
{
    if (serviceContent_ == nullptr || binding_ == nullptr)
        return;
    // A clone that never logged in itself leaves the login to the session it came from.
    if (!sharedLogin_) {
        ns1__LogoutRequestType request;
        request._USCOREthis = serviceContent_->sessionManager;
        _ns1__LogoutResponse response;
        if (binding_->Logout(&request, response) != SOAP_OK) {
            // An expired login needs no logout.
            const int type = VirtualWareRaw::GetFaultTypeId(Context());
            if (type != SOAP_TYPE_ns1__NotAuthenticated) {
                // The fault's type id is added to the base code, so the code alone tells which
                // fault the logout met.
                const Common::Error failure(
                    COMMON_LOCATION, VirtualWareRaw::ErrorCode::LogoutFailedBase + static_cast<uint32_t>(type),
                    Common::Format(Common::GetMessageText(Msg::kVsphereLogoutFailed), {GetLastSoapErrorText()}));
                Common::TraceError(3, failure);
            }
        }
    }
    // Deleting the binding then releases the context's objects, data and
    // connection.
}

std::unique_ptr<VirtualWareRaw::VixSupp> VixSuppImpl::Clone()
{
    // The clone has its own connection and memory but lives on a shared login. Once the session
    // that logged in is destroyed, the clone's cookies no longer count, and it needs a Relogon;
    // GetDynamicProperty does that by itself.
    return std::make_unique<VixSuppImpl>(*this);
}

VirtualWareRaw::VimBinding& VixSuppImpl::GetBinding()
{
    if (binding_ == nullptr)
        throw VirtualWareRaw::MakeNoConnectionError(COMMON_LOCATION);
    return *binding_;
}

std::wstring VixSuppImpl::GetLastSoapErrorText()
{
    return VirtualWareRaw::GetSoapFaultText(Context());
}

Common::Error VixSuppImpl::MakeLastSoapError(const Common::ErrorLocation& location)
{
    return VirtualWareRaw::MakeSoapError(location, Context());
}

const ns1__ServiceContent& VixSuppImpl::GetServiceContent()
{
    if (serviceContent_ == nullptr)
        throw VirtualWareRaw::MakeNoConnectionError(COMMON_LOCATION);
    return *serviceContent_;
}

// Polls the task until it ends and returns its result, null when it has none. The result belongs
// to the soap context, so it must be used before PurgeMemory. A failed task, a time-out, a cancel
// and a failed request all throw.
xsd__anyType* VixSuppImpl::WaitForTaskResult(const std::string& taskName, const std::string& taskId,
                                             int32_t timeoutMs)
{
    if (timeoutMs <= 0)
        Common::AssertionFailed("timeout > 0", __FILE__, __LINE__);
    TaskPropertyFilter filter(GetServiceContent(), taskId,
                              {"info.result", "info.progress", "info.state", "info.error"});
    const std::wstring name = Wide(taskName);
    ns1__TaskInfoState state = ns1__TaskInfoState__running;
    int lastProgress = -1;
    // Counts down by the waits alone; the time spent in the calls is not taken off.
    int64_t remaining = timeoutMs;
    int64_t delay = kFirstTaskPollMs;
    xsd__anyType* result = nullptr;
    // The starting values, running and -1, make sure that at least one request is sent.
    while (state == ns1__TaskInfoState__running || lastProgress < 100) {
        if (remaining < 1) {
            throw Common::Error(COMMON_LOCATION, VirtualWareRaw::ErrorCode::TaskTimedOut,
                                Common::Format(Common::GetMessageText(Msg::kVsphereTaskAwaitFailedReason), {name,
                                               Common::GetMessageText(Msg::kVsphereResponseTimedOut)}));
        }
        _ns1__RetrievePropertiesResponse response;
        const int status = binding_->RetrieveProperties(filter.Request(), response);
        // A lost connection says nothing about the task, so the same request is sent again after a
        // doubled wait. After a cancel this branch is passed over, and the error below carries the
        // cancel as its cause.
        if ((status == SOAP_EOF || status == SOAP_TCP_ERROR) && !Cancelled()) {
            delay = std::min(2 * delay, kLongestTaskPollMs);
            Sleep(static_cast<uint32_t>(delay));
            remaining -= delay;
            continue;
        }
        if (status != SOAP_OK) {
            Common::Error error(COMMON_LOCATION, VirtualWareRaw::ErrorCode::TaskAwaitFailed,
                                Common::Format(Common::GetMessageText(Msg::kVsphereTaskAwaitFailedReason), {name,
                                               GetLastSoapErrorText()}));
            error.SetCause(TransportError(COMMON_LOCATION));
            throw error;
        }

        // Set anew for each reply; -1 stands for a reply without a readable progress.
        int progress = -1;
        // Starting from error means that a reply without a readable state ends the wait as a
        // failure instead of being polled on.
        ns1__TaskInfoState replyState = ns1__TaskInfoState__error;
        Common::Error taskError;
        const ns1__MethodFault* fault = nullptr;
        for (const ns1__ObjectContent* object : response.returnval) {
            if (object == nullptr)
                continue;
            for (const ns1__DynamicProperty* property : object->propSet) {
                if (property == nullptr)
                    continue;
                if (property->name == "info.progress") {
                    if (const auto* value = dynamic_cast<const xsd__int*>(property->val))
                        progress = value->__item;
                } else if (property->name == "info.result") {
                    result = property->val;
                } else if (property->name == "info.state") {
                    if (const auto* value = dynamic_cast<const ns1__TaskInfoState_*>(property->val))
                        replyState = value->__item;
                } else if (property->name == "info.error") {
                    // Both are kept: the error made from the fault is thrown when it has a code,
                    // and the bare fault chooses a code when it has none.
                    if (const auto* value = dynamic_cast<const ns1__LocalizedMethodFault*>(property->val)) {
                        taskError = VirtualWareRaw::MakeTaskError(COMMON_LOCATION, *value);
                        fault = value->fault;
                    }
                }
            }
        }
        if (progress != lastProgress) {
            // A moving task starts the time-out and the back-off anew.
            remaining = timeoutMs;
            delay = kFirstTaskPollMs;
        } else {
            // With a time-out of 10000 and no progress at all, the first wait is already 6000 and
            // leaves 4000. The next is 12000 and leaves -8000, so the third pass reports the
            // time-out.
            delay = std::min(2 * delay, kLongestTaskPollMs);
        }
        lastProgress = progress;
        if (replyState == ns1__TaskInfoState__error) {
            // The server's own account of the failure goes before the general text that only names
            // the task.
            if (taskError.GetCode() != 0)
                throw taskError;
            throw Common::Error(COMMON_LOCATION, FaultTypeToTaskErrorCode(fault),
                                Common::Format(Common::GetMessageText(Msg::kVsphereTaskAwaitFailed), {name}));
        }
        // A finished task's info no longer changes: one that reports success
        // below 100% is asked once more for its final progress, then taken as
        // finished, instead of being polled until the time-out (days at the
        // largest) and reported as failed.
        if (replyState == ns1__TaskInfoState__success &&
            (progress == 100 || progress == -1 || state == ns1__TaskInfoState__success))
            break;
        // Remembering a success is what ends the loop one pass later: at 90% with success the
        // first reply stores the state and waits, and a second success then breaks off whatever
        // its progress.
        state = replyState;
        Sleep(static_cast<uint32_t>(delay));
        remaining -= delay;
    }
    return result;
}

// Meant for tasks that answer with a managed object. A missing result or one of another type gives
// an empty id, while a failed task throws as in WaitForTaskResult.
std::string VixSuppImpl::WaitForTaskResultId(const std::string& taskName, const std::string& taskId,
                                             int32_t timeoutMs)
{
    const auto* reference = dynamic_cast<const ns1__ManagedObjectReference*>(
        WaitForTaskResult(taskName, taskId, timeoutMs));
    return reference != nullptr ? reference->__item : std::string();
}

// Reads one property of one object. Null means that the server reported neither a value nor a
// fault for it; a refused or failed read throws.
xsd__anyType* VixSuppImpl::GetDynamicProperty(const ns1__ManagedObjectReference& object, const std::string& path)
{
    // One flag covers both ways an expired login is told. A server that goes on refusing after a
    // fresh login therefore ends in an error and not in an endless loop.
    bool relogged = false;
    for (;;) {
        bool no = false;
        ns1__PropertySpec property;
        property.type = object.type != nullptr ? *object.type : std::string();
        property.all = &no;
        property.pathSet.push_back(path);
        ns1__ObjectSpec objectSpec;
        // The generated type takes a pointer to a non-const object, though the request is only
        // written out from it.
        objectSpec.obj = const_cast<ns1__ManagedObjectReference*>(&object);
        objectSpec.skip = &no;
        ns1__PropertyFilterSpec filter;
        filter.propSet.push_back(&property);
        filter.objectSet.push_back(&objectSpec);
        ns1__RetrievePropertiesRequestType request;
        request._USCOREthis = GetServiceContent().propertyCollector;
        request.specSet.push_back(&filter);
        _ns1__RetrievePropertiesResponse response;

        // Prepared before the call, because several exits below throw it, each with the cause it
        // knows.
        Common::Error failure = VirtualWareRaw::MakeServerObjectError(COMMON_LOCATION, object.__item, path);
        if (binding_->RetrieveProperties(&request, response) != SOAP_OK) {
            // An expired login, told as a SOAP fault: log in once more.
            if (!relogged && VirtualWareRaw::GetFaultTypeId(Context()) == SOAP_TYPE_ns1__NotAuthenticated) {
                Relogon();
                relogged = true;
                continue;
            }
            // With a server's fault its text is the cause; without one the failure lies in the
            // connection, and TransportError finds out why.
            failure.SetCause(VirtualWareRaw::HasServerFault(Context()) ? MakeLastSoapError(COMMON_LOCATION)
                                                                         : TransportError(COMMON_LOCATION));
            throw failure;
        }
        // An answer without an object is a failure, unlike an object whose property is merely
        // unset.
        if (response.returnval.empty() || response.returnval.front() == nullptr)
            throw failure;
        const ns1__ObjectContent& content = *response.returnval.front();
        if (!content.propSet.empty() && content.propSet.front() != nullptr)
            return content.propSet.front()->val;
        if (!content.missingSet.empty() && content.missingSet.front() != nullptr &&
            content.missingSet.front()->fault != nullptr) {
            const ns1__LocalizedMethodFault& missing = *content.missingSet.front()->fault;
            // A property can be reported missing without a fault object; it then counts as the
            // general MethodFault, which is no reason to log in again.
            const int type = missing.fault != nullptr ? missing.fault->soap_type() : SOAP_TYPE_ns1__MethodFault;
            // The same expired login, told as the property's fault.
            if (type == SOAP_TYPE_ns1__NotAuthenticated && !relogged) {
                Relogon();
                relogged = true;
                continue;
            }
            const std::wstring message =
                missing.localizedMessage != nullptr ? Wide(*missing.localizedMessage) : std::wstring();
            // The fault's type id serves as the code, so a caller can tell a missing right from
            // another refusal.
            failure.SetCause(Common::Error(COMMON_LOCATION, static_cast<uint32_t>(type), message));
            throw failure;
        }
        return nullptr;
    }
}

bool VixSuppImpl::IsMethodDisabled(const ns1__ManagedObjectReference& object, const std::string& method)
{
    // An unset list, or a value of another type, casts to null and reads as nothing disabled.
    // Failures of the read itself throw.
    const auto* methods = dynamic_cast<const ns1__ArrayOfString*>(GetDynamicProperty(object, "disabledMethod"));
    return methods != nullptr && std::find(methods->string.begin(), methods->string.end(), method) != methods->string.end();
}

// Sends one request for the task's whole info and hands it to the processor, without polling and
// without a new login. False means that the reply held no usable info.
bool VixSuppImpl::ProcessTaskInfo(const std::string& taskId, VirtualWareRaw::TaskInfoProcessor& processor)
{
    TaskPropertyFilter filter(GetServiceContent(), taskId, {"info"});
    _ns1__RetrievePropertiesResponse response;
    if (binding_->RetrieveProperties(filter.Request(), response) != SOAP_OK) {
        Common::Error error(COMMON_LOCATION, VirtualWareRaw::ErrorCode::TaskFailed,
                            Common::GetMessageText(Msg::kVsphereTasksEnumerationFailed));
        error.SetCause(VirtualWareRaw::HasServerFault(Context()) ? MakeLastSoapError(COMMON_LOCATION)
                                                                   : TransportError(COMMON_LOCATION));
        throw error;
    }
    for (const ns1__ObjectContent* object : response.returnval) {
        if (object == nullptr)
            continue;
        for (const ns1__DynamicProperty* property : object->propSet) {
            if (property == nullptr || property->name != "info")
                continue;
            if (auto* info = dynamic_cast<ns1__TaskInfo*>(property->val)) {
                // The info lies in the session's memory, so a processor must not keep a pointer to
                // it beyond the next PurgeMemory. The first info found ends the search.
                processor.Process(*info);
                return true;
            }
            Common::AssertionFailed("info", __FILE__, __LINE__);
        }
    }
    return false;
}

bool VixSuppImpl::IsVirtualCenter()
{
    const ns1__AboutInfo* about = GetServiceContent().about;
    // A server that does not state its type counts as a plain host, not as a vCenter.
    return about != nullptr && about->apiType != nullptr && *about->apiType == "VirtualCenter";
}

std::string VixSuppImpl::ResolveHostInUri(const std::string& uri)
{
    if (std::count(uri.begin(), uri.end(), '*') > 1)
        Common::AssertionFailed("std::count(uri.begin(), uri.end(), '*') <= 1", __FILE__, __LINE__);
    const size_t star = uri.find('*');
    // An address without a "*" already names its host and is returned as it is.
    if (star == std::string::npos)
        return uri;
    if (IsVirtualCenter())
        Common::AssertionFailed("!IsVirtualCenter()", __FILE__, __LINE__);
    // The session's host text may carry a port: a host that writes its own
    // port after the "*" gets the host name alone, a bare "*" the session's
    // host and port.
    const std::string resolved = VirtualWareRaw::ResolveLeaseUrl(uri, host_);
    if (resolved != uri)
        return resolved;
    // Reached when ResolveLeaseUrl left the address unchanged: the "*" is then replaced where it
    // stands, by the host's name without its port.
    return uri.substr(0, star) + VirtualWareRaw::AuthorityHost(host_) + uri.substr(star + 1);
}

// Frees what replies have left in the context since the ServiceContent was read. Pointers from
// GetDynamicProperty or WaitForTaskResult are invalid afterwards, so callers copy what they need
// first. The connection and the login stay.
void VixSuppImpl::PurgeMemory()
{
    if (!marked_) {
        Common::AssertionFailed("!\"Invalid usage\"", __FILE__, __LINE__);
        return;
    }
    struct soap* soap = Context();
    // Frees the raw data blocks; the class instances are kept in a separate list, which the loop
    // below walks.
    soap_dealloc(soap, nullptr);
    // Newest first, down to the mark: the objects read before it (the
    // ServiceContent) stay.
    while (soap->clist != nullptr && soap->clist != memoryMark_) {
        struct soap_clist* entry = soap->clist;
        // The entry is unlinked before it is freed, so the list never starts at freed memory.
        soap->clist = entry->next;
        entry->fdelete(soap, entry);
        SOAP_FREE(soap, entry);
    }
    // They may have been among what was freed.
    soap->fault = nullptr;
    soap->header = nullptr;
}

}  // namespace

std::unique_ptr<VirtualWareRaw::VixSupp> VirtualWareRaw::CreateVixSupp(const std::string& host,
                                                                       const std::string& user,
                                                                       const std::string& password, int timeout,
                                                                       const SessionOptions& options)
{
    // The constructor connects and logs in, so the caller gets a working session or an exception,
    // never one that is half set up.
    return std::make_unique<VixSuppImpl>(host, user, password, timeout, options);
}
