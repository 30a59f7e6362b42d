/*
 * Draws a page-wide line of fixed height in the brand's delimiter colour; ResetColor restores that
 * colour after a caller changed it.
 */
#include "pages/delimiter.h"

#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace Style = VexaInstaller::Style;

VexaInstaller::Delimiter::Delimiter(WTLWidgets::Object* parent) : Object(parent)
{
    SetFixedSize(Style::PageWidth, Style::DelimiterLineHeight);
    ResetColor();
}

void VexaInstaller::Delimiter::ResetColor()
{
    SetBackgroundColor(GetBrandColor("DelimiterColor"));
}
