/*
 * Lays out child widgets in a column or a row. Callers ask for preferred sizes through GetWidth
 * and GetHeightForWidth, which go through the shared PreferredWidth and PreferredHeight to the
 * direction's own Compute method. Arrange then compares that preferred size with the real one,
 * shares the spare pixels among the expanding children and places each visible child in order. The
 * arranged_ flag ties it together: while set, Arrange does nothing and cached sizes may be used,
 * until InvalidateLayout clears it.
 */
#include "widgets/packer.h"

#include <algorithm>

WTLWidgets::PageObjectPacker::PageObjectPacker(Object* parent) : Object(parent, 0)
{
    AppendClassName(L"PageObjectPacker");
}

WTLWidgets::Object* WTLWidgets::PageObjectPacker::AddSpacer(int width, int height, uint32_t expand)
{
    auto* spacer = new Object(this, 0);
    spacer->SetFixedWidth(width);
    spacer->SetFixedHeight(height);
    spacer->SetExpand(expand);
    // VisibleChildren skips hidden widgets, so an unshown spacer would take no room.
    spacer->Show();
    return spacer;
}

void WTLWidgets::PageObjectPacker::InvalidateLayout()
{
    // The flag and both caches are dropped together before the base class is told, so a size asked
    // for from there on is computed afresh.
    arranged_ = false;
    cachedWidth_ = -1;
    cachedHeight_ = -1;
    Object::InvalidateLayout();
}

int WTLWidgets::PageObjectPacker::PreferredWidth(int (PageObjectPacker::*compute)())
{
    // The order of the tests matters: a hidden packer takes 0 even with a fixed width, and a fixed
    // width beats the children. -1 means "not set" for both the fixed and the cached size.
    if (!IsVisibleInTree())
        return 0;
    if (GetFixedWidth() != -1)
        return GetFixedWidth();
    // The cache counts only while arranged_ is set. Before that each call computes again, so a
    // child that changed during layout is not missed.
    if (arranged_ && cachedWidth_ != -1)
        return cachedWidth_;
    cachedWidth_ = (this->*compute)();
    return cachedWidth_;
}

int WTLWidgets::PageObjectPacker::PreferredHeight(int (PageObjectPacker::*compute)())
{
    if (!IsVisibleInTree())
        return 0;
    if (GetFixedHeight() != -1)
        return GetFixedHeight();
    if (arranged_ && cachedHeight_ != -1)
        return cachedHeight_;
    cachedHeight_ = (this->*compute)();
    return cachedHeight_;
}

std::vector<WTLWidgets::Object*> WTLWidgets::PageObjectPacker::VisibleChildren() const
{
    std::vector<Object*> visible;
    for (Object* child : GetChildren()) {
        if (child->IsVisibleFlag())
            visible.push_back(child);
    }
    return visible;
}

// --- vertical ---

WTLWidgets::ObjectVerticalPacker::ObjectVerticalPacker(Object* parent) : PageObjectPacker(parent)
{
    AppendClassName(L"ObjectVerticalPacker");
}

int WTLWidgets::ObjectVerticalPacker::GetWidth()
{
    // The cast turns a derived member pointer into a base one. Calling it is valid because
    // PreferredWidth applies it to this same object, which is an ObjectVerticalPacker.
    return PreferredWidth(static_cast<int (PageObjectPacker::*)()>(&ObjectVerticalPacker::ComputeWidth));
}

int WTLWidgets::ObjectVerticalPacker::GetHeightForWidth(int)
{
    return PreferredHeight(static_cast<int (PageObjectPacker::*)()>(&ObjectVerticalPacker::ComputeHeight));
}

int WTLWidgets::ObjectVerticalPacker::ComputeWidth()
{
    int widest = 0;
    for (Object* child : VisibleChildren())
        widest = std::max(widest, child->GetWidth());
    return widest + GetHorizontalPadding();
}

