// The single-line EDIT control: text, caret and selection kept per window,
// keys and mouse, the clipboard, notifications to the parent, and painting
// with GDI text in the colours the parent chooses.
#include "winsim/edit.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "user/window_system.h"
#include "win32/text_case.h"
#include "winsim/errors.h"
#include "winsim/kernel.h"
#include "winsim/stream.h"
#include "winsim/window_manager.h"

#ifndef MAKELRESULT
// MAKELONG yields a signed 32-bit value. The cast through DWORD widens it to a 64-bit LRESULT
// without sign extension, so a high half of 0x8000 or more does not turn the result negative.
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
#endif

namespace {

// Windows' default limit of a single-line box, and the largest one.
constexpr size_t kDefaultLimit = 30000;
constexpr size_t kLargestLimit = 0x7FFFFFFE;
// Room left of the text and for the caret on the right.
constexpr int kMargin = 1;
// Used when a box is created with ES_PASSWORD; EM_SETPASSWORDCHAR can replace it later.
constexpr WCHAR kDefaultPasswordChar = L'*';
// Paint puts these colours into the DC before it asks the parent, whose answer may override them.
// The highlight pair is applied after that, so selected text looks the same whatever the parent
// chose.
constexpr COLORREF kWindowColor = RGB(255, 255, 255);
constexpr COLORREF kFaceColor = RGB(240, 240, 240);
constexpr COLORREF kTextColor = RGB(0, 0, 0);
constexpr COLORREF kGrayText = RGB(109, 109, 109);
constexpr COLORREF kHighlight = RGB(0, 120, 215);
constexpr COLORREF kHighlightText = RGB(255, 255, 255);

// State of one box. Positions count UTF-16 units of `text`, and both caret and anchor must stay
// within 0..text.size(): Replace, CopySelection and Paint use them as offsets without checking
// again. Code that shortens the text must therefore move both, as Replace and WM_SETTEXT do.
struct Edit {
    std::wstring text;
    // The end that moves with keys and mouse. It may lie before the anchor: anchor 5 and caret 2
    // select the units 2 to 4.
    size_t caret = 0;
    size_t anchor = 0;  // the selection runs between anchor and caret
    WCHAR passwordChar = 0;
    bool readOnly = false;
    // Borrowed from whoever sent WM_SETFONT and never deleted here, so the handle must stay valid
    // for as long as the box measures or paints with it.
    HFONT font = nullptr;  // none: the system font
    int scroll = 0;        // pixels of text left of the box
    // Applied by Replace alone. Text given at creation or through WM_SETTEXT may be longer.
    size_t limit = kDefaultLimit;
    bool focused = false;
    bool dragging = false;
    // Taken from ES_AUTOHSCROLL at creation and not read from the style again. When false, Replace
    // cuts insertions to the box's width and KeepCaretVisible holds `scroll` at 0.
    bool autoScroll = false;

    size_t SelectionStart() const { return std::min(caret, anchor); }
    size_t SelectionEnd() const { return std::max(caret, anchor); }
    bool HasSelection() const { return caret != anchor; }
    // The result has the same length as `text`, so an index into one is valid in the other;
    // measuring and hit testing rely on that.
    std::wstring Shown() const { return passwordChar != 0 ? std::wstring(text.size(), passwordChar) : text; }
};

// Every box's state, reached by its handle; only its own thread uses it.
std::mutex g_lock;
// The map is allocated once and never deleted, so it outlives the static objects torn down at
// exit. Hold g_lock around any use of the returned reference.
std::map<HWND, std::shared_ptr<Edit>>& Edits()
{
    static auto* edits = new std::map<HWND, std::shared_ptr<Edit>>;
    return *edits;
}

// The returned pointer shares ownership, and the lock is released before the caller goes on.
// Handling a message can therefore send further ones to the same box, as SetFocus does with
// WM_SETFOCUS, without blocking on a mutex this thread already holds.
std::shared_ptr<Edit> Find(HWND window)
{
    std::lock_guard guard(g_lock);
    auto found = Edits().find(window);
    return found != Edits().end() ? found->second : nullptr;
}

// Sends WM_COMMAND with the control id in the low word, the code in the high word and the box in
// lParam. The call is synchronous: the parent may query or change the box before it returns, so
// callers finish updating the state first. Without a parent nothing is sent.
void Notify(HWND window, WORD code)
{
    HWND parent = ::GetParent(window);
    if (parent == nullptr)
        return;
    const auto id = static_cast<WORD>(::GetWindowLongPtrW(window, GWLP_ID));
    ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(window));
}

