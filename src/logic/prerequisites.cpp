// Prerequisite installation and the extra transform files.
#include "logic/prerequisites.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "domain/installation_files_resolution.h"
#include "domain/installer_database.h"
#include "domain/path_functions.h"
#include "domain/selection.h"
#include "domain/specification.h"
#include "domain/unit_filters.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/log_directory.h"
#include "logic/power_management.h"
#include "packages/installation_files.h"
#include "packages/temporary_directory.h"
#include "system/child_process.h"
#include "system/system_utils.h"
#include "unit_names.h"

namespace {

using VexaInstaller::UnitNames::kInstallationFilesUnit;
constexpr char kCacheDirectoryField[] = "settings.cacheDirectory";
constexpr char kCommandLine[] = "exe.commandLine";
constexpr char kTitle[] = "exe.title";
constexpr char kResultHandler[] = "exe.resultHandler";
constexpr char kFiles[] = "exe.files";
constexpr wchar_t kLogDirectoryPlaceholder[] = L"{LogDirectory}";
constexpr wchar_t kLauncher[] = L"cmd64_launcher.exe";
constexpr int32_t kPrerequisiteStage = 2;

[[noreturn]] void ThrowInternal(const Common::ErrorLocation& location)
{
    throw Common::Error(location, EnterpriseInstaller::ErrorCode::Internal,
                        Common::GetMessageText(Msg::kInternalError));
}

template <class Service>
std::shared_ptr<Service> ServiceOrThrow(std::shared_ptr<Service> service, const Common::ErrorLocation& location)
{
    if (!service)
        ThrowInternal(location);
    return service;
}

// The program of a command line: the text between a leading quote and the
// next one, else the text up to the first blank.
std::wstring ProgramOf(const std::wstring& commandLine)
{
    if (!commandLine.empty() && commandLine[0] == L'"') {
        const size_t closing = commandLine.find(L'"', 1);
        return commandLine.substr(1, closing == std::wstring::npos ? std::wstring::npos : closing - 1);
    }
    return commandLine.substr(0, commandLine.find(L' '));
}

// The command line after its program (from the blank that follows it, or
// after the program's closing quote).
std::wstring ArgumentsOf(const std::wstring& commandLine)
{
    if (!commandLine.empty() && commandLine[0] == L'"') {
        const size_t closing = commandLine.find(L'"', 1);
        return closing == std::wstring::npos ? std::wstring() : commandLine.substr(closing + 1);
    }
    const size_t blank = commandLine.find(L' ');
    return blank == std::wstring::npos ? std::wstring() : commandLine.substr(blank);
}

std::wstring QuotedWhenBlank(const std::wstring& path)
{
    return path.find_first_of(L" \t") != std::wstring::npos ? L"\"" + path + L"\"" : path;
}

bool NamesItsFolder(const std::wstring& path)
{
    return (path.size() >= 2 && path[1] == L':') || (!path.empty() && (path[0] == L'\\' || path[0] == L'/'));
}

bool FileExists(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring SystemFolder()
{
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(folder, length);
}

// The full path of a prerequisite's program. Started by a bare or relative
// name, Windows would look first in the folder of the installer itself (the
// downloads folder of a web installer), where anyone may have put a program
// of that name: a relative program is the cache folder's, where the unit's
// files were placed; a bare name that is not there is the system folder's
// ("msiexec.exe"). A bare name without an extension gets ".exe", as Windows
// gives it.
std::wstring ProgramPath(const std::wstring& workingDirectory, const std::wstring& program)
{
    if (NamesItsFolder(program))
        return program;
    const bool bare = program.find_first_of(L"\\/") == std::wstring::npos;
    const std::wstring name = bare && program.find(L'.') == std::wstring::npos ? program + L".exe" : program;
    const std::wstring cached = EnterpriseInstaller::AppendPath(workingDirectory, name);
    if (!bare || FileExists(cached))
        return cached;
    const std::wstring system = SystemFolder();
    return system.empty() ? cached : EnterpriseInstaller::AppendPath(system, name);
}

// The log folder as it goes into a command line at `at`: inside the line's
// double quotes as it is; elsewhere in quotes of its own, so that a blank or
// a character the command interpreter acts on ("&", "|", ...) stays part of
// the path. Its closing backslashes are then doubled: one before the closing
// quote would escape that quote for the program's own reading.
std::wstring LogDirectoryAt(const std::wstring& commandLine, size_t at, const std::wstring& directory)
{
    const auto quotes = std::count(commandLine.begin(), commandLine.begin() + static_cast<std::ptrdiff_t>(at), L'"');
    if (quotes % 2 == 1)
        return directory;
    const size_t kept = directory.find_last_not_of(L'\\');
    const size_t backslashes = kept == std::wstring::npos ? directory.size() : directory.size() - kept - 1;
    return L"\"" + directory + std::wstring(backslashes, L'\\') + L"\"";
}

bool IsBatchFile(const std::wstring& program)
{
    const size_t dot = program.rfind(L'.');
    return dot != std::wstring::npos && program.compare(dot, std::wstring::npos, L".bat") == 0;
}

// The command line must be the one that the trusted resource file gives the
// unit: a settings file read into the specification cannot name a program.
void CheckTrusted(const EnterpriseInstaller::Specification& trusted, const EnterpriseInstaller::SpecificationUnit& unit,
                  const std::wstring& title, const std::wstring& commandLine)
{
    const EnterpriseInstaller::SpecificationUnitPtr reference = trusted.Find(unit.GetProperty("id"));
    if (reference && reference->HasProperty(kCommandLine) && reference->GetProperty(kCommandLine) == commandLine)
        return;
    Common::LogInfoFormat1Wide(nullptr, "The command line of '{0}' is not the trusted resource file's: not run.",
                               title);
    throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::UntrustedInstallationFile,
                        Common::Format(Common::GetMessageText(Msg::kPrerequisiteCommandLineUntrusted), {title}));
}

}  // namespace

