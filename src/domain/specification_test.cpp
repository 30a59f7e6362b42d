/*
 * Checks the property store of a unit, the lookups and walks of MemorySpecification, and
 * CloneSpecification. Failures are checked by error code and, where the wording matters, by the
 * full text that ThrownCode hands back. IdFilter stands in for a real filter, so the tests can
 * count its calls and make it fail midway.
 */
#include "domain/specification.h"

#include <gtest/gtest.h>

#include "domain/selection.h"
#include "domain_test_util.h"
#include "foundation/installer_error_codes.h"

namespace {

using domain_test::MakeSpecification;
using domain_test::MakeUnit;
using domain_test::ThrownCode;
namespace ErrorCode = EnterpriseInstaller::ErrorCode;

TEST(SpecificationUnit, MissingPropertyThrowsWithItsNameInTheText)
{
    const auto unit = MakeUnit({{"id", L"agent"}});
    std::wstring text;
    EXPECT_EQ(ThrownCode([&] { unit->GetProperty("displayName"); }, &text), ErrorCode::PropertyNotFound);
    EXPECT_EQ(text, L"Property 'displayName' is not found.");
    EXPECT_EQ(ThrownCode([&] { unit->GetPropertyAttributes("displayName"); }, &text), ErrorCode::PropertyNotFound);
    EXPECT_EQ(text, L"Property 'displayName' is not found.");
    // A name that is not ASCII is shown as the UTF-8 it is.
    EXPECT_EQ(ThrownCode([&] { unit->GetProperty("caf\xC3\xA9"); }, &text), ErrorCode::PropertyNotFound);
    EXPECT_EQ(text, L"Property 'caf\u00E9' is not found.");
}

TEST(SpecificationUnit, ValuesAndAttributesAreKeptApart)
{
    auto unit = MakeUnit({});
    // Attributes are set before any value, to show that this call alone creates the property.
    unit->SetPropertyAttributes("settings.password", {L"hidden"});
    // Attributes alone make the property, with an empty value.
    EXPECT_TRUE(unit->HasProperty("settings.password"));
    EXPECT_EQ(unit->GetProperty("settings.password"), L"");
    unit->SetProperty("settings.password", L"s3cret");
    EXPECT_EQ(unit->GetPropertyAttributes("settings.password"), std::vector<std::wstring>{L"hidden"});
    EXPECT_EQ(unit->GetProperty("settings.password"), L"s3cret");
    // An empty list clears the attributes but removes neither the property nor its value.
    unit->SetPropertyAttributes("settings.password", {});
    EXPECT_TRUE(unit->GetPropertyAttributes("settings.password").empty());
    EXPECT_EQ(unit->GetProperty("settings.password"), L"s3cret");
    // A value of its own, not a view of the unit.
    std::wstring copy = unit->GetProperty("settings.password");
    copy[0] = L'x';
    EXPECT_EQ(unit->GetProperty("settings.password"), L"s3cret");
}

TEST(SpecificationUnit, NamesComeInByteOrderAndCompareExactly)
{
    // Given out of order on purpose. Upper case sorts before lower case in bytes ('Z' is 0x5A, 'd'
    // is 0x64), so "Zeta" comes first.
    const auto unit = MakeUnit({{"selection.state", L"0"}, {"id", L"a"}, {"Zeta", L""}, {"displayName", L"A"},
                                {"description", L""}, {"msi.feature", L"F"}});
    EXPECT_EQ(unit->GetPropertyNames(),
              (std::vector<std::string>{"Zeta", "description", "displayName", "id", "msi.feature", "selection.state"}));
    EXPECT_FALSE(unit->HasProperty("ID"));
    EXPECT_FALSE(unit->HasProperty("zeta"));
}

TEST(MemorySpecification, IdsAreExactAndUnique)
{
    auto specification = MakeSpecification({{{"id", L"agent"}}, {{"id", L"Agent"}}});
    EXPECT_TRUE(specification->Find(L"agent"));
    EXPECT_TRUE(specification->Find(L"Agent"));
    EXPECT_FALSE(specification->Find(L"AGENT"));

    const auto second = MakeUnit({{"id", L"agent"}, {"displayName", L"second"}});
    // Two different refusals: a duplicate id is an internal error, while a missing id fails in the
    // property lookup inside Add.
    EXPECT_EQ(ThrownCode([&] { specification->Add(second); }), ErrorCode::Internal);
    EXPECT_EQ(ThrownCode([&] { specification->Add(MakeUnit({{"displayName", L"no id"}})); }),
              ErrorCode::PropertyNotFound);
    const auto all = specification->Filter(nullptr);
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->GetProperty("id"), L"agent");
    EXPECT_FALSE(all[0]->HasProperty("displayName"));
    EXPECT_EQ(all[1]->GetProperty("id"), L"Agent");
    // The refused units left no trace: a third unit lands right after them.
    specification->Add(MakeUnit({{"id", L"third"}}));
    // Position 2 checks the list and the Get below checks the index; both must lead to the same
    // unit.
    EXPECT_EQ(specification->Filter(nullptr)[2]->GetProperty("id"), L"third");
    EXPECT_EQ(specification->Get(L"third")->GetProperty("id"), L"third");
}

