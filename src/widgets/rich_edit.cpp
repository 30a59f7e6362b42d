/*
 * Shows read-only rich text by wrapping a native rich edit control in a widget. Text set before
 * the control exists is kept and streamed in when CreateControl makes the window; later text is
 * streamed straight away. The control keeps its own scroll bar, but a window region cuts it off
 * and a drawn thumb takes its place, reading range and position from the control. The window is
 * subclassed, and its user data leads back to the owning widget, which is how a link click
 * notification reaches DispatchLinkClicked.
 */
#include "widgets/rich_edit.h"

#include <richedit.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An ARGB colour as GDI wants it: red and blue exchanged, alpha dropped.
COLORREF RichEditColorRef(Gdiplus::ARGB color)
{
    // For example 0xFF1565C0 becomes 0x00C06515.
    return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

// The bytes streamed for RTF `text`: each character of 8 bits as that byte;
// any wider one (which a byte would corrupt) as the RTF escape of its UTF-16
// units, "\uN?" with N signed (a reader at the default \uc1 skips the "?").
std::string RtfBytes(const std::wstring& text)
{
    std::string bytes;
    bytes.reserve(text.size());
    auto escape = [&bytes](uint32_t unit) {
        bytes += "\\u" + std::to_string(static_cast<int16_t>(static_cast<uint16_t>(unit))) + "?";
    };
    for (wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if (code < 0x100) {
            // Backslashes and braces pass through unchanged, so the text must already be RTF;
            // plain text holding them would be read as markup.
            bytes.push_back(static_cast<char>(code));
        } else if (code > 0xFFFF) {
            // Splits a code above 0xFFFF into two surrogates: 0x1F600 gives 0xD83D and 0xDE00.
            // Where wchar_t has 16 bits, the text already holds the two units and each takes the
            // last branch.
            escape(0xD800 + ((code - 0x10000) >> 10));
            escape(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            escape(code);
        }
    }
    return bytes;
}

// What a stream callback reads from: the bytes and how many are gone.
struct StreamSource {
    // Borrowed, so the string must live until streaming ends.
    const std::string* bytes;
    size_t taken;
};

// The control calls this repeatedly, and `taken` carries the progress from call to call. Once all
// bytes are gone it reports 0 bytes done, which ends the stream.
DWORD CALLBACK ReadStream(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done)
{
    auto* source = reinterpret_cast<StreamSource*>(cookie);
    const size_t left = source->bytes->size() - source->taken;
    // A negative size is raised to 0 before the cast, since as size_t it would become huge and let
    // the copy run past the buffer.
    const size_t count = std::min(left, static_cast<size_t>(std::max<LONG>(size, 0)));
    std::memcpy(buffer, source->bytes->data() + source->taken, count);
    source->taken += count;
    *done = static_cast<LONG>(count);
    // Zero means no error; any other value would abort the streaming.
    return 0;
}

}  // namespace

// --- RichEditWidgetScroll ---

WTLWidgets::RichEditWidgetScroll::RichEditWidgetScroll(RichEditWidget* owner, int minimumThumbSize)
    : ScrollArea(owner, minimumThumbSize), owner_(owner)
{
}

// Asks the control afresh each time, so there is no copy of the scroll state to keep in step.
// False means there is no control yet or it has no scroll information; the callers then use 0.
bool WTLWidgets::RichEditWidgetScroll::ReadScrollInfo(SCROLLINFO& info)
{
    HWND control = owner_->GetControlWindow();
    if (control == nullptr)
        return false;
    info = SCROLLINFO{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_POS | SIF_TRACKPOS;
    return ::GetScrollInfo(control, SB_VERT, &info) != FALSE;
}

// Without a control the content height is 0, so no bar is wanted. Equal heights need none either.
bool WTLWidgets::RichEditWidgetScroll::NeedsScrollBar()
{
    // A text that fits has nothing to scroll: a thumb as tall as the view
    // would only be a grey bar beside it.
    return GetActualHeight() < GetContentHeight();
}

// The top of the control's vertical range serves as the content height, which puts it in the same
// units as GetScrollOffset.
int WTLWidgets::RichEditWidgetScroll::GetContentHeight()
{
    SCROLLINFO info{};
    return ReadScrollInfo(info) ? std::max(info.nMax, 0) : 0;
}

int WTLWidgets::RichEditWidgetScroll::GetScrollOffset()
{
    SCROLLINFO info{};
    return ReadScrollInfo(info) ? std::max(info.nPos, 0) : 0;
}

void WTLWidgets::RichEditWidgetScroll::ScrollTo(int offset)
{
    if (HWND control = owner_->GetControlWindow(); control != nullptr) {
        // The x of 0 also takes the text back to its left edge.
        POINT point{0, offset};
        ::SendMessageW(control, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&point));
    }
}

void WTLWidgets::RichEditWidgetScroll::Paint(Gdiplus::Graphics& graphics)
{
    if (!IsVisibleInTree())
        return;
    // The base class paints first so that the thumb lies on top. It paints even when no thumb is
    // needed, as the strip still belongs to this widget.
    Object::Paint(graphics);
    if (NeedsScrollBar())
        PaintScrollBar(graphics);
}

void WTLWidgets::RichEditWidgetScroll::PaintScrollBar(Gdiplus::Graphics& graphics)
{
    Gdiplus::SolidBrush thumb{Gdiplus::Color(kRichEditThumbColor)};
    graphics.FillRectangle(&thumb, GetX(), GetY() + GetThumbPosition(), GetCurrentWidth(), GetThumbSize());
}

bool WTLWidgets::RichEditWidgetScroll::IsOverThumb(int x, int y)
{
    // The same origin as in PaintScrollBar; change both together, or the thumb will be grabbed
    // where it is not drawn.
    const int top = GetY() + GetThumbPosition();
    return x > GetX() && y > top && y < top + GetThumbSize();
}

// --- RichEditWindow ---

WTLWidgets::RichEditWindow::RichEditWindow(HWND window, RichEditWidget* owner) : ControlHolder(window), owner_(owner)
{
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The user data is already set here because Procedure finds the holder through it. The call
    // returns the replaced procedure, to which messages are passed on; until it is stored,
    // Procedure falls back to DefWindowProcW.
    previous_ = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RichEditWindow::Procedure)));
}

