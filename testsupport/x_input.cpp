/*
 * Drives an X display from outside the programs on it: it fakes pointer and keyboard input through
 * XTEST and reads pixels back from the root window. The constructor either stores a working
 * connection in display_ or leaves it null with the reason in error_, and the public operations do
 * nothing or report failure while it is null. Typed text passes from UTF-8 to code points, to
 * keysyms, and then to a keycode with or without Shift. Input requests end in XSync, so the server
 * has processed them when a call returns, though the program receiving them may not have.
 */
#include "testsupport/x_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// The code points of UTF-8 text; a malformed byte stands for itself.
std::vector<unsigned long> CodePoints(std::string_view text)
{
    std::vector<unsigned long> points;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. A continuation
        // byte in this place, such as 0x80, matches no pattern and gives 0.
        int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + static_cast<size_t>(length) > text.size()) {
            points.push_back(byte);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits, and each further byte adds six. For C3 A9:
        // 0xC3 & 0x1F is 3, then (3 << 6) | 0x29 is 0xE9.
        unsigned long point = length == 1 ? byte : byte & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        points.push_back(point);
        i += static_cast<size_t>(length);
    }
    return points;
}

// Latin-1 keysyms equal their code points, and others are the code point with 0x01000000 set, so
// U+20AC becomes 0x010020AC. Newline and tab are mapped to the keys that produce them.
unsigned long KeysymOf(unsigned long point)
{
    if (point == '\n')
        return XK_Return;
    if (point == '\t')
        return XK_Tab;
    if (point < 0x100)
        return point;
    return 0x01000000 | point;
}

// The lowest set bit's position and the width of a colour mask.
void MaskShape(unsigned long mask, int& shift, int& bits)
{
    shift = 0;
    bits = 0;
    // Without this return the first loop would never end, since a zero mask has no set bit to
    // reach.
    if (mask == 0)
        return;
    while ((mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    while ((mask & 1) != 0) {
        mask >>= 1;
        ++bits;
    }
}

// Scales a channel of any width to 0..255, rounding to nearest. With mask 0xF800 a value of 16
// gives (16 * 255 + 15) / 31 = 132, and the full 31 gives 255. An empty mask returns 0 before top
// could become a zero divisor.
uint32_t Channel(unsigned long pixel, unsigned long mask)
{
    int shift = 0, bits = 0;
    MaskShape(mask, shift, bits);
    if (bits == 0)
        return 0;
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long top = (1UL << bits) - 1;
    return static_cast<uint32_t>((value * 255 + top / 2) / top);
}

}  // namespace

testsupport::XInput::XInput(const char* display)
{
    // An X server refuses connections for a moment while it resets after
    // its last client left (the program of the previous test, say).
    Display* opened = XOpenDisplay(display);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (opened == nullptr && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened = XOpenDisplay(display);
    }
    if (opened == nullptr) {
        const char* name = display != nullptr ? display : std::getenv("DISPLAY");
        error_ = std::string("cannot open the X display \"") + (name != nullptr ? name : "") + "\"";
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    // On failure the connection is closed here and display_ stays null, so the destructor does not
    // close it a second time.
    if (!XTestQueryExtension(opened, &event, &error, &major, &minor)) {
        error_ = "the X display has no XTEST extension";
        XCloseDisplay(opened);
        return;
    }
    display_ = opened;
}

testsupport::XInput::~XInput()
{
    if (display_ != nullptr)
        XCloseDisplay(display_);
}

int testsupport::XInput::ScreenWidth() const
{
    return display_ != nullptr ? DisplayWidth(display_, DefaultScreen(display_)) : 0;
}

int testsupport::XInput::ScreenHeight() const
{
    return display_ != nullptr ? DisplayHeight(display_, DefaultScreen(display_)) : 0;
}

void testsupport::XInput::MoveTo(int x, int y)
{
    if (display_ == nullptr)
        return;
    // Screen -1 means the screen the pointer is already on; CurrentTime is 0, so the event is sent
    // without delay.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
}

void testsupport::XInput::Click(int x, int y, unsigned button)
{
    if (display_ == nullptr)
        return;
    // A button event carries no position, so the pointer has to be moved before the press.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

// Needs an open display, which Keys and Type check first. keycode and shift are written only when
// a key is found; 'A', for example, is usually the Shift level of the key that gives 'a'.
bool testsupport::XInput::KeyOf(unsigned long keysym, unsigned& keycode, bool& shift)
{
    // The first key that gives the keysym alone or with Shift: a key of the
    // main block before a keypad's or a multimedia key's (Xvfb's keyboard
    // has "(" on the keypad unshifted, and not every reader of keys knows
    // that key).
    int first = 0, last = 0;
    XDisplayKeycodes(display_, &first, &last);
    for (int code = first; code <= last; ++code)
        for (unsigned level = 0; level < 2; ++level)
            if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, level) == keysym) {
                keycode = static_cast<unsigned>(code);
                shift = level == 1;
                return true;
            }
    return false;
}

bool testsupport::XInput::Keys(std::initializer_list<unsigned long> keysyms)
{
    if (display_ == nullptr)
        return false;
    // Every keysym is resolved before any key goes down, so a missing key cannot leave others
    // held. The shift result is not used: a chord that needs Shift must list it.
    std::vector<unsigned> codes;
    for (unsigned long keysym : keysyms) {
        unsigned code = 0;
        bool shift = false;
        if (!KeyOf(keysym, code, shift)) {
            const char* name = XKeysymToString(keysym);
            error_ = std::string("the keyboard has no key for ") + (name != nullptr ? name : "that keysym");
            return false;
        }
        codes.push_back(code);
    }
    for (unsigned code : codes)
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
    // Released in reverse, so a modifier listed first stays down around the rest: Control down, A
    // down, A up, Control up.
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        XTestFakeKeyEvent(display_, *code, False, CurrentTime);
    XSync(display_, False);
    return true;
}

bool testsupport::XInput::Type(std::string_view text)
{
    if (display_ == nullptr)
        return false;
    const unsigned shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
    for (unsigned long point : CodePoints(text)) {
        unsigned code = 0;
        bool shift = false;
        // A missing Shift key matters only for characters that need it. Characters before the
        // failing one have already been typed, so false can mean partial input.
        if (!KeyOf(KeysymOf(point), code, shift) || (shift && shiftCode == 0)) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04lX", point);
            error_ = std::string("the keyboard cannot type ") + name;
            XSync(display_, False);
            return false;
        }
        if (shift)
            XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
        // Each key handled before the next: a reader of the display sees
        // them in order even when it falls behind.
        XSync(display_, False);
    }
    return true;
}

