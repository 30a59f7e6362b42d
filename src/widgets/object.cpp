/*
 * Implements the base of a widget tree in which a parent owns its children and passes painting,
 * mouse input and visibility changes down to them. Commands, repaints, capture and layout changes
 * climb from parent to parent until an override deals with them. The tree belongs to one thread; a
 * show or hide asked for from another is recorded in an atomic word and carried out later by
 * ApplyDeferredUpdates. Widgets that take the keyboard focus get a child window of no size, whose
 * procedure turns focus and key messages into widget calls. Those windows can be made only once a
 * host window exists.
 */
#include "widgets/object.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "drawn_widgets.h"
#include "foundation/strings.h"
#include "widget_description.h"
#include "widgets/focus_helper_description.h"

namespace {

using Gdiplus::ARGB;

// Stays 0 until the first widget without a parent is made; that widget's thread is then kept for
// the rest of the process.
std::atomic<DWORD> g_uiThread{0};

// The default-object bit is stored together with the click mode, so it must come off before the
// mode is compared with ==.
uint32_t BaseClickMode(uint32_t mode)
{
    return mode & ~static_cast<uint32_t>(WTLWidgets::kClickDefaultObject);
}

// WM_GETTEXTLENGTH and WM_GETTEXT answered with `text`.
LRESULT AnswerText(const std::wstring& text, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_GETTEXTLENGTH)
        return static_cast<LRESULT>(text.size());
    auto* buffer = reinterpret_cast<wchar_t*>(lParam);
    // With no room for even the terminator nothing is written.
    if (buffer == nullptr || wParam == 0)
        return 0;
    // wParam counts the terminator too. "Cancel" asked for with wParam 4 gives "Can" and the
    // length 3.
    const size_t length = std::min<size_t>(text.size(), wParam - 1);
    text.copy(buffer, length);
    buffer[length] = L'\0';
    return static_cast<LRESULT>(length);
}

#ifdef _WIN32
// The message number is handed out at run time, so it cannot be a case label; the window procedure
// compares it in its default branch.
UINT DescribeMessage()
{
    static const UINT message = ::RegisterWindowMessageW(WTLWidgets::kFocusHelperDescribeMessage);
    return message;
}

// The answers of focus_helper_description.h.
LRESULT Describe(WTLWidgets::Object& widget, WPARAM question)
{
    const WTLWidgets::WidgetDescription description = WTLWidgets::DescribeWidget(widget);
    // The description names the widget whose place is to be reported, so the coordinates are read
    // from there and not from the widget asked.
    WTLWidgets::Object& at = *description.at;
    // Two coordinates share one answer, x in the low word and y in the high one. Going through
    // short keeps negative values: -5 becomes 0xFFFB and reads as -5 again when taken as signed.
    // Values outside -32768 to 32767 do not fit.
    const auto pack = [](int low, int high) {
        return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(static_cast<short>(low)),
                                             static_cast<WORD>(static_cast<short>(high))));
    };
    switch (question) {
    case WTLWidgets::kDescribeTopLeft:
        return pack(at.GetX(), at.GetY());
    case WTLWidgets::kDescribeBottomRight:
        return pack(at.GetX() + at.GetCurrentWidth(), at.GetY() + at.GetActualHeight());
    case WTLWidgets::kDescribeKind:
        // The answer is an index into kFocusHelperKinds. The search starts at 1 because 0 is the
        // answer for a widget of no listed kind.
        if (description.kind != nullptr)
            for (size_t i = 1; i < std::size(WTLWidgets::kFocusHelperKinds); ++i)
                if (std::wstring_view(WTLWidgets::kFocusHelperKinds[i]) == description.kind)
                    return static_cast<LRESULT>(i);
        return 0;
    case WTLWidgets::kDescribeId:
        return static_cast<LRESULT>(description.id);
    default:
        return 0;
    }
}
#endif

// The widget pointer is null for messages sent while the window is being created and after
// DestroyFocusWindow has cleared it, so each use of it is guarded.
LRESULT CALLBACK FocusHelperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* widget = reinterpret_cast<WTLWidgets::Object*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_SETFOCUS:
        if (widget != nullptr)
            widget->OnFocusIn();
        return 0;
    case WM_KILLFOCUS:
        if (widget != nullptr)
            widget->OnFocusOut();
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTCHARS;
    case WM_GETTEXTLENGTH:
    case WM_GETTEXT:
        // The widget's text, as a user reads it (the helper has none of its own).
        if (widget != nullptr)
            return AnswerText(WTLWidgets::DescribeWidget(*widget).text, message, wParam, lParam);
        break;
    case WM_KEYDOWN:
        // Enter and Space both activate the widget, and both are consumed here even when no widget
        // is attached any more.
        if (wParam == VK_RETURN || wParam == VK_SPACE) {
            if (widget != nullptr)
                widget->OnActivateKey();
            return 0;
        }
        break;
    default:
#ifdef _WIN32
        if (widget != nullptr && message == DescribeMessage())
            return Describe(*widget, wParam);
#endif
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// The focus helpers' class, registered once per process.
bool RegisterFocusHelperClass(HINSTANCE module)
{
    // The static's initialiser runs once, with the first caller's module, and its result is kept,
    // failure included. A class that already exists counts as registered.
    static const bool registered = [module] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_OWNDC | CS_SAVEBITS;
        windowClass.lpfnWndProc = &FocusHelperProc;
        windowClass.hInstance = module;
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hIcon = ::LoadIconW(module, MAKEINTRESOURCEW(1));
        windowClass.hIconSm = static_cast<HICON>(
            ::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED));
        windowClass.lpszClassName = WTLWidgets::kFocusHelperClass;
        return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

}  // namespace

// False on every thread until the first root has been made, since no thread has the id 0.
bool WTLWidgets::IsUiThread()
{
    return g_uiThread.load() == ::GetCurrentThreadId();
}

