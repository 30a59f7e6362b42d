/*
 * Makes the wizard's widgets with one common look, so that pages choose texts, ids and sizes but
 * not fonts or state colours. Brand colours come from a table shared by the whole process:
 * PublishBrandColors() replaces it, and the makers read it by key while they run. The table
 * therefore has to be published before the widgets that use it are made. Widgets are created with
 * new under the given parent and handed back as plain pointers; nothing here deletes them. Some
 * makers call Show() and others leave that to the caller, so check the one you use.
 */
#include "wizard/widget_makers.h"

#include <mutex>
#include <utility>

#include "widgets/image_widgets.h"
#include "widgets/packer.h"
#include "wizard/wizard_style.h"

namespace {

using WTLWidgets::Object;
using WTLWidgets::StateColors;
namespace Style = VexaInstaller::Style;

// Read and written on the UI thread; the lock only keeps a stray reader on
// another thread from seeing a half-replaced map.
std::mutex brandLock;
// Returns the table without taking the lock, so a caller must hold brandLock for as long as it
// uses the reference.
VexaInstaller::ColorTable& BrandColors()
{
    // Built on first use, which keeps it independent of the order in which globals of other files
    // are initialised. It is empty until the first publish.
    static VexaInstaller::ColorTable colors;
    return colors;
}

// Opacity out of 255, put in the top byte of a colour: 0x4D is 77 (about 30 percent), 0xB3 is 179
// (about 70) and 0xF2 is 242 (about 95).
constexpr uint32_t kDisabledAlpha = 0x4D;
constexpr uint32_t kInstallHoverAlpha = 0xB3;
constexpr uint32_t kInstallPressedAlpha = 0xF2;

// The design sizes of the colour buttons' outline (scaled by the button).
constexpr int kFooterBorderWidth = 2;
// Thinner than the outline width of the other three colour buttons.
constexpr int kSecondaryBorderWidth = 1;
constexpr int kCornerRadius = 3;
constexpr int kInstallCornerRadius = 4;

// The radio button of a labelled row sits this much lower than the text's
// top, on its first line (device pixels, as the row's text is).
constexpr int kRadioRowLowering = 3;

// Font sizes in points; the description under a labelled radio button uses the smaller one.
constexpr float kControlTextPoints = 10.0f;
constexpr float kDescriptionPoints = 8.0f;

// Holds what differs between the four kinds of colour button. The makers fill it by position, and
// neighbouring fields share types, so swapping two of them here would still compile and quietly
// mix up colours or sizes.
struct ButtonLook {
    StateColors fill;
    StateColors border;
    StateColors text;
    int borderWidth;
    // When true the outline is not drawn and the fill reaches the edge, although border colours
    // and a width are still handed over.
    bool borderless;
    int cornerRadius;
    // Marks the button as the default one through its click mode; only the confirm and install
    // looks set it.
    bool isDefault;
};

// The one place where the colour buttons are constructed. It doesn't call Show(), and neither do
// the four makers that end here, so their callers have to.
WTLWidgets::ColorButton* MakeColorButton(Object* parent, const std::wstring& text, int id, int minimumWidth,
                                         int maximumWidth, int height, float fontSize,
                                         const std::wstring& fontFamily, const ButtonLook& look)
{
    auto* button = new WTLWidgets::ColorButton(parent, text, id, minimumWidth, maximumWidth, height,
                                               Style::ButtonTextPadding, fontSize, fontFamily, look.fill,
                                               look.border, look.text, look.borderWidth, look.borderless,
                                               look.cornerRadius);
    // The flag is added to the mode the constructor set, so the button's other click behaviour
    // stays as it was.
    if (look.isDefault)
        button->SetClickMode(button->GetClickMode() | WTLWidgets::kClickDefaultObject);
    return button;
}

// Each call takes the pictures for normal, hover, pressed and disabled in that order; the pressed
// state reuses the hover picture. Taking the common base class lets the plain box and the mark
// inside a labelled one share this.
void SetCheckPictures(WTLWidgets::CheckableWidget* box)
{
    namespace P = VexaInstaller::Pictures;
    box->SetUncheckedImages(P::kCheckOffNormal, P::kCheckOffHover, P::kCheckOffHover, P::kCheckOffDisabled);
    box->SetCheckedImages(P::kCheckOnNormal, P::kCheckOnHover, P::kCheckOnHover, P::kCheckOnDisabled);
}

// Same order of states as for the check box, with the hover picture again standing in for pressed.
void SetRadioPictures(WTLWidgets::CheckableWidget* radio)
{
    namespace P = VexaInstaller::Pictures;
    radio->SetUncheckedImages(P::kRadioOffNormal, P::kRadioOffHover, P::kRadioOffHover, P::kRadioOffDisabled);
    radio->SetCheckedImages(P::kRadioOnNormal, P::kRadioOnHover, P::kRadioOnHover, P::kRadioOnDisabled);
}

}  // namespace

