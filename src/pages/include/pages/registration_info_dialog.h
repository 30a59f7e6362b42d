// The dialog that lets the user finish a device registration on another
// machine: the verification link and the user code, each with a Copy
// button, and how long the code stays valid.
//
// Contract:
// - Built with a copy of the device data and the time (seconds since 1970,
//   UTC) at which the code was obtained; runs from the common template,
//   centred on its owner's rectangle, 384 wide and as high as its content.
// - The code label counts down every half second (timer 1003) and reads
//   "expired" once the code's lifetime has passed.
// - Each Copy puts its box's text on the clipboard as 8-bit text; CLOSE ends
//   the dialog with 1.
// - Presses reach the widget tree only where a widget takes them; elsewhere
//   they move the window. UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "registration/server_api.h"
#include "widgets/edit_boxes.h"
#include "widgets/labels.h"
#include "wizard/base_dialog.h"

namespace VexaInstaller {

inline constexpr int kCopyLinkCommand = 192;
inline constexpr int kCopyCodeCommand = 193;
inline constexpr INT_PTR kRegistrationInfoClose = 1;
inline constexpr UINT_PTR kCodeCountdownTimer = 1003;
inline constexpr UINT kCodeCountdownPeriodMs = 500;

// The code label's text for a code valid `expiresIn` seconds from
// `requestTime`, at `now` (both seconds since 1970): the time left as
// hh:mm:ss while it lasts (the hours may take more digits), "expired" after.
std::wstring CodeLabelText(int32_t expiresIn, int64_t requestTime, int64_t now);

class RegistrationInfoDialog : public BaseDialog<RegistrationInfoDialog> {
public:
    RegistrationInfoDialog(const RegistrationRestApi::DeviceAuthorizationData& data, int64_t requestTime);

    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId = 0) override;
    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    bool HandleCommand(int id, int parameter) override;

    // --- what the dialog shows ---
    WTLWidgets::EditBoxWidget* GetLinkBox() const { return linkBox_; }
    WTLWidgets::EditBoxWidget* GetCodeBox() const { return codeBox_; }
    WTLWidgets::Label* GetCodeLabel() const { return codeLabel_; }
    WTLWidgets::Object* GetCopyLinkButton() const { return copyLink_; }
    WTLWidgets::Object* GetCopyCodeButton() const { return copyCode_; }
    WTLWidgets::Object* GetCloseButton() const { return close_; }

private:
    void UpdateCodeLabel();
    void Copy(WTLWidgets::EditBoxWidget* box);

    RegistrationRestApi::DeviceAuthorizationData data_;
    int64_t requestTime_;
    WTLWidgets::EditBoxWidget* linkBox_ = nullptr;
    WTLWidgets::EditBoxWidget* codeBox_ = nullptr;
    WTLWidgets::Label* codeLabel_ = nullptr;
    WTLWidgets::Object* copyLink_ = nullptr;
    WTLWidgets::Object* copyCode_ = nullptr;
    WTLWidgets::Object* close_ = nullptr;
};

}  // namespace VexaInstaller
