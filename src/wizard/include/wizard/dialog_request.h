// Dialogs that other threads ask the wizard to show. A worker that needs
// the user's answer sends the wizard's window a request carrying the
// address of a function object that makes the dialog; the wizard calls it
// on its own thread, runs the dialog over its overlay and answers the
// dialog's result code, while the worker waits in the send.
//
// Contract:
// - Sender: RequestDialog(wizard window, message, make) sends `message`
//   (kInteractionDialogRequest or kRetryDialogRequest, handled alike) with
//   the address of a function object on the caller's stack and returns the
//   dialog's result code. From a worker the call waits until the user has
//   answered; on the wizard's own thread the send is a direct call and the
//   dialog runs as a nested modal loop. No window (null or destroyed)
//   answers 0 and shows nothing.
// - Handler: DialogRequests::OnDialogRequest is what the wizard's window
//   procedure calls for both messages: it calls the function object, runs
//   its dialog with ShowDialog and answers the result code. A function
//   object that is empty, throws or makes no dialog answers 0 (as a closed
//   dialog does) and nothing is thrown through the window procedure: the
//   first such error is kept (TakeFailure) for the wizard to end with once
//   the send has returned.
// - The handler runs on the wizard's thread only; senders on any thread.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "wizard/base_dialog.h"

namespace VexaInstaller {

inline constexpr UINT kInteractionDialogRequest = WM_USER + 11;  // 1035
inline constexpr UINT kRetryDialogRequest = WM_USER + 12;        // 1036

// What a request's function object gives the wizard: the dialog and the
// template it runs from.
struct RequestedDialog {
    std::shared_ptr<BaseDialogRoot> dialog;
    WORD templateId = kDialogTemplate;
};

// The function object whose address a request carries.
using DialogMaker = std::function<RequestedDialog()>;

// Sends `message` with the address of `maker` to `wizard`; the answer.
INT_PTR SendDialogRequest(HWND wizard, UINT message, const DialogMaker& maker);

// Asks `wizard` to run the dialog that `make` returns (a shared pointer to
// a BaseDialog<T>), made on the wizard's thread; the dialog's result code.
template <class Make>
INT_PTR RequestDialog(HWND wizard, UINT message, Make&& make)
{
    using Pointer = std::invoke_result_t<Make&>;
    using Dialog = typename Pointer::element_type;
    static_assert(std::is_base_of_v<BaseDialogRoot, Dialog>, "the maker returns a shared pointer to a dialog");
    const DialogMaker maker = [&make]() -> RequestedDialog {
        std::shared_ptr<Dialog> dialog = make();
        return RequestedDialog{std::move(dialog), Dialog::kTemplateId};
    };
    return SendDialogRequest(wizard, message, maker);
}

// The wizard's side of the requests; one per wizard.
class DialogRequests {
public:
    // Makes and runs the dialog that the request's `wParam` (the address of
    // a DialogMaker) describes, over `wizard`'s overlay; its result code, or
    // 0 when the maker failed (the error is kept).
    LRESULT OnDialogRequest(BaseDialogRoot& wizard, WPARAM wParam);

    // The first error of a failed maker since the last call, then nothing.
    std::exception_ptr TakeFailure() { return std::exchange(failure_, nullptr); }
    bool HasFailure() const { return failure_ != nullptr; }

private:
    void Keep(std::exception_ptr error);

    std::exception_ptr failure_;
};

}  // namespace VexaInstaller
