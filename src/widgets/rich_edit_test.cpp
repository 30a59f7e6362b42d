// The rich edit widget in a host window: text kept until the control is
// made, the control's settings, the drawn thumb following the wheel and
// dragging the control, link clicks climbing the tree, and the bar's
// numbers after a resize. The same cases run against the real control under
// Wine.
#include "widgets/rich_edit.h"

#include <richedit.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/platform_skip.h"
#include "testsupport/widget_host.h"
#include "widgets/dpi_scaler.h"
#include "widgets_test_util.h"

namespace {

using widgets_test::ControlText;
using WTLWidgets::RichEditWidget;
using WTLWidgets::RichEditWidgetScroll;

constexpr int kId = 31;

// RTF as the wizard's builder writes it: a header, then `body`.
std::wstring Rtf(const std::wstring& body)
{
    return L"{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Segoe UI;}}\n"
           L"{\\colortbl ;\\red45\\green49\\blue56;}\n\\viewkind4\\uc1 \\pard\\f0\\fs20 " +
           body + L"\n}";
}

// `count` paragraphs of a sentence: far taller than the widget.
std::wstring LongRtf(int count)
{
    std::wstring body;
    for (int i = 0; i < count; ++i)
        body += L"Paragraph " + std::to_wstring(i) + L" of a text long enough to wrap and to scroll.\\par\n";
    return Rtf(body);
}

int ControlScroll(HWND control)
{
    POINT point{-1, -1};
    ::SendMessageW(control, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&point));
    return point.y;
}

// Takes a link click and stops it there.
class LinkCatcher : public WTLWidgets::ObjectVerticalPacker {
public:
    using ObjectVerticalPacker::ObjectVerticalPacker;
    bool HandleLinkClicked(const std::wstring& target) override
    {
        caught.push_back(target);
        return true;
    }
    std::vector<std::wstring> caught;
};

class RichEditWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::HaveScreen())
            GTEST_SKIP() << "Wine makes child windows only with a display (no DISPLAY)";
        ASSERT_NE(::LoadLibraryW(L"riched20.dll"), nullptr);
    }

    // A widget of `width` x `height` in `parent` showing `rtf`, shown and
    // laid out, its control made.
    static RichEditWidget* Shown(testsupport::WidgetHost& host, WTLWidgets::Object* parent, int width, int height,
                                 const std::wstring& rtf)
    {
        auto* widget = new RichEditWidget(parent, kId, width, height);
        widget->SetText(rtf);
        widget->Show();
        host.Arrange();
        host.Pump();
        return widget;
    }
};

TEST_F(RichEditWidgetTest, TextSetBeforeShowingReachesTheControlAtCreation)
{
    testsupport::WidgetHost host(400, 300, 40, 40);
    auto* widget = new RichEditWidget(&host, kId, 300, 120);
    widget->SetText(Rtf(L"Set before the control existed.\\par\nSecond line."));
    EXPECT_EQ(widget->GetControlWindow(), nullptr);
    // Kept apart from the widget text, which the widget would draw as RTF.
    EXPECT_EQ(widget->Object::GetText(), L"");

    widget->Show();
    host.Pump();
    HWND control = widget->GetControlWindow();
    ASSERT_NE(control, nullptr);
    const std::wstring shown = ControlText(control);
    EXPECT_EQ(shown.rfind(L"Set before the control existed.", 0), 0u) << std::string(shown.begin(), shown.end());
    EXPECT_NE(shown.find(L"Second line."), std::wstring::npos);

    // As the widget sets the control up: read-only, links detected, the
    // events the dialog needs, and no select-all when tabbed into.
    EXPECT_NE(::GetWindowLongW(control, GWL_STYLE) & ES_READONLY, 0);
    EXPECT_EQ(static_cast<DWORD>(::SendMessageW(control, EM_GETEVENTMASK, 0, 0)) & WTLWidgets::kRichEditEvents,
              WTLWidgets::kRichEditEvents);
    EXPECT_EQ(::SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL, 0);
    EXPECT_EQ(WTLWidgets::RichEditWindow::GetOwnerWidget(control), widget);
    EXPECT_EQ(WTLWidgets::RichEditWindow::GetOwnerWidget(host.Window()), nullptr);

    // Once the control exists, text goes straight to it.
    widget->SetText(Rtf(L"Replaced."));
    EXPECT_EQ(ControlText(control).rfind(L"Replaced.", 0), 0u);
    EXPECT_EQ(widget->GetText(), L"");

    // The widget goes with its control, whose procedure is given back first.
    delete widget;
    EXPECT_FALSE(::IsWindow(control));
}

