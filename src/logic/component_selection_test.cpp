/*
 * Runs the two operations that select components, one for requests and defaults and one for what
 * is already installed, against a small specification built in memory, and compares the selected
 * ids and the log lines with tables of cases. Small doubles for the product, machine, package and
 * experts return what a case states. Each selection case builds its own specification, fills the
 * logic with the services the operation asks for and only then executes it. The outcome is read
 * back through a new selection over the same specification, so the selection state has to be kept
 * in the units themselves.
 */
#include "logic/component_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "domain/component_expert.h"
#include "domain/machine.h"
#include "domain/product_expert.h"
#include "domain/selection.h"
#include "domain/unit_filters.h"
#include "launch_test_util.h"
#include "logic/preset.h"
#include "logic_test_util.h"
#include "packages/package.h"
#include "settings_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include "winsim/wmi_control.h"
#endif

namespace {

using EnterpriseInstaller::SpecificationPtr;
using EnterpriseInstaller::SpecificationUnitPtr;
using logic_test::CheckLogic;
using logic_test::MakeSpecification;
using logic_test::MakeUnit;
namespace System = EnterpriseInstaller::System;
namespace Msi = EnterpriseInstaller::Msi;

// An installed product as the machine would report it: feature name to
// state (3 local, anything else not local).
class ListedProduct : public System::Product {
public:
    ListedProduct(std::wstring name, std::wstring version, std::map<std::wstring, int> features)
        : name_(std::move(name)), version_(std::move(version)), features_(std::move(features))
    {
    }
    // The code is the name in braces and not a GUID, so a product `Agent` reports `{Agent}`.
    std::wstring GetProductCode() const override { return L"{" + name_ + L"}"; }
    std::wstring GetName() override { return name_; }
    std::wstring GetLocalPackage() override { return L""; }
    uint32_t GetFlags() override { return 0; }
    std::wstring GetLanguage() override { return L"1033"; }
    Common::Version GetVersion() override { return Common::Version(version_); }
    // Tells whether the product knows the feature at all, whatever its state. A feature listed
    // with state 2 is therefore present here but not installed by the next method, and the upgrade
    // cases depend on that difference.
    bool HasFeature(const std::wstring& feature) override { return features_.count(feature) != 0; }
    bool IsFeatureInstalled(const std::wstring& feature) override
    {
        // Uses find and not the index operator, which would add the missing feature with state 0
        // and make HasFeature answer true for it from then on.
        const auto found = features_.find(feature);
        return found != features_.end() && found->second == 3;
    }

private:
    std::wstring name_;
    std::wstring version_;
    std::map<std::wstring, int> features_;
};

// The installed products by upgrade code.
class ListedMachine : public System::Machine {
public:
    // Lookups by product code find nothing, so a product can reach the code under test only
    // through the lists by upgrade code.
    std::unique_ptr<System::Product> GetProduct(const std::wstring&) override { return nullptr; }
    bool IsInstalled(const std::wstring&) override { return false; }
    System::ProductIteratorPtr GetRelatedProducts(const std::wstring& upgradeCode,
                                                  const System::ProductFilterPtr& filter) override
    {
        // The accepted products go into a new list for each call, so the returned iterator does
        // not depend on later changes to `related`. The caller gets an iterator in every case,
        // over an empty list when nothing matches, and never a null pointer.
        auto accepted = std::make_shared<std::vector<System::ProductPtr>>();
        // The index operator adds an empty entry for an upgrade code that was not listed, so an
        // unknown code gives no products instead of an error. A null filter accepts every product.
        for (const auto& product : related[upgradeCode])
            if (!filter || filter->Accept(product))
                accepted->push_back(product);
        return std::make_unique<InstSupp::StlContainerIterator<std::vector<System::ProductPtr>>>(accepted);
    }
    System::ProductIteratorPtr GetInstalledProducts(const System::ProductFilterPtr& filter) override
    {
        // Looks up one fixed key; it does not join the lists of all the upgrade codes.
        return GetRelatedProducts(L"", filter);
    }
    std::map<std::wstring, std::vector<System::ProductPtr>> related;
};

// A package that knows only its Upgrade rows; the selection asks nothing else.
class UpgradeRowsPackage : public Msi::Package {
public:
    explicit UpgradeRowsPackage(std::vector<Msi::MajorUpgrade> rows) : rows_(std::move(rows)) {}
    std::wstring GetProductCode() override { return Unused<std::wstring>(); }
    std::wstring GetName() override { return L"agent.msi"; }
    std::wstring GetProductLanguage() override { return Unused<std::wstring>(); }
    Common::Version GetProductVersion() override { return Unused<Common::Version>(); }
    std::wstring GetProductArchitecture() override { return Unused<std::wstring>(); }
    std::string GetWizardDataMd5() override { return Unused<std::string>(); }
    bool HasFeature(const std::wstring&) override { return Unused<bool>(); }
    Msi::Feature GetFeature(const std::wstring&) override { return Unused<Msi::Feature>(); }
    Msi::IteratorPtr<Msi::Feature> GetFeatures() override
    {
        // Only the id is filled in. It equals the `msi.feature` of the unit `newAgent` in
        // Database(), which is what ties this package to that unit.
        Msi::Feature feature;
        feature.Id = L"NewFeature";
        return std::make_unique<InstSupp::StlContainerIterator<std::vector<Msi::Feature>>>(
            std::make_shared<std::vector<Msi::Feature>>(std::vector<Msi::Feature>{feature}));
    }
    Msi::IteratorPtr<Msi::MajorUpgrade> GetMajorUpgrades() override
    {
        // Each call copies the rows into a new container, so the rows can be walked again from the
        // start by asking again.
        return std::make_unique<InstSupp::StlContainerIterator<std::vector<Msi::MajorUpgrade>>>(
            std::make_shared<std::vector<Msi::MajorUpgrade>>(rows_));
    }
    Msi::IteratorPtr<Msi::RestrictedProduct> GetRestrictedProducts() override
    {
        return Unused<Msi::IteratorPtr<Msi::RestrictedProduct>>();
    }
    Msi::IteratorPtr<Msi::Component> GetComponents(const std::set<std::wstring>&) override
    {
        return Unused<Msi::IteratorPtr<Msi::Component>>();
    }
    bool IsModuleComponent(const std::string&) override { return Unused<bool>(); }
    std::wstring GetParentDirectory(const std::wstring&) override { return Unused<std::wstring>(); }
    Msi::IteratorPtr<Msi::Media> GetMedia() override { return Unused<Msi::IteratorPtr<Msi::Media>>(); }
    Msi::Media GetMediaFor(const Msi::Component&) override { return Unused<Msi::Media>(); }
    Msi::IteratorPtr<Msi::Media> GetMediaForFeature(const std::wstring&) override
    {
        return Unused<Msi::IteratorPtr<Msi::Media>>();
    }
    bool HasProperty(const std::wstring&) override { return Unused<bool>(); }
    std::wstring GetPropertyValue(const std::wstring&) override { return Unused<std::wstring>(); }
    // Differs from the `{OLD-AGENT}` that the Upgrade rows carry, so the old product can be found
    // only by the code in a row and not by the package's own.
    std::wstring GetUpgradeCode() override { return L"{AGENT}"; }

private:
    // Throws instead of answering, so an operation that begins to ask the package for more cannot
    // carry on with an invented value. The template parameter only gives the call the return type
    // of the method that uses it.
    template <class T>
    static T Unused()
    {
        throw Common::Error(COMMON_LOCATION, 0x624E20, L"not asked by the selection");
    }
    std::vector<Msi::MajorUpgrade> rows_;
};

// Units installed on the machine, by id.
class ListedComponentExpert : public EnterpriseInstaller::ComponentExpert {
public:
    explicit ListedComponentExpert(std::set<std::wstring> installed) : installed_(std::move(installed)) {}
    // Gives 0 for a unit without `msi.feature`, such as the component groups, 2 for a unit whose
    // id is in the set and 1 for any other unit with a feature. The set holds unit ids, not
    // feature names.
    int32_t GetInstalledState(const SpecificationUnitPtr& unit) override
    {
        if (!unit->HasProperty("msi.feature"))
            return 0;
        return installed_.count(unit->GetProperty("id")) != 0 ? 2 : 1;
    }
    int32_t GetUpgradeState(const SpecificationUnitPtr&) override { return 0; }
    int32_t GetResultState(const SpecificationUnitPtr&) override { return 0; }

private:
    std::set<std::wstring> installed_;
};

// The three answers a StatedProductExpert can give; since one value is stored, exactly one of its
// three questions is answered with yes.
enum class Installation { New, Modification, Upgrade };

// Reports a fixed installation state and product. The two are not checked against each other, so
// the test has to pair them itself: a null product with New, a real one with the other two.
class StatedProductExpert : public EnterpriseInstaller::ProductExpert {
public:
    StatedProductExpert(Installation state, System::ProductPtr product) : state_(state), product_(std::move(product)) {}
    System::ProductPtr GetInstalledProduct() const override { return product_; }
    bool IsNewInstallation() const override { return state_ == Installation::New; }
    bool IsModification() const override { return state_ == Installation::Modification; }
    bool IsUpgrade() const override { return state_ == Installation::Upgrade; }

private:
    Installation state_;
    System::ProductPtr product_;
};

// Builds a selectable unit. The `selection.state` property, set to 0 at the start, is what
// Selected() looks for, so a unit made without it would never show up in a result. `more` is taken
// by value because the common properties are appended to it.
SpecificationUnitPtr FeatureComponent(const std::wstring& id, const std::wstring& feature,
                               std::vector<logic_test::Property> more = {})
{
    more.push_back({"displayName", id});
    more.push_back({"selection.state", L"0"});
    // With an empty feature name the property is left out altogether, and ListedComponentExpert
    // then reports state 0 for the unit.
    if (!feature.empty())
        more.push_back({"msi.feature", feature});
    return MakeUnit(id, more);
}

// Builds new units on every call, so a selection made in one case cannot reach the next.
// `intermediate` carries the request, such as `components.add`. Both the SQL and the Hyper-V agent
// depend on `agentForWindows`, which is in no group and so is selected only through them.
// `newAgent` is in no group either, and its `msi.replacedFeature` is used by the test of replaced
// features. Group members are separated by semicolons, while the ids in a request are separated by
// commas.
SpecificationPtr Database(std::vector<logic_test::Property> intermediate)
{
    return MakeSpecification({
        MakeUnit(L"intermediateSettings", intermediate),
        MakeUnit(L"groupAll", {{"componentGroup.name", L"all"},
                               {"componentGroup.members", L"agentForSql;agentForHyperV;commandLine;trayMonitor"}}),
        MakeUnit(L"groupAgents", {{"componentGroup.name", L"allAgents"},
                                  {"componentGroup.members", L"agentForSql;agentForHyperV"}}),
        // A later record of the same name does not replace the first.
        MakeUnit(L"groupAgents2", {{"componentGroup.name", L"allAgents"}, {"componentGroup.members", L"trayMonitor"}}),
        FeatureComponent(L"agentForWindows", L"AgentFeature"),
        FeatureComponent(L"agentForSql", L"SqlFeature", {{"selection.depends", L"agentForWindows"}}),
        FeatureComponent(L"agentForHyperV", L"HyperVFeature", {{"selection.depends", L"agentForWindows"}}),
        FeatureComponent(L"commandLine", L"CommandLineFeature"),
        FeatureComponent(L"trayMonitor", L"TrayFeature"),
        FeatureComponent(L"newAgent", L"NewFeature", {{"msi.replacedFeature", L"OldFeature"}}),
    });
}

// Collects the ids of the selected units through a selection created here, not the one the test
// used, so it sees only what was stored in the specification.
std::set<std::wstring> Selected(const SpecificationPtr& specification)
{
    auto selection = EnterpriseInstaller::CreateSelection(specification);
    std::set<std::wstring> ids;
    // Requiring `selection.state` leaves out the groups and the intermediate settings, which do
    // not have it.
    auto selectable = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    selectable->AddRequired("selection.state");
    for (const auto& unit : specification->Filter(selectable))
        if (selection->IsSelected(unit))
            ids.insert(unit->GetProperty("id"));
    return ids;
}

// Counts occurrences of a piece of text anywhere in the log, not whole lines. The closing full
// stop in a pattern matters: `'agentForHyperV' selected.` does not match `'agentForHyperV'
// selected as a mandatory component.`, so the reasons for a selection can be told apart.
size_t Count(const std::string& text, const std::string& line)
{
    size_t count = 0;
    // The search goes on one character after the last hit, so overlapping matches count too: `aa`
    // is found twice in `aaa`.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

// One run of the selection: the request and the state of the machine before it, then the ids and
// log lines expected after it.
struct SelectCase {
    const char* name;
    std::vector<logic_test::Property> intermediate;
    Installation installation;
    // Has no effect with Installation::New, since the test then passes no product at all.
    std::map<std::wstring, int> productFeatures;  // of the installed product
    std::vector<VexaInstaller::DefaultComponent> defaults;
    // Selected before the operation runs, as if by an earlier choice.
    std::vector<std::wstring> preselected;
    // Disabled after the preselection and before the operation runs.
    std::vector<std::wstring> disabled;
    // The complete set, including units that are selected only because another one depends on
    // them; an extra selected unit fails the case as well as a missing one.
    std::set<std::wstring> expected;
    // A count of 0 states that the text must not appear, so a short pattern such as `mandatory`
    // rules out every line that contains it.
    std::vector<std::pair<std::string, size_t>> logged;  // line and how often
};

// Used by most cases. `agentForHyperV` is also the component that is logged as mandatory, and that
// does not come from this list: it is still selected in the upgrade case whose defaults name only
// `trayMonitor` and `commandLine`.
const std::vector<VexaInstaller::DefaultComponent> kBuildDefaults = {{L"agentForHyperV", ""}, {L"commandLine", ""}};

// The cases fix these rules. Ids to add replace the defaults: `allAgents` on a new installation
// leaves `commandLine` out although it is a default. Removal comes after addition, so
// `trayMonitor` in both lists ends unselected. An unknown id is passed over without a log line. A
// request that adds or removes something also keeps the mandatory component from being added. A
// disabled component stays unselected, and so does the `agentForWindows` it depends on, although
// the log still says that it was selected.
std::vector<SelectCase> SelectCases()
{
    // In an upgrade a default is added only if the old product does not know its feature. With
    // `HyperVFeature` listed at state 2, `agentForHyperV` is not a new default, but it is then
    // selected as mandatory; `commandLine`, which the product lacks, is a new default. Conditions
    // follow the same rule: the one for `trayMonitor` is not looked up when the product has
    // `TrayFeature`. A condition name that is not found is logged and the component is selected
    // anyway.
    return {
        {"NewInstallationTakesTheDefaults", {}, Installation::New, {}, kBuildDefaults, {}, {},
         {L"agentForHyperV", L"agentForWindows", L"commandLine"},
         {{"'agentForHyperV' selected.", 1}, {"'commandLine' selected.", 1}, {"mandatory", 0}}},
        {"ContinueChangesNothing", {{"continue", L"1"}, {"components.add", L"all"}}, Installation::New, {},
         kBuildDefaults, {}, {}, {}, {{"selected", 0}}},
        {"AddAllGroup", {{"components.add", L"all"}}, Installation::New, {}, kBuildDefaults, {}, {},
         {L"agentForSql", L"agentForHyperV", L"agentForWindows", L"commandLine", L"trayMonitor"},
         {{"'trayMonitor' selected.", 1}}},
        {"FirstGroupRecordWins", {{"components.add", L"allAgents"}}, Installation::New, {}, kBuildDefaults, {}, {},
         {L"agentForSql", L"agentForHyperV", L"agentForWindows"}, {{"'trayMonitor' selected.", 0}}},
        {"AddSqlAndAnUnknownId", {{"components.add", L"agentForSql,noSuchUnit"}}, Installation::Upgrade, {},
         kBuildDefaults, {}, {}, {L"agentForSql", L"agentForWindows"},
         {{"'agentForSql' selected.", 1}, {"noSuchUnit", 0}, {"mandatory", 0}}},
        {"RemoveOnlySkipsDefaultsAndMain", {{"components.add", L""}, {"components.remove", L"commandLine"}},
         Installation::Modification, {}, kBuildDefaults, {L"commandLine", L"trayMonitor"}, {}, {L"trayMonitor"},
         {{"'commandLine' deselected.", 1}, {"mandatory", 0}}},
        {"AddThenRemove", {{"components.add", L"agentForSql,trayMonitor"}, {"components.remove", L"trayMonitor"}},
         Installation::New, {}, kBuildDefaults, {}, {}, {L"agentForSql", L"agentForWindows"}, {}},
        {"UpgradeAddsDefaultsTheOldProductLacks", {}, Installation::Upgrade, {{L"HyperVFeature", 2}},
         kBuildDefaults, {}, {}, {L"agentForHyperV", L"agentForWindows", L"commandLine"},
         {{"'commandLine' selected as a default new component.", 1},
          {"'agentForHyperV' selected as a default new component.", 0},
          {"'agentForHyperV' selected as a mandatory component.", 1}}},
        {"UpgradeEvaluatesConditionsOnlyForNewFeatures", {}, Installation::Upgrade, {{L"TrayFeature", 3}},
         {{L"trayMonitor", "NO_SUCH_CONDITION"}, {L"commandLine", "ALSO_UNKNOWN"}}, {}, {},
         {L"agentForHyperV", L"agentForWindows", L"commandLine"},
         {{"Condition 'NO_SUCH_CONDITION' is not found.", 0}, {"Condition 'ALSO_UNKNOWN' is not found.", 1}}},
        {"SameVersionOnlyTheMainComponent", {}, Installation::Modification, {}, kBuildDefaults, {}, {},
         {L"agentForHyperV", L"agentForWindows"},
         {{"'agentForHyperV' selected as a mandatory component.", 1}, {"default new", 0}}},
        {"DisabledComponentStaysUnselected", {{"components.add", L"agentForSql"}}, Installation::New, {},
         kBuildDefaults, {}, {L"agentForSql"}, {}, {{"'agentForSql' selected.", 1}}},
        {"DisabledMainComponentStaysUnselected", {}, Installation::Modification, {}, kBuildDefaults, {},
         {L"agentForHyperV"}, {}, {{"'agentForHyperV' selected as a mandatory component.", 1}}},
        {"UnknownConditionSelects", {}, Installation::New, {}, {{L"trayMonitor", "NO_SUCH_CONDITION"}}, {}, {},
         {L"trayMonitor"}, {{"Condition 'NO_SUCH_CONDITION' is not found.", 1}}},
        {"ExchangeConditionWithoutInspection", {}, Installation::New, {},
         {{L"trayMonitor", "AGENT_FOR_EXCHANGE"}, {L"commandLine", ""}}, {}, {}, {L"commandLine"},
         {{"condition: 'AGENT_FOR_EXCHANGE', value: '0'.", 1}}},
    };
}

// Gives the tests a handler without any of its three collaborators. The fixture is new for each
// test, but the cases looped over inside one test share the handler.
class SelectComponents : public testsupport::MachineTest {
protected:
    EnterpriseInstaller::OperationHandlerImpl handler_{nullptr, nullptr, nullptr};
};

TEST_F(SelectComponents, RequestsDefaultsAndTheMainComponent)
{
    for (const SelectCase& c : SelectCases()) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that each case starts with its own machine and log, and
        // before the log capture, which is built from it and has to be destroyed first.
        testsupport::ScopedMachine machine;
        logic_test::LogCapture log(machine);
        const SpecificationPtr specification = Database(c.intermediate);
        // Serves only to set up the state before the operation; the result is not read from this
        // object.
        auto selection = EnterpriseInstaller::CreateSelection(specification);
        for (const auto& id : c.preselected)
            selection->Select(specification->Get(id));
        for (const auto& id : c.disabled)
            selection->Disable(specification->Get(id), L"not here");
        auto logic = std::make_shared<CheckLogic>(specification);
        logic->SetPreset(std::make_shared<logic_test::TestPreset>(true, c.defaults));
        System::ProductPtr product =
            c.installation == Installation::New
                ? nullptr
                : std::make_shared<ListedProduct>(L"Agent", L"15.0.30000.0", c.productFeatures);
        // Has to be in place before Execute: without a product expert the operation ends in an
        // error, as the next test shows.
        logic->Local().productExpert = std::make_shared<StatedProductExpert>(c.installation, product);

        VexaInstaller::SelectComponentsOperation operation(logic);
        EXPECT_EQ(operation.GetName(), "SelectComponentsOperation");
        operation.Execute(handler_);
        // Compares whole sets, so the order in which units were selected plays no part.
        EXPECT_EQ(Selected(specification), c.expected);
        const std::string text = log.Text();
        for (const auto& [line, count] : c.logged)
            EXPECT_EQ(Count(text, line), count) << line << "\n" << text;
    }
}

// A logic never given its preset or never set up gets a clear error, not a
// crash on the batch's worker.
TEST_F(SelectComponents, WithoutPresetOrProductExpertTheChoiceFails)
{
    // Each pass leaves out exactly one of the two services and supplies the other, so the error
    // can only come from the one that is absent.
    for (bool withPreset : {false, true}) {
        SCOPED_TRACE(withPreset ? "no product expert" : "no preset");
        const SpecificationPtr specification = Database({});
        auto logic = std::make_shared<CheckLogic>(specification);
        logic->SetPreset(withPreset ? std::make_shared<logic_test::TestPreset>(true) : nullptr);
        if (!withPreset)
            logic->Local().productExpert = std::make_shared<StatedProductExpert>(Installation::New, nullptr);
        try {
            VexaInstaller::SelectComponentsOperation(logic).Execute(handler_);
            // Reached only if Execute returned normally. An exception of another type is not
            // caught below and fails the test through the framework.
            ADD_FAILURE() << "the choice went on without its services";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::Internal);
        }
    }
}

