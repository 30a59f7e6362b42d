// Modal dialog boxes from templates, the dialog class "#32770" and its
// default procedure (winsim/dialog.h).
#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "user/window_system.h"

namespace {

using winsim::user::State;

// A dialog whose modal loop runs: EndDialog marks it.
struct Running {
    // Set by EndDialog and polled by the modal loop, which does the actual teardown.
    bool ended = false;
    INT_PTR result = 0;
    HFONT font = nullptr;  // the template's, owned here
    SIZE units{0, 0};      // its dialog base units
};

// Connects the modal loops with calls that know only a window handle. An entry lives from just
// after the window's creation until just after its destruction. The lock is held for lookups and
// updates but not while messages are sent, because a window procedure may come back here through
// EndDialog or MapDialogRect.
struct Dialogs {
    std::mutex lock;
    std::map<HWND, Running> running;
};

Dialogs& GetDialogs()
{
    static auto* dialogs = new Dialogs;
    return *dialogs;
}

// What the stand-in reads from a template.
struct Template {
    DWORD style = 0;
    DWORD exStyle = 0;
    // Number of controls; anything but 0 makes the dialog fail.
    WORD items = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    std::wstring className;  // empty: "#32770"
    bool classIsAtom = false;
    std::wstring title;
    bool hasFont = false;
    WORD points = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    std::wstring face;
};

// Reads a menu or class field (none, an ordinal, or a string) at `at`.
const WORD* SkipNameOrOrdinal(const WORD* at, std::wstring* text, bool* ordinal)
{
    if (*at == 0)
        return at + 1;
    // 0xFFFF announces an ordinal in the following word, so the field is two words long. The
    // ordinal's value is not kept, only the fact that there was one.
    if (*at == 0xFFFF) {
        if (ordinal != nullptr)
            *ordinal = true;
        return at + 2;
    }
    const WORD* start = at;
    while (*at != 0)
        ++at;
    if (text != nullptr)
        text->assign(reinterpret_cast<const wchar_t*>(start), static_cast<size_t>(at - start));
    return at + 1;
}

const WORD* ReadString(const WORD* at, std::wstring& text)
{
    const WORD* start = at;
    while (*at != 0)
        ++at;
    text.assign(reinterpret_cast<const wchar_t*>(start), static_cast<size_t>(at - start));
    return at + 1;
}

// Reads both template layouts into one form. The fixed header is followed by variable-length
// fields, so each reader returns where the next field begins, and the order menu, class, title,
// font must be kept.
Template ReadTemplate(const void* data)
{
    Template read;
    const auto* words = static_cast<const WORD*>(data);
    // In a plain template these two words are the style, so only the style 0xFFFF0001 could be
    // mistaken for the extended mark.
    const bool extended = words[0] == 1 && words[1] == 0xFFFF;
    const WORD* at = nullptr;
    if (extended) {
        // dlgVer, signature, helpID, exStyle, style, cDlgItems, x, y, cx, cy
        const auto* bytes = static_cast<const unsigned char*>(data);
        // Bytes 4 to 7 hold the help ID, which is skipped. Copying bytes puts no alignment demand
        // on the template.
        std::memcpy(&read.exStyle, bytes + 8, 4);
        std::memcpy(&read.style, bytes + 12, 4);
        std::memcpy(&read.items, bytes + 16, 2);
        std::memcpy(&read.x, bytes + 18, 2);
        std::memcpy(&read.y, bytes + 20, 2);
        std::memcpy(&read.cx, bytes + 22, 2);
        std::memcpy(&read.cy, bytes + 24, 2);
        at = reinterpret_cast<const WORD*>(bytes + 26);
    } else {
        DLGTEMPLATE plain;
        std::memcpy(&plain, data, sizeof plain);
        read.style = plain.style;
        read.exStyle = plain.dwExtendedStyle;
        read.items = plain.cdit;
        read.x = plain.x;
        read.y = plain.y;
        read.cx = plain.cx;
        read.cy = plain.cy;
        at = reinterpret_cast<const WORD*>(static_cast<const unsigned char*>(data) + sizeof plain);
    }
    at = SkipNameOrOrdinal(at, nullptr, nullptr);  // the menu
    at = SkipNameOrOrdinal(at, &read.className, &read.classIsAtom);
    at = ReadString(at, read.title);
    // The font fields are present only with this style bit. A plain template has the point size
    // and then the face, while an extended one puts weight and an italic/charset word between
    // them.
    if ((read.style & DS_SETFONT) != 0) {
        read.hasFont = true;
        read.points = at[0];
        if (extended) {
            read.weight = at[1];
            // One word holds two bytes: 0x0100 gives italic 0 and charset 1.
            read.italic = static_cast<BYTE>(at[2] & 0xFF);
            read.charset = static_cast<BYTE>(at[2] >> 8);
            at += 3;
        } else {
            at += 1;
        }
        ReadString(at, read.face);
    }
    return read;
}

// The font's dialog base units: the average width of the Latin letters
// (rounded) and the height of a line.
SIZE BaseUnits(HFONT font)
{
    HDC dc = ::GetDC(nullptr);
    // Without a font of its own the dialog is measured with the system font.
    HGDIOBJ previous = ::SelectObject(dc, font != nullptr ? font : ::GetStockObject(SYSTEM_FONT));
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE letters{0, 0};
    ::GetTextExtentPoint32W(dc, kLetters, 52, &letters);
    ::SelectObject(dc, previous);
    ::ReleaseDC(nullptr, dc);
    // Dividing by 26 gives twice the average width of the 52 letters, and adding 1 before halving
    // rounds it. A total of 338 gives 13, then 14 / 2 = 7.
    return SIZE{(letters.cx / 26 + 1) / 2, metrics.tmHeight};
}

// Returns null when the template names no font, which callers take as the system font. Otherwise
// the caller owns the result and must delete it.
HFONT MakeFont(const Template& read)
{
    if (!read.hasFont)
        return nullptr;
    HDC dc = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(nullptr, dc);
    LOGFONTW description{};
    // A negative height asks for the character height without internal leading. 8 points at 96 dpi
    // become -11.
    description.lfHeight = -::MulDiv(read.points, dpi, 72);
    description.lfWeight = read.weight;
    description.lfItalic = read.italic;
    description.lfCharSet = read.charset;
    // A longer face name is cut, which leaves the last element of the zeroed array as terminator.
    const size_t length = std::min(read.face.size(), static_cast<size_t>(LF_FACESIZE - 1));
    std::wmemcpy(description.lfFaceName, read.face.data(), length);
    return ::CreateFontIndirectW(&description);
}

LRESULT CALLBACK DialogClassProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::DefDlgProcW(dialog, message, wParam, lParam);
}

