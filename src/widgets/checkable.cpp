/*
 * Implements widgets with a checked and an unchecked state, and forms of them with a title and
 * description beside the mark. The base class keeps the flag and one set of pictures for each
 * value; a check box flips the flag, while a radio button sets it and has its shared group clear
 * the other members. User input changes the state first and sends the command afterwards, whereas
 * setting the state from code sends none. A labelled form forwards to its mark, which the derived
 * constructor must create in the check column before calling FitTitle.
 */
#include "widgets/checkable.h"

#include <algorithm>
#include <utility>

#include "widgets/image_cache.h"

namespace {

// Assigns all four roles, so a second call replaces the whole earlier set. A null picture stored
// here reads the same through GetImage as a role without an entry.
void FillStateImages(std::map<int, Gdiplus::Image*>& images, UINT normalId, UINT hoverId, UINT pressedId,
                     UINT disabledId)
{
    WTLUtils::ImageCache& cache = WTLUtils::ImageCache::Instance();
    images[WTLWidgets::kImageStateNormal] = cache.GetPng(normalId);
    images[WTLWidgets::kImageStateHover] = cache.GetPng(hoverId);
    images[WTLWidgets::kImageStatePressed] = cache.GetPng(pressedId);
    images[WTLWidgets::kImageStateDisabled] = cache.GetPng(disabledId);
}

}  // namespace

// --- checkable widget ---

WTLWidgets::CheckableWidget::CheckableWidget(Object* parent, int id, int width, int height) : Object(parent, 1)
{
    AppendClassName(L"CheckableWidget");
    SetId(id);
    SetFocusMode(kFocusTabStop);
    SetFixedSize(width, height);
    SetClickMode(kClickOnRelease);
    Show();
}

WTLWidgets::CheckableWidget::~CheckableWidget() = default;

// The checked flag chooses the map and the role the entry. A missing role gives null; there is no
// fallback to the normal picture.
Gdiplus::Image* WTLWidgets::CheckableWidget::GetImage(int role) const
{
    const auto& images = checked_ ? checkedImages_ : uncheckedImages_;
    const auto found = images.find(role);
    return found != images.end() ? found->second : nullptr;
}

// Setting the current value again costs no repaint. No command is sent from here, so handlers that
// act for the user dispatch it themselves.
void WTLWidgets::CheckableWidget::SetChecked(bool checked)
{
    if (checked == checked_)
        return;
    checked_ = checked;
    Invalidate();
}

// Does not ask for a repaint; the new pictures appear when the widget is next painted.
void WTLWidgets::CheckableWidget::SetCheckedImages(UINT normalId, UINT hoverId, UINT pressedId, UINT disabledId)
{
    FillStateImages(checkedImages_, normalId, hoverId, pressedId, disabledId);
}

void WTLWidgets::CheckableWidget::SetUncheckedImages(UINT normalId, UINT hoverId, UINT pressedId, UINT disabledId)
{
    FillStateImages(uncheckedImages_, normalId, hoverId, pressedId, disabledId);
}

// --- check box ---

WTLWidgets::CheckBox::CheckBox(Object* parent, int id, int width, int height)
    : CheckableWidget(parent, id, width, height)
{
    AppendClassName(L"CheckBox");
}

int WTLWidgets::CheckBox::OnLButtonDown(int x, int y, int flag)
{
    // A disabled box stops here, before the base handler can start a press.
    if (!IsEnabled())
        return 0;
    if (flag == 0) {
        // Flipped before the command goes out, so its handler reads the new value. An id of 0
        // means that no command is sent.
        SetChecked(!IsChecked());
        if (GetId() != 0)
            DispatchCommand(GetId(), 0);
    }
    // The base handler carries on with the press, and the release then sends the same id again:
    // one click toggles once but gives two commands.
    return CheckableWidget::OnLButtonDown(x, y, flag);
}

// Toggles like a click, but with no press and release to follow, the command is sent once.
void WTLWidgets::CheckBox::OnActivateKey()
{
    SetChecked(!IsChecked());
    if (GetId() != 0)
        DispatchCommand(GetId(), 0);
    Invalidate();
}

// --- radio buttons ---

void WTLWidgets::RadioButtonGroup::Add(RadioButton* button)
{
    // The set holds plain pointers and owns nothing; adding the same button twice keeps one entry.
    buttons_.insert(button);
}

void WTLWidgets::RadioButtonGroup::Remove(RadioButton* button)
{
    buttons_.erase(button);
}

