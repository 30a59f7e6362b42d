/*
 * Builds small packets as trees of nodes, writes them out as text XML or binary XML with encoders
 * of its own, and opens them with the reader under test. The tests then check both what a read
 * returns and where it leaves the reader: its next child, its version and its open element. Value
 * tests share one table-driven check, while the tests of order and versions run once for each form
 * of the packet. Assertion reports go into a global list through a callback that the fixture
 * installs, so a test can demand a report or demand that there was none. Failure tests also check
 * that the destination kept its earlier value.
 */
#include "xml/packet_deserializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/guid.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "xml/xml_document.h"
#include "testsupport/debug_output.h"
#include "testsupport/environment.h"
#include "testsupport/machine_fixture.h"

namespace {

using Serialization::Tag;

// ---------------------------------------------------------------------------
// Packets built by the test: one tree, written as text XML or as binary XML
// (version 1) by encoders of its own.

struct Node {
    // Written without escaping in both forms, so it has to be a valid XML name as it stands.
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;  // UTF-8 values
    std::string text;                                             // UTF-8, the first text fragment
    // Written after the text. Text between or after the children cannot be expressed: the text
    // form puts nothing there and the binary form an empty fragment.
    std::vector<Node> children;
};

Node Leaf(std::string name, std::string text)
{
    return Node{std::move(name), {}, std::move(text), {}};
}

Node Element(std::string name, std::vector<Node> children)
{
    return Node{std::move(name), {}, "", std::move(children)};
}

// Takes the node by value, so the caller's tree stays as it was. The version is a string so that
// tests can also write a negative number, one beyond 64 bits or a word. An attribute of that name
// already present is not replaced.
Node WithVersion(Node node, std::string version)
{
    node.attributes.emplace_back("version", std::move(version));
    return node;
}

// Covers both element text and attribute values, which AppendXml puts in double quotes. The bytes
// of a multi-byte UTF-8 character are all 0x80 or above, so none is mistaken for one of the three
// characters. Since the ampersand is escaped, a character reference cannot be passed through here;
// a test that needs one writes its XML by hand.
std::string Escape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out.push_back(c);
    }
    return out;
}

// Puts the node's text ahead of its children and adds no white space between elements, so the text
// given to the node is the first fragment the reader finds. An indented layout would add fragments
// of its own.
void AppendXml(const Node& node, std::string& out)
{
    out += "<" + node.name;
    for (const auto& [name, value] : node.attributes)
        out += " " + name + "=\"" + Escape(value) + "\"";
    out += ">" + Escape(node.text);
    for (const Node& child : node.children)
        AppendXml(child, out);
    out += "</" + node.name + ">";
}

std::string ToXml(const Node& root)
{
    // The byte order mark comes first, then the declaration. The last hex escape ends at the angle
    // bracket because that is no hex digit; a letter from a to f in its place would be taken into
    // the escape.
    std::string out = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
    AppendXml(root, out);
    return out + "\r\n";
}

// Writes a tree as a six-byte header and then the nodes, parent before child. For a root R with
// one child a holding "1", the bytes after the header are 00 01 'R' 00 02 00 for the root, 01 01
// 'a' 00 01 01 '1' for the child, and a closing 00 for the empty text behind it.
class BxmlWriter {
public:
    // Clears the name table along with the output, because name indexes count from 0 in each
    // document. One writer can therefore write several trees.
    std::string Write(const Node& root)
    {
        // The length is given, so exactly the four letters and the two bytes after them are taken.
        // DamagedPacketsFailTheFirstRead changes the byte at index 4 to get the binary version
        // error.
        out_ = std::string("BXML\x01\x01", 6);
        names_.clear();
        WriteNode(root);
        return out_;
    }

private:
    // Seven bits to a byte, lowest bits first, with the high bit set on every byte but the last.
    // 300 is 0x12C: its low seven bits 0x2C become 0xAC, and the remaining 2 becomes 0x02. A zero
    // still takes one byte.
    void Number(uint32_t value)
    {
        while (value >= 0x80) {
            out_.push_back(static_cast<char>(0x80 | (value & 0x7F)));
            value >>= 7;
        }
        out_.push_back(static_cast<char>(value));
    }
    // The length counts bytes, not characters, and no terminator follows. An empty string is a
    // single zero byte.
    void String(const std::string& bytes)
    {
        Number(static_cast<uint32_t>(bytes.size()));
        out_ += bytes;
    }
    // A name seen before is written as its index alone. A new one gets the next free index, which
    // equals the number of names so far, and its text follows; that equality is what tells the two
    // cases apart. Element and attribute names share the table.
    void Name(const std::string& name)
    {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == name) {
                Number(static_cast<uint32_t>(i));
                return;
            }
        }
        Number(static_cast<uint32_t>(names_.size()));
        names_.push_back(name);
        String(name);
    }
    void WriteNode(const Node& node)
    {
        Name(node.name);
        // The attribute count is one plain byte, unlike the other counts, so a node for the binary
        // form can have at most 255 attributes.
        out_.push_back(static_cast<char>(node.attributes.size()));
        for (const auto& [name, value] : node.attributes) {
            Name(name);
            String(value);
        }
        // Counts text fragments, not children: the node's own text and one fragment behind each
        // child. Two children give 3.
        Number(static_cast<uint32_t>(node.children.size() + 1));
        String(node.text);
        for (const Node& child : node.children) {
            WriteNode(child);
            // The empty fragment after the child keeps the number of fragments equal to the count
            // written above. Without it the next child's bytes would stand where a text is due.
            String("");
        }
    }

    std::string out_;
    // The position of a name is its index in the document, so entries are only added at the end
    // while a tree is written.
    std::vector<std::string> names_;
};

std::string ToBxml(const Node& root)
{
    return BxmlWriter().Write(root);
}

enum class Form { Text, Binary };

std::string Render(const Node& root, Form form)
{
    return form == Form::Text ? ToXml(root) : ToBxml(root);
}

// An encoder of the test's own, so that the reader's decoder is checked against separate code. The
// bytes 00 01 02 form 0x000102, whose six-bit groups 0, 0, 4, 2 give "AAEC"; a last byte FF gives
// groups 63 and 48, hence "/w==".
std::string Base64(const std::vector<uint8_t>& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Declared outside the loop because the code after it needs to know whether 0, 1 or 2 bytes
    // are left.
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(kAlphabet[(v >> shift) & 0x3F]);
    }
    if (bytes.size() - i == 1) {
        // The byte is placed at the top of a 24-bit group, so the shift by 18 leaves at most six
        // bits and needs no mask. One byte fills two symbols, and two padding signs complete the
        // four.
        const uint32_t v = bytes[i] << 16;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 0x3F], '=', '='};
    } else if (bytes.size() - i == 2) {
        const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 0x3F], kAlphabet[(v >> 6) & 0x3F], '='};
    }
    return out;
}

