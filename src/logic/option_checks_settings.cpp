// The checks of the settings groups that come as a mode option with a
// login, a password or an address beside it, and of the server components'
// database, port and catalog-migration options.
#include "foundation/message_keys.h"
#include "logic/option_checks.h"
#include "logic/options_processor.h"
#include "option_checks_util.h"

using VexaInstaller::OptionChecks::Report;
using VexaInstaller::OptionChecks::Wide;

namespace {

// The part of a "user:password" value before its first colon, and whether a
// password follows that colon.
bool HasPassword(const std::wstring& value, std::wstring& user)
{
    // The first colon ends the user name, so a password may itself contain colons: "sa:a:b" has
    // the user sa and the password a:b. Without a colon the whole value becomes the user. The user
    // is set even when the result is false, because the callers put it into their message.
    const size_t colon = value.find(L':');
    user = value.substr(0, colon);
    // The test for npos has to come first: npos + 1 wraps round to 0, which would make "sa" look
    // as if it had a password. For "sa:" the colon is at 2, and 3 < 3 is false, so an empty
    // password counts as missing.
    return colon != std::wstring::npos && colon + 1 < value.size();
}

}  // namespace

VexaInstaller::AccountOptionsCheck::AccountOptionsCheck(std::shared_ptr<OptionsProcessor> processor,
                                                        std::string account, std::string login, std::string password)
    : OptionCheckBase(std::move(processor)),
      account_(std::move(account)),
      login_(std::move(login)),
      password_(std::move(password))
{
}

// When the mode option is given, its value decides what the login and the password must do.
// Without it, the two only have to come together. The option names are members, so the same rules
// hold for each account the factory sets up.
void VexaInstaller::AccountOptionsCheck::Execute(EnterpriseInstaller::IssueConsumer& consumer)
{
    const bool account = Given(account_);
    const bool login = Given(login_);
    const bool password = Given(password_);
    if (!account && !login && !password)
        return;
    const std::wstring a = Wide(account_);
    const std::wstring l = Wide(login_);
    const std::wstring p = Wide(password_);
    if (account) {
        const std::wstring v = Value(account_);
        // These two values leave no room for a login or a password, and each one given is reported
        // by itself. With "custom" below the rule is the reverse: both are needed.
        if (v == L"system" || v == L"new") {
            if (login)
                Report(consumer, Msg::kParameterExcludedByValue, {l, a, v});
            if (password)
                Report(consumer, Msg::kParameterExcludedByValue, {p, a, v});
        } else if (v == L"custom") {
            if (!login)
                Report(consumer, Msg::kParameterRequiredByValue, {l, a, v});
            if (!password)
                Report(consumer, Msg::kParameterRequiredByValue, {p, a, v});
        } else {
            // With an unknown value there is no rule for the login and the password, so the value
            // is the only thing reported.
            Report(consumer, Msg::kParameterValueInvalid, {a, v});
        }
        return;
    }
    // The mode is absent here and the early return has ruled out that all three are, so at least
    // one of login and password is given and at most one of these two issues appears. A lone
    // agent-account-login is reported as needing agent-account-password.
    if (!login)
        Report(consumer, Msg::kParameterRequiredByParameter, {l, p});
    if (!password)
        Report(consumer, Msg::kParameterRequiredByParameter, {p, l});
}

VexaInstaller::RegistrationOptionsCheck::RegistrationOptionsCheck(std::shared_ptr<OptionsProcessor> processor)
    : OptionCheckBase(std::move(processor))
{
}

