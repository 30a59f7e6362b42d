#include "logic/branding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "domain/specification.h"
#include "foundation/error.h"
#include "logic/branding_operations.h"
#include "logic/injected_data.h"
#include "logic/installer_logic.h"
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"
#include "net/http_error.h"
#include "net/proxy_settings.h"
#include "testpeers/http_peer.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"

namespace {

namespace Code = EnterpriseInstaller::BrandingErrorCode;
using testpeers::HttpPeer;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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

// The logic as the branding operations see it: injected data and a
// specification with the unit "product".
class TestLogic : public VexaInstaller::InstallerLogicBase {
public:
    void SetInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>,
                              std::shared_ptr<EnterpriseInstaller::Specification> specification) override
    {
        LocalContext().specification = specification;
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

class BrandingTest : public testsupport::MachineTest {
protected:
    static void SetUpTestSuite() { peer_ = new HttpPeer(); }
    static void TearDownTestSuite()
    {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(peer_->Started()) << peer_->Failure(); }

    void TrustPeerCa()
    {
        trusted_.emplace("ROOT", "peer-ca", ReadText(peer_->CaFile()));
        ASSERT_TRUE(trusted_->Added());
    }

    static std::string Address() { return peer_->HttpsUrl() + "/"; }

    // GETs the peer received for a brand so far.
    static int Requests(const std::string& brand)
    {
        auto factory = std::make_shared<Http::Curl::TransportFactory>(nullptr);
        auto transport = factory->CreateTransport(Http::Endpoint{peer_->HttpUrl(), 0}, Http::AuthorizationValue{});
        Http::Request request;
        request.path = "/count";
        request.query = {{"path", "/api/presentation/v1/branding-settings/" + brand}};
        const Http::TransportResult result = transport->Get(request);
        const std::string text(result.body.begin(), result.body.end());
        return std::stoi(text.substr(text.find(' ') + 1));
    }

    // The logic after InitializeBrandingOperation ran on this payload.
    std::shared_ptr<TestLogic> Initialize(const std::string& payload)
    {
        auto logic = std::make_shared<TestLogic>();
        logic->UsePayload(payload);
        VexaInstaller::InitializeBrandingOperation operation(logic);
        NoHandler handler;
        operation.Execute(handler);
        return logic;
    }

    std::string Payload(const std::string& address, const std::string& brand)
    {
        return Encode(address) + "~" + Encode("brand_id=" + brand);
    }

    static HttpPeer* peer_;
    std::optional<testsupport::ScopedStoreCertificate> trusted_;
};

HttpPeer* BrandingTest::peer_ = nullptr;

TEST_F(BrandingTest, ClientKeepsTheBrandsSettings)
{
    TrustPeerCa();
    auto api = EnterpriseInstaller::CreateBrandingApi(Address(), "", std::nullopt, "42");
    const EnterpriseInstaller::BrandingSettings& settings = api->GetSettings();
    EXPECT_EQ(settings.productName, L"Acme Backup \u00e9");
    EXPECT_EQ(settings.colorScheme, L"dark");
    EXPECT_EQ(settings.helpUrl, L"https://help.example.invalid/42");
    EXPECT_EQ(settings.logo, "\x89PNG test logo");
    // With the peer's own bundle instead of the stores.
    testsupport::ScopedMachine fresh;
    EXPECT_EQ(EnterpriseInstaller::CreateBrandingApi(Address(), peer_->CaFile(), std::nullopt, "42")
                  ->GetSettings()
                  .productName,
              L"Acme Backup \u00e9");
}

TEST_F(BrandingTest, ClientFailures)
{
    TrustPeerCa();
    struct Case {
        const char* name;
        std::string address;
        std::string brand;
        uint32_t code;
    };
    const Case cases[] = {
        {"unknown colour scheme", Address(), "44", Code::ColorSchemeNotFound},
        {"empty answer", Address(), "45", Code::EmptyResponse},
        {"server error", Address(), "46", Code::HttpStatus},
        {"no JSON", Address(), "47", Code::UnexpectedJson},
        {"JSON nested deeper than the reader goes", Address(), "48", Code::UnexpectedJson},
        {"unknown brand", Address(), "99", Code::HttpStatus},
        {"plain http is refused", peer_->HttpUrl() + "/", "42", Code::AddressNotHttps},
        {"wrong host", peer_->HttpsOtherUrl() + "/", "42", Http::kTransferErrorCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EnterpriseInstaller::CreateBrandingApi(c.address, "", std::nullopt, c.brand);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), c.code) << Common::ErrorToUtf8(error);
        }
    }
    EXPECT_EQ(Requests("47"), 1);
}

TEST_F(BrandingTest, ServerOutsideTheStoresIsNotTrusted)
{
    // The peer's CA is in no store and no bundle is given: the request must
    // fail instead of going on unverified.
    const int before = Requests("42");
    try {
        EnterpriseInstaller::CreateBrandingApi(Address(), "", std::nullopt, "42");
        ADD_FAILURE() << "an unverified server was used";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), Http::kTransferErrorCode);
    }
    EXPECT_EQ(Requests("42"), before);
}

