// One logged-in vSphere session: the vim25 SOAP interface of an ESX host or
// vCenter server at "https://" + host + "/sdk".
//
// Constructed means connected and logged in; destroying it logs out (a
// clone, which shares its source's login, does not). Every failure is a
// thrown Common::Error (soap_errors.h), never one out of the destructor.
//
// A session is used by one thread at a time; a thread of its own takes a
// Clone. Replies stay in the session's gSOAP memory: pointers returned by
// GetDynamicProperty and WaitForTaskResult are valid until PurgeMemory or
// destruction, the ServiceContent until destruction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "vsphere/cloner.h"
#include "vsphere/session_options.h"
#include "vsphere/soap_fault_control.h"

class VimBindingProxy;
class ns1__ManagedObjectReference;
class ns1__ServiceContent;
class ns1__TaskInfo;
class xsd__anyType;

namespace VirtualWareRaw {

// The generated vim25 proxy class (one gSOAP context and its endpoint).
using VimBinding = ::VimBindingProxy;

// Receives the information of one task (ProcessTaskInfo).
class TaskInfoProcessor {
public:
    virtual ~TaskInfoProcessor() = default;
    virtual void Process(ns1__TaskInfo& info) = 0;
};

class VixSupp : public Cloner<VixSupp> {
public:
    // A new session for the same server that shares this one's login (its
    // cookies); it sends RetrieveServiceContent but no Login, and no Logout
    // when it is destroyed unless it logged in anew with Relogon.
    std::unique_ptr<VixSupp> Clone() override = 0;
    // Throws 0x530060 when the session has no binding.
    virtual VimBinding& GetBinding() = 0;
    // The fault text of the binding's last failed call.
    virtual std::wstring GetLastSoapErrorText() = 0;
    // The error of the binding's last failed call (fault_conversion.h).
    virtual Common::Error MakeLastSoapError(const Common::ErrorLocation& location) = 0;
    // Throws 0x530060 when the session has none.
    virtual const ns1__ServiceContent& GetServiceContent() = 0;
    // Polls the task until it ends, backing off from 3 s to 60 s while its
    // progress stands still; `timeoutMs` (> 0) bounds a silence, not the
    // whole task. Returns its info.result (may be null). Throws 0x530085 when
    // a poll fails, 0x530094 when the time runs out, the task's own error
    // when it fails.
    virtual xsd__anyType* WaitForTaskResult(const std::string& taskName, const std::string& taskId,
                                            int32_t timeoutMs) = 0;
    // WaitForTaskResult's result as an object id: the value of a managed-object
    // reference, else empty.
    virtual std::string WaitForTaskResultId(const std::string& taskName, const std::string& taskId,
                                            int32_t timeoutMs) = 0;
    // One property of one object; null when the server reports neither a
    // value nor a fault for it. Logs in once more when the property is
    // missing because the session was not authenticated. Throws 0x53007A.
    virtual xsd__anyType* GetDynamicProperty(const ns1__ManagedObjectReference& object,
                                             const std::string& path) = 0;
    // True when `method` is in the object's "disabledMethod" list.
    virtual bool IsMethodDisabled(const ns1__ManagedObjectReference& object, const std::string& method) = 0;
    // Hands the task's "info" to `processor`; false when the server sent none.
    // Throws 0x530040 when the read fails.
    virtual bool ProcessTaskInfo(const std::string& taskId, TaskInfoProcessor& processor) = 0;
    // Logs in with the stored user and password: up to three attempts, 10 s
    // apart, while the failure is a closed connection, a TCP error or a
    // Timedout fault. Throws 0x53012B when the server refuses the log-in with
    // a fault, 0x530001 when it could not be reached.
    virtual void Relogon() = 0;
    virtual bool IsVirtualCenter() = 0;
    // "AB:CD:..." (59 characters), empty when the digest failed.
    virtual std::string GetServerThumbprint() = 0;
    // The URI with its one '*' replaced by the session's host (ESX only).
    virtual std::string ResolveHostInUri(const std::string& uri) = 0;
    // Frees the replies read since the connection was made; the
    // ServiceContent stays.
    virtual void PurgeMemory() = 0;
    // Waits between two attempts through the session's sleeper; throws
    // when the session is cancelled meanwhile.
    virtual void Pause(uint32_t milliseconds) = 0;

    // Sends one request with the binding's `method` on the session's current
    // binding (fetched anew for each attempt, so one replaced by a new log-in
    // is used) and lets `control` decide on each failure. Returns the empty
    // error on success, else the error of the last attempt (MakeLastSoapError);
    // it throws only what GetBinding and the control throw. `request` and
    // `response` serve every attempt: the response is that of the last one.
    template <typename Request, typename Response>
    Common::Error Call(int (VimBinding::*method)(Request*, Response&), Request& request, Response& response,
                       std::shared_ptr<SoapFaultControl> control)
    {
        return CallAttempts([&](VimBinding& binding) { return (binding.*method)(&request, response); },
                            std::move(control));
    }
    // Call with the attempt as a callable that runs the request on the binding.
    Common::Error CallAttempts(const std::function<int(VimBinding&)>& attempt,
                               std::shared_ptr<SoapFaultControl> control);
};

// Connects to "https://" + host + "/sdk" (host as UTF-8, with ":port" when not
// 443) and logs in with `user` and `password` (UTF-8). A non-zero `timeout`
// bounds connecting and each wait for a reply: seconds when positive,
// microseconds when negative; 0 waits without limit. The server certificate
// must be trusted by this machine (its CA certificates: the stand-in's or
// Windows' system stores) for the host name, or be the one
// `options.confirmedThumbprint` names.
std::unique_ptr<VixSupp> CreateVixSupp(const std::string& host, const std::string& user, const std::string& password,
                                       int timeout, const SessionOptions& options = {});

}  // namespace VirtualWareRaw
