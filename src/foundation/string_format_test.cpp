/*
 * Runs InstSupp::StringFormat over tables of patterns, arguments and expected texts. Each table
 * goes to RunCases, which formats a case through Apply and then checks which assertions were
 * reported on the way. The tables are split by subformat: plain items first, then choice, bytesize
 * and currency. Two closing tests call the wrapper functions and the trimming helper directly,
 * without a table.
 */
#include "foundation/string_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/safe_assert.h"
#include "testsupport/assertion_capture.h"

namespace {

using testsupport::AssertionCapture;

struct StringFormatCase {
    const char* name;
    std::wstring pattern;
    std::vector<std::wstring> arguments;
    std::wstring expected;
    const char* assertion = nullptr;  // the expression of the one expected assertion
};

// Arguments go in one by one, in index order, and the text is read only after the last. The order
// matters: "{0}|{1}" with "{1}" and "y" gives "y|y", since the second argument also fills the item
// that the first one brought in.
std::wstring Apply(const std::wstring& pattern, const std::vector<std::wstring>& arguments)
{
    InstSupp::StringFormat format(pattern);
    for (const std::wstring& argument : arguments)
        format.AddArgument(argument);
    return format.Result();
}

void RunCases(const std::vector<StringFormatCase>& cases)
{
    for (const StringFormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Constructed inside the loop because the report counts below are meant per case, not per
        // table.
        AssertionCapture capture;
        EXPECT_EQ(Apply(c.pattern, c.arguments), c.expected);
        if (c.assertion == nullptr) {
            EXPECT_TRUE(AssertionCapture::Reports().empty());
        } else {
            // Must be fatal, because the next check reads element 0. A failure here leaves
            // RunCases, so the rest of the table is not run.
            ASSERT_EQ(AssertionCapture::Reports().size(), 1u);
            const std::string prefix = std::string("Assertion failed: ") + c.assertion + ", file ";
            // rfind with start 0 can match only at the beginning, so this is a prefix test. The
            // file path and what follows it are left open, as they depend on the build.
            EXPECT_EQ(AssertionCapture::Reports()[0].rfind(prefix, 0), 0u) << AssertionCapture::Reports()[0];
        }
    }
}

TEST(StringFormatTest, ItemsAndArguments)
{
    // An item that can't be read as one stays in the text as it is, while an unknown subformat
    // name renders as nothing and reports an assertion. The index counts by its low 32 bits:
    // 4294967296 is 2^32, so it selects argument 0.
    RunCases({
        {"SameItemTwice", L"{0}{0}", {L"x"}, L"xx"},
        {"ArgumentsInAnyOrder", L"{1} and {0}", {L"a", L"b"}, L"b and a"},
        {"InsertedItemNotFilledAgain", L"<{0}>", {L"{0}"}, L"<{0}>"},
        {"LaterArgumentFillsInsertedItem", L"{0}|{1}", {L"{1}", L"y"}, L"y|y"},
        {"LaterItemWaitsForItsArgument", L"{1}{0}", {L"x"}, L"{1}x"},
        {"BlanksAroundNumber", L"{ 0 }", {L"x"}, L"x"},
        {"LeadingZeros", L"{00}", {L"x"}, L"x"},
        {"NotANumber", L"{a}{0}", {L"x"}, L"{a}x"},
        {"NegativeIsNotANumber", L"{-0}", {L"x"}, L"{-0}"},
        {"LowThirtyTwoBitsCount", L"{4294967296}", {L"x"}, L"x"},
        {"NameTrimmed", L"{0, simple }", {L"x"}, L"x"},
        {"EmptyNameIsSimple", L"{0,}", {L"x"}, L"x"},
        {"EmptyNameWithStyle", L"{0,,style}", {L"x"}, L"x"},
        {"UnknownSubformatRendersEmpty", L"[{0,nope}]", {L"x"}, L"[]", "false"},
        {"UnterminatedItemLeftAlone", L"{0}a{0,simple", {L"x"}, L"xa{0,simple"},
        {"UnterminatedNumberLeftAlone", L"{0} {0", {L"x"}, L"x {0"},
        {"LoneClosingBrace", L"}{0}", {L"x"}, L"}x"},
        {"NoItems", L"plain", {L"x"}, L"plain"},
        {"NestedBracesStayInStyle", L"{0,choice,1#{1}|2#b}", {L"1", L"Z"}, L"Z"},
        {"CommaInsideStyle", L"{0,choice,1#a, b|2#c}", {L"1"}, L"a, b"},
    });
}

TEST(StringFormatTest, Choice)
{
    // Three branches split by bars: 0 picks the empty text, 1 picks "1 second", and 5 picks the
    // last because its limit 1 is less than 5. The {0} in that text stays, as an argument doesn't
    // refill what it inserted itself.
    const std::wstring seconds = L"{0, choice, 0#|1#1 second|1<{0} seconds}";
    // The relation reads from limit to argument: "5>small" is chosen for 2 because 5 > 2. Bars
    // between two U+F800 characters are kept as text. Those literals are written in two pieces,
    // since a hex escape would otherwise swallow a following "a" or "7" as a further digit.
    RunCases({
        {"EmptyTextChosen", seconds, {L"0"}, L""},
        {"EqualLimit", seconds, {L"1"}, L"1 second"},
        {"GreaterThanLimitItemNotRefilled", seconds, {L"5"}, L"{0} seconds"},
        {"SmallerThanLimit", L"{0,choice,5>small|5#five|5<big}", {L"2"}, L"small"},
        {"EqualAmongRelations", L"{0,choice,5>small|5#five|5<big}", {L"5"}, L"five"},
        {"GreaterAmongRelations", L"{0,choice,5>small|5#five|5<big}", {L"9"}, L"big"},
        {"LessOrEqualSignMeansEqual", L"{0,choice,3\x2264three}", {L"3"}, L"three"},
        {"LessOrEqualSignNotGreater", L"{0,choice,3\x2264three}", {L"4"}, L""},
        {"NothingChosen", L"{0,choice,1#one|2#two}", {L"7"}, L""},
        {"FirstChosenWinsEvenEmpty", L"{0,choice,1#|1#second}", {L"1"}, L""},
        {"LessThanSignAfterRelationStartsText", L"{0,choice,1#<b>}", {L"1"}, L"<b>"},
        {"RelationCharactersInText", L"{0,choice,1#a#b<c}", {L"1"}, L"a#b<c"},
        {"RelationExtended", L"{0,choice,1#>below}", {L"0"}, L"below"},
        {"BlankStartsText", L"{0,choice,1# one}", {L"1"}, L" one"},
        {"BlanksInLimitDropped", L"{0,choice, 1 2 #twelve}", {L"12"}, L"twelve"},
        {"LiteralModeKeepsBar", L"{0,choice,1#\xF800" L"a|b\xF800|2#c}", {L"1"}, L"a|b"},
        {"LiteralModeInLimit", L"{0,choice,\xF800" L"7\xF800#seven}", {L"7"}, L"seven"},
        {"BarBeforeRelationBelongsToLimit", L"{0,choice,|1#a}", {L"0"}, L"a"},
        {"ArgumentNotANumberCountsAsZero", L"{0,choice,0#zero|0<more}", {L"abc"}, L"zero"},
        {"HexArgument", L"{0,choice,16#sixteen}", {L"0x10"}, L"sixteen"},
    });
}

TEST(StringFormatTest, Bytesize)
{
    // Units step by 1024 and decimals are cut: 1000000 / 1024 is 976.56, shown as "976.5 KB". The
    // style is an upper bound, so 1536 with five decimals is still "1.5 KB". From 1024^5 on no
    // unit name is left, which gives a number with a bare blank plus the reported assertion.
    RunCases({
        {"KilobytesOneDecimal", L"{0,bytesize,1}", {L"1536"}, L"1.5 KB"},
        {"BytesBelowOneKilobyte", L"{0,bytesize,1}", {L"1023"}, L"1023 Bytes"},
        {"WholeMegabyte", L"{0,bytesize,2}", {L"1048576"}, L"1 MB"},
        {"Zero", L"{0,bytesize,1}", {L"0"}, L"0 Bytes"},
        {"CutNotRounded", L"{0,bytesize,1}", {L"1000000"}, L"976.5 KB"},
        {"MoreDecimalsThanPrinted", L"{0,bytesize,5}", {L"1536"}, L"1.5 KB"},
        {"Gigabytes", L"{0,bytesize,2}", {L"3221225472"}, L"3 GB"},
        {"Terabytes", L"{0,bytesize,2}", {L"1374389534720"}, L"1.25 TB"},
        {"NoDecimalsShowsWholePart", L"{0,bytesize,0}", {L"1536"}, L"1 KB"},
        {"StyleNotANumberShowsWholePart", L"{0,bytesize}", {L"1536"}, L"1 KB"},
        {"NoDecimalsBytes", L"{0,bytesize}", {L"1023"}, L"1023 Bytes"},
        {"ArgumentNotANumber", L"{0,bytesize,1}", {L"many"}, L"0 Bytes"},
        {"BeyondTerabytes", L"{0,bytesize,1}", {L"1125899906842624"}, L"1 ", "measureID < 5"},
        {"Largest", L"{0,bytesize,1}", {L"18446744073709551615"}, L"16 ", "measureID < 5"},
    });
}

TEST(StringFormatTest, Currency)
{
    // The number is cut as text, counted from the first point: "1.23.45" with one decimal is
    // "1.2". Zero decimals leave the argument whole instead of cutting at the point. The huge
    // count is 2^64 - 1, where adding a text position in 64 bits would wrap around.
    RunCases({
        {"TwoDecimals", L"{0,currency,2}", {L"3.14159"}, L"3.14"},
        {"NoDecimalPoint", L"{0,currency,2}", {L"42"}, L"42"},
        {"NoRounding", L"{0,currency,2}", {L"1.999"}, L"1.99"},
        {"FewerDecimalsThanAsked", L"{0,currency,5}", {L"3.1"}, L"3.1"},
        {"ZeroDecimalsUnchanged", L"{0,currency,0}", {L"3.14159"}, L"3.14159"},
        {"NoStyleUnchanged", L"{0,currency}", {L"2.5"}, L"2.5"},
        {"FirstPointOnly", L"{0,currency,1}", {L"1.23.45"}, L"1.2"},
        {"HugeDecimals", L"{0,currency,18446744073709551615}", {L"1.5"}, L"1.5"},
    });
}

TEST(StringFormatTest, Wrappers)
{
    EXPECT_EQ(InstSupp::Format(L"{0}", L"a"), L"a");
    EXPECT_EQ(InstSupp::Format(L"{1}{0}", L"a", L"b"), L"ba");
    EXPECT_EQ(InstSupp::Format(L"{2}-{1}-{0}", L"a", L"b", L"c"), L"c-b-a");
    EXPECT_EQ(InstSupp::Format1(L"<{0,currency,1}>", L"9.87"), L"<9.8>");
    // The argument is given as UTF-8 bytes and must arrive decoded: C3 A9 becomes the single unit
    // U+00E9.
    EXPECT_EQ(InstSupp::FormatWithUtf8Argument(L"{0}!", "\xC3\xA9t\xC3\xA9"), L"\x00E9t\x00E9!");
}

TEST(StringFormatTest, TrimCopyWideInstSupp)
{
    // Only ASCII white space is trimmed, and only at the ends. The no-break space U+00A0 and the
    // ideographic space U+3000 count as text, though some classifiers treat them as blanks.
    EXPECT_EQ(Common::TrimCopyWideInstSupp(L"\t\v\f a b \r\n"), L"a b");
    EXPECT_EQ(Common::TrimCopyWideInstSupp(L"\x00A0x\x00A0"), L"\x00A0x\x00A0");
    EXPECT_EQ(Common::TrimCopyWideInstSupp(L" \x3000 "), L"\x3000");
    EXPECT_EQ(Common::TrimCopyWideInstSupp(L"   "), L"");
    EXPECT_EQ(Common::TrimCopyWideInstSupp(L""), L"");
}

}  // namespace
