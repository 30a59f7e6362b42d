#include "logic/options_processor.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/program_options/errors.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>

#include "foundation/command_line.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/secret_masking.h"
#include "foundation/strings.h"
#include "logic/error_codes.h"
#include "utf8_text.h"

using VexaInstaller::TextToUtf8;

namespace po = boost::program_options;

namespace {

// Long options with the value in the next token or after "=", short options
// and sticky switches; no guessing of abbreviated names, no slash options,
// case-sensitive names.
constexpr int kParseStyle = 0x1F7;
static_assert(kParseStyle == (po::command_line_style::default_style & ~po::command_line_style::allow_guessing));

constexpr wchar_t kMask[] = L"*****";

void Describe(po::options_description& description,
              const std::map<std::string, VexaInstaller::OptionDescription>& options)
{
    for (const auto& [name, record] : options) {
        if (record.takesValue != 0)
            description.add_options()(name.c_str(), po::wvalue<std::wstring>());
        else
            description.add_options()(name.c_str(), "");
    }
}

// What an option token stands for with the options known now.
enum class Resolved { Nothing, Switch, Value, SecretValue };

// The slices of a token the parser reads as an option ("--name[=value]",
// "-n[value]"); false for "--", "-" and every other word. A value attached
// by ':' (the Windows habit, "--name:value") counts as attached too: the
// parser takes the whole token for an unknown name, and the log and its
// errors must not show the value.
bool SplitOption(const std::wstring& token, std::wstring& name, std::optional<std::wstring>& attached,
                 size_t& valueAt)
{
    if (token.size() < 2 || token[0] != L'-' || token == L"--")
        return false;
    if (token[1] == L'-') {
        const size_t equals = token.find_first_of(L"=:");
        name = token.substr(2, equals == std::wstring::npos ? std::wstring::npos : equals - 2);
        valueAt = equals == std::wstring::npos ? token.size() : equals + 1;
        attached = equals == std::wstring::npos ? std::nullopt : std::optional<std::wstring>(token.substr(valueAt));
    } else {
        // The parser looks a short option up with its dash.
        name = token.substr(0, 2);
        valueAt = 2;
        attached = token.size() > 2 ? std::optional<std::wstring>(token.substr(2)) : std::nullopt;
    }
    return true;
}

// The URL and body maskers of the transport; the text unchanged (not even
// converted) when they find nothing.
std::wstring MaskText(const std::wstring& text)
{
    const std::string narrow = TextToUtf8(text);
    const std::string masked = Common::MaskBodyText(Common::MaskUrl(narrow));
    return masked == narrow ? text : Common::FromUtf8String(masked);
}

// A switch takes no value: one attached to it means nothing to the program
// and is masked like the value of an unknown option.
std::wstring MaskValue(Resolved kind, const std::wstring& value)
{
    switch (kind) {
    case Resolved::Nothing:
    case Resolved::SecretValue:
    case Resolved::Switch:
        return kMask;
    case Resolved::Value:
        return MaskText(value);
    }
    return kMask;
}

bool IsSwitchNameCharacter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' ||
           c == L'_' || c == L'.';
}

// A word that is no option of the parser: a Windows-style switch with an
// attached value ("/name:value", "/name=value") is an unknown option, whose
// value is masked; "name:value" is masked when the name is a secret's
// ("password:..."), as "name=value" is by the body masker; every other word
// goes through the transport's maskers.
std::wstring MaskWord(const std::wstring& word)
{
    const size_t start = !word.empty() && word[0] == L'/' ? 1 : 0;
    const size_t separator = word.find_first_of(L":=", start);
    if (separator != std::wstring::npos && separator > start &&
        std::all_of(word.begin() + static_cast<std::ptrdiff_t>(start),
                    word.begin() + static_cast<std::ptrdiff_t>(separator), IsSwitchNameCharacter) &&
        (start == 1 || Common::IsSecretParameterName(TextToUtf8(word.substr(0, separator)))))
        return word.substr(0, separator + 1) + kMask;
    return MaskText(word);
}

