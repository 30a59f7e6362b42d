// Fuzzes the reading of a package's tables (the SQLite copy of its MSI
// tables that the download brings). The input describes the rows: one line
// per row, its first character naming the table (P Property, F Feature,
// U Upgrade, R RestrictedProducts, I File, C Component, X FeatureComponents,
// D Directory, M Media, O ModuleComponents, W the wizard data), then the
// fields separated by "|", "~" for NULL; a line "-" and a table letter
// leaves that table out. Every question the installer asks of the package
// gives an answer or a Common::Error, nothing else. The answers hold
// together: a feature listed is found by its id with the same row; every
// file of the features lies under a standard folder and in the media that
// holds its sequence; the media cover consecutive ranges from sequence 0,
// each ending where the next begins; the media of a feature are among the
// package's media.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "foundation/error.h"
#include "packages/package.h"
#include "packages/simple_db_sqlite.h"

namespace {

using EnterpriseInstaller::Msi::Component;
using EnterpriseInstaller::Msi::Feature;
using EnterpriseInstaller::Msi::Media;

struct Table {
    char letter;
    const char* name;
    std::vector<const char*> columns;  // "name TYPE"
};

// The tables the package reader asks for, as the table copier writes them.
const std::vector<Table>& Tables()
{
    static const std::vector<Table> tables = {
        {'P', "Property", {"\"Property\" TEXT", "\"Value\" TEXT"}},
        {'F', "Feature",
         {"\"Feature\" TEXT", "\"Feature_Parent\" TEXT", "\"Title\" TEXT", "\"Description\" TEXT",
          "\"Display\" INTEGER", "\"Level\" INTEGER", "\"Directory_\" TEXT", "\"Attributes\" INTEGER"}},
        {'U', "Upgrade",
         {"\"UpgradeCode\" TEXT", "\"VersionMin\" TEXT", "\"VersionMax\" TEXT", "\"Language\" TEXT",
          "\"Attributes\" INTEGER", "\"Remove\" TEXT", "\"ActionProperty\" TEXT"}},
        {'R', "RestrictedProducts", {"\"UpgradeCode\" TEXT", "\"VersionMax\" TEXT", "\"VersionMin\" TEXT"}},
        {'I', "File",
         {"\"File\" TEXT", "\"Component_\" TEXT", "\"FileName\" TEXT", "\"FileSize\" INTEGER", "\"Version\" TEXT",
          "\"Language\" TEXT", "\"Attributes\" INTEGER", "\"Sequence\" INTEGER"}},
        {'C', "Component",
         {"\"Component\" TEXT", "\"ComponentId\" TEXT", "\"Directory_\" TEXT", "\"Attributes\" INTEGER",
          "\"Condition\" TEXT", "\"KeyPath\" TEXT"}},
        {'X', "FeatureComponents", {"\"Feature_\" TEXT", "\"Component_\" TEXT"}},
        {'D', "Directory", {"\"Directory\" TEXT", "\"Directory_Parent\" TEXT", "\"DefaultDir\" TEXT"}},
        {'M', "Media",
         {"\"DiskId\" INTEGER", "\"LastSequence\" INTEGER", "\"DiskPrompt\" TEXT", "\"Cabinet\" TEXT",
          "\"VolumeLabel\" TEXT", "\"Source\" TEXT"}},
        {'O', "ModuleComponents", {"\"Component\" TEXT", "\"ModuleID\" TEXT", "\"Language\" INTEGER"}},
        {'W', "VaronelInstallWizardData", {"\"name\" TEXT", "\"value\" TEXT"}},
    };
    return tables;
}

const Table* FindTable(char letter)
{
    for (const Table& table : Tables()) {
        if (table.letter == letter)
            return &table;
    }
    return nullptr;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Writes the database the input describes; false when SQLite refuses it.
bool WriteDatabase(const std::string& path, const std::string& input)
{
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    const std::vector<std::string> lines = Split(input, '\n');
    std::set<char> left;
    for (const std::string& line : lines) {
        if (line.size() >= 2 && line[0] == '-')
            left.insert(line[1]);
    }
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const Table& table : Tables()) {
        if (left.count(table.letter) != 0)
            continue;
        std::string create = std::string("CREATE TABLE \"") + table.name + "\" (";
        for (size_t i = 0; i < table.columns.size(); ++i)
            create += (i != 0 ? ", " : "") + std::string(table.columns[i]);
        ok = ok && sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    for (const std::string& line : lines) {
        const Table* table = line.empty() ? nullptr : FindTable(line[0]);
        if (table == nullptr || left.count(table->letter) != 0)
            continue;
        std::string insert = std::string("INSERT INTO \"") + table->name + "\" VALUES (";
        for (size_t i = 0; i < table->columns.size(); ++i)
            insert += i != 0 ? ", ?" : "?";
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ok = false;
            break;
        }
        const std::vector<std::string> fields = Split(line.substr(1), '|');
        for (size_t i = 0; i < table->columns.size() && i < fields.size(); ++i) {
            if (fields[i] != "~")
                sqlite3_bind_text(statement, static_cast<int>(i + 1), fields[i].data(),
                                  static_cast<int>(fields[i].size()), SQLITE_TRANSIENT);
        }
        ok = ok && sqlite3_step(statement) == SQLITE_DONE;
        sqlite3_finalize(statement);
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Runs `ask`; false when it threw a Common::Error (anything else escapes
// and ends the run).
bool Answers(const std::function<void()>& ask)
{
    try {
        ask();
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

template <class T>
std::vector<T> All(EnterpriseInstaller::Msi::IteratorPtr<T> iterator)
{
    std::vector<T> items;
    for (; iterator->IsValid(); iterator->Next())
        items.push_back(iterator->Value());
    return items;
}

const std::set<std::wstring>& StandardFolders()
{
    static const std::set<std::wstring> folders = {
        L"TARGETDIR",          L"AdminToolsFolder",     L"AppDataFolder",       L"CommonAppDataFolder",
        L"CommonFiles64Folder", L"CommonFilesFolder",   L"DesktopFolder",       L"FavoritesFolder",
        L"FontsFolder",        L"LocalAppDataFolder",   L"MyPicturesFolder",    L"NetHoodFolder",
        L"PersonalFolder",     L"PrintHoodFolder",      L"ProgramFiles64Folder", L"ProgramFilesFolder",
        L"ProgramMenuFolder",  L"RecentFolder",         L"SendToFolder",        L"StartMenuFolder",
        L"StartupFolder",      L"System16Folder",       L"System64Folder",      L"SystemFolder",
        L"TempFolder",         L"TemplateFolder",       L"WindowsFolder",       L"WindowsVolume",
    };
    return folders;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char root[] = "/tmp/sqlite_package_fuzz.XXXXXX";
    FUZZ_CHECK(::mkdtemp(root) != nullptr);
    ::setenv("WINSIM_ROOT", root, 1);
    FUZZ_CHECK(std::system((std::string("mkdir -p ") + root + "/drive_c").c_str()) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const std::string hostPath = std::string(std::getenv("WINSIM_ROOT")) + "/drive_c/package.msi.db";
    if (!WriteDatabase(hostPath, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;

    std::shared_ptr<EnterpriseInstaller::Msi::SqlitePackage> package;
    if (!Answers([&] {
            package = std::make_shared<EnterpriseInstaller::Msi::SqlitePackage>(
                L"package.msi", std::make_shared<SimpleDB::Sqlite::QueriesFactory>(L"C:\\package.msi.db", true));
        }))
        return 0;

    Answers([&] { (void)package->GetProductCode(); });
    Answers([&] { (void)package->GetProductLanguage(); });
    Answers([&] { (void)package->GetProductVersion(); });
    Answers([&] { (void)package->GetProductArchitecture(); });
    Answers([&] { (void)package->GetUpgradeCode(); });
    Answers([&] { (void)package->GetWizardDataMd5(); });
    Answers([&] { (void)package->HasProperty(L"ProductCode"); });

    std::vector<Feature> features;
    Answers([&] { features = All(package->GetFeatures()); });
    std::set<std::wstring> ids;
    for (const Feature& feature : features) {
        ids.insert(feature.Id);
        bool has = false;
        FUZZ_CHECK(Answers([&] { has = package->HasFeature(feature.Id); }) && has);
        Feature found;
        // The first row of a repeated id answers.
        if (Answers([&] { found = package->GetFeature(feature.Id); }))
            FUZZ_CHECK(found.Id == feature.Id);
    }

    Answers([&] {
        for (const auto& upgrade : All(package->GetMajorUpgrades()))
            (void)upgrade.MatchesVersion(Common::Version(1, 2, 3, 4));
    });
    Answers([&] { (void)All(package->GetRestrictedProducts()); });

    std::vector<Media> media;
    if (Answers([&] { media = All(package->GetMedia()); })) {
        uint64_t next = 0;
        for (const Media& one : media) {
            FUZZ_CHECK(one.FirstSequence == next && one.LastSequence >= one.FirstSequence);
            next = uint64_t{one.LastSequence} + 1;
        }
    }

    std::vector<Component> components;
    Answers([&] { components = All(package->GetComponents(ids)); });
    for (const Component& component : components) {
        FUZZ_CHECK(StandardFolders().count(component.RootFolder) != 0);
        Answers([&] { (void)package->IsModuleComponent(component.ComponentId); });
        Media holding;
        if (Answers([&] { holding = package->GetMediaFor(component); }))
            FUZZ_CHECK(holding.FirstSequence <= component.Sequence && component.Sequence <= holding.LastSequence);
    }

    for (const std::wstring& id : ids) {
        std::vector<Media> taken;
        if (!Answers([&] { taken = All(package->GetMediaForFeature(id)); }))
            continue;
        for (const Media& one : taken) {
            bool listed = false;
            for (const Media& any : media)
                listed = listed || (any.Cabinet == one.Cabinet && any.FirstSequence == one.FirstSequence);
            FUZZ_CHECK(listed);
        }
    }
    return 0;
}
