#include "net/proxy_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "foundation/error.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "system/registry_tools.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"

namespace {

constexpr const char* kProductKey = "[HKLM\\Software\\Varonel\\Global\\HttpProxy]\n";
constexpr const char* kInternetKey = "[HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n";

Http::ProxyServer Proxy(std::string host, uint16_t port, std::string login = {}, std::string password = {})
{
    Http::ProxyServer proxy;
    proxy.host = std::move(host);
    proxy.port = port;
    proxy.login = std::move(login);
    proxy.password = std::move(password);
    return proxy;
}

void ExpectProxy(const Http::ProxyServer& actual, const Http::ProxyServer& expected)
{
    EXPECT_EQ(actual.host, expected.host);
    EXPECT_EQ(actual.port, expected.port);
    EXPECT_EQ(actual.login, expected.login);
    EXPECT_EQ(actual.password, expected.password);
}

// Sets or clears one environment variable for the scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const wchar_t* value) : name_(name)
    {
        ::SetEnvironmentVariableW(name, value);
    }
    ~ScopedEnvironment() { ::SetEnvironmentVariableW(name_, nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const wchar_t* name_;
};

// Every test starts on an empty machine with no proxy variables.
class ProxySettings : public testsupport::MachineTest {
protected:
    // On Windows HKLM and HKCU are the test's own keys (nothing happens on
    // the simulated machine, which is the test's own already); a case that
    // makes a machine of its own starts a fresh set as well.
    void FreshRegistry()
    {
        registry_.reset();
        registry_.emplace();
    }

    std::optional<testsupport::ScopedTestRegistry> registry_{std::in_place};
    ScopedEnvironment https_{L"https_proxy", nullptr};
    ScopedEnvironment http_{L"http_proxy", nullptr};
};

// Collects the level-1 texts handed to the trace hook.
class LevelOneTraces : public Common::TraceSink {
public:
    LevelOneTraces() : saved_(Common::GetTraceHooks())
    {
        Common::TraceHooks hooks = saved_;
        hooks.sink = this;
        Common::SetTraceHooks(hooks);
    }
    ~LevelOneTraces() override { Common::SetTraceHooks(saved_); }
    void TraceError(int, const Common::Error&) override {}
    void Trace(int level, int, int, const wchar_t* text) override
    {
        if (level == 1)
            lines.push_back(Core::ConvertToUtf8(text));
    }
    void TraceWithArgs(int, int, int, const wchar_t*, const Common::TraceArgument*, int) override {}

    std::vector<std::string> lines;

private:
    Common::TraceHooks saved_;
};

struct ListCase {
    const char* name;
    const wchar_t* list;
    const char* expected;
};

TEST(ProxyServerList, PicksHttpsThenHttpThenGeneric)
{
    const ListCase cases[] = {
        {"HttpsWinsAtOnce", L"http=p1:8080;https=p2:8443", "p2:8443"},
        {"HttpsEndsTheWalk", L"https=p2:8443;http=p1:8080;p3:3128", "p2:8443"},
        {"OtherSchemesIgnored", L"ftp=f:21;http=p1:8080", "p1:8080"},
        {"LastHttpWins", L"http=a:1;http=b:2", "b:2"},
        {"HttpBeforeGeneric", L"p3:3128;http=p1:8080", "p1:8080"},
        {"SingleAddress", L"p3:3128", "p3:3128"},
        {"LastGenericWins", L"g1:1;socks=s:1080;g2:2", "g2:2"},
        {"TrailingSeparatorKeepsGeneric", L"p3:3128;", "p3:3128"},
        {"PrefixIsCaseSensitive", L"HTTPS=p2:8443;p3:3128", "p3:3128"},
        {"Empty", L"", ""},
        {"OnlyOtherSchemes", L"ftp=f:21;socks=s:1080", ""},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Network::ParseProxyServerList(c.list), c.expected);
    }
}

struct AddressCase {
    const char* name;
    const char* address;
    Http::ProxyServer expected;
};

TEST(ProxyAddress, FillsHostPortLoginAndPassword)
{
    // Every case starts from a record that already holds other values.
    const Http::ProxyServer start = Proxy("old", 1234, "oldUser", "oldPass");
    const AddressCase cases[] = {
        {"UrlWithCredentials", "http://user:secret@proxy.example:3128/", Proxy("proxy.example", 3128, "user", "secret")},
        {"HttpsScheme", "https://p:8443", Proxy("p", 8443, "", "oldPass")},
        {"NoPortKeepsPort", "proxy", Proxy("proxy", 1234, "", "oldPass")},
        {"Ipv6KeepsBracketsAndPort", "[::1]", Proxy("[::1]", 1234, "", "oldPass")},
        {"Ipv6WithPort", "[::1]:8080", Proxy("[::1]", 8080, "", "oldPass")},
        {"PasswordWithAt", "u:p@ss@h:1", Proxy("h", 1, "u", "p@ss")},
        {"PasswordWithColons", "u:p:a:ss@h:1", Proxy("h", 1, "u", "p:a:ss")},
        {"EmptyPassword", "u:@h:1", Proxy("h", 1, "u", "")},
        {"LoginOnly", "u@h:2", Proxy("h", 2, "u", "oldPass")},
        {"OnlyOneTrailingSlashGoes", "h:3//", Proxy("h", 0, "", "oldPass")},
        {"PortBeyond16Bits", "h:70000", Proxy("h", 0, "", "oldPass")},
        {"PortWithTrailingText", "h:80abc", Proxy("h", 0, "", "oldPass")},
        {"PortWithSign", "h:+80", Proxy("h", 0, "", "oldPass")},
        {"EmptyPort", "h:", Proxy("h", 0, "", "oldPass")},
        {"HighestPort", "h:65535", Proxy("h", 65535, "", "oldPass")},
        {"EmptyChangesNothing", "", start},
        {"OnlySchemeChangesNothing", "http://", start},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        Http::ProxyServer proxy = start;
        Network::ParseHttpProxyAddress(c.address, proxy);
        ExpectProxy(proxy, c.expected);
    }
}

TEST(ProxyAddress, StripsSchemeAndBlanks)
{
    EXPECT_EQ(Network::StripUrlScheme("http://h:1/"), "h:1");
    EXPECT_EQ(Network::StripUrlScheme("https://h/"), "h");
    EXPECT_EQ(Network::StripUrlScheme("HTTP://h"), "HTTP://h");
    EXPECT_EQ(Network::StripUrlScheme("ftp://h/"), "ftp://h");
    EXPECT_EQ(Network::RemoveBlanks(" a b\tc "), "ab\tc");
}

struct ProductCase {
    const char* name;
    const char* values;  // .reg lines of the product key; null: no key
    bool expected;
    Http::ProxyServer proxy;
};

TEST_F(ProxySettings, ProductSettingsFromTheRegistry)
{
    const ProductCase cases[] = {
        {"NoKey", nullptr, false, Proxy("", 80)},
        {"Disabled", "\"Enabled\"=dword:00000000\n\"Host\"=\"p\"\n\"Port\"=dword:00000c38\n", false, Proxy("", 80)},
        {"EnabledAsText", "\"Enabled\"=\"1\"\n\"Host\"=\"p\"\n", false, Proxy("", 80)},
        {"Complete",
         "\"Enabled\"=dword:00000001\n\"Host\"=\"proxy.lan\"\n\"Port\"=dword:00000c38\n\"Login\"=\"u\"\n"
         "\"Password\"=\"p w\"\n",
         true, Proxy("proxy.lan", 3128, "u", "p w")},
        {"MissingPortKeepsDefault", "\"Enabled\"=dword:00000002\n\"Host\"=\"p\"\n", true, Proxy("p", 80)},
        {"ZeroPortKeepsDefault", "\"Enabled\"=dword:00000001\n\"Host\"=\"p\"\n\"Port\"=dword:00000000\n", true,
         Proxy("p", 80)},
        {"PortBeyond16BitsRefused", "\"Enabled\"=dword:00000001\n\"Host\"=\"p\"\n\"Port\"=dword:00011170\n", false,
         Proxy("p", 0)},
        {"EmptyHost", "\"Enabled\"=dword:00000001\n\"Host\"=\"\"\n\"Port\"=dword:00000050\n", false, Proxy("", 80)},
    };
    for (const ProductCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        FreshRegistry();
        if (c.values != nullptr)
            testsupport::AddRegistry(std::string(kProductKey) + c.values);
        Http::ProxyServer proxy;
        EXPECT_EQ(Network::ReadProductHttpProxySettings(proxy), c.expected);
        ExpectProxy(proxy, c.proxy);
    }
}

TEST_F(ProxySettings, InternetSettingsOfTheCurrentUser)
{
    const ProductCase cases[] = {
        {"NoKey", nullptr, false, Proxy("", 80)},
        {"Disabled", "\"ProxyEnable\"=dword:00000000\n\"ProxyServer\"=\"p:1\"\n", false, Proxy("", 80)},
        {"EnabledWithoutServer", "\"ProxyEnable\"=dword:00000001\n", false, Proxy("", 80)},
        {"PerSchemeList", "\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"ftp=f:21;http=p1:8080\"\n", true,
         Proxy("p1", 8080)},
        // The bypass list and automatic detection are not part of the choice.
        {"BypassAndAutoDetectIgnored",
         "\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"p3:3128\"\n\"ProxyOverride\"=\"<local>;*.lan\"\n"
         "\"AutoDetect\"=dword:00000001\n\"AutoConfigURL\"=\"http://wpad/wpad.dat\"\n",
         true, Proxy("p3", 3128)},
        {"BadPort", "\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"p3:80abc\"\n", false, Proxy("p3", 0)},
    };
    for (const ProductCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        FreshRegistry();
        if (c.values != nullptr)
            testsupport::AddRegistry(std::string(kInternetKey) + c.values);
        Http::ProxyServer proxy;
        EXPECT_EQ(Network::ReadInternetHttpProxySettings(proxy), c.expected);
        ExpectProxy(proxy, c.proxy);
    }
}

TEST_F(ProxySettings, EnvironmentPrefersHttpsProxy)
{
    Http::ProxyServer proxy;
    EXPECT_FALSE(Network::ReadEnvironmentHttpProxySettings(proxy));

    ScopedEnvironment http(L"http_proxy", L"http://plain:8080");
    EXPECT_TRUE(Network::ReadEnvironmentHttpProxySettings(proxy));
    ExpectProxy(proxy, Proxy("plain", 8080));

    ScopedEnvironment https(L"https_proxy", L"http://user:pass@secure.example:3128/");
    proxy = {};
    EXPECT_TRUE(Network::ReadEnvironmentHttpProxySettings(proxy));
    ExpectProxy(proxy, Proxy("secure.example", 3128, "user", "pass"));
}

struct ResolveCase {
    const char* name;
    const char* internet;     // ProxyServer with ProxyEnable 1; null: disabled
    const wchar_t* variable;  // https_proxy; null: unset
    const char* product;      // .reg lines of the product key; null: none
    bool expected;
    Http::ProxyServer proxy;
    bool overrideTraced;
};

TEST_F(ProxySettings, ResolutionOrder)
{
    const char* kProduct = "\"Enabled\"=dword:00000001\n\"Host\"=\"prod\"\n\"Port\"=dword:00000457\n"
                           "\"Login\"=\"pu\"\n\"Password\"=\"pp\"\n";
    const char* kProductSamePort = "\"Enabled\"=dword:00000001\n\"Host\"=\"prod\"\n\"Port\"=dword:00000050\n";
    const ResolveCase cases[] = {
        {"NothingAtAll", nullptr, nullptr, nullptr, false, Proxy("", 80), false},
        {"InternetOnly", "inet:1", nullptr, nullptr, true, Proxy("inet", 1), false},
        {"InternetBeforeEnvironment", "inet:1", L"env:2", nullptr, true, Proxy("inet", 1), false},
        {"EnvironmentWhenInternetIncomplete", "inet:0", L"env:2", nullptr, true, Proxy("env", 2), false},
        {"ProductAlone", nullptr, nullptr, kProduct, true, Proxy("prod", 1111, "pu", "pp"), false},
        {"ProductOverridesInternet", "u:x@inet:1", nullptr, kProduct, true, Proxy("prod", 1111, "pu", "pp"), true},
        {"ProductOverridesEnvironment", nullptr, L"env:2", kProduct, true, Proxy("prod", 1111, "pu", "pp"), true},
        {"EqualProductNotTraced", "prod:80", nullptr, kProductSamePort, true, Proxy("prod", 80), false},
        {"IncompleteProductIgnored", "inet:1", nullptr, "\"Enabled\"=dword:00000001\n\"Host\"=\"\"\n", true,
         Proxy("inet", 1), false},
        {"DisabledProductIgnored", nullptr, L"env:2", "\"Enabled\"=dword:00000000\n\"Host\"=\"prod\"\n", true,
         Proxy("env", 2), false},
    };
    const std::string kOverride = "System HTTP proxy settings have been overridden by Varonel. Using ";
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        FreshRegistry();
        if (c.internet != nullptr) {
            testsupport::AddRegistry(std::string(kInternetKey) + "\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"" +
                                     c.internet + "\"\n");
        }
        ScopedEnvironment variable(L"https_proxy", c.variable);
        if (c.product != nullptr)
            testsupport::AddRegistry(std::string(kProductKey) + c.product);

        LevelOneTraces traces;
        Http::ProxyServer proxy;
        EXPECT_EQ(Network::ResolveHttpProxySettings(proxy), c.expected);
        ExpectProxy(proxy, c.proxy);
        const std::string expectedLine = kOverride + c.proxy.host + ":" + std::to_string(c.proxy.port);
        const bool traced = std::find(traces.lines.begin(), traces.lines.end(), expectedLine) != traces.lines.end();
        EXPECT_EQ(traced, c.overrideTraced);
        for (const std::string& line : traces.lines)
            EXPECT_EQ(line.find("pp"), std::string::npos) << "password traced: " << line;
    }
}

