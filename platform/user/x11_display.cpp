// The X11 back end: with WINSIM_DISPLAY_BACKEND=x11, every visible top-level
// window also shows as a real window on $DISPLAY, at its place, with the
// picture the headless back end draws; the pointer and keys of those windows
// become the same input as SendInput's; the screen is the display's size.
// Without it (the default, and what the tests use) windows exist only as
// pictures.
#include <windows.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>

#include "user/window_system.h"

namespace {

using winsim::user::GetState;
using winsim::user::State;

struct X11 {
    std::mutex lock;
    Display* display = nullptr;  // drawing and placing, under `lock`
    Display* input = nullptr;    // the input thread's own connection
    std::map<HWND, ::Window> windows;
    std::set<HWND> mapped;  // shown on the server now
};

void InputLoop(X11* x11);

// Null when the back end is off or the display cannot be opened (said once
// on stderr, and the windows stay headless).
X11* Backend()
{
    static X11* backend = []() -> X11* {
        const char* chosen = std::getenv("WINSIM_DISPLAY_BACKEND");
        if (chosen == nullptr || std::string(chosen) != "x11")
            return nullptr;
        XInitThreads();
        Display* display = XOpenDisplay(nullptr);
        Display* input = display != nullptr ? XOpenDisplay(nullptr) : nullptr;
        if (input == nullptr) {
            std::fprintf(stderr, "winsim: WINSIM_DISPLAY_BACKEND=x11 but no X display can be opened; windows stay "
                                 "headless\n");
            return nullptr;
        }
        auto* x11 = new X11;
        x11->display = display;
        x11->input = input;
        std::thread(InputLoop, x11).detach();
        return x11;
    }();
    return backend;
}

WORD VirtualKey(KeySym key)
{
    if (key >= XK_a && key <= XK_z)
        return static_cast<WORD>('A' + (key - XK_a));
    if (key >= XK_A && key <= XK_Z)
        return static_cast<WORD>('A' + (key - XK_A));
    if (key >= XK_0 && key <= XK_9)
        return static_cast<WORD>('0' + (key - XK_0));
    switch (key) {
    case XK_Return: return VK_RETURN;
    case XK_KP_Enter: return VK_RETURN;
    case XK_Tab: return VK_TAB;
    case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_BackSpace: return VK_BACK;
    case XK_Shift_L: return VK_SHIFT;
    case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: return VK_CONTROL;
    case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L: return VK_MENU;
    case XK_Alt_R: return VK_MENU;
    case XK_F4: return VK_F4;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    default: return 0;
    }
}

// The printable character of a keysym (Latin-1 or a Unicode keysym of the
// basic plane); 0 for none.
wchar_t TypedCharacter(KeySym typed)
{
    if ((typed >= 0x21 && typed <= 0x7E) || (typed >= 0xA0 && typed <= 0xFF))
        return static_cast<wchar_t>(typed);
    if (typed >= 0x010000A0 && typed <= 0x0100FFFF)
        return static_cast<wchar_t>(typed & 0xFFFF);
    return 0;
}

// Whether the virtual key by itself gives the character (TranslateMessage
// makes letters of either case and digits from their keys).
bool KeyTypes(WORD key, wchar_t character)
{
    if (key >= 'A' && key <= 'Z')
        return character == key || character == key - 'A' + 'a';
    if (key >= '0' && key <= '9')
        return character == key;
    return false;
}

INPUT MouseAt(int x, int y, DWORD flags)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    const int width = ::GetSystemMetrics(SM_CXSCREEN);
    const int height = ::GetSystemMetrics(SM_CYSCREEN);
    input.mi.dx = static_cast<LONG>(((2LL * x + 1) * 65536) / (2LL * width));
    input.mi.dy = static_cast<LONG>(((2LL * y + 1) * 65536) / (2LL * height));
    input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    return input;
}

// The pointer and keys over our X windows, made into SendInput's input.
void InputLoop(X11* x11)
{
    for (;;) {
        XEvent event;
        XNextEvent(x11->input, &event);
        INPUT input{};
        switch (event.type) {
        case MotionNotify:
            input = MouseAt(event.xmotion.x_root, event.xmotion.y_root, 0);
            break;
        case ButtonPress:
        case ButtonRelease: {
            const bool down = event.type == ButtonPress;
            const unsigned button = event.xbutton.button;
            DWORD flags = 0;
            if (button == Button1)
                flags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
            else if (button == Button3)
                flags = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
            else if (button == Button2)
                flags = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
            else if ((button == Button4 || button == Button5) && down)
                flags = MOUSEEVENTF_WHEEL;
            if (flags == 0)
                continue;
            input = MouseAt(event.xbutton.x_root, event.xbutton.y_root, flags);
            if (flags == MOUSEEVENTF_WHEEL)
                input.mi.mouseData = static_cast<DWORD>(button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA);
            break;
        }
        case KeyPress:
        case KeyRelease: {
            const WORD key = VirtualKey(XLookupKeysym(&event.xkey, 0));
            // What the key types with the modifiers held: a character that
            // the key's own virtual key would not give (punctuation, a shifted
            // digit, a letter beyond A-Z) arrives typed, as SendInput's text does.
            char bytes[8];
            KeySym typed = NoSymbol;
            XLookupString(&event.xkey, bytes, sizeof bytes, &typed, nullptr);
            const wchar_t character = TypedCharacter(typed);
            input.type = INPUT_KEYBOARD;
            input.ki.dwFlags = event.type == KeyRelease ? KEYEVENTF_KEYUP : 0;
            if (character != 0 && !KeyTypes(key, character)) {
                input.ki.wScan = static_cast<WORD>(character);
                input.ki.dwFlags |= KEYEVENTF_UNICODE;
            } else if (key != 0) {
                input.ki.wVk = key;
            } else {
                continue;
            }
            break;
        }
        default:
            continue;
        }
        ::SendInput(1, &input, sizeof input);
    }
}

}  // namespace

