/*
 * Checks how command-line text is split into arguments, how arguments are quoted and joined, and
 * how case is mapped. Tables of cases drive the splitting in the two dialects and in the C run
 * time's way, where an open quoted section runs to the end of the text. Generated argument lists
 * are joined into a line and split again, which must give the same list back. On Windows the same
 * table and a sample of the generated lists also go through a child process, whose real argv is
 * the reference.
 */
#include "foundation/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "foundation/error.h"

namespace {

using Tokens = std::vector<std::wstring>;

// Drains the enumerator into a list, so a case can be compared in one step. The order matters:
// GetToken reads the current token without moving on, and Next throws when no token is left.
Tokens Split(const wchar_t* text, int32_t dialect)
{
    Tokens tokens;
    const auto enumerator = Common::TokenizeCommandLine(text, dialect);
    while (enumerator->HasToken()) {
        tokens.push_back(enumerator->GetToken());
        enumerator->Next();
    }
    return tokens;
}

// One text and the tokens it must give. The name becomes part of the GoogleTest test name, so it
// has to be unique within its table and made of letters, digits or underscores.
struct CommandSplitCase {
    const char* name;
    const wchar_t* text;
    Tokens expected;
};

// Backslashes are special only in a run that ends at a double quote. Each pair then gives one
// backslash, and an odd one left over makes the quote literal: three backslashes and a quote after
// "a" give a, one backslash and a quote. With an even number the quote still opens or closes a
// section. A doubled quote inside a section gives one literal quote and the section stays open.
const CommandSplitCase kWindowsCases[] = {
    {"Empty", L"", {}},
    {"BlanksOnly", L"  \t ", {}},
    {"BlanksAndTabsSeparate", L" a\tb  c\t", {L"a", L"b", L"c"}},
    {"LineEndsAreOrdinary", L"a\r\nb c", {L"a\r\nb", L"c"}},
    {"QuotesInsideAToken", L"a\"b c\"d", {L"ab cd"}},
    {"DoubledQuoteInsideSection", L"\"a\"\"b\"", {L"a\"b"}},
    {"EmptyPairIsEmptyToken", L"\"\"", {L""}},
    {"TextAfterClosingQuoteContinues", L"\"a\"b c", {L"ab", L"c"}},
    {"EmptyTokensBetweenOthers", L"a \"\" b \"\"", {L"a", L"", L"b", L""}},
    {"EvenBackslashesBeforeQuote", L"\\\\\"x\"", {L"\\x"}},
    {"OddBackslashesBeforeQuote", L"\\\"", {L"\""}},
    {"ThreeBackslashesBeforeQuote", L"a\\\\\\\"b", {L"a\\\"b"}},
    {"FourBackslashesBeforeQuote", L"\"a\\\\\\\\\" b", {L"a\\\\", L"b"}},
    {"BackslashesNotBeforeQuote", L"a\\\\b c\\", {L"a\\\\b", L"c\\"}},
    {"TrailingBackslashInQuotes", L"\"C:\\Program Files\\\\\"", {L"C:\\Program Files\\"}},
    {"EscapedQuoteInsideSection", L"\"say \\\"hi\\\"\"", {L"say \"hi\""}},
    {"SingleQuotesAreOrdinary", L"'a b'", {L"'a", L"b'"}},
    {"TabInsideQuotes", L"\"a\tb\"", {L"a\tb"}},
    {"PathWithBlanks", L"\"C:\\Program Files\\app.exe\" /c x", {L"C:\\Program Files\\app.exe", L"/c", L"x"}},
};

// Here single quotes open sections too, and a backslash outside quotes makes the next character
// ordinary, as in the escaped blank. Inside double quotes it escapes only a backslash or a double
// quote, and inside single quotes nothing. In QuoteAfterClosingQuoteStaysOpen the single quote
// directly follows the closing double quote, so it is taken literally and opens a single-quoted
// section, which the last quote closes.
const CommandSplitCase kExtendedCases[] = {
    {"Empty", L"", {}},
    {"SingleQuotedSection", L"'a \"b'", {L"a \"b"}},
    {"EscapedBlank", L"a\\ b", {L"a b"}},
    {"BackslashInDoubleQuotesBeforeLetter", L"\"a\\b\"", {L"a\\b"}},
    {"BackslashInDoubleQuotesBeforeQuote", L"\"a\\\"b\"", {L"a\"b"}},
    {"BackslashInDoubleQuotesBeforeBackslash", L"\"a\\\\b\"", {L"a\\b"}},
    {"BackslashInSingleQuotesIsLiteral", L"'a\\b'", {L"a\\b"}},
    {"QuoteAfterClosingQuoteStaysOpen", L"\"a\"'b'", {L"a'b"}},
    {"EscapedQuoteOutsideQuotes", L"\\\"a", {L"\"a"}},
    {"TabsSeparate", L"a\tb", {L"a", L"b"}},
};

class WindowsDialect : public ::testing::TestWithParam<CommandSplitCase> {};
TEST_P(WindowsDialect, SplitsLikeWindows)
{
    EXPECT_EQ(Split(GetParam().text, Common::kWindowsDialect), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(All, WindowsDialect, ::testing::ValuesIn(kWindowsCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ExtendedDialect : public ::testing::TestWithParam<CommandSplitCase> {};
TEST_P(ExtendedDialect, SplitsWithEscapes)
{
    EXPECT_EQ(Split(GetParam().text, Common::kExtendedDialect), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(All, ExtendedDialect, ::testing::ValuesIn(kExtendedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The splitter compares the dialect with the extended value alone, so 7 behaves like the Windows
// dialect: the single quotes stay in the tokens and the blank between them separates.
TEST(TokenizeCommandLine, AnyOtherDialectValueIsWindows)
{
    EXPECT_EQ(Split(L"'a b' \\\"", 7), (Tokens{L"'a", L"b'", L"\""}));
}

TEST(TokenizeCommandLine, NullTextHasNoTokens)
{
    EXPECT_TRUE(Split(nullptr, Common::kWindowsDialect).empty());
}

struct FailureCase {
    const char* name;
    const wchar_t* text;
    int32_t dialect;
};

// In the second case the doubled quote reopens the section, which then never closes. In the last
// one the backslash has no character left to escape; the Windows dialect would keep it as an
// ordinary character.
const FailureCase kFailureCases[] = {
    {"UnterminatedDoubleQuoteWindows", L"a \"b c", Common::kWindowsDialect},
    {"UnterminatedAfterDoubledQuote", L"\"a\"\"b", Common::kWindowsDialect},
    {"UnterminatedDoubleQuoteExtended", L"\"abc", Common::kExtendedDialect},
    {"UnterminatedSingleQuote", L"'abc", Common::kExtendedDialect},
    {"TrailingBackslashExtended", L"abc\\", Common::kExtendedDialect},
};

TEST(TokenizeCommandLine, BadTextThrowsParseError)
{
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        try {
            // The whole text is split before the enumerator is returned, so the error comes from
            // this call and not from a later Next.
            Common::TokenizeCommandLine(c.text, c.dialect);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), 0xau);
            // The message is searched for, not compared whole, so other text around it does not
            // matter.
            EXPECT_NE(Common::Error::FormatText(error).find(L"Failed to parse command line."), std::wstring::npos);
        }
    }
}

TEST(TokenEnumerator, PastTheEndThrowsNoData)
{
    const auto enumerator = Common::TokenizeCommandLine(L"only", Common::kWindowsDialect);
    ASSERT_TRUE(enumerator->HasToken());
    EXPECT_EQ(enumerator->GetToken(), L"only");
    enumerator->Next();
    EXPECT_FALSE(enumerator->HasToken());
    // Step 0 tries GetToken and step 1 tries Next. Both must throw at the end, and the failed
    // calls leave the enumerator where it was.
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step);
        try {
            if (step == 0)
                (void)enumerator->GetToken();
            else
                enumerator->Next();
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), 0xbu);
        }
    }
}

// The C run time's split of a program's command-line text: the Windows
// dialect's rules, and a quoted section left open runs to the end.
const CommandSplitCase kRuntimeCases[] = {
    {"Empty", L"", {}},
    {"BlanksOnly", L" \t  ", {}},
    {"BlanksAndTabsSeparate", L"a b\t\tc ", {L"a", L"b", L"c"}},
    {"LineBreaksAreOrdinary", L"a\nb", {L"a\nb"}},
    {"QuotedSectionKeepsBlanks", L"\"a b\" c", {L"a b", L"c"}},
    {"SectionInsideAToken", L"x\"y z\"w", {L"xy zw"}},
    {"EmptyQuotesAreAnEmptyArgument", L"\"\" a", {L"", L"a"}},
    {"TwoBackslashesBeforeQuoteOpen", L"a\\\\\"b c\"", {L"a\\b c"}},
    {"ThreeBackslashesBeforeQuoteLiteral", L"a\\\\\\\"b", {L"a\\\"b"}},
    {"OneBackslashBeforeQuoteLiteral", L"\\\"a b", {L"\"a", L"b"}},
    {"BackslashesElsewhereLiteral", L"C:\\x\\\\y\\ z", {L"C:\\x\\\\y\\", L"z"}},
    {"DoubledQuoteInSectionIsLiteralAndSectionGoesOn", L"\"a\"\" b\" c", {L"a\" b", L"c"}},
    {"DoubledQuoteOutsideSectionIsEmpty", L"a\"\"b", {L"ab"}},
    {"TripledQuoteInSection", L"\"a\"\"\"b c", {L"a\"b", L"c"}},
    {"UnclosedQuoteRunsToTheEnd", L"a \"b c", {L"a", L"b c"}},
    {"UnclosedAfterDoubledQuote", L"\"ab\"\"", {L"ab\""}},
    {"UnclosedWithTrailingBackslashes", L"\"a\\\\", {L"a\\\\"}},
    {"LoneQuote", L"\"", {L""}},
};

// Runs the table above through the split that accepts an open section. In TripledQuoteInSection
// the first two quotes after "a" give a literal quote and keep the section open, and the third
// closes it, so the blank after "b" separates again. A lone quote still gives one empty argument,
// because the token is created before its characters are read.
class RuntimeSplit : public ::testing::TestWithParam<CommandSplitCase> {};
TEST_P(RuntimeSplit, SplitsLikeTheCRunTime)
{
    EXPECT_EQ(Common::SplitCommandLineArguments(GetParam().text), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(All, RuntimeSplit, ::testing::ValuesIn(kRuntimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SplitCommandLineArguments, NullIsEmpty)
{
    EXPECT_TRUE(Common::SplitCommandLineArguments(nullptr).empty());
}

// Argument lists made of the characters that quoting must get right:
// quotes, runs of backslashes, blanks, tabs, empty arguments and text beyond
// ASCII (including a character outside the basic plane).
std::vector<Tokens> GeneratedLists()
{
    // Some pieces are two characters long, such as a backslash with a quote, so that runs of
    // backslashes before a quote come up often.
    const std::vector<std::wstring> pieces = {L"a", L" ", L"\t", L"\"", L"\\", L"\\\\", L"\\\"",
                                              L"\u00e9", L"\u4e2d", L"\U0001F600", L"-", L"=", L"\n"};
    // The seed is fixed and the standard defines the output of mt19937, so each run tests the same
    // lists. Taking remainders avoids the library's distributions, whose results may differ
    // between implementations.
    std::mt19937 random(29);
    // Seven chosen lists come first, among them the empty list and arguments that end in a
    // backslash; 400 random ones follow.
    std::vector<Tokens> lists = {{}, {L""}, {L"", L""}, {L"\\"}, {L"a\\", L"b"}, {L"\""}, {L"\"\""}};
    for (int n = 0; n < 400; ++n) {
        // Makes 0 to 4 empty arguments. Each then gets 0 to 6 pieces, and one that gets none stays
        // an empty argument.
        Tokens list(random() % 5);
        for (std::wstring& argument : list) {
            const size_t length = random() % 7;
            for (size_t k = 0; k < length; ++k)
                argument += pieces[random() % pieces.size()];
        }
        lists.push_back(list);
    }
    return lists;
}

TEST(QuoteCommandLineArgument, SplittingGivesTheListBack)
{
    for (const Tokens& list : GeneratedLists()) {
        const std::wstring line = Common::JoinCommandLineArguments(list);
        SCOPED_TRACE(testing::PrintToString(line));
        // Both ways of splitting must agree here. Quoting closes every section it opens, so the
        // strict Windows dialect has no reason to throw.
        EXPECT_EQ(Common::SplitCommandLineArguments(line.c_str()), list);
        EXPECT_EQ(Split(line.c_str(), Common::kWindowsDialect), list);
        // Literal quotes are always written escaped, never doubled, so the
        // line means the same whatever a reader does with "" in a section.
        EXPECT_EQ(line.find(L"\"\"\""), std::wstring::npos);
    }
}

struct QuoteCase {
    const char* name;
    std::wstring argument;
    std::wstring quoted;
};

// An argument without blanks or quotes is returned unchanged, even with a backslash at its end. In
// BackslashesBeforeQuote the single backslash is doubled and one more escapes the quote, 1 * 2 + 1
// = 3. In the last case the final backslash is doubled so that it does not escape the closing
// quote.
const QuoteCase kQuoteCases[] = {
    {"Plain", L"abc", L"abc"},
    {"PlainBackslashes", L"C:\\x\\", L"C:\\x\\"},
    {"Empty", L"", L"\"\""},
    {"Blank", L"a b", L"\"a b\""},
    {"Quote", L"a\"b", L"\"a\\\"b\""},
    {"BackslashesBeforeQuote", L"a\\\"", L"\"a\\\\\\\"\""},
    {"TrailingBackslashWithBlank", L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
};

TEST(QuoteCommandLineArgument, WritesTheShortestSafeForm)
{
    for (const QuoteCase& c : kQuoteCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Common::QuoteCommandLineArgument(c.argument), c.quoted);
    }
}

#ifdef _WIN32
// The argv that the C run time of a child process makes from `tail`.
bool RuntimeArgv(const std::wstring& tail, Tokens& argv, std::string& why)
{
    wchar_t program[MAX_PATH];
    const std::string echo = ARGV_ECHO_PATH;  // a path of the build: ASCII
    if (::GetFullPathNameW(std::wstring(echo.begin(), echo.end()).c_str(), MAX_PATH, program,
                           nullptr) == 0) {
        why = "no path";
        return false;
    }
    // Both ends of the pipe start out inheritable, and the flag is then cleared on the read end,
    // so that of the two the child inherits just the write end.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0)) {
        why = "no pipe";
        return false;
    }
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    // With this flag the child takes all three standard handles from the structure, which is why
    // input and error are filled in as well.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    // The program comes first because the C run time takes the first word as argv[0], which the
    // echo program leaves out. The tail is added as it stands, since its quoting is what is being
    // tested.
    std::wstring line = Common::QuoteCommandLineArgument(program) + L" " + tail;
    // Wine under heavy load now and then fails a start (ERROR_INTERNAL_ERROR);
    // the start is not what these tests look at, so it is tried again.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt != 0)
            ::Sleep(200);
        // CreateProcessW may write to the command line, so it gets the string's own modifiable
        // buffer.
        started = ::CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                   &process);
    }
    ::CloseHandle(write);
    if (!started) {
        ::CloseHandle(read);
        why = "not started: " + std::to_string(::GetLastError());
        return false;
    }
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    // The output is read before the wait, because a child that fills the pipe would block until
    // someone reads it. The loop ends when the last write handle is closed; had this process kept
    // its own copy open, ReadFile would wait for ever.
    while (::ReadFile(read, buffer, sizeof(buffer), &got, nullptr) && got != 0)
        bytes.append(buffer, got);
    ::WaitForSingleObject(process.hProcess, 30000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(read);
    argv.clear();
    std::wstring current;
    for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
        // The low byte comes first: 0x2D, 0x4E make 0x4E2D. Without the casts to uint8_t, a
        // negative char would set the high bits of the unit.
        const wchar_t unit = static_cast<wchar_t>(static_cast<uint8_t>(bytes[k]) | (static_cast<uint8_t>(bytes[k + 1]) << 8));
        // A zero unit ends an argument, so an empty argument arrives as a lone zero and is still
        // added to the list.
        if (unit == L'\0') {
            argv.push_back(current);
            current.clear();
        } else {
            current += unit;
        }
    }
    return true;
}

// Uses the same table as RuntimeSplit, so the expected values are held against the real C run time
// and not just against this library's splitter.
TEST(SplitCommandLineArguments, AgreesWithTheCRunTime)
{
    for (const CommandSplitCase& c : kRuntimeCases) {
        SCOPED_TRACE(c.name);
        Tokens argv;
        std::string why;
        // Without an argv there is nothing to compare, so a failed start ends the test and reports
        // the reason.
        ASSERT_TRUE(RuntimeArgv(c.text, argv, why)) << why;
        EXPECT_EQ(argv, c.expected);
    }
}

TEST(QuoteCommandLineArgument, TheCRunTimeGivesTheListBack)
{
    const std::vector<Tokens> lists = GeneratedLists();
    // Each list costs a process start, so only every sixteenth is taken: indices 0 to 400 of the
    // 407 lists, 26 in all.
    for (size_t n = 0; n < lists.size(); n += 16) {
        const std::wstring line = Common::JoinCommandLineArguments(lists[n]);
        SCOPED_TRACE(testing::PrintToString(line));
        Tokens argv;
        std::string why;
        ASSERT_TRUE(RuntimeArgv(line, argv, why)) << why;
        EXPECT_EQ(argv, lists[n]);
    }
}
#endif

struct CaseMappingCase {
    const char* name;
    std::wstring text;
    std::wstring lower;
    std::wstring upper;
};

TEST(CaseMapping, MapsWholeStringInPlace)
{
    // The last case passes its length explicitly to keep the zero character, and shows that the
    // mapping covers the whole string instead of stopping there.
    const CaseMappingCase cases[] = {
        {"Empty", L"", L"", L""},
        {"Ascii", L"Setup.EXE /Quiet", L"setup.exe /quiet", L"SETUP.EXE /QUIET"},
        {"NonAscii", L"\u00c4rger \u00fcber", L"\u00e4rger \u00fcber", L"\u00c4RGER \u00dcBER"},
        {"EmbeddedNul", std::wstring(L"A\0b", 3), std::wstring(L"a\0b", 3), std::wstring(L"A\0B", 3)},
    };
    for (const CaseMappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The mapping overwrites its argument, so each direction starts from a fresh copy of the
        // text.
        std::wstring lower = c.text;
        EXPECT_TRUE(Common::ToLowerInPlace(lower));
        EXPECT_EQ(lower, c.lower);
        std::wstring upper = c.text;
        EXPECT_TRUE(Common::ToUpperInPlace(upper));
        EXPECT_EQ(upper, c.upper);
    }
}

}  // namespace