TEST_F(RichEditWidgetTest, CharactersWiderThanAByteReachTheControlUnchanged)
{
    testsupport::WidgetHost host(400, 300, 40, 40);
    // A file name or a server's words put into the RTF as they stand: bytes
    // of the code page, and characters no byte holds.
    const std::wstring texts[] = {
        L"caf\u00e9 na\u00efve",          // 8-bit: the code page's bytes
        L"\u041f\u0440\u0438\u0432\u0435\u0442",  // Cyrillic
        L"\u65e5\u672c\u8a9e \u20ac 5",   // CJK and the euro sign
    };
    auto* widget = Shown(host, &host, 300, 120, Rtf(L""));
    HWND control = widget->GetControlWindow();
    ASSERT_NE(control, nullptr);
    for (const std::wstring& text : texts) {
        widget->SetText(Rtf(text));
        const std::wstring shown = ControlText(control);
        EXPECT_EQ(shown.substr(0, text.size()), text) << "shown as " << shown.size() << " characters";
    }
}

TEST_F(RichEditWidgetTest, WheelScrollsTheControlAndTheDrawnThumbFollows)
{
    testsupport::WidgetHost host(400, 300, 40, 40);
    auto* widget = Shown(host, &host, 300, 150, LongRtf(60));
    RichEditWidgetScroll* bar = widget->GetScrollBar();
    ASSERT_NE(bar, nullptr);
    HWND control = widget->GetControlWindow();
    ASSERT_NE(control, nullptr);
    ASSERT_GT(bar->GetContentHeight(), 150 * 3) << "the text does not scroll";
    EXPECT_EQ(bar->GetThumbPosition(), 0);
    EXPECT_EQ(bar->GetThumbSize(), std::max(150 * 150 / bar->GetContentHeight(), WTLWidgets::kRichEditMinimumThumb));

    // Notches towards the user, over the widget (screen coordinates), until
    // the thumb has left the top by a few pixels (how far one notch goes
    // depends on the control's lines and the screen's DPI).
    RECT window{};
    ::GetWindowRect(host.Window(), &window);
    int previous = 0;
    for (int notch = 0; notch < 20 && bar->GetThumbPosition() < 4; ++notch) {
        ::SendMessageW(host.Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                       MAKELPARAM(window.left + 100, window.top + 60));
        host.Pump();
        const int offset = ControlScroll(control);
        ASSERT_GT(offset, previous) << "notch " << notch;
        EXPECT_EQ(bar->GetScrollOffset(), offset);
        EXPECT_EQ(bar->GetThumbPosition(),
                  static_cast<int>(static_cast<long long>(offset) * bar->GetTrackLength() / bar->GetMaxOffset()));
        previous = offset;
    }
    const int thumb = bar->GetThumbPosition();
    ASSERT_GE(thumb, 4);

    // The tree drawn again shows the thumb at its new place: white above
    // it, the half-transparent blue over white inside it.
    auto canvas = widgets_test::Render(host, 400, 300);
    const int x = bar->GetX() + bar->GetCurrentWidth() / 2;
    EXPECT_EQ(widgets_test::PixelAt(*canvas, x, bar->GetY() + 1), 0xFFFFFFFFu);
    const Gdiplus::ARGB inside = widgets_test::PixelAt(*canvas, x, bar->GetY() + thumb + bar->GetThumbSize() / 2);
    EXPECT_NEAR(static_cast<int>((inside >> 16) & 0xFF), 127, 3);
    EXPECT_NEAR(static_cast<int>(inside & 0xFF), 165, 3);
}

