/*
 * Drives the registry through the Win32 calls a program would use and checks each outcome by an
 * independent route: a second call, the bytes of the hive file read by the helpers here, or
 * another process. The fixture puts the process in 32-bit mode, so a call without a view flag goes
 * to the 32-bit view, while Create, Query and KeyExists default to the 64-bit view and so name
 * keys where they are stored. Tables of cases feed the tests for value types, views, access rights
 * and environment expansion. Tests that switch identity, machine or bitness do so with scoped
 * objects, so the order of declarations decides what is in force when a handle is opened and
 * closed.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cwctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "testsupport/registry_fixture.h"
#include "winsim/machine_registry.h"
#include "winsim/machine_security.h"
#include "winsim/thread_control.h"

// Declared at global scope because it names the C library's variable; inside the unnamed namespace
// the same line would declare a different, undefined one. It hands this process's environment on
// to the spawned writers.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// --- helpers of the tests, independent of the stand-in's own code ---

// UTF-16LE bytes of a text, with its terminating zero unless told otherwise.
std::vector<BYTE> Utf16(std::u16string_view text, bool terminator = true)
{
    std::vector<BYTE> bytes;
    // The low byte goes first whatever the host's byte order: 'h' (0x0068) becomes 68 00. A
    // character beyond the BMP is already two units in the text and so gives four bytes.
    for (char16_t unit : text) {
        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    // An embedded zero in the text does not count as the terminator, so "ab\0" passed with its
    // length of 3 ends up with two zero units, 8 bytes in all.
    if (terminator)
        bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// Copies unit by unit and does not join surrogate pairs. That is enough for the value names in the
// table, whose characters each take one unit.
std::wstring Wide(std::u16string_view text)
{
    return std::wstring(text.begin(), text.end());
}

std::string FileBytes(const std::string& path)
{
    // Binary mode keeps the CR LF pairs and zero bytes as they are. A file that cannot be opened
    // gives an empty string rather than an error, so callers that need the file to exist have to
    // check for that.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The hive file as regedit writes it: a byte-order mark, then UTF-16LE.
std::u16string HiveText(HKEY root)
{
    const std::string bytes = FileBytes(winsim::RegistryHivePath(root));
    // EXPECT instead of ASSERT, because ASSERT returns from the function without a value and so
    // works only in functions returning void.
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE")) << "no UTF-16LE byte-order mark";
    std::u16string text;
    // Starts behind the two bytes of the mark. Going through unsigned char keeps a byte of 0x80 or
    // more from being sign-extended and spilling ones into the other half of the unit.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
}

// The lines of a key's block, from its "[path]" line to the blank line that
// ends it, with hex lists that go on over several lines joined into one.
std::optional<std::vector<std::u16string>> Block(const std::u16string& file, std::u16string_view path)
{
    // The closing bracket and line end are part of the search, so looking for "...\Del" does not
    // stop at "[...\Del\Child]". The search is case-sensitive, which lets the tests prove the case
    // in which a name was stored.
    const std::u16string header = u"[" + std::u16string(path) + u"]\r\n";
    size_t at = file.find(header);
    // A missing key gives no value at all, whereas a key without values or annotation gives an
    // empty list. Callers use the difference to prove that a key was deleted.
    if (at == std::u16string::npos)
        return std::nullopt;
    at += header.size();
    std::vector<std::u16string> lines;
    for (;;) {
        const size_t end = file.find(u"\r\n", at);
        // Two line ends in a row make `end` equal `at`: that is the blank line behind the block.
        // The end of the text stops the loop as well.
        if (end == std::u16string::npos || end == at)
            break;
        std::u16string line = file.substr(at, end - at);
        at = end + 2;
        // A trailing backslash means the list goes on in the next line. The backslash is dropped
        // and the next line is added without its indent, so "hex:01,\" followed by "  02" becomes
        // "hex:01,02". A quoted string ends in a quote and is never taken for a continued line.
        while (!line.empty() && line.back() == u'\\') {
            const size_t next = file.find(u"\r\n", at);
            line.pop_back();
            std::u16string more = file.substr(at, next - at);
            line += more.substr(more.find_first_not_of(u' '));
            at = next + 2;
        }
        lines.push_back(line);
    }
    return lines;
}

// Bytes of a "hex:" list, read by the test itself.
std::vector<BYTE> HexList(std::u16string_view list)
{
    std::vector<BYTE> bytes;
    // Each byte takes three characters, two digits and a comma, except the last, which has no
    // comma. For "00,7f,ff" (8 characters) i runs over 0, 3 and 6. An empty list gives no bytes.
    for (size_t i = 0; i + 1 < list.size(); i += 3) {
        // Handles lower-case digits, the form in which the hive file is expected to write them.
        auto digit = [](char16_t c) { return c <= u'9' ? c - u'0' : c - u'a' + 10; };
        bytes.push_back(static_cast<BYTE>(digit(list[i]) * 16 + digit(list[i + 1])));
    }
    return bytes;
}

// A value as the API returns it: its type and raw bytes, with no reading of the content, so a
// terminator or an odd length shows up in comparisons.
struct Stored {
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Reads one value by opening the key, asking for the size and then fetching the data. Returns
// nothing both when the key cannot be opened and when the value is missing. It runs under the
// identity of the moment, so a refused access also looks like a missing value. An empty `name`
// stands for the key's default value.
std::optional<Stored> Query(HKEY root, const wchar_t* path, const wchar_t* name, REGSAM view = KEY_WOW64_64KEY)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return std::nullopt;
    Stored stored;
    DWORD size = 0;
    // The first call passes no buffer and gets type and size. If another writer enlarged the value
    // before the second call, that call would fail and the result would be empty rather than cut
    // short.
    LSTATUS status = RegQueryValueExW(key, name, nullptr, &stored.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        stored.data.resize(size);
        status = RegQueryValueExW(key, name, nullptr, &stored.type, stored.data.data(), &size);
    }
    // Closed before the status is looked at, so the handle is released on both ways out.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return stored;
}

// True only if the key can be opened for querying by the current identity. The tests therefore ask
// after a restricted identity has gone out of scope, so that a refusal is not mistaken for an
// absent key.
bool KeyExists(HKEY root, const wchar_t* path, REGSAM view = KEY_WOW64_64KEY)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Compares without the registry's own name folding, so a mistake there cannot hide itself. The
// sizes must be compared first, because std::equal reads as many characters of `b` as `a` has.
bool SameIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return towupper(x) == towupper(y); });
}

// A handle closed at the end of the scope.
class Key {
public:
    Key() = default;
    explicit Key(HKEY key) : key_(key) {}
    ~Key()
    {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    // Copying is ruled out because two owners would close the same handle twice, and the second
    // close fails with ERROR_INVALID_HANDLE.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // The place an opening call writes its handle to. A handle already held is not closed first,
    // so one Key serves one successful open; it can be passed again only after calls that failed
    // and left it null.
    HKEY* Out() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Creates or opens a key, by default with full access in the 64-bit view. Pass an explicit
// `access` without a view flag to let the parent handle or the process decide the view.
LSTATUS Create(HKEY root, const wchar_t* path, Key& key, REGSAM access = KEY_ALL_ACCESS | KEY_WOW64_64KEY,
               PSECURITY_DESCRIPTOR sd = nullptr, DWORD* disposition = nullptr)
{
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
    // Attributes are passed only together with a descriptor. Without them the new key gets its
    // security by inheritance alone, which several tests rely on.
    return RegCreateKeyExW(root, path, 0, nullptr, 0, access, sd != nullptr ? &attributes : nullptr, key.Out(),
                           disposition);
}

LSTATUS SetDword(HKEY key, const wchar_t* name, DWORD value)
{
    // Stores the number's bytes as they lie in memory. On a little-endian host 2 becomes 02 00 00
    // 00, which is what the tests compare with.
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// A self-relative descriptor from SDDL, released at the end of the scope.
class Descriptor {
public:
    explicit Descriptor(const std::wstring& sddl)
    {
        // A bad string marks the test as failed but does not stop it, since a constructor cannot
        // be left with ASSERT.
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_,
                                                                         nullptr))
            << "bad SDDL in the test";
    }
    ~Descriptor() { LocalFree(sd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    PSECURITY_DESCRIPTOR Get() const { return sd_; }
    // The returned pointer points into this object's descriptor and is valid only as long as the
    // object lives. It must not be freed by the caller.
    PACL Dacl() const
    {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        GetSecurityDescriptorDacl(sd_, &present, &dacl, &defaulted);
        return dacl;
    }

private:
    PSECURITY_DESCRIPTOR sd_ = nullptr;
};

// Reads a key's security as SDDL text, limited to the parts named by `information`. Failures come
// back as text too, so a comparison that fails prints the reason. Because the key is opened with
// READ_CONTROL, the caller must own it or be granted that right by its DACL.
std::wstring KeySddl(HKEY root, const wchar_t* path, SECURITY_INFORMATION information)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, READ_CONTROL | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return L"<cannot open>";
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The pointers to the single parts are left null because only the whole descriptor is wanted;
    // it is allocated by the call and released below with LocalFree.
    const DWORD status = GetSecurityInfo(key, SE_REGISTRY_KEY, information, nullptr, nullptr, nullptr, nullptr, &sd);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return L"<error " + std::to_wstring(status) + L">";
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, information, &text, nullptr);
    std::wstring result = text;
    LocalFree(text);
    LocalFree(sd);
    return result;
}

// Runs the second program of the machine and returns its exit status.
int RunWriter(const std::vector<std::string>& arguments)
{
    // Starts the writer, waits for it and returns its exit status, or -1 if it could not be
    // started or was ended by a signal. No exit status is negative, so -1 cannot be confused with
    // one.
    std::vector<char*> argv;
    std::string program = WINSIM_REGISTRY_WRITER;
    argv.push_back(program.data());
    // posix_spawn wants pointers to modifiable characters, so the arguments are copied. The vector
    // is complete before the first pointer is taken and is not changed afterwards; growing it
    // could move the strings and leave argv dangling.
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    // The null pointer marks the end of the argument list for posix_spawn.
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Like RunWriter but does not wait, so several writers can run at once. The caller has to waitpid
// for the returned process; -1 means that none was started. The local strings may go away on
// return because the child has its own copy.
pid_t StartWriter(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    std::string program = WINSIM_REGISTRY_WRITER;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Base of the registry tests. A process of 32 bits is the default, so "SOFTWARE" without a view
// flag means the keys below WOW6432Node; tests that need 64 bits put another ScopedProcessBits on
// top.
class Registry : public testsupport::MachineTest {
protected:
    // Clears identities set during the test, such as the one registered for an impersonation
    // token, so that the next test starts as the default user.
    void TearDown() override { winsim::ResetIdentities(); }
    testsupport::ScopedProcessBits bits_{32};
};

// --- typed values through the hive file ---

struct TypedCase {
    const char* name;
    std::u16string valueName;
    DWORD type;
    std::vector<BYTE> data;
    std::u16string line;  // the value's line in the hive file
};

// Makes bytes of the pattern i * 7 modulo 256: index 36 gives 252 and index 37 gives 3. Since 7 is
// odd, no byte repeats within the first 256, so a lost, doubled or swapped piece of a wrapped list
// shows up.
std::vector<BYTE> Repeat(size_t count)
{
    std::vector<BYTE> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<BYTE>(i * 7);
    return bytes;
}

// The order counts: entry i must be line i of the key's block and value i of the enumeration.
// Names must differ by more than case, or one entry would overwrite another. Strings use the
// quoted form only with exactly one terminator and no line break or lone surrogate; the rest fall
// back to hex(1). The dword text is the number, not the byte order: ff ff ff fe reads as feffffff.
// Texts with embedded zeros give their length, since a literal would otherwise end at the first
// zero.
const TypedCase kTyped[] = {
    {"String", u"Text", REG_SZ, Utf16(u"hello"), u"\"Text\"=\"hello\""},
    {"StringEscapes", u"Quote\"Back\\slash", REG_SZ, Utf16(u"say \"hi\" C:\\dir"),
     u"\"Quote\\\"Back\\\\slash\"=\"say \\\"hi\\\" C:\\\\dir\""},
    {"StringBeyondAscii", u"Gr\u00fc\u00dfe", REG_SZ, Utf16(u"\u65e5\u672c \U0001F600"),
     u"\"Gr\u00fc\u00dfe\"=\"\u65e5\u672c \U0001F600\""},
    {"EmptyString", u"Empty", REG_SZ, Utf16(u""), u"\"Empty\"=\"\""},
    {"DefaultValue", u"", REG_SZ, Utf16(u"x"), u"@=\"x\""},
    {"StringTwoTerminators", u"Two", REG_SZ, Utf16(std::u16string_view(u"ab\0", 3)), u"\"Two\"=hex(1):61,00,62,00,00,00,00,00"},
    {"StringOddLength", u"Odd", REG_SZ, {0x61, 0x00, 0x62}, u"\"Odd\"=hex(1):61,00,62"},
    {"StringWithoutTerminator", u"Open", REG_SZ, Utf16(u"a", false), u"\"Open\"=hex(1):61,00"},
    {"StringLineBreak", u"Lines", REG_SZ, Utf16(u"a\r\nb"), u"\"Lines\"=hex(1):61,00,0d,00,0a,00,62,00,00,00"},
    {"StringLoneSurrogate", u"Half", REG_SZ, {0x00, 0xD8, 0x00, 0x00}, u"\"Half\"=hex(1):00,d8,00,00"},
    {"ExpandString", u"Path", REG_EXPAND_SZ, Utf16(u"%TEMP%"),
     u"\"Path\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00"},
    {"MultiString", u"List", REG_MULTI_SZ, Utf16(std::u16string_view(u"a\0\0b\0", 5)),
     u"\"List\"=hex(7):61,00,00,00,00,00,62,00,00,00,00,00"},
    {"EmptyMultiString", u"NoItems", REG_MULTI_SZ, {0, 0}, u"\"NoItems\"=hex(7):00,00"},
    {"Dword", u"Number", REG_DWORD, {0x2a, 0, 0, 0}, u"\"Number\"=dword:0000002a"},
    {"DwordHighBits", u"Max", REG_DWORD, {0xff, 0xff, 0xff, 0xfe}, u"\"Max\"=dword:feffffff"},
    {"DwordOfEightBytes", u"Wide", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}, u"\"Wide\"=hex(4):01,00,00,00,00,00,00,00"},
    {"BigEndianDword", u"Big", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, u"\"Big\"=hex(5):00,00,00,01"},
    {"Qword", u"Large", REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}, u"\"Large\"=hex(b):08,07,06,05,04,03,02,01"},
    {"Binary", u"Bytes", REG_BINARY, {0x00, 0x7f, 0xff}, u"\"Bytes\"=hex:00,7f,ff"},
    {"EmptyBinary", u"NoBytes", REG_BINARY, {}, u"\"NoBytes\"=hex:"},
    {"LongBinary", u"Blob", REG_BINARY, Repeat(200), u""},
    {"None", u"Nothing", REG_NONE, {}, u"\"Nothing\"=hex(0):"},
    {"NoneWithData", u"Something", REG_NONE, {1, 2}, u"\"Something\"=hex(0):01,02"},
    {"Link", u"SymbolicLinkValue", REG_LINK, Utf16(u"\\R", false), u"\"SymbolicLinkValue\"=hex(6):5c,00,52,00"},
    {"UnknownType", u"Custom", 0x12345, {9}, u"\"Custom\"=hex(12345):09"},
};

TEST_F(Registry, EveryTypeRoundTripsThroughTheHiveFileByteForByte)
{
    {
        Key key;
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\RoundTrip", key), ERROR_SUCCESS);
        for (const auto& c : kTyped) {
            const std::wstring name = Wide(c.valueName);
            // The data goes in as raw bytes with an explicit size, so odd lengths, missing
            // terminators and unknown types must be accepted unchanged.
            ASSERT_EQ(RegSetValueExW(key.Get(), name.c_str(), 0, c.type, c.data.data(),
                                     static_cast<DWORD>(c.data.size())),
                      ERROR_SUCCESS)
                << c.name;
        }
    }
    const std::u16string file = HiveText(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(file.starts_with(u"Windows Registry Editor Version 5.00\r\n\r\n"));
    const auto lines = Block(file, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\RoundTrip");
    ASSERT_TRUE(lines.has_value()) << "key block missing in the hive file";
    ASSERT_EQ(lines->size(), std::size(kTyped)) << "a key its owner made inherits its security: no annotation";
    for (size_t i = 0; i < std::size(kTyped); ++i) {
        const auto& c = kTyped[i];
        SCOPED_TRACE(c.name);
        // Entries with a fixed text are compared whole, which also checks the spelling of the type
        // and the escapes. The long one is checked by its prefix and by the bytes its joined list
        // decodes to.
        if (!c.line.empty()) {
            EXPECT_EQ((*lines)[i], c.line);
            continue;
        }
        const std::u16string prefix = u"\"" + c.valueName + u"\"=hex:";
        ASSERT_TRUE((*lines)[i].starts_with(prefix));
        EXPECT_EQ(HexList(std::u16string_view((*lines)[i]).substr(prefix.size())), c.data);
    }
    // regedit's wrapping: no line of a hex list is longer than 80 characters.
    size_t start = 0;
    while (start < file.size()) {
        const size_t end = file.find(u"\r\n", start);
        const std::u16string_view line = std::u16string_view(file).substr(start, end - start);
        // Picks out the lines the limit applies to: continuation lines begin with two spaces,
        // first lines contain "=hex". Quoted strings and ";@security" lines are not wrapped and
        // are left out. The line end is not counted.
        if (line.starts_with(u"  ") || line.find(u"=hex") != std::u16string_view::npos) {
            EXPECT_LE(line.size(), 80u);
        }
        start = end + 2;
    }

    // Another machine holding only this file reads the same bytes back.
    const std::string hive = winsim::RegistryHivePath(HKEY_LOCAL_MACHINE);
    // From here on RegistryHivePath names the file of the new machine, which is why the old path
    // was saved first. The file has to be copied before the first registry call, because that call
    // would create a skeleton hive and copy_file refuses to replace an existing file.
    testsupport::ScopedMachine copy;
    fs::create_directories(fs::path(winsim::RegistryHivePath(HKEY_LOCAL_MACHINE)).parent_path());
    fs::copy_file(hive, winsim::RegistryHivePath(HKEY_LOCAL_MACHINE));
    // Declared after `copy`, so it is destroyed first and the handle is closed while its machine
    // still exists.
    Key key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\RoundTrip", 0, KEY_READ | KEY_WOW64_64KEY, key.Out()),
              ERROR_SUCCESS);
    for (DWORD i = 0; i < std::size(kTyped); ++i) {
        const auto& c = kTyped[i];
        SCOPED_TRACE(c.name);
        // Both buffers are larger than anything in the table: the longest name has 17 characters,
        // the longest data 200 bytes. The sizes are set anew in each round because the call
        // overwrites them with the actual lengths.
        wchar_t name[64];
        DWORD nameSize = 64;
        DWORD type = 0;
        BYTE data[512];
        DWORD size = sizeof data;
        ASSERT_EQ(RegEnumValueW(key.Get(), i, name, &nameSize, nullptr, &type, data, &size), ERROR_SUCCESS);
        EXPECT_EQ(std::wstring(name, nameSize), Wide(c.valueName)) << "values keep their order";
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(std::vector<BYTE>(data, data + size), c.data);
    }
}

TEST_F(Registry, NamesAreCaseInsensitiveAndKeepTheirCase)
{
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\MixedCase", key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), L"Value", 1), ERROR_SUCCESS);
    // Finds the value written just before and changes its data only. The file must therefore hold
    // one line, with the first spelling of the name and the second number.
    ASSERT_EQ(SetDword(key.Get(), L"VALUE", 2), ERROR_SUCCESS);
    // Every part of the path and the value name differ in case from what was created, so the
    // lookup at each level is covered.
    const auto stored = Query(HKEY_LOCAL_MACHINE, L"software\\VENDOR\\mixedcase", L"vAlUe");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data, (std::vector<BYTE>{2, 0, 0, 0}));
    const auto lines = Block(HiveText(HKEY_LOCAL_MACHINE), u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\MixedCase");
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, std::vector<std::u16string>{u"\"Value\"=dword:00000002"});

    DWORD disposition = 0;
    Key again;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VENDOR\\MIXEDCASE", again, KEY_READ | KEY_WOW64_64KEY, nullptr,
                     &disposition),
              ERROR_SUCCESS);
    // The upper-case path must find the existing key instead of making a second one beside it.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
}

// --- views ---

struct ViewCase {
    const char* name;
    int processBits;
    const wchar_t* path;
    REGSAM view;
    const wchar_t* stored;  // where the key lands (64-bit view path)
};

// Covers the rules of redirection. Most of SOFTWARE moves below SOFTWARE\WOW6432Node, but
// ProfileList and file extensions under Classes are shared. CLSID moves to a node below Classes,
// not below SOFTWARE. A path that already names WOW6432Node is not redirected a second time, and
// SYSTEM is the same in both views.
const ViewCase kViews[] = {
    {"DefaultOf32BitProcess", 32, L"SOFTWARE\\Vendor\\App", 0, L"SOFTWARE\\WOW6432Node\\Vendor\\App"},
    {"Explicit32", 32, L"SOFTWARE\\Vendor\\App", KEY_WOW64_32KEY, L"SOFTWARE\\WOW6432Node\\Vendor\\App"},
    {"Explicit64", 32, L"SOFTWARE\\Vendor\\App", KEY_WOW64_64KEY, L"SOFTWARE\\Vendor\\App"},
    {"DefaultOf64BitProcess", 64, L"SOFTWARE\\Vendor\\App", 0, L"SOFTWARE\\Vendor\\App"},
    {"Explicit32From64BitProcess", 64, L"SOFTWARE\\Vendor\\App", KEY_WOW64_32KEY,
     L"SOFTWARE\\WOW6432Node\\Vendor\\App"},
    {"SharedKey", 32, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-2-3-1001", 0,
     L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-2-3-1001"},
    {"SharedKeyAnyCase", 32, L"software\\MICROSOFT\\windows nt\\currentversion\\profilelist\\X", 0,
     L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\X"},
    {"UninstallIsRedirected", 32, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A}", 0,
     L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A}"},
    {"ClassesShared", 32, L"SOFTWARE\\Classes\\.vexa", 0, L"SOFTWARE\\Classes\\.vexa"},
    {"ClassIdsRedirected", 32, L"SOFTWARE\\Classes\\CLSID\\{B}", 0, L"SOFTWARE\\Classes\\WOW6432Node\\CLSID\\{B}"},
    {"NodeNamedExplicitly", 32, L"SOFTWARE\\WOW6432Node\\Vendor", 0, L"SOFTWARE\\WOW6432Node\\Vendor"},
    {"SystemIsShared", 32, L"SYSTEM\\CurrentControlSet\\Services\\Svc", 0, L"SYSTEM\\CurrentControlSet\\Services\\Svc"},
};

class RegistryView : public Registry, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(RegistryView, RedirectsAsWow64Does)
{
    const auto& c = GetParam();
    // Replaces the fixture's 32 bits for the length of this test.
    testsupport::ScopedProcessBits bits(c.processBits);
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, c.path, key, KEY_ALL_ACCESS | c.view), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), L"Marker", 7), ERROR_SUCCESS);
    // Looks with the explicit 64-bit flag, so the stored path is taken literally even when the
    // case runs as a 32-bit process.
    const auto stored = Query(HKEY_LOCAL_MACHINE, c.stored, L"Marker", KEY_WOW64_64KEY);
    ASSERT_TRUE(stored) << "not stored where expected";
    EXPECT_EQ(stored->data, (std::vector<BYTE>{7, 0, 0, 0}));
    // Only redirected cases have a second place to check. Comparing without case matters for
    // SharedKeyAnyCase, whose two paths differ in case alone: an exact comparison would take it
    // for redirected and then find the key where it is meant to be.
    if (!SameIgnoringCase(c.stored, c.path)) {
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, c.path, KEY_WOW64_64KEY)) << "also stored unredirected";
    }
    // The same view finds it again.
    EXPECT_TRUE(Query(HKEY_LOCAL_MACHINE, c.path, L"Marker", c.view));
}

// Uses the case's name as the test's suffix. GoogleTest requires these names to be unique and made
// of letters and digits, which limits what may be put in the table.
INSTANTIATE_TEST_SUITE_P(All, RegistryView, ::testing::ValuesIn(kViews),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, KeysOpenedBelowAHandleKeepItsView)
{
    // With a 64-bit process the default view and the handle's view differ, so a child landing
    // under WOW6432Node can only have got there through the handle.
    testsupport::ScopedProcessBits bits(64);
    Key software;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, software.Out()),
              ERROR_SUCCESS);
    Key child;
    // No view flag here on purpose: the access is given as KEY_ALL_ACCESS because Create's default
    // would add the 64-bit flag.
    ASSERT_EQ(Create(software.Get(), L"Vendor32", child, KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Vendor32"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor32"));
    // A view flag on the open itself wins over the handle's.
    Key other;
    ASSERT_EQ(Create(software.Get(), L"Vendor64", other, KEY_ALL_ACCESS | KEY_WOW64_64KEY), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor64"));
}

TEST_F(Registry, EachViewEnumeratesItsOwnSoftwareKeys)
{
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Only32", key, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    // Lists the subkeys of SOFTWARE as seen in one view. The buffer of 256 characters holds the
    // longest key name Windows allows, 255, and its terminator.
    auto names = [](REGSAM view) {
        std::vector<std::wstring> list;
        Key software;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ | view, software.Out()), ERROR_SUCCESS);
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            // Set in every round, since the call replaces the buffer size with the length of the
            // name.
            DWORD size = 256;
            if (RegEnumKeyExW(software.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            list.emplace_back(name, size);
        }
        return list;
    };
    const auto view32 = names(KEY_WOW64_32KEY);
    const auto view64 = names(KEY_WOW64_64KEY);
    // The 32-bit view of SOFTWARE is the node itself, so its own name does not appear among its
    // children. The 64-bit view shows the node but not the key inside it.
    EXPECT_NE(std::find(view32.begin(), view32.end(), L"Only32"), view32.end());
    EXPECT_EQ(std::find(view32.begin(), view32.end(), L"WOW6432Node"), view32.end());
    EXPECT_EQ(std::find(view64.begin(), view64.end(), L"Only32"), view64.end());
    EXPECT_NE(std::find(view64.begin(), view64.end(), L"WOW6432Node"), view64.end());
}

TEST_F(Registry, AliasRootsLandInTheirHives)
{
    Key classes;
    // HKEY_CLASSES_ROOT leads to SOFTWARE\Classes of the machine hive, and the 32-bit flag then
    // redirects CLSID just as it does for the full path.
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"CLSID\\{C}", classes, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\WOW6432Node\\CLSID\\{C}"));
    Key config;
    ASSERT_EQ(Create(HKEY_CURRENT_CONFIG, L"Software\\Fonts", config), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts"));
    Key user;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Vendor", user), ERROR_SUCCESS);
    // The current user's keys lie under the user's SID in HKEY_USERS. The default identity is the
    // account with RID 500, the built-in Administrator.
    const std::wstring profile = winsim::MachineSid() + L"-500\\Software\\Vendor";
    EXPECT_TRUE(KeyExists(HKEY_USERS, profile.c_str()));
    const auto lines = Block(HiveText(HKEY_USERS), u"HKEY_USERS\\" +
                                                       std::u16string(profile.begin(), profile.end()));
    EXPECT_TRUE(lines.has_value()) << "HKEY_CURRENT_USER is kept in the users' hive";
}

// --- access ---

struct AccessCase {
    const char* name;
    const wchar_t* sddl;  // %U stands for the user's SID
    REGSAM desired;
    LSTATUS expected;
};

// Entries are evaluated in order until each requested right is decided. DC has the bit of
// KEY_SET_VALUE (2), so the deny entry blocks writing while KEY_QUERY_VALUE still passes. In
// AllowFirstWins everything is granted before the deny entry is reached. An empty DACL grants
// nothing, a null DACL everything, except ACCESS_SYSTEM_SECURITY, which depends on a privilege and
// has its own error. MAXIMUM_ALLOWED fails only when no right at all is left.
const AccessCase kAccess[] = {
    {"AllowGrants", L"D:P(A;;KR;;;BU)", KEY_READ, ERROR_SUCCESS},
    {"MissingRight", L"D:P(A;;KR;;;BU)", KEY_SET_VALUE, ERROR_ACCESS_DENIED},
    {"DenyFirstWins", L"D:P(D;;DC;;;WD)(A;;KA;;;BU)", KEY_SET_VALUE, ERROR_ACCESS_DENIED},
    {"DenyLeavesOtherRights", L"D:P(D;;DC;;;WD)(A;;KA;;;BU)", KEY_QUERY_VALUE, ERROR_SUCCESS},
    {"AllowFirstWins", L"D:P(A;;KA;;;BU)(D;;KA;;;WD)", KEY_ALL_ACCESS, ERROR_SUCCESS},
    {"InheritOnlyEntryDoesNotApply", L"D:P(A;CIIO;KA;;;BU)", KEY_READ, ERROR_ACCESS_DENIED},
    {"EmptyDaclRefusesAll", L"D:P", KEY_QUERY_VALUE, ERROR_ACCESS_DENIED},
    {"NullDaclAllowsAll", L"D:NO_ACCESS_CONTROL", KEY_ALL_ACCESS, ERROR_SUCCESS},
    {"GenericEntryMapped", L"D:P(A;;GR;;;BU)", KEY_READ, ERROR_SUCCESS},
    {"GenericEntryOnlyReads", L"D:P(A;;GR;;;BU)", KEY_SET_VALUE, ERROR_ACCESS_DENIED},
    {"GenericRequestMapped", L"D:P(A;;KR;;;BU)", GENERIC_READ, ERROR_SUCCESS},
    {"GenericWriteRequest", L"D:P(A;;KR;;;BU)", GENERIC_WRITE, ERROR_ACCESS_DENIED},
    {"MaximumAllowed", L"D:P(A;;KR;;;BU)", MAXIMUM_ALLOWED, ERROR_SUCCESS},
    {"NothingAllowedAtAll", L"D:P(A;;KR;;;SY)", MAXIMUM_ALLOWED, ERROR_ACCESS_DENIED},
    {"UserEntry", L"D:P(A;;KA;;;%U)", KEY_ALL_ACCESS, ERROR_SUCCESS},
    {"GroupNotHeld", L"D:P(A;;KA;;;BA)", KEY_QUERY_VALUE, ERROR_ACCESS_DENIED},
    {"AuditRightNeedsPrivilege", L"D:NO_ACCESS_CONTROL", ACCESS_SYSTEM_SECURITY, ERROR_PRIVILEGE_NOT_HELD},
};

class RegistryAccess : public Registry, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(RegistryAccess, FollowsTheKeysDacl)
{
    const auto& c = GetParam();
    const winsim::TokenIdentity user = winsim::MachineUser(1001);
    std::wstring sddl = c.sddl;
    // The user's SID is known only once the machine exists, so the table holds a placeholder that
    // is filled in here.
    if (const size_t at = sddl.find(L"%U"); at != std::wstring::npos)
        sddl.replace(at, 2, user.user);
    // The key is set up before the identity changes, because the user under test must not need any
    // right to create it. The SDDL is plain ASCII, so narrowing it character by character loses
    // nothing.
    testsupport::AddRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Guarded]\n;@security=" +
                             std::string(sddl.begin(), sddl.end()) + "\n\"v\"=dword:00000001\n");
    testsupport::ScopedIdentity as(user);
    Key key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Guarded", 0, c.desired | KEY_WOW64_64KEY, key.Out()),
              c.expected);
    // A refused open must leave the handle null, and a successful one must set it.
    EXPECT_EQ(key.Get() == nullptr, c.expected != ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(All, RegistryAccess, ::testing::ValuesIn(kAccess),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, StandardUserReadsButCannotChangeMachineKeys)
{
    {
        testsupport::ScopedIdentity as(winsim::MachineUser(1001));
        Key software;
        // Reading is granted on the 32-bit view's SOFTWARE, and asking for the same key with
        // KEY_SET_VALUE must fail. The pair shows that the key was found and that the right alone
        // decides.
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, software.Out()), ERROR_SUCCESS);
        Key writable;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_SET_VALUE, writable.Out()),
                  ERROR_ACCESS_DENIED);
        Key created;
        EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\UserMade\\Deep", created), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft", KEY_WOW64_64KEY, 0),
                  ERROR_ACCESS_DENIED);
        // The user's own hive is the user's.
        Key own;
        ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\UserMade", own), ERROR_SUCCESS);
        EXPECT_EQ(SetDword(own.Get(), L"x", 1), ERROR_SUCCESS);
    }
    // Checked after the user's identity is gone, so a missing key is really missing. Asking for
    // the first key of the path "UserMade\Deep" in both views shows that the refused call left
    // nothing half-made behind.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\UserMade"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\UserMade"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft"));
    // Each user's HKEY_CURRENT_USER is the key named by that user's SID, here that of account 1001
    // and not of the default identity.
    const std::wstring userKey = winsim::MachineUser(1001).user + L"\\Software\\UserMade";
    EXPECT_TRUE(KeyExists(HKEY_USERS, userKey.c_str()));
}

TEST_F(Registry, NothingIsMadeDirectlyBelowAHiveRoot)
{
    Key key;
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"NewRootKey", key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, L"RootValue", 1), ERROR_ACCESS_DENIED);
    // An empty subkey name means the key of the handle itself, here the root of the user's keys,
    // which cannot be deleted.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, HandleRightsAreCheckedOnEveryCall)
{
    Key made;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Rights\\Child", made), ERROR_SUCCESS);
    Key query;
    // The caller could get full access to this key, but the handle carries only what was asked
    // for. The refusals below come from the handle's rights, not from the DACL.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Rights", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                            query.Out()),
              ERROR_SUCCESS);
    EXPECT_EQ(SetDword(query.Get(), L"v", 1), ERROR_ACCESS_DENIED);
    // The value does not exist, yet the answer is ERROR_ACCESS_DENIED and not
    // ERROR_FILE_NOT_FOUND: the right is checked before the value is looked up.
    EXPECT_EQ(RegDeleteValueW(query.Get(), L"v"), ERROR_ACCESS_DENIED);
    wchar_t name[64];
    DWORD size = 64;
    EXPECT_EQ(RegEnumKeyExW(query.Get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Reading the descriptor needs READ_CONTROL, which KEY_QUERY_VALUE does not include. KEY_READ,
    // used further down, includes it along with the right to enumerate subkeys.
    EXPECT_EQ(GetSecurityInfo(query.Get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &sd),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    Key read;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Rights", 0, KEY_READ | KEY_WOW64_64KEY, read.Out()),
              ERROR_SUCCESS);
    size = 64;
    EXPECT_EQ(RegEnumKeyExW(read.Get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(GetSecurityInfo(read.Get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(sd);
    // MAXIMUM_ALLOWED gives a user what the DACL grants, and no more.
    testsupport::ScopedIdentity as(winsim::MachineUser(1001));
    Key most;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Rights", 0, MAXIMUM_ALLOWED | KEY_WOW64_64KEY,
                            most.Out()),
              ERROR_SUCCESS);
    DWORD type = 0;
    // ERROR_FILE_NOT_FOUND is the good answer here: the query right was granted and the lookup
    // took place. The write on the next line is refused because the DACL gives this user no such
    // right.
    EXPECT_EQ(RegQueryValueExW(most.Get(), L"none", nullptr, &type, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SetDword(most.Get(), L"v", 1), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, OwnerKeepsControlOfADaclThatDeniesEveryone)
{
    // A protected DACL whose one entry denies all rights to everyone, so neither inherited entries
    // nor membership in a group can grant anything.
    const Descriptor denyAll(L"D:P(D;;KA;;;WD)");
    {
        Key made;
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Locked", made, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                         denyAll.Get()),
                  ERROR_SUCCESS);
        // The creator's handle has what it asked for.
        EXPECT_EQ(SetDword(made.Get(), L"v", 1), ERROR_SUCCESS);
    }
    Key denied;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Locked", 0, KEY_READ | KEY_WOW64_64KEY, denied.Out()),
              ERROR_ACCESS_DENIED);
    // Deleting needs a right on the key itself, and the deny entry withholds that from its creator
    // too.
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Locked", KEY_WOW64_64KEY, 0), ERROR_ACCESS_DENIED);
    Key noOwnership;
    // Being the owner gives READ_CONTROL and WRITE_DAC but not WRITE_OWNER, so this open is
    // refused while the one below succeeds.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Locked", 0, WRITE_OWNER | KEY_WOW64_64KEY,
                            noOwnership.Out()),
              ERROR_ACCESS_DENIED);
    // Administrators own it, so they may always rewrite its DACL.
    Key dac;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Locked", 0, READ_CONTROL | WRITE_DAC | KEY_WOW64_64KEY,
                            dac.Out()),
              ERROR_SUCCESS);
    const Descriptor open(L"D:P(A;;KA;;;BA)");
    // The handle was opened before the change and keeps its rights. The new DACL counts for the
    // opens that follow, so the value can be read and the key deleted.
    ASSERT_EQ(RegSetKeySecurity(dac.Get(), DACL_SECURITY_INFORMATION, open.Get()), ERROR_SUCCESS);
    EXPECT_TRUE(Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Locked", L"v"));
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Locked", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
}

TEST_F(Registry, TakeOwnershipPrivilegeOpensForWriteOwner)
{
    // Owned by SYSTEM and open to SYSTEM alone, so an administrator has no access either through
    // the DACL or as the owner.
    testsupport::AddRegistry("[HKLM\\SOFTWARE\\Foreign]\n;@security=O:SYG:SYD:P(A;;KA;;;SY)\n");
    winsim::TokenIdentity admin = winsim::MachineAdministrator();
    {
        testsupport::ScopedIdentity as(admin);
        Key key;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Foreign", 0, WRITE_OWNER | KEY_WOW64_64KEY, key.Out()),
                  ERROR_ACCESS_DENIED);
    }
    // The privilege alone makes the difference: same user, same key, same requested right. It has
    // to be enabled in the token before the identity is put in force.
    admin.enabledPrivileges.push_back(L"SeTakeOwnershipPrivilege");
    testsupport::ScopedIdentity as(admin);
    Key key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Foreign", 0, WRITE_OWNER | KEY_WOW64_64KEY, key.Out()),
              ERROR_SUCCESS);
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    // Builds the SID S-1-5-18 of SYSTEM. SIDs made by this call are released with FreeSid, not
    // LocalFree.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
    // An owner the caller does not hold is refused; Administrators is the caller's.
    EXPECT_EQ(SetSecurityInfo(key.Get(), SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, system, nullptr, nullptr,
                              nullptr),
              static_cast<DWORD>(ERROR_INVALID_OWNER));
    FreeSid(system);
    PSID admins = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
    // Succeeds because Administrators is one of the caller's groups, although the caller's own
    // account is not the new owner's SID.
    EXPECT_EQ(SetSecurityInfo(key.Get(), SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, admins, nullptr, nullptr,
                              nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    FreeSid(admins);
    // This open works only because the ownership changed: the DACL still names SYSTEM alone, and
    // the new owner may read the descriptor all the same. The result also shows that the DACL was
    // left untouched.
    EXPECT_EQ(KeySddl(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Foreign", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
              L"O:BAD:P(A;;KA;;;SY)");
}

TEST_F(Registry, ImpersonatedThreadsAreCheckedAsTheirUser)
{
    HANDLE token = winsim::CreateTestToken(L"bob");
    // Ties the token's user name to an identity, so that a thread impersonating this token is
    // checked as account 1002.
    winsim::SetImpersonationIdentity(L"bob", winsim::MachineUser(1002));
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    Key denied;
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ByBob", denied), ERROR_ACCESS_DENIED);
    // Until this call the thread acts as the impersonated user. The same creation succeeds
    // afterwards, so the earlier refusal came from the impersonation and not from the path.
    ASSERT_TRUE(RevertToSelf());
    Key allowed;
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ByBob", allowed), ERROR_SUCCESS);
    CloseHandle(token);
}

TEST_F(Registry, KeySecurityIsKeptInTheHiveFile)
{
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kept", key), ERROR_SUCCESS);
    const Descriptor readOnly(L"D:P(A;;KA;;;BA)(A;;KR;;;BU)");
    // Replaces the DACL alone. The owner and group keep the values they got at creation, and the
    // annotation in the file carries all three parts.
    ASSERT_EQ(RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, readOnly.Get()), ERROR_SUCCESS);
    const auto lines = Block(HiveText(HKEY_LOCAL_MACHINE), u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept");
    ASSERT_TRUE(lines);
    // The key has no values, so the annotation must be the only line of its block.
    EXPECT_EQ(*lines, std::vector<std::u16string>{u";@security=O:BAG:SYD:P(A;;KA;;;BA)(A;;KR;;;BU)"});

    const std::string hive = winsim::RegistryHivePath(HKEY_LOCAL_MACHINE);
    // Same order as for the value types: remember the old path, switch machines, then put the file
    // in place before the registry is first used there.
    testsupport::ScopedMachine copy;
    fs::create_directories(fs::path(winsim::RegistryHivePath(HKEY_LOCAL_MACHINE)).parent_path());
    fs::copy_file(hive, winsim::RegistryHivePath(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(KeySddl(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kept", OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                                 DACL_SECURITY_INFORMATION),
              L"O:BAG:SYD:P(A;;KA;;;BA)(A;;KR;;;BU)");
    // On the copy the descriptor must be enforced and not merely stored: the user is refused
    // writing and still allowed to read by the KR entry for BU.
    testsupport::ScopedIdentity as(winsim::MachineUser(1001));
    Key write;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kept", 0, KEY_SET_VALUE | KEY_WOW64_64KEY, write.Out()),
              ERROR_ACCESS_DENIED);
    Key read;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kept", 0, KEY_READ | KEY_WOW64_64KEY, read.Out()),
              ERROR_SUCCESS);
}

TEST_F(Registry, NewKeysInheritTheParentsInheritableEntries)
{
    // Three kinds of entry: one for this key and its children (CI), one for children only (CIIO)
    // naming CREATOR OWNER, and one for this key alone. P keeps the entries of SOFTWARE out, so
    // the children's lists can be predicted exactly.
    const Descriptor parentSd(L"D:P(A;CI;KA;;;BA)(A;CIIO;GA;;;CO)(A;;KR;;;BU)");
    Key parent;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Parent", parent, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                     parentSd.Get()),
              ERROR_SUCCESS);
    EXPECT_EQ(KeySddl(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Parent", DACL_SECURITY_INFORMATION),
              L"D:P(A;CI;KA;;;BA)(A;CIIO;GA;;;CO)(A;;KR;;;BU)");
    Key child;
    // The child gets (A;CIID;KA;;;BA) from the first entry. The CREATOR OWNER entry turns into
    // two: an effective one for the actual owner with GA mapped to the key's full access,
    // (A;ID;KA;;;BA), and an inherit-only copy in its original form for later descendants. ID
    // marks an entry as inherited.
    ASSERT_EQ(Create(parent.Get(), L"Child", child, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // CREATOR OWNER becomes the new key's owner; the entry without CI stays behind.
    EXPECT_EQ(KeySddl(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Parent\\Child",
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
              L"O:BAD:AI(A;CIID;KA;;;BA)(A;ID;KA;;;BA)(A;CIIOID;GA;;;CO)");
    // A descriptor given at creation comes first, the inherited entries after it.
    const Descriptor own(L"D:(A;;KR;;;WD)");
    Key second;
    // The given DACL is not protected, so inheritance is added to it instead of being replaced by
    // it.
    ASSERT_EQ(Create(parent.Get(), L"Second", second, KEY_ALL_ACCESS, own.Get()), ERROR_SUCCESS);
    EXPECT_EQ(KeySddl(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Parent\\Second", DACL_SECURITY_INFORMATION),
              L"D:AI(A;;KR;;;WD)(A;CIID;KA;;;BA)(A;ID;KA;;;BA)(A;CIIOID;GA;;;CO)");
}

TEST_F(Registry, SetSecurityInfoPassesTheDaclDownButRegSetKeySecurityDoesNot)
{
    // The blocks are applied in this order, so Tree already has its own descriptor when the keys
    // below it are made. Open and Deep name no security and inherit; Shut has a protected DACL of
    // its own.
    testsupport::AddRegistry(
        "[HKLM\\SOFTWARE\\Tree]\n;@security=O:BAG:SYD:P(A;CI;KA;;;BA)\n"
        "[HKLM\\SOFTWARE\\Tree\\Open]\n[HKLM\\SOFTWARE\\Tree\\Open\\Deep]\n"
        "[HKLM\\SOFTWARE\\Tree\\Shut]\n;@security=O:BAG:SYD:P(A;;KA;;;BA)\n");
    EXPECT_EQ(KeySddl(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\Open\\Deep", DACL_SECURITY_INFORMATION),
              L"D:AI(A;CIID;KA;;;BA)");
    Key tree;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, tree.Out()),
              ERROR_SUCCESS);

    const Descriptor withoutPropagation(L"D:P(A;CI;KA;;;BA)(A;CI;KR;;;AU)");
    // Changes Tree only. Its new entry for AU is inheritable, yet the existing child Deep must
    // still show its old list.
    ASSERT_EQ(RegSetKeySecurity(tree.Get(), DACL_SECURITY_INFORMATION, withoutPropagation.Get()), ERROR_SUCCESS);
    EXPECT_EQ(KeySddl(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\Open\\Deep", DACL_SECURITY_INFORMATION),
              L"D:AI(A;CIID;KA;;;BA)");

    const Descriptor withPropagation(L"D:(A;CI;KA;;;BA)(A;CI;KR;;;BU)");
    // Passes just the ACL, not the descriptor around it. The keys below end up with exactly these
    // two entries marked as inherited, through both levels, and the AU entry set before is gone
    // from Tree's inheritance.
    ASSERT_EQ(SetSecurityInfo(tree.Get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              withPropagation.Dacl(), nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(KeySddl(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\Open", DACL_SECURITY_INFORMATION),
              L"D:AI(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)");
    EXPECT_EQ(KeySddl(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\Open\\Deep", DACL_SECURITY_INFORMATION),
              L"D:AI(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)");
    // A protected DACL takes part in no inheritance, so the change stops at this key.
    EXPECT_EQ(KeySddl(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\Shut", DACL_SECURITY_INFORMATION), L"D:P(A;;KA;;;BA)");
}

TEST_F(Registry, KeyInformationReportsTheDescriptorSize)
{
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sized", key), ERROR_SUCCESS);
    DWORD infoSize = 0;
    // The arguments are mostly null because each result is optional; the last but one receives the
    // size of the security descriptor.
    ASSERT_EQ(RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &infoSize, nullptr),
              ERROR_SUCCESS);
    // The size of the self-relative descriptor with owner, group and DACL:
    // its header, then each part.
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Owner, group and DACL are returned as pointers into `sd`. They are read before `sd` is freed
    // and are not freed themselves.
    ASSERT_EQ(GetSecurityInfo(key.Get(), SE_REGISTRY_KEY,
                              OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, &group, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(group, nullptr);
    ASSERT_NE(dacl, nullptr);
    // The parts follow the header without gaps, since the lengths of SIDs and ACLs are multiples
    // of four.
    EXPECT_EQ(infoSize, sizeof(SECURITY_DESCRIPTOR_RELATIVE) + GetLengthSid(owner) + GetLengthSid(group) + dacl->AclSize);
    LocalFree(sd);
}

// --- enumeration and sizes ---

TEST_F(Registry, SubkeysEnumerateInWindowsOrderWithTheirCase)
{
    Key parent;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Enum", parent), ERROR_SUCCESS);
    // Created in an order that is neither sorted nor reversed, so the expected sequence cannot
    // come from the order of creation.
    for (const wchar_t* name : {L"gamma", L"_under", L"beta", L"ALPHA2", L"Alpha"}) {
        Key child;
        ASSERT_EQ(Create(parent.Get(), name, child, KEY_READ), ERROR_SUCCESS);
    }
    std::vector<std::wstring> names;
    wchar_t name[16];
    for (DWORD i = 0;; ++i) {
        DWORD size = 16;
        const LSTATUS status = RegEnumKeyExW(parent.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr);
        // Only ERROR_NO_MORE_ITEMS ends the loop normally. Any other error stops the test, which
        // also keeps it from running on with a failing index.
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(size, std::wcslen(name));
        names.emplace_back(name);
    }
    // By upper case: '_' (0x5F) sorts after the letters.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha", L"ALPHA2", L"beta", L"gamma", L"_under"}));

    // The buffer size on input counts the terminator, the length on output does not: "ALPHA2"
    // needs 7 and reports 6. Index 1 is that key, because "ALPHA" sorts before the longer name it
    // begins.
    DWORD tight = 6;  // "ALPHA2" without room for its terminator
    EXPECT_EQ(RegEnumKeyExW(parent.Get(), 1, name, &tight, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    tight = 7;
    EXPECT_EQ(RegEnumKeyExW(parent.Get(), 1, name, &tight, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(tight, 6u);

    DWORD subKeys = 0;
    DWORD longest = 0;
    ASSERT_EQ(RegQueryInfoKeyW(parent.Get(), nullptr, nullptr, nullptr, &subKeys, &longest, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 5u);
    // Longest name without its terminator; a caller has to add one when it sizes a buffer from
    // this.
    EXPECT_EQ(longest, 6u);
}

TEST_F(Registry, ValuesEnumerateInCreationOrderWithSizeQueries)
{
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Values", key), ERROR_SUCCESS);
    // 12 characters and a terminator, so 26 bytes.
    const auto text = Utf16(u"twelve chars");
    ASSERT_EQ(RegSetValueExW(key.Get(), L"zeta", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())),
              ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), L"alpha", 5), ERROR_SUCCESS);
    // A null name and null data of length 0 make an empty default value. It is the third value
    // created and must be enumerated last, although its name would sort first.
    ASSERT_EQ(RegSetValueExW(key.Get(), nullptr, 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

    wchar_t name[8];
    DWORD nameSize = 8;
    DWORD type = 0;
    DWORD dataSize = 0;
    // Without a data buffer: name, type and the size.
    ASSERT_EQ(RegEnumValueW(key.Get(), 0, name, &nameSize, nullptr, &type, nullptr, &dataSize), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(name), L"zeta");
    EXPECT_EQ(nameSize, 4u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(dataSize, text.size());
    // A data buffer that is too small: ERROR_MORE_DATA with the size.
    BYTE small[4];
    dataSize = sizeof small;
    nameSize = 8;
    // The data buffer has 4 bytes and 26 are needed. The call must report the full size, so the
    // caller can enlarge the buffer and ask for the same index again.
    EXPECT_EQ(RegEnumValueW(key.Get(), 0, name, &nameSize, nullptr, &type, small, &dataSize), ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, text.size());
    // A name buffer without room for the terminator.
    nameSize = 5;
    EXPECT_EQ(RegEnumValueW(key.Get(), 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    nameSize = 8;
    ASSERT_EQ(RegEnumValueW(key.Get(), 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(name), L"alpha");
    nameSize = 8;
    ASSERT_EQ(RegEnumValueW(key.Get(), 2, name, &nameSize, nullptr, &type, nullptr, &dataSize), ERROR_SUCCESS);
    EXPECT_EQ(nameSize, 0u) << "the default value has an empty name";
    EXPECT_EQ(dataSize, 0u);
    nameSize = 8;
    // Indexes run from 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(RegEnumValueW(key.Get(), 3, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    DWORD values = 0;
    DWORD longestName = 0;
    DWORD largest = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longestName,
                               &largest, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 3u);
    // "alpha" has 5 characters; as with subkeys, the terminator is not counted.
    EXPECT_EQ(longestName, 5u);
    EXPECT_EQ(largest, text.size());
}

TEST_F(Registry, QueriesAnswerSizeFirstAndNeverOverrunTheBuffer)
{
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Query", key), ERROR_SUCCESS);
    const auto text = Utf16(u"abcdef");
    ASSERT_EQ(RegSetValueExW(key.Get(), L"s", 0, REG_EXPAND_SZ, text.data(), static_cast<DWORD>(text.size())),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExW(key.Get(), L"s", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(size, text.size());
    // 14 bytes of data in a buffer of 18. The filler 0xEE does not occur in the text, so any byte
    // written where it should not be can be seen.
    std::vector<BYTE> buffer(text.size() + 4, 0xEE);
    // One byte short. The call must refuse, report 14 and leave the buffer alone rather than copy
    // the part that fits.
    size = static_cast<DWORD>(text.size() - 1);
    EXPECT_EQ(RegQueryValueExW(key.Get(), L"s", nullptr, &type, buffer.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, text.size());
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0xEE; }));
    size = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(RegQueryValueExW(key.Get(), L"s", nullptr, &type, buffer.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, text.size());
    EXPECT_TRUE(std::equal(text.begin(), text.end(), buffer.begin()));
    // The first byte behind the data keeps its filler: a buffer that is larger than needed is not
    // cleared or padded.
    EXPECT_EQ(buffer[text.size()], 0xEE);
    EXPECT_EQ(RegQueryValueExW(key.Get(), L"missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // With a buffer but no size the call cannot know how much it may write, so the combination is
    // refused.
    EXPECT_EQ(RegQueryValueExW(key.Get(), L"s", nullptr, &type, buffer.data(), nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, ValueNameOfTheEnumerationBufferSizeEndsTheEnumeration)
{
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\LongName", key), ERROR_SUCCESS);
    // 2048 characters exactly fill the buffer below and leave no place for the terminator. The
    // enumeration answers ERROR_MORE_DATA, so a loop that stops at any error ends here, while the
    // value can still be read by its name.
    const std::wstring longName(2048, L'n');
    ASSERT_EQ(SetDword(key.Get(), longName.c_str(), 1), ERROR_SUCCESS);
    std::vector<wchar_t> name(2048);
    DWORD size = 2048;
    EXPECT_EQ(RegEnumValueW(key.Get(), 0, name.data(), &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_TRUE(Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\LongName", longName.c_str()));
}

// --- creation and deletion ---

TEST_F(Registry, CreateMakesTheWholePathAndTellsWhatItDid)
{
    DWORD disposition = 0;
    Key key;
    // The trailing backslash is ignored: the next creation, without it, opens the same key. The
    // disposition describes the last key of the path, not the ones made on the way.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\A\\B\\C\\", key, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                     &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\A\\B"));
    Key again;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\A\\B\\C", again, KEY_READ | KEY_WOW64_64KEY, nullptr,
                     &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    Key bad;
    // Malformed paths and names have different answers: a leading backslash is a bad path, while a
    // name of 256 characters, one over the limit of 255, is a bad parameter.
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"\\SOFTWARE\\X", bad), ERROR_BAD_PATHNAME);
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\" + std::wstring(256, L'k')).c_str(), bad),
              ERROR_INVALID_PARAMETER);
    // A line break is refused in a key name. In the hive file a path has to fit between brackets
    // on one line.
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Line\nBreak", bad), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Create(reinterpret_cast<HKEY>(0x4242), L"X", bad), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, DeleteRefusesKeysWithSubkeysAndMissingKeys)
{
    Key made;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del\\Child", made), ERROR_SUCCESS);
    // Keys are deleted one at a time; a key that still has children is refused and stays whole.
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del", KEY_WOW64_64KEY, 0), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del\\Child"));
    // `made` is still open on this key. Deleting it succeeds nevertheless and leaves the handle
    // valid but without a key, which the calls below report as ERROR_KEY_DELETED.
    ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del\\Child", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
    // The handle's key is gone: every call on it says so.
    EXPECT_EQ(SetDword(made.Get(), L"v", 1), ERROR_KEY_DELETED);
    Key below;
    EXPECT_EQ(Create(made.Get(), L"Again", below), ERROR_KEY_DELETED);
    EXPECT_EQ(RegOpenKeyExW(made.Get(), L"Again", 0, KEY_READ, below.Out()), ERROR_KEY_DELETED);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del\\Child"));
    ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
    // Deleting again finds nothing. This code differs from ERROR_KEY_DELETED, which is for handles
    // opened before the deletion.
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del", KEY_WOW64_64KEY, 0), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Block(HiveText(HKEY_LOCAL_MACHINE), u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Del"));
}

TEST_F(Registry, DeleteInAViewRemovesOnlyThatViewsKey)
{
    Key k32;
    Key k64;
    // The same path in two views gives two separate keys, stored at SOFTWARE\WOW6432Node\Twin and
    // SOFTWARE\Twin.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Twin", k32, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Twin", k64, KEY_ALL_ACCESS | KEY_WOW64_64KEY), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Twin", KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Twin"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Twin"));
    // Without a view flag the 32-bit process deletes in its own view.
    Key again;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Twin", again, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    // RegDeleteKeyW has no parameter for a view, so the process's 32 bits decide.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Twin"), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Twin"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Twin"));
}

TEST_F(Registry, DeleteValueRemovesItFromTheFile)
{
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\DelValue", key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), L"keep", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), L"drop", 2), ERROR_SUCCESS);
    // The name is given in another case than stored, so deletion must match names as lookup does.
    ASSERT_EQ(RegDeleteValueW(key.Get(), L"DROP"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key.Get(), L"drop"), ERROR_FILE_NOT_FOUND);
    const auto lines = Block(HiveText(HKEY_LOCAL_MACHINE), u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DelValue");
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, std::vector<std::u16string>{u"\"keep\"=dword:00000001"});
}

TEST_F(Registry, ClosingTwiceIsAnInvalidHandle)
{
    // A raw handle, because the Key class would close it once more at the end of the scope.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    // The predefined roots are not opened handles; closing one succeeds and has no effect on its
    // later use.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // `key` still holds the old closed handle here. A failed open must overwrite it with null, so
    // that a caller cannot go on with a stale one.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
}

// --- several processes of one machine ---

TEST_F(Registry, ProcessesWritingAtOnceLoseNothing)
{
    // Four processes with 25 rounds each. Every change rewrites the whole hive file, so a writer
    // that started from an old copy would wipe out the others' keys.
    constexpr int kWriters = 4;
    constexpr int kEach = 25;
    std::vector<pid_t> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.push_back(StartWriter({"write", std::to_string(i), std::to_string(kEach)}));
        // StartWriter returns -1 on failure, which must not reach waitpid, where -1 means any
        // child.
        ASSERT_GT(writers.back(), 0);
    }
    // This process writes too, while they run.
    for (int n = 0; n < kEach; ++n) {
        Key key;
        const std::wstring path = L"SOFTWARE\\Concurrent\\Parent\\K" + std::to_wstring(n);
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, path.c_str(), key), ERROR_SUCCESS);
    }
    // All writers have to be finished before anything is checked, or a key not yet written would
    // look lost.
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < kWriters; ++i)
        for (int n = 0; n < kEach; ++n) {
            // Each writer has its own key P<i> with subkeys K<n>, and all of them add values
            // p<i>v<n> to the one key Shared, so both separate and common places are tested for
            // lost changes.
            const std::wstring path = L"SOFTWARE\\Concurrent\\P" + std::to_wstring(i) + L"\\K" + std::to_wstring(n);
            EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, path.c_str())) << i << "/" << n;
            const std::wstring name = L"p" + std::to_wstring(i) + L"v" + std::to_wstring(n);
            const auto value = Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Concurrent\\Shared", name.c_str());
            ASSERT_TRUE(value) << i << "/" << n;
            EXPECT_EQ(value->data, (std::vector<BYTE>{static_cast<BYTE>(n), 0, 0, 0}));
        }
    for (int n = 0; n < kEach; ++n) {
        const std::wstring path = L"SOFTWARE\\Concurrent\\Parent\\K" + std::to_wstring(n);
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, path.c_str())) << n;
    }
    const auto shared = Block(HiveText(HKEY_LOCAL_MACHINE), u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Concurrent\\Shared");
    ASSERT_TRUE(shared);
    // 4 * 25 = 100 lines. The exact number also rules out doubled values and leftovers that the
    // lookups above would not notice.
    EXPECT_EQ(shared->size(), static_cast<size_t>(kWriters * kEach));
}

TEST_F(Registry, ThreadsWritingAtOnceLoseNothing)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 30;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The result of the write is not checked inside the thread; a change that failed or
            // got lost shows up below as a missing value. Each value has its own name, so the
            // count per key must reach 30.
            for (int n = 0; n < kEach; ++n) {
                Key key;
                // Each thread has its own key, but all keys share one hive tree and one file, so
                // the threads contend for every write.
                const std::wstring path = L"SOFTWARE\\Threads\\T" + std::to_wstring(t);
                if (Create(HKEY_LOCAL_MACHINE, path.c_str(), key) == ERROR_SUCCESS)
                    SetDword(key.Get(), (L"v" + std::to_wstring(n)).c_str(), static_cast<DWORD>(t * 100 + n));
            }
        });
    // Joining first makes sure that all writes are complete and that no std::thread is destroyed
    // while still running, which would end the program.
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        Key key;
        const std::wstring path = L"SOFTWARE\\Threads\\T" + std::to_wstring(t);
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.Out()),
                  ERROR_SUCCESS);
        DWORD values = 0;
        ASSERT_EQ(RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                   nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(values, static_cast<DWORD>(kEach));
    }
}

TEST_F(Registry, ChangesOfAnotherProcessAreSeen)
{
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Concurrent\\Shared", key), ERROR_SUCCESS);
    const auto one = Utf16(u"one");
    ASSERT_EQ(RegSetValueExW(key.Get(), L"word", 0, REG_SZ, one.data(), static_cast<DWORD>(one.size())),
              ERROR_SUCCESS);
    // This read is needed before the other process writes: it makes sure that this process has the
    // old contents in memory, so the next query has to notice that the file was replaced.
    ASSERT_EQ(Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Concurrent\\Shared", L"word")->data, one);
    ASSERT_EQ(RunWriter({"set", "word", "two"}), 0);
    const auto seen = Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Concurrent\\Shared", L"word");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->data, Utf16(u"two"));
    // An open handle sees it too, and a change through it keeps the other's.
    ASSERT_EQ(RunWriter({"set", "other", "three"}), 0);
    // The handle was opened before "other" was written. The write must start from the current file
    // and not from the tree this process last saw, or "other" would vanish.
    ASSERT_EQ(SetDword(key.Get(), L"mine", 4), ERROR_SUCCESS);
    EXPECT_TRUE(Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Concurrent\\Shared", L"other"));
    EXPECT_TRUE(Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Concurrent\\Shared", L"mine"));
}

TEST_F(Registry, AWriterDyingMidWriteLeavesTheHiveWhole)
{
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Concurrent\\Shared", key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), L"before", 1), ERROR_SUCCESS);
    const std::string hive = winsim::RegistryHivePath(HKEY_LOCAL_MACHINE);
    const std::string bytesBefore = FileBytes(hive);

    // 86 is the status of the writer stopped in the middle of its write. An ordinary end gives 0
    // and a failed start -1, so neither can pass for the intended stop.
    EXPECT_EQ(RunWriter({"crash", "lost"}), 86);
    EXPECT_EQ(FileBytes(hive), bytesBefore) << "the hive file was touched";
    // The unfinished text must be in the temporary file and not in the hive. FileBytes returns
    // nothing for a missing file, so the check below also proves that writing had begun.
    const std::string leftover = FileBytes(hive + ".tmp");
    EXPECT_FALSE(leftover.empty());
    // The new contents are the old ones with one short value added, so half of them is shorter
    // than the whole old file.
    EXPECT_LT(leftover.size(), bytesBefore.size()) << "only half a file was to be written";
    EXPECT_FALSE(Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Concurrent\\Shared", L"lost"));
    EXPECT_TRUE(Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Concurrent\\Shared", L"before"));

    // The lock died with the writer; both processes write on.
    ASSERT_EQ(RunWriter({"set", "after", "yes"}), 0);
    // Both this process and the second one must be able to write although a partial temporary file
    // is still lying there.
    ASSERT_EQ(SetDword(key.Get(), L"mine", 2), ERROR_SUCCESS);
    for (const wchar_t* name : {L"before", L"after", L"mine"})
        EXPECT_TRUE(Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Concurrent\\Shared", name)) << std::wcslen(name);
}

TEST_F(Registry, AnUnreadableHiveIsReportedAndLeftAlone)
{
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Before", key), ERROR_SUCCESS);
    const std::string hive = winsim::RegistryHivePath(HKEY_LOCAL_MACHINE);
    // The header is valid and the line after it is neither a key, a value nor a comment, so
    // parsing fails at the contents and not at the file type.
    const std::string garbage = "Windows Registry Editor Version 5.00\r\n\r\nthis is not a key\r\n";
    {
        // The inner scope closes the stream, so the whole text is in the file before the registry
        // looks at it.
        std::ofstream out(hive, std::ios::binary | std::ios::trunc);
        out << garbage;
    }
    Key opened;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, opened.Out()), ERROR_REGISTRY_CORRUPT);
    // A handle opened while the hive was still good gets the same error, since a write has to read
    // the file again first.
    EXPECT_EQ(SetDword(key.Get(), L"v", 1), ERROR_REGISTRY_CORRUPT);
    Key created;
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\After", created), ERROR_REGISTRY_CORRUPT);
    // Neither the failed reads nor the failed writes may replace the file with a fresh or an old
    // tree; its contents stay available for repair.
    EXPECT_EQ(FileBytes(hive), garbage);
}

// --- building a machine from a few lines ---

TEST_F(Registry, ImportBuildsKeysAndValues)
{
    // Blocks are applied from top to bottom: Gone is made and then removed by its "[-...]" block,
    // and Global is opened a second time to remove Count with "=-". Long and short root names may
    // be mixed, and the lines here end in LF alone.
    testsupport::AddRegistry(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Varonel\Global]
"language"="de"
"Count"=dword:00000003
"Paths"=hex(7):61,00,00,00,62,00,00,00,00,00

[HKLM\SOFTWARE\Varonel\Gone]
"x"="y"

[-HKLM\SOFTWARE\Varonel\Gone]

[HKEY_CURRENT_USER\Software\Varonel]
@="user default"

[HKCR\.vexa]
@="VexaFile"

[HKLM\SOFTWARE\Varonel\Global]
"Count"=-
)");
    // The value is read without a check in between, so a missing one would end the test program
    // rather than fail this line only.
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Global", L"language")->data, Utf16(u"de"));
    EXPECT_FALSE(Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Global", L"Count"));
    const auto paths = Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Global", L"Paths");
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->type, static_cast<DWORD>(REG_MULTI_SZ));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varonel\\Gone"));
    EXPECT_EQ(Query(HKEY_CURRENT_USER, L"Software\\Varonel", L"")->data, Utf16(u"user default"));
    // Written through HKCR and read from the machine hive, so the import follows the same alias as
    // the API.
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.vexa", L"")->data, Utf16(u"VexaFile"));

    // Three kinds of bad input, each reported by an exception: an unknown root, a dword that is
    // not hexadecimal, and a value before the first key.
    EXPECT_THROW(winsim::ImportRegistry("[HKEY_NOWHERE\\X]\n"), std::invalid_argument);
    EXPECT_THROW(winsim::ImportRegistry("[HKLM\\SOFTWARE\\X]\n\"v\"=dword:xyz\n"), std::invalid_argument);
    EXPECT_THROW(winsim::ImportRegistry("\"v\"=\"outside a key\"\n"), std::invalid_argument);
}

TEST_F(Registry, ImportReadsRegeditsUtf16Files)
{
    // Built by hand from units so that the import is tested on the byte form and not on this
    // program's own writer. The hex list goes on over a second line, as regedit writes long ones.
    const std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n"
                                u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Unicode\\\u00c4rger]\r\n"
                                u"\"Name\"=\"\u00fcber\"\r\n"
                                u"\"Blob\"=hex:01,02,\\\r\n  03\r\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        // Low byte first, as the mark at the start announces. The zero bytes of ASCII characters
        // are part of the string, so its length and not a terminator must tell the importer where
        // the text ends.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    winsim::ImportRegistry(bytes);
    // Asks for "äRGER" where "Ärger" was stored: folding must cover letters beyond ASCII too.
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Unicode\\\u00e4RGER", L"Name")->data, Utf16(u"\u00fcber"));
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Unicode\\\u00c4rger", L"Blob")->data,
              (std::vector<BYTE>{1, 2, 3}));
}

// --- environment expansion ---

struct ExpandCase {
    const char* name;
    const wchar_t* input;
    const wchar_t* expected;
};

// A reference to an undefined variable stays as written, percent signs included, and so does a
// percent sign without a partner. Names match without case. WINSIM_EXPAND_NONE must therefore not
// be set in the environment the tests run in.
const ExpandCase kExpand[] = {
    {"Plain", L"C:\\Program Files", L"C:\\Program Files"},
    {"Defined", L"%WINSIM_EXPAND_A%\\bin", L"alpha\\bin"},
    {"NameWithoutCase", L"%winsim_expand_a%", L"alpha"},
    {"Twice", L"%WINSIM_EXPAND_A%%WINSIM_EXPAND_B%", L"alphabeta"},
    {"Undefined", L"%WINSIM_EXPAND_NONE%\\x", L"%WINSIM_EXPAND_NONE%\\x"},
    {"Unclosed", L"100%WINSIM_EXPAND_A", L"100%WINSIM_EXPAND_A"},
    {"Empty", L"", L""},
};

// Needs only the process environment and no machine, so it does not build on the Registry fixture.
class ExpandEnvironment : public ::testing::TestWithParam<ExpandCase> {
protected:
    void SetUp() override
    {
        SetEnvironmentVariableW(L"WINSIM_EXPAND_A", L"alpha");
        SetEnvironmentVariableW(L"WINSIM_EXPAND_B", L"beta");
    }
    void TearDown() override
    {
        // A null value removes the variable, so later tests do not inherit it.
        SetEnvironmentVariableW(L"WINSIM_EXPAND_A", nullptr);
        SetEnvironmentVariableW(L"WINSIM_EXPAND_B", nullptr);
    }
};

TEST_P(ExpandEnvironment, ReplacesDefinedReferences)
{
    const auto& c = GetParam();
    // With no buffer the call returns the characters needed including the terminator: "alpha\bin"
    // has 9, so 10.
    const DWORD needed = ExpandEnvironmentStringsW(c.input, nullptr, 0);
    EXPECT_EQ(needed, std::wcslen(c.expected) + 1);
    std::vector<wchar_t> buffer(needed, L'#');
    // The empty text needs 1 character. One less would be a size of 0, which is the size query
    // already made above, so that case is skipped.
    if (needed > 1) {
        // One character short: the size is told, nothing is written.
        EXPECT_EQ(ExpandEnvironmentStringsW(c.input, buffer.data(), needed - 1), needed);
        EXPECT_EQ(buffer[0], L'#');
    }
    EXPECT_EQ(ExpandEnvironmentStringsW(c.input, buffer.data(), needed), needed);
    EXPECT_EQ(std::wstring(buffer.data()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(All, ExpandEnvironment, ::testing::ValuesIn(kExpand),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
