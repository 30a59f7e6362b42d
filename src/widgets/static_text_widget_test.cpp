// The static text widget in a host window: the control made when the tree
// shows it, the widget's text, colours and font mirrored into it, heights
// measured without painting, link clicks climbing the tree or reaching an
// outside handler, the hovered link outliving a new text, and plain mode.
#include "widgets/static_text_widget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/platform_skip.h"
#include "testsupport/widget_host.h"
#include "widgets/labels.h"
#include "widgets_test_util.h"

namespace {

using widgets_test::RecordingHandler;
using WTLWidgets::CStaticEx;
using WTLWidgets::ObjectCStaticEx;

constexpr Gdiplus::ARGB kInk = 0xFF2D3138;
constexpr Gdiplus::ARGB kPaper = 0xFFF4F7FC;
const std::wstring kGuide = L"Read the <url='https://docs.test/guide'>user guide</url> first.";

const CStaticEx::TextChunk* FirstLink(const CStaticEx& control)
{
    for (const auto& chunk : control.GetChunks())
        if (chunk.link != nullptr)
            return &chunk;
    return nullptr;
}

POINT Middle(const CStaticEx::TextChunk& chunk)
{
    return POINT{chunk.x + chunk.width / 2, chunk.y + chunk.height / 2};
}

class StaticTextWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::HaveScreen())
            GTEST_SKIP() << "Wine makes child windows only with a display (no DISPLAY)";
    }

    // A text widget 300 wide under the host, as the wizard's factory makes
    // it, not yet shown.
    ObjectCStaticEx* Make(testsupport::WidgetHost& host, const std::wstring& text)
    {
        auto* widget = new ObjectCStaticEx(&host, 300, 40);
        widget->SetFontSize(10.0f);
        widget->SetTextColor(kInk);
        widget->SetBackgroundColor(kPaper);
        widget->SetText(text);
        return widget;
    }

    // Shown and laid out, with the control painted.
    static void ShowIn(testsupport::WidgetHost& host, ObjectCStaticEx* widget)
    {
        widget->Show();
        host.Arrange();
        host.Pump();
        ::UpdateWindow(widget->GetControlWindow());
    }
};

