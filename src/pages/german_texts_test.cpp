// The program's compiled German catalogue has a German text for every
// message the wizard's and the pages' screens show: every key that their
// sources name (their tests left out).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/strings.h"
#include "german_catalogue_test_util.h"

namespace {

using german_test::Narrow;
namespace fs = std::filesystem;

// The keys named as Msg::k<name> in the sources under `folder`, tests left
// out.
std::set<std::string> NamedKeys(const std::string& folder)
{
    static const std::regex named("Msg::k([A-Za-z0-9_]+)");
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::path& path = entry.path();
        const std::string file = path.filename().string();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h") ||
            file.find("_test") != std::string::npos)
            continue;
        const std::string text = german_test::FileBytes(path.string());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator(); ++it)
            names.insert((*it)[1].str());
    }
    return names;
}

// Key numbers by constant name, from the message source file.
std::map<std::string, uint32_t> KeyNumbers(const std::string& source)
{
    std::map<std::string, uint32_t> numbers;
    std::istringstream lines(german_test::FileBytes(source));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t first = line.find('\t');
        const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos)
            continue;
        numbers[line.substr(first + 1, second - first - 1)] = static_cast<uint32_t>(std::stoul(line.substr(0, first)));
    }
    return numbers;
}

TEST(GermanTexts, EveryMessageTheWizardsScreensShowHasAGermanText)
{
    std::set<std::string> names = NamedKeys(WIZARD_SOURCES);
    const std::set<std::string> pages = NamedKeys(PAGES_SOURCES);
    names.insert(pages.begin(), pages.end());
    ASSERT_GT(names.size(), 100u) << "the sources were not found";
    const std::map<std::string, uint32_t> numbers = KeyNumbers(MESSAGE_SOURCE_FILE);
    // The product's name, a version, a list of special characters and the
    // words German writes as English does (OK, Token, Name/IP, Port).
    const std::set<std::string> sameInGerman{"DialogButtonOk",
                                             "EnhancedSecuritySpecialList",
                                             "HelpVersion",
                                             "RegistrationSettingsTokenHint",
                                             "RetryDialogProxyAddress",
                                             "RetryDialogProxyPort",
                                             "SuiteProductName"};

    german_test::GermanOffered offered(GERMAN_CATALOGUE);
    std::vector<std::string> missing;
    for (const std::string& name : names) {
        const auto number = numbers.find(name);
        ASSERT_NE(number, numbers.end()) << name << " is not in the message source file";
        const Common::MessageKey key{number->second};
        const std::wstring english = Common::GetMessageText(key);
        const std::wstring german = Common::GetMessageTextForLanguage(key, "de");
        EXPECT_FALSE(german.empty()) << name;
        if (german == english && sameInGerman.count(name) == 0)
            missing.push_back(std::to_string(number->second) + " " + name + ": " + Narrow(english));
    }
    std::string list;
    for (const std::string& line : missing)
        list += "\n  " + line;
    EXPECT_TRUE(missing.empty()) << "without a German text:" << list;
}

}  // namespace
