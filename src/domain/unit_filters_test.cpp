/*
 * Checks which units the property, conjunction and selection filters let through, and which
 * registry value switches the restricted products check off. The property cases come from a table
 * whose rows give the conditions, a unit and the expected answer. The selection tests share a
 * small specification and the selection made from it, and compare the ids that are left after
 * filtering. The registry test rewrites one key before each case and then reads the switch.
 */
#include "domain/unit_filters.h"

#include <gtest/gtest.h>

#include <functional>

#include "domain_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/registry_fixture.h"

namespace {

using domain_test::MakeSpecification;
using domain_test::MakeUnit;
using EnterpriseInstaller::PropertyFilter;

// One table row: conditions fills a fresh filter, which is then asked about a unit with the given
// properties. The name becomes part of the test's name, so it must be unique in the table and hold
// no blanks or punctuation.
struct FilterCase {
    const char* name;
    std::function<void(PropertyFilter&)> conditions;
    domain_test::Properties unit;
    bool accepted;
};

// Neighbouring rows mark the two sides of a rule. RequiredPresentEmpty and AbsentPresent show that
// an empty property still counts as present, and RequiredMissing that X does not answer for x. The
// literal a\\;b is the value a\;b, a single item that contains a semicolon.
const FilterCase kFilterCases[] = {
    {"NoConditionAcceptsAll", [](PropertyFilter&) {}, {{"x", L"1"}}, true},
    {"NoConditionAcceptsEmptyUnit", [](PropertyFilter&) {}, {}, true},
    {"RequiredPresentEmpty", [](PropertyFilter& f) { f.AddRequired("x"); }, {{"x", L""}}, true},
    {"RequiredMissing", [](PropertyFilter& f) { f.AddRequired("x"); }, {{"X", L"1"}}, false},
    {"AbsentMissing", [](PropertyFilter& f) { f.AddAbsent("x"); }, {{"y", L"1"}}, true},
    {"AbsentPresent", [](PropertyFilter& f) { f.AddAbsent("x"); }, {{"x", L""}}, false},
    {"EqualsExact", [](PropertyFilter& f) { f.AddEquals("selection.state", L"1"); }, {{"selection.state", L"1"}}, true},
    {"EqualsMissing", [](PropertyFilter& f) { f.AddEquals("selection.state", L"1"); }, {}, false},
    {"EqualsOtherCase", [](PropertyFilter& f) { f.AddEquals("a", L"Agent"); }, {{"a", L"agent"}}, false},
    {"EqualsEmptyValue", [](PropertyFilter& f) { f.AddEquals("a", L""); }, {{"a", L""}}, true},
    {"NotEqualsMissing", [](PropertyFilter& f) { f.AddNotEquals("selection.disabled", L"1"); }, {}, true},
    {"NotEqualsOther", [](PropertyFilter& f) { f.AddNotEquals("selection.disabled", L"1"); },
     {{"selection.disabled", L"0"}}, true},
    {"NotEqualsSame", [](PropertyFilter& f) { f.AddNotEquals("selection.disabled", L"1"); },
     {{"selection.disabled", L"1"}}, false},
    {"ContainsOneOfList", [](PropertyFilter& f) { f.AddContains("d", L"agent"); }, {{"d", L"agent;x"}}, true},
    {"ContainsWholeValue", [](PropertyFilter& f) { f.AddContains("d", L"agent"); }, {{"d", L"agent"}}, true},
    {"ContainsLastItem", [](PropertyFilter& f) { f.AddContains("d", L"agent"); }, {{"d", L"x;agent"}}, true},
    {"ContainsNoPrefixMatch", [](PropertyFilter& f) { f.AddContains("d", L"agent"); }, {{"d", L"agents"}}, false},
    {"ContainsOtherCase", [](PropertyFilter& f) { f.AddContains("d", L"agent"); }, {{"d", L"Agent"}}, false},
    {"ContainsEmptyList", [](PropertyFilter& f) { f.AddContains("d", L"agent"); }, {{"d", L""}}, false},
    {"ContainsMissing", [](PropertyFilter& f) { f.AddContains("d", L"agent"); }, {}, false},
    {"ContainsEscapedSeparator", [](PropertyFilter& f) { f.AddContains("d", L"a;b"); }, {{"d", L"a\\;b;c"}}, true},
    {"ContainsNotSplitAtEscape", [](PropertyFilter& f) { f.AddContains("d", L"a"); }, {{"d", L"a\\;b"}}, false},
    {"AllConditionsMustHold",
     [](PropertyFilter& f) {
         // The four kinds of condition pass together: r is present though empty, e matches, n is 0
         // and not 1, and the list y;x has x as its second item.
         f.AddRequired("r");
         f.AddEquals("e", L"1");
         f.AddNotEquals("n", L"1");
         f.AddContains("c", L"x");
     },
     {{"r", L""}, {"e", L"1"}, {"n", L"0"}, {"c", L"y;x"}}, true},
    {"OneFailingConditionRefuses",
     [](PropertyFilter& f) {
         // Only the last condition fails, as the list in c holds y alone, and that one refusal
         // decides the result.
         f.AddRequired("r");
         f.AddEquals("e", L"1");
         f.AddContains("c", L"x");
     },
     {{"r", L""}, {"e", L"1"}, {"c", L"y"}}, false},
};

class PropertyFilterCases : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PropertyFilterCases, Accepts)
{
    // Built anew for each row, so no condition carries over from another one.
    PropertyFilter filter;
    GetParam().conditions(filter);
    EXPECT_EQ(filter.Accept(MakeUnit(GetParam().unit)), GetParam().accepted);
}

