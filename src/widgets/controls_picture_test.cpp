// Labels, buttons, check boxes and radio buttons in their states, as a host
// window shows them, compared with the reference picture of the screen's DPI
// (the program runs once per DPI: the metrics are fixed per process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "testsupport/picture_compare.h"
#include "testsupport/widget_host.h"
#include "widgets/buttons.h"
#include "widgets/checkable.h"
#include "widgets/dpi_scaler.h"
#include "widgets/image_cache.h"
#include "widgets/labels.h"
#include "widgets/packer.h"
#include "widgets_test_util.h"

namespace {

using widgets_test::kCheckOff;
using widgets_test::kCheckOn;
using widgets_test::kRadioOff;
using widgets_test::kRadioOn;
using widgets_test::kStatusOk;
using widgets_test::kStatusError;
using widgets_test::kPlus;
using widgets_test::kPlusDisabled;
using WTLWidgets::Object;
using WTLWidgets::ObjectHorizontalPacker;
using WTLWidgets::StateColors;
using widgets_test::kPictures;

// Colours are ARGB with the alpha in the top byte, so 0xFF there means fully opaque.
constexpr Gdiplus::ARGB kTextColor = 0xFF2D3138;
constexpr Gdiplus::ARGB kGreyText = 0xFFB4BEC6;
const StateColors kPrimary{0xFF2668C5, 0xFF599EFF, 0xFF1A4F99, 0xFFD4DADE};
const StateColors kSecondaryFill{0xFFFFFFFF, 0xFFD6E7FF, 0xFFD1DCEC, 0xFFFFFFFF};
const StateColors kSecondaryBorder{0xFFE0E4E7, 0xFFB3C4DE, 0xFFB3C4DE, 0xFFE0E4E7};
const StateColors kWhiteText{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF9398A2};
const StateColors kLinkText{0xFF2668C5, 0xFF2668C5, 0xFF2668C5, 0xFFB4BEC6};

class ControlPictures : public ::testing::Test {
protected:
    // Runs after the test body has returned, when its host window is already gone, so the cache is
    // emptied only after the drawing is over.
    void TearDown() override { WTLUtils::ImageCache::Release(); }

    // Sizes in the test are written unscaled and go through X or Y, so one layout serves the run
    // at each DPI. Font sizes and corner radii are passed on as they are.
    int X(int value) const { return WTLUtils::DpiScaler::Instance().ScaleX(value); }
    int Y(int value) const { return WTLUtils::DpiScaler::Instance().ScaleY(value); }

    // The row is shown explicitly, while the labels and buttons in this test get no Show call of
    // their own.
    ObjectHorizontalPacker* Row(Object* parent, int height)
    {
        auto* row = new ObjectHorizontalPacker(parent);
        row->SetFixedHeight(Y(height));
        row->Show();
        return row;
    }

    // Adds a button and the gap after it, and returns the button so that a caller can chain a
    // state such as SetHovered onto the call.
    WTLWidgets::ColorButton* Colour(Object* row, const wchar_t* text, const StateColors& fill,
                                    const StateColors& border, const StateColors& textColors, bool borderless,
                                    int radius)
    {
        auto* button = new WTLWidgets::ColorButton(row, text, 1, X(64), X(200), Y(32), X(10), 9.0f, L"Segoe UI", fill,
                                                   border, textColors, 1, borderless, radius);
        // The cast is unchecked, so the row passed in must really be an ObjectHorizontalPacker, as
        // the ones made by Row are.
        static_cast<ObjectHorizontalPacker*>(row)->AddSpacer(X(6), 0, 0);
        return button;
    }

