/*
 * Checks token replacement and the escaped list format against tables of literal cases. The
 * replacer tests cover the choice between overlapping tokens, repeated runs, copies and the error
 * for an empty token. The list tests read one table in both directions, joining the items and
 * splitting the result again, and add split-only texts that need not come from a join.
 * SCOPED_TRACE names the failing row, since the rows share one test body.
 */
#include "foundation/token_replace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error.h"

namespace {

using List = std::vector<std::wstring>;

struct ReplaceCase {
    const char* name;
    // A vector of pairs and not a map, so that a row can set the same token twice and keep the
    // order of the calls.
    std::vector<std::pair<std::wstring, std::wstring>> values;
    std::wstring text;
    std::wstring expected;
};

// Overlapping tokens take the longest match: with a and ab as tokens, abac is read as ab, a, c and
// gives yxc. Output is not scanned again, so doubling a turns aa into aaaa and comes to an end.
const ReplaceCase kReplaceCases[] = {
    {"NoValuesKeepsText", {}, L"a;b\\c", L"a;b\\c"},
    {"NoValuesEmptyText", {}, L"", L""},
    {"SimpleToken", {{L";", L","}}, L"a;b;", L"a,b,"},
    {"LongerTokenWins", {{L"a", L"x"}, {L"ab", L"y"}}, L"abac", L"yxc"},
    {"ReplacementNotScannedAgain", {{L"a", L"aa"}}, L"aa", L"aaaa"},
    {"ReplacementMayBeEmpty", {{L"-", L""}}, L"a-b--c", L"abc"},
    {"LastValueOfATokenCounts", {{L"a", L"1"}, {L"a", L"2"}}, L"aba", L"2b2"},
    {"SqlQuoting", {{L"\"", L"\"\""}}, L"say \"hi\"", L"say \"\"hi\"\""},
    {"SqlQuotingOnlyQuotes", {{L"\"", L"\"\""}}, L"\"\"", L"\"\"\"\""},
    {"SqlQuotingLeavesOtherCharacters", {{L"\"", L"\"\""}}, L"it's 'x' \\ ;", L"it's 'x' \\ ;"},
};

TEST(TokenReplacerTest, ReplacesEveryKnownToken)
{
    for (const ReplaceCase& c : kReplaceCases) {
        SCOPED_TRACE(c.name);
        Core::TokenReplacer replacer;
        for (const auto& value : c.values)
            replacer.SetValue(value.first, value.second);
        EXPECT_EQ(replacer.Replace(c.text), c.expected);
        // Each run starts from an empty text.
        EXPECT_EQ(replacer.Replace(c.text), c.expected);
        // The result stays readable after the run, and holds one run's text, not two.
        EXPECT_EQ(replacer.GetText(), c.expected);
    }
}

// The empty escape matters to the replacer: a backslash in its input is plain text unless it is
// part of a key.
TEST(TokenReplacerTest, SyntaxListsTheKeysWithoutEscape)
{
    Core::TokenReplacer replacer;
    replacer.SetValue(L"b", L"1");
    replacer.SetValue(L"a", L"2");
    const Core::TokenSyntax syntax = replacer.GetSyntax();
    EXPECT_EQ(syntax.tokens, (std::set<std::wstring>{L"a", L"b"}));
    EXPECT_TRUE(syntax.escape.empty());
}

TEST(TokenReplacerTest, CopyHasItsOwnMap)
{
    Core::TokenReplacer original;
    original.SetValue(L"x", L"y");
    // The copy is changed before either one runs, so a shared map would show up as zz from the
    // original.
    Core::TokenReplacer copy = original;
    copy.SetValue(L"x", L"z");
    EXPECT_EQ(original.Replace(L"xx"), L"yy");
    EXPECT_EQ(copy.Replace(L"xx"), L"zz");
}

TEST(TokenReplacerTest, EmptyTokenIsAnError)
{
    Core::TokenReplacer replacer;
    // SetValue accepts the empty token. It stands outside the try block because the error is
    // expected from Replace.
    replacer.SetValue(L"", L"x");
    try {
        replacer.Replace(L"abc");
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 0xE60001u);
    }
}

struct JoinCase {
    const char* name;
    List items;
    std::wstring joined;
};

// These rows must hold in both directions, so a list of one empty item cannot be among them: it
// joins to the empty string, which splits into no items.
const JoinCase kJoinCases[] = {
    {"EscapesSeparatorAndBackslash", {L"a;b", L"c\\d"}, L"a\\;b;c\\\\d"},
    {"Empty", {}, L""},
    {"One", {L"abc"}, L"abc"},
    {"LeadingEmptyItemKeepsItsSeparator", {L"", L"a"}, L";a"},
    {"TwoEmptyItems", {L"", L""}, L";"},
    {"EmptyItemInside", {L"a", L"", L"b"}, L"a;;b"},
    {"TrailingEmptyItem", {L"a", L""}, L"a;"},
    {"SeparatorItem", {L";"}, L"\\;"},
    {"BackslashItem", {L"\\"}, L"\\\\"},
    {"BackslashBeforeSeparatorInItem", {L"\\;"}, L"\\\\\\;"},
    {"ItemEndsWithBackslash", {L"a\\", L"b"}, L"a\\\\;b"},
    {"OtherCharactersKept", {L"C:\\Program Files", L"x=1,y=2"}, L"C:\\\\Program Files;x=1,y=2"},
};

TEST(EscapedListTest, JoinAndSplitRoundTrip)
{
    for (const JoinCase& c : kJoinCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Core::JoinEscapedList(c.items), c.joined);
        EXPECT_EQ(Core::SplitEscapedList(c.joined), c.items);
    }
}

TEST(EscapedListTest, RoundTripOfAwkwardItems)
{
    const List items = {L"", L"\\", L";", L"\\\\;;", L"a\\b", L"\\;\\", L"", L"end\\"};
    EXPECT_EQ(Core::SplitEscapedList(Core::JoinEscapedList(items)), items);
}

TEST(EscapedListTest, OneEmptyItemJoinsLikeTheEmptyList)
{
    // The format cannot tell these apart: both are the empty string.
    EXPECT_EQ(Core::JoinEscapedList({L""}), L"");
    EXPECT_EQ(Core::SplitEscapedList(L""), List{});
}

struct TokenSplitCase {
    const char* name;
    std::wstring text;
    List items;
};

// Some of these texts are ones that a join does not write. In a\b the backslash precedes neither ;
// nor another backslash, so it is kept, as is a single one at the end.
const TokenSplitCase kTokenSplitCases[] = {
    {"Empty", L"", {}},
    {"EndsWithSeparator", L"a;", {L"a", L""}},
    {"SeparatorAlone", L";", {L"", L""}},
    {"LoneBackslashAtEnd", L"a;b\\", {L"a", L"b\\"}},
    {"BackslashBeforeOtherCharacterKept", L"a\\b;c", {L"a\\b", L"c"}},
    {"ThreeBackslashesAndSeparator", L"\\\\\\;", {L"\\;"}},
    {"EscapedSeparatorsOnly", L"\\;\\;", {L";;"}},
};

TEST(EscapedListTest, SplitsHandWrittenText)
{
    for (const TokenSplitCase& c : kTokenSplitCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Core::SplitEscapedList(c.text), c.items);
    }
}

}  // namespace