// Serialize hands over an array that the caller has to free with delete[]; the bytes are copied
// into the vector before that.
std::vector<uint8_t> Serialized(const Common::Error& error)
{
    uint32_t length = 0;
    uint8_t* block = Common::Error::Serialize(error, length);
    std::vector<uint8_t> bytes(block, block + length);
    delete[] block;
    return bytes;
}

// A temporary string will do as the argument: the reader takes in the buffer through an input file
// that lives only during its construction. Damaged bytes do not throw here, they make the first
// read fail. The initial version is 0.
std::unique_ptr<Serialization::Deserializer> Open(const std::string& bytes)
{
    return Serialization::CreateXmlPacketDeserializer(bytes.data(), bytes.size());
}

// An error without a record, or a record without a function, gives an empty string, so that a
// comparison in a test fails instead of reading through a null pointer.
std::string FunctionOf(const Common::Error& error)
{
    const char* function = error.GetRecord() == nullptr ? nullptr : error.GetRecord()->function;
    return function == nullptr ? std::string() : function;
}

// Runs `action`, which must throw a Common::Error, and returns it.
Common::Error Thrown(const std::function<void()>& action)
{
    // Only the project's error type is caught. Another exception passes through and fails the test
    // by itself.
    try {
        action();
    } catch (const Common::Error& error) {
        return error;
    }
    // Marks the test as failed without ending it. The caller goes on with the empty error returned
    // below, so its own checks of code and text will usually fail as well.
    ADD_FAILURE() << "no error was thrown";
    return Common::Error();
}

// With the any-order flag a lookup tries the next child first and then searches the siblings by
// name. Tests that need strict order build their tags with kSequential instead.
const Tag kAnyA("a", Tag::kAnyOrder);
const Tag kAnyB("b", Tag::kAnyOrder);
const Tag kAnyC("c", Tag::kAnyOrder);
const Tag kValue("v", Tag::kAnyOrder);

// ---------------------------------------------------------------------------
// Every test runs on its own machine (the default log channel writes to the
// machine's debug output) and records the assertion reports instead of
// printing them.

std::vector<std::string> g_assertions;

// The callback is a plain function without a context argument, which is why the reports go into a
// global.
void RecordAssertion(int, int, int, const char* text)
{
    g_assertions.emplace_back(text);
}

// Redirects assertion reports for the length of one test and puts the default handling back
// afterwards, so that tests outside the fixture are not affected.
class PacketTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        testsupport::SetEnvironment("VARONEL_SAFE_ASSERT", "event");
        Common::Detail::ResetSafeAssertSettings();
        Common::SetSafeAssertEventCallback(RecordAssertion);
        // The list is global and outlives a test. A report left by an earlier test could otherwise
        // satisfy Asserted, or break a check that the list is empty.
        g_assertions.clear();
    }
    // Mirrors SetUp: the trace callback returns, the variable is removed, and the settings are
    // reset once the variable has changed, in the same order as before.
    void TearDown() override
    {
        Common::SetSafeAssertEventCallback(Common::TraceText);
        testsupport::SetEnvironment("VARONEL_SAFE_ASSERT", nullptr);
        Common::Detail::ResetSafeAssertSettings();
    }

    // The report has to begin with the expression, and the comma has to follow it directly.
    // Without the comma, an expression such as CurrentTag would also match a longer one that
    // starts the same way.
    static bool Asserted(const std::string& expression)
    {
        for (const std::string& report : g_assertions) {
            if (report.find("Assertion failed: " + expression + ",") == 0)
                return true;
        }
        return false;
    }

    std::string DebugOutput() const { return debugOutput_.Text(); }

    // As a member of the derived fixture it is constructed after the machine fixture and destroyed
    // before it.
    testsupport::DebugOutputCapture debugOutput_;
};

// A packet with one element "v" holding `text`.
std::string ValuePacket(const std::string& text)
{
    return ToXml(Element("R", {Leaf("v", text)}));
}

// One row of a table for CheckValueCases. The type of the result selects the Read overload that is
// tested.
template <class T>
struct ValueCase {
    const char* name;
    std::string text;         // UTF-8 text of the element
    std::optional<T> result;  // nullopt: the read must fail
};

// Reads each case's element as T: the value, or the out-of-range error with
// the destination left as it was.
template <class T>
void CheckValueCases(const std::vector<ValueCase<T>>& cases, Common::MessageKey failureText)
{
    for (const ValueCase<T>& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh packet for each case, since a read uses up the only child whether it succeeds or
        // not.
        auto packet = Open(ValuePacket(c.text));
        T value{};
        if (c.result) {
            packet->Read(kValue, value);
            EXPECT_EQ(value, *c.result);
            continue;
        }
        const T before = value;
        // The lookup of "v" succeeds in these cases, so the error comes from the conversion and
        // has to carry the no-data code rather than the inconsistent-meta one.
        const Common::Error error = Thrown([&] { packet->Read(kValue, value); });
        EXPECT_EQ(error.GetCode(), Serialization::kSerializerNoData);
        EXPECT_EQ(error.GetDescription(), Common::GetMessageText(failureText));
        EXPECT_STREQ(error.GetNarrowField("tag"), "v");
        // The location has to name the typed read, not the helper that parses the text or the one
        // that builds the error.
        EXPECT_EQ(FunctionOf(error), "Serialization::XMLPacketDeserializer::Read");
        // Holds because the parsers assign the destination only after the range check, and the
        // narrow string is built in a local before it is moved out.
        EXPECT_EQ(value, before);
    }
}

// ---------------------------------------------------------------------------
// Numbers

