/*
 * Flattens what a widget tree or a static text draws into a list of items and publishes that list
 * under the window that draws them. For a tree, a depth-first walk hands visibility, enabled
 * state, scroll shift and clip down by value, so a widget's state reaches its own subtree and not
 * its siblings. A static text has no tree to walk: its items come from the chunks of its finished
 * layout. Both ways end before any work when no one wants the items.
 */
#include "drawn_widgets.h"

#ifndef _WIN32

#include <algorithm>
#include <string>
#include <vector>

#include "widget_description.h"
#include "widgets/control_widget.h"
#include "widgets/object.h"
#include "widgets/scroll_area.h"
#include "widgets/static_text.h"
#include "winsim/drawn_items.h"

namespace {

using WTLWidgets::Object;

// The last part of the widget's class path ("::Object::Label::Button").
std::wstring ClassName(const Object& widget)
{
    const std::wstring& path = widget.GetClassPath();
    const size_t colon = path.rfind(L"::");
    return colon == std::wstring::npos ? path : path.substr(colon + 2);
}

struct Clip {
    int left, top, right, bottom;
};

class Collector {
public:
    std::vector<winsim::DrawnItem> items;

    // `shiftY` is what scroll areas above moved their content by; `clip`
    // the part of the window their views leave visible.
    void Walk(Object& widget, bool visible, bool enabled, int shiftY, Clip clip)
    {
        // A hidden or disabled ancestor counts for the whole subtree. The walk still goes on below
        // a hidden widget, so its descendants are listed, marked as not visible.
        visible = visible && widget.IsVisibleFlag();
        enabled = enabled && widget.IsEnabled();
        if (dynamic_cast<WTLWidgets::ControlWidget*>(&widget) != nullptr)
            return;  // a real child window, in the snapshot as one
        // A widget without a kind adds no item of its own, but its children are still visited.
        const WTLWidgets::WidgetDescription description = WTLWidgets::DescribeWidget(widget);
        if (description.kind != nullptr) {
            // A labelled check box's box may be hidden on its own.
            const bool shown = visible && description.at->IsVisibleFlag();
            // Position and size come from the widget the description points at, the class name
            // from the one being walked; the two can differ.
            Add(*description.at, description.kind, ClassName(widget), description.text, description.id, shown,
                enabled, shiftY, clip);
            // The description already covers the children, which would otherwise be listed a
            // second time.
            if (description.whole)
                return;
        }
        if (auto* area = dynamic_cast<WTLWidgets::ScrollArea*>(&widget); area != nullptr && area->NeedsScrollBar()) {
            // Its content is drawn moved up by the offset, inside its own rectangle.
            const int top = area->GetY() + shiftY;
            // The area itself moves only with the areas above it, so its rectangle is taken before
            // its own offset is subtracted. With a view 60 high at y 0 scrolled by 30, a child at
            // 80 to 100 lands at 50 to 70 and is cut to 50 to 60. Nested areas narrow the clip
            // further.
            clip = Clip{std::max(clip.left, area->GetX()), std::max(clip.top, top),
                        std::min(clip.right, area->GetX() + area->GetCurrentWidth()),
                        std::min(clip.bottom, top + area->GetActualHeight())};
            shiftY -= area->GetScrollOffset();
        }
        for (Object* child : widget.GetChildren())
            Walk(*child, visible, enabled, shiftY, clip);
    }

private:
    void Add(Object& at, const wchar_t* kind, std::wstring className, std::wstring text, int id, bool visible,
             bool enabled, int shiftY, const Clip& clip)
    {
        winsim::DrawnItem item;
        item.kind = kind;
        item.className = std::move(className);
        item.text = std::move(text);
        item.id = id;
        // Only the part a user can see; none at all hides it.
        const int top = at.GetY() + shiftY;
        item.rect = RECT{std::max(clip.left, at.GetX()), std::max(clip.top, top),
                         std::min(clip.right, at.GetX() + at.GetCurrentWidth()),
                         std::min(clip.bottom, top + at.GetActualHeight())};
        item.visible = visible && item.rect.left < item.rect.right && item.rect.top < item.rect.bottom;
        // Cutting a widget that lies outside the clip can leave left beyond right or top beyond
        // bottom, so a hidden item reports its full, uncut rectangle instead.
        if (!item.visible)
            item.rect = RECT{at.GetX(), top, at.GetX() + at.GetCurrentWidth(), top + at.GetActualHeight()};
        item.enabled = enabled;
        items.push_back(std::move(item));
    }
};

}  // namespace

void WTLWidgets::PublishDrawnWidgets(Object& root)
{
    if (!winsim::DrawnItemsWanted())
        return;
    HWND window = root.GetHostWindow();
    if (window == nullptr)
        return;
    Collector collector;
    // Far enough out to cut nothing until a scroll area narrows the clip.
    constexpr int kFar = 1 << 30;
    // The root is the window itself: only what it holds.
    for (Object* child : root.GetChildren())
        collector.Walk(*child, root.IsVisibleFlag(), root.IsEnabled(), 0, Clip{-kFar, -kFar, kFar, kFar});
    winsim::PublishDrawnItems(window, std::move(collector.items));
}

void WTLWidgets::PublishStaticText(const CStaticEx& control)
{
    if (!winsim::DrawnItemsWanted())
        return;
    HWND window = control.GetHandle();
    RECT client{};
    if (window == nullptr || !::GetClientRect(window, &client))
        return;
    std::vector<winsim::DrawnItem> items;
    winsim::DrawnItem text;
    text.kind = L"label";
    text.className = L"CStaticEx";
    text.text = control.GetPlainText();
    text.rect = client;
    text.visible = true;
    text.enabled = ::IsWindowEnabled(window) != FALSE;
    items.push_back(text);
    // Each link once, known by its whole text, reached on its first line.
    const auto& chunks = control.GetChunks();
    // The index moves on inside the body: by one for plain text, past the whole run of chunks for
    // a link.
    for (size_t i = 0; i < chunks.size();) {
        if (chunks[i].link == nullptr) {
            ++i;
            continue;
        }
        winsim::DrawnItem link;
        link.kind = L"link";
        link.className = L"CStaticEx";
        link.rect = RECT{chunks[i].x, chunks[i].y, chunks[i].x + chunks[i].width, chunks[i].y + chunks[i].height};
        const int line = chunks[i].line;
        // Chunks belong together when they share the same link object, so two neighbouring links
        // with objects of their own stay two items.
        const auto* target = chunks[i].link.get();
        for (; i < chunks.size() && chunks[i].link.get() == target; ++i) {
            link.text += chunks[i].text;
            // Text is gathered from all lines, but the rectangle grows only along the first. A
            // link broken after its first word keeps its full text while its rectangle covers that
            // word alone, so the centre does not fall between lines.
            if (chunks[i].line == line) {
                link.rect.right = std::max<LONG>(link.rect.right, chunks[i].x + chunks[i].width);
                link.rect.bottom = std::max<LONG>(link.rect.bottom, chunks[i].y + chunks[i].height);
            }
        }
        // A break or space at the end of the link would otherwise spoil a search by its text.
        while (!link.text.empty() && (link.text.back() == L' ' || link.text.back() == L'\n'))
            link.text.pop_back();
        link.visible = true;
        link.enabled = text.enabled;
        items.push_back(std::move(link));
    }
    winsim::PublishDrawnItems(window, std::move(items));
}

#endif
