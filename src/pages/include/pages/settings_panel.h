// One row of the installation settings summary: the setting's title, its
// value or, when the setting needs attention, a warning on a highlighted
// background, and a link that opens the page where it is edited. The row
// asks its traits for every text and state when it is refreshed and keeps
// nothing of the setting itself. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "pages/settings_panel_traits.h"
#include "widgets/labels.h"
#include "widgets/packer.h"

namespace VexaInstaller {

class Delimiter;
class WizardBase;

class SettingsPanel : public WTLWidgets::ObjectHorizontalPacker {
public:
    // The row's own command: its link asks the navigator for the row's page.
    static constexpr int kShowPageCommand = 22;

    // Shows the traits' title at once; value, warning and link follow on
    // the first Refresh. The navigator shows the page.
    SettingsPanel(WTLWidgets::Object* parent, std::shared_ptr<SettingsPanelTraits> traits, WizardBase* navigator);
    ~SettingsPanel() override = default;

    // Asks the traits again: hidden (with both its lines), or shown with
    // its value, or highlighted with its warning and accent lines. A hidden
    // row keeps the texts of its last visible refresh. What the traits
    // throw leaves the row as far as it got and reaches the caller.
    void Refresh();

    // As found by the last Refresh (false before the first).
    bool IsShown() const { return shown_; }
    bool IsHighlighted() const { return highlighted_; }
    WizardPage* GetPage() const { return traits_->GetPage(); }

    // The two lines that frame the row; not owned.
    void SetDelimiterAbove(Delimiter* delimiter) { delimiterAbove_ = delimiter; }
    void SetDelimiterBelow(Delimiter* delimiter) { delimiterBelow_ = delimiter; }
    Delimiter* GetDelimiterAbove() const { return delimiterAbove_; }
    Delimiter* GetDelimiterBelow() const { return delimiterBelow_; }

    // The link's command shows the row's page through the navigator; every
    // other command goes on up the tree.
    bool HandleCommand(int id, int parameter) override;

    WTLWidgets::Label* GetTitleLabel() const { return title_; }
    WTLWidgets::Label* GetValueLabel() const { return value_; }
    WTLWidgets::Label* GetWarningLabel() const { return warning_; }
    WTLWidgets::Button* GetLink() const { return link_; }

private:
    void SetHighlighted(bool on);
    void UpdateLinkText();

    Delimiter* delimiterAbove_ = nullptr;
    Delimiter* delimiterBelow_ = nullptr;
    WTLWidgets::Label* title_ = nullptr;
    WTLWidgets::Label* value_ = nullptr;
    WTLWidgets::Label* warning_ = nullptr;
    WTLWidgets::Button* link_ = nullptr;
    bool shown_ = false;
    bool highlighted_ = false;
    std::shared_ptr<SettingsPanelTraits> traits_;
    WizardBase* navigator_;
};

}  // namespace VexaInstaller