// Checks the given button and unchecks the other members, without sending commands. Null clears
// the whole group. With A, B and C in the group and B checked, Select(C) checks C, then unchecks
// B; A is already unchecked and returns at once without a repaint.
void WTLWidgets::RadioButtonGroup::Select(RadioButton* button)
{
    if (button != nullptr && !button->IsChecked())
        button->SetChecked(true);
    // A copy: unchecking repaints, and nothing may change the set meanwhile.
    const std::set<RadioButton*> members = buttons_;
    for (RadioButton* member : members) {
        if (member != button)
            member->SetChecked(false);
    }
}

// Shares ownership of the group, while the group only points back. A null group is allowed: the
// button then works alone, and no click unchecks it.
WTLWidgets::RadioButton::RadioButton(Object* parent, int id, int width, int height,
                                     std::shared_ptr<RadioButtonGroup> group)
    : CheckableWidget(parent, id, width, height), group_(std::move(group))
{
    AppendClassName(L"RadioButton");
    if (group_ != nullptr)
        group_->Add(this);
}

WTLWidgets::RadioButton::~RadioButton()
{
    // The group may outlive the button: it must not call it again.
    if (group_ != nullptr)
        group_->Remove(this);
}

void WTLWidgets::RadioButton::SelectAndNotify()
{
    // Needed for a button without a group; otherwise Select finds it already checked and just
    // clears the others. The command comes last, when the whole group has settled.
    SetChecked(true);
    if (group_ != nullptr)
        group_->Select(this);
    DispatchCommand(GetId(), 0);
}

int WTLWidgets::RadioButton::OnLButtonDown(int x, int y, int flag)
{
    // A checked or disabled button skips the selection but still reaches the base handler, so a
    // click on the checked one sends its id on release only.
    if (flag == 0 && !IsChecked() && IsEnabled())
        SelectAndNotify();
    return CheckableWidget::OnLButtonDown(x, y, flag);
}

void WTLWidgets::RadioButton::OnActivateKey()
{
    if (!IsChecked())
        SelectAndNotify();
}

// --- labelled forms ---

WTLWidgets::LabelledCheckableWidget::LabelledCheckableWidget(Object* parent, const std::wstring& title,
                                                             const std::wstring& description, int titleId,
                                                             int /*checkableSize*/, int gap)
    : ObjectHorizontalPacker(parent), gap_(gap)
{
    AppendClassName(L"LabelledCheckableWidget");
    // Stays empty here: the derived constructor knows which kind of mark belongs in it.
    checkColumn_ = new ObjectVerticalPacker(this);
    checkColumn_->SetPadding(0, 0, 3, 0);
    checkColumn_->Show();

    AddSpacer(gap, 0, 0);

    auto* textColumn = new ObjectVerticalPacker(this);
    textColumn->Show();
    title_ = new Label(textColumn, title);
    title_->SetTextAlign(Gdiplus::StringAlignmentNear);
    // The derived classes pass the id of their mark, so clicks on the title and on the mark send
    // the same command.
    title_->SetId(titleId);
    // Only the text itself is clickable.
    title_->SetClickMode(kClickOnTextRelease);
    description_ = new Label(textColumn, description);
    description_->SetTextAlign(Gdiplus::StringAlignmentNear);

    Show();
}

// The mark is not included: it keeps its own enabled flag and goes on showing its enabled picture.
void WTLWidgets::LabelledCheckableWidget::SetEnabled(bool enabled)
{
    title_->SetEnabled(enabled);
    description_->SetEnabled(enabled);
    ObjectHorizontalPacker::SetEnabled(enabled);
}

// In both height fields -1 means not set, and a fixed height takes precedence. Otherwise the title
// is measured in the width left beside the mark: 300 - 8 - 16 = 276 without padding. The taller of
// title and mark counts; the description does not.
int WTLWidgets::LabelledCheckableWidget::GetHeightForWidth(int width)
{
    if (GetFixedHeight() != -1)
        return GetFixedHeight();
    if (cachedHeight_ != -1)
        return cachedHeight_;
    const int checkWidth = checkable_ != nullptr ? checkable_->GetCurrentWidth() : 0;
    const int checkHeight = checkable_ != nullptr ? checkable_->GetActualHeight() : 0;
    const int titleHeight =
        MeasureTextHeight(title_->GetFont(), title_->GetText(), width - gap_ - checkWidth - GetHorizontalPadding());
    cachedHeight_ = std::max(titleHeight, checkHeight) + GetPaddingTop() + GetPaddingBottom();
    return cachedHeight_;
}

// The title gets what the mark and the gap leave over, before the packer takes on the new width.
void WTLWidgets::LabelledCheckableWidget::SetWidth(int width)
{
    const int titleWidth = width - gap_ - (checkable_ != nullptr ? checkable_->GetCurrentWidth() : 0);
    title_->SetFixedWidth(titleWidth);
    title_->SetWidth(titleWidth);
    ObjectHorizontalPacker::SetWidth(width);
}