// Climbs only while the window is a child. GetParent returns the owner for an owned popup, and
// going on there would close the owner instead of the dialog.
HWND RootOf(HWND window)
{
    for (HWND parent = ::GetParent(window); parent != nullptr && (::GetWindowLongW(window, GWL_STYLE) & WS_CHILD) != 0;
         parent = ::GetParent(window))
        window = parent;
    return window;
}

}  // namespace

// Adds the dialog class to the state's list under a new atom and returns it. Other names, and
// atoms passed as names, give null and leave the state unchanged.
std::shared_ptr<winsim::user::WindowClass> winsim::user::DialogClassLocked(State& state, LPCWSTR name)
{
    if (name == nullptr || IS_INTRESOURCE(name) || std::wstring_view(name) != L"#32770")
        return nullptr;
    auto entry = std::make_shared<WindowClass>();
    entry->name = L"#32770";
    entry->info.cbSize = sizeof(WNDCLASSEXW);
    entry->info.style = CS_DBLCLKS | CS_SAVEBITS;
    entry->info.lpfnWndProc = &DialogClassProc;
    // Room for the dialog's message result, procedure and user value, whichever of the two sizes
    // is larger.
    entry->info.cbWndExtra = std::max<int>(DLGWINDOWEXTRA, DWLP_USER + static_cast<int>(sizeof(LONG_PTR)));
    entry->info.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // Points into the entry's own string, so it must be set after the name and holds as long as
    // the entry lives.
    entry->info.lpszClassName = entry->name.c_str();
    entry->atom = state.nextAtom++;
    state.classes.push_back(entry);
    return entry;
}

