// Edit boxes over the system's EDIT control in a real dialog window: what
// is set before the control exists, the frame's colours, typing, the hint
// and password boxes with their eye, Enter running the default widget.
#include "widgets/edit_boxes.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "input_test_util.h"
#include "testsupport/widget_host.h"
#include "widgets/dpi_scaler.h"
#include "widgets/image_cache.h"
#include "widgets_test_util.h"

namespace {

using widgets_test::ControlText;
using testsupport::WidgetHost;
using WTLWidgets::EditBoxWidget;
using WTLWidgets::EyeHintEditBoxWidget;
using WTLWidgets::HintEditBoxWidget;
using WTLWidgets::Object;

constexpr UINT kRedImage = 1900;    // 20 x 10
constexpr UINT kGreenImage = 1901;  // 20 x 10
// The missing image test asks for this id and the one after it, 3999 and 4000, so neither may gain
// an image in the test resources.
constexpr UINT kNoImage = 3999;

// EM_GETPASSWORDCHAR answers 0 when the control masks nothing, so a result of 0 means the text is
// readable.
wchar_t PasswordChar(HWND control)
{
    return static_cast<wchar_t>(::SendMessageW(control, EM_GETPASSWORDCHAR, 0, 0));
}

// Routes the edit notifications of the host to the hint boxes, as a page
// does, and counts EN_CHANGE per control id.
struct Page {
    // Both handlers capture this, so a Page is built in place: a copy would leave the host writing
    // to the original's lists.
    explicit Page(WidgetHost& host)
    {
        // Notifications carry a control id, so a box is found by its id. Only boxes put in the
        // list get the focus calls, while EN_CHANGE is counted for a control whether or not its
        // box is listed.
        host.controlCommands = [this](int code, int id, HWND) {
            for (HintEditBoxWidget* box : boxes) {
                if (box->GetControlId() != id)
                    continue;
                // A hint box learns of focus only through these two calls. Without them it would
                // keep showing its hint while focused and would not take over the typed text when
                // left.
                if (code == EN_SETFOCUS)
                    box->OnFocus();
                else if (code == EN_KILLFOCUS)
                    box->OnBlur();
            }
            if (code == EN_CHANGE)
                changes.push_back(id);
        };
        // A page answers with a brush: the default handling would put the
        // system's colours back.
        host.controlColors = [this](HWND control, HDC dc) -> HBRUSH {
            // A colour request carries the control's window and no id, so the box is matched by
            // window here.
            for (HintEditBoxWidget* box : boxes) {
                if (box->GetControlWindow() == control) {
                    // Despite its name, the box's GetTextColor sets the text colour of the given
                    // device context. The system call after it reads that colour back for the
                    // record.
                    box->GetTextColor(dc);
                    colors.push_back(::GetTextColor(dc));
                    // Stock brushes belong to the system, so nobody has to delete this one after
                    // painting.
                    return static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
                }
            }
            // A control of no listed box gets no brush from the page, and its request is not
            // recorded.
            return nullptr;
        };
    }
    // Borrowed pointers: the boxes live in the host's widget tree. A test adds its box before it
    // relies on focus or colour handling.
    std::vector<HintEditBoxWidget*> boxes;
    std::vector<int> changes;
    // One entry per colour request answered, in order. A test clears the list, forces a repaint
    // and reads the last entry.
    std::vector<COLORREF> colors;
};

// Vertical dots per inch of the screen, the value a font's pixel height is worked out from.
int ScreenDpiY()
{
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi;
}

// What a box is asked before it is shown must hold once its control is
// made, as it does when asked afterwards.
TEST(EditBoxWidget, CallsBeforeTheControlExistsReachItWhenItIsMade)
{
    // The function pointers take only lambdas without captures, which is why the box, the control
    // and the font are passed in as arguments.
    struct Case {
        const char* name;
        void (*ask)(EditBoxWidget&, HFONT);
        void (*check)(EditBoxWidget&, HWND, HFONT);
    };
    const Case cases[] = {
        {"Text", [](EditBoxWidget& box, HFONT) { box.SetText(L"early words"); },
         [](EditBoxWidget& box, HWND control, HFONT) {
             EXPECT_EQ(ControlText(control), L"early words");
             EXPECT_EQ(box.GetText(), L"early words");
         }},
        {"PasswordChar", [](EditBoxWidget& box, HFONT) { box.SetPasswordChar(L'#'); },
         [](EditBoxWidget&, HWND control, HFONT) { EXPECT_EQ(PasswordChar(control), L'#'); }},
        {"ReadOnly", [](EditBoxWidget& box, HFONT) { box.SetReadOnly(); },
         [](EditBoxWidget& box, HWND control, HFONT) {
             // GetWindowLongW returns all style bits together, so the read-only bit is masked out
             // before it is compared with 0.
             EXPECT_NE(::GetWindowLongW(control, GWL_STYLE) & ES_READONLY, 0);
             EXPECT_EQ(box.GetBackgroundColor(), WTLWidgets::kEditReadOnlyColor);
         }},
        {"Disabled", [](EditBoxWidget& box, HFONT) { box.SetEnabled(false); },
         [](EditBoxWidget& box, HWND control, HFONT) {
             EXPECT_FALSE(::IsWindowEnabled(control));
             EXPECT_FALSE(box.IsEnabled());
         }},
        {"Font", [](EditBoxWidget& box, HFONT font) { box.SetFont(font); },
         [](EditBoxWidget& box, HWND control, HFONT font) {
             EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), font);
             // The box must report the new font as well as pass it to the control, as later users
             // of GetGdiFont would otherwise get a stale handle.
             EXPECT_EQ(box.GetGdiFont(), font);
         }},
        {"Highlighted", [](EditBoxWidget& box, HFONT) { box.SetHighlighted(true); },
         [](EditBoxWidget& box, HWND, HFONT) {
             // Highlighting shows on the frame's colour, not on the control, so this check leaves
             // the window argument unused.
             EXPECT_EQ(box.GetFrame()->GetBackgroundColor(), WTLWidgets::kEditFrameHighlightedColor);
         }},
    };
    WidgetHost host(300, 100);
    for (const Case& c : cases) {
        // Each case runs twice, asking before the control exists and then after, with the same
        // check. A setting that is lost at creation fails only in the round traced as "before".
        for (const bool early : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (early ? " before" : " after"));
            LOGFONTW description{};
            description.lfHeight = -20;
            // A font is made in every round, though only the Font case hands it over. The other
            // cases still own it at the end of the round and delete it there.
            HFONT font = ::CreateFontIndirectW(&description);
            auto* box = new EditBoxWidget(&host, 301, 200, 32, L"Segoe UI", 10.0f, false, 2);
            if (early) {
                c.ask(*box, font);
                // Asking must not create the control early. If it did, the round would no longer
                // test that the setting is remembered until Show.
                EXPECT_EQ(box->GetControl(), nullptr);
            }
            box->Show();
            host.Pump();
            HWND control = box->GetControlWindow();
            ASSERT_NE(control, nullptr);
            if (!early)
                c.ask(*box, font);
            c.check(*box, control, font);
            // The frame is the outermost of the three nested objects, so deleting it takes the
            // field, the box and the control window with it. Deleting only the box would leave the
            // frame in the host.
            delete box->GetFrame();
            EXPECT_FALSE(::IsWindow(control));
            // A font given to the box was the box's to free.
            if (std::string(c.name) != "Font")
                ::DeleteObject(font);
        }
    }
}

