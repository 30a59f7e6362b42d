/*
 * Tests the generation step against an in-memory specification and a table-driven factory, then
 * the global maker on its own. Each GenerationStep test starts with a fresh factory filled from
 * Bodies, and checks the returned properties or the error code, in places also the names the
 * factory was asked for. The maker test works on process-wide state, so it sets the maker before
 * each part and clears it at the end.
 */
#include "logic/msi_properties_generators_factory.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "domain/specification.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "logic_test_util.h"
#include "testsupport/machine_fixture.h"

namespace {

using EnterpriseInstaller::MsiProperties;
using EnterpriseInstaller::MsiProperty;

// A generator that answers a fixed list, or throws.
class FixedGenerator : public EnterpriseInstaller::MsiPropertiesGenerator {
public:
    explicit FixedGenerator(std::function<MsiProperties(const std::wstring&)> body) : body_(std::move(body)) {}
    MsiProperties Generate(const std::wstring& package) override { return body_(package); }

private:
    std::function<MsiProperties(const std::wstring&)> body_;
};

// A factory over a table of bodies, counting what it was asked.
class TableFactory : public EnterpriseInstaller::MsiPropertiesGeneratorsFactory {
public:
    std::map<std::string, std::function<MsiProperties(const std::wstring&)>> table;
    std::vector<std::string> asked;

    EnterpriseInstaller::MsiPropertiesGeneratorPtr Create(const std::string& name) override
    {
        // The name is recorded before the lookup, so the list also holds names that the table
        // lacks.
        asked.push_back(name);
        auto found = table.find(name);
        if (found == table.end())
            return nullptr;
        return std::make_shared<FixedGenerator>(found->second);
    }
};

// A null pointer leaves the field out of the unit, while an empty string sets it to an empty list.
// The first is an error for the generation step, the second is not.
std::shared_ptr<EnterpriseInstaller::MemorySpecification> SpecificationWith(const wchar_t* generators)
{
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    unit->SetProperty("id", L"msiPropertiesGenerators");
    if (generators != nullptr)
        unit->SetProperty("generators", generators);
    specification->Add(unit);
    return specification;
}

class GenerationStep : public testsupport::MachineTest {
protected:
    void SetUp() override { factory.table = Bodies(); }

    // "A" echoes the package name to show that the argument arrives. "NONE" is a known generator
    // without properties, unlike a name missing from the table. "a;b" can be reached only through
    // an escaped separator.
    static std::map<std::string, std::function<MsiProperties(const std::wstring&)>> Bodies()
    {
        return {
            {"A", [](const std::wstring& package) { return MsiProperties{{L"PACKAGE", package, false}}; }},
            {"SECRET",
             [](const std::wstring&) {
                 return MsiProperties{{L"TOKEN", L"s3cr3t-value", true}, {L"PLAIN", L"visible", false}};
             }},
            {"NONE", [](const std::wstring&) { return MsiProperties{}; }},
            {"FAIL",
             [](const std::wstring&) -> MsiProperties {
                 throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::PropertyNotFound, L"missing");
             }},
            {"a;b", [](const std::wstring&) { return MsiProperties{{L"ESCAPED", L"1", false}}; }},
        };
    }

    TableFactory factory;
};

TEST_F(GenerationStep, RunsTheNamedGeneratorsInListOrderAndLogsEachStep)
{
    logic_test::LogCapture log(machine_);
    auto specification = SpecificationWith(L"SECRET;A;unknown;NONE;A");

    // Five names give four properties: SECRET gives two, A gives one on each of its two runs,
    // unknown and NONE give nothing.
    const MsiProperties properties = EnterpriseInstaller::GenerateMsiProperties(factory, *specification, L"p.msi");

    // A name listed twice runs twice; equal names are not merged.
    const MsiProperties expected = {
        {L"TOKEN", L"s3cr3t-value", true}, {L"PLAIN", L"visible", false},
        {L"PACKAGE", L"p.msi", false}, {L"PACKAGE", L"p.msi", false}};
    EXPECT_EQ(properties, expected);
    EXPECT_EQ(factory.asked, (std::vector<std::string>{"SECRET", "A", "unknown", "NONE", "A"}));

    const std::string text = log.Text();
    const char* lines[] = {
        "generator: 'SECRET'.", "name: 'TOKEN', value: '*****'.", "name: 'PLAIN', value: 'visible'.",
        "generator: 'A'.", "name: 'PACKAGE', value: 'p.msi'.", "Generator 'unknown' is not found.",
        "generator: 'NONE'.", "generator: 'A'.", "name: 'PACKAGE', value: 'p.msi'."};
    // The search resumes one character after the start of the last match, so the lines have to
    // appear in this order and the second "generator: 'A'." needs an occurrence of its own.
    std::size_t at = 0;
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const std::size_t found = text.find(line, at);
        // This has to stop the test: npos + 1 wraps to 0, and the search would start again from
        // the top of the log.
        ASSERT_NE(found, std::string::npos);
        at = found + 1;
    }
    // The secret is returned to the caller in full, as checked above, but must not appear anywhere
    // in the log.
    EXPECT_EQ(text.find("s3cr3t-value"), std::string::npos);
}

