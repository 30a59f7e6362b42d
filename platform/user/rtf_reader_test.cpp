// The RTF reader on its own: what each control word does to the text and
// its format, escapes in their code pages, groups, and bad input.
#include "user/rtf_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using winsim::rtf::Alignment;
using winsim::rtf::Document;
using winsim::rtf::Format;
using winsim::rtf::Read;
using winsim::rtf::TextOf;

// The header the wizard writes before its runs, with its six fonts and its
// one colour.
const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
    "{\\f1\\fnil\\fcharset204 Calibri;}{\\f2\\fnil\\fcharset238 Calibri;}{\\f3\\fnil\\fcharset129 Malgun Gothic;}"
    "{\\f4\\fnil\\fcharset134 SimSun;}{\\f5\\fnil\\fcharset128 Yu Gothic;}}\n"
    "{\\colortbl ;\\red255\\green0\\blue0;}\n"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \n";

Document Body(const std::string& body)
{
    return Read(kHeader + body + "\n}");
}

// The format of the first run whose text is `text`.
Format FormatOf(const Document& document, const std::wstring& text)
{
    // The whole run must match, not a part of it: letters that share a format merge into one run
    // and have to be asked for together, as "PD" and "DE" are below.
    for (const auto& paragraph : document.paragraphs)
        for (const auto& run : paragraph.runs)
            if (run.text == text)
                return run.format;
    // ADD_FAILURE records the failure without leaving the function, so a default Format is
    // returned and the caller's remaining checks still run.
    ADD_FAILURE() << "no run with that text";
    return {};
}

TEST(RtfReaderTest, TextOfEachEscapeAndSymbol)
{
    struct Case {
        const char* body;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"plain text", L"plain text"},
        {"a\\{b\\}c\\\\d", L"a{b}c\\d"},
        {"caf\\'e9", L"caf\u00e9"},
        {"caf\\'E9!", L"caf\u00e9!"},
        {"\\uc1\\u1046*x", L"\u0416x"},
        {"\\uc1\\u-10916*", L"\ud55c"},
        {"\\uc1\\u8364?5", L"\u20ac" L"5"},
        {"\\uc2\\u8364??5", L"\u20ac" L"5"},
        {"\\uc0\\u8364 5", L"\u20ac" L"5"},
        {"\\uc1\\u8364\\'80 after", L"\u20ac after"},
        {"\\uc1\\u-10179?\\u-8704?", L"\U0001F600"},
        {"one\\line two", L"one\vtwo"},
        {"one\\par two\\par ", L"one\rtwo\r"},
        {"a\\tab b", L"a\tb"},
        {"\\ldblquote x\\rdblquote \\emdash", L"\u201cx\u201d\u2014"},
        {"a\\~b", L"a\u00a0b"},
        {"\\f0\\fs20Hello", L"Hello"},
        {"line\r\nbreaks\nvanish", L"linebreaksvanish"},
        {"\\unknownword skipped \\unknown123 too", L"skipped too"},
        {"{\\*\\unknowndestination hidden}shown", L"shown"},
        {"{\\info{\\title hidden}}shown", L"shown"},
        {"{\\b bold}{\\i {nested} deep}", L"boldnested deep"},
    };
    for (const Case& item : cases) {
        const Document document = Body(item.body);
        EXPECT_TRUE(document.rtf) << item.body;
        EXPECT_EQ(TextOf(document), item.text) << item.body;
    }
}

TEST(RtfReaderTest, EscapesDecodeInTheCodePageOfTheFontsCharacterSet)
{
    struct Case {
        const char* body;
        const wchar_t* text;
    };
    // Byte C0 becomes a different letter under \f0 and \f1 because their \fcharset differs. A
    // double-byte character arrives as two separate escapes, so the first byte has to be held
    // until the second one comes; when none follows, it reads as U+FFFD.
    const Case cases[] = {
        {"\\f0\\'c0", L"\u00c0"},         // Western
        {"\\f1\\'c0", L"\u0410"},         // Cyrillic
        {"\\f2\\'a5", L"\u0104"},         // Eastern European
        {"\\f5\\'82\\'a0", L"\u3042"},    // Shift-JIS: two bytes, one character
        {"\\f4\\'c4\\'e3", L"\u4f60"},    // GB2312
        {"\\f3\\'c7\\'d1", L"\ud55c"},    // Hangul
        {"\\f5\\'82", L"\ufffd"},         // a lead byte without its trail
    };
    for (const Case& item : cases)
        EXPECT_EQ(TextOf(Body(item.body)), item.text) << item.body;
    // \ansicpg chooses the code page of fonts of the default character set.
    EXPECT_EQ(TextOf(Read("{\\rtf1\\ansi\\ansicpg1251 \\'c0}")), L"\u0410");
}

