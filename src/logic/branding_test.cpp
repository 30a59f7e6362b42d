/*
 * Checks how the installer logic gets its brand from injected data and how that brand reaches the
 * product settings. A hand-made payload is put into a test logic and run through the initialize
 * operation, which asks a registered client maker for the brand data and a registered branding
 * maker for the object the logic keeps. The fixture registers those makers before a test, records
 * what they are asked for and takes them away afterwards. The last tests run a second operation
 * that writes into a specification unit, so they initialize the logic and set its specification
 * first.
 */
#include "logic/branding.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "domain/specification.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/branding_operations.h"
#include "logic/injected_data.h"
#include "logic/installer_logic.h"
#include "net/proxy_settings.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"

namespace {

namespace Code = EnterpriseInstaller::BrandingErrorCode;

std::string EncodeBrand(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (unsigned char ch : bytes) {
        // Bits already written out are not cleared: they move up and the mask of 63 hides them. At
        // most four are pending before a byte is added, so no more than twelve matter at a time
        // and 32 bits are plenty.
        bits = bits << 8 | ch;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.push_back(alphabet[(bits >> count) & 63]);
        }
    }
    // Two or four bits are left unless the length is a multiple of three. They are filled up with
    // zeros on the right: for "42" the rest 0010 becomes 001000, index 8, which is I.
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
        // The files are ignored, so a test may pass null for them. The specification goes into the
        // local context, where the resolve tests need it before they execute their operation.
        LocalContext().specification = specification;
    }
    void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>) override {}
    void SetUpLocalContext() override {}
    void SetUpMstContext() override {}
    std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring&) override
    {
        // No test here expects an inspector to be made, so a request for one ends in an exception
        // instead of a null that could pass unnoticed.
        throw std::logic_error("no inspectors here");
    }
    void OnMstContextSetUp() override {}
    void OnLocalContextSetUp() override {}
    void UsePayload(const std::string& payload)
    {
        // Must happen before the operation is executed, because the address and the brand id come
        // from this data.
        SetInjectedData(std::make_shared<VexaInstaller::InjectedData>(payload));
    }
};

// Has no cancel object and no progress callback and confirms every question, so an operation runs
// straight through without a user.
class NoHandler : public EnterpriseInstaller::OperationHandler {
public:
    void SetStatusText(const wchar_t*) override {}
    EnterpriseInstaller::Cancellable* GetCancelObject() override { return nullptr; }
    EnterpriseInstaller::ProgressCallback* GetProgressCallback() override { return nullptr; }
    bool Confirm(int32_t) override { return true; }
};

// A brand as the client layer would give it, with what the logic asked for.
class TestBrandingApi : public EnterpriseInstaller::BrandingApi {
public:
    // The name is the one thing that differs between two brands of this class. Colour, logo and
    // help address are fixed, so that the tests can write out the expected values.
    explicit TestBrandingApi(std::wstring name) : name_(std::move(name)) {}
    std::wstring GetAgentName() const override { return name_; }
    uint32_t GetBrandColor() const override { return 0xFF171721; }
    std::vector<uint8_t> GetLogo() const override { return {0x89, 'P', 'N', 'G'}; }
    std::wstring GetHelpUrl() const override { return L"https://help.example.invalid/42"; }

private:
    std::wstring name_;
};

// A brand as the wizard's makers make it: what the client gave, or the
// neutral one.
class TestBranding : public VexaInstaller::Branding {
public:
    // Sets the flag against the member's default of false. The other constructor leaves the
    // default, and so Neutral() tells which of the two makers produced the object.
    TestBranding() : name_(Common::GetMessageText(Msg::kSuiteProductName)), neutral_(true) {}
    // Takes the values out of the client during construction and keeps no reference to it: the
    // client is owned by the maker's argument and is gone once the maker has returned.
    explicit TestBranding(const EnterpriseInstaller::BrandingApi& api)
        : name_(api.GetAgentName()),
          colors_({{"MainBrandColor", api.GetBrandColor()}}),
          help_(api.GetHelpUrl()),
          logo_(api.GetLogo())
    {
    }
    std::wstring GetProductName() const override { return name_; }
    // No image is decoded in these tests. The logo is compared as raw bytes through LogoBytes()
    // instead.
    Gdiplus::Image* GetLogo() const override { return nullptr; }
    Gdiplus::Image* GetLogoOverride() const override { return nullptr; }
    const VexaInstaller::ColorTable& GetColors() const override { return colors_; }
    std::wstring GetHelpUrl(const std::wstring& articleId) const override { return help_ + L"#" + articleId; }

