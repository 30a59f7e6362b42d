/*
 * Checks the machine model against a simulated Windows Installer. The fixture fills the store with
 * installed and merely registered products, and its tests read them through the machine, a cache
 * in front of it, or the filters. Several tests change the store between two reads: an unchanged
 * answer shows that a value was kept, a changed or failing one that it was asked for again. The
 * tests outside the fixture need a store that is empty or damaged, an API that fails midway, or no
 * store at all.
 */
#include "domain/machine.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>

#include "foundation/installer_error_codes.h"
#include "machine_test_util.h"
#include "packages/error_codes.h"

namespace {

using domain_test::ThrownCode;
using EnterpriseInstaller::System::CachedMachine;
using EnterpriseInstaller::System::EmptyMachine;
using EnterpriseInstaller::System::MachineImpl;
using EnterpriseInstaller::System::MachinePtr;
using EnterpriseInstaller::System::ProductIterator;
using EnterpriseInstaller::System::ProductPtr;
using namespace machine_test;

// Uses the iterator up, so give it a fresh one. The order is kept because the tests compare it.
std::vector<std::wstring> Codes(ProductIterator& products)
{
    std::vector<std::wstring> codes;
    for (; products.IsValid(); products.Next())
        codes.push_back(products.Value()->GetProductCode());
    return codes;
}

// Keeps the pointers instead of the codes. Comparing two such lists tells whether they hold the
// same objects, not just equal products.
std::vector<ProductPtr> Products(ProductIterator& products)
{
    std::vector<ProductPtr> all;
    for (; products.IsValid(); products.Next())
        all.push_back(products.Value());
    return all;
}

// Writes a record with a state of the caller's choice. It carries the agent's upgrade code, so
// that nothing but its state can keep it out of the agent's related products.
winsim::InstalledProduct Recorded(const std::wstring& code, INSTALLSTATE state)
{
    winsim::InstalledProduct product;
    product.productCode = code;
    product.upgradeCode = kAgentUpgradeCode;
    product.version = L"1.5.0";
    product.language = L"1033";
    product.name = L"Quillora Agent";
    product.state = state;
    // Run from source, for the case of a feature that is present but not installed.
    product.features = {{L"Agent", L"", INSTALLSTATE_SOURCE}};
    return product;
}

const std::wstring kAdvertised = L"{5A1E0C3B-BBBB-4E61-9B0A-000000000001}";
const std::wstring kOtherUser = L"{5A1E0C3B-BBBB-4E61-9B0A-000000000002}";

// Two versions of the agent, a product it restricts, and two agents that are
// registered but not installed for this machine.
class MachineModel : public testsupport::MachineTest {
protected:
    // Five records in all. The installed list should give three of them, and the agent's upgrade
    // code, which four of them share, should give two.
    void SetUp() override
    {
        Install("client_v1");
        Install("client_v2");
        Install("restricted");
        winsim::PutInstalledProduct(Recorded(kAdvertised, INSTALLSTATE_ADVERTISED));
        winsim::PutInstalledProduct(Recorded(kOtherUser, INSTALLSTATE_ABSENT));
        machine_ = EnterpriseInstaller::System::CreateMachine();
    }
    // Not cached, so it answers from the store as it is at the moment of the call.
    MachinePtr machine_;
};

TEST_F(MachineModel, EnumeratesOnlyProductsInstalledHere)
{
    // The Windows Installer's order: by product code.
    EXPECT_EQ(Codes(*machine_->GetInstalledProducts(nullptr)),
              (std::vector<std::wstring>{kRestricted, kAgentV1, kAgentV2}));
    // The restricted product has another upgrade code, and the two registered agents drop out by
    // their state.
    EXPECT_EQ(Codes(*machine_->GetRelatedProducts(kAgentUpgradeCode, nullptr)),
              (std::vector<std::wstring>{kAgentV1, kAgentV2}));
    // An unknown upgrade code is no error: the iterator is simply at its end from the start.
    EXPECT_FALSE(machine_->GetRelatedProducts(L"{0D15EA5E-0000-4D5E-8F60-000000000002}", nullptr)->IsValid());

    struct Case {
        const char* name;
        std::wstring code;
        bool installed;
    };
    const Case cases[] = {
        {"Installed", kAgentV1, true},
        {"Advertised", kAdvertised, false},
        {"AnotherUsers", kOtherUser, false},
        {"Unknown", L"{5A1E0C3B-CCCC-4E61-9B0A-000000000001}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(machine_->IsInstalled(c.code), c.installed);
        // A product object is given for any code; reading it is what may fail.
        EXPECT_NE(machine_->GetProduct(c.code), nullptr);
    }
    // Being advertised keeps a product out of the lists, but its properties can still be read by
    // code.
    EXPECT_EQ(machine_->GetProduct(kAdvertised)->GetVersion().GetText(), "1.5.0");
    // The loop above got an object for the same code, so the error belongs to reading the name.
    EXPECT_EQ(ThrownCode([&] { machine_->GetProduct(kOtherUser)->GetName(); }), MsiApi::ErrorCode::GetProductInfo);
}

TEST_F(MachineModel, ProductPropertiesAndFeatures)
{
    std::unique_ptr<EnterpriseInstaller::System::Product> product = machine_->GetProduct(kAgentV2);
    EXPECT_EQ(product->GetProductCode(), kAgentV2);
    EXPECT_EQ(product->GetName(), L"Quillora Agent");
    EXPECT_EQ(product->GetLanguage(), L"1033");
    // Three parts compare equal to four with a zero at the end, while the text keeps the form in
    // which it was recorded.
    EXPECT_EQ(product->GetVersion().Compare(Common::Version(2, 0, 0, 0)), 0);
    EXPECT_EQ(product->GetVersion().GetText(), "2.0.0");
    EXPECT_EQ(product->GetFlags(), 1u);
    // The check stops at the folder and leaves the file name open.
    EXPECT_NE(product->GetLocalPackage().find(L"C:\\Windows\\Installer\\"), std::wstring::npos);

    struct Case {
        const wchar_t* feature;
        bool has;
        bool installed;
    };
    // The third row separates the two questions: the feature is known to the product, yet it is
    // not installed.
    const Case cases[] = {
        {L"Agent", true, true},
        {L"TrayMonitor", true, true},
        {L"AgentForSql", true, false},  // level 2: left out by the installation
        {L"agent", false, false},       // names are exact
        {L"Legacy", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.feature);
        EXPECT_EQ(product->HasFeature(c.feature), c.has);
        EXPECT_EQ(product->IsFeatureInstalled(c.feature), c.installed);
    }
    // Run from source counts as present but not installed.
    const auto advertised = machine_->GetProduct(kAdvertised);
    EXPECT_TRUE(advertised->HasFeature(L"Agent"));
    EXPECT_FALSE(advertised->IsFeatureInstalled(L"Agent"));
}

TEST_F(MachineModel, AProductReadsEachPropertyOnce)
{
    const auto product = machine_->GetProduct(kAgentV1);
    EXPECT_EQ(product->GetName(), L"Quillora Agent");
    // Asking for one feature loads the states of the whole product, which is what the second
    // question after the removal relies on.
    EXPECT_TRUE(product->IsFeatureInstalled(L"AgentCore"));
    // From here on a property read for this code fails, so an answer that still comes must have
    // been kept by the object.
    ASSERT_TRUE(winsim::RemoveInstalledProduct(kAgentV1));
    // What was read stays; what was not is asked now, and fails.
    EXPECT_EQ(product->GetName(), L"Quillora Agent");
    EXPECT_TRUE(product->IsFeatureInstalled(L"AgentCore"));
    // The version was not read before the removal, so this is its first read.
    EXPECT_EQ(ThrownCode([&] { product->GetVersion(); }), MsiApi::ErrorCode::GetProductInfo);
}

TEST_F(MachineModel, CachedMachineEnumeratesOnceAndSharesItsProducts)
{
    CachedMachine cached(machine_);
    const auto first = Products(*cached.GetRelatedProducts(kAgentUpgradeCode, nullptr));
    ASSERT_EQ(first.size(), 2u);
    // Installed after the list was cached: a new enumeration would now give three agents instead
    // of two.
    Install("client_v3");
    // The cache is never refreshed, and the product objects are shared.
    const auto again = Products(*cached.GetRelatedProducts(kAgentUpgradeCode, nullptr));
    // Compares pointers, so equal products in new objects would not pass.
    EXPECT_EQ(again, first);
    // An upgrade code in other letter case is another entry, enumerated anew.
    std::wstring lower = kAgentUpgradeCode;
    for (auto& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    // The Windows Installer finds the same products whatever the letter case, but the cache
    // compares the exact text. The new entry therefore sees client_v3, which the first one lacks.
    EXPECT_EQ(Codes(*cached.GetRelatedProducts(lower, nullptr)), (std::vector<std::wstring>{kAgentV1, kAgentV2, kAgentV3}));

    // A filter narrows the cached list without enumerating again.
    const auto v1Only = std::make_shared<EnterpriseInstaller::System::ProductVersionFilter>(Common::Version(1, 0, 0, 0),
                                                                                          Common::Version(1, 9, 0, 0));
    EXPECT_EQ(Codes(*cached.GetRelatedProducts(kAgentUpgradeCode, v1Only)), (std::vector<std::wstring>{kAgentV1}));
    // The first request for installed products comes with a filter on purpose. The four products
    // found below show that the cache took the full list and not the filtered one.
    EXPECT_EQ(Codes(*cached.GetInstalledProducts(v1Only)), (std::vector<std::wstring>{kAgentV1}));
    const auto installed = Products(*cached.GetInstalledProducts(nullptr));
    // The restricted product and three agents; the two registered agents are not among them.
    EXPECT_EQ(installed.size(), 4u);
    EXPECT_EQ(Products(*cached.GetInstalledProducts(nullptr)), installed);
    // Not cached: asked each time.
    ASSERT_TRUE(winsim::RemoveInstalledProduct(kAgentV1));
    // The cached lists still hold this product, while this question goes through to the inner
    // machine.
    EXPECT_FALSE(cached.IsInstalled(kAgentV1));
}

TEST(CachedMachineEmpty, AnEmptyUpgradeCodeIsCachedButNoInstalledProductsAreAskedAgain)
{
    testsupport::ScopedMachine machine;
    CachedMachine cached(EnterpriseInstaller::System::CreateMachine());
    EXPECT_FALSE(cached.GetRelatedProducts(kAgentUpgradeCode, nullptr)->IsValid());
    EXPECT_FALSE(cached.GetInstalledProducts(nullptr)->IsValid());
    Install("client_v2");
    // Still empty although client_v2 is there: the empty list was stored under its upgrade code
    // and counts as an answer.
    EXPECT_FALSE(cached.GetRelatedProducts(kAgentUpgradeCode, nullptr)->IsValid());
    // The installed list has no such entry, so an empty one is fetched again and the new product
    // appears.
    EXPECT_EQ(Codes(*cached.GetInstalledProducts(nullptr)), (std::vector<std::wstring>{kAgentV2}));

    std::wstring text;
    // The constructor itself refuses a null machine, before any question can reach it.
    EXPECT_EQ(ThrownCode([] { CachedMachine none(nullptr); }, &text), EnterpriseInstaller::ErrorCode::Internal);
    EXPECT_EQ(text, L"An internal error.");
}

TEST(EmptyMachineModel, KnowsNothing)
{
    EmptyMachine machine;
    // A null pointer here, where MachineImpl would give an object that fails on reading.
    EXPECT_EQ(machine.GetProduct(kAgentV2), nullptr);
    EXPECT_FALSE(machine.IsInstalled(kAgentV2));
    const auto related = machine.GetRelatedProducts(kAgentUpgradeCode, nullptr);
    const auto installed = machine.GetInstalledProducts(nullptr);
    EXPECT_FALSE(related->IsValid());
    EXPECT_FALSE(installed->IsValid());
    // An iterator without products reports the misuse as an error instead of handing out a null
    // product.
    EXPECT_EQ(ThrownCode([&] { installed->Value(); }), InstSupp::kIteratorMisuseCode);
    EXPECT_EQ(ThrownCode([&] { related->Next(); }), InstSupp::kIteratorMisuseCode);
}

TEST_F(MachineModel, ProductFilters)
{
    // Shared pointers, because the filters take the product in that form.
    const auto v1 = ProductPtr(machine_->GetProduct(kAgentV1));
    const auto v2 = ProductPtr(machine_->GetProduct(kAgentV2));
    auto version = [](const char* text) { return std::make_shared<Common::Version>(std::string(text)); };
    // Builds the filter for one upgrade row. A null bound leaves that side open. A bound is
    // exclusive unless its attribute bit is set, 0x100 for the minimum and 0x200 for the maximum:
    // with a maximum of 2.0.0, version 2.0.0 is refused at 0 and accepted at 0x200.
    auto row = [](std::shared_ptr<Common::Version> min, std::shared_ptr<Common::Version> max, uint32_t attributes) {
        EnterpriseInstaller::Msi::MajorUpgrade upgrade;
        upgrade.UpgradeCode = kAgentUpgradeCode;
        upgrade.VersionMin = std::move(min);
        upgrade.VersionMax = std::move(max);
        upgrade.Attributes = attributes;
        return std::make_shared<EnterpriseInstaller::System::UpgradedProductFilter>(upgrade);
    };
    using VersionFilter = EnterpriseInstaller::System::ProductVersionFilter;
    struct Case {
        const char* name;
        std::shared_ptr<EnterpriseInstaller::System::ProductFilter> filter;
        bool acceptsV1;
        bool acceptsV2;
    };
    // AgentForSql is accepted for both products although client_v2 was installed without it, as
    // the filter asks whether the feature exists and not whether it is installed.
    const Case cases[] = {
        {"VersionExactly", std::make_shared<VersionFilter>(Common::Version("2.0.0"), Common::Version("2.0.0")), false, true},
        {"VersionEndsIncluded", std::make_shared<VersionFilter>(Common::Version("1.0.0"), Common::Version("2.0.0")), true, true},
        {"VersionOutside", std::make_shared<VersionFilter>(Common::Version("2.0.1"), Common::Version("9.0")), false, false},
        {"UpgradeNoBounds", row(nullptr, nullptr, 0), true, true},
        {"UpgradeBelowExclusiveMax", row(nullptr, version("2.0.0"), 0), true, false},
        {"UpgradeInclusiveMax", row(nullptr, version("2.0.0"), 0x200), true, true},
        {"UpgradeInclusiveMin", row(version("2.0.0"), nullptr, 0x100), false, true},
        {"Feature", std::make_shared<EnterpriseInstaller::System::FeatureProductFilter>(L"AgentForSql"), true, true},
        {"FeatureMissing", std::make_shared<EnterpriseInstaller::System::FeatureProductFilter>(L"Legacy"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.filter->Accept(v1), c.acceptsV1);
        EXPECT_EQ(c.filter->Accept(v2), c.acceptsV2);
    }
}

// A broken product store: the enumeration fails instead of answering "none".
TEST(MachineEnumerationFailure, IsReportedAndNothingIsCached)
{
    testsupport::ScopedMachine machine;
    Install("client_v2");
    DamageProductStore(machine);
    CachedMachine cached(EnterpriseInstaller::System::CreateMachine());
    std::wstring text;
    // The first step is made while the iterator is built, so the error comes from the request
    // itself and not from a later Next.
    EXPECT_EQ(ThrownCode([&] { cached.GetInstalledProducts(nullptr); }, &text), MsiApi::ErrorCode::EnumProducts);
    EXPECT_EQ(text, L"Failed to enumerate products on index '0'.");
    EXPECT_EQ(ThrownCode([&] { cached.GetRelatedProducts(kAgentUpgradeCode, nullptr); }, &text),
              MsiApi::ErrorCode::EnumRelatedProducts);
    EXPECT_EQ(text, L"Failed to enumerate related products of '" + kAgentUpgradeCode + L"' on index '0'.");

    // Once the store is sound again the same machine answers in full.
    std::filesystem::remove(machine.Path("msi/products.txt"));
    // The records went with the removed file, so the products have to be installed anew.
    Install("client_v1");
    Install("client_v2");
    // Asked of the same cached machine that failed above. Had either failure left an empty entry
    // for the upgrade code, the second list would stay empty.
    EXPECT_EQ(Codes(*cached.GetInstalledProducts(nullptr)), (std::vector<std::wstring>{kAgentV1, kAgentV2}));
    EXPECT_EQ(Codes(*cached.GetRelatedProducts(kAgentUpgradeCode, nullptr)),
              (std::vector<std::wstring>{kAgentV1, kAgentV2}));
}

// The Windows Installer fails after the first product: the caller learns it,
// and never takes the first product for the whole list.
class FailingAfterFirst : public MsiApi::RawWinApiImpl {
public:
    // Index 0 is answered normally. Any later one gives an error code other than
    // ERROR_NO_MORE_ITEMS, which would be the ordinary end of the list.
    UINT EnumProducts(DWORD index, std::wstring& product) override
    {
        return index == 0 ? RawWinApiImpl::EnumProducts(index, product) : ERROR_BAD_CONFIGURATION;
    }
};

TEST(MachineEnumerationFailure, MidwayIsReportedToo)
{
    testsupport::ScopedMachine machine;
    Install("client_v1");
    Install("client_v2");
    // The failing layer sits below WinApiImpl, so the path from a raw error code to the thrown
    // error is tested as well.
    const auto api = std::make_shared<MsiApi::WinApiImpl>(std::make_shared<FailingAfterFirst>());
    // The machine is a temporary and gone after this line; the iterator goes on working because it
    // holds the API itself.
    const auto products = std::make_shared<MachineImpl>(api)->GetInstalledProducts(nullptr);
    ASSERT_TRUE(products->IsValid());
    EXPECT_EQ(products->Value()->GetProductCode(), kAgentV1);
    std::wstring text;
    EXPECT_EQ(ThrownCode([&] { products->Next(); }, &text), MsiApi::ErrorCode::EnumProducts);
    EXPECT_EQ(text, L"Failed to enumerate products on index '1'.");
    // The failed step also ends the iterator, so a caller that catches the error cannot go on with
    // the first product as if it were current.
    EXPECT_FALSE(products->IsValid());

    CachedMachine cached(std::make_shared<MachineImpl>(api));
    // The cache meets the failure at index 1 while it drains the list. It passes the error on and
    // drops the product already collected.
    EXPECT_EQ(ThrownCode([&] { cached.GetInstalledProducts(nullptr); }), MsiApi::ErrorCode::EnumProducts);
}

}  // namespace
