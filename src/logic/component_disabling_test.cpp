/*
 * Checks that components are disabled by their blocking checks and by nothing else. The tests
 * build small specifications, or load the shipped one, and give a CheckLogic a maker that returns
 * real or scripted inspectors by name. After running the operation they read each unit's state
 * back from the specification with Reason, and some also search the captured log to see which
 * checks really ran.
 */
#include "logic/component_disabling.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domain/installer_database.h"
#include "domain/selection.h"
#include "files/memory_file.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "launch_test_util.h"
#include "logic/launch_checks.h"
#include "logic_test_util.h"
#include "settings_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

using logic_test::ShippedDatabase;
using EnterpriseInstaller::Message;
using EnterpriseInstaller::MessageSeverity;
using logic_test::CheckLogic;
using logic_test::MakeSpecification;
using logic_test::MakeUnit;

// Reports the given messages, or throws when told to.
class ScriptedInspector : public EnterpriseInstaller::Inspector {
public:
    ScriptedInspector(std::vector<Message> messages, bool fails) : messages_(std::move(messages)), fails_(fails) {}
    // Messages go out before the optional throw, so one object can stand for a check that reports,
    // one that breaks, or one that does both.
    void Examine(EnterpriseInstaller::MessageConsumer& consumer) override
    {
        ++runs;
        for (const auto& message : messages_)
            consumer.Consume(message);
        if (fails_)
            throw Common::Error(COMMON_LOCATION, 0x624E20, L"The check broke.");
    }
    std::string GetName() const override { return "ScriptedInspector"; }
    int runs = 0;

private:
    std::vector<Message> messages_;
    bool fails_;
};

// The real checks for "WINDOWS7_SP1" and "WMI_SERVICE", scripted ones for
// the rest of the names a test uses; counts what was made per name.
struct Inspectors {
    std::map<std::wstring, int> made;
    EnterpriseInstaller::SpecificationPtr specification;

    // The returned function captures this, not a copy, so the counts can be read after the
    // operation has run.
    CheckLogic::InspectorMaker Maker()
    {
        return [this](const std::wstring& name) -> std::unique_ptr<EnterpriseInstaller::Inspector> {
            // Counted before the name is matched, so requests for unknown names are counted as
            // well.
            ++made[name];
            if (name == L"WINDOWS7_SP1")
                return std::make_unique<EnterpriseInstaller::Windows7Sp1Inspector>();
            if (name == L"WMI_SERVICE")
                return std::make_unique<EnterpriseInstaller::WmiServiceInspector>(specification);
            // Two messages below blocking severity: the component must survive both and go on to
            // its next check.
            if (name == L"WARNING")
                return std::make_unique<ScriptedInspector>(std::vector<Message>{{MessageSeverity::Warning, L"mind"},
                                                                                 {MessageSeverity::Information, L"fyi"}},
                                                           false);
            // Two blocking messages from a single Examine call, to show that the second does not
            // replace the first as the reason.
            if (name == L"TWICE")
                return std::make_unique<ScriptedInspector>(
                    std::vector<Message>{{MessageSeverity::Blocking, L"first"}, {MessageSeverity::Blocking, L"second"}},
                    false);
            if (name == L"BROKEN")
                return std::make_unique<ScriptedInspector>(std::vector<Message>{}, true);
            // The operation treats null as an unknown check and logs "Invalid check name."
            return nullptr;
        };
    }
};

// Builds a selectable unit that is not yet selected. With empty checks the property is left out
// altogether, so the operation's filter does not pick the unit up; extra properties can then add a
// dependency or a differently spelled key.
EnterpriseInstaller::SpecificationUnitPtr Component(const std::wstring& id, const std::wstring& checks,
                                                    std::vector<logic_test::Property> more = {})
{
    more.push_back({"displayName", id + L" name"});
    more.push_back({"selection.state", L"0"});
    if (!checks.empty())
        more.push_back({"selection.disabled.checks", checks});
    return MakeUnit(id, more);
}

// Condenses a unit's state into one comparable string: the stored reason if it is disabled,
// otherwise a marker in angle brackets. A unit that cannot be found also reads as "<enabled>", so
// a mistyped ID looks like an enabled component.
std::wstring Reason(const EnterpriseInstaller::SpecificationPtr& specification, const std::wstring& id)
{
    auto selection = EnterpriseInstaller::CreateSelection(specification);
    std::wstring reason;
    const auto unit = specification->Find(id);
    // Units without selection.state are answered before the selection is asked. "<marked>" would
    // reveal that the operation had written selection.disabled to a unit it should have left
    // alone.
    if (unit && !unit->HasProperty("selection.state"))
        return unit->HasProperty("selection.disabled") ? L"<marked>" : L"<not selectable>";
    if (!unit || !selection->IsDisabled(unit, &reason))
        return L"<enabled>";
    return reason;
}

