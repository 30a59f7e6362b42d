/*
 * Reads, writes, tests and deletes registry keys and values given a root and a path, turning
 * outcomes into Common::Error. The path functions go through OpenRegistryRootKey, which opens the
 * bare root in view 0, and then open or create the subkey from it; the functions taking a RegKey
 * do the value work for them. Nothing is kept between calls. The existence tests and the deletion
 * treat a missing key as a normal answer and pass other failures on, while the reads report it as
 * an error. IsRebootPending asks Windows::Registry directly.
 */
#include "system/registry_tools.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace {

constexpr wchar_t kRebootKey[] = L"SOFTWARE\\Varonel\\InstallReboot";
// IsRebootPending looks only for the presence of this value, so its data and type carry no
// meaning.
constexpr wchar_t kRebootValue[] = L"VaronelRebootNeeded0";

// This level's view numbers in those of Windows::Registry.
int RegistryView(int view)
{
    // Numbers 0 and 1 swap places and 2 and 3 stay as they are; an unknown number such as 9 is
    // treated like 0 and gives 1.
    switch (view) {
    case 0:
        return 1;
    case 1:
        return 0;
    case 2:
        return 2;
    case 3:
        return 3;
    default:
        return 1;
    }
}

}  // namespace

Common::Error Common::RegistryTypeMismatchError(const ErrorLocation& location)
{
    return Error(location, kRegistryValueTypeMismatch, GetMessageText(Msg::kRegistryValueTypeMismatch));
}

Common::Error Common::OpenRegistryKey(HKEY root, const wchar_t* path, bool readOnly, int view,
                                      std::unique_ptr<WinRegKey>& key)
{
    auto registry = std::make_shared<Windows::Registry>(root, RegistryView(view));
    // A null path becomes an empty one, which is how OpenRegistryRootKey gets the root itself.
    return WinRegKey::MakeRegKey(registry, std::wstring(), path != nullptr ? path : L"", readOnly, false, key);
}

Common::Error Common::OpenRegistryRootKey(HKEY root, bool readOnly, std::unique_ptr<WinRegKey>& key)
{
    return OpenRegistryKey(root, nullptr, readOnly, 0, key);
}

Common::Error Common::OpenRegistrySubkey(HKEY root, const std::wstring& path, bool readOnly,
                                         std::unique_ptr<RegKey>& key)
{
    std::unique_ptr<WinRegKey> rootKey;
    Error error = OpenRegistryRootKey(root, readOnly, rootKey);
    if (error)
        return error;
    return rootKey->OpenSubkey(path, key);
}

Common::Error Common::CreateRegistrySubkey(HKEY root, const std::wstring& path, std::unique_ptr<RegKey>& key)
{
    std::unique_ptr<WinRegKey> rootKey;
    Error error = OpenRegistryRootKey(root, false, rootKey);
    if (error)
        return error;
    return rootKey->CreateSubkey(path, key);
}

Common::Error Common::GetRegistrySubkeyIterator(HKEY root, const std::wstring& path, bool readOnly,
                                                std::unique_ptr<RegKey::KeyIterator>& iterator)
{
    std::unique_ptr<RegKey> key;
    Error error = OpenRegistrySubkey(root, path, readOnly, key);
    if (error)
        return error;
    // The key object is destroyed when this function returns, so the iterator must not depend on
    // it. On the error path above, the caller's iterator is not assigned here.
    iterator = key->GetKeyIterator();
    return {};
}

Common::Error Common::RegistryKeyExists(HKEY root, const std::wstring& path, bool& exists)
{
    // Cleared first, so that the caller also finds false when an error is returned.
    exists = false;
    std::unique_ptr<RegKey> key;
    Error error = OpenRegistrySubkey(root, path, true, key);
    if (!error) {
        exists = true;
        return {};
    }
    // Only this code means that the key is absent. Another failure, such as denied access, leaves
    // the question open and goes to the caller.
    if (error.GetCode() == kRegistrySubkeyNotFound)
        return {};
    return error;
}

Common::Error Common::RegistryValueExists(HKEY root, const std::wstring& path, const std::wstring& name,
                                          bool& exists)
{
    exists = false;
    std::unique_ptr<RegKey> key;
    Error error = OpenRegistrySubkey(root, path, true, key);
    // A value cannot exist without its key, so a missing key is a plain no here and not an error.
    if (error)
        return error.GetCode() == kRegistrySubkeyNotFound ? Error() : error;
    std::unique_ptr<RegValue> value;
    error = key->OpenValue(name, value);
    if (!error) {
        exists = true;
        return {};
    }
    if (error.GetCode() == kRegistryValueNotFound)
        return {};
    return error;
}

Common::Error Common::ReadRegistryValue(RegKey& key, const std::wstring& name, RegistryValue& value, bool expand)
{
    std::unique_ptr<RegValue> opened;
    Error error = key.OpenValue(name, opened);
    if (error)
        return error;
    return opened->GetValue(value, expand);
}

Common::Error Common::WriteRegistryValue(RegKey& key, const std::wstring& name, const RegistryValue& value,
                                         bool expand)
{
    return key.CreateValue(name)->SetValue(value, expand);
}

Common::Error Common::ReadRegistryValueByPath(HKEY root, const std::wstring& path, const std::wstring& name,
                                              RegistryValue& value, bool expand)
{
    std::unique_ptr<RegKey> key;
    Error error = OpenRegistrySubkey(root, path, true, key);
    if (error)
        return error;
    return ReadRegistryValue(*key, name, value, expand);
}

Common::Error Common::WriteRegistryValueByPath(HKEY root, const std::wstring& path, const std::wstring& name,
                                               const RegistryValue& value, bool expand)
{
    std::unique_ptr<RegKey> key;
    // Creates the key when it is missing. If the write then fails, the key stays behind without
    // the value.
    Error error = CreateRegistrySubkey(root, path, key);
    if (error)
        return error;
    return WriteRegistryValue(*key, name, value, expand);
}

Common::Error Common::DeleteRegistrySubkey(HKEY root, const std::wstring& path)
{
    std::unique_ptr<WinRegKey> rootKey;
    Error error = OpenRegistryRootKey(root, false, rootKey);
    if (error)
        return error;
    error = rootKey->DeleteSubkey(path);
    // Deleting what is already gone counts as success, so callers can repeat a deletion.
    if (error.GetCode() == kRegistrySubkeyNotFound)
        return {};
    return error;
}

bool Common::IsRebootPending()
{
    // This 1 is already in the numbering of Windows::Registry, the same view that RegistryView
    // gives for 0.
    const Windows::Registry registry(HKEY_LOCAL_MACHINE, 1);
    DWORD type = 0;
    return registry.ValueExists(kRebootKey, kRebootValue, type);
}
