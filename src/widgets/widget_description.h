// What a user would call a widget and the text they know it by, for the
// tests that look at a program from outside: the window snapshots of the
// stand-in (drawn_widgets.cpp) and the focus helpers' answers under Windows.
#pragma once

#include <string>

namespace WTLWidgets {

class Object;

struct WidgetDescription {
    // "button", "label", "check box", "radio button", "image"; null for a
    // widget that only holds others.
    const wchar_t* kind = nullptr;
    std::wstring text;
    int id = 0;
    // Where a user reaches it (a labelled check box at its box).
    Object* at = nullptr;
    // It stands for everything below it (a button's icon and text are the
    // button).
    bool whole = false;
};

WidgetDescription DescribeWidget(Object& widget);

}  // namespace WTLWidgets