// The parser names values in its messages between single quotes: each
// masked value is masked there as in the command line (a bare replace would
// also hit a short value inside the message's own words).
std::wstring MaskParserMessage(std::wstring message, std::vector<std::pair<std::wstring, std::wstring>> replaced)
{
    // Longer texts first, so that a value holding a shorter one is masked whole.
    std::sort(replaced.begin(), replaced.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [original, masked] : replaced) {
        if (original.empty())
            continue;
        const std::wstring quoted = L"'" + original + L"'";
        const std::wstring replacement = L"'" + masked + L"'";
        for (size_t at = message.find(quoted); at != std::wstring::npos;
             at = message.find(quoted, at + replacement.size()))
            message.replace(at, quoted.size(), replacement);
    }
    return MaskText(message);
}

}  // namespace

// The masked arguments, and each text that masking changed with what it
// became (whole arguments and the values inside them).
struct VexaInstaller::OptionsProcessor::Masking {
    std::vector<std::wstring> arguments;
    std::vector<std::pair<std::wstring, std::wstring>> replaced;
};

VexaInstaller::OptionsProcessor::Masking VexaInstaller::OptionsProcessor::Mask(
    const std::vector<std::wstring>& arguments) const
{
    Masking masking{arguments, {}};
    po::options_description description;
    try {
        Describe(description, options_);
    } catch (const po::error&) {
        // A name the parser cannot take fails the parse as well; until then
        // nothing of the line is shown.
        for (size_t k = 0; k < arguments.size(); ++k) {
            masking.arguments[k] = kMask;
            masking.replaced.emplace_back(arguments[k], kMask);
        }
        return masking;
    }
    const auto resolve = [&](const std::wstring& name) {
        namespace style = po::command_line_style;
        const po::option_description* found = nullptr;
        try {
            // The parser's own lookup with the parser's own style.
            found = description.find_nothrow(TextToUtf8(name), (kParseStyle & style::allow_guessing) != 0,
                                             (kParseStyle & style::long_case_insensitive) != 0,
                                             (kParseStyle & style::short_case_insensitive) != 0);
        } catch (const po::error&) {
            // Ambiguous: the parse fails on it, and its value is masked.
            return Resolved::Nothing;
        }
        if (found == nullptr)
            return Resolved::Nothing;
        const auto record = options_.find(found->long_name());
        if (record == options_.end())
            return Resolved::SecretValue;
        if (record->second.takesValue == 0)
            return Resolved::Switch;
        return record->second.secret || Common::IsSecretParameterName(record->second.name) ? Resolved::SecretValue
                                                                                            : Resolved::Value;
    };
    const auto isKnownOption = [&](const std::wstring& token) {
        std::wstring name;
        std::optional<std::wstring> attached;
        size_t valueAt = 0;
        return SplitOption(token, name, attached, valueAt) && resolve(name) != Resolved::Nothing;
    };

    const auto replace = [&](size_t k, std::wstring masked) {
        if (masked == arguments[k])
            return;
        masking.replaced.emplace_back(arguments[k], masked);
        masking.arguments[k] = std::move(masked);
    };
    bool positional = false;
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::wstring& argument = arguments[k];
        std::wstring name;
        std::optional<std::wstring> attached;
        size_t valueAt = 0;
        if (!positional && argument == L"--") {
            positional = true;
            continue;
        }
        if (positional || !SplitOption(argument, name, attached, valueAt)) {
            replace(k, MaskWord(argument));
            continue;
        }
        const Resolved kind = resolve(name);
        if (attached) {
            const std::wstring value = MaskValue(kind, *attached);
            if (value != *attached)
                masking.replaced.emplace_back(*attached, value);
            replace(k, argument.substr(0, valueAt) + value);
            continue;
        }
        if (kind == Resolved::Switch || k + 1 == arguments.size())
            continue;
        // A known option takes the next argument whatever it looks like; the
        // next argument after an unknown one may be meant as its value.
        if (kind == Resolved::Nothing && (arguments[k + 1] == L"--" || isKnownOption(arguments[k + 1])))
            continue;
        ++k;
        replace(k, MaskValue(kind, arguments[k]));
    }
    return masking;
}

std::vector<std::wstring> VexaInstaller::OptionsProcessor::MaskArguments(const std::vector<std::wstring>& arguments) const
{
    return Mask(arguments).arguments;
}

std::wstring VexaInstaller::OptionsProcessor::GetMaskedCommandLine() const
{
    return Common::JoinCommandLineArguments(MaskArguments(Common::SplitCommandLineArguments(commandLine_.c_str())));
}

