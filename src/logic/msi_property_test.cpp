/*
 * Pins the exact text that the property formatting, Base64 and joining helpers produce, including
 * empty input, embedded quotes and hidden values.
 */
#include "logic/msi_property.h"

#include <gtest/gtest.h>

#include "foundation/error.h"

namespace EnterpriseInstaller {
namespace {

TEST(MsiPropertyText, QuotesAreDoubledExactlyOnceWhereTheValueTakesItsCommandLineForm)
{
    struct Case {
        std::wstring value;
        std::wstring escaped;
    } const cases[] = {
        {L"", L""},
        {L"ReallySuppress", L"ReallySuppress"},
        {L"\"", L"\"\""},
        {L"\"\"", L"\"\"\"\""},
        {L"a\"b", L"a\"\"b"},
        {L"x\" OTHER=\"y", L"x\"\" OTHER=\"\"y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeMsiPropertyValue(c.value), c.escaped);
        // The expected text wraps the escaped form once, so escaping a second time inside
        // FormatMsiProperty would fail here.
        EXPECT_EQ(FormatMsiProperty(L"P", c.value), L"P=\"" + c.escaped + L"\"");
    }
    EXPECT_EQ(FormatMsiProperty(L"REBOOT", L"ReallySuppress"), L"REBOOT=\"ReallySuppress\"");
    EXPECT_EQ(FormatMsiProperty(L"REBOOT", L""), L"REBOOT=\"\"");
}

TEST(MsiPropertyText, CommandLineKeepsListOrderAndDuplicatesAndPassesHiddenValues)
{
    EXPECT_EQ(FormatMsiCommandLine({}), L"");
    const MsiProperties properties{
        {L"ADDLOCAL", L"a,b", false},
        {L"PASSWORD", L"s\"cret", true},
        {L"ADDLOCAL", L"c", false},
    };
    // The hidden password stands in clear on the command line with its quote doubled, while the
    // log form below masks it.
    EXPECT_EQ(FormatMsiCommandLine(properties), L"ADDLOCAL=\"a,b\" PASSWORD=\"s\"\"cret\" ADDLOCAL=\"c\"");
    EXPECT_EQ(FormatMsiPropertyForLog(properties[0]), L"name: 'ADDLOCAL', value: 'a,b'.");
    EXPECT_EQ(FormatMsiPropertyForLog(properties[1]), L"name: 'PASSWORD', value: '*****'.");
}

TEST(MsiPropertyText, Base64OfUtf8Bytes)
{
    EXPECT_EQ(EncodeBase64Utf8(L""), L"");
    EXPECT_EQ(EncodeBase64Utf8(L"f"), L"Zg==");
    EXPECT_EQ(EncodeBase64Utf8(L"foobar"), L"Zm9vYmFy");
    // U+00E9 is the bytes C3 A9, one short of a full group of three, hence one padding sign.
    EXPECT_EQ(EncodeBase64Utf8(L"\u00e9"), L"w6k=");          // two UTF-8 bytes
    EXPECT_EQ(EncodeBase64Utf8(L"\u20ac"), L"4oKs");          // three
    EXPECT_EQ(EncodeBase64Utf8(L"p\u00e4ss?>"), L"cMOkc3M/Pg==");  // '/' of the standard alphabet
    // Half of a surrogate pair has no UTF-8 form, so the conversion has to throw rather than
    // encode something else.
    const std::wstring loneSurrogate(1, static_cast<wchar_t>(0xD800));
    EXPECT_THROW(EncodeBase64Utf8(loneSurrogate), Common::Error);
}

TEST(MsiPropertyText, JoinQuoted)
{
    EXPECT_EQ(JoinQuotedWide({}, L",", L"'"), L"");
    EXPECT_EQ(JoinQuotedWide({L"a"}, L",", L"'"), L"'a'");
    // An empty item keeps its place as a pair of quotes instead of being dropped.
    EXPECT_EQ(JoinQuotedWide({L"a", L"b", L""}, L", ", L"\""), L"\"a\", \"b\", \"\"");
    EXPECT_EQ(JoinQuotedWide({L"f1", L"f2"}, L",", L""), L"f1,f2");
}

}  // namespace
}  // namespace EnterpriseInstaller