VexaInstaller::InstallPrerequisiteOperation::InstallPrerequisiteOperation(
    std::shared_ptr<InstallerLogicBase> logic, std::wstring title, std::wstring commandLine,
    EnterpriseInstaller::ProgressCallback* progress, std::shared_ptr<InstallationResultHandler> result)
    : logic_(std::move(logic)),
      title_(std::move(title)),
      commandLine_(std::move(commandLine)),
      progress_(progress),
      result_(std::move(result))
{
    if (!result_)
        result_ = std::make_shared<ExeInstallationResultHandler>(Common::GetMessageText(Msg::kResultInstallFailed));
}

void VexaInstaller::InstallPrerequisiteOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    SleepGuard awake(ServiceOrThrow(logic_->GetPowerManagement(), COMMON_LOCATION));
    const std::wstring workingDirectory = ServiceOrThrow(logic_->GetSpecification(), COMMON_LOCATION)
                                              ->Get(kInstallationFilesUnit)
                                              ->GetProperty(kCacheDirectoryField);
    const std::wstring logDirectory = GetLogDirectory();
    Common::LogInfoFormat1Wide(nullptr, "Title: {0}.", title_);
    if (progress_ != nullptr)
        progress_->SetStage(kPrerequisiteStage,
                            Common::Format(Common::GetMessageText(Msg::kInstallingPrerequisite), {title_}), true);
    if (const size_t at = commandLine_.find(kLogDirectoryPlaceholder); at != std::wstring::npos)
        commandLine_.replace(at, std::wcslen(kLogDirectoryPlaceholder),
                             LogDirectoryAt(commandLine_, at, logDirectory));

    const std::shared_ptr<ChildProcess::Control> process = StartPrerequisiteProcess(workingDirectory, commandLine_);
    {
        std::lock_guard guard(processLock_);
        process_ = process;
        // A cancel that came while the program was being started ends it now.
        if (cancelRequested_)
            process->Terminate();
    }
    const int32_t code = process->Wait();
    Common::LogInfoFormat1Wide(nullptr, "result: '{0}'.", std::to_wstring(code));
    if (::WaitForSingleObject(cancelEvent_.GetHandle(), 0) == WAIT_OBJECT_0)
        throw MakeCancelledError(COMMON_LOCATION);
    result_->OnOperationFinished(title_, code);
}

void VexaInstaller::InstallPrerequisiteOperation::Cancel()
{
    std::lock_guard guard(processLock_);
    cancelRequested_ = true;
    cancelEvent_.Set();
    if (process_)
        process_->Terminate();
}

VexaInstaller::TrustedSpecificationSource VexaInstaller::ProgramResourceFile()
{
    return [] {
        auto embedded = std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>();
        file_ptr<si_file> resource = EnterpriseInstaller::OpenResourceXml(embedded, Common::GetCatalogueLanguage());
        return EnterpriseInstaller::CreateSpecification(resource.get(), "");
    };
}

std::vector<std::shared_ptr<EnterpriseInstaller::Operation>> VexaInstaller::CreateInstallPrerequisiteOperations(
    std::shared_ptr<InstallerLogicBase> logic, EnterpriseInstaller::ProgressCallback* progress)
{
    return CreateInstallPrerequisiteOperations(std::move(logic), progress, ProgramResourceFile());
}

