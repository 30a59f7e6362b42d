/*
 * Builds one summary row, with title, value and warning in a left column and a command link in a
 * right one. Refresh pulls the current state from the traits and pushes it into the labels, the
 * background, the link and the delimiters above and below. The highlighted flag set on the way
 * then picks the link's wording. A press on the link comes back as a command, which the row turns
 * into a page change on the navigator.
 */
#include "pages/settings_panel.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "pages/delimiter.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_base.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;

constexpr float kTextPoints = 10.0f;
constexpr Gdiplus::ARGB kTransparent = 0x00000000;

void SetLineColor(VexaInstaller::Delimiter* line, bool accent)
{
    // A row with no delimiter set on one side passes null, which makes this a no-op.
    if (line == nullptr)
        return;
    if (accent)
        line->SetBackgroundColor(Style::WarningAccentColor);
    else
        line->ResetColor();
}

void SetLineVisible(VexaInstaller::Delimiter* line, bool visible)
{
    if (line != nullptr)
        line->SetVisible(visible);
}

}  // namespace

VexaInstaller::SettingsPanel::SettingsPanel(WTLWidgets::Object* parent, std::shared_ptr<SettingsPanelTraits> traits,
                                            WizardBase* navigator)
    : ObjectHorizontalPacker(parent), traits_(std::move(traits)), navigator_(navigator)
{
    AppendClassName(L"SettingsPanel");
    SetPadding(Style::PageMargin, Style::PageMargin, Style::SmallGap, Style::SmallGap);
    SetBackgroundColor(kTransparent);

    auto* text = new WTLWidgets::ObjectVerticalPacker(this);
    text->SetWidth(Style::SettingsTextColumnWidth);
    text->SetFixedWidth(Style::SettingsTextColumnWidth);
    text->Show();
    // The title is read once, here; Refresh does not ask for it again.
    title_ = new WTLWidgets::Label(text, traits_->GetTitle());
    title_->SetTextColor(Style::TextColor);
    value_ = CreateLabel(text, std::wstring());
    value_->SetTextColor(Style::LabelTextColor);
    warning_ = CreateLabel(text, std::wstring());
    warning_->SetTextColor(Style::WarningTextColor);
    warning_->SetFontSize(kTextPoints);
    warning_->Hide();

    auto* linkColumn = new WTLWidgets::ObjectVerticalPacker(this);
    linkColumn->SetWidth(Style::SettingsLinkColumnWidth);
    linkColumn->SetFixedWidth(Style::SettingsLinkColumnWidth);
    linkColumn->Show();
    const std::wstring change = Common::GetMessageText(Msg::kSettingsPanelChange);
    link_ = CreateLinkButton(linkColumn, change, kShowPageCommand, false);
    // The link keeps the height of "Change" whatever it reads later.
    const int linkHeight = WTLWidgets::MeasureTextHeight(link_->GetFont(), change, 0);
    link_->SetHeight(linkHeight);
    link_->SetFixedHeight(linkHeight);
    link_->SetTextAlign(Gdiplus::StringAlignmentFar);
    link_->Show();
}

void VexaInstaller::SettingsPanel::Refresh()
{
    const bool visible = traits_->IsVisible();
    shown_ = visible;
    SetVisible(visible);
    SetLineVisible(delimiterAbove_, visible);
    SetLineVisible(delimiterBelow_, visible);
    // A hidden row keeps its old texts, colours and highlight until a Refresh finds it visible
    // again.
    if (!visible)
        return;

    const bool warning = traits_->HasWarning();
    value_->SetText(traits_->GetValue());
    value_->SetVisible(!warning);
    warning_->SetText(traits_->GetWarning());
    warning_->SetVisible(warning);
    // Must come before UpdateLinkText, which reads the flag set here; the other way round the link
    // would show the wording of the previous state.
    SetHighlighted(warning);
    UpdateLinkText();
}

void VexaInstaller::SettingsPanel::SetHighlighted(bool on)
{
    highlighted_ = on;
    SetBackgroundColor(on ? Style::WarningBackgroundColor : kTransparent);
    // Only the warning label is switched here; hiding the value label in its place is left to
    // Refresh.
    warning_->SetVisible(on);
    SetLineColor(delimiterAbove_, on);
    SetLineColor(delimiterBelow_, on);
}

void VexaInstaller::SettingsPanel::UpdateLinkText()
{
    // The highlight outranks editability, so a row that cannot be edited still reads "Specify"
    // while it has a warning.
    if (highlighted_)
        link_->SetText(Common::GetMessageText(Msg::kSettingsPanelSpecify));
    else if (traits_->IsEditable())
        link_->SetText(Common::GetMessageText(Msg::kSettingsPanelChange));
    else
        link_->SetText(Common::GetMessageText(Msg::kSettingsPanelShow));
}

bool VexaInstaller::SettingsPanel::HandleCommand(int id, int /*parameter*/)
{
    // Returning false leaves the command unhandled, so that it can go on up the tree.
    if (id != kShowPageCommand)
        return false;
    navigator_->ShowPage(traits_->GetPage());
    return true;
}