// Puts the new widget at the end of its parent's children, which makes the parent its owner. A
// widget without a parent instead claims the calling thread as the UI thread, if none has been
// claimed yet.
WTLWidgets::Object::Object(Object* parent, uint32_t windowKind) : parent_(parent), windowKind_(windowKind)
{
    if (parent_ != nullptr) {
        // The check comes before the list is touched, because the list has no lock of its own.
        parent_->CheckOwnerThread("adding a child");
        parent_->children_.push_back(this);
    } else {
        DWORD none = 0;
        // Succeeds only while the stored id is 0, so later roots, even on other threads, leave it
        // as it is.
        g_uiThread.compare_exchange_strong(none, ::GetCurrentThreadId());
    }
    // The generic format is an object that GDI+ shares, so the widget aligns a copy of its own.
    if (const Gdiplus::StringFormat* generic = Gdiplus::StringFormat::GenericTypographic(); generic != nullptr)
        stringFormat_.reset(generic->Clone());
    if (stringFormat_ != nullptr) {
        stringFormat_->SetAlignment(Gdiplus::StringAlignmentNear);
        stringFormat_->SetLineAlignment(Gdiplus::StringAlignmentCenter);
    }
    imageAttributes_ = std::make_unique<Gdiplus::ImageAttributes>();
    BuildFont();
}