// The tray monitor is selected unless the server feature with ID 18 is reported. When WMI cannot
// be asked, the feature counts as absent, so the third case selects the component even though the
// feature is installed.
TEST_F(SelectComponents, TrayMonitorConditionFollowsTheServerFeature)
{
    SKIP_ON_REAL_WINDOWS("the WMI facts are written through the stand-in's controls");
    struct TrayCase {
        const char* name;
        bool featureInstalled;
        bool wmiFails;
        bool selected;
    };
    const TrayCase cases[] = {
        {"NoServerFeature", false, false, true},
        {"ServerFeature18", true, false, false},
        {"WmiDoesNotAnswer", true, true, true},
    };
    for (const TrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        logic_test::LogCapture log(machine);
#ifndef _WIN32
        // The feature with ID 20 is there in all the cases, which shows that it is the ID that
        // decides and not merely having some server feature.
        std::vector<winsim::WmiInstance> instances = {
            {L"Win32_ServerFeature", {{L"ID", winsim::WmiValue::Uint32(20)}, {L"Name", winsim::WmiValue::String(L"Hyper-V")}}}};
        if (c.featureInstalled)
            instances.push_back({L"Win32_ServerFeature",
                                 {{L"ID", winsim::WmiValue::Uint32(18)}, {L"Name", winsim::WmiValue::String(L"Ink")}}});
        winsim::WriteWmiInstances(instances);
        // Makes the connection fail instead of returning an empty result. The cast is needed
        // because the literal has its top bit set and is therefore unsigned, while a failing
        // HRESULT is a negative signed value.
        if (c.wmiFails)
            winsim::FailNextComCall("ConnectServer", static_cast<HRESULT>(0x80070005));
#endif
        const SpecificationPtr specification = Database({});
        auto logic = std::make_shared<CheckLogic>(specification);
        logic->SetPreset(std::make_shared<logic_test::TestPreset>(
            true, std::vector<VexaInstaller::DefaultComponent>{{L"trayMonitor", "TRAY_MONITOR"}}));
        logic->Local().productExpert = std::make_shared<StatedProductExpert>(Installation::New, nullptr);
        VexaInstaller::SelectComponentsOperation(logic).Execute(handler_);
        EXPECT_EQ(Selected(specification).count(L"trayMonitor"), c.selected ? 1u : 0u);
        // Checks the logged value along with the selection, so the component cannot pass by being
        // selected or left out for some other reason.
        EXPECT_EQ(Count(log.Text(), std::string("condition: 'TRAY_MONITOR', value: '") + (c.selected ? "1" : "0")),
                  1u);
#ifndef _WIN32
        // Keeps a failure prepared for this case from reaching the next one if it was not used up.
        winsim::ResetComControls();
#endif
    }
}

