/*
 * Checks the version class, the 64-bit number parser, the fixed-buffer number writers, the GUID
 * byte swap and the DLL search path setup. Most groups walk a constant table, and each row's name
 * goes into the failure message, so a new case is usually just a new row. Parser and writer tests
 * prefill their outputs with a marker value, which shows what a call wrote and what it left alone.
 * The DLL tests work on state shared by the whole process, so their fixture resets it around each
 * test where the simulated Windows is used.
 */
#include "foundation/version.h"

#include <gtest/gtest.h>

#include "testsupport/platform_skip.h"

#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

// One text with the four numbers it must give. The text serves twice: as input and as the exact
// result expected from GetText.
struct VersionCase {
    const char* name;
    const char* text;
    uint32_t major, minor, build, revision;
};

// Parts that are missing or can't be read stay 0, and the scan ends at the first part that fails:
// in "1..2" the second part has no digits, so the 2 is never reached. Values too large for 32 bits
// stop at 4294967295 and don't end the scan, so "4294967296.1" still gives minor 1. A minus sign
// wraps, making -1 the same 4294967295.
const VersionCase kVersionCases[] = {
    {"TwoParts", "1.2", 1, 2, 0, 0},
    {"FourParts", "1.2.3.4", 1, 2, 3, 4},
    {"Empty", "", 0, 0, 0, 0},
    {"FifthPartIgnored", "1.2.3.4.5", 1, 2, 3, 4},
    {"BlanksBeforeNumbers", " 7. 8", 7, 8, 0, 0},
    {"EmptyPartStopsScan", "1..2", 1, 0, 0, 0},
    {"NoLeadingNumber", "a.1", 0, 0, 0, 0},
    {"TrailingText", "1.2abc", 1, 2, 0, 0},
    {"CommaIsNoSeparator", "1,2", 1, 0, 0, 0},
    {"Largest", "4294967295.1", kMax32, 1, 0, 0},
    {"OverflowSaturates", "4294967296.1", kMax32, 1, 0, 0},
    {"HugeSaturates", "99999999999999999999999.2", kMax32, 2, 0, 0},
    {"MinusWrapsLikeScanf", "1.-1", 1, kMax32, 0, 0},
    {"LeadingZeros", "010.002", 10, 2, 0, 0},
};

TEST(VersionTest, ParsesTextLikeScanningFourUnsignedNumbers)
{
    for (const VersionCase& c : kVersionCases) {
        SCOPED_TRACE(c.name);
        const Common::Version v{std::string(c.text)};
        EXPECT_EQ(v.GetText(), c.text);
        EXPECT_EQ(v.GetMajor(), c.major);
        EXPECT_EQ(v.GetMinor(), c.minor);
        EXPECT_EQ(v.GetBuild(), c.build);
        EXPECT_EQ(v.GetRevision(), c.revision);
    }
}

TEST(VersionTest, WideTextReadsLikeNarrow)
{
    const Common::Version v{std::wstring(L"10.0.17763.1")};
    EXPECT_EQ(v.GetText(), "10.0.17763.1");
    EXPECT_EQ(v.Compare(Common::Version(10, 0, 17763, 1)), 0);
}

// The literal is split before the 3 because a hex escape takes in every hex digit that follows it.
TEST(VersionTest, WideNonAsciiNeverReadsAsDigitOrDot)
{
    // U+0132 has the low byte 0x32 ("2") and U+012E the low byte 0x2E (".").
    const Common::Version v{std::wstring(L"1.\x0132\x012E" L"3")};
    EXPECT_EQ(v.GetMajor(), 1u);
    EXPECT_EQ(v.GetMinor(), 0u);
    EXPECT_EQ(v.GetBuild(), 0u);
    // Each non-ASCII character turned into a question mark, so the scan reads 1 and the dot, then
    // stops with the minor number still 0.
    EXPECT_EQ(v.GetText(), "1.??3");
}

