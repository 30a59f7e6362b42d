/*
 * Checks how the recorded language value reaches the language manager, against a registry prepared
 * for the test. One test covers the type check alone; the fixture's tests write a value, apply it
 * and compare the manager's language list with the expected one.
 */
#include "system/installed_language.h"

#include <gtest/gtest.h>

#include "foundation/language_manager.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/registry_fixture.h"

namespace {

TEST(RegistryObtainVariable, TakesOnlyStrings)
{
    // Starts with text in place, so a success must show as a replacement and a mismatch as no
    // change.
    std::wstring text = L"kept";
    EXPECT_FALSE(Common::RegistryObtainVariable(Common::RegistryValue(std::wstring(L"de")), text));
    EXPECT_EQ(text, L"de");
    const Common::Error error = Common::RegistryObtainVariable(Common::RegistryValue(uint32_t{1}), text);
    EXPECT_EQ(error.GetCode(), Common::kRegistryValueTypeMismatch);
    EXPECT_EQ(text, L"de");
}

class InstalledLanguageTest : public testsupport::MachineTest {
protected:
    // The language manager is global and outlives a test, so "en" is set before and after.
    void SetUp() override { Common::GetLanguageManager().SetLanguage("en"); }
    void TearDown() override { Common::GetLanguageManager().SetLanguage("en"); }
    testsupport::ScopedTestRegistry registry_;
};

TEST_F(InstalledLanguageTest, RecordedLanguageBecomesCurrent)
{
    struct LanguageCase {
        const char* name;
        const char* regValue;  // null: no value
        std::vector<std::string> expected;
    };
    const LanguageCase cases[] = {
        {"Brazilian", "\"language\"=\"pt_BR\"", {"pt_BR"}},
        {"SevenBytes", "\"language\"=\"de_DE_x\"", {"de"}},
        {"EightBytesIgnored", "\"language\"=\"de_DE_xx\"", {"en"}},
        {"NotAStringIgnored", "\"language\"=dword:7", {"en"}},
        {"MissingValueIgnored", nullptr, {"en"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to "en" first, or an ignored value would show the language of the case before it.
        Common::GetLanguageManager().SetLanguage("en");
        // Deletes and recreates the key, so the case without a value finds it empty.
        std::string reg = "[-HKLM\\SOFTWARE\\Varonel\\Global]\n[HKLM\\SOFTWARE\\Varonel\\Global]\n";
        if (c.regValue != nullptr)
            reg += std::string(c.regValue) + "\n";
        testsupport::AddRegistry(reg);
        Common::ApplyInstalledLanguage();
        EXPECT_EQ(Common::GetLanguageManager().GetLanguages(), c.expected);
    }
}

TEST_F(InstalledLanguageTest, MissingKeyChangesNothing)
{
    Common::ApplyInstalledLanguage();
    EXPECT_EQ(Common::GetLanguageManager().GetLanguages(), std::vector<std::string>{"en"});
}

}  // namespace
