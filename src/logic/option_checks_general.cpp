// The checks of the command line as a whole: unrecognised tokens, the
// front end's own options, the language and the component lists.
#include <iterator>

#include "domain/selection.h"
#include "domain/specification.h"
#include "domain/unit_filters.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/token_analyzer.h"
#include "logic/option_checks.h"
#include "logic/options_processor.h"
#include "option_checks_util.h"
#include "xml/resource_file.h"

using VexaInstaller::OptionChecks::Report;
using VexaInstaller::OptionChecks::Wide;

// Pieces are appended, so whatever the caller already has in the vector stays in front of them. An
// empty text adds nothing, and ComponentsOptionsCheck relies on that to recognise an empty list.
void Core::SplitBySet(const std::wstring& text, const std::set<std::wstring>& separators,
                      std::vector<std::wstring>& pieces)
{
    // Checked here as well, so that an empty text fails the same way.
    TokenSyntax syntax;
    syntax.tokens = separators;
    if (separators.empty() || separators.count(L"") != 0) {
        // The writer needs somewhere to write, and a throwaway vector keeps the caller's pieces
        // unchanged when the constructor below throws.
        std::vector<std::wstring> ignored;
        ExpressionWriter<std::back_insert_iterator<std::vector<std::wstring>>> writer(std::back_inserter(ignored));
        TokenParser check(L"", separators, writer);  // throws the parser's error
    }
    if (text.empty())
        return;
    ExpressionWriter<std::back_insert_iterator<std::vector<std::wstring>>> writer(std::back_inserter(pieces));
    AnalyzeTokens(text, syntax, writer);
}

void Core::Split(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& pieces)
{
    SplitBySet(text, std::set<std::wstring>{separator}, pieces);
}

// Puts the quote on both sides of each item and the separator between items. Items a and b with
// the separator "; " and the quote * give *a*; *b*. No items give an empty text.
std::wstring JoinQuoted(const std::vector<std::string>& items, const std::wstring& separator, const std::wstring& quote)
{
    std::wstring text;
    for (size_t k = 0; k < items.size(); ++k) {
        const std::wstring item = Common::FromUtf8String(items[k]);
        // The placeholder numbers differ between the two patterns: the quote is {1} for the first
        // item, but {2} for later ones, where the separator takes {0}.
        text += k == 0 ? Common::Format(L"{1}{0}{1}", {item, quote})
                       : Common::Format(L"{0}{2}{1}{2}", {separator, item, quote});
    }
    return text;
}

VexaInstaller::UnrecognizedOptionsCheck::UnrecognizedOptionsCheck(std::shared_ptr<OptionsProcessor> processor)
    : OptionCheckBase(std::move(processor))
{
}

// Needs no test for given options: without unrecognised tokens the loop reports nothing, so
// VerifyCommandLine can run this check on every command line.
void VexaInstaller::UnrecognizedOptionsCheck::Execute(EnterpriseInstaller::IssueConsumer& consumer)
{
    // An unrecognised option may be a mistyped secret one, and its value
    // would be shown in the issue, the log and the help page: it is masked.
    for (const std::wstring& token : processor_->GetMaskedUnrecognizedTokens())
        Report(consumer, Msg::kParameterUnrecognized, {token});
}

VexaInstaller::BootstrapperOptionsCheck::BootstrapperOptionsCheck(std::shared_ptr<OptionsProcessor> processor)
    : OptionCheckBase(std::move(processor))
{
}

