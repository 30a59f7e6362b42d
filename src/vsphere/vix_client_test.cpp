// The product facts a client takes from a server's about information: the
// version text, the API version's first two numbers, the licence product and
// the instance UUID, over the values servers send and values they should not.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testsupport/assertion_capture.h"
#include "vix_client_impl.h"

#include "soapStub.h"

namespace {

// One row of input and expected results. An unset optional becomes a null pointer in the about
// object, which is a different input from a string that is present but empty; the fields from
// major onwards are what ReadAboutFacts has to yield.
struct AboutCase {
    const char* name;
    std::optional<std::string> apiVersion;
    std::optional<std::string> instanceUuid;
    std::optional<std::string> licenseProductName;
    uint32_t major;
    uint32_t minor;
    std::string hostUuid;
    bool licensed;
    // The separator assertion is reported.
    bool separatorReported;
};

// GoogleTest finds this by argument-dependent lookup, so a failing row shows its name rather than
// a dump of the struct's bytes.
void PrintTo(const AboutCase& c, std::ostream* out)
{
    *out << c.name;
}

// A number that can't be read gives 0 and then fails the separator check: 4294967296 is one more
// than a uint32_t holds, so it yields 0 and 0 with a report, while 6,5 keeps the 6 and loses only
// the minor. An absent version yields zeros with no report. A UUID comes back in upper case or,
// when malformed, as empty text without an assertion. An empty licence name still counts as
// licensed, because presence decides.
const AboutCase kAboutCases[] = {
    {"TwoNumbers", "6.5", std::nullopt, "VMware ESX Server", 6, 5, "", true, false},
    {"FourNumbersKeepTwo", "8.0.1.0", std::nullopt, std::nullopt, 8, 0, "", false, false},
    {"ThreeNumbersKeepTwo", "7.0.3", std::nullopt, std::nullopt, 7, 0, "", false, false},
    {"LargeMinor", "5.51", std::nullopt, std::nullopt, 5, 51, "", false, false},
    {"NoVersion", std::nullopt, std::nullopt, std::nullopt, 0, 0, "", false, false},
    {"MajorOnly", "6", std::nullopt, std::nullopt, 6, 0, "", false, true},
    {"OtherSeparator", "6,5", std::nullopt, std::nullopt, 6, 0, "", false, true},
    {"NotANumber", "six.five", std::nullopt, std::nullopt, 0, 0, "", false, true},
    {"Negative", "-6.5", std::nullopt, std::nullopt, 0, 0, "", false, true},
    {"TooLarge", "4294967296.1", std::nullopt, std::nullopt, 0, 0, "", false, true},
    {"LowerCaseUuid", "6.7", "dbed6e0c-bd88-4ef6-b594-21283e1c677f", "VMware VirtualCenter Server", 6, 7,
     "DBED6E0C-BD88-4EF6-B594-21283E1C677F", true, false},
    {"UpperCaseUuid", "6.7", "DBED6E0C-BD88-4EF6-B594-21283E1C677F", std::nullopt, 6, 7,
     "DBED6E0C-BD88-4EF6-B594-21283E1C677F", false, false},
    {"UuidInBraces", "6.7", "{dbed6e0c-bd88-4ef6-b594-21283e1c677f}", std::nullopt, 6, 7, "", false, false},
    {"UuidWithBlanks", "6.7", "dbed6e0c bd88 4ef6 b594 21283e1c677f", std::nullopt, 6, 7, "", false, false},
    {"UuidNotHex", "6.7", "zbed6e0c-bd88-4ef6-b594-21283e1c677f", std::nullopt, 6, 7, "", false, false},
    {"UuidTooShort", "6.7", "dbed6e0c-bd88-4ef6-b594-21283e1c677", std::nullopt, 6, 7, "", false, false},
    {"EmptyUuid", "6.7", "", "", 6, 7, "", true, false},
};

class AboutFacts : public ::testing::TestWithParam<AboutCase> {};

TEST_P(AboutFacts, ReadsVersionsLicenceAndUuid)
{
    const AboutCase& c = GetParam();
    std::string fullName = "VMware ESXi 6.5.0 build-5969303";
    std::string name = "VMware ESXi";
    std::string vendor = "VMware, Inc.";
    std::string version = "6.5.0";
    std::string build = "5969303";
    // The about object takes pointers to strings, so these locals provide writable storage that
    // outlives the call. Whether a pointer is set depends on the optional, not on the text.
    std::string apiVersion = c.apiVersion.value_or("");
    std::string instanceUuid = c.instanceUuid.value_or("");
    std::string licenseProduct = c.licenseProductName.value_or("");
    ns1__AboutInfo about;
    about.fullName = &fullName;
    about.name = &name;
    about.vendor = &vendor;
    about.version = &version;
    about.build = &build;
    about.apiVersion = c.apiVersion ? &apiVersion : nullptr;
    about.instanceUuid = c.instanceUuid ? &instanceUuid : nullptr;
    about.licenseProductName = c.licenseProductName ? &licenseProduct : nullptr;

    testsupport::AssertionCapture assertions;
    const VirtualWareRaw::AboutFacts facts = VirtualWareRaw::ReadAboutFacts(about);

    EXPECT_EQ(facts.FullName, fullName);
    EXPECT_EQ(facts.Name, name);
    EXPECT_EQ(facts.Vendor, vendor);
    EXPECT_EQ(facts.Version, "6.5.0 build-5969303");
    EXPECT_EQ(facts.Api.Major, c.major);
    EXPECT_EQ(facts.Api.Minor, c.minor);
    EXPECT_EQ(facts.InstanceUuid, c.hostUuid);
    EXPECT_EQ(facts.HasLicenseProduct, c.licensed);
    const std::vector<std::string> reported = assertions.Expressions();
    EXPECT_EQ(reported.size(), c.separatorReported ? 1u : 0u);
    // EXPECT_EQ doesn't stop the test, so an empty list has to be ruled out before front() is
    // used.
    if (c.separatorReported && !reported.empty()) {
        EXPECT_EQ(reported.front(), "tmp == '.'");
    }
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Values, AboutFacts, ::testing::ValuesIn(kAboutCases),
                         [](const ::testing::TestParamInfo<AboutCase>& info) { return info.param.name; });

// A separate suite name is needed, because GoogleTest doesn't let TEST and TEST_P with different
// fixtures share one. The test sets no field, so the texts reach ReadAboutFacts as missing.
TEST(AboutFactsText, MissingTextsReadAsEmpty)
{
    ns1__AboutInfo about;
    const VirtualWareRaw::AboutFacts facts = VirtualWareRaw::ReadAboutFacts(about);
    EXPECT_EQ(facts.FullName, "");
    EXPECT_EQ(facts.Name, "");
    EXPECT_EQ(facts.Vendor, "");
    // The version text keeps its shape even when the server names neither part.
    EXPECT_EQ(facts.Version, " build-");
    EXPECT_EQ(facts.Api.Major, 0u);
    EXPECT_EQ(facts.Api.Minor, 0u);
    EXPECT_FALSE(facts.HasLicenseProduct);
}

}  // namespace
