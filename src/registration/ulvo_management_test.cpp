/*
 * Exercises UlvoManagementImpl, which reads and writes the registration settings of a
 * specification and asks an expert which units are being installed. The tests build a
 * specification from property lists, give a TableExpert the state of units by id, and compare the
 * manager's answers with what they expect. Many settings are also checked directly on the unit
 * whose id is registration, so that reading and writing are tested apart. The later tests cover
 * flags that are computed by one call and only returned by another, stored validation results, and
 * the maker functions.
 */
#include "registration/registration_makers.h"
#include "registration/ulvo_management.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/location.h"
#include "logic/edition_makers.h"
#include "registration/registration_makers.h"
#include "registration_test_util.h"
#include "testsupport/machine_fixture.h"

namespace {

using registration_test::Absent;
using registration_test::Fresh;
using registration_test::Kept;
using registration_test::MakeSpecification;
using registration_test::RegistrationUnit;
using registration_test::TableExpert;
using VexaInstaller::RegistrationMode;
using VexaInstaller::UlvoManagementImpl;

// One row pairs a settings.mode word with the mode it must be read as; name only labels a failure
// through SCOPED_TRACE.
struct ModeCase {
    const char* name;
    const wchar_t* word;
    RegistrationMode mode;
};

// Only the exact spellings in the first five rows select a mode; skip, another letter case, a
// blank on either side and the unknown word no-auth all read as None. The rows whose mode is not
// None are also used for writing in the next test, so such a row must hold the one spelling that
// SetMode produces.
const ModeCase kModeCases[] = {
    {"Credentials", L"by-credentials", RegistrationMode::ByCredentials},
    {"Token", L"by-token", RegistrationMode::ByToken},
    {"RefreshToken", L"by-refresh-token", RegistrationMode::ByRefreshToken},
    {"DeviceFlow", L"device-flow", RegistrationMode::DeviceFlow},
    {"Script", L"script", RegistrationMode::Script},
    {"Skip", L"skip", RegistrationMode::None},
    {"Empty", L"", RegistrationMode::None},
    {"OtherCase", L"By-Token", RegistrationMode::None},
    {"LeadingBlank", L" device-flow", RegistrationMode::None},
    {"TrailingBlank", L"by-credentials ", RegistrationMode::None},
    {"NoAuth", L"no-auth", RegistrationMode::None},
};

TEST(UlvoManagement, ModeWordsAreComparedExactly)
{
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new specification and manager, so no word can influence the next one.
        auto specification = MakeSpecification({RegistrationUnit(c.word)});
        UlvoManagementImpl settings(specification, std::make_shared<TableExpert>());
        EXPECT_EQ(settings.GetMode(), c.mode);
    }
}

TEST(UlvoManagement, SetModeWritesTheWordAndSkipForNone)
{
    auto specification = MakeSpecification({RegistrationUnit(L"")});
    UlvoManagementImpl settings(specification, std::make_shared<TableExpert>());
    // The unit is fetched once, before the first write, so the checks below also show that SetMode
    // changes this same unit and not a copy of it.
    const auto unit = specification->Get(L"registration");
    for (const ModeCase& c : kModeCases) {
        // Several words read as None but SetMode writes just one for it, so these rows cannot make
        // the round trip; None is checked after the loop.
        if (c.mode == RegistrationMode::None)
            continue;
        SCOPED_TRACE(c.name);
        settings.SetMode(c.mode);
        EXPECT_EQ(unit->GetProperty("settings.mode"), c.word);
        EXPECT_EQ(settings.GetMode(), c.mode);
    }
    settings.SetMode(RegistrationMode::None);
    EXPECT_EQ(unit->GetProperty("settings.mode"), L"skip");
    // A bare number cast to the mode type must leave skip in the unit as well, without an
    // exception.
    settings.SetMode(static_cast<RegistrationMode>(9));
    EXPECT_EQ(unit->GetProperty("settings.mode"), L"skip");
}

