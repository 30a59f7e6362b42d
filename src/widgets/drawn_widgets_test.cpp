// What a widget tree draws, found the way a test finds windows: the
// stand-in's snapshot of this process lists each drawn button, label, check
// box, radio choice, link and image with its kind, text, id, screen
// rectangle, visible and enabled, under the window that draws it. Linux only
// (the stand-in keeps the description; Windows has no such snapshot).
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "input_test_util.h"
#include "testsupport/widget_host.h"
#include "testsupport/window_inspection.h"
#include "widgets/checkable.h"
#include "widgets/image_cache.h"
#include "widgets/image_widgets.h"
#include "widgets/labels.h"
#include "widgets/packer.h"
#include "widgets/scroll_area.h"
#include "widgets/static_text_widget.h"
#include "widgets_test_util.h"

namespace {

using namespace std::chrono_literals;
using testsupport::InspectedWindow;
using testsupport::WidgetHost;
using testsupport::WindowQuery;
using WTLWidgets::Object;

// A scroll area without a drawn bar.
class PlainScrollArea : public WTLWidgets::ScrollArea {
public:
    using ScrollArea::ScrollArea;
    void PaintScrollBar(Gdiplus::Graphics&) override {}
    bool IsOverThumb(int, int) override { return false; }
};

constexpr int kLeft = 120;
constexpr int kTop = 90;

class DrawnWidgets : public ::testing::Test {
protected:
    void TearDown() override { WTLUtils::ImageCache::Release(); }

    // Waits (pumping the host) until the query finds something; the failure
    // message lists what the last snapshot held.
    InspectedWindow Find(WidgetHost& host, const WindowQuery& query)
    {
        const auto source = testsupport::ThisProcessWindows([&] { host.Pump(); });
        std::string error;
        const auto found = testsupport::WaitForWindow(source, query, 10s, error);
        if (!found) {
            ADD_FAILURE() << error;
            return {};
        }
        return *found;
    }

