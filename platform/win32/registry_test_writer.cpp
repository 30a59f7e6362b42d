// A second program of the machine for the registry tests: it changes the
// hives of the machine named by WINSIM_ROOT while the test process uses them.
//   write <id> <count>   makes SOFTWARE\Concurrent\P<id>\K<n> and the values
//                        p<id>v<n> of SOFTWARE\Concurrent\Shared, n < count
//   set <name> <text>    sets REG_SZ <name> of SOFTWARE\Concurrent\Shared
//   crash <name>         as set, but the process dies half way through the write
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "winsim/machine_registry.h"

namespace {

constexpr const wchar_t* kShared = L"SOFTWARE\\Concurrent\\Shared";

std::wstring Wide(const char* text)
{
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

int Fail(const char* step, LSTATUS status)
{
    std::fprintf(stderr, "%s failed: %ld\n", step, static_cast<long>(status));
    return 1;
}

int SetString(const std::wstring& name, const std::wstring& text)
{
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kShared, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return Fail("create", status);
    std::u16string units(text.begin(), text.end());
    status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(units.c_str()),
                            static_cast<DWORD>((units.size() + 1) * 2));
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? 0 : Fail("set", status);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 4) {
        const std::wstring id = Wide(argv[2]);
        const int count = std::atoi(argv[3]);
        for (int n = 0; n < count; ++n) {
            const std::wstring path = L"SOFTWARE\\Concurrent\\P" + id + L"\\K" + std::to_wstring(n);
            HKEY key = nullptr;
            LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                             KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
            if (status != ERROR_SUCCESS)
                return Fail("create", status);
            RegCloseKey(key);
            status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kShared, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                     nullptr, &key, nullptr);
            if (status != ERROR_SUCCESS)
                return Fail("create shared", status);
            const DWORD number = static_cast<DWORD>(n);
            const std::wstring name = L"p" + id + L"v" + std::to_wstring(n);
            status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
            RegCloseKey(key);
            if (status != ERROR_SUCCESS)
                return Fail("set", status);
        }
        return 0;
    }
    if (mode == "set" && argc == 4)
        return SetString(Wide(argv[2]), Wide(argv[3]));
    if (mode == "crash" && argc == 3) {
        winsim::CrashDuringNextRegistryWrite();
        return SetString(Wide(argv[2]), L"never stored");
    }
    std::fprintf(stderr, "usage: registry_test_writer write <id> <count> | set <name> <text> | crash <name>\n");
    return 2;
}