// Closing goes in two steps: Alt+F4 becomes SC_CLOSE for the top-level window, and SC_CLOSE
// becomes WM_CLOSE. Both are sent as messages, so a window's own procedure gets a chance to act on
// each.
LRESULT winsim::user::DefaultKeyCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Alt+F4 closes the top-level window, through its system command.
    if (message == WM_SYSKEYDOWN && wParam == VK_F4 && (lParam & (1L << 29)) != 0) {
        ::SendMessageW(RootOf(window), WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    // The system uses the low four bits of the command for itself, so 0xF063 still counts as
    // SC_CLOSE (0xF060).
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        ::SendMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    return 0;
}

LRESULT WINAPI DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until DialogBoxIndirectParamW stores it after creation, so messages sent while the
    // window is being created get the default handling below.
    const auto procedure = reinterpret_cast<DLGPROC>(::GetWindowLongPtrW(dialog, DWLP_DLGPROC));
    if (procedure != nullptr) {
        ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
        const INT_PTR handled = procedure(dialog, message, wParam, lParam);
        // Nonzero means handled. The answer to the sender is then DWLP_MSGRESULT, which was
        // cleared before the call so that a procedure that sets nothing answers 0.
        if (handled != 0) {
            switch (message) {
            case WM_INITDIALOG:
            case WM_CTLCOLOREDIT:
            case WM_CTLCOLORSTATIC:
                // For these the procedure's return value is itself the answer: a brush, or whether
                // to set the focus.
                return handled;
            default:
                // The procedure may have destroyed the dialog, and then there is no stored result
                // to read.
                return ::IsWindow(dialog) ? ::GetWindowLongPtrW(dialog, DWLP_MSGRESULT) : 0;
            }
        }
    }
    switch (message) {
    case WM_GETFONT: {
        Dialogs& dialogs = GetDialogs();
        std::lock_guard lock(dialogs.lock);
        auto found = dialogs.running.find(dialog);
        return found != dialogs.running.end() ? reinterpret_cast<LRESULT>(found->second.font) : 0;
    }
    // An unhandled close does not end the dialog. It is posted as a click on Cancel, and the
    // procedure decides what to do with it.
    case WM_CLOSE:
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDCANCEL)));
        return 0;
    case WM_NEXTDLGCTL: {
        // With lParam set, wParam is the control's handle. Otherwise it is a direction: nonzero
        // moves to the previous tab stop, zero to the next.
        HWND next = lParam != 0 ? reinterpret_cast<HWND>(wParam)
                                : ::GetNextDlgTabItem(dialog, ::GetFocus(), wParam != 0 ? TRUE : FALSE);
        if (next != nullptr)
            ::SetFocus(next);
        return 0;
    }
    case WM_INITDIALOG:
        return FALSE;
    default:
        return ::DefWindowProcW(dialog, message, wParam, lParam);
    }
}