TEST(UlvoManagement, ValuesTravelBetweenUtf8AndTheUnit)
{
    auto specification = MakeSpecification({RegistrationUnit(L"by-credentials")});
    UlvoManagementImpl settings(specification, std::make_shared<TableExpert>());
    const auto unit = specification->Get(L"registration");

    // The literal is split because a hex escape takes in every hex digit that follows, and the c
    // of cher is one. C3 BC is the UTF-8 form of U+00FC, so two narrow bytes must become one wide
    // character in the unit and two bytes again in GetAddress.
    settings.SetAddress("https://b\xC3\xBC" "cher.example");
    EXPECT_EQ(unit->GetProperty("settings.address"), L"https://b\u00FCcher.example");
    EXPECT_EQ(settings.GetAddress(), "https://b\xC3\xBC" "cher.example");
    settings.SetDcAddress("https://dc.example");
    settings.SetRegToken("token-1");
    settings.SetRefreshToken("refresh-1");
    settings.SetClientId("client-1");
    EXPECT_EQ(unit->GetProperty("settings.dcAddress"), L"https://dc.example");
    EXPECT_EQ(settings.GetRegToken(), "token-1");
    EXPECT_EQ(unit->GetProperty("settings.refreshToken"), L"refresh-1");
    EXPECT_EQ(settings.GetClientId(), "client-1");
    // The address never lands in the data-center field or the other way round.
    EXPECT_EQ(settings.GetDcAddress(), "https://dc.example");

    // Unlike the narrow settings above, login and password are wide strings on the manager's side
    // too.
    settings.SetCredentials({L"user@example.test", L"Correct horse 1"});
    EXPECT_EQ(unit->GetProperty("settings.login"), L"user@example.test");
    EXPECT_EQ(settings.GetCredentials().password, L"Correct horse 1");

    // The script values are put straight into the unit, as only their reading is tested here;
    // GetScript hands both back through its reference arguments.
    unit->SetProperty("settings.script", L"C:\\reg.cmd");
    unit->SetProperty("settings.scriptParams", L"/x");
    std::wstring script, parameters;
    settings.GetScript(script, parameters);
    EXPECT_EQ(script, L"C:\\reg.cmd");
    EXPECT_EQ(parameters, L"/x");
}

TEST(UlvoManagement, AMissingKeyIsTheUnitsError)
{
    // The unit exists and its mode is by-token, but the token key is left out. Unlike a missing
    // unit, for which the getters return empty values, a missing key must make the read throw.
    auto specification = MakeSpecification({{{"id", L"registration"}, {"settings.mode", L"by-token"}}});
    UlvoManagementImpl settings(specification, std::make_shared<TableExpert>());
    try {
        settings.GetRegToken();
        // Without this line the test would also pass if GetRegToken returned normally.
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 0x624E81u);
    }
}

TEST(UlvoManagement, WithoutTheUnitEverythingIsEmptyAndWritesAreDropped)
{
    // No unit has the id registration; agent merely carries a property of that name. It is marked
    // Fresh, so the three flags at the end must be false even though a unit is being installed.
    auto specification = MakeSpecification({{{"id", L"agent"}, {"registration", L""}}});
    auto expert = std::make_shared<TableExpert>();
    expert->states[L"agent"] = Fresh();
    UlvoManagementImpl settings(specification, expert);
    settings.SetAddress("https://x.example");
    settings.SetMode(RegistrationMode::ByToken);
    settings.SetCredentials({L"a", L"b"});
    EXPECT_EQ(settings.GetAddress(), "");
    EXPECT_EQ(settings.GetMode(), RegistrationMode::None);
    EXPECT_EQ(settings.GetCredentials().login, L"");
    // Both strings start non-empty, so that arguments left alone by GetScript can be told from
    // arguments it cleared.
    std::wstring script = L"kept", parameters = L"kept";
    settings.GetScript(script, parameters);
    EXPECT_EQ(script, L"kept");
    EXPECT_EQ(parameters, L"kept");
    EXPECT_FALSE(settings.IsRegisterableComponentInstalling());
    EXPECT_FALSE(settings.UpdateDeviceFlowRequired());
    EXPECT_FALSE(settings.UpdateAgentCoreInstalling());
}

// One row gives the states the expert reports for three units and the answer that must follow from
// them.
struct InstallingCase {
    const char* name;
    TableExpert::States agent;
    TableExpert::States agentCore;
    TableExpert::States other;  // a registerable unit without a predecessor
    bool expected;
};

