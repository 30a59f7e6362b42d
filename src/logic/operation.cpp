/*
 * Holds small helpers for running operations: the status text, the cancellation error with its
 * test, and a check's Execute, which either rethrows an error or parks it.
 */
#include "logic/operation.h"

#include "logic/checking_operation.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/error_codes.h"

void EnterpriseInstaller::OperationHandlerImpl::SetStatusText(const wchar_t* text)
{
    // The text is dropped when there is no window or it is already gone.
    if (statusWindow_ != nullptr && ::IsWindow(statusWindow_))
        ::SetWindowTextW(statusWindow_, text);
}

Common::Error VexaInstaller::MakeCancelledError(const Common::ErrorLocation& location)
{
    return Common::Error(location, ErrorCode::Cancelled, Common::GetMessageText(Msg::kOperationCanceled));
}

bool VexaInstaller::IsCancelled(const Common::Error& error)
{
    return error.GetCode() == ErrorCode::Cancelled;
}

void EnterpriseInstaller::CheckingOperation::Execute(OperationHandler& handler)
{
    try {
        ExecuteUnsafe(handler);
    } catch (const Common::Error& error) {
        if (rethrow_)
            throw Common::Error(error);
        // A parked error ends in a normal return, without OnPassed.
        ParkError(error);
        return;
    }
    OnPassed();
}
