/*
 * Checks the typed Windows Installer wrapper against real test packages. Outside Windows the
 * product queries run on a simulated machine with two registered agent versions; on Windows
 * msiexec installs the first version and the same questions go to the real installer. The session,
 * summary and Binary table tests are built on both. Failures are caught with Thrown and compared
 * by error code, message and system cause. Two small subclasses of the raw layer replace a single
 * call to produce failures that the packages cannot.
 */
#include "packages/msi_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <msidefs.h>

#include "packages/error_codes.h"
#include "packages_test_util.h"
#include "testsupport/host_path.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/msi_control.h"
#endif

namespace {

using packagestest::Package;
using packagestest::SystemCause;
using packagestest::Thrown;
using packagestest::Wide;

// The upgrade code that both agent versions share, so asking for related products finds the two of
// them.
const std::wstring kUpgrade = L"{6B2E1F40-0A9D-4F7B-8C11-2D3E4F5A6B70}";
// The product code of agent_v1.msi, version 1.0.0.
const std::wstring kOld = L"{1D7C8A51-6E0B-4C3E-9E44-1A0B2C3D4E01}";
// The product code of agent_v2.msi; on Windows this one is not installed and serves as a missing
// product.
const std::wstring kNew = L"{1D7C8A51-6E0B-4C3E-9E44-1A0B2C3D4E02}";
// A well-formed code that no test installs. It gets past the format check and fails at the lookup,
// unlike the malformed codes used below.
const std::wstring kUnknown = L"{99999999-0000-4000-8000-000000000001}";

// Gives the form in which a Windows error appears as a system cause: ERROR_INVALID_PARAMETER, 87
// or 0x57, becomes 0x80070057. It holds for codes below 0x10000, which the ones used here are.
constexpr uint32_t Win32(uint32_t code)
{
    return 0x80070000u | code;
}

#ifndef _WIN32
// A machine with both versions of the test agent installed.
class WinApiTest : public testsupport::MachineTest {
protected:
    // The older version is registered first, and the enumeration test expects the products back in
    // that order.
    void SetUp() override
    {
        winsim::RegisterProductFromPackage(testsupport::HostPathW(Package("agent_v1.msi")));
        winsim::RegisterProductFromPackage(testsupport::HostPathW(Package("agent_v2.msi")));
        api_ = MsiApi::CreateWinApi();
    }
    std::shared_ptr<MsiApi::WinApi> api_;
};

TEST_F(WinApiTest, EnumeratesProductsAndRelatedProducts)
{
    std::vector<std::wstring> products;
    std::wstring code;
    // Ends on the false that marks the end of the list; a failure would throw and fail the test
    // instead of shortening the list.
    for (DWORD i = 0; api_->EnumProducts(i, code); ++i)
        products.push_back(code);
    EXPECT_EQ(products, (std::vector<std::wstring>{kOld, kNew}));
    std::vector<std::wstring> related;
    for (DWORD i = 0; api_->EnumRelatedProducts(kUpgrade, i, code); ++i)
        related.push_back(code);
    // Both products carry the same upgrade code, so the related list equals the full one, order
    // included.
    EXPECT_EQ(related, products);
    // A valid upgrade code without products is an empty list and not an error.
    EXPECT_FALSE(api_->EnumRelatedProducts(L"{0C0FFEE0-1111-4222-8333-944445555666}", 0, code));

    // The code is rejected as malformed, and the index 3 passed here has to turn up in the message
    // unchanged.
    const Common::Error error = Thrown([&] { api_->EnumRelatedProducts(L"not a guid", 3, code); });
    EXPECT_EQ(error.GetCode(), MsiApi::ErrorCode::EnumRelatedProducts);
    EXPECT_EQ(error.GetDescription(), L"Failed to enumerate related products of 'not a guid' on index '3'.");
    EXPECT_EQ(SystemCause(error), Win32(ERROR_INVALID_PARAMETER));
}

TEST_F(WinApiTest, ProductStatesFeaturesAndInformation)
{
    EXPECT_EQ(api_->GetProductState(kOld), INSTALLSTATE_DEFAULT);
    // Not being installed is an answer, so there is a state to compare and no exception.
    EXPECT_EQ(api_->GetProductState(kUnknown), INSTALLSTATE_UNKNOWN);
    const auto features = api_->GetFeatureStates(kNew);
    // Title is listed although it is absent: the map covers the product's features, not just the
    // installed ones.
    EXPECT_EQ(*features, (MsiApi::FeatureStates{
                             {L"Core", INSTALLSTATE_LOCAL}, {L"Title", INSTALLSTATE_ABSENT}, {L"Tools", INSTALLSTATE_LOCAL}}));
    EXPECT_EQ(api_->QueryFeatureState(kNew, L"Tools"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(api_->GetProductInfo(kOld, INSTALLPROPERTY_VERSIONSTRING), L"1.0.0");
    EXPECT_EQ(api_->GetProductInfo(kNew, INSTALLPROPERTY_PRODUCTNAME), L"Test Agent");
    // A known attribute without a value gives empty text. The UnknownAttribute case below shows
    // the difference from a name that does not exist.
    EXPECT_EQ(api_->GetProductInfo(kNew, L"HelpLink"), L"");

    struct Case {
        const char* name;
        std::wstring product;
        std::wstring attribute;
        uint32_t cause;
    };
    // Three ways to fail with one error code and one message pattern; the system cause alone tells
    // them apart.
    const Case cases[] = {
        {"UnknownProduct", kUnknown, INSTALLPROPERTY_VERSIONSTRING, Win32(ERROR_UNKNOWN_PRODUCT)},
        {"UnknownAttribute", kOld, L"NoSuchAttribute", Win32(ERROR_UNKNOWN_PROPERTY)},
        {"NotAGuid", L"x", INSTALLPROPERTY_VERSIONSTRING, Win32(ERROR_INVALID_PARAMETER)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::Error error = Thrown([&] { api_->GetProductInfo(c.product, c.attribute); });
        EXPECT_EQ(error.GetCode(), MsiApi::ErrorCode::GetProductInfo);
        EXPECT_EQ(error.GetDescription(), L"Failed to get property '" + c.attribute +
                                              L"' of the installed product with code '" + c.product +
                                              L"' from Windows Installer.");
        EXPECT_EQ(SystemCause(error), c.cause);
    }
    // The enumeration fails on its first call, hence index 0 in the message; no feature state has
    // been asked for yet.
    const Common::Error error = Thrown([&] { api_->GetFeatureStates(kUnknown); });
    EXPECT_EQ(error.GetCode(), MsiApi::ErrorCode::GetFeature);
    EXPECT_EQ(error.GetDescription(), L"Failed to get the feature with index '0' of the installed product with code '" +
                                          kUnknown + L"' from Windows Installer.");
    EXPECT_EQ(SystemCause(error), Win32(ERROR_UNKNOWN_PRODUCT));
}

TEST_F(WinApiTest, ComponentPathsOfAnyLength)
{
    std::wstring path;
    EXPECT_EQ(api_->GetComponentPath(kOld, L"{A1B2C3D4-0001-4000-8000-000000000001}", path), INSTALLSTATE_LOCAL);
    EXPECT_EQ(path, L"C:\\Program Files (x86)\\Test Maker\\Agent\\core.txt");
    // path still holds the core.txt path from the call before, so the next check proves that an
    // unknown component clears it.
    EXPECT_EQ(api_->GetComponentPath(kOld, L"{A1B2C3D4-0009-4000-8000-000000000009}", path), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(path, L"");

    // A key path longer than the first buffer of 261 characters still comes
    // with the component's state, not with "more data".
    auto product = *winsim::GetInstalledProduct(kOld);
    // The length is 3 + 300 + 9 = 312 characters, well over the first buffer, so the wrapper has
    // to call twice.
    const std::wstring deep = L"C:\\" + std::wstring(300, L'd') + L"\\core.txt";
    // INSTALLSTATE_SOURCE differs both from "more data" and from the LOCAL of the other component,
    // so a state taken from the wrong call would show.
    product.components.push_back({L"{A1B2C3D4-0005-4000-8000-000000000005}", INSTALLSTATE_SOURCE, deep});
    winsim::PutInstalledProduct(product);
    EXPECT_EQ(api_->GetComponentPath(kOld, L"{A1B2C3D4-0005-4000-8000-000000000005}", path), INSTALLSTATE_SOURCE);
    EXPECT_EQ(path, deep);
}

// Eight threads race to be the first caller of CreateWinApi, which creates the shared raw layer on
// first use.
TEST_F(WinApiTest, CreatedFromManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    // Counted atomically by the threads and checked once after they have all ended.
    std::atomic<int> found{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            auto api = MsiApi::CreateWinApi();
            std::wstring code;
            if (api->EnumProducts(0, code) && code == kOld)
                ++found;
        });
    }
    // The threads hold found by reference, so they must end before it goes out of scope; a
    // std::thread destroyed while joinable would also terminate the program.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(found.load(), 8);
}

#else
// The Windows build: the products are installed by the machine's own Windows
// Installer (Wine's msiexec in our runs) from the same wixl package, then
// asked through the wrapper.
class InstalledByMsiexec : public ::testing::Test {
protected:
    // The package as a path msiexec takes: the build's host paths are on
    // Wine's drive Z:.
    static std::wstring PackagePath(const std::string& name)
    {
        // For example, /build/agent_v1.msi becomes Z:\build\agent_v1.msi, while a path that
        // already starts with a drive letter just has its slashes turned.
        std::wstring path = testsupport::HostPathW(Package(name));
        for (auto& c : path)
            if (c == L'/')
                c = L'\\';
        // rfind with position 0 looks at the start of the string alone, so a backslash further on
        // does not count.
        return path.rfind(L"\\", 0) == 0 ? L"Z:" + path : path;
    }
    // Runs msiexec and waits for it. The result is its exit code, or the Windows error if the
    // process could not be started; in both cases 0 means success.
    static DWORD Msiexec(const std::wstring& arguments)
    {
        // A local, writable string, because CreateProcessW may modify the command line it is
        // given.
        std::wstring command = L"msiexec.exe " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process))
            return ::GetLastError();
        ::WaitForSingleObject(process.hProcess, INFINITE);
        // Starts as a failure, so an exit code that cannot be read does not look like success.
        DWORD code = 1;
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        return code;
    }
    // Installed once for the whole suite, since msiexec is slow and changes the machine. The /qn
    // switch suppresses the user interface, which would otherwise wait for someone to answer.
    static void SetUpTestSuite() { installResult_ = Msiexec(L"/i \"" + PackagePath("agent_v1.msi") + L"\" /qn"); }
    // Removes the product by its code. The result is ignored, so this does no harm when the
    // installation had failed.
    static void TearDownTestSuite() { Msiexec(L"/x " + kOld + L" /qn"); }
    void SetUp() override
    {
        // A machine where the package cannot be installed, for want of rights for example, skips
        // the tests instead of failing them.
        if (installResult_ != 0)
            GTEST_SKIP() << "msiexec could not install the test package here (" << installResult_ << ")";
    }
    // Static because SetUpTestSuite runs without a test object; each SetUp then reads it.
    static inline DWORD installResult_ = 0;
};

TEST_F(InstalledByMsiexec, AnswersThroughTheWrapper)
{
    const auto api = MsiApi::CreateWinApi();
    std::vector<std::wstring> related;
    std::wstring code;
    for (DWORD i = 0; api->EnumRelatedProducts(kUpgrade, i, code); ++i)
        related.push_back(code);
    // An exact match is possible here because the upgrade code belongs to the test packages, and
    // just the first version is installed.
    EXPECT_EQ(related, std::vector<std::wstring>{kOld});
    bool listed = false;
    // The machine may have other products, so the test looks for its own among them and does not
    // compare the whole list.
    for (DWORD i = 0; api->EnumProducts(i, code); ++i)
        listed = listed || code == kOld;
    EXPECT_TRUE(listed);
    EXPECT_EQ(api->GetProductState(kOld), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(api->GetProductState(kNew), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(api->QueryFeatureState(kOld, L"Core"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(api->QueryFeatureState(kOld, L"Tools"), INSTALLSTATE_LOCAL);
    // Windows Installer documents MsiEnumFeatures as listing the product's
    // published features; Wine's lists none for a product its msiexec
    // installed per machine, so the feature map is empty there.
    const MsiApi::FeatureStates expected{{L"Core", INSTALLSTATE_LOCAL}, {L"Tools", INSTALLSTATE_LOCAL}};
    if (!testsupport::UnderWine()) {
        EXPECT_EQ(*api->GetFeatureStates(kOld), expected);
    }
    EXPECT_EQ(api->GetProductInfo(kOld, INSTALLPROPERTY_VERSIONSTRING), L"1.0.0");
    EXPECT_EQ(api->GetProductInfo(kOld, INSTALLPROPERTY_PRODUCTNAME), L"Test Agent");
    // The cached package's path is chosen by Windows Installer, so the test can ask no more than
    // that there is one.
    EXPECT_FALSE(api->GetProductInfo(kOld, INSTALLPROPERTY_LOCALPACKAGE).empty());
    std::wstring path;
    EXPECT_EQ(api->GetComponentPath(kOld, L"{A1B2C3D4-0001-4000-8000-000000000001}", path), INSTALLSTATE_LOCAL);
    // The Program Files folder differs between machines; the tail of the path comes from the
    // package.
    EXPECT_NE(path.find(L"\\Test Maker\\Agent\\core.txt"), std::wstring::npos) << path;
    EXPECT_EQ(api->GetComponentPath(kOld, L"{A1B2C3D4-0009-4000-8000-000000000009}", path), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(Thrown([&] { api->GetProductInfo(kNew, INSTALLPROPERTY_VERSIONSTRING); }).GetCode(),
              MsiApi::ErrorCode::GetProductInfo);
}
#endif

// A session exists just inside a running installation, so these calls pass the handle 0 and check
// how each wrapper method reports that.
TEST(WinApiSession, CallsWithoutASessionFail)
{
    const auto api_ = MsiApi::CreateWinApi();
    // The mode query has no way to report an error, so an invalid session looks the same as a mode
    // that is off.
    EXPECT_FALSE(api_->GetMode(0, MSIRUNMODE_MAINTENANCE));
    // The database handle also comes back as 0 without an exception; the caller has to test it.
    EXPECT_EQ(api_->GetActiveDatabase(0), 0u);
    Common::Error error = Thrown([&] { api_->GetProperty(0, L"ProductCode"); });
    EXPECT_EQ(error.GetCode(), MsiApi::ErrorCode::GetProperty);
    EXPECT_EQ(error.GetDescription(), L"Failed to get property 'ProductCode'.");
    EXPECT_EQ(SystemCause(error), Win32(ERROR_INVALID_HANDLE));
    error = Thrown([&] { api_->SetProperty(0, L"MODE", L"secret"); });
    EXPECT_EQ(error.GetCode(), MsiApi::ErrorCode::SetProperty);
    EXPECT_EQ(error.GetDescription(), L"Failed to set property 'MODE' to 'secret'.");
    error = Thrown([&] { api_->SetFeatureState(0, L"Core", INSTALLSTATE_LOCAL); });
    // INSTALLSTATE_LOCAL has the value 3, and the message gives states as numbers.
    EXPECT_EQ(error.GetDescription(), L"Failed to set state of feature 'Core' to '3'.");
    // Left unset on purpose of no use here: both calls below throw before the values would be
    // read.
    INSTALLSTATE installed;
    INSTALLSTATE action;
    EXPECT_EQ(Thrown([&] { api_->GetFeatureState(0, L"Core", installed, action); }).GetCode(),
              MsiApi::ErrorCode::GetFeatureState);
    EXPECT_EQ(Thrown([&] { api_->GetComponentState(0, L"C", installed, action); }).GetCode(),
              MsiApi::ErrorCode::GetComponentState);
}

TEST(WinApiSummary, StringPropertiesByPathAndByHandle)
{
    const auto api_ = MsiApi::CreateWinApi();
    const std::wstring path = testsupport::HostPathW(Package("agent_v1.msi"));
    const MSIHANDLE summary = api_->GetSummaryInformation(path);
    EXPECT_EQ(api_->GetStringSummaryInfoProperty(summary, PID_SUBJECT), L"Test Agent package");
    EXPECT_EQ(api_->GetStringSummaryInfoProperty(summary, PID_TEMPLATE), L"Intel;1033");
    // The page count is property 14 and is stored as an integer, so the string getter refuses it
    // by type.
    const Common::Error error = Thrown([&] { api_->GetStringSummaryInfoProperty(summary, PID_PAGECOUNT); });
    EXPECT_EQ(error.GetCode(), MsiApi::ErrorCode::SummaryProperty);
    EXPECT_EQ(error.GetDescription(), L"Failed to get property '14' of the summary information from the package.");
    // Windows Installer answered the query without error, so the wrapper's refusal carries no
    // system cause.
    EXPECT_TRUE(error.GetCause().IsEmpty());
    // The wrapper returns plain handles, and closing them is left to the caller.
    MsiCloseHandle(summary);

    MSIHANDLE database = 0;
    ASSERT_EQ(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &database), static_cast<UINT>(ERROR_SUCCESS));
    // The overload for an open database; it has to give the same kind of summary handle as the one
    // that takes a path.
    const MSIHANDLE fromHandle = api_->GetSummaryInformation(database);
    EXPECT_EQ(api_->GetStringSummaryInfoProperty(fromHandle, PID_AUTHOR), L"Test Maker");
    MsiCloseHandle(fromHandle);
    MsiCloseHandle(database);

    const Common::Error missing = Thrown([&] { api_->GetSummaryInformation(L"C:\\missing.msi"); });
    EXPECT_EQ(missing.GetCode(), MsiApi::ErrorCode::PathSummary);
    EXPECT_EQ(missing.GetDescription(), L"Failed to get the summary information from package 'C:\\missing.msi'.");
    // The handle number was not given out by any call in this test. The different code shows which
    // of the two overloads failed.
    EXPECT_EQ(Thrown([&] { api_->GetSummaryInformation(MSIHANDLE(4242)); }).GetCode(),
              MsiApi::ErrorCode::PackageSummary);
}

// Gives each test its own writable copy of the package, opened as a database, so that loading
// streams does not change the shared test data.
class BinaryTable : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        std::filesystem::copy_file(Package("agent_v1.msi"), dir_.File("agent.msi"));
        ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(dir_.File("agent.msi")).c_str(), MSIDBOPEN_DIRECT, &database_),
                  static_cast<UINT>(ERROR_SUCCESS));
    }
    // Runs before dir_ is destroyed, so the database file is closed by the time the directory
    // goes.
    void TearDown() override { MsiCloseHandle(database_); }

    testsupport::TempDir dir_;
    // A test may close this handle and put a new one here; TearDown closes whichever is current.
    MSIHANDLE database_ = 0;
    std::shared_ptr<MsiApi::WinApi> api_ = MsiApi::CreateWinApi();
};

TEST_F(BinaryTable, ExtractsAStreamWholly)
{
    const std::string target = dir_.File("logo.bin");
    api_->ExtractDataFromBinaryTableToFile(database_, L"Logo", testsupport::HostPathW(target));
    const std::string bytes = packagestest::FileBytes(target);
    // Both reads fill the buffer, so the copy has to survive a third read of 0 bytes without
    // adding anything or failing.
    EXPECT_EQ(bytes.size(), 8192u);  // an exact multiple of the 4096-byte reads
    EXPECT_EQ(bytes, packagestest::FileBytes(std::string(MSI_TESTDATA) + "/logo.bin"));
}

TEST_F(BinaryTable, AFailedExtractLeavesNoFileAndKeepsAnEarlierOne)
{
    const std::string fresh = dir_.File("fresh.bin");
    // The second and third names would break the query or match other rows if they were pasted
    // into its text. As a parameter they are plain names that no row has, so all three end in "no
    // more items" and not in a syntax error.
    for (const wchar_t* name : {L"Missing", L"it's", L"x' OR '1'='1"}) {
        const Common::Error error =
            Thrown([&] { api_->ExtractDataFromBinaryTableToFile(database_, name, testsupport::HostPathW(fresh)); });
        EXPECT_EQ(error.GetCode(), MsiApi::ErrorCode::ExtractStream) << std::wstring(name);
        EXPECT_EQ(SystemCause(error), Win32(ERROR_NO_MORE_ITEMS));
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }
    // A file already at the target has to survive a failed extraction, with its content unchanged.
    const std::string earlier = dir_.File("earlier.bin");
    {
        std::ofstream out(earlier);
        out << "keep me";
    }
    EXPECT_EQ(Thrown([&] { api_->ExtractDataFromBinaryTableToFile(database_, L"Missing", testsupport::HostPathW(earlier)); })
                  .GetDescription(),
              L"Failed to extract stream 'Missing' to file '" + testsupport::HostPathW(earlier) + L"'.");
    EXPECT_EQ(packagestest::FileBytes(earlier), "keep me");
    // Looks through the whole directory, because the partial file's name contains a process id and
    // a counter and cannot be stated here.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

TEST_F(BinaryTable, LoadedStreamsReadBackAfterCommit)
{
    const std::string source = dir_.File("source.bin");
    // Not a multiple of 4096: extraction takes reads of 4096, 4096 and 1808 bytes and ends on the
    // short one. This complements the 8192-byte logo.
    const std::string content(10000, 'q');
    {
        std::ofstream out(source, std::ios::binary);
        out << content;
    }
    // Both kinds of quote in one name, to show that the insert and the select pass it as data.
    const std::wstring name = L"O'Brien \"data\"";
    api_->LoadFileToBinaryTable(database_, testsupport::HostPathW(source), name);
    // LoadFileToBinaryTable does not commit, so the test does, before closing the handle.
    ASSERT_EQ(MsiDatabaseCommit(database_), static_cast<UINT>(ERROR_SUCCESS));
    MsiCloseHandle(database_);
    // Opened afresh, so the row is read from the saved file and not from the state of the handle
    // that wrote it.
    ASSERT_EQ(MsiOpenDatabaseW(testsupport::HostPathW(dir_.File("agent.msi")).c_str(), MSIDBOPEN_READONLY, &database_),
              static_cast<UINT>(ERROR_SUCCESS));
    api_->ExtractDataFromBinaryTableToFile(database_, name, testsupport::HostPathW(dir_.File("back.bin")));
    EXPECT_EQ(packagestest::FileBytes(dir_.File("back.bin")), content);

    const Common::Error error =
        Thrown([&] { api_->LoadFileToBinaryTable(database_, testsupport::HostPathW(dir_.File("none.bin")), L"Other"); });
    EXPECT_EQ(error.GetCode(), MsiApi::ErrorCode::LoadFile);
    // The message names the source file and the table, but not the row name "Other".
    EXPECT_EQ(error.GetDescription(), L"Failed to load file '" + testsupport::HostPathW(dir_.File("none.bin")) +
                                          L"' into table 'Binary'.");
}

// A raw layer whose enumeration fails in a way the machine cannot be made to.
class FailingEnumeration : public MsiApi::RawWinApiImpl {
public:
    // Neither success nor the end of the list, so the typed layer has to throw. The inherited
    // calls still reach msi.dll.
    UINT EnumProducts(DWORD, std::wstring&) override { return ERROR_BAD_CONFIGURATION; }
};

TEST(WinApi, AnEnumerationFailureIsAnError)
{
    // Built directly and not through CreateWinApi, which would supply the real raw layer.
    MsiApi::WinApiImpl api(std::make_shared<FailingEnumeration>());
    std::wstring code;
    // The index plays no part in the failure; 7 is there to be found again in the message.
    const Common::Error error = Thrown([&] { api.EnumProducts(7, code); });
    EXPECT_EQ(error.GetCode(), MsiApi::ErrorCode::EnumProducts);
    EXPECT_EQ(error.GetDescription(), L"Failed to enumerate products on index '7'.");
    EXPECT_EQ(SystemCause(error), Win32(ERROR_BAD_CONFIGURATION));
}

}  // namespace

namespace {

// A raw layer whose second stream read fails, as a damaged package would.
class FailingStream : public MsiApi::RawWinApiImpl {
public:
    // The first read goes through to the real call, so a chunk is already in the partial file when
    // the second one fails.
    UINT RecordReadStream(MSIHANDLE record, UINT field, std::vector<char>& buffer, DWORD& read) override
    {
        if (++reads_ == 2)
            return ERROR_FUNCTION_FAILED;
        return RawWinApiImpl::RecordReadStream(record, field, buffer, read);
    }

private:
    // Counts over the object's whole life: just the second read fails, so a test needs a fresh
    // object for each extraction that is to break.
    int reads_ = 0;
};

TEST_F(BinaryTable, AStreamFailingHalfwayLeavesNoPartialFile)
{
    MsiApi::WinApiImpl api(std::make_shared<FailingStream>());
    const std::string target = dir_.File("logo.bin");
    // By the time of the failure 4096 of the 8192 bytes have been written, so there is a partial
    // file to clean up, unlike with a missing row.
    const Common::Error error = Thrown([&] { api.ExtractDataFromBinaryTableToFile(database_, L"Logo", testsupport::HostPathW(target)); });
    EXPECT_EQ(error.GetCode(), MsiApi::ErrorCode::ExtractStream);
    EXPECT_EQ(SystemCause(error), Win32(ERROR_FUNCTION_FAILED));
    EXPECT_FALSE(std::filesystem::exists(target));
    // An absent target is not enough: the partial file lies beside it under another name and must
    // be gone as well.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

// The stream is written beside the target and takes its name only when
// complete: a read failing half-way leaves an earlier complete file there
// as it was, and leaves no part of the new one anywhere.
TEST_F(BinaryTable, AStreamFailingHalfwayKeepsAnEarlierFile)
{
    const std::string target = dir_.File("logo.bin");
    // Makes the earlier file with the normal wrapper, which shows that the row and the target work
    // before the failing one is tried.
    api_->ExtractDataFromBinaryTableToFile(database_, L"Logo", testsupport::HostPathW(target));
    const std::string earlier = packagestest::FileBytes(target);
    // Asserted because the rest depends on it: the stream must be longer than one chunk for a
    // second read to happen at all.
    ASSERT_EQ(earlier.size(), 8192u);

    MsiApi::WinApiImpl api(std::make_shared<FailingStream>());
    const Common::Error error =
        Thrown([&] { api.ExtractDataFromBinaryTableToFile(database_, L"Logo", testsupport::HostPathW(target)); });
    EXPECT_EQ(error.GetCode(), MsiApi::ErrorCode::ExtractStream);
    EXPECT_EQ(SystemCause(error), Win32(ERROR_FUNCTION_FAILED));
    // Compares the whole content, so a target that was cut short or partly overwritten would fail
    // here.
    EXPECT_EQ(packagestest::FileBytes(target), earlier);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

}  // namespace