TEST_F(BrandingTest, InitializeUsesTheBrandOfTheInjectedData)
{
    TrustPeerCa();
    const int before = Requests("42");
    auto logic = Initialize(Payload(Address(), "42"));
    ASSERT_NE(logic->GetBranding(), nullptr);
    EXPECT_EQ(logic->GetBranding()->GetProductName(), L"Acme Backup \u00e9");
    EXPECT_EQ(logic->GetBranding()->GetColorScheme(), L"dark");
    EXPECT_EQ(Requests("42"), before + 1);
}

TEST_F(BrandingTest, NeutralBrandingWhenTheBrandCannotBeHad)
{
    struct Case {
        const char* name;
        bool trust;
        std::string payload;
    };
    const Case cases[] = {
        {"no brand id", true, Encode(Address())},
        {"no injected data", true, ""},
        {"product name that reaches for the command line", true, Payload(Address(), "43")},
        {"server not trusted", false, Payload(Address(), "42")},
        {"brand not found", true, Payload(Address(), "99")},
        {"answer nested deeper than the reader goes", true, Payload(Address(), "48")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A real machine's store outlives the case's machine.
        trusted_.reset();
        testsupport::ScopedMachine machine;
        if (c.trust)
            TrustPeerCa();
        auto logic = Initialize(c.payload);
        ASSERT_NE(logic->GetBranding(), nullptr);
        EXPECT_EQ(logic->GetBranding()->GetProductName(), L"Quillora");
        EXPECT_EQ(logic->GetBranding()->GetLogo(), "");
    }
}

TEST_F(BrandingTest, AProgramWithoutInjectedDataLogsNoError)
{
    const std::pair<const char*, std::string> cases[] = {
        {"no block", ""}, {"a block of nothing usable", "~~"}};
    for (const auto& [name, payload] : cases) {
        SCOPED_TRACE(name);
        testsupport::ScopedMachine machine;
        std::string log;
        {
            testsupport::LogCapture capture(machine);
            auto logic = Initialize(payload);
            ASSERT_NE(logic->GetBranding(), nullptr);
            EXPECT_EQ(logic->GetBranding()->GetProductName(), L"Quillora");
            log = capture.Text();
        }
        EXPECT_NE(log.find("The program carries no injected data: the neutral branding is used."), std::string::npos)
            << log;
        EXPECT_EQ(log.find("internal error"), std::string::npos) << log;
        EXPECT_EQ(log.find("0x627530"), std::string::npos) << log;
    }
    // A block with an address but no brand still reports what is missing.
    testsupport::ScopedMachine machine;
    testsupport::LogCapture capture(machine);
    Initialize(Encode(Address()));
    EXPECT_NE(capture.Text().find("An internal error"), std::string::npos) << capture.Text();
}

TEST(ProductName, OnlyPlainTextIsUsable)
{
    struct Case {
        const wchar_t* name;
        bool usable;
    };
    const Case cases[] = {
        {L"Acme Backup", true},          {L"Acme Backup \u00e9 2.0 (EU)", true},
        {L"", false},                    {L"   ", false},
        {L"Acme\" TARGETDIR=\"C:\\", false}, {L"Acme [INSTALLDIR]", false},
        {L"Acme {x}", false},            {L"Acme\r\nX", false},
        {L"Acme\x85", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VexaInstaller::IsUsableProductName(c.name), c.usable) << testing::PrintToString(std::wstring(c.name));
    EXPECT_FALSE(VexaInstaller::IsUsableProductName(std::wstring(101, L'a')));
    EXPECT_TRUE(VexaInstaller::IsUsableProductName(std::wstring(100, L'a')));
}

class ResolveBrandingTest : public BrandingTest {
protected:
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> AddProduct(TestLogic& logic)
    {
        auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        auto product = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
        product->SetProperty("id", L"product");
        product->SetProperty("settings.brandId", L"preset");
        specification->Add(product);
        logic.SetInstallationFiles(nullptr, specification);
        return product;
    }
};

TEST_F(ResolveBrandingTest, WritesTheBrandIntoTheProductSettings)
{
    TrustPeerCa();
    auto logic = Initialize(Payload(Address(), "42"));
    auto product = AddProduct(*logic);
    VexaInstaller::ResolveBrandingOperation operation(logic);
    NoHandler handler;
    operation.Execute(handler);
    EXPECT_EQ(product->GetProperty("settings.whiteLabeling"), L"1");
    EXPECT_EQ(product->GetProperty("settings.productName"), L"Acme Backup \u00e9");
    EXPECT_EQ(product->GetProperty("settings.brandId"), L"42");
}

TEST_F(ResolveBrandingTest, NeutralBrandAndNoBrandId)
{
    auto logic = Initialize(Encode(Address()));
    auto product = AddProduct(*logic);
    VexaInstaller::ResolveBrandingOperation operation(logic);
    NoHandler handler;
    operation.Execute(handler);
    EXPECT_EQ(product->GetProperty("settings.whiteLabeling"), L"1");
    EXPECT_EQ(product->GetProperty("settings.productName"), L"Quillora");
    EXPECT_EQ(product->GetProperty("settings.brandId"), L"preset");
}

TEST_F(ResolveBrandingTest, MissingProductUnitFails)
{
    auto logic = Initialize("");
    logic->SetInstallationFiles(nullptr, std::make_shared<EnterpriseInstaller::MemorySpecification>());
    VexaInstaller::ResolveBrandingOperation operation(logic);
    NoHandler handler;
    EXPECT_THROW(operation.Execute(handler), Common::Error);
}

}  // namespace