TEST_F(ProxySettings, SystemSettingsTryTheEnvironmentOnlyWhenInternetSettingsFail)
{
    ScopedEnvironment variable(L"http_proxy", L"env:2");
    Http::ProxyServer proxy;
    EXPECT_TRUE(Network::ReadSystemHttpProxySettings(proxy));
    ExpectProxy(proxy, Proxy("env", 2));

    testsupport::AddRegistry(std::string(kInternetKey) + "\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"i:1\"\n");
    proxy = {};
    EXPECT_TRUE(Network::ReadSystemHttpProxySettings(proxy));
    ExpectProxy(proxy, Proxy("i", 1));
}

TEST_F(ProxySettings, SaveReadDeleteRoundTrip)
{
    ASSERT_TRUE(Network::SaveProductHttpProxySettings(Proxy(" proxy .lan ", 3128, "user", "p@ss:w rd")));

    // The stored form is the one other programs of the suite read.
    uint32_t enabled = 0;
    std::wstring host;
    std::wstring password;
    const wchar_t* key = L"Software\\Varonel\\Global\\HttpProxy";
    ASSERT_FALSE(Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, L"Enabled", enabled, false));
    ASSERT_FALSE(Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, L"Host", host, false));
    ASSERT_FALSE(Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, L"Password", password, false));
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(host, L"proxy.lan");
    EXPECT_EQ(password, L"p@ss:w rd");

    Http::ProxyServer proxy;
    EXPECT_TRUE(Network::ReadProductHttpProxySettings(proxy));
    ExpectProxy(proxy, Proxy("proxy.lan", 3128, "user", "p@ss:w rd"));

    EXPECT_TRUE(Network::DeleteProductHttpProxySettings());
    proxy = {};
    EXPECT_FALSE(Network::ReadProductHttpProxySettings(proxy));
    // Deleting what is not there is no failure.
    EXPECT_TRUE(Network::DeleteProductHttpProxySettings());
}

