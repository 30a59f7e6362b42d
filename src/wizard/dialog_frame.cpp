/*
 * Supplies the common parts of dialogs: a width that fits the title, the title row with its
 * delimiter, and message texts. The pieces are stacked in call order, and the two that add widgets
 * end with a medium gap, so the next piece needs no spacing of its own.
 */
#include "wizard/dialog_frame.h"

#include <windows.h>

#include <gdiplus.h>

#include <algorithm>

#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;

constexpr float kTitleMeasurePoints = 14.0f;

}  // namespace

int VexaInstaller::DialogWidthForTitle(const std::wstring& title)
{
    int width = Style::DialogMinWidth;
    Gdiplus::Font font(Style::HeadingFontFamily, kTitleMeasurePoints, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    // If the font cannot be created, the minimum width stands. Otherwise a title measuring 500
    // with a padding of 20 asks for 540.
    if (font.GetLastStatus() == Gdiplus::Ok)
        width = std::max(width, WTLWidgets::MeasureTextWidth(&font, title) + 2 * Style::DialogPadding);
    return width;
}

void VexaInstaller::AddDialogTitle(WTLWidgets::ObjectVerticalPacker* dialog, int width, const std::wstring& title,
                                   float points)
{
    WTLWidgets::Object* row = CreateFiller(dialog, width, Style::DialogTitleHeight, Style::White);
    row->SetPadding(Style::DialogPadding, Style::DialogPadding, 0, 0);
    row->SetText(title);
    row->SetTextColor(Style::TextColor);
    row->SetFontFamily(Style::HeadingFontFamily);
    row->SetFontSize(points);
    row->SetTextAlign(Gdiplus::StringAlignmentNear);
    row->SetLineAlign(Gdiplus::StringAlignmentCenter);
    row->SetFixedHeight(Style::DialogTitleHeight);
    row->Show();

    CreateDelimiter(dialog, 0, Style::DelimiterThickness);
    dialog->AddSpacer(0, Style::MediumGap, 0);
}

int VexaInstaller::AddDialogMessage(WTLWidgets::ObjectVerticalPacker* content, int width, const std::wstring& text,
                                    uint32_t background, WTLWidgets::ObjectCStaticEx** widget)
{
    WTLWidgets::ObjectCStaticEx* shown = CreateStaticText(content, width, 1);
    // Set before the text, so that tags in a message are shown literally.
    shown->SetPlainMode(true);
    Gdiplus::Font* font = shown->GetFont();
    // The height is measured at the same width the control has, so wrapped lines fit. Without a
    // font it is 0.
    const int height = font != nullptr ? WTLWidgets::MeasureTextHeight(font, text, width) : 0;
    shown->SetHeight(height);
    shown->SetFixedHeight(height);
    shown->SetBackgroundColor(background);
    shown->SetText(text);
    shown->Show();
    content->AddSpacer(0, Style::MediumGap, 0);
    if (widget != nullptr)
        *widget = shown;
    return height;
}
