// Journalled changes of the machine made by the installation engine.
#include "msi/engine/machine_changes.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "msi/engine/package.h"
#include "win32/file_paths.h"
#include "win32/text.h"
#include "winsim/machine.h"
#include "winsim/machine_registry.h"

namespace fs = std::filesystem;

namespace {

// Turns a Windows path into a host path or throws. InstallFile calls it before its first change,
// so a refused target leaves neither folders nor journal entries behind.
std::string HostPath(const std::wstring& windowsPath)
{
    std::string host;
    if (!winsim::ToHostPath(windowsPath.c_str(), host))
        throw std::runtime_error("not a path of the machine: " + winsim::WideToUtf8(windowsPath));
    // Installed files and folders only land inside the machine root.
    if (!winsim::CheckWritable(host))
        throw std::runtime_error("not a writable path of the machine: " + winsim::WideToUtf8(windowsPath));
    return host;
}

// ReadInstalledItems and WriteInstalledItems both get the path here, so they agree on the file of
// a product.
std::string ItemsFile(const std::wstring& productCode)
{
    return winsim::MachinePath("msi/installed/" + winsim::WideToUtf8(winsim::msi::engine::UpperText(productCode)) +
                               ".txt");
}

// Encodes text as UTF-16 with the low byte first, the layout of registry text. No terminator is
// added; callers append the null themselves.
std::string Utf16(const std::wstring& text)
{
    std::string bytes;
    auto unit = [&](unsigned value) {
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>((value >> 8) & 0xFF);
    };
    for (wchar_t c : text) {
        const auto code = static_cast<unsigned>(c);
        // A wchar_t can hold a whole code point here, so those above 0xFFFF are split into a
        // surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00, stored as 3D D8 00 DE.
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    return bytes;
}

// Has to run before a registry change. The hive files are kept whole, and since PreserveFile
// ignores repeated paths, undo returns to the state before the first registry change of the
// journal.
void PreserveHives(winsim::msi::engine::Journal& journal)
{
    journal.PreserveFile(winsim::RegistryHivePath(HKEY_LOCAL_MACHINE));
    journal.PreserveFile(winsim::RegistryHivePath(HKEY_USERS));
}

REGSAM View(bool view64)
{
    return view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

}  // namespace

// A product without a file gives an empty list, as the first getline fails. Lines with an unknown
// tag or the wrong number of fields are skipped.
std::vector<winsim::msi::engine::InstalledItem> winsim::msi::engine::ReadInstalledItems(
    const std::wstring& productCode)
{
    std::vector<InstalledItem> items;
    std::ifstream in(ItemsFile(productCode), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const auto f = winsim::SplitFields(line);
        auto text = [&](size_t i) { return i < f.size() ? winsim::Utf8ToWide(winsim::UnescapeField(f[i])) : L""; };
        InstalledItem item;
        if (f.size() == 3 && f[0] == "file") {
            item.kind = InstalledItem::Kind::File;
        } else if (f.size() == 3 && f[0] == "folder") {
            item.kind = InstalledItem::Kind::Folder;
        } else if (f.size() == 6 && f[0] == "registry") {
            item.kind = InstalledItem::Kind::Registry;
            // The fourth field joins the root digit and the view: "364" is root 3 in the 64-bit
            // view, "232" is root 2 in the 32-bit view. Only the first character is read as the
            // root.
            item.root = std::stoi(f[3].substr(0, 1));
            item.view64 = f[3].size() > 1 && f[3][1] == '6';
            item.name = text(5);
            item.path = text(4);
            item.component = text(1);
            items.push_back(std::move(item));
            continue;
        } else {
            continue;
        }
        item.component = text(1);
        item.path = text(2);
        items.push_back(std::move(item));
    }
    return items;
}

void winsim::msi::engine::WriteInstalledItems(const std::wstring& productCode,
                                              const std::vector<InstalledItem>& items, Journal& journal)
{
    const std::string path = ItemsFile(productCode);
    // The folder is recorded before the file, so undo takes the file away first and then finds the
    // folder empty.
    journal.MakeFolders(fs::path(path).parent_path().string());
    journal.PreserveFile(path);
    // No items means no file, which ReadInstalledItems reads back as an empty list.
    if (items.empty()) {
        std::error_code error;
        fs::remove(path, error);
        return;
    }
    std::string text;
    // Tags, field order and field counts (three, three and six) must match what ReadInstalledItems
    // accepts, or the lines are dropped on reading. The third registry field is written empty and
    // not read.
    for (const auto& item : items) {
        switch (item.kind) {
        case InstalledItem::Kind::File:
            text += winsim::FieldLine({L"file", item.component, item.path});
            break;
        case InstalledItem::Kind::Folder:
            text += winsim::FieldLine({L"folder", item.component, item.path});
            break;
        case InstalledItem::Kind::Registry:
            text += winsim::FieldLine({L"registry", item.component, L"",
                                       std::to_wstring(item.root) + (item.view64 ? L"64" : L"32"), item.path,
                                       item.name});
            break;
        }
    }
    WriteFileBytes(path, text);
}

void winsim::msi::engine::InstallFile(const std::wstring& windowsPath, const std::string& source, bool move,
                                      Journal& journal, std::vector<std::wstring>& madeFolders)
{
    const std::string host = HostPath(windowsPath);
    // The folders are walked on the Windows side so that each one made can
    // be recorded by its Windows path.
    std::wstring folder = windowsPath.substr(0, windowsPath.find_last_of(L'\\'));
    std::vector<std::wstring> missing;
    // Stops at the first existing folder or at the drive. For "C:\Apps\Tool\a.dll" with neither
    // folder present, missing gets "C:\Apps\Tool" and "C:\Apps"; the next step leaves "C:", too
    // short to go on.
    while (folder.size() > 3) {
        if (fs::exists(HostPath(folder)))
            break;
        missing.push_back(folder);
        folder = folder.substr(0, folder.find_last_of(L'\\'));
    }
    // Going from the outermost folder inwards, each MakeFolders call has one folder to make, and
    // madeFolders lists parents before children.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        journal.MakeFolders(HostPath(*it));
        madeFolders.push_back(*it);
    }
    // Recorded after the folders and before the file is touched: undo then restores or removes the
    // file first, and the new folders are empty when their turn comes.
    journal.PreserveFile(host);
    PlaceFile(host, source, move);
}

// A path that does not map to the host, or that is not a regular file, is left alone without an
// error, so removing a file that is already gone succeeds.
void winsim::msi::engine::RemoveFile(const std::wstring& windowsPath, Journal& journal)
{
    std::string host;
    if (!winsim::ToHostPath(windowsPath.c_str(), host) || !fs::is_regular_file(host))
        return;
    journal.PreserveFile(host);
    std::error_code error;
    fs::remove(host, error);
}

void winsim::msi::engine::RemoveEmptyFolder(const std::wstring& windowsPath, Journal& journal)
{
    std::string host;
    if (winsim::ToHostPath(windowsPath.c_str(), host))
        journal.RemoveEmptyFolder(host);
}

// The number 2, like any other not listed, gives HKEY_LOCAL_MACHINE.
HKEY winsim::msi::engine::RootKey(int root)
{
    switch (root) {
    case 0: return HKEY_CLASSES_ROOT;
    case 1: return HKEY_CURRENT_USER;
    case 3: return HKEY_USERS;
    default: return HKEY_LOCAL_MACHINE;
    }
}

void winsim::msi::engine::WriteRegistryValue(int root, bool view64, const std::wstring& key, const std::wstring& name,
                                             DWORD type, const std::string& data, Journal& journal)
{
    PreserveHives(journal);
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(RootKey(root), key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | View(view64),
                                     nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS)
        throw std::runtime_error("cannot create the registry key " + winsim::WideToUtf8(key) + ": " +
                                 std::to_string(status));
    // An empty name addresses the default value of the key. The data is stored as it comes, so
    // text must already be UTF-16 with its terminating null, as ParseRegistryValue builds it.
    status = RegSetValueExW(handle, name.empty() ? nullptr : name.c_str(), 0, type,
                            reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    // Closed before the status is tested, so the throw below does not leak the handle.
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS)
        throw std::runtime_error("cannot write the registry value " + winsim::WideToUtf8(name) + ": " +
                                 std::to_string(status));
}

void winsim::msi::engine::RemoveRegistryValue(int root, bool view64, const std::wstring& key,
                                              const std::wstring& name, Journal& journal)
{
    PreserveHives(journal);
    HKEY handle = nullptr;
    // KEY_QUERY_VALUE is needed for the count below, besides the right to delete the value. A key
    // that cannot be opened ends the call quietly.
    if (RegOpenKeyExW(RootKey(root), key.c_str(), 0, KEY_SET_VALUE | KEY_QUERY_VALUE | View(view64), &handle) !=
        ERROR_SUCCESS)
        return;
    RegDeleteValueW(handle, name.empty() ? nullptr : name.c_str());
    DWORD subKeys = 0, values = 0;
    // Subkeys count as well as values, so a key that still has children stays. If the query fails,
    // the key is treated as not empty and kept.
    const bool empty = RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                        nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       subKeys == 0 && values == 0;
    RegCloseKey(handle);
    // A key left empty by the product goes with its last value.
    if (empty)
        RegDeleteKeyExW(RootKey(root), key.c_str(), View(view64), 0);
}

// The prefix of the value selects the type. The two-character prefixes must be tested before the
// plain "#", which would otherwise take them for numbers.
void winsim::msi::engine::ParseRegistryValue(const std::wstring& value, DWORD& type, std::string& data)
{
    data.clear();
    if (value.rfind(L"#x", 0) == 0 || value.rfind(L"#X", 0) == 0) {
        type = REG_BINARY;
        const std::wstring hex = value.substr(2);
        // Two digits make one byte, and a last single digit makes a byte of its own: "#x0AFF"
        // gives 0A FF, "#xABC" gives AB 0C.
        for (size_t i = 0; i + 1 < hex.size() + 1; i += 2) {
            const std::wstring pair = hex.substr(i, 2);
            data += static_cast<char>(std::wcstoul(pair.c_str(), nullptr, 16));
        }
        return;
    }
    if (value.rfind(L"#%", 0) == 0) {
        type = REG_EXPAND_SZ;
        data = Utf16(value.substr(2) + L'\0');
        return;
    }
    if (value.rfind(L"##", 0) == 0) {
        type = REG_SZ;
        // Only the first "#" is dropped, so "##5" is stored as the text "#5".
        data = Utf16(value.substr(1) + L'\0');
        return;
    }
    if (value.rfind(L"#", 0) == 0) {
        type = REG_DWORD;
        // Stored low byte first: "#258" gives 02 01 00 00, and "#-1" wraps to FF FF FF FF.
        const auto number = static_cast<uint32_t>(std::wcstol(value.c_str() + 1, nullptr, 10));
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>((number >> (8 * i)) & 0xFF);
        return;
    }
    if (value.find(L'\0') != std::wstring::npos) {
        // "[~]" was filled with null characters: a list of texts.
        type = REG_MULTI_SZ;
        std::wstring list;
        size_t start = 0;
        while (start <= value.size()) {
            const size_t end = value.find(L'\0', start);
            const std::wstring item = value.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            // Empty items are left out because an empty text marks the end of a REG_MULTI_SZ list.
            // Two texts "a" and "b" become a, null, b, null, and the null added after the loop
            // closes the list.
            if (!item.empty())
                list += item + L'\0';
            if (end == std::wstring::npos)
                break;
            start = end + 1;
        }
        list += L'\0';
        data = Utf16(list);
        return;
    }
    type = REG_SZ;
    data = Utf16(value + L'\0');
}

void winsim::msi::engine::PutProduct(const InstalledProduct& product, Journal& journal)
{
    // Folder, then file, then the change itself: undo can restore or remove products.txt before it
    // tries the folder.
    journal.MakeFolders(winsim::MachinePath("msi"));
    journal.PreserveFile(winsim::MachinePath("msi/products.txt"));
    winsim::PutInstalledProduct(product);
}

void winsim::msi::engine::RemoveProduct(const std::wstring& productCode, Journal& journal)
{
    journal.PreserveFile(winsim::MachinePath("msi/products.txt"));
    winsim::RemoveInstalledProduct(productCode);
}

std::wstring winsim::msi::engine::CachedPackagePath(const std::wstring& productCode)
{
    wchar_t name[32];
    // The mask keeps 32 bits and the format pads them to eight hex digits, so 0x1A2B gives
    // "00001a2b.msi", well within the 32 characters of the buffer.
    std::swprintf(name, 32, L"%08zx.msi", std::hash<std::wstring>{}(productCode) & 0xFFFFFFFFu);
    return std::wstring(L"C:\\Windows\\Installer\\") + name;
}
