/*
 * Generates a transform beside each package that has something to install, by editing a temporary
 * copy of the MSI and recording how the copy differs from the original. Execute picks the
 * packages; GenerateTransform copies the file, loads a registration script into it when the
 * specification calls for one, writes the generated properties and compares the two databases.
 * Each step that opens the working copy does so in its own block, so its objects are destroyed
 * before the next step opens the same file. An error is thrown out of Execute, and the packages
 * after it are not handled.
 */
#include "logic/mst_generation.h"

#include <msiquery.h>

#include "domain/component_expert.h"
#include "domain/path_functions.h"
#include "domain/selection.h"
#include "domain/specification.h"
#include "domain/unit_filters.h"
#include "files/file_copy.h"
#include "files/winnt_dir.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/installer_logic.h"
#include "logic/msi_properties_generators_factory.h"
#include "packages/msi_api.h"
#include "packages/package.h"
#include "packages/simple_db_msi.h"
#include "packages/msi_handle.h"
#include "unit_names.h"

namespace {

constexpr int32_t kMstStage = 5;
constexpr uint32_t kCopyBufferSize = 65536;
// All packages share this one name for the working copy, so they have to be processed one after
// another within a folder.
constexpr wchar_t kWorkingCopy[] = L"temp.msi";
using VexaInstaller::UnitNames::kInstallationFilesUnit;
using VexaInstaller::UnitNames::kCacheDirectory;
constexpr wchar_t kRegistrationUnit[] = L"registration";

// A Windows Installer status other than success becomes the system's error.
void Check(UINT status)
{
    if (status == ERROR_SUCCESS)
        return;
    // The error carries a general code for failed generation, and the Windows status is attached
    // to it so that the cause is not lost.
    Common::Error error(COMMON_LOCATION, VexaInstaller::ErrorCode::MstGenerationFailed,
                        Common::GetMessageText(Msg::kMstGenerationFailed));
    error.AddWindowsError(static_cast<int32_t>(status));
    throw error;
}

using MsiHandle = MsiApi::UniqueMsiHandle;

// Writes one property: a value sets or adds the row, an empty value removes
// it so that the transform deletes the property.
void WriteProperty(SimpleDB::QueriesFactory& database, const EnterpriseInstaller::MsiProperty& property)
{
    if (property.value.empty()) {
        auto remove = database.CreateDelete(L"Property");
        remove->Where(L"Property", property.name);
        remove->GetQuery()->Execute();
        return;
    }
    // The property name is the key of the table, so an insert over an existing row would fail; the
    // lookup decides between update and insert. If a list holds the same name twice, the second
    // write finds the row of the first and replaces its value.
    auto select = database.CreateSelect(L"Property");
    select->AddColumn(L"Property");
    select->Where(L"Property", property.name);
    if (select->GetQuery()->Open()->IsValid()) {
        auto update = database.CreateUpdate(L"Property");
        update->Set(L"Value", property.value);
        update->Where(L"Property", property.name);
        update->GetQuery()->Execute();
        return;
    }
    auto insert = database.CreateInsert(L"Property");
    insert->AddValue(L"Property", property.name);
    insert->AddValue(L"Value", property.value);
    insert->GetQuery()->Execute();
}

}  // namespace

// The progress callback is a plain pointer that may be null; when it is given, the caller has to
// keep it alive until Execute has returned.
VexaInstaller::GenerateMstOperation::GenerateMstOperation(std::shared_ptr<InstallerLogicBase> logic,
                                                          EnterpriseInstaller::ProgressCallback* progress)
    : logic_(std::move(logic)), progress_(progress)
{
}

void VexaInstaller::GenerateMstOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    if (progress_ != nullptr)
        progress_->SetStage(kMstStage, Common::GetMessageText(Msg::kGeneratingMstFile), true);
    MstScope scope(logic_);
    const std::wstring folder =
        logic_->GetSpecification()->Get(kInstallationFilesUnit)->GetProperty(kCacheDirectory);
    // Only the packages of the chosen components were fetched into the
    // folder: a package with nothing to install gets no transform (without
    // a mode service every package counts, as in the fetching).
    const auto modes = logic_->GetComponentInstallationModeService();
    for (const auto& package : logic_->GetPackageRepository()->GetPackages()) {
        const std::wstring name = package->GetName();
        if (modes != nullptr && modes->GetInstallationMode(name) == EnterpriseInstaller::InstallationMode::None) {
            Common::LogInfoFormat1Wide(nullptr, "package: '{0}'. Nothing to install from it. Skipped.", name);
            continue;
        }
        GenerateTransform(folder, name);
    }
}

