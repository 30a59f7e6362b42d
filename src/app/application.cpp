#include "app/application.h"

#include <exception>
#include <list>

#include "app/installation_console_wizard.h"
#include "app/log_directory.h"
#include "domain/common_app_data.h"
#include "domain/user_accounts.h"
#include "domain/windows_facts.h"
#include "foundation/installer_error_codes.h"
#include "foundation/language_manager.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/installer_options.h"
#include "logic/options_processor.h"
#include "system/accounts.h"
#include "system/installed_language.h"
#include "utf8_text.h"

namespace {

using AppText::Utf8;

void LogLine(const std::string& pattern, const std::vector<std::string>& arguments)
{
    Common::LogInfoText(nullptr, Common::FormatNarrow(pattern, arguments).c_str());
}

// Whether the maker's folder could be opened before this run touched it.
bool CommonAppDataAccessibleBefore()
{
    return EnterpriseInstaller::IsCommonAppDataDirectoryAccessible();
}

// A folder that did not exist before gets its protected access list. A link
// or a folder of another owner is left as it is: the launch checks'
// permissions inspector stops the run over it with its own message.
void ProtectNewCommonAppDataDirectory()
{
    try {
        EnterpriseInstaller::PrepareCommonAppDataDirectory();
    } catch (const Common::Error& error) {
        const uint32_t code = error.GetCode();
        if (code != EnterpriseInstaller::ErrorCode::ProgramDataFolderIsLink &&
            code != EnterpriseInstaller::ErrorCode::ProgramDataFolderForeignOwner)
            throw;
    }
}

std::string JoinedGroups(const std::wstring& user)
{
    std::list<std::wstring> groups;
    if (Windows::LocalUserGroupList(nullptr, user.c_str(), groups))
        return std::string();
    std::wstring joined;
    for (const std::wstring& group : groups)
        joined += (joined.empty() ? L"" : L",") + group;
    return Utf8(joined);
}

}  // namespace

VexaInstaller::Application::Application(const std::wstring& commandLine)
    : optionsProcessor_(std::make_shared<OptionsProcessor>(commandLine))
{
}

int32_t VexaInstaller::Application::Run()
{
    try {
        return RunSteps();
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
        return static_cast<int32_t>(error.GetCode());
    } catch (const std::exception& exception) {
        Common::LogInfoText(nullptr, exception.what());
        return static_cast<int32_t>(ErrorCode::Internal);
    }
}

int32_t VexaInstaller::Application::RunSteps()
{
    Common::ApplyInstalledLanguage();
    optionsProcessor_->Add(std::make_shared<InstallerOptionsProvider>());

    const bool accessible = CommonAppDataAccessibleBefore();
    const std::wstring logDirectory =
        optionsProcessor_->HasOption("log-dir") ? optionsProcessor_->GetOption("log-dir") : GetDefaultLogDirectory();
    SetLogDirectory(logDirectory);
    if (!accessible)
        ProtectNewCommonAppDataDirectory();
    SetUpLogging();

    LOG_INFO(nullptr, "+-------------------+");
    LOG_INFO(nullptr, "|       Start       |");
    LOG_INFO(nullptr, "+-------------------+");
    LogLine("Executable file: '{0}', v.{1}",
            {Utf8(EnterpriseInstaller::GetModulePath()), EnterpriseInstaller::GetInstallerVersion()});
    // Only the built-in options are known yet: the values of all others are
    // masked, as are secret ones and credentials inside values.
    LogLine("Command line parameters: '{0}'", {Utf8(optionsProcessor_->GetMaskedCommandLine())});
    LogLine("Logs directory: '{0}'", {Utf8(logDirectory)});
    const std::wstring user = EnterpriseInstaller::GetCurrentUserName();
    LogLine("Current user: '{0}'", {Utf8(user)});
    LogLine("Current user's groups: '{0}'", {JoinedGroups(user)});

    if (optionsProcessor_->HasOption("language")) {
        const std::string language = Utf8(optionsProcessor_->GetOption("language"));
        if (language != Common::GetCatalogueLanguage())
            Common::GetLanguageManager().SetLanguage(language.c_str());
    }
    LogLine("Language: '{0}'", {Common::GetCatalogueLanguage()});

    if (optionsProcessor_->HasOption("quiet")) {
        std::unique_ptr<InstallationConsoleWizard> wizard = CreateConsoleWizard();
        const int32_t result = wizard->Run();
        wizard.reset();
        return result;
    }
    return RunGraphicalWizard();
}

int32_t VexaInstaller::Application::RunGraphicalWizard()
{
    std::unique_ptr<GraphicalWizard> wizard = CreateWizard();
    try {
        return wizard->Run();
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
        std::unique_ptr<GraphicalWizard> second = CreateWizard();
        if (!error.FindByCode(ErrorCode::Cancelled).IsEmpty())
            second->RunWithMessage(Common::GetMessageText(Msg::kOperationCanceledByUser));
        else
            second->RunWithError(error);
        second.reset();
        wizard.reset();
        return static_cast<int32_t>(error.GetCode());
    }
}
