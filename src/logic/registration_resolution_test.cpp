/*
 * Tests the choice of the registration mode and the formatting of server addresses. A table of
 * cases drives the resolver through its order of precedence, with a fake legacy client that either
 * returns fixed data or throws. Each run checks the unit's properties, the log text and whether
 * the legacy client was asked at all. Further tests write the unit to a settings file to see that
 * the token stays out, and resolve a unit that lacks properties. The maker of the legacy settings
 * is global state, so each test that sets it also resets it.
 */
#include "logic/registration_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/installer_database.h"
#include "files/memory_file.h"
#include "foundation/installer_error_codes.h"
#include "foundation/strings.h"
#include "logic/legacy_files.h"
#include "logic_test_util.h"
#include "settings_test_util.h"

namespace {

using logic_test::MakeSpecification;
using logic_test::MakeUnit;

// One recognizable value, so the tests can search the log and the written file for it.
constexpr char kToken[] = "rt-0123456789-secret";

// Creates every property the resolver may read or write, the last three empty, because reading a
// missing property throws.
EnterpriseInstaller::SpecificationUnitPtr RegistrationUnit(const std::wstring& mode, const std::wstring& login,
                                                           const std::wstring& regToken, const std::wstring& script)
{
    auto unit = MakeUnit(L"registration", {{"settings.mode", mode},
                                           {"settings.login", login},
                                           {"settings.regToken", regToken},
                                           {"settings.script", script},
                                           {"settings.dcAddress", L""},
                                           {"settings.refreshToken", L""},
                                           {"settings.clientId", L""}});
    return unit;
}

// Fake legacy client. With "present" false it throws the kind of error the resolver catches, which
// sends the search on to the next source.
class LegacyRegistration : public LegacyFiles::Settings {
public:
    explicit LegacyRegistration(bool present) : present_(present) {}
    LegacyFiles::RegistrationData GetRegistrationData() override
    {
        if (!present_)
            throw Common::Error(COMMON_LOCATION, 0x2F4000E,
                                L"Failed to obtain registration data from the legacy Pellidor agent.");
        return {L"https://legacy.example", kToken, "6f1c2b1e-1111-4a4a-9b9b-0123456789ab", ""};
    }
    // Resolving a mode needs no proxy settings, so a call to this would end in an error.
    Http::ProxyServer GetHttpProxySettings() override { throw Common::Error(COMMON_LOCATION, 0x2F40006); }

private:
    bool present_;
};

// One row holds the unit's starting values, the state of the sources and the expected result. The
// unit is built from the first four strings.
struct ModeCase {
    const char* name;
    std::wstring mode;
    std::wstring login;
    std::wstring regToken;
    std::wstring script;
    bool mst;
    bool newInstallation;
    // Whether the fake legacy client has data to return; it says nothing about whether the client
    // should be asked.
    bool legacy;
    // No value means that nothing was injected. An empty string means an address was injected but
    // is blank; both end in by-credentials.
    std::optional<std::string> injected;
    std::wstring expectedMode;
    std::wstring expectedDcAddress;
    bool expectRefreshToken;
};

// Most rows offer more sources than the one that should win. In CredentialsGiven, for example, a
// token, legacy data and an injected address are all there, and the login must still decide.
const ModeCase kModeCases[] = {
    // A mode given beforehand is kept.
    {"GivenModeIsKept", L"skip", L"u", L"t", L"", false, true, true, "https://dc.example", L"skip", L"", false},
    {"CredentialsGiven", L"", L"user", L"tok", L"", false, true, true, "https://dc.example", L"by-credentials", L"",
     false},
    {"TokenGiven", L"", L"", L"tok", L"s", true, true, true, "https://dc.example", L"by-token", L"", false},
    {"ScriptInTransform", L"", L"", L"", L"reg.cmd", true, true, true, "https://dc.example", L"script", L"", false},
    {"ScriptInLocalRunFallsToSources", L"", L"", L"", L"reg.cmd", false, false, false, "https://dc.example",
     L"device-flow", L"https://dc.example", false},
    {"LegacyWinsOnNewInstallation", L"", L"", L"", L"", false, true, true, "https://dc.example", L"by-refresh-token",
     L"https://legacy.example", true},
    {"LegacyNotAskedWhenInstalled", L"", L"", L"", L"", false, false, true, "https://dc.example", L"device-flow",
     L"https://dc.example", false},
    {"LegacyNotAskedInTransform", L"", L"", L"", L"", true, true, true, "https://dc.example", L"by-token",
     L"https://dc.example", false},
    {"LegacyMissingFallsToInjected", L"", L"", L"", L"", false, true, false, "https://dc.example", L"device-flow",
     L"https://dc.example", false},
    {"EmptyInjectedAddressIsCredentials", L"", L"", L"", L"", false, true, false, "", L"by-credentials", L"", false},
    {"NothingAnywhereIsCredentials", L"", L"", L"", L"", false, true, false, std::nullopt, L"by-credentials", L"",
     false},
    {"NothingInTransformIsCredentials", L"", L"", L"", L"", true, true, true, std::nullopt, L"by-credentials", L"",
     false},
};

class ResolveRegistration : public testing::TestWithParam<ModeCase> {
protected:
    testsupport::ScopedMachine machine_;
};

TEST_P(ResolveRegistration, FollowsTheOrderOfPrecedence)
{
    const ModeCase& c = GetParam();
    // Has to exist before the resolver runs, so that its messages are captured.
    logic_test::LogCapture log(machine_);
    const bool legacy = c.legacy;
    int legacyAsked = 0;
    // The maker counts its calls, which lets the test tell "asked and failed" from "not asked".
    LegacyFiles::SetSettingsMaker([legacy, &legacyAsked] {
        ++legacyAsked;
        return std::make_unique<LegacyRegistration>(legacy);
    });
    auto unit = RegistrationUnit(c.mode, c.login, c.regToken, c.script);
    VexaInstaller::RegistrationSources sources;
    sources.mstContext = c.mst;
    sources.isNewInstallation = [&c] { return c.newInstallation; };
    sources.injectedAddress = c.injected;
    VexaInstaller::ResolveRegistrationMode(*unit, sources);
    // The maker holds a reference to the local counter, so it must be removed before this function
    // returns. It is reset before the checks.
    LegacyFiles::SetSettingsMaker(nullptr);

    EXPECT_EQ(unit->GetProperty("settings.mode"), c.expectedMode);
    EXPECT_EQ(unit->GetProperty("settings.dcAddress"), c.expectedDcAddress);
    // Copying character by character is enough here because the mode names are plain ASCII.
    const std::string mode(c.expectedMode.begin(), c.expectedMode.end());
    EXPECT_TRUE(log.Contains("mode: '" + mode + "'.")) << log.Text();
    // Checked for every row, including the one where the token is really copied into the unit.
    EXPECT_FALSE(log.Contains(kToken));
    if (c.expectRefreshToken) {
        EXPECT_EQ(unit->GetProperty("settings.refreshToken"), Common::FromUtf8String(kToken));
        EXPECT_EQ(unit->GetProperty("settings.clientId"), L"6f1c2b1e-1111-4a4a-9b9b-0123456789ab");
        EXPECT_TRUE(log.Contains("Legacy files registration data: Address = 'https://legacy.example'"));
    } else {
        EXPECT_EQ(unit->GetProperty("settings.refreshToken"), L"");
    }
    // A transform context, an existing installation or a given mode, login or token must each keep
    // the legacy client from being asked.
    if (c.mst || !c.newInstallation || !c.mode.empty() || !c.login.empty() || !c.regToken.empty()) {
        EXPECT_EQ(legacyAsked, 0);
    }
    // The remaining case: the client was asked but had no data. The error must be logged and not
    // thrown, as in LegacyMissingFallsToInjected.
    if (c.newInstallation && !c.legacy && !c.mst && c.mode.empty() && c.login.empty() && c.regToken.empty()) {
        EXPECT_TRUE(log.Contains("Failed to obtain legacy files registration data with error:\n")) << log.Text();
    }
}

// Uses each row's name as the test name, so the names must be unique and hold only characters that
// GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(All, ResolveRegistration, testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The refresh token is a secret: marked hidden in the unit, so a settings
// file written from the specification carries no token.
TEST(ResolveRegistrationMode, TheCopiedRefreshTokenIsHiddenWhereverSettingsAreWritten)
{
    testsupport::ScopedMachine machine;
    LegacyFiles::SetSettingsMaker([] { return std::make_unique<LegacyRegistration>(true); });
    auto unit = RegistrationUnit(L"", L"", L"", L"");
    auto specification = MakeSpecification({unit});
    VexaInstaller::RegistrationSources sources;
    // Outside a transform, a new installation with no given settings is the one path that copies
    // the legacy token.
    sources.isNewInstallation = [] { return true; };
    VexaInstaller::ResolveRegistrationMode(*unit, sources);
    LegacyFiles::SetSettingsMaker(nullptr);

    const auto attributes = unit->GetPropertyAttributes("settings.refreshToken");
    EXPECT_NE(std::find(attributes.begin(), attributes.end(), std::wstring(L"hidden")), attributes.end());

    file_ptr<Common::MemoryFile> file(make_memory_file());
    EnterpriseInstaller::WriteUnitsToFile(*specification, file.get(), true);
    // Built from pointer and size, so the text needs no terminating null.
    const std::string written(reinterpret_cast<const char*>(file->GetData()), file->Size());
    // The property's name must appear while its value must not; this shows that the unit was
    // written and just the secret held back.
    EXPECT_NE(written.find("settings.refreshToken"), std::string::npos);
    EXPECT_EQ(written.find(kToken), std::string::npos);
    // The address is not secret and has to survive, which rules out a file that is merely empty of
    // values.
    EXPECT_NE(written.find("legacy.example"), std::string::npos);
}

TEST(ResolveRegistrationMode, AMissingPropertyThrows)
{
    // The mode exists but is empty, so the resolver goes on to read settings.login, which this
    // unit lacks.
    auto unit = MakeUnit(L"registration", {{"settings.mode", L""}});
    VexaInstaller::RegistrationSources sources;
    try {
        VexaInstaller::ResolveRegistrationMode(*unit, sources);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::PropertyNotFound);
    }
}

