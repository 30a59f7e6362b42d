// Hands the window snapshots a description of what a widget tree draws
// (winsim/drawn_items.h), so that a test looking at the program from outside
// finds its buttons, labels, check boxes, radio choices, links and images as it
// finds windows. Linux only: the stand-in keeps them; nothing is done unless
// something reads the snapshots.
#pragma once

#ifndef _WIN32

namespace WTLWidgets {

class Object;
class CStaticEx;

// Called by a root after it painted its tree: describes the tree, when
// anyone looks, as drawn in the root's host window.
void PublishDrawnWidgets(Object& root);
// Called by a static text after it painted: its text and each link.
void PublishStaticText(const CStaticEx& control);

}  // namespace WTLWidgets

#endif
