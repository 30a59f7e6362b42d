/*
 * Covers the proxy settings in two layers. The first tests call HttpProxySettings directly on
 * small specifications and check how addresses are split, refused and written back. The later ones
 * run the two operations: a table drives the search through fake registry entries, a fake older
 * client and environment variables, and a last test checks that the transform operation leaves the
 * local specification alone. The tests keep a pointer to the unit they put into a specification,
 * so they see changes made through the settings or an operation directly in it.
 */
#include "logic/http_proxy_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "foundation/installer_error_codes.h"
#include "logic/error_codes.h"
#include "logic/legacy_files.h"
#include "logic_test_util.h"
#include "settings_test_util.h"
#include "testsupport/environment.h"
#include "testsupport/registry_fixture.h"

namespace {

using logic_test::MakeSpecification;
using logic_test::MakeUnit;
using VexaInstaller::HttpProxySettings;

// Each unit starts with the login "user" and the password "s3cret". A case that still shows "user"
// afterwards proves that its credentials were not touched.
EnterpriseInstaller::SpecificationUnitPtr ProxyUnit(const std::wstring& mode, const std::wstring& address,
                                                    const std::wstring& use = L"")
{
    return MakeUnit(L"httpProxy", {{"settings.mode", mode},
                                   {"settings.address", address},
                                   {"settings.login", L"user"},
                                   {"settings.password", L"s3cret"},
                                   {"settings.useForInternalCommunications", use}});
}

// The older client's proxy as a test sets it; none means "not in use".
class LegacyProxy : public LegacyFiles::Settings {
public:
    explicit LegacyProxy(std::optional<Http::ProxyServer> proxy) : proxy_(std::move(proxy)) {}
    LegacyFiles::RegistrationData GetRegistrationData() override
    {
        // The proxy search does not ask for this; a call would surface as an error instead of
        // passing with made-up data.
        throw Common::Error(COMMON_LOCATION, 0x2F4000E);
    }
    Http::ProxyServer GetHttpProxySettings() override
    {
        // Throwing is how the search learns that this source has no proxy; it logs the error and
        // goes on to the system settings.
        if (!proxy_)
            throw Common::Error(COMMON_LOCATION, 0x2F40006, L"Failed to obtain the http proxy settings from the legacy Pellidor agent.");
        return *proxy_;
    }

private:
    std::optional<Http::ProxyServer> proxy_;
};

struct GetProxyCase {
    const char* name;
    std::wstring address;
    std::string host;
    uint16_t port;
};

// Where the address names no port, the expected 80 is the default of a fresh ProxyServer, not
// something that was parsed. In "proxy.example: 8080/" the blank is skipped and the digits end at
// the slash. The unclosed bracket shows the fallback: the colon before 3128 is not taken as a
// separator, so the port stays 80.
const GetProxyCase kGetProxyCases[] = {
    {"HostAndPort", L"proxy.example:3128", "proxy.example", 3128},
    {"SchemeStaysInHost", L"http://proxy.example:8080", "http://proxy.example", 8080},
    {"BareHost", L"proxy.example", "proxy.example", 80},
    {"SchemeWithoutPort", L"http://proxy.example", "http://proxy.example", 80},
    {"LeadingBlanksAndTrailingText", L"proxy.example: 8080/", "proxy.example", 8080},
    {"HighestPort", L"p:65535", "p", 65535},
    {"EmptyHostFromSetProxy", L":80", "", 80},
    // An IPv6 literal keeps its brackets; its own colons are no separator.
    {"Ipv6LiteralAndPort", L"[::1]:3128", "[::1]", 3128},
    {"Ipv6LiteralWithoutPort", L"[fe80::1:2]", "[fe80::1:2]", 80},
    {"SchemeAndIpv6Literal", L"http://[::1]:8080", "http://[::1]", 8080},
    {"UnclosedBracketIsAllHost", L"[::1:3128", "[::1:3128", 80},
};

TEST(HttpProxySettings, GetProxySplitsTheAddress)
{
    for (const auto& c : kGetProxyCases) {
        SCOPED_TRACE(c.name);
        HttpProxySettings settings(MakeSpecification({ProxyUnit(L"custom", c.address)}));
        const Http::ProxyServer proxy = settings.GetProxy();
        EXPECT_EQ(proxy.host, c.host);
        EXPECT_EQ(proxy.port, c.port);
        EXPECT_EQ(proxy.login, "user");
        EXPECT_EQ(proxy.password, "s3cret");
    }
}

// A port outside 1-65535 is refused: cut to 16 bits, 70000 would be 4464.
TEST(HttpProxySettings, APortOutsideTheRangeIsRefusedNotWrapped)
{
    // 65536 is the first number too high and would be 0 if cut to 16 bits. "p:" and "p:abc" have
    // no digits at all. The 20-digit number would overflow 32 bits if the parser read it to the
    // end.
    for (const wchar_t* address : {L"p:70000", L"p:65536", L"p:0", L"p:", L"p:abc", L"p:99999999999999999999"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(address)));
        HttpProxySettings settings(MakeSpecification({ProxyUnit(L"custom", address)}));
        try {
            // The throw is expected from here and not from the constructor, which merely looks up
            // the unit. ADD_FAILURE does not leave the test, so the remaining addresses are still
            // tried.
            const Http::ProxyServer proxy = settings.GetProxy();
            ADD_FAILURE() << "port " << proxy.port << " accepted";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::HttpProxyPortOutOfRange);
            EXPECT_NE(error.GetDescription().find(L"is not a number from 1 to 65535"), std::wstring::npos);
        }
    }
}