int WTLWidgets::ObjectVerticalPacker::ComputeHeight()
{
    // Children are measured for the width the packer has now, not for the width the caller asked
    // about, so set the width before asking for the height.
    const int inner = GetCurrentWidth() - GetHorizontalPadding();
    int sum = 0;
    for (Object* child : VisibleChildren())
        sum += child->GetHeightForWidth(inner);
    return sum + GetPaddingTop() + GetPaddingBottom();
}

void WTLWidgets::ObjectVerticalPacker::Arrange()
{
    if (!IsVisibleInTree() || arranged_)
        return;
    // Clamped at 0, so children taller than the packer run over its end instead of being shrunk.
    const int spare = std::max(0, GetActualHeight() - GetHeightForWidth(GetCurrentWidth()));
    const int inner = GetCurrentWidth() - GetPaddingRight() - GetPaddingLeft();
    const int x = GetX() + GetPaddingLeft();
    int y = GetY() + GetPaddingTop();
    const std::vector<Object*> children = VisibleChildren();
    const auto expanding = std::count_if(children.begin(), children.end(),
                                         [](Object* child) { return (child->GetExpand() & kExpandHeight) != 0; });
    for (Object* child : children) {
        int height = child->GetHeightForWidth(inner);
        if ((child->GetExpand() & kExpandHeight) != 0)
            height += spare / static_cast<int>(expanding);
        child->SetPosition(x, y);
        if (child->GetCurrentWidth() <= 0)
            child->SetWidth(inner);
        child->SetHeight(height);
        child->Arrange();
        y += height;
    }
    // Set last, because placing children invalidates the layout up to this packer and would clear
    // the flag again.
    arranged_ = true;
}

// --- horizontal ---

WTLWidgets::ObjectHorizontalPacker::ObjectHorizontalPacker(Object* parent) : PageObjectPacker(parent)
{
    AppendClassName(L"ObjectHorizontalPacker");
}

int WTLWidgets::ObjectHorizontalPacker::GetWidth()
{
    return PreferredWidth(static_cast<int (PageObjectPacker::*)()>(&ObjectHorizontalPacker::ComputeWidth));
}

int WTLWidgets::ObjectHorizontalPacker::GetHeightForWidth(int)
{
    return PreferredHeight(static_cast<int (PageObjectPacker::*)()>(&ObjectHorizontalPacker::ComputeHeight));
}

int WTLWidgets::ObjectHorizontalPacker::ComputeWidth()
{
    int sum = 0;
    for (Object* child : VisibleChildren())
        sum += child->GetWidth();
    return sum + GetHorizontalPadding();
}

int WTLWidgets::ObjectHorizontalPacker::ComputeHeight()
{
    int tallest = 0;
    // Each child is measured at its own preferred width, before any spare width is shared out.
    for (Object* child : VisibleChildren())
        tallest = std::max(tallest, child->GetHeightForWidth(child->GetWidth()));
    return tallest + GetPaddingTop() + GetPaddingBottom();
}

void WTLWidgets::ObjectHorizontalPacker::Arrange()
{
    if (!IsVisibleInTree() || arranged_)
        return;
    const int spare = std::max(0, GetCurrentWidth() - GetWidth());
    int x = GetX() + GetPaddingLeft();
    const int y = GetY() + GetPaddingTop();
    const int inner = GetActualHeight() - GetPaddingBottom() - GetPaddingTop();
    const std::vector<Object*> children = VisibleChildren();
    const auto expanding = std::count_if(children.begin(), children.end(),
                                         [](Object* child) { return (child->GetExpand() & kExpandWidth) != 0; });
    for (Object* child : children) {
        int width = child->GetWidth();
        if ((child->GetExpand() & kExpandWidth) != 0)
            width += spare / static_cast<int>(expanding);
        child->SetPosition(x, y);
        child->SetWidth(width);
        // Each visible child gets the full inner height, even one with a fixed height; only the
        // width depends on the expand bit.
        child->SetHeight(inner);
        child->Arrange();
        x += width;
    }
    arranged_ = true;
}