TEST_F(PacketTest, UnsignedNumbersAreRangeChecked)
{
    // For a narrow type the digits are first gathered in 64 bits and then compared with the type's
    // maximum, so 256 is refused instead of wrapping to 0. The sign of "-0" is dropped because the
    // magnitude is zero. In the last case, taking the low byte of the second character would give
    // 11 instead of 1.
    CheckValueCases<uint8_t>(
        {
            {"Zero", "0", 0},
            {"Largest", "255", 255},
            {"OneBeyond", "256", std::nullopt},
            {"Negative", "-1", std::nullopt},
            {"NegativeZero", "-0", 0},
            {"PlusSign", "+7", 7},
            {"StopsAtNonDigit", "17abc", 17},
            {"NoDigits", "abc", 0},
            {"Empty", "", 0},
            // The low byte of U+0131 is the digit one: it must not count as one.
            {"WideCharacterIsNoDigit", "1\xC4\xB1", 1},
        },
        Msg::kPacketNumberOutOfRange);
    CheckValueCases<uint16_t>({{"Largest", "65535", 65535}, {"OneBeyond", "65536", std::nullopt}},
                              Msg::kPacketNumberOutOfRange);
    CheckValueCases<uint32_t>(
        {{"Largest", "4294967295", 4294967295u}, {"OneBeyond", "4294967296", std::nullopt}},
        Msg::kPacketNumberOutOfRange);
    // Here the digit loop itself has to refuse, because no 64-bit magnitude exceeds the type.
    // Before the last digit the magnitude is 1844674407370955161. With a final 5 the bound (max -
    // 5) / 10 is that same number and the digit is taken; with a final 6 the bound is one lower
    // and the parse fails.
    CheckValueCases<uint64_t>(
        {
            {"Largest", "18446744073709551615", std::numeric_limits<uint64_t>::max()},
            {"OneBeyond", "18446744073709551616", std::nullopt},
            {"FarBeyond", "99999999999999999999999", std::nullopt},
            {"Negative", "-5", std::nullopt},
        },
        Msg::kPacketNumberOutOfRange);
}

// The limit is one higher for negative numbers. For int16_t, "-32768" has magnitude 32768, which
// equals 32767 + 1 and passes, while the same magnitude without the sign is refused.
TEST_F(PacketTest, SignedNumbersAreRangeChecked)
{
    CheckValueCases<int16_t>(
        {
            {"Smallest", "-32768", -32768},
            {"Largest", "32767", 32767},
            {"AboveLargest", "32768", std::nullopt},
            {"BelowSmallest", "-32769", std::nullopt},
        },
        Msg::kPacketNumberOutOfRange);
    CheckValueCases<int32_t>(
        {
            {"Smallest", "-2147483648", std::numeric_limits<int32_t>::min()},
            {"AboveLargest", "2147483648", std::nullopt},
            {"NoDigits", "-", 0},
        },
        Msg::kPacketNumberOutOfRange);
    // The magnitudes just beyond the range still fit 64 unsigned bits, so the digit loop accepts
    // them and the signed limit has to turn them away.
    CheckValueCases<int64_t>(
        {
            {"Smallest", "-9223372036854775808", std::numeric_limits<int64_t>::min()},
            {"Largest", "9223372036854775807", std::numeric_limits<int64_t>::max()},
            {"AboveLargest", "9223372036854775808", std::nullopt},
            {"BelowSmallest", "-9223372036854775809", std::nullopt},
        },
        Msg::kPacketNumberOutOfRange);
}

// The text is read as an unsigned 64-bit number and compared with zero. The word "true" has no
// digits and so gives 0, which is false; "-1" is an error, not true.
TEST_F(PacketTest, BoolIsANumberOtherThanZero)
{
    CheckValueCases<bool>(
        {
            {"Zero", "0", false},
            {"One", "1", true},
            {"Two", "2", true},
            {"WordReadsAsNoNumber", "true", false},
            {"Negative", "-1", std::nullopt},
            {"Beyond64Bits", "18446744073709551616", std::nullopt},
        },
        Msg::kPacketNumberOutOfRange);
}

TEST_F(PacketTest, DoublesReadLikeTheCLibrary)
{
    // The expected values have exact binary representations, so plain equality is enough. The plus
    // sign is a case of its own because from_chars does not accept one and the parser has to step
    // over it.
    CheckValueCases<double>(
        {
            {"Fraction", "3.25", 3.25},
            {"Exponent", "-1.5e3", -1500.0},
            {"PlusSign", "+2.5", 2.5},
            {"StopsAtNonDigit", "12abc", 12.0},
            {"NoNumber", "abc", 0.0},
            {"Overflow", "1e999", std::nullopt},
            {"NegativeOverflow", "-1e999", std::nullopt},
        },
        Msg::kPacketNumberOutOfRange);
}

// ---------------------------------------------------------------------------
// Texts, GUIDs, bytes

TEST_F(PacketTest, WideStringIsTheTextAsItStands)
{
    // German sharp s and umlaut, the euro sign and U+1F600, which is a
    // surrogate pair in the tree.
    auto packet = Open(ValuePacket("Gr\xC3\xBC\xC3\x9F" "e & \xE2\x82\xAC \xF0\x9F\x98\x80"));
    std::wstring value;
    packet->Read(kValue, value);
    // U+1F600 minus 0x10000 is 0xF600. Its upper ten bits 0x3D give 0xD83D and its lower ten 0x200
    // give 0xDE00. The ampersand was escaped in the packet and has to come back as one character.
    const std::wstring expected = {L'G', L'r', 0xFC, 0xDF, L'e', L' ', L'&', L' ', 0x20AC, L' ', 0xD83D, 0xDE00};
    EXPECT_EQ(value, expected);
}

TEST_F(PacketTest, OnlyTheFirstTextFragmentIsTheValue)
{
    // The element holds "head" followed by a child with a text of its own, which must not be
    // joined to the parent's.
    Node v = Leaf("v", "head");
    v.children.push_back(Leaf("x", "inner"));
    auto packet = Open(ToXml(Element("R", {v})));
    std::wstring value;
    packet->Read(kValue, value);
    EXPECT_EQ(value, L"head");
}

// The é of the second case is two bytes in the packet, one unit in the tree (U+00E9) and one byte
// 0xE9 in the result. The euro sign is U+20AC; keeping only its low byte would give 0xAC, another
// character, so it is refused.
TEST_F(PacketTest, NarrowStringKeepsOneBytePerUnit)
{
    CheckValueCases<std::string>(
        {
            {"Ascii", "abc", std::string("abc")},
            {"Latin1", "caf\xC3\xA9", std::string("caf\xE9")},
            {"Empty", "", std::string()},
            {"EuroSignHasNoByte", "\xE2\x82\xAC", std::nullopt},
        },
        Msg::kPacketTextNotNarrow);
}