TEST(HttpProxySettings, WithoutAddressOrUnitTheRecordIsFresh)
{
    // The unit does hold the login "user", yet the record's login is empty: without an address
    // GetProxy returns before it reads the credentials.
    HttpProxySettings empty(MakeSpecification({ProxyUnit(L"", L"")}));
    EXPECT_EQ(empty.GetProxy().host, "");
    EXPECT_EQ(empty.GetProxy().port, 80);
    EXPECT_EQ(empty.GetProxy().login, "");

    // A specification that has units, but none with the id httpProxy.
    HttpProxySettings none(MakeSpecification({MakeUnit(L"product", {})}));
    EXPECT_FALSE(none.IsEnabled());
    EXPECT_FALSE(none.IsUsedForInternalCommunications());
    EXPECT_EQ(none.GetProxy().host, "");
    // Neither setter has a unit to write to; the test passes if both calls simply return.
    none.SetProxy({"h", 1, 0, "", ""});
    none.SetUseForInternalCommunications(true);
}

TEST(HttpProxySettings, IsEnabledUnlessModeIsNone)
{
    // The last entry shows that the comparison heeds case: "None" does not switch the proxy off.
    const struct {
        const wchar_t* mode;
        bool enabled;
    } cases[] = {{L"", true}, {L"system", true}, {L"custom", true}, {L"none", false}, {L"None", true}};
    for (const auto& c : cases) {
        HttpProxySettings settings(MakeSpecification({ProxyUnit(c.mode, L"")}));
        EXPECT_EQ(settings.IsEnabled(), c.enabled) << testing::PrintToString(std::wstring(c.mode));
    }
}

TEST(HttpProxySettings, SetProxyWritesModeAddressAndCredentials)
{
    // Kept by the test as well as the specification, so each property can be checked as raw text
    // without going through the getters.
    auto unit = ProxyUnit(L"system", L"");
    HttpProxySettings settings(MakeSpecification({unit}));
    settings.SetProxy({"proxy.example", 3128, 0, "bob", "pw"});
    EXPECT_EQ(unit->GetProperty("settings.mode"), L"custom");
    EXPECT_EQ(unit->GetProperty("settings.address"), L"proxy.example:3128");
    EXPECT_EQ(unit->GetProperty("settings.login"), L"bob");
    EXPECT_EQ(unit->GetProperty("settings.password"), L"pw");
    // An empty host means "no proxy": the mode changes to "none", while the address still gets its
    // port and becomes ":80".
    settings.SetProxy({"", 80, 0, "", ""});
    EXPECT_EQ(unit->GetProperty("settings.mode"), L"none");
    EXPECT_EQ(unit->GetProperty("settings.address"), L":80");
    settings.SetUseForInternalCommunications(true);
    EXPECT_TRUE(settings.IsUsedForInternalCommunications());
    settings.SetUseForInternalCommunications(false);
    EXPECT_EQ(unit->GetProperty("settings.useForInternalCommunications"), L"0");
}

