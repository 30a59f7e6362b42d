// The status of a long task the library started and does not wait for:
// each GetStatus reads the task's current information from the server and
// reports it to the caller's observer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"

class ns1__TaskInfo;

namespace VirtualWareRaw {

class VixSupp;

// The library's task states.
enum TaskState : int32_t {
    TaskStateUnknown = 0,
    TaskStateQueued = 1,
    TaskStateRunning = 2,
    TaskStateSuccess = 3,
    TaskStateError = 5,
};

// The state of the task information: queued 1, running 2, success 3,
// error 5; anything else (no state) 0.
int32_t ToNativeTaskState(const ns1__TaskInfo& info);

// Supplied by the caller; told, in this order, the progress (when the
// server reports one), the task's error (when it failed) and the state.
class VixTaskStatusObserver {
public:
    virtual ~VixTaskStatusObserver() = default;
    virtual void OnProgress(int32_t percent) = 0;
    virtual void OnState(int32_t state) = 0;
    virtual void OnError(const Common::Error& error) = 0;
};

class VixTaskStatus {
public:
    virtual ~VixTaskStatus() = default;
    // Reads the task once and reports it; true. Throws 0x53012E when the
    // server has no information for the task, the session's error when the
    // read fails. A failed task is reported, not thrown.
    virtual bool GetStatus(VixTaskStatusObserver& observer) = 0;
};

// The status of the task with this id (its managed-object value), read
// through `session`, which it keeps alive.
std::unique_ptr<VixTaskStatus> CreateVixTaskStatus(std::shared_ptr<VixSupp> session, const std::string& taskId);

}  // namespace VirtualWareRaw
