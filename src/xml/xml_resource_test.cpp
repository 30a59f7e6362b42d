/*
 * Checks how named strings are read from resource.xml inside an archive, and how they follow the
 * language. Most tests build an archive in memory and give it to an XmlResource of their own; the
 * others install it as the process archive and go through the shared resource. AssertionCapture
 * collects the assertion reports, so a test can tell a quiet "not found" from a reported one.
 * Language, archive and shared resource are process-wide, which is why the fixture restores them.
 */
#include "xml/xml_resource.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/error.h"
#include "foundation/language_manager.h"
#include "testsupport/assertion_capture.h"

// The archives are made by the host's zip tool and Python.
#if !defined(_WIN32)

#include "resource_test_util.h"

namespace {

using resource_test::ArchiveOf;
using resource_test::Entries;
using resource_test::MakeArchive;
using resource_test::Tool;

// The order of the elements matters. The split string has two text fragments, "a" and "c", and
// Lookup reports it whenever it walks past it, so names before it are found quietly and those
// after it are not. The first "skipped" is not a string element and must be ignored. The last
// letter of the umlaut text is written \x65 because a plain e after \x9F would be read as one more
// hex digit of that escape.
const char kRootResource[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<resource>\r\n"
    "\t<string name=\"greeting\">Hello</string>\r\n"
    "\t<other name=\"skipped\">not a string</other>\r\n"
    "\t<string name=\"empty\"/>\r\n"
    "\t<string name=\"umlaut\">Gr\xC3\xBC\xC3\x9F\x65</string>\r\n"
    "\t<string name=\"split\">a<b/>c</string>\r\n"
    "\t<string name=\"skipped\">a string after all</string>\r\n"
    "</resource>\r\n";

// Differs from the root file in the text of greeting, so a lookup shows which of the two files was
// read.
const char kGermanResource[] =
    "<resource><string name=\"greeting\">Hallo</string></resource>";

// Each test leaves the process-wide state as it found it: English, no archive.
class XmlResourceTest : public ::testing::Test {
protected:
    void SetUp() override { Common::GetLanguageManager().SetLanguage("en"); }
    void TearDown() override
    {
        Common::GetLanguageManager().SetLanguage("en");
        Common::SetResourceArchive(nullptr);
        // GetXmlResource keeps the first resource that has a document, along with its archive, so
        // clearing the archive alone would leave this test's strings to the next one. The reset
        // deletes that resource, and pointers it handed out end with it.
        Common::Detail::ResetXmlResource();
    }
};

struct LookupCase {
    // Becomes part of the GoogleTest test name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    const char* key;
    const wchar_t* expected;          // null: not found
    const char* assertion;            // the expression reported, or null
};

const LookupCase kLookupCases[] = {
    {"Found", "greeting", L"Hello", nullptr},
    {"SelfClosedIsEmptyText", "empty", L"", nullptr},
    {"Utf8Text", "umlaut", L"Gr\u00fc\u00dfe", nullptr},
    {"OnlyStringElementsCount", "skipped", L"a string after all", "(*iter)->Text.size() == 1"},
    // A missing name is an answer: no assertion "false" is reported for it
    // (only the damaged element passed on the way is).
    {"NameIsCaseSensitive", "Greeting", nullptr, "(*iter)->Text.size() == 1"},
    {"Missing", "nowhere", nullptr, "(*iter)->Text.size() == 1"},
    {"TextSplitByAChildIsRefused", "split", nullptr, "(*iter)->Text.size() == 1"},
};

// Takes the parameter interface alone, since the fixture already brings in ::testing::Test; each
// case gets its own SetUp and TearDown.
class XmlResourceLookup : public XmlResourceTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(XmlResourceLookup, FindsTheNamedString)
{
    const LookupCase& c = GetParam();
    Common::XmlResource resource(ArchiveOf(MakeArchive({{"resource.xml", kRootResource}}, Tool::Zip)),
                                 "resource.xml");
    // In place before the first Lookup, which is also the call that loads the document.
    testsupport::AssertionCapture capture;
    // The text belongs to the resource and is valid only while that lives.
    const wchar_t* text = resource.Lookup(c.key);
    if (c.expected == nullptr) {
        EXPECT_EQ(text, nullptr);
    } else {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.expected);
    }
    // "greeting" is found before the split element is reached, so nothing is reported. "nowhere"
    // passes it, causes one report and goes on to the end.
    if (c.assertion == nullptr)
        EXPECT_TRUE(capture.Expressions().empty());
    else
        EXPECT_TRUE(capture.Reported(c.assertion)) << ::testing::PrintToString(capture.Expressions());
    EXPECT_FALSE(capture.Reported("false")) << ::testing::PrintToString(capture.Expressions());
}

INSTANTIATE_TEST_SUITE_P(All, XmlResourceLookup, ::testing::ValuesIn(kLookupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XmlResourceTest, RootWithoutElementsFindsNothing)
{
    Common::XmlResource resource(ArchiveOf(MakeArchive({{"resource.xml", "<resource>text</resource>"}},
                                                       Tool::Python)),
                                 "resource.xml");
    testsupport::AssertionCapture capture;
    // Text alone still makes a document: Root is set, and Lookup has no children to walk through.
    EXPECT_TRUE(resource.HasDocument());
    EXPECT_EQ(resource.Lookup("greeting"), nullptr);
    EXPECT_TRUE(capture.Expressions().empty()) << ::testing::PrintToString(capture.Expressions());
}

TEST_F(XmlResourceTest, FollowsTheLanguageAndKeepsEarlierTexts)
{
    const Entries entries{{"resource.xml", kRootResource}, {"de/resource.xml", kGermanResource}};
    Common::XmlResource resource(ArchiveOf(MakeArchive(entries, Tool::Python)), "resource.xml");

    // A language change only moves a counter; the next Lookup sees the difference and loads the
    // file again.
    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("de"));
    const wchar_t* german = resource.Lookup("greeting");
    ASSERT_NE(german, nullptr);
    EXPECT_STREQ(german, L"Hallo");

    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("en"));
    // This loads a second document and keeps the German one beside it, which is why the earlier
    // pointer can still be read below.
    const wchar_t* english = resource.Lookup("greeting");
    ASSERT_NE(english, nullptr);
    EXPECT_STREQ(english, L"Hello");
    // The text handed out before the change is still the German one.
    EXPECT_STREQ(german, L"Hallo");

