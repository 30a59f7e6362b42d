/*
 * Checks the splitting of texts into events, the fragments that a writer collects from them, and
 * the parser's errors and single steps. Most tests run a table or a list of inputs through
 * AnalyzeTokens and compare the complete result, so a surplus, missing or misplaced event fails as
 * well. The parser tests build TokenParser directly where they need to see its constructor throw
 * or look at the events between two steps.
 */
#include "foundation/token_analyzer.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "foundation/error.h"

namespace {

// Records the events as "R", "T:<text>", "K:<token>", "E".
class Recorder : public Core::TokenAnalyzer {
public:
    void Reset() override { events.push_back(L"R"); }
    void OnToken(const std::wstring& token) override { events.push_back(L"K:" + token); }
    void OnText(const std::wstring& text) override { events.push_back(L"T:" + text); }
    void End() override { events.push_back(L"E"); }
    std::vector<std::wstring> events;
};

// One run of AnalyzeTokens; an empty escape selects plain splitting, and events holds the full
// expected sequence in the recorder's notation.
struct AnalyzeCase {
    const char* name;
    std::set<std::wstring> tokens;
    std::wstring escape;
    std::wstring text;
    std::vector<std::wstring> events;
};

// L"\\" is a single backslash, so ThreeEscapes reads a\\\;b: the first backslash escapes the
// second, and the third protects the ";". LongerThenShorter shows a===b taken as "==" and then
// "=", with an empty text between them. An empty text gives a text event only when there are
// neither tokens nor an escape, because then no parser is involved.
const AnalyzeCase kAnalyzeCases[] = {
    {"TwoFragments", {L";"}, L"", L"a;b", {L"R", L"T:a", L"K:;", L"T:b", L"E"}},
    {"AdjacentTokens", {L";"}, L"", L"a;;b", {L"R", L"T:a", L"K:;", L"T:", L"K:;", L"T:b", L"E"}},
    {"EmptyTextNoEvents", {L";"}, L"", L"", {L"R", L"E"}},
    {"TokenAlone", {L";"}, L"", L";", {L"R", L"T:", L"K:;", L"T:", L"E"}},
    {"TokenAtEnd", {L";"}, L"", L"ab;", {L"R", L"T:ab", L"K:;", L"T:", L"E"}},
    {"LongerTokenWins", {L"=", L"=="}, L"", L"a==b", {L"R", L"T:a", L"K:==", L"T:b", L"E"}},
    {"LongerThenShorter", {L"=", L"=="}, L"", L"a===b", {L"R", L"T:a", L"K:==", L"T:", L"K:=", L"T:b", L"E"}},
    {"SeveralTokens", {L",", L";"}, L"", L"a,b;c", {L"R", L"T:a", L"K:,", L"T:b", L"K:;", L"T:c", L"E"}},
    {"MultiCharacterToken", {L"::"}, L"", L"a:b::c", {L"R", L"T:a:b", L"K:::", L"T:c", L"E"}},
    {"NoTokensWholeText", {}, L"", L"a;b", {L"R", L"T:a;b", L"E"}},
    {"NoTokensEmptyText", {}, L"", L"", {L"R", L"T:", L"E"}},
    {"EscapedToken", {L";"}, L"\\", L"a\\;b", {L"R", L"T:a\\;b", L"E"}},
    {"EscapedEscape", {L";"}, L"\\", L"a\\\\;b", {L"R", L"T:a\\\\", L"K:;", L"T:b", L"E"}},
    {"ThreeEscapes", {L";"}, L"\\", L"a\\\\\\;b", {L"R", L"T:a\\\\\\;b", L"E"}},
    {"EscapeBeforeText", {L";"}, L"\\", L"a\\b;c", {L"R", L"T:a\\b", L"K:;", L"T:c", L"E"}},
    {"EscapeAtEnd", {L";"}, L"\\", L"a\\", {L"R", L"T:a\\", L"E"}},
    {"EscapeSyntaxEmptyText", {L";"}, L"\\", L"", {L"R", L"E"}},
    {"EscapeSyntaxTokenAtEnd", {L";"}, L"\\", L"a;", {L"R", L"T:a", L"K:;", L"T:", L"E"}},
    {"EscapeSyntaxTokenAlone", {L";"}, L"\\", L";", {L"R", L"T:", L"K:;", L"T:", L"E"}},
    {"EscapeSyntaxAdjacentTokens", {L";"}, L"\\", L";;", {L"R", L"T:", L"K:;", L"T:", L"K:;", L"T:", L"E"}},
    {"EscapeAlsoListedAsToken", {L";", L"\\"}, L"\\", L"a\\;b", {L"R", L"T:a\\;b", L"E"}},
    {"EscapeWithoutTokens", {}, L"\\", L"a\\b", {L"R", L"T:a\\b", L"E"}},
    {"EscapeWithoutTokensEmptyText", {}, L"\\", L"", {L"R", L"E"}},
    {"MultiCharacterEscape", {L"||"}, L"^^", L"a^^||b||c", {L"R", L"T:a^^||b", L"K:||", L"T:c", L"E"}},
    {"EscapedTokenThenToken", {L";"}, L"\\", L"\\;;x", {L"R", L"T:\\;", L"K:;", L"T:x", L"E"}},
};

TEST(AnalyzeTokensTest, DeliversTextAndTokenEvents)
{
    for (const AnalyzeCase& c : kAnalyzeCases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        Core::TokenSyntax syntax;
        syntax.tokens = c.tokens;
        syntax.escape = c.escape;
        Core::AnalyzeTokens(c.text, syntax, recorder);
        // Compares order and number as well as content, so even an extra empty text is noticed.
        EXPECT_EQ(recorder.events, c.events);
    }
}

// Splits at ";" and returns the texts in the order in which the writer receives them. The tokens
// themselves are not collected.
std::vector<std::wstring> Fragments(const std::wstring& text, const std::wstring& escape)
{
    std::vector<std::wstring> fragments;
    Core::ExpressionWriter<std::back_insert_iterator<std::vector<std::wstring>>> writer(std::back_inserter(fragments));
    Core::AnalyzeTokens(text, Core::TokenSyntax{{L";"}, escape}, writer);
    return fragments;
}

TEST(ExpressionWriterTest, CollectsFragmentsIntoAVector)
{
    using V = std::vector<std::wstring>;
    EXPECT_EQ(Fragments(L"a;b", L"\\"), (V{L"a", L"b"}));
    EXPECT_EQ(Fragments(L"a\\;b", L"\\"), (V{L"a\\;b"}));
    EXPECT_EQ(Fragments(L"a\\\\;b", L"\\"), (V{L"a\\\\", L"b"}));
    // An empty text gives no fragment at all, whereas a lone ";" two lines below gives two empty
    // ones, one for each side.
    EXPECT_EQ(Fragments(L"", L"\\"), V{});
    EXPECT_EQ(Fragments(L"a;", L"\\"), (V{L"a", L""}));
    EXPECT_EQ(Fragments(L";", L"\\"), (V{L"", L""}));
    // Without an escape, the empty text between the adjacent tokens still counts as a fragment.
    EXPECT_EQ(Fragments(L"a;;b", L""), (V{L"a", L"", L"b"}));
    EXPECT_EQ(Fragments(L"a\\", L"\\"), (V{L"a\\"}));
}

TEST(ExpressionWriterTest, CollectsFragmentsIntoASet)
{
    std::set<std::wstring> fragments;
    Core::ExpressionWriter<std::insert_iterator<std::set<std::wstring>>> writer(
        std::inserter(fragments, fragments.end()));
    // The texts arrive as b, a, b, an empty one and a; the set keeps one of each, which leaves
    // three. The same writer thus works with any of the two kinds of insert iterator used here.
    Core::AnalyzeTokens(L"b;a;b;;a", Core::TokenSyntax{{L";"}, L""}, writer);
    EXPECT_EQ(fragments, (std::set<std::wstring>{L"", L"a", L"b"}));
}

// A token list that the parser must refuse, with the error code, the description and the function
// expected in the error's record.
struct ParserErrorCase {
    const char* name;
    std::set<std::wstring> tokens;
    uint32_t code;
    const wchar_t* text;
    const char* function;
};

// The last row shows that one empty token spoils the list even next to a usable one. The function
// column tells the two checks apart by where the error was raised.
const ParserErrorCase kParserErrorCases[] = {
    {"NoTokens", {}, 0xE60002, L"An empty list of tokens was provided to the parser as an argument.",
     "EnsureThereIsAnyToken"},
    {"EmptyTokenAlone", {L""}, 0xE60001, L"Empty tokens are not allowed.", "EnsureThereIsNoEmptyToken"},
    {"EmptyTokenAmongOthers", {L";", L""}, 0xE60001, L"Empty tokens are not allowed.", "EnsureThereIsNoEmptyToken"},
};

TEST(TokenParserTest, RefusesMissingAndEmptyTokens)
{
    for (const ParserErrorCase& c : kParserErrorCases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        try {
            // The constructor itself has to throw; reaching the next line is the failure.
            Core::TokenParser parser(L"a;b", c.tokens, recorder);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), c.code);
            EXPECT_EQ(error.GetDescription(), c.text);
            // Fatal assertions, since the lines below dereference these pointers.
            ASSERT_NE(error.GetRecord(), nullptr);
            ASSERT_NE(error.GetRecord()->function, nullptr);
            // Searched for as a part, so the recorded name may carry more than the bare function
            // name.
            EXPECT_NE(std::string(error.GetRecord()->function).find(c.function), std::string::npos);
        }
        // The refusal comes before the first step, so the receiver must not have been called.
        EXPECT_TRUE(recorder.events.empty());
    }
}