// Replaces the whole table rather than merging: a key missing from the new one is gone, even if
// the old one had it. Widgets already made are not recoloured by this.
void VexaInstaller::PublishBrandColors(ColorTable colors)
{
    std::lock_guard<std::mutex> hold(brandLock);
    BrandColors() = std::move(colors);
}

// Returns the colour by value, so nothing points into the table once the lock is released. A key
// that isn't in the table reads as opaque black, 0xFF000000.
uint32_t VexaInstaller::GetBrandColor(const std::string& key)
{
    std::lock_guard<std::mutex> hold(brandLock);
    return GetColor(BrandColors(), key);
}

// Sets a plain width and height but no fixed size, and doesn't show the filler. A caller that
// needs either adds it, as CreateDelimiter() does.
Object* VexaInstaller::CreateFiller(Object* parent, int width, int height, uint32_t color)
{
    auto* filler = new Object(parent);
    filler->SetWidth(width);
    filler->SetHeight(height);
    filler->SetBackgroundColor(color);
    return filler;
}

Object* VexaInstaller::CreateDelimiter(Object* parent, int width, int height)
{
    Object* delimiter = CreateFiller(parent, width, height, GetBrandColor("DelimiterColor"));
    // The filler got only a plain height; the line's thickness is fixed here as well.
    delimiter->SetFixedHeight(height);
    delimiter->Show();
    return delimiter;
}

WTLWidgets::Label* VexaInstaller::CreateLabel(Object* parent, const std::wstring& text)
{
    auto* label = new WTLWidgets::Label(parent, text);
    label->SetTextColor(Style::TextColor);
    label->SetFontSize(kControlTextPoints);
    // Near is the left edge for text that runs left to right.
    label->SetTextAlign(Gdiplus::StringAlignmentNear);
    return label;
}

WTLWidgets::ObjectCStaticEx* VexaInstaller::CreateStaticText(Object* parent, int width, int height)
{
    auto* text = new WTLWidgets::ObjectCStaticEx(parent, width, height);
    // Looks for the nearest ancestor with a visible background, starting at the parent itself.
    // This happens once, so colour the ancestors before making the text: a later change is not
    // picked up. If none has a colour, the text keeps the background it was constructed with.
    for (Object* widget = parent; widget != nullptr; widget = widget->GetParent()) {
        const Gdiplus::ARGB background = widget->GetBackgroundColor();
        // The top byte is the opacity. 0x00ABCDEF is fully transparent and is passed over, while
        // 0x10203040, though faint, counts and ends the walk.
        if ((background >> 24) != 0) {
            text->SetBackgroundColor(background);
            break;
        }
    }
    text->SetFontSize(kControlTextPoints);
    text->SetTextColor(Style::TextColor);
    return text;
}

WTLWidgets::Button* VexaInstaller::CreateLinkButton(Object* parent, const std::wstring& text, int id, bool bold)
{
    auto* button = new WTLWidgets::Button(parent, text, id);
    button->SetFontFamily(Style::TextFontFamily);
    button->SetFontSize(kControlTextPoints);
    // Without `bold` the font style is left as the constructor set it.
    if (bold)
        button->SetFontStyle(Gdiplus::FontStyleBold);
    button->SetTextColor(Style::LinkColor);
    button->SetHoverTextColor(Style::LinkHoverColor);
    button->SetHeight(Style::ButtonHeight);
    button->SetFixedHeight(Style::ButtonHeight);
    button->SetTextAlign(Gdiplus::StringAlignmentCenter);
    // This replaces the whole click mode, unlike MakeColorButton(), which adds a flag to it.
    button->SetClickMode(WTLWidgets::kClickOnTextRelease);
    button->Show();
    return button;
}

