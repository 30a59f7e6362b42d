/*
 * Checks the RTF text that the builder writes, in three ways: by exact comparison of the body with
 * expected control words, by a small reader that turns the body back into plain text, and by
 * loading a whole document into a rich-edit control. Body cuts off the fixed header and trailer,
 * so the tables hold just what the calls under test add. The escaping and the font lookup are
 * static functions and are tested without a builder. A builder made without a language depends on
 * the process-wide message catalogue, which CatalogueLanguage swaps for the length of a scope.
 */
#include "wizard/rtf_string.h"

#include <windows.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "foundation/language_manager.h"
#include "foundation/message_catalogue.h"
#include "foundation/resource_archive.h"
#include "foundation/strings.h"
#include "testsupport/assertion_capture.h"
#include "testsupport/memory_archive.h"

namespace {

using VexaInstaller::RtfString;
using RtfRun = VexaInstaller::RtfString::Run;

// The order of the font table is part of the contract: a run's \f0 to \f5 are the indices that the
// language lookup returns. The colour table begins with an empty entry, the default colour, which
// makes red number 1, as in \cf1.
constexpr wchar_t kHeader[] =
    L"{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
    L"{\\f1\\fnil\\fcharset204 Calibri;}{\\f2\\fnil\\fcharset238 Calibri;}{\\f3\\fnil\\fcharset129 Malgun Gothic;}"
    L"{\\f4\\fnil\\fcharset134 SimSun;}{\\f5\\fnil\\fcharset128 Yu Gothic;}}\n"
    L"{\\colortbl ;\\red255\\green0\\blue0;}\n"
    L"{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \n";
// The brace closes the group that the header opens with its first character.
constexpr wchar_t kTrailer[] = L"\n}";

// The body between the fixed header and trailer.
std::string Body(const RtfString& rtf)
{
    const std::wstring whole = rtf.ToString();
    const std::wstring header = kHeader;
    const std::wstring trailer = kTrailer;
    // A search backwards from position 0 can match there alone, so this is a starts-with test. The
    // checks are EXPECT because ASSERT needs a function that returns void.
    EXPECT_EQ(whole.rfind(header, 0), 0u);
    EXPECT_GE(whole.size(), header.size() + trailer.size());
    EXPECT_EQ(whole.substr(whole.size() - trailer.size()), trailer);
    std::string body;
    // Each unit should be below 0x80, so narrowing it to one byte loses nothing and the expected
    // bodies can be ordinary strings.
    for (wchar_t ch : whole.substr(header.size(), whole.size() - header.size() - trailer.size())) {
        EXPECT_LT(static_cast<uint32_t>(ch), 0x80u) << "the body is plain ASCII";
        body.push_back(static_cast<char>(ch));
    }
    return body;
}

// What a reader of the document shows: control words (a backslash, letters,
// an optional signed number and an optional blank that ends them) and group
// braces are dropped, "\par" and "\line" give line feeds, "\'hh" and "\uN"
// give their character (the "\uN" fallback character is skipped), escaped
// symbols give themselves. Only what these documents use.
std::wstring ReadText(const std::string& rtf)
{
    std::wstring text;
    size_t i = 0;
    int skip = 0;
    while (i < rtf.size()) {
        const char ch = rtf[i];
        // Raw line breaks mean nothing in RTF, so they are dropped like the braces; a visible
        // break needs \par or \line.
        if (ch == '{' || ch == '}' || ch == '\n' || ch == '\r') {
            ++i;
            continue;
        }
        if (ch != '\\') {
            if (skip > 0)
                --skip;
            else
                text.push_back(static_cast<unsigned char>(ch));
            ++i;
            continue;
        }
        ++i;
        // Has to come before the scan for a control word. That scan would find no letters here,
        // and the next turn would drop an escaped brace as a group brace or take an escaped
        // backslash as the start of another word.
        if (i < rtf.size() && (rtf[i] == '\\' || rtf[i] == '{' || rtf[i] == '}')) {
            text.push_back(static_cast<wchar_t>(rtf[i++]));
            continue;
        }
        if (i < rtf.size() && rtf[i] == '\'') {
            // The two digits are used as the code unit itself, with no code page lookup: e9 gives
            // U+00E9. The index then passes the quote and both digits.
            text.push_back(static_cast<wchar_t>(std::stoi(rtf.substr(i + 1, 2), nullptr, 16)));
            i += 3;
            continue;
        }
        std::string word;
        // Letters and digits are taken greedily, as an RTF reader does. Text written straight
        // after a word would therefore vanish into it: "\f0" followed by "123" reads as f with the
        // number 0123.
        while (i < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[i])))
            word.push_back(rtf[i++]);
        std::string number;
        if (i < rtf.size() && rtf[i] == '-')
            number.push_back(rtf[i++]);
        while (i < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[i])))
            number.push_back(rtf[i++]);
        // One blank is taken as the end of the word and a second one is text, so "\f0  4" reads as
        // " 4".
        if (i < rtf.size() && rtf[i] == ' ')
            ++i;
        if (word == "par" || word == "line") {
            text.push_back(L'\n');
        } else if (word == "u") {
            // The number is a signed 16-bit value, so units from 0x8000 on arrive negative: -10916
            // + 65536 = 54620, which is 0xD55C.
            const int value = std::stoi(number);
            text.push_back(static_cast<wchar_t>(value < 0 ? value + 65536 : value));
            skip = 1;
        }
    }
    return text;
}