// A DC to measure with, the box's font selected; deleted with the object.
struct MeasuringDc {
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ previous = nullptr;
    explicit MeasuringDc(const Edit& edit)
    {
        previous = ::SelectObject(dc, edit.font != nullptr ? static_cast<HGDIOBJ>(edit.font)
                                                           : ::GetStockObject(SYSTEM_FONT));
    }
    // The earlier font goes back before the DC is deleted, so the box's font is not left selected
    // in a DC.
    ~MeasuringDc()
    {
        ::SelectObject(dc, previous);
        ::DeleteDC(dc);
    }
    // Measures the first `count` units as one run from the start of the text. Positions on screen
    // come from such prefixes rather than from adding up single characters, which keeps caret,
    // clicks and painting in agreement.
    int Width(const std::wstring& text, size_t count) const
    {
        SIZE size{0, 0};
        if (count > 0)
            ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(count), &size);
        return size.cx;
    }
    int Height() const
    {
        TEXTMETRICW metrics{};
        ::GetTextMetricsW(dc, &metrics);
        return metrics.tmHeight;
    }
};

int ClientWidth(HWND window)
{
    RECT client{};
    ::GetClientRect(window, &client);
    return client.right - client.left;
}

// The character boundary nearest to x (client coordinates).
size_t IndexAt(HWND window, const Edit& edit, int x)
{
    // Measuring uses the shown text, so in a password box a click is matched against the mask
    // characters the user sees.
    MeasuringDc measure(edit);
    const std::wstring shown = edit.Shown();
    // Turns the client x into a distance from the start of the text. It is negative for a point
    // left of the text, and the loop then returns 0 at the first character.
    const int target = x - kMargin + edit.scroll;
    int previous = 0;
    for (size_t i = 1; i <= shown.size(); ++i) {
        const int width = measure.Width(shown, i);
        // Compares with the middle of character i-1, rounded up. For a character from 0 to 7 the
        // middle is 7/2 + 1 = 4: x 3 gives the boundary before it, x 4 the one after it.
        if (target < (previous + width) / 2 + ((previous + width) % 2))
            return i - 1;
        previous = width;
    }
    (void)window;
    return shown.size();
}

// Scrolls (with ES_AUTOHSCROLL) so that the caret shows.
void KeepCaretVisible(HWND window, Edit& edit)
{
    // Without autoScroll Replace keeps insertions within the width, so the text stays at its left
    // edge.
    if (!edit.autoScroll) {
        edit.scroll = 0;
        return;
    }
    MeasuringDc measure(edit);
    const std::wstring shown = edit.Shown();
    const int caretX = measure.Width(shown, edit.caret);
    // Takes off both margins and one pixel for the caret bar: a client 300 wide leaves 297. The
    // minimum of 1 keeps the arithmetic sensible in a tiny or empty box.
    const int room = std::max(1, ClientWidth(window) - 2 * kMargin - 1);
    // Moves just far enough to bring the caret to the nearer edge. With room 297 and the caret at
    // 350, scroll becomes 53; a caret at 20 would then pull it back to 20.
    if (caretX - edit.scroll > room)
        edit.scroll = caretX - room;
    if (caretX < edit.scroll)
        edit.scroll = caretX;
    const int whole = measure.Width(shown, shown.size());
    // Limits the scroll to what the text needs, so no gap stays on the right after a deletion. If
    // the whole text shrinks to 200 with room 297, the scroll returns to 0.
    edit.scroll = std::max(0, std::min(edit.scroll, std::max(0, whole - room)));
}