// A text that fits has nothing to scroll: no thumb is drawn, the strip over
// the control's own bar shows the background, and a press there is no
// press on a thumb.
TEST_F(RichEditWidgetTest, ATextThatFitsDrawsNoThumb)
{
    SKIP_UNDER_WINE("its rich edit reports a content height taller than the two lines it draws (162 px at 96 dpi, "
                    "1,620 at 144), so the text never fits there");
    testsupport::WidgetHost host(400, 300, 40, 40);
    auto* widget = Shown(host, &host, 300, 150, LongRtf(2));
    RichEditWidgetScroll* bar = widget->GetScrollBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_LT(bar->GetContentHeight(), 150) << "the text fits";
    EXPECT_FALSE(bar->NeedsScrollBar());
    auto canvas = widgets_test::Render(host, 400, 300);
    const int x = bar->GetX() + bar->GetCurrentWidth() / 2;
    for (const int y : {bar->GetY() + 1, bar->GetY() + 75, bar->GetY() + 148})
        EXPECT_EQ(widgets_test::PixelAt(*canvas, x, y), 0xFFFFFFFFu) << "row " << y;
    EXPECT_EQ(bar->GetThumbPosition(), 0);

    // Grown past the view, the same widget draws its thumb again.
    widget->SetText(LongRtf(60));
    host.Pump();
    ASSERT_GT(bar->GetContentHeight(), 150);
    EXPECT_TRUE(bar->NeedsScrollBar());
    canvas = widgets_test::Render(host, 400, 300);
    EXPECT_NE(widgets_test::PixelAt(*canvas, x, bar->GetY() + bar->GetThumbSize() / 2), 0xFFFFFFFFu);
}

TEST_F(RichEditWidgetTest, DraggingTheDrawnThumbScrollsTheControl)
{
    testsupport::WidgetHost host(400, 300, 40, 40);
    auto* widget = Shown(host, &host, 300, 160, LongRtf(80));
    RichEditWidgetScroll* bar = widget->GetScrollBar();
    HWND control = widget->GetControlWindow();
    ASSERT_NE(control, nullptr);
    const int x = bar->GetX() + bar->GetCurrentWidth() / 2;
    const int y = bar->GetY() + bar->GetThumbSize() / 2;
    ASSERT_TRUE(bar->IsOverThumb(x, y));
    EXPECT_FALSE(bar->IsOverThumb(bar->GetX(), y)) << "the bar's left edge is not the thumb";

    ::SendMessageW(host.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    EXPECT_TRUE(bar->IsDragging());
    ::SendMessageW(host.Window(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y + 40));
    const int track = bar->GetTrackLength();
    const int expected = static_cast<int>(40LL * bar->GetMaxOffset() / track);
    EXPECT_NEAR(ControlScroll(control), expected, 2);
    // Past the track's ends (the pointer still on the bar): clamped.
    const int top = bar->GetY() + 1;
    const int bottom = bar->GetY() + bar->GetActualHeight() - 1;
    ::SendMessageW(host.Window(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, bottom));
    EXPECT_NEAR(ControlScroll(control), bar->GetMaxOffset(), 2);
    ::SendMessageW(host.Window(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, top));
    EXPECT_EQ(ControlScroll(control), 0);
    ::SendMessageW(host.Window(), WM_LBUTTONUP, 0, MAKELPARAM(x, top));
    host.Pump();
    EXPECT_FALSE(bar->IsDragging());
}

TEST_F(RichEditWidgetTest, LinkReleasedOverWithTheLeftButtonClimbsTheTree)
{
    testsupport::WidgetHost host(400, 300, 40, 40);
    auto* catcher = new LinkCatcher(&host);
    catcher->SetFixedHeight(150);
    catcher->Show();
    const std::wstring url = L"http://docs.test/network";
    auto* widget = Shown(host, catcher, 300, 120, Rtf(L"See " + url + L" for more."));
    HWND control = widget->GetControlWindow();
    ASSERT_NE(control, nullptr);
    POINTL at{};
    ::SendMessageW(control, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&at), 8);
    const LPARAM point = MAKELPARAM(at.x + 2, at.y + 4);

    struct Case {
        UINT message;
        bool dispatched;
    };
    for (const Case& c : {Case{WM_MOUSEMOVE, false}, Case{WM_LBUTTONDOWN, false}, Case{WM_LBUTTONUP, true},
                          Case{WM_RBUTTONUP, false}}) {
        catcher->caught.clear();
        ::SendMessageW(control, c.message, c.message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, point);
        host.Pump();
        if (c.dispatched)
            EXPECT_EQ(catcher->caught, std::vector<std::wstring>{url}) << "message " << c.message;
        else
            EXPECT_TRUE(catcher->caught.empty()) << "message " << c.message;
    }
    // The first ancestor that takes it stops it.
    EXPECT_TRUE(host.links.empty());

    // Plain text is no link.
    catcher->caught.clear();
    ::SendMessageW(control, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&at), 1);
    ::SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(at.x + 1, at.y + 4));
    host.Pump();
    EXPECT_TRUE(catcher->caught.empty());
}

