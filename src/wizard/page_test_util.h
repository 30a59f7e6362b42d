// What the tests and the bench of pages and the side column share: a preset
// of a chosen kind, a provider's brand as the branding service gives it, the
// languages the program's archive offers, and a settings page built as the
// wizard's pages build theirs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "brand_test_util.h"
#include "foundation/message_catalogue.h"
#include "foundation/resource_archive.h"
#include "logic/branding.h"
#include "logic/preset.h"
#include "testsupport/memory_archive.h"
#include "widgets/labels.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_page.h"
#include "wizard/wizard_style.h"

namespace page_test {

// A preset of that kind and setup title.
class KindPreset : public VexaInstaller::Preset {
public:
    explicit KindPreset(int32_t kind = 2, std::wstring title = L"Agent for Hyper-V Setup")
        : kind_(kind), title_(std::move(title))
    {
    }
    bool IsWebInstaller() const override { return true; }
    int32_t GetProductType() const override { return kind_; }
    std::wstring GetDescription() const override { return L""; }
    std::wstring GetTitle() const override { return title_; }
    std::vector<std::wstring> GetComponents() const override { return {}; }
    std::wstring GetMainComponent() const override { return L""; }
    std::vector<VexaInstaller::DefaultComponent> GetDefaultComponents() const override { return {}; }
    std::wstring GetTitleSuffix() const override { return L""; }

private:
    int32_t kind_;
    std::wstring title_;
};

// A provider's brand as the branding service gives it: a name and a colour.
using brand_test::BrandSettings;

// The program's archive offering those languages ("en,de"), while it lives.
class OfferedLanguages {
public:
    explicit OfferedLanguages(const std::string& list)
    {
        auto archive = std::make_shared<testsupport::MemoryArchive>();
        archive->entries["locales"] = list;
        archive->entries[Common::kCatalogueEntryName] = {};
        Common::SetResourceArchive(archive);
    }
    ~OfferedLanguages() { Common::SetResourceArchive(nullptr); }
    OfferedLanguages(const OfferedLanguages&) = delete;
    OfferedLanguages& operator=(const OfferedLanguages&) = delete;
};

// Header, a text in the content, an information line, Back and Next.
class SettingsPage : public VexaInstaller::NavigationWizardPage {
public:
    explicit SettingsPage(WTLWidgets::Object* parent) : NavigationWizardPage(parent)
    {
        namespace Style = VexaInstaller::Style;
        CreateHeader(L"Installation settings");
        auto* text = VexaInstaller::CreateLabel(GetContent(), L"The agent will be installed with these settings. "
                                                              L"Change any of them before you go on.");
        text->SetPadding(Style::PageMargin, Style::PageMargin, Style::PageMargin, 0);
        CreateIssuePanel(false, L"The settings take effect when the installation starts.");
        AddButton(VexaInstaller::Commands::kBack, L"Back", VexaInstaller::FooterButtonStyle::Decline);
        AddButton(VexaInstaller::Commands::kDone, L"Next", VexaInstaller::FooterButtonStyle::Confirm);
        CreateButtons();
    }
};

}  // namespace page_test
