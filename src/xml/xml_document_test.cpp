/*
 * Checks XML loading, tree operations and writing, mostly through tables of inputs and expected
 * results. Text is loaded and its tree compared, trees are built by hand and their written bytes
 * compared, and written output is loaded again. A test that walks a table puts the row's name in a
 * trace, so a failure tells which row it came from. Trees are compared as the strings Dump makes
 * of them, with "null" for no tree. Input comes from strings and can be set to fail or to hand
 * over a few bytes per read.
 */
#include "xml/xml_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/file_error.h"
#include "xml_test_util.h"

namespace {

using XmlTest::Dump;
using XmlTest::LoadResult;
using XmlTest::LoadText;
using XmlTest::StringInput;
using XmlTest::StringOutput;
using XmlTest::WriteText;

// ---------------------------------------------------------------------------
// Reading

struct ReadCase {
    const char* name;
    std::string input;
    std::string tree;
};

// The first rows fix the folding rules the writer counts on. A run of white space becomes one
// space; at the start of the root's text and before an end tag it vanishes, but beside a child it
// stays. A space that came from a reference is not folded, so a blank, such a reference and a
// blank keep three. With xml:space="preserve" folding is off for the tag and the tags inside it,
// and blanks right after such a child are kept as well.
const ReadCase kReadCases[] = {
    {"BlanksBetweenWordsFold", "<r> a  b </r>", R"(r{"a b"})"},
    {"BlanksAroundChildStayOneSpace", "<r>a <c/> b</r>", R"(r{"a ",c{""}," b"})"},
    {"BlankBetweenChildren", "<r><a/> <b/></r>", R"(r{"",a{""}," ",b{""},""})"},
    {"WhitespaceBeforeEndTagDropped", "<r>x\n\t</r>", R"(r{"x"})"},
    {"PreserveKeepsBytes", "<r xml:space=\"preserve\"> a  b \r\n</r>", R"(r(xml:space="preserve"){" a  b \r\n"})"},
    {"OtherSpaceValueFolds", "<r xml:space=\"default\"> a  b </r>", R"(r(xml:space="default"){"a b"})"},
    {"PreserveInherited", "<r xml:space=\"preserve\"><c> x </c></r>",
     R"(r(xml:space="preserve"){"",c{" x "},""})"},
    {"BlankAfterPreservingChildKept", "<r><c xml:space=\"preserve\">x</c>  <d/></r>",
     R"(r{"",c(xml:space="preserve"){"x"},"  ",d{""},""})"},
    {"LineBreakAfterPreservingRoot", "<r xml:space=\"preserve\"> x </r>\r\n",
     R"(r(xml:space="preserve"){" x "})"},
    {"AttributeBlanksFold", "<r a=\"  x   y  \"/>", R"(r(a="x y"){""})"},
    {"AttributeEmpty", "<r a=\"\"/>", R"(r(a=""){""})"},
    {"AttributeSingleQuoted", "<r a='say \"hi\"'/>", R"(r(a="say \"hi\""){""})"},
    {"AttributesNeedNoBlank", "<r a=\"1\"b='2'/>", R"(r(a="1",b="2"){""})"},
    {"AttributeEqualsWithBlanks", "<r a = \"1\" />", R"(r(a="1"){""})"},
    {"PredefinedEntities", "<r>&lt;&gt;&amp;&apos;&quot;</r>", R"(r{"<>&'\""})"},
    {"CharacterReferences", "<r>&#65;&#x41;&#x61;&#x1F600;</r>", R"(r{"AAa\uD83D\uDE00"})"},
    {"ReferenceTakesPendingBlank", "<r>a &amp; b</r>", R"(r{"a & b"})"},
    {"ReferenceInAttribute", "<r a=\"x &#32; y\"/>", R"(r(a="x   y"){""})"},
    {"ReferenceToZeroKept", "<r>&#0;</r>", R"(r{"\u0000"})"},
    {"CDataBrackets", "<r><![CDATA[a]]b]]></r>", R"(r{"a]]b"})"},
    {"CDataCrLfReadsAsLf", "<r><![CDATA[a\r\nb\tc]]></r>", R"(r{"a\nb\tc"})"},
    {"CDataTakesPendingBlank", "<r>x <![CDATA[y]]></r>", R"(r{"x y"})"},
    {"PrologAccepted",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n<!DOCTYPE r SYSTEM \"r.dtd\">\n<r/>\n",
     R"(r{""})"},
    {"CommentAfterRootUnclosed", "<r/> <!-- open", R"(r{""})"},
    {"CommentsAreTransparent", "<r>a<!--x--> <!--y-->b</r>", R"(r{"a b"})"},
    {"CommentWithDoubleDash", "<r><!-- a -- b --></r>", R"(r{""})"},
    {"ProcessingInstructionInContent", "<r>a<?pi x?>b</r>", R"(r{"ab"})"},
    {"Utf8Text", "<r>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F</r>", R"(r{"\u00E9\u20AC\uD83D\uDE00\u007F"})"},
    {"NamePunctuation", "<a:b-c.d_1 x:y=\"1\"/>", R"(a:b-c.d_1(x:y="1"){""})"},
    {"EndTagWithBlank", "<r><c></c ></r>", R"(r{"",c{""},""})"},
    {"NestedMixed", "<r><a>1<b>2</b>3</a></r>", R"(r{"",a{"1",b{"2"},"3"},""})"},
};