// The row's name replaces the index that gtest would append, so a failure reads
// All/PropertyFilterCases.Accepts/EqualsMissing.
INSTANTIATE_TEST_SUITE_P(All, PropertyFilterCases, ::testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AndFilter, AsksMembersInOrderAndStopsAtTheFirstRefusal)
{
    const auto unit = MakeUnit({{"a", L"1"}});
    // A conjunction without members has nothing that could refuse, so it accepts.
    auto empty = InstSupp::CreateAndFilter();
    EXPECT_TRUE(empty->Accept(unit));

    auto refusing = std::make_shared<PropertyFilter>();
    refusing->AddRequired("missing");
    // A member after the refusing one would throw if it were asked.
    struct Throwing : EnterpriseInstaller::UnitFilter {
        bool Accept(const EnterpriseInstaller::SpecificationUnitPtr&) const override
        {
            throw Common::Error(COMMON_LOCATION, 0x77);
        }
    };
    // The refusing member comes first; getting false and no exception shows that the second member
    // was not asked.
    auto conjunction = InstSupp::CreateAndFilter();
    conjunction->Add(refusing);
    conjunction->Add(std::make_shared<Throwing>());
    EXPECT_FALSE(conjunction->Accept(unit));

    auto accepting = std::make_shared<PropertyFilter>();
    accepting->AddEquals("a", L"1");
    // The counterpart: after an accepting member the conjunction has to go on to Throwing, and
    // code 0x77 proves that it did. Without this, a conjunction that ignored its second member
    // would pass the check above.
    auto reversed = InstSupp::CreateAndFilter();
    reversed->Add(accepting);
    reversed->Add(std::make_shared<Throwing>());
    EXPECT_EQ(domain_test::ThrownCode([&] { reversed->Accept(unit); }), 0x77u);
    EXPECT_TRUE(InstSupp::EmptyFilter<EnterpriseInstaller::SpecificationUnitPtr>().Accept(unit));
}

// Holds five units that differ in one respect or another: settings has no selection.state and so
// is not selectable, off and on differ in their state, helper is selected and supportive, and
// broken is unselected and disabled.
class SelectionFilterTest : public ::testing::Test {
protected:
    SelectionFilterTest()
        : specification_(MakeSpecification({
              {{"id", L"settings"}},
              {{"id", L"off"}, {"selection.state", L"0"}},
              {{"id", L"on"}, {"selection.state", L"1"}},
              {{"id", L"helper"}, {"selection.state", L"1"}, {"selection.supportive", L""}},
              {{"id", L"broken"}, {"selection.state", L"0"}, {"selection.disabled", L"1"}},
          })),
          selection_(EnterpriseInstaller::CreateSelection(specification_))
    {
    }