// For changes of the text; Moved serves when only caret or selection changed. The new text goes
// straight to DefWindowProcW, which keeps the window text that WM_GETTEXT returns. Sending
// WM_SETTEXT to the window instead would enter EditProc again and reset the caret.
void Changed(HWND window, Edit& edit)
{
    ::DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(edit.text.c_str()));
    KeepCaretVisible(window, edit);
    ::InvalidateRect(window, nullptr, FALSE);
}

void Moved(HWND window, Edit& edit)
{
    KeepCaretVisible(window, edit);
    ::InvalidateRect(window, nullptr, FALSE);
}

// Puts `inserted` in place of the selection, within the limit and (without
// ES_AUTOHSCROLL) the width. False when nothing could change.
bool Replace(HWND window, Edit& edit, std::wstring inserted)
{
    // The selection is counted as already gone when the room is worked out, so a full box still
    // accepts a replacement of equal length.
    const size_t start = edit.SelectionStart();
    const size_t removed = edit.SelectionEnd() - start;
    // The inner min keeps the unsigned subtraction from wrapping when the text is already over the
    // limit. With limit 3, eight units of text and no selection, room is 3 - 3 = 0.
    const size_t room = edit.limit - std::min(edit.limit, edit.text.size() - removed);
    bool full = false;
    if (inserted.size() > room) {
        inserted.resize(room);
        full = true;
    }
    if (!edit.autoScroll) {
        // The whole text must fit the box: the insertion is cut until it does.
        MeasuringDc measure(edit);
        const int room = ClientWidth(window) - 2 * kMargin;
        // Tries the whole resulting text, masked if need be, because the width depends on what is
        // shown and not on what is stored.
        auto fits = [&] {
            std::wstring candidate = edit.text;
            candidate.replace(start, removed, inserted);
            if (edit.passwordChar != 0)
                candidate.assign(candidate.size(), edit.passwordChar);
            return measure.Width(candidate, candidate.size()) <= room;
        };
        // Drops units from the end until the result fits. An empty insertion ends the loop without
        // a width test, so deleting works even when the remaining text is wider than the box.
        while (!inserted.empty() && !fits()) {
            inserted.pop_back();
            full = true;
        }
    }
    std::wstring text = edit.text;
    text.replace(start, removed, inserted);
    // An insertion cut down to nothing with no selection leaves the text equal: the parent then
    // hears EN_MAXTEXT but no EN_CHANGE. With a selection, the selected part is still removed.
    const bool changes = text != edit.text;
    if (changes) {
        edit.text = std::move(text);
        edit.caret = edit.anchor = start + inserted.size();
        Changed(window, edit);
    }
    // Notifications come last, when text, caret and scroll already agree, so a parent that reads
    // the box from its handler sees the new state.
    if (full)
        Notify(window, EN_MAXTEXT);
    if (changes)
        Notify(window, EN_CHANGE);
    return changes;
}

// Puts the selection on the clipboard as Unicode text. False for a masked box or an empty
// selection, and that result keeps Ctrl+X from deleting text it did not copy.
bool CopySelection(HWND window, const Edit& edit)
{
    if (edit.passwordChar != 0 || !edit.HasSelection())
        return false;
    const std::wstring part = edit.text.substr(edit.SelectionStart(), edit.SelectionEnd() - edit.SelectionStart());
    // The clipboard takes movable memory, and CF_UNICODETEXT ends with a zero, hence the extra
    // unit.
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, (part.size() + 1) * sizeof(WCHAR));
    if (block == nullptr)
        return false;
    auto* bytes = static_cast<WCHAR*>(::GlobalLock(block));
    std::copy(part.begin(), part.end(), bytes);
    bytes[part.size()] = 0;
    ::GlobalUnlock(block);
    if (!::OpenClipboard(window)) {
        ::GlobalFree(block);
        return false;
    }
    ::EmptyClipboard();
    // Once SetClipboardData succeeds the system owns the block and it must not be freed here. On
    // failure it still belongs to this function.
    if (::SetClipboardData(CF_UNICODETEXT, block) == nullptr)
        ::GlobalFree(block);
    ::CloseClipboard();
    return true;
}