void VexaInstaller::GenerateMstOperation::GenerateTransform(const std::wstring& folder, const std::wstring& package)
{
    const std::wstring original = EnterpriseInstaller::AppendPath(folder, package);
    const std::wstring workingCopy = EnterpriseInstaller::AppendPath(folder, kWorkingCopy);
    // The suffix is added to the whole name, so p.msi gives p.msi.mst.
    const std::wstring transform = EnterpriseInstaller::AppendPath(folder, package + L".mst");
    Common::LogInfoFormat1Wide(nullptr, "original msi file: '{0}'.", original);

    file_ptr<winnt_dir> current(open_current_dir());
    if (current == nullptr)
        throw Common::Error(COMMON_LOCATION, ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
    file_ptr<rio_dir> directory(current->OpenDir(folder.c_str()));
    if (directory == nullptr || current->has_error())
        throw current->TakeError();
    {
        // The block destroys both file objects before the installer functions open the copy by its
        // path.
        file_ptr<si_file> source(directory->OpenI(package.c_str(), false));
        // A failed open is reported in one of two places: by the file object if there is one,
        // otherwise by the directory that could not supply it.
        if (source == nullptr || source->has_error())
            throw source != nullptr ? source->TakeError() : directory->TakeError();
        file_ptr<ro_file> target(directory->CreateO(kWorkingCopy, false, nullptr));
        if (target == nullptr || target->has_error())
            throw target != nullptr ? target->TakeError() : directory->TakeError();
        if (Common::Error error = SimpleCopyFile(source.get(), target.get(), kCopyBufferSize))
            throw error;
    }

    std::wstring script;
    std::wstring binary;
    // Both strings come back empty when the package needs no script, and the step below is then
    // left out.
    FindRegistrationScript(package, script, binary);
    if (!script.empty() && !binary.empty()) {
        Common::LogInfoText(
            nullptr,
            Core::ConvertToUtf8(InstSupp::Format(L"Add the registration script into Binary Table (file: '{0}', binary: '{1}').",
                                               script, binary))
                .c_str());
        MsiHandle database;
        Check(MsiOpenDatabaseW(workingCopy.c_str(), MSIDBOPEN_TRANSACT, database.Put()));
        MsiApi::CreateWinApi()->LoadFileToBinaryTable(database.Get(), script, binary);
        // Changes to a database opened in transact mode last only if they are committed; closing
        // the handle without this call would discard the loaded script.
        Check(MsiDatabaseCommit(database.Get()));
    }

    {
        SimpleDB::Msi::QueriesFactory database(workingCopy, false);
        Common::LogInfoText(nullptr, "Add properties into Property Table.");
        // Properties are written in the order they were generated, so for a repeated name the last
        // entry decides: a value sets the row, an empty one removes it.
        for (const auto& property : GenerateProperties(package))
            WriteProperty(database, property);
    }

    Common::LogInfoFormat1Wide(nullptr, "Generating file: '{0}'...", transform);
    {
        MsiHandle reference;
        MsiHandle changed;
        Check(MsiOpenDatabaseW(original.c_str(), MSIDBOPEN_READONLY, reference.Put()));
        Check(MsiOpenDatabaseW(workingCopy.c_str(), MSIDBOPEN_READONLY, changed.Put()));
        // The changed database comes first and the reference second. Swapped, the transform would
        // describe how to turn the edited copy back into the original.
        Check(MsiDatabaseGenerateTransformW(changed.Get(), reference.Get(), transform.c_str(), 0, 0));
        // The summary information is written into the transform file, so that file has to exist
        // first. Windows Installer needs it to apply the transform.
        Check(MsiCreateTransformSummaryInfoW(changed.Get(), reference.Get(), transform.c_str(), 0, 0));
    }
    // Both database handles are closed by now, so they do not keep the working copy from being
    // deleted.
    directory->Remove(kWorkingCopy);
    directory->TakeError();  // a working copy that stays is harmless
}

// Fills both outputs only if a selected unit asks for registration of this package and the
// registration unit is set to script mode with a script and a binary name. In the other cases both
// stay empty, which the caller reads as nothing to add.
void VexaInstaller::GenerateMstOperation::FindRegistrationScript(const std::wstring& package, std::wstring& script,
                                                                 std::wstring& binary)
{
    script.clear();
    binary.clear();
    const auto specification = logic_->GetSpecification();
    auto properties = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    properties->AddRequired("registration");
    properties->AddEquals("msi.package", package);
    auto selected = std::make_shared<EnterpriseInstaller::SelectionFilter>(EnterpriseInstaller::CreateSelection(specification));
    selected->SetSelected(true);
    // Both filters have to match the same unit: one that has a registration property and names
    // this package, but is not selected, does not count.
    auto both = InstSupp::CreateAndFilter();
    both->Add(properties);
    both->Add(selected);
    if (!specification->Any(both))
        return;
    const auto registration = specification->Find(kRegistrationUnit);
    if (registration == nullptr)
        return;
    // Each field is tested before it is read, because reading an absent property is an error,
    // whereas here it only means that there is no script to add.
    if (!registration->HasProperty("settings.mode") || registration->GetProperty("settings.mode") != L"script" ||
        !registration->HasProperty("settings.script") || !registration->HasProperty("settings.scriptBinary"))
        return;
    script = registration->GetProperty("settings.script");
    binary = registration->GetProperty("settings.scriptBinary");
}

EnterpriseInstaller::MsiProperties VexaInstaller::GenerateMstOperation::GenerateProperties(const std::wstring& package)
{
    auto factory =
        EnterpriseInstaller::CreateMsiPropertiesGeneratorsFactory(EnterpriseInstaller::kMsiPropertiesForTransform, logic_);
    EnterpriseInstaller::MsiProperties generated =
        EnterpriseInstaller::GenerateMsiProperties(*factory, *logic_->GetSpecification(), package);
    EnterpriseInstaller::MsiProperties kept;
    for (auto& property : generated) {
        // The transform is a file that stays on disk, so a hidden value goes into it only when the
        // property explicitly allows that. Properties that are not hidden are kept whatever
        // inTransform says.
        if (property.hidden && !property.inTransform) {
            Common::LogInfoFormat1Wide(nullptr, "Secret property '{0}' is not written into the transform.",
                                       property.name);
            continue;
        }
        kept.push_back(std::move(property));
    }
    return kept;
}
