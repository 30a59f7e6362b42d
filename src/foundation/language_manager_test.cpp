/*
 * Tests how locale names become folder names, how the manager builds its first language list and
 * how it runs its callbacks. The callbacks are plain functions without arguments, so they write to
 * one global log and reach the manager under test through a global pointer that the fixture sets
 * and clears. Tests that need particular display languages write them to a simulated machine
 * before the code under test reads them, and skip on real Windows.
 */
#include "foundation/language_manager.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/nls_control.h"
#endif

namespace {

constexpr const char* kLanguageProfile = "display languages and locale written by the test";

// A fresh machine whose only preferred display language is the given list's,
// made before anything in the test reads it. A real system keeps its own
// languages: the tests that depend on them skip there.
class LanguageMachine {
public:
    // The profile is written in the body because machine_, a member, is already constructed by
    // then.
    explicit LanguageMachine(const std::vector<std::string>& uiLanguages, const std::string& userLocale = "en-US")
    {
#ifndef _WIN32
        winsim::WriteLocaleProfile({userLocale, "", uiLanguages});
#else
        (void)uiLanguages;
        (void)userLocale;
#endif
    }

private:
    testsupport::ScopedMachine machine_;
};

struct NormalizeCase {
    const char* name;
    const char* language;
    const char* folder;
};

// An alias counts only when its whole prefix is present: "zh_Hant_TW" begins with "zh_Hant" and
// gives "zh_TW", while "zh_H" is shorter than every zh alias and falls back to its first two
// characters. Null or fewer than two characters gives an empty folder.
const NormalizeCase kNormalizeCases[] = {
    {"Null", nullptr, ""},
    {"Empty", "", ""},
    {"OneCharacter", "x", ""},
    {"TwoCharacters", "de", "de"},
    {"Region", "de_DE", "de"},
    {"TaiwanKept", "zh_TW", "zh_TW"},
    {"HongKong", "zh_HK", "zh_TW"},
    {"Macao", "zh_MO", "zh_TW"},
    {"TraditionalScript", "zh_Hant_TW", "zh_TW"},
    {"Simplified", "zh_CN", "zh"},
    {"ShorterThanAlias", "zh_H", "zh"},
    {"UnitedKingdom", "en_UK", "en_GB"},
    {"GreatBritain", "en_GB", "en_GB"},
    {"UnitedStates", "en_US", "en"},
    {"Mexico", "es_MX", "es_MX"},
    {"Spain", "es_ES", "es"},
    {"Brazil", "pt_BR", "pt_BR"},
    {"Portugal", "pt_PT", "pt"},
};

TEST(NormalizeLanguageTest, Folders)
{
    for (const NormalizeCase& c : kNormalizeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Common::NormalizeLanguage(c.language), c.folder);
    }
}

// Callbacks are plain functions: they report into this log.
std::vector<std::string> g_log;
Common::LanguageManager* g_manager = nullptr;

void CallbackA() { g_log.push_back("A"); }
void CallbackB() { g_log.push_back("B"); }
// Calls GetLanguages while Subscribe or SetLanguage still holds the manager's lock on the same
// thread, which works because the mutex is recursive.
void ReadsLanguages() { g_log.push_back("languages:" + g_manager->GetLanguages().front()); }

// X's first run subscribes Y, whose first run subscribes Z.
void CallbackZ() { g_log.push_back("Z"); }
void CallbackY()
{
    g_log.push_back("Y");
    g_manager->Subscribe(&CallbackZ);
}
void CallbackX()
{
    g_log.push_back("X");
    g_manager->Subscribe(&CallbackY);
}

// Lets the same callback fail in its first run and succeed in a later change.
bool g_throw = false;
void Throwing()
{
    g_log.push_back("T");
    if (g_throw)
        throw std::runtime_error("first run fails");
}

class LanguageManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        g_manager = &manager_;
    }
    void TearDown() override { g_manager = nullptr; }

    // Runs every callback once through a change and returns what ran.
    std::vector<std::string> RunChange()
    {
        g_log.clear();
        // The new language must differ from the current list, because SetLanguage runs no callback
        // when the list already is exactly that language.
        const std::string next = manager_.GetLanguages() == std::vector<std::string>{"fr"} ? "it" : "fr";
        EXPECT_TRUE(manager_.SetLanguage(next.c_str()));
        return g_log;
    }

    LanguageMachine machine_{{"en-US"}};  // made before the manager reads it
    Common::LanguageManager manager_;
};

TEST_F(LanguageManagerTest, StartsWithEnglishWithoutPreferredLanguages)
{
    SKIP_ON_REAL_WINDOWS(kLanguageProfile);
#ifndef _WIN32
    // "en_US" matches no alias and is cut to "en", which has no alternate folder to add.
    EXPECT_EQ(manager_.GetLanguages(), std::vector<std::string>{"en"});
#endif
}