class DisableComponents : public testsupport::MachineTest {
protected:
    EnterpriseInstaller::OperationHandlerImpl handler_{nullptr, nullptr, nullptr};
};

TEST_F(DisableComponents, BlockingChecksDisableTheirComponentsWithTheReason)
{
    SKIP_ON_REAL_WINDOWS("the Windows version is written through the stand-in's controls");
    // Created before the operation runs, so that the lines searched at the end are captured.
    logic_test::LogCapture log(machine_);
    logic_test::MachineFacts windows7;
    // Version 6.1 with service pack 0 is Windows 7 without SP1, which makes the real WINDOWS7_SP1
    // check report a blocking message.
    windows7.major = 6;
    windows7.minor = 1;
    windows7.servicePack = 0;
    logic_test::ApplyMachine(windows7);

    // Stored in wmiServiceState below and expected back as agentForHyperV's reason: the WMI
    // inspector passes on a finding already in the specification.
    const std::wstring wmiText = Common::GetMessageText(Msg::kWmiServiceDisabled);
    auto specification = MakeSpecification({
        MakeUnit(L"intermediateSettings", {{"wmiServiceState", wmiText}}),
        Component(L"agentForSql", L"WINDOWS7_SP1;WMI_SERVICE"),
        Component(L"agentForHyperV", L"WMI_SERVICE"),
        Component(L"sqlTools", L"", {{"selection.depends", L"agentForSql"}}),
        Component(L"warned", L"WARNING;TWICE"),
        Component(L"product", L"DOWNGRADE;RESTRICTED_PRODUCTS"),
        // As the shipped database spells it for "agentForEsx": never read.
        Component(L"agentForEsx", L"", {{"selection.disabled.check", L"WINDOWS7_SP1;WMI_SERVICE"}}),
        // Not selectable: not examined.
        MakeUnit(L"hidden", {{"selection.disabled.checks", L"WINDOWS7_SP1"}}),
    });
    // The inspectors get the same specification as the logic, because the WMI_SERVICE one has to
    // see the wmiServiceState set above.
    Inspectors inspectors{{}, specification};
    auto logic = std::make_shared<CheckLogic>(specification);
    logic->maker = inspectors.Maker();
    VexaInstaller::DisableInaccessibleComponentsOperation operation(logic);
    EXPECT_EQ(operation.GetName(), "DisableInaccessibleComponentsOperation");
    operation.Execute(handler_);

    const std::wstring win7Text = Common::GetMessageText(Msg::kWindows7Sp1Required);
    struct Expected {
        const wchar_t* id;
        std::wstring reason;
    };
    const Expected expected[] = {
        {L"agentForSql", win7Text},   // the first blocking check wins
        {L"agentForHyperV", wmiText},  // the WMI finding stored earlier
        {L"warned", L"first"},         // a warning changes nothing; two blocking: the first
        {L"product", L"<enabled>"},    // names no inspector knows
        {L"agentForEsx", L"<enabled>"},
        {L"hidden", L"<not selectable>"},
    };
    // The trace prints the component's ID, since a failed comparison of two reasons alone would
    // not say which row it belongs to.
    for (const Expected& e : expected) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(e.id)));
        EXPECT_EQ(Reason(specification, e.id), e.reason);
    }
    // What depends on a disabled unit follows it.
    EXPECT_NE(Reason(specification, L"sqlTools"), L"<enabled>");

    // One inspector per name, made at its first use.
    EXPECT_EQ(inspectors.made[L"WINDOWS7_SP1"], 1);
    // This one is made for agentForHyperV: agentForSql stops at WINDOWS7_SP1 and never reaches its
    // second check, as the log searches below confirm.
    EXPECT_EQ(inspectors.made[L"WMI_SERVICE"], 1);
    const std::string text = log.Text();
    EXPECT_NE(text.find("component: 'agentForSql', check: 'WINDOWS7_SP1'."), std::string::npos);
    EXPECT_EQ(text.find("component: 'agentForSql', check: 'WMI_SERVICE'."), std::string::npos);
    EXPECT_NE(text.find("component: 'warned', check: 'TWICE'."), std::string::npos);
    EXPECT_NE(text.find("disabled issue: 'first'."), std::string::npos);
    // The second message is logged although it changes nothing. Consume logs before it looks at
    // the unit's state, and the loop can stop only after Examine has returned.
    EXPECT_NE(text.find("disabled issue: 'second'."), std::string::npos);
    // The newline in the searched text makes sure the check name ends there, so "DOWNGRADE" was
    // split from the name after it.
    EXPECT_NE(text.find("component: 'product', check: 'DOWNGRADE'.\n"), std::string::npos);
    EXPECT_NE(text.find("Invalid check name."), std::string::npos);
    EXPECT_EQ(text.find("component: 'agentForEsx'"), std::string::npos);
    EXPECT_EQ(text.find("component: 'hidden'"), std::string::npos);
}