// Undoes the constructor in reverse: the old procedure goes back first, then the user data is
// cleared, so Procedure does not run with the holder already gone.
WTLWidgets::RichEditWindow::~RichEditWindow()
{
    HWND window = GetWindow();
    if (window == nullptr)
        return;
    if (previous_ != nullptr)
        ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
}

// Null for any window that does not run our procedure. That includes one of ours that something
// else has subclassed on top, since the comparison then fails.
WTLWidgets::RichEditWidget* WTLWidgets::RichEditWindow::GetOwnerWidget(HWND window)
{
    if (window == nullptr)
        return nullptr;
    // Only a window running our procedure has our holder as its user data.
    if (reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(window, GWLP_WNDPROC)) != &RichEditWindow::Procedure)
        return nullptr;
    auto* holder = reinterpret_cast<RichEditWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return holder != nullptr ? holder->owner_ : nullptr;
}

LRESULT CALLBACK WTLWidgets::RichEditWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* holder = reinterpret_cast<RichEditWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Covers messages that arrive while the holder is not fully in place.
    if (holder == nullptr || holder->previous_ == nullptr)
        return ::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_GETDLGCODE:
        // Tabbing into the text must not select all of it.
        return ::CallWindowProcW(holder->previous_, window, message, wParam, lParam) & ~static_cast<LRESULT>(DLGC_HASSETSEL);
    case WM_TIMER:
        // The control scrolls itself on timers (selecting past an edge):
        // the drawn thumb follows.
        holder->owner_->Invalidate();
        // The message still goes on to the control below, which needs its timer to scroll.
        break;
    default:
        break;
    }
    return ::CallWindowProcW(holder->previous_, window, message, wParam, lParam);
}

// --- RichEditWidget ---

