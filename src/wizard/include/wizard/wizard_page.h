// The base of every page of the wizard, and the two small interfaces through
// which pages hear of their batches' ends and of their edit boxes.
//
// A page is a widget subtree of a fixed PageWidth x WizardHeight that the
// wizard shows in its pages container, one at a time. A navigation page
// adds the standard chrome: a header with the title and the window buttons,
// the content packer that the derived page fills, an optional issue line
// and a footer of right-aligned command buttons. Pressed buttons dispatch
// their ids up the tree (wizard/wizard_commands.h). UI thread only: workers
// reach a page through messages to the wizard's window, and builds with
// owner-thread checks report a page operation called from another thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "logic/operation.h"
#include "widgets/buttons.h"
#include "widgets/packer.h"

namespace VexaInstaller {

class IssuePanel;
class WindowButtons;

// What the wizard tells the current page about its edit boxes. The wParam
// values carry the control id in their low 16 bits.
class ControlEventsHandler {
public:
    virtual ~ControlEventsHandler() = default;
    // Just before the page is shown: edit boxes are brought in line with
    // the settings again.
    virtual void OnPageShowing() = 0;
    virtual void OnEditFocus(WPARAM wParam) = 0;
    virtual void OnEditBlur(WPARAM wParam) = 0;
    virtual void OnEditChanged(WPARAM wParam) = 0;
    // The page sets the text colour of the edit box on `dc`; the wizard
    // supplies the brush.
    virtual void OnEditColor(int controlId, HDC dc) = 0;
};

class WizardPage : public WTLWidgets::ObjectVerticalPacker {
public:
    // PageWidth x WizardHeight for good; hidden until the wizard shows it.
    explicit WizardPage(WTLWidgets::Object* parent);

    // A transient page is dropped from the history when the user goes back.
    virtual bool IsTransient() const { return false; }
    // False: closing the wizard on this page asks nothing.
    virtual bool ConfirmOnClose() const { return true; }
    // The question asked before closing on this page.
    virtual std::wstring GetCloseConfirmationText() const;
    // Pages with a Back button enable or disable it.
    virtual void EnableBack(bool) {}
};

// The two colour schemes of footer buttons.
enum class FooterButtonStyle { Confirm = 0, Decline = 1 };

class NavigationWizardPage : public WizardPage {
public:
    struct FooterButton {
        int id;
        std::wstring text;
        FooterButtonStyle style;
        WTLWidgets::ColorButton* button = nullptr;  // made by CreateButtons
        WTLWidgets::Object* separator = nullptr;    // the spacer after it; none after the last
    };

    // No header, content or buttons yet: the derived page builds them in the
    // order header, content, issue panel, buttons.
    explicit NavigationWizardPage(WTLWidgets::Object* parent);

    // The title at 16 points, wrapped, in a row at least BarHeight high that
    // grows with the text, the window buttons at its right, a delimiter,
    // then the content packer in the brand's page background.
    void CreateHeader(const std::wstring& title);
    // A delimiter and an issue panel (the warning picture when `warning`)
    // under the content; shown.
    void CreateIssuePanel(bool warning, const std::wstring& text);
    // Records a button; CreateButtons makes it.
    void AddButton(int id, const std::wstring& text, FooterButtonStyle style);
    // A delimiter and the footer row: a filler that takes the free width,
    // then the recorded buttons in order with a MediumGap between them, so
    // that they sit at the right edge. A confirm button is the dialog's
    // default button.
    void CreateButtons();

    // The button operations ignore ids not recorded (and buttons not made).
    void EnableButtons(bool enable);
    // The first button with that id.
    void EnableButton(int id, bool enable);
    void SetButtonText(int id, const std::wstring& text);
    // The button and its gap; the filler takes up what they leave, so the
    // remaining buttons stay right-aligned.
    void ShowButton(int id, bool visible);
    // New text on the issue panel, measured again, and the content resized
    // to what is left. Without an issue panel nothing changes.
    void SetIssueText(const std::wstring& text);

    // Enables or disables Back (Commands::kBack) when the page has it.
    void EnableBack(bool enable) override;
    // Makes the page visible, then lays it out again.
    void Show() override;
    // While the page is visible: the content gets the height that header,
    // issue line and footer leave of the page. Then passed on up the tree.
    void OnLayoutChanged() override;
    // Header, footer and the issue line (its delimiter, and its panel while
    // shown) together.
    virtual int GetDecorationHeight();

    // Null until CreateHeader.
    WTLWidgets::ObjectVerticalPacker* GetContent() const { return content_; }
    WTLWidgets::Object* GetTitle() const { return title_; }
    WindowButtons* GetWindowButtons() const { return windowButtons_; }
    IssuePanel* GetIssuePanel() const { return issuePanel_; }
    WTLWidgets::Object* GetFooter() const { return footer_; }
    WTLWidgets::Object* GetFooterFiller() const { return filler_; }
    // The first button made with that id; null when none.
    WTLWidgets::ColorButton* GetButton(int id) const;
    const std::vector<FooterButton>& GetButtons() const { return buttons_; }
    int GetHeaderHeight() const { return headerHeight_; }
    int GetFooterHeight() const { return footerHeight_; }

private:
    FooterButton* Find(int id);
    // The filler's width: the page's less the footer's right padding and
    // the visible buttons with their gaps.
    void LayOutFooter();

    WTLWidgets::ObjectVerticalPacker* content_ = nullptr;
    WTLWidgets::Object* title_ = nullptr;
    WindowButtons* windowButtons_ = nullptr;
    WTLWidgets::Object* issueDelimiter_ = nullptr;
    IssuePanel* issuePanel_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* footer_ = nullptr;
    WTLWidgets::Object* filler_ = nullptr;
    std::vector<FooterButton> buttons_;
    int headerHeight_ = 0;
    int footerHeight_ = 0;
};

}  // namespace VexaInstaller