VexaInstaller::OptionsProcessor::OptionsProcessor(std::wstring commandLine) : commandLine_(std::move(commandLine)) {}

void VexaInstaller::OptionsProcessor::Add(const std::shared_ptr<OptionsProvider>& provider)
{
    std::vector<OptionDescription> records;
    provider->GetOptions(records);
    for (OptionDescription& record : records) {
        const auto found = options_.find(record.name);
        if (found != options_.end()) {
            found->second = std::move(record);
            continue;
        }
        groups_[record.group].push_back(record.name);
        const std::string name = record.name;
        options_.emplace(name, std::move(record));
    }
    Parse();
}

void VexaInstaller::OptionsProcessor::Parse()
{
    const std::vector<std::wstring> arguments = Common::SplitCommandLineArguments(commandLine_.c_str());
    const Masking masking = Mask(arguments);
    try {
        po::options_description description;
        Describe(description, options_);
        const po::wparsed_options parsed = po::wcommand_line_parser(arguments)
                                               .options(description)
                                               .style(kParseStyle)
                                               .allow_unregistered()
                                               .run();
        po::store(parsed, values_);
        po::notify(values_);
        unrecognized_ = po::collect_unrecognized(parsed.options, po::include_positional);
    } catch (const std::logic_error& failure) {
        // The parser's own errors (po::error), and its failure to convert a
        // token back that it split inside a character's UTF-8 bytes (short
        // options outside ASCII): both are a command line that does not parse.
        throw Common::Error(
            COMMON_LOCATION, ErrorCode::CommandLineParseFailed,
            Common::Format(Common::GetMessageText(Msg::kCommandLineOptionsParseFailed),
                           {Common::JoinCommandLineArguments(masking.arguments),
                            MaskParserMessage(Common::FromUtf8(failure.what()), masking.replaced)}));
    }
    // The unrecognised tokens come in command-line order, each once (a "--"
    // between them is not one of them): each is found after the one before.
    maskedUnrecognized_.clear();
    size_t next = 0;
    for (const std::wstring& token : unrecognized_) {
        size_t at = next;
        while (at < arguments.size() && arguments[at] != token)
            ++at;
        maskedUnrecognized_.push_back(at < arguments.size() ? masking.arguments[at] : kMask);
        next = at < arguments.size() ? at + 1 : next;
    }
}

bool VexaInstaller::OptionsProcessor::HasOption(const std::string& name) const
{
    return values_.count(name) != 0;
}

std::wstring VexaInstaller::OptionsProcessor::GetOption(const std::string& name) const
{
    const auto found = values_.find(name);
    if (found == values_.end()) {
        throw Common::Error(COMMON_LOCATION, ErrorCode::CommandLineOptionNotGiven,
                            Common::Format(Common::GetMessageText(Msg::kCommandLineOptionNotGiven),
                                           {Common::FromUtf8String(name)}));
    }
    return found->second.as<std::wstring>();
}

std::vector<VexaInstaller::OptionDescription> VexaInstaller::OptionsProcessor::GetOptionDescriptions() const
{
    std::vector<OptionDescription> records;
    for (const auto& [group, names] : groups_) {
        for (const std::string& name : names)
            records.push_back(options_.at(name));
    }
    return records;
}

std::wstring VexaInstaller::OptionsProcessor::GetHelpText() const
{
    std::wstring text;
    std::string group;
    for (const OptionDescription& record : GetOptionDescriptions()) {
        if (record.group != group) {
            group = record.group;
            text += Common::Format(L"\n        ---{0}---\n", {record.groupDescription ? record.groupDescription() : L""});
        }
        text += Common::Format(L"\n--{0}", {Common::FromUtf8String(record.name)});
        const std::wstring value = record.valueDescription ? record.valueDescription() : std::wstring();
        if (!value.empty())
            text += Common::Format(L"={0}", {value});
        text += Common::Format(L"\n  {0}\n", {record.description ? record.description() : L""});
    }
    return text;
}

std::vector<std::wstring> VexaInstaller::OptionsProcessor::GetUnrecognizedTokens() const
{
    return unrecognized_;
}

std::vector<std::wstring> VexaInstaller::OptionsProcessor::GetMaskedUnrecognizedTokens() const
{
    return maskedUnrecognized_;
}

std::wstring VexaInstaller::OptionsProcessor::GetCommandLine() const
{
    return commandLine_;
}