TEST_F(LanguageManagerTest, SetLanguageRunsCallbacksOnlyOnAChange)
{
    manager_.Subscribe(&CallbackA);
    manager_.Subscribe(&CallbackB);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A", "B"}));  // each first run
    g_log.clear();

    EXPECT_TRUE(manager_.SetLanguage("en_US"));  // already exactly ["en"]
    EXPECT_TRUE(g_log.empty());
    EXPECT_TRUE(manager_.SetLanguage("de_DE"));
    EXPECT_EQ(manager_.GetLanguages(), std::vector<std::string>{"de"});
    EXPECT_EQ(g_log, (std::vector<std::string>{"A", "B"}));
    g_log.clear();
    EXPECT_TRUE(manager_.SetLanguage("de"));
    EXPECT_TRUE(g_log.empty());

    // A name that normalizes to nothing is refused before the list or the callbacks are touched.
    EXPECT_FALSE(manager_.SetLanguage("x"));
    EXPECT_FALSE(manager_.SetLanguage(nullptr));
    EXPECT_EQ(manager_.GetLanguages(), std::vector<std::string>{"de"});
    EXPECT_TRUE(g_log.empty());
}

TEST_F(LanguageManagerTest, SubscribingTwiceRegistersAndRunsOnce)
{
    manager_.Subscribe(&CallbackA);
    manager_.Subscribe(&CallbackA);
    // The second Subscribe finds the callback listed and returns before running it.
    EXPECT_EQ(g_log, std::vector<std::string>{"A"});
    EXPECT_EQ(RunChange(), std::vector<std::string>{"A"});
}

TEST_F(LanguageManagerTest, CallbacksRegisteredInAFirstRunComeBeforeIt)
{
    manager_.Subscribe(&CallbackA);
    manager_.Subscribe(&CallbackX);
    // X is listed after A and then run; it subscribes Y, which goes before the one callback in its
    // first run, giving A, Y, X. Y subscribes Z before the two now running, giving A, Z, Y, X. The
    // log shows the order of the runs, not of the list.
    EXPECT_EQ(g_log, (std::vector<std::string>{"A", "X", "Y", "Z"}));
    manager_.Subscribe(&CallbackB);
    // No first run is active when B arrives, so it goes to the end. X and Y subscribe again during
    // the change, but their callbacks are already listed and do not run twice.
    EXPECT_EQ(RunChange(), (std::vector<std::string>{"A", "Z", "Y", "X", "B"}));
}

TEST_F(LanguageManagerTest, CallbacksMayReadTheLanguagesWhileTheyRun)
{
    manager_.Subscribe(&ReadsLanguages);
    EXPECT_EQ(g_log, std::vector<std::string>{"languages:en"});
    g_log.clear();
    manager_.SetLanguage("pt_BR");
    // SetLanguage stores the new list before it runs the callbacks, so they read the new language.
    EXPECT_EQ(g_log, std::vector<std::string>{"languages:pt_BR"});
}

TEST_F(LanguageManagerTest, UnsubscribeRemovesTheCallback)
{
    manager_.Subscribe(&CallbackA);
    manager_.Subscribe(&CallbackB);
    manager_.Unsubscribe(&CallbackA);
    manager_.Unsubscribe(&CallbackZ);  // never registered: nothing happens
    EXPECT_EQ(RunChange(), std::vector<std::string>{"B"});
}

TEST_F(LanguageManagerTest, FailingFirstRunPropagatesAndKeepsTheOrderSound)
{
    g_throw = true;
    // Subscribe lists the callback before running it and leaves it listed when it throws, so "T"
    // still appears in the change below.
    EXPECT_THROW(manager_.Subscribe(&Throwing), std::runtime_error);
    g_throw = false;
    // The failed first run is over: a new callback goes to the end again.
    manager_.Subscribe(&CallbackA);
    EXPECT_EQ(RunChange(), (std::vector<std::string>{"T", "A"}));
}

// --- the start-up list from the user's preferred display languages ---

struct PreferredCase {
    const char* name;
    std::vector<std::string> uiLanguages;  // the machine's, as locale names
    std::vector<std::string> preferred;    // GetPreferredUILanguages
    std::vector<std::string> startup;      // the manager's first list
};

