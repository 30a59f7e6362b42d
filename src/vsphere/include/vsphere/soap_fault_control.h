// The retry policy of one vSphere call (VixSupp::Call) and the task-waiting
// call loop built on it.
//
// A control holds what one logical call may still spend: repeats after a
// vSphere fault (reattempts) and repeats after a fresh log-in because the
// session was no longer authenticated (reconnects). Every repetition of the
// call, and of the task it starts, asks the same control, so its budgets
// bound the whole call. A control is used by one thread and has no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"

namespace VirtualWareRaw {

class VixSupp;

class SoapFaultControl {
public:
    virtual ~SoapFaultControl() = default;
    // True: send the request again (after the log-in, pause or task wait
    // that goes with it, which this call performs); false: give up with
    // `error`. Throws what a failed Relogon or task wait throws.
    virtual bool Decide(VixSupp& session, const Common::Error& error) = 0;
};

// The general control. NotAuthenticated spends a reconnect (log in again),
// then, once none is left, a reattempt; any other vSphere fault spends a
// reattempt and repeats after 3000 ms, or after the task a TaskInProgress
// fault names has ended; an error without a vSphere fault is final.
std::shared_ptr<SoapFaultControl> MakeSoapFaultControl(int reattempts, int reconnects);

// True when the error or one it wraps is a vSphere fault record of class
// FilesystemQuiesceFault, ApplicationQuiesceFault or GenericVmConfigFault.
bool IsSnapshotQuiesceFault(const Common::Error& error);

// Gives up at once on a snapshot quiesce fault, where a repeat would only
// fail the same way; otherwise decides as `inner`.
std::shared_ptr<SoapFaultControl> MakeSnapshotFaultControl(std::shared_ptr<SoapFaultControl> inner);

}  // namespace VirtualWareRaw