TEST(EditBoxWidget, TheControlIsAnEditBoxInsideTheFieldInsideTheFrame)
{
    WidgetHost host(300, 100);
    for (const bool password : {false, true}) {
        SCOPED_TRACE(password ? "password" : "plain");
        // The last argument is the frame's thickness, 3 here so that it differs from the fixed one
        // pixel at the sides.
        auto* box = new EditBoxWidget(&host, 302, 200, 32, L"Segoe UI", 10.0f, password, 3);
        box->Show();
        host.Pump();
        HWND control = box->GetControlWindow();
        ASSERT_NE(control, nullptr);
        wchar_t name[16] = {};
        ::GetClassNameW(control, name, 16);
        std::wstring lower(name);
        // Window class names ignore case and the system may report "Edit", so the name is lowered
        // before the comparison.
        for (wchar_t& c : lower)
            c = static_cast<wchar_t>(std::towlower(c));
        EXPECT_EQ(lower, L"edit");
        EXPECT_EQ(::GetDlgCtrlID(control), 302);
        const LONG style = ::GetWindowLongW(control, GWL_STYLE);
        EXPECT_NE(style & WS_TABSTOP, 0);
        EXPECT_NE(style & ES_AUTOHSCROLL, 0);
        // The masked bit is turned into a bool first, because its raw value would not equal true.
        EXPECT_EQ((style & ES_PASSWORD) != 0, password);
        EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), box->GetGdiFont());
        EXPECT_FALSE(box->HandlesEnterKey());
        EXPECT_EQ(box->GetClassPath(), L"::Object::ControlWidget::EditBoxWidget");

        // The frame shows one pixel left and right and the thickness above
        // and below the field; the box sits at the field's top left.
        Object* frame = box->GetFrame();
        Object* field = box->GetField();
        EXPECT_EQ(frame->GetParent(), &host);
        EXPECT_EQ(field->GetParent(), frame);
        EXPECT_EQ(box->GetParent(), field);
        // The one pixel at the side does not depend on the thickness, while the offset below it
        // does: 1 across and 3 down.
        EXPECT_EQ(field->GetX(), frame->GetX() + 1);
        EXPECT_EQ(field->GetY(), frame->GetY() + 3);
        // The frame's 200 less one pixel on each side gives 198.
        EXPECT_EQ(field->GetCurrentWidth(), 198);
        EXPECT_EQ(box->GetX(), field->GetX());
        EXPECT_EQ(box->GetY(), field->GetY());
        // The box is 2 narrower than the field, 196 of 198. It starts at the field's left, so the
        // last two columns of the field stay uncovered.
        EXPECT_EQ(box->GetCurrentWidth(), 196);
        // GetWindowRect answers in screen coordinates, while widgets count from the host's client
        // area. The mapping treats the rectangle as two points, hence the count of 2.
        RECT rect{};
        ::GetWindowRect(control, &rect);
        ::MapWindowPoints(nullptr, host.Window(), reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, box->GetX());
        EXPECT_EQ(rect.top, box->GetY());
        EXPECT_EQ(rect.right - rect.left, 196);
        // The height is compared with what the box reports rather than with the 32 asked for.
        EXPECT_EQ(rect.bottom - rect.top, box->GetActualHeight());

        // Hiding the box hides the frame, the field and the control.
        box->Hide();
        // The flag is the widget's own state and IsWindowVisible the system's. Both are checked
        // because frame and field are only drawn, while the control is a real window.
        EXPECT_FALSE(frame->IsVisibleFlag());
        EXPECT_FALSE(field->IsVisibleFlag());
        EXPECT_FALSE(::IsWindowVisible(control));
        box->Show();
        EXPECT_TRUE(frame->IsVisibleFlag());
        EXPECT_TRUE(::IsWindowVisible(control));
        // Removing the frame empties the host, so the next round can use the same control id
        // again.
        delete frame;
    }
}

