#include "wizard/dialog_request.h"

#include <functional>

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "wizard/shade_overlay.h"

INT_PTR VexaInstaller::SendDialogRequest(HWND wizard, UINT message, const DialogMaker& maker)
{
    if (wizard == nullptr || !::IsWindow(wizard))
        return 0;
    // The maker lives on this stack until the wizard has answered: the send
    // does not return before.
    return static_cast<INT_PTR>(
        ::SendMessageW(wizard, message, reinterpret_cast<WPARAM>(&maker), 0));
}

LRESULT VexaInstaller::DialogRequests::OnDialogRequest(BaseDialogRoot& wizard, WPARAM wParam)
{
    RequestedDialog requested;
    try {
        const auto* maker = reinterpret_cast<const DialogMaker*>(wParam);
        if (maker == nullptr)
            throw std::bad_function_call();
        requested = (*maker)();
        if (requested.dialog == nullptr)
            throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
    } catch (...) {
        // Thrown through the window procedure it would cross the system's
        // frames (and the waiting sender would never hear); the wizard ends
        // with it once the send is over.
        Keep(std::current_exception());
        return 0;
    }
    return static_cast<LRESULT>(ShowDialogOverOverlay(wizard, *requested.dialog, requested.templateId));
}

void VexaInstaller::DialogRequests::Keep(std::exception_ptr error)
{
    if (failure_ == nullptr)
        failure_ = std::move(error);
}