// What SetProxy writes, GetProxy reads back, an IPv6 proxy included.
TEST(HttpProxySettings, AWrittenProxyReadsBack)
{
    // The IPv6 host must come with its brackets, since they are what lets GetProxy tell the port's
    // colon from those inside the address. The second proxy has empty credentials, which must
    // replace the "user" and "s3cret" of the unit.
    for (const Http::ProxyServer& written : {Http::ProxyServer{"[::1]", 3128, 0, "bob", "pw"},
                                             Http::ProxyServer{"proxy.example", 8080, 0, "", ""}}) {
        SCOPED_TRACE(written.host);
        // Starts from "system" and no address, so what is read back can only come from SetProxy.
        HttpProxySettings settings(MakeSpecification({ProxyUnit(L"system", L"")}));
        settings.SetProxy(written);
        const Http::ProxyServer read = settings.GetProxy();
        EXPECT_EQ(read.host, written.host);
        EXPECT_EQ(read.port, written.port);
        EXPECT_EQ(read.login, written.login);
        EXPECT_EQ(read.password, written.password);
    }
}

// The machine's proxy sources, one fixture per case.
struct ProxyResolveCase {
    const char* name;
    std::wstring mode;
    std::wstring address;
    const char* registry;                 // .reg lines, or null
    // When this is empty the fake client throws, and the search goes on to the next source.
    std::optional<Http::ProxyServer> legacy;
    const char* httpsProxy;               // environment, or null
    std::wstring expectedMode;
    std::wstring expectedAddress;
    // Empty when the operation is expected to leave the flag alone, since the unit starts with an
    // empty one.
    std::wstring expectedUse;
    // Tells the sources apart a second time, next to the address: "prod" is the product's login,
    // "lg" the older client's and "user" the unit's own.
    std::wstring expectedLogin;
};

// The port is hexadecimal in this format: 0xc38 is 3128.
constexpr char kProductProxy[] =
    "[HKEY_LOCAL_MACHINE\\Software\\Varonel\\Global\\HttpProxy]\n"
    "\"Enabled\"=dword:00000001\n\"Host\"=\"product.example\"\n\"Port\"=dword:00000c38\n"
    "\"Login\"=\"prod\"\n\"Password\"=\"prodpw\"\n";
constexpr char kInternalUse1[] =
    "[HKEY_LOCAL_MACHINE\\Software\\Varonel\\Harnwick\\Settings]\n"
    "\"HttpProxyUseForInternalCommunications\"=dword:00000001\n";
constexpr char kInternalUse0[] =
    "[HKEY_LOCAL_MACHINE\\Software\\Varonel\\Harnwick\\Settings]\n"
    "\"HttpProxyUseForInternalCommunications\"=dword:00000000\n";
// The value is text here, not a number. The numeric read fails on it, so the flag must come out as
// "0" although the text is "1".
constexpr char kInternalUseText[] =
    "[HKEY_LOCAL_MACHINE\\Software\\Varonel\\Harnwick\\Settings]\n"
    "\"HttpProxyUseForInternalCommunications\"=\"1\"\n";
constexpr char kInternetSettings[] =
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
    "\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"inet.example:8080\"\n";

std::string Join(const char* a, const char* b)
{
    return std::string(a) + b;
}

// The table below stores c_str() pointers into these strings, so they must have static lifetime
// and be defined before it. Variables with run-time initialization in one file are set up in the
// order of their definitions.
const std::string kProductAndUse1 = Join(kProductProxy, kInternalUse1);
const std::string kProductAndUse0 = Join(kProductProxy, kInternalUse0);
const std::string kProductAndUseText = Join(kProductProxy, kInternalUseText);
const std::string kProductAndInternet = Join(kProductProxy, kInternetSettings);

