/*
 * Sorts a widget by its runtime type, text and images into the kind and text a user knows it by.
 * DescribeWidget tries its cases in a fixed order and the first match wins, so a button with no
 * text is still a button. A bare check box or radio button has its text looked up in the widgets
 * around it by the two helpers. When no case matches, the kind stays null. The result points at a
 * widget of the tree without owning it.
 */
#include "widget_description.h"

#include "widgets/buttons.h"
#include "widgets/checkable.h"
#include "widgets/labels.h"
#include "widgets/object.h"

namespace {

using WTLWidgets::Object;

// The first label's text below `widget` in paint order, `skip` aside: what
// a user reads beside a check box or radio button that has no title of its own.
std::wstring FirstLabelText(Object* widget, const Object* skip)
{
    // Depth first: a child's own text comes before that of its descendants, and its whole subtree
    // before the next sibling. Leaving out `skip` leaves out everything below it as well.
    for (Object* child : widget->GetChildren()) {
        if (child == skip)
            continue;
        if (dynamic_cast<WTLWidgets::Label*>(child) != nullptr && !child->GetText().empty())
            return child->GetText();
        if (std::wstring text = FirstLabelText(child, skip); !text.empty())
            return text;
    }
    return {};
}

// The labelled widget whose check column holds `checkable`, or null.
WTLWidgets::LabelledCheckableWidget* LabelledOwner(Object& checkable)
{
    // The box's parent is the column and the column's parent the owner, so exactly two steps up
    // are looked at.
    Object* column = checkable.GetParent();
    auto* owner = column != nullptr ? dynamic_cast<WTLWidgets::LabelledCheckableWidget*>(column->GetParent())
                                    : nullptr;
    // The comparison turns away another checkable that merely sits at the same depth below a
    // labelled widget.
    return owner != nullptr && owner->GetCheckable() == &checkable ? owner : nullptr;
}

}  // namespace

WTLWidgets::WidgetDescription WTLWidgets::DescribeWidget(Object& widget)
{
    WidgetDescription description;
    description.at = &widget;
    description.id = widget.GetId();
    if (auto* labelled = dynamic_cast<LabelledCheckableWidget*>(&widget)) {
        description.kind = dynamic_cast<LabelledRadioButton*>(&widget) != nullptr ? L"radio button" : L"check box";
        description.text = labelled->GetTitleLabel()->GetText();
        // Without a box, `at` stays the labelled widget itself.
        if (labelled->GetCheckable() != nullptr)
            description.at = labelled->GetCheckable();
        description.whole = true;
    } else if (dynamic_cast<CheckableWidget*>(&widget) != nullptr) {
        description.kind = dynamic_cast<RadioButton*>(&widget) != nullptr ? L"radio button" : L"check box";
        // A title from the owning labelled widget goes first; otherwise the nearest parent is
        // searched for a label.
        if (auto* owner = LabelledOwner(widget))
            description.text = owner->GetTitleLabel()->GetText();
        else if (Object* row = widget.GetParent())
            description.text = FirstLabelText(row, &widget);
        description.whole = true;
    } else if (auto* iconButton = dynamic_cast<ButtonWithIcon*>(&widget)) {
        description.kind = L"button";
        description.text = iconButton->GetTextWidget()->GetText();
        description.whole = true;
    } else if (dynamic_cast<Button*>(&widget) != nullptr || dynamic_cast<ColorButton*>(&widget) != nullptr) {
        description.kind = L"button";
        description.text = widget.GetText();
        description.whole = true;
    } else if (!widget.GetText().empty()) {
        // A text that takes the focus and sends a command is pressed like a button.
        const bool pressable = widget.GetFocusMode() == kFocusTabStop && widget.GetId() != 0;
        // Needs both a tab stop and a nonzero id. `whole` stays false here, unlike for real
        // buttons.
        description.kind = pressable ? L"button" : L"label";
        description.text = widget.GetText();
    } else if (widget.GetChildren().empty() &&
               (widget.GetStateImage() != nullptr || widget.GetCurrentFrame() != nullptr ||
                widget.GetImage(kImageNormal) != nullptr || widget.GetImage(kImageIcon) != nullptr)) {
        description.kind = L"image";
    }
    return description;
}
