// The makers every page and dialog of the wizard builds its controls with:
// each one makes a widget of the widget library under the given parent
// (which owns it from then on) with the wizard's fixed fonts, colours,
// pictures and click behaviour, so that all pages look alike and pass only
// texts, ids and sizes. Sizes given to the makers are device pixels; the
// fixed sizes inside them are the wizard's style metrics.
//
// Colour keys ("DelimiterColor", "FooterConfirmButtonColor", ...) are read
// from the brand colour table the wizard publishes before it builds its
// widgets; a key the table lacks reads as 0xFF000000. A widget takes the
// colours of the table published when it is made.
//
// UI thread only, like the widget tree.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "logic/branding.h"
#include "widgets/buttons.h"
#include "widgets/checkable.h"
#include "widgets/edit_boxes.h"
#include "widgets/labels.h"
#include "widgets/object.h"
#include "widgets/static_text_widget.h"

namespace VexaInstaller {

// --- the published brand colours ---

// Replaces the table the makers read colour keys from.
void PublishBrandColors(ColorTable colors);
// The published colour of `key`; 0xFF000000 when it has none.
uint32_t GetBrandColor(const std::string& key);

// --- pictures (PNG resources) the makers use ---
namespace Pictures {
inline constexpr UINT kCheckOffDisabled = 1998;
inline constexpr UINT kCheckOnDisabled = 1999;
inline constexpr UINT kCheckOffNormal = 2000;
inline constexpr UINT kCheckOffHover = 2001;
inline constexpr UINT kCheckOnNormal = 2002;
inline constexpr UINT kCheckOnHover = 2003;
inline constexpr UINT kRadioOffDisabled = 2004;
inline constexpr UINT kRadioOnDisabled = 2005;
inline constexpr UINT kRadioOffNormal = 2006;
inline constexpr UINT kRadioOffHover = 2007;
inline constexpr UINT kRadioOnNormal = 2008;
inline constexpr UINT kRadioOnHover = 2009;
inline constexpr UINT kValidationPending = 2024;
inline constexpr UINT kValidationGood = 2025;
inline constexpr UINT kEyeClosed = 2026;
inline constexpr UINT kEyeOpen = 2027;
}  // namespace Pictures

// The command the eye button of a password box sends.
inline constexpr int kPasswordEyeCommand = 187;

// The colour with its alpha replaced by `alpha`.
constexpr uint32_t WithAlpha(uint32_t argb, uint32_t alpha)
{
    return (argb & 0x00FFFFFFu) | (alpha << 24);
}

// A plain widget of that size and background; not shown.
WTLWidgets::Object* CreateFiller(WTLWidgets::Object* parent, int width, int height, uint32_t color);
// A filler in "DelimiterColor", `height` high for good; shown.
WTLWidgets::Object* CreateDelimiter(WTLWidgets::Object* parent, int width, int height);
// A wrapping label: 10 points, TextColor, left-aligned; shown.
WTLWidgets::Label* CreateLabel(WTLWidgets::Object* parent, const std::wstring& text);
// A text with links, 10 points in TextColor, on the background of the
// nearest widget (the parent first, then up) whose background is not fully
// transparent; on none when there is no such widget. Not shown.
WTLWidgets::ObjectCStaticEx* CreateStaticText(WTLWidgets::Object* parent, int width, int height);
// A text that works as a link: LinkColor, LinkHoverColor when hovered,
// centred, ButtonHeight high for good, only its text takes clicks; shown.
WTLWidgets::Button* CreateLinkButton(WTLWidgets::Object* parent, const std::wstring& text, int id, bool bold);
// An icon and a text on per-state colours, MediumGap before the icon and
// SmallGap between icon and text.
WTLWidgets::ButtonWithIcon* CreateIconButton(WTLWidgets::Object* parent, int height,
                                             const WTLWidgets::StateColors& backgroundColors,
                                             const WTLWidgets::StateColors& textColors, UINT iconId,
                                             UINT disabledIconId, int id, const std::wstring& text);

// The four colour buttons. Confirm and install are the dialog's default
// button (Enter runs them); decline and secondary never are.
WTLWidgets::ColorButton* CreateConfirmButton(WTLWidgets::Object* parent, const std::wstring& text, int id,
                                             int minimumWidth, int maximumWidth, int height, float fontSize,
                                             const std::wstring& fontFamily);
WTLWidgets::ColorButton* CreateDeclineButton(WTLWidgets::Object* parent, const std::wstring& text, int id,
                                             int minimumWidth, int maximumWidth, int height, float fontSize,
                                             const std::wstring& fontFamily);
WTLWidgets::ColorButton* CreateInstallButton(WTLWidgets::Object* parent, const std::wstring& text, int id,
                                             int minimumWidth, int maximumWidth, int height, float fontSize,
                                             const std::wstring& fontFamily);
WTLWidgets::ColorButton* CreateSecondaryButton(WTLWidgets::Object* parent, const std::wstring& text, int id,
                                               int minimumWidth, int maximumWidth, int height, float fontSize,
                                               const std::wstring& fontFamily);

// Marks CheckMarkSize square with the wizard's pictures; shown.
WTLWidgets::CheckBox* CreateCheckBox(WTLWidgets::Object* parent, int id);
WTLWidgets::LabelledCheckBox* CreateLabelledCheckBox(WTLWidgets::Object* parent, const std::wstring& title, int id);
WTLWidgets::RadioButton* CreateRadioButton(WTLWidgets::Object* parent, int id,
                                           std::shared_ptr<WTLWidgets::RadioButtonGroup> group);
WTLWidgets::LabelledRadioButton* CreateLabelledRadioButton(WTLWidgets::Object* parent, int id,
                                                           const std::wstring& title,
                                                           const std::wstring& description,
                                                           std::shared_ptr<WTLWidgets::RadioButtonGroup> group);
// A row under `parent` (command `id`, shown): the radio button a little
// lowered so that it sits on the text's first line, a gap, and a label
// filling the rest of the parent's width. Clicks on the gap and the label
// go to the radio button. Answers the radio button.
WTLWidgets::RadioButton* CreateRadioButtonWithLabel(WTLWidgets::Object* parent, int id,
                                                    std::shared_ptr<WTLWidgets::RadioButtonGroup> group,
                                                    const std::wstring& text);

// Edit boxes, shown.
WTLWidgets::EditBoxWidget* CreateEditBox(WTLWidgets::Object* parent, int id, int width, int height,
                                         const std::wstring& fontFamily, float fontSize, bool password,
                                         int frameThickness);
WTLWidgets::HintEditBoxWidget* CreateHintEditBox(WTLWidgets::Object* parent, const std::wstring& hint, int id,
                                                 int width, int height, const std::wstring& fontFamily,
                                                 float fontSize, bool password);
// A masked box with the eye button (command kPasswordEyeCommand) that shows
// the password in clear.
WTLWidgets::EyeHintEditBoxWidget* CreatePasswordEditBox(WTLWidgets::Object* parent, const std::wstring& hint, int id,
                                                        int width, int height, const std::wstring& fontFamily,
                                                        float fontSize);
// A message beside a status icon: the pending icon until the label is told
// the value is good (SelectIcon(true)); shown.
WTLWidgets::ValidationLabel* CreateValidationLabel(WTLWidgets::Object* parent, const std::wstring& text);
// The picture centred across `page`'s current width in a packer of its own
// (shown); answers the picture widget.
WTLWidgets::Object* CreateCenteredPicture(WTLWidgets::Object* page, UINT pictureId);

}  // namespace VexaInstaller