WTLWidgets::ButtonWithIcon* VexaInstaller::CreateIconButton(Object* parent, int height,
                                                            const StateColors& backgroundColors,
                                                            const StateColors& textColors, UINT iconId,
                                                            UINT disabledIconId, int id, const std::wstring& text)
{
    // Callers choose colours, icons and height; the font and the gaps are filled in here so that
    // icon buttons match the other controls.
    return new WTLWidgets::ButtonWithIcon(parent, height, backgroundColors, textColors, iconId, disabledIconId, id,
                                          text, kControlTextPoints, Style::TextFontFamily, Style::MediumGap,
                                          Style::SmallGap, 0);
}

WTLWidgets::ColorButton* VexaInstaller::CreateConfirmButton(Object* parent, const std::wstring& text, int id,
                                                            int minimumWidth, int maximumWidth, int height,
                                                            float fontSize, const std::wstring& fontFamily)
{
    const uint32_t normal = GetBrandColor("FooterConfirmButtonColor");
    // The disabled fill is the normal colour at reduced opacity, not a key of its own: 0xFF106030
    // becomes 0x4D106030, and what lies behind shows through. The text stays white in all four
    // states.
    const ButtonLook look{
        StateColors(normal, GetBrandColor("FooterConfirmButtonHoverColor"),
                    GetBrandColor("FooterConfirmButtonPressedColor"), WithAlpha(normal, kDisabledAlpha)),
        StateColors::FromOne(Style::ButtonBorderColor),
        StateColors::FromOne(Style::White),
        kFooterBorderWidth,
        true,
        kCornerRadius,
        true};
    return MakeColorButton(parent, text, id, minimumWidth, maximumWidth, height, fontSize, fontFamily, look);
}

WTLWidgets::ColorButton* VexaInstaller::CreateDeclineButton(Object* parent, const std::wstring& text, int id,
                                                            int minimumWidth, int maximumWidth, int height,
                                                            float fontSize, const std::wstring& fontFamily)
{
    const uint32_t border = GetBrandColor("FooterDeclineButtonBorderColor");
    // One colour serves for outline and text alike, which is why `borders` is passed twice below.
    // When disabled, both fade to 0x4D opacity while the fill goes back to white.
    const StateColors borders(border, border, border, WithAlpha(border, kDisabledAlpha));
    const ButtonLook look{StateColors(Style::White, GetBrandColor("FooterDeclineButtonHoverColor"),
                                      GetBrandColor("FooterDeclineButtonPressedColor"), Style::White),
                          borders,
                          borders,
                          kFooterBorderWidth,
                          false,
                          kCornerRadius,
                          false};
    return MakeColorButton(parent, text, id, minimumWidth, maximumWidth, height, fontSize, fontFamily, look);
}

WTLWidgets::ColorButton* VexaInstaller::CreateInstallButton(Object* parent, const std::wstring& text, int id,
                                                            int minimumWidth, int maximumWidth, int height,
                                                            float fontSize, const std::wstring& fontFamily)
{
    const uint32_t normal = GetBrandColor("InstallButtonColor");
    // Hover, pressed and disabled are all the normal colour at another opacity: 0xFF5020A0 gives
    // 0xB35020A0, 0xF25020A0 and 0x4D5020A0. A brand thus supplies only the fill and the font
    // colour, and the shades depend on what is behind the button.
    const ButtonLook look{StateColors(normal, WithAlpha(normal, kInstallHoverAlpha),
                                      WithAlpha(normal, kInstallPressedAlpha), WithAlpha(normal, kDisabledAlpha)),
                          StateColors::FromOne(Style::ButtonBorderColor),
                          StateColors::FromOne(GetBrandColor("BrandFontColor")),
                          kFooterBorderWidth,
                          true,
                          kInstallCornerRadius,
                          true};
    return MakeColorButton(parent, text, id, minimumWidth, maximumWidth, height, fontSize, fontFamily, look);
}