void Paste(HWND window, Edit& edit)
{
    // The read-only test comes first, so such a box does not even open the clipboard.
    if (edit.readOnly || !::OpenClipboard(window))
        return;
    std::wstring text;
    if (HANDLE block = ::GetClipboardData(CF_UNICODETEXT); block != nullptr) {
        if (const auto* bytes = static_cast<const WCHAR*>(::GlobalLock(block)); bytes != nullptr) {
            // The block's size bounds the search for the terminating zero, so data without one is
            // not read past its end.
            const size_t units = ::GlobalSize(block) / sizeof(WCHAR);
            size_t length = 0;
            while (length < units && bytes[length] != 0)
                ++length;
            // The text is copied out before the clipboard closes, because the block belongs to the
            // clipboard.
            text.assign(bytes, length);
            ::GlobalUnlock(block);
        }
    }
    ::CloseClipboard();
    // A single line takes the clipboard's first line.
    text = text.substr(0, text.find_first_of(L"\r\n"));
    if (!text.empty() || edit.HasSelection())
        Replace(window, edit, text);
}

bool Down(int key)
{
    // The high bit means the key is down. GetKeyState reports the state as of the message being
    // handled, so a Shift released since then does not change the meaning of a queued arrow key.
    return (::GetKeyState(key) & 0x8000) != 0;
}

// Movement keys compute a new caret and share the code at the end; Delete goes through Replace and
// returns by itself. Other keys change nothing here; those that produce characters, Backspace
// among them, arrive at OnChar.
void OnKeyDown(HWND window, Edit& edit, WPARAM key)
{
    const bool extend = Down(VK_SHIFT);
    size_t caret = edit.caret;
    switch (key) {
    case VK_LEFT:
        // Without Shift a selection collapses to its near end instead of moving one further. With
        // anchor 11 and caret 9, Left leaves both at 9.
        caret = !extend && edit.HasSelection() ? edit.SelectionStart() : (caret > 0 ? caret - 1 : 0);
        break;
    case VK_RIGHT:
        caret = !extend && edit.HasSelection() ? edit.SelectionEnd() : std::min(caret + 1, edit.text.size());
        break;
    case VK_HOME:
        caret = 0;
        break;
    case VK_END:
        caret = edit.text.size();
        break;
    case VK_DELETE:
        if (edit.readOnly)
            return;
        if (!edit.HasSelection()) {
            if (edit.caret >= edit.text.size())
                return;
            // Selects the character after the caret so that Replace deletes it the same way it
            // deletes a selection.
            edit.anchor = edit.caret + 1;
        }
        Replace(window, edit, L"");
        return;
    default:
        return;
    }
    edit.caret = caret;
    // With Shift the anchor stays behind, which is what extends the selection.
    if (!extend)
        edit.anchor = caret;
    Moved(window, edit);
}

// Receives characters already translated from keys, so Ctrl with a letter arrives as a control
// code: Ctrl+A is 1, Ctrl+X is 0x18. Selecting and copying work in a read-only box, while the
// branches that change text check readOnly, Paste doing so itself.
void OnChar(HWND window, Edit& edit, WCHAR character)
{
    switch (character) {
    case 0x01:  // Ctrl+A
        edit.anchor = 0;
        edit.caret = edit.text.size();
        Moved(window, edit);
        return;
    case 0x03:  // Ctrl+C
        CopySelection(window, edit);
        return;
    case 0x18:  // Ctrl+X
        if (!edit.readOnly && CopySelection(window, edit))
            Replace(window, edit, L"");
        return;
    case 0x16:  // Ctrl+V
        Paste(window, edit);
        return;
    case L'\b':
        if (edit.readOnly)
            return;
        if (!edit.HasSelection()) {
            if (edit.caret == 0)
                return;
            edit.anchor = edit.caret - 1;
        }
        Replace(window, edit, L"");
        return;
    default:
        // Remaining control codes, such as Enter (0x0D), Tab (0x09) and Escape (0x1B), insert
        // nothing into a single line.
        if (character < 0x20 || character == 0x7F || edit.readOnly)
            return;
        Replace(window, edit, std::wstring(1, character));
    }
}