// Uses two separate sets of rules: with registration given, its value says which options must be
// present; without it, the other options are checked against each other. The address, tenant and
// transport options count only for the early return and have no rule of their own, so reg-address
// alone gives no issue.
void VexaInstaller::RegistrationOptionsCheck::Execute(EnterpriseInstaller::IssueConsumer& consumer)
{
    const bool registration = Given("registration");
    const bool address = Given("reg-address");
    const bool login = Given("reg-login");
    const bool password = Given("reg-password");
    const bool token = Given("reg-token");
    const bool tenant = Given("reg-tenant");
    const bool script = Given("reg-script");
    const bool scriptParams = Given("reg-script-params");
    const bool transport = Given("reg-transport");
    const bool pinnedKey = Given("reg-transport-pinned-public-key");
    if (!registration && !address && !login && !password && !token && !tenant && !script && !scriptParams &&
        !transport && !pinnedKey)
        return;
    if (registration) {
        const std::wstring v = Value("registration");
        // The empty branch is needed: it accepts the two values that require nothing further,
        // which would otherwise reach the last else and be reported as invalid.
        if (v == L"skip" || v == L"device-flow") {
        } else if (v == L"by-credentials") {
            if (!login)
                Report(consumer, Msg::kParameterRequiredByValue, {L"reg-login", L"registration", v});
            if (!password)
                Report(consumer, Msg::kParameterRequiredByValue, {L"reg-password", L"registration", v});
        } else if (v == L"by-token") {
            if (!token)
                Report(consumer, Msg::kParameterRequiredByValue, {L"reg-token", L"registration", v});
        } else if (v == L"script") {
            if (!script)
                Report(consumer, Msg::kParameterRequiredByValue, {L"reg-script", L"registration", v});
        } else {
            Report(consumer, Msg::kParameterValueInvalid, {L"registration", v});
        }
        // Leaving here keeps the pairwise rules below from adding issues to those that follow from
        // the registration value.
        return;
    }
    // Login, token and script exclude one another, and each pair is tested separately. If all
    // three are given, three issues appear, in addition to one for a missing password.
    if (login && token)
        Report(consumer, Msg::kParameterExcludesParameter, {L"reg-login", L"reg-token"});
    if (script && login)
        Report(consumer, Msg::kParameterExcludesParameter, {L"reg-script", L"reg-login"});
    if (script && token)
        Report(consumer, Msg::kParameterExcludesParameter, {L"reg-script", L"reg-token"});
    // Login and password need each other, so just one of these two tests can fire. A token needs
    // no partner.
    if (login && !password)
        Report(consumer, Msg::kParameterRequiredByParameter, {L"reg-password", L"reg-login"});
    if (password && !login)
        Report(consumer, Msg::kParameterRequiredByParameter, {L"reg-login", L"reg-password"});
    if (scriptParams && !script)
        Report(consumer, Msg::kParameterRequiredByParameter, {L"reg-script", L"reg-script-params"});
}

VexaInstaller::HttpProxyOptionsCheck::HttpProxyOptionsCheck(std::shared_ptr<OptionsProcessor> processor)
    : OptionCheckBase(std::move(processor))
{
}

// As with the accounts, a given mode option decides by its value alone, and the remaining options
// are compared with each other only when it is absent. An address by itself is accepted.
void VexaInstaller::HttpProxyOptionsCheck::Execute(EnterpriseInstaller::IssueConsumer& consumer)
{
    const bool mode = Given("http-proxy");
    const bool address = Given("http-proxy-address");
    const bool login = Given("http-proxy-login");
    const bool password = Given("http-proxy-password");
    if (!mode && !address && !login && !password)
        return;
    if (mode) {
        const std::wstring v = Value("http-proxy");
        // Both values are valid and need no further option; the empty branch keeps them away from
        // the invalid-value issue.
        if (v == L"none" || v == L"system") {
        } else if (v == L"custom") {
            if (!address)
                Report(consumer, Msg::kParameterRequiredByValue, {L"http-proxy-address", L"http-proxy", v});
        } else {
            Report(consumer, Msg::kParameterValueInvalid, {L"http-proxy", v});
        }
        return;
    }
    // A missing address is reported once even when login and password are both given, and the
    // login is then the one named as needing it. A lone http-proxy-login gives two issues: one for
    // the address and one for the password.
    if ((login || password) && !address)
        Report(consumer, Msg::kParameterRequiredByParameter,
               {L"http-proxy-address", login ? L"http-proxy-login" : L"http-proxy-password"});
    if (login && !password)
        Report(consumer, Msg::kParameterRequiredByParameter, {L"http-proxy-password", L"http-proxy-login"});
    if (password && !login)
        Report(consumer, Msg::kParameterRequiredByParameter, {L"http-proxy-login", L"http-proxy-password"});
}

VexaInstaller::EsxiOptionsCheck::EsxiOptionsCheck(std::shared_ptr<OptionsProcessor> processor)
    : OptionCheckBase(std::move(processor))
{
}

void VexaInstaller::EsxiOptionsCheck::Execute(EnterpriseInstaller::IssueConsumer& consumer)
{
    const bool address = Given("esxi-address");
    const bool login = Given("esxi-login");
    const bool password = Given("esxi-password");
    // The three options form a unit: none or all of them is fine, and anything between goes on to
    // the reports below.
    if ((!address && !login && !password) || (address && login && password))
        return;
    // The first given option in the order address, login, password.
    const wchar_t* first = address ? L"esxi-address" : login ? L"esxi-login" : L"esxi-password";
    // At least one option is given at this point, so the name in first is that of a given option
    // and never the one reported as missing. With only esxi-password, first is esxi-password, and
    // the address and the login are each reported as required by it.
    if (!address)
        Report(consumer, Msg::kParameterRequiredByParameter, {L"esxi-address", first});
    if (!login)
        Report(consumer, Msg::kParameterRequiredByParameter, {L"esxi-login", first});
    if (!password)
        Report(consumer, Msg::kParameterRequiredByParameter, {L"esxi-password", first});
}

