/*
 * Exercises the registry wrapper against a registry seeded from .reg text, covering value
 * conversion, error codes, enumeration, deletion and the 32-bit and 64-bit views. A typical test
 * seeds keys with AddRegistry, then goes through OpenKey for key operations or Read for a single
 * value, and checks the result against literals. Where the wrapper's own answer would not be proof
 * enough, the Win32 API is called directly. An Error converts to true on failure, so ASSERT_FALSE
 * and EXPECT_FALSE on a call mean that it has to succeed. Tables drive the conversion tests, and
 * one test swaps the global system layer to force failures that seeded data cannot produce.
 */
#include "system/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "foundation/strings.h"
#include "system/layer_nt.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "system_test_util.h"
#include "testsupport/registry_fixture.h"
#ifndef _WIN32
#include "winsim/machine_security.h"
#endif

namespace {

using system_test::kTestKey;

// The default view 2 gives KEY_WOW64_64KEY, the same flag the direct Win32 calls below pass. Both
// sides must agree, or on 64-bit Windows they could look at different copies of a SOFTWARE key.
Windows::RegistryPtr Hklm(int view = 2)
{
    return std::make_shared<Windows::Registry>(HKEY_LOCAL_MACHINE, view);
}

// A failed open is only a non-fatal expectation here, so callers must check the returned pointer
// with ASSERT_TRUE before using it.
std::unique_ptr<Common::WinRegKey> OpenKey(const Windows::RegistryPtr& registry, const std::wstring& path,
                                           bool create = false, bool readOnly = false)
{
    std::unique_ptr<Common::WinRegKey> key;
    // MakeRegKey takes readOnly before create, the reverse of this helper's parameters. Both are
    // bool, so a swapped pair would still compile.
    const Common::Error error = Common::WinRegKey::MakeRegKey(registry, L"", path, readOnly, create, key);
    EXPECT_FALSE(error) << Common::ErrorToUtf8(error);
    return key;
}

// Builds a fresh Registry and reader for each call instead of using an open key. The error goes
// back unchecked because several tests expect a particular failure.
Common::Error Read(const std::wstring& path, const std::wstring& name, Common::RegistryValue& value,
                   bool expand = false, int view = 2)
{
    Common::WinRegValue reader(Hklm(view), path, name);
    return reader.GetValue(value, expand);
}

// The bytes Windows holds for a value, read past the classes under test.
std::vector<uint8_t> RawBytes(const std::wstring& path, const std::wstring& name, DWORD& type)
{
    HKEY key = nullptr;
    EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
    // The first query passes no buffer and only learns the size, which is in bytes and not
    // characters; the second fills a buffer of that size. Both also report the stored type.
    DWORD size = 0;
    ::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    ::RegQueryValueExW(key, name.c_str(), nullptr, &type, bytes.data(), &size);
    ::RegCloseKey(key);
    return bytes;
}

using system_test::kMadeUpUser;
using system_test::kRegistryViews;

class RegistryTest : public testsupport::MachineTest {
protected:
    // No test names this member: it works through its lifetime. GoogleTest builds a new fixture
    // for each test, so it is constructed after the MachineTest base and destroyed before it,
    // around every test body.
    testsupport::ScopedTestRegistry registry_;
};

// The name is both the trace label and the name of the registry value written. The kind of data
// held in value decides which registry type is stored, except for RegistryTypedBytes, which
// carries its type with it.
struct RoundTripCase {
    const char* name;
    Common::RegistryValue value;
    DWORD storedType;
};

// The numbers are chosen to expose conversion slips: 0xFEDCBA98 has its top bit set, so sign
// extension would show, and the eight bytes of the Qword all differ, so a swapped order would
// show. U+1F600 lies outside the BMP and takes two UTF-16 units on Windows. Types without a plain
// C++ counterpart go through RegistryTypedBytes.
const RoundTripCase kRoundTrips[] = {
    {"String", std::wstring(L"C:\\Program Files\\Agent"), REG_SZ},
    {"StringBeyondBmp", std::wstring(L"a\U0001F600b"), REG_SZ},
    {"EmptyString", std::wstring(), REG_SZ},
    {"List", std::vector<std::wstring>{L"one", L"two", L"three"}, REG_MULTI_SZ},
    {"EmptyList", std::vector<std::wstring>{}, REG_MULTI_SZ},
    {"Dword", uint32_t{0xFEDCBA98}, REG_DWORD},
    {"Qword", uint64_t{0x0102030405060708}, REG_QWORD},
    {"Binary", std::vector<uint8_t>{0, 1, 2, 0xFF}, REG_BINARY},
    {"EmptyBinary", std::vector<uint8_t>{}, REG_BINARY},
    {"None", Common::RegistryTypedBytes{REG_NONE, {9, 8}}, REG_NONE},
    {"Link", Common::RegistryTypedBytes{REG_LINK, {0x41, 0}}, REG_LINK},
    {"ResourceList", Common::RegistryTypedBytes{REG_RESOURCE_LIST, {}}, REG_RESOURCE_LIST},
};

TEST_F(RegistryTest, EveryKindOfValueRoundTrips)
{
    auto key = OpenKey(Hklm(), kTestKey, true);
    ASSERT_TRUE(key);
    for (const auto& c : kRoundTrips) {
        SCOPED_TRACE(c.name);
        const std::wstring name = Common::FromUtf8(c.name);
        const Common::Error written = key->CreateValue(name)->SetValue(c.value, false);
        ASSERT_FALSE(written) << Common::ErrorToUtf8(written);
        DWORD type = 0;
        // The stored type is checked through Win32, since a writer and a reader that shared the
        // same mistake would still round-trip.
        RawBytes(kTestKey, name, type);
        EXPECT_EQ(type, c.storedType);
        // Starts with a number that no row expects, so a read that reported success without
        // filling in the result would fail the comparison.
        Common::RegistryValue back = uint32_t{12345};
        const Common::Error read = Read(kTestKey, name, back);
        ASSERT_FALSE(read) << Common::ErrorToUtf8(read);
        EXPECT_EQ(back, c.value);
    }
}

// Pins the exact bytes, which a round trip cannot do, and shows that the second argument of
// SetValue selects REG_EXPAND_SZ over REG_SZ for a string.
TEST_F(RegistryTest, StoredFormsMatchWindows)
{
    auto key = OpenKey(Hklm(), kTestKey, true);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->CreateValue(L"Empty")->SetValue(std::vector<std::wstring>{}, false));
    ASSERT_FALSE(key->CreateValue(L"S")->SetValue(std::wstring(L"ab"), false));
    ASSERT_FALSE(key->CreateValue(L"X")->SetValue(std::wstring(L"%TEMP%"), true));
    DWORD type = 0;
    // An empty list is stored as a single UTF-16 terminator, two zero bytes, and not as data of
    // zero length.
    EXPECT_EQ(RawBytes(kTestKey, L"Empty", type), (std::vector<uint8_t>{0, 0}));
    // Two characters plus the terminator, at two bytes each, make six bytes: the terminator is
    // part of the stored size.
    EXPECT_EQ(RawBytes(kTestKey, L"S", type), (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(type, DWORD{REG_SZ});
    RawBytes(kTestKey, L"X", type);
    EXPECT_EQ(type, DWORD{REG_EXPAND_SZ});
}

// regLine is one line of .reg syntax and must define a value named V, because that is the name the
// test reads. The hex(n) form sets the type number and raw bytes directly, which allows badly
// terminated data.
struct ReadCase {
    const char* name;
    const char* regLine;
    Common::RegistryValue expected;
};

// Surplus terminators are dropped from a string, and a missing one is tolerated. A list stops at
// its first empty string: in a, empty, b the b is lost, while a list that simply runs out of data
// keeps its last entry. A REG_DWORD of eight bytes reads successfully as 0, not as the 1 in its
// first four bytes. A big-endian dword comes back as undecoded bytes.
const ReadCase kReads[] = {
    {"StringTwoTerminators", R"("V"=hex(1):61,00,62,00,00,00,00,00)", std::wstring(L"ab")},
    {"StringWithoutTerminator", R"("V"=hex(1):61,00)", std::wstring(L"a")},
    {"ListEndsAtEmptyString", R"("V"=hex(7):61,00,00,00,00,00,62,00,00,00,00,00)",
     std::vector<std::wstring>{L"a"}},
    {"ListWithoutFinalTerminator", R"("V"=hex(7):61,00,00,00,62,00)", std::vector<std::wstring>{L"a", L"b"}},
    {"DwordOfEightBytesReadsZero", R"("V"=hex(4):01,00,00,00,00,00,00,00)", uint32_t{0}},
    {"DwordLittleEndian", R"("V"=dword:0000002a)", uint32_t{42}},
    {"BigEndianDwordIsTypedBytes", R"("V"=hex(5):00,00,00,01)",
     Common::RegistryTypedBytes{REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}}},
    {"NoneWithoutData", R"("V"=hex(0):)", Common::RegistryTypedBytes{REG_NONE, {}}},
    {"ExpandWithoutFlagKeepsReference", R"("V"=hex(2):25,00,53,00,49,00,4d,00,56,00,25,00,00,00)",
     std::wstring(L"%SIMV%")},
};

TEST_F(RegistryTest, ReadsWhatWindowsStores)
{
    for (const auto& c : kReads) {
        SCOPED_TRACE(c.name);
        // The leading [-key] line deletes the key before it is created again, so no case sees what
        // the previous one left behind.
        testsupport::AddRegistry(std::string("[-HKLM\\SOFTWARE\\Varonel\\Test]\n[HKLM\\SOFTWARE\\Varonel\\Test]\n") +
                                 c.regLine + "\n");
        Common::RegistryValue value;
        const Common::Error error = Read(kTestKey, L"V", value);
        ASSERT_FALSE(error) << Common::ErrorToUtf8(error);
        EXPECT_EQ(value, c.expected);
    }
}

TEST_F(RegistryTest, ExpandFlagExpandsEnvironmentReferences)
{
    ::SetEnvironmentVariableW(L"SIMV", L"expanded");
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test]\n"
                             R"("V"=hex(2):25,00,53,00,49,00,4d,00,56,00,25,00,5c,00,78,00,00,00)"
                             "\n");
    Common::RegistryValue value;
    ASSERT_FALSE(Read(kTestKey, L"V", value, true));
    EXPECT_EQ(value, Common::RegistryValue(std::wstring(L"expanded\\x")));
    // The same stored value read again without the flag still has its reference, so expansion
    // happens on reading and does not alter what is stored.
    ASSERT_FALSE(Read(kTestKey, L"V", value, false));
    EXPECT_EQ(value, Common::RegistryValue(std::wstring(L"%SIMV%\\x")));
    ::SetEnvironmentVariableW(L"SIMV", nullptr);
}

