#include "logic/options_processor.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include <boost/program_options/errors.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>

#include "foundation/command_line.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/error_codes.h"

namespace po = boost::program_options;

namespace {

// Long options with the value in the next token or after "=", short options
// and sticky switches; no guessing of abbreviated names, no slash options,
// case-sensitive names.
constexpr int kParseStyle = 0x1F7;
static_assert(kParseStyle == (po::command_line_style::default_style & ~po::command_line_style::allow_guessing));

constexpr wchar_t kMask[] = L"*****";

// Secret options of the built-in table and of the installer database's
// option records (passwords, tokens, database credentials "user:password").
const char* const kSecretOptions[] = {
    "anti-tamper-password",
    "reg-password",
    "reg-token",
    "agent-account-password",
    "management-server-account-password",
    "storage-node-account-password",
    "http-proxy-password",
    "esxi-password",
    "scan-agent-password",
    "management-server-db-auth",
    "scan-service-db-auth",
};

std::wstring MaskMessageValues(std::wstring text, const std::vector<std::wstring>& secrets)
{
    for (const std::wstring& secret : secrets) {
        if (secret.empty())
            continue;
        for (size_t at = text.find(secret); at != std::wstring::npos; at = text.find(secret, at + 5))
            text.replace(at, secret.size(), kMask);
    }
    return text;
}

// The secret values that masking takes out of the arguments.
std::vector<std::wstring> SecretValues(const std::vector<std::wstring>& arguments)
{
    const std::vector<std::wstring> masked = VexaInstaller::MaskSecretArguments(arguments);
    std::vector<std::wstring> values;
    for (size_t k = 0; k < arguments.size(); ++k) {
        if (masked[k] == arguments[k])
            continue;
        const size_t equals = arguments[k].find(L'=');
        values.push_back(masked[k] == kMask || equals == std::wstring::npos ? arguments[k]
                                                                            : arguments[k].substr(equals + 1));
    }
    // Longer values first, so that a value holding a shorter one is masked whole.
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return values;
}

std::string Utf8Of(const std::wstring& text)
{
    std::string narrow;
    Common::WideToUtf8(narrow, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return narrow;
}

}  // namespace

bool VexaInstaller::IsSecretOptionName(const std::string& name)
{
    for (const char* secret : kSecretOptions) {
        if (name == secret)
            return true;
    }
    return name.find("password") != std::string::npos || name.find("token") != std::string::npos;
}

std::vector<std::wstring> VexaInstaller::MaskSecretArguments(const std::vector<std::wstring>& arguments)
{
    std::vector<std::wstring> masked = arguments;
    for (size_t k = 0; k < masked.size(); ++k) {
        const std::wstring& argument = arguments[k];
        if (argument.size() < 3 || argument.compare(0, 2, L"--") != 0)
            continue;
        const size_t equals = argument.find(L'=');
        const std::wstring name = argument.substr(2, equals == std::wstring::npos ? std::wstring::npos : equals - 2);
        if (!IsSecretOptionName(Utf8Of(name)))
            continue;
        if (equals != std::wstring::npos) {
            masked[k] = argument.substr(0, equals + 1) + kMask;
        } else if (k + 1 < masked.size()) {
            // The parser takes the next argument as the value whatever it
            // looks like, so it is masked whatever it looks like.
            masked[k + 1] = kMask;
            ++k;
        }
    }
    return masked;
}

std::wstring VexaInstaller::MaskCommandLine(const std::wstring& commandLine)
{
    return Common::JoinCommandLineArguments(MaskSecretArguments(Common::SplitCommandLineArguments(commandLine.c_str())));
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
    try {
        po::options_description description;
        for (const auto& [name, record] : options_) {
            if (record.takesValue != 0)
                description.add_options()(name.c_str(), po::wvalue<std::wstring>());
            else
                description.add_options()(name.c_str(), "");
        }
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
        // The parser's message may quote a value: the secret ones are masked
        // there as in the command line.
        const std::wstring message =
            MaskMessageValues(Common::FromUtf8(failure.what()), SecretValues(arguments));
        throw Common::Error(COMMON_LOCATION, ErrorCode::CommandLineParseFailed,
                            Common::Format(Common::GetMessageText(Msg::kCommandLineOptionsParseFailed),
                                           {MaskCommandLine(commandLine_), message}));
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

std::wstring VexaInstaller::OptionsProcessor::GetCommandLine() const
{
    return commandLine_;
}