TEST(VersionTest, FromNumbersMakesText)
{
    EXPECT_EQ(Common::Version(1, 2, 3, 4).GetText(), "1.2.3.4");
    // Built from numbers, the text shows all four parts even when they are zero, and prints them
    // unsigned.
    EXPECT_EQ(Common::Version(kMax32, 0, 0, kMax32).GetText(), "4294967295.0.0.4294967295");
    const Common::Version empty;
    EXPECT_EQ(empty.GetText(), "");
    EXPECT_EQ(empty.Compare(Common::Version(0, 0, 0, 0)), 0);
}

struct CompareCase {
    const char* name;
    const char* left;
    const char* right;
    // Compared exactly with the result, so Compare must return -1, 0 or 1 and not just a value of
    // the right sign.
    int expected;
};

// Parts compare as numbers, not as text: "1.3" is below "1.20" because 3 is less than 20. In
// OverflowStaysLarge the major part saturates at 4294967295; had it wrapped to 0, the version
// would sort below "4.0".
const CompareCase kCompareCases[] = {
    {"MajorDecides", "10.0.1", "9.99.99.99", 1},
    {"SameNumbersOtherText", "1.2", "1.2.0.0", 0},
    {"MinorDecides", "1.3", "1.20", -1},
    {"BuildDecides", "1.2.4", "1.2.3.999", 1},
    {"RevisionDecides", "1.2.3.4", "1.2.3.5", -1},
    {"UnsignedCompare", "4294967295", "1", 1},
    {"OverflowStaysLarge", "4294967296.0", "4.0", 1},
    {"Equal", "5.6.7.8", "5.6.7.8", 0},
};

TEST(VersionTest, CompareOrdersByNumbersOnly)
{
    for (const CompareCase& c : kCompareCases) {
        SCOPED_TRACE(c.name);
        const Common::Version left{std::string(c.left)};
        const Common::Version right{std::string(c.right)};
        EXPECT_EQ(left.Compare(right), c.expected);
        // The swapped call must give the opposite sign, so a row covers both directions and needs
        // no mirrored twin.
        EXPECT_EQ(right.Compare(left), -c.expected);
    }
}

struct ParseCase {
    const char* name;
    const char* text;
    uint32_t radix;
    bool ok;
    uint64_t value;  // the number, or the value read before the failure
};

// With radix 10 a "0x" prefix or an "h" suffix switches to hexadecimal, but not both at once;
// other radixes take no mark. The x is accepted while the digits before it are zero, so "00x10" is
// 16 and "1x10" fails. Radix36 is 35 * 36 + 35 = 1295. In Overflow the last digit would pass the
// 64-bit limit, so the value stays at the digits before it.
const ParseCase kParseCases[] = {
    {"Plain", "42", 10, true, 42},
    {"BlanksAround", " 42 ", 10, true, 42},
    {"HexPrefix", "0x1F", 10, true, 31},
    {"HexPrefixUpper", "0X1f", 10, true, 31},
    {"HexPrefixAfterZeros", "00x10", 10, true, 16},
    {"HexSuffix", "1Fh", 10, true, 31},
    {"HexSuffixUpperWithBlanks", " 1fH  ", 10, true, 31},
    {"HexDigitsWithoutMark", "1F", 10, false, 1},
    {"HexRadix", "1F", 16, true, 31},
    {"BlankInside", "4 2", 10, false, 4},
    {"PrefixWithoutDigits", "0x", 10, false, 0},
    {"PrefixWithoutLeadingDigit", "x1", 10, false, 0},
    {"PrefixAfterNonZero", "1x10", 10, false, 1},
    {"PrefixAndSuffix", "0x1h", 10, false, 1},
    {"SuffixAlone", "h", 10, false, 0},
    {"SuffixInside", "1h2", 10, false, 1},
    {"SecondPrefix", "0x0x1", 10, false, 0},
    {"PrefixNotExtendedInRadix16", "0x1F", 16, false, 0},
    {"SuffixNotExtendedInRadix16", "1Fh", 16, false, 31},
    {"Octal", "17", 8, true, 15},
    {"DigitBeyondRadix", "19", 8, false, 1},
    {"Radix36", "zz", 36, true, 1295},
    {"Largest", "18446744073709551615", 10, true, std::numeric_limits<uint64_t>::max()},
    {"Overflow", "18446744073709551616", 10, false, 1844674407370955161ull},
    {"LargestHex", "FFFFFFFFFFFFFFFF", 16, true, std::numeric_limits<uint64_t>::max()},
    {"OverflowHex", "10000000000000000", 16, false, 0x1000000000000000ull},
    {"Empty", "", 10, false, 0},
    {"BlanksOnly", "   ", 10, false, 0},
    {"Sign", "+1", 10, false, 0},
    {"Minus", "-1", 10, false, 0},
    {"Punctuation", "1_0", 10, false, 1},
    {"DecimalPoint", "1.5", 10, false, 1},
    {"TabIsNoBlank", "\t1", 10, false, 0},
};

