/*
 * Checks path lookup, the attribute readers and the errors of a failed load. Documents are parsed
 * from strings in memory through the local Load helper, so each test goes through the same
 * LoadXmlDocument call as other callers. Table-driven cases label themselves with SCOPED_TRACE,
 * which names the failing row in the output.
 */
#include "xml/xml_path.h"

#include <gtest/gtest.h>

#include <string>

#include "xml_test_util.h"

namespace {

using XmlTest::StringInput;

// Only the second db has a record, and another db sits one level deeper under other. A lookup that
// tried later siblings or searched all descendants would therefore give a different answer from
// one that follows first children.
const char kDatabase[] =
    "<installer>"
    "<db name=\"first\"/>"
    "<db name=\"second\"><record id=\"1\"><field n=\"a\"/></record></db>"
    "<other><db name=\"nested\"/></other>"
    "</installer>";

std::unique_ptr<xml_document> Load(const std::string& text)
{
    // The input ends with this call, while the returned document is used afterwards.
    StringInput input(text);
    return InstSupp::LoadXmlDocument(&input);
}

TEST(XmlPath, GetXpathFollowsTheFirstChildOfEachName)
{
    // The extra root makes installer a child of the start node, since GetXpath never compares the
    // name of the node it starts from.
    const auto document = Load(std::string("<root>") + kDatabase + "</root>");
    xml_tag* root = document->Root.get();
    struct Case {
        const char* name;
        const char* path;
        const char* found;  // the "name" attribute of the node found, or null for no node
    };
    const Case cases[] = {
        {"Direct", "installer/db", "first"},
        {"OnlyFirstMatchIsFollowed", "installer/db/record", nullptr},
        {"Nested", "installer/other/db", "nested"},
        {"StartNodeNameIsNotMatched", "root/installer", nullptr},
        {"TrailingSlash", "installer/db/", nullptr},
        {"LeadingSlash", "/installer/db", nullptr},
        {"DoubledSlash", "installer//db", nullptr},
        {"EmptyPath", "", nullptr},
        {"CaseMatters", "Installer/db", nullptr},
        {"Missing", "installer/nothing", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const xml_tag* node = InstSupp::GetXpath(root, c.path);
        if (c.found == nullptr) {
            EXPECT_EQ(node, nullptr);
        } else {
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->GetAttribute("name", ""), c.found);
        }
    }
    // A path of one name gives that child.
    EXPECT_EQ(InstSupp::GetXpath(root, "installer"), root->FindChild("installer"));
}

TEST(XmlPath, NullStartThrowsWithThePath)
{
    try {
        InstSupp::GetXpath(nullptr, "installer/db");
        FAIL() << "no error thrown";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), InstSupp::kXmlTagIsNullCode);
        EXPECT_EQ(error.GetDescription(), L"Tag is null for path: 'installer/db'.");
    }
}

TEST(XmlPath, AttributeReaders)
{
    const auto document = Load("<r arch=\"x64\" wide=\"A&#x141;&#x20AC;\" empty=\"\"/>");
    // This refers into the document, which has to stay alive for all the checks below.
    const auto& attributes = document->Root->Attributes;
    EXPECT_EQ(InstSupp::GetAttributeText(attributes, "arch"), L"x64");
    EXPECT_EQ(InstSupp::GetAttributeText(attributes, "missing"), L"");
    EXPECT_EQ(InstSupp::GetAttributeNarrow(attributes, "arch"), "x64");
    EXPECT_EQ(InstSupp::GetAttributeNarrow(attributes, "missing"), "");
    // U+0141 and U+20AC are cut to their low bytes 0x41 and 0xAC.
    EXPECT_EQ(InstSupp::GetAttributeNarrow(attributes, "wide"), std::string("A\x41\xAC"));
    // The reader gives the same empty string for both names; only HasAttribute tells them apart.
    EXPECT_TRUE(InstSupp::HasAttribute(document->Root.get(), "empty"));
    EXPECT_FALSE(InstSupp::HasAttribute(document->Root.get(), "missing"));
}

TEST(XmlPath, LoadRefusesADamagedDocument)
{
    const std::string full = kDatabase;
    struct Case {
        const char* name;
        std::string text;
        uint32_t code;
    };
    const Case cases[] = {
        // Cut after the first database: it must not read as a document that
        // simply has fewer records.
        {"Truncated", full.substr(0, full.find("<record")), kXmlErrorTruncated},
        {"NotXml", "just some text", kXmlErrorNotWellFormed},
        {"Empty", "", kXmlErrorTruncated},
        {"BinaryCut", "BXML\x01\x01", kXmlErrorBinaryMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Load(c.text);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no error thrown";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), c.code) << std::hex << error.GetCode();
        }
    }
    // The undamaged text loads, which shows that the cut caused the first error. Here installer is
    // the root itself, so the path starts at db.
    const auto document = Load(full);
    const xml_tag* db = InstSupp::GetXpath(document->Root.get(), "db");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->GetAttribute("name", ""), "first");
}

}  // namespace