TEST(MemorySpecification, GetOfMissingIdThrowsWithTheId)
{
    const auto specification = MakeSpecification({{{"id", L"agent"}}});
    std::wstring text;
    EXPECT_EQ(ThrownCode([&] { specification->Get(L"agentForSql"); }, &text), ErrorCode::ComponentNotFound);
    EXPECT_EQ(text, L"A component with ID 'agentForSql' is not found in the repository.");
    EXPECT_FALSE(specification->Find(L"agentForSql"));
}

TEST(MemorySpecification, IdIsReadOnceWhenAdded)
{
    auto unit = MakeUnit({{"id", L"old"}});
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    specification->Add(unit);
    // The unit changes its id after it was added. It is still found under "old", since the index
    // is not updated.
    unit->SetProperty("id", L"new");
    EXPECT_EQ(specification->Find(L"old"), unit);
    EXPECT_FALSE(specification->Find(L"new"));
}

// Accepts units whose id contains the wanted text, counts how often it is asked, and throws for
// the id "bad".
class IdFilter : public EnterpriseInstaller::UnitFilter {
public:
    explicit IdFilter(std::wstring wanted) : wanted_(std::move(wanted)) {}
    bool Accept(const EnterpriseInstaller::SpecificationUnitPtr& unit) const override
    {
        ++calls;
        if (unit->GetProperty("id") == L"bad")
            throw Common::Error(COMMON_LOCATION, 0x1234);
        return unit->GetProperty("id").find(wanted_) != std::wstring::npos;
    }
    // Mutable because Accept is const; public so that a test can read and reset it.
    mutable int calls = 0;

private:
    std::wstring wanted_;
};

TEST(MemorySpecification, FilterAndAnyAskInOrder)
{
    // The unit that does not match stands between two that do, to show that it is skipped and the
    // order is kept.
    const auto specification = MakeSpecification({{{"id", L"b1"}}, {{"id", L"a"}}, {{"id", L"b2"}}});
    auto filter = std::make_shared<IdFilter>(L"b");
    const auto found = specification->Filter(filter);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->GetProperty("id"), L"b1");
    EXPECT_EQ(found[1]->GetProperty("id"), L"b2");

    // Filter has already asked about all three units, so the count starts again for Any.
    filter->calls = 0;
    EXPECT_TRUE(specification->Any(filter));
    EXPECT_EQ(filter->calls, 1);  // stops at the first unit accepted
    EXPECT_FALSE(specification->Any(std::make_shared<IdFilter>(L"zz")));
    EXPECT_EQ(ThrownCode([&] { specification->Any(nullptr); }), ErrorCode::Internal);

    // A failing filter ends the walk with its error.
    const auto failing = MakeSpecification({{{"id", L"a"}}, {{"id", L"bad"}}});
    // "a" is accepted before "bad" throws. The caller gets the filter's own code and no partial
    // list.
    EXPECT_EQ(ThrownCode([&] { failing->Filter(std::make_shared<IdFilter>(L"a")); }), 0x1234u);
}

TEST(CloneSpecification, CopiesEveryPropertyAndSharesNothing)
{
    auto source = MakeSpecification({{{"id", L"agent"}, {"selection.state", L"1"}},
                                     {{"id", L"agentForSql"}, {"selection.state", L"0"}}});
    // The semicolon in the second attribute shows that attributes are copied as a list and not
    // joined and split again.
    source->Get(L"agent")->SetPropertyAttributes("settings.password", {L"hidden", L"x;y"});
    const auto clone = EnterpriseInstaller::CloneSpecification(source);

    const auto units = clone->Filter(nullptr);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0]->GetProperty("id"), L"agent");
    EXPECT_EQ(units[1]->GetProperty("id"), L"agentForSql");
    // Compares pointers: equal content, but a different object.
    EXPECT_NE(units[0], source->Get(L"agent"));
    EXPECT_EQ(units[0]->GetPropertyAttributes("settings.password"), (std::vector<std::wstring>{L"hidden", L"x;y"}));

    auto cloneSelection = EnterpriseInstaller::CreateSelection(clone);
    EXPECT_TRUE(cloneSelection->IsSelected(clone->Get(L"agent")));
    // Checked in both directions: a change in the clone must not reach the source, and the change
    // in the source below must not reach the clone.
    cloneSelection->Select(clone->Get(L"agentForSql"));
    EXPECT_EQ(source->Get(L"agentForSql")->GetProperty("selection.state"), L"0");
    source->Get(L"agent")->SetProperty("selection.state", L"0");
    EXPECT_EQ(clone->Get(L"agent")->GetProperty("selection.state"), L"1");
}

}  // namespace
