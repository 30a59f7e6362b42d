#include "logic/options_processor.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/strings.h"
#include "logic/error_codes.h"

namespace {

using VexaInstaller::OptionDescription;
using VexaInstaller::OptionsProcessor;
using Tokens = std::vector<std::wstring>;

OptionDescription Option(const char* name, bool takesValue, const char* group = "#", const wchar_t* text = L"text",
                         const wchar_t* value = L"")
{
    OptionDescription record;
    record.name = name;
    record.takesValue = takesValue ? 1 : 0;
    record.group = group;
    const std::wstring description = text;
    const std::wstring valueText = value;
    const std::wstring heading = std::wstring(L"heading ") + Common::FromUtf8String(group);
    record.description = [description] { return description; };
    record.valueDescription = [valueText] { return valueText; };
    record.groupDescription = [heading] { return heading; };
    return record;
}

class ListProvider : public VexaInstaller::OptionsProvider {
public:
    explicit ListProvider(std::vector<OptionDescription> records) : records_(std::move(records)) {}
    void GetOptions(std::vector<OptionDescription>& options) override { options = records_; }

private:
    std::vector<OptionDescription> records_;
};

std::shared_ptr<ListProvider> BuiltIn()
{
    return std::make_shared<ListProvider>(std::vector<OptionDescription>{
        Option("help", false), Option("quiet", false), Option("log-dir", true, "#", L"Logs.", L"<path>"),
        Option("language", true, "#", L"Language.", L"<code>")});
}

// An option whose setting the installer database marks hidden.
OptionDescription Secret(OptionDescription record)
{
    record.secret = true;
    return record;
}

std::shared_ptr<ListProvider> ListDatabase()
{
    return std::make_shared<ListProvider>(std::vector<OptionDescription>{
        Option("reg-login", true, "2"), Option("reg-password", true, "2"), Option("reg-token", true, "2"),
        Option("reg-address", true, "2"), Option("reg-script-params", true, "2"),
        Option("anti-tamper-password", true, "#"), Option("scan-agent", false, "6"),
        Option("agent-account-password", true, "3"), Option("http-proxy-password", true, "4"),
        Option("http-proxy-address", true, "4"), Option("esxi-password", true, "5"),
        Option("scan-agent-password", true, "6"), Option("management-server-account-password", true, "8"),
        Option("storage-node-account-password", true, "8"), Secret(Option("management-server-db-auth", true, "9")),
        Secret(Option("scan-service-db-auth", true, "9"))});
}

std::shared_ptr<OptionsProcessor> Parsed(const std::wstring& line)
{
    auto processor = std::make_shared<OptionsProcessor>(line);
    processor->Add(BuiltIn());
    return processor;
}

// The error that adding the provider throws (no error: code 0).
Common::Error AddError(OptionsProcessor& processor, const std::shared_ptr<ListProvider>& provider)
{
    try {
        processor.Add(provider);
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

TEST(OptionsProcessor, ValueInTheNextTokenOrAfterEquals)
{
    for (const wchar_t* line : {L"--log-dir C:\\x", L"--log-dir=C:\\x", L"--log-dir \"C:\\x\""}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(line)));
        const auto processor = Parsed(line);
        ASSERT_TRUE(processor->HasOption("log-dir"));
        EXPECT_EQ(processor->GetOption("log-dir"), L"C:\\x");
        EXPECT_TRUE(processor->GetUnrecognizedTokens().empty());
    }
}

TEST(OptionsProcessor, QuotedValuesKeepBlanksQuotesAndNonAscii)
{
    const auto processor = Parsed(L"--log-dir \"C:\\Program Files\\\\\" --language=\"a \\\"b\\\" \u00e9\u4e2d\"");
    EXPECT_EQ(processor->GetOption("log-dir"), L"C:\\Program Files\\");
    EXPECT_EQ(processor->GetOption("language"), L"a \"b\" \u00e9\u4e2d");
}

struct BadLineCase {
    const char* name;
    const wchar_t* line;
    const wchar_t* shown = nullptr;  // the line as the error shows it, when masked
};

const BadLineCase kBadLines[] = {
    {"SwitchTwice", L"--quiet --quiet"},
    {"SwitchWithValue", L"--quiet=1", L"--quiet=*****"},
    {"ValueOptionTwice", L"--log-dir a --log-dir=b"},
    {"MissingValue", L"--log-dir"},
    // The parser splits short options inside a character's UTF-8 bytes; the
    // rest of an unknown short option may be its value, which is masked.
    {"ShortOptionsOutsideAscii", L"-\u00e9\u00e9", L"-\u00e9*****"},
};

TEST(OptionsProcessor, ParseFailuresRaiseTheCommandLineError)
{
    for (const BadLineCase& c : kBadLines) {
        SCOPED_TRACE(c.name);
        OptionsProcessor processor(c.line);
        const Common::Error error = AddError(processor, BuiltIn());
        EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::CommandLineParseFailed);
        const std::wstring text = error.GetDescription();
        const std::wstring shown = c.shown != nullptr ? c.shown : c.line;
        EXPECT_EQ(text.rfind(L"Failed to parse command-line '" + shown + L"': '", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 2), L"'.");
    }
}

