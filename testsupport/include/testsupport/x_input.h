// Real input from outside the program under test: the pointer and the
// keyboard of an X display driven through the XTEST extension, as a user's
// hands would, and screenshots of that display. For tests that start a
// program on Xvfb (the stand-in's X11 back end, or Wine's X11 driver) and
// operate it. Linux only.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "testsupport/picture_compare.h"

// Xlib's display connection (Display).
struct _XDisplay;

namespace testsupport {

class XInput {
public:
    // Opens `display` ($DISPLAY when null). When it cannot be opened or has
    // no XTEST extension, Ok() is false and Error() says why.
    explicit XInput(const char* display = nullptr);
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    bool Ok() const { return display_ != nullptr; }
    const std::string& Error() const { return error_; }
    int ScreenWidth() const;
    int ScreenHeight() const;

    // Every call below returns once the X server has handled its events
    // (XSync); the program under test sees them at its own pace.
    void MoveTo(int x, int y);
    // Moves to (x, y), then presses and releases `button` (1 left, 3 right).
    void Click(int x, int y, unsigned button = 1);
    // Presses the keys in order and releases them in reverse, e.g.
    // {XK_Shift_L, XK_Tab}. False (and nothing pressed) when the keyboard
    // has no key for one of them.
    bool Keys(std::initializer_list<unsigned long> keysyms);
    // Types UTF-8 text key by key, with Shift where the keyboard needs it
    // ("\n" is Enter, "\t" Tab). False, with Error() naming the character,
    // when the keyboard cannot type one; the characters before it are typed.
    bool Type(std::string_view text);

    // The screen, or a rectangle of it (clipped to the screen), as it shows
    // now; false with Error() when the server gives no picture.
    bool Screenshot(Picture& picture);
    bool Screenshot(int x, int y, int width, int height, Picture& picture);

private:
    bool KeyOf(unsigned long keysym, unsigned& keycode, bool& shift);

    _XDisplay* display_ = nullptr;
    std::string error_;
};

}  // namespace testsupport
