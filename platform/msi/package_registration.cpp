// Records a real MSI package as installed: what a completed installation
// would leave in the product store, read from the package's own tables.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include <msidefs.h>
#include <msiquery.h>

#include "win32/file_paths.h"
#include "msi/package_rows.h"
#include "win32/text.h"
#include "winsim/msi_control.h"

namespace {

using Row = winsim::msi::PackageRow;
using Handle = winsim::msi::PackageHandle;
using winsim::msi::PackageFieldText;

// Passes the query on to PackageRows, so a table that cannot be opened yields no rows, and a
// failing read throws out of RegisterProductFromPackage.
std::vector<Row> Rows(MSIHANDLE database, const wchar_t* sql, UINT columns)
{
    return winsim::msi::PackageRows(database, sql, columns);
}


std::string Narrow(const std::wstring& text)
{
    return winsim::WideToUtf8(text);
}



// The long target name of a DefaultDir or FileName value ("short|long",
// "target:source").
std::wstring LongName(std::wstring value)
{
    // The source part after the colon goes first, because it can hold a bar of its own: "APP|My
    // App:SRC|Source" becomes "APP|My App", and then "My App".
    const size_t colon = value.find(L':');
    if (colon != std::wstring::npos)
        value = value.substr(0, colon);
    const size_t bar = value.find(L'|');
    return bar == std::wstring::npos ? value : value.substr(bar + 1);
}

// Where the standard folders lie on the machine (64-bit Windows).
std::wstring StandardFolder(const std::wstring& key, bool package64)
{
    static const std::map<std::wstring, std::wstring> kFolders = {
        {L"TARGETDIR", L"C:\\"},
        {L"ProgramFiles64Folder", L"C:\\Program Files\\"},
        {L"CommonFiles64Folder", L"C:\\Program Files\\Common Files\\"},
        {L"CommonAppDataFolder", L"C:\\ProgramData\\"},
        {L"WindowsFolder", L"C:\\Windows\\"},
        {L"WindowsVolume", L"C:\\"},
        {L"System64Folder", L"C:\\Windows\\System32\\"},
        {L"TempFolder", L"C:\\Windows\\Temp\\"},
    };
    // These three folders depend on the package's bitness, so they are answered before the fixed
    // table. SystemFolder, for example, is SysWOW64 for a 32-bit package and System32 for a 64-bit
    // one.
    if (key == L"ProgramFilesFolder")
        return package64 ? L"C:\\Program Files\\" : L"C:\\Program Files (x86)\\";
    if (key == L"CommonFilesFolder")
        return package64 ? L"C:\\Program Files\\Common Files\\" : L"C:\\Program Files (x86)\\Common Files\\";
    if (key == L"SystemFolder")
        return package64 ? L"C:\\Windows\\System32\\" : L"C:\\Windows\\SysWOW64\\";
    // Empty text means "not a standard folder" and makes the caller walk the Directory table
    // instead.
    const auto found = kFolders.find(key);
    return found != kFolders.end() ? found->second : std::wstring();
}

std::wstring Today()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // The day is taken in UTC. tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 give
    // "20240305".
    gmtime_r(&now, &parts);
    wchar_t text[16];
    std::swprintf(text, 16, L"%04d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return text;
}

}  // namespace