// The derived parts are already gone here, so virtual calls run Object's own versions, and the
// capture is looked up and released through the parent chain. The children go before the widget
// leaves its parent's list, and the windows go last.
WTLWidgets::Object::~Object()
{
    CheckOwnerThread("deleting the widget");
    // A holder of the capture that goes away must not stay behind in the
    // root as a dangling holder.
    if (Object* holder = GetCapturedObject(); holder != nullptr && (holder == this || IsAncestorOf(holder)))
        ReleaseMouse(holder);
    font_.reset();
    // Each child takes itself out of this list in its own destructor, so the loop deletes the
    // first one until none is left. A loop with an iterator would be invalidated by that.
    while (!children_.empty())
        delete children_.front();
    if (parent_ != nullptr) {
        parent_->InvalidateLayout();
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    DestroyNativeWindow();
    DestroyFocusWindow();
}

// --- tree ---

std::vector<WTLWidgets::Object*> WTLWidgets::Object::GetChildren() const
{
    // Hands out a copy, so a caller can go through it while children are added or removed; the
    // pointers in it still die with their widgets.
    CheckOwnerThread("GetChildren");
    return children_;
}

// The walk starts at the parent, so a widget is not its own ancestor; null has none.
bool WTLWidgets::Object::IsAncestorOf(const Object* widget) const
{
    for (const Object* up = widget != nullptr ? widget->parent_ : nullptr; up != nullptr; up = up->parent_) {
        if (up == this)
            return true;
    }
    return false;
}

// Searches depth first, a widget before its children. A hidden or disabled widget closes off its
// whole subtree, so a default button on a hidden page is not found.
WTLWidgets::Object* WTLWidgets::Object::FindDefaultObject()
{
    if (!IsVisibleFlag() || !IsEnabled())
        return nullptr;
    if ((clickMode_ & kClickDefaultObject) != 0)
        return this;
    for (Object* child : children_) {
        if (Object* found = child->FindDefaultObject())
            return found;
    }
    return nullptr;
}

// Starts with the widget itself, so a host finds itself; null means the tree has no host.
WTLWidgets::Object* WTLWidgets::Object::FindHost()
{
    for (Object* widget = this; widget != nullptr; widget = widget->parent_) {
        if (widget->IsHost())
            return widget;
    }
    return nullptr;
}

// Joins in the deferred bits, so a caller also sees a show or hide that is still waiting.
uint32_t WTLWidgets::Object::GetFlags() const
{
    return flags_ | deferred_.load();
}

// One hidden ancestor is enough to hide the widget, although its own flag stays set and counts
// again once the ancestor is shown.
bool WTLWidgets::Object::IsVisibleInTree() const
{
    CheckOwnerThread("IsVisibleInTree");
    for (const Object* widget = this; widget != nullptr; widget = widget->parent_) {
        if (!widget->IsVisibleFlag())
            return false;
    }
    return true;
}

bool WTLWidgets::Object::IsEnabledInTree() const
{
    CheckOwnerThread("IsEnabledInTree");
    for (const Object* widget = this; widget != nullptr; widget = widget->parent_) {
        if (!widget->IsEnabled())
            return false;
    }
    return true;
}

// The nearest widget on the way up that has an owner thread decides. An owner of 0 means none was
// set, and if the whole chain has none the UI thread counts.
bool WTLWidgets::Object::IsOnOwnerThread() const
{
    for (const Object* widget = this; widget != nullptr; widget = widget->parent_) {
        if (const DWORD owner = widget->ownerThread_.load(); owner != 0)
            return owner == ::GetCurrentThreadId();
    }
    return IsUiThread();
}

// Makes the same walk as IsOnOwnerThread, so the two must change together.
DWORD WTLWidgets::Object::OwnerThreadId() const
{
    for (const Object* widget = this; widget != nullptr; widget = widget->parent_) {
        if (const DWORD owner = widget->ownerThread_.load(); owner != 0)
            return owner;
    }
    return g_uiThread.load();
}

std::string WTLWidgets::Object::ThreadCheckName() const
{
    return Core::ConvertToUtf8(classPath_);
}

// Marks the way up to the root, because ApplyDeferredUpdates enters only children that carry the
// mark. The words are atomic, as another thread may be the one that marks them.
void WTLWidgets::Object::MarkDeferredUpdate(bool pending)
{
    for (Object* widget = this; widget != nullptr; widget = widget->parent_) {
        if (pending)
            widget->deferred_.fetch_or(kFlagDeferredPending);
        else
            widget->deferred_.fetch_and(~static_cast<uint32_t>(kFlagDeferredPending));
    }
}

// Builds up a path such as ::Object::Label::Button, one name for each call.
void WTLWidgets::Object::AppendClassName(const wchar_t* name)
{
    classPath_ += L"::";
    classPath_ += name;
}

// --- virtual operations ---

void WTLWidgets::Object::ReloadTexts()
{
    CheckOwnerThread("ReloadTexts");
    // The size is read again on each turn and the children are taken by index, so a child added
    // during a call does not invalidate the loop. The other walks over children here do the same.
    for (size_t i = 0; i < children_.size(); ++i)
        children_[i]->ReloadTexts();
}

// On the owner thread the change happens at once: windows, flag, layout, repaint. From any other
// thread it becomes a request that the owner thread picks up through ApplyDeferredUpdates.
void WTLWidgets::Object::SetVisible(bool show)
{
    if (!IsOnOwnerThread()) {
        // Another thread only records the request; the latest one replaces
        // any earlier one still waiting.
        const uint32_t request = kFlagDeferredPending | (show ? kFlagDeferredShow : kFlagDeferredHide);
        uint32_t old = deferred_.load();
        // Replaces both request bits in one atomic step. If another thread changes the word in
        // between, the exchange fails, loads the new value into old and tries again, so other bits
        // are not lost.
        while (!deferred_.compare_exchange_weak(old, (old & ~(kFlagDeferredShow | kFlagDeferredHide)) | request)) {
        }
        // The ancestors are marked before the post, so that the owner thread finds a marked way
        // down however soon it runs.
        if (parent_ != nullptr)
            parent_->MarkDeferredUpdate(true);
        PostDeferredUpdate();
        return;
    }
    // Comes before the check for no change: a widget whose flag was already set before there was a
    // host window still gets its windows here.
    CreateNativeWindows();
    if (IsVisibleFlag() == show)
        return;
    InvalidateLayout();
    const uint32_t before = flags_;
    // Hiding also clears the hover and pressed flags, so the widget does not come back in a look
    // that no mouse event would undo.
    if (show)
        flags_ |= kFlagVisible;
    else
        flags_ &= ~static_cast<uint32_t>(kFlagVisible | kFlagHovered | kFlagPressed);
    OnLayoutChanged();
    if (IsVisibleInTree() && flags_ != before)
        RequestRepaint();
    if (show)
        ShowNativeWindows();
    else
        HideNativeWindows();
}

// Changes the flag of this widget only. The children keep theirs, and the native windows are then
// set by the state of the whole chain.
void WTLWidgets::Object::SetEnabled(bool enabled)
{
    CheckOwnerThread("SetEnabled");
    if (enabled)
        flags_ |= kFlagEnabled;
    else
        flags_ &= ~static_cast<uint32_t>(kFlagEnabled);
    if (enabled)
        EnableNativeWindows();
    else
        DisableNativeWindows();
}

bool WTLWidgets::Object::IsEnabled() const
{
    return (flags_ & kFlagEnabled) != 0;
}

void WTLWidgets::Object::SetHovered(bool hovered)
{
    CheckOwnerThread("SetHovered");
    if (IsHovered() == hovered)
        return;
    if (hovered)
        flags_ |= kFlagHovered;
    else
        flags_ &= ~static_cast<uint32_t>(kFlagHovered);
    // Covers the looks known from these two flags; a hover image or a differing text colour is
    // seen to by InvalidateForHoverLook, which the mouse handlers call after this.
    if (fillHoverBackground_ || hoverTextColorSet_)
        Invalidate();
}

bool WTLWidgets::Object::IsHovered() const
{
    return (flags_ & kFlagHovered) != 0;
}

// Sets the flag without a repaint; the mouse handlers ask HasPressedStyle and repaint only if the
// press can be seen.
void WTLWidgets::Object::SetPressed(bool pressed)
{
    CheckOwnerThread("SetPressed");
    if (pressed)
        flags_ |= kFlagPressed;
    else
        flags_ &= ~static_cast<uint32_t>(kFlagPressed);
}

bool WTLWidgets::Object::IsPressed() const
{
    return (flags_ & kFlagPressed) != 0;
}

// The flag is changed before the Windows focus is moved, because SetFocus sends WM_SETFOCUS at
// once and that calls OnFocusIn inside this method.
void WTLWidgets::Object::SetFocused(bool focused)
{
    CheckOwnerThread("SetFocused");
    if (IsFocused() == focused)
        return;
    if (focused)
        flags_ |= kFlagFocused;
    else
        flags_ &= ~static_cast<uint32_t>(kFlagFocused);
    Invalidate();
    // Only a tab stop that has its window moves the keyboard focus; any other widget just changes
    // its look.
    if (focusWindow_ != nullptr && focusMode_ == kFocusTabStop) {
        if (focused)
            ::SetFocus(focusWindow_);
        else
            ReturnFocus();
    }
}

bool WTLWidgets::Object::IsFocused() const
{
    return (flags_ & kFlagFocused) != 0;
}

bool WTLWidgets::Object::CanTakeFocus() const
{
    return IsVisibleInTree() && IsEnabledInTree() && focusMode_ == kFocusTabStop;
}

void WTLWidgets::Object::SetFocusMode(uint32_t mode)
{
    CheckOwnerThread("SetFocusMode");
    // Before the windows exist the mode is merely stored, and CreateFocusWindow reads it when
    // their time comes.
    focusMode_ = mode;
    if (!nativeWindowsCreated_)
        return;
    // A window made for the old mode has the old tab-stop style.
    DestroyFocusWindow();
    if (mode != kFocusNone)
        CreateFocusWindow();
}

// Climbs to the top, where a root that holds a window can override it; without such an override
// nothing happens.
void WTLWidgets::Object::ReturnFocus()
{
    if (parent_ != nullptr)
        parent_->ReturnFocus();
}

// Passes on the widget that was first asked for, not the one that forwards, so a scrolling
// ancestor learns what to bring into view.
void WTLWidgets::Object::EnsureVisible(Object* widget)
{
    if (parent_ != nullptr)
        parent_->EnsureVisible(widget);
}

// The holder is kept by an override further up; a tree without one has no captured widget.
WTLWidgets::Object* WTLWidgets::Object::GetCapturedObject()
{
    return parent_ != nullptr ? parent_->GetCapturedObject() : nullptr;
}

HWND WTLWidgets::Object::GetHostWindow()
{
    return parent_ != nullptr ? parent_->GetHostWindow() : nullptr;
}

bool WTLWidgets::Object::IsHost() const
{
    return false;
}

HWND WTLWidgets::Object::GetNearestNativeWindow()
{
    if (mirrorWindow_ != nullptr)
        return mirrorWindow_;
    return parent_ != nullptr ? parent_->GetNearestNativeWindow() : nullptr;
}

HWND WTLWidgets::Object::GetNativeWindow() const
{
    return mirrorWindow_;
}

void WTLWidgets::Object::Show()
{
    SetVisible(true);
}

void WTLWidgets::Object::Hide()
{
    SetVisible(false);
}

// Goes through the parent's Invalidate rather than its RequestRepaint, so visibility and
// suspension are looked at again on every level. One suspended ancestor is enough to stop the
// request.
void WTLWidgets::Object::RequestRepaint()
{
    if (!updatesSuspended_ && parent_ != nullptr)
        parent_->Invalidate();
}

void WTLWidgets::Object::Invalidate()
{
    if (IsVisibleInTree())
        RequestRepaint();
}

void WTLWidgets::Object::PostDeferredUpdate()
{
    if (parent_ != nullptr)
        parent_->PostDeferredUpdate();
}

// Only the step from suspended to running does any work. The layout is invalidated while the
// widget still counts as suspended, and the native windows are moved after it no longer does.
void WTLWidgets::Object::SetUpdatesSuspended(bool suspended)
{
    const bool resuming = updatesSuspended_ && !suspended;
    if (resuming)
        InvalidateLayout();
    updatesSuspended_ = suspended;
    if (resuming)
        RepositionNativeWindows();
}

bool WTLWidgets::Object::AreUpdatesSuspended() const
{
    if (updatesSuspended_)
        return true;
    return parent_ != nullptr && parent_->AreUpdatesSuspended();
}

// Paints from back to front: background, hover background, normal or hover image, state image,
// icon, animation frame, text and then the children. Later children cover earlier ones.
void WTLWidgets::Object::Paint(Gdiplus::Graphics& graphics)
{
    CheckOwnerThread("Paint");
    if (!IsVisibleInTree())
        return;
    const int height = GetActualHeight();
    // Keyboard focus gets the same look as the mouse, so a focused widget is drawn as if hovered.
    const bool hoverLook = IsHovered() || IsFocused();
    if (fillBackground_) {
        Gdiplus::SolidBrush brush{Gdiplus::Color(background_)};
        graphics.FillRectangle(&brush, x_, y_, width_, height);
    }
    if (hoverLook && fillHoverBackground_) {
        Gdiplus::SolidBrush brush{Gdiplus::Color(hoverBackground_)};
        graphics.FillRectangle(&brush, x_, y_, width_, height);
    }
    // Draws the image from the widget's top left corner without fitting it to the widget's size,
    // while the next helper stretches it over the whole rectangle.
    const auto natural = [&](Gdiplus::Image* image) {
        graphics.DrawImage(image, x_, y_, 0, 0, static_cast<INT>(image->GetWidth()),
                           static_cast<INT>(image->GetHeight()), Gdiplus::UnitPixel);
    };
    const auto stretched = [&](Gdiplus::Image* image, Gdiplus::ImageAttributes* attributes) {
        graphics.DrawImage(image, Gdiplus::Rect(x_, y_, width_, height), 0, 0, static_cast<INT>(image->GetWidth()),
                           static_cast<INT>(image->GetHeight()), Gdiplus::UnitPixel, attributes);
    };
    Gdiplus::Image* image = GetImage(kImageNormal);
    // The hover image takes the place of the normal one, unlike the hover background, which is
    // painted over the plain one.
    if (Gdiplus::Image* hover = GetImage(kImageHover); hoverLook && hover != nullptr)
        image = hover;
    if (image != nullptr)
        natural(image);
    if (Gdiplus::Image* state = GetStateImage())
        stretched(state, imageAttributes_.get());
    if (Gdiplus::Image* icon = GetImage(kImageIcon))
        natural(icon);
    if (Gdiplus::Image* frame = GetCurrentFrame())
        stretched(frame, nullptr);
    if (!text_.empty()) {
        Gdiplus::SolidBrush brush{Gdiplus::Color(GetStateTextColor())};
        graphics.DrawString(text_.c_str(), -1, font_.get(), TextLayoutRect(), stringFormat_.get(), &brush);
    }
    for (size_t i = 0; i < children_.size(); ++i)
        children_[i]->Paint(graphics);
#ifndef _WIN32
    // What the window now shows, for tests that look at it from outside.
    if (IsHost())
        PublishDrawnWidgets(*this);
#endif
}

void WTLWidgets::Object::AdvanceAnimation()
{
    if (!IsVisibleInTree())
        return;
    // The index wraps: with three frames it runs 0, 1, 2, 0. A hidden widget returns above, so its
    // whole subtree stands still and goes on from the same frame later.
    if (!frames_.empty()) {
        frame_ = (frame_ + 1) % frames_.size();
        Invalidate();
    }
    for (size_t i = 0; i < children_.size(); ++i)
        children_[i]->AdvanceAnimation();
}

// Keeps no holder itself; the request climbs until an override takes it.
void WTLWidgets::Object::CaptureMouse(Object* widget)
{
    if (parent_ != nullptr)
        parent_->CaptureMouse(widget);
}

void WTLWidgets::Object::ReleaseMouse(Object* widget)
{
    if (parent_ != nullptr)
        parent_->ReleaseMouse(widget);
}

void WTLWidgets::Object::SetText(const std::wstring& text)
{
    CheckOwnerThread("SetText");
    // An unchanged text costs neither a layout nor a repaint.
    if (text == text_)
        return;
    text_ = text;
    if (mirrorWindow_ != nullptr)
        ::SetWindowTextW(mirrorWindow_, text_.c_str());
    InvalidateLayout();
    Invalidate();
}

std::wstring WTLWidgets::Object::GetText() const
{
    CheckOwnerThread("GetText");
    return text_;
}

// -1 stands for "not fixed", so 0 is a valid fixed width.
int WTLWidgets::Object::GetWidth()
{
    return fixedWidth_ != -1 ? fixedWidth_ : width_;
}

// The width is ignored because a plain widget does not wrap; a widget whose height follows from
// its width has to override this.
int WTLWidgets::Object::GetHeightForWidth(int)
{
    return fixedHeight_ != -1 ? fixedHeight_ : GetActualHeight();
}

void WTLWidgets::Object::Arrange() {}

void WTLWidgets::Object::OnLayoutChanged()
{
    if (parent_ != nullptr)
        parent_->OnLayoutChanged();
}

void WTLWidgets::Object::SetScrollOffset(int dx, int dy)
{
    for (size_t i = 0; i < children_.size(); ++i)
        children_[i]->SetScrollOffset(dx, dy);
}

void WTLWidgets::Object::SetClipObject(Object* clip)
{
    clipObject_ = clip;
}

void WTLWidgets::Object::BroadcastCommand(int notificationCode, int controlId)
{
    for (size_t i = 0; i < children_.size(); ++i)
        children_[i]->BroadcastCommand(notificationCode, controlId);
}

// The mouse handlers pass children the same point they were given, so positions are not relative
// to the parent. Moving a widget therefore leaves its children where they are until they are
// placed again.
void WTLWidgets::Object::SetPosition(int x, int y)
{
    CheckOwnerThread("SetPosition");
    x_ = x;
    y_ = y;
    InvalidateLayout();
}

void WTLWidgets::Object::SetWidth(int width)
{
    CheckOwnerThread("SetWidth");
    // Setting the same width again stops here, which also keeps a layout that repeats its result
    // from setting off another one.
    if (width == width_)
        return;
    // The new value is stored first, since both calls below may read it.
    width_ = width;
    InvalidateLayout();
    Arrange();
}

void WTLWidgets::Object::SetHeight(int height)
{
    CheckOwnerThread("SetHeight");
    if (height == height_)
        return;
    height_ = height;
    InvalidateLayout();
    Arrange();
}

int WTLWidgets::Object::GetActualHeight()
{
    return height_;
}

// Passing -1 lifts the fixing. The current width is left alone; only the answer of GetWidth
// changes.
void WTLWidgets::Object::SetFixedWidth(int width)
{
    if (width == fixedWidth_)
        return;
    fixedWidth_ = width;
    InvalidateLayout();
    Arrange();
}

void WTLWidgets::Object::SetFixedHeight(int height)
{
    if (height == fixedHeight_)
        return;
    fixedHeight_ = height;
    InvalidateLayout();
    Arrange();
}

void WTLWidgets::Object::SetFixedSize(int width, int height)
{
    CheckOwnerThread("SetFixedSize");
    // All four values must match: a widget may have the right current size without being fixed to
    // it.
    if (width_ == width && height_ == height && fixedWidth_ == width && fixedHeight_ == height)
        return;
    // Sets both dimensions before the one Arrange, so that no layout sees the new width with the
    // old height.
    width_ = fixedWidth_ = width;
    height_ = fixedHeight_ = height;
    InvalidateLayout();
    Arrange();
}

// Gives the four states one colour, after which the text no longer counts as a hover or pressed
// look. It overwrites an earlier SetHoverTextColor, so that has to be called afterwards.
void WTLWidgets::Object::SetTextColor(ARGB color)
{
    CheckOwnerThread("SetTextColor");
    textNormal_ = textHover_ = textPressed_ = textDisabled_ = color;
}

void WTLWidgets::Object::SetTextColorRgb(BYTE red, BYTE green, BYTE blue)
{
    // The colour is made opaque: 0xD9, 0x2C, 0x33 gives 0xFFD92C33.
    SetTextColor(0xFF000000u | static_cast<ARGB>(red) << 16 | static_cast<ARGB>(green) << 8 | blue);
}

void WTLWidgets::Object::SetBackgroundColor(ARGB color)
{
    CheckOwnerThread("SetBackgroundColor");
    // A separate flag turns the fill on, because no colour value is set aside to mean "none".
    fillBackground_ = true;
    background_ = color;
    Invalidate();
}

ARGB WTLWidgets::Object::GetBackgroundColor() const
{
    return background_;
}

void WTLWidgets::Object::SetHoverBackgroundColor(ARGB color)
{
    fillHoverBackground_ = true;
    hoverBackground_ = color;
    Invalidate();
}

ARGB WTLWidgets::Object::GetHoverBackgroundColor() const
{
    return hoverBackground_;
}

// Runs the waiting request of this widget first and then goes down the marked paths only.
void WTLWidgets::Object::ApplyDeferredUpdates()
{
    // The pending mark is taken before the work: a request that another
    // thread makes meanwhile marks it again and posts once more.
    const uint32_t taken = deferred_.exchange(0);
    if ((taken & kFlagDeferredPending) == 0)
        return;
    if ((taken & (kFlagDeferredShow | kFlagDeferredHide)) != 0) {
        if (!IsOnOwnerThread()) {
            deferred_.fetch_or(kFlagDeferredPending);
            return;
        }
        // At most one of the two bits is set, since a new request removes the other, so testing
        // for show is enough.
        SetVisible((taken & kFlagDeferredShow) != 0);
    }
    // Reads the marks after this widget's own change; children without one are skipped together
    // with their subtrees.
    for (size_t i = 0; i < children_.size(); ++i) {
        if ((children_[i]->deferred_.load() & kFlagDeferredPending) != 0)
            children_[i]->ApplyDeferredUpdates();
    }
}

void WTLWidgets::Object::OnMouseMove(int x, int y, UINT keys)
{
    CheckOwnerThread("OnMouseMove");
    if (!IsVisibleInTree())
        return;
    // The flag changes on the first move inside only, so further moves cost no repaint here.
    if (!IsHovered()) {
        SetHovered(true);
        InvalidateForHoverLook();
    }
    // Each move also tells the children that are not under the point that the mouse has left. That
    // is how the hover passes from one sibling to the next without a separate message.
    for (size_t i = 0; i < children_.size(); ++i) {
        Object* child = children_[i];
        if (child->HitTest(x, y))
            child->OnMouseMove(x, y, keys);
        else
            child->OnMouseLeave();
    }
}

void WTLWidgets::Object::OnMouseWheel(int x, int y, WPARAM wParam, LPARAM lParam)
{
    if (!IsVisibleInTree())
        return;
    // Overlapping children that both lie under the point both get the wheel.
    for (size_t i = 0; i < children_.size(); ++i) {
        if (children_[i]->HitTest(x, y))
            children_[i]->OnMouseWheel(x, y, wParam, lParam);
    }
}

void WTLWidgets::Object::OnMouseLeave()
{
    if (!IsVisibleInTree())
        return;
    if (IsHovered()) {
        SetHovered(false);
        InvalidateForHoverLook();
    }
    for (size_t i = 0; i < children_.size(); ++i)
        children_[i]->OnMouseLeave();
}

// Only the looks that differ under the mouse ask for a repaint, so moving over plain widgets
// paints nothing.
void WTLWidgets::Object::InvalidateForHoverLook()
{
    if (GetImage(kImageStateHover) != nullptr || GetImage(kImageHover) != nullptr || textNormal_ != textHover_)
        Invalidate();
}

// Answers the id of the widget that took the press, or 0. The children are asked first, and the
// first one under the point that answers an id ends the search.
int WTLWidgets::Object::OnLButtonDown(int x, int y, int flag)
{
    CheckOwnerThread("OnLButtonDown");
    // A delegate takes the press over completely: focus, pressed state and capture here are
    // skipped.
    if (mouseDelegate_ != nullptr)
        return mouseDelegate_->OnLButtonDown(x, y, flag);
    if (!IsVisibleInTree())
        return 0;
    for (size_t i = 0; i < children_.size(); ++i) {
        Object* child = children_[i];
        if (child->HitTest(x, y)) {
            // A child without an id answers 0, so the press goes on to its siblings and then to
            // this widget. That is how a press on an icon becomes its button's.
            if (const int id = child->OnLButtonDown(x, y, flag); id != 0)
                return id;
        }
    }
    if (focusMode_ == kFocusTabStop)
        SetFocused(true);
    // A widget that clicks on press sends its command now and is never marked pressed here. The
    // others capture the mouse and wait for OnLButtonUp, but only when flag is 0.
    if (BaseClickMode(clickMode_) == kClickOnPress) {
        if (id_ != 0)
            DispatchCommand(id_, flag);
    } else if (flag == 0) {
        SetPressed(true);
        if (HasPressedStyle())
            Invalidate();
        CaptureMouse(this);
    }
    return HitTest(x, y) ? id_ : 0;
}

int WTLWidgets::Object::OnLButtonUp(int x, int y)
{
    CheckOwnerThread("OnLButtonUp");
    if (mouseDelegate_ != nullptr)
        return mouseDelegate_->OnLButtonUp(x, y);
    // Must be worked out before ReleaseMouse, which ends the capture it asks about. For the widget
    // that holds the capture a release anywhere counts as inside.
    const bool inside = GetCapturedObject() == this || HitTest(x, y);
    ReleaseMouse(this);
    if (!IsVisibleInTree())
        return 0;
    // The pressed flag ties the release to an earlier press on the same widget. It is cleared
    // before the command goes out, so a handler finds the widget released.
    if (IsPressed()) {
        SetPressed(false);
        if (HasPressedStyle())
            Invalidate();
        // The handler runs inside this call and the children are read afterwards, so it must not
        // delete this widget directly.
        if (BaseClickMode(clickMode_) != kClickOnPress && inside && id_ != 0)
            DispatchCommand(id_, 0);
    }
    // The children are not hit tested, so that one pressed earlier can let go even when the mouse
    // has moved off it.
    for (size_t i = 0; i < children_.size(); ++i) {
        if (const int id = children_[i]->OnLButtonUp(x, y); id != 0)
            return id;
    }
    return inside ? id_ : 0;
}

void WTLWidgets::Object::OnMouseCaptured() {}

void WTLWidgets::Object::OnMouseCaptureLost() {}

// Takes the command from the visibility of the whole chain and not from its own name, so after a
// hide it hides. A child with its own flag cleared stays hidden when its parent is shown.
void WTLWidgets::Object::ShowNativeWindows()
{
    CreateNativeWindows();
    const int command = IsVisibleInTree() ? SW_SHOW : SW_HIDE;
    if (mirrorWindow_ != nullptr)
        ::ShowWindow(mirrorWindow_, command);
    if (focusWindow_ != nullptr)
        ::ShowWindow(focusWindow_, command);
    for (size_t i = 0; i < children_.size(); ++i)
        children_[i]->ShowNativeWindows();
}

void WTLWidgets::Object::HideNativeWindows()
{
    // The flag has been cleared by now, so the same walk comes out as SW_HIDE.
    ShowNativeWindows();
}

// Like the showing above, this reads the state of the whole chain, so one method serves for
// enabling and disabling: a child under a disabled parent stays disabled.
void WTLWidgets::Object::EnableNativeWindows()
{
    const BOOL enabled = IsEnabledInTree() ? TRUE : FALSE;
    if (mirrorWindow_ != nullptr)
        ::EnableWindow(mirrorWindow_, enabled);
    if (focusWindow_ != nullptr)
        ::EnableWindow(focusWindow_, enabled);
    for (size_t i = 0; i < children_.size(); ++i)
        children_[i]->EnableNativeWindows();
}

void WTLWidgets::Object::DisableNativeWindows()
{
    EnableNativeWindows();
}

void WTLWidgets::Object::RepositionNativeWindows()
{
    for (size_t i = 0; i < children_.size(); ++i)
        children_[i]->RepositionNativeWindows();
}

// Drops nothing itself; the call climbs so that ancestors that keep measured sizes can forget
// them.
void WTLWidgets::Object::InvalidateLayout()
{
    if (parent_ != nullptr)
        parent_->InvalidateLayout();
}

// Answers WM_SETFOCUS. It sets the flag directly, because SetFocused would ask Windows for the
// focus once more.
void WTLWidgets::Object::OnFocusIn()
{
    flags_ |= kFlagFocused;
    Invalidate();
    EnsureVisible(this);
}

void WTLWidgets::Object::OnFocusOut()
{
    flags_ &= ~static_cast<uint32_t>(kFlagFocused);
    Invalidate();
}

// A key sends the command with the parameter 0, as a mouse release does, but without going through
// the pressed state.
void WTLWidgets::Object::OnActivateKey()
{
    if (id_ != 0)
        DispatchCommand(id_, 0);
}

bool WTLWidgets::Object::HandlesEnterKey() const
{
    return true;
}

// Picks the point where the text is aligned and clicks there through the host, so that hit
// testing, focus and capture run as they do for a real mouse. Without a host it does nothing.
void WTLWidgets::Object::SimulateClick()
{
    Object* host = FindHost();
    if (host == nullptr)
        return;
    const Gdiplus::RectF layout = TextLayoutRect();
    float x = layout.X;
    float y = layout.Y;
    if (stringFormat_ != nullptr) {
        const auto offset = [](Gdiplus::StringAlignment align, float extent) {
            return align == Gdiplus::StringAlignmentCenter ? extent / 2
                   : align == Gdiplus::StringAlignmentFar  ? extent
                                                           : 0.0f;
        };
        // For centred text in a widget at (10, 10) of 100 by 40 without padding, the point is (60,
        // 30).
        x += offset(stringFormat_->GetAlignment(), layout.Width);
        y += offset(stringFormat_->GetLineAlignment(), layout.Height);
    }
    host->OnLButtonDown(static_cast<int>(x), static_cast<int>(y), 0);
    host->OnLButtonUp(static_cast<int>(x), static_cast<int>(y));
}

void WTLWidgets::Object::ReservedHook(uint32_t) {}

Gdiplus::Image* WTLWidgets::Object::GetImage(int role) const
{
    const auto found = images_.find(role);
    return found != images_.end() ? found->second : nullptr;
}

void WTLWidgets::Object::SetId(int id)
{
    id_ = id;
}

int WTLWidgets::Object::GetId() const
{
    return id_;
}

// Climbs until a handler answers true. A disabled widget on the way ends the climb, so links
// inside a disabled group go nowhere.
void WTLWidgets::Object::DispatchLinkClicked(const std::wstring& target)
{
    if (!IsEnabled())
        return;
    if (!HandleLinkClicked(target) && parent_ != nullptr)
        parent_->DispatchLinkClicked(target);
}

// Climbs like a link: the first HandleCommand that answers true ends it, and so does a disabled
// widget. Button ids reach their page or host this way.
void WTLWidgets::Object::DispatchCommand(int id, int parameter)
{
    CheckOwnerThread("DispatchCommand");
    if (!IsEnabled())
        return;
    if (!HandleCommand(id, parameter) && parent_ != nullptr)
        parent_->DispatchCommand(id, parameter);
}

// Unlike commands and links, events also pass through disabled widgets.
void WTLWidgets::Object::DispatchEvent(uint32_t value)
{
    if (!HandleEvent(value) && parent_ != nullptr)
        parent_->DispatchEvent(value);
}

bool WTLWidgets::Object::HandleEvent(uint32_t)
{
    return false;
}

bool WTLWidgets::Object::HandleLinkClicked(const std::wstring&)
{
    return false;
}

bool WTLWidgets::Object::HandleCommand(int, int)
{
    return false;
}

// Rebuilds the font even if its settings are the same. Pointers taken from the old font are
// invalid afterwards, and the text may measure differently, hence the layout.
void WTLWidgets::Object::RecreateFont()
{
    BuildFont();
    InvalidateLayout();
}

void WTLWidgets::Object::BuildFont()
{
    // The old font goes first, so a failure below cannot leave a font that no longer fits the
    // settings.
    font_.reset();
    auto font = std::make_unique<Gdiplus::Font>(fontFamily_.c_str(), fontSize_, fontStyle_, fontUnit_);
    // A family the machine lacks leaves no font: text is then drawn and
    // measured without one.
    if (font->GetLastStatus() == Gdiplus::Ok)
        font_ = std::move(font);
}

void WTLWidgets::Object::CreateNativeWindow()
{
    // Mirror windows are switched off for the whole process.
}

void WTLWidgets::Object::DestroyNativeWindow()
{
    if (mirrorWindow_ != nullptr) {
        ::DestroyWindow(mirrorWindow_);
        mirrorWindow_ = nullptr;
    }
}

// Works from the top down and may be called again and again: what exists is kept, and what could
// not be made yet is tried the next time.
void WTLWidgets::Object::CreateNativeWindows()
{
    if (!IsOnOwnerThread())
        return;
    // A child waits for its parent, whose own walk below will reach it.
    if (parent_ != nullptr && !parent_->nativeWindowsCreated_)
        return;
    if (!nativeWindowsCreated_) {
        // Returns without setting the flag, so the next call tries again once there is a host
        // window.
        if (GetHostWindow() == nullptr)
            return;
        // Set before the walk below, because the children look at it to see whether they may
        // start.
        nativeWindowsCreated_ = true;
        CreateNativeWindow();
        CreateFocusWindow();
    }
    // Runs for widgets that already have their windows too, so children added later get theirs.
    for (size_t i = 0; i < children_.size(); ++i)
        children_[i]->CreateNativeWindows();
}

void WTLWidgets::Object::CreateFocusWindow()
{
    if (focusMode_ == kFocusNone || focusWindow_ != nullptr)
        return;
    HWND host = GetHostWindow();
    if (host == nullptr)
        return;
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    if (!RegisterFocusHelperClass(module))
        return;
    // Only the tab-stop mode puts the window in the Tab order; with another mode it can still hold
    // the focus.
    const DWORD style = WS_CHILD | WS_VISIBLE | (focusMode_ == kFocusTabStop ? WS_TABSTOP : 0);
    // The window has no size, as it serves only to receive focus and keys; what the user sees is
    // painted by the widget.
    focusWindow_ = ::CreateWindowExW(0, kFocusHelperClass, L"", style, 0, 0, 0, 0, host, nullptr, module, nullptr);
    if (focusWindow_ == nullptr)
        return;
    ::SetWindowLongPtrW(focusWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::ShowWindow(focusWindow_, IsVisibleInTree() ? SW_SHOW : SW_HIDE);
    ::EnableWindow(focusWindow_, IsEnabledInTree() ? TRUE : FALSE);
}

void WTLWidgets::Object::DestroyFocusWindow()
{
    if (focusWindow_ == nullptr)
        return;
    // The window's last focus messages must not reach a widget that is going.
    ::SetWindowLongPtrW(focusWindow_, GWLP_USERDATA, 0);
    ::DestroyWindow(focusWindow_);
    focusWindow_ = nullptr;
}

// --- non-virtual operations ---

bool WTLWidgets::Object::HitTest(int x, int y)
{
    if (!IsVisibleInTree())
        return false;
    // The right and bottom edges are outside: a widget at x 10 with a width of 120 takes 10 to
    // 129. Neighbours that touch do not both claim the edge.
    if (BaseClickMode(clickMode_) != kClickOnTextRelease)
        return x >= x_ && x < x_ + width_ && y >= y_ && y < y_ + GetActualHeight();
    HDC dc = ::CreateCompatibleDC(nullptr);
    Gdiplus::RectF box;
    {
        // The Graphics must be gone before the DC it measures on is deleted, hence the inner
        // block.
        Gdiplus::Graphics graphics(dc);
        graphics.MeasureString(text_.c_str(), -1, font_.get(), TextLayoutRect(), stringFormat_.get(), &box);
    }
    ::DeleteDC(dc);
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    // In this mode only the measured box of the text counts, so a click on the empty rest of a
    // wide link misses.
    return fx >= box.X && fx < box.X + box.Width && fy >= box.Y && fy < box.Y + box.Height;
}

// The widget's rectangle less its padding. A width of 100 with paddings of 3 and 4 leaves 93; a
// widget narrower than its padding gives a negative width, as nothing here stops at 0.
Gdiplus::RectF WTLWidgets::Object::TextLayoutRect()
{
    const int height = GetActualHeight();
    return Gdiplus::RectF(static_cast<float>(x_ + paddingLeft_), static_cast<float>(y_ + paddingTop_),
                          static_cast<float>(width_ - paddingLeft_ - paddingRight_),
                          static_cast<float>(height - paddingTop_ - paddingBottom_));
}

// Disabled goes before pressed and pressed before hover. A state without an image of its own falls
// through to the next, so a pressed widget with only a hover image shows that one while hovered.
Gdiplus::Image* WTLWidgets::Object::GetStateImage() const
{
    if (Gdiplus::Image* disabled = GetImage(kImageStateDisabled); disabled != nullptr && (flags_ & kFlagEnabled) == 0)
        return disabled;
    if (Gdiplus::Image* pressed = GetImage(kImageStatePressed); pressed != nullptr && IsPressed())
        return pressed;
    if (Gdiplus::Image* hover = GetImage(kImageStateHover); hover != nullptr && (IsHovered() || IsFocused()))
        return hover;
    return GetImage(kImageStateNormal);
}

// Uses the same order as the state images, but without falling through, since every state has a
// colour.
ARGB WTLWidgets::Object::GetStateTextColor() const
{
    if ((flags_ & kFlagEnabled) == 0)
        return textDisabled_;
    if (IsPressed())
        return textPressed_;
    if (IsHovered() || IsFocused())
        return textHover_;
    return textNormal_;
}

bool WTLWidgets::Object::HasPressedStyle() const
{
    return GetImage(kImageStatePressed) != nullptr || GetImage(kImagePressedMarker) != nullptr ||
           textNormal_ != textPressed_;
}

// The index is in range because SetImage puts it back to 0 and AdvanceAnimation wraps it at the
// number of frames.
Gdiplus::Image* WTLWidgets::Object::GetCurrentFrame() const
{
    return frames_.empty() ? nullptr : frames_[frame_];
}

void WTLWidgets::Object::SetTextAlign(Gdiplus::StringAlignment align)
{
    if (stringFormat_ == nullptr)
        return;
    // Only a failure is recorded; a later success leaves the old status in place.
    if (const Gdiplus::Status status = stringFormat_->SetAlignment(align); status != Gdiplus::Ok)
        lastDrawingStatus_ = status;
}

void WTLWidgets::Object::SetLineAlign(Gdiplus::StringAlignment align)
{
    if (stringFormat_ == nullptr)
        return;
    if (const Gdiplus::Status status = stringFormat_->SetLineAlignment(align); status != Gdiplus::Ok)
        lastDrawingStatus_ = status;
}

void WTLWidgets::Object::SetFontFamily(const std::wstring& family)
{
    if (family == fontFamily_)
        return;
    fontFamily_ = family;
    RecreateFont();
}

void WTLWidgets::Object::SetFontSize(float size)
{
    // Rebuilding the font also throws away the layout, so the same size again is ignored.
    if (size == fontSize_)
        return;
    fontSize_ = size;
    RecreateFont();
}

void WTLWidgets::Object::SetFontStyle(INT style)
{
    fontStyle_ = style;
    RecreateFont();
}

// Keeps the pointer as it is given and never deletes it, so the image must outlive its use in the
// widget.
void WTLWidgets::Object::SetImage(int role, Gdiplus::Image* image)
{
    CheckOwnerThread("SetImage");
    if (role == kImageFrame || role == kImageFrameStretched) {
        // For a frame null is ignored, while for the other roles it removes the image.
        if (image == nullptr)
            return;
        stretchFrames_ = true;
        frames_.push_back(image);
        // A further frame starts the animation over, so that all frames are seen in order from the
        // first.
        frame_ = 0;
        return;
    }
    // No image means no entry: a role's presence is what some looks test.
    if (image == nullptr) {
        images_.erase(role);
        return;
    }
    images_[role] = image;
    // This role also gives the widget the image's size in pixels; each of the two calls arranges
    // again if its value changes.
    if (role == kImageSizing) {
        SetWidth(static_cast<int>(image->GetWidth()));
        SetHeight(static_cast<int>(image->GetHeight()));
    }
}

void WTLWidgets::Object::SetExpand(uint32_t expand)
{
    if (expand == expand_)
        return;
    InvalidateLayout();
    expand_ = expand;
    OnLayoutChanged();
}

// The order is left, right, top, bottom. The four values are stored together before the one
// Arrange, so no layout sees a mixture of old and new.
void WTLWidgets::Object::SetPadding(int left, int right, int top, int bottom)
{
    if (left == paddingLeft_ && right == paddingRight_ && top == paddingTop_ && bottom == paddingBottom_)
        return;
    paddingLeft_ = left;
    paddingRight_ = right;
    paddingTop_ = top;
    paddingBottom_ = bottom;
    InvalidateLayout();
    Arrange();
}

void WTLWidgets::Object::SetHoverTextColor(ARGB color)
{
    textHover_ = color;
    // Makes SetHovered repaint on each change from now on, whatever the colour is.
    hoverTextColorSet_ = true;
}
