/*
 * Builds and runs the installer's modal message box, with a factory function for each usual set of
 * buttons. A factory passes title, text and buttons to Make, which constructs the dialog, records
 * the buttons with AddButton and then calls Build to measure everything and create the widgets;
 * the order matters because the widths depend on the full set of buttons. While the box is shown,
 * a button's code reaches HandleCommand and becomes the answer of the modal run. Closing the
 * window goes through GetCloseAnswer, which may give no answer and so keep the box open.
 */
#include "wizard/interaction_dialog.h"

#include <gdiplus.h>

#include <algorithm>
#include <memory>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "widgets/labels.h"
#include "wizard/rtf_string.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace VexaInstaller {

namespace {

constexpr float kDialogTitlePoints = 14.0f;
constexpr float kDialogButtonPoints = 9.0f;
constexpr float kDialogTextPoints = 10.0f;
// RTF counts font sizes in half-points, so 20 is the 10 points of kDialogTextPoints. The two must
// agree, or the height measured in Build would not fit the text shown.
constexpr int kTextHalfPoints = 20;

// A measuring font of `family`, or of the generic sans-serif family when
// that one cannot be made (null when neither can).
std::unique_ptr<Gdiplus::Font> MeasuringFont(const std::wstring& family, float points)
{
    // GDI+ reports a failed construction through the object's status, not by an exception, so the
    // status is tested after each attempt.
    auto font = std::make_unique<Gdiplus::Font>(family.c_str(), points, Gdiplus::FontStyleRegular,
                                                Gdiplus::UnitPoint);
    if (font->GetLastStatus() == Gdiplus::Ok)
        return font;
#ifdef _WIN32
    font = std::make_unique<Gdiplus::Font>(Gdiplus::FontFamily::GenericSansSerif(), points,
                                           Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
#else
    // The stand-in's GDI+ names its generic sans-serif face only by name.
    font = std::make_unique<Gdiplus::Font>(L"Microsoft Sans Serif", points, Gdiplus::FontStyleRegular,
                                           Gdiplus::UnitPoint);
#endif
    return font->GetLastStatus() == Gdiplus::Ok ? std::move(font) : nullptr;
}

// LOWORD is unsigned, yet client coordinates are negative left of or above the window while the
// mouse is captured: 0xFFF6 must read as -10, not as 65526.
int SignedX(LPARAM lParam)
{
    return static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lParam)));
}

int SignedY(LPARAM lParam)
{
    return static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lParam)));
}

}  // namespace

// Creates the fixed skeleton: title row, line, text column, line, button row. The text column and
// the button row stay empty until Build, since their contents depend on the buttons and the
// measured text.
InteractionDialog::InteractionDialog(WTLWidgets::Object* parentWidget, HWND parentWindow, const std::wstring& title,
                                     const std::wstring& text)
    : BaseDialog<InteractionDialog>(parentWidget, parentWindow), title_(title), text_(text)
{
    SetBackgroundColor(Style::LightBackgroundColor);

    titleRow_ = CreateFiller(this, 0, Style::DialogTitleHeight, Style::White);
    titleRow_->SetPadding(Style::DialogPadding, Style::DialogPadding, 0, 0);
    titleRow_->SetText(title_);
    titleRow_->SetTextColor(Style::TextColor);
    titleRow_->SetFontSize(kDialogTitlePoints);
    titleRow_->SetFontFamily(Style::HeadingFontFamily);
    titleRow_->SetTextAlign(Gdiplus::StringAlignmentNear);
    titleRow_->SetHeight(Style::DialogTitleHeight);
    titleRow_->SetFixedHeight(Style::DialogTitleHeight);
    titleRow_->Show();

    CreateDelimiter(this, 0, Style::DelimiterThickness);
    AddSpacer(0, Style::MediumGap, 0);

    content_ = new WTLWidgets::ObjectVerticalPacker(this);
    content_->Show();
    content_->SetPadding(Style::DialogPadding, Style::DialogPadding, 0, 0);

    AddSpacer(0, Style::MediumGap, 0);
    CreateDelimiter(this, 0, Style::DelimiterThickness);

    buttonRow_ = new WTLWidgets::ObjectHorizontalPacker(this);
    buttonRow_->SetPadding(Style::DialogPadding, Style::DialogPadding, Style::DialogPadding, Style::DialogPadding);
    buttonRow_->SetBackgroundColor(Style::White);
    buttonRow_->Show();
}