TEST(EditBoxWidget, TheFontIsAPointFontOfTheFamilyAtTheScreensDpi)
{
    // The expected size is kept in tenths of a point, and the expected face is what remains of the
    // family name.
    struct Case {
        const char* name;
        std::wstring family;
        float size;
        int tenths;
        std::wstring face;
    };
    const Case cases[] = {
        {"Whole", L"Segoe UI", 13.0f, 130, L"Segoe UI"},
        {"TenthsCut", L"Tahoma", 9.75f, 97, L"Tahoma"},
        {"LongFamily", std::wstring(40, L'x'), 10.0f, 100, std::wstring(31, L'x')},
    };
    const int dpi = ScreenDpiY();
    // No window is involved: the box makes its font when it is constructed, before any control
    // exists.
    Object root(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = new EditBoxWidget(&root, 303, 200, 32, c.family, c.size, false, 1);
        LOGFONTW description{};
        // GetObjectW gives back the description the font was created with, so the face name is the
        // one asked for even where the system would draw with a substitute.
        ASSERT_GT(::GetObjectW(box->GetGdiFont(), sizeof description, &description), 0);
        // An inch has 72 points, so 720 tenths. At 96 DPI, 130 tenths give 17.33, rounded to 17,
        // and a height of -17. The size 9.75 is cut to 97 tenths, not rounded to 98. The minus
        // sign asks for character height rather than cell height.
        EXPECT_EQ(description.lfHeight, -::MulDiv(dpi, c.tenths, 720));
        EXPECT_EQ(description.lfCharSet, DEFAULT_CHARSET);
        // The face name field holds 32 characters with its terminator, so a family of 40 letters
        // is cut to 31.
        EXPECT_EQ(std::wstring(description.lfFaceName), c.face);
    }
}

TEST(EditBoxWidget, ANewFontReplacesAndFreesTheOldOne)
{
    WidgetHost host(300, 100);
    auto* box = new EditBoxWidget(&host, 304, 200, 32, L"Segoe UI", 10.0f, false, 1);
    box->Show();
    host.Pump();
    // The old handle is kept only to see afterwards whether it was freed. It must not be used as a
    // font once SetFont has run.
    HFONT first = box->GetGdiFont();
    LOGFONTW description{};
    description.lfHeight = -30;
    HFONT second = ::CreateFontIndirectW(&description);
    box->SetFont(second);
    EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(box->GetControlWindow(), WM_GETFONT, 0, 0)), second);
    // GetObjectW returns 0 for a handle that has been deleted, which shows that the box freed its
    // first font.
    EXPECT_EQ(::GetObjectW(first, sizeof description, &description), 0);
    // The same font again is kept.
    box->SetFont(second);
    // If SetFont freed the old font without comparing it with the new one, this call would find
    // the handle dead while the control still used it.
    EXPECT_GT(::GetObjectW(second, sizeof description, &description), 0);
}

