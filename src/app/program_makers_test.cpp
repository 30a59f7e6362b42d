// What PrepareProgram leaves in the lower modules' tables, seen through the
// modules that use them.
#include "program_makers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <dpapi.h>

#include <string>
#include <vector>

#include "logic/legacy_files.h"
#include "system/registry_tools.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"

namespace {

constexpr wchar_t kLegacyKey[] = L"Software\\Varonel\\Brevane Client";

std::vector<uint8_t> Seal(const std::string& text)
{
    DATA_BLOB in{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
    DATA_BLOB out{};
    EXPECT_TRUE(::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) << ::GetLastError();
    std::vector<uint8_t> sealed(out.pbData, out.pbData + out.cbData);
    ::LocalFree(out.pbData);
    return sealed;
}

// The current user's older file-sync client: a standard user of a fresh
// machine, or on Windows the process's own user (the key is removed again).
TEST(PrepareProgram, TheLogicReadsTheOlderFileSyncClientOfTheCurrentUser)
{
    testsupport::ScopedMachine machine;
#ifndef _WIN32
    testsupport::ScopedIdentity user(winsim::MachineUser(1001));
#endif
    bool exists = false;
    ASSERT_FALSE(Common::RegistryKeyExists(HKEY_CURRENT_USER, kLegacyKey, exists));
    if (exists && testsupport::kRealWindows && !testsupport::UnderWine())
        GTEST_SKIP() << "this user has an older file-sync client of its own; its key is left alone";
    const std::vector<std::pair<const wchar_t*, Common::RegistryValue>> values = {
        {L"OAuth Server URL", std::wstring(L"https://legacy.example")},
        {L"OAuth Token", Seal(R"({"refresh_token":"rt-prepared"})")},
        {L"ProxyIsInUse", uint32_t(1)},
        {L"ProxyAddress", std::wstring(L"legacy-proxy.example")},
        {L"ProxyPort", uint32_t(3128)},
    };
    for (const auto& [name, value] : values)
        ASSERT_FALSE(Common::WriteRegistryValueByPath(HKEY_CURRENT_USER, kLegacyKey, name, value, false));

    VexaInstaller::PrepareProgram();
    const auto settings = LegacyFiles::CreateSettings();
    LegacyFiles::SetSettingsMaker(nullptr);
    const LegacyFiles::RegistrationData data = settings->GetRegistrationData();
    EXPECT_EQ(data.address, L"https://legacy.example");
    EXPECT_EQ(data.refreshToken, "rt-prepared");
    EXPECT_EQ(data.clientId.size(), 36u);
    const Http::ProxyServer proxy = settings->GetHttpProxySettings();
    EXPECT_EQ(proxy.host, "legacy-proxy.example");
    EXPECT_EQ(proxy.port, 3128);
    EXPECT_FALSE(Common::DeleteRegistrySubkey(HKEY_CURRENT_USER, kLegacyKey));
}

}  // namespace
