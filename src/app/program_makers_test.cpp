// What PrepareProgram puts into the lower layers' tables, used the way the
// program uses it: the branding initialisation gets its brand from the
// loopback management service through the registration layer's client, and
// the anti-tamper check gets that layer's client.
#include "program_makers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/anti_tamper_client.h"
#include "logic/branding.h"
#include "logic/branding_operations.h"
#include "logic/injected_data.h"
#include "logic/installer_logic.h"
#include "registration/anti_tamper_rest_client.h"
#include "system/registry.h"
#include "testpeers/http_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"

namespace {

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
    EXPECT_EQ(branding->GetProductName(), L"Acme Backup \u00e9");
    EXPECT_EQ(branding->GetBrandColor(), 0xFF171721u);
    EXPECT_EQ(branding->GetHelpUrl(), L"https://help.example.invalid/42");
    const std::string logo = "\x89PNG test logo";
    EXPECT_EQ(branding->GetLogo(), std::vector<uint8_t>(logo.begin(), logo.end()));

    // The anti-tamper check gets the registration layer's client.
    const std::unique_ptr<AntiTamperProtection::Client> client = AntiTamperProtection::CreateClient();
    EXPECT_NE(dynamic_cast<AntiTamperProtection::RestApiClient*>(client.get()), nullptr);
}

}  // namespace
