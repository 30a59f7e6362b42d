/*
 * Lets the user pick the wizard's language from a scrolling list. Each row reports a click to the
 * page, whose Select moves the highlight and decides whether Done is enabled. Nothing changes
 * outside the page until Done hands the selected language to the language manager. The selection
 * is shared by all of these steps and is reset whenever the page is shown.
 */
#include "wizard/page_language.h"

#include "foundation/language_manager.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "widgets/style.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"
#include "xml/resource_file.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

constexpr uint32_t kRowBackground = 0xFFFFFFFF;

}  // namespace

// Keeps a plain pointer to the page, which must therefore outlive its rows.
VexaInstaller::LanguageObject::LanguageObject(Object* list, PageLanguage* page, std::string language,
                                              const std::wstring& text)
    : Object(list), page_(page), language_(std::move(language))
{
    AppendClassName(L"LanguageObject");
    SetId(kCommand);
    SetFocusMode(WTLWidgets::kFocusTabStop);
    SetPadding(Style::MediumGap, Style::MediumGap, Style::MediumGap, Style::MediumGap);
    SetBackgroundColor(kRowBackground);
    SetHoverBackgroundColor(GetBrandColor("HighlightColor"));
    const int height = WTLStyle::ScaleY(29);
    SetHeight(height);
    SetFixedHeight(height);
    SetExpand(WTLWidgets::kExpandHeight);
    SetText(text);
    SetTextColor(Style::TextColor);
    Show();
}

bool VexaInstaller::LanguageObject::HandleCommand(int id, int parameter)
{
    if (id == kCommand)
        page_->Select(language_);
    // The command still goes to the base class after the selection; the page's own handler answers
    // true for it, so it counts as handled there.
    return Object::HandleCommand(id, parameter);
}

VexaInstaller::PageLanguage::PageLanguage(Object* parent)
    : NavigationWizardPage(parent), selected_(Common::GetCatalogueLanguage())
{
    AppendClassName(L"PageLanguage");
    CreateHeader(Common::GetMessageText(Msg::kWizardSetupLanguage));
    GetContent()->SetExpand(WTLWidgets::kExpandWidth | WTLWidgets::kExpandHeight);
    GetContent()->Show();

    list_ = new SolidBarScrollArea(GetContent());
    list_->SetWidth(Style::PageWidth);
    list_->SetFixedWidth(Style::PageWidth);
    list_->Show();
    for (const std::string& language : Common::GetAvailableLanguages()) {
        // Each language under its own name; a missing or broken catalogue
        // falls back to the built-in English text.
        const std::wstring name = Common::GetMessageTextForLanguage(Msg::kLanguageOwnName, language.c_str());
        rows_[language] = new LanguageObject(list_->GetContent(), this, language, name);
    }

    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kLanguageDone, Common::GetMessageText(Msg::kWizardDone), FooterButtonStyle::Confirm);
    CreateButtons();

    // Read after the header and the footer buttons have been made, so that the list gets the
    // height they leave.
    const int height = Style::WizardHeight - GetDecorationHeight();
    list_->SetHeight(height);
    list_->SetFixedHeight(height);
}

// Gives null for a language without a row, for example when the current catalogue is not among the
// available ones. Select checks for this and then paints nothing.
VexaInstaller::LanguageObject* VexaInstaller::PageLanguage::GetRow(const std::string& language) const
{
    auto found = rows_.find(language);
    return found == rows_.end() ? nullptr : found->second;
}

void VexaInstaller::PageLanguage::Select(const std::string& language)
{
    // Only a real change turns the old row white; selecting the same language again just repaints
    // its highlight.
    if (language != selected_) {
        if (LanguageObject* previous = GetRow(selected_))
            previous->SetBackgroundColor(kRowBackground);
        selected_ = language;
    }
    if (LanguageObject* row = GetRow(selected_)) {
        row->SetBackgroundColor(GetBrandColor("HighlightColor"));
        row->Invalidate();
    }
    // Done is enabled only for a language other than the current one. With en current, clicking de
    // enables it and clicking en again disables it.
    EnableButton(Commands::kLanguageDone, selected_ != Common::GetCatalogueLanguage());
}

void VexaInstaller::PageLanguage::Show()
{
    // Drops a choice that was left without Done, so the page opens on the language in use with
    // Done disabled.
    Select(Common::GetCatalogueLanguage());
    NavigationWizardPage::Show();
}

bool VexaInstaller::PageLanguage::HandleCommand(int id, int parameter)
{
    if (id == Commands::kLanguageDone) {
        Common::GetLanguageManager().SetLanguage(selected_.c_str());
        return true;
    }
    // The row has already called Select by itself, so nothing is left to do here.
    if (id == LanguageObject::kCommand)
        return true;
    return NavigationWizardPage::HandleCommand(id, parameter);
}