    bool Neutral() const { return neutral_; }
    const std::vector<uint8_t>& LogoBytes() const { return logo_; }

private:
    std::wstring name_;
    VexaInstaller::ColorTable colors_;
    std::wstring help_;
    std::vector<uint8_t> logo_;
    bool neutral_ = false;
};

const TestBranding& Made(const std::shared_ptr<VexaInstaller::Branding>& branding)
{
    // Returned when the cast fails. EXPECT_NE marks the test as failed but does not stop it, so
    // the caller still needs a valid reference, and a static object outlives the call.
    static const TestBranding kNone;
    // The reference handed back points into the object owned by the caller's pointer, so it may be
    // used only while that pointer, or another owner, keeps the brand alive.
    const auto* made = dynamic_cast<const TestBranding*>(branding.get());
    EXPECT_NE(made, nullptr) << "not a brand of the test's makers";
    return made != nullptr ? *made : kNone;
}

// One request to the client maker. Of the proxy just the host is kept, which is enough to tell
// whether one was used.
struct MakerCall {
    std::string address;
    std::string caBundlePath;
    std::string proxyHost;
    std::string brandId;
};

// The client layer lies above the logic: these tests register a maker that
// serves brands from a table and records how it was asked.
class BrandingTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // The makers are registered outside the fixture but capture it by its pointer, so they
        // must not stay registered once the test is over.
        EnterpriseInstaller::SetBrandingApiMaker(
            [this](const std::string& address, const std::string& caBundlePath, const Http::ProxyServer& proxy,
                   const std::string& brandId) -> std::unique_ptr<EnterpriseInstaller::BrandingApi> {
                // Recorded before the id is looked at, so that a request ending in an error is
                // counted too.
                calls_.push_back({address, caBundlePath, proxy.host, brandId});
                // Id 42 is a good brand with a non-ASCII letter in its name, 43 has a name that
                // must be refused, and other ids fail as an unsuccessful request would.
                if (brandId == "42")
                    return std::make_unique<TestBrandingApi>(L"Acme Backup \u00e9");
                // The quote in this name would end a quoted command-line value, and the rest would
                // then read as a property of its own.
                if (brandId == "43")
                    return std::make_unique<TestBrandingApi>(L"Acme\" TARGETDIR=\"C:\\Evil");
                throw Common::Error(COMMON_LOCATION, Code::HttpStatus, L"not found");
            });
        VexaInstaller::SetBrandingMakers(
            [this] {
                ++neutralMade_;
                return std::make_shared<TestBranding>();
            },
            [this](std::unique_ptr<EnterpriseInstaller::BrandingApi> api) {
                // Counted as soon as the maker is entered, so a count of zero proves that a brand
                // was turned down before it got here.
                ++customMade_;
                return std::make_shared<TestBranding>(*api);
            });
    }
    void TearDown() override
    {
        // Empty functions unregister the makers, whose captured pointer is about to become
        // invalid.
        EnterpriseInstaller::SetBrandingApiMaker({});
        VexaInstaller::SetBrandingMakers({}, {});
    }

    static std::string Address() { return "https://cloud.example.test"; }

    // The logic after InitializeBrandingOperation ran on this payload.
    std::shared_ptr<TestLogic> Initialize(const std::string& payload)
    {
        // The logic is returned whether or not a brand was found; the tests read the outcome from
        // GetBranding().
        auto logic = std::make_shared<TestLogic>();
        logic->UsePayload(payload);
        VexaInstaller::InitializeBrandingOperation operation(logic);
        NoHandler handler;
        operation.Execute(handler);
        return logic;
    }

    std::string Payload(const std::string& address, const std::string& brand)
    {
        // The two parts are encoded separately. "~" is not in the alphabet of EncodeBrand, so it
        // can't occur inside a part and marks the border between them.
        return EncodeBrand(address) + "~" + EncodeBrand("brand_id=" + brand);
    }

    std::vector<MakerCall> calls_;
    int neutralMade_ = 0;
    int customMade_ = 0;
};