TEST(EditBoxWidget, TheFrameAndFieldShowTheBoxsState)
{
    struct Case {
        const char* name;
        void (*change)(EditBoxWidget&);
        Gdiplus::ARGB frame;
        Gdiplus::ARGB field;
    };
    const Case cases[] = {
        {"Normal", [](EditBoxWidget&) {}, WTLWidgets::kEditFrameColor, WTLWidgets::kEditFieldColor},
        {"Highlighted", [](EditBoxWidget& box) { box.SetHighlighted(true); },
         WTLWidgets::kEditFrameHighlightedColor, WTLWidgets::kEditFieldColor},
        {"HighlightTakenBack",
         [](EditBoxWidget& box) {
             box.SetHighlighted(true);
             box.SetHighlighted(false);
         },
         WTLWidgets::kEditFrameColor, WTLWidgets::kEditFieldColor},
        {"Disabled", [](EditBoxWidget& box) { box.SetEnabled(false); }, WTLWidgets::kEditFrameColor,
         WTLWidgets::kEditFieldDisabledColor},
        {"ReadOnly", [](EditBoxWidget& box) { box.SetReadOnly(); }, WTLWidgets::kEditReadOnlyColor,
         WTLWidgets::kEditReadOnlyColor},
    };
    WidgetHost host(300, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = new EditBoxWidget(&host, 305, 200, 32, L"Segoe UI", 10.0f, false, 2);
        box->Show();
        host.Pump();
        // The change is made after the control exists, so these cases cover the repainting of a
        // live box.
        c.change(*box);
        // The tree as the dialog paints it (the control is a window of its
        // own): the frame's band above the field, the field right of the
        // control.
        auto canvas = widgets_test::Render(host, 300, 100);
        Object* frame = box->GetFrame();
        Object* field = box->GetField();
        // With a thickness of 2 the band covers the frame's top two rows, and its first row is
        // read well away from the corners.
        EXPECT_EQ(widgets_test::PixelAt(*canvas, frame->GetX() + 50, frame->GetY()), c.frame);
        // Ten rows down is beside the field, so this reads the single column the frame shows at
        // its left.
        EXPECT_EQ(widgets_test::PixelAt(*canvas, frame->GetX(), frame->GetY() + 10), c.frame);
        // The field is 198 wide and the control covers columns 0 to 195. Column 197 is therefore
        // the field's own colour, where a pixel further left would belong to the control.
        EXPECT_EQ(widgets_test::PixelAt(*canvas, field->GetX() + field->GetCurrentWidth() - 1, field->GetY() + 5),
                  c.field);
        delete frame;
    }
}

TEST(EditBoxWidget, EnterInABoxClicksTheDefaultWidget)
{
    WidgetHost host(300, 120);
    auto* surface = new Object(&host);
    surface->SetExpand(WTLWidgets::kExpandHeight);
    surface->Show();
    auto* box = new EditBoxWidget(surface, 306, 200, 32, L"Segoe UI", 10.0f, false, 1);
    // The frame is moved rather than the box, since field and box take their places from it. It
    // covers 32 rows from the top, clear of the button at 60.
    box->GetFrame()->SetPosition(0, 0);
    box->Show();
    auto* ok = new Object(surface);
    ok->SetPosition(10, 60);
    ok->SetWidth(80);
    ok->SetHeight(30);
    ok->SetText(L"OK");
    ok->SetId(7);
    // The default flag makes this the widget that Enter clicks. Without it the key press would
    // have no target.
    ok->SetClickMode(WTLWidgets::kClickOnRelease | WTLWidgets::kClickDefaultObject);
    ok->Show();
    host.Pump();
    box->SetFocused(true);
    // The key messages go to whatever window has the focus, so the test stops here if that is not
    // the box's control.
    ASSERT_EQ(::GetFocus(), box->GetControlWindow());
    ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_RETURN, 0);
    ::PostMessageW(::GetFocus(), WM_KEYUP, VK_RETURN, 0);
    // The keys were posted, not sent, so they are handled here by the host's message loop, where
    // Enter can be taken before the edit control gets it.
    host.Pump();
    // The whole list is compared, so a second click from the key's release would fail too.
    EXPECT_EQ(host.commands, (std::vector<std::pair<int, int>>{{7, 0}}));
    EXPECT_EQ(ControlText(box->GetControlWindow()), L"");
}