WTLWidgets::RichEditWidget::RichEditWidget(Object* parent, int id, int width, int height)
    : ControlWidget(parent, id, width, height)
{
    AppendClassName(L"RichEditWidget");
    // Made before the background is set, so that SetBackgroundColor can pass the colour on to the
    // bar.
    scrollBar_ = new RichEditWidgetScroll(this, kRichEditMinimumThumb);
    scrollBar_->Show();
    SetBackgroundColor(0xFFFFFFFF);
}

WTLWidgets::RichEditWidget::~RichEditWidget()
{
    // The holder restores the window procedure before the window goes.
    DestroyControl();
}

// Makes the window at 1 x 1 pixels, to be sized later, and prepares it fully before handing over
// the holder. WS_VSCROLL is needed even though the native bar is covered: the drawn thumb reads
// its range and position.
std::unique_ptr<WTLWidgets::ControlHolder> WTLWidgets::RichEditWidget::CreateControl(HWND parentWindow)
{
    HWND window = ::CreateWindowExW(0, RICHEDIT_CLASSW, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE, 0, 0, 1,
                                    1, parentWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(GetControlId())),
                                    ::GetModuleHandleW(nullptr), nullptr);
    // Creation fails, for instance, when the library that registers the rich edit class has not
    // been loaded in the process.
    if (window == nullptr)
        return nullptr;
    auto holder = std::make_unique<RichEditWindow>(window, this);
    ::SendMessageW(window, EM_SETWORDWRAPMODE, WBF_WORDWRAP | WBF_WORDBREAK, 0);
    ::SendMessageW(window, EM_SETREADONLY, TRUE, 0);
    ::SendMessageW(window, EM_AUTOURLDETECT, TRUE, 0);
    // The new events are added to the mask the control already has, so none of its events is
    // switched off.
    const auto mask = static_cast<DWORD>(::SendMessageW(window, EM_GETEVENTMASK, 0, 0));
    ::SendMessageW(window, EM_SETEVENTMASK, 0, static_cast<LPARAM>(mask | kRichEditEvents));
    ::SendMessageW(window, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(RichEditColorRef(GetBackgroundColor())));
    if (!pendingText_.empty()) {
        // Streams to the window directly, because GetControlWindow does not give it until the
        // holder has been returned. Clearing afterwards keeps the text from being held twice.
        StreamInto(window, pendingText_);
        pendingText_.clear();
    }
    // The region and the drawn bar are put in place once the control is the
    // widget's (Show, ShowNativeWindows, Arrange).
    return holder;
}