InteractionDialog::~InteractionDialog() = default;

// Records the button; its widget comes with Build. A button added after Build would have no widget
// but would still count in GetCloseAnswer.
void InteractionDialog::AddButton(int resultCode, const std::wstring& text)
{
    planned_.push_back(PlannedButton{resultCode, text});
}

// Goes from the outside in: a base width from the title, the button widths from that, the final
// width from whichever needs more, then the text height at that width, and last the cap on the
// height. It creates widgets and appends to buttons_, so a dialog is built once.
void InteractionDialog::Build()
{
    const int padding = Style::DialogPadding;
    const int gap = Style::DialogButtonGap;
    const auto titleFont = MeasuringFont(Style::HeadingFontFamily, kDialogTitlePoints);
    const int titleWidth = WTLWidgets::MeasureTextWidth(titleFont.get(), title_);
    const int baseWidth = std::max(titleWidth + 2 * padding, static_cast<int>(Style::DialogMinWidth));

    filler_ = CreateFiller(buttonRow_, 0, Style::DialogButtonHeight, Style::White);
    filler_->Show();

    const int count = static_cast<int>(planned_.size());
    // Least button width: a quarter of the row left after padding and gaps, or an equal share when
    // there are more than four buttons. With width 384, padding 24 and gap 16, three buttons get
    // (384 - 48 - 32) / 4 = 76 and a single one gets 336 / 4 = 84.
    const int smallest =
        std::max(0, baseWidth - 2 * padding - std::max(count - 1, 0) * gap) / std::max(count, 4);
    int widest = 0;
    int buttonHeight = 0;
    for (int i = 0; i < count; ++i) {
        const PlannedButton& planned = planned_[static_cast<size_t>(i)];
        // The last button added becomes the confirm button and the others decline buttons, so the
        // order of the AddButton calls decides the default.
        const bool last = i == count - 1;
        WTLWidgets::ColorButton* button =
            last ? CreateConfirmButton(buttonRow_, planned.text, planned.resultCode, smallest, Style::WizardWidth,
                                       Style::DialogButtonHeight, kDialogButtonPoints, Style::TextFontFamily)
                 : CreateDeclineButton(buttonRow_, planned.text, planned.resultCode, smallest, Style::WizardWidth,
                                       Style::DialogButtonHeight, kDialogButtonPoints, Style::TextFontFamily);
        buttons_.push_back(button);
        if (!last)
            buttonRow_->AddSpacer(gap, 0, 0);
        widest = std::max(widest, button->GetCurrentWidth());
        buttonHeight = button->GetActualHeight();
    }
    // Needs a second pass, because the widest label is known only after the loop above.
    for (WTLWidgets::Object* button : buttons_) {
        button->SetWidth(widest);
        button->SetFixedWidth(widest);
    }

    // Long labels can outgrow the base width: three buttons of 150 with padding 24 and gap 16 need
    // 450 + 48 + 32 = 530, more than 384.
    const int width = std::max(count * widest + 2 * padding + std::max(count - 1, 0) * gap, baseWidth);
    const int innerWidth = width - 2 * padding;

    const auto textFont = MeasuringFont(RtfString::FontFamilyForLanguage(), kDialogTextPoints);
    // Where lines wrap depends on the width, so the height can be measured only now that the width
    // is final.
    int textHeight = WTLWidgets::MeasureTextHeight(textFont.get(), text_, innerWidth);
    content_->SetWidth(width);
    content_->SetFixedWidth(width);
    content_->SetHeight(textHeight);
    content_->SetFixedHeight(textHeight);

    textWidget_ = new WTLWidgets::RichEditWidget(content_, 0, Style::PageWidth - Style::MediumGap, 0);
    textWidget_->Show();
    RtfString rtf;
    rtf.ResetParagraph();
    RtfString::Run run;
    run.size = kTextHalfPoints;
    run.colour = 0xFF000000;
    rtf.Append(text_, run);
    textWidget_->SetText(rtf.ToString());
    textWidget_->SetBackgroundColor(Style::LightBackgroundColor);

    // Past the greatest height the text area gives up the excess and scrolls.
    const int needed = Style::DialogTitleHeight + 4 * padding + textHeight + buttonHeight;
    if (needed > Style::DialogMaxHeight) {
        textHeight -= needed - Style::DialogMaxHeight;
        content_->SetHeight(textHeight);
        content_->SetFixedHeight(textHeight);
    } else {
        // The whole text fits, so the scroll area is not needed.
        textWidget_->DestroyScrollArea();
    }
    // Spans the column: as wide as the text was measured for.
    textWidget_->SetWidth(innerWidth);
    textWidget_->SetFixedHeight(textHeight);

    SetWidth(width);
    SetFixedWidth(width);

    // The filler takes the space that the buttons leave, which pushes them to the right end. Three
    // buttons of 76 with gap 16 take 3 * 92 + 8 = 284.
    int taken = 0;
    for (WTLWidgets::Object* button : buttons_)
        taken += button->GetCurrentWidth() + gap;
    if (taken > 0)
        taken += gap / 2;
    filler_->SetWidth(GetCurrentWidth() - Style::MediumGap - taken);
    filler_->SetFixedWidth(GetCurrentWidth() - Style::MediumGap - taken);
}