VexaInstaller::ScanAgentOptionsCheck::ScanAgentOptionsCheck(std::shared_ptr<OptionsProcessor> processor)
    : OptionCheckBase(std::move(processor))
{
}

// Only the presence of the options matters, since the value of scan-agent is never read. That
// option may stand alone, but a login or a password needs both it and the other one.
void VexaInstaller::ScanAgentOptionsCheck::Execute(EnterpriseInstaller::IssueConsumer& consumer)
{
    const bool agent = Given("scan-agent");
    const bool login = Given("scan-agent-login");
    const bool password = Given("scan-agent-password");
    if (!agent && !login && !password)
        return;
    // One issue covers the missing scan-agent even when login and password are both there; the
    // login is named first.
    if ((login || password) && !agent)
        Report(consumer, Msg::kParameterRequiredByParameter,
               {L"scan-agent", login ? L"scan-agent-login" : L"scan-agent-password"});
    if (login && !password)
        Report(consumer, Msg::kParameterRequiredByParameter, {L"scan-agent-password", L"scan-agent-login"});
    if (password && !login)
        Report(consumer, Msg::kParameterRequiredByParameter, {L"scan-agent-login", L"scan-agent-password"});
}

VexaInstaller::OrvanDbOptionsCheck::OrvanDbOptionsCheck(std::shared_ptr<OptionsProcessor> processor)
    : OptionCheckBase(std::move(processor))
{
}

// Runs three steps that do not exclude each other: the rules of the database value, the form of
// the auth value, and the rule for an absent database option. Unlike the account check it does not
// return after the first step, so one command line can collect issues from more than one.
void VexaInstaller::OrvanDbOptionsCheck::Execute(EnterpriseInstaller::IssueConsumer& consumer)
{
    const std::wstring d = L"management-server-db";
    const std::wstring i = L"management-server-db-instance";
    const std::wstring u = L"management-server-db-auth";
    const bool database = Given("management-server-db");
    const bool instance = Given("management-server-db-instance");
    const bool auth = Given("management-server-db-auth");
    if (!database && !instance && !auth)
        return;
    if (database) {
        const std::wstring v = Value("management-server-db");
        if (v == L"built-in") {
            if (instance)
                Report(consumer, Msg::kParameterExcludedByValue, {i, d, v});
            if (auth)
                Report(consumer, Msg::kParameterExcludedByValue, {u, d, v});
        } else if (v == L"mssql") {
            // Only the instance is required; auth may be left out with "mssql".
            if (!instance)
                Report(consumer, Msg::kParameterRequiredByValue, {i, d, v});
        } else {
            Report(consumer, Msg::kParameterValueInvalid, {d, v});
        }
    }
    // The form of the value is checked whatever the database option says. With "built-in" and the
    // auth value "sa", two issues appear: auth is excluded by the value, and its password is
    // missing.
    if (auth) {
        const std::wstring a = Value("management-server-db-auth");
        std::wstring user;
        // The value "service-account" is the one exception that needs no password, and it is
        // tested first so that it is not split as a user name. For "sa:" the call sets user to sa
        // before the issue is built from it.
        if (a != L"service-account" && !HasPassword(a, user))
            Report(consumer, Msg::kParameterPasswordMissing, {user, u});
    }
    // Without the database option, auth still needs an instance, while an instance alone passes,
    // in line with auth being optional for "mssql".
    if (!database && auth && !instance)
        Report(consumer, Msg::kParameterRequiredByParameter, {i, u});
}

VexaInstaller::ScanServiceDbOptionsCheck::ScanServiceDbOptionsCheck(std::shared_ptr<OptionsProcessor> processor)
    : OptionCheckBase(std::move(processor))
{
}

