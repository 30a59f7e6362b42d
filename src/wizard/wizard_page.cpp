/*
 * Builds a wizard page of fixed size from a header, a content area, an optional issue panel and a
 * footer of buttons, stacked in the order they are created. A derived page calls CreateHeader,
 * then CreateIssuePanel if it wants one, AddButton for each button, and CreateButtons last. The
 * content gets the height the other parts leave, and the footer's filler gets the width the shown
 * buttons leave. Building the page and changing its buttons or issue text start with an
 * owner-thread check.
 */
#include "wizard/wizard_page.h"

#include <algorithm>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "widgets/labels.h"
#include "wizard/building_blocks.h"
#include "wizard/issue_panel.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

constexpr float kTitlePoints = 16.0f;
constexpr float kButtonPoints = 10.0f;
constexpr float kIssuePoints = 10.0f;

}  // namespace

VexaInstaller::WizardPage::WizardPage(Object* parent) : ObjectVerticalPacker(parent)
{
    // Each constructor appends its own name, so the class path of a navigation page ends in
    // WizardPage::NavigationWizardPage.
    AppendClassName(L"WizardPage");
    SetHeight(Style::WizardHeight);
    SetFixedHeight(Style::WizardHeight);
    SetWidth(Style::PageWidth);
    SetFixedWidth(Style::PageWidth);
}

std::wstring VexaInstaller::WizardPage::GetCloseConfirmationText() const
{
    return Common::GetMessageText(Msg::kWizardQuitConfirmation);
}

VexaInstaller::NavigationWizardPage::NavigationWizardPage(Object* parent) : WizardPage(parent)
{
    AppendClassName(L"NavigationWizardPage");
}

