/*
 * Checks the XML reader by comparing whole trees: Parse builds one from a string, and Show
 * flattens it to a single line that is held against the expected text. One test walks documents
 * that must be accepted, one walks documents that must be refused and looks at the error and the
 * cleared root, and one probes the nesting limit from both sides.
 */
#include "config_document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Logging::ConfigXml::Element;
using Logging::ConfigXml::Parse;
using Logging::ConfigXml::ParseError;

// The tree as one line: name[attr=value ...]{text|child|text...}.
std::string Show(const Element& element)
{
    std::string out = element.name;
    if (!element.attributes.empty()) {
        out += "[";
        for (size_t i = 0; i < element.attributes.size(); ++i)
            out += (i != 0 ? " " : "") + element.attributes[i].first + "=" + element.attributes[i].second;
        out += "]";
    }
    // texts holds one entry more than children, so texts[0] exists even for an empty element. In
    // the TextAroundChildren case the entries are x, z and w: x follows the brace, and child i is
    // followed by texts[i + 1].
    out += "{" + element.texts[0];
    for (size_t i = 0; i < element.children.size(); ++i)
        out += "|" + Show(*element.children[i]) + "|" + element.texts[i + 1];
    return out + "}";
}

// tree stays null where the document must be refused, as there is nothing to compare.
struct DocumentCase {
    const char* name;
    std::string text;
    const char* tree;
};

}  // namespace

TEST(ConfigDocument, WellFormedDocumentsGiveTheirTree)
{
    const DocumentCase cases[] = {
        {"Empty root", "<a/>", "a{}"},
        {"ByteOrderMarkAndDeclaration", "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\r\n<a></a>\r\n", "a{}"},
        {"DoctypeWithoutSubset", "<!DOCTYPE a SYSTEM 'a.dtd'><a/>", "a{}"},
        {"AttributesInOrder", "<a z='1' b = \"two\"\ty='3'/>", "a[z=1 b=two y=3]{}"},
        {"Entities", "<a v='&lt;&amp;&gt;&quot;&apos;'>&#65;&#x42;&#x20AC;</a>", "a[v=<&>\"']{AB\xE2\x82\xAC}"},
        {"CommentsJoinText", "<a>one<!-- gone -->two<?pi x?>three</a>", "a{onetwothree}"},
        {"CData", "<a><![CDATA[<not> & markup]]></a>", "a{<not> & markup}"},
        {"TextAroundChildren", "<a>x<b>y</b>z<c/>w</a>", "a{x|b{y}|z|c{}|w}"},
        {"LineEndsInValuesAreBlanks", "<a v='1\n2\t3'/>", "a[v=1 2 3]{}"},
        {"Utf8Kept", "<a v='\xC3\xA9'>\xF0\x9F\x98\x80</a>", "a[v=\xC3\xA9]{\xF0\x9F\x98\x80}"},
        {"MiscAfterRoot", "<a/>\n<!-- end -->\n<?pi?>\n", "a{}"},
    };
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        Element root;
        ParseError error;
        // ASSERT ends the test at the first refused document, since the tree of a failed parse is
        // not worth comparing.
        ASSERT_TRUE(Parse(c.text, root, error)) << error.reason << " at " << error.line << ":" << error.column;
        EXPECT_EQ(Show(root), c.tree);
    }
}

TEST(ConfigDocument, RefusedDocumentsLeaveAnEmptyRoot)
{
    // 0x110000 is one past the last Unicode code point, 0x10FFFF.
    const DocumentCase cases[] = {
        {"SurrogateReference", "<a>&#xD800;</a>", nullptr},
        {"ReferenceBeyondUnicode", "<a>&#x110000;</a>", nullptr},
        {"EmptyReference", "<a>&#;</a>", nullptr},
        {"UnterminatedReference", "<a>&amp</a>", nullptr},
        {"OverlongUtf8", "<a>\xC0\xAF</a>", nullptr},
        {"EncodedSurrogate", "<a>\xED\xA0\x80</a>", nullptr},
        {"TwoRoots", "<a/><b/>", nullptr},
        {"UnclosedCData", "<a><![CDATA[x</a>", nullptr},
        {"NameStartsWithDigit", "<1a/>", nullptr},
        {"EndTagWithoutStart", "</a>", nullptr},
    };
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        Element root;
        // A name set beforehand shows that Parse clears the root itself; with a fresh Element the
        // empty name would prove nothing.
        root.name = "before";
        ParseError error;
        EXPECT_FALSE(Parse(c.text, root, error));
        EXPECT_FALSE(error.reason.empty());
        EXPECT_GE(error.line, 1);
        EXPECT_GE(error.column, 1);
        EXPECT_EQ(root.name, "");
        EXPECT_TRUE(root.children.empty());
    }
}

TEST(ConfigDocument, NestingUpToTheLimitIsReadAndBeyondIsRefused)
{
    // Depth 2 gives two start tags and then two end tags, so the root counts as level one.
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<e>";
        for (int i = 0; i < depth; ++i)
            text += "</e>";
        return text;
    };
    Element root;
    ParseError error;
    // 256 levels pass and 257 fail, so the limit is inclusive.
    EXPECT_TRUE(Parse(nested(Logging::ConfigXml::kMaxDepth), root, error)) << error.reason;
    EXPECT_FALSE(Parse(nested(Logging::ConfigXml::kMaxDepth + 1), root, error));
    EXPECT_EQ(error.reason, "elements nested too deep");
    // Far beyond the limit: refused without exhausting the stack.
    EXPECT_FALSE(Parse(nested(200000), root, error));
}