TEST(XmlRead, BuildsTheExpectedTree)
{
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        const LoadResult result = LoadText(c.input);
        EXPECT_TRUE(result.ok) << "code " << std::hex << result.code << " at " << std::dec << result.line << ":"
                               << result.column;
        EXPECT_EQ(result.tree, c.tree);
        EXPECT_EQ(result.code, 0u);
    }
}

TEST(XmlRead, SameTreeWhateverTheInputDeliversPerRead)
{
    // Tokens of every kind straddle the refill boundaries at some chunk size;
    // the long runs outgrow one refill.
    std::string doc = "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE root>\n<root a=\"" + std::string(40000, 'v') +
                      "\">\n";
    // The comment grows with i, so the items differ in length and their tokens meet the read
    // boundaries at varying offsets.
    for (int i = 0; i < 300; ++i) {
        doc += "  <item n=\"" + std::to_string(i) + "\" t='x &amp; y'>text " + std::to_string(i) +
               " &#x20AC; \xC3\xA9<![CDATA[c\r\nd]]><!-- comment " + std::string(i, '-') + "x --></item>\n";
    }
    doc += "<big>" + std::string(70000, 'w') + "</big><p xml:space=\"preserve\">  \r\n </p></root>";

    const LoadResult whole = LoadText(doc);
    ASSERT_TRUE(whole.ok) << whole.line << ":" << whole.column;
    // At one byte per read, each multi-byte character and each tag is split; the larger sizes put
    // the cuts at other places.
    for (const uint32_t chunk : {1u, 2u, 3u, 5u, 4093u}) {
        SCOPED_TRACE(chunk);
        const LoadResult fragments = LoadText(doc, chunk);
        EXPECT_TRUE(fragments.ok);
        EXPECT_EQ(fragments.tree, whole.tree);
    }
}

struct FailCase {
    const char* name;
    std::string input;
    uint32_t code;
    // Lines and columns count from 1. A tab moves to the next stop of eight columns, so the two
    // tabs in TabsMoveToNextStop go from 1 to 9 to 17. Truncated input is reported one past its
    // last character: the eight characters of TruncatedInStartTag give column 9.
    int line;
    int column;
};

