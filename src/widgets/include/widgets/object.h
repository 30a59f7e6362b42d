// The base of every widget: a windowless node of a dialog's widget tree.
//
// Contract:
// - Widgets are made on the heap with their parent, which owns them from
//   then on and deletes them with itself; children keep insertion order,
//   which is the paint order and the hit-test order.
// - Positions are absolute device pixels in the root dialog's client area.
// - Every widget starts hidden (only *enabled* set) and is shown by its
//   creator.
// - The tree belongs to one thread (the UI thread, or the owner thread that
//   a root records). Only SetVisible may be called from another thread: it
//   records a deferred request that the root applies on its own thread.
//   Builds with owner-thread checks (foundation/thread_check.h) report any
//   other call that changes or reads the tree from another thread.
// - Images are borrowed (the image cache owns them); the font, string format
//   and image attributes are the widget's own.
// - Operations that climb to the root do nothing, or answer none, when the
//   root does not override them.
#pragma once

#include <windows.h>

#include <gdiplus.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/thread_check.h"

namespace WTLWidgets {

// The flag bits of a widget (GetFlags).
enum ObjectFlag : uint32_t {
    kFlagVisible = 0x01,
    kFlagEnabled = 0x02,
    kFlagHovered = 0x04,
    kFlagPressed = 0x08,
    kFlagFocused = 0x10,
    kFlagDeferredPending = 0x20,
    kFlagDeferredShow = 0x40,
    kFlagDeferredHide = 0x80,
};

// Image roles (the key of SetImage and GetImage).
enum ImageRole : int {
    kImageSizing = 0,
    kImageNormal = 1,
    kImageHover = 2,
    kImagePressedMarker = 3,
    kImageIcon = 4,
    kImageFrame = 5,
    kImageFrameStretched = 6,
    kImageStateNormal = 7,
    kImageStateHover = 8,
    kImageStatePressed = 9,
    kImageStateDisabled = 10,
};

// Click modes (GetClickMode, SetClickMode).
enum ClickMode : uint32_t {
    kClickOnPress = 0,
    kClickOnTextRelease = 1,
    kClickOnRelease = 2,
    kClickDefaultObject = 0x10000000,
};

// Focus modes (SetFocusMode).
enum FocusMode : uint32_t {
    kFocusNone = 0,
    kFocusTabStop = 1,
    kFocusWindowOnly = 2,
};

// Expand flags (SetExpand).
enum ExpandFlag : uint32_t {
    kExpandWidth = 1,
    kExpandHeight = 2,
};

// The window class of the hidden windows that hold the keyboard focus for
// focusable widgets.
inline constexpr wchar_t kFocusHelperClass[] = L"ObjectFocusHelper";

class Object {
public:
    // Appends itself to `parent`'s children (the parent owns it from then
    // on). A widget without a parent made while no UI thread is recorded
    // records the current thread as the UI thread. Bit 0 of `windowKind`
    // would ask for a mirror window, which this system never creates.
    explicit Object(Object* parent, uint32_t windowKind = 0);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    // Releases the mouse capture when this widget or one below it holds it,
    // deletes the children, unlinks itself from the parent and destroys its
    // focus window. Images are not freed.
    virtual ~Object();