TEST(ParseUInt64Test, WideAndNarrowFollowTheSameRules)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        const std::string narrow = c.text;
        // Copying char by char into wchar_t is enough here because every text in the table is
        // plain ASCII.
        const std::wstring wide(narrow.begin(), narrow.end());
        // No row expects 12345, so finding it afterwards would mean the parser left the output
        // unwritten. It is set again before each call to keep an earlier result from passing for a
        // new one.
        uint64_t value = 12345;
        EXPECT_EQ(Common::ParseUInt64(value, wide, c.radix), c.ok);
        EXPECT_EQ(value, c.value);
        value = 12345;
        EXPECT_EQ(Common::ParseUInt64(value, wide.c_str(), c.radix), c.ok);
        EXPECT_EQ(value, c.value);
        value = 12345;
        EXPECT_EQ(Common::ParseUInt64A(value, narrow, c.radix), c.ok);
        EXPECT_EQ(value, c.value);
        value = 12345;
        EXPECT_EQ(Common::ParseUInt64A(value, narrow.c_str(), c.radix), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

TEST(ParseUInt64Test, NullAndEmbeddedNulAreRefused)
{
    uint64_t value = 7;
    EXPECT_FALSE(Common::ParseUInt64(value, static_cast<const wchar_t*>(nullptr), 10));
    EXPECT_FALSE(Common::ParseUInt64A(value, static_cast<const char*>(nullptr), 10));
    // The length 4 is needed: without it the string would end at the NUL and hold a valid "12".
    // The literal is split so that the 3 doesn't become part of the octal escape.
    EXPECT_FALSE(Common::ParseUInt64(value, std::wstring(L"12\0" L"3", 4), 10));
    EXPECT_FALSE(Common::ParseUInt64A(value, std::string("12\0" "3", 4), 10));
    // A non-ASCII character never counts as a digit, whatever its low byte.
    EXPECT_FALSE(Common::ParseUInt64(value, std::wstring(L"1\x0132"), 10));
    // Left by the last call above, which read the digit 1 before it met the non-ASCII character.
    EXPECT_EQ(value, 1u);
}

using Writer = size_t (*)(wchar_t*, size_t, uint32_t, uint32_t);

// Gives the byte writer the signature the table needs. The cast keeps the low eight bits, which
// loses nothing for the byte rows, whose values go no higher than 0xFF.
size_t WriteHexByte(wchar_t* out, size_t capacity, uint32_t value, uint32_t flags)
{
    return Common::FormatHexByte(out, capacity, static_cast<uint8_t>(value), flags);
}

struct WriterCase {
    const char* name;
    Writer writer;
    uint32_t value;
    // Bit 0x04 asks for a closing NUL and bit 0x20 for the "0x" prefix, which the decimal writer
    // ignores.
    uint32_t flags;
    const wchar_t* expected;
};

// Hexadecimal output is padded to full width, two digits for a byte and eight for 32 bits, while
// decimal output has no leading zeros.
const WriterCase kWriterCases[] = {
    {"HexByte", WriteHexByte, 0x0A, 0x04, L"0A"},
    {"HexByteHigh", WriteHexByte, 0xFF, 0x04, L"FF"},
    {"HexBytePrefix", WriteHexByte, 0x7, 0x24, L"0x07"},
    {"HexByteNoNul", WriteHexByte, 0xC3, 0x00, L"C3"},
    {"Hex32", Common::FormatHex32, 0xBEEF, 0x24, L"0x0000BEEF"},
    {"Hex32Zero", Common::FormatHex32, 0, 0x04, L"00000000"},
    {"Hex32Max", Common::FormatHex32, 0xFFFFFFFF, 0x24, L"0xFFFFFFFF"},
    {"Decimal0", Common::FormatDecimal32, 0, 0x04, L"0"},
    {"Decimal", Common::FormatDecimal32, 1002003, 0x04, L"1002003"},
    {"DecimalMax", Common::FormatDecimal32, 4294967295u, 0x04, L"4294967295"},
    {"DecimalIgnoresHexPrefix", Common::FormatDecimal32, 12, 0x24, L"12"},
};

TEST(NumberWriterTest, WritesDigitsPrefixAndOptionalNul)
{
    for (const WriterCase& c : kWriterCases) {
        SCOPED_TRACE(c.name);
        wchar_t buffer[16];
        // The filler shows which cells the writer touched. The longest text has 10 characters, so
        // index length + 1 below stays inside the 16 cells.
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        const size_t written = c.writer(buffer, 16, c.value, c.flags);
        const size_t length = std::wcslen(c.expected);
        // The count leaves out the NUL. A wrong count ends the test here, before it is used to
        // read from the buffer.
        ASSERT_EQ(written, length);
        EXPECT_EQ(std::wstring(buffer, written), c.expected);
        // Without bit 0x04 the cell after the text must still hold the filler.
        EXPECT_EQ(buffer[length], (c.flags & 0x04) != 0 ? L'\0' : L'#');
        EXPECT_EQ(buffer[length + 1], L'#');
    }
}

TEST(NumberWriterTest, TooSmallBufferIsLeftUntouched)
{
    for (const WriterCase& c : kWriterCases) {
        SCOPED_TRACE(c.name);
        // "0A" with a NUL needs 3 cells, "C3" without one needs 2. One cell less must give 0 and
        // no partial text; the exact size must succeed.
        const size_t needed = std::wcslen(c.expected) + ((c.flags & 0x04) != 0 ? 1 : 0);
        wchar_t buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        EXPECT_EQ(c.writer(buffer, needed - 1, c.value, c.flags), 0u);
        EXPECT_EQ(std::wstring(buffer, 16), std::wstring(16, L'#'));
        EXPECT_EQ(c.writer(buffer, needed, c.value, c.flags), std::wcslen(c.expected));
        EXPECT_EQ(c.writer(nullptr, 16, c.value, c.flags), 0u);
    }
}

TEST(NumberWriterTest, StringWrappersUseTheProgramsFlags)
{
    EXPECT_EQ(Common::HexByteToString(0x0A), L"0A");
    EXPECT_EQ(Common::Hex32ToString(0xBEEF), L"0x0000BEEF");
    EXPECT_EQ(Common::Decimal32ToString(0), L"0");
    EXPECT_EQ(Common::Decimal32ToString(4000000000u), L"4000000000");
}

// Data4 is an array of single bytes and has no byte order to reverse, so it must come through
// unchanged.
TEST(GuidSwapByteOrderTest, ReversesTheFirstThreeFieldsOnly)
{
    const GUID guid = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    const GUID swapped = Common::GuidSwapByteOrder(guid);
    EXPECT_EQ(swapped.Data1, 0x33221100u);
    EXPECT_EQ(swapped.Data2, 0x5544u);
    EXPECT_EQ(swapped.Data3, 0x7766u);
    EXPECT_EQ(std::memcmp(swapped.Data4, guid.Data4, sizeof(guid.Data4)), 0);

    // Swapping twice gives the GUID back.
    const GUID back = Common::GuidSwapByteOrder(swapped);
    EXPECT_EQ(back.Data1, guid.Data1);
    EXPECT_EQ(back.Data2, guid.Data2);
    EXPECT_EQ(back.Data3, guid.Data3);
}

// The search state is the stand-in's record of what the process asked for;
// Windows does not let a program read it back.
constexpr const char* kSearchState = "the recorded DLL search state";

// Found at run time, as the program finds them: the oldest Windows it
// starts on lacks both.
template <class Function>
Function Kernel32Function(const char* name)
{
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    // Null stands for both a missing module and a missing export, so callers test the result
    // before calling through it.
    return kernel32 == nullptr
               ? nullptr
               : reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, name)));
}