TEST(OptionsProcessor, FailedParseKeepsRecordsAndTheEarlierUnrecognizedTokens)
{
    OptionsProcessor processor(L"--reg-login x --quiet=1");
    // The first parse knows neither "reg-login" nor the value of "quiet".
    ASSERT_EQ(AddError(processor, std::make_shared<ListProvider>(std::vector<OptionDescription>{})).GetCode(), 0u);
    EXPECT_EQ(processor.GetUnrecognizedTokens(), (Tokens{L"--reg-login", L"x", L"--quiet=1"}));
    EXPECT_EQ(AddError(processor, BuiltIn()).GetCode(), VexaInstaller::ErrorCode::CommandLineParseFailed);
    EXPECT_EQ(processor.GetOptionDescriptions().size(), 4u);
    EXPECT_EQ(processor.GetUnrecognizedTokens(), (Tokens{L"--reg-login", L"x", L"--quiet=1"}));
}

TEST(OptionsProcessor, UnregisteredOptionsAndStrayWordsInOrder)
{
    const auto processor = Parsed(L"--foo bar --quiet baz --Quiet -x /help --log");
    EXPECT_EQ(processor->GetUnrecognizedTokens(), (Tokens{L"--foo", L"bar", L"baz", L"--Quiet", L"-x", L"/help", L"--log"}));
    EXPECT_TRUE(processor->HasOption("quiet"));
    // No abbreviations, no other case, no slash options.
    EXPECT_FALSE(processor->HasOption("log-dir"));
    EXPECT_FALSE(processor->HasOption("help"));
}

TEST(OptionsProcessor, LateProviderRecognisesItsOptions)
{
    const auto processor = Parsed(L"--reg-login admin --quiet stray");
    EXPECT_FALSE(processor->HasOption("reg-login"));
    EXPECT_EQ(processor->GetUnrecognizedTokens(), (Tokens{L"--reg-login", L"admin", L"stray"}));
    processor->Add(ListDatabase());
    ASSERT_TRUE(processor->HasOption("reg-login"));
    EXPECT_EQ(processor->GetOption("reg-login"), L"admin");
    EXPECT_TRUE(processor->HasOption("quiet"));
    EXPECT_EQ(processor->GetUnrecognizedTokens(), (Tokens{L"stray"}));
}

TEST(OptionsProcessor, ReplacedRecordKeepsItsPlace)
{
    const auto processor = Parsed(L"");
    processor->Add(std::make_shared<ListProvider>(
        std::vector<OptionDescription>{Option("extra", false, "#"), Option("log-dir", true, "9", L"New.", L"<dir>")}));
    std::vector<std::string> names;
    for (const OptionDescription& record : processor->GetOptionDescriptions())
        names.push_back(record.name + "/" + record.group);
    // The new record ("9") replaced the old one in the place of group "#".
    EXPECT_EQ(names, (std::vector<std::string>{"help/#", "quiet/#", "log-dir/9", "language/#", "extra/#"}));
    EXPECT_EQ(processor->GetHelpText(),
              L"\n        ---heading #---\n"
              L"\n--help\n  text\n"
              L"\n--quiet\n  text\n"
              L"\n        ---heading 9---\n"
              L"\n--log-dir=<dir>\n  New.\n"
              L"\n        ---heading #---\n"
              L"\n--language=<code>\n  Language.\n"
              L"\n--extra\n  text\n");
}