TEST(RtfEscape, EscapesByCodeUnit)
{
    struct Case {
        const char* name;
        std::wstring text;
        std::string escaped;
    };
    const Case cases[] = {
        {"group and control characters", L"a{b}c\\d", "a\\{b\\}c\\\\d"},
        {"plain ASCII and line feeds stay", L"Az 09~\x7f\n", "Az 09~\x7f\n"},
        {"Latin-1 as hexadecimal", L"\u00e9", "\\'e9"},
        {"Latin-1 bounds", L"\u0080\u00ff", "\\'80\\'ff"},
        {"below 0x8000 as a positive unit", L"\u0416", "\\uc1\\u1046*"},
        {"first two-byte unit", L"\u0100", "\\uc1\\u256*"},
        {"last positive unit", L"\u7fff", "\\uc1\\u32767*"},
        {"from 0x8000 as a negative unit", L"\ud55c", "\\uc1\\u-10916*"},
        {"lowest negative unit", L"\u8000", "\\uc1\\u-32768*"},
        {"highest unit", L"\uffff", "\\uc1\\u-1*"},
        {"empty", L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RtfString::Escape(c.text), c.escaped);
    }
}

TEST(RtfEscape, WritesACharacterBeyondTheBasicPlaneAsItsSurrogates)
{
    // U+1F600 is D83D DE00 in UTF-16, whatever the width of wchar_t.
    std::wstring text;
#if WCHAR_MAX > 0xFFFF
    // A 32-bit wchar_t holds the character in one unit, so Escape has to split it; with 16 bits it
    // arrives already split.
    text.push_back(static_cast<wchar_t>(0x1F600));
#else
    text = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
#endif
    // 0xD83D is 55357, and 55357 - 65536 = -10179; 0xDE00 is 56832, which gives -8704. Each half
    // has its own fallback character.
    EXPECT_EQ(RtfString::Escape(text), "\\uc1\\u-10179*\\uc1\\u-8704*");
}