std::vector<std::shared_ptr<EnterpriseInstaller::Operation>> VexaInstaller::CreateInstallPrerequisiteOperations(
    std::shared_ptr<InstallerLogicBase> logic, EnterpriseInstaller::ProgressCallback* progress,
    const TrustedSpecificationSource& trusted)
{
    const EnterpriseInstaller::SpecificationPtr specification = ServiceOrThrow(logic->GetSpecification(), COMMON_LOCATION);
    const EnterpriseInstaller::Units units = specification->Filter(
        EnterpriseInstaller::CreateSelectedUnitsFilter(EnterpriseInstaller::CreateSelection(specification), kCommandLine));
    Common::LogInfoFormat1Wide(nullptr, "count of prerequisites: '{0}'.", std::to_wstring(units.size()));
    std::vector<std::shared_ptr<EnterpriseInstaller::Operation>> operations;
    if (units.empty())
        return operations;
    const EnterpriseInstaller::SpecificationPtr reference = trusted ? trusted() : nullptr;
    if (!reference)
        ThrowInternal(COMMON_LOCATION);
    const InstallationResultHandlersFactory handlers;
    for (const auto& unit : units) {
        const std::wstring title = unit->GetProperty(kTitle);
        const std::wstring handlerName = unit->GetProperty(kResultHandler);
        const std::wstring commandLine = unit->GetProperty(kCommandLine);
        Common::LogInfoFormat1Wide(nullptr, "{0}",
                                   Common::Format(L"Scheduling install prerequisite operation:\n  Title: '{0}'\n  "
                                                  L"Result handler: '{1}'\n  Command line: '{2}'",
                                                  {title, handlerName, commandLine}));
        CheckTrusted(*reference, *unit, title, commandLine);
        operations.push_back(std::make_shared<InstallPrerequisiteOperation>(logic, title, commandLine, progress,
                                                                            handlers.Create(handlerName)));
    }
    return operations;
}

std::shared_ptr<ChildProcess::Control> VexaInstaller::StartPrerequisiteProcess(const std::wstring& workingDirectory,
                                                                               const std::wstring& commandLine)
{
    const std::wstring program = ProgramOf(commandLine);
    std::wstring application = ProgramPath(workingDirectory, program);
    std::wstring line = QuotedWhenBlank(application) + ArgumentsOf(commandLine);
    bool batch = IsBatchFile(program);
    // Kept until the start has returned.
    std::unique_ptr<EnterpriseInstaller::TemporaryResources> resources;
    if (batch && Windows::IsWow64Process()) {
        // A 32-bit cmd.exe would run the batch file with the 32-bit view of
        // the system; the suite's launcher runs the 64-bit one.
        resources = std::make_unique<EnterpriseInstaller::TemporaryResources>();
        application = resources->Extract(kLauncher);
        const bool blank = application.find(L' ') != std::wstring::npos;
        line = (blank ? L"\"" + application + L"\"" : application) + L" " + line;
        batch = false;
    }
    Common::LogInfoFormat1Wide(nullptr, "command line: '{0}'.", line);
    ChildProcess::StartParameters parameters;
    parameters.commandLine = line;
    // Started by its full path, never looked for (a batch file goes to the
    // system folder's command interpreter).
    parameters.applicationName = batch ? std::wstring() : application;
    parameters.workingDirectory = workingDirectory;
    // Only a batch file needs the command interpreter: any other program is
    // started directly, so nothing in its line is read by a shell.
    parameters.useCommandInterpreter = batch;
    parameters.input.kind = ChildProcess::Null;
    parameters.output.kind = ChildProcess::Null;
    parameters.error.kind = ChildProcess::Null;
    parameters.errorToOutput = true;
    return ChildProcess::StartProcess(parameters);
}

void VexaInstaller::InitializeExtraMstOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const EnterpriseInstaller::SpecificationUnitPtr unit =
        ServiceOrThrow(logic_->GetSpecification(), COMMON_LOCATION)->Find(L"remoteInstallation");
    if (!unit || !unit->HasProperty(kFiles)) {
        Common::LogInfoText(nullptr, "Skipped.");
        return;
    }
    const std::wstring name = unit->GetProperty(kFiles);
    Common::LogInfoFormat1Wide(nullptr, "32-bit installer file name: '{0}'.", name);
    if (name.empty()) {
        Common::LogInfoText(nullptr, "Skipped.");
        return;
    }
    const std::wstring path = ServiceOrThrow(logic_->GetInstallationFiles(), COMMON_LOCATION)->Extract(name, nullptr);
    Common::LogInfoFormat1Wide(nullptr, "extra files path: '{0}'.", path);
    logic_->SetExtraInstallationFiles(std::make_shared<EnterpriseInstaller::ZipInstallationFiles>(path));
}
