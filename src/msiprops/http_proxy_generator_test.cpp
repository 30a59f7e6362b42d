/*
 * Checks the proxy settings at two levels: first the splitting of an address into host and port,
 * then the full property list the generator makes from a specification unit. Both levels are
 * tables of cases run by one parameterized body each. The generator cases start from one complete
 * unit and change single fields, so each row shows the effect of its change. Expected lists are
 * compared as a whole, which makes the order of properties and their hidden flags part of the
 * contract. A last test covers which values stay hidden.
 */
#include "msiprops/proxy_address.h"

#include <gtest/gtest.h>

#include "foundation/installer_error_codes.h"
#include "generators.h"
#include "msiprops_test_util.h"

namespace {

using msiprops_test::P;
using msiprops_test::kPackage;
using EnterpriseInstaller::MsiProperties;
using EnterpriseInstaller::MsiProperty;
using EnterpriseInstaller::ProxyAddress;
using msiprops_test::MakeSpecification;
using msiprops_test::Unit;
using msiprops_test::With;

struct SplitCase {
    const char* name;
    const wchar_t* address;
    ProxyAddress expected;
};

// The rows pin both sides of the digits-only rule: "proxy: 80" stays whole because of the blank,
// while "[fe80::1]" stays whole because the bracket follows the last colon's digits.
const SplitCase kSplitCases[] = {
    {"HostAndPort", L"proxy:3128", {L"proxy", L"3128"}},
    {"HostOnly", L"proxy", {L"proxy", L""}},
    {"Empty", L"", {L"", L""}},
    {"EndsWithColon", L"proxy:", {L"proxy", L""}},
    {"StartsWithColon", L":3128", {L"", L"3128"}},
    {"SchemeKeptInTheHost", L"http://proxy:3128", {L"http://proxy", L"3128"}},
    {"SchemeWithoutPort", L"http://proxy", {L"http://proxy", L""}},
    {"BracketedIpv6WithPort", L"[::1]:3128", {L"[::1]", L"3128"}},
    {"BracketedIpv6WithoutPort", L"[fe80::1]", {L"[fe80::1]", L""}},
    {"PortNotDigits", L"proxy:http", {L"proxy:http", L""}},
    {"PortWithBlank", L"proxy: 80", {L"proxy: 80", L""}},
    {"Ipv4WithPort", L"10.0.0.1:8080", {L"10.0.0.1", L"8080"}},
};

class ProxyAddressSplit : public ::testing::TestWithParam<SplitCase> {};

// Host and port are compared separately so that a failure shows which half was cut wrongly.
TEST_P(ProxyAddressSplit, CutsAtTheLastColonBeforeDigitsOnly)
{
    const SplitCase& c = GetParam();
    const ProxyAddress got = EnterpriseInstaller::SplitProxyAddress(c.address);
    EXPECT_EQ(got.host, c.expected.host);
    EXPECT_EQ(got.port, c.expected.port);
}

// The row's name becomes part of the test's name, so it must be unique within the table and hold
// no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(All, ProxyAddressSplit, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });


// The base of the rows below, with every setting the generator reads. It must stay above
// kProxyCases: objects of one source file are initialized in the order of their definitions, and
// the rows copy it while they are built.
const Unit kProxy = {
    {"id", L"httpProxy"},
    {"selection.state", L"1"},
    {"msi.package", kPackage},
    {"settings.mode", L"custom"},
    {"settings.address", L"proxy:3128"},
    {"settings.login", L"user"},
    {"settings.password", L"p\u00e4ss"},
    {"settings.useForInternalCommunications", L"1"},
};

// Shared by the rows where the mode is "none" and those where the host comes out empty, as with
// ":3128".
const MsiProperties kDisabled = {P(L"HTTP_PROXY_DISABLED", L"1")};

// The defaults let a row give only its name, unit and expected list: no error, and the package the
// unit belongs to. A row that expects an error must also leave the expected list empty, since Run
// keeps no properties when Generate throws.
struct ProxyCase {
    const char* name;
    Unit unit;
    MsiProperties expected;
    uint32_t error = 0;
    std::wstring package = kPackage;
};

const ProxyCase kProxyCases[] = {
    {"Full", kProxy,
     {P(L"HTTP_PROXY_ADDRESS", L"proxy"), P(L"HTTP_PROXY_PORT", L"3128"), P(L"HTTP_PROXY_LOGIN", L"user"),
      P(L"HTTP_PROXY_PASSWORD_ENCODED", L"cMOkc3M=", true), P(L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS", L"1")}},
    {"ModeNoneWithAnAddress", With(kProxy, {{"settings.mode", L"none"}}), kDisabled},
    {"ModeNoneNeedsNothingElse",
     {{"id", L"httpProxy"}, {"selection.state", L"1"}, {"msi.package", kPackage}, {"settings.mode", L"none"}},
     kDisabled},
    {"EmptyAddress", With(kProxy, {{"settings.address", L""}}), kDisabled},
    {"AddressStartingWithColon", With(kProxy, {{"settings.address", L":3128"}}), kDisabled},
    {"AddressEndingWithColon", With(kProxy, {{"settings.address", L"proxy:"}, {"settings.login", L""}}),
     {P(L"HTTP_PROXY_ADDRESS", L"proxy"), P(L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS", L"1")}},
    {"BracketedIpv6",
     With(kProxy, {{"settings.address", L"[::1]:3128"}, {"settings.login", L""},
                   {"settings.useForInternalCommunications", L""}}),
     {P(L"HTTP_PROXY_ADDRESS", L"[::1]"), P(L"HTTP_PROXY_PORT", L"3128"),
      P(L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS", L"0")}},
    {"SchemePrefix", With(kProxy, {{"settings.address", L"http://proxy:8080"}, {"settings.login", L""}}),
     {P(L"HTTP_PROXY_ADDRESS", L"http://proxy"), P(L"HTTP_PROXY_PORT", L"8080"),
      P(L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS", L"1")}},
    {"PasswordWithoutLogin", With(kProxy, {{"settings.login", L""}}),
     {P(L"HTTP_PROXY_ADDRESS", L"proxy"), P(L"HTTP_PROXY_PORT", L"3128"),
      P(L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS", L"1")}},
    {"LoginWithoutPassword", With(kProxy, {{"settings.password", L""}}),
     {P(L"HTTP_PROXY_ADDRESS", L"proxy"), P(L"HTTP_PROXY_PORT", L"3128"), P(L"HTTP_PROXY_LOGIN", L"user"),
      P(L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS", L"1")}},
    {"FlagWithBlank", With(kProxy, {{"settings.useForInternalCommunications", L" 1"}, {"settings.login", L""}}),
     {P(L"HTTP_PROXY_ADDRESS", L"proxy"), P(L"HTTP_PROXY_PORT", L"3128"),
      P(L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS", L"0")}},
    {"FlagWord", With(kProxy, {{"settings.useForInternalCommunications", L"yes"}, {"settings.login", L""}}),
     {P(L"HTTP_PROXY_ADDRESS", L"proxy"), P(L"HTTP_PROXY_PORT", L"3128"),
      P(L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS", L"0")}},
    {"Deselected", With(kProxy, {{"selection.state", L"0"}}), {}},
    {"NotSelectable", With(kProxy, {{"-selection.state", L""}}), {}},
    {"OtherPackage", kProxy, {}, 0, L"other.msi"},
    {"MissingMode", With(kProxy, {{"-settings.mode", L""}}), {}, EnterpriseInstaller::ErrorCode::PropertyNotFound},
    {"MissingFlagEvenWithEmptyAddress",
     With(kProxy, {{"settings.address", L""}, {"-settings.useForInternalCommunications", L""}}), {},
     EnterpriseInstaller::ErrorCode::PropertyNotFound},
};

class HttpProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(HttpProxy, WritesItsTable)
{
    const ProxyCase& c = GetParam();
    auto specification = MakeSpecification({c.unit});
    EnterpriseInstaller::HttpProxyMsiPropertiesGenerator generator(specification);
    // Run turns a thrown Common::Error into its code, so rows with and without an error go through
    // the same two comparisons.
    const auto outcome = msiprops_test::Run(generator, c.package);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.properties, c.expected);
}

INSTANTIATE_TEST_SUITE_P(All, HttpProxy, ::testing::ValuesIn(kProxyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpProxy, TheShippedSecretPasswordAndAHiddenLoginStayHidden)
{
    auto specification = MakeSpecification({kProxy});
    // Only the login is marked here. The password must come out hidden without a mark, because the
    // generator asks for that itself.
    msiprops_test::MarkHidden(*specification, L"httpProxy", "settings.login");
    EnterpriseInstaller::HttpProxyMsiPropertiesGenerator generator(specification);
    const MsiProperties properties = generator.Generate(kPackage);
    // Fatal on purpose: the indexes below rely on the order address, port, login, password, flag,
    // and must not be used on a shorter list.
    ASSERT_EQ(properties.size(), 5u);
    EXPECT_EQ(properties[2], P(L"HTTP_PROXY_LOGIN", L"user", true));
    EXPECT_TRUE(properties[3].hidden);
}

}  // namespace