TEST(TokenParserTest, EmptyTokenThroughAnalyzeTokens)
{
    // The empty token has to reach the parser's check through both states, the plain one and the
    // one that adds its escape to the set. The recorder's events are not compared here, because
    // AnalyzeTokens sends Reset before the parser is built.
    for (const std::wstring& escape : {std::wstring(), std::wstring(L"\\")}) {
        Recorder recorder;
        try {
            Core::AnalyzeTokens(L"a;b", Core::TokenSyntax{{L"", L";"}, escape}, recorder);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), 0xE60001u);
        }
    }
}

TEST(TokenParserTest, StepsOneMatchOrOneCharacterAtATime)
{
    Recorder recorder;
    Core::TokenParser parser(L"ab;;c", {L";;"}, recorder);
    // Holds the total number of events after each successful step, which shows in which step an
    // event was sent.
    std::vector<size_t> eventsAfterStep;
    while (parser.Step())
        eventsAfterStep.push_back(recorder.events.size());
    // "a", "b" (no match), ";;" (text and token), "c" (end: final text).
    EXPECT_EQ(eventsAfterStep, (std::vector<size_t>{0, 0, 2, 3}));
    EXPECT_EQ(recorder.events, (std::vector<std::wstring>{L"T:ab", L"K:;;", L"T:c"}));
    // A further call after the end must neither succeed nor deliver the final text a second time.
    EXPECT_FALSE(parser.Step());
    EXPECT_EQ(recorder.events.size(), 3u);
}

}  // namespace