void winsim::user::SyncDisplay(HWND window)
{
    X11* x11 = Backend();
    if (x11 == nullptr)
        return;
    // What to show, taken under the window layer's lock, shown under ours.
    bool visible = false;
    RECT rect{};
    cairo_surface_t* picture = nullptr;
    HWND top = window;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = FindWindowLocked(state, window);
        while (found != nullptr && found->parent != nullptr) {
            top = found->parent;
            found = FindWindowLocked(state, top);
        }
        if (found != nullptr && !found->messageOnly) {
            visible = (found->style & WS_VISIBLE) != 0;
            rect = found->rect;
            if (visible && found->surface != nullptr)
                picture = cairo_surface_reference(static_cast<cairo_surface_t*>(found->surface));
        }
    }
    const int width = std::max<LONG>(rect.right - rect.left, 1);
    const int height = std::max<LONG>(rect.bottom - rect.top, 1);
    std::lock_guard lock(x11->lock);
    Display* display = x11->display;
    auto known = x11->windows.find(top);
    if (!visible) {
        // A window the server does not show needs no request, nor a round
        // trip: a wizard builds its pages' windows while it is hidden.
        if (x11->mapped.erase(top) == 0)
            return;
        if (known != x11->windows.end())
            XUnmapWindow(display, known->second);
    } else {
        ::Window xwindow = 0;
        if (known == x11->windows.end()) {
            // Placed where the window is, with no window manager's frame:
            // screen coordinates stay the same on both sides.
            XSetWindowAttributes attributes{};
            attributes.override_redirect = True;
            xwindow = XCreateWindow(display, RootWindow(display, DefaultScreen(display)), rect.left, rect.top,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height), 0, CopyFromParent,
                                    InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
            x11->windows[top] = xwindow;
            // The input connection may name the window only once the server has it.
            XSync(display, False);
            XSelectInput(x11->input, xwindow,
                         ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask);
            // Synced, not only flushed: the server orders two connections'
            // requests freely, and a window destroyed soon after must not
            // meet this request later (Xlib ends the process on BadWindow).
            XSync(x11->input, False);
        } else {
            xwindow = known->second;
        }
        XMoveResizeWindow(display, xwindow, rect.left, rect.top, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
        // A window comes to the top when it is shown, not each time it
        // paints: a window that keeps drawing (a progress animation) would
        // otherwise cover the dialog shown over it.
        if (x11->mapped.insert(top).second)
            XMapRaised(display, xwindow);
        if (picture != nullptr) {
            cairo_surface_flush(picture);
            const int pictureWidth = std::min(width, cairo_image_surface_get_width(picture));
            const int pictureHeight = std::min(height, cairo_image_surface_get_height(picture));
            // The picture's own memory, borrowed by the image for the copy.
            XImage* image =
                XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                             reinterpret_cast<char*>(cairo_image_surface_get_data(picture)),
                             static_cast<unsigned>(pictureWidth), static_cast<unsigned>(pictureHeight), 32,
                             cairo_image_surface_get_stride(picture));
            if (image != nullptr) {
                XPutImage(display, xwindow, DefaultGC(display, DefaultScreen(display)), image, 0, 0, 0, 0,
                          static_cast<unsigned>(pictureWidth), static_cast<unsigned>(pictureHeight));
                image->data = nullptr;
                XDestroyImage(image);
            }
        }
    }
    XSync(display, False);
    if (picture != nullptr)
        cairo_surface_destroy(picture);
}

bool winsim::user::DisplayScreenSize(SIZE& size)
{
    X11* x11 = Backend();
    if (x11 == nullptr)
        return false;
    std::lock_guard lock(x11->lock);
    const int screen = DefaultScreen(x11->display);
    const int width = DisplayWidth(x11->display, screen);
    const int height = DisplayHeight(x11->display, screen);
    if (width <= 0 || height <= 0)
        return false;
    size = SIZE{width, height};
    return true;
}

void winsim::user::ForgetDisplay(HWND window)
{
    X11* x11 = Backend();
    if (x11 == nullptr)
        return;
    std::lock_guard lock(x11->lock);
    x11->mapped.erase(window);
    auto known = x11->windows.find(window);
    if (known == x11->windows.end())
        return;
    XDestroyWindow(x11->display, known->second);
    XSync(x11->display, False);
    x11->windows.erase(known);
}
