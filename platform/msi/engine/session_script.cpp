// The installation script: what the execute sequence schedules between
// InstallInitialize and InstallFinalize, run by InstallFinalize with its
// progress, and undone by rollback.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include <msiquery.h>

#include "msi/engine/cabinet.h"
#include "msi/engine/session.h"
#include "win32/file_paths.h"
#include "win32/text.h"

namespace {

using winsim::msi::engine::InstalledItem;
using winsim::msi::engine::Message;

// Progress weight of a removed file, a registry value or the registration; InstallFiles weighs by
// bytes instead. Execute announces the same number as the step per action data, so it has to match
// the ticks of those items.
constexpr long long kTicksPerItem = 100;
constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::wstring Today()
{
    // The date is taken in UTC. tm_year counts from 1900 and tm_mon from 0, hence the two
    // additions: 5 March 2024 gives 20240305.
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    wchar_t text[16];
    std::swprintf(text, 16, L"%04d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return text;
}

std::wstring Folder(const std::wstring& path)
{
    // The trailing backslash stays: C:\App\a.txt gives C:\App\, and a path without a backslash
    // gives an empty string. ScheduleRemoval relies on this when it cuts the folder's length off a
    // path to get the bare file name.
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

int Clamp(long long ticks)
{
    // Progress fields are ints while ticks are summed as 64-bit byte counts. A total of 3000000000
    // would overflow, so it is sent as 2147483647.
    return static_cast<int>(std::min<long long>(ticks, 0x7FFFFFFF));
}

}  // namespace

// Only queues the work: one InstallFiles item for each wanted file. Cabinets and target folders
// are touched when Execute calls the items' run functions.
void winsim::msi::engine::Session::ScheduleFiles()
{
    // Components that are new in this run, plus those to reinstall. With before {A, B}, after {B,
    // C} and reinstall {B} the result is {B, C}: C is new, B is asked for again, and A is left to
    // ScheduleRemoval.
    std::set<std::wstring> components;
    for (const auto& c : componentsAfter_)
        if (componentsBefore_.count(c) == 0)
            components.insert(c);
    components.insert(componentsReinstall_.begin(), componentsReinstall_.end());
    // Every cabinet is extracted once, for all the files this run installs.
    auto cabinets = std::make_shared<std::vector<std::unique_ptr<ExtractedFiles>>>();
    // Shared pointers, because each item's closure is a copy and they all have to see the same
    // extraction. This maps a file key to its extracted path; cabinets keeps the objects those
    // paths came from alive as long as an item may still need them.
    auto files = std::make_shared<std::map<std::wstring, std::string>>();
    auto extracted = std::make_shared<bool>(false);
    std::set<std::wstring> wanted;
    for (const auto& file : package_.files)
        if (components.count(file.component) != 0)
            wanted.insert(file.key);
    if (wanted.empty())
        return;
    auto& action = Script(L"InstallFiles");
    // A file advances the progress by its size, not by a fixed step, so Execute sends the ticks
    // itself after the item's data.
    action.ticksPerData = false;
    for (const auto& file : package_.files) {
        if (wanted.count(file.key) == 0)
            continue;
        const std::wstring path = filePaths_[file.key];
        const std::wstring component = file.component;
        const std::wstring key = file.key;
        ScriptItem item;
        // The position is the meaning: field 1 is the file name, 6 the size and 9 the folder, as a
        // template such as "File: [1], Directory: [9], Size: [6]" expects. The empty strings keep
        // these numbers in place.
        item.data = {file.name, L"", L"", L"", L"", std::to_wstring(file.size), L"", L"", Folder(path)};
        // An empty file still counts one tick, so it adds to the total and moves the progress.
        item.ticks = std::max<long long>(file.size, 1);
        // Whichever item runs first extracts the cabinets for all of them; the later ones only
        // look up their key. An exception thrown here leaves Execute before its commit, so the
        // journal still holds what was done.
        item.run = [this, cabinets, files, extracted, wanted, path, component, key] {
            if (!*extracted) {
                for (const auto& media : package_.media) {
                    // A media row without a cabinet has nothing to extract. A wanted file that no
                    // cabinet supplies is reported below, when its own item looks it up.
                    if (media.cabinet.empty())
                        continue;
                    std::unique_ptr<ExtractedFiles> cabinet;
                    // A leading # marks a stream inside the package, and the rest is the stream's
                    // name: "#app.cab" is read from the stream app.cab. A name without # is a file
                    // next to the package on the host.
                    if (media.cabinet[0] == L'#') {
                        // An embedded cabinet is saved as a file first: libgcab
                        // reads it from there as a stream.
                        std::string folder = (std::filesystem::temp_directory_path() / "winsim-stream-XXXXXX").string();
                        // mkdtemp writes the final name over the XXXXXX in the string itself, so
                        // folder is the real path only after this call.
                        if (::mkdtemp(folder.data()) == nullptr)
                            throw std::runtime_error("cannot make a temporary folder for the cabinet");
                        // The named object lives until the end of this branch, and so beyond the
                        // extraction that reads the saved cabinet.
                        const ExtractedFiles streamFolder(folder);
                        const std::string saved = folder + "/cabinet";
                        SavePackageStream(package_.path, media.cabinet.substr(1), saved);
                        cabinet = ExtractCabinet(saved, wanted);
                    } else {
                        const std::string external = std::filesystem::path(package_.hostPath).parent_path().string() +
                                                     "/" + winsim::WideToUtf8(media.cabinet);
                        if (!std::filesystem::is_regular_file(external))
                            throw std::runtime_error("missing cabinet " + winsim::WideToUtf8(media.cabinet));
                        cabinet = ExtractCabinet(external, wanted);
                    }
                    // The paths are copied before the cabinet is moved away below. When two
                    // cabinets hold the same name, the later one wins.
                    for (const auto& [name, extractedPath] : cabinet->files)
                        (*files)[name] = extractedPath;
                    cabinets->push_back(std::move(cabinet));
                }
                *extracted = true;
            }
            const auto found = files->find(key);
            if (found == files->end())
                throw std::runtime_error("the package's cabinets lack the file " + winsim::WideToUtf8(key));
            std::vector<std::wstring> made;
            InstallFile(path, found->second, true, journal_, made);
            files->erase(found);
            // New folders are recorded under the component that caused them, which lets a later
            // removal find them and delete them once they are empty.
            for (const auto& folder : made)
                items_.push_back({InstalledItem::Kind::Folder, component, folder, 2, false, L""});
            // A reinstalled file is usually in the record already. Without this check its path
            // would be listed twice.
            const bool known = std::any_of(items_.begin(), items_.end(), [&](const InstalledItem& i) {
                return i.kind == InstalledItem::Kind::File && i.path == path;
            });
            if (!known)
                items_.push_back({InstalledItem::Kind::File, component, path, 2, false, L""});
        };
        action.items.push_back(std::move(item));
    }
}

void winsim::msi::engine::Session::ScheduleRemoval()
{
    // Components that this run gives up: with before {A, B} and after {B} that is {A}.
    std::set<std::wstring> components;
    for (const auto& c : componentsBefore_)
        if (componentsAfter_.count(c) == 0)
            components.insert(c);
    // When the whole product goes, the components named in the installed record are added too,
    // even if the feature states no longer mention them. Items without a component, such as the
    // uninstall key values, are left to ScheduleRegistration.
    if (removing_)
        for (const auto& item : items_)
            if (!item.component.empty())
                components.insert(item.component);
    if (components.empty())
        return;
    // Folders are passed over here, since they can go only after the files in them; the last
    // RemoveFiles item deals with them.
    for (const auto& item : items_) {
        if (components.count(item.component) == 0 || item.kind == InstalledItem::Kind::Folder)
            continue;
        // The closures run later, when earlier ones have already erased entries from items_, so a
        // reference or an index into it would no longer hold. forget therefore finds the entry
        // again by kind, path and name.
        const InstalledItem copy = item;
        auto forget = [this, copy] {
            items_.erase(std::remove_if(items_.begin(), items_.end(),
                                        [&](const InstalledItem& i) {
                                            return i.kind == copy.kind && i.path == copy.path && i.name == copy.name;
                                        }),
                         items_.end());
        };
        if (item.kind == InstalledItem::Kind::File) {
            Script(L"RemoveFiles").items.push_back({{item.path.substr(Folder(item.path).size()), L"", L"", L"", L"",
                                                     L"", L"", L"", Folder(item.path)},
                                                    kTicksPerItem, [this, copy, forget] {
                                                        // The record drops the entry only after the removal
                                                        // returned, so an exception from RemoveFile leaves
                                                        // the file listed.
                                                        RemoveFile(copy.path, journal_);
                                                        forget();
                                                    }});
        } else {
            Script(L"RemoveRegistryValues")
                .items.push_back({{item.path, item.name}, kTicksPerItem, [this, copy, forget] {
                                      RemoveRegistryValue(copy.root, copy.view64, copy.path, copy.name, journal_);
                                      forget();
                                  }});
        }
    }
    // Folders the product made go when they are left empty.
    Script(L"RemoveFiles").items.push_back({{L"", L"", L"", L"", L"", L"", L"", L"", L""}, 1, [this, components] {
        // Walks backwards, so a subfolder recorded after its parent is tried first and the parent
        // can then be empty as well. This item is queued behind the file removals for the same
        // reason.
        for (auto it = items_.rbegin(); it != items_.rend(); ++it)
            if (it->kind == InstalledItem::Kind::Folder && (removing_ || components.count(it->component) != 0))
                RemoveEmptyFolder(it->path, journal_);
        // Forgets the folders that are gone. One that still holds something stays on disk and in
        // the record.
        items_.erase(std::remove_if(items_.begin(), items_.end(),
                                    [&](const InstalledItem& i) {
                                        std::string host;
                                        return i.kind == InstalledItem::Kind::Folder &&
                                               (!winsim::ToHostPath(i.path.c_str(), host) ||
                                                !std::filesystem::exists(host));
                                    }),
                     items_.end());
    }});
}

void winsim::msi::engine::Session::ScheduleRegistry()
{
    const bool perMachine = Property(L"ALLUSERS") == L"1" || Property(L"ALLUSERS") == L"2";
    std::map<std::wstring, const PackageComponent*> components;
    for (const auto& c : package_.components)
        components[c.key] = &c;
    for (const auto& row : package_.registry) {
        // The same choice as in ScheduleFiles: the component is new in this run or is reinstalled.
        const bool wanted = (componentsAfter_.count(row.component) != 0 &&
                             componentsBefore_.count(row.component) == 0) ||
                            componentsReinstall_.count(row.component) != 0;
        // With an empty value, the names +, - and * speak of the key itself and not of a value, so
        // such rows are skipped. With a value, the row is written under that literal name.
        if (!wanted || ((row.name == L"+" || row.name == L"-" || row.name == L"*") && row.value.empty()))
            continue;
        // Root -1 lets the installation scope decide: 2 (HKEY_LOCAL_MACHINE) for the machine, 1
        // (HKEY_CURRENT_USER) for one user. With ALLUSERS=1, a row with -1 is written to root 2.
        const int root = row.root == -1 ? (perMachine ? 2 : 1) : row.root;
        const auto component = components.find(row.component);
        // 256 is the 64-bit flag of the Component table. A 64-bit package uses the 64-bit view for
        // its rows even without it.
        const bool view64 = package_.is64 || (component != components.end() && (component->second->attributes & 256));
        // Formatted while scheduling, so the script writes what the properties said at this point,
        // not what they say when Execute runs.
        const std::wstring key = Format(row.path);
        const std::wstring name = Format(row.name);
        const std::wstring value = Format(row.value);
        const std::wstring componentKey = row.component;
        Script(L"WriteRegistryValues")
            .items.push_back({{key, name, value}, kTicksPerItem, [=, this] {
                                  DWORD type = 0;
                                  std::string data;
                                  ParseRegistryValue(value, type, data);
                                  WriteRegistryValue(root, view64, key, name, type, data, journal_);
                                  items_.push_back({InstalledItem::Kind::Registry, componentKey, key, root, view64, name});
                              }});
    }
}

void winsim::msi::engine::Session::ScheduleRegistration()
{
    const std::wstring code = Property(L"ProductCode");
    if (removing_) {
        Script(L"RegisterProduct").items.push_back({{code}, kTicksPerItem, [this, code] {
            // The registration and whatever the record still lists.
            RemoveOtherProduct(code);
            items_.clear();
        }});
        return;
    }
    // The properties, feature states and items_ are read when the item runs. It has to run after
    // the items that install files and write registry values, or the record saved at its end would
    // lack their entries.
    Script(L"RegisterProduct").items.push_back({{code}, kTicksPerItem, [this, code] {
        InstalledProduct product;
        product.productCode = code;
        product.upgradeCode = Property(L"UpgradeCode");
        product.version = Property(L"ProductVersion");
        product.language = Property(L"ProductLanguage");
        product.name = Property(L"ProductName");
        product.localPackage = CachedPackagePath(code);
        const bool perMachine = Property(L"ALLUSERS") == L"1" || Property(L"ALLUSERS") == L"2";
        product.properties = {
            {L"Publisher", Property(L"Manufacturer")},
            {L"PackageCode", package_.packageCode},
            {L"PackageName", std::filesystem::path(package_.hostPath).filename().wstring()},
            {L"InstallDate", Today()},
            {L"AssignmentType", perMachine ? L"1" : L"0"},
            {L"InstallSource", Folder(package_.path)},
        };
        if (!Property(L"ARPINSTALLLOCATION").empty())
            product.properties.emplace_back(L"InstallLocation", Property(L"ARPINSTALLLOCATION"));
        for (const auto& feature : package_.features)
            product.features.push_back({feature.name, feature.parent, features_[feature.name]});
        for (const auto& component : package_.components) {
            if (componentsAfter_.count(component.key) == 0 || component.id.empty())
                continue;
            // A component is registered with the path of its key file. If its key path names no
            // file of the package, its folder stands in.
            const auto file = filePaths_.find(component.keyPath);
            product.components.push_back({component.id, INSTALLSTATE_LOCAL,
                                          file != filePaths_.end() ? file->second : componentFolders_[component.key]});
        }
        // The cached package, as Windows keeps it for maintenance.
        if (!std::filesystem::is_regular_file(package_.hostPath))
            throw std::runtime_error("cannot read the package " + package_.hostPath);
        std::vector<std::wstring> made;
        InstallFile(product.localPackage, package_.hostPath, false, journal_, made);

        // Programs and Features.
        const std::wstring key = kUninstallKey + code;
        const bool view64 = package_.is64;
        // The values use the syntax of the Registry table, where #1 is the number 1 and plain text
        // is a string.
        const std::vector<std::pair<std::wstring, std::wstring>> values = {
            {L"DisplayName", product.name},
            {L"DisplayVersion", product.version},
            {L"Publisher", Property(L"Manufacturer")},
            {L"InstallDate", Today()},
            {L"WindowsInstaller", L"#1"},
        };
        for (const auto& [name, value] : values) {
            DWORD type = 0;
            std::string data;
            ParseRegistryValue(value, type, data);
            WriteRegistryValue(2, view64, key, name, type, data, journal_);
            // A structured binding cannot be captured by the fuzz build's clang.
            const std::wstring& valueName = name;
            const bool known = std::any_of(items_.begin(), items_.end(), [&](const InstalledItem& i) {
                return i.kind == InstalledItem::Kind::Registry && i.path == key && i.name == valueName;
            });
            // The empty component keeps these values out of ScheduleRemoval when only some
            // features go; they belong to the product as a whole.
            if (!known)
                items_.push_back({InstalledItem::Kind::Registry, L"", key, 2, view64, name});
        }
        // Saved last, so that the stored list includes the uninstall values just added. Both
        // writes go through the journal and can be rolled back with the rest.
        PutProduct(product, journal_);
        WriteInstalledItems(code, items_, journal_);
    }});
}

void winsim::msi::engine::Session::Execute()
{
    if (!costed_)
        Cost();
    // The total has to be known before the first step. A 300-byte file, an empty file and one
    // registry value make 300 + 1 + 100 = 401.
    long long total = 0;
    for (const auto& action : script_)
        for (const auto& item : action.items)
            total += item.ticks;
    Progress(0, Clamp(total), 0, 0);
    for (auto& action : script_) {
        if (action.items.empty())
            continue;
        SendCancellable(INSTALLMESSAGE_ACTIONSTART, Message{L"Action " + TimeOfDay() + L": [1]. [2]",
                                                            {action.name, action.description, action.pattern}});
        // Type 1 sets how action data counts: with a last field of 1 each data message advances
        // the progress by 100 ticks, with 0 it does not, and the explicit type 2 message below
        // does it instead.
        if (action.ticksPerData)
            Progress(1, static_cast<int>(kTicksPerItem), 1);
        else
            Progress(1, 0, 0);
        // A test names the action that is to fail. The failure comes after its first item has run,
        // so the rollback has that item's change to undo.
        const bool failHere = Property(L"WINSIMFAILACTION") == action.name;
        for (auto& item : action.items) {
            // The work comes before its message, so the change is already in the journal when a
            // handler answers the action data with a cancel.
            item.run();
            if (failHere)
                FailAsAsked(action.name);
            Message data{action.pattern, {}};
            for (const auto& field : item.data)
                data.fields.emplace_back(field);
            SendCancellable(INSTALLMESSAGE_ACTIONDATA, data);
            if (!action.ticksPerData)
                Progress(2, Clamp(item.ticks));
        }
    }
    // Destroys the closures, and with them the shared state that kept the extracted cabinets
    // alive.
    script_.clear();
    // Commit: from here the run can no longer be taken back.
    Send(INSTALLMESSAGE_PROGRESS, Message{L"", {0, 1, 0, 0}});
    // One step of a total of one completes the progress. Plain Send is used from here on, and its
    // answer is ignored, because a cancel can no longer be honoured.
    Send(INSTALLMESSAGE_PROGRESS, Message{L"", {2, 1}});
    journal_.Forget();
}

void winsim::msi::engine::Session::Rollback()
{
    // A run that ended before it changed the machine sends no rollback messages at all.
    if (journal_.Size() == 0)
        return;
    // The total is the number of journal entries, and the 1 in the third field makes the progress
    // run backwards. The callback below takes one step at a time.
    Send(INSTALLMESSAGE_PROGRESS, Message{L"", {0, static_cast<int>(journal_.Size()), 1, 0}});
    Send(INSTALLMESSAGE_ACTIONSTART,
         Message{L"Action " + TimeOfDay() + L": [1]. [2]", {L"Rollback", L"Rolling back action:", L"[1]"}});
    // The handlers' answers are ignored here, so a cancel cannot stop the undoing halfway. Only
    // the file name of the host path is shown.
    journal_.Undo([this](const std::string& path) {
        Send(INSTALLMESSAGE_ACTIONDATA,
             Message{L"[1]", {winsim::Utf8ToWide(std::filesystem::path(path).filename().string())}});
        Send(INSTALLMESSAGE_PROGRESS, Message{L"", {2, 1}});
    });
}
