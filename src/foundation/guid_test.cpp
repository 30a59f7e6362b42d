/*
 * Tests GUID parsing and formatting, the layout of GuidFromWords, and random bytes with their
 * failure paths. Text cases sit in tables, and each is traced by name or runs as its own
 * parameterized test. Output variables often start from a filler value, which shows whether a
 * refused call left them alone or cleared them. The provider is opened once per process, so one
 * failure test opens it before switching the fault on, while the test for a missing provider needs
 * a new process.
 */
#include "foundation/guid.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/safe_assert.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/assertion_capture.h"
#include "testsupport/platform_skip.h"

namespace {

using testsupport::AssertionCapture;

// `data4` must hold at least eight bytes, because the copy takes eight whatever its size.
GUID MakeGuid(uint32_t data1, uint16_t data2, uint16_t data3, std::vector<uint8_t> data4)
{
    GUID guid{};
    guid.Data1 = data1;
    guid.Data2 = data2;
    guid.Data3 = data3;
    std::memcpy(guid.Data4, data4.data(), 8);
    return guid;
}

// Comparing raw memory works because a GUID has no padding: 4 + 2 + 2 + 8 bytes make up its 16.
bool SameGuid(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

const GUID kSample = MakeGuid(0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
// A value that is neither zero nor kSample, so an untouched output can be told from a cleared one
// and from a parsed one.
const GUID kFilled = MakeGuid(0x5A5A5A5A, 0x5A5A, 0x5A5A, {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A});

// --- text form ---

TEST(GuidText, FormatsUpperCaseWithoutBraces)
{
    struct Case {
        const char* name;
        GUID guid;
        const char* expected;
    };
    const Case cases[] = {
        {"Zero", GUID{}, "00000000-0000-0000-0000-000000000000"},
        {"Sample", kSample, "12345678-9ABC-DEF0-0123-456789ABCDEF"},
        {"AllOnes", MakeGuid(0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}),
         "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
        {"SmallValuesKeepTheirWidth", MakeGuid(1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}),
         "00000001-0002-0003-0405-060708090A0B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = Common::GuidToString(c.guid);
        EXPECT_EQ(text, c.expected);
        // Starting from the filler makes the "Zero" case meaningful: the parser has to overwrite
        // each field, where a zeroed start would pass without any write.
        GUID back = kFilled;
        ASSERT_TRUE(Common::GuidFromString(back, text.c_str()));
        EXPECT_TRUE(SameGuid(back, c.guid));
    }
}

TEST(GuidText, ReadsEitherCase)
{
    GUID guid{};
    ASSERT_TRUE(Common::GuidFromString(guid, "12345678-9abc-DEF0-0123-456789abcdef"));
    EXPECT_TRUE(SameGuid(guid, kSample));
}

TEST(GuidText, RefusesAnythingButTheExactForm)
{
    struct Case {
        const char* name;
        const char* text;
    };
    // Several entries keep the right length of 36, so only the check of each position can refuse
    // them. "NoSeparators" has a digit at index 8, "ShortFirstGroupPadded" has its first separator
    // at index 7, and "SeparatorInLastGroup" has an extra one at index 28.
    const Case cases[] = {
        {"Empty", ""},
        {"Short", "12345678-9ABC-DEF0-0123-456789ABCDE"},
        {"TrailingCharacter", "12345678-9ABC-DEF0-0123-456789ABCDEFx"},
        {"TrailingBlank", "12345678-9ABC-DEF0-0123-456789ABCDEF "},
        {"LeadingBlank", " 12345678-9ABC-DEF0-0123-456789ABCDEF"},
        {"Braces", "{12345678-9ABC-DEF0-0123-456789ABCDEF}"},
        {"BlankSeparators", "12345678 9ABC DEF0 0123 456789ABCDEF"},
        {"NoSeparators", "123456789ABCDEF00123456789ABCDEF0123"},
        {"Sign", "-1234567-9ABC-DEF0-0123-456789ABCDEF"},
        {"PlusSign", "+1234567-9ABC-DEF0-0123-456789ABCDEF"},
        {"HexPrefix", "0x345678-9ABC-DEF0-0123-456789ABCDEF"},
        {"ShortGroups", "1-2-3-4-5"},
        {"ShortFirstGroupPadded", "1234567-09ABC-DEF0-0123-456789ABCDEF"},
        {"NotHex", "1234567G-9ABC-DEF0-0123-456789ABCDEF"},
        {"BlankInsideGroup", "12345678-9ABC-DEF0-0123-456789 BCDEF"},
        {"SeparatorInLastGroup", "12345678-9ABC-DEF0-0123-4567-9ABCDEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GUID guid = kFilled;
        EXPECT_FALSE(Common::GuidFromString(guid, c.text));
        EXPECT_TRUE(SameGuid(guid, kFilled));
    }
}

TEST(GuidText, NullTextIsReported)
{
    AssertionCapture capture;
    GUID guid = kFilled;
    EXPECT_FALSE(Common::GuidFromString(guid, nullptr));
    EXPECT_TRUE(SameGuid(guid, kFilled));
    // The name looked up is the expression text that GuidFromString passes to the assertion
    // handler, so renaming it there breaks this check.
    EXPECT_TRUE(AssertionCapture::Reported("t"));
}

// `isGuidText` is the answer expected from IsGuidText alone; whether ToGuid converts the text is
// worked out in the test body, since it accepts less.
struct GuidShapeCase {
    const char* name;
    const char* text;
    bool isGuidText;
};

const GuidShapeCase kShapeCases[] = {
    {"Canonical", "12345678-9ABC-DEF0-0123-456789ABCDEF", true},
    {"LowerCase", "12345678-9abc-def0-0123-456789abcdef", true},
    {"BlankSeparators", "12345678 9ABC DEF0 0123 456789ABCDEF", true},
    {"MixedSeparators", "12345678-9ABC DEF0-0123 456789ABCDEF", true},
    {"Braced", "{12345678-9ABC-DEF0-0123-456789ABCDEF}", true},
    {"BracedWithBlanks", "{12345678 9ABC DEF0 0123 456789ABCDEF}", true},
    {"BracedWithTrailing", "{12345678-9ABC-DEF0-0123-456789ABCDEF}x", false},
    {"OpenBraceOnly", "{12345678-9ABC-DEF0-0123-456789ABCDEF", false},
    {"CloseBraceOnly", "12345678-9ABC-DEF0-0123-456789ABCDEF}", false},
    {"Trailing", "12345678-9ABC-DEF0-0123-456789ABCDEF0", false},
    {"Short", "12345678-9ABC-DEF0-0123-456789ABCDE", false},
    {"OtherSeparator", "12345678_9ABC-DEF0-0123-456789ABCDEF", false},
    {"NotHex", "12345678-9ABC-DEF0-0123-456789ABCDEG", false},
    {"Empty", "", false},
    {"Null", nullptr, false},
};

class GuidShape : public ::testing::TestWithParam<GuidShapeCase> {};

TEST_P(GuidShape, IsGuidTextAndToGuidAgree)
{
    const GuidShapeCase& c = GetParam();
    EXPECT_EQ(Core::IsGuidText(c.text), c.isGuidText);
    // ToGuid takes a std::string, which must not be built from a null pointer, so the null case
    // ends after the shape check.
    if (c.text == nullptr)
        return;
    // ToGuid takes only what GuidFromString reads: the bare form with "-".
    const bool convertible = c.isGuidText && c.text[0] != '{' && std::strchr(c.text, ' ') == nullptr;
    if (convertible) {
        const GUID guid = Core::ToGuid(c.text);
        // One expected value is enough because the convertible entries all spell kSample,
        // differing only in letter case.
        EXPECT_TRUE(SameGuid(guid, kSample));
        return;
    }
    try {
        Core::ToGuid(c.text);
        // Reached only when ToGuid returns normally. It records a failure without throwing, so the
        // handler below does not run.
        ADD_FAILURE() << "no error thrown";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 0xe60005u);
        const std::wstring shown(c.text, c.text + std::strlen(c.text));
        EXPECT_EQ(error.GetDescription(), L"Failed to convert string '" + shown + L"' to GUID.");
    }
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, GuidShape, ::testing::ValuesIn(kShapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToGuid, ShowsTheTextByteByByteAndRefusesHiddenCharacters)
{
    struct Case {
        const char* name;
        std::string text;
        std::wstring shown;
    };
    // The bytes above 0x7F show that widening does not extend the sign: 0xC3 has to become U+00C3,
    // not 0xFFC3. The second text needs its explicit length of 38, which is 36 characters, the NUL
    // and the "x"; without it the string would stop at the NUL and be a valid GUID.
    const Case cases[] = {
        {"Utf8BytesWidenedOneByOne", "caf\xC3\xA9", std::wstring(L"caf") + wchar_t(0xC3) + wchar_t(0xA9)},
        // The message shows the text up to the NUL; the characters after it
        // still make it no GUID.
        {"EmbeddedNul", std::string("12345678-9ABC-DEF0-0123-456789ABCDEF\0x", 38),
         L"12345678-9ABC-DEF0-0123-456789ABCDEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Core::ToGuid(c.text);
            ADD_FAILURE() << "no error thrown";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), 0xe60005u);
            EXPECT_EQ(error.GetDescription(), L"Failed to convert string '" + c.shown + L"' to GUID.");
        }
    }
}

TEST(GuidFromWords, LaysTheWordsOutInMachineOrder)
{
    // Each word has distinct bytes, so a swap shows up in the text. 0x55667788 appears as
    // "7788-5566" because its low half goes to Data2, and 0x99AABBCC as "CCBB-AA99" because its
    // lowest byte comes first in Data4.
    const GUID guid = Common::GuidFromWords(0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00);
    EXPECT_EQ(Common::GuidToString(guid), "11223344-7788-5566-CCBB-AA9900FFEEDD");
}

// --- new GUIDs and random bytes ---

TEST(CreateGuid, MakesDistinctVersion4Guids)
{
    std::set<std::string> seen;
    for (int i = 0; i < 256; ++i) {
        GUID guid{};
        ASSERT_TRUE(Common::CreateGuid(guid, Common::kRandomGuid));
        const std::string text = Common::GuidToString(guid);
        // Index 14 is the first digit of Data3, which holds the version. Index 19 is the first
        // digit of Data4[0], whose two fixed top bits leave only 8, 9, A or B.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        seen.insert(text);
    }
    // With 122 random bits a repeat among 256 GUIDs is practically impossible, so a smaller set
    // means that the random source repeats itself.
    EXPECT_EQ(seen.size(), 256u);
}

TEST(CreateGuid, RefusesOtherKinds)
{
    AssertionCapture capture;
    GUID guid = kFilled;
    EXPECT_FALSE(Common::CreateGuid(guid, 1));
    // Unlike a refused parse, a refused creation clears the output, so zero is expected here and
    // not the filler.
    EXPECT_TRUE(SameGuid(guid, GUID{}));
    EXPECT_TRUE(AssertionCapture::Reported("false"));
}

TEST(RandomBytes, FillsTheWholeBuffer)
{
    // 4096 random bytes all non-zero in some position of every 64-byte block:
    // a buffer left partly unwritten would show zero runs.
    std::vector<uint8_t> bytes(4096, 0);
    ASSERT_TRUE(Common::RandomBytes(bytes.data(), bytes.size(), true));
    // A block of 64 random bytes is entirely zero with a chance of 1 in 2^512, so this check does
    // not fail by accident.
    for (size_t block = 0; block < bytes.size(); block += 64) {
        bool anyNonZero = false;
        for (size_t i = block; i < block + 64; ++i)
            anyNonZero = anyNonZero || bytes[i] != 0;
        EXPECT_TRUE(anyNonZero) << block;
    }
    // A null buffer is accepted when there is nothing to fill; with any other length it would be
    // reported as an assertion.
    EXPECT_TRUE(Common::RandomBytes(nullptr, 0, true));
}

class RandomFailure : public testsupport::MachineTest {
protected:
    // Creates the marker file under the test machine's path. The temporary stream is closed at the
    // end of the statement, so the file is complete before the next call looks for it.
    void Mark(const char* marker) { std::ofstream(machine_.Path(marker)).put('\n'); }
};

TEST_F(RandomFailure, FailsInsteadOfHandingOutWeakBytes)
{
    SKIP_ON_REAL_WINDOWS("a failing random source is a fault switch of the simulated machine");
    uint8_t warmUp[4];
    ASSERT_TRUE(Common::RandomBytes(warmUp, sizeof(warmUp), false));  // the provider is open
    Mark("crypt-random-fails");
    // RandomBytes ignores this flag, so both values must give the same failure and the same zeroed
    // buffer.
    for (bool noFallback : {true, false}) {
        SCOPED_TRACE(noFallback ? "no fallback" : "fallback allowed");
        AssertionCapture capture;
        // Filled with non-zero bytes so that the zeros expected below can only come from the
        // failing call.
        std::vector<uint8_t> bytes(32, 0x5A);
        EXPECT_FALSE(Common::RandomBytes(bytes.data(), bytes.size(), noFallback));
        EXPECT_EQ(bytes, std::vector<uint8_t>(32, 0));
        EXPECT_TRUE(AssertionCapture::Reported("false"));
    }
    AssertionCapture capture;
    GUID guid = kFilled;
    EXPECT_FALSE(Common::CreateGuid(guid, Common::kRandomGuid));
    EXPECT_TRUE(SameGuid(guid, GUID{}));
    // Only the opening of the provider is remembered, not a failed request, so creation works
    // again in the same process once the marker is gone.
    std::remove(machine_.Path("crypt-random-fails").c_str());
    EXPECT_TRUE(Common::CreateGuid(guid, Common::kRandomGuid));
    EXPECT_FALSE(SameGuid(guid, GUID{}));
}

// Without a provider at the first call the process never gets one: run in a
// fresh process.
TEST(RandomFailureDeathTest, NoProviderMeansNoRandomBytes)
{
    SKIP_ON_REAL_WINDOWS("a missing crypto provider is a fault switch of the simulated machine");
    // This style runs the test binary anew for the child, so the static provider has not been
    // opened yet and its first use meets the marker.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code carries one bit for each call that wrongly succeeded: 4 would mean that only
    // CreateGuid did, and 0 that all four failed. The inner block ends before std::exit because
    // that call does not destroy local objects, and `machine` has to be destroyed first.
    EXPECT_EXIT(
        {
            int code = 0;
            {
                testsupport::ScopedMachine machine;
                std::ofstream(machine.Path("crypt-provider-missing")).put('\n');
                SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", "0");
                uint8_t bytes[16];
                GUID guid{};
                const bool strict = Common::RandomBytes(bytes, sizeof(bytes), true);
                const bool lenient = Common::RandomBytes(bytes, sizeof(bytes), false);
                const bool created = Common::CreateGuid(guid, Common::kRandomGuid);
                std::remove(machine.Path("crypt-provider-missing").c_str());
                const bool later = Common::RandomBytes(bytes, sizeof(bytes), true);  // the provider stays missing
                code = (strict ? 1 : 0) | (lenient ? 2 : 0) | (created ? 4 : 0) | (later ? 8 : 0);
            }
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