// Nine bytes do not fit a 64-bit number and give an error, unlike the oversized REG_DWORD in the
// table above, which reads as zero. The caller's value must survive the failure.
TEST_F(RegistryTest, QwordLongerThanEightBytesFailsAndLeavesValue)
{
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test]\n\"V\"=hex(b):01,02,03,04,05,06,07,08,09\n");
    Common::RegistryValue value = std::wstring(L"untouched");
    const Common::Error error = Read(kTestKey, L"V", value);
    EXPECT_EQ(error.GetCode(), Common::kRegistryQwordReadFailed);
    EXPECT_EQ(value, Common::RegistryValue(std::wstring(L"untouched")));
}

TEST_F(RegistryTest, MissingValueAndKeyAreTold)
{
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test]\n");
    Common::RegistryValue value;
    const Common::Error missingValue = Read(kTestKey, L"Nope", value);
    EXPECT_EQ(missingValue.GetCode(), Common::kRegistryValueNotFound);
    EXPECT_STREQ(missingValue.GetWideField("path"), kTestKey);
    EXPECT_STREQ(missingValue.GetWideField("name"), L"Nope");
    // A missing key gives a different code from a missing value, so a caller that tests only for
    // kRegistryValueNotFound does not catch this case.
    EXPECT_EQ(Read(L"SOFTWARE\\Varonel\\Nope", L"V", value).GetCode(), Common::kRegistryValueSizeFailed);

    auto key = OpenKey(Hklm(), kTestKey);
    ASSERT_TRUE(key);
    std::unique_ptr<Common::RegValue> opened;
    EXPECT_EQ(key->OpenValue(L"Nope", opened).GetCode(), Common::kRegistryValueNotFound);
    EXPECT_EQ(key->DeleteValue(L"Nope").GetCode(), Common::kRegistryValueNotFound);
    EXPECT_EQ(key->DeleteSubkey(L"Nope").GetCode(), Common::kRegistrySubkeyNotFound);
}