TEST(OptionsProcessor, HelpGroupsInKeyOrderAndHiddenListed)
{
    OptionsProcessor processor(L"");
    OptionDescription hidden = Option("z-hidden", false, "1", L"Hidden.");
    hidden.hidden = true;
    processor.Add(std::make_shared<ListProvider>(std::vector<OptionDescription>{
        Option("b", true, "1", L"B.", L"<b>"), Option("a", false, "", L"A."), hidden, Option("c", false, "#0", L"C.")}));
    EXPECT_EQ(processor.GetHelpText(),
              L"\n--a\n  A.\n"
              L"\n        ---heading #0---\n"
              L"\n--c\n  C.\n"
              L"\n        ---heading 1---\n"
              L"\n--b=<b>\n  B.\n"
              L"\n--z-hidden\n  Hidden.\n");
}

TEST(OptionsProcessor, GetOptionOfASwitchOrOfAnAbsentOption)
{
    const auto processor = Parsed(L"--quiet");
    EXPECT_TRUE(processor->HasOption("quiet"));
    EXPECT_THROW(processor->GetOption("quiet"), std::exception);
    try {
        processor->GetOption("log-dir");
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::CommandLineOptionNotGiven);
        EXPECT_EQ(error.GetDescription(), L"Failed to get command-line option 'log-dir'.");
    }
    EXPECT_EQ(processor->GetCommandLine(), L"--quiet");
}

TEST(OptionsProcessor, AnUnclosedQuoteRunsToTheEnd)
{
    const auto processor = Parsed(L"--log-dir \"C:\\a b");
    EXPECT_EQ(processor->GetOption("log-dir"), L"C:\\a b");
}

// Every secret option, in both value forms, is masked in the parse error:
// once known (given twice), and before the database's options are known
// (the name alone decides; "quiet" given twice fails that parse).
const char* const kSecretOptions[] = {
    "anti-tamper-password", "reg-password", "reg-token", "agent-account-password", "http-proxy-password",
    "esxi-password", "scan-agent-password", "management-server-account-password", "storage-node-account-password",
    "management-server-db-auth", "scan-service-db-auth",
};

TEST(OptionsProcessor, ParseErrorMasksSecretValuesInBothForms)
{
    for (const char* option : kSecretOptions) {
        for (const bool equals : {true, false}) {
            const std::wstring name = Common::FromUtf8String(option);
            const std::wstring separator = equals ? L"=" : L" ";
            SCOPED_TRACE(std::string(option) + (equals ? " =" : " next"));
            const std::wstring line = L"--" + name + separator + L"\"s3 cr:et\" --" + name + separator + L"s3cond";
            const std::wstring masked = L"--" + name + separator + L"***** --" + name + separator + L"*****";

            auto known = std::make_shared<OptionsProcessor>(line);
            known->Add(BuiltIn());
            const Common::Error error = AddError(*known, ListDatabase());
            ASSERT_EQ(error.GetCode(), VexaInstaller::ErrorCode::CommandLineParseFailed);
            EXPECT_EQ(error.GetDescription().find(L"s3"), std::wstring::npos) << error.GetDescription();
            EXPECT_EQ(error.GetDescription().rfind(L"Failed to parse command-line '" + masked + L"': '", 0), 0u)
                << error.GetDescription();

            OptionsProcessor early(line + L" --quiet --quiet");
            const Common::Error earlyError = AddError(early, BuiltIn());
            ASSERT_EQ(earlyError.GetCode(), VexaInstaller::ErrorCode::CommandLineParseFailed);
            EXPECT_EQ(earlyError.GetDescription().rfind(L"Failed to parse command-line '" + masked + L" --quiet --quiet': '", 0), 0u)
                << earlyError.GetDescription();
        }
    }
}

struct MaskCase {
    const char* name;
    Tokens arguments;
    Tokens masked;
};

