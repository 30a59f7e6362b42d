// The command-line help as formatted rich text, headed by the problems
// found in the given command line. Made once, when the wizard shows it.
// UI thread only.
#pragma once

#include <string>
#include <vector>

#include "logic/options_processor.h"
#include "widgets/rich_edit.h"
#include "wizard/wizard_page.h"

namespace VexaInstaller {

class PageHelp : public WizardPage {
public:
    explicit PageHelp(WTLWidgets::Object* parent);

    bool ConfirmOnClose() const override { return false; }

    // Builds the document and shows it in a rich text made now.
    void ShowHelp(const OptionsProcessor& options, const std::vector<std::wstring>& issues);

    // The document: the issues (when there are any) under their title, then
    // every option that is not hidden, group by group under the group's
    // title. The records' texts are asked for each time they are written.
    static std::wstring BuildHelpDocument(const OptionsProcessor& options, const std::vector<std::wstring>& issues);

    // Null until ShowHelp.
    WTLWidgets::RichEditWidget* GetRichText() const { return richText_; }

private:
    WTLWidgets::RichEditWidget* richText_ = nullptr;
};

}  // namespace VexaInstaller