// Keys typed by the user reach the box through the system's queues; a box
// made read-only before its control existed stays so.
TEST(EditBoxWidget, TypingChangesOnlyAnEditableBox)
{
    if (!widgets_test::HaveScreen())
        GTEST_SKIP() << "input needs a display: Wine runs here without one (no DISPLAY)";
    // The expected changes count EN_CHANGE. In the editable box A, B, 7 and Backspace each alter
    // the text, which makes 4, while End only moves the caret.
    struct Case {
        const char* name;
        bool readOnly;
        std::wstring text;
        size_t changes;
    };
    const Case cases[] = {
        {"Editable", false, L"ab12", 4},
        {"ReadOnlyBeforeItsControl", true, L"12", 0},
    };
    WidgetHost host(300, 100, 40, 40);
    Page page(host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = new EditBoxWidget(&host, 307, 200, 32, L"Segoe UI", 10.0f, false, 1);
        box->SetText(L"12");
        if (c.readOnly)
            box->SetReadOnly();
        box->Show();
        host.Pump();
        box->SetFocused(true);
        // Focus may arrive only after some messages, and keys sent before it would go to another
        // window. The test therefore pumps until the box reports it.
        ASSERT_TRUE(widgets_test::PumpUntil(host, [&] { return box->IsFocused(); }));
        HWND control = box->GetControlWindow();
        ::SendMessageW(control, EM_SETSEL, 0, 0);
        // Changes noted while the box was set up are dropped, so only the keys below are counted.
        page.changes.clear();
        // Starting from "12" with the caret at 0, the text becomes a12, ab12, ab712 and, after
        // Backspace, ab12. End then moves the caret from 2 to 4.
        for (WORD key : {WORD('A'), WORD('B'), WORD('7'), WORD(VK_BACK), WORD(VK_END)})
            widgets_test::SendKey(key);
        // End moves the caret in any box: once it is at the end, every key
        // before it has been handled.
        ASSERT_TRUE(widgets_test::PumpUntil(host, [&] {
            DWORD end = 0;
            ::SendMessageW(control, EM_GETSEL, 0, reinterpret_cast<LPARAM>(&end));
            // The caret starts at 0, so a nonzero position at the text's end means End was
            // handled. The editable box must reach 4 exactly; the read-only one keeps its two
            // characters and stops at 2.
            return end == static_cast<DWORD>(::GetWindowTextLengthW(control)) && end != 0 && (c.readOnly || end == 4);
        }));
        EXPECT_EQ(box->GetText(), c.text);
        EXPECT_EQ(page.changes.size(), c.changes);
        for (int id : page.changes)
            EXPECT_EQ(id, 307);
        delete box->GetFrame();
    }
}

// A shown hint box of 200 x 32 at the host's top, emptied, whose focus
// changes and colour requests reach it through `page`.
HintEditBoxWidget* ShownEmptyHintBox(WidgetHost& host, Page& page, const wchar_t* hint, int id, bool password)
{
    auto* box = new HintEditBoxWidget(hint, &host, id, 200, 32, L"Segoe UI", 10.0f, password);
    page.boxes.push_back(box);
    box->SetText(L"");
    box->Show();
    host.Pump();
    return box;
}

TEST(HintEditBoxWidget, AnEmptyBoxShowsItsHintAndAnswersNoText)
{
    WidgetHost host(300, 100);
    Page page(host);
    HintEditBoxWidget* box = ShownEmptyHintBox(host, page, L"Password", 310, true);
    HWND control = box->GetControlWindow();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(box->GetClassPath(), L"::Object::ControlWidget::EditBoxWidget::HintEditBoxWidget");
    EXPECT_EQ(ControlText(control), L"Password");
    // The hint sits in the control as ordinary text, so the mask has to be off even in a password
    // box or the hint would appear as mask characters.
    EXPECT_EQ(PasswordChar(control), 0);
    // The control's own text is the hint at this point. GetText must tell the two apart, or a
    // caller would take "Password" for something the user entered.
    EXPECT_EQ(box->GetText(), L"");
    // The control asks for its colours when it paints: the hint's grey.
    page.colors.clear();
    ::RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    ASSERT_FALSE(page.colors.empty());
    // One repaint can ask for colours more than once, so the last answer is the one compared.
    EXPECT_EQ(page.colors.back(), WTLWidgets::kHintBoxHintColor);

    box->SetText(L"s3cret");
    EXPECT_EQ(ControlText(control), L"s3cret");
    // Real text brings the mask back without a call to SetPasswordChar.
    EXPECT_EQ(PasswordChar(control), WTLWidgets::kPasswordMask);
    EXPECT_EQ(box->GetText(), L"s3cret");
    page.colors.clear();
    ::RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    ASSERT_FALSE(page.colors.empty());
    EXPECT_EQ(page.colors.back(), WTLWidgets::kHintBoxTextColor);
}