// Where the position points depends on the fault. An unknown entity or a number above Unicode is
// reported at its ampersand, column 4 in UnknownEntity, but a wrong character inside a numeric
// reference is reported itself, as the X at column 6. A repeated attribute is reported at its
// second name, and a mismatched end tag at its opening bracket. NulByte gives its length of 8,
// because the zero byte would otherwise end the string.
const FailCase kFailCases[] = {
    {"Empty", "", kXmlErrorTruncated, 1, 1},
    {"OnlyProlog", "<?xml version=\"1.0\"?>\n", kXmlErrorTruncated, 2, 1},
    {"UnknownEntity", "<r>&nbsp;</r>", kXmlErrorBadReference, 1, 4},
    {"UppercaseHexMarker", "<r>&#X41;</r>", kXmlErrorBadReference, 1, 6},
    {"ReferenceAboveUnicode", "<r>&#x110000;</r>", kXmlErrorBadReference, 1, 4},
    {"HugeDecimalReference", "<r>&#99999999999999999999;</r>", kXmlErrorBadReference, 1, 4},
    {"ReferenceWithoutSemicolon", "<r>&#65 </r>", kXmlErrorBadReference, 1, 8},
    {"ReferenceWithoutDigits", "<r>&#;</r>", kXmlErrorBadReference, 1, 6},
    {"EntityWithoutSemicolon", "<r>&amp </r>", kXmlErrorBadReference, 1, 4},
    {"DuplicateAttribute", "<r a=\"1\" a=\"2\"/>", kXmlErrorDuplicateAttribute, 1, 10},
    {"EndTagMismatch", "<r></s>", kXmlErrorEndTagMismatch, 1, 4},
    {"TextAfterRoot", "<r/>x", kXmlErrorContentAfterRoot, 1, 5},
    {"SecondRoot", "<r/>\n<s/>", kXmlErrorContentAfterRoot, 2, 1},
    {"TextBeforeRoot", "x<r/>", kXmlErrorNotWellFormed, 1, 1},
    {"InternalSubset", "<!DOCTYPE r [<!ENTITY a \"b\">]><r>&a;</r>", kXmlErrorDtdSubset, 1, 13},
    {"UnquotedValue", "<r a=1/>", kXmlErrorNotWellFormed, 1, 6},
    {"AttributeWithoutValue", "<r a/>", kXmlErrorNotWellFormed, 1, 5},
    {"LessThanInValue", "<r a=\"<\"/>", kXmlErrorNotWellFormed, 1, 7},
    {"InvalidUtf8", "<r>ab\xC3(</r>", kXmlErrorBadEncoding, 1, 6},
    {"EncodedSurrogate", "<r>\xED\xA0\x80</r>", kXmlErrorBadEncoding, 1, 4},
    {"NonCharacterFFFF", "<r>x\xEF\xBF\xBF</r>", kXmlErrorBadEncoding, 1, 5},
    {"OverlongForm", "<r>\xC0\x80</r>", kXmlErrorBadEncoding, 1, 4},
    {"AboveUnicodeUtf8", "<r>\xF4\x90\x80\x80</r>", kXmlErrorBadEncoding, 1, 4},
    {"InvalidUtf8InAttribute", "<r a=\"\xFF\"/>", kXmlErrorBadEncoding, 1, 7},
    {"ControlByte", "<r>a\x01</r>", kXmlErrorNotWellFormed, 1, 5},
    {"NulByte", std::string("<r>\0</r>", 8), kXmlErrorNotWellFormed, 1, 4},
    {"ControlByteInComment", "<r><!-- \x02 --></r>", kXmlErrorNotWellFormed, 1, 9},
    {"TabsMoveToNextStop", "<r>\n\t\t&bad;</r>", kXmlErrorBadReference, 2, 17},
    {"BadNameStart", "<1r/>", kXmlErrorNotWellFormed, 1, 2},
    {"AttributeInEndTag", "<r></r a=\"1\">", kXmlErrorNotWellFormed, 1, 8},
    {"SlashWithoutGreater", "<r/ >", kXmlErrorNotWellFormed, 1, 4},
    {"UnknownMarkupDeclaration", "<!ELEMENT r ANY><r/>", kXmlErrorNotWellFormed, 1, 3},
    {"TruncatedInStartTag", "<r a=\"1\"", kXmlErrorTruncated, 1, 9},
    {"TruncatedInValue", "<r a=\"1", kXmlErrorTruncated, 1, 8},
    {"TruncatedInContent", "<r><c>text", kXmlErrorTruncated, 1, 11},
    {"TruncatedInCData", "<r><![CDATA[abc", kXmlErrorTruncated, 1, 16},
    {"TruncatedInComment", "<r><!-- abc", kXmlErrorTruncated, 1, 12},
    {"TruncatedInEndTag", "<r></r", kXmlErrorTruncated, 1, 7},
};

TEST(XmlRead, RefusesBadInputWithItsPosition)
{
    for (const FailCase& c : kFailCases) {
        SCOPED_TRACE(c.name);
        const LoadResult result = LoadText(c.input);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.code, c.code) << std::hex << result.code;
        EXPECT_EQ(result.line, c.line);
        EXPECT_EQ(result.column, c.column);
        EXPECT_EQ(result.tree, "null") << "a failed load must not leave a tree";
    }
}

TEST(XmlRead, LoadErrorCarriesPositionFields)
{
    // On the second line two blanks and a three-character tag come before the ampersand, which
    // puts the reference at column 6. The stored error must give the same numbers as named fields,
    // so that it can be reported without the output arguments.
    StringInput input("<r>\n  <c>&bogus;</c></r>");
    xml_document document;
    int line = 0;
    int column = 0;
    ASSERT_FALSE(document.Load(&input, line, column));
    const Common::Error& error = document.GetLoadError();
    EXPECT_EQ(error.GetCode(), kXmlErrorBadReference);
    EXPECT_EQ(error.GetNumberField("line"), 2u);
    EXPECT_EQ(error.GetNumberField("column"), 6u);
    EXPECT_FALSE(error.GetDescription().empty());
}