// The four rules are independent, so one command line can break several. With status and
// report-file but no quiet, two issues appear; with status, continue and quiet, only the one for
// continue does.
void VexaInstaller::BootstrapperOptionsCheck::Execute(EnterpriseInstaller::IssueConsumer& consumer)
{
    const bool quiet = Given("quiet");
    if (Given("status") && !quiet)
        Report(consumer, Msg::kParameterRequiredByParameter, {L"quiet", L"status"});
    if (Given("report-file") && !quiet)
        Report(consumer, Msg::kParameterRequiredByParameter, {L"quiet", L"report-file"});
    // Here the rule turns round: these two options cannot be combined with quiet, while the two
    // above cannot do without it.
    if (Given("register-only") && quiet)
        Report(consumer, Msg::kParameterExcludesParameter, {L"register-only", L"quiet"});
    if (Given("continue") && quiet)
        Report(consumer, Msg::kParameterExcludesParameter, {L"continue", L"quiet"});
}

VexaInstaller::LanguageOptionsCheck::LanguageOptionsCheck(std::shared_ptr<OptionsProcessor> processor)
    : OptionCheckBase(std::move(processor))
{
}

void VexaInstaller::LanguageOptionsCheck::Execute(EnterpriseInstaller::IssueConsumer& consumer)
{
    if (!Given("language"))
        return;
    const std::wstring value = Value("language");
    const std::vector<std::string> languages = Common::GetAvailableLanguages();
    // The available languages are narrow strings, so the value is converted before comparing. The
    // match is exact, so "EN" does not match "en". The issue below shows the value as it was
    // given.
    const std::string code = OptionChecks::Utf8Of(value);
    for (const std::string& language : languages) {
        if (language == code)
            return;
    }
    Report(consumer, Msg::kParameterValueNotOneOf, {L"language", value, JoinQuoted(languages, L"', '", L"")});
}

VexaInstaller::ComponentsOptionsCheck::ComponentsOptionsCheck(
    std::shared_ptr<OptionsProcessor> processor, std::shared_ptr<EnterpriseInstaller::Specification> specification)
    : OptionCheckBase(std::move(processor)), specification_(std::move(specification))
{
}

// Collects the names a list may contain and then checks the given lists against them. Unit ids and
// group names share one set, so a list can mix both. The early return spares the two passes over
// the specification when neither option is present.
void VexaInstaller::ComponentsOptionsCheck::Execute(EnterpriseInstaller::IssueConsumer& consumer)
{
    const bool add = Given("add-components");
    const bool remove = Given("remove-components");
    if (!add && !remove)
        return;
    std::set<std::wstring> known;
    auto selectable = std::make_shared<EnterpriseInstaller::SelectionFilter>(EnterpriseInstaller::CreateSelection(specification_));
    selectable->SetSupportive(false);
    for (const auto& unit : specification_->Filter(selectable))
        known.insert(unit->GetProperty("id"));
    // Group names come from a separate pass that does not use the selection filter, so a group is
    // known even if none of its units got through the pass above. Units that share a group add its
    // name once.
    auto groups = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    groups->AddRequired("componentGroup.name");
    for (const auto& unit : specification_->Filter(groups))
        known.insert(unit->GetProperty("componentGroup.name"));
    // Both lists are judged by the same set but separately, so each issue names the option whose
    // list holds the unknown name.
    if (add)
        CheckList("add-components", known, consumer);
    if (remove)
        CheckList("remove-components", known, consumer);
}

void VexaInstaller::ComponentsOptionsCheck::CheckList(const std::string& option, const std::set<std::wstring>& known,
                                                      EnterpriseInstaller::IssueConsumer& consumer) const
{
    const std::wstring value = Value(option);
    std::vector<std::wstring> pieces;
    Core::Split(value, L",", pieces);
    // An empty value produces no pieces, and without this branch the loop would run zero times and
    // accept it silently.
    if (pieces.empty()) {
        Report(consumer, Msg::kParameterValueInvalid, {Wide(option), value});
        return;
    }
    // Every unknown piece gets its own issue. With only "agent" known, the pieces agent, foo and
    // bar give two issues, for foo and bar; a name repeated in the list is reported each time.
    for (const std::wstring& piece : pieces) {
        if (known.count(piece) == 0)
            Report(consumer, Msg::kParameterUnknownComponent, {Wide(option), piece});
    }
}