    // Read when the fixture is built; it both guards the run and picks the reference picture.
    const int dpi_ = widgets_test::ScreenDpi();
};

TEST_F(ControlPictures, LabelsButtonsAndCheckMarksInTheirStates)
{
    // An ASSERT, so that a run at the wrong DPI stops here rather than reporting a confusing
    // difference between pictures.
    ASSERT_EQ(dpi_, widgets_test::ExpectedDpi());
    const int width = X(400);
    const int height = Y(400);
    // The same width and height go to the snapshot at the end, so the picture covers exactly the
    // area asked for here.
    testsupport::WidgetHost host(width, height, 40, 40);
    host.SetPadding(X(8), X(8), Y(8), Y(8));

    auto* label = new WTLWidgets::Label(&host, L"A label wraps its text at the width its packer gives it, "
                                               L"and answers the height of its lines.");
    label->SetFontSize(10.0f);
    label->SetTextColor(kTextColor);
    host.AddSpacer(0, Y(6), 0);

    // Plain button (focused), colour buttons: normal, hovered, disabled.
    ObjectHorizontalPacker* buttons = Row(&host, 32);
    auto* plain = new WTLWidgets::Button(buttons, L"Plain", 2);
    plain->SetFontSize(9.0f);
    plain->SetTextColor(kTextColor);
    plain->SetBackgroundColor(0xFFF4F7FC);
    plain->SetFixedWidth(X(64));
    buttons->AddSpacer(X(6), 0, 0);
    Colour(buttons, L"Next", kPrimary, kPrimary, kWhiteText, true, 0);
    // The hovered state is set by hand, so the picture does not depend on where the mouse pointer
    // happens to be.
    Colour(buttons, L"Hover", kPrimary, kPrimary, kWhiteText, true, 0)->SetHovered(true);
    Colour(buttons, L"Off", kPrimary, kPrimary, kWhiteText, true, 0)->SetEnabled(false);
    host.AddSpacer(0, Y(6), 0);

    // Rounded: outlined secondary (normal, hovered), borderless primary.
    ObjectHorizontalPacker* rounded = Row(&host, 32);
    Colour(rounded, L"Back", kSecondaryFill, kSecondaryBorder, kLinkText, false, 8);
    Colour(rounded, L"Back", kSecondaryFill, kSecondaryBorder, kLinkText, false, 8)->SetHovered(true);
    Colour(rounded, L"Install", kPrimary, kPrimary, kWhiteText, true, 8);
    host.AddSpacer(0, Y(6), 0);

    // Buttons with icons: normal, hovered, disabled.
    ObjectHorizontalPacker* icons = Row(&host, 32);
    // State 0 is left untouched, 1 is hovered and 2 is disabled. The size argument goes through Y
    // because it matches the height of the row.
    for (int state = 0; state < 3; ++state) {
        auto* button = new WTLWidgets::ButtonWithIcon(icons, Y(32), kPrimary, kWhiteText, kPlus, kPlusDisabled, 3,
                                                      L"Add", 9.0f, L"Segoe UI", X(8), X(6), X(10));
        if (state == 1)
            button->SetHovered(true);
        if (state == 2)
            button->SetEnabled(false);
        icons->AddSpacer(X(6), 0, 0);
    }
    host.AddSpacer(0, Y(6), 0);

    // Validation labels, for the host's inner width.
    auto* ok = new WTLWidgets::ValidationLabel(&host, L"The password is strong enough.", 0xFF6C7075, L"Segoe UI",
                                               9.0f, X(6), kStatusOk, kStatusError);
    // Only this label has its icon selected; the one below keeps the icon it starts with.
    ok->SelectIcon(true);
    new WTLWidgets::ValidationLabel(&host, L"The two passwords differ: type the same password in both boxes.",
                                    0xFFD92C33, L"Segoe UI", 9.0f, X(6), kStatusOk, kStatusError);
    host.AddSpacer(0, Y(6), 0);

    // Check marks: off, on, hovered, disabled on; radio marks off and on.
    ObjectHorizontalPacker* marks = Row(&host, 20);
    // Used for both width and height, so the marks stay square even if the two scales differ.
    const int mark = X(16);
    for (int state = 0; state < 4; ++state) {
        auto* box = new WTLWidgets::CheckBox(marks, 4, mark, mark);
        // Each mark has four images with consecutive ids, so only the first has a name and the
        // rest are reached by adding 1 to 3. Renumbering the resources must keep each set together
        // and in order.
        box->SetUncheckedImages(kCheckOff, kCheckOff + 1, kCheckOff + 2, kCheckOff + 3);
        box->SetCheckedImages(kCheckOn, kCheckOn + 1, kCheckOn + 2, kCheckOn + 3);
        // State 0 is off, 1 is on, 2 is off and hovered, and 3 is on and disabled, so the four
        // boxes cover both image sets.
        box->SetChecked(state == 1 || state == 3);
        box->SetHovered(state == 2);
        box->SetEnabled(state != 3);
        marks->AddSpacer(X(8), 0, 0);
    }
    // Separate from the group used further down, so that a selection in one does not clear the
    // other and each can show a selected button.
    auto marksGroup = std::make_shared<WTLWidgets::RadioButtonGroup>();
    for (int state = 0; state < 2; ++state) {
        auto* radio = new WTLWidgets::RadioButton(marks, 5 + state, mark, mark, marksGroup);
        radio->SetUncheckedImages(kRadioOff, kRadioOff + 1, kRadioOff + 2, kRadioOff + 3);
        radio->SetCheckedImages(kRadioOn, kRadioOn + 1, kRadioOn + 2, kRadioOn + 3);
        // Selects through the group, where the labelled radio buttons below go through the
        // button's own Select; the picture covers both ways.
        if (state == 1)
            marksGroup->Select(radio);
        marks->AddSpacer(X(8), 0, 0);
    }
    host.AddSpacer(0, Y(6), 0);

    // Labelled forms: a checked box with a description, a disabled one, and
    // a group of two radio buttons, the second selected.
    auto* agree = new WTLWidgets::LabelledCheckBox(&host, L"Send usage statistics",
                                                   L"Anonymous figures that help improve the product.", 8, mark,
                                                   X(8));
    agree->SetCheckedImages(kCheckOn, kCheckOn + 1, kCheckOn + 2, kCheckOn + 3);
    agree->SetUncheckedImages(kCheckOff, kCheckOff + 1, kCheckOff + 2, kCheckOff + 3);
    agree->SetChecked(true);
    // The description hangs below the title without adding to the height.
    host.AddSpacer(0, Y(18), 0);
    auto* off = new WTLWidgets::LabelledCheckBox(&host, L"Start the agent now", L"", 9, mark, X(8));
    // No checked images are given, because this box is never checked.
    off->SetUncheckedImages(kCheckOff, kCheckOff + 1, kCheckOff + 2, kCheckOff + 3);
    for (WTLWidgets::LabelledCheckableWidget* widget : {static_cast<WTLWidgets::LabelledCheckableWidget*>(agree),
                                                        static_cast<WTLWidgets::LabelledCheckableWidget*>(off)}) {
        widget->GetTitleLabel()->SetTextColor(kTextColor);
        widget->GetTitleLabel()->SetDisabledTextColor(kGreyText);
        // The second box was made with an empty description, yet its description label is used
        // here without a null check, so the widget has to create that label in any case.
        widget->GetDescriptionLabel()->SetFontSize(8.0f);
        widget->GetDescriptionLabel()->SetTextColor(0xFF6C7075);
        widget->GetDescriptionLabel()->SetDisabledTextColor(kGreyText);
    }
    // Disabled after the colours are set, so its title should come out in the disabled text
    // colour.
    off->SetEnabled(false);
    auto group = std::make_shared<WTLWidgets::RadioButtonGroup>();
    for (int i = 0; i < 2; ++i) {
        // Both buttons share one group, with ids 10 and 11, and selecting the second leaves the
        // first to show the unselected mark.
        auto* radio = new WTLWidgets::LabelledRadioButton(&host, i == 0 ? L"Register now" : L"Register later", L"",
                                                          10 + i, mark, group, X(8));
        radio->SetUncheckedImages(kRadioOff, kRadioOff + 1, kRadioOff + 2, kRadioOff + 3);
        radio->SetCheckedImages(kRadioOn, kRadioOn + 1, kRadioOn + 2, kRadioOn + 3);
        radio->GetTitleLabel()->SetTextColor(kTextColor);
        if (i == 1)
            radio->Select();
    }

    // Focus is given last, once all the widgets exist, so nothing built later can take it away
    // before the snapshot.
    plain->SetFocused(true);
    // Lets the pending window messages run, so that layout and painting are done before the
    // snapshot is taken.
    host.Pump();
    // The DPI is part of the reference name, so a run at 96 DPI compares with "controls_96" and
    // each DPI needs a picture of its own.
    EXPECT_TRUE(testsupport::MatchesReference(widgets_test::Snapshot(host.Window(), width, height), kPictures,
                                              "controls_" + std::to_string(dpi_)));
}

}  // namespace
