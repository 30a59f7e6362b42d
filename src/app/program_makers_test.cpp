// What PrepareProgram puts into the lower layers' tables, used the way the
// program uses it: the branding initialisation gets its brand from the
// loopback management service through the registration layer's client, the
// anti-tamper check gets that layer's client, and the logic reads the current
// user's older file-sync client.
#include "program_makers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <dpapi.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "domain/anti_tamper_client.h"
#include "logic/branding.h"
#include "logic/branding_operations.h"
#include "logic/injected_data.h"
#include "logic/installer_logic.h"
#include "logic/legacy_files.h"
#include "registration/anti_tamper_rest_client.h"
#include "system/registry.h"
#include "system/registry_tools.h"
#include "testpeers/http_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "wizard/branding.h"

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

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The injected block's form: URL-safe base64 fields without padding.
std::string Encode(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (unsigned char ch : bytes) {
        bits = bits << 8 | ch;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.push_back(alphabet[(bits >> count) & 63]);
        }
    }
    if (count > 0)
        out.push_back(alphabet[(bits << (6 - count)) & 63]);
    return out;
}

// The logic as the branding initialisation sees it: its injected data.
class TestLogic : public VexaInstaller::InstallerLogicBase {
public:
    void SetInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>,
                              std::shared_ptr<EnterpriseInstaller::Specification>) override
    {
    }
    void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>) override {}
    void SetUpLocalContext() override {}
    void SetUpMstContext() override {}
    std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring&) override
    {
        throw std::logic_error("no inspectors here");
    }
    void OnMstContextSetUp() override {}
    void OnLocalContextSetUp() override {}
    void UsePayload(const std::string& payload)
    {
        SetInjectedData(std::make_shared<VexaInstaller::InjectedData>(payload));
    }
};

class NoHandler : public EnterpriseInstaller::OperationHandler {
public:
    void SetStatusText(const wchar_t*) override {}
    EnterpriseInstaller::Cancellable* GetCancelObject() override { return nullptr; }
    EnterpriseInstaller::ProgressCallback* GetProgressCallback() override { return nullptr; }
    bool Confirm(int32_t) override { return true; }
};

TEST(PreparedProgram, BrandingInitialisationFetchesTheBrand)
{
    testpeers::HttpPeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Failure();
    testsupport::ScopedMachine machine;
    // The cloud service's port points at the peer, whose CA the machine trusts.
    const Windows::Registry registry{HKEY_LOCAL_MACHINE, 2};
    constexpr wchar_t kDebugKey[] = L"SOFTWARE\\Varonel\\Installer\\Debug";
    ASSERT_TRUE(registry.SetString(kDebugKey, L"CloudServicePort", std::to_wstring(peer.HttpsPort()), REG_SZ));
    testsupport::ScopedStoreCertificate trusted("ROOT", "peer-ca", ReadText(peer.CaFile()));
    ASSERT_TRUE(trusted.Added());

    VexaInstaller::PrepareProgram();
    auto logic = std::make_shared<TestLogic>();
    logic->UsePayload(Encode("https://localhost") + "~" + Encode("brand_id=42"));
    NoHandler handler;
    VexaInstaller::InitializeBrandingOperation(logic).Execute(handler);
    bool notFound = false;
    registry.DeleteValue(kDebugKey, L"CloudServicePort", notFound);

    const std::shared_ptr<VexaInstaller::Branding> branding = logic->GetBranding();
    ASSERT_NE(branding, nullptr);
    // The wizard's custom brand, of the brand's name, colour and help address;
    // the brand's logo bytes are no PNG, so it has none.
    EXPECT_NE(dynamic_cast<VexaInstaller::CustomBranding*>(branding.get()), nullptr);
    EXPECT_EQ(branding->GetProductName(), L"Acme Backup \u00e9");
    EXPECT_EQ(VexaInstaller::GetColor(branding->GetColors(), "MainBrandColor"), 0xFF171721u);
    EXPECT_EQ(branding->GetHelpUrl(L"33504"), L"https://help.example.invalid/42");
    EXPECT_EQ(branding->GetLogo(), nullptr);

    // The anti-tamper check gets the registration layer's client.
    const std::unique_ptr<AntiTamperProtection::Client> client = AntiTamperProtection::CreateClient();
    EXPECT_NE(dynamic_cast<AntiTamperProtection::RestApiClient*>(client.get()), nullptr);
}

}  // namespace
