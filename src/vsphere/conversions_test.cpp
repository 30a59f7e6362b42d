/*
 * Runs the string, path, id and enumeration converters over tables of inputs and expected results.
 * Tables that feed a parameterised suite turn each row into a test of its own, named after the
 * row; the other tables are walked in a loop that puts the row into the trace of a failure.
 * Refusals pass through ErrorOf, which turns a thrown library error into a value whose code and
 * text can be compared. Wide text beyond ASCII is built from numbers by Units, so the expected
 * values do not depend on the encoding of the source.
 */
#include "vsphere/conversions.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.h"
#include "foundation/strings.h"
#include "foundation/uri.h"
#include "testsupport/trace_lines.h"

namespace {

// The error `action` throws, or the empty error when it returns.
template <class Action>
Common::Error ErrorOf(Action action)
{
    try {
        // Only the library's error type is caught. Anything else passes through and is reported by
        // the test framework as a failure.
        action();
    } catch (const Common::Error& error) {
        return error;
    }
    // The empty error tests as false, which is how callers recognise that nothing was thrown.
    return Common::Error();
}

// One wide character per number. wchar_t has 16 bits on Windows, so a character above U+FFFF takes
// two entries: U+1F600 is D83D, DE00. Lone surrogates and NULs can be written this way too.
std::wstring Units(std::initializer_list<unsigned> units)
{
    std::wstring text;
    for (unsigned unit : units)
        text.push_back(static_cast<wchar_t>(unit));
    return text;
}

// One wide text with what both converters to narrow text must make of it. `name` becomes part of
// the test's name, so it must be unique in its table and hold only letters, digits and
// underscores.
struct WideCase {
    const char* name;
    std::wstring wide;
    std::string lenient;  // WideToNarrowString
    bool text;            // WideToUtf8Checked accepts it (and then gives `lenient`)
};

// Lets the framework show a row by its name instead of its bytes. It is found through the
// namespace of its argument, so it has to stay in the same one as the struct.
void PrintTo(const WideCase& c, std::ostream* out)
{
    *out << c.name;
}

// U+D841 at the end loses its high byte and leaves 41, the letter "A". The NUL row fails for
// another reason: the conversion succeeds but stops after "p", so the lenient form is one
// character long and the checked form must refuse it.
const WideCase kWideCases[] = {
    {"Ascii", L"user", "user", true},
    {"Empty", L"", "", true},
    {"LatinSmallEAcute", Units({0xE9}), "\xC3\xA9", true},
    {"SurrogatePairIsOneCharacter", Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80", true},
    // No UTF-8 form: the lenient form keeps the low byte of each unit, so
    // p, U+DC77, d reads as another text, "pwd".
    {"LoneLowSurrogate", Units({'p', 0xDC77, 'd'}), "pwd", false},
    {"LoneHighSurrogateAtEnd", Units({'a', 'b', 0xD841}), "abA", false},
    {"NulInside", Units({'p', 0, 'w'}), std::string("p", 1), false},
};

class WideTexts : public ::testing::TestWithParam<WideCase> {};

// Feeds the same text to both converters. Where it has a proper UTF-8 form they must agree,
// otherwise the lenient one still answers while the checked one throws.
TEST_P(WideTexts, LenientNarrowsWhatHasNoUtf8FormAndCheckedRefusesIt)
{
    const WideCase& c = GetParam();
    EXPECT_EQ(VirtualWareRaw::WideToNarrowString(c.wide), c.lenient);
    // Declared outside the lambda because ErrorOf hands back only the error; the converted text
    // has to leave the call this way.
    std::string checked;
    const Common::Error error = ErrorOf([&] { checked = VirtualWareRaw::WideToUtf8Checked(c.wide); });
    if (c.text) {
        EXPECT_FALSE(error) << Common::ErrorToUtf8(error);
        EXPECT_EQ(checked, c.lenient);
    } else {
        // Unpaired surrogates and an embedded NUL are refused with the same code and message, so a
        // caller cannot tell them apart.
        EXPECT_EQ(error.GetCode(), VirtualWareRaw::kCredentialNotTextError);
        EXPECT_EQ(error.GetDescription(),
                  L"The user name or password holds characters that cannot be sent to the server.");
    }
}

// Without this function the tests would be numbered by their place in the table, and a new row in
// the middle would rename those after it.
INSTANTIATE_TEST_SUITE_P(All, WideTexts, ::testing::ValuesIn(kWideCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The opposite direction: bytes as they arrive and the wide text expected from them. There is no
// flag for refusal because this conversion accepts any input.
struct NarrowCase {
    const char* name;
    std::string narrow;
    std::wstring wide;
};

void PrintTo(const NarrowCase& c, std::ostream* out)
{
    *out << c.name;
}

// C3 opens a two-byte sequence that "TruncatedSequence" never completes. C0 AF is an overlong
// spelling of "/", which UTF-8 forbids, so it must stay two separate characters and not turn into
// a slash.
const NarrowCase kNarrowCases[] = {
    {"Ascii", "vm-1", L"vm-1"},
    {"Utf8", "caf\xC3\xA9", Units({'c', 'a', 'f', 0xE9})},
    {"FourBytesBecomeSurrogatePair", "\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
    // Not UTF-8: every byte keeps its value (Latin-1), nothing is replaced.
    {"Latin1Byte", "\xE9", Units({0xE9})},
    {"TruncatedSequence", "a\xC3", Units({'a', 0xC3})},
    {"OverlongSlash", "\xC0\xAF", Units({0xC0, 0xAF})},
};

class NarrowTexts : public ::testing::TestWithParam<NarrowCase> {};

// A text is converted as a whole: one bad byte makes all of it fall back to bytes. In
// "TruncatedSequence" the valid "a" looks the same either way.
TEST_P(NarrowTexts, ReadAsUtf8ElseByteByByte)
{
    EXPECT_EQ(VirtualWareRaw::NarrowToWideString(GetParam().narrow), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(All, NarrowTexts, ::testing::ValuesIn(kNarrowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToLowerText, FoldsAsciiLettersOnly)
{
    // "É" in UTF-8 is C3 89: a Latin-1 fold would turn C3 into E3 and break it.
    EXPECT_EQ(VirtualWareRaw::ToLowerText("4221AB-Cd\xC3\x89"), "4221ab-cd\xC3\x89");
}

// Covers names that can be decoded, with or without valid UTF-8. Each row also checks the trace,
// since a name changed by the fallback must be reported and a sound one must not be.
TEST(DecodeEntityName, UndoesTheServersEscapesAndTracesANameThatIsNotUtf8)
{
    struct Case {
        const char* name;
        std::string server;
        std::wstring display;
        bool traced;
    };
    // In "%252f" only "%25" is undone, to "%", and the "2f" after it is not read again. E9 would
    // open a three-byte sequence and FF never occurs in UTF-8, so the last two rows take the
    // fallback.
    const Case cases[] = {
        {"Slash", "web%2fdb", L"web/db", false},
        {"UpperCaseEscape", "web%2Fdb", L"web/db", false},
        {"Backslash", "a%5cb", L"a\\b", false},
        {"Percent", "100%25", L"100%", false},
        {"EscapedEscapeStaysOneLevel", "%252f", L"%2f", false},
        {"Utf8Name", "caf\xC3\xA9", Units({'c', 'a', 'f', 0xE9}), false},
        // Kept byte by byte, and traced with the bytes it kept.
        {"Latin1Name", "caf\xE9", Units({'c', 'a', 'f', 0xE9}), true},
        {"StrayByteBesideAnEscape", "a%2fb\xFF", Units({'a', '/', 'b', 0xFF}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each row and before the call, so it is in place when the line is
        // written and holds nothing from an earlier row.
        testsupport::TraceLines traces;
        EXPECT_EQ(VirtualWareRaw::DecodeEntityName(c.server), c.display);
        if (!c.traced) {
            EXPECT_TRUE(traces.lines.empty());
            continue;
        }
        // The next check reads the first line, which must exist. As this sits in a loop, a failure
        // here ends the test and not just the row.
        ASSERT_EQ(traces.lines.size(), 1u);
        // The trace must hold the name with its escapes intact: for the last row it shows "%2f",
        // although the decoded name already has the slash.
        EXPECT_NE(traces.lines[0].find(L"'" + Common::WidenBytes(c.server) + L"' is not UTF-8"), std::wstring::npos)
            << testing::PrintToString(traces.lines[0]);
    }
}

// Two kinds of bad escape with different codes. "zz" are not hexadecimal digits at all, while C3
// is a proper escape whose byte does not make complete UTF-8 text.
TEST(DecodeEntityName, BadEscapesAreErrors)
{
    EXPECT_EQ(ErrorOf([] { VirtualWareRaw::DecodeEntityName("vm%zz"); }).GetCode(),
              Common::kUriBadPercentSymbolError);
    // An escaped byte that starts a UTF-8 sequence without finishing it.
    EXPECT_EQ(ErrorOf([] { VirtualWareRaw::DecodeEntityName("vm%C3"); }).GetCode(),
              Common::kUriStringConversionError);
}

TEST(DatastorePath, BracketedNameThenOneBlankThenPath)
{
    EXPECT_EQ(VirtualWareRaw::MakeDatastorePathPrefix("ds1"), "[ds1]");
    EXPECT_EQ(VirtualWareRaw::MakeDatastorePath("ds1", "vm/vm.vmx"), "[ds1] vm/vm.vmx");
    // The blank inside the name is kept as it is, and the one after the bracket is there even when
    // no path follows.
    EXPECT_EQ(VirtualWareRaw::MakeDatastorePath("ds 2", ""), "[ds 2] ");
}

// Fixes the exact ids, so a change to the separator, the hash or the byte order shows up here.
// Such a change would give hosts a different id from the one they had.
TEST(MakeHostIdFromNics, Md5OfTheAddressesLaidOverAGuid)
{
    // Digests of the texts below: d41d8cd98f00b204e9800998ecf8427e for "",
    // b4a4e9194d87e2962da55f4afde031e0 for "00:50:56:aa:bb:01 00:50:56:aa:bb:02 "
    // and 6e5c484735417a7ed6e0a1295c13d8bd with the two swapped; the GUID
    // reads the first 4, 2 and 2 bytes little-endian.
    struct Case {
        const char* name;
        std::vector<std::string> macs;
        const char* id;
    };
    // In the second row the digest starts b4a4e919, 4d87, e296. Reversed within each group this
    // reads 19E9A4B4, 874D, 96E2, and the other eight bytes follow unchanged. The upper-case
    // digits are part of the expectation.
    const Case cases[] = {
        {"NoAdapters", {}, "D98C1DD4-008F-04B2-E980-0998ECF8427E"},
        {"EachAddressFollowedByABlank", {"00:50:56:aa:bb:01", "00:50:56:aa:bb:02"},
         "19E9A4B4-874D-96E2-2DA5-5F4AFDE031E0"},
        {"OrderCounts", {"00:50:56:aa:bb:02", "00:50:56:aa:bb:01"}, "47485C6E-4135-7E7A-D6E0-A1295C13D8BD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VirtualWareRaw::MakeHostIdFromNics(c.macs), c.id);
    }
}

// A row names its converter through a function pointer, so one table and one test body serve all
// converters that take a text and return a number.
struct NativeCase {
    const char* name;
    int (*convert)(std::string_view);
    const char* text;
    int expected;
};

// Every named value, then texts that must fall to the default: another
// case, an empty text, a value of another enumeration.
void PrintTo(const NativeCase& c, std::ostream* out)
{
    *out << c.name;
}

// The same word may mean different things: "notResponding" is 1 for a host but falls to 4 for a
// machine, and "disconnected" is 1 for a machine but falls to 2 for a host. "SharesUnknown"
// expects 1, a value that also has a name, so there the result alone does not show that the
// default was used.
const NativeCase kNativeCases[] = {
    {"PowerOn", VirtualWareRaw::ToNativePowerState, "poweredOn", 1},
    {"PowerOff", VirtualWareRaw::ToNativePowerState, "poweredOff", 2},
    {"PowerSuspended", VirtualWareRaw::ToNativePowerState, "suspended", 3},
    {"PowerOtherCase", VirtualWareRaw::ToNativePowerState, "PoweredOn", 5},
    {"PowerEmpty", VirtualWareRaw::ToNativePowerState, "", 5},
    {"VmConnected", VirtualWareRaw::ToNativeConnectionState, "connected", 0},
    {"VmDisconnected", VirtualWareRaw::ToNativeConnectionState, "disconnected", 1},
    {"VmOrphaned", VirtualWareRaw::ToNativeConnectionState, "orphaned", 2},
    {"VmInaccessible", VirtualWareRaw::ToNativeConnectionState, "inaccessible", 3},
    {"VmInvalid", VirtualWareRaw::ToNativeConnectionState, "invalid", 4},
    {"VmNotResponding", VirtualWareRaw::ToNativeConnectionState, "notResponding", 4},
    {"HostConnected", VirtualWareRaw::ToNativeHostConnectionState, "connected", 0},
    {"HostNotResponding", VirtualWareRaw::ToNativeHostConnectionState, "notResponding", 1},
    {"HostDisconnected", VirtualWareRaw::ToNativeHostConnectionState, "disconnected", 2},
    {"HostOrphaned", VirtualWareRaw::ToNativeHostConnectionState, "orphaned", 2},
    {"FirmwareEfi", VirtualWareRaw::ToNativeFirmwareType, "efi", 1},
    {"FirmwareBios", VirtualWareRaw::ToNativeFirmwareType, "bios", 0},
    {"FirmwareOtherCase", VirtualWareRaw::ToNativeFirmwareType, "EFI", 0},
    {"FtRecordReplay", VirtualWareRaw::ToNativeFaultToleranceType, "recordReplay", 2},
    {"FtCheckpointing", VirtualWareRaw::ToNativeFaultToleranceType, "checkpointing", 1},
    {"FtUnset", VirtualWareRaw::ToNativeFaultToleranceType, "unset", 0},
    {"SharesLow", VirtualWareRaw::ToNativeSharesLevel, "low", 0},
    {"SharesNormal", VirtualWareRaw::ToNativeSharesLevel, "normal", 1},
    {"SharesHigh", VirtualWareRaw::ToNativeSharesLevel, "high", 2},
    {"SharesCustom", VirtualWareRaw::ToNativeSharesLevel, "custom", 3},
    {"SharesUnknown", VirtualWareRaw::ToNativeSharesLevel, "medium", 1},
    {"MaintenanceEntering", VirtualWareRaw::ToNativeMaintenanceMode, "enteringMaintenance", 1},
    {"MaintenanceIn", VirtualWareRaw::ToNativeMaintenanceMode, "inMaintenance", 2},
    {"MaintenanceNormal", VirtualWareRaw::ToNativeMaintenanceMode, "normal", 0},
    {"DiskPersistent", VirtualWareRaw::ToNativeDiskMode, "persistent", 1},
    {"DiskIndependentPersistent", VirtualWareRaw::ToNativeDiskMode, "independent_persistent", 2},
    {"DiskIndependentNonpersistent", VirtualWareRaw::ToNativeDiskMode, "independent_nonpersistent", 3},
    {"DiskNonpersistentIsLikeEmpty", VirtualWareRaw::ToNativeDiskMode, "nonpersistent", 0},
    {"DiskEmpty", VirtualWareRaw::ToNativeDiskMode, "", 0},
    {"DiskOtherCase", VirtualWareRaw::ToNativeDiskMode, "Persistent", 0},
    {"StorageVmfs", VirtualWareRaw::ToNativeStorageType, "VMFS", 1},
    {"StorageNfs", VirtualWareRaw::ToNativeStorageType, "NFS", 2},
    {"StorageNfs41", VirtualWareRaw::ToNativeStorageType, "NFS41", 2},
    {"StorageNas", VirtualWareRaw::ToNativeStorageType, "NAS", 2},
    {"StorageLocal", VirtualWareRaw::ToNativeStorageType, "local", 3},
    {"StorageVsan", VirtualWareRaw::ToNativeStorageType, "vsan", 4},
    {"StorageVvol", VirtualWareRaw::ToNativeStorageType, "VVOL", 5},
    {"StoragePmem", VirtualWareRaw::ToNativeStorageType, "PMEM", 6},
    {"StorageOtherCase", VirtualWareRaw::ToNativeStorageType, "vmfs", 0},
    {"StorageCifs", VirtualWareRaw::ToNativeStorageType, "CIFS", 0},
    {"AccessReadWrite", VirtualWareRaw::ToNativeAccessMode, "readWrite", 1},
    {"AccessReadOnly", VirtualWareRaw::ToNativeAccessMode, "readOnly", 2},
    {"AccessOtherCase", VirtualWareRaw::ToNativeAccessMode, "readwrite", 0},
};

// Needs no members; it only ties the row type to the suite.
class ToNativeValue : public ::testing::TestWithParam<NativeCase> {};

TEST_P(ToNativeValue, MatchesExactNamesElseTheDefault)
{
    EXPECT_EQ(GetParam().convert(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(All, ToNativeValue, ::testing::ValuesIn(kNativeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reverse direction, number to name. The pointer takes an int, so ToSoapAdapterType with its
// bool argument cannot stand in this table and has its own test below.
struct SoapCase {
    const char* name;
    const char* (*convert)(int);
    int value;
    const char* expected;
};

void PrintTo(const SoapCase& c, std::ostream* out)
{
    *out << c.name;
}

// Covers the named numbers and, where a converter has a fallback, numbers outside its table, such
// as 4 and -1 for shares. Disk types appear with valid numbers only, because any other number
// throws and is tested at the end.
const SoapCase kSoapCases[] = {
    {"FirmwareEfi", VirtualWareRaw::ToSoapFirmwareType, 1, "efi"},
    {"FirmwareBios", VirtualWareRaw::ToSoapFirmwareType, 0, "bios"},
    {"FirmwareQ35SeaBiosIsBios", VirtualWareRaw::ToSoapFirmwareType, 2, "bios"},
    {"FirmwareSecureBootIsBios", VirtualWareRaw::ToSoapFirmwareType, 3, "bios"},
    {"SharesLow", VirtualWareRaw::ToSoapSharesLevel, 0, "low"},
    {"SharesNormal", VirtualWareRaw::ToSoapSharesLevel, 1, "normal"},
    {"SharesHigh", VirtualWareRaw::ToSoapSharesLevel, 2, "high"},
    {"SharesCustom", VirtualWareRaw::ToSoapSharesLevel, 3, "custom"},
    {"SharesOutOfRange", VirtualWareRaw::ToSoapSharesLevel, 4, "normal"},
    {"SharesNegative", VirtualWareRaw::ToSoapSharesLevel, -1, "normal"},
    {"RestartLow", VirtualWareRaw::ToSoapRestartPriority, 1, "low"},
    {"RestartMedium", VirtualWareRaw::ToSoapRestartPriority, 2, "medium"},
    {"RestartHigh", VirtualWareRaw::ToSoapRestartPriority, 3, "high"},
    {"RestartZeroDisabled", VirtualWareRaw::ToSoapRestartPriority, 0, "disabled"},
    {"RestartFourDisabled", VirtualWareRaw::ToSoapRestartPriority, 4, "disabled"},
    {"DrsPartial", VirtualWareRaw::ToSoapDrsBehavior, 2, "partiallyAutomated"},
    {"DrsFull", VirtualWareRaw::ToSoapDrsBehavior, 3, "fullyAutomated"},
    {"DrsOneManual", VirtualWareRaw::ToSoapDrsBehavior, 1, "manual"},
    {"DrsZeroManual", VirtualWareRaw::ToSoapDrsBehavior, 0, "manual"},
    {"DiskThin", VirtualWareRaw::ToNative, 0, "thin"},
    {"DiskThick", VirtualWareRaw::ToNative, 1, "thick"},
    {"DiskEagerZeroedThick", VirtualWareRaw::ToNative, 2, "eagerZeroedThick"},
};

class ToSoapValue : public ::testing::TestWithParam<SoapCase> {};

TEST_P(ToSoapValue, GivesTheValueName)
{
    // Compares the characters. EXPECT_EQ on two `const char*` would compare addresses, and equal
    // names may well be stored in different places.
    EXPECT_STREQ(GetParam().convert(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(All, ToSoapValue, ::testing::ValuesIn(kSoapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToSoapValue, AdapterType)
{
    EXPECT_STREQ(VirtualWareRaw::ToSoapAdapterType(true), "lsiLogic");
    EXPECT_STREQ(VirtualWareRaw::ToSoapAdapterType(false), "ide");
}

// Guards the pairs of converters against drifting apart. Only numbers that survive the round trip
// are walked: firmware 2 would go out as "bios" and come back as 0, shares level 4 as "normal" and
// come back as 1.
TEST(ToSoapValue, SharesAndFirmwareComeBackAsTheyWent)
{
    for (int level = 0; level <= 3; ++level)
        EXPECT_EQ(VirtualWareRaw::ToNativeSharesLevel(VirtualWareRaw::ToSoapSharesLevel(level)), level);
    for (int firmware = 0; firmware <= 1; ++firmware)
        EXPECT_EQ(VirtualWareRaw::ToNativeFirmwareType(VirtualWareRaw::ToSoapFirmwareType(firmware)), firmware);
}

// Unlike the other number converters, which answer with a fallback name, this one must throw, and
// the message must show the number it was given.
TEST(ToNativeDiskType, OtherNumbersAreRefusedWithTheNumber)
{
    struct Case {
        int type;
        const wchar_t* text;
    };
    // 3 is the first number after the table, -1 checks that the sign is kept, and INT_MAX that a
    // large number is written out in full.
    const Case cases[] = {
        {3, L"Disk type '3' is not supported."},
        {-1, L"Disk type '-1' is not supported."},
        {INT_MAX, L"Disk type '2147483647' is not supported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The returned name is dropped because only the error matters. Should the call return
        // after all, ErrorOf gives the empty error, whose text does not match the expected one.
        const Common::Error error = ErrorOf([&] { VirtualWareRaw::ToNative(c.type); });
        EXPECT_EQ(error.GetCode(), VirtualWareRaw::kDiskTypeNotSupportedError);
        EXPECT_EQ(error.GetDescription(), c.text);
    }
}

}  // namespace
