// Check boxes, radio buttons and their labelled forms driven through a host
// window: the commands a click and a key send, the images of each state,
// group selection, clicks on the title, and a group that outlives a button.
#include "widgets/checkable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "testsupport/widget_host.h"
#include "widgets/image_cache.h"
#include "widgets/labels.h"
#include "widgets_test_util.h"

namespace {

using widgets_test::kCheckOff;
using widgets_test::kCheckOn;
using widgets_test::kRadioOff;
using widgets_test::kRadioOn;
using testsupport::WidgetHost;
using WTLUtils::ImageCache;
using WTLWidgets::CheckBox;
using WTLWidgets::LabelledCheckBox;
using WTLWidgets::LabelledRadioButton;
using WTLWidgets::Object;
using WTLWidgets::RadioButton;
using WTLWidgets::RadioButtonGroup;
using Commands = std::vector<std::pair<int, int>>;
using widgets_test::Surface;
using widgets_test::WidgetCommands;

// The tests compare pictures by pointer, which relies on the cache returning the same object for
// an id until it is released.
Gdiplus::Image* Png(UINT id)
{
    return ImageCache::Instance().GetPng(id);
}

// Relies on the four pictures of a mark having consecutive ids in the order normal, hover,
// pressed, disabled. It is a template because the plain and the labelled widgets offer the same
// setters without sharing a checkable base class.
template <class Widget>
void SetMarks(Widget* widget, UINT off, UINT on)
{
    widget->SetUncheckedImages(off, off + 1, off + 2, off + 3);
    widget->SetCheckedImages(on, on + 1, on + 2, on + 3);
}

void Click(WidgetHost& host, int x, int y)
{
    ::SendMessageW(host.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    // Pumped between press and release, so that whatever the press has queued is handled before
    // the button comes up.
    host.Pump();
    ::SendMessageW(host.Window(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    host.Pump();
}

void PressKeyOn(WidgetHost& host, Object* widget, WPARAM key)
{
    // A failed assertion here leaves only this helper; the calling test goes on and fails at its
    // own checks.
    ASSERT_NE(widget->GetFocusWindow(), nullptr);
    ::PostMessageW(widget->GetFocusWindow(), WM_KEYDOWN, key, 0);
    ::PostMessageW(widget->GetFocusWindow(), WM_KEYUP, key, 0);
    // The key messages are posted, not sent, so they pass through the message loop and are not
    // handled until this pump.
    host.Pump();
}

class CheckableWidgets : public ::testing::Test {
protected:
    // Runs after the test body has returned, when its local host is already gone, so no widget of
    // that host still uses a cached picture.
    void TearDown() override { ImageCache::Release(); }
};

TEST_F(CheckableWidgets, ACheckBoxShowsTheImagesOfItsStateAndRepaintsOnlyOnAChange)
{
    WidgetHost host(100, 60);
    auto* box = new CheckBox(Surface(host), 5, 16, 16);
    EXPECT_EQ(box->GetClassPath(), L"::Object::CheckableWidget::CheckBox");
    EXPECT_EQ(box->GetFixedWidth(), 16);
    EXPECT_EQ(box->GetFocusMode(), WTLWidgets::kFocusTabStop);
    // Without unchecked images it draws nothing while unchecked.
    box->SetCheckedImages(kCheckOn, kCheckOn + 1, kCheckOn + 2, kCheckOn + 3);
    // The box is unchecked and only the checked set is filled, so the lookup finds no entry.
    EXPECT_EQ(box->GetStateImage(), nullptr);
    box->SetUncheckedImages(kCheckOff, kCheckOff + 1, kCheckOff + 2, kCheckOff + 3);
    struct Case {
        const char* name;
        bool checked;
        bool hovered;
        bool enabled;
        UINT image;
    };
    const Case cases[] = {
        {"Unchecked", false, false, true, kCheckOff},     {"UncheckedHover", false, true, true, kCheckOff + 1},
        {"UncheckedOff", false, false, false, kCheckOff + 3}, {"Checked", true, false, true, kCheckOn},
        {"CheckedHover", true, true, true, kCheckOn + 1},  {"CheckedOff", true, false, false, kCheckOn + 3},
    };
    // One box goes through all rows, so each row sets all three flags and inherits nothing from
    // the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box->SetChecked(c.checked);
        box->SetHovered(c.hovered);
        box->SetEnabled(c.enabled);
        EXPECT_EQ(box->GetStateImage(), Png(c.image));
    }
    // Images that fail to load leave their roles empty.
    using widgets_test::kMissing;
    // The last row left the box checked, so GetImage now looks in the set that is replaced here.
    box->SetCheckedImages(kMissing, kMissing, kMissing, kMissing);
    EXPECT_EQ(box->GetImage(WTLWidgets::kImageStateNormal), nullptr);
    box->SetEnabled(true);
    host.Pump();
    // Counted after a pump, so that repaints caused by the earlier setters are not mistaken for
    // one caused by the next call.
    const int paints = host.paints;
    // Assigning the current value must return before the invalidation, leaving the paint count as
    // it was.
    box->SetChecked(box->IsChecked());
    host.Pump();
    EXPECT_EQ(host.paints, paints);
    box->SetChecked(!box->IsChecked());
    host.Pump();
    // Checks for an increase and not for an exact count, since the number of paint messages is up
    // to the window system.
    EXPECT_GT(host.paints, paints);
    // The flag was changed many times above, but from code only, and that sends no commands.
    EXPECT_TRUE(WidgetCommands(host).empty());
}

// A click sends the id when the box handles the press and again on release; a key sends it once.
// Without an id the box still toggles but stays silent, and a disabled box does neither.
TEST_F(CheckableWidgets, ACheckBoxClickSendsTwoCommandsAndAKeyOne)
{
    struct Case {
        const char* name;
        int id;
        bool enabled;
        WPARAM key;  // 0: a mouse click
        bool toggles;
        Commands commands;
    };
    const Case cases[] = {
        {"Click", 5, true, 0, true, {{5, 0}, {5, 0}}},
        {"Space", 5, true, VK_SPACE, true, {{5, 0}}},
        {"Enter", 5, true, VK_RETURN, true, {{5, 0}}},
        {"ClickWithoutId", 0, true, 0, true, {}},
        {"SpaceWithoutId", 0, true, VK_SPACE, true, {}},
        {"ClickDisabled", 5, false, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for every row, so that the command list starts empty and the box unchecked.
        WidgetHost host(100, 60);
        auto* box = new CheckBox(Surface(host), c.id, 16, 16);
        // The box covers 10 to 26 in both directions, so the click at (15, 15) lands inside it.
        box->SetPosition(10, 10);
        SetMarks(box, kCheckOff, kCheckOn);
        box->SetEnabled(c.enabled);
        host.Pump();
        if (c.key != 0) {
            // The key is posted to the window that serves the focused widget, so the focus has to
            // be set first.
            box->SetFocused(true);
            PressKeyOn(host, box, c.key);
        } else {
            Click(host, 15, 15);
        }
        // The box starts unchecked, so being checked now means an odd number of toggles: the
        // second command of a click must not come with a second toggle.
        EXPECT_EQ(box->IsChecked(), c.toggles);
        EXPECT_EQ(WidgetCommands(host), c.commands);
        // The release must also end the pressed state, or the box would go on looking held down.
        EXPECT_FALSE(box->IsPressed());
    }
}

// The state a command's handler sees, recorded by the parent the command
// climbs through.
class StateProbe : public Object {
public:
    using Object::Object;
    // Returning false marks the command as not handled, so it climbs on to the next parent.
    bool HandleCommand(int id, int) override
    {
        // The probe exists before the box does, so until the test links the two there is no state
        // to record.
        if (box != nullptr)
            seen.emplace_back(id, box->IsChecked());
        return false;
    }
    WTLWidgets::CheckableWidget* box = nullptr;
    std::vector<std::pair<int, bool>> seen;
};

TEST_F(CheckableWidgets, TheFirstCommandOfAClickSeesTheNewState)
{
    WidgetHost host(100, 60);
    // The probe sits between the host and the box, so the commands of the box reach it first.
    auto* probe = new StateProbe(&host);
    probe->SetExpand(WTLWidgets::kExpandHeight);
    probe->Show();
    auto* box = new CheckBox(probe, 6, 16, 16);
    box->SetPosition(10, 10);
    probe->box = box;
    host.Pump();
    Click(host, 15, 15);
    // Both entries hold true: the toggle comes before the first command, and the release repeats
    // the id without toggling back.
    EXPECT_EQ(probe->seen, (std::vector<std::pair<int, bool>>{{6, true}, {6, true}}));
    // A second full click returns the box to unchecked, which shows that each click flips the
    // state exactly once.
    Click(host, 15, 15);
    EXPECT_FALSE(box->IsChecked());
}

TEST_F(CheckableWidgets, RadioButtonsSelectOneOfTheirGroup)
{
    WidgetHost host(200, 60);
    Object* surface = Surface(host);
    auto group = std::make_shared<RadioButtonGroup>();
    std::vector<RadioButton*> buttons;
    for (int i = 0; i < 3; ++i) {
        auto* button = new RadioButton(surface, 21 + i, 16, 16, group);
        // The buttons start at 10, 40 and 70 and are 16 wide, so clicks at x = 15 and x = 45 hit
        // the first and the second.
        button->SetPosition(10 + 30 * i, 10);
        SetMarks(button, kRadioOff, kRadioOn);
        buttons.push_back(button);
    }
    EXPECT_EQ(buttons[0]->GetClassPath(), L"::Object::CheckableWidget::RadioButton");
    // Nothing was added by hand: the buttons register themselves when they are constructed.
    EXPECT_EQ(group->Size(), 3u);
    host.Pump();

    // Through the group: no command, the others unchecked (also those never
    // checked).
    group->Select(buttons[1]);
    EXPECT_FALSE(buttons[0]->IsChecked());
    EXPECT_TRUE(buttons[1]->IsChecked());
    EXPECT_FALSE(buttons[2]->IsChecked());
    // The selected button must also show its checked picture, not merely report the flag.
    EXPECT_EQ(buttons[1]->GetStateImage(), Png(kRadioOn));
    host.Pump();
    EXPECT_TRUE(WidgetCommands(host).empty());

    // A click on an unchecked one selects it: its id on press and release.
    Click(host, 15, 15);
    EXPECT_TRUE(buttons[0]->IsChecked());
    EXPECT_FALSE(buttons[1]->IsChecked());
    EXPECT_EQ(WidgetCommands(host), (Commands{{21, 0}, {21, 0}}));
    // A click on the checked one changes nothing: its id on release only.
    host.commands.clear();
    Click(host, 15, 15);
    EXPECT_TRUE(buttons[0]->IsChecked());
    EXPECT_EQ(WidgetCommands(host), (Commands{{21, 0}}));
    // Space selects an unchecked one once; a checked one ignores it.
    host.commands.clear();
    // Buttons 0 and 2 trade places here, so the key has to uncheck through the group just as a
    // click does.
    buttons[2]->SetFocused(true);
    PressKeyOn(host, buttons[2], VK_SPACE);
    EXPECT_TRUE(buttons[2]->IsChecked());
    EXPECT_FALSE(buttons[0]->IsChecked());
    EXPECT_EQ(WidgetCommands(host), (Commands{{23, 0}}));
    PressKeyOn(host, buttons[2], VK_SPACE);
    // The list was not cleared after the first key press, so the same single entry proves that the
    // second press sent nothing.
    EXPECT_EQ(WidgetCommands(host), (Commands{{23, 0}}));
    // A disabled one is not selected by a click.
    host.commands.clear();
    buttons[1]->SetEnabled(false);
    Click(host, 45, 15);
    EXPECT_FALSE(buttons[1]->IsChecked());
    // The refused click must also leave the earlier selection in place; a group cleared too early
    // would show here.
    EXPECT_TRUE(buttons[2]->IsChecked());
    EXPECT_TRUE(WidgetCommands(host).empty());
}

// A group that outlives one of its buttons must not reach it again.
TEST_F(CheckableWidgets, ADestroyedRadioButtonLeavesItsGroup)
{
    auto group = std::make_shared<RadioButtonGroup>();
    // A root without a parent suffices: no window is needed, as the test calls the group and the
    // buttons directly.
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    auto* kept = new RadioButton(&root, 1, 16, 16, group);
    auto* other = new RadioButton(&root, 2, 16, 16, group);
    // The labelled form registers the radio button inside it, so it adds one member and the size
    // becomes 3.
    auto* labelled = new LabelledRadioButton(&root, L"Third", L"", 3, 16, group, 8);
    EXPECT_EQ(group->Size(), 3u);
    // Checked before it is destroyed, so that the group would have a reason to uncheck it in the
    // later Select.
    other->SetChecked(true);
    delete other;
    // Deleting the labelled form has to destroy its inner radio button too, which then takes
    // itself out of the group.
    delete labelled;
    EXPECT_EQ(group->Size(), 1u);
    // Walks all remaining members; a pointer left behind by a deleted button would be used here.
    group->Select(kept);
    EXPECT_TRUE(kept->IsChecked());
    // The buttons' shares keep the group alive after its creator lets go.
    std::weak_ptr<RadioButtonGroup> watch = group;
    // Drops the test's own share; the weak pointer watches the group without keeping it alive.
    group.reset();
    EXPECT_FALSE(watch.expired());
    // Its destructor still uses the group to remove itself and releases its share afterwards, so
    // the group ends with its last button.
    delete kept;
    EXPECT_TRUE(watch.expired());
}

// A labelled check box in a host 300 wide: the check column at the left, the
// title and description to the right of the gap.
struct LabelledFixture {
    explicit LabelledFixture(const wchar_t* description = L"A description of what the box does.")
        : host(300, 200)
    {
        box = new LabelledCheckBox(&host, L"Title", description, 9, 16, 8);
        SetMarks(box, kCheckOff, kCheckOn);
        // Pending layout and paint work is done here, so the tests can read positions straight
        // after construction.
        host.Pump();
    }
    WidgetHost host;
    LabelledCheckBox* box = nullptr;
};

TEST_F(CheckableWidgets, AClickOnTheTitleTextActivatesTheLabelledWidget)
{
    LabelledFixture fixture;
    WidgetHost& host = fixture.host;
    LabelledCheckBox* box = fixture.box;
    WTLWidgets::Label* title = box->GetTitleLabel();
    EXPECT_EQ(box->GetClassPath(),
              L"::Object::PageObjectPacker::ObjectHorizontalPacker::LabelledCheckableWidget::LabelledCheckBox");
    EXPECT_EQ(box->GetId(), 9);
    // The title begins after the mark of 16 and the gap of 8, that is 24 to the right of the
    // widget's left edge.
    EXPECT_EQ(title->GetX(), box->GetX() + 16 + 8);
    // Measured in the title's own font, because the clickable part is the text and not the whole
    // label, which fills the rest of the row.
    const int textWidth = WTLWidgets::MeasureTextWidth(title->GetFont(), L"Title");
    const int y = title->GetY() + title->GetActualHeight() / 2;

    // Beside the title's text, in the text column: nothing.
    Click(host, title->GetX() + textWidth + 40, y);
    EXPECT_FALSE(box->IsChecked());
    EXPECT_TRUE(WidgetCommands(host).empty());
    // On the text: toggled, focused, the title id on press and on release.
    Click(host, title->GetX() + textWidth / 2, y);
    EXPECT_TRUE(box->IsChecked());
    // Focus goes to the mark and not to the title, so that keys pressed after the click act on the
    // check box.
    EXPECT_TRUE(box->GetCheckable()->IsFocused());
    EXPECT_EQ(WidgetCommands(host), (Commands{{9, 0}, {9, 0}}));
    // On the check box itself: the box's own click.
    host.commands.clear();
    Object* check = box->GetCheckable();
    // An offset of 4 is well inside the mark of 16. The title click had checked the box, so this
    // one unchecks it.
    Click(host, check->GetX() + 4, check->GetY() + 4);
    EXPECT_FALSE(box->IsChecked());
    EXPECT_EQ(WidgetCommands(host), (Commands{{9, 0}, {9, 0}}));
    // Disabled, the title clicks do nothing.
    host.commands.clear();
    box->SetEnabled(false);
    Click(host, title->GetX() + textWidth / 2, y);
    EXPECT_FALSE(box->IsChecked());
    EXPECT_TRUE(WidgetCommands(host).empty());
}

TEST_F(CheckableWidgets, ALabelledWidgetIsAsTallAsItsTitleAndItsMark)
{
    LabelledFixture shortText(L"Short.");
    LabelledFixture longText(
        L"A description long enough to wrap over several lines below the title, which the widget's own height "
        L"does not count: it follows the title and the check mark only.");
    // The same checks run for a short and a long description, since neither may influence the
    // widget's own height.
    for (LabelledFixture* fixture : {&shortText, &longText}) {
        LabelledCheckBox* box = fixture->box;
        WTLWidgets::Label* title = box->GetTitleLabel();
        const int titleHeight =
            WTLWidgets::MeasureTextHeight(title->GetFont(), L"Title", box->GetCurrentWidth() - 8 - 16);
        // The mark sets a lower limit of 16; a taller title raises the height.
        EXPECT_EQ(box->GetActualHeight(), std::max(titleHeight, 16));
        EXPECT_EQ(title->GetCurrentWidth(), box->GetCurrentWidth() - 8 - 16);
        // The description starts directly below the title, so it may reach beyond the height that
        // the widget reports.
        EXPECT_EQ(box->GetDescriptionLabel()->GetY(), title->GetY() + title->GetActualHeight());
    }
    EXPECT_EQ(shortText.box->GetActualHeight(), longText.box->GetActualHeight());
    // Once laid out, the widget prefers the width it has and no longer adds up its parts.
    EXPECT_EQ(shortText.box->GetPreferredWidth(), shortText.box->GetCurrentWidth());
}

TEST_F(CheckableWidgets, DisablingALabelledCheckBoxGreysItsLabelsButNotTheMark)
{
    LabelledFixture fixture;
    LabelledCheckBox* box = fixture.box;
    // The two colours differ, so the check below can tell whether the disabled one was really
    // selected.
    box->GetTitleLabel()->SetTextColor(0xFF2D3138);
    box->GetTitleLabel()->SetDisabledTextColor(0xFFB4BEC6);
    box->SetEnabled(false);
    EXPECT_FALSE(box->GetTitleLabel()->IsEnabled());
    EXPECT_FALSE(box->GetDescriptionLabel()->IsEnabled());
    EXPECT_EQ(box->GetTitleLabel()->GetStateTextColor(), 0xFFB4BEC6u);
    // The mark's own flag and picture are unchanged, yet it cannot take the focus: that decision
    // depends on more than its own enabled flag.
    EXPECT_TRUE(box->GetCheckable()->IsEnabled());
    EXPECT_EQ(box->GetCheckable()->GetStateImage(), Png(kCheckOff));
    EXPECT_FALSE(box->GetCheckable()->CanTakeFocus());
}

TEST_F(CheckableWidgets, LabelledRadioButtonsSelectThroughTheirTitles)
{
    WidgetHost host(300, 200);
    auto group = std::make_shared<RadioButtonGroup>();
    auto* first = new LabelledRadioButton(&host, L"First", L"", 31, 16, group, 8);
    auto* second = new LabelledRadioButton(&host, L"Second", L"", 32, 16, group, 8);
    SetMarks(first, kRadioOff, kRadioOn);
    SetMarks(second, kRadioOff, kRadioOn);
    host.Pump();
    // Selected from code, so the command list must still be empty afterwards.
    first->Select();
    EXPECT_TRUE(first->IsChecked());
    EXPECT_TRUE(WidgetCommands(host).empty());
    WTLWidgets::Label* title = second->GetTitleLabel();
    // Three pixels into the label is on its text, which starts at the left edge; a click beside
    // the text would be ignored.
    Click(host, title->GetX() + 3, title->GetY() + title->GetActualHeight() / 2);
    EXPECT_TRUE(second->IsChecked());
    EXPECT_FALSE(first->IsChecked());
    // Both commands carry the id of the clicked button; the one that was unchecked in exchange
    // sends nothing.
    EXPECT_EQ(WidgetCommands(host), (Commands{{32, 0}, {32, 0}}));
}

}  // namespace