    virtual void ReloadTexts();
    virtual void SetVisible(bool show);
    virtual void SetEnabled(bool enabled);
    virtual bool IsEnabled() const;
    virtual void SetHovered(bool hovered);
    virtual bool IsHovered() const;
    virtual void SetPressed(bool pressed);
    virtual bool IsPressed() const;
    virtual void SetFocused(bool focused);
    virtual bool IsFocused() const;
    virtual bool CanTakeFocus() const;
    virtual void SetFocusMode(uint32_t mode);
    virtual void ReturnFocus();
    virtual void EnsureVisible(Object* widget);
    virtual Object* GetCapturedObject();
    virtual HWND GetHostWindow();
    virtual bool IsHost() const;
    virtual HWND GetNearestNativeWindow();
    virtual HWND GetNativeWindow() const;
    virtual void Show();
    virtual void Hide();
    virtual void RequestRepaint();
    virtual void Invalidate();
    virtual void PostDeferredUpdate();
    virtual void SetUpdatesSuspended(bool suspended);
    virtual bool AreUpdatesSuspended() const;
    virtual void Paint(Gdiplus::Graphics& graphics);
    virtual void AdvanceAnimation();
    virtual void CaptureMouse(Object* widget);
    virtual void ReleaseMouse(Object* widget);
    virtual void SetText(const std::wstring& text);
    virtual std::wstring GetText() const;
    virtual int GetWidth();
    virtual int GetHeightForWidth(int width);
    virtual void Arrange();
    virtual void OnLayoutChanged();
    virtual void SetScrollOffset(int dx, int dy);
    virtual void SetClipObject(Object* clip);
    virtual void BroadcastCommand(int notificationCode, int controlId);
    virtual void SetPosition(int x, int y);
    virtual void SetWidth(int width);
    virtual void SetHeight(int height);
    virtual int GetActualHeight();
    virtual void SetFixedWidth(int width);
    virtual void SetFixedHeight(int height);
    virtual void SetFixedSize(int width, int height);
    virtual void SetTextColor(Gdiplus::ARGB color);
    virtual void SetTextColorRgb(BYTE red, BYTE green, BYTE blue);
    virtual void SetBackgroundColor(Gdiplus::ARGB color);
    virtual Gdiplus::ARGB GetBackgroundColor() const;
    virtual void SetHoverBackgroundColor(Gdiplus::ARGB color);
    virtual Gdiplus::ARGB GetHoverBackgroundColor() const;
    virtual void ApplyDeferredUpdates();
    virtual void OnMouseMove(int x, int y, UINT keys);
    virtual void OnMouseWheel(int x, int y, WPARAM wParam, LPARAM lParam);
    virtual void OnMouseLeave();
    // The id of the widget that took the press, or 0.
    virtual int OnLButtonDown(int x, int y, int flag);
    virtual int OnLButtonUp(int x, int y);
    virtual void OnMouseCaptured();
    virtual void OnMouseCaptureLost();
    virtual void ShowNativeWindows();
    virtual void HideNativeWindows();
    virtual void EnableNativeWindows();
    virtual void DisableNativeWindows();
    virtual void RepositionNativeWindows();
    virtual void InvalidateLayout();
    virtual void OnFocusIn();
    virtual void OnFocusOut();
    virtual void OnActivateKey();
    virtual bool HandlesEnterKey() const;
    virtual void SimulateClick();
    virtual void ReservedHook(uint32_t value);
    virtual Gdiplus::Image* GetImage(int role) const;
    virtual void SetId(int id);
    virtual int GetId() const;
    virtual void DispatchLinkClicked(const std::wstring& target);
    virtual void DispatchCommand(int id, int parameter);
    virtual void DispatchEvent(uint32_t value);
    virtual bool HandleEvent(uint32_t value);
    virtual bool HandleLinkClicked(const std::wstring& target);
    virtual bool HandleCommand(int id, int parameter);
    virtual void RecreateFont();
    virtual void CreateNativeWindow();
    virtual void DestroyNativeWindow();
    virtual void CreateFocusWindow();
    virtual void DestroyFocusWindow();

    // --- tree ---
    Object* GetParent() const { return parent_; }
    std::vector<Object*> GetChildren() const;
    Object* FindDefaultObject();
    Object* FindHost();
    bool HitTest(int x, int y);
    void CreateNativeWindows();
    // Presses and releases are handed to `delegate` instead (none: handled here).
    void SetMouseDelegate(Object* delegate) { mouseDelegate_ = delegate; }
    Object* GetMouseDelegate() const { return mouseDelegate_; }

    // --- state ---
    // Own flags and the deferred-request bits together.
    uint32_t GetFlags() const;
    bool IsVisibleFlag() const { return (flags_ & kFlagVisible) != 0; }
    bool IsVisibleInTree() const;
    bool IsEnabledInTree() const;
    bool IsOnOwnerThread() const;
    void SetOwnerThread(DWORD threadId) { ownerThread_.store(threadId); }
    void MarkDeferredUpdate(bool pending);
    // True when another thread's request waits below this widget.
    bool HasDeferredUpdate() const { return (deferred_.load() & kFlagDeferredPending) != 0; }
    uint32_t GetClickMode() const { return clickMode_; }
    void SetClickMode(uint32_t mode) { clickMode_ = mode; }
    uint32_t GetFocusMode() const { return focusMode_; }
    HWND GetFocusWindow() const { return focusWindow_; }
    Object* GetClipObject() const { return clipObject_; }
    const std::wstring& GetClassPath() const { return classPath_; }

    // --- look ---
    Gdiplus::Font* GetFont() const { return font_.get(); }
    Gdiplus::Image* GetStateImage() const;
    Gdiplus::ARGB GetStateTextColor() const;
    bool HasPressedStyle() const;
    Gdiplus::ImageAttributes* GetImageAttributes() const { return imageAttributes_.get(); }
    const Gdiplus::StringFormat* GetStringFormat() const { return stringFormat_.get(); }
    Gdiplus::Status GetLastDrawingStatus() const { return lastDrawingStatus_; }
    void SetTextAlign(Gdiplus::StringAlignment align);
    void SetLineAlign(Gdiplus::StringAlignment align);
    const std::wstring& GetFontFamily() const { return fontFamily_; }
    void SetFontFamily(const std::wstring& family);
    float GetFontSize() const { return fontSize_; }
    void SetFontSize(float size);
    void SetFontStyle(INT style);
    void SetImage(int role, Gdiplus::Image* image);
    size_t GetAnimationFrameCount() const { return frames_.size(); }
    Gdiplus::Image* GetCurrentFrame() const;
    void SetExpand(uint32_t expand);
    uint32_t GetExpand() const { return expand_; }
    void SetPadding(int left, int right, int top, int bottom);
    void SetHoverTextColor(Gdiplus::ARGB color);
    void SetPressedTextColor(Gdiplus::ARGB color) { textPressed_ = color; }
    void SetDisabledTextColor(Gdiplus::ARGB color) { textDisabled_ = color; }