// An answer set in closeAnswer_ comes first. When nothing fits, as with RETRY and IGNORE, the
// result is empty and WM_CLOSE leaves the box open.
std::optional<int> InteractionDialog::GetCloseAnswer() const
{
    if (closeAnswer_)
        return closeAnswer_;
    // Closing must never pick an action the user did not choose: it is the
    // dialog's CANCEL or NO, or its only button.
    for (const PlannedButton& planned : planned_) {
        // NO needs no test of its own: it has the same code as CANCEL, 12 in the tables of the
        // dialog's test.
        if (planned.resultCode == DialogResult::Cancel)
            return DialogResult::Cancel;
    }
    if (planned_.size() == 1)
        return planned_.front().resultCode;
    return std::nullopt;
}

bool InteractionDialog::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                             LRESULT& result, DWORD mapId)
{
    if (mapId != 0)
        return BaseDialogRoot::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
    switch (message) {
    case WM_INITDIALOG:
        result = OnInitDialog(wParam, lParam);
        return true;
    case WM_LBUTTONDOWN:
        result = 0;
        OnPress(SignedX(lParam), SignedY(lParam));
        return true;
    case WM_LBUTTONUP:
        // A release that ends no press on a button is nobody's: passed on, it
        // would reach the tree as a click on empty space and start a drag.
        if (GetCapturedObject() == nullptr && !OnButton(SignedX(lParam), SignedY(lParam))) {
            result = 0;
            return true;
        }
        break;
    case WM_CLOSE:
        result = 0;
        // The message counts as handled even without an answer; passing it on would leave the
        // closing to the base class.
        if (const std::optional<int> answer = GetCloseAnswer()) {
            ::ShowWindow(window, SW_HIDE);
            ::EndDialog(window, *answer);
        }
        return true;
    default:
        break;
    }
    return BaseDialogRoot::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
}

bool InteractionDialog::OnButton(int x, int y) const
{
    return std::any_of(buttons_.begin(), buttons_.end(),
                       [x, y](WTLWidgets::Object* button) { return button->HitTest(x, y); });
}

bool InteractionDialog::OnPress(int x, int y)
{
    // Only the buttons take presses: the title and the text neither act
    // nor move the dialog.
    if (!OnButton(x, y))
        return false;
    // A zero result is treated like a press on empty space: the focus goes to the tab stop, and
    // HandleCommand(0, 0) starts a move of the window.
    if (OnLButtonDown(x, y, 0) == 0) {
        ::SetFocus(GetTabStopWindow());
        HandleCommand(0, 0);
    }
    Invalidate();
    return true;
}

// The base runs first because it changes the root's width, which is then put back to the fixed
// width from Build.
LRESULT InteractionDialog::OnInitDialog(WPARAM wParam, LPARAM lParam)
{
    BaseDialogRoot::OnInitDialog(wParam, lParam);
    CreateNativeWindows();
    // The base gave the root the template's client width; it keeps its own.
    const int width = GetFixedWidth();
    SetWidth(width);
    // The height follows from the width, so it is asked for after the width is restored.
    const int height = GetHeightForWidth(GetWidth());
    SetHeight(height);
    SetFixedHeight(height);
    ::SetWindowPos(GetHandle(), nullptr, (ownerRect.left + ownerRect.right - width) / 2,
                   (ownerRect.top + ownerRect.bottom - height) / 2, width, height, SWP_NOZORDER);
    return 0;
}