void VexaInstaller::NavigationWizardPage::CreateHeader(const std::wstring& title)
{
    CheckOwnerThread("CreateHeader");
    // Leaves out exactly the width the corner packer takes below, so that title and window buttons
    // together fill the row.
    const int titleWidth = Style::PageWidth - 2 * Style::WindowButtonWidth;
    Gdiplus::Font font(Style::HeadingFontFamily, kTitlePoints, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    // GDI+ reports a font it could not build through its status, not by an exception, so a failed
    // font is passed on as null.
    const int measured =
        WTLWidgets::MeasureTextHeight(font.GetLastStatus() == Gdiplus::Ok ? &font : nullptr, title, titleWidth);
    // The bar grows with a wrapped title but never drops below BarHeight. If the bar were 48 and
    // the gap 8, a text 20 high would keep 48 and one 60 high would give 76.
    const int height = std::max(measured + 2 * Style::SmallGap, Style::BarHeight);

    auto* row = new WTLWidgets::ObjectHorizontalPacker(this);
    row->SetWidth(Style::PageWidth);
    row->SetFixedWidth(Style::PageWidth);
    row->SetHeight(height);
    row->SetFixedHeight(height);
    auto* label = new WTLWidgets::Label(row, title);
    label->SetWidth(titleWidth);
    label->SetFixedWidth(titleWidth);
    label->SetTextColor(Style::TextColor);
    label->SetFontFamily(Style::HeadingFontFamily);
    label->SetFontSize(kTitlePoints);
    label->SetTextAlign(Gdiplus::StringAlignmentNear);
    label->SetPadding(Style::MediumGap, 0, Style::SmallGap, Style::SmallGap);
    title_ = label;
    auto* corner = new WTLWidgets::ObjectVerticalPacker(row);
    corner->SetWidth(2 * Style::WindowButtonWidth);
    corner->SetFixedWidth(2 * Style::WindowButtonWidth);
    corner->SetHeight(height);
    corner->SetFixedHeight(height);
    windowButtons_ = new WindowButtons(corner);
    corner->Show();
    row->Show();

    CreateDelimiter(this, Style::PageWidth, Style::DelimiterThickness);
    // The delimiter counts as part of the header, so GetDecorationHeight needs only this one sum.
    headerHeight_ = height + Style::DelimiterThickness;

    // No height is set here, since the footer and issue panel do not exist yet; OnLayoutChanged
    // sets it once the page is visible.
    content_ = new WTLWidgets::ObjectVerticalPacker(this);
    content_->SetBackgroundColor(GetBrandColor("PageBackgroundColor"));
    content_->SetWidth(Style::PageWidth);
    content_->SetFixedWidth(Style::PageWidth);
    content_->Show();
}

// Call it between CreateHeader and CreateButtons, or the panel will not stand between the content
// and the footer.
void VexaInstaller::NavigationWizardPage::CreateIssuePanel(bool warning, const std::wstring& text)
{
    CheckOwnerThread("CreateIssuePanel");
    issueDelimiter_ = CreateDelimiter(this, Style::PageWidth, Style::DelimiterThickness);
    issuePanel_ = new IssuePanel(this, text, warning, kIssuePoints, Style::PageWidth);
    issuePanel_->Show();
}

// Only records the button. CreateButtons makes the widgets, so a button added after it has none
// and Find treats it as absent.
void VexaInstaller::NavigationWizardPage::AddButton(int id, const std::wstring& text, FooterButtonStyle style)
{
    CheckOwnerThread("AddButton");
    buttons_.push_back(FooterButton{id, text, style});
}

void VexaInstaller::NavigationWizardPage::CreateButtons()
{
    CheckOwnerThread("CreateButtons");
    CreateDelimiter(this, Style::PageWidth, Style::DelimiterThickness);
    footer_ = new WTLWidgets::ObjectHorizontalPacker(this);
    footer_->SetWidth(Style::PageWidth);
    footer_->SetFixedWidth(Style::PageWidth);
    footer_->SetHeight(Style::BarHeight);
    footer_->SetFixedHeight(Style::BarHeight);
    footer_->SetPadding(0, Style::MediumGap, Style::MediumGap, Style::MediumGap);
    footer_->Show();
    // Created before the buttons so that it stands to their left; LayOutFooter widens it to push
    // them to the right edge.
    filler_ = CreateFiller(footer_, 0, Style::BarHeight, 0);
    filler_->Show();

    for (FooterButton& record : buttons_) {
        const auto make = record.style == FooterButtonStyle::Confirm ? CreateConfirmButton : CreateDeclineButton;
        record.button = make(footer_, record.text, record.id, 0, Style::PageWidth, Style::ButtonHeight, kButtonPoints,
                             Style::TextFontFamily);
        record.button->Show();
        // Comparing addresses picks out the last record, which gets no separator because the
        // footer's own padding closes the row.
        if (&record != &buttons_.back())
            record.separator = footer_->AddSpacer(Style::MediumGap, 0, 0);
    }
    LayOutFooter();
    footerHeight_ = Style::BarHeight + Style::DelimiterThickness;
}

void VexaInstaller::NavigationWizardPage::LayOutFooter()
{
    if (footer_ == nullptr)
        return;
    // A gap stands only between two shown buttons: with the last shown
    // button's gap left in, the row would end a gap short of the edge.
    bool later = false;
    // Walking from the right lets `later` tell whether a shown button follows. With Back, Generate
    // and a hidden Start, Start leaves it false, so Generate's gap is hidden, and Generate then
    // sets it, so Back keeps its gap.
    for (auto record = buttons_.rbegin(); record != buttons_.rend(); ++record) {
        const bool shown = record->button != nullptr && record->button->IsVisibleFlag();
        if (record->separator != nullptr)
            record->separator->SetVisible(shown && later);
        later = later || shown;
    }
    // Must come after the loop above, because it counts the gaps by the visibility just set.
    int used = 0;
    for (const FooterButton& record : buttons_) {
        if (record.button != nullptr && record.button->IsVisibleFlag())
            used += record.button->GetWidth();
        if (record.separator != nullptr && record.separator->IsVisibleFlag())
            used += record.separator->GetWidth();
    }
    // Only the right padding is taken off, as the left one is zero. For a page 600 wide, a gap of
    // 10 and buttons of 100 and 120, used is 230 and the filler gets 360. Captions too wide for
    // the row give 0 instead of a negative width.
    const int width = std::max(0, Style::PageWidth - Style::MediumGap - used);
    filler_->SetWidth(width);
    filler_->SetFixedWidth(width);
    footer_->InvalidateLayout();
    footer_->Arrange();
    footer_->Invalidate();
}

// Returns null for an unknown id and also for a record without a widget, so callers can use
// record->button unchecked. If an id was added twice, the first record decides.
VexaInstaller::NavigationWizardPage::FooterButton* VexaInstaller::NavigationWizardPage::Find(int id)
{
    for (FooterButton& record : buttons_) {
        if (record.id == id)
            return record.button != nullptr ? &record : nullptr;
    }
    return nullptr;
}

WTLWidgets::ColorButton* VexaInstaller::NavigationWizardPage::GetButton(int id) const
{
    for (const FooterButton& record : buttons_) {
        if (record.id == id)
            return record.button;
    }
    return nullptr;
}

void VexaInstaller::NavigationWizardPage::EnableButtons(bool enable)
{
    CheckOwnerThread("EnableButtons");
    for (FooterButton& record : buttons_) {
        // Buttons already in the wanted state are left alone, which saves a repaint.
        if (record.button != nullptr && record.button->IsEnabled() != enable) {
            record.button->SetEnabled(enable);
            record.button->Invalidate();
        }
    }
}

void VexaInstaller::NavigationWizardPage::EnableButton(int id, bool enable)
{
    CheckOwnerThread("EnableButton");
    FooterButton* record = Find(id);
    if (record != nullptr && record->button->IsEnabled() != enable) {
        record->button->SetEnabled(enable);
        record->button->Invalidate();
    }
}

void VexaInstaller::NavigationWizardPage::SetButtonText(int id, const std::wstring& text)
{
    CheckOwnerThread("SetButtonText");
    FooterButton* record = Find(id);
    if (record == nullptr)
        return;
    record->text = text;
    record->button->SetText(text);
    // A new caption can change the button's width, so the filler has to be worked out again.
    LayOutFooter();
}

void VexaInstaller::NavigationWizardPage::ShowButton(int id, bool visible)
{
    CheckOwnerThread("ShowButton");
    FooterButton* record = Find(id);
    if (record == nullptr)
        return;
    record->button->SetVisible(visible);
    // Both the gaps and the filler depend on which buttons are shown.
    LayOutFooter();
}

void VexaInstaller::NavigationWizardPage::SetIssueText(const std::wstring& text)
{
    CheckOwnerThread("SetIssueText");
    if (issuePanel_ == nullptr)
        return;
    issuePanel_->SetText(text);
    // A text of another length can change the panel's height, which the content has to give up or
    // get back.
    OnLayoutChanged();
}

void VexaInstaller::NavigationWizardPage::EnableBack(bool enable)
{
    CheckOwnerThread("EnableBack");
    // Does nothing on a page without a Back button, so the wizard can call it on whichever page is
    // current.
    EnableButton(Commands::kBack, enable);
}

void VexaInstaller::NavigationWizardPage::Show()
{
    CheckOwnerThread("Show");
    WizardPage::Show();
    // Has to follow the base call: while the page is hidden, OnLayoutChanged skips the content's
    // height.
    OnLayoutChanged();
}

int VexaInstaller::NavigationWizardPage::GetDecorationHeight()
{
    int height = headerHeight_ + footerHeight_;
    if (issueDelimiter_ != nullptr)
        height += issueDelimiter_->GetHeightForWidth(Style::PageWidth);
    // A hidden panel takes no room on the page.
    if (issuePanel_ != nullptr && issuePanel_->IsVisibleFlag())
        height += issuePanel_->GetHeightForWidth(Style::PageWidth);
    return height;
}

void VexaInstaller::NavigationWizardPage::OnLayoutChanged()
{
    if (IsVisibleFlag() && content_ != nullptr) {
        // Clamped so that a tall header and issue panel leave an empty content area, not a
        // negative height.
        const int height = std::max(0, Style::WizardHeight - GetDecorationHeight());
        content_->SetHeight(height);
        content_->SetFixedHeight(height);
    }
    // The base handler runs last so that it works with the content's new height.
    WizardPage::OnLayoutChanged();
}