// agentCore has no registration property, so its state counts only as the predecessor of agent:
// NothingInstalled is false although the core is Fresh. In UnitWithoutPredecessor the true comes
// from other alone, since a Fresh agent over a Kept core gives false in the first row.
const InstallingCase kInstallingCases[] = {
    // The agent comes to a machine whose agent core is registered already.
    {"AgentOverInstalledCore", Fresh(), Kept(), Absent(), false},
    {"AgentWithNewCore", Fresh(), Fresh(), Absent(), true},
    {"NothingInstalled", Absent(), Fresh(), Absent(), false},
    // No predecessor: registering is needed whatever the others say.
    {"UnitWithoutPredecessor", Fresh(), Kept(), Fresh(), true},
    {"AgentKept", Kept(), Kept(), Absent(), false},
};

TEST(UlvoManagement, RegisterableComponentInstalling)
{
    for (const InstallingCase& c : kInstallingCases) {
        SCOPED_TRACE(c.name);
        // The mode is device-flow for all rows, which makes the device-flow flag equal to the
        // installing answer.
        auto specification = MakeSpecification({
            RegistrationUnit(L"device-flow"),
            {{"id", L"agentCore"}},
            {{"id", L"agent"}, {"registration", L""}, {"registration.predecessor", L"agentCore"}},
            {{"id", L"other"}, {"registration", L"x"}},
        });
        auto expert = std::make_shared<TableExpert>();
        expert->states[L"agent"] = c.agent;
        expert->states[L"agentCore"] = c.agentCore;
        expert->states[L"other"] = c.other;
        UlvoManagementImpl settings(specification, expert);
        EXPECT_EQ(settings.IsRegisterableComponentInstalling(), c.expected);
        // This call computes the flag and stores it, and IsDeviceFlowRequired returns the stored
        // value, so the two lines must stay in this order.
        EXPECT_EQ(settings.UpdateDeviceFlowRequired(), c.expected);
        EXPECT_EQ(settings.IsDeviceFlowRequired(), c.expected);
    }
}

TEST(UlvoManagement, APredecessorMissingFromTheDatabaseIsAnError)
{
    // The predecessor names an id that the specification does not contain. With agent Fresh its
    // state is needed, and the query must throw instead of treating the unit as absent.
    auto specification = MakeSpecification({
        RegistrationUnit(L"by-token"),
        {{"id", L"agent"}, {"registration", L""}, {"registration.predecessor", L"gone"}},
    });
    auto expert = std::make_shared<TableExpert>();
    expert->states[L"agent"] = Fresh();
    UlvoManagementImpl settings(specification, expert);
    EXPECT_THROW(settings.IsRegisterableComponentInstalling(), Common::Error);
}

TEST(UlvoManagement, CachedFlagsFollowTheMode)
{
    auto specification = MakeSpecification({
        RegistrationUnit(L"skip"),
        {{"id", L"agentCore"}},
        {{"id", L"agent"}, {"registration", L""}, {"registration.predecessor", L"agentCore"}},
    });
    auto expert = std::make_shared<TableExpert>();
    expert->states[L"agent"] = Fresh();
    expert->states[L"agentCore"] = Fresh();
    UlvoManagementImpl settings(specification, expert);
    // The mode is skip here, yet the unit counts as present: this answer does not depend on
    // registration being switched on.
    EXPECT_TRUE(settings.IsRegisterableComponentPresent());

    // No registration: the agent core being installed does not count.
    EXPECT_FALSE(settings.UpdateAgentCoreInstalling());
    EXPECT_FALSE(settings.UpdateDeviceFlowRequired());

    // The units stay Fresh, so the mode alone explains the changed answers: by-token turns the
    // agent-core flag on but not the device-flow flag, and device-flow then turns on the latter.
    settings.SetMode(RegistrationMode::ByToken);
    EXPECT_TRUE(settings.UpdateAgentCoreInstalling());
    EXPECT_FALSE(settings.UpdateDeviceFlowRequired());
    settings.SetMode(RegistrationMode::DeviceFlow);
    EXPECT_TRUE(settings.UpdateDeviceFlowRequired());

    // After the installation the answers change; the cached flags do not.
    expert->states[L"agent"] = Kept();
    expert->states[L"agentCore"] = Kept();
    // The manager shares the expert, so the new states reach it at once. This query asks again and
    // turns false, the two cached flags keep the true stored by the last Update calls, and the
    // final Update recomputes false.
    EXPECT_FALSE(settings.IsRegisterableComponentInstalling());
    EXPECT_TRUE(settings.IsDeviceFlowRequired());
    EXPECT_TRUE(settings.IsAgentCoreInstalling());
    EXPECT_FALSE(settings.UpdateAgentCoreInstalling());
}