// readOnly wins over create: with both set, the missing subkey is reported and no key object is
// returned. The error keeps the parent path and the requested subkey in separate fields.
TEST_F(RegistryTest, MissingSubkeyReadOnlyIsNotFoundAndCreateMakesIt)
{
    std::unique_ptr<Common::WinRegKey> key;
    const Common::Error error = Common::WinRegKey::MakeRegKey(Hklm(), L"SOFTWARE\\Varonel", L"A\\B", true, true, key);
    EXPECT_EQ(error.GetCode(), Common::kRegistrySubkeyNotFound);
    EXPECT_STREQ(error.GetWideField("path"), L"SOFTWARE\\Varonel");
    EXPECT_STREQ(error.GetWideField("name"), L"A\\B");
    EXPECT_FALSE(key);

    // Only readOnly differs from the call above, and now the nested path is created.
    ASSERT_FALSE(Common::WinRegKey::MakeRegKey(Hklm(), L"SOFTWARE\\Varonel", L"A\\B", false, true, key));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetPath(), L"SOFTWARE\\Varonel\\A\\B");
    // Opens the key through Win32 to prove that it exists in the 64-bit view, and not merely as an
    // object holding a path.
    HKEY raw = nullptr;
    EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\A\\B", 0, KEY_READ | KEY_WOW64_64KEY, &raw),
              ERROR_SUCCESS);
    ::RegCloseKey(raw);
}