TEST_F(BrandingTest, InitializeUsesTheBrandOfTheInjectedData)
{
    auto logic = Initialize(Payload(Address(), "42"));
    // An ASSERT, since the lines below dereference the brand and would crash on null.
    ASSERT_NE(logic->GetBranding(), nullptr);
    EXPECT_EQ(logic->GetBranding()->GetProductName(), L"Acme Backup \u00e9");
    // The custom maker got the client itself.
    EXPECT_FALSE(Made(logic->GetBranding()).Neutral());
    EXPECT_EQ(VexaInstaller::GetColor(logic->GetBranding()->GetColors(), "MainBrandColor"), 0xFF171721u);
    EXPECT_EQ(logic->GetBranding()->GetHelpUrl(L"7"), L"https://help.example.invalid/42#7");
    EXPECT_EQ(Made(logic->GetBranding()).LogoBytes(), std::vector<uint8_t>({0x89, 'P', 'N', 'G'}));
    // The neutral maker must stay unused here: the neutral brand is a fallback and not something
    // prepared in advance.
    EXPECT_EQ(customMade_, 1);
    EXPECT_EQ(neutralMade_, 0);
    // One client, from the injected address and id, trusting the machine's
    // stores, without a proxy on a machine that sets none.
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].address, Address());
    EXPECT_EQ(calls_[0].caBundlePath, "");
    EXPECT_EQ(calls_[0].proxyHost, "");
    EXPECT_EQ(calls_[0].brandId, "42");
}