TEST_F(StaticTextWidget, ControlIsMadeWhenShownWithTheWidgetsTextAndLook)
{
    testsupport::WidgetHost host(400, 200, 40, 40);
    ObjectCStaticEx* widget = Make(host, kGuide);
    EXPECT_EQ(widget->GetStaticControl(), nullptr);
    EXPECT_EQ(widget->GetControl(), nullptr);
    EXPECT_EQ(widget->GetHeightForWidth(300), 0);
    EXPECT_EQ(widget->GetActualHeight(), 0);

    widget->SetPadding(0, 0, 3, 5);
    ShowIn(host, widget);
    CStaticEx* control = widget->GetStaticControl();
    ASSERT_NE(control, nullptr);
    HWND window = widget->GetControlWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(::GetParent(window), host.Window());
    EXPECT_EQ(control->GetPlainText(), L"Read the user guide first.");

    // The height is that of the text without its mark-up, padding added.
    widget->ShowNativeWindows();
    const int expected = WTLWidgets::MeasureTextHeight(widget->GetFont(), L"Read the user guide first.", 300) + 8;
    EXPECT_EQ(widget->GetActualHeight(), expected);
    EXPECT_EQ(widget->GetFixedHeight(), expected);

    // The background reaches the control: a corner past the text.
    ::UpdateWindow(window);
    const testsupport::Picture picture = widgets_test::Snapshot(host.Window(), 400, 200, true);
    RECT rect{};
    ::GetWindowRect(window, &rect);
    ::MapWindowPoints(nullptr, host.Window(), reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(picture.At(rect.right - 2, rect.top + 1), kPaper);

    // A new text reaches the control at once.
    widget->SetText(L"<b>Bold</b> and plain");
    EXPECT_EQ(control->GetPlainText(), L"Bold and plain");

    delete widget;
    EXPECT_FALSE(::IsWindow(window));
}

TEST_F(StaticTextWidget, MeasuringForAnotherWidthPaintsNothingAndKeepsTheLinks)
{
    testsupport::WidgetHost host(400, 200, 40, 40);
    ObjectCStaticEx* widget = Make(host, L"alpha beta <url='g'>gamma</url>");
    ShowIn(host, widget);
    CStaticEx* control = widget->GetStaticControl();
    ASSERT_NE(control, nullptr);
    const CStaticEx::TextChunk* link = FirstLink(*control);
    ASSERT_NE(link, nullptr);
    const POINT onGamma = Middle(*link);
    const int oneLine = widget->GetHeightForWidth(300);
    ASSERT_GT(oneLine, 0);

    HWND window = widget->GetControlWindow();
    ::InvalidateRect(window, nullptr, FALSE);
    // Narrower than any word: each word on a line of its own, the first
    // line left empty (a word too wide moves down even from a line's start).
    EXPECT_EQ(widget->GetHeightForWidth(10), 4 * oneLine);
    RECT pending{};
    EXPECT_TRUE(::GetUpdateRect(window, &pending, FALSE)) << "measuring painted the window";
    EXPECT_EQ(control->FindLink(onGamma).value_or(L""), L"g");

    // Hidden, it measures nothing.
    widget->Hide();
    EXPECT_EQ(widget->GetHeightForWidth(300), 0);
    EXPECT_EQ(widget->GetActualHeight(), 0);
}

TEST_F(StaticTextWidget, LinkClicksClimbTheTreeOrReachTheOutsideHandler)
{
    enum class Handler { None, BeforeShowing, AfterShowing, SetAndCleared };
    for (Handler mode : {Handler::None, Handler::BeforeShowing, Handler::AfterShowing, Handler::SetAndCleared}) {
        SCOPED_TRACE(static_cast<int>(mode));
        testsupport::WidgetHost host(400, 200, 40, 40);
        RecordingHandler handler;
        ObjectCStaticEx* widget = Make(host, kGuide);
        if (mode == Handler::BeforeShowing)
            widget->SetLinkHandler(&handler);
        ShowIn(host, widget);
        if (mode == Handler::AfterShowing || mode == Handler::SetAndCleared)
            widget->SetLinkHandler(&handler);
        if (mode == Handler::SetAndCleared)
            widget->SetLinkHandler(nullptr);
        const CStaticEx::TextChunk* link = FirstLink(*widget->GetStaticControl());
        ASSERT_NE(link, nullptr);
        const POINT at = Middle(*link);
        ::SendMessageW(widget->GetControlWindow(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
        host.Pump();
        const bool outside = mode == Handler::BeforeShowing || mode == Handler::AfterShowing;
        const std::vector<std::wstring> target{L"https://docs.test/guide"};
        EXPECT_EQ(handler.targets, outside ? target : std::vector<std::wstring>{});
        EXPECT_EQ(host.links, outside ? std::vector<std::wstring>{} : target);

        // Text that is no link reaches the tree as a press, not as a link.
        host.links.clear();
        ::SendMessageW(widget->GetControlWindow(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, at.y));
        host.Pump();
        EXPECT_TRUE(host.links.empty());
        EXPECT_EQ(handler.targets.size(), outside ? 1u : 0u);
    }
}

TEST_F(StaticTextWidget, HoveredLinkOutlivesANewText)
{
    testsupport::WidgetHost host(400, 200, 40, 40);
    ObjectCStaticEx* widget = Make(host, L"go <url='there'>here</url> now");
    ShowIn(host, widget);
    CStaticEx* control = widget->GetStaticControl();
    const CStaticEx::TextChunk* link = FirstLink(*control);
    ASSERT_NE(link, nullptr);
    const POINT at = Middle(*link);
    ::SendMessageW(widget->GetControlWindow(), WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
    ASSERT_TRUE(control->GetHoveredLink().has_value());

    // The layout that the new text brings frees the old chunks and their
    // targets; the hovered one is a copy, and painting still compares it.
    widget->SetText(L"another text without links at all");
    ::UpdateWindow(widget->GetControlWindow());
    EXPECT_EQ(FirstLink(*control), nullptr);
    ASSERT_TRUE(control->GetHoveredLink().has_value());
    EXPECT_EQ(*control->GetHoveredLink(), L"there");
}

TEST_F(StaticTextWidget, PlainModeShowsOutsideTextAsItStands)
{
    // A server's message that tries to plant a link and bold text.
    const std::wstring outside = L"Failed: <url='file:///C:/Windows/System32/calc.exe'>retry</url> <b>now</b>";
    const struct {
        bool plainBeforeShowing;
        bool plainAfterShowing;
        std::wstring shown;
        bool hasLink;
    } cases[] = {
        {true, true, outside, false},
        {false, true, outside, false},
        {false, false, L"Failed: retry now", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plainBeforeShowing);
        SCOPED_TRACE(c.plainAfterShowing);
        testsupport::WidgetHost host(600, 200, 40, 40);
        ObjectCStaticEx* widget = Make(host, outside);
        widget->SetFixedWidth(560);
        widget->SetWidth(560);
        if (c.plainBeforeShowing)
            widget->SetPlainMode(true);
        ShowIn(host, widget);
        if (c.plainAfterShowing)
            widget->SetPlainMode(true);
        CStaticEx* control = widget->GetStaticControl();
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetPlainText(), c.shown);
        EXPECT_EQ(FirstLink(*control) != nullptr, c.hasLink);

        // Clicking where "retry" is drawn follows nothing in plain mode.
        for (const auto& chunk : control->GetChunks()) {
            const POINT at = Middle(chunk);
            ::SendMessageW(widget->GetControlWindow(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
        }
        host.Pump();
        EXPECT_EQ(host.links.size(), c.hasLink ? 1u : 0u);
    }
}

}  // namespace