TEST_F(GenerationStep, NamesAreSplitAsAnEscapedListAndMatchedExactly)
{
    // The list reads a\;b;a;A once the C++ escape is resolved, which splits into "a;b", "a" and
    // "A". The table has no "a", so that name adds nothing and shows that case matters.
    auto specification = SpecificationWith(L"a\\;b;a;A");
    const MsiProperties properties = EnterpriseInstaller::GenerateMsiProperties(factory, *specification, L"p.msi");
    EXPECT_EQ(factory.asked, (std::vector<std::string>{"a;b", "a", "A"}));
    EXPECT_EQ(properties, (MsiProperties{{L"ESCAPED", L"1", false}, {L"PACKAGE", L"p.msi", false}}));
}

TEST_F(GenerationStep, AnEmptyListGeneratesNothing)
{
    // An empty list has to split into no names at all; a single empty name would show up in the
    // factory's record.
    auto specification = SpecificationWith(L"");
    EXPECT_TRUE(EnterpriseInstaller::GenerateMsiProperties(factory, *specification, L"p.msi").empty());
    EXPECT_TRUE(factory.asked.empty());
}

TEST_F(GenerationStep, AMissingUnitFieldOrFailingGeneratorEndsTheStepWithItsError)
{
    struct Case {
        const char* name;
        std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification;
        uint32_t code;
    };
    // The three cases fail at the unit lookup, at the field read and inside the second generator.
    // In the last one the property already made by A is not returned, and the generator's own
    // error code arrives unchanged.
    const Case cases[] = {
        {"NoUnit", std::make_shared<EnterpriseInstaller::MemorySpecification>(),
         EnterpriseInstaller::ErrorCode::ComponentNotFound},
        {"NoField", SpecificationWith(nullptr), EnterpriseInstaller::ErrorCode::PropertyNotFound},
        {"GeneratorFails", SpecificationWith(L"A;FAIL;A"), EnterpriseInstaller::ErrorCode::PropertyNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EnterpriseInstaller::GenerateMsiProperties(factory, *c.specification, L"p.msi");
            // Reached only when nothing was thrown; without it a step that wrongly succeeds would
            // pass.
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), c.code);
        }
    }
}

TEST(MsiPropertiesGeneratorsFactoryMaker, TheMakerSetAtStartMakesTheFactoryAndNoMakerIsAnError)
{
    // The maker outlives single tests, so it is cleared first rather than assumed to be unset.
    EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(nullptr);
    try {
        EnterpriseInstaller::CreateMsiPropertiesGeneratorsFactory(0, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::Internal);
    }

    std::vector<int32_t> targets;
    // The lambda refers to the local vector, so this maker must be replaced before the test
    // returns.
    EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(
        [&targets](int32_t target, std::shared_ptr<VexaInstaller::InstallerLogicBase>) {
            targets.push_back(target);
            return std::make_shared<TableFactory>();
        });
    EXPECT_NE(EnterpriseInstaller::CreateMsiPropertiesGeneratorsFactory(1, nullptr), nullptr);
    EXPECT_NE(EnterpriseInstaller::CreateMsiPropertiesGeneratorsFactory(0, nullptr), nullptr);
    EXPECT_EQ(targets, (std::vector<int32_t>{1, 0}));

    // A maker that makes nothing is as bad as none.
    EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(
        [](int32_t, std::shared_ptr<VexaInstaller::InstallerLogicBase>) { return nullptr; });
    EXPECT_THROW(EnterpriseInstaller::CreateMsiPropertiesGeneratorsFactory(0, nullptr), Common::Error);
    EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(nullptr);
}

}  // namespace