// A non-zero id is a button's code and ends the box with it, so 0 cannot serve as an answer. Id 0
// sends SC_MOVE with 2 in the low bits, which starts a move as a drag by the title bar does.
bool InteractionDialog::HandleCommand(int id, int)
{
    if (id != 0)
        ::EndDialog(GetHandle(), id);
    else
        ::SendMessageW(GetHandle(), WM_SYSCOMMAND, 0xF012, 0);
    return true;
}

namespace {

// The code is both what the modal run returns and what GetCloseAnswer compares with Cancel.
struct Button {
    int code;
    Common::MessageKey text;
};

// The buttons stand from left to right in list order, the last one as the confirm button. Build
// has to follow the loop, as it needs the complete list.
InteractionDialogPtr Make(HWND parent, const std::wstring& title, const std::wstring& text,
                          std::initializer_list<Button> buttons)
{
    auto dialog = std::make_shared<InteractionDialog>(nullptr, parent, title, text);
    for (const Button& button : buttons)
        dialog->AddButton(button.code, Common::GetMessageText(button.text));
    dialog->Build();
    return dialog;
}

}  // namespace

InteractionDialogPtr CreateOkDialog(HWND parent, const std::wstring& title, const std::wstring& text)
{
    // Closing this box answers Ok, the code of its only button.
    return Make(parent, title, text, {{DialogResult::Ok, Msg::kDialogButtonOk}});
}

InteractionDialogPtr CreateQuitCancelDialog(HWND parent, const std::wstring& title, const std::wstring& text)
{
    return Make(parent, title, text,
                {{DialogResult::Quit, Msg::kDialogButtonQuit}, {DialogResult::Cancel, Msg::kDialogButtonCancel}});
}

InteractionDialogPtr CreateRestartCancelDialog(HWND parent, const std::wstring& title, const std::wstring& text)
{
    return Make(parent, title, text,
                {{DialogResult::Restart, Msg::kDialogButtonRestart},
                 {DialogResult::Cancel, Msg::kDialogButtonCancel}});
}

InteractionDialogPtr CreateRestartRetryCancelDialog(HWND parent, const std::wstring& title, const std::wstring& text)
{
    // RESTART answers as OK here: the Installer's prompt takes it as IDOK.
    return Make(parent, title, text,
                {{DialogResult::Ok, Msg::kDialogButtonRestart},
                 {DialogResult::Retry, Msg::kDialogButtonRetry},
                 {DialogResult::Cancel, Msg::kDialogButtonCancel}});
}

InteractionDialogPtr CreateRetryCancelDialog(HWND parent, const std::wstring& title, const std::wstring& text)
{
    return Make(parent, title, text,
                {{DialogResult::Retry, Msg::kDialogButtonRetry}, {DialogResult::Cancel, Msg::kDialogButtonCancel}});
}

InteractionDialogPtr CreateRetryContinueCancelDialog(HWND parent, const std::wstring& title, const std::wstring& text)
{
    return Make(parent, title, text,
                {{DialogResult::Retry, Msg::kDialogButtonRetry},
                 {DialogResult::Continue, Msg::kDialogButtonContinue},
                 {DialogResult::Cancel, Msg::kDialogButtonCancel}});
}

InteractionDialogPtr CreateRetryIgnoreCancelDialog(HWND parent, const std::wstring& title, const std::wstring& text)
{
    return Make(parent, title, text,
                {{DialogResult::Retry, Msg::kDialogButtonRetry},
                 {DialogResult::Ignore, Msg::kDialogButtonIgnore},
                 {DialogResult::Cancel, Msg::kDialogButtonCancel}});
}

InteractionDialogPtr CreateRetryIgnoreDialog(HWND parent, const std::wstring& title, const std::wstring& text)
{
    // There is no Cancel and more than one button, so closing the window is ignored and the user
    // has to choose.
    return Make(parent, title, text,
                {{DialogResult::Retry, Msg::kDialogButtonRetry}, {DialogResult::Ignore, Msg::kDialogButtonIgnore}});
}

InteractionDialogPtr CreateYesNoDialog(HWND parent, const std::wstring& title, const std::wstring& text)
{
    // Closing this box answers No.
    return Make(parent, title, text,
                {{DialogResult::Yes, Msg::kDialogButtonYes}, {DialogResult::No, Msg::kDialogButtonNo}});
}

}  // namespace VexaInstaller