    // Keeps the order in which Filter yields the units, so the expected lists check the order as
    // well as the membership.
    std::vector<std::wstring> Ids(const EnterpriseInstaller::UnitFilterPtr& filter) const
    {
        std::vector<std::wstring> ids;
        for (const auto& unit : specification_->Filter(filter))
            ids.push_back(unit->GetProperty("id"));
        return ids;
    }

    // Must stay declared before selection_, which is built from it, because members are
    // initialised in declaration order.
    EnterpriseInstaller::SpecificationPtr specification_;
    EnterpriseInstaller::SelectionPtr selection_;
};

TEST_F(SelectionFilterTest, CriteriaSelectTheMatchingSelectableUnits)
{
    using List = std::vector<std::wstring>;
    auto filter = std::make_shared<EnterpriseInstaller::SelectionFilter>(selection_);
    // With no criterion set only selectability counts, which drops settings and nothing else.
    EXPECT_EQ(Ids(filter), (List{L"off", L"on", L"helper", L"broken"}));
    filter->SetSelected(false);
    EXPECT_EQ(Ids(filter), (List{L"off", L"broken"}));
    filter->SetSelected(true);  // replaces the wanted answer
    EXPECT_EQ(Ids(filter), (List{L"on", L"helper"}));
    // Adds to the selected criterion instead of replacing it: on and helper are selected, and
    // helper now drops out as supportive.
    filter->SetSupportive(false);
    EXPECT_EQ(Ids(filter), (List{L"on"}));

    // A new filter starts without the selected and supportive criteria, which would otherwise
    // still narrow the result.
    auto disabled = std::make_shared<EnterpriseInstaller::SelectionFilter>(selection_);
    disabled->SetDisabled(true);
    EXPECT_EQ(Ids(disabled), (List{L"broken"}));
    // settings is not disabled either, yet it stays out because selectability is checked first.
    disabled->SetDisabled(false);
    EXPECT_EQ(Ids(disabled), (List{L"off", L"on", L"helper"}));
}

TEST_F(SelectionFilterTest, SelectedUnitsWithAProperty)
{
    // Three units get the property, but off is not selected and settings is not selectable. helper
    // is selected and lacks the property, so on is the only unit that passes both halves.
    specification_->Get(L"on")->SetProperty("requiresInstallationFiles", L"");
    specification_->Get(L"off")->SetProperty("requiresInstallationFiles", L"");
    specification_->Get(L"settings")->SetProperty("requiresInstallationFiles", L"");
    EXPECT_EQ(Ids(EnterpriseInstaller::CreateSelectedUnitsFilter(selection_, "requiresInstallationFiles")),
              std::vector<std::wstring>{L"on"});
}

class RestrictedProductsSwitch : public testsupport::MachineTest {
protected:
    // On Windows the keys live in a per-test key that HKLM is redirected to.
    testsupport::ScopedTestRegistry registry_;
};

TEST_F(RestrictedProductsSwitch, OnlyTheText1Counts)
{
    struct Case {
        const char* name;
        const char* value;  // .reg data after "IgnoreRestrictedProducts"=; null: no value
        bool ignored;
    };
    // Number1 checks that a DWORD of 1 is not taken for the text 1, and BlankBefore that the text
    // is not trimmed before it is compared.
    const Case cases[] = {
        {"Absent", nullptr, false},         {"Text1", "\"1\"", true},
        {"Number1", "dword:00000001", false}, {"TextTrue", "\"true\"", false},
        {"BlankBefore", "\" 1\"", false},     {"Text0", "\"0\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A minus before the key name in .reg syntax deletes the key, so the value of one case
        // cannot reach the next. The deletion has to come before the section that creates the key
        // again.
        std::string reg = "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Varonel\\Installer\\Debug]\n";
        if (c.value != nullptr)
            reg += std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varonel\\Installer\\Debug]\n"
                               "\"IgnoreRestrictedProducts\"=") +
                   c.value + "\n";
        testsupport::AddRegistry(reg);
        EXPECT_EQ(EnterpriseInstaller::IsRestrictedProductsCheckIgnored(), c.ignored);
    }
}

}  // namespace