WTLWidgets::ColorButton* VexaInstaller::CreateSecondaryButton(Object* parent, const std::wstring& text, int id,
                                                              int minimumWidth, int maximumWidth, int height,
                                                              float fontSize, const std::wstring& fontFamily)
{
    // Uses fixed style colours only, so this button looks the same whatever brand is published.
    // Disabling it changes just the text colour; fill and outline return to their normal values.
    const ButtonLook look{
        StateColors(Style::White, Style::SecondaryButtonHoverColor, Style::SecondaryButtonPressedColor, Style::White),
        StateColors(Style::SecondaryButtonBorderColor, Style::SecondaryButtonHoverBorderColor,
                    Style::SecondaryButtonHoverBorderColor, Style::SecondaryButtonBorderColor),
        StateColors(Style::LinkColor, Style::LinkColor, Style::LinkColor, Style::DisabledTextColor),
        kSecondaryBorderWidth,
        false,
        kCornerRadius,
        false};
    return MakeColorButton(parent, text, id, minimumWidth, maximumWidth, height, fontSize, fontFamily, look);
}

WTLWidgets::CheckBox* VexaInstaller::CreateCheckBox(Object* parent, int id)
{
    auto* box = new WTLWidgets::CheckBox(parent, id, Style::CheckMarkSize, Style::CheckMarkSize);
    SetCheckPictures(box);
    return box;
}

WTLWidgets::LabelledCheckBox* VexaInstaller::CreateLabelledCheckBox(Object* parent, const std::wstring& title,
                                                                    int id)
{
    auto* box = new WTLWidgets::LabelledCheckBox(parent, title, L"", id, Style::CheckMarkSize, Style::SmallGap);
    // The pictures belong to the mark inside the row, which GetCheckable() returns, not to the row
    // itself.
    SetCheckPictures(box->GetCheckable());
    box->GetTitleLabel()->SetFontSize(kControlTextPoints);
    box->GetTitleLabel()->SetTextColor(Style::TextColor);
    return box;
}

// The button joins `group`, and checking one member unchecks the others. The pointer is moved on,
// so a caller that wants to add more buttons passes a copy and keeps its own.
WTLWidgets::RadioButton* VexaInstaller::CreateRadioButton(Object* parent, int id,
                                                          std::shared_ptr<WTLWidgets::RadioButtonGroup> group)
{
    auto* radio =
        new WTLWidgets::RadioButton(parent, id, Style::CheckMarkSize, Style::CheckMarkSize, std::move(group));
    SetRadioPictures(radio);
    return radio;
}

WTLWidgets::LabelledRadioButton* VexaInstaller::CreateLabelledRadioButton(
    Object* parent, int id, const std::wstring& title, const std::wstring& description,
    std::shared_ptr<WTLWidgets::RadioButtonGroup> group)
{
    auto* radio = new WTLWidgets::LabelledRadioButton(parent, title, description, id, Style::CheckMarkSize,
                                                      std::move(group), Style::SmallGap);
    SetRadioPictures(radio->GetCheckable());
    WTLWidgets::Label* titleLabel = radio->GetTitleLabel();
    titleLabel->SetFontSize(kControlTextPoints);
    titleLabel->SetTextColor(Style::TextColor);
    // Title and description have different normal colours but share this one when the button is
    // disabled.
    titleLabel->SetDisabledTextColor(Style::TrackColor);
    // The trailing underscore only keeps this label apart from the text parameter of the same
    // name.
    WTLWidgets::Label* description_ = radio->GetDescriptionLabel();
    description_->SetFontSize(kDescriptionPoints);
    description_->SetTextColor(Style::LabelTextColor);
    description_->SetDisabledTextColor(Style::TrackColor);
    return radio;
}

