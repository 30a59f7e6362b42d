// What a focus helper window (kFocusHelperClass) tells a program that looks
// at the windows from outside, read-only: its window text is its widget's
// text, and under Windows it answers the registered message named here about
// where its widget is drawn and what it is. Tests that operate a program
// under the real user32 use it to find drawn widgets, which have no windows
// (the stand-in publishes them in its window snapshots instead).
#pragma once

namespace WTLWidgets {

// RegisterWindowMessageW's name; sent with one of the questions below as
// wParam, lParam 0.
inline constexpr wchar_t kFocusHelperDescribeMessage[] = L"WTLWidgetsDescribe";

enum FocusHelperQuestion : unsigned {
    // MAKELONG(left, top), then MAKELONG(right, bottom) of the widget's
    // rectangle in its host window's client area (signed 16-bit values).
    kDescribeTopLeft = 0,
    kDescribeBottomRight = 1,
    // The widget's kind: an index of kFocusHelperKinds, 0 for none.
    kDescribeKind = 2,
    // The widget's id (the command it sends).
    kDescribeId = 3,
};

inline constexpr const wchar_t* kFocusHelperKinds[] = {L"", L"button", L"label", L"check box", L"radio button",
                                                        L"image"};

}  // namespace WTLWidgets