bool testsupport::XInput::Screenshot(Picture& picture)
{
    // Without a display both sizes are 0, and the other overload returns false.
    return Screenshot(0, 0, ScreenWidth(), ScreenHeight(), picture);
}

bool testsupport::XInput::Screenshot(int x, int y, int width, int height, Picture& picture)
{
    if (display_ == nullptr)
        return false;
    // Clips the rectangle to the screen, so the picture can be smaller than asked: x = -10 with
    // width 40 gives columns 0 to 29, and the picture's first column is screen column 0.
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + width, ScreenWidth());
    const int bottom = std::min(y + height, ScreenHeight());
    // Checked before XGetImage, which raises an X error for a rectangle outside the screen.
    // picture is left untouched.
    if (right <= left || bottom <= top) {
        error_ = "the rectangle lies outside the screen";
        return false;
    }
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), left, top, static_cast<unsigned>(right - left),
                              static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (image == nullptr) {
        error_ = "the X server gave no picture of the screen";
        return false;
    }
    picture.width = right - left;
    picture.height = bottom - top;
    picture.argb.assign(static_cast<size_t>(picture.width) * picture.height, 0);
    for (int row = 0; row < picture.height; ++row)
        for (int column = 0; column < picture.width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            // Pixels are stored row by row as opaque ARGB. The image's own masks locate the
            // channels, so the result does not depend on the display's pixel layout.
            picture.argb[static_cast<size_t>(row) * picture.width + column] =
                0xFF000000u | Channel(pixel, image->red_mask) << 16 | Channel(pixel, image->green_mask) << 8 |
                Channel(pixel, image->blue_mask);
        }
    XDestroyImage(image);
    return true;
}