// Names are matched with their case, and a name that is not known gives a null pointer instead of
// an exception.
TEST(DefaultSelectionConditions, KnowsItsTwoNamesExactly)
{
    EnterpriseInstaller::DefaultSelectionConditionsFactory factory;
    EXPECT_NE(factory.Create("AGENT_FOR_EXCHANGE"), nullptr);
    EXPECT_NE(factory.Create("TRAY_MONITOR"), nullptr);
    EXPECT_EQ(factory.Create("tray_monitor"), nullptr);
    EXPECT_EQ(factory.Create(""), nullptr);
    // The Exchange question registered by a later module; its error is "no".
    EnterpriseInstaller::SetExchangeReadinessCheck([] { return true; });
    EXPECT_TRUE(factory.Create("AGENT_FOR_EXCHANGE")->Check());
    // The return type has to be written out: the body only throws, so it would be deduced as void,
    // and the lambda could not then be used as a function that returns bool.
    EnterpriseInstaller::SetExchangeReadinessCheck(
        []() -> bool { throw Common::Error(COMMON_LOCATION, 0x624E20, L"Exchange inspection failed."); });
    EXPECT_FALSE(factory.Create("AGENT_FOR_EXCHANGE")->Check());
    // The check is kept outside the factory and would outlast this test. Clearing it matters for
    // the case ExchangeConditionWithoutInspection, which expects the value 0 when no check is
    // registered.
    EnterpriseInstaller::SetExchangeReadinessCheck({});
    EXPECT_FALSE(factory.Create("AGENT_FOR_EXCHANGE")->Check());
}