    // A language without a folder of its own reads the root file.
    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("fr"));
    EXPECT_STREQ(resource.Lookup("greeting"), L"Hello");
}

TEST_F(XmlResourceTest, DamagedOrMissingFileHasNoDocument)
{
    struct Case {
        const char* name;
        Entries entries;
    };
    const Case cases[] = {
        {"NotWellFormed", {{"resource.xml", "<resource><string name=\"a\">x</resource>"}}},
        {"Empty", {{"resource.xml", ""}}},
        {"Missing", {{"other.xml", "<resource/>"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Common::XmlResource resource(ArchiveOf(MakeArchive(c.entries, Tool::Zip)), "resource.xml");
        EXPECT_FALSE(resource.HasDocument());
        // The first case does contain a string named "a" ahead of the damage, yet nothing from a
        // file that failed to load may be found.
        EXPECT_EQ(resource.Lookup("a"), nullptr);
    }
    Common::XmlResource withoutArchive(nullptr, "resource.xml");
    EXPECT_FALSE(withoutArchive.HasDocument());
}

TEST_F(XmlResourceTest, StringResourceOfTheProcessArchive)
{
    Common::SetResourceArchive(ArchiveOf(MakeArchive({{"resource.xml", kRootResource}}, Tool::ZipStored)));
    EXPECT_EQ(Common::GetStringResource("greeting"), L"Hello");
    EXPECT_STREQ(Common::GetXmlResourceString("greeting"), L"Hello");

    // The search for a missing name passes the split element and reports that, so the check at the
    // end looks only for "false" and not for an empty list.
    testsupport::AssertionCapture capture;
    try {
        Common::GetStringResource("msvcr-name-missing");
        ADD_FAILURE() << "no error thrown";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 25u);
        // The error carries the requested name, so a reader of the message can see which string
        // was wanted.
        EXPECT_STREQ(error.GetNarrowField("token"), "msvcr-name-missing");
        const std::wstring text = Common::Error::FormatText(error);
        EXPECT_NE(text.find(L"The string resource is not found."), std::wstring::npos) << text;
        EXPECT_NE(text.find(L"\n| token: msvcr-name-missing"), std::wstring::npos) << text;
        EXPECT_NE(text.find(L"| function: Common::GetStringResource"), std::wstring::npos) << text;
    }
    // The error is the whole answer: no report of a failed "false" comes with it.
    EXPECT_FALSE(capture.Reported("false")) << ::testing::PrintToString(capture.Expressions());
}

TEST_F(XmlResourceTest, WithoutAnArchiveEveryLookupFailsClearly)
{
    Common::SetResourceArchive(nullptr);
    testsupport::AssertionCapture capture;
    // A resource without a document is dropped, not kept, so each call here tries again and
    // reports again. That is what lets an archive set later take effect.
    EXPECT_EQ(Common::GetXmlResource(), nullptr);
    EXPECT_TRUE(capture.Reported("ResourceLoader"));
    EXPECT_EQ(Common::GetXmlResourceString("greeting"), nullptr);
    try {
        Common::GetStringResource("greeting");
        ADD_FAILURE() << "no error thrown";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 25u);
        EXPECT_STREQ(error.GetNarrowField("token"), "greeting");
    }
    // Once an archive is there, the next use finds it.
    Common::SetResourceArchive(ArchiveOf(MakeArchive({{"resource.xml", kRootResource}}, Tool::Python)));
    EXPECT_EQ(Common::GetStringResource("greeting"), L"Hello");
}

TEST_F(XmlResourceTest, DamagedArchiveMemberIsNotADocument)
{
    // The member is stored uncompressed so that its text can be found in the archive bytes.
    std::string bytes = MakeArchive({{"resource.xml", kRootResource}}, Tool::ZipStored);
    // Change one byte of the stored text: the CRC no longer matches.
    const std::size_t at = bytes.find("Hello");
    ASSERT_NE(at, std::string::npos);
    // "Jello" would still be well-formed XML, so the refusal has to come from reading the archive
    // and not from the parser.
    bytes[at] = 'J';
    Common::XmlResource resource(ArchiveOf(bytes), "resource.xml");
    EXPECT_FALSE(resource.HasDocument());
}

}  // namespace

#endif