TEST(HintEditBoxWidget, FocusEditsTheTextAndBlurKeepsIt)
{
    WidgetHost host(300, 100);
    Page page(host);
    HintEditBoxWidget* box = ShownEmptyHintBox(host, page, L"User name", 311, false);
    HWND control = box->GetControlWindow();
    ASSERT_NE(control, nullptr);

    // Focused, the hint gives way to the (empty) text, in the text colour.
    box->SetFocused(true);
    // Editing begins through the chain of notifications: the control gains focus, the host passes
    // EN_SETFOCUS to the page, and the page calls OnFocus.
    EXPECT_TRUE(box->IsEditing());
    EXPECT_EQ(ControlText(control), L"");
    // A memory device context lets the test ask for the colour directly, without waiting for a
    // paint.
    HDC dc = ::CreateCompatibleDC(nullptr);
    box->GetTextColor(dc);
    EXPECT_EQ(::GetTextColor(dc), WTLWidgets::kHintBoxTextColor);

    // What the control holds is the text while editing, and is kept after.
    ::SetWindowTextW(control, L"alice");
    // The text was put into the control behind the box's back, so this holds only if GetText reads
    // the control while editing.
    EXPECT_EQ(box->GetText(), L"alice");
    box->SetFocused(false);
    EXPECT_FALSE(box->IsEditing());
    EXPECT_EQ(box->GetText(), L"alice");
    EXPECT_EQ(ControlText(control), L"alice");

    // Emptied and left: the hint comes back, and no text is answered.
    box->SetFocused(true);
    ::SetWindowTextW(control, L"");
    // On leaving, the box finds its control empty and puts the hint back. The typed "alice" from
    // the earlier round must not return.
    box->SetFocused(false);
    EXPECT_EQ(ControlText(control), L"User name");
    EXPECT_EQ(box->GetText(), L"");
    box->GetTextColor(dc);
    EXPECT_EQ(::GetTextColor(dc), WTLWidgets::kHintBoxHintColor);
    ::DeleteDC(dc);

    // A blur without a focus first changes nothing.
    box->OnBlur();
    // The control holds the hint here. A blur that took the control's content without checking for
    // editing would store "User name" as the text.
    EXPECT_EQ(ControlText(control), L"User name");
}

class EyeBoxTest : public ::testing::Test {
protected:
    static constexpr int kEyeId = 77;

    void SetUp() override
    {
        host_ = std::make_unique<WidgetHost>(300, 100);
        page_ = std::make_unique<Page>(*host_);
        // The host owns the box as its parent, so the fixture keeps a plain pointer and never
        // deletes it.
        eyeBox_ = new EyeHintEditBoxWidget(host_.get(), L"Password", 312, 232, 32, L"Segoe UI", 10.0f, true,
                                           kRedImage, kGreenImage, kEyeId);
        // Focus and colour messages concern the inner edit box, so that is what the page lists,
        // not the widget around it.
        page_->boxes.push_back(eyeBox_->GetEditBox());
    }
    void TearDown() override
    {
        page_.reset();
        host_.reset();
        // The eye's icon points at images owned by the cache, so the cache is emptied only after
        // the host and its widgets are gone.
        WTLUtils::ImageCache::Release();
    }