TEST(XmlRead, EveryTruncationOfADocumentFails)
{
    // The text stops at the root's end tag. A line break after it would make the longest cut a
    // complete document, and the rule tested here would not hold.
    const std::string doc =
        "<?xml version=\"1.0\"?>\n<installer a=\"1\">\n <db>\n  <record id=\"7\">t&amp;\xC3\xA9&#x41;</record>\n"
        "  <![CDATA[x\ny]]>\n  <!-- note -->\n </db>\n</installer>";
    // If the document were bad as a whole, the loop below would pass and prove nothing.
    ASSERT_TRUE(LoadText(doc).ok);
    for (std::size_t n = 0; n < doc.size(); ++n) {
        SCOPED_TRACE(n);
        const LoadResult result = LoadText(doc.substr(0, n));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.tree, "null");
        EXPECT_NE(result.code, 0u);
    }
}

TEST(XmlRead, FailedLoadReplacesAnEarlierTree)
{
    // One document goes through three loads, so each meets what the one before left behind: a good
    // load, a bad one that must drop the old tree, and a good one that must clear the old error.
    xml_document document;
    int line = 0;
    int column = 0;
    StringInput good("<old/>");
    ASSERT_TRUE(document.Load(&good, line, column));
    ASSERT_NE(document.Root, nullptr);
    StringInput bad("<new><child></new>");
    EXPECT_FALSE(document.Load(&bad, line, column));
    EXPECT_EQ(document.Root, nullptr);
    EXPECT_EQ(document.GetLoadError().GetCode(), kXmlErrorEndTagMismatch);
    StringInput again("<again/>");
    EXPECT_TRUE(document.Load(&again, line, column));
    EXPECT_TRUE(document.GetLoadError().IsEmpty());
}

TEST(XmlRead, InputErrorFailsTheLoadAndStaysInTheInput)
{
    const std::string doc = "<r>" + std::string(100, 'x') + "</r>";
    struct Case {
        const char* name;
        // How far the input gets before it fails. The document has 3 + 100 + 4 = 107 bytes, so 50
        // falls among the x characters and 107 is just past the end tag.
        std::size_t failAt;
    };
    // Failing in the middle, and after the whole document was delivered (the
    // reader still asks for more and must see the failure).
    for (const Case c : {Case{"Middle", 50}, Case{"AfterTheEnd", doc.size()}}) {
        SCOPED_TRACE(c.name);
        StringInput input(doc);
        input.FailAt(c.failAt, make_file_error(COMMON_LOCATION, kFileErrorRead));
        xml_document document;
        int line = 0;
        int column = 0;
        EXPECT_FALSE(document.Load(&input, line, column));
        EXPECT_EQ(document.Root, nullptr);
        // The load reports a code of its own and carries the input's error as the cause, so a
        // caller can tell both that reading failed and why.
        EXPECT_EQ(document.GetLoadError().GetCode(), kXmlErrorReadFailed);
        EXPECT_EQ(document.GetLoadError().GetCause().GetCode(), kFileErrorRead);
        EXPECT_TRUE(input.has_error());
    }
}

std::string Nested(int depth)
{
    std::string doc;
    for (int i = 0; i < depth; ++i)
        doc += "<a>";
    for (int i = 0; i < depth; ++i)
        doc += "</a>";
    return doc;
}

TEST(XmlRead, NestingIsBounded)
{
    EXPECT_TRUE(LoadText(Nested(xml_document::kMaxDepth)).ok);
    const LoadResult tooDeep = LoadText(Nested(xml_document::kMaxDepth + 1));
    EXPECT_FALSE(tooDeep.ok);
    EXPECT_EQ(tooDeep.code, kXmlErrorTooDeep);
    // Each start tag takes three columns, so the first one over the limit begins at kMaxDepth * 3
    // + 1; a limit of 10 would give column 31.
    EXPECT_EQ(tooDeep.column, xml_document::kMaxDepth * 3 + 1);
    // Far beyond the limit: refused, not a stack overflow.
    EXPECT_EQ(LoadText(Nested(500000)).code, kXmlErrorTooDeep);
}