TEST_F(RichEditWidgetTest, ResizeHidesTheControlsBarAndRescalesTheThumb)
{
    testsupport::WidgetHost host(500, 400, 40, 40);
    auto* widget = Shown(host, &host, 400, 200, LongRtf(30));
    RichEditWidgetScroll* bar = widget->GetScrollBar();
    HWND control = widget->GetControlWindow();
    ASSERT_NE(control, nullptr);
    const int barWidth = ::GetSystemMetrics(SM_CXVSCROLL);

    struct Size {
        int width;
        int height;
    };
    int previousContent = 0;
    for (const Size& size : {Size{400, 200}, Size{200, 200}, Size{200, 300}}) {
        widget->SetFixedWidth(size.width);
        widget->SetWidth(size.width);
        widget->SetHeight(size.height);
        widget->Arrange();
        host.Pump();
        const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height);
        // The bar lies over the control's own, which the region hides.
        EXPECT_EQ(bar->GetX(), widget->GetX() + size.width - barWidth) << where;
        EXPECT_EQ(bar->GetY(), widget->GetY()) << where;
        EXPECT_EQ(bar->GetCurrentWidth(), barWidth) << where;
        EXPECT_EQ(bar->GetActualHeight(), size.height) << where;
        HRGN region = ::CreateRectRgn(0, 0, 0, 0);
        ASSERT_NE(::GetWindowRgn(control, region), 0) << where;
        RECT box{};
        ::GetRgnBox(region, &box);
        ::DeleteObject(region);
        EXPECT_EQ(box.right - box.left, size.width - barWidth) << where;
        EXPECT_EQ(box.bottom - box.top, size.height) << where;
        // The numbers come from the control laid out at the new size.
        const int content = bar->GetContentHeight();
        EXPECT_GT(content, size.height) << where;
        if (size.width == 200 && size.height == 200) {
            EXPECT_GT(content, previousContent) << "a narrower control wraps into more lines";
        }
        EXPECT_EQ(bar->GetThumbSize(), std::max(size.height * size.height / content, WTLWidgets::kRichEditMinimumThumb))
            << where;
        EXPECT_EQ(bar->GetTrackLength(), size.height - bar->GetThumbSize()) << where;
        previousContent = content;
    }

    // Without the drawn bar the control shows all of its width.
    widget->DestroyScrollArea();
    EXPECT_EQ(widget->GetScrollBar(), nullptr);
    EXPECT_TRUE(widget->GetChildren().empty());
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(::GetWindowRgn(control, region), 0);
    RECT box{};
    ::GetRgnBox(region, &box);
    ::DeleteObject(region);
    EXPECT_EQ(box.right - box.left, 200);
}

}  // namespace

// The widget as a host window shows it: formatted text with a link in the
// control, its own bar hidden, the drawn thumb over it, scrolled one wheel
// notch; at the screen's DPI (the program runs once per DPI).
TEST_F(RichEditWidgetTest, PictureMatchesTheReferenceOfTheScreensDpi)
{
    const int dpi = widgets_test::ScreenDpi();
    ASSERT_EQ(dpi, widgets_test::ExpectedDpi());
    const auto& scaler = WTLUtils::DpiScaler::Instance();
    const int width = scaler.ScaleX(360);
    const int height = scaler.ScaleY(220);
    testsupport::WidgetHost host(width, height, 40, 40);
    host.SetPadding(scaler.ScaleX(10), scaler.ScaleX(10), scaler.ScaleY(10), scaler.ScaleY(10));
    auto* widget = new RichEditWidget(&host, kId, scaler.ScaleX(340), scaler.ScaleY(200));
    std::wstring body = L"{\\b Before you install}\\par\n";
    for (int i = 1; i <= 12; ++i)
        body += L"Step " + std::to_wstring(i) + L": {\\cf1 check} the item and read http://docs.test/step" +
                std::to_wstring(i) + L" before going on.\\par\n";
    widget->SetText(Rtf(body));
    widget->Show();
    host.Arrange();
    host.Pump();
    ASSERT_NE(widget->GetControlWindow(), nullptr);
    RECT window{};
    ::GetWindowRect(host.Window(), &window);
    ::SendMessageW(host.Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                   MAKELPARAM(window.left + width / 2, window.top + height / 2));
    host.Pump();
    ASSERT_GT(widget->GetScrollBar()->GetThumbPosition(), 0);
    EXPECT_TRUE(testsupport::MatchesReference(widgets_test::Snapshot(host.Window(), width, height, true),
                                              WIDGETS_TEST_PICTURES, "rich_edit_" + std::to_string(dpi)));
}