// Replaces the whole content, as SF_RTF comes without the selection flag. The limit is raised
// first, or a long text would be cut at the control's default; it counts the RTF source, markup
// included.
void WTLWidgets::RichEditWidget::StreamInto(HWND window, const std::wstring& text)
{
    ::SendMessageW(window, EM_EXLIMITTEXT, 0, static_cast<LPARAM>(text.size()));
    const std::string bytes = RtfBytes(text);
    // Locals are enough here: SendMessageW returns only after the last callback, so both the bytes
    // and the source outlive the streaming.
    StreamSource source{&bytes, 0};
    EDITSTREAM stream{};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
    stream.pfnCallback = &ReadStream;
    ::SendMessageW(window, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
}

std::wstring WTLWidgets::RichEditWidget::GetText()
{
    EnsureControl();
    return std::wstring();
}

// Takes RTF. Before the control exists a later call simply replaces the kept text, so only the
// last one is shown.
void WTLWidgets::RichEditWidget::SetText(const std::wstring& text)
{
    if (GetControl() == nullptr) {
        // Kept for the control; made now when it is due.
        pendingText_ = text;
        if (EnsureControl())
            ArrangeControl();
        // CreateControl streams the kept text itself, so going on would stream it twice.
        return;
    }
    StreamInto(GetControlWindow(), text);
    Invalidate();
}

// The colour lives in three places: the widget, the control and the bar. Without a control only
// the message is skipped, and CreateControl reads the stored colour later.
void WTLWidgets::RichEditWidget::SetBackgroundColor(Gdiplus::ARGB color)
{
    ControlWidget::SetBackgroundColor(color);
    if (HWND window = GetControlWindow(); window != nullptr)
        ::SendMessageW(window, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(RichEditColorRef(color)));
    if (scrollBar_ != nullptr)
        scrollBar_->SetBackgroundColor(color);
}

// The base call comes first because the control may exist only after it; ArrangeControl does
// nothing without one. ShowNativeWindows and Arrange follow the same order.
void WTLWidgets::RichEditWidget::Show()
{
    ControlWidget::Show();
    ArrangeControl();
}

void WTLWidgets::RichEditWidget::ShowNativeWindows()
{
    ControlWidget::ShowNativeWindows();
    ArrangeControl();
}

void WTLWidgets::RichEditWidget::Arrange()
{
    ControlWidget::Arrange();
    ArrangeControl();
}

void WTLWidgets::RichEditWidget::ArrangeControl()
{
    HWND window = GetControlWindow();
    if (window == nullptr)
        return;
    // Once the bar is gone the strip is 0 wide, so the region covers the full width and the native
    // scroll bar comes into view.
    const int barWidth = scrollBar_ != nullptr ? ::GetSystemMetrics(SM_CXVSCROLL) : 0;
    const int width = GetCurrentWidth();
    const int height = GetActualHeight();
    // The region is relative to the window and cuts off the strip with the native bar. With a
    // width of 300 and a bar of 17 it spans 0 to 283. The clamp serves a widget narrower than the
    // bar.
    HRGN region = ::CreateRectRgn(0, 0, std::max(width - barWidth, 0), height);
    // The window owns the region from here on; a refused one is ours.
    if (region != nullptr && ::SetWindowRgn(window, region, TRUE) == 0)
        ::DeleteObject(region);
    if (scrollBar_ != nullptr) {
        scrollBar_->SetHeight(height);
        scrollBar_->SetWidth(barWidth);
        // Puts the drawn bar exactly over the strip cut off above, at GetX() + 283 in that
        // example.
        scrollBar_->SetPosition(GetX() + width - barWidth, GetY());
    }
}

void WTLWidgets::RichEditWidget::OnMouseWheel(int, int, WPARAM wParam, LPARAM lParam)
{
    // Passed on unchanged, as lParam already holds the pointer position. The control scrolls
    // itself, and the bar reads the new offset when it next paints.
    if (HWND window = GetControlWindow(); window != nullptr)
        ::SendMessageW(window, WM_MOUSEWHEEL, wParam, lParam);
}

void WTLWidgets::RichEditWidget::DestroyScrollArea()
{
    delete scrollBar_;
    // Must be null before Arrange, which would otherwise use the deleted bar through
    // ArrangeControl.
    scrollBar_ = nullptr;
    Arrange();
    Show();
}

// Returns true only when a click was passed to a widget; false leaves the notification to the
// caller. It acts on the release of the left button, so a press or a mere move over a link does
// nothing.
bool WTLWidgets::HandleRichEditNotification(const NMHDR* header)
{
    if (header == nullptr || header->code != EN_LINK)
        return false;
    // The larger structure is there only for EN_LINK, so the code must be checked before this
    // cast.
    const auto* link = reinterpret_cast<const ENLINK*>(header);
    if (link->msg != WM_LBUTTONUP)
        return false;
    RichEditWidget* widget = RichEditWindow::GetOwnerWidget(header->hwndFrom);
    if (widget == nullptr)
        return false;
    const LONG length = link->chrg.cpMax - link->chrg.cpMin;
    // An empty or reversed range would give no text, or a huge buffer size after the cast.
    if (length <= 0)
        return false;
    // One more than the length, for the terminating zero the control writes: a link from 10 to 35
    // has 25 characters and needs 26.
    std::vector<wchar_t> text(static_cast<size_t>(length) + 1, L'\0');
    TEXTRANGEW range{};
    range.chrg = link->chrg;
    range.lpstrText = text.data();
    const auto copied = ::SendMessageW(header->hwndFrom, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
    // The length comes from the control's reply, clamped to the buffer, so the terminator stays
    // out of the string and a short copy gives a shorter link.
    widget->DispatchLinkClicked(std::wstring(text.data(), static_cast<size_t>(std::clamp<LRESULT>(copied, 0, length))));
    return true;
}