TEST(XmlTag, DeepTreeBuiltByCodeIsRefusedByTheWritersAndDestroyed)
{
    xml_document document;
    document.Root = std::make_unique<xml_tag>("a");
    xml_tag* node = document.Root.get();
    // Counting starts at 1 because the root is already one level, which makes the tree exactly
    // kMaxDepth deep. Passing the size of Text appends the child.
    for (int i = 1; i < xml_document::kMaxDepth; ++i)
        node = node->InsertChild(node->Text.size(), std::make_unique<xml_tag>("a"));
    // At the limit: written, and read back.
    for (const uint32_t flags : {0u, xml_document::kIndent, xml_document::kBinary}) {
        SCOPED_TRACE(flags);
        EXPECT_TRUE(LoadText(WriteText(document, flags)).ok);
    }
    // Beyond it (far beyond: the writers must not recurse that deep).
    for (int i = 0; i < 1000000; ++i)
        node = node->InsertChild(node->Text.size(), std::make_unique<xml_tag>("a"));
    for (const uint32_t flags : {0u, xml_document::kIndent, xml_document::kBinary}) {
        SCOPED_TRACE(flags);
        StringOutput output;
        document.Write(&output, flags);
        // The depth is measured before the declaration goes out, so a refused tree leaves no
        // partial output.
        EXPECT_EQ(output.bytes, "");
        EXPECT_EQ(output.GetError().GetCode(), kXmlErrorTooDeep);
    }
    document.Root.reset();  // iterative: a recursive destructor would overflow the stack here
}

// ---------------------------------------------------------------------------
// Tree operations

TEST(XmlTag, InsertChildKeepsOneMoreTextFragment)
{
    xml_tag root("r");
    // The content goes from "a" to "a",last,"" and then to "",first,"a",last,"". Position 2 then
    // puts middle behind "a", with a new empty text between it and last.
    root.Text[0] = L"a";
    xml_tag* last = root.InsertChild(1, std::make_unique<xml_tag>("last"));
    xml_tag* first = root.InsertChild(0, std::make_unique<xml_tag>("first"));
    xml_tag* middle = root.InsertChild(2, std::make_unique<xml_tag>("middle"));
    EXPECT_EQ(Dump(&root), R"(r{"",first{""},"a",middle{""},"",last{""},""})");
    EXPECT_EQ(first->Parent, &root);
    EXPECT_EQ(middle->Parent, &root);
    EXPECT_EQ(last->Parent, &root);
}

TEST(XmlTag, FindChildTakesTheFirstExactName)
{
    StringInput input("<r><A/><a n=\"1\"/><a n=\"2\"/></r>");
    xml_document document;
    int line = 0;
    int column = 0;
    ASSERT_TRUE(document.Load(&input, line, column));
    const xml_tag* found = document.Root->FindChild("a");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetAttribute("n", ""), "1");
    EXPECT_EQ(document.Root->FindChild("b"), nullptr);
}

TEST(XmlTag, AttributeAccessors)
{
    xml_tag tag("t");
    tag.Attributes["plain"] = L"x64";
    // Units above 0xFF lose their upper bits: 0x141 leaves 0x41, the letter A, and 0x20AC leaves
    // 0xAC.
    tag.Attributes["wide"] = std::wstring(L"A") + wchar_t(0x141) + wchar_t(0x20AC);
    tag.Attributes["n1"] = L" \t42";
    tag.Attributes["n2"] = L"-17x";
    tag.Attributes["n3"] = L"+5";
    tag.Attributes["n4"] = L"abc";
    tag.Attributes["n5"] = L"";
    tag.Attributes["n6"] = L"99999999999";
    tag.Attributes["n7"] = L"-99999999999";

    EXPECT_EQ(tag.GetAttribute("plain", "d"), "x64");
    EXPECT_EQ(tag.GetAttribute("missing", "d"), "d");
    EXPECT_EQ(tag.GetAttribute("wide", ""), std::string("A\x41\xAC"));

    struct NumberCase {
        const char* name;
        long expected;
    };
    // Of these, just the missing attribute gives the fallback of -3; text without digits and empty
    // text give 0. The two long numbers stop at the ends of the 32-bit range. The lower end is
    // written as a subtraction because 2147483648 does not fit a 32-bit long.
    const NumberCase cases[] = {{"n1", 42},          {"n2", -17},         {"n3", 5},
                                {"n4", 0},           {"n5", 0},           {"n6", 2147483647L},
                                {"n7", -2147483647L - 1}, {"missing", -3}};
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tag.GetAttributeNumber(c.name, -3), c.expected);
    }
}

// The three-byte buffer makes the file deliver in pieces: eleven bytes come as 3, 3, 3 and 2, and
// a count of 0 ends the loop. A memory file that holds an error also gives 0, so the loop ends
// there too.
std::string ReadAll(i_file& file)
{
    std::string bytes;
    char buffer[3];
    for (;;) {
        uint32_t got = 0;
        file.Read(buffer, sizeof buffer, &got);
        if (got == 0)
            return bytes;
        bytes.append(buffer, got);
    }
}