// Covers the order of trimming, the added scheme and inputs that end up empty. Only trailing
// slashes go: "cloud.example:8443/api/" keeps the one before "api".
TEST(NormalizeServerAddress, TrimsAndNeverDowngradesToPlainHttp)
{
    const struct {
        const char* name;
        const char* address;
        bool preferHttps;
        const char* expected;
    } cases[] = {
        {"HostWithBlanksAndSlash", "  cloud.example/ ", true, "https://cloud.example"},
        // Without a scheme in the address the answer is https either way.
        {"NoSchemeFlagClear", "cloud.example", false, "https://cloud.example"},
        {"HttpGivenStays", "http://cloud.example//", true, "http://cloud.example"},
        {"HttpsGivenStays", "https://cloud.example\\", false, "https://cloud.example"},
        {"OnlySlashes", "//\\/", true, ""},
        {"Empty", "", false, ""},
        {"BlanksOnly", " \t ", true, ""},
        {"HostAndPortAndPath", "cloud.example:8443/api/", true, "https://cloud.example:8443/api"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VexaInstaller::NormalizeServerAddress(c.address, c.preferHttps), c.expected);
    }
}

TEST(FormatHostPort, JoinsHostAndPort)
{
    // The two UTF-8 bytes C3 A9 must become the single wide character U+00E9, so the host is
    // decoded and not widened byte by byte.
    EXPECT_EQ(VexaInstaller::FormatHostPort("h\xc3\xa9st.example", 443), L"h\u00e9st.example:443");
    EXPECT_EQ(VexaInstaller::FormatHostPort("", 0), L":0");
}

}  // namespace