// Against the built-in options and the database's: what each option
// resolves to decides, as the parser resolves it.
const MaskCase kMaskCases[] = {
    {"EqualsForm", {L"--reg-password=a=b"}, {L"--reg-password=*****"}},
    {"NextForm", {L"--reg-token", L"t", L"--quiet"}, {L"--reg-token", L"*****", L"--quiet"}},
    {"NextFormTakesAnOptionLikeValue", {L"--esxi-password", L"--quiet"}, {L"--esxi-password", L"*****"}},
    {"NameAtTheEnd", {L"--quiet", L"--reg-password"}, {L"--quiet", L"--reg-password"}},
    {"EmptyValue", {L"--reg-password="}, {L"--reg-password=*****"}},
    {"HiddenSettingWithAnOrdinaryName", {L"--scan-service-db-auth", L"sa:pw"}, {L"--scan-service-db-auth", L"*****"}},
    // The parser matches names exactly: other letter case and shortened
    // names resolve to nothing, and so do their values.
    {"OtherLetterCase", {L"--Reg-Token=t0k", L"--REG-PASSWORD", L"p4ss"}, {L"--Reg-Token=*****", L"--REG-PASSWORD", L"*****"}},
    {"ShortenedName", {L"--reg-pass=p4ss", L"--reg-tok", L"t0k"}, {L"--reg-pass=*****", L"--reg-tok", L"*****"}},
    {"UnknownOption", {L"--reg-pasword-x=1", L"--my-token", L"2", L"--foo=bar"},
     {L"--reg-pasword-x=*****", L"--my-token", L"*****", L"--foo=*****"}},
    {"UnknownBeforeAKnownOption", {L"--foo", L"--quiet", L"--bar", L"--log-dir=x"},
     {L"--foo", L"--quiet", L"--bar", L"--log-dir=x"}},
    {"UnknownBeforeTheEndOfOptions", {L"--foo", L"--", L"word"}, {L"--foo", L"--", L"word"}},
    {"UnknownShortOption", {L"-x", L"v", L"-yvalue"}, {L"-x", L"*****", L"-y*****"}},
    // Every other value goes through the transport's maskers.
    {"ProxyAddressWithCredentials", {L"--http-proxy-address=http://user:pw@proxy.example:3128"},
     {L"--http-proxy-address=http://user:*****@proxy.example:3128"}},
    {"AddressWithCredentialsNextForm", {L"--reg-address", L"https://user:pw@cloud.example/x?token=t"},
     {L"--reg-address", L"https://user:*****@cloud.example/x?token=*****"}},
    {"ScriptParameters", {L"--reg-script-params=--password=s3 --user=u"}, {L"--reg-script-params=--password=***** --user=u"}},
    {"StrayWordWithCredentials", {L"ftp://u:pw@host", L"password"}, {L"ftp://u:*****@host", L"password"}},
    {"AfterTheEndOfOptions", {L"--", L"--reg-token=t", L"--foo=bar"}, {L"--", L"--reg-token=*****", L"--foo=bar"}},
    {"OrdinaryOptionsStay", {L"--reg-login=admin", L"--log-dir", L"x", L"password", L"C:\\x", L"https://h/p"},
     {L"--reg-login=admin", L"--log-dir", L"x", L"password", L"C:\\x", L"https://h/p"}},
    // A switch takes no value: whatever is attached to it is masked.
    {"SwitchWithAValue", {L"--quiet=1", L"--quiet:s3cret", L"--scan-agent=s3cret"},
     {L"--quiet=*****", L"--quiet:*****", L"--scan-agent=*****"}},
    // The Windows habit of ':' before the value.
    {"ColonBeforeTheValue", {L"--reg-password:p4ss", L"--foo:bar=baz"}, {L"--reg-password:*****", L"--foo:*****"}},
    // Windows-style switches are unknown options: their values are masked,
    // and a secret's name with ':' is masked as one with '=' is.
    {"SlashSwitchesWithValues", {L"/password:p4ss", L"/Token=t0k", L"/log:C:\\x", L"/help"},
     {L"/password:*****", L"/Token=*****", L"/log:*****", L"/help"}},
    {"SecretNameWithAColon", {L"password:p4ss", L"Reg-Token:t0k", L"name:value"},
     {L"password:*****", L"Reg-Token:*****", L"name:value"}},
    {"SingleDashIsNoLongOption", {L"-reg-password=x"}, {L"-r*****"}},
};