// Each case with several sources shows which one goes first: the product beats the older client
// and the Internet Settings, the older client beats the Internet Settings, and those beat the
// environment. The custom and "none" cases offer a product proxy that must be ignored. When
// nothing is found, the login ends up empty instead of "user", while the use flag keeps its empty
// start value.
const ProxyResolveCase kProxyResolveCases[] = {
    {"EmptyModeWithAddressIsCustom", L"", L"given.example:3128", kProductProxy, std::nullopt, nullptr, L"custom",
     L"given.example:3128", L"", L"user"},
    {"EmptyModeNoProxyAnywhereIsNone", L"", L"", nullptr, std::nullopt, nullptr, L"none", L"", L"", L""},
    {"CustomStaysWithEmptyAddress", L"custom", L"", kProductProxy, std::nullopt, nullptr, L"custom", L"", L"",
     L"user"},
    {"NoneStays", L"none", L"given:1", kProductProxy, std::nullopt, nullptr, L"none", L"given:1", L"", L"user"},
    {"SystemProductWithInternalUse", L"system", L"", kProductAndUse1.c_str(), std::nullopt, nullptr, L"system",
     L"product.example:3128", L"1", L"prod"},
    {"SystemProductInternalUseZero", L"system", L"", kProductAndUse0.c_str(), std::nullopt, nullptr, L"system",
     L"product.example:3128", L"0", L"prod"},
    {"SystemProductInternalUseMissing", L"system", L"", kProductProxy, std::nullopt, nullptr, L"system",
     L"product.example:3128", L"0", L"prod"},
    {"SystemProductInternalUseOtherType", L"system", L"", kProductAndUseText.c_str(), std::nullopt, nullptr,
     L"system", L"product.example:3128", L"0", L"prod"},
    {"ProductWinsOverInternetSettings", L"system", L"", kProductAndInternet.c_str(), Http::ProxyServer{"legacy", 1, 0, "", ""},
     nullptr, L"system", L"product.example:3128", L"0", L"prod"},
    {"SystemLegacyClient", L"system", L"", kInternetSettings, Http::ProxyServer{"legacy.example", 8888, 0, "lg", "lgpw"},
     nullptr, L"system", L"legacy.example:8888", L"1", L"lg"},
    {"SystemInternetSettings", L"", L"", kInternetSettings, std::nullopt, "http://env.example:3129", L"system",
     L"inet.example:8080", L"1", L""},
    {"SystemEnvironment", L"system", L"", nullptr, std::nullopt, "http://env.example:3129", L"system",
     L"env.example:3129", L"1", L""},
};

class ResolveHttpProxy : public testing::TestWithParam<ProxyResolveCase> {
protected:
    testsupport::ScopedMachine machine_;
    testsupport::ScopedTestRegistry registry_;
};

