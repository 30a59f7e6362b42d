// Runs a request that starts a task and waits for the task to end, asking
// one fault control about the failures of both: a failed task is met by
// sending the whole request again (a new task), within the same budgets.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

namespace VirtualWareRaw {

// `attempt` sends the request on the binding (gSOAP status, 0 = success);
// `taskOf` then names the task the reply returned. Each task is awaited
// without a bound on its silence (0x7fffffff ms), its id serving as its
// name. When the control decides so, a task that ended in error is started
// again by a new call, while a wait that could not read the task (0x530085,
// a lapsed login) waits for the same task again. Returns the empty error
// when a task succeeded, storing its result's object id in `resultId` when
// given; otherwise the error the control gave up on (of the call or of the
// task).
Common::Error CallTaskAttempts(VixSupp& session, const std::function<int(VimBinding&)>& attempt,
                               const std::function<std::string()>& taskOf, std::string* resultId,
                               const std::shared_ptr<SoapFaultControl>& control);

// The same for a binding method whose response's returnval is the task.
template <typename Request, typename Response>
Common::Error CallTaskAndWait(VixSupp& session, int (VimBinding::*method)(Request*, Response&), Request& request,
                              Response& response, std::string* resultId, std::shared_ptr<SoapFaultControl> control)
{
    return CallTaskAttempts(
        session, [&](VimBinding& binding) { return (binding.*method)(&request, response); },
        [&]() { return response.returnval != nullptr ? response.returnval->__item : std::string(); }, resultId,
        control);
}

}  // namespace VirtualWareRaw