TEST(UlvoManagement, ValidationErrorIsStoredAndLoggedAlsoWhenEmpty)
{
    // The machine is declared first because the log capture is built on it and must be destroyed
    // before it.
    testsupport::ScopedMachine machine;
    registration_test::LogCapture log(machine);
    auto specification = MakeSpecification({RegistrationUnit(L"by-token")});
    UlvoManagementImpl settings(specification, std::make_shared<TableExpert>());
    EXPECT_TRUE(settings.GetValidationError().IsEmpty());

    settings.SetValidationError(Common::Error(COMMON_LOCATION, 0x62756A, L"The token value is not specified."));
    EXPECT_EQ(settings.GetValidationError().GetCode(), 0x62756Au);
    EXPECT_TRUE(log.Contains("Validation error:\n'"));
    EXPECT_TRUE(log.Contains("The token value is not specified."));

    settings.SetValidationError(Common::Error());
    EXPECT_TRUE(settings.GetValidationError().IsEmpty());
    const std::string text = log.Text();
    // find and rfind differ only if the heading occurs at least twice, so storing the empty error
    // must have written an entry of its own.
    EXPECT_NE(text.find("Validation error:"), text.rfind("Validation error:")) << text;

    settings.SetUnavailableCriticalServices({"a:1 (web)"});
    settings.SetUnavailableServices({"b:2 (x)", "c:3 (y)"});
    EXPECT_EQ(settings.GetUnavailableCriticalServices(), std::vector<std::string>{"a:1 (web)"});
    EXPECT_EQ(settings.GetUnavailableServices().size(), 2u);
    // The ports the option check reports: distinct, critical ones first.
    settings.SetUnavailableServices({"b:443 (x)", "[::1]:7770 (y)", "c:1 (z)", "d: (no port)"});
    // The critical a:1 puts 1 first, b:443 adds 443, [::1]:7770 yields only what follows its last
    // colon, c:1 is a duplicate and d: has no port. Ports 2 and 3 are gone because the second
    // SetUnavailableServices replaced the earlier list.
    EXPECT_EQ(settings.GetUnavailablePorts(), (std::vector<std::string>{"1", "443", "7770"}));
}

TEST(UlvoManagement, TheMakerGivesEveryContextItsOwnManager)
{
    VexaInstaller::RegisterRegistrationMakers();
    auto specification = MakeSpecification({RegistrationUnit(L"by-token")});
    auto expert = std::make_shared<TableExpert>();
    const auto first = VexaInstaller::CreateUlvoManagement(specification, expert);
    const auto second = VexaInstaller::CreateUlvoManagement(specification, expert);
    // The maker is removed before the assertions, since a failing ASSERT_NE leaves the test at
    // once and would keep it set for later tests.
    VexaInstaller::SetUlvoManagementMaker(nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(VexaInstaller::AsUlvoManagementImpl(first)->GetMode(), RegistrationMode::ByToken);

    // Another implementation of the interface, so that the conversion below also meets a valid
    // pointer to the wrong class.
    class Foreign : public VexaInstaller::UlvoManagement {
    public:
        std::vector<std::string> GetUnavailablePorts() const override { return {}; }
        void SetValidationError(const Common::Error&) override {}
        Common::Error GetValidationError() const override { return {}; }
    };
    // A null pointer and a foreign object must be refused with the same code. ADD_FAILURE lets the
    // loop go on to the second pointer, where FAIL would leave the test.
    for (const std::shared_ptr<VexaInstaller::UlvoManagement>& other :
         {std::shared_ptr<VexaInstaller::UlvoManagement>(), std::shared_ptr<VexaInstaller::UlvoManagement>(
                                                                 std::make_shared<Foreign>())}) {
        try {
            VexaInstaller::AsUlvoManagementImpl(other);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), 0x627530u);
        }
    }
}

}  // namespace