TEST_F(BrandingTest, NeutralBrandingWhenTheBrandCannotBeHad)
{
    // With maker set to false the case runs without a registered client maker.
    struct Case {
        const char* name;
        bool maker;
        std::string payload;
    };
    const Case cases[] = {
        {"no brand id", true, EncodeBrand(Address())},
        {"no injected data", true, ""},
        {"product name that reaches for the command line", true, Payload(Address(), "43")},
        {"the client fails", true, Payload(Address(), "99")},
        {"no client registered", false, Payload(Address(), "42")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        // Not undone inside the loop, so this case has to stay the last one: a case after it would
        // find no client maker either.
        if (!c.maker)
            EnterpriseInstaller::SetBrandingApiMaker({});
        auto logic = Initialize(c.payload);
        ASSERT_NE(logic->GetBranding(), nullptr);
        // The neutral TestBranding takes its name from the message catalogue, so this is the
        // catalogue's text for the suite.
        EXPECT_EQ(logic->GetBranding()->GetProductName(), L"Quillora");
        EXPECT_TRUE(Made(logic->GetBranding()).Neutral());
    }
    // The name is refused before any brand is made of it.
    EXPECT_EQ(customMade_, 0);
}

TEST_F(BrandingTest, WithoutBrandMakersTheLogicHasNoBrandAndSaysWhy)
{
    VexaInstaller::SetBrandingMakers({}, {});
    // One payload leads to the custom maker and the empty one to the neutral maker. Both are
    // unregistered, so neither way may end in a brand.
    const std::string payloads[] = {Payload(Address(), "42"), ""};
    for (const std::string& payload : payloads) {
        SCOPED_TRACE(payload);
        testsupport::ScopedMachine machine;
        testsupport::LogCapture capture(machine);
        auto logic = Initialize(payload);
        EXPECT_EQ(logic->GetBranding(), nullptr);
        EXPECT_NE(capture.Text().find("An internal error"), std::string::npos) << capture.Text();
    }
    // A maker that gives nothing is no brand either.
    VexaInstaller::SetBrandingMakers([] { return std::shared_ptr<VexaInstaller::Branding>(); },
                                     [](std::unique_ptr<EnterpriseInstaller::BrandingApi>) {
                                         return std::shared_ptr<VexaInstaller::Branding>();
                                     });
    // A null from a maker becomes an exception, so callers of the two create functions need not
    // test the result for null.
    EXPECT_THROW(VexaInstaller::CreateNeutralBranding(), Common::Error);
    EXPECT_THROW(VexaInstaller::CreateCustomBranding(std::make_unique<TestBrandingApi>(L"Acme")), Common::Error);
}

TEST_F(BrandingTest, CustomBrandingRefusesAnUnusableName)
{
    try {
        VexaInstaller::CreateCustomBranding(std::make_unique<TestBrandingApi>(L"Acme [INSTALLDIR]"));
        // Reached only when nothing was thrown; without it the test would pass although the name
        // had been accepted.
        ADD_FAILURE() << "an unusable name was taken";
    } catch (const Common::Error& error) {
        // The code is checked as well as the type, because other failures of the brand are
        // Common::Error too.
        EXPECT_EQ(error.GetCode(), Code::ProductNameUnusable);
        EXPECT_NE(Common::Error::FormatText(error).find(L"The product name of the brand cannot be used."),
                  std::wstring::npos)
            << testing::PrintToString(Common::Error::FormatText(error));
    }
    // A missing client is refused in the same way as a bad name, before the custom maker runs.
    EXPECT_THROW(VexaInstaller::CreateCustomBranding(nullptr), Common::Error);
    EXPECT_EQ(customMade_, 0);
}

TEST_F(BrandingTest, AProgramWithoutInjectedDataLogsNoError)
{
    // "~~" is not empty but holds separators alone, so it must count as no injected data, just
    // like the empty string.
    const std::pair<const char*, std::string> cases[] = {
        {"no block", ""}, {"a block of nothing usable", "~~"}};
    for (const auto& [name, payload] : cases) {
        SCOPED_TRACE(name);
        testsupport::ScopedMachine machine;
        // Lives outside the inner block, so the text can still be examined after the capture has
        // ended.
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
    // The returned logic is dropped, as only the log matters here. The payload has an address part
    // and no "~", hence no brand id.
    Initialize(EncodeBrand(Address()));
    EXPECT_NE(capture.Text().find("An internal error"), std::string::npos) << capture.Text();
    // Covers the three runs of this test: without a brand id the client maker is not even asked.
    EXPECT_TRUE(calls_.empty());
}

TEST(ProductName, OnlyPlainTextIsUsable)
{
    // The refused names are empty or blank, or hold quotes, brackets, braces, a line break or the
    // control character 0x85. Letters outside ASCII, digits, dots and parentheses are fine.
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
    // The limit is inclusive: 100 characters are accepted and 101 are not.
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
        // A value that no payload here contains, so a test can tell an id that was overwritten
        // from one that was left alone.
        product->SetProperty("settings.brandId", L"preset");
        specification->Add(product);
        logic.SetInstallationFiles(nullptr, specification);
        // The specification holds the same unit, so the caller sees through this pointer what the
        // operation writes.
        return product;
    }
};

TEST_F(ResolveBrandingTest, WritesTheBrandIntoTheProductSettings)
{
    auto logic = Initialize(Payload(Address(), "42"));
    // Added after Initialize, which needs no specification, but before the resolve operation,
    // which looks the unit up.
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
    auto logic = Initialize(EncodeBrand(Address()));
    auto product = AddProduct(*logic);
    VexaInstaller::ResolveBrandingOperation operation(logic);
    NoHandler handler;
    operation.Execute(handler);
    // The flag is set for the neutral brand as well, so it doesn't tell whether the brand is a
    // custom one.
    EXPECT_EQ(product->GetProperty("settings.whiteLabeling"), L"1");
    EXPECT_EQ(product->GetProperty("settings.productName"), L"Quillora");
    // Without an id in the injected data the earlier value is kept and not replaced by an empty
    // one.
    EXPECT_EQ(product->GetProperty("settings.brandId"), L"preset");
}

TEST_F(ResolveBrandingTest, WithoutAnyBrandTheSuiteNameIsWritten)
{
    VexaInstaller::SetBrandingMakers({}, {});
    auto logic = Initialize("");
    ASSERT_EQ(logic->GetBranding(), nullptr);
    auto product = AddProduct(*logic);
    VexaInstaller::ResolveBrandingOperation operation(logic);
    NoHandler handler;
    operation.Execute(handler);
    // The name does not depend on a brand object: with none in the logic the suite's own name is
    // written.
    EXPECT_EQ(product->GetProperty("settings.productName"), L"Quillora");
}

TEST_F(ResolveBrandingTest, MissingProductUnitFails)
{
    auto logic = Initialize("");
    // The specification is there but has no units, so it is the lookup of the product that fails
    // and not a null specification.
    logic->SetInstallationFiles(nullptr, std::make_shared<EnterpriseInstaller::MemorySpecification>());
    VexaInstaller::ResolveBrandingOperation operation(logic);
    NoHandler handler;
    EXPECT_THROW(operation.Execute(handler), Common::Error);
}

}  // namespace
