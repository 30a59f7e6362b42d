/*
 * Checks the binary XML form from both sides: the exact bytes that writing produces, and the
 * trees, errors and events that reading produces. Most tests put a byte string together by hand or
 * write a small tree, load it through xml_document::Load or LoadText, and compare the dumped tree
 * or the load error. One test goes below Load and drives the two decoders directly with an event
 * recorder. Rejected input must leave Root null, so a caller never sees half a tree. The tables of
 * malformed and fuzz-found inputs can be extended without touching the loops that run them.
 */
#include "xml/bxml.h"

#include <gtest/gtest.h>

#include <string>

#include "files/file_error.h"
#include "xml/xml_document.h"
#include "xml_test_util.h"

namespace {

using XmlTest::Bytes;
using XmlTest::Dump;
using XmlTest::LoadResult;
using XmlTest::LoadText;
using XmlTest::StringInput;
using XmlTest::StringOutput;
using XmlTest::WriteText;

// Builds a document from text XML. A failed load is recorded with its position but does not end
// the test, since EXPECT_TRUE carries on and the document is returned regardless.
std::unique_ptr<xml_document> Parse(const std::string& text)
{
    StringInput input(text);
    auto document = std::make_unique<xml_document>();
    int line = 0;
    int column = 0;
    EXPECT_TRUE(document->Load(&input, line, column)) << line << ":" << column;
    return document;
}

TEST(BinaryXml, WritesVersionOneWithNamesDefinedOnce)
{
    auto document = Parse("<r a=\"1\"><a a=\"\xC3\xA9\"/>x<r/></r>");
    // Elements and attributes share one name table: the attribute "a" defines index 1, and the
    // child element "a" then needs only the reference. The fragment count 3 is the two children
    // plus one, so empty fragments are still written, as a zero length.
    const std::string expected =
        "BXML" + Bytes({1, 1}) +
        // r: index 0 defined, one attribute "a" (index 1 defined) = "1"
        Bytes({0, 1, 'r', 1, 1, 1, 'a', 1, '1'}) +
        // three text fragments; the first is empty
        Bytes({3, 0}) +
        // child a: index 1 by reference only, attribute a (index 1) = U+00E9
        Bytes({1, 1, 1, 2, 0xC3, 0xA9, 1, 0}) +
        // text "x", child r by reference, final empty text
        Bytes({1, 'x'}) + Bytes({0, 0, 1, 0}) + Bytes({0});
    EXPECT_EQ(WriteText(*document, xml_document::kBinary), expected);
}

TEST(BinaryXml, WrittenDocumentReadsBackToTheSameTree)
{
    xml_document document;
    document.Root = std::make_unique<xml_tag>("root");
    xml_tag* root = document.Root.get();
    // A surrogate pair, an unpaired low surrogate and an embedded zero must all survive the round
    // trip. The initializer list is needed because a plain wide literal would be cut at the zero.
    root->Attributes["wide"] = std::wstring{L'x', wchar_t(0xD83D), wchar_t(0xDE00), wchar_t(0xDC00), L'\0', L'y'};
    root->Text[0] = L" lead \r\n";
    for (int i = 0; i < 200; ++i) {
        // The seven names n0 to n6 repeat over 200 children, so later uses go through references
        // to names already defined.
        xml_tag* child = root->InsertChild(root->Text.size(), std::make_unique<xml_tag>("n" + std::to_string(i % 7)));
        child->Attributes["i"] = std::to_wstring(i);
        // Lengths run from 0 to 9950 characters, which covers an empty text as well as length
        // numbers of one and two bytes: 100 fits in 7 bits, 150 does not.
        child->Text[0] = std::wstring(static_cast<std::size_t>(i) * 50, L'a' + static_cast<wchar_t>(i % 26));
        root->Text.back() = L"\u20ac";
    }
    // A long name and a large index (more than one byte of number).
    root->InsertChild(root->Text.size(), std::make_unique<xml_tag>(std::string(300, 'L')));

    const std::string bytes = WriteText(document, xml_document::kBinary);
    // The chunk size must not influence the result, even where it splits a number, a name or a
    // character.
    for (const uint32_t chunk : {1u, 7u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(chunk);
        const LoadResult result = LoadText(bytes, chunk);
        EXPECT_TRUE(result.ok) << std::hex << result.code;
        EXPECT_EQ(result.tree, Dump(root));
    }
}

TEST(BinaryXml, ReadsVersionTwo)
{
    // Index 0 is reserved for "none" here, so definitions start at 1. Lengths are doubled to leave
    // the lowest bit for the raw data mark: 4 means two bytes of text, 7 means three raw bytes.
    const std::string bytes =
        "BXML" + Bytes({2, 0}) +
        // root "doc" (index 1), attribute "id" (index 2) = "7", a second "id" that is ignored
        Bytes({1, 3, 'd', 'o', 'c', 2, 2, 'i', 'd', 2, '7', 2, 2, '8', 0}) +
        // text "hi" (length 4 = 2 bytes of text), child "doc" by reference with text "" and no children
        Bytes({4, 'h', 'i'}) + Bytes({1, 0, 0, 0}) +
        // raw data of 3 bytes (odd number 7) is ignored; child "b" (index 3) with text "\u00e9"
        Bytes({7, 1, 2, 3}) + Bytes({3, 1, 'b', 0, 4, 0xC3, 0xA9, 0}) +
        // final text "z", end of children
        Bytes({2, 'z', 0}) + "trailing bytes are not examined";
    const LoadResult result = LoadText(bytes);
    EXPECT_TRUE(result.ok) << std::hex << result.code;
    // The skipped raw data leaves an empty fragment between the two children, so the tree keeps
    // one fragment more than it has children.
    EXPECT_EQ(result.tree, R"(doc(id="7"){"hi",doc{""},"",b{"\u00E9"},"z"})");
}

TEST(BinaryXml, UnknownVersionFails)
{
    // These values surround the accepted versions 1 and 2. The bytes after the version form a
    // complete version 1 document, so nothing but the version can cause the failure.
    for (const int version : {0, 3, 0xFF}) {
        SCOPED_TRACE(version);
        StringInput input("BXML" + Bytes({version, 1, 0, 1, 'r', 0, 1, 0}));
        xml_document document;
        int line = 0;
        int column = 0;
        EXPECT_FALSE(document.Load(&input, line, column));
        EXPECT_EQ(document.GetLoadError().GetCode(), kXmlErrorBinaryVersion);
        EXPECT_EQ(document.GetLoadError().GetNumberField("version"), static_cast<uint64_t>(version));
        EXPECT_EQ(document.Root, nullptr);
    }
}

// One broken input and the error it must give. The offset counts from the start of the signature:
// the version is byte 4, the ignored byte 5, and the root element starts at 6.
struct MalformedCase {
    const char* name;
    std::string bytes;
    uint32_t code;
    // The first byte of the item that is wrong, or the end of the input
    // where data is missing.
    uint64_t offset;
};

// Two kinds of offset appear. Missing data reports the end of the input: in NameLongerThanInput
// the length 0xFFFFFFFF fills bytes 7 to 11, one letter follows, and reading stops at 13. A wrong
// item reports its first byte: NumberAbove32Bits starts at 6, and its fifth byte 0x10 would add 2
// to the power 32. For EmptyName, 8 is the place where the name's bytes would begin.
const MalformedCase kMalformedCases[] = {
    {"NoVersion", "BXML", kXmlErrorBinaryMalformed, 4},
    {"NoSecondByte", "BXML" + Bytes({1}), kXmlErrorBinaryMalformed, 5},
    {"NoRoot", "BXML" + Bytes({1, 1}), kXmlErrorBinaryMalformed, 6},
    {"TextCountZero", "BXML" + Bytes({1, 1, 0, 1, 'r', 0, 0}), kXmlErrorBinaryMalformed, 10},
    {"NameLongerThanInput", "BXML" + Bytes({1, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'r'}), kXmlErrorBinaryMalformed, 13},
    {"TextLongerThanInput", "BXML" + Bytes({1, 1, 0, 1, 'r', 0, 1, 0xF0, 0xFF, 0xFF, 0xFF, 0x0F, 'x'}),
     kXmlErrorBinaryMalformed, 17},
    {"NumberOfSixBytes", "BXML" + Bytes({1, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), kXmlErrorBinaryMalformed, 6},
    {"NumberAbove32Bits", "BXML" + Bytes({1, 1, 0x80, 0x80, 0x80, 0x80, 0x10}), kXmlErrorBinaryMalformed, 6},
    {"EmptyName", "BXML" + Bytes({1, 1, 0, 0, 0, 1, 0}), kXmlErrorBinaryMalformed, 8},
    {"NameWithMarkup", "BXML" + Bytes({1, 1, 0, 3, 'a', '>', 'b', 0, 1, 0}), kXmlErrorBinaryMalformed, 8},
    {"NameStartingWithDigit", "BXML" + Bytes({1, 1, 0, 1, '1', 0, 1, 0}), kXmlErrorBinaryMalformed, 8},
    {"MissingChild", "BXML" + Bytes({1, 1, 0, 1, 'r', 0, 2, 0}), kXmlErrorBinaryMalformed, 12},
    {"MissingAttributes", "BXML" + Bytes({1, 1, 0, 1, 'r', 3, 1, 1, 'a', 0}), kXmlErrorBinaryMalformed, 14},
    {"VersionTwoNoRoot", "BXML" + Bytes({2, 0, 0}), kXmlErrorBinaryMalformed, 6},
    {"VersionTwoOddValueLength", "BXML" + Bytes({2, 0, 1, 1, 'r', 2, 1, 'a', 3, 'x', 0, 0, 0}),
     kXmlErrorBinaryMalformed, 12},
    {"VersionTwoUnendedChildren", "BXML" + Bytes({2, 0, 1, 1, 'r', 0, 0, 1, 0, 0}), kXmlErrorBinaryMalformed, 14},
};

TEST(BinaryXml, MalformedInputFailsCleanly)
{
    for (const MalformedCase& c : kMalformedCases) {
        SCOPED_TRACE(c.name);
        StringInput input(c.bytes);
        xml_document document;
        int line = 0;
        int column = 0;
        EXPECT_FALSE(document.Load(&input, line, column));
        EXPECT_EQ(document.GetLoadError().GetCode(), c.code) << std::hex << document.GetLoadError().GetCode();
        EXPECT_EQ(document.GetLoadError().GetNumberField("offset"), c.offset);
        EXPECT_EQ(document.Root, nullptr);
        EXPECT_FALSE(input.has_error()) << "malformed data is no failure of the input";
    }
}

TEST(BinaryXml, EveryTruncationFails)
{
    auto document = Parse("<r a=\"1\" b=\"2\"><c>t</c><c x=\"\xE2\x82\xAC\"/>tail</r>");
    const std::string bytes = WriteText(*document, xml_document::kBinary);
    ASSERT_TRUE(LoadText(bytes).ok);
    // Starts at 4 because a shorter prefix lacks the full signature and would not be recognised as
    // the binary form. The full length is left out, having loaded successfully above.
    for (std::size_t n = 4; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        const LoadResult result = LoadText(bytes.substr(0, n));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.code, kXmlErrorBinaryMalformed);
        EXPECT_EQ(result.tree, "null");
    }
}

TEST(BinaryXml, NestingIsBounded)
{
    // Builds a chain of `depth` elements named "a". All are first given two fragments, meaning one
    // child. For depth 2 the body is 0 1 'a' 0 2 0, then 0 0 1 0, then the outer element's closing
    // 0.
    auto nested = [](int depth) {
        std::string bytes = "BXML" + Bytes({1, 1});
        bytes += Bytes({0, 1, 'a', 0, 2, 0});
        for (int i = 1; i < depth; ++i)
            bytes += Bytes({0, 0, 2, 0});
        // The innermost element has one text fragment; then the closing fragments.
        bytes[bytes.size() - 2] = 1;
        for (int i = 1; i < depth; ++i)
            bytes += Bytes({0});
        return bytes;
    };
    // The limit is inclusive: kMaxDepth levels load and one more is refused. The huge depth must
    // end in the same error.
    EXPECT_TRUE(LoadText(nested(xml_document::kMaxDepth)).ok);
    EXPECT_EQ(LoadText(nested(xml_document::kMaxDepth + 1)).code, kXmlErrorTooDeep);
    EXPECT_EQ(LoadText(nested(200000)).code, kXmlErrorTooDeep);
}

TEST(BinaryXml, InputErrorFailsTheLoad)
{
    auto document = Parse("<r><c>t</c></r>");
    const std::string bytes = WriteText(*document, xml_document::kBinary);
    StringInput input(bytes);
    // Byte 8 is the letter in the definition of the root's name, past the signature and version
    // bytes, so the failure meets the decoder in the middle of an item.
    input.FailAt(8, make_file_error(COMMON_LOCATION, kFileErrorRead));
    xml_document loaded;
    int line = 0;
    int column = 0;
    EXPECT_FALSE(loaded.Load(&input, line, column));
    // A failed read must not be reported as malformed data, and the file error has to stay
    // reachable as the cause.
    EXPECT_EQ(loaded.GetLoadError().GetCode(), kXmlErrorReadFailed);
    EXPECT_EQ(loaded.GetLoadError().GetCause().GetCode(), kFileErrorRead);
    EXPECT_EQ(loaded.Root, nullptr);
}

TEST(BinaryXml, MoreThan255AttributesAreRefusedWhenWriting)
{
    // Puts the attributes on a child rather than the root, so that refusing the tree without
    // output requires finding the excess before the root is written. The version 1 attribute count
    // is a single byte, hence the limit of 255.
    auto build = [](int attributes) {
        xml_document document;
        document.Root = std::make_unique<xml_tag>("r");
        xml_tag* child = document.Root->InsertChild(1, std::make_unique<xml_tag>("crowded"));
        for (int i = 0; i < attributes; ++i)
            child->Attributes["a" + std::to_string(i)] = std::to_wstring(i);
        StringOutput output;
        document.Write(&output, xml_document::kBinary);
        return std::make_pair(output.bytes, output.GetError());
    };

    const auto [full, noError] = build(255);
    EXPECT_TRUE(noError.IsEmpty());
    const LoadResult read = LoadText(full);
    EXPECT_TRUE(read.ok);
    // a254 is the last of the 255 attributes, so finding it shows that the list was not cut short.
    EXPECT_NE(read.tree.find("a254=\"254\""), std::string::npos);

    const auto [nothing, error] = build(256);
    EXPECT_EQ(nothing, "") << "nothing is written for a tree the form cannot hold";
    EXPECT_EQ(error.GetCode(), kXmlErrorTooManyAttributes);
    EXPECT_STREQ(error.GetNarrowField("element"), "crowded");

    // The text form has no such limit.
    xml_document text;
    text.Root = std::make_unique<xml_tag>("r");
    for (int i = 0; i < 300; ++i)
        text.Root->Attributes["a" + std::to_string(i)] = L"v";
    const LoadResult again = LoadText(WriteText(text, 0));
    EXPECT_TRUE(again.ok);
}

// Records the events of a decoder.
class EventLog : public xml_reader_interface {
public:
    void BeginDocument() override { log += "begin;"; }
    void EndDocument() override { log += "end;"; }
    void OpenTag(const std::string& name) override { log += "open " + name + ";"; }
    void CloseTag() override { log += "close;"; }
    void AddAttribute(const std::string& name, const std::wstring& value) override
    {
        log += "attr " + name + "=" + XmlTest::Escape(value) + ";";
    }
    void AddText(const std::wstring& text) override { log += "text " + XmlTest::Escape(text) + ";"; }
    // Logs only the size, which is enough to tell raw data from a text event.
    void AddData(const std::string& data) override { log += "data " + std::to_string(data.size()) + ";"; }
    std::string log;
};

TEST(BinaryXml, DecodersSendEventsInDocumentOrder)
{
    EventLog v1;
    // The decoders start at the root element, so the signature and the two bytes after it are left
    // out.
    StringInput in1(Bytes({0, 1, 'r', 1, 1, 1, 'a', 1, 'v', 2, 1, 'x', 0, 0, 1, 0, 0}));
    xml_reader_binary_old old(&in1, &v1);
    EXPECT_TRUE(old.ReadDocument());
    // Empty fragments are reported too: one inside the child and one after it.
    EXPECT_EQ(v1.log, "begin;open r;attr a=v;text x;open r;text ;close;text ;close;end;");

    EventLog v2;
    // The number 5 is odd, so 5 / 2 = 2 raw bytes follow. They arrive as a data event in place of
    // a text event, and the final 0 ends the children.
    StringInput in2(Bytes({1, 1, 'r', 0, 5, 9, 9, 0}));
    xml_reader_binary_new decoder(&in2, &v2);
    EXPECT_TRUE(decoder.ReadDocument());
    EXPECT_EQ(v2.log, "begin;open r;data 2;close;end;");
}

}  // namespace

namespace {

// Inputs found by fuzzing, kept with the properties every loaded tree has:
// its binary form reads back to the same tree and is written the same way
// again, and its text forms read back.
struct FoundCase {
    const char* name;
    std::string bytes;
};

const FoundCase kFoundCases[] = {
    // A version 2 tree whose first text fragment is a lone blank before a child.
    {"BlankBeforeFirstChild",
     "BXML" + Bytes({0x02, 0x00, 0x01, 0x03, 'd', 'o', 'c', 0x02, 0x02, 'i', 'd', 0x02, '7', 0x00, 0x00,
                     0x01, 0x00, 0x02, ' ', 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17,
                     0xdf, 0xdf, 0xdf, 0xdf, 0xdf, 0x7e, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17,
                     0x17, 0x17, 0x17, 0x17, 0x17, 0xe0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x32, 0x00,
                     0x01, 0x72})},
};

TEST(BinaryXml, FuzzFoundInputsKeepTheirProperties)
{
    for (const FoundCase& c : kFoundCases) {
        SCOPED_TRACE(c.name);
        StringInput input(c.bytes);
        xml_document document;
        int line = 0;
        int column = 0;
        // An input may also be rejected, provided it leaves no tree and a nonzero error code.
        if (!document.Load(&input, line, column)) {
            EXPECT_EQ(document.Root, nullptr);
            EXPECT_NE(document.GetLoadError().GetCode(), 0u);
            continue;
        }
        const std::string binary = WriteText(document, xml_document::kBinary);
        const LoadResult again = LoadText(binary);
        EXPECT_TRUE(again.ok);
        EXPECT_EQ(again.tree, Dump(document.Root.get()));
        // For the text forms, plain and indented, only a successful load is required; the trees
        // are not compared.
        for (const uint32_t flags : {0u, xml_document::kIndent}) {
            SCOPED_TRACE(flags);
            EXPECT_TRUE(LoadText(WriteText(document, flags)).ok);
        }
    }
}

}  // namespace