// In EachFolderOnce "zh-HK" gives "zh_TW", whose alternate "zh" follows at once; the later "zh-TW"
// and "zh-CN" then add nothing to the start-up list. GetPreferredUILanguages itself keeps the
// repeated "zh_TW", since only the manager removes duplicates.
const PreferredCase kPreferredCases[] = {
    {"GermanAndEnglish", {"de-DE", "en-US"}, {"de", "en"}, {"de", "en"}},
    {"TraditionalChineseTaiwan", {"zh-TW"}, {"zh_TW"}, {"zh_TW", "zh"}},
    {"ChineseHongKong", {"zh-HK"}, {"zh_TW"}, {"zh_TW", "zh"}},
    {"PortugueseBrazil", {"pt-BR"}, {"pt_BR"}, {"pt_BR", "pt"}},
    {"SpanishSpain", {"es-ES"}, {"es"}, {"es", "es_ES"}},
    {"SpanishSpainTraditionalSort", {"es-ES_tradnl"}, {"es"}, {"es", "es_ES"}},
    {"SpanishMexico", {"es-MX"}, {"es_MX"}, {"es_MX"}},
    {"EnglishUnitedKingdom", {"en-GB"}, {"en_GB"}, {"en_GB"}},
    {"OthersByLanguage", {"fr-FR", "ja-JP", "it-IT"}, {"fr", "ja", "it"}, {"fr", "ja", "it"}},
    {"EachFolderOnce",
     {"zh-HK", "de-DE", "zh-TW", "zh-CN", "en-US", "en-GB"},
     {"zh_TW", "de", "zh_TW", "zh", "en", "en_GB"},
     {"zh_TW", "zh", "de", "en", "en_GB"}},
    {"AlternateListedBefore", {"pt-PT", "pt-BR"}, {"pt", "pt_BR"}, {"pt", "pt_BR"}},
    {"SpanishVariants", {"es-MX", "es-ES"}, {"es_MX", "es"}, {"es_MX", "es", "es_ES"}},
};

TEST(PreferredLanguagesTest, FoldersFromTheDisplayLanguages)
{
    SKIP_ON_REAL_WINDOWS(kLanguageProfile);
#ifndef _WIN32
    for (const PreferredCase& c : kPreferredCases) {
        SCOPED_TRACE(c.name);
        // The language ids are read anew on each call, only the function's address being cached,
        // so each case sees its own machine.
        LanguageMachine machine(c.uiLanguages);
        EXPECT_EQ(Common::GetPreferredUILanguages(), c.preferred);
        EXPECT_EQ(Common::LanguageManager().GetLanguages(), c.startup);
    }
#endif
}

TEST(PreferredLanguagesTest, EnvironmentWhenTheMachineSaysNothing)
{
    SKIP_ON_REAL_WINDOWS(kLanguageProfile);
#ifndef _WIN32
    testsupport::ScopedMachine machine;
    const char* const names[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
    // An empty optional marks a variable that was not set, so that the loop at the end removes it
    // instead of leaving it empty.
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::setenv("LANGUAGE", "pt_BR:es", 1);
    // LANGUAGE supplies the whole list in its own order, and LANG adds nothing while it is set.
    EXPECT_EQ(Common::GetPreferredUILanguages(), (std::vector<std::string>{"pt_BR", "es"}));
    EXPECT_EQ(Common::LanguageManager().GetLanguages(), (std::vector<std::string>{"pt_BR", "pt", "es", "es_ES"}));
    ::unsetenv("LANGUAGE");
    // EXPECT does not leave the test on a failure, so the loop that restores the environment is
    // still reached.
    EXPECT_EQ(Common::GetPreferredUILanguages(), std::vector<std::string>{"de"});
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
#endif
}

struct LocaleNameCase {
    const char* name;
    uint16_t language;
    const char* expected;
};

// The names come before any alias is applied: "zh_HK" stays as it is here, though
// NormalizeLanguage would turn it into "zh_TW". An id without a locale gives an empty text.
const LocaleNameCase kLocaleNameCases[] = {
    {"GermanGermany", 0x0407, "de_DE"},
    {"EnglishUnitedStates", 0x0409, "en_US"},
    {"EnglishUnitedKingdom", 0x0809, "en_GB"},
    {"ChineseTaiwan", 0x0404, "zh_TW"},
    {"ChineseHongKong", 0x0C04, "zh_HK"},
    {"ChineseChina", 0x0804, "zh_CN"},
    {"PortugueseBrazil", 0x0416, "pt_BR"},
    {"SpanishSpain", 0x0C0A, "es_ES"},
    {"SpanishSpainTraditionalSort", 0x040A, "es_ES"},
    {"SpanishMexico", 0x080A, "es_MX"},
    {"FrenchFrance", 0x040C, "fr_FR"},
    {"JapaneseJapan", 0x0411, "ja_JP"},
    {"ItalianItaly", 0x0410, "it_IT"},
    {"UserDefaultIsTheUsersLocale", 0x0400, "de_DE"},
    {"DutchNetherlands", 0x0413, "nl_NL"},
    {"UnknownToWindows", 0x04FF, ""},
};

TEST(LanguageLocaleNameTest, LanguageAndCountry)
{
    // User locale and display language differ, so the 0x0400 case shows that this id follows the
    // user locale.
    LanguageMachine machine({"en-US"}, "de-DE");
    for (const LocaleNameCase& c : kLocaleNameCases) {
        SCOPED_TRACE(c.name);
        // A real system's user locale is its own, not the one the test asked for.
        if (testsupport::kRealWindows && c.language == 0x0400)
            continue;
        EXPECT_EQ(Common::LanguageLocaleName(c.language), c.expected);
    }
}

TEST(LanguageManagerSingletonTest, SameInstanceEveryTime)
{
    EXPECT_EQ(&Common::GetLanguageManager(), &Common::GetLanguageManager());
}

}  // namespace
