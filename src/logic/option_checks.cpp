/*
 * Checks the command-line options against each other and turns every finding into an issue with a
 * text from the message catalogue. VerifyCommandLine asks the factory for checks by name, first
 * the one for unrecognised options and then those named by the options actually given. A check
 * reads option values through the shared processor and passes findings to Report, which formats
 * the text and hands it to the consumer. The consumers log each issue and either keep it or count
 * it. CommandLineIssuesError reads that count, so it has to be called after VerifyCommandLine has
 * filled the same consumer.
 */
#include "logic/option_checks.h"

#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "option_checks_util.h"
#include "logic/options_processor.h"

namespace {

constexpr char kIssueLogPattern[] = "The command-line options issue: {0}";

// The issue text goes into the log whole, so whatever a check puts among its message arguments
// ends up there too.
void LogIssue(const EnterpriseInstaller::Issue& issue)
{
    Common::LogInfoFormat1(nullptr, kIssueLogPattern, VexaInstaller::OptionChecks::Utf8Of(issue.text));
}

}  // namespace

std::string VexaInstaller::OptionChecks::Utf8Of(const std::wstring& text)
{
    std::string narrow;
    Common::WideToUtf8(narrow, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return narrow;
}

// The arguments fill the message's placeholders by position, so their order is part of the
// contract. In the "required by" messages the callers put the missing option first and the option
// that calls for it second.
void VexaInstaller::OptionChecks::Report(EnterpriseInstaller::IssueConsumer& consumer, Common::MessageKey key,
                                         const std::vector<std::wstring>& arguments)
{
    EnterpriseInstaller::Issue issue;
    issue.severity = 2;
    issue.text = Common::Format(Common::GetMessageText(key), arguments);
    consumer.Consume(issue);
}

std::wstring VexaInstaller::OptionChecks::Wide(const std::string& name)
{
    return Common::FromUtf8String(name);
}

bool VexaInstaller::OptionCheckBase::Given(const std::string& name) const
{
    return processor_->HasOption(name);
}

std::wstring VexaInstaller::OptionCheckBase::Value(const std::string& name) const
{
    return processor_->GetOption(name);
}

// The lambdas capture the raw this pointer, so a creator may be called only while this factory is
// alive at the same address. A created check receives its own shared pointers and can outlive the
// factory.
VexaInstaller::OptionsChecksFactory::OptionsChecksFactory(
    std::shared_ptr<OptionsProcessor> processor, std::shared_ptr<EnterpriseInstaller::Specification> specification)
    : processor_(std::move(processor)), specification_(std::move(specification))
{
    using Creator = std::function<std::shared_ptr<EnterpriseInstaller::Check>()>;
    // The creators read the members when called; the first pair of a name wins.
    const std::initializer_list<std::pair<const std::string, Creator>> table = {
        {"UNRECOGNIZED_OPTIONS", [this] { return std::make_shared<UnrecognizedOptionsCheck>(processor_); }},
        {"BOOTSTRAPPER_OPTIONS", [this] { return std::make_shared<BootstrapperOptionsCheck>(processor_); }},
        {"COMPONENTS", [this] { return std::make_shared<ComponentsOptionsCheck>(processor_, specification_); }},
        {"LANGUAGE", [this] { return std::make_shared<LanguageOptionsCheck>(processor_); }},
        {"REGISTRATION", [this] { return std::make_shared<RegistrationOptionsCheck>(processor_); }},
        {"AGENT_ACCOUNT",
         [this] {
             // One class serves three accounts and is told apart only by these names. Their order
             // is mode option, login, password; swapping two of them would compile and apply the
             // wrong rules.
             return std::make_shared<AccountOptionsCheck>(processor_, "agent-account", "agent-account-login",
                                                          "agent-account-password");
         }},
        {"ORVAN_ACCOUNT",
         [this] {
             return std::make_shared<AccountOptionsCheck>(processor_, "management-server-account",
                                                          "management-server-account-login",
                                                          "management-server-account-password");
         }},
        {"KELVOR_ACCOUNT",
         [this] {
             return std::make_shared<AccountOptionsCheck>(processor_, "storage-node-account",
                                                          "storage-node-account-login",
                                                          "storage-node-account-password");
         }},
        {"HTTP_PROXY", [this] { return std::make_shared<HttpProxyOptionsCheck>(processor_); }},
        {"ESXI", [this] { return std::make_shared<EsxiOptionsCheck>(processor_); }},
        {"SCAN_AGENT", [this] { return std::make_shared<ScanAgentOptionsCheck>(processor_); }},
        {"WEB_SERVER_PORT", [this] { return std::make_shared<PortOptionsCheck>(processor_, "web-server-port"); }},
        {"ZMQ_PORT", [this] { return std::make_shared<PortOptionsCheck>(processor_, "zmq-port"); }},
        {"ORVAN_DB", [this] { return std::make_shared<OrvanDbOptionsCheck>(processor_); }},
        {"SCAN_SERVICE_DB", [this] { return std::make_shared<ScanServiceDbOptionsCheck>(processor_); }},
        {"CATALOG_DATA_MIGRATION", [this] { return std::make_shared<CatalogDataMigrationOptionsCheck>(processor_); }},
    };
    creators_ = std::map<std::string, Creator>(table);
}

// Each call builds a new check. A name that is not in the table gives null, which callers have to
// test before use.
std::shared_ptr<EnterpriseInstaller::Check> VexaInstaller::OptionsChecksFactory::Create(const std::string& name)
{
    const auto found = creators_.find(name);
    return found == creators_.end() ? nullptr : found->second();
}

void VexaInstaller::VerifyCommandLine(const std::shared_ptr<OptionsProcessor>& processor,
                                      const std::shared_ptr<EnterpriseInstaller::Specification>& specification,
                                      EnterpriseInstaller::IssueConsumer& consumer)
{
    OptionsChecksFactory factory(processor, specification);
    if (const auto check = factory.Create("UNRECOGNIZED_OPTIONS"))
        check->Execute(consumer);
    // Several given options can name the same check, and the set makes it run once: two options
    // that both name AGENT_ACCOUNT add one entry. It also fixes the order of the issues, by check
    // name and not by position on the command line.
    std::set<std::string> names;
    for (const OptionDescription& record : processor->GetOptionDescriptions()) {
        // Only options present on the command line bring in their check, so a rule about a missing
        // option has to be reachable from an option that is given.
        if (!record.check.empty() && processor->HasOption(record.name))
            names.insert(record.check);
    }
    for (const std::string& name : names) {
        if (const auto check = factory.Create(name))
            check->Execute(consumer);
    }
}

void VexaInstaller::OptionsIssuesConsumer::Consume(const EnterpriseInstaller::Issue& issue)
{
    LogIssue(issue);
    issues_.push_back(issue);
}

void VexaInstaller::LogOptionsIssuesConsumer::Consume(const EnterpriseInstaller::Issue& issue)
{
    // Only the number is kept here; the text of the issue survives in the log alone.
    ++count;
    LogIssue(issue);
}

Common::Error VexaInstaller::CommandLineIssuesError(const LogOptionsIssuesConsumer& consumer)
{
    // However many issues were counted, the caller gets one error with a general text; the details
    // are in the log lines written earlier.
    if (consumer.count == 0)
        return Common::NoError();
    return Common::Error(COMMON_LOCATION, ErrorCode::InvalidCommandLineParameters,
                         Common::GetMessageText(Msg::kInvalidCommandLineParameters));
}