// The stored password is no one's but the machine's: whether the key is new
// or was left readable by an earlier save, after a save only SYSTEM and the
// Administrators may open it: a standard user cannot.
TEST_F(ProxySettings, SavedKeyIsPrivate)
{
    SKIP_UNDER_WINE("registry keys keep no descriptor of their own: every key answers Wine's default DACL");
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "an existing key readable by users" : "a new key");
        FreshRegistry();
        if (existing)
            testsupport::AddRegistry("[HKLM\\Software\\Varonel\\Global\\HttpProxy]\n"
                                     ";@security=O:BAD:(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CI;KR;;;BU)\n"
                                     "\"Enabled\"=dword:00000000\n");
        ASSERT_TRUE(Network::SaveProductHttpProxySettings(Proxy("proxy.lan", 3128, "user", "secret")));

        HKEY key = nullptr;
        ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Varonel\\Global\\HttpProxy", 0, READ_CONTROL,
                                  &key),
                  ERROR_SUCCESS);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        PACL dacl = nullptr;
        ASSERT_EQ(::GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                    &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ::RegCloseKey(key);
        ASSERT_NE(dacl, nullptr);
        std::vector<std::wstring> trustees;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            ASSERT_TRUE(::GetAce(dacl, i, &ace));
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
            LPWSTR sid = nullptr;
            ASSERT_TRUE(::ConvertSidToStringSidW(&allowed->SidStart, &sid));
            trustees.emplace_back(sid);
            ::LocalFree(sid);
        }
        ::LocalFree(descriptor);
        EXPECT_EQ(trustees, (std::vector<std::wstring>{L"S-1-5-18", L"S-1-5-32-544"}));

        // The values keep their names and types for the suite's other readers.
        Http::ProxyServer proxy;
        EXPECT_TRUE(Network::ReadProductHttpProxySettings(proxy));
        ExpectProxy(proxy, Proxy("proxy.lan", 3128, "user", "secret"));
