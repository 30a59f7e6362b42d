/*
 * Tests the option records and the help text made from them. Some tests read the records directly,
 * others pass the provider to an OptionsProcessor and compare its help or its parsing of a command
 * line. The tests that read texts first create an ArchiveWithLanguages with a fixed set of
 * languages, so the expected strings do not depend on other resources. A changed option, text or
 * order has to be changed in the expected values here too.
 */
#include "logic/installer_options.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/language_manager.h"
#include "logic/options_processor.h"
#include "options_test_util.h"

namespace {

using VexaInstaller::OptionDescription;

// The code xx is listed as English, which pins what is shown for a language that does not supply
// its own name.
const wchar_t kEnglishLanguageList[] =
    L"Language that the product and its components will use.\n\nSupported values:"
    L"\n      en - English"
    L"\n      de - Deutsch"
    L"\n      fr - Fran\u00e7ais"
    L"\n      xx - English";

TEST(AddCommonOptions, ReplacesTheContentWithTheFourRecords)
{
    options_test::ArchiveWithLanguages archive("en,de,fr,xx");
    // Starts with three blank records. The size of four below shows that they were removed, since
    // appending would give seven.
    std::vector<OptionDescription> options(3);
    VexaInstaller::AddCommonOptions(options);
    ASSERT_EQ(options.size(), 4u);
    // Holds only the fields that differ between the four records. The group, check and hidden flag
    // are the same for each and are compared with constants in the loop.
    struct Expected {
        const char* name;
        int32_t takesValue;
        const wchar_t* value;
        const char* property;
    };
    const Expected expected[] = {{"help", 0, L"", ""},
                                 {"quiet", 0, L"", "intermediateSettings.silentMode"},
                                 {"log-dir", 1, L"<path>", ""},
                                 {"language", 1, L"<code>", ""}};
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(expected[k].name);
        EXPECT_EQ(options[k].name, expected[k].name);
        EXPECT_EQ(options[k].takesValue, expected[k].takesValue);
        EXPECT_EQ(options[k].valueDescription(), expected[k].value);
        EXPECT_EQ(options[k].property, expected[k].property);
        EXPECT_EQ(options[k].group, "#");
        EXPECT_EQ(options[k].groupDescription(), L"Setup program parameters");
        EXPECT_EQ(options[k].check, "");
        EXPECT_FALSE(options[k].hidden);
    }
    // Checked apart from the table because this description is built from the available languages
    // and is not a single catalogue text.
    EXPECT_EQ(options[3].description(), kEnglishLanguageList);
}

// Contains options whose records are marked hidden, such as --continue and --report-file, so the
// flag does not keep an option out of this help text. Options that take a value show its
// description in angle brackets after an equals sign.
const wchar_t kEnglishHelp[] =
    L"\n        ---Setup program parameters---\n"
    L"\n--help\n  Shows this page.\n"
    L"\n--quiet\n  Runs the setup program without showing the user interface (the unattended installation).\n"
    L"\n--log-dir=<path>\n  Path to a folder where the installation logs will be saved.\n"
    L"\n--language=<code>\n  Language that the product and its components will use.\n\nSupported values:"
    L"\n      en - English\n      de - Deutsch\n      fr - Fran\u00e7ais\n      xx - English\n"
    L"\n--register-only\n  Skips the installation and shows the registration page only (the OAuth 2.0 registration)."
    L" Do not use with '--quiet'.\n"
    L"\n--continue\n  Continue the installation after the system reboot.\n"
    L"\n--report-file=<path>\n  Path to a file where the setup program will report the progress and results of the"
    L" installation. This parameter may be used to control the setup program by another program. Use with '--quiet'"
    L" only.\n"
    L"\n--skip-sha2-kb-check\n  Do not check for SHA-2 code signing support.\n"
    L"\n        ---Installation files---\n"
    L"\n--installation-files=<path/url>\n  URL or file-system path to the installation files.\n"
    L"\n--configuration-file=<path>\n  Path to a file containing the configuration of installation.\n"
    L"\n--skip-https-cert-verification\n  Skip server certificate verification when downloading the installation"
    L" files.\n"
    L"\n--skip-file-trust-verification\n  Skip trust verification of the downloaded installation files.\n";

TEST(InstallerOptionsProvider, HelpTextByteForByte)
{
    options_test::ArchiveWithLanguages archive("en,de,fr,xx");
    VexaInstaller::OptionsProcessor processor(L"");
    processor.Add(std::make_shared<VexaInstaller::InstallerOptionsProvider>());
    EXPECT_EQ(processor.GetHelpText(), kEnglishHelp);
}