// Creates the window hidden, registers it as running, disables the owner, sends WM_INITDIALOG,
// shows the dialog and then pumps messages until EndDialog marks it or the window is gone. Returns
// EndDialog's result, or -1 when no dialog could be made.
INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                       DLGPROC procedure, LPARAM param)
{
    if (dialogTemplate == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const Template read = ReadTemplate(dialogTemplate);
    // Unsupported templates are turned away before a font or window exists, so there is nothing to
    // undo.
    if (read.items != 0) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return -1;
    }
    if (read.classIsAtom) {
        ::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return -1;
    }
    HFONT font = MakeFont(read);
    const SIZE units = BaseUnits(font);
    // Four horizontal units make one average character width and eight vertical units one line
    // height. With base units of 7 by 16, a 200 x 120 template becomes 350 x 240 pixels.
    const int width = ::MulDiv(read.cx, units.cx, 4);
    const int height = ::MulDiv(read.cy, units.cy, 8);
    int x = ::MulDiv(read.x, units.cx, 4);
    int y = ::MulDiv(read.y, units.cy, 8);
    if ((read.style & DS_CENTER) != 0) {
        x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    } else if (owner != nullptr) {
        RECT place{};
        ::GetWindowRect(owner, &place);
        x += place.left;
        y += place.top;
    }
    const DWORD exStyle = read.exStyle | ((read.style & DS_MODALFRAME) != 0 ? WS_EX_DLGMODALFRAME : 0);
    // WS_VISIBLE is held back so the dialog can be filled in by WM_INITDIALOG before it is seen.
    HWND dialog = ::CreateWindowExW(exStyle, read.className.empty() ? L"#32770" : read.className.c_str(),
                                    read.title.c_str(), read.style & ~static_cast<DWORD>(WS_VISIBLE), x, y, width,
                                    height, owner, nullptr, instance, nullptr);
    if (dialog == nullptr) {
        if (font != nullptr)
            ::DeleteObject(font);
        return -1;
    }
    {
        Dialogs& dialogs = GetDialogs();
        std::lock_guard lock(dialogs.lock);
        // Must come before WM_SETFONT and WM_INITDIALOG: a procedure may call EndDialog or
        // MapDialogRect from there.
        Running& running = dialogs.running[dialog];
        running.font = font;
        running.units = units;
    }
    ::SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(procedure));
    // Remembers whether this call did the disabling. An owner that was already disabled must stay
    // so afterwards.
    const bool disabledOwner = owner != nullptr && ::IsWindowEnabled(owner) != FALSE;
    if (disabledOwner)
        ::EnableWindow(owner, FALSE);
    if (font != nullptr)
        ::SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    HWND first = ::GetNextDlgTabItem(dialog, nullptr, FALSE);
    // A nonzero answer asks for the default focus. The procedure may have destroyed windows
    // meanwhile, hence the check.
    if (::SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) != 0 && first != nullptr &&
        ::IsWindow(first))
        ::SetFocus(first);

    auto ended = [dialog](INT_PTR& result) {
        Dialogs& dialogs = GetDialogs();
        std::lock_guard lock(dialogs.lock);
        auto found = dialogs.running.find(dialog);
        if (found == dialogs.running.end() || !found->second.ended)
            return false;
        result = found->second.result;
        return true;
    };
    // Stays 0 when the loop stops without EndDialog, as on WM_QUIT or when the dialog is destroyed
    // directly.
    INT_PTR result = 0;
    // A dialog ended during WM_INITDIALOG is not shown at all.
    if (!ended(result) && ::IsWindow(dialog))
        ::ShowWindow(dialog, SW_SHOWNORMAL);
    while (!ended(result) && ::IsWindow(dialog)) {
        MSG message;
        // No window filter: messages for the thread's other windows, such as an outer dialog, are
        // dispatched here too.
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        // WM_QUIT is meant for the program's outer loop, so it is posted again before this one
        // stops.
        if (got == 0) {
            ::PostThreadMessageW(::GetCurrentThreadId(), WM_QUIT, message.wParam, 0);
            break;
        }
        if (got < 0)
            break;
        if (!::IsDialogMessageW(dialog, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    // The owner first, so the focus can go back to it.
    if (disabledOwner)
        ::EnableWindow(owner, TRUE);
    if (::IsWindow(dialog))
        ::DestroyWindow(dialog);
    {
        Dialogs& dialogs = GetDialogs();
        std::lock_guard lock(dialogs.lock);
        // Removed only after DestroyWindow, so messages sent during destruction still find the
        // font and units.
        dialogs.running.erase(dialog);
    }
    // The window used this font until it was destroyed, so it is deleted last.
    if (font != nullptr)
        ::DeleteObject(font);
    return result;
}

INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC procedure, LPARAM param)
{
    HRSRC found = ::FindResourceW(instance, name, RT_DIALOG);
    if (found == nullptr)
        return -1;
    const void* data = ::LockResource(::LoadResource(instance, found));
    // The resource must at least hold a plain header, since the reader takes the header for
    // granted.
    if (data == nullptr || ::SizeofResource(instance, found) < sizeof(DLGTEMPLATE)) {
        ::SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return -1;
    }
    return ::DialogBoxIndirectParamW(instance, static_cast<LPCDLGTEMPLATEW>(data), owner, procedure, param);
}

// Only records the result and wakes the loop. The window still exists when this returns, and a
// second call before the loop looks replaces the result.
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result)
{
    {
        Dialogs& dialogs = GetDialogs();
        std::lock_guard lock(dialogs.lock);
        auto found = dialogs.running.find(dialog);
        if (found == dialogs.running.end()) {
            ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        found->second.ended = true;
        found->second.result = result;
    }
    // Wakes the modal loop, which may be waiting for a message.
    ::PostMessageW(dialog, WM_NULL, 0, 0);
    return TRUE;
}

LONG WINAPI GetDialogBaseUnits()
{
    const SIZE units = BaseUnits(nullptr);
    return MAKELONG(units.cx, units.cy);
}

BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect)
{
    if (rect == nullptr || !::IsWindow(dialog)) {
        ::SetLastError(rect == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    SIZE units{0, 0};
    {
        Dialogs& dialogs = GetDialogs();
        std::lock_guard lock(dialogs.lock);
        if (auto found = dialogs.running.find(dialog); found != dialogs.running.end())
            units = found->second.units;
    }
    // Not a dialog run from here, so its units are measured from the font it reports.
    if (units.cx == 0)
        units = BaseUnits(reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0)));
    rect->left = ::MulDiv(rect->left, units.cx, 4);
    rect->right = ::MulDiv(rect->right, units.cx, 4);
    rect->top = ::MulDiv(rect->top, units.cy, 8);
    rect->bottom = ::MulDiv(rect->bottom, units.cy, 8);
    return TRUE;
}