    // The widget's rectangle on the screen: the host's client area is at
    // (kLeft, kTop).
    static void ExpectAt(const InspectedWindow& found, const Object& widget, const char* name)
    {
        EXPECT_EQ(found.left, kLeft + widget.GetX()) << name;
        EXPECT_EQ(found.top, kTop + widget.GetY()) << name;
        EXPECT_EQ(found.right, kLeft + widget.GetX() + widget.GetCurrentWidth()) << name;
        EXPECT_EQ(found.bottom, kTop + widget.GetY() + const_cast<Object&>(widget).GetActualHeight()) << name;
    }
};

TEST_F(DrawnWidgets, AButtonFoundByItsTextIsClickedAtItsCentre)
{
    WidgetHost host(400, 300, kLeft, kTop);
    new WTLWidgets::Label(&host, L"Apply the settings?");
    auto* apply = new WTLWidgets::Button(&host, L"Apply", 102);
    host.Pump();

    const InspectedWindow found = Find(host, WindowQuery().Text("Apply").Kind("button").Enabled());
    ASSERT_EQ(found.kind, "button");
    EXPECT_EQ(found.id, 102);
    EXPECT_EQ(found.handle, 0u);
    EXPECT_EQ(found.parent, reinterpret_cast<uintptr_t>(host.Window()));
    EXPECT_EQ(found.topLevel, reinterpret_cast<uintptr_t>(host.Window()));
    EXPECT_EQ(found.process, static_cast<uint32_t>(::GetCurrentProcessId()));
    ExpectAt(found, *apply, "button");
    // The label is no button.
    EXPECT_EQ(Find(host, WindowQuery().Text("Apply the settings?")).kind, "label");

    widgets_test::SendMouse(MOUSEEVENTF_LEFTDOWN, found.CentreX(), found.CentreY());
    widgets_test::SendMouse(MOUSEEVENTF_LEFTUP, found.CentreX(), found.CentreY());
    ASSERT_TRUE(widgets_test::PumpUntil(host, [&] { return !widgets_test::WidgetCommands(host).empty(); }));
    EXPECT_EQ(widgets_test::WidgetCommands(host).front().first, 102);
}

TEST_F(DrawnWidgets, EachKindShowsWithItsTextIdAndState)
{
    WidgetHost host(400, 400, kLeft, kTop);
    auto* later = new WTLWidgets::Button(&host, L"Later", 5);
    later->SetEnabled(false);
    auto* hiddenRow = new WTLWidgets::ObjectHorizontalPacker(&host);
    new WTLWidgets::Button(hiddenRow, L"Inside a hidden row", 6);
    hiddenRow->Hide();
    auto* remember = new WTLWidgets::LabelledCheckBox(&host, L"Remember me", L"Until you sign out.", 7, 16, 8);
    remember->SetUncheckedImages(widgets_test::kCheckOff, widgets_test::kCheckOff + 1, widgets_test::kCheckOff + 2,
                                 widgets_test::kCheckOff + 3);
    // A radio button beside a label of its own, as a row.
    auto* row = new WTLWidgets::ObjectHorizontalPacker(&host);
    row->Show();
    auto* radio = new WTLWidgets::RadioButton(row, 8, 16, 16, std::make_shared<WTLWidgets::RadioButtonGroup>());
    new WTLWidgets::Label(row, L"Express");
    // A row of a list that takes the focus and sends a command.
    auto* choice = new Object(&host);
    choice->SetText(L"Deutsch");
    choice->SetId(11);
    choice->SetFocusMode(WTLWidgets::kFocusTabStop);
    choice->SetFixedHeight(20);
    choice->Show();
    auto* image = WTLWidgets::AddImageFromResource(&host, widgets_test::kStatusOk);
    image->SetId(9);
    host.Pump();

    const struct {
        const char* name;
        WindowQuery query;
        const char* kind;
        long long id;
        bool visible;
        bool enabled;
        const Object* at;  // where it is, when the case says
    } cases[] = {
        {"disabled button", WindowQuery().Text("Later"), "button", 5, true, false, later},
        {"a hidden parent hides it", WindowQuery().Text("Inside a hidden row").HiddenToo(), "button", 6, false, true,
         nullptr},
        {"labelled check box, reached at its box", WindowQuery().Text("Remember me"), "check box", 7, true, true,
         remember->GetCheckable()},
        {"radio button known by its label", WindowQuery().Kind("radio button"), "radio button", 8, true, true, radio},
        {"the radio's label", WindowQuery().Text("Express").Kind("label"), "label", 0, true, true, nullptr},
        {"a text that takes the focus", WindowQuery().Text("Deutsch"), "button", 11, true, true, choice},
        {"image", WindowQuery().Kind("image").Id(9), "image", 9, true, true, image},
    };
    for (const auto& test : cases) {
        const InspectedWindow found = Find(host, test.query);
        EXPECT_EQ(found.kind, test.kind) << test.name;
        EXPECT_EQ(found.id, test.id) << test.name;
        EXPECT_EQ(found.visible, test.visible) << test.name;
        EXPECT_EQ(found.enabled, test.enabled) << test.name;
        if (test.at != nullptr)
            ExpectAt(found, *test.at, test.name);
    }
    EXPECT_EQ(Find(host, WindowQuery().Kind("radio button")).text, "Express");
    // The check box's description is part of it, not a label of its own.
    const auto source = testsupport::ThisProcessWindows([&] { host.Pump(); });
    std::vector<InspectedWindow> windows;
    std::string error;
    ASSERT_TRUE(source(windows, error)) << error;
    EXPECT_FALSE(testsupport::FindWindow(windows, WindowQuery().Text("Until you sign out.").HiddenToo()));

    // Changes show once drawn: hidden, enabled, a new text.
    remember->Hide();
    later->SetEnabled(true);
    later->SetText(L"Now");
    host.PostDeferredUpdate();
    EXPECT_EQ(Find(host, WindowQuery().Text("Now").Enabled()).id, 5);
    EXPECT_FALSE(Find(host, WindowQuery().Text("Remember me").HiddenToo()).visible);
}

TEST_F(DrawnWidgets, AScrolledOutWidgetIsHiddenAndAPartlyShownOneIsCutToItsView)
{
    WidgetHost host(300, 200, kLeft, kTop);
    auto* area = new PlainScrollArea(&host, 10);
    area->SetFixedHeight(60);
    for (int i = 0; i < 6; ++i) {
        auto* row = new Object(area);
        row->SetText(L"Row " + std::to_wstring(i));
        row->SetFixedHeight(20);
        row->Show();
    }
    area->Show();
    host.Pump();
    ASSERT_TRUE(area->NeedsScrollBar());
    area->ScrollTo(30);
    area->Invalidate();

    // Moved up by 30 in a view 60 high: row 0 (0-20) is above the view,
    // row 1 (20-40) half in it, row 2 whole, row 4 (80-100) half, row 5
    // below it.
    const int view = kTop + area->GetY();
    EXPECT_FALSE(Find(host, WindowQuery().Text("Row 0").HiddenToo()).visible);
    const InspectedWindow first = Find(host, WindowQuery().Text("Row 1"));
    EXPECT_EQ(first.top, view);
    EXPECT_EQ(first.bottom, view + 10);
    const InspectedWindow whole = Find(host, WindowQuery().Text("Row 2"));
    EXPECT_EQ(whole.top, view + 10);
    EXPECT_EQ(whole.bottom, view + 30);
    const InspectedWindow last = Find(host, WindowQuery().Text("Row 4"));
    EXPECT_EQ(last.top, view + 50);
    EXPECT_EQ(last.bottom, view + 60);
    EXPECT_FALSE(Find(host, WindowQuery().Text("Row 5").HiddenToo()).visible);
}

TEST_F(DrawnWidgets, AStaticTextShowsItsTextAndEachLinkOnItsWindow)
{
    WidgetHost host(400, 200, kLeft, kTop);
    auto* text = new WTLWidgets::ObjectCStaticEx(&host, 380, 20);
    text->SetFontSize(10.0f);
    text->SetText(L"Read the <url='terms'>license terms</url> first.");
    text->Show();
    host.Arrange();
    host.Pump();

    const InspectedWindow link = Find(host, WindowQuery().Kind("link").Text("license terms"));
    const InspectedWindow label = Find(host, WindowQuery().Kind("label").Text("Read the license terms first."));
    ASSERT_NE(label.parent, 0u);
    EXPECT_EQ(link.parent, label.parent);
    EXPECT_GE(link.left, label.left);
    EXPECT_LE(link.right, label.right);
    EXPECT_GT(link.right, link.left);
    widgets_test::SendMouse(MOUSEEVENTF_LEFTDOWN, link.CentreX(), link.CentreY());
    widgets_test::SendMouse(MOUSEEVENTF_LEFTUP, link.CentreX(), link.CentreY());
    ASSERT_TRUE(widgets_test::PumpUntil(host, [&] { return !host.links.empty(); }));
    EXPECT_EQ(host.links.front(), L"terms");
}

}  // namespace