#ifndef _WIN32
        testsupport::ScopedIdentity user(winsim::MachineUser(1001));
        HKEY opened = nullptr;
        EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Varonel\\Global\\HttpProxy", 0, KEY_READ, &opened),
                  ERROR_ACCESS_DENIED);
#endif
    }
}

TEST_F(ProxySettings, SavingAnEmptyHostDisables)
{
    ASSERT_TRUE(Network::SaveProductHttpProxySettings(Proxy("", 8080)));
    uint32_t enabled = 7;
    ASSERT_FALSE(Common::RegistryReadValue(HKEY_LOCAL_MACHINE, L"Software\\Varonel\\Global\\HttpProxy", L"Enabled",
                                           enabled, false));
    EXPECT_EQ(enabled, 0u);
    Http::ProxyServer proxy;
    EXPECT_FALSE(Network::ReadProductHttpProxySettings(proxy));
}

TEST_F(ProxySettings, FailedSaveIsReported)
{
    // Users may read the key but not write it.
    testsupport::AddRegistry("[HKLM\\Software\\Varonel\\Global\\HttpProxy]\n;@security=O:BAD:P(A;;KA;;;BA)(A;;KR;;;BU)\n"
                             "\"Enabled\"=dword:00000000\n");
    SKIP_ON_REAL_WINDOWS("a standard user made up by the test");
    LevelOneTraces traces;
#ifndef _WIN32
    {
        testsupport::ScopedIdentity user(winsim::MachineUser(1001));
        EXPECT_FALSE(Network::SaveProductHttpProxySettings(Proxy("p", 3128)));
        EXPECT_FALSE(Network::DeleteProductHttpProxySettings());
    }
#endif
    EXPECT_NE(std::find(traces.lines.begin(), traces.lines.end(), "Failed to save Varonel HTTP proxy settings"),
              traces.lines.end());
    Http::ProxyServer proxy;
    EXPECT_FALSE(Network::ReadProductHttpProxySettings(proxy));
}

}  // namespace
