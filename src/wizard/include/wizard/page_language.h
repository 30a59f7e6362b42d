// The wizard's language switch: every user-interface language the program
// carries, each row under that language's own name, the current one
// marked. Done (enabled only when another language is marked) asks the
// language manager to switch; the wizard rebuilds itself from there.
// UI thread only.
#pragma once

#include <map>
#include <string>

#include "wizard/building_blocks.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class PageLanguage;

// One row of the list: a tab stop that marks its language when clicked or
// activated from the keyboard.
class LanguageObject : public WTLWidgets::Object {
public:
    static constexpr int kCommand = 141;

    LanguageObject(WTLWidgets::Object* list, PageLanguage* page, std::string language, const std::wstring& text);
    // Marks the row's language, then lets the command travel on.
    bool HandleCommand(int id, int parameter) override;
    const std::string& GetLanguage() const { return language_; }

private:
    PageLanguage* page_;
    std::string language_;
};

class PageLanguage : public NavigationWizardPage {
public:
    explicit PageLanguage(WTLWidgets::Object* parent);

    // Marks that language's row; Done is enabled exactly when it is not the
    // language of the loaded catalogue.
    void Select(const std::string& language);
    // Marks the current catalogue language, then shows the page.
    void Show() override;
    // Done switches the language; a row's click is handled here.
    bool HandleCommand(int id, int parameter) override;

    const std::string& GetSelected() const { return selected_; }
    LanguageObject* GetRow(const std::string& language) const;
    SolidBarScrollArea* GetList() const { return list_; }

private:
    std::string selected_;
    std::map<std::string, LanguageObject*> rows_;
    SolidBarScrollArea* list_ = nullptr;
};

}  // namespace VexaInstaller