// Builds a row of three: a column holding a spacer and the radio button, a gap, and the text. The
// row isn't returned; it is the button's grandparent, which is the way to reach it for hiding or
// moving the whole.
WTLWidgets::RadioButton* VexaInstaller::CreateRadioButtonWithLabel(
    Object* parent, int id, std::shared_ptr<WTLWidgets::RadioButtonGroup> group, const std::wstring& text)
{
    auto* row = new WTLWidgets::ObjectHorizontalPacker(parent);
    row->Show();
    // The row and the radio button carry the same id, so an id alone doesn't tell them apart.
    row->SetId(id);
    // The column exists only so that a spacer above the mark can push it down to the text's first
    // line.
    auto* column = new WTLWidgets::ObjectVerticalPacker(row);
    column->Show();
    column->AddSpacer(0, kRadioRowLowering, 0);
    WTLWidgets::RadioButton* radio = CreateRadioButton(column, id, std::move(group));
    Object* gap = row->AddSpacer(Style::SmallGap, 0, 0);
    // Mouse input on the gap, and below on the text, is passed to the radio button, so a click
    // there selects it too.
    gap->SetMouseDelegate(radio);
    WTLWidgets::Label* label = CreateLabel(row, text);
    // The column is as wide as its mark. Its current width is not known
    // until the row is first laid out, and counting it as 0 would let the
    // text run one mark's width past the parent's edge.
    const int width = parent->GetCurrentWidth() - (Style::SmallGap + parent->GetHorizontalPadding() +
                                                   Style::CheckMarkSize + column->GetHorizontalPadding());
    // The parent's width and padding must be set before this call. With a width of 400 and
    // paddings of 12 and 20, the text gets 368 less the mark and the gap; a parent still at width
    // 0 would give a negative number. The width is fixed here and doesn't follow a later resize of
    // the parent.
    label->SetWidth(width);
    label->SetFixedWidth(width);
    label->SetMouseDelegate(radio);
    return radio;
}

WTLWidgets::EditBoxWidget* VexaInstaller::CreateEditBox(Object* parent, int id, int width, int height,
                                                        const std::wstring& fontFamily, float fontSize,
                                                        bool password, int frameThickness)
{
    auto* box =
        new WTLWidgets::EditBoxWidget(parent, id, width, height, fontFamily, fontSize, password, frameThickness);
    box->Show();
    return box;
}

WTLWidgets::HintEditBoxWidget* VexaInstaller::CreateHintEditBox(Object* parent, const std::wstring& hint, int id,
                                                                int width, int height,
                                                                const std::wstring& fontFamily, float fontSize,
                                                                bool password)
{
    // The constructor wants the hint before the parent, the reverse of this function's own order.
    auto* box = new WTLWidgets::HintEditBoxWidget(hint, parent, id, width, height, fontFamily, fontSize, password);
    box->Show();
    return box;
}

WTLWidgets::EyeHintEditBoxWidget* VexaInstaller::CreatePasswordEditBox(Object* parent, const std::wstring& hint,
                                                                       int id, int width, int height,
                                                                       const std::wstring& fontFamily,
                                                                       float fontSize)
{
    // The `true` masks the input from the start. Every password box made here gives its eye the
    // same command id, so a page with two such boxes can't tell from the id alone which eye was
    // clicked.
    auto* box = new WTLWidgets::EyeHintEditBoxWidget(parent, hint, id, width, height, fontFamily, fontSize, true,
                                                     Pictures::kEyeClosed, Pictures::kEyeOpen,
                                                     kPasswordEyeCommand);
    box->Show();
    return box;
}

WTLWidgets::ValidationLabel* VexaInstaller::CreateValidationLabel(Object* parent, const std::wstring& text)
{
    // The picture for a met condition comes before the pending one; the label starts out with the
    // pending one.
    auto* label = new WTLWidgets::ValidationLabel(parent, text, Style::TextColor, Style::HeadingFontFamily,
                                                  kControlTextPoints, Style::SmallGap, Pictures::kValidationGood,
                                                  Pictures::kValidationPending);
    label->Show();
    return label;
}

// Returns the picture, not the packer around it; the packer is the picture's parent.
Object* VexaInstaller::CreateCenteredPicture(Object* page, UINT pictureId)
{
    auto* packer = new WTLWidgets::ObjectVerticalPacker(page);
    Object* picture = WTLWidgets::AddImageFromResource(packer, pictureId);
    // The page must have its width by now, as the padding is worked out once. A page of 500 and a
    // picture of 200 give 150 on each side; an odd remainder loses a pixel to the division, and a
    // picture wider than the page would make the padding negative.
    const int side = (page->GetCurrentWidth() - picture->GetCurrentWidth()) / 2;
    packer->SetPadding(side, side, 0, 0);
    packer->Show();
    return picture;
}