TEST_F(PacketTest, GuidNeedsTheExactTextForm)
{
    GUID expected{};
    ASSERT_TRUE(Common::GuidFromString(expected, "01234567-89AB-CDEF-0123-456789ABCDEF"));
    struct Case {
        const char* name;
        const char* text;
        bool ok;
    };
    // The last case begins with 36 good characters, then a NUL and an x. The GUID parser takes a
    // NUL-terminated string and would see only the good part, so the read has to look for the NUL
    // first.
    const Case cases[] = {
        {"UpperCase", "01234567-89AB-CDEF-0123-456789ABCDEF", true},
        {"LowerCase", "01234567-89ab-cdef-0123-456789abcdef", true},
        {"Braces", "{01234567-89AB-CDEF-0123-456789ABCDEF}", false},
        {"Short", "01234567-89AB-CDEF-0123-456789ABCDE", false},
        {"Empty", "", false},
        {"NulInside", "01234567-89AB-CDEF-0123-456789ABCDEF&#0;x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written by hand so that the reference stays a reference.
        const std::string xml = std::string("<R><v>") + c.text + "</v></R>";
        auto packet = Open(xml);
        GUID value{};
        // A marker that shows whether a failed read touched the destination; a successful read
        // overwrites it.
        value.Data1 = 0x5A5A5A5A;
        if (c.ok) {
            packet->Read(kValue, value);
            // Comparing raw memory is sound because a GUID is 16 bytes without padding.
            EXPECT_EQ(std::memcmp(&value, &expected, sizeof(GUID)), 0);
            continue;
        }
        const Common::Error error = Thrown([&] { packet->Read(kValue, value); });
        EXPECT_EQ(error.GetCode(), Serialization::kSerializerNoData);
        EXPECT_EQ(error.GetDescription(), Common::GetMessageText(Msg::kPacketBadGuid));
        EXPECT_EQ(value.Data1, 0x5A5A5A5Au);
    }
}

TEST_F(PacketTest, BytesComeFromBase64)
{
    std::vector<uint8_t> many(300);
    // Multiplying by 7, which has no factor in common with 256, makes the first 256 entries take
    // every byte value once. 300 is a multiple of 3, so this text needs no padding.
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<uint8_t>(i * 7 + 3);
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::vector<uint8_t>> bytes;
    };
    // White space between symbols is skipped, even inside the padding. The empty text is a valid
    // value of no bytes, whereas incomplete groups and foreign symbols are errors.
    const Case cases[] = {
        {"FourBytes", "AAEC/w==", std::vector<uint8_t>{0, 1, 2, 255}},
        {"WhiteSpaceInside", "AA EC\n/w=\t=", std::vector<uint8_t>{0, 1, 2, 255}},
        {"Empty", "", std::vector<uint8_t>{}},
        {"Long", Base64(many), many},
        {"MissingPadding", "AAE", std::nullopt},
        {"OutsideAlphabet", "AA*C", std::nullopt},
        {"PaddingAfterOneSymbol", "A===", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto packet = Open(ValuePacket(c.text));
            // Starts non-empty, so that the empty case shows the old content replaced and the
            // failing cases show it kept.
            std::vector<uint8_t> value{9, 9};
            if (c.bytes) {
                packet->Read(kValue, value);
                EXPECT_EQ(value, *c.bytes);
            } else {
                const Common::Error error = Thrown([&] { packet->Read(kValue, value); });
                EXPECT_EQ(error.GetCode(), Serialization::kSerializerNoData);
                // This message is a fixed literal in the reader, not a text looked up in the
                // message catalogue like the others.
                EXPECT_EQ(error.GetDescription(), L"SERIALIZER_ERROR_NO_DATA");
                EXPECT_EQ(value, (std::vector<uint8_t>{9, 9}));
            }
        }
        {
            auto packet = Open(ValuePacket(c.text));
            // The overload with a shared block gets the same cases with a packet of its own. For
            // no bytes it has to drop this block and set the size to 0; on failure both stay as
            // they are.
            std::shared_ptr<uint8_t[]> block(new uint8_t[1]{42});
            std::size_t size = 1;
            if (c.bytes) {
                packet->Read(kValue, block, size);
                // Fatal on a mismatch, because the comparison below reads as many bytes from the
                // block as the size says.
                ASSERT_EQ(size, c.bytes->size());
                if (size == 0)
                    EXPECT_EQ(block, nullptr);
                else
                    EXPECT_EQ(std::vector<uint8_t>(block.get(), block.get() + size), *c.bytes);
            } else {
                EXPECT_EQ(Thrown([&] { packet->Read(kValue, block, size); }).GetCode(),
                          Serialization::kSerializerNoData);
                EXPECT_EQ(size, 1u);
                EXPECT_EQ(block[0], 42);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Serialized errors

Common::Error SampleError()
{
    static constexpr Common::FieldType kTypes[] = {Common::FieldType::Narrow, Common::FieldType::Number};
    static constexpr Common::FieldSet kFields{"product,attempt,$module", kTypes, 2};
    // The values follow the types in order: narrow text for product, a number for attempt. The
    // $module entry has no type and takes no value here.
    Common::Error error = Common::MakeError(COMMON_LOCATION, 0x2E0011, L"Cannot install the agent.", kFields,
                                            "{1234}", 3);
    // The cause makes a chain of two records, which lets the damage tests cut inside the second
    // one while the first stays whole.
    error.SetCause(Common::Error(COMMON_LOCATION, 1603, L"Fatal error during installation."));
    return error;
}

TEST_F(PacketTest, ErrorRoundTripsThroughItsSerialisedForm)
{
    const Common::Error original = SampleError();
    auto packet = Open(ValuePacket(Base64(Serialized(original))));
    Common::Error value;
    packet->Read(kValue, value);
    // The formatted text is compared first, then single fields through the typed getters, so that
    // a number that came back as text would be noticed.
    EXPECT_EQ(Common::Error::FormatText(value), Common::Error::FormatText(original));
    EXPECT_EQ(value.GetCode(), 0x2E0011u);
    EXPECT_STREQ(value.GetNarrowField("product"), "{1234}");
    EXPECT_EQ(value.GetNumberField("attempt"), 3u);
    EXPECT_EQ(value.GetCause().GetCode(), 1603u);
    EXPECT_TRUE(value.GetCause().GetCause().IsEmpty());
}

// The version byte alone is a whole stream with 0 records, and the empty error has a chain length
// of 0, so the two counts agree and the read succeeds. The destination starts with an error in it
// to show that it is really replaced.
TEST_F(PacketTest, TheEmptyErrorReadsAsSuccess)
{
    auto packet = Open(ValuePacket(Base64({0x01})));
    Common::Error value = SampleError();
    packet->Read(kValue, value);
    EXPECT_TRUE(value.IsEmpty());
}

TEST_F(PacketTest, DamagedSerializedErrorsNeverReadAsSuccess)
{
    const std::vector<uint8_t> whole = Serialized(SampleError());
    const std::vector<uint8_t> head = Serialized(Common::Error(COMMON_LOCATION, 0x77, L"head"));
    std::vector<uint8_t> badUtf8 = head;
    // The message starts at offset 13: one version byte, four bytes of code and eight of location
    // come before it. The range 13 to 17 thus covers the four letters of "head", and the first of
    // them is overwritten with 0xFF, a byte that UTF-8 never uses.
    const auto text = std::search(badUtf8.begin(), badUtf8.end(), head.begin() + 13, head.begin() + 17);
    ASSERT_NE(text, badUtf8.end());
    *text = 0xFF;
    std::vector<uint8_t> trailing = whole;
    trailing.insert(trailing.end(), {1, 2, 3});
    std::vector<uint8_t> version2 = whole;
    version2[0] = 0x02;
    std::vector<uint8_t> zeroCode = whole;
    // Twelve zero bytes are just enough for the code and location of another record, so the length
    // check passes and the zero code has to be what refuses it.
    zeroCode.insert(zeroCode.end(), 12, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Most of these break the structure: three trailing bytes, for example, are fewer than the 12
    // a record starts with. The bad UTF-8 case does not, since the scan only looks for the closing
    // NUL; it is caught because the decoded chain is shorter than the record count.
    const Case cases[] = {
        {"NoBytes", {}},
        {"OtherVersion", version2},
        {"CutInSecondRecord", std::vector<uint8_t>(whole.begin(), whole.end() - 5)},
        {"CutInFirstRecord", std::vector<uint8_t>(whole.begin(), whole.begin() + 10)},
        {"BytesAfterTheLastRecord", trailing},
        {"RecordWithCodeZero", zeroCode},
        {"MessageNotUtf8", badUtf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto packet = Open(ValuePacket(Base64(c.bytes)));
        // Starts as a real error, so the code checked at the end shows that the failed read
        // neither cleared nor replaced it.
        Common::Error value = SampleError();
        const Common::Error error = Thrown([&] { packet->Read(kValue, value); });
        EXPECT_EQ(error.GetCode(), Serialization::kSerializerNoData);
        EXPECT_EQ(error.GetDescription(), Common::GetMessageText(Msg::kPacketBadSerializedError));
        EXPECT_EQ(value.GetCode(), 0x2E0011u);
    }
}

// ---------------------------------------------------------------------------
// Element order and versions, over both forms of the packet

class PacketFormTest : public PacketTest, public ::testing::WithParamInterface<Form> {};

TEST_P(PacketFormTest, AnyOrderTagsFindTheirSiblings)
{
    auto packet = Open(Render(Element("R", {Leaf("a", "1"), Leaf("b", "2"), Leaf("c", "3")}), GetParam()));
    uint32_t c = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    // Slot 0 holds "a", so "c" is found by name, and the cursor moves to slot 1. The next two
    // reads meet "b" and "c" in their slots and also go by name, which leaves the cursor at 3 with
    // no child left.
    packet->Read(kAnyC, c);
    packet->Read(kAnyA, a);
    packet->Read(kAnyB, b);
    EXPECT_EQ(std::vector<uint32_t>({a, b, c}), std::vector<uint32_t>({1, 2, 3}));
    // Every lookup moved the cursor by one: the children are used up.
    const Common::Error error = Thrown([&] { packet->Read(kAnyA, a); });
    EXPECT_EQ(error.GetCode(), Serialization::kSerializerInconsistentMeta);
    EXPECT_EQ(FunctionOf(error), "Serialization::XMLPacketDeserializer::Child");
}

TEST_P(PacketFormTest, SequentialTagsReadStrictlyInOrder)
{
    const std::string bytes = Render(Element("R", {Leaf("a", "1"), Leaf("b", "2")}), GetParam());
    {
        auto packet = Open(bytes);
        uint32_t a = 0;
        uint32_t b = 0;
        packet->Read(Tag("a", Tag::kSequential), a);
        packet->Read(Tag("b", Tag::kSequential), b);
        EXPECT_EQ(a, 1u);
        EXPECT_EQ(b, 2u);
    }
    {
        auto packet = Open(bytes);
        uint32_t b = 0;
        // Slot 0 holds "a". A sequential tag does not fall back to the search by name, although
        // "b" is the next sibling.
        const Common::Error error = Thrown([&] { packet->Read(Tag("b", Tag::kSequential), b); });
        EXPECT_EQ(error.GetCode(), Serialization::kSerializerInconsistentMeta);
        EXPECT_EQ(error.GetDescription(), Common::GetMessageText(Msg::kPacketMetaInfoInconsistent));
        EXPECT_STREQ(error.GetNarrowField("tag"), "b");
        // The failed lookup entered nothing: nothing is left, nothing reported.
        EXPECT_TRUE(g_assertions.empty());
    }
}

TEST_P(PacketFormTest, VersionsAreInheritedUnlessSet)
{
    Node object = WithVersion(Element("obj", {Leaf("plain", "1"), WithVersion(Leaf("zero", "2"), "0"),
                                               WithVersion(Leaf("word", "3"), "abc"),
                                               WithVersion(Leaf("own", "4"), "7")}),
                              "3");
    const std::string bytes = Render(Element("R", {object, Leaf("after", "5")}), GetParam());
    // Constructed directly because the factory starts with version 0, and a different number is
    // needed to recognise the root's version.
    Serialization::XMLPacketDeserializer packet(bytes.data(), bytes.size(), 42);
    EXPECT_EQ(packet.GetSubjectVersion(), 42u);
    packet.StartReadMetaInfo(Tag("obj", Tag::kAnyOrder));
    EXPECT_EQ(packet.GetSubjectVersion(), 3u);
    struct Case {
        const char* element;
        uint64_t version;
    };
    // A missing version, a zero and a word without digits all come out as 0, which means the
    // parent's version is taken over. Only "own" brings a number of its own.
    for (const Case& c : {Case{"plain", 3}, Case{"zero", 3}, Case{"word", 3}, Case{"own", 7}}) {
        SCOPED_TRACE(c.element);
        const Tag tag(c.element, Tag::kSequential);
        packet.StartReadMetaInfo(tag);
        EXPECT_EQ(packet.GetSubjectVersion(), c.version);
        packet.FinishReadMetaInfo(tag);
        // Leaving the child has to drop exactly the version that entering it pushed, even when
        // that was a copy of the parent's.
        EXPECT_EQ(packet.GetSubjectVersion(), 3u);
    }
    packet.FinishReadMetaInfo(Tag("obj", Tag::kAnyOrder));
    EXPECT_EQ(packet.GetSubjectVersion(), 42u);
    uint16_t after = 0;
    packet.Read(Tag("after", Tag::kSequential), after);
    EXPECT_EQ(after, 5u);
}

TEST_P(PacketFormTest, AVersionOutOfRangeIsRefused)
{
    for (const char* version : {"-1", "18446744073709551616"}) {
        SCOPED_TRACE(version);
        const std::string bytes =
            Render(Element("R", {WithVersion(Leaf("obj", "1"), version), Leaf("next", "2")}), GetParam());
        Serialization::XMLPacketDeserializer packet(bytes.data(), bytes.size(), 9);
        uint32_t value = 0;
        // The element is found, but its version is refused before anything is pushed, and the
        // reader goes back to the parent.
        const Common::Error error = Thrown([&] { packet.Read(Tag("obj", Tag::kSequential), value); });
        EXPECT_EQ(error.GetCode(), Serialization::kSerializerInconsistentMeta);
        EXPECT_EQ(error.GetDescription(), Common::GetMessageText(Msg::kPacketNumberOutOfRange));
        // The reader stayed with the root.
        EXPECT_EQ(packet.GetSubjectVersion(), 9u);
        // The lookup had already moved the cursor past "obj", so the sequential read finds "next"
        // in the following slot.
        packet.Read(Tag("next", Tag::kSequential), value);
        EXPECT_EQ(value, 2u);
    }
}

// The two shapes that the custom actions send.
TEST_P(PacketFormTest, ReadsASerializedError)
{
    const Common::Error original = SampleError();
    // The root is opened by the constructor without a look at its name, so a packet may call it
    // anything.
    auto packet =
        Open(Render(Element("AnyRoot", {Leaf("SerializedObject", Base64(Serialized(original)))}), GetParam()));
    Common::Error error;
    packet->Read(Tag("SerializedObject", Tag::kAnyOrder), error);
    EXPECT_EQ(Common::Error::FormatText(error), Common::Error::FormatText(original));
}

// Each scope is created only after its element was entered, since a failed entry must not be
// followed by a leave. On return the scopes end in reverse order, the vector before the object,
// which is the order that FinishReadMetaInfo demands.
std::vector<std::wstring> ReadTextList(Serialization::Deserializer& packet)
{
    const Tag object("SerializedObject", Tag::kAnyOrder);
    const Tag vector("vector", Tag::kAnyOrder);
    const Tag item("item", Tag::kSequential);
    std::vector<std::wstring> items;
    packet.StartReadMetaInfo(object);
    Serialization::ChildScope objectScope(packet, object);
    packet.StartReadMetaInfo(vector);
    Serialization::ChildScope vectorScope(packet, vector);
    // NextTag only looks ahead, so the read in the body has to use up the child. After the last
    // one it returns a tag with an empty name, which ends the loop. The tags' differing order
    // flags do not matter to Equals.
    while (packet.NextTag().Equals(item)) {
        items.emplace_back();
        packet.Read(item, items.back());
    }
    return items;
}

TEST_P(PacketFormTest, ReadsAListOfTexts)
{
    struct Case {
        const char* name;
        std::vector<std::string> items;
    };
    // "None" has a vector element without children, so the loop ends at once. "EmptyItem" makes
    // sure that an item without text still counts as an entry and does not end the list.
    const Case cases[] = {
        {"Three", {"Title", "Retry the step?", "8"}},
        {"None", {}},
        {"EmptyItem", {"", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Node> items;
        for (const std::string& text : c.items)
            items.push_back(Leaf("item", text));
        auto packet = Open(
            Render(Element("RootTag", {Element("SerializedObject", {Element("vector", items)}), Leaf("tail", "1")}),
                   GetParam()));
        const std::vector<std::wstring> read = ReadTextList(*packet);
        ASSERT_EQ(read.size(), c.items.size());
        for (std::size_t i = 0; i < read.size(); ++i)
            EXPECT_EQ(read[i], Common::FromUtf8String(c.items[i]));
        // Both scopes left their elements: the reader is back at the root.
        EXPECT_TRUE(packet->NextTag().Equals(Tag("tail", Tag::kAnyOrder)));
        EXPECT_TRUE(g_assertions.empty());
    }
}

// Runs each parameterised test for both forms. The function supplies the suffix of the test name,
// which has to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Forms, PacketFormTest, ::testing::Values(Form::Text, Form::Binary),
                         [](const auto& info) { return std::string(info.param == Form::Text ? "Text" : "Bxml"); });

// ---------------------------------------------------------------------------
// Entering and leaving

TEST_F(PacketTest, NextTagLooksWithoutMoving)
{
    auto packet = Open(ToXml(Element("R", {Leaf("a", "1"), Leaf("b", "2")})));
    const Tag first = packet->NextTag();
    EXPECT_EQ(first.name, "a");
    EXPECT_EQ(first.sequential, Tag::kAnyOrder);
    EXPECT_EQ(packet->NextTag().name, "a");
    uint8_t value = 0;
    packet->Read(kAnyA, value);
    EXPECT_EQ(packet->NextTag().name, "b");
    packet->Read(kAnyB, value);
    EXPECT_TRUE(packet->NextTag().name.empty());
}

TEST_F(PacketTest, TheEmptyTagReadsTheOpenElement)
{
    auto packet = Open(ToXml(Element("R", {Leaf("a", "17")})));
    // An empty tag is a no-op for entering and leaving, so this does not open anything and the
    // next line enters "a" from the root.
    packet->StartReadMetaInfo(Tag());
    packet->StartReadMetaInfo(kAnyA);
    uint32_t value = 0;
    // Nothing is looked up, and the text of the open element is converted. The read also leaves
    // nothing afterwards, so "a" stays open until it is left by name.
    packet->Read(Tag(), value);
    EXPECT_EQ(value, 17u);
    packet->FinishReadMetaInfo(Tag());
    packet->FinishReadMetaInfo(kAnyA);
    EXPECT_TRUE(g_assertions.empty());
}

// A failed lookup inside an element whose name is the tag's must not leave
// that element: the reader would go on one level too high.
TEST_F(PacketTest, AFailedReadStaysInTheOpenElement)
{
    auto packet = Open(
        ToXml(Element("R", {WithVersion(Element("a", {Leaf("x", "0"), Leaf("b", "1")}), "5"), Leaf("c", "2")})));
    packet->StartReadMetaInfo(kAnyA);
    uint32_t value = 0;
    // The lookup uses up the slot of "x", as every lookup does.
    EXPECT_EQ(Thrown([&] { packet->Read(kAnyA, value); }).GetCode(), Serialization::kSerializerInconsistentMeta);
    // Version 5 belongs to "a", so seeing it proves that the element is still open. Had the failed
    // read left it, the version would be 0.
    EXPECT_EQ(packet->GetSubjectVersion(), 5u);
    packet->Read(kAnyB, value);
    EXPECT_EQ(value, 1u);
    packet->FinishReadMetaInfo(kAnyA);
    packet->Read(kAnyC, value);
    EXPECT_EQ(value, 2u);
    EXPECT_TRUE(g_assertions.empty());
}

TEST_F(PacketTest, AFailedConversionLeavesTheElement)
{
    auto packet = Open(ToXml(Element("R", {Leaf("n", "300"), Leaf("m", "4")})));
    uint8_t value = 0;
    // 300 does not fit uint8_t. The element was already entered when the conversion threw, so the
    // scope inside the read has to leave it during unwinding; otherwise "m" would be looked up
    // among the children of "n".
    EXPECT_EQ(Thrown([&] { packet->Read(Tag("n", Tag::kSequential), value); }).GetCode(),
              Serialization::kSerializerNoData);
    packet->Read(Tag("m", Tag::kSequential), value);
    EXPECT_EQ(value, 4u);
}

TEST_F(PacketTest, LeavingTheWrongElementIsRefused)
{
    auto packet = Open(ToXml(Element("R", {Leaf("a", "1")})));
    packet->StartReadMetaInfo(kAnyA);
    // The names are compared before any state changes, which is why the reader can go on
    // afterwards.
    const Common::Error error = Thrown([&] { packet->FinishReadMetaInfo(kAnyB); });
    EXPECT_EQ(error.GetCode(), Serialization::kSerializerInconsistentMeta);
    EXPECT_EQ(FunctionOf(error), "Serialization::XMLPacketDeserializer::FinishReadMetaInfo");
    EXPECT_TRUE(Asserted("!\"XMLPacketDeserializer: Inconsistent meta.\""));
    // Still inside "a".
    uint32_t value = 0;
    packet->Read(Tag(), value);
    EXPECT_EQ(value, 1u);
}

TEST_F(PacketTest, LeavingTheRootEndsTheReading)
{
    auto packet = Open(ToXml(Element("R", {Leaf("a", "1")})));
    // The root has no parent, so the call fails only after the current element and the cursor are
    // gone. The checks below see that finished state.
    Common::Error error = Thrown([&] { packet->FinishReadMetaInfo(Tag("R", Tag::kAnyOrder)); });
    EXPECT_EQ(error.GetCode(), Serialization::kSerializerInconsistentMeta);
    EXPECT_TRUE(Asserted("CurrentTag"));

    uint32_t value = 0;
    // The same state gives different errors depending on the entry point: a typed read tests the
    // current element first and reports no data, while entering or leaving an element directly
    // reports that there is no meta information.
    error = Thrown([&] { packet->Read(kAnyA, value); });
    EXPECT_EQ(error.GetCode(), Serialization::kSerializerNoData);
    EXPECT_EQ(error.GetDescription(), L"SERIALIZER_ERROR_NO_DATA");

    error = Thrown([&] { packet->StartReadMetaInfo(kAnyA); });
    EXPECT_EQ(error.GetCode(), Serialization::kSerializerNoMetaInfo);
    EXPECT_EQ(error.GetDescription(), Common::GetMessageText(Msg::kPacketMetaInfoNotFound));
    EXPECT_TRUE(Asserted("!\"XMLPacketDeserializer: No meta.\""));

    error = Thrown([&] { packet->FinishReadMetaInfo(kAnyA); });
    EXPECT_EQ(error.GetCode(), Serialization::kSerializerNoMetaInfo);
    EXPECT_TRUE(Asserted("!\"XMLPacketDeserializer: No tags.\""));
    EXPECT_TRUE(packet->NextTag().name.empty());
}

TEST_F(PacketTest, ScopeLeavesItsElement)
{
    auto packet = Open(ToXml(Element("R", {WithVersion(Element("a", {Leaf("b", "1")}), "4"), Leaf("c", "2")})));
    packet->StartReadMetaInfo(kAnyA);
    {
        Serialization::ChildScope scope(*packet, kAnyA);
        EXPECT_EQ(packet->GetSubjectVersion(), 4u);
    }
    // The version pushed for "a" is gone and the factory's initial 0 shows again.
    EXPECT_EQ(packet->GetSubjectVersion(), 0u);
    EXPECT_EQ(packet->NextTag().name, "c");
}

TEST_F(PacketTest, SkippedScopeLeavesNothing)
{
    auto packet = Open(ToXml(Element("R", {WithVersion(Element("a", {Leaf("b", "1")}), "4")})));
    packet->StartReadMetaInfo(kAnyA);
    {
        Serialization::ChildScope scope(*packet, kAnyA);
        // With skip set the destructor does nothing, and leaving the element remains the caller's
        // task.
        scope.SetSkip(true);
    }
    EXPECT_EQ(packet->GetSubjectVersion(), 4u);
    EXPECT_EQ(packet->NextTag().name, "b");
}

TEST_F(PacketTest, ScopeLogsAFailureToLeave)
{
    auto packet = Open(ToXml(Element("R", {Leaf("a", "1")})));
    packet->StartReadMetaInfo(kAnyA);
    // The scope's tag does not match the open element "a", so leaving it fails inside the
    // destructor. An exception that got out of there would end the program, hence the error has to
    // be logged instead.
    EXPECT_NO_THROW({ Serialization::ChildScope scope(*packet, kAnyB); });
    EXPECT_TRUE(Asserted("!\"XMLPacketDeserializer: Inconsistent meta.\""));
    const std::string log = DebugOutput();
    // Written at level 4, the error level, with the whole error text.
    EXPECT_TRUE(std::regex_search(
        log, std::regex("E[0-9A-F]{8}: Cannot leave the packet element 'b': Error 0x9c0002: [^\\n]*\\n"
                        "\\| line: .*\\n\\| file: .*\\n\\| function: "
                        "Serialization::XMLPacketDeserializer::FinishReadMetaInfo\\n\\| tag: b\\n")))
        << log;
}

// ---------------------------------------------------------------------------
// Damaged packets

TEST_F(PacketTest, DamagedPacketsFailTheFirstRead)
{
    const std::string binary = ToBxml(Element("R", {Leaf("a", "1")}));
    std::string badVersion = binary;
    badVersion[4] = '\x03';
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t loadError;  // the cause of the read's error
    };
    // Each row pairs a kind of damage with the load error expected as the cause. The last three
    // bytes of the binary packet are the child's text, a length and "1", and the empty fragment
    // after it, so the cut leaves a child that announces a text and has none.
    const Case cases[] = {
        {"NotXml", "hello", kXmlErrorNotWellFormed},
        {"NoBytes", "", kXmlErrorTruncated},
        {"CutText", "<R><a>1</a>", kXmlErrorTruncated},
        {"ContentAfterRoot", "<R/><S/>", kXmlErrorContentAfterRoot},
        {"BinaryOtherVersion", badVersion, kXmlErrorBinaryVersion},
        {"CutBinary", binary.substr(0, binary.size() - 3), kXmlErrorBinaryMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp clears the list once per test, not per case; a report from the previous case would
        // otherwise satisfy the check below.
        g_assertions.clear();
        auto packet = Open(c.bytes);
        // The report is made while the packet is opened. Opening does not throw, and the load
        // error is kept until a read can attach it as its cause.
        EXPECT_TRUE(Asserted("result && \"Cannot read xml document from string.\""));
        uint32_t value = 7;
        const Common::Error error = Thrown([&] { packet->Read(kAnyA, value); });
        EXPECT_EQ(error.GetCode(), Serialization::kSerializerNoData);
        EXPECT_EQ(error.GetDescription(), L"SERIALIZER_ERROR_NO_DATA");
        EXPECT_EQ(FunctionOf(error), "Serialization::XMLPacketDeserializer::Read");
        EXPECT_EQ(error.GetCause().GetCode(), c.loadError);
        EXPECT_EQ(value, 7u);
        EXPECT_TRUE(packet->NextTag().name.empty());
    }
}

TEST_F(PacketTest, NullBufferIsAnEmptyPacket)
{
    // The size goes with a null pointer here. The input file counts a null buffer as 0 bytes
    // whatever size was given, so the 100 is not used to read anything.
    auto packet = Serialization::CreateXmlPacketDeserializer(nullptr, 100);
    std::wstring value;
    EXPECT_EQ(Thrown([&] { packet->Read(kAnyA, value); }).GetCode(), Serialization::kSerializerNoData);
}

// ---------------------------------------------------------------------------
// Tags and casting

TEST(PacketTag, EqualityTakesNamesAndListsButNotTheFlag)
{
    // Each call makes a separate list, so equal cases can only pass if the contents are compared
    // and not the pointers.
    const auto list = [](std::vector<std::string> entries) {
        return std::make_shared<const std::vector<std::string>>(std::move(entries));
    };
    const auto tag = [](const char* name, int flag, std::shared_ptr<const std::vector<std::string>> first,
                        std::shared_ptr<const std::vector<std::string>> second) {
        Tag t(name, flag);
        t.firstList = std::move(first);
        t.secondList = std::move(second);
        return t;
    };
    struct Case {
        const char* name;
        Tag left;
        Tag right;
        bool equal;
    };
    // A null list means absent and differs from an empty one, and the order of entries counts. The
    // flag takes no part, which the reader relies on when it compares a sequential tag with the
    // any-order tag it builds from an element's name.
    const Case cases[] = {
        {"SameName", Tag("item", 1), Tag("item", 1), true},
        {"FlagIgnored", Tag("item", 1), Tag("item", 0), true},
        {"OtherName", Tag("item", 0), Tag("items", 0), false},
        {"CaseMatters", Tag("Item", 0), Tag("item", 0), false},
        {"ListOnOneSide", tag("a", 0, list({"x"}), nullptr), Tag("a", 0), false},
        {"EqualLists", tag("a", 0, list({"x", "y"}), list({})), tag("a", 0, list({"x", "y"}), list({})), true},
        {"ListsInOtherOrder", tag("a", 0, list({"x", "y"}), nullptr), tag("a", 0, list({"y", "x"}), nullptr),
         false},
        {"SecondListDiffers", tag("a", 0, nullptr, list({"x"})), tag("a", 0, nullptr, list({"z"})), false},
        {"EmptyListIsNotAbsent", tag("a", 0, list({}), nullptr), Tag("a", 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left.Equals(c.right), c.equal);
        // Compared both ways round, so that a list present only on the left and one present only
        // on the right are both covered.
        EXPECT_EQ(c.right.Equals(c.left), c.equal);
    }
}

TEST(PacketTag, CopyTagCopiesEveryField)
{
    Tag source("item", Tag::kSequential);
    source.secondList = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"x"});
    Tag copy;
    copy.CopyTag(source);
    EXPECT_EQ(copy.name, "item");
    EXPECT_EQ(copy.sequential, Tag::kSequential);
    EXPECT_EQ(copy.firstList, nullptr);
    // Compares the pointers: the copy shares the list with its source, which does no harm because
    // the list is const.
    EXPECT_EQ(copy.secondList, source.secondList);
}

class RegisteringCaster : public Common::DynamicCasterImpl {
public:
    // Stores the plain pointer without owning it, so the object has to outlive the caster.
    explicit RegisteringCaster(void* self) { interfaces_["IThing"] = self; }
};

TEST(PacketCaster, AnswersOnlyRegisteredNames)
{
    int thing = 0;
    RegisteringCaster caster(&thing);
    EXPECT_EQ(caster.Cast("IThing"), &thing);
    EXPECT_EQ(caster.Cast("IOther"), nullptr);
    EXPECT_EQ(caster.Cast(nullptr), nullptr);

    const std::string bytes = ToXml(Element("R", {}));
    const std::unique_ptr<Common::DynamicCaster> packet = Serialization::CreateXmlPacketDeserializer(bytes.data(), bytes.size());
    // The packet reader registers no names, so even a cast to its own interface gives null.
    EXPECT_EQ(packet->Cast("Serialization::Deserializer"), nullptr);
}

}  // namespace