// Builds one row of the Upgrade table for the code under which the test lists the old product. A
// null bound leaves that end of the version range open.
Msi::MajorUpgrade UpgradeRow(uint32_t attributes, const wchar_t* min, const wchar_t* max)
{
    Msi::MajorUpgrade row;
    row.UpgradeCode = L"{OLD-AGENT}";
    row.VersionMin = min ? std::make_shared<Common::Version>(std::wstring(min)) : nullptr;
    row.VersionMax = max ? std::make_shared<Common::Version>(std::wstring(max)) : nullptr;
    row.Attributes = attributes;
    return row;
}

// `newAgent` is selected only if a row that is not detect-only covers the version of the old
// product and that product has `OldFeature` installed locally. Each refusing case breaks just one
// of these conditions.
TEST_F(SelectComponents, InstalledComponentsAndReplacedFeatures)
{
    struct ReplacedCase {
        const char* name;
        std::vector<Msi::MajorUpgrade> rows;
        std::wstring productVersion;
        std::map<std::wstring, int> features;
        bool selected;
    };
    const ReplacedCase cases[] = {
        {"CoveredAndLocal", {UpgradeRow(0x100, L"11.0.0.0", L"15.0.0.0")}, L"12.5.0.0", {{L"OldFeature", 3}}, true},
        {"OnlyDetectRowCovers", {UpgradeRow(0x102, L"11.0.0.0", L"15.0.0.0")},
         L"12.5.0.0", {{L"OldFeature", 3}}, false},
        {"FeatureNotLocal", {UpgradeRow(0x100, L"11.0.0.0", L"15.0.0.0")}, L"12.5.0.0", {{L"OldFeature", 2}}, false},
        {"VersionOutsideTheRow", {UpgradeRow(0x100, L"11.0.0.0", L"12.0.0.0")},
         L"12.5.0.0", {{L"OldFeature", 3}}, false},
        {"ProductWithoutTheFeature", {UpgradeRow(0x100, L"11.0.0.0", L"15.0.0.0")},
         L"12.5.0.0", {{L"Other", 3}}, false},
        {"SecondRowCovers", {UpgradeRow(2, nullptr, nullptr), UpgradeRow(0, nullptr, L"13.0.0.0")}, L"12.5.0.0",
         {{L"OldFeature", 3}}, true},
    };
    for (const ReplacedCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        logic_test::LogCapture log(machine);
        const SpecificationPtr specification = Database({});
        auto logic = std::make_shared<CheckLogic>(specification);
        // Only `agentForSql` counts as installed; `agentForWindows` is expected in every case
        // because `agentForSql` depends on it.
        logic->Local().componentExpert =
            std::make_shared<ListedComponentExpert>(std::set<std::wstring>{L"agentForSql"});
        auto repository = std::make_shared<Msi::PackageRepositoryImpl>();
        repository->AddPackage(L"agent.msi", std::make_shared<UpgradeRowsPackage>(c.rows));
        logic->Local().packageRepository = repository;
        auto listed = std::make_shared<ListedMachine>();
        // Listed under the same code that UpgradeRow() writes into the rows; with another code the
        // product would not be found and no case could select `newAgent`.
        listed->related[L"{OLD-AGENT}"] = {std::make_shared<ListedProduct>(L"Old Agent", c.productVersion, c.features)};
        logic->Local().machine = listed;
        VexaInstaller::SelectInstalledComponentsOperation(logic).Execute(handler_);
        std::set<std::wstring> expected = {L"agentForSql", L"agentForWindows"};
        if (c.selected)
            expected.insert(L"newAgent");
        EXPECT_EQ(Selected(specification), expected);
        // The line names the old feature and the product, so it also proves that the unit was
        // selected for this reason.
        EXPECT_EQ(Count(log.Text(), "'newAgent' selected because feature 'OldFeature' of product 'Old Agent' is "
                                    "installed."),
                  c.selected ? 1u : 0u);
        EXPECT_EQ(Count(log.Text(), "'agentForSql' selected."), 1u);
    }
}

}  // namespace