TEST(RtfReaderTest, CharacterFormatsFollowTheirControlWordsAndGroups)
{
    // Every letter has a format unlike its neighbour's, which keeps it in a run of its own for
    // FormatOf to find. The exception is P and D: \f9 is not in the font table, so it falls back
    // to the font that \plain has just chosen.
    const Document document = Body(
        "\\f3\\fs28\\b1 B\\b0\\i1 I\\i0\\ul1 U\\ul0\\strike1 S\\strike0\\cf1 R\\cf0 K"
        "{\\b\\ul G}\\ul L\\ulnone N\\plain P\\f9 D");
    const Format bold = FormatOf(document, L"B");
    EXPECT_EQ(bold.face, "Malgun Gothic");
    EXPECT_EQ(bold.charset, 129);
    EXPECT_EQ(bold.halfPoints, 28);
    EXPECT_TRUE(bold.bold);
    EXPECT_FALSE(bold.italic);
    EXPECT_TRUE(FormatOf(document, L"I").italic);
    EXPECT_FALSE(FormatOf(document, L"I").bold);
    EXPECT_TRUE(FormatOf(document, L"U").underline);
    EXPECT_TRUE(FormatOf(document, L"S").strike);
    EXPECT_FALSE(FormatOf(document, L"S").underline);
    const Format red = FormatOf(document, L"R");
    EXPECT_FALSE(red.autoColor);
    EXPECT_EQ(red.color, 0x0000FFu);  // a COLORREF: red in the low byte
    EXPECT_TRUE(FormatOf(document, L"K").autoColor);
    const Format group = FormatOf(document, L"G");
    EXPECT_TRUE(group.bold);
    EXPECT_TRUE(group.underline);
    EXPECT_FALSE(FormatOf(document, L"L").bold);  // the group's bold ended with it
    EXPECT_TRUE(FormatOf(document, L"L").underline);
    EXPECT_FALSE(FormatOf(document, L"N").underline);
    // \plain goes back to \deff's font, and so does a font missing from the
    // table: both letters are one run.
    const Format plain = FormatOf(document, L"PD");
    // The 28 half points set by \fs28 at the start last through the groups until \plain puts the
    // size back to 24.
    EXPECT_EQ(plain.halfPoints, winsim::rtf::kDefaultHalfPoints);
    EXPECT_EQ(plain.face, "Calibri");
}

TEST(RtfReaderTest, ColourTableEntriesWithoutComponentsAreTheDefaultColour)
{
    // The table's entries by index: 0 is empty, 1 has all three components, 2 is empty, 3 has only
    // blue, so its red and green count as 0. Index 7 lies past the end and reads as the default
    // colour, the same as \cf0, which is why D and E form one run.
    const Document document =
        Read("{\\rtf1{\\colortbl;\\red0\\green128\\blue255;;\\blue9;}\\cf1 A\\cf2 B\\cf3 C\\cf7 D\\cf0 E}");
    EXPECT_EQ(FormatOf(document, L"A").color, RGB(0, 128, 255));
    EXPECT_TRUE(FormatOf(document, L"B").autoColor);
    EXPECT_EQ(FormatOf(document, L"C").color, RGB(0, 0, 9));
    EXPECT_TRUE(FormatOf(document, L"DE").autoColor);
}

TEST(RtfReaderTest, ParagraphsTakeThePropertiesInForceAtTheirEnd)
{
    // The first \par closes the title with the properties set before it, and \pard then clears
    // them for the second paragraph. The third has no \par: the end of the document closes it with
    // \qr in force.
    const Document document =
        Body("\\f0\\fs28\\sa200\\sl276\\slmult1\\qc\\b1 Title\\b0\\par\\pard left\\par \\qr right");
    // This has to be an ASSERT, since the checks below index the paragraphs and would read past
    // the end of a shorter vector.
    ASSERT_EQ(document.paragraphs.size(), 3u);
    const auto& title = document.paragraphs[0];
    EXPECT_EQ(title.alignment, Alignment::Center);
    EXPECT_EQ(title.spaceAfter, 200);
    EXPECT_EQ(title.lineSpacing, 276);
    EXPECT_TRUE(title.lineMultiple);
    EXPECT_EQ(document.paragraphs[1].alignment, Alignment::Left);
    EXPECT_EQ(document.paragraphs[1].spaceAfter, 0);
    EXPECT_EQ(document.paragraphs[2].alignment, Alignment::Right);
    EXPECT_EQ(TextOf(document), L"Title\rleft\rright");
}

