/*
 * Fills a widget's box with one colour, its corners rounded by quarter ellipses. SetColor stores
 * the colour and asks for a repaint; Paint builds the outline anew from the current position and
 * size. While hidden, the widget paints nothing but still takes a new colour.
 */
#include "pages/rounded_rectangle_filler.h"

#include <windows.h>

#include <gdiplus.h>

#include <algorithm>

VexaInstaller::RoundedRectangleFiller::RoundedRectangleFiller(WTLWidgets::Object* parent, int cornerSize,
                                                              uint32_t color)
    : Object(parent), cornerSize_(cornerSize), color_(color)
{
    AppendClassName(L"RoundedRectangleFiller");
}

void VexaInstaller::RoundedRectangleFiller::SetColor(uint32_t color)
{
    color_ = color;
    if (IsVisibleFlag())
        Invalidate();
}

void VexaInstaller::RoundedRectangleFiller::Paint(Gdiplus::Graphics& graphics)
{
    if (!IsVisibleFlag())
        return;
    const int x = GetX();
    const int y = GetY();
    const int width = GetCurrentWidth();
    const int height = GetActualHeight();
    if (width > 0 && height > 0) {
        // The outline a rounded-rectangle region of the same box and corner
        // ellipse has; corners larger than the bar are cut to it.
        const int cornerWidth = std::min(cornerSize_, width);
        // The size is the full diameter of the corner ellipse: size 10 on a bar 40 wide and 6 high
        // gives arcs 10 wide and 6 high.
        const int cornerHeight = std::min(cornerSize_, height);
        Gdiplus::GraphicsPath outline;
        if (cornerWidth > 0 && cornerHeight > 0) {
            outline.AddArc(x + width - cornerWidth, y, cornerWidth, cornerHeight, 270.0f, 90.0f);
            outline.AddArc(x + width - cornerWidth, y + height - cornerHeight, cornerWidth, cornerHeight, 0.0f, 90.0f);
            outline.AddArc(x, y + height - cornerHeight, cornerWidth, cornerHeight, 90.0f, 90.0f);
            outline.AddArc(x, y, cornerWidth, cornerHeight, 180.0f, 90.0f);
        } else {
            // GDI+ joins consecutive pieces and CloseFigure adds the last side, so two horizontal
            // lines suffice.
            outline.AddLine(x, y, x + width, y);
            outline.AddLine(x + width, y + height, x, y + height);
        }
        outline.CloseFigure();
        Gdiplus::SolidBrush fill{Gdiplus::Color(color_)};
        graphics.FillPath(&fill, &outline);
    }
    Object::Paint(graphics);
}
