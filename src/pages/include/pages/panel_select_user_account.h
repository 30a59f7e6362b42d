// The block of the logon-account pages in which the user gives the account
// the agent's services run under: a user-name box with a Browse button that
// opens the system's account picker, and a masked password box below it.
// The pages own the panel, fill and read its two texts, and pass it the
// control events of its boxes. UI thread only.
#pragma once

#include <map>
#include <string>

#include "widgets/buttons.h"
#include "widgets/edit_boxes.h"
#include "widgets/packer.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class PanelSelectUserAccount : public WTLWidgets::ObjectHorizontalPacker, public ControlEventsHandler {
public:
    static constexpr int kUserNameBoxId = 502;
    static constexpr int kPasswordBoxId = 503;

    // The boxes indented by `leftIndent` pixels (at 96 DPI) from the panel's
    // left edge. Not shown.
    PanelSelectUserAccount(WTLWidgets::Object* parent, int leftIndent);

    std::wstring GetUserName() const;
    std::wstring GetPassword() const;
    void SetUserName(const std::wstring& name);
    void SetPassword(const std::wstring& password);
    // Enables the user-name box and shows Browse, or disables the box and
    // hides Browse (so that no account can be picked either).
    void SetUserNameEditable(bool editable);

    // Browse (Commands::kBrowseAccount): the first account picked in the
    // system's picker replaces the user name; a cancelled picker, one
    // confirmed with nothing picked or one that could not be shown (logged)
    // leave it. The password is never touched. Other commands: false.
    bool HandleCommand(int id, int parameter) override;

    // The hint behaviour of the two boxes; the others ignore the events.
    void OnPageShowing() override;
    void OnEditFocus(WPARAM wParam) override;
    void OnEditBlur(WPARAM wParam) override;
    void OnEditChanged(WPARAM) override {}
    void OnEditColor(int controlId, HDC dc) override;

    WTLWidgets::HintEditBoxWidget* GetUserNameBox() const { return userName_; }
    WTLWidgets::HintEditBoxWidget* GetPasswordBox() const { return password_; }
    WTLWidgets::ButtonWithIcon* GetBrowseButton() const { return browse_; }

private:
    WTLWidgets::HintEditBoxWidget* FindBox(int id) const;

    std::map<int, WTLWidgets::HintEditBoxWidget*> boxes_;
    WTLWidgets::HintEditBoxWidget* userName_ = nullptr;
    WTLWidgets::HintEditBoxWidget* password_ = nullptr;
    WTLWidgets::ButtonWithIcon* browse_ = nullptr;
};

}  // namespace VexaInstaller