TEST(XmlTag, DecodeBase64TextGivesAMemoryFile)
{
    xml_tag tag("t");
    // White space stands at both ends and between the groups of four characters. The 16 characters
    // left decode to 3 + 3 + 3 + 2 = 11 bytes.
    tag.Text[0] = L" aGVs\r\n bG8g d29y bGQ= \n";
    file_ptr<MemoryFile> file = tag.DecodeBase64Text();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Size(), 11u);
    EXPECT_EQ(ReadAll(*file), "hello world");

    // The seeks set the position without bounds; past the end reads nothing.
    EXPECT_EQ(file->SeekEnd(-5), 6u);
    EXPECT_EQ(ReadAll(*file), "world");
    EXPECT_EQ(file->Seek(100), 100u);
    EXPECT_EQ(ReadAll(*file), "");
    EXPECT_EQ(file->SeekRel(-96), 4u);
    EXPECT_EQ(ReadAll(*file), "o world");
    file->Rewind();
    char five[5];
    file->Read(five, 5);
    EXPECT_FALSE(file->has_error());
    EXPECT_EQ(std::string(five, 5), "hello");

    file->LockShared(0, 1, false);
    EXPECT_EQ(file->GetError().GetCode(), kFileErrorNotSupported);
    // Starts at 7 so that the 0 expected below has to come from Read.
    uint32_t got = 7;
    file->Read(five, 5, &got);
    EXPECT_EQ(got, 0u) << "a file holding an error delivers nothing";
}