    // The eye is drawn by the host and the click goes to the host's window, in its client
    // coordinates. With the eye at 200 and 32 wide, the horizontal centre is 216.
    void ClickEye()
    {
        WTLWidgets::ButtonWithEye* eye = eyeBox_->GetEye();
        const int x = eye->GetX() + eye->GetCurrentWidth() / 2;
        const int y = eye->GetY() + eye->GetActualHeight() / 2;
        ::SendMessageW(host_->Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        ::SendMessageW(host_->Window(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        host_->Pump();
    }

    // The result is the cache's own pointer, so tests can compare it with what GetPng returns
    // instead of comparing pixels.
    Gdiplus::Image* EyeImage() const { return eyeBox_->GetEye()->GetIcon()->GetImage(WTLWidgets::kImageStateNormal); }

    std::unique_ptr<WidgetHost> host_;
    std::unique_ptr<Page> page_;
    EyeHintEditBoxWidget* eyeBox_ = nullptr;
};

TEST_F(EyeBoxTest, TheEyeShowsAndMasksThePassword)
{
    eyeBox_->SetEditText(L"pa55");
    eyeBox_->Show();
    host_->Pump();
    HWND control = eyeBox_->GetEditBox()->GetControlWindow();
    ASSERT_NE(control, nullptr);
    Gdiplus::Image* red = WTLUtils::ImageCache::Instance().GetPng(kRedImage);
    Gdiplus::Image* green = WTLUtils::ImageCache::Instance().GetPng(kGreenImage);
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(PasswordChar(control), WTLWidgets::kPasswordMask);
    // The masked state goes with the second image id given to the constructor, and the readable
    // state with the first.
    EXPECT_EQ(EyeImage(), green);
    // The eye is a square of the box's height at its right end.
    EXPECT_EQ(eyeBox_->GetEye()->GetX(), 200);
    EXPECT_EQ(eyeBox_->GetEye()->GetCurrentWidth(), 32);

    ClickEye();
    EXPECT_EQ(PasswordChar(control), 0);
    // The eye changes the box's password state itself, not just the control's mask character, so
    // later text follows the new state too.
    EXPECT_FALSE(eyeBox_->GetEditBox()->IsPassword());
    EXPECT_EQ(EyeImage(), red);
    EXPECT_EQ(ControlText(control), L"pa55");
    EXPECT_EQ(eyeBox_->GetEditText(), L"pa55");
    ClickEye();
    EXPECT_EQ(PasswordChar(control), WTLWidgets::kPasswordMask);
    EXPECT_EQ(EyeImage(), green);
    // The eye's command stops at the box: nothing climbs to the dialog.
    for (const auto& command : host_->commands)
        EXPECT_NE(command.first, kEyeId);
}

TEST_F(EyeBoxTest, TheHintStaysReadableWhateverTheEyeSays)
{
    eyeBox_->SetEditText(L"");
    eyeBox_->Show();
    host_->Pump();
    HWND control = eyeBox_->GetEditBox()->GetControlWindow();
    ASSERT_NE(control, nullptr);
    // Two clicks pass through both eye states and end where they began, masked. The hint must stay
    // unmasked in each.
    for (int click = 0; click < 2; ++click) {
        SCOPED_TRACE(click);
        ClickEye();
        EXPECT_EQ(ControlText(control), L"Password");
        EXPECT_EQ(PasswordChar(control), 0);
    }
    // Typed while shown in clear, then masked again.
    ClickEye();
    eyeBox_->SetFocused(true);
    ::SetWindowTextW(control, L"xyz");
    eyeBox_->SetFocused(false);
    EXPECT_EQ(eyeBox_->GetEditText(), L"xyz");
    // The third click had left the eye on readable, so leaving the box with text must not bring
    // the mask back. The next click does.
    EXPECT_EQ(PasswordChar(control), 0);
    ClickEye();
    EXPECT_EQ(PasswordChar(control), WTLWidgets::kPasswordMask);
}

TEST_F(EyeBoxTest, TheEyeContinuesTheFrameAroundItsImage)
{
    eyeBox_->Show();
    host_->Pump();
    WTLWidgets::ButtonWithEye* eye = eyeBox_->GetEye();
    const int x = eye->GetX();
    const int y = eye->GetY();
    const int size = eye->GetCurrentWidth();
    const WTLUtils::DpiScaler& scaler = WTLUtils::DpiScaler::Instance();
    Object* icon = eye->GetIcon();
    EXPECT_EQ(icon->GetCurrentWidth(), scaler.ScaleX(20));
    EXPECT_EQ(icon->GetActualHeight(), scaler.ScaleY(10));
    // The icon is centred in the square. At 96 DPI a 20 x 10 image in a 32 pixel eye leaves (32 -
    // 20) / 2 = 6 at the left and (32 - 10) / 2 = 11 above.
    EXPECT_EQ(icon->GetX(), x + (size - scaler.ScaleX(20)) / 2);
    EXPECT_EQ(icon->GetY(), y + (size - scaler.ScaleY(10)) / 2);
    auto canvas = widgets_test::Render(*host_, 300, 100);
    EXPECT_EQ(widgets_test::PixelAt(*canvas, x + 5, y), WTLWidgets::kEyeButtonOutlineColor);
    // The right outline lies one column past the eye's own width, at x + size, while the bottom
    // one is the last row inside it.
    EXPECT_EQ(widgets_test::PixelAt(*canvas, x + size, y + 10), WTLWidgets::kEyeButtonOutlineColor);
    EXPECT_EQ(widgets_test::PixelAt(*canvas, x + 5, y + size - 1), WTLWidgets::kEyeButtonOutlineColor);
    EXPECT_EQ(widgets_test::PixelAt(*canvas, x + 2, y + 2), WTLWidgets::kEyeButtonFillColor);
    // The green image, stretched over the icon.
    EXPECT_EQ(widgets_test::PixelAt(*canvas, icon->GetX() + 2, icon->GetY() + 2), 0xFF145A1Eu);
}

TEST(ButtonWithEye, AMissingImageGivesAnEmptyIcon)
{
    WidgetHost host(300, 100);
    // Both states get an id without an image, so neither state of the eye has anything to draw.
    auto* eye = new WTLWidgets::ButtonWithEye(&host, 32, kNoImage, kNoImage + 1, 9);
    eye->Show();
    host.Pump();
    Object* icon = eye->GetIcon();
    EXPECT_EQ(icon->GetCurrentWidth(), 0);
    EXPECT_EQ(icon->GetActualHeight(), 0);
    EXPECT_EQ(icon->GetImage(WTLWidgets::kImageStateNormal), nullptr);
    // Switching states looks up the images again, and each switch has to cope with finding none.
    eye->SetEyeState(false);
    eye->SetEyeState(true);
    auto canvas = widgets_test::Render(host, 300, 100);
    // The centre, where an icon would be drawn, shows the plain fill instead.
    EXPECT_EQ(widgets_test::PixelAt(*canvas, eye->GetX() + 16, eye->GetY() + 16), WTLWidgets::kEyeButtonFillColor);
    // Still a button: a click sends its command.
    ::SendMessageW(host.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(16, 16));
    ::SendMessageW(host.Window(), WM_LBUTTONUP, 0, MAKELPARAM(16, 16));
    EXPECT_EQ(host.commands, (std::vector<std::pair<int, int>>{{9, 0}}));
    WTLUtils::ImageCache::Release();
}

// Boxes in their states as the dialog shows them, control windows included,
// against the reference picture of the screen's DPI (the program runs once
// per DPI).
TEST(EditBoxPictures, BoxesInTheirStates)
{
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    // Whole-number scaling that cuts fractions: at 120 DPI, 8 becomes 10 and 232 becomes 290.
    const auto scale = [dpi](int value) { return value * dpi / 96; };
    const int width = scale(248);
    // At their nominal height, six boxes of 32, a gap of 8 after each and padding of 8 above and
    // below take 256 of these 268 units.
    const int height = scale(268);
    WidgetHost host(width, height, 40, 40);
    Page page(host);
    host.SetPadding(scale(8), scale(8), scale(8), scale(8));
    const auto gap = [&] { host.AddSpacer(0, scale(8), 0); };
    // The box is returned already shown, so the calls further down can change its state
    // afterwards. The order of calls is the order from top to bottom in the picture.
    const auto plain = [&](int id, const wchar_t* text) {
        auto* box = new EditBoxWidget(&host, id, scale(232), scale(32), L"Segoe UI", 10.0f, false, 1);
        box->SetText(text);
        box->Show();
        gap();
        return box;
    };
    plain(401, L"Plain text");
    auto* hint = new HintEditBoxWidget(L"A grey hint", &host, 402, scale(232), scale(32), L"Segoe UI", 10.0f, false);
    page.boxes.push_back(hint);
    hint->SetText(L"");
    hint->Show();
    gap();
    auto* password = new EyeHintEditBoxWidget(&host, L"Password", 403, scale(232), scale(32), L"Segoe UI", 10.0f,
                                              true, kRedImage, kGreenImage, 77);
    // Without this entry the page would not answer the inner box's colour requests, and its text
    // would be painted in other colours.
    page.boxes.push_back(password->GetEditBox());
    password->SetEditText(L"s3cret");
    password->Show();
    gap();
    plain(404, L"Highlighted")->SetHighlighted(true);
    plain(405, L"Read-only")->SetReadOnly();
    plain(406, L"Disabled")->SetEnabled(false);
    // Layout and painting have to finish before the window is captured.
    host.Pump();
    // The DPI is part of the picture's name, such as edit_boxes_96, so each DPI the program runs
    // at needs a reference of its own.
    EXPECT_TRUE(testsupport::MatchesReference(widgets_test::Snapshot(host.Window(), width, height, true),
                                              WIDGETS_TEST_PICTURES, "edit_boxes_" + std::to_string(dpi)));
    WTLUtils::ImageCache::Release();
}

}  // namespace