struct NameCase {
    const char* name;
    const wchar_t* path;
    const wchar_t* expected;
};

// One trailing backslash does not count as a separator, so the second row yields the component
// before it and not an empty name.
const NameCase kNames[] = {
    {"Nested", L"SOFTWARE\\Varonel\\Test", L"Test"},
    {"TrailingBackslash", L"SOFTWARE\\Varonel\\", L"Varonel"},
    {"NoBackslash", L"SOFTWARE", L"SOFTWARE"},
    {"Root", L"", L""},
};

TEST(RegistryKeyName, IsLastComponent)
{
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.name);
        Common::WinRegKey key(Hklm(), c.path, true);
        EXPECT_EQ(key.GetName(), c.expected);
    }
}

// An empty parent adds no separator, and a parent that already ends in a backslash gets no second
// one. An empty child still gets its separator, so P joined with nothing ends in a backslash.
TEST(RegistryPath, JoinsWithOneBackslash)
{
    EXPECT_EQ(Common::JoinRegistryPath(L"", L"A"), L"A");
    EXPECT_EQ(Common::JoinRegistryPath(L"P", L"A"), L"P\\A");
    EXPECT_EQ(Common::JoinRegistryPath(L"P\\", L"A"), L"P\\A");
    EXPECT_EQ(Common::JoinRegistryPath(L"P", L""), L"P\\");
}