// Indices 0 to 2 share one family and differ in the character set of their header entry, so the
// family alone could not tell "ru" from "de". Both results are checked for each code.
TEST(RtfFonts, IndexAndFamilyByLanguage)
{
    struct Case {
        const char* code;
        int index;
        const wchar_t* family;
    };
    const Case cases[] = {
        {"en", 0, L"Calibri"},      {"ms", 0, L"Calibri"},     {"id", 0, L"Calibri"},
        {"bg", 1, L"Calibri"},      {"ru", 1, L"Calibri"},     {"de", 2, L"Calibri"},
        {"pt", 2, L"Calibri"},      {"pt_BR", 2, L"Calibri"},  {"tr", 2, L"Calibri"},
        {"ko", 3, L"Malgun Gothic"}, {"zh", 4, L"SimSun"},     {"zh_TW", 4, L"SimSun"},
        {"ja", 5, L"Yu Gothic"},
        // Exact comparison: another case, a region or nothing is no entry.
        {"PT_BR", 0, L"Calibri"},   {"ru_RU", 0, L"Calibri"},  {"JA", 0, L"Calibri"},
        {"", 0, L"Calibri"},        {"xx", 0, L"Calibri"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(RtfString::FontIndexForLanguage(c.code), c.index);
        EXPECT_EQ(RtfString::FontFamilyForLanguage(c.code), c.family);
    }
}

// The language leaves no trace in an empty document, because the font is selected by the runs and
// not by the constructor.
TEST(RtfString, FreshBuilderIsHeaderAndTrailer)
{
    EXPECT_EQ(RtfString("en").ToString(), std::wstring(kHeader) + kTrailer);
    EXPECT_EQ(Body(RtfString("zh_TW")), "");
}

TEST(RtfString, RunsWriteTheirControlWordsAndCloseColourAndStyle)
{
    struct Case {
        const char* name;
        const char* language;
        std::wstring text;
        RtfRun run;
        std::string body;
    };
    // A run lists size, centring, line break, colour and style. The size goes unchanged into \fs,
    // which counts half points, so 20 is 10 points; 0 writes no size. Styles are looked up, not
    // combined as bits: 3 is bold with italic, but 5 writes nothing. Closing words come in reverse
    // order, colour before style, so that the next run starts plain. The alpha byte of the colour
    // plays no part.
    const Case cases[] = {
        {"the interaction dialog's run", "en", L"Done.", {20, false, false, 0xFF000000, 0}, "\\f0\\fs20 Done."},
        {"no size", "en", L"x", {0, false, false, 0, 0}, "\\f0 x"},
        {"line break, centred, bold", "ru", L"x", {24, true, true, 0, 1},
         "\\line \\f1\\fs24\\sa200\\sl276\\slmult1\\qc\\b1 x\\b0"},
        {"italic", "de", L"x", {0, false, false, 0, 2}, "\\f2\\i1 x\\i0"},
        {"bold and italic", "ko", L"x", {0, false, false, 0, 3}, "\\f3\\b1\\i1 x\\i0\\b0"},
        {"underline", "zh", L"x", {0, false, false, 0, 4}, "\\f4\\ul1 x\\ul0"},
        {"strike-through in red", "ja", L"x", {0, false, false, 0xFFFF0000, 8},
         "\\f5\\strike1\\cf1 x\\cf0\\strike0"},
        {"red without alpha", "en", L"x", {0, false, false, 0x00FF0000, 0}, "\\f0\\cf1 x\\cf0"},
        {"a style outside the table", "en", L"x", {0, false, false, 0, 5}, "\\f0 x"},
        {"lines become paragraphs", "en", L"a\nb\n", {0, false, false, 0, 0}, "\\f0 a\\par b\\par "},
        {"escaped text", "en", L"{\u00e9}", {0, false, false, 0, 0}, "\\f0 \\{\\'e9\\}"},
        {"empty text", "en", L"", {18, false, false, 0, 1}, "\\f0\\fs18\\b1 \\b0"},
    };
    // One capture spans the whole table: none of these colours may raise a report, whether black
    // or red, with or without alpha.
    testsupport::AssertionCapture assertions;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new builder for each case, since Append adds to what is already there.
        RtfString rtf(c.language);
        rtf.Append(c.text, c.run);
        EXPECT_EQ(Body(rtf), c.body);
    }
    EXPECT_TRUE(assertions.Reports().empty());
}

TEST(RtfString, TextIsNeverReadAsPartOfTheLastControlWord)
{
    // Each text begins with what would otherwise continue a control word: a
    // digit after a number, a letter after a word, a blank that would be
    // taken as its end.
    const std::wstring texts[] = {L"123", L"-5 apples", L" leading blank", L"abc", L"\u00e9t\u00e9"};
    // The runs end in different words before the text: \f0, \fs20, \qc with no number, \i1 and
    // \cf1. Without the separating blank, \fs20 before "123" would read as size 20123, and \qc
    // before "abc" as one long word.
    const RtfRun runs[] = {{0, false, false, 0, 0}, {20, false, false, 0, 0}, {0, true, false, 0, 0},
                        {0, false, false, 0, 3}, {0, false, false, 0xFFFF0000, 0}};
    for (const std::wstring& text : texts) {
        for (const RtfRun& run : runs) {
            SCOPED_TRACE(Core::ConvertToUtf8(text) + " size " + std::to_string(run.size) + " style " +
                         std::to_string(run.style));
            RtfString rtf("en");
            rtf.Append(text, run);
            EXPECT_EQ(ReadText(Body(rtf)), text);
        }
    }
}

