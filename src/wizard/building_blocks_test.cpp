/*
 * Exercises the wizard's building blocks, partly in a real host window that takes clicks and
 * timers, partly as a bare widget tree drawn into a bitmap. Where a window is used, Pump lets
 * messages and layout settle before positions or commands are read. Expected positions are worked
 * out from the Style constants rather than written as pixels, so a change of style does not break
 * them. Pixel checks compare against a white canvas.
 */
#include "wizard/building_blocks.h"

#include <gtest/gtest.h>

#include <chrono>

#include "blocks_test_util.h"
#include "testsupport/widget_host.h"
#include "widgets/image_cache.h"
#include "widgets/labels.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

TEST(WindowButtons, OnlyCloseIsDisabledAndGreyedWhileMinimiseKeepsWorking)
{
    testsupport::WidgetHost host(512, 100);
    auto* buttons = new VexaInstaller::WindowButtons(&host);
    host.Pump();
    Object* minimize = buttons->GetMinimizeButton();
    Object* close = buttons->GetCloseButton();
    auto& images = WTLUtils::ImageCache::Instance();
    // Without this, a missing picture would make both sides of the next comparison null and let it
    // pass.
    ASSERT_NE(images.GetPng(1943), nullptr);
    EXPECT_EQ(close->GetImage(WTLWidgets::kImageStateDisabled), images.GetPng(1943));
    EXPECT_EQ(minimize->GetImage(WTLWidgets::kImageStateDisabled), nullptr);
    // Both sit at the right edge, the close button last.
    EXPECT_EQ(close->GetX() + Style::WindowButtonWidth, 512);
    // The minimise button ends exactly where the close button begins, with no gap.
    EXPECT_EQ(minimize->GetX() + Style::WindowButtonWidth, close->GetX());

    buttons->SetEnabled(false);
    EXPECT_FALSE(buttons->IsEnabled());
    EXPECT_FALSE(close->IsEnabled());
    EXPECT_TRUE(minimize->IsEnabled());
    // The picture being drawn has to change too, not just the flag.
    EXPECT_EQ(close->GetStateImage(), images.GetPng(1943));

    // A click on each: only minimise reaches the window.
    for (Object* button : {minimize, close}) {
        // A point 5 pixels inside the button, sent to the host as a full press and release.
        const int x = button->GetX() + 5;
        const int y = button->GetY() + 5;
        ::SendMessageW(host.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        ::SendMessageW(host.Window(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        host.Pump();
    }
    // Guards the loop, which would pass with no commands at all, and front(), which needs at least
    // one.
    ASSERT_FALSE(host.commands.empty());
    for (const auto& command : host.commands)
        EXPECT_NE(command.first, VexaInstaller::WindowButtons::kCloseCommand);
    EXPECT_EQ(host.commands.front().first, VexaInstaller::WindowButtons::kMinimizeCommand);

    buttons->SetEnabled(true);
    EXPECT_TRUE(buttons->IsEnabled());
    EXPECT_EQ(close->GetStateImage(), images.GetPng(1940));
}

TEST(SolidBarScrollArea, TheThumbTakesPressesOnItsRowsAndJustBelowOnlyRightOfTheContent)
{
    // There is no host window here, so place and size are set by hand: the area covers x from 10
    // to 210 and y from 20 to 120.
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    auto* area = new VexaInstaller::SolidBarScrollArea(&root);
    area->SetPosition(10, 20);
    area->SetWidth(200);
    area->SetHeight(100);
    area->Show();
    auto* tall = new Object(area->GetContent());
    // 400 high in a view of 100, so a thumb is needed and there is room to scroll to 60.
    tall->SetFixedHeight(400);
    tall->Show();
    ASSERT_TRUE(area->NeedsScrollBar());
    // Moves the thumb away from the top, so that an IsOverThumb that forgot the thumb's position
    // would fail.
    area->ScrollTo(60);
    const int top = 20 + area->GetThumbPosition();
    const int size = area->GetThumbSize();
    ASSERT_GE(size, Style::ScrollThumbMinLength);
    EXPECT_EQ(area->GetWidth(), 200 - Style::ScrollThumbMargin - Style::ScrollThumbWidth);
    // One column right of the content: x must be strictly greater than 10 + GetWidth(), as the
    // case "EdgeOfTheContent" shows.
    const int thumbX = 10 + area->GetWidth() + 1;
    struct Case {
        const char* name;
        int x;
        int y;
        bool over;
    };
    // The rows around both ends pin the strict limits. The first row of the thumb misses, while as
    // many rows below it as ScrollThumbMargin still hit; "TwoBelow" therefore needs a margin above
    // 2.
    const Case cases[] = {
        {"FirstRow", thumbX, top, false},
        {"SecondRow", thumbX, top + 1, true},
        {"LastRow", thumbX, top + size - 1, true},
        {"TwoBelow", thumbX, top + size + 2, true},
        {"MarginBelowLast", thumbX, top + size + Style::ScrollThumbMargin - 1, true},
        {"PastTheMargin", thumbX, top + size + Style::ScrollThumbMargin, false},
        {"EdgeOfTheContent", 10 + area->GetWidth(), top + 2, false},
        {"Above", thumbX, top - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(area->IsOverThumb(c.x, c.y), c.over);
    }

    // The thumb is drawn in the thumb colour in its own column only.
    auto canvas = blocks_test::Render(root, 240, 140);
    // The left edge of the drawn thumb, the same as 10 + GetWidth(). The samples are taken one
    // pixel inside it, one pixel left of it and on the first pixel right of it, all at half the
    // thumb's height.
    const int column = 10 + 200 - Style::ScrollThumbMargin - Style::ScrollThumbWidth;
    EXPECT_TRUE(blocks_test::Near(blocks_test::PixelAt(*canvas, column + 1, top + size / 2),
                                  blocks_test::OverWhite(Style::ScrollThumbColor)));
    EXPECT_EQ(blocks_test::PixelAt(*canvas, column - 1, top + size / 2), 0xFFFFFFFFu);
    EXPECT_EQ(blocks_test::PixelAt(*canvas, column + Style::ScrollThumbWidth, top + size / 2), 0xFFFFFFFFu);
}

TEST(SolidBarScrollArea, ContentThatFitsKeepsItsWidthAndDrawsNoThumb)
{
    testsupport::WidgetHost host(300, 300);
    auto* area = new VexaInstaller::SolidBarScrollArea(&host);
    area->SetFixedHeight(200);
    auto* child = new Object(area->GetContent());
    // 50 high in a view of 200, so it fits without scrolling.
    child->SetFixedSize(120, 50);
    child->Show();
    area->Show();
    host.Pump();
    EXPECT_FALSE(area->NeedsScrollBar());
    EXPECT_EQ(child->GetFixedWidth(), 120);
    auto canvas = blocks_test::Render(host, 300, 300);
    // One pixel inside the column a thumb would take. Row 5 is near the top, where the thumb of an
    // unscrolled area would be.
    const int column = 300 - Style::ScrollThumbMargin - Style::ScrollThumbWidth + 1;
    EXPECT_EQ(blocks_test::PixelAt(*canvas, column, 5), 0xFFFFFFFFu);

    // Made taller than the view, the children take the narrowed width.
    child->SetFixedSize(120, 500);
    // The narrowing is done in ShowNativeWindows, so the area is hidden and shown to go through it
    // again with the taller child.
    area->Hide();
    area->Show();
    host.Pump();
    ASSERT_TRUE(area->NeedsScrollBar());
    EXPECT_EQ(child->GetFixedWidth(), area->GetWidth());
}

// True when a WM_TIMER of `id` reaches `window` within `bound`.
bool TimerTicks(HWND window, UINT_PTR id, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Each wait below lasts 10 ms at most, so the deadline is looked at again even when no timer
    // message comes.
    while (std::chrono::steady_clock::now() < deadline) {
        MSG message;
        // Takes only timer messages of this window off the queue. One with another id is dropped
        // and does not end the wait.
        while (::PeekMessageW(&message, window, WM_TIMER, WM_TIMER, PM_REMOVE)) {
            if (message.wParam == id)
                return true;
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_TIMER);
    }
    return false;
}

TEST(InfiniteProgress, ItsTimerRunsExactlyWhileItIsShown)
{
    constexpr UINT_PTR kTimer = 1002;
    testsupport::WidgetHost host(300, 300);
    auto* page = new WTLWidgets::ObjectVerticalPacker(&host);
    page->Show();
    auto* progress = new VexaInstaller::InfiniteProgress(page, 1936, 3, kTimer, 10);
    EXPECT_EQ(progress->GetAnimation()->GetAnimationFrameCount(), 3u);
    EXPECT_GT(progress->GetAnimationWidth(), 0);
    // The page is visible but the progress itself is not shown yet, so no timer may run. The 100
    // ms of the next check cover ten intervals of 10 ms.
    EXPECT_FALSE(progress->IsTimerRunning());
    EXPECT_FALSE(TimerTicks(host.Window(), kTimer, std::chrono::milliseconds(100)));

    progress->Show();
    EXPECT_TRUE(progress->IsTimerRunning());
    // The call returns on the first tick, so the long bound costs time only when the timer does
    // not run.
    EXPECT_TRUE(TimerTicks(host.Window(), kTimer, std::chrono::seconds(10)));

    // Hiding the page that holds it stops the timer: the system has none
    // left to kill.
    page->Hide();
    EXPECT_FALSE(progress->IsTimerRunning());
    EXPECT_FALSE(::KillTimer(host.Window(), kTimer));

    // The progress was never hidden itself, so showing its page is enough to start the timer
    // again.
    page->Show();
    EXPECT_TRUE(progress->IsTimerRunning());
    // This time the progress is hidden and the page stays visible; the timer must stop in this
    // case as well.
    progress->Hide();
    EXPECT_FALSE(progress->IsTimerRunning());
    EXPECT_FALSE(::KillTimer(host.Window(), kTimer));
}

}  // namespace

namespace {

TEST(TitleArea, TheErrorBannerAndTheTitleTakeTurns)
{
    // The colours have to be published before the area is built, because its constructor reads
    // them. Declared first, they also outlive the widgets.
    blocks_test::PublishedColors brand({{"MainBrandColor", 0xFF336699}, {"BrandFontColor", 0xFFFFFFFF}});
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    auto* area = new VexaInstaller::TitleArea(&root);
    area->Show();
    Object* banner = area->GetErrorBanner();
    EXPECT_EQ(banner->GetText(), L"An error occurred");
    EXPECT_EQ(banner->GetBackgroundColor(), 0xFF336699u);
    EXPECT_EQ(banner->GetStateTextColor(), 0xFFFFFFFFu);
    EXPECT_EQ(banner->GetFontSize(), 22.0f);
    // The banner fills the wizard's height: its text's height and its
    // padding add up to it.
    Gdiplus::Font font(Style::HeadingFontFamily, 22.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    // Measured again with the same font, size and width as the banner uses, so that the expected
    // padding does not depend on the fonts of one machine.
    const int text = WTLWidgets::MeasureTextHeight(&font, L"An error occurred",
                                                   Style::SidePanelWidth - Style::WideMargin - Style::PageMargin);
    EXPECT_EQ(banner->GetPaddingTop(), Style::PageMargin);
    EXPECT_EQ(banner->GetPaddingBottom(), Style::WizardHeight - Style::PageMargin - text);
    EXPECT_EQ(banner->GetPaddingLeft(), Style::PageMargin);
    EXPECT_EQ(banner->GetPaddingRight(), Style::WideMargin);

    // Before the first call both are visible; from then on the two calls show one and hide the
    // other.
    EXPECT_TRUE(banner->IsVisibleFlag());
    EXPECT_TRUE(area->GetTitleHolder()->IsVisibleFlag());
    area->ShowTitle();
    EXPECT_FALSE(banner->IsVisibleFlag());
    EXPECT_TRUE(area->GetTitleHolder()->IsVisibleFlag());
    area->ShowErrorBanner();
    EXPECT_TRUE(banner->IsVisibleFlag());
    EXPECT_FALSE(area->GetTitleHolder()->IsVisibleFlag());
    // With the language unchanged, text and padding must come out the same, which shows that the
    // padding is set anew and not added to the old one.
    area->ReloadTexts();
    EXPECT_EQ(banner->GetText(), L"An error occurred");
    EXPECT_EQ(banner->GetPaddingBottom(), Style::WizardHeight - Style::PageMargin - text);
}

}  // namespace