    // --- geometry ---
    int GetPaddingLeft() const { return paddingLeft_; }
    int GetPaddingRight() const { return paddingRight_; }
    int GetPaddingTop() const { return paddingTop_; }
    int GetPaddingBottom() const { return paddingBottom_; }
    int GetHorizontalPadding() const { return paddingLeft_ + paddingRight_; }
    int GetX() const { return x_; }
    int GetY() const { return y_; }
    int GetCurrentWidth() const { return width_; }
    int GetFixedWidth() const { return fixedWidth_; }
    int GetFixedHeight() const { return fixedHeight_; }

protected:
    // Reports a call of `operation` made off the tree's owner thread; nothing
    // in builds without owner-thread checks.
    void CheckOwnerThread([[maybe_unused]] const char* operation) const
    {
        VEXA_CHECK_THREAD(IsOnOwnerThread(), OwnerThreadId(), ThreadCheckName(), operation);
    }
    // Subclass constructors append "::" and their class name.
    void AppendClassName(const wchar_t* name);
    // The rectangle in which the text is drawn and measured.
    Gdiplus::RectF TextLayoutRect();

private:
    // The tree's owner thread (0 while none is recorded).
    DWORD OwnerThreadId() const;
    // The class path, for a thread-check report.
    std::string ThreadCheckName() const;
    void BuildFont();
    bool IsAncestorOf(const Object* widget) const;
    void InvalidateForHoverLook();

    Object* parent_;
    std::vector<Object*> children_;
    Object* mouseDelegate_ = nullptr;
    // Written only on the owner thread.
    uint32_t flags_ = kFlagEnabled;
    // The deferred-request bits (pending, show, hide), written by other
    // threads too: a word of their own, so neither side loses the other's
    // bits, and a later request replaces an earlier one.
    std::atomic<uint32_t> deferred_{0};
    int id_ = 0;
    std::map<int, Gdiplus::Image*> images_;
    std::vector<Gdiplus::Image*> frames_;
    size_t frame_ = 0;
    int x_ = 0;
    int y_ = 0;
    int width_ = 0;
    int height_ = 0;
    int paddingLeft_ = 0;
    int paddingRight_ = 0;
    int paddingTop_ = 0;
    int paddingBottom_ = 0;
    int fixedWidth_ = -1;
    int fixedHeight_ = -1;
    uint32_t expand_ = 0;
    uint32_t clickMode_ = kClickOnPress;
    uint32_t focusMode_ = kFocusNone;
    float fontSize_ = 12.0f;
    Gdiplus::Unit fontUnit_ = Gdiplus::UnitPoint;
    std::wstring fontFamily_ = L"Segoe UI";
    INT fontStyle_ = Gdiplus::FontStyleRegular;
    std::unique_ptr<Gdiplus::StringFormat> stringFormat_;
    Gdiplus::Status lastDrawingStatus_ = Gdiplus::Ok;
    Gdiplus::ARGB textNormal_ = 0xFFFFFFFF;
    Gdiplus::ARGB textHover_ = 0xFFFFFFFF;
    bool hoverTextColorSet_ = false;
    Gdiplus::ARGB textPressed_ = 0xFF000000;
    Gdiplus::ARGB textDisabled_ = 0xFF000000;
    Gdiplus::ARGB background_ = 0x00000000;
    Gdiplus::ARGB hoverBackground_ = 0xFF000000;
    std::unique_ptr<Gdiplus::ImageAttributes> imageAttributes_;
    bool fillBackground_ = false;
    bool fillHoverBackground_ = false;
    bool stretchFrames_ = false;
    bool updatesSuspended_ = false;
    bool nativeWindowsCreated_ = false;
    std::wstring text_;
    std::unique_ptr<Gdiplus::Font> font_;
    Object* clipObject_ = nullptr;
    // Read by other threads' SetVisible.
    std::atomic<DWORD> ownerThread_{0};
    HWND mirrorWindow_ = nullptr;
    HWND focusWindow_ = nullptr;
    uint32_t windowKind_;
    std::wstring classPath_ = L"::Object";
};

// True on the thread that built the first root widget.
bool IsUiThread();

}  // namespace WTLWidgets
