/*
 * Turns the option descriptions and a list of issues into one RTF document and shows it in a rich
 * edit control. The constructor only prepares the frame; ShowHelp creates the control and fills it
 * with what BuildHelpDocument returns. Issues come first, then the options under their group
 * headings.
 */
#include "wizard/page_help.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "wizard/building_blocks.h"
#include "wizard/rtf_string.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using Run = VexaInstaller::RtfString::Run;
using WTLWidgets::Object;

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kRed = 0xFFFF0000;
// Style bits: 1 is bold and 2 is italic, so 3 is both.
constexpr int32_t kBold = 1;
constexpr int32_t kBoldItalic = 3;

const Run kTitle{36, true, false, kBlack, kBold};
const Run kIssue{22, false, true, kRed, kBoldItalic};
const Run kOptionName{22, false, false, kBlack, kBoldItalic};
const Run kDescription{0, false, true, kBlack, 0};

// An option may leave its text functions unset, and calling an empty std::function would throw, so
// an unset one counts as an empty text.
std::wstring Call(const std::function<std::wstring()>& text)
{
    return text ? text() : std::wstring();
}

}  // namespace

VexaInstaller::PageHelp::PageHelp(Object* parent) : WizardPage(parent)
{
    AppendClassName(L"PageHelp");
    SetPadding(Style::PageMargin, 0, 0, Style::PageMargin);
    new WindowButtons(this);
}

std::wstring VexaInstaller::PageHelp::BuildHelpDocument(const OptionsProcessor& options,
                                                        const std::vector<std::wstring>& issues)
{
    RtfString document;
    if (!issues.empty()) {
        document.Append(Common::GetMessageText(Msg::kWizardHelpIssuesTitle), kTitle);
        for (const std::wstring& issue : issues)
            document.Append(L"- " + issue, kIssue);
    }
    document.NewParagraph();

    std::string lastGroup;
    for (const OptionDescription& option : options.GetOptionDescriptions()) {
        if (option.hidden)
            continue;
        // A heading is written whenever the group differs from that of the last visible option, so
        // options of one group must stand next to each other or the heading repeats. Hidden
        // options are skipped before this, so a group with nothing visible gets no heading.
        if (option.group != lastGroup) {
            lastGroup = option.group;
            document.ResetParagraph();
            document.Append(Call(option.groupDescription), kTitle);
            document.NewParagraph();
        }
        document.ResetParagraph();
        const std::wstring name = Common::FromUtf8String(option.name);
        const std::wstring value = Call(option.valueDescription);
        // An option called name with the value text path becomes --name=path; without a value text
        // it is just --name.
        document.Append(value.empty() ? L"--" + name : L"--" + name + L"=" + value, kOptionName);
        if (option.name == "language")
            document.AppendHelpText(Call(option.description));
        else
            document.Append(Call(option.description), kDescription);
        document.NewParagraph();
        document.NewParagraph();
    }
    return document.ToString();
}

void VexaInstaller::PageHelp::ShowHelp(const OptionsProcessor& options, const std::vector<std::wstring>& issues)
{
    // The page's left margin is its padding: the text and its drawn bar take
    // the rest, up to the frame's right edge.
    const int width = Style::PageWidth - Style::PageMargin;
    // What remains of the wizard's height below the window buttons and above the bottom margin.
    const int height = Style::WizardHeight - Style::PageMargin - Style::WindowButtonHeight;
    richText_ = new WTLWidgets::RichEditWidget(this, 0, width, height);
    richText_->Show();
    richText_->SetText(BuildHelpDocument(options, issues));
    richText_->SetBackgroundColor(0xFFFFFFFF);
    richText_->SetFixedSize(width, height);
    SetPadding(Style::PageMargin, 0, 0, Style::PageMargin);
    OnLayoutChanged();
}