// The descriptor grants access to the SYSTEM account (SY) alone, and P blocks inherited entries,
// so the ordinary user set up below is refused. The body is also compiled out on Windows because
// the winsim header is included only elsewhere; the skip at run time would not be enough for it to
// build.
TEST_F(RegistryTest, DeniedKeyGivesOpenErrorWithCause)
{
    SKIP_ON_REAL_WINDOWS(kMadeUpUser);
#ifndef _WIN32
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Locked]\n;@security=O:SYD:P(A;;KA;;;SY)\n");
    testsupport::ScopedIdentity user(winsim::MachineUser(1001));
    std::unique_ptr<Common::WinRegKey> key;
    const Common::Error error =
        Common::WinRegKey::MakeRegKey(Hklm(), L"", L"SOFTWARE\\Varonel\\Locked", true, false, key);
    EXPECT_EQ(error.GetCode(), Common::kRegistrySubkeyOpenFailed);
    // The outer code says which operation failed, and the system error sits beneath it as the
    // cause. FindByCode, called on the outer error, must reach that cause too.
    EXPECT_EQ(error.GetCause().GetCode(), Common::kSystemErrorCode);
    EXPECT_NE(error.FindByCode(Common::kSystemErrorCode).GetRecord(), nullptr);
#endif
}

// The comparison depends on order: b is seeded before A, yet A is expected first. The default
// value, written as @ in the .reg text, is listed with an empty name.
TEST_F(RegistryTest, EnumeratesSubkeysAndValuesIncludingDefault)
{
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test\\b]\n[HKLM\\SOFTWARE\\Varonel\\Test\\A]\n"
                             "[HKLM\\SOFTWARE\\Varonel\\Test]\n@=\"default\"\n\"x\"=dword:1\n");
    auto key = OpenKey(Hklm(), kTestKey);
    ASSERT_TRUE(key);
    std::vector<std::wstring> subkeys;
    for (auto it = key->GetKeyIterator(); it->IsValid(); it->Next()) {
        auto child = it->Get();
        ASSERT_TRUE(child);
        subkeys.push_back(child->GetName());
    }
    EXPECT_EQ(subkeys, (std::vector<std::wstring>{L"A", L"b"}));
    std::vector<std::wstring> values;
    for (auto it = key->GetValueIterator(); it->IsValid(); it->Next())
        values.push_back(it->Get()->GetName());
    EXPECT_EQ(values, (std::vector<std::wstring>{L"", L"x"}));
}

// Windows refuses to delete a key that still has subkeys, so DeleteSubkey has to remove children
// before their parents, here down to c, three levels below Test.
TEST_F(RegistryTest, RecursiveDeletionRemovesTheTree)
{
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test\\a\\b\\c]\n\"v\"=\"1\"\n[HKLM\\SOFTWARE\\Varonel\\Test\\d]\n");
    auto parent = OpenKey(Hklm(), L"SOFTWARE\\Varonel");
    ASSERT_TRUE(parent);
    const Common::Error error = parent->DeleteSubkey(L"Test");
    ASSERT_FALSE(error) << Common::ErrorToUtf8(error);
    std::unique_ptr<Common::RegKey> gone;
    EXPECT_EQ(parent->OpenSubkey(L"Test", gone).GetCode(), Common::kRegistrySubkeyNotFound);
}