// Gathers everything from the package first, then copies the package into the cache and writes the
// store last, so an exception on the way leaves the store as it was. The package's files are not
// laid down; only the paths they would have are recorded. installLevel decides which features, and
// through them which components, count as local.
winsim::InstalledProduct winsim::RegisterProductFromPackage(const std::wstring& packagePath, int installLevel)
{
    Handle database;
    if (MsiOpenDatabaseW(packagePath.c_str(), MSIDBOPEN_READONLY, database.Out()) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the package " + Narrow(packagePath));

    std::map<std::wstring, std::wstring> properties;
    for (const auto& row : Rows(database.Get(), L"SELECT `Property`, `Value` FROM `Property`", 2))
        properties[row[0]] = row[1];
    std::wstring template_;
    std::wstring packageCode;
    {
        // The block closes the summary handle before the table queries start. If the summary
        // cannot be opened, both texts stay empty and registration goes on.
        Handle summary;
        if (MsiGetSummaryInformationW(database.Get(), nullptr, 0, summary.Out()) == ERROR_SUCCESS) {
            for (auto [id, target] : {std::pair{PID_TEMPLATE, &template_}, std::pair{PID_REVNUMBER, &packageCode}}) {
                UINT type = 0;
                DWORD size = 0;
                wchar_t empty[1] = {L'\0'};
                // The first call offers no room and is answered with ERROR_MORE_DATA and the
                // length without the terminator. The second gets one character more for the
                // terminator, and the string is then cut back to the reported length.
                if (MsiSummaryInfoGetPropertyW(summary.Get(), id, &type, nullptr, nullptr, empty, &size) ==
                        ERROR_MORE_DATA &&
                    type == VT_LPSTR) {
                    target->assign(size + 1, L'\0');
                    ++size;
                    MsiSummaryInfoGetPropertyW(summary.Get(), id, &type, nullptr, nullptr, target->data(), &size);
                    target->resize(size);
                }
            }
        }
    }
    // Only the start of the template counts: "x64;1033" is a 64-bit package, while "Intel;1033" or
    // an empty template is a 32-bit one.
    const bool package64 = template_.rfind(L"x64", 0) == 0 || template_.rfind(L"Intel64", 0) == 0 ||
                           template_.rfind(L"Arm64", 0) == 0;

    InstalledProduct product;
    // Indexing the map gives empty text for a property the package lacks. Only an empty product
    // code stops the registration, since the store finds products by it.
    product.productCode = properties[L"ProductCode"];
    product.upgradeCode = properties[L"UpgradeCode"];
    product.version = properties[L"ProductVersion"];
    product.language = properties[L"ProductLanguage"];
    product.name = properties[L"ProductName"];
    if (product.productCode.empty())
        throw std::runtime_error("the package has no ProductCode: " + Narrow(packagePath));

    // Features: local when their level is within the install level.
    std::set<std::wstring> localFeatures;
    for (const auto& row :
         Rows(database.Get(), L"SELECT `Feature`, `Feature_Parent`, `Level` FROM `Feature`", 3)) {
        // An empty level counts as 0, and level 0 is not installed at any install level. With
        // installLevel 3, features of level 1 and 3 are local, and those of level 0 and 4 are
        // recorded as absent.
        const int level = row[2].empty() ? 0 : std::stoi(row[2]);
        const bool local = level > 0 && level <= installLevel;
        product.features.push_back({row[0], row[1], local ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT});
        if (local)
            localFeatures.insert(row[0]);
    }

    // Directories resolved to the machine's paths.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> directories;  // key -> (parent, name)
    for (const auto& row :
         Rows(database.Get(), L"SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`", 3))
        directories[row[0]] = {row[1], LongName(row[2])};
    std::map<std::wstring, std::wstring> resolved;
    // Builds a path from the parent's path plus the own name and remembers it in resolved. A
    // standard folder wins over its row in the Directory table. A directory named "App" below
    // ProgramFiles64Folder gives "C:\Program Files\App\", and each result ends in a backslash so
    // that names can be appended directly.
    std::function<std::wstring(const std::wstring&, int)> resolve = [&](const std::wstring& key, int depth) {
        if (const auto known = resolved.find(key); known != resolved.end())
            return known->second;
        std::wstring path = StandardFolder(key, package64);
        if (path.empty()) {
            const auto found = directories.find(key);
            // A key without a row, without a parent or with itself as parent falls back to the
            // drive's root. The depth limit ends the recursion when several directories name each
            // other in a circle.
            if (found == directories.end() || depth > 64 || found->second.first.empty() ||
                found->second.first == key) {
                path = L"C:\\";
            } else {
                path = resolve(found->second.first, depth + 1);
                const std::wstring& name = found->second.second;
                // A "." or an empty name adds no level, so the directory shares its parent's path.
                if (name != L"." && !name.empty())
                    path += name + L"\\";
            }
        }
        resolved[key] = path;
        return path;
    };

    std::map<std::wstring, std::wstring> fileNames;  // file key -> long name
    for (const auto& row : Rows(database.Get(), L"SELECT `File`, `FileName` FROM `File`", 2))
        fileNames[row[0]] = LongName(row[1]);
    std::set<std::wstring> localComponents;
    // One local feature is enough to make a component local, and the set keeps a component shared
    // by several features from being counted twice.
    for (const auto& row :
         Rows(database.Get(), L"SELECT `Feature_`, `Component_` FROM `FeatureComponents`", 2))
        if (localFeatures.count(row[0]) != 0)
            localComponents.insert(row[1]);
    for (const auto& row : Rows(database.Get(),
                                L"SELECT `Component`, `ComponentId`, `Directory_`, `KeyPath` FROM `Component`", 4)) {
        // The store looks components up by ComponentId, so one without it could not be asked for
        // and is left out.
        if (row[1].empty() || localComponents.count(row[0]) == 0)
            continue;
        std::wstring path = resolve(row[2], 0);
        // A key path that names no row of the File table leaves the component's directory, with
        // its trailing backslash, as the recorded path.
        if (const auto file = fileNames.find(row[3]); file != fileNames.end())
            path += file->second;
        product.components.push_back({row[1], INSTALLSTATE_LOCAL, path});
    }

    // The cached package, as Windows keeps it under C:\Windows\Installer.
    std::string source;
    if (!winsim::ToHostPath(packagePath.c_str(), source))
        throw std::runtime_error("cannot find the package " + Narrow(packagePath));
    wchar_t cachedName[32];
    // The mask keeps the low 32 bits, which %08zx prints as exactly eight hex digits. The name is
    // made from the product code, not from the package's own file name.
    std::swprintf(cachedName, 32, L"%08zx.msi", std::hash<std::wstring>{}(product.productCode) & 0xFFFFFFFFu);
    const std::wstring cached = std::wstring(L"C:\\Windows\\Installer\\") + cachedName;
    std::string cachedHost;
    if (!winsim::ToHostPath(cached.c_str(), cachedHost))
        throw std::runtime_error("cannot place the cached package");
    // copy_file does not create missing folders, so the cache folder has to exist first.
    std::filesystem::create_directories(std::filesystem::path(cachedHost).parent_path());
    std::filesystem::copy_file(source, cachedHost, std::filesystem::copy_options::overwrite_existing);
    product.localPackage = cached;

    const std::filesystem::path original(source);
    // The store's attribute lookup reads this list before the product's own fields.
    product.properties = {
        {L"Publisher", properties[L"Manufacturer"]},
        {L"PackageCode", packageCode},
        {L"PackageName", winsim::Utf8ToWide(original.filename().string())},
        {L"InstallDate", Today()},
        {L"AssignmentType", L"1"},
    };
    // find is used because indexing would add an empty entry; without the property no
    // InstallLocation is recorded.
    if (const auto location = properties.find(L"ARPINSTALLLOCATION"); location != properties.end())
        product.properties.emplace_back(L"InstallLocation", location->second);
    PutInstalledProduct(product);
    return product;
}
