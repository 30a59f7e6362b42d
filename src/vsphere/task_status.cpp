/*
 * Reports a vSphere task's progress, error and state to an observer. GetStatus wraps the observer
 * in a TaskInfoProcessorImpl and hands it to the session's ProcessTaskInfo with the task id.
 * Process then passes on what the task info holds, and a false result from the session becomes a
 * TaskNotFound exception.
 */
#include "vsphere/task_status.h"

#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/soap_errors.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"

namespace {

// Borrows the observer by reference, which suffices as GetStatus makes one on its stack for a
// single query.
class TaskInfoProcessorImpl final : public VirtualWareRaw::TaskInfoProcessor {
public:
    explicit TaskInfoProcessorImpl(VirtualWareRaw::VixTaskStatusObserver& observer) : observer_(observer) {}

    // Progress and error are optional and skipped when null. The state comes last and is always
    // sent, so an observer told of a failed state has already received the error's details.
    void Process(ns1__TaskInfo& info) override
    {
        if (info.progress != nullptr)
            observer_.OnProgress(*info.progress);
        if (info.error != nullptr)
            observer_.OnError(VirtualWareRaw::MakeTaskError(COMMON_LOCATION, *info.error));
        observer_.OnState(VirtualWareRaw::ToNativeTaskState(info));
    }

private:
    VirtualWareRaw::VixTaskStatusObserver& observer_;
};

class VixTaskStatusImpl final : public VirtualWareRaw::VixTaskStatus {
public:
    VixTaskStatusImpl(std::shared_ptr<VirtualWareRaw::VixSupp> session, std::string taskId)
        : session_(std::move(session)), taskId_(std::move(taskId))
    {
    }

    bool GetStatus(VirtualWareRaw::VixTaskStatusObserver& observer) override
    {
        TaskInfoProcessorImpl processor(observer);
        if (session_->ProcessTaskInfo(taskId_, processor))
            return true;
        const std::wstring text =
            Common::Format(Common::GetMessageText(Msg::kVsphereTaskNotFound), {Common::FromUtf8String(taskId_)});
        throw Common::Error(COMMON_LOCATION, VirtualWareRaw::ErrorCode::TaskNotFound, text);
    }

private:
    // Shared ownership keeps the session alive as long as this object.
    std::shared_ptr<VirtualWareRaw::VixSupp> session_;
    std::string taskId_;
};

}  // namespace

// A missing state and a value outside the four cases both give TaskStateUnknown.
int32_t VirtualWareRaw::ToNativeTaskState(const ns1__TaskInfo& info)
{
    if (info.state == nullptr)
        return TaskStateUnknown;
    switch (*info.state) {
    case ns1__TaskInfoState__queued:
        return TaskStateQueued;
    case ns1__TaskInfoState__running:
        return TaskStateRunning;
    case ns1__TaskInfoState__success:
        return TaskStateSuccess;
    case ns1__TaskInfoState__error:
        return TaskStateError;
    }
    return TaskStateUnknown;
}

std::unique_ptr<VirtualWareRaw::VixTaskStatus> VirtualWareRaw::CreateVixTaskStatus(std::shared_ptr<VixSupp> session,
                                                                                   const std::string& taskId)
{
    return std::make_unique<VixTaskStatusImpl>(std::move(session), taskId);
}