TEST(XmlTag, DecodeBase64TextRefusesInvalidText)
{
    // Null and an empty file mean different things: blanks alone are valid and give no bytes,
    // while a missing pad, a character outside the alphabet or data after the padding gives null.
    // For the refused rows the size is not looked at.
    const struct {
        const char* name;
        std::wstring text;
        bool valid;
        std::size_t size;
    } cases[] = {
        {"Empty", L"", true, 0},
        {"Blanks", L" \r\n\t", true, 0},
        {"Unpadded", L"aGVsbG8", false, 0},
        {"OutsideAlphabet", L"aGV*bG8=", false, 0},
        {"AboveAscii", L"aGVs\u00e9G8=", false, 0},
        {"DataAfterPadding", L"aA==aA==", false, 0},
        {"Padded", L"aA==", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xml_tag tag("t");
        tag.Text[0] = c.text;
        file_ptr<MemoryFile> file = tag.DecodeBase64Text();
        EXPECT_EQ(file != nullptr, c.valid);
        if (file) {
            EXPECT_EQ(file->Size(), c.size);
        }
    }
}

// ---------------------------------------------------------------------------
// Writing

std::unique_ptr<xml_tag> NewTag(const char* name, std::vector<std::wstring> text = {L""})
{
    // The default is one empty text, as a tag without children needs. The given list replaces it
    // whole, so a tag that is to have n children needs n + 1 texts.
    auto tag = std::make_unique<xml_tag>(name);
    tag->Text = std::move(text);
    return tag;
}

// Appends children; `text` must already hold one fragment per child plus one.
xml_tag* With(xml_tag* parent, std::unique_ptr<xml_tag> child)
{
    // InsertChild is not used because it would add a text for each child and shift those NewTag
    // has laid out. The parent link therefore has to be set by hand.
    child->Parent = parent;
    parent->Children.push_back(std::move(child));
    return parent;
}

struct WriteCase {
    const char* name;
    // A function rather than a finished tree, since a tree has one owner and the table is
    // constant: the test gets a new tree to hand to its document. The lambdas in the table capture
    // nothing and so convert to this pointer.
    std::unique_ptr<xml_tag> (*build)();
    uint32_t flags;
    std::string expected;
};

const WriteCase kWriteCases[] = {
    {"IndentedRootWithoutChildren", [] { return NewTag("r"); }, xml_document::kIndent | xml_document::kByteOrderMark,
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<r>\r\n</r>\r\n"},
    {"DeclarationLine", [] { return NewTag("r", {L"x"}); }, 0,
     "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<r>x</r>\r\n"},
    {"CompactEmptyRoot", [] { return NewTag("r"); }, xml_document::kNoDeclaration, "<r/>\r\n"},
    {"IndentedChildren",
     [] {
         auto r = NewTag("r", {L"", L"", L""});
         With(r.get(), NewTag("a"));
         With(r.get(), NewTag("b", {L"x"}));
         return r;
     },
     xml_document::kIndent | xml_document::kNoDeclaration, "<r>\r\n\t<a />\r\n\t<b>x</b>\r\n</r>\r\n"},
    {"IndentedDeep",
     [] {
         auto r = NewTag("r", {L"", L""});
         auto a = NewTag("a", {L"", L""});
         With(a.get(), NewTag("b", {L"t"}));
         With(r.get(), std::move(a));
         return r;
     },
     xml_document::kIndent | xml_document::kNoDeclaration,
     "<r>\r\n\t<a>\r\n\t\t<b>t</b>\r\n\t</a>\r\n</r>\r\n"},
    {"IndentedMixed",
     [] {
         auto r = NewTag("r", {L"a ", L" b"});
         With(r.get(), NewTag("c"));
         return r;
     },
     xml_document::kIndent | xml_document::kNoDeclaration, "<r>\r\n\ta\r\n\t<c />\r\n\tb\r\n</r>\r\n"},
    {"CompactMixed",
     [] {
         // Even in compact form the spaces beside c come out as line breaks, which read back as
         // one space each.
         auto r = NewTag("r", {L"a ", L" b"});
         With(r.get(), NewTag("c"));
         return r;
     },
     xml_document::kNoDeclaration, "<r>a\r\n<c/>\r\nb</r>\r\n"},
    {"CompactBlankBetweenChildren",
     [] {
         auto r = NewTag("r", {L"", L" ", L""});
         With(r.get(), NewTag("a"));
         With(r.get(), NewTag("b"));
         return r;
     },
     xml_document::kNoDeclaration, "<r><a/>\r\n<b/></r>\r\n"},
    {"AttributesInByteOrderAndEscaped",
     [] {
         // Set in the order z, a, B but written as B, a, z, since capitals come before small
         // letters by byte value. In the doubled space the second is a reference, as are the
         // spaces at both ends. The apostrophe needs no escape within double quotes.
         auto r = NewTag("r");
         r->Attributes["z"] = L"1";
         r->Attributes["a"] = L"x\"<&>'";
         r->Attributes["B"] = L" two  spaces ";
         return r;
     },
     xml_document::kNoDeclaration, "<r B=\"&#32;two &#32;spaces&#32;\" a=\"x&quot;&lt;&amp;>'\" z=\"1\"/>\r\n"},
    {"ControlCharactersAsReferences",
     [] {
         auto r = NewTag("r", {L"x\ry\x01"});
         // The carriage return in the text does not lead to a CDATA section, because that form is
         // considered for text with a line feed. In the attribute the tab and both kinds of line
         // break become references, which keeps them from being folded on reading.
         r->Attributes["v"] = L"a\tb\nc\rd";
         return r;
     },
     xml_document::kNoDeclaration, "<r v=\"a&#9;b&#10;c&#13;d\">x&#13;y&#1;</r>\r\n"},
    {"LineFeedTextAsCData", [] { return NewTag("r", {L"line1\nline2 & <x>"}); }, xml_document::kNoDeclaration,
     "<r><![CDATA[line1\r\nline2 & <x>]]></r>\r\n"},
    {"CDataTerminatorForcesEscaping", [] { return NewTag("r", {L"a]]>b\nc"}); }, xml_document::kNoDeclaration,
     "<r>a]]>b&#10;c</r>\r\n"},
    {"CarriageReturnForcesEscaping", [] { return NewTag("r", {L"a\r\nb"}); }, xml_document::kNoDeclaration,
     "<r>a&#13;&#10;b</r>\r\n"},
    {"Surrogates",
     [] { return NewTag("r", {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00), wchar_t(0xD800), wchar_t(0xFFFE)}}); },
     xml_document::kNoDeclaration, "<r>\xF0\x9F\x98\x80&#55296;&#65534;</r>\r\n"},
    {"SpacesAsReferences", [] { return NewTag("r", {L"  word   end "}); }, xml_document::kNoDeclaration,
     "<r>&#32; word &#32; end&#32;</r>\r\n"},
    {"Comment",
     [] {
         auto r = NewTag("r", {L"", L""});
         // A zero-width space parts the two dashes, the line feed becomes CR LF, and the lone
         // surrogate turns into U+FFFD because a comment cannot hold a reference to it.
         auto comment = NewTag("!--", {std::wstring(L"a--b\nc-") + wchar_t(0xDC00)});
         comment->Attributes["ignored"] = L"1";
         With(r.get(), std::move(comment));
         return r;
     },
     xml_document::kIndent | xml_document::kNoDeclaration,
     "<r>\r\n\t<!-- a-\xE2\x80\x8B-b\r\nc-\xEF\xBF\xBD -->\r\n</r>\r\n"},
    {"BinaryIgnoresOtherFlags", [] { return NewTag("r"); },
     xml_document::kBinary | xml_document::kIndent | xml_document::kByteOrderMark,
     std::string("BXML\x01\x01\x00\x01r\x00\x01\x00", 12)},
};