// While the base constructor runs there is no mark and its width counts as 0, so the split is
// redone once it exists. A width of 0 means there is nothing to divide yet.
void WTLWidgets::LabelledCheckableWidget::FitTitle()
{
    if (GetCurrentWidth() > 0)
        SetWidth(GetCurrentWidth());
}

int WTLWidgets::LabelledCheckableWidget::OnLButtonDown(int x, int y, int flag)
{
    if (!IsVisibleInTree() || !IsEnabled())
        return 0;
    if (title_->HitTest(x, y)) {
        // Activate changes the state silently; the command follows, so its handler sees the
        // result.
        Activate();
        DispatchCommand(title_->GetId(), 0);
    }
    // The packer gets the press as well, which is how the mark receives clicks of its own.
    return ObjectHorizontalPacker::OnLButtonDown(x, y, flag);
}

int WTLWidgets::LabelledCheckableWidget::GetId() const
{
    return checkable_ != nullptr ? checkable_->GetId() : 0;
}

// Before a width has been assigned, this is the sum of mark, title and gap; the description has no
// say.
int WTLWidgets::LabelledCheckableWidget::GetPreferredWidth()
{
    if (GetCurrentWidth() != 0)
        return GetCurrentWidth();
    return (checkable_ != nullptr ? checkable_->GetCurrentWidth() : 0) + title_->GetWidth() + gap_;
}

WTLWidgets::Label* WTLWidgets::LabelledCheckableWidget::GetTitleLabel()
{
    return title_;
}

WTLWidgets::Label* WTLWidgets::LabelledCheckableWidget::GetDescriptionLabel()
{
    return description_;
}

// Until the derived constructor has set checkable_, the widget reads as unchecked, and the setters
// below do nothing.
bool WTLWidgets::LabelledCheckableWidget::IsChecked() const
{
    return checkable_ != nullptr && checkable_->IsChecked();
}

void WTLWidgets::LabelledCheckableWidget::SetChecked(bool checked)
{
    if (checkable_ != nullptr)
        checkable_->SetChecked(checked);
}

void WTLWidgets::LabelledCheckableWidget::SetCheckedImages(UINT normalId, UINT hoverId, UINT pressedId,
                                                           UINT disabledId)
{
    if (checkable_ != nullptr)
        checkable_->SetCheckedImages(normalId, hoverId, pressedId, disabledId);
}

void WTLWidgets::LabelledCheckableWidget::SetUncheckedImages(UINT normalId, UINT hoverId, UINT pressedId,
                                                             UINT disabledId)
{
    if (checkable_ != nullptr)
        checkable_->SetUncheckedImages(normalId, hoverId, pressedId, disabledId);
}

WTLWidgets::LabelledCheckBox::LabelledCheckBox(Object* parent, const std::wstring& title,
                                               const std::wstring& description, int id, int checkableSize, int gap)
    : LabelledCheckableWidget(parent, title, description, id, checkableSize, gap)
{
    AppendClassName(L"LabelledCheckBox");
    checkable_ = new CheckBox(checkColumn_, id, checkableSize, checkableSize);
    checkable_->Show();
    FitTitle();
}

void WTLWidgets::LabelledCheckBox::Activate()
{
    // A click on the title moves the focus to the mark, as the title stands in for it.
    checkable_->SetFocused(true);
    checkable_->SetChecked(!checkable_->IsChecked());
}

WTLWidgets::LabelledRadioButton::LabelledRadioButton(Object* parent, const std::wstring& title,
                                                     const std::wstring& description, int id, int checkableSize,
                                                     std::shared_ptr<RadioButtonGroup> group, int gap)
    : LabelledCheckableWidget(parent, title, description, id, checkableSize, gap), group_(std::move(group))
{
    AppendClassName(L"LabelledRadioButton");
    radio_ = new RadioButton(checkColumn_, id, checkableSize, checkableSize, group_);
    checkable_ = radio_;
    radio_->Show();
    FitTitle();
}

// Goes through the group and not through the radio button's own handler, which would send a
// command in addition to the one from OnLButtonDown.
void WTLWidgets::LabelledRadioButton::Activate()
{
    if (group_ != nullptr)
        group_->Select(radio_);
}

// For selection from code: no command is sent, and an already checked button leaves the group
// untouched.
void WTLWidgets::LabelledRadioButton::Select()
{
    if (!radio_->IsChecked() && group_ != nullptr)
        group_->Select(radio_);
}