TEST(RtfString, ParagraphWords)
{
    RtfString rtf("en");
    rtf.NewParagraph();
    rtf.ResetParagraph();
    rtf.Append(L"1", {});
    // \pard needs no blank of its own, since the backslash of the following \f0 ends it. An empty
    // run still selects the font.
    EXPECT_EQ(Body(rtf), "\\par \\pard\\f0 1");
    // The builder goes on after ToString.
    rtf.NewParagraph();
    EXPECT_EQ(Body(rtf), "\\par \\pard\\f0 1\\par ");
}

TEST(RtfString, UnsupportedColoursAreReportedAndDrawnRedOrBlack)
{
    struct Case {
        uint32_t colour;
        std::string body;
    };
    // A red byte of FF is enough for red, even with green mixed in as in FFFF8000. Pure green and
    // the half red of FF800000 get no colour word and so appear black.
    const Case cases[] = {
        {0xFFFF8000, "\\f0\\cf1 x\\cf0"},
        {0xFF00FF00, "\\f0 x"},
        {0xFF800000, "\\f0 x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        // Made anew for each colour, so that the count below covers this one Append.
        testsupport::AssertionCapture assertions;
        RtfString rtf("en");
        rtf.Append(L"x", {0, false, false, c.colour, 0});
        EXPECT_EQ(Body(rtf), c.body);
        // ASSERT, because the next check reads the first report.
        ASSERT_EQ(assertions.Reports().size(), 1u);
        EXPECT_NE(assertions.Reports()[0].find("Only black or pure red color are supported!"), std::string::npos)
            << assertions.Reports()[0];
    }
}

TEST(RtfString, HelpTextKeepsTheHeadingAndTheHyphenatedLines)
{
    RtfString rtf("de");
    rtf.AppendHelpText(L"Supported values:\n  en - English\nno hyphen here\n  ru - \u0420\u0443\u0441 - more\n\n"
                       L"{x} - y");
    // The first line is the heading, in the builder's font. Of the rest, lines without a hyphen
    // are dropped and the others are split there: "  ru - ..." gives "  ru " in font 0, then " -
    // ", then the name in the font of the code on the left, here \f1. Text from a second hyphen on
    // is left out. The closing \f2 returns to the builder's font.
    EXPECT_EQ(Body(rtf),
              "\\line \\f2 Supported values:\\par "
              "\\line \\f0   en  - \\f0  English"
              "\\line \\f0   ru  - \\f1  \\uc1\\u1056*\\uc1\\u1091*\\uc1\\u1089* "
              "\\line \\f0 \\{x\\}  - \\f0  y"
              "\\f2");
    // The two line feeds after the heading are its \par and the \line that begins the next entry.
    EXPECT_EQ(ReadText(Body(rtf)), L"\nSupported values:\n\n  en  -  English\n  ru  -  \u0420\u0443\u0441 \n{x}  -  y");
}

TEST(RtfString, HelpTextHeadingIsEscapedAndAloneWithoutFurtherLines)
{
    RtfString rtf("ja");
    rtf.AppendHelpText(L"\\par{}");
    // The heading's backslash and braces come out escaped, so the text "\par{}" is shown and does
    // not act as a control word.
    EXPECT_EQ(Body(rtf), "\\line \\f5 \\\\par\\{\\}\\par \\f5");
}

// Installs an archive whose only language besides English is `language`, and
// makes it current.
class CatalogueLanguage {
public:
    explicit CatalogueLanguage(const std::string& language)
    {
        auto archive = std::make_shared<testsupport::MemoryArchive>();
        // Both catalogue entries are empty: the tests need the language's code and no messages.
        archive->entries["locales"] = "en," + language;
        archive->entries[Common::kCatalogueEntryName] = {};
        archive->entries[language + "/" + Common::kCatalogueEntryName] = {};
        Common::SetResourceArchive(archive);
        Common::GetLanguageManager().SetLanguage(language.c_str());
    }
    // Returns the shared state to English with no archive and loads the catalogue again, so that a
    // later default builder does not pick up this language's font.
    ~CatalogueLanguage()
    {
        Common::GetLanguageManager().SetLanguage("en");
        Common::SetResourceArchive(nullptr);
        Common::LoadMessageCatalogue();
    }
    // A copy would run the destructor twice and reset the language while the other object is still
    // in scope.
    CatalogueLanguage(const CatalogueLanguage&) = delete;
    CatalogueLanguage& operator=(const CatalogueLanguage&) = delete;
};

TEST(RtfString, DefaultBuilderTakesTheFontOfTheCatalogueLanguage)
{
    struct Case {
        const char* language;
        const char* selector;
        const wchar_t* family;
    };
    // "xx" can be the catalogue's language without being in the font table, so it falls back to
    // index 0.
    const Case cases[] = {{"pt_BR", "\\f2", L"Calibri"}, {"zh_TW", "\\f4", L"SimSun"}, {"ko", "\\f3", L"Malgun Gothic"},
                          {"xx", "\\f0", L"Calibri"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        CatalogueLanguage language(c.language);
        ASSERT_EQ(Common::GetCatalogueLanguage(), c.language);
        RtfString rtf;
        rtf.NewParagraph();
        rtf.AppendHelpText(L"h");
        EXPECT_EQ(Body(rtf), std::string("\\par \\line ") + c.selector + " h\\par " + c.selector);
        EXPECT_EQ(RtfString::FontFamilyForLanguage(), c.family);
    }
    // The last CatalogueLanguage has left its scope, so these builders show that the font is back
    // to that of English.
    EXPECT_EQ(Body(RtfString()), "");
    RtfString english;
    english.Append(L"1", {});
    EXPECT_EQ(Body(english), "\\f0 1");
}

// The document in a rich-edit control (Windows' own, or the stand-in's),
// streamed in as the wizard's rich-text views do.
struct Stream {
    std::string bytes;
    size_t taken = 0;
    static DWORD CALLBACK Read(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done)
    {
        auto* stream = reinterpret_cast<Stream*>(cookie);
        // The control calls back repeatedly, so each call hands over at most the space offered and
        // `taken` remembers the place. A count of 0 ends the stream; the return value 0 means no
        // error.
        const size_t count = std::min(static_cast<size_t>(size), stream->bytes.size() - stream->taken);
        std::memcpy(buffer, stream->bytes.data() + stream->taken, count);
        stream->taken += count;
        *done = static_cast<LONG>(count);
        return 0;
    }
};

std::wstring RichEditText(const std::wstring& document)
{
    // Loading the library registers the RichEdit20W class, so it comes before the window is made,
    // and it stays loaded for later calls. Failures return a readable text that shows up in the
    // caller's comparison.
    static const HMODULE library = ::LoadLibraryW(L"riched20.dll");
    if (library == nullptr)
        return L"<no riched20.dll>";
    HWND edit = ::CreateWindowExW(0, L"RichEdit20W", L"", WS_POPUP | ES_MULTILINE, 0, 0, 200, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    if (edit == nullptr)
        return L"<no rich edit window>";
    // The document is ASCII, so its UTF-8 form has one byte for each character, as SF_RTF expects.
    Stream stream{Core::ConvertToUtf8(document)};
    EDITSTREAM how{};
    how.dwCookie = reinterpret_cast<DWORD_PTR>(&stream);
    how.pfnCallback = &Stream::Read;
    ::SendMessageW(edit, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&how));
    // Holds 255 characters and the terminator; longer text would be cut.
    wchar_t buffer[256] = {};
    ::GetWindowTextW(edit, buffer, 256);
    ::DestroyWindow(edit);
    return buffer;
}

TEST(RtfString, RichEditReadsTheRunsText)
{
    RtfString rtf("en");
    rtf.Append(L"123", {20, false, false, 0, 0});
    rtf.Append(L"abc", {0, true, false, 0, 1});
    rtf.Append(L" 4", {0, false, false, 0xFFFF0000, 8});
    // The second run is centred but asks for no line break, so the texts join up. The blank before
    // the 4 survives because the run writes its own separator first.
    EXPECT_EQ(RichEditText(rtf.ToString()), L"123abc 4");
}

}  // namespace