// Follows the same steps as the management server check with stricter rules: "postgresql" needs
// both instance and auth, and no auth value is excused from having a password.
void VexaInstaller::ScanServiceDbOptionsCheck::Execute(EnterpriseInstaller::IssueConsumer& consumer)
{
    const std::wstring d = L"scan-service-db";
    const std::wstring i = L"scan-service-db-instance";
    const std::wstring u = L"scan-service-db-auth";
    const bool database = Given("scan-service-db");
    const bool instance = Given("scan-service-db-instance");
    const bool auth = Given("scan-service-db-auth");
    if (!database && !instance && !auth)
        return;
    if (database) {
        const std::wstring v = Value("scan-service-db");
        // This value excludes both the instance and the auth option, and each one given is
        // reported separately.
        if (v == L"management-server-db") {
            if (instance)
                Report(consumer, Msg::kParameterExcludedByValue, {i, d, v});
            if (auth)
                Report(consumer, Msg::kParameterExcludedByValue, {u, d, v});
        } else if (v == L"postgresql") {
            if (!instance)
                Report(consumer, Msg::kParameterRequiredByValue, {i, d, v});
            if (!auth)
                Report(consumer, Msg::kParameterRequiredByValue, {u, d, v});
        } else {
            Report(consumer, Msg::kParameterValueInvalid, {d, v});
        }
    }
    if (auth) {
        std::wstring user;
        // A value such as "scan:" or "scan" is reported with the user scan, the part HasPassword
        // stores before returning false.
        if (!HasPassword(Value("scan-service-db-auth"), user))
            Report(consumer, Msg::kParameterPasswordMissing, {user, u});
    }
    // Without the database option, instance and auth need each other in both directions, so at
    // most one of these two issues appears. With the option present, the rules of its value have
    // already covered them.
    if (!database) {
        if (instance && !auth)
            Report(consumer, Msg::kParameterRequiredByParameter, {u, i});
        if (auth && !instance)
            Report(consumer, Msg::kParameterRequiredByParameter, {i, u});
    }
}

// The option name is a parameter so that one class can check any single port option; the factory
// uses it for web-server-port and zmq-port.
VexaInstaller::PortOptionsCheck::PortOptionsCheck(std::shared_ptr<OptionsProcessor> processor, std::string option)
    : OptionCheckBase(std::move(processor)), option_(std::move(option))
{
}

void VexaInstaller::PortOptionsCheck::Execute(EnterpriseInstaller::IssueConsumer& consumer)
{
    if (!Given(option_))
        return;
    const std::wstring v = Value(option_);
    // A TCP port is 1 to 65535: digits only, and no more than that once the
    // leading zeros are gone (so any length of digits is safe to judge).
    bool valid = !v.empty();
    uint32_t port = 0;
    for (const wchar_t c : v) {
        // Only plain digits pass, so a sign, a space or a decimal point makes the value invalid,
        // as in "+80" or "80.0".
        if (c < L'0' || c > L'9') {
            valid = false;
            break;
        }
        // This cannot overflow: port is at most 65535 before the step, so the result is at most
        // 655359. For "65536" the value goes from 6553 to 65536 and is rejected, while "00080"
        // stays at 0 through its zeros and ends at 80.
        port = port * 10 + static_cast<uint32_t>(c - L'0');
        if (port > 65535) {
            valid = false;
            // Stopping here is what keeps the bound; with further digits the 32-bit value could
            // wrap round to a number that looks valid.
            break;
        }
    }
    // Zero needs its own test because "0" and "000" get through the loop with valid still true.
    if (!valid || port == 0)
        Report(consumer, Msg::kParameterValueInvalid, {Wide(option_), v});
}

VexaInstaller::CatalogDataMigrationOptionsCheck::CatalogDataMigrationOptionsCheck(
    std::shared_ptr<OptionsProcessor> processor)
    : OptionCheckBase(std::move(processor))
{
}

void VexaInstaller::CatalogDataMigrationOptionsCheck::Execute(EnterpriseInstaller::IssueConsumer& consumer)
{
    if (!Given("catalog-data-migration"))
        return;
    const std::wstring v = Value("catalog-data-migration");
    // "skip" is the only accepted value, so it is also passed as the whole list of allowed values.
    // The return keeps the path rule below from being applied to a value that was already
    // rejected.
    if (v != L"skip") {
        Report(consumer, Msg::kParameterValueNotOneOf, {L"catalog-data-migration", v, L"skip"});
        return;
    }
    // The value is known to be "skip" here, which leaves no use for a path. A path given without
    // catalog-data-migration is not reported, because the method has already returned at its first
    // test.
    if (Given("catalog-data-migration-path"))
        Report(consumer, Msg::kParameterExcludedByValue, {L"catalog-data-migration-path", L"catalog-data-migration", v});
}
