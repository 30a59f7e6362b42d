/*
 * Shows which file failed its trust check and why, and lets the user go back or retry with the
 * check switched off. Show() rebuilds the text from the stored error and the box from the
 * specification, so the error has to be set before each showing. The choice lives in the
 * specification, not in the page: HandleCommand() writes it there on Retry and then hands the
 * command to the base page.
 */
#include "pages/page_trust_verification_failed.h"

#include <cstdio>

#include "domain/specification.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

constexpr wchar_t kUnitId[] = L"installationFiles";
constexpr char kSkipSetting[] = "settings.skipFileTrustVerification";
constexpr wchar_t kZeroWidthSpace = L'\u200B';

// The path with a break opportunity after every separator: a long path wraps
// at its folders instead of running past the text's edge.
std::wstring BreakableAtSeparators(const std::wstring& path)
{
    // For display only: with the added characters the text no longer names the file.
    std::wstring result;
    // Twice the length covers the worst case, a path of backslashes alone.
    result.reserve(path.size() * 2);
    for (const wchar_t c : path) {
        result += c;
        if (c == L'\\')
            result += kZeroWidthSpace;
    }
    return result;
}

std::wstring Hex32(uint64_t value)
{
    // "0x", eight digits and the terminator take 11 of the 16 characters.
    wchar_t text[16];
    // The mask drops a sign extension: 0xFFFFFFFF800B0109 prints as 0x800B0109.
    std::swprintf(text, sizeof(text) / sizeof(text[0]), L"0x%08X", static_cast<unsigned>(value & 0xFFFFFFFFu));
    return text;
}

}  // namespace

VexaInstaller::PageTrustVerificationFailed::PageTrustVerificationFailed(Object* parent,
                                                                        std::shared_ptr<InstallerLogicBase> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic))
{
    AppendClassName(L"PageTrustVerificationFailed");
    CreateHeader(Common::GetMessageText(Msg::kWizardTrustVerificationFailedTitle));
    auto* content = GetContent();
    content->SetPadding(Style::PageMargin, 0, Style::PageMargin, 0);
    content->SetWidth(Style::PageWidth);
    content->SetFixedWidth(Style::PageWidth);

    description_ = CreateStaticText(content, Style::PageWidth - Style::PageMargin, 1);
    // The margin comes off twice, for the left and right padding of the content.
    description_->SetWidth(Style::PageWidth - 2 * Style::PageMargin);
    description_->SetFixedWidth(Style::PageWidth - 2 * Style::PageMargin);
    CreateFiller(content, 1, Style::MediumGap, 0)->Show();
    option_ = CreateLabelledCheckBox(content, Common::GetMessageText(Msg::kWizardDisableCertificateVerification),
                                     Commands::kSkipTrustVerification);
    option_->Show();

    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kStartInstallation, Common::GetMessageText(Msg::kWizardRetry), FooterButtonStyle::Confirm);
    CreateButtons();
}

VexaInstaller::PageTrustVerificationFailed::~PageTrustVerificationFailed() = default;

std::wstring VexaInstaller::PageTrustVerificationFailed::DescribeError(const Common::Error& error)
{
    const wchar_t* path = error.GetWideField("filePath");
    const Common::Error cause = error.GetCause();
    // Without a cause the text shows 0x00000000 and an empty reason.
    const uint64_t code = cause.IsEmpty() ? 0 : cause.GetNumberField("code");
    const std::wstring causeText = cause.IsEmpty() ? std::wstring() : cause.GetDescription();
    return Common::Format(Common::GetMessageText(Msg::kWizardTrustVerificationFailedText),
                          {BreakableAtSeparators(path != nullptr ? path : L""), Hex32(code), causeText,
                           kArticleAddress});
}

void VexaInstaller::PageTrustVerificationFailed::Show()
{
    // Read again at each showing, so a tick left from an earlier visit without Retry is dropped.
    option_->SetChecked(IsSkipVerificationSet());
    description_->SetText(DescribeError(error_));
    description_->Show();
    NavigationWizardPage::Show();
}

bool VexaInstaller::PageTrustVerificationFailed::HandleCommand(int id, int parameter)
{
    // The page's buttons may still answer a key or a click queued before the
    // page was replaced; only the page in view acts.
    if (!IsVisibleInTree())
        return true;
    // Written before the command goes on, so that whatever starts the installation already finds
    // the new value. Back skips this and leaves the setting alone.
    if (id == Commands::kStartInstallation)
        SetSkipVerification(option_->IsChecked());
    return NavigationWizardPage::HandleCommand(id, parameter);
}

bool VexaInstaller::PageTrustVerificationFailed::IsSkipVerificationSet() const
{
    // Only the exact text "1" counts as set; "", "0" and "true" all leave the box clear.
    return logic_->GetSpecification()->Get(kUnitId)->GetProperty(kSkipSetting) == L"1";
}

void VexaInstaller::PageTrustVerificationFailed::SetSkipVerification(bool skip)
{
    // A clear box stores "0", so a setting that was empty does not stay empty after Retry.
    logic_->GetSpecification()->Get(kUnitId)->SetProperty(kSkipSetting, skip ? L"1" : L"0");
}
