// The parts the wizard's small dialogs are framed with: the width a title
// asks for, the title row over its delimiter, and a message shown as it
// stands. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "widgets/packer.h"
#include "widgets/static_text_widget.h"

namespace VexaInstaller {

// The title's width in the heading font at 14 points with DialogPadding on
// both sides, never below DialogMinWidth.
int DialogWidthForTitle(const std::wstring& title);

// The title row of `dialog`, `width` wide: the title at `points` in the
// heading font, near-aligned and centred on its line, on white,
// DialogTitleHeight high; then the delimiter and a MediumGap. Shown.
void AddDialogTitle(WTLWidgets::ObjectVerticalPacker* dialog, int width, const std::wstring& title, float points);

// `text` in plain mode (a "<url=...>" in it never becomes a link), `width`
// wide and as high as it needs on `background`, then a MediumGap; shown.
// Answers the text's height.
int AddDialogMessage(WTLWidgets::ObjectVerticalPacker* content, int width, const std::wstring& text,
                     uint32_t background, WTLWidgets::ObjectCStaticEx** widget = nullptr);

}  // namespace VexaInstaller