// Uses one processor for several languages. The help must change with each SetLanguage call
// although the provider was added only once, which fails if a text is stored when the record is
// made.
TEST(InstallerOptionsProvider, HelpFollowsTheLanguageAndEachLanguageNamesItself)
{
    options_test::ArchiveWithLanguages archive("en,de,fr,xx");
    VexaInstaller::OptionsProcessor processor(L"");
    processor.Add(std::make_shared<VexaInstaller::InstallerOptionsProvider>());
    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("de"));
    const std::wstring german = processor.GetHelpText();
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // prefix ends with the quiet option still in English, which shows that a text without a
    // translation falls back on its own while its neighbours are German.
    EXPECT_EQ(german.rfind(L"\n        ---Parameter des Setup-Programms---\n"
                           L"\n--help\n  Zeigt diese Seite an.\n"
                           L"\n--quiet\n  Runs the",
                           0),
              0u)
        << testing::PrintToString(german);
    EXPECT_NE(german.find(L"\n--log-dir=<Pfad>\n"), std::wstring::npos);
    EXPECT_NE(german.find(L"\n--language=<code>\n  Sprache des Produkts und seiner Komponenten.\n\nUnterst\u00fctzte Werte:"
                          L"\n      en - English\n      de - Deutsch\n      fr - Fran\u00e7ais\n      xx - English\n"),
              std::wstring::npos)
        << testing::PrintToString(german);

    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("fr"));
    const std::wstring french = processor.GetHelpText();
    EXPECT_NE(french.find(L"\n--help\n  Affiche cette page.\n"), std::wstring::npos);
    // The heading is expected in English within the French help, again a fallback for a single
    // message, while the names in the list stay the same as in the other languages.
    EXPECT_NE(french.find(L"Supported values:\n      en - English\n      de - Deutsch\n      fr - Fran\u00e7ais\n"),
              std::wstring::npos);

    // Going back to English must give the first text again, so nothing from German or French may
    // be kept. It also leaves the shared language manager on English.
    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("en"));
    EXPECT_EQ(processor.GetHelpText(), kEnglishHelp);
}

// Needs no language archive, because only the plain fields are read and the text functions are
// never called.
TEST(InstallerOptionsProvider, RecordsWithPropertiesChecksAndHiddenFlags)
{
    std::vector<OptionDescription> options;
    VexaInstaller::InstallerOptionsProvider().GetOptions(options);
    std::vector<std::string> rows;
    // Joins each record into one line of name, group, value flag, property, check and hidden mark.
    // For example, quiet gives "quiet|#|0|intermediateSettings.silentMode||", where the last two
    // fields are empty. Comparing whole vectors also catches a missing, extra or moved record.
    for (const OptionDescription& o : options)
        rows.push_back(o.name + "|" + o.group + "|" + std::to_string(o.takesValue) + "|" + o.property + "|" + o.check +
                       "|" + (o.hidden ? "hidden" : ""));
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "help|#|0|||",
                        "quiet|#|0|intermediateSettings.silentMode||",
                        "log-dir|#|1|||",
                        "language|#|1|||",
                        "register-only|#|0||BOOTSTRAPPER_OPTIONS|",
                        "continue|#|0|intermediateSettings.continue|BOOTSTRAPPER_OPTIONS|hidden",
                        "report-file|#|1||BOOTSTRAPPER_OPTIONS|hidden",
                        "skip-sha2-kb-check|#|0|intermediateSettings.skipSha2KbCheck||hidden",
                        "installation-files|#0|1|installationFiles.settings.source||",
                        "configuration-file|#0|1|installationFiles.settings.configurationFile||hidden",
                        "skip-https-cert-verification|#0|0|installationFiles.settings.skipHttpsCertVerification||",
                        "skip-file-trust-verification|#0|0|installationFiles.settings.skipFileTrustVerification||",
                    }));
}

// The quiet option takes no value, so the option after it must still be read as an option of its
// own. An option that was not given must be reported as absent.
TEST(InstallerOptionsProvider, QuietIsASwitch)
{
    VexaInstaller::OptionsProcessor processor(L"--quiet --log-dir=C:\\logs");
    processor.Add(std::make_shared<VexaInstaller::InstallerOptionsProvider>());
    EXPECT_TRUE(processor.HasOption("quiet"));
    EXPECT_EQ(processor.GetOption("log-dir"), L"C:\\logs");
    EXPECT_FALSE(processor.HasOption("help"));
}

}  // namespace