// Draws `count` shown characters from `from` at x, in the DC's colours.
void DrawRun(HDC dc, const std::wstring& shown, size_t from, size_t count, int x)
{
    if (count > 0)
        ::TextOutW(dc, x, 0, shown.c_str() + from, static_cast<int>(count));
}

// Fills the background and draws the text in up to three runs: before, inside and after the
// selection. With "hello" and selection 1 to 3 the runs are "h", "el" and "lo". The caret is a bar
// drawn here, so each caret move has to invalidate the window.
void Paint(HWND window, Edit& edit)
{
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(window, &paint);
    if (dc == nullptr)
        return;
    RECT client{};
    ::GetClientRect(window, &client);
    HGDIOBJ previous =
        ::SelectObject(dc, edit.font != nullptr ? static_cast<HGDIOBJ>(edit.font) : ::GetStockObject(SYSTEM_FONT));
    const bool enabled = ::IsWindowEnabled(window) != FALSE;
    const bool staticLook = edit.readOnly || !enabled;
    ::SetTextColor(dc, enabled ? kTextColor : kGrayText);
    ::SetBkColor(dc, staticLook ? kFaceColor : kWindowColor);
    ::SetBkMode(dc, OPAQUE);
    // The parent is asked after the defaults are set, so the text and background colours it puts
    // into the DC stay in force. Its brush remains its own; only the one created below is deleted.
    HBRUSH brush = nullptr;
    if (HWND parent = ::GetParent(window); parent != nullptr)
        brush = reinterpret_cast<HBRUSH>(::SendMessageW(parent, staticLook ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                                        reinterpret_cast<WPARAM>(dc),
                                                        reinterpret_cast<LPARAM>(window)));
    HBRUSH own = nullptr;
    if (brush == nullptr)
        brush = own = ::CreateSolidBrush(staticLook ? kFaceColor : kWindowColor);
    ::FillRect(dc, &client, brush);

    MeasuringDc measure(edit);
    const std::wstring shown = edit.Shown();
    const int left = kMargin - edit.scroll;
    // Without the focus both ends are 0: the first run is empty, nothing is highlighted, and the
    // last run draws the whole text. The stored selection is untouched and shows again when the
    // focus returns.
    const size_t start = edit.focused ? edit.SelectionStart() : 0;
    const size_t end = edit.focused ? edit.SelectionEnd() : 0;
    DrawRun(dc, shown, 0, start, left);
    if (end > start) {
        // The parent's colours are saved and put back, because the last run and the caret use them
        // too.
        const COLORREF text = ::SetTextColor(dc, kHighlightText);
        const COLORREF back = ::SetBkColor(dc, kHighlight);
        const int mode = ::SetBkMode(dc, OPAQUE);
        DrawRun(dc, shown, start, end - start, left + measure.Width(shown, start));
        ::SetTextColor(dc, text);
        ::SetBkColor(dc, back);
        ::SetBkMode(dc, mode);
    }
    DrawRun(dc, shown, end, shown.size() - end, left + measure.Width(shown, end));
    if (edit.focused && !edit.readOnly) {
        const int x = left + measure.Width(shown, edit.caret);
        HBRUSH caret = ::CreateSolidBrush(::GetTextColor(dc));
        // One pixel wide and one text line high; KeepCaretVisible reserves that pixel at the right
        // edge.
        const RECT bar{x, 0, x + 1, measure.Height()};
        ::FillRect(dc, &bar, caret);
        ::DeleteObject(caret);
    }
    ::SelectObject(dc, previous);
    if (own != nullptr)
        ::DeleteObject(own);
    ::EndPaint(window, &paint);
}

LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The state is made here, ahead of the messages that need it. The name given at creation is
    // copied into `text`, and DefWindowProcW receives the same message to set up the window
    // itself.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto edit = std::make_shared<Edit>();
        if (create != nullptr) {
            edit->readOnly = (create->style & ES_READONLY) != 0;
            edit->autoScroll = (create->style & ES_AUTOHSCROLL) != 0;
            edit->passwordChar = (create->style & ES_PASSWORD) != 0 ? kDefaultPasswordChar : 0;
            if (create->lpszName != nullptr)
                edit->text = create->lpszName;
        }
        std::lock_guard guard(g_lock);
        Edits()[window] = edit;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    std::shared_ptr<Edit> edit = Find(window);
    // A window can get messages before WM_NCCREATE, WM_GETMINMAXINFO for one, and after its state
    // is erased; those take the default handling.
    if (edit == nullptr)
        return ::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY: {
        std::lock_guard guard(g_lock);
        // Removes the map's share only. The local `edit` keeps the object alive until this call
        // returns, and likewise in an outer call when a parent destroys the box from a
        // notification.
        Edits().erase(window);
        return 0;
    }
    // Replaces the text without going through Replace, so neither limit, width nor readOnly
    // applies. A null pointer empties the box.
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<const wchar_t*>(lParam);
        edit->text = text != nullptr ? text : L"";
        edit->caret = edit->anchor = 0;
        edit->scroll = 0;
        Changed(window, *edit);
        Notify(window, EN_CHANGE);
        return TRUE;
    }
    case WM_SETFONT:
        edit->font = reinterpret_cast<HFONT>(wParam);
        // A new font changes the widths, so the old scroll may no longer show the caret.
        KeepCaretVisible(window, *edit);
        if (LOWORD(lParam) != 0)
            ::InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(edit->font);
    case WM_GETDLGCODE:
        // Asks the dialog manager to leave arrow keys and characters to the box, and to select its
        // text by EM_SETSEL when the focus arrives by keyboard. Tab is not claimed and keeps
        // moving between controls.
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_SETFOCUS:
        edit->focused = true;
        ::InvalidateRect(window, nullptr, FALSE);
        Notify(window, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        edit->focused = false;
        edit->dragging = false;
        ::InvalidateRect(window, nullptr, FALSE);
        Notify(window, EN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        ::InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_KEYDOWN:
        OnKeyDown(window, *edit, wParam);
        return 0;
    case WM_CHAR:
        OnChar(window, *edit, static_cast<WCHAR>(wParam));
        return 0;
    case WM_LBUTTONDOWN: {
        // Focus moves before the caret does, so the parent hears EN_SETFOCUS while the old
        // selection is still in place.
        if (::GetFocus() != window)
            ::SetFocus(window);
        // The coordinate is signed: with the mouse captured, a drag can go left of the box. Read
        // as unsigned, -1 would be 65535 and select to the end.
        const size_t at = IndexAt(window, *edit, static_cast<short>(LOWORD(lParam)));
        edit->caret = at;
        if ((wParam & MK_SHIFT) == 0)
            edit->anchor = at;
        // The capture that follows keeps mouse moves coming outside the box, so a selection can be
        // dragged past its edges.
        edit->dragging = true;
        ::SetCapture(window);
        Moved(window, *edit);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (edit->dragging) {
            edit->caret = IndexAt(window, *edit, static_cast<short>(LOWORD(lParam)));
            Moved(window, *edit);
        }
        return 0;
    case WM_LBUTTONUP:
        if (edit->dragging) {
            // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back to this procedure.
            edit->dragging = false;
            ::ReleaseCapture();
        }
        return 0;
    // Another window may take the capture in mid-drag; without this, later moves with no button
    // held would go on selecting.
    case WM_CAPTURECHANGED:
        edit->dragging = false;
        return 0;
    case WM_ERASEBKGND:
        // Reports the background as erased. Paint fills the whole client area itself, which avoids
        // a flash between erasing and drawing.
        return 1;
    case WM_PAINT:
        Paint(window, *edit);
        return 0;
    case EM_GETSEL: {
        const auto start = static_cast<DWORD>(edit->SelectionStart());
        const auto end = static_cast<DWORD>(edit->SelectionEnd());
        if (wParam != 0)
            *reinterpret_cast<DWORD*>(wParam) = start;
        if (lParam != 0)
            *reinterpret_cast<DWORD*>(lParam) = end;
        // The return value has 16 bits for each end, so larger positions are capped at 0xFFFF; the
        // pointers receive the full values.
        return MAKELRESULT(std::min<DWORD>(start, 0xFFFF), std::min<DWORD>(end, 0xFFFF));
    }
    case EM_SETSEL: {
        // The parameters are read as signed 32-bit values so that -1 is recognised. In a text of
        // 5, (0, -1) selects 0 to 5, and (3, 99) selects 3 to 5.
        const auto start = static_cast<long long>(static_cast<int>(wParam));
        const auto end = static_cast<long long>(static_cast<int>(lParam));
        const auto size = static_cast<long long>(edit->text.size());
        if (start < 0) {
            edit->anchor = edit->caret;  // no selection; the caret stays
        } else {
            edit->anchor = static_cast<size_t>(std::min(start, size));
            edit->caret = static_cast<size_t>(end < 0 ? size : std::min(end, size));
        }
        Moved(window, *edit);
        return 0;
    }
    case EM_REPLACESEL: {
        const auto* text = reinterpret_cast<const wchar_t*>(lParam);
        Replace(window, *edit, text != nullptr ? text : L"");
        return 0;
    }
    case EM_SETLIMITTEXT:
        // Zero asks for the largest limit. Text already longer stays as it is; Replace merely
        // finds no room to add.
        edit->limit = wParam == 0 ? kLargestLimit : std::min<size_t>(wParam, kLargestLimit);
        return 0;
    case EM_GETLIMITTEXT:
        return static_cast<LRESULT>(edit->limit);
    case EM_SETPASSWORDCHAR:
        // Zero shows the text in clear and also lets CopySelection work. Mask and text differ in
        // width, hence the new scroll.
        edit->passwordChar = static_cast<WCHAR>(wParam);
        KeepCaretVisible(window, *edit);
        ::InvalidateRect(window, nullptr, FALSE);
        return 0;
    case EM_GETPASSWORDCHAR:
        return edit->passwordChar;
    case EM_SETREADONLY: {
        edit->readOnly = wParam != 0;
        // The style bit is kept in step with the field, so code that reads GWL_STYLE sees the same
        // state as the box.
        const LONG style = ::GetWindowLongW(window, GWL_STYLE);
        ::SetWindowLongPtrW(window, GWL_STYLE, edit->readOnly ? (style | ES_READONLY) : (style & ~ES_READONLY));
        ::InvalidateRect(window, nullptr, FALSE);
        return TRUE;
    }
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

// Makes the class entry for "Edit", in any case of letters, and returns null for other names. Each
// matching call takes an atom and appends a new entry, so the caller should look through
// state.classes first. No lock is taken here although `state` is changed.
std::shared_ptr<winsim::user::WindowClass> winsim::user::SystemClassLocked(State& state, LPCWSTR name)
{
    // A class may be named by an atom, a small integer passed as the pointer. It has to be ruled
    // out before the name is read as a string.
    if (name == nullptr || IS_INTRESOURCE(name) || !winsim::EqualsNoCase(std::wstring_view(name), L"Edit"))
        return nullptr;
    auto entry = std::make_shared<WindowClass>();
    entry->name = L"Edit";
    entry->info.cbSize = sizeof(WNDCLASSEXW);
    entry->info.style = CS_DBLCLKS;
    entry->info.lpfnWndProc = &EditProc;
    entry->info.hCursor = ::LoadCursorW(nullptr, IDC_IBEAM);
    // Points into the entry's own name, so it stays valid as long as the entry lives and that name
    // is not changed.
    entry->info.lpszClassName = entry->name.c_str();
    entry->atom = state.nextAtom++;
    state.classes.push_back(entry);
    return entry;
}
