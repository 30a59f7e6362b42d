/*
 * Points the machine-wide in-process server entry of the WMI locator at a given library for the
 * lifetime of one object. The constructor reads the key's default value and threading model before
 * it overwrites both; the destructor writes them back, or deletes the default value where none was
 * read. Both open the 64-bit view of the registry, so a 32-bit process meets the same key as a
 * 64-bit one.
 */
#include "testsupport/wmi_locator_server.h"

#include <windows.h>

namespace {

// The WMI locator's class, {4590F811-1D3A-11D0-891F-00AA004B2E24}.
constexpr wchar_t kServerKey[] = L"Software\\Classes\\CLSID\\{4590F811-1D3A-11D0-891F-00AA004B2E24}\\InprocServer32";

bool ReadText(HKEY key, const wchar_t* name, std::wstring& text)
{
    wchar_t buffer[1024];
    // One character is held back for the terminator added below: at most 2046 bytes are read, so
    // the index 2046 / 2 = 1023 is still inside the buffer.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    buffer[size / sizeof(wchar_t)] = L'\0';
    text = buffer;
    return true;
}

bool WriteText(HKEY key, const wchar_t* name, const std::wstring& text)
{
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace

testsupport::ScopedWmiLocatorServer::ScopedWmiLocatorServer(const std::wstring& library)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kServerKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE |
                          KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    hadPrevious_ = ReadText(key, nullptr, previous_);
    if (!ReadText(key, L"ThreadingModel", previousThreading_))
        previousThreading_ = L"Both";
    registered_ = WriteText(key, nullptr, library) && WriteText(key, L"ThreadingModel", L"Both");
    ::RegCloseKey(key);
}

testsupport::ScopedWmiLocatorServer::~ScopedWmiLocatorServer()
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServerKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    if (hadPrevious_)
        WriteText(key, nullptr, previous_);
    else
        ::RegDeleteValueW(key, nullptr);
    WriteText(key, L"ThreadingModel", previousThreading_);
    ::RegCloseKey(key);
}
