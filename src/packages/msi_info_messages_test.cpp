/*
 * Checks how installer messages are recognised by prefix, stripped to their payload and decoded
 * from Base64 or XML packets. The first two tests run tables of named cases through the classifier
 * and the Base64 decoder, with a trace naming the row that failed. The remaining tests feed
 * packets straight to the deserializers as bytes, so Base64 plays no part in them. Failures show
 * up in two ways: bad Base64 gives an empty result, while an unreadable packet throws
 * Common::Error.
 */
#include "packages/msi_info_messages.h"

#include <gtest/gtest.h>

#include "foundation/base64.h"
#include "foundation/location.h"
#include "packages_test_util.h"
#include "xml/packet_deserializer.h"

namespace {

using packagestest::ErrorPacket;
using EnterpriseInstaller::Msi::ClassifyInfoMessage;
using EnterpriseInstaller::Msi::InfoMessageKind;
using EnterpriseInstaller::Msi::InfoPayload;

// Ends with the blank that belongs to the prefix, so this text alone is a complete ErrorText
// message with an empty payload.
const std::wstring kText = L"{046DFE71-CFD3-42ae-8747-FC244DDF8B50} ";

struct KindCase {
    const char* name;
    std::wstring text;
    InfoMessageKind kind;
};

// Each refused text breaks one condition: UpperCaseGroups differs from a real prefix only in 42AE
// against 42ae, and ErrorWithoutBlank lacks just the last character.
TEST(InfoMessages, ClassifiesByExactPrefix)
{
    const KindCase cases[] = {
        {"Error", L"{A91863BB-BC88-4A22-B6C6-6A0CAEC50EEF} error QUJD", InfoMessageKind::Error},
        {"SerializedError", L"{09FC4C04-FD7F-4f4c-967A-62597EBA9218} Common::Error (Base64) = x",
         InfoMessageKind::SerializedError},
        {"ErrorText", kText + L"disk full", InfoMessageKind::ErrorText},
        {"ErrorTextEmpty", kText, InfoMessageKind::ErrorText},
        {"FilesInUse", L"{1440320D-F198-4bd3-AAF3-5775CA3DBEDA} files in use a.exe", InfoMessageKind::FilesInUse},
        {"RequireServices", L"{217F68A8-0F2D-4a96-885C-61033103000C} require services W", InfoMessageKind::RequireServices},
        {"Fatal", L"{94CE7DF3-91C5-4ce0-9675-A8B341A91D8B} fatal error ", InfoMessageKind::FatalError},
        {"Interaction", L"{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction ", InfoMessageKind::Interaction},
        {"UpperCaseGroups", L"{046DFE71-CFD3-42AE-8747-FC244DDF8B50} text", InfoMessageKind::Other},
        {"ErrorWithoutBlank", L"{A91863BB-BC88-4A22-B6C6-6A0CAEC50EEF} error", InfoMessageKind::Other},
        {"Empty", L"", InfoMessageKind::Other},
        {"NoBrace", L"Action ended 10:00:00: INSTALL. Return value 1.", InfoMessageKind::Other},
        {"UnknownGuid", L"{00000000-0000-0000-0000-000000000000} x", InfoMessageKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClassifyInfoMessage(c.text), c.kind);
    }
    EXPECT_EQ(InfoPayload(kText + L"disk full", InfoMessageKind::ErrorText), L"disk full");
    EXPECT_EQ(InfoPayload(kText, InfoMessageKind::ErrorText), L"");
    EXPECT_EQ(InfoPayload(L"{217F68A8-0F2D-4a96-885C-61033103000C} require services W32Time",
                          InfoMessageKind::RequireServices),
              L"W32Time");
    // The kind is checked before the text is looked at, so Error yields nothing even though the
    // text carries the ErrorText prefix and a payload.
    EXPECT_EQ(InfoPayload(kText + L"x", InfoMessageKind::Error), L"");
}

struct Base64Case {
    const char* name;
    std::wstring text;
    std::string bytes;  // empty: invalid
};

TEST(InfoMessages, Base64NeedsItsPaddingAndSkipsBlanks)
{
    // Four characters carry three bytes, so QUJD is ABC. With one byte left over, two characters
    // and two pads are needed, and with two bytes, three characters and one pad. The rows around
    // these vary the number of pads by one or more. BlanksEverywhere is QQ== with spaces, a tab
    // and a line break mixed in.
    const Base64Case cases[] = {
        {"Whole", L"QUJD", "ABC"},
        {"TwoPads", L"QQ==", "A"},
        {"OnePad", L"QUI=", "AB"},
        {"OnePadMissing", L"QQ=", ""},
        {"NoPadAfterTwo", L"QQ", ""},
        {"NoPadAfterThree", L"QUI", ""},
        {"TwoPadsAfterThree", L"QUI==", ""},
        {"PadAfterOne", L"Q===", ""},
        {"BlanksEverywhere", L" Q Q\r\n=\t= ", "A"},
        {"TextAfterPadding", L"QQ==QQ==", ""},
        {"OutsideAlphabet", L"QU-D", ""},
        {"NonAscii", L"QU\u00e9D", ""},
        {"Empty", L"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = EnterpriseInstaller::Msi::DecodeBase64(c.text);
        // A refused text decodes to no bytes, so comparing with an empty string covers the invalid
        // rows as well as the Empty one.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
    }
}

// Copies the characters one to one, without a terminating zero.
std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(InfoMessages, ReadsAnErrorWithItsCause)
{
    Common::Error error(COMMON_LOCATION, 0x22F000F, L"The service account is locked.");
    // The inner error has its own code, so the last check fails if the cause is lost or mixed up
    // with the outer error.
    error.SetCause(Common::Error(COMMON_LOCATION, 1603, L"inner"));
    const Common::Error read = EnterpriseInstaller::Msi::DeserializeError(Bytes(ErrorPacket(error)));
    EXPECT_EQ(read.GetCode(), 0x22F000Fu);
    EXPECT_EQ(read.GetDescription(), L"The service account is locked.");
    EXPECT_EQ(read.GetCause().GetCode(), 1603u);
}

TEST(InfoMessages, ReadsAListOfTextsInOrder)
{
    // The entity must come back as a plain ampersand, and the 8 stays text because items are read
    // as strings.
    const auto texts = EnterpriseInstaller::Msi::DeserializeStringVector(
        Bytes("<R><SerializedObject><vector><item>Title</item><item>Question &amp; more</item><item>8</item>"
              "<item>extra</item></vector></SerializedObject></R>"));
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"Title", L"Question & more", L"8", L"extra"}));
    // With no item inside the vector the read loop ends at once, and the result is an empty list,
    // not an error.
    EXPECT_TRUE(EnterpriseInstaller::Msi::DeserializeStringVector(
                    Bytes("<R><SerializedObject><vector/></SerializedObject></R>"))
                    .empty());
}

TEST(InfoMessages, UnreadablePayloadsThrowThePacketError)
{
    // EXPECT_THROW would check only the type. The try block lets the code be compared too, and
    // ADD_FAILURE is reached only when nothing was thrown.
    try {
        EnterpriseInstaller::Msi::DeserializeError({});
        ADD_FAILURE() << "no error for no bytes";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), Serialization::kSerializerNoData);
    }
    // Well-formed XML is not enough: without a SerializedObject element the read throws.
    EXPECT_THROW(EnterpriseInstaller::Msi::DeserializeError(Bytes("<R><Other>1</Other></R>")), Common::Error);
    EXPECT_THROW(EnterpriseInstaller::Msi::DeserializeStringVector({}), Common::Error);
}

}  // namespace