TEST(OptionsProcessor, MasksArgumentsByWhatTheirOptionsResolveTo)
{
    const auto processor = Parsed(L"");
    processor->Add(ListDatabase());
    for (const MaskCase& c : kMaskCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(processor->MaskArguments(c.arguments), c.masked);
    }
}

// Before the database's options are registered (the log's banner) they
// resolve to nothing: every value of theirs is masked.
TEST(OptionsProcessor, MaskedCommandLineBeforeTheDatabase)
{
    const std::wstring line = L"--quiet --log-dir \"C:\\a b\" --reg-login admin --reg-address=https://u:pw@x.example "
                              L"--reg-password \"p w\" --Reg-Token=\"x y\" --language=en";
    const auto processor = Parsed(line);
    EXPECT_EQ(processor->GetMaskedCommandLine(),
              L"--quiet --log-dir \"C:\\a b\" --reg-login ***** --reg-address=***** --reg-password ***** "
              L"--Reg-Token=***** --language=en");
    processor->Add(ListDatabase());
    EXPECT_EQ(processor->GetMaskedCommandLine(),
              L"--quiet --log-dir \"C:\\a b\" --reg-login admin --reg-address=https://u:*****@x.example "
              L"--reg-password ***** --Reg-Token=***** --language=en");
    EXPECT_EQ(processor->GetCommandLine(), line);
}

TEST(OptionsProcessor, UnrecognizedTokensMaskedInTheirPlace)
{
    const auto processor = Parsed(L"--Reg-Token abc --quiet stray --foo=bar -- --x y");
    EXPECT_EQ(processor->GetUnrecognizedTokens(), (Tokens{L"--Reg-Token", L"abc", L"stray", L"--foo=bar", L"--x", L"y"}));
    EXPECT_EQ(processor->GetMaskedUnrecognizedTokens(),
              (Tokens{L"--Reg-Token", L"*****", L"stray", L"--foo=*****", L"--x", L"y"}));
    // The same word as a stray word and as a value: each masked as it stands.
    const auto twice = Parsed(L"abc --reg-x abc");
    EXPECT_EQ(twice->GetMaskedUnrecognizedTokens(), (Tokens{L"abc", L"--reg-x", L"*****"}));
}

// The words the parser rejects are shown in its error, and each is masked
// as the log masks it.
TEST(OptionsProcessor, ParseErrorMasksSwitchValuesAndWindowsStyleSecrets)
{
    for (const wchar_t* line : {L"--quiet=s3cret", L"--quiet:s3cret --quiet --quiet", L"/password:s3cret --quiet --quiet",
                                L"--quiet password:s3cret --quiet"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(line)));
        OptionsProcessor processor(line);
        const Common::Error error = AddError(processor, BuiltIn());
        ASSERT_EQ(error.GetCode(), VexaInstaller::ErrorCode::CommandLineParseFailed);
        EXPECT_EQ(error.GetDescription().find(L"s3cret"), std::wstring::npos) << error.GetDescription();
    }
    const auto processor = Parsed(L"/password:s3cret --quiet");
    EXPECT_EQ(processor->GetMaskedUnrecognizedTokens(), (Tokens{L"/password:*****"}));
    EXPECT_EQ(processor->GetMaskedCommandLine(), L"/password:***** --quiet");
}

TEST(OptionsProcessor, ParseErrorMasksValuesOfUnknownOptionsAndCredentials)
{
    OptionsProcessor processor(L"--quiet --quiet --reg-pass=p4ss --log-dir=http://u:pw@h");
    const Common::Error error = AddError(processor, BuiltIn());
    ASSERT_EQ(error.GetCode(), VexaInstaller::ErrorCode::CommandLineParseFailed);
    EXPECT_EQ(error.GetDescription(),
              L"Failed to parse command-line '--quiet --quiet --reg-pass=***** --log-dir=http://u:*****@h': "
              L"'option '--quiet' cannot be specified more than once'.");
}

}  // namespace