TEST_F(DisableComponents, DisabledUnitsAreNotExaminedAndCannotBeSelectedAgain)
{
    auto specification = MakeSpecification({Component(L"a", L"TWICE"), Component(L"b", L"TWICE")});
    auto selection = EnterpriseInstaller::CreateSelection(specification);
    // Has to happen before the operation. "a" is then dropped by the filter, and its reason stays
    // "earlier" although its check would have reported "first".
    selection->Disable(specification->Find(L"a"), L"earlier");
    Inspectors inspectors{{}, specification};
    auto logic = std::make_shared<CheckLogic>(specification);
    logic->maker = inspectors.Maker();
    VexaInstaller::DisableInaccessibleComponentsOperation(logic).Execute(handler_);
    EXPECT_EQ(Reason(specification, L"a"), L"earlier");
    EXPECT_EQ(Reason(specification, L"b"), L"first");
    // Selecting a disabled unit must have no effect, so a later selection step cannot bring back
    // what a check ruled out.
    selection->Select(specification->Find(L"b"));
    EXPECT_FALSE(selection->IsSelected(specification->Find(L"b")));
}

// A check that cannot be made disables its own component (the error's text
// as the reason, the error in the log); the other components are still
// checked, so one broken detection does not stop every installation.
TEST_F(DisableComponents, AnInspectorThatCannotCheckDisablesOnlyItsComponent)
{
    // The broken check sits in the middle component, with a working one on each side, so the test
    // shows that the loop carries on after the error.
    auto specification = MakeSpecification({Component(L"a", L"TWICE"), Component(L"b", L"BROKEN;TWICE"),
                                            Component(L"c", L"TWICE")});
    Inspectors inspectors{{}, specification};
    auto logic = std::make_shared<CheckLogic>(specification);
    logic->maker = inspectors.Maker();
    logic_test::LogCapture log(machine_);
    VexaInstaller::DisableInaccessibleComponentsOperation(logic).Execute(handler_);
    EXPECT_EQ(Reason(specification, L"a"), L"first");
    EXPECT_EQ(Reason(specification, L"b"), L"The check broke.");
    EXPECT_EQ(Reason(specification, L"c"), L"first");
    const std::string text = log.Text();
    EXPECT_NE(text.find("The check broke."), std::string::npos);
    // The error's text also appears in the form used for blocking findings, because the catch
    // block hands it to the same disabler.
    EXPECT_NE(text.find("disabled issue: 'The check broke.'."), std::string::npos);
    // The broken check ends its unit's checks like any blocking finding.
    EXPECT_EQ(text.find("component: 'b', check: 'TWICE'."), std::string::npos);
}

// The shipped database is kept as it is: its VMware agent names its checks
// under "selection.disabled.check", which is not read, so that agent is never
// disabled, whatever the WMI finding.
TEST_F(DisableComponents, ShippedDatabaseNeverDisablesTheVmwareAgent)
{
    auto specification = ShippedDatabase("x64");
    // Both assertions protect the premise. Without the first, a missing unit would read as
    // "<enabled>" and the test would pass for the wrong reason.
    ASSERT_TRUE(specification->Find(L"agentForEsx"));
    ASSERT_TRUE(specification->Find(L"agentForEsx")->HasProperty("selection.disabled.check"));
    // Plants a WMI finding that blocks any unit whose WMI_SERVICE check is actually read.
    specification->Get(L"intermediateSettings")->SetProperty("wmiServiceState", L"WMI is broken.");
    Inspectors inspectors{{}, specification};
    auto logic = std::make_shared<CheckLogic>(specification);
    logic->maker = inspectors.Maker();
    VexaInstaller::DisableInaccessibleComponentsOperation(logic).Execute(handler_);
    EXPECT_EQ(Reason(specification, L"agentForEsx"), L"<enabled>");
    // The counter-check: the same finding does disable another agent, so the VMware agent's state
    // is not due to an ineffective finding.
    EXPECT_EQ(Reason(specification, L"agentForHyperV"), L"WMI is broken.");
}

}  // namespace