// A failed recursive deletion is not rolled back: whatever was removed before the failure stays
// removed. In the descriptors, O:BAD:P reads as owner BA followed by a protected DACL, and m
// differs from the others by granting the user only read access (KR), not full access (KA).
TEST_F(RegistryTest, DeletionStopsAtUndeletableChildAndKeepsItsSiblings)
{
    SKIP_ON_REAL_WINDOWS(kMadeUpUser);
#ifndef _WIN32
    // Keys are visited from the last index down: "z" goes first, then "m"
    // fails, so "a" stays.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test]\n;@security=O:BAD:P(A;;KA;;;BU)\n"
                             "[HKLM\\SOFTWARE\\Varonel\\Test\\a]\n;@security=O:BAD:P(A;;KA;;;BU)\n"
                             "[HKLM\\SOFTWARE\\Varonel\\Test\\m]\n;@security=O:BAD:P(A;;KR;;;BU)\n"
                             "[HKLM\\SOFTWARE\\Varonel\\Test\\z]\n;@security=O:BAD:P(A;;KA;;;BU)\n");
    testsupport::ScopedIdentity user(winsim::MachineUser(1001));
    // The parent is opened with readOnly set, and DeleteSubkey still removes z through it, so that
    // flag does not stop deletion.
    auto parent = OpenKey(Hklm(), L"SOFTWARE\\Varonel", false, true);
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->DeleteSubkey(L"Test").GetCode(), Common::kRegistrySubkeyDeleteFailed);
    bool existsA = false, existsM = false, existsZ = false;
    // Each key is probed directly through Win32, and the result is written through the paired
    // pointer into its flag.
    for (auto [name, flag] : {std::pair{L"a", &existsA}, std::pair{L"m", &existsM}, std::pair{L"z", &existsZ}}) {
        HKEY raw = nullptr;
        *flag = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kTestKey) + L"\\" + name).c_str(), 0,
                                KEY_WOW64_64KEY | KEY_QUERY_VALUE, &raw) == ERROR_SUCCESS;
        if (raw != nullptr)
            ::RegCloseKey(raw);
    }
    EXPECT_TRUE(existsA);
    EXPECT_TRUE(existsM);
    EXPECT_FALSE(existsZ);
#endif
}

TEST_F(RegistryTest, ViewsSeeTheirOwnSoftwareKeys)
{
    SKIP_ON_REAL_WINDOWS(kRegistryViews);
    // WOW6432Node holds the 32-bit view of SOFTWARE. Both keys are therefore reached by the same
    // path, and the view alone decides whether the text is 64 or 32.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test]\n\"V\"=\"64\"\n"
                             "[HKLM\\SOFTWARE\\WOW6432Node\\Varonel\\Test]\n\"V\"=\"32\"\n");
    struct ViewCase {
        const char* name;
        int view;
        const wchar_t* expected;
    };
    // The process is 32-bit under WOW64: without a flag it sees the 32-bit view.
    const ViewCase cases[] = {{"None", 0, L"32"}, {"One", 1, L"64"}, {"Two", 2, L"64"}, {"Three", 3, L"32"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Common::RegistryValue value;
        ASSERT_FALSE(Read(kTestKey, L"V", value, false, c.view));
        EXPECT_EQ(value, Common::RegistryValue(std::wstring(c.expected)));
    }
}

TEST_F(RegistryTest, DeletionHonoursTheView)
{
    SKIP_ON_REAL_WINDOWS(kRegistryViews);
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test]\n[HKLM\\SOFTWARE\\WOW6432Node\\Varonel\\Test]\n");
    auto parent = OpenKey(Hklm(2), L"SOFTWARE\\Varonel");
    ASSERT_TRUE(parent);
    ASSERT_FALSE(parent->DeleteSubkey(L"Test"));
    std::unique_ptr<Common::RegKey> key;
    EXPECT_EQ(parent->OpenSubkey(L"Test", key).GetCode(), Common::kRegistrySubkeyNotFound);
    // View 3 opens the 32-bit copy of the same path. A deletion that ignored the view of its
    // parent could remove this copy instead of the 64-bit one.
    auto parent32 = OpenKey(Hklm(3), L"SOFTWARE\\Varonel");
    ASSERT_TRUE(parent32);
    EXPECT_FALSE(parent32->OpenSubkey(L"Test", key)) << "the 32-bit view's key must stay";
}

