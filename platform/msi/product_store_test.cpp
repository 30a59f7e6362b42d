/*
 * Checks that the ordinary Msi* calls give the right answers about installed products on a
 * simulated machine. Records go in through winsim, either built by hand or read from a package,
 * and come back out through enumeration, state, property and component path queries. Both sides
 * meet in the machine's product store, a text file that one test overwrites to provoke errors.
 * ProductStore fills that store anew before its tests, while PackageRegistration leaves it to each
 * test to register packages first.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <msiquery.h>

#include "testsupport/host_path.h"
#include "msi/msi_test_util.h"
#include "testsupport/machine_fixture.h"
#include "win32/file_paths.h"
#include "winsim/msi_control.h"

namespace {

using msitest::Package;
using msitest::Wide;
using msitest::kOk;
// The test packages carry this upgrade code as well as kOld and kNew as their product codes, so a
// change here must be matched in agent_v1.msi and agent_v2.msi.
const std::wstring kUpgrade = L"{6B2E1F40-0A9D-4F7B-8C11-2D3E4F5A6B70}";
const std::wstring kOld = L"{1D7C8A51-6E0B-4C3E-9E44-1A0B2C3D4E01}";
const std::wstring kNew = L"{1D7C8A51-6E0B-4C3E-9E44-1A0B2C3D4E02}";
// Starts with 0A and so sorts ahead of kOld, which the expected enumeration order depends on.
const std::wstring kOther = L"{0A000000-0000-4000-8000-000000000001}";
const std::wstring kForeign = L"{0B000000-0000-4000-8000-000000000001}";

// A machine with two versions of one product, an unrelated product and a
// product installed for another user.
class ProductStore : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        winsim::InstalledProduct old;
        old.productCode = kOld;
        old.upgradeCode = kUpgrade;
        old.version = L"1.2.3";
        old.language = L"1033";
        old.name = L"Test Agent";
        old.localPackage = L"C:\\Windows\\Installer\\1.msi";
        old.properties = {{L"Publisher", L"Test Maker"}, {L"InstallLocation", L"C:\\Agent\\"}};
        // Each entry is name, parent, state. The three different states let the feature queries
        // tell local, absent and source apart, and the two children of Core give the parent
        // listing something to show.
        old.features = {{L"Core", L"", INSTALLSTATE_LOCAL}, {L"Tools", L"Core", INSTALLSTATE_ABSENT},
                        {L"Remote", L"Core", INSTALLSTATE_SOURCE}};
        old.components = {{L"{A1B2C3D4-0001-4000-8000-000000000001}", INSTALLSTATE_LOCAL,
                           L"C:\\Program Files (x86)\\Test Maker\\Agent\\core.txt"}};
        winsim::PutInstalledProduct(old);
        // Copied after the features, component and upgrade code are filled in, so both versions
        // share them and differ in code and version alone.
        winsim::InstalledProduct newer = old;
        // Enumeration returns the code as it was stored, which is why the expected lists contain
        // Lower(kNew) and not kNew.
        newer.productCode = Lower(kNew);  // codes match in either case
        newer.version = L"2.0.0";
        winsim::PutInstalledProduct(newer);
        // Has no upgrade code, so it appears among all products but not among the related ones.
        winsim::InstalledProduct other;
        other.productCode = kOther;
        other.name = L"Other";
        winsim::PutInstalledProduct(other);
        winsim::InstalledProduct foreign;
        foreign.productCode = kForeign;
        foreign.upgradeCode = kUpgrade;
        // This state is what marks the product as another user's: enumeration skips it and
        // property queries call it unknown, though its record still counts in InstalledProducts().
        foreign.state = INSTALLSTATE_ABSENT;
        winsim::PutInstalledProduct(foreign);
    }

    // Takes the text by value, so the shared constants stay as they are.
    static std::wstring Lower(std::wstring text)
    {
        for (auto& c : text)
            c = static_cast<wchar_t>(std::towlower(c));
        return text;
    }

    // Reads a property in two calls, first with no buffer to learn the length, then with one that
    // fits. The status of the last call made goes to result if the caller wants it; when sizing
    // fails, the returned text is empty, so a test must look at result to tell that from an empty
    // property.
    static std::wstring Info(const std::wstring& product, const wchar_t* attribute, UINT* result = nullptr)
    {
        DWORD size = 0;
        UINT status = MsiGetProductInfoW(product.c_str(), attribute, nullptr, &size);
        if (status == kOk) {
            std::wstring value(size + 1, L'\0');
            // The length comes back without the terminator but must go in with it: "1.2.3" reports
            // 5 and needs a size of 6.
            ++size;
            status = MsiGetProductInfoW(product.c_str(), attribute, value.data(), &size);
            // The second call has set size back to the bare length, so this drops the terminator
            // that would make comparisons fail.
            value.resize(size);
            if (result != nullptr)
                *result = status;
            return value;
        }
        if (result != nullptr)
            *result = status;
        return std::wstring();
    }
};

TEST_F(ProductStore, EnumeratesProductsAndRelatedProducts)
{
    std::vector<std::wstring> products;
    // A code in braces has 38 characters, plus the terminator.
    wchar_t code[39];
    DWORD index = 0;
    UINT result;
    // The index starts at 0 and rises by one per call; the status that ends the loop is kept so
    // that a real error is not mistaken for the end of the list.
    while ((result = MsiEnumProductsW(index++, code)) == kOk)
        products.push_back(code);
    EXPECT_EQ(result, static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    // Sorted by code; another user's product is not listed.
    EXPECT_EQ(products, (std::vector<std::wstring>{kOther, kOld, Lower(kNew)}));

    std::vector<std::wstring> related;
    index = 0;
    // The upgrade code is passed in lower case to show that it too matches in either case.
    // kForeign shares this code and must still stay out of the list.
    while ((result = MsiEnumRelatedProductsW(Lower(kUpgrade).c_str(), 0, index++, code)) == kOk)
        related.push_back(code);
    EXPECT_EQ(result, static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(related, (std::vector<std::wstring>{kOld, Lower(kNew)}));

    // A malformed code, a nonzero reserved argument and a missing buffer are each refused as bad
    // parameters, not reported as an empty list.
    EXPECT_EQ(MsiEnumRelatedProductsW(L"not a guid", 0, 0, code), static_cast<UINT>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsiEnumRelatedProductsW(kUpgrade.c_str(), 1, 0, code), static_cast<UINT>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsiEnumProductsW(0, nullptr), static_cast<UINT>(ERROR_INVALID_PARAMETER));
}

TEST_F(ProductStore, AnswersProductAndFeatureStates)
{
    struct Case {
        const char* name;
        std::wstring product;
        const wchar_t* feature;
        INSTALLSTATE productState;
        INSTALLSTATE featureState;
    };
    // The last case is kOld without its braces, so the braces are a required part of a code.
    // kForeign separates the two queries: the product is known to be absent, but its feature is
    // unknown.
    const Case cases[] = {
        {"InstalledLocal", kOld, L"Core", INSTALLSTATE_DEFAULT, INSTALLSTATE_LOCAL},
        {"InstalledAbsentFeature", kOld, L"Tools", INSTALLSTATE_DEFAULT, INSTALLSTATE_ABSENT},
        {"FromSource", kOld, L"Remote", INSTALLSTATE_DEFAULT, INSTALLSTATE_SOURCE},
        {"FeatureNamesMatchCase", kOld, L"core", INSTALLSTATE_DEFAULT, INSTALLSTATE_UNKNOWN},
        {"LowerCaseCode", Lower(kOld), L"Core", INSTALLSTATE_DEFAULT, INSTALLSTATE_LOCAL},
        {"AnotherUser", kForeign, L"Core", INSTALLSTATE_ABSENT, INSTALLSTATE_UNKNOWN},
        {"Unknown", L"{99999999-0000-4000-8000-000000000001}", L"Core", INSTALLSTATE_UNKNOWN, INSTALLSTATE_UNKNOWN},
        {"NotAGuid", L"1D7C8A51-6E0B-4C3E-9E44-1A0B2C3D4E01", L"Core", INSTALLSTATE_INVALIDARG,
         INSTALLSTATE_INVALIDARG},
    };
    for (const auto& c : cases) {
        // Lasts until the end of the loop body, so a failure names the case it belongs to.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MsiQueryProductStateW(c.product.c_str()), c.productState);
        EXPECT_EQ(MsiQueryFeatureStateW(c.product.c_str(), c.feature), c.featureState);
    }
}

TEST_F(ProductStore, EnumeratesFeaturesWithTheirParents)
{
    std::vector<std::pair<std::wstring, std::wstring>> features;
    wchar_t feature[39];
    wchar_t parent[39];
    DWORD index = 0;
    UINT result;
    while ((result = MsiEnumFeaturesW(kOld.c_str(), index++, feature, parent)) == kOk)
        features.emplace_back(feature, parent);
    EXPECT_EQ(result, static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    // Features come in the order of the record, not sorted: by name, Remote would precede Tools. A
    // top feature has an empty parent.
    EXPECT_EQ(features, (std::vector<std::pair<std::wstring, std::wstring>>{
                            {L"Core", L""}, {L"Tools", L"Core"}, {L"Remote", L"Core"}}));
    EXPECT_EQ(MsiEnumFeaturesW(L"{99999999-0000-4000-8000-000000000001}", 0, feature, parent),
              static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));
    // The parent buffer is optional.
    EXPECT_EQ(MsiEnumFeaturesW(kOld.c_str(), 0, feature, nullptr), kOk);
}

TEST_F(ProductStore, ProductInfoFollowsTheBufferProtocol)
{
    UINT result = 0;
    EXPECT_EQ(Info(kOld, INSTALLPROPERTY_VERSIONSTRING, &result), L"1.2.3");
    // The numeric version packs major, minor and build into 8, 8 and 16 bits: 1.2.3 becomes
    // 0x01020003, or 16908291.
    EXPECT_EQ(Info(kOld, INSTALLPROPERTY_VERSION), std::to_wstring(1 << 24 | 2 << 16 | 3));
    EXPECT_EQ(Info(kOld, INSTALLPROPERTY_LOCALPACKAGE), L"C:\\Windows\\Installer\\1.msi");
    EXPECT_EQ(Info(kOld, INSTALLPROPERTY_PUBLISHER), L"Test Maker");
    EXPECT_EQ(Info(kOld, INSTALLPROPERTY_LANGUAGE), L"1033");
    EXPECT_EQ(Info(kOld, INSTALLPROPERTY_PRODUCTNAME), L"Test Agent");
    // A known property that the record lacks is an empty success, whereas a name the store does
    // not know is an error.
    EXPECT_EQ(Info(kOld, L"HelpLink", &result), L"");
    EXPECT_EQ(result, kOk);
    Info(kOld, L"NoSuchAttribute", &result);
    EXPECT_EQ(result, static_cast<UINT>(ERROR_UNKNOWN_PROPERTY));
    Info(L"{99999999-0000-4000-8000-000000000001}", INSTALLPROPERTY_VERSIONSTRING, &result);
    EXPECT_EQ(result, static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));
    Info(kForeign, INSTALLPROPERTY_VERSIONSTRING, &result);
    EXPECT_EQ(result, static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));

    // A buffer one character short gets what fits and the length needed.
    wchar_t small[5];
    // "1.2.3" needs 6 characters with its terminator, so 5 is the largest size that still fails.
    DWORD size = 5;
    EXPECT_EQ(MsiGetProductInfoW(kOld.c_str(), INSTALLPROPERTY_VERSIONSTRING, small, &size),
              static_cast<UINT>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 5u);
    // Even with no room at all, the call must report the length needed.
    size = 0;
    EXPECT_EQ(MsiGetProductInfoW(kOld.c_str(), INSTALLPROPERTY_VERSIONSTRING, small, &size),
              static_cast<UINT>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 5u);
    // A buffer without a size is refused, since its capacity would be unknown.
    EXPECT_EQ(MsiGetProductInfoW(kOld.c_str(), INSTALLPROPERTY_VERSIONSTRING, small, nullptr),
              static_cast<UINT>(ERROR_INVALID_PARAMETER));
}

TEST_F(ProductStore, ComponentPathsAndTheirBufferProtocol)
{
    const wchar_t* component = L"{A1B2C3D4-0001-4000-8000-000000000001}";
    const std::wstring expected = L"C:\\Program Files (x86)\\Test Maker\\Agent\\core.txt";
    wchar_t path[MAX_PATH + 1];
    DWORD size = MAX_PATH + 1;
    EXPECT_EQ(MsiGetComponentPathW(kOld.c_str(), component, path, &size), INSTALLSTATE_LOCAL);
    EXPECT_EQ(std::wstring(path), expected);
    EXPECT_EQ(size, expected.size());
    wchar_t small[8];
    // The path has 48 characters, so 8 is too few; the full length still comes back for a second
    // try.
    size = 8;
    EXPECT_EQ(MsiGetComponentPathW(kOld.c_str(), component, small, &size), INSTALLSTATE_MOREDATA);
    EXPECT_EQ(size, expected.size());
    // With neither buffer nor size, the call answers the state alone.
    EXPECT_EQ(MsiGetComponentPathW(kOld.c_str(), component, nullptr, nullptr), INSTALLSTATE_LOCAL);
    // Earlier calls left the path length in size, so the capacity has to be set again.
    size = MAX_PATH + 1;
    EXPECT_EQ(MsiGetComponentPathW(kOld.c_str(), L"{A1B2C3D4-0009-4000-8000-000000000009}", path, &size),
              INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiGetComponentPathW(kOld.c_str(), L"bad", path, &size), INSTALLSTATE_INVALIDARG);
}

TEST_F(ProductStore, RecordsReplaceAndRemoveProducts)
{
    // Looks the record up in the other case, changes it and puts it back. The change reaches the
    // Msi* calls through the put, which replaces the record with the same code.
    auto product = winsim::GetInstalledProduct(Lower(kOld));
    ASSERT_TRUE(product.has_value());
    product->version = L"1.2.4";
    winsim::PutInstalledProduct(*product);
    EXPECT_EQ(Info(kOld, INSTALLPROPERTY_VERSIONSTRING), L"1.2.4");
    // Still four, so the put added no duplicate; the count includes kForeign, which
    // MsiEnumProductsW leaves out.
    EXPECT_EQ(winsim::InstalledProducts().size(), 4u);
    EXPECT_TRUE(winsim::RemoveInstalledProduct(kOld));
    // Removing a product that is already gone reports false and does not throw.
    EXPECT_FALSE(winsim::RemoveInstalledProduct(kOld));
    EXPECT_EQ(MsiQueryProductStateW(kOld.c_str()), INSTALLSTATE_UNKNOWN);
    winsim::ClearInstalledProducts();
    wchar_t code[39];
    EXPECT_EQ(MsiEnumProductsW(0, code), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    winsim::InstalledProduct bad;
    bad.productCode = L"not a guid";
    EXPECT_THROW(winsim::PutInstalledProduct(bad), std::invalid_argument);
}

TEST_F(ProductStore, ADamagedStoreIsABadConfigurationNotACrash)
{
    {
        // The inner scope closes the file, so the bad line is written out before the queries read
        // it. Truncating discards the records from SetUp.
        std::ofstream out(machine_.Path("msi/products.txt"), std::ios::trunc);
        out << "product\tonly three\tfields\n";
    }
    wchar_t code[39];
    // Each call reports the damage in its own return type: an error code here, an install state
    // from the state query.
    EXPECT_EQ(MsiEnumProductsW(0, code), static_cast<UINT>(ERROR_BAD_CONFIGURATION));
    EXPECT_EQ(MsiQueryProductStateW(kOld.c_str()), INSTALLSTATE_BADCONFIG);
    DWORD size = 0;
    EXPECT_EQ(MsiGetProductInfoW(kOld.c_str(), INSTALLPROPERTY_VERSIONSTRING, nullptr, &size),
              static_cast<UINT>(ERROR_BAD_CONFIGURATION));
}

// Adds no records of its own, so the tests see what registering a package writes.
class PackageRegistration : public testsupport::MachineTest {};

TEST_F(PackageRegistration, RecordsAWixlPackageAsInstalled)
{
    const auto product = winsim::RegisterProductFromPackage(testsupport::HostPathW(Package("agent_v2.msi")));
    EXPECT_EQ(product.productCode, kNew);
    EXPECT_EQ(MsiQueryProductStateW(kNew.c_str()), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(MsiQueryFeatureStateW(kNew.c_str(), L"Core"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(MsiQueryFeatureStateW(kNew.c_str(), L"Tools"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(MsiQueryFeatureStateW(kNew.c_str(), L"Title"), INSTALLSTATE_ABSENT);  // level 2
    wchar_t code[39];
    ASSERT_EQ(MsiEnumRelatedProductsW(kUpgrade.c_str(), 0, 0, code), kOk);
    EXPECT_EQ(std::wstring(code), kNew);

    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    EXPECT_EQ(MsiGetComponentPathW(kNew.c_str(), L"{A1B2C3D4-0002-4000-8000-000000000002}", path, &size),
              INSTALLSTATE_LOCAL);
    EXPECT_EQ(std::wstring(path), L"C:\\Program Files (x86)\\Test Maker\\Agent\\tools\\tools.txt");
    // The previous call replaced the capacity with the length of the path it found.
    size = MAX_PATH;
    // The component of the absent feature was not installed.
    EXPECT_EQ(MsiGetComponentPathW(kNew.c_str(), L"{A1B2C3D4-0003-4000-8000-000000000003}", path, &size),
              INSTALLSTATE_UNKNOWN);

    // The cached package is a real copy on the machine.
    DWORD length = MAX_PATH;
    ASSERT_EQ(MsiGetProductInfoW(kNew.c_str(), INSTALLPROPERTY_LOCALPACKAGE, path, &length), kOk);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the cached file's name is left open.
    EXPECT_EQ(std::wstring(path).rfind(L"C:\\Windows\\Installer\\", 0), 0u);
    msitest::Handle cached;
    EXPECT_EQ(MsiOpenDatabaseW(path, MSIDBOPEN_READONLY, cached.Out()), kOk);
    length = MAX_PATH;
    ASSERT_EQ(MsiGetProductInfoW(kNew.c_str(), INSTALLPROPERTY_VERSIONSTRING, path, &length), kOk);
    EXPECT_EQ(std::wstring(path), L"2.0.0");
    length = MAX_PATH;
    ASSERT_EQ(MsiGetProductInfoW(kNew.c_str(), INSTALLPROPERTY_PACKAGENAME, path, &length), kOk);
    EXPECT_EQ(std::wstring(path), L"agent_v2.msi");

    EXPECT_THROW(winsim::RegisterProductFromPackage(L"C:\\missing.msi"), std::runtime_error);
}

TEST_F(PackageRegistration, TwoVersionsSideBySide)
{
    winsim::RegisterProductFromPackage(testsupport::HostPathW(Package("agent_v1.msi")));
    // The second argument is the install level. Title has level 2, so it is installed here but was
    // absent when the test above used the default.
    winsim::RegisterProductFromPackage(testsupport::HostPathW(Package("agent_v2.msi")), 2);
    EXPECT_EQ(MsiQueryFeatureStateW(kNew.c_str(), L"Title"), INSTALLSTATE_LOCAL);
    std::vector<std::wstring> related;
    wchar_t code[39];
    // Here any failure ends the loop, and the comparison below catches a list cut short.
    for (DWORD i = 0; MsiEnumRelatedProductsW(kUpgrade.c_str(), 0, i, code) == kOk; ++i)
        related.push_back(code);
    EXPECT_EQ(related, (std::vector<std::wstring>{kOld, kNew}));
}

}  // namespace