TEST(XmlWrite, WritesExactBytes)
{
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        xml_document document;
        document.Root = c.build();
        StringOutput output;
        document.Write(&output, c.flags);
        EXPECT_EQ(output.bytes, c.expected);
        EXPECT_EQ(output.flushes, 1);
        EXPECT_FALSE(output.has_error());
    }
}

TEST(XmlWrite, EmptyDocumentWritesNothing)
{
    xml_document document;
    StringOutput output;
    // The byte order mark and the declaration are held back too, since the check for a root comes
    // first.
    document.Write(&output, xml_document::kIndent | xml_document::kByteOrderMark);
    EXPECT_EQ(output.bytes, "");
}

TEST(XmlWrite, CompactOutputReadsBackToTheSameTree)
{
    // Each input holds something that writing could lose or change, such as blanks at the ends,
    // mixed content, control characters or line breaks in CDATA. The lone surrogate comes in as a
    // reference, because the reader refuses its encoded bytes.
    const std::string inputs[] = {
        "<r> a  b </r>",
        "<r>a <c/> b</r>",
        "<r><a/> <b/> <c>x</c></r>",
        "<r xml:space=\"preserve\"> a  b \r\n</r>",
        "<r a=\"x &#32; y\" b=\"&#32;lead\" c=\"tail&#32;\" d=\"&#9;&#10;&#13;&quot;&lt;&amp;\"/>",
        "<r>&lt;tag&gt; &amp; &#x1F600; &#xD800; &#xFFFE; &#1;</r>",
        "<r><![CDATA[a\nb]]></r>",
        "<r><![CDATA[ lead\ntrail ]]><x/><![CDATA[\n]]></r>",
        "<r>]]&gt;&#10;x</r>",
        "<r>1<a>2<b>3</b>4</a>5 <c/> 6</r>",
        "<r>\xC3\xA9 \xE2\x82\xAC</r>",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        StringInput in(input);
        xml_document document;
        int line = 0;
        int column = 0;
        ASSERT_TRUE(document.Load(&in, line, column)) << line << ":" << column;
        const std::string written = WriteText(document, xml_document::kByteOrderMark);
        const LoadResult again = LoadText(written);
        EXPECT_TRUE(again.ok) << written;
        EXPECT_EQ(again.tree, Dump(document.Root.get())) << written;

        // Writing what was read back gives the same bytes again.
        StringInput in2(written);
        xml_document second;
        ASSERT_TRUE(second.Load(&in2, line, column));
        EXPECT_EQ(WriteText(second, xml_document::kByteOrderMark), written);
    }
}

TEST(XmlWrite, IndentedOutputAddsASpaceWhereTextTouchesAChild)
{
    xml_document document;
    // There is no space on either side of c, so the line breaks that indenting puts there read
    // back as spaces the tree did not have. On the next round the breaks stand for those spaces,
    // and the bytes no longer change.
    document.Root = NewTag("r", {L"a", L"b"});
    With(document.Root.get(), NewTag("c"));
    const std::string written = WriteText(document, xml_document::kIndent);
    EXPECT_EQ(LoadText(written).tree, R"(r{"a ",c{""}," b"})");
    // And the indented form is stable from then on.
    StringInput input(written);
    xml_document again;
    int line = 0;
    int column = 0;
    ASSERT_TRUE(again.Load(&input, line, column));
    EXPECT_EQ(WriteText(again, xml_document::kIndent), written);
}

TEST(XmlWrite, FailedOutputKeepsItsError)
{
    // Takes no bytes and sets no error itself. The test expects the inherited Write without a
    // count to turn the short result into the disk-full error; the using line keeps that form
    // visible beside the override.
    class FullOutput : public o_file {
    public:
        using o_file::Write;
        void Write(const void*, uint32_t size, uint32_t* written) override
        {
            *written = 0;
            ++calls;
            (void)size;
        }
        int calls = 0;
    };
    xml_document document;
    document.Root = NewTag("r", {L"", L""});
    With(document.Root.get(), NewTag("c", {L"text"}));
    FullOutput output;
    // The first call carries the declaration. Once it has failed, WriteBytes finds the error and
    // makes no further call for the root, the child or the end tags.
    document.Write(&output, xml_document::kIndent);
    EXPECT_EQ(output.GetError().GetCode(), kFileErrorDiskFull);
    EXPECT_EQ(output.calls, 1) << "writes stop at the first failure";
}

}  // namespace