// A layer whose data reads fail after the size query succeeded, as when the
// value changes or its key becomes unreadable between the two calls.
class DataReadFailsLayer : public Windows::LayerNT {
public:
    // A null data pointer marks the size query, which goes to the real implementation and returns
    // the true type and size. Any call with a buffer is denied without touching the output
    // arguments.
    LSTATUS RegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                            LPDWORD size) override
    {
        if (data != nullptr)
            return ERROR_ACCESS_DENIED;
        return Windows::LayerNT::RegQueryValueEx(key, name, reserved, type, data, size);
    }
};

// Replaces the global layer for the lifetime of the object and then restores the one found at
// construction, so nested scopes must end in reverse order. It does not own the layer, which must
// outlive it.
class ScopedLayer {
public:
    explicit ScopedLayer(Windows::LayerNT* layer) : previous_(Windows::g_layer) { Windows::g_layer = layer; }
    ~ScopedLayer() { Windows::g_layer = previous_; }

private:
    Windows::LayerNT* previous_;
};

TEST_F(RegistryTest, DataThatCannotBeReadAfterSizeQueryIsAnError)
{
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Varonel\\Test]\n\"S\"=\"text\"\n\"E\"=hex(2):41,00,00,00\n"
                             "\"M\"=hex(7):61,00,00,00,00,00\n\"D\"=dword:7\n");
    struct FailCase {
        const char* name;
        const wchar_t* value;
        uint32_t code;
    };
    const FailCase cases[] = {
        {"String", L"S", Common::kRegistryStringReadFailed},
        {"ExpandString", L"E", Common::kRegistryStringReadFailed},
        {"MultiString", L"M", Common::kRegistryMultiStringReadFailed},
        {"Dword", L"D", Common::kRegistryDwordReadFailed},
    };
    // Declared before the scope so that it is destroyed after it; the global pointer is thus
    // restored while this object still exists. The values are seeded earlier, before the failing
    // layer is in place.
    DataReadFailsLayer layer;
    ScopedLayer scope(&layer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A 64-bit number is a kind that none of these rows could produce, so any write to the
        // result on the failure path would show.
        Common::RegistryValue value = uint64_t{77};
        // Expansion is requested so that the REG_EXPAND_SZ row takes that path as well; it must
        // report the same code as a plain string.
        const Common::Error error = Read(kTestKey, c.value, value, true);
        EXPECT_EQ(error.GetCode(), c.code);
        EXPECT_EQ(error.GetCause().GetRecord() != nullptr, true);
        EXPECT_STREQ(error.GetWideField("name"), c.value);
        EXPECT_EQ(value, Common::RegistryValue(uint64_t{77}));
    }
}

// Views 1 and 2 are equivalent, and a number outside 1 to 3, such as 7, gives no flag just as 0
// does. Without a flag, Windows chooses the view by the bitness of the process.
TEST(RegistryViewFlags, FollowTheViewNumber)
{
    EXPECT_EQ(Windows::Registry(HKEY_LOCAL_MACHINE, 0).GetViewFlags(), REGSAM{0});
    EXPECT_EQ(Windows::Registry(HKEY_LOCAL_MACHINE, 1).GetViewFlags(), REGSAM{KEY_WOW64_64KEY});
    EXPECT_EQ(Windows::Registry(HKEY_LOCAL_MACHINE, 2).GetViewFlags(), REGSAM{KEY_WOW64_64KEY});
    EXPECT_EQ(Windows::Registry(HKEY_LOCAL_MACHINE, 3).GetViewFlags(), REGSAM{KEY_WOW64_32KEY});
    EXPECT_EQ(Windows::Registry(HKEY_LOCAL_MACHINE, 7).GetViewFlags(), REGSAM{0});
}

}  // namespace
