/*
 * Builds the records that describe the setup program's command-line options. Small helpers compose
 * each record: Main or Files sets the name, texts and group, WithValue marks an option that takes
 * a value, and With adds the property, check and hidden flag. AddCommonOptions starts the list
 * afresh and InstallerOptionsProvider appends its own records to it. Texts are stored as functions
 * and looked up when called, so they follow the language in use at that time.
 */
#include "logic/installer_options.h"

#include <string>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "xml/resource_file.h"

namespace {

using VexaInstaller::OptionDescription;

constexpr char kMainGroup[] = "#";
constexpr char kInstallationFilesGroup[] = "#0";
constexpr char kBootstrapperCheck[] = "BOOTSTRAPPER_OPTIONS";

// A function that looks the text up when it is called.
std::function<std::wstring()> Text(Common::MessageKey key)
{
    return [key] { return std::wstring(Common::GetMessageText(key)); };
}

// Gives options without a value a function that can still be called. An empty std::function would
// throw when a reader asks for the value description.
std::function<std::wstring()> NoText()
{
    return [] { return std::wstring(); };
}

// Sets only the texts, name and group. The value flag, property, check and hidden flag keep the
// defaults of OptionDescription until WithValue or With changes them.
OptionDescription Record(const char* name, Common::MessageKey description, const char* group,
                         Common::MessageKey groupDescription)
{
    OptionDescription record;
    record.name = name;
    record.description = Text(description);
    record.valueDescription = NoText();
    record.group = group;
    record.groupDescription = Text(groupDescription);
    return record;
}

OptionDescription WithValue(OptionDescription record, Common::MessageKey valueDescription)
{
    record.takesValue = 1;
    record.valueDescription = Text(valueDescription);
    return record;
}

OptionDescription Main(const char* name, Common::MessageKey description)
{
    return Record(name, description, kMainGroup, Msg::kSetupProgramParameters);
}

OptionDescription Files(const char* name, Common::MessageKey description)
{
    return Record(name, description, kInstallationFilesGroup, Msg::kInstallationFilesGroup);
}

// Overwrites all three fields at once, so pass an empty string for a property or check that the
// option does not have.
OptionDescription With(OptionDescription record, const char* property, const char* check, bool hidden)
{
    record.property = property;
    record.check = check;
    record.hidden = hidden;
    return record;
}

}  // namespace

std::wstring VexaInstaller::MakeLanguageOptionDescription()
{
    std::wstring text = Common::GetMessageText(Msg::kLanguageOptionDescription);
    for (const std::string& code : Common::GetAvailableLanguages()) {
        // The name is looked up in the language it belongs to and not in the current one, so
        // German is listed as "de - Deutsch" whatever language the help is shown in.
        text += Common::Format(L"\n      {0} - {1}",
                               {Common::FromUtf8String(code),
                                Common::GetMessageTextForLanguage(Msg::kLanguageOwnName, code.c_str())});
    }
    return text;
}

void VexaInstaller::AddCommonOptions(std::vector<OptionDescription>& options)
{
    // Drops whatever the caller had in the vector, so this must run before other records are
    // added.
    options.clear();
    options.push_back(Main("help", Msg::kHelpOptionDescription));
    options.push_back(With(Main("quiet", Msg::kQuietOptionDescription), "intermediateSettings.silentMode", "", false));
    options.push_back(WithValue(Main("log-dir", Msg::kLogDirOptionDescription), Msg::kPathValueDescription));
    OptionDescription language = WithValue(Main("language", Msg::kLanguageOptionDescription), Msg::kCodeValueDescription);
    // Replaces the plain text set by Main with the function that appends the language list.
    // Storing the function and not its result keeps the list and its heading in step with the
    // current language.
    language.description = &MakeLanguageOptionDescription;
    options.push_back(language);
}

void VexaInstaller::InstallerOptionsProvider::GetOptions(std::vector<OptionDescription>& options)
{
    // Has to come first because it clears the vector. The records after it are appended in the
    // order the help shows them, with each group kept together.
    AddCommonOptions(options);
    options.push_back(With(Main("register-only", Msg::kRegisterOnlyOptionDescription), "", kBootstrapperCheck, false));
    options.push_back(With(Main("continue", Msg::kContinueOptionDescription), "intermediateSettings.continue",
                           kBootstrapperCheck, true));
    options.push_back(With(WithValue(Main("report-file", Msg::kReportFileOptionDescription), Msg::kPathValueDescription),
                           "", kBootstrapperCheck, true));
    options.push_back(With(Main("skip-sha2-kb-check", Msg::kSkipSha2KbCheckOptionDescription),
                           "intermediateSettings.skipSha2KbCheck", "", true));
    options.push_back(With(WithValue(Files("installation-files", Msg::kInstallationFilesOptionDescription),
                                     Msg::kPathOrUrlValueDescription),
                           "installationFiles.settings.source", "", false));
    options.push_back(With(WithValue(Files("configuration-file", Msg::kConfigurationFileOptionDescription),
                                     Msg::kPathValueDescription),
                           "installationFiles.settings.configurationFile", "", true));
    options.push_back(With(Files("skip-https-cert-verification", Msg::kSkipHttpsCertVerificationOptionDescription),
                           "installationFiles.settings.skipHttpsCertVerification", "", false));
    options.push_back(With(Files("skip-file-trust-verification", Msg::kSkipFileTrustVerificationOptionDescription),
                           "installationFiles.settings.skipFileTrustVerification", "", false));
}
