// Reaching a registry key or value by root and path in one call, typed
// reading, and the pending-reboot marker. Every function returns the empty
// error on success and never throws.
//
// View numbers of these functions: 0 the default (the 64-bit view), 1 the
// process's own view (no flag), 2 the 64-bit view, 3 the 32-bit view.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <windows.h>

#include "foundation/error.h"
#include "system/registry.h"

namespace Common {

// Without a path the key is the root itself (cannot fail).
Error OpenRegistryKey(HKEY root, const wchar_t* path, bool readOnly, int view, std::unique_ptr<WinRegKey>& key);
Error OpenRegistryRootKey(HKEY root, bool readOnly, std::unique_ptr<WinRegKey>& key);
Error OpenRegistrySubkey(HKEY root, const std::wstring& path, bool readOnly, std::unique_ptr<RegKey>& key);
// Opens or creates the key with all missing parents.
Error CreateRegistrySubkey(HKEY root, const std::wstring& path, std::unique_ptr<RegKey>& key);
Error GetRegistrySubkeyIterator(HKEY root, const std::wstring& path, bool readOnly,
                                std::unique_ptr<RegKey::KeyIterator>& iterator);

// A missing key or value is not an error: the flag is clear.
Error RegistryKeyExists(HKEY root, const std::wstring& path, bool& exists);
Error RegistryValueExists(HKEY root, const std::wstring& path, const std::wstring& name, bool& exists);

Error ReadRegistryValue(RegKey& key, const std::wstring& name, RegistryValue& value, bool expand);
Error WriteRegistryValue(RegKey& key, const std::wstring& name, const RegistryValue& value, bool expand);
Error ReadRegistryValueByPath(HKEY root, const std::wstring& path, const std::wstring& name, RegistryValue& value,
                              bool expand);
// Creates the whole path when missing.
Error WriteRegistryValueByPath(HKEY root, const std::wstring& path, const std::wstring& name,
                               const RegistryValue& value, bool expand);
// The whole tree; a missing key counts as success.
Error DeleteRegistrySubkey(HKEY root, const std::wstring& path);

// 0xBE0083 "The specified registry value type is mismatched."
Error RegistryTypeMismatchError(const ErrorLocation& location);

// Reads one value and hands out the alternative of type T (std::wstring for
// REG_SZ and REG_EXPAND_SZ, uint32_t for REG_DWORD, ...). A read error is
// returned unchanged; a value of another type gives 0xBE0083 and leaves
// `result` untouched.
template <class T>
Error RegistryTakeValue(const RegistryValue& value, T& result)
{
    if (const T* held = std::get_if<T>(&value)) {
        result = *held;
        return {};
    }
    return RegistryTypeMismatchError(COMMON_LOCATION);
}

template <class T>
Error RegistryReadValue(HKEY root, const std::wstring& path, const std::wstring& name, T& result, bool expand)
{
    RegistryValue value;
    Error error = ReadRegistryValueByPath(root, path, name, value, expand);
    if (error)
        return error;
    return RegistryTakeValue(value, result);
}

template <class T>
Error RegistryReadValue(RegKey& key, const std::wstring& name, T& result, bool expand)
{
    RegistryValue value;
    Error error = ReadRegistryValue(key, name, value, expand);
    if (error)
        return error;
    return RegistryTakeValue(value, result);
}

// True when the pending-reboot marker value exists (its data does not
// matter); false when it or its key is missing or cannot be read.
bool IsRebootPending();

}  // namespace Common
