/*
 * Repeats vSphere calls that fail, as long as a fault control allows it. CallAttempts runs one
 * call and hands each failure to Decide, which logs in again, waits or pauses before it answers
 * true, so the loop can repeat at once. CallTaskAttempts builds on it for calls that start a
 * server task and consults the same control about failures of the task wait. The budgets sit in
 * the control object and are never refilled, so a control is meant for one operation.
 */
#include "vsphere/soap_fault_control.h"

#include <string>
#include <utility>

#include "foundation/strings.h"
#include "foundation/trace.h"
#include "vsphere/call_task.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/soap_errors.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"

namespace {

constexpr uint32_t kFaultPauseMs = 3000;
// The largest int32, about 24.8 days in milliseconds: in practice the wait ends with the task, not
// with the time.
constexpr int32_t kTaskWaitMs = 0x7fffffff;

class SoapFaultControlImpl final : public VirtualWareRaw::SoapFaultControl {
public:
    SoapFaultControlImpl(int reattempts, int reconnects) : reattempts_(reattempts), reconnects_(reconnects) {}

    bool Decide(VirtualWareRaw::VixSupp& session, const Common::Error& error) override
    {
        const std::wstring line = L"Taking decision on error '" + std::to_wstring(error.GetCode()) +
                                  L"' with reattempts available '" + std::to_wstring(reattempts_) +
                                  L"' and reconnects available '" + std::to_wstring(reconnects_) + L"'";
        Common::Trace(2, 0, 0, line.c_str());

        if (VirtualWareRaw::IsFaultWithTypeId(error, SOAP_TYPE_ns1__NotAuthenticated)) {
            // A lapsed log-in: a fresh one is the cure while the budget lasts.
            if (--reconnects_ >= 0) {
                // Needs no pause and leaves reattempts_ alone. With one reconnect, the first lapse
                // takes the count from 1 to 0 and logs in; the second takes it to -1 and falls
                // through to be handled like other faults.
                session.Relogon();
                Common::TraceError(2, error);
                return true;
            }
        }
        if (!VirtualWareRaw::IsFault(error, std::string()))
            return false;  // transport or library errors do not heal by repeating
        // Counted before the wait, so a spent budget returns the error without delay. With 5
        // reattempts, the sixth fault ends the call.
        if (--reattempts_ < 0)
            return false;
        if (VirtualWareRaw::IsFault(error, "TaskInProgress")) {
            const char* taskId = error.GetNarrowField("taskID");
            // The fault may name the task that blocks the call. Waiting for that task to end beats
            // a fixed pause; without an id there is only the pause.
            if (taskId != nullptr && *taskId != '\0')
                session.WaitForTaskResultId(taskId, taskId, kTaskWaitMs);
            else
                session.Pause(kFaultPauseMs);
        } else {
            session.Pause(kFaultPauseMs);
        }
        Common::TraceError(2, error);
        return true;
    }

private:
    int32_t reattempts_;
    int32_t reconnects_;
};

class SnapshotFaultControl final : public VirtualWareRaw::SoapFaultControl {
public:
    explicit SnapshotFaultControl(std::shared_ptr<VirtualWareRaw::SoapFaultControl> inner) : inner_(std::move(inner)) {}

    bool Decide(VirtualWareRaw::VixSupp& session, const Common::Error& error) override
    {
        // Asked before the inner control, so a quiesce fault uses up none of its budgets and
        // causes no pause.
        if (VirtualWareRaw::IsSnapshotQuiesceFault(error))
            return false;
        return inner_->Decide(session, error);
    }

private:
    std::shared_ptr<VirtualWareRaw::SoapFaultControl> inner_;
};

}  // namespace

std::shared_ptr<VirtualWareRaw::SoapFaultControl> VirtualWareRaw::MakeSoapFaultControl(int reattempts, int reconnects)
{
    return std::make_shared<SoapFaultControlImpl>(reattempts, reconnects);
}

bool VirtualWareRaw::IsSnapshotQuiesceFault(const Common::Error& error)
{
    for (const char* fault : {"FilesystemQuiesceFault", "ApplicationQuiesceFault", "GenericVmConfigFault"}) {
        if (IsFault(error, fault))
            return true;
    }
    return false;
}

std::shared_ptr<VirtualWareRaw::SoapFaultControl> VirtualWareRaw::MakeSnapshotFaultControl(
    std::shared_ptr<SoapFaultControl> inner)
{
    return std::make_shared<SnapshotFaultControl>(std::move(inner));
}

Common::Error VirtualWareRaw::VixSupp::CallAttempts(const std::function<int(VimBinding&)>& attempt,
                                                    std::shared_ptr<SoapFaultControl> control)
{
    for (;;) {
        // The attempt may run several times, so it must be repeatable. The binding is fetched anew
        // for each round, after any log-in made by Decide.
        if (attempt(GetBinding()) == SOAP_OK)
            return Common::Error();
        Common::Error error = MakeLastSoapError(COMMON_LOCATION);
        // Without a control the first error is final.
        if (control == nullptr || !control->Decide(*this, error))
            return error;
    }
}

Common::Error VirtualWareRaw::CallTaskAttempts(VixSupp& session, const std::function<int(VimBinding&)>& attempt,
                                               const std::function<std::string()>& taskOf, std::string* resultId,
                                               const std::shared_ptr<SoapFaultControl>& control)
{
    bool started = false;
    std::string task;
    for (;;) {
        if (!started) {
            Common::Error error = session.CallAttempts(attempt, control);
            if (error)
                return error;
            // Asked for after the call has succeeded, because the task id comes out of its reply.
            task = taskOf();
            started = true;
        }
        try {
            // A failed task or a failed read of its state arrives as an exception; *resultId is
            // written on success alone.
            std::string result = session.WaitForTaskResultId(task, task, kTaskWaitMs);
            if (resultId != nullptr)
                *resultId = std::move(result);
            return Common::Error();
        } catch (const Common::Error& failure) {
            if (control == nullptr || !control->Decide(session, failure))
                return failure;
            // A task that ended in error is started anew; one whose state
            // could not be read (a lapsed login) goes on on the server and is
            // waited for again: a second call would start a second task.
            started = failure.GetCode() == ErrorCode::TaskAwaitFailed;
        }
    }
}
