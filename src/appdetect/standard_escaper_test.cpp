/*
 * Checks how one escaper treats a separator and an escape character when it escapes, unescapes,
 * splits and searches text, and how a default-built one leaves text alone. The checks on special
 * characters share the constant kSlash. Splitting goes through Pieces, which drains a result and
 * also tests it past its end. Failures are compared by the code or description of the error that
 * Caught hands back.
 */
#include "appdetect/escaper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appdetect_test_util.h"

namespace {

using appdetect_test::Caught;

// Walks the result to its end, then requires both calls to fail there, so each use of this helper
// also tests the exhausted state. An empty text gives no pieces.
std::vector<std::wstring> Pieces(const AppBackup::Escaper& escaper, const std::wstring& text, wchar_t separator)
{
    std::vector<std::wstring> pieces;
    auto split = escaper.Split(text, separator);
    for (; split->IsValid(); split->MoveNext())
        pieces.push_back(split->GetValue());
    EXPECT_EQ(Caught([&] { split->GetValue(); }).GetCode(), 0x15D000Au);
    EXPECT_EQ(Caught([&] { split->MoveNext(); }).GetCode(), 0x15D000Au);
    return pieces;
}

const AppBackup::StandardEscaper kSlash(L'/', L'\\');

TEST(StandardEscaper, EscapeAndUnescapeRoundTrip)
{
    EXPECT_EQ(kSlash.Escape(L"a/b\\c"), L"a\\/b\\\\c");
    EXPECT_EQ(kSlash.Unescape(L"a\\/b\\\\c"), L"a/b\\c");
    // Parts: the count is cut to the text, a start past the end gives "".
    EXPECT_EQ(kSlash.Escape(L"x/y/z", 2, 100), L"y\\/z");
    EXPECT_EQ(kSlash.Escape(L"x/y", 7, 1), L"");
    // The part starts at index 1 and takes two characters, the backslash and the slash, which
    // unescape to one slash.
    EXPECT_EQ(kSlash.Unescape(L"x\\/y", 1, 2), L"/");

    struct Case {
        const char* name;
        std::wstring text;
        uint32_t code;
    } failures[] = {{"EndsWithEscape", L"abc\\", 0x15D0518}, {"EscapesOrdinary", L"\\x", 0x15D0519}};
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Caught([&] { kSlash.Unescape(c.text); }).GetCode(), c.code);
    }
    EXPECT_EQ(Caught([&] { kSlash.Unescape(L"a\\"); }).GetDescription(), L"An unexpected end of the escaped string.");
    EXPECT_EQ(Caught([&] { kSlash.Unescape(L"\\a"); }).GetDescription(),
              L"An unbalanced escape symbol has been found.");
    // The check works on the part: the escape that ends the part has nothing after it.
    EXPECT_EQ(Caught([&] { kSlash.Unescape(L"a\\/", 0, 2); }).GetCode(), 0x15D0518u);
}

TEST(StandardEscaper, SplitsAtUnescapedSeparators)
{
    struct Case {
        const char* name;
        std::wstring text;
        wchar_t separator;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {"EscapedSeparator", L"a\\/b/c", L'/', {L"a/b", L"c"}},
        {"EscapedEscapeBeforeSeparator", L"a\\\\/c", L'/', {L"a\\", L"c"}},
        {"TrailingSeparator", L"x/", L'/', {L"x", L""}},
        {"LoneSeparator", L"/", L'/', {L"", L""}},
        {"Empty", L"", L'/', {}},
        {"NotSpecialSeparator", L"a\\/b,c", L',', {L"a/b", L"c"}},
        {"AtTheEscapeCharacter", L"a\\b\\/c", L'\\', {L"a", L"b/c"}},
    };
    // In a\b\/c split at the backslash, the one at index 1 stands before an ordinary character and
    // separates, while the one at index 3 stands before a slash and still escapes it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pieces(kSlash, c.text, c.separator), c.pieces);
    }
    // Each piece is unescaped as the result moves onto it.
    auto split = kSlash.Split(L"ok/bad\\x", L'/');
    EXPECT_EQ(split->GetValue(), L"ok");
    EXPECT_EQ(Caught([&] { split->MoveNext(); }).GetCode(), 0x15D0519u);
    // The first piece is unescaped already inside Split, so a broken first piece fails there, with
    // no result to walk.
    EXPECT_EQ(Caught([&] { kSlash.Split(L"bad\\", L'/'); }).GetCode(), 0x15D0518u);
}

TEST(StandardEscaper, FindsFirstAndLastUnescapedOccurrence)
{
    std::wstring text;
    // The position counts in the escaped text: the slash at index 2 is escaped, the one at 4 is
    // not. The output gets the unescaped part before the match, or the whole text when there is
    // none.
    EXPECT_EQ(kSlash.Find(L"a\\/b/c", L'/', &text), 4);
    EXPECT_EQ(text, L"a/b");
    EXPECT_EQ(kSlash.FindLast(L"a/b\\/c", L'/', &text), 1);
    EXPECT_EQ(text, L"b/c");
    EXPECT_EQ(kSlash.Find(L"a\\/b", L'/', &text), -1);
    EXPECT_EQ(text, L"a/b");
    EXPECT_EQ(kSlash.FindLast(L"\\/b", L'/', &text), -1);
    EXPECT_EQ(text, L"/b");
    // An escaped escape does not hide the separator after it.
    EXPECT_EQ(kSlash.FindLast(L"a\\\\/b", L'/', &text), 3);
    EXPECT_EQ(text, L"b");
    // A character that is not special: the plain occurrence.
    EXPECT_EQ(kSlash.Find(L"a\\/b,c,d", L',', &text), 4);
    EXPECT_EQ(text, L"a/b");
    EXPECT_EQ(kSlash.FindLast(L"a,b\\/c", L',', &text), 1);
    EXPECT_EQ(text, L"b/c");
    EXPECT_EQ(kSlash.Find(L"abc", L'/'), -1);
}

TEST(StandardEscaper, WithoutSpecialsNothingChanges)
{
    // An escaper built without characters has nothing to escape, so a trailing backslash is plain
    // text here, where kSlash would fail with 0x15D0518.
    const AppBackup::StandardEscaper none;
    EXPECT_EQ(none.Escape(L"a/b\\c"), L"a/b\\c");
    EXPECT_EQ(none.Unescape(L"a\\"), L"a\\");
    EXPECT_EQ(Pieces(none, L"a,b,c", L','), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_EQ(Pieces(none, L"a,", L','), (std::vector<std::wstring>{L"a", L""}));
    std::wstring text;
    EXPECT_EQ(none.FindLast(L"a\\b\\c", L'\\', &text), 3);
    EXPECT_EQ(text, L"c");
}

}  // namespace