// The search state belongs to the process, not to a test. Resetting it on both sides keeps a
// setting, or a function marked as unavailable, from reaching the next test.
class DllSearchPathTest : public ::testing::Test {
protected:
#ifndef _WIN32
    void SetUp() override { winsim::ResetDllSearchState(); }
    void TearDown() override { winsim::ResetDllSearchState(); }
#endif
};

TEST_F(DllSearchPathTest, RestrictsToSystem32WhenDefaultDirectoriesExist)
{
    SKIP_ON_REAL_WINDOWS(kSearchState);
#ifndef _WIN32
    Common::RestrictDllSearchPath();
    const winsim::DllSearchState state = winsim::GetDllSearchState();
    EXPECT_EQ(state.defaultDirectories, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
    // With the newer function present, the DLL directory is left alone.
    EXPECT_FALSE(state.dllDirectorySet);
#endif
}

TEST_F(DllSearchPathTest, RemovesCurrentDirectoryWithoutDefaultDirectories)
{
    SKIP_ON_REAL_WINDOWS(kSearchState);
#ifndef _WIN32
    // Makes the process look like a Windows without SetDefaultDllDirectories, which sends
    // RestrictDllSearchPath down its other path.
    winsim::SetDefaultDllDirectoriesAvailable(false);
    Common::RestrictDllSearchPath();
    const winsim::DllSearchState state = winsim::GetDllSearchState();
    EXPECT_EQ(state.defaultDirectories, 0u);
    EXPECT_TRUE(state.dllDirectorySet);
    EXPECT_EQ(state.dllDirectory, L"");
#endif
}

TEST_F(DllSearchPathTest, DefaultDirectoriesRefuseBadFlagsAndKeepTheSetting)
{
    const auto setDefaultDirectories =
        Kernel32Function<decltype(&::SetDefaultDllDirectories)>("SetDefaultDllDirectories");
    if (setDefaultDirectories == nullptr)
        GTEST_SKIP() << "this Windows lacks SetDefaultDllDirectories";
    ASSERT_TRUE(setDefaultDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32));
    // Refused are no flags at all, a flag meant for single LoadLibraryEx calls, and the accepted
    // bit 0x800 mixed with 0x1.
    for (const DWORD flags : {DWORD{0}, DWORD{LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR}, DWORD{0x800 | 0x1}}) {
        SCOPED_TRACE(flags);
        ::SetLastError(0);
        EXPECT_FALSE(setDefaultDirectories(flags));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
#ifndef _WIN32
        // A refused call must leave the earlier setting in force.
        EXPECT_EQ(winsim::GetDllSearchState().defaultDirectories, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
#endif
    }
}

TEST_F(DllSearchPathTest, NullDllDirectoryRestoresTheDefaultOrder)
{
    SKIP_ON_REAL_WINDOWS(kSearchState);
#ifndef _WIN32
    const auto setDllDirectoryA = Kernel32Function<decltype(&::SetDllDirectoryA)>("SetDllDirectoryA");
    const auto setDllDirectoryW = Kernel32Function<decltype(&::SetDllDirectoryW)>("SetDllDirectoryW");
    ASSERT_NE(setDllDirectoryA, nullptr);
    ASSERT_NE(setDllDirectoryW, nullptr);
    // Set through the narrow function and cleared through the wide one: both must act on the same
    // state, and the narrow path must read back as wide text.
    ASSERT_TRUE(setDllDirectoryA("C:\\Plugins"));
    EXPECT_EQ(winsim::GetDllSearchState().dllDirectory, L"C:\\Plugins");
    ASSERT_TRUE(setDllDirectoryW(nullptr));
    EXPECT_FALSE(winsim::GetDllSearchState().dllDirectorySet);
#endif
}

}  // namespace