TEST(RtfReaderTest, RunsOfOneFormatAreOneRun)
{
    // \b0 while bold is already off changes nothing, and neither an escape nor a plain group
    // splits a run. Only \b makes the format differ, so two runs remain.
    const Document document = Body("\\f0 ab\\b0 cd\\'e9{ef}\\b g");
    ASSERT_EQ(document.paragraphs.size(), 1u);
    ASSERT_EQ(document.paragraphs[0].runs.size(), 2u);
    EXPECT_EQ(document.paragraphs[0].runs[0].text, L"abcd\u00e9ef");
    EXPECT_EQ(document.paragraphs[0].runs[1].text, L"g");
}

TEST(RtfReaderTest, BadInputIsReadAsFarAsItMakesSense)
{
    struct Case {
        std::string rtf;
        std::wstring text;
    };
    const Case cases[] = {
        {"{\\rtf1 unclosed {\\b group", L"unclosed group"},
        {"{\\rtf1 closed} after the end", L"closed"},
        {"{\\rtf1 a}}}b", L"a"},
        {"{\\rtf1 truncated\\'", L"truncated"},
        {"{\\rtf1 truncated\\'4", L"truncated4"},
        {"{\\rtf1 bad\\'zz hex}", L"badzz hex"},
        {"{\\rtf1 end\\", L"end"},
        {"{\\rtf1 \\u99999999999999999999? huge}", L"\ufffd huge"},
        {"{\\rtf1 \\u-99999999999999? neg}", L"\ufffd neg"},
        {"{\\rtf1 \\fs99999999999999 big}", L"big"},
        {"{\\rtf1 \\uc99999999999 \\u65 {x}y}", L"Axy"},
        {"{\\rtf1 \\uc1\\u-10179?lone}", L"\ufffdlone"},
        {"{\\rtf1 \\uc1\\u-8704?low}", L"\ufffdlow"},
        {"{\\rtf1 " + std::string(100, 'w') + "\\" + std::string(100, 'q') + " z}",
         std::wstring(100, L'w') + L"z"},
        {std::string("{\\rtf1 nul\0byte}", 16), L"nulbyte"},
    };
    for (const Case& item : cases)
        EXPECT_EQ(TextOf(Read(item.rtf)), item.text) << item.rtf;
    // The text alone cannot show that the size was clamped, so it is checked here: an overflow
    // could otherwise leave it zero or negative.
    const Document big = Read("{\\rtf1 \\fs99999999999999 big}");
    EXPECT_GT(big.paragraphs[0].runs[0].format.halfPoints, 0);
    EXPECT_LE(big.paragraphs[0].runs[0].format.halfPoints, 3276);
}

TEST(RtfReaderTest, NestingBeyondTheLimitEndsTheDocument)
{
    // The x sits 100000 groups deep, far past kMaxDepth, so reading ends before it and only the
    // text in front of the braces is kept. The second document, about 100 deep, stays within the
    // limit.
    const std::string deep = "{\\rtf1 top" + std::string(100000, '{') + "x" + std::string(100000, '}') + "}";
    const Document document = Read(deep);
    EXPECT_EQ(TextOf(document), L"top");
    const std::string fine = "{\\rtf1 " + std::string(100, '{') + "x" + std::string(100, '}') + "}";
    EXPECT_EQ(TextOf(Read(fine)), L"x");
}

TEST(RtfReaderTest, InputThatIsNotRtfReadsAsNothing)
{
    // The opening has to match "{\rtf" exactly: a leading space, a keyword cut short or a missing
    // backslash each refuse the input.
    for (const char* text : {"", "plain", " {\\rtf1 x}", "{\\rt", "{rtf1 x}"}) {
        const Document document = Read(text);
        EXPECT_FALSE(document.rtf) << text;
        EXPECT_TRUE(document.paragraphs.empty()) << text;
    }
    // The smallest document still yields one paragraph, so a caller that has checked `rtf` can use
    // the first without testing for an empty list.
    const Document document = Read("{\\rtf1}");
    EXPECT_TRUE(document.rtf);
    ASSERT_EQ(document.paragraphs.size(), 1u);
    EXPECT_TRUE(document.paragraphs[0].runs.empty());
}

TEST(RtfReaderTest, EveryPrefixOfARealDocumentReadsWithoutHarm)
{
    const std::string full = kHeader +
                             "\\f2\\fs28\\sa200\\sl276\\slmult1\\qc\\b1 Caf\\'e9 \\uc1\\u8364*\\b0\\par "
                             "\\line \\f0\\cf1 red\\cf0{\\*\\x y}\\pard z\n}";
    // The cuts fall inside the font table, control words, escapes and the hidden group. Prefixes
    // too short for the signature must be refused; each one accepted must hold a paragraph.
    for (size_t length = 0; length <= full.size(); ++length) {
        const Document document = Read(full.substr(0, length));
        if (document.rtf)
            EXPECT_FALSE(document.paragraphs.empty()) << length;
    }
    EXPECT_EQ(TextOf(Read(full)), L"Caf\u00e9 \u20ac\r\vredz");
}

}  // namespace