TEST_P(ResolveHttpProxy, TakesTheFirstSourceThatAnswers)
{
    const ProxyResolveCase& c = GetParam();
    logic_test::LogCapture log(machine_);
    // Both proxy variables are set by the test, so that the environment of the computer running it
    // cannot supply an answer.
    testsupport::ScopedEnvironment https("https_proxy", c.httpsProxy);
    testsupport::ScopedEnvironment http("http_proxy", nullptr);
    if (c.registry != nullptr)
        testsupport::AddRegistry(c.registry);
    // A copy for the lambda to capture by value; the maker builds a new LegacyProxy from it on
    // each call.
    const auto legacy = c.legacy;
    // The maker is shared by the whole process, so it is reset right after the run, before the
    // checks, and cannot leak into other tests.
    LegacyFiles::SetSettingsMaker([legacy] { return std::make_unique<LegacyProxy>(legacy); });

    auto unit = ProxyUnit(c.mode, c.address);
    // The first specification is the local one, which this operation resolves; the second is the
    // transform's and stays empty.
    auto logic = std::make_shared<logic_test::SpecificationLogic>(MakeSpecification({unit}), MakeSpecification({}));
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    VexaInstaller::ResolveHttpProxyOperation(logic).Execute(handler);
    LegacyFiles::SetSettingsMaker(nullptr);

    EXPECT_EQ(unit->GetProperty("settings.mode"), c.expectedMode);
    EXPECT_EQ(unit->GetProperty("settings.address"), c.expectedAddress);
    EXPECT_EQ(unit->GetProperty("settings.useForInternalCommunications"), c.expectedUse);
    EXPECT_EQ(unit->GetProperty("settings.login"), c.expectedLogin);
    // Copying wide characters one by one into a narrow string is correct for ASCII alone, which is
    // what the table holds.
    const std::string line = "mode: '" + std::string(c.expectedMode.begin(), c.expectedMode.end()) +
                             "', use for internal communications: '" +
                             std::string(c.expectedUse.begin(), c.expectedUse.end()) + "', address: '" +
                             std::string(c.expectedAddress.begin(), c.expectedAddress.end()) + "'.";
    EXPECT_TRUE(log.Contains(line)) << log.Text();
    // The passwords of the unit, the product and the older client. None may appear in the log,
    // whichever source was used.
    for (const char* secret : {"s3cret", "prodpw", "lgpw"})
        EXPECT_FALSE(log.Contains(secret)) << secret;
}

// The case names become part of the test names, where googletest accepts letters and digits but no
// blanks or dashes.
INSTANTIATE_TEST_SUITE_P(All, ResolveHttpProxy, testing::ValuesIn(kProxyResolveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveHttpProxyOperation, WithoutUnitLogsSkipped)
{
    testsupport::ScopedMachine machine;
    logic_test::LogCapture log(machine);
    auto logic = std::make_shared<logic_test::SpecificationLogic>(MakeSpecification({}), MakeSpecification({}));
    // The operation takes a handler but does not use it, so one built from null pointers is
    // enough.
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    VexaInstaller::ResolveHttpProxyOperation operation(logic);
    EXPECT_EQ(operation.GetName(), "ResolveHttpProxyOperation");
    operation.Execute(handler);
    EXPECT_TRUE(log.Contains("Skipped."));
}

TEST(MstResolveHttpProxyOperation, SystemBecomesNoneInTheTransformContextOnly)
{
    // Only the exact text "system" is changed. An empty mode stays empty, unlike in
    // ResolveHttpProxyOperation, and "System" with a capital is left alone. In those cases the
    // address a:1 must survive too.
    const struct {
        const wchar_t* mode;
        const wchar_t* expectedMode;
        const wchar_t* expectedAddress;
    } cases[] = {{L"system", L"none", L""}, {L"", L"", L"a:1"}, {L"custom", L"custom", L"a:1"},
                 {L"System", L"System", L"a:1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.mode)));
        // Both units start with the same content, so a difference afterwards shows which
        // specification the operation worked on.
        auto local = ProxyUnit(c.mode, L"a:1");
        auto mst = ProxyUnit(c.mode, L"a:1");
        auto logic = std::make_shared<logic_test::SpecificationLogic>(MakeSpecification({local}),
                                                                      MakeSpecification({mst}));
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        VexaInstaller::MstResolveHttpProxyOperation(logic).Execute(handler);
        // The switch to the transform's specification must end with Execute, or later operations
        // would go on changing the transform instead of the local settings.
        EXPECT_FALSE(logic->IsMstContextActive());
        EXPECT_EQ(mst->GetProperty("settings.mode"), c.expectedMode);
        EXPECT_EQ(mst->GetProperty("settings.address"), c.expectedAddress);
        EXPECT_EQ(local->GetProperty("settings.mode"), c.mode);
        EXPECT_EQ(local->GetProperty("settings.address"), L"a:1");
        // The credentials are emptied together with the mode, so they are checked just for the
        // case that turns into "none".
        if (std::wstring(c.expectedMode) == L"none") {
            EXPECT_EQ(mst->GetProperty("settings.login"), L"");
            EXPECT_EQ(mst->GetProperty("settings.password"), L"");
        }
    }
}

}  // namespace
