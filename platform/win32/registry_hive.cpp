/*
 * Keeps a registry hive both as a tree of keys in memory and as a .reg text file on disk. Loading
 * decodes the bytes, parses them into key blocks and applies those to a fresh root; saving formats
 * the tree, encodes it as UTF-16 and renames a temporary file over the old one. Hive::Modify ties
 * the two together: it takes the lock file, refreshes the tree if the file's stamp has moved, runs
 * the caller's change and writes when that reports one. A hive with no file yet starts from a
 * built-in skeleton. Security is written only where it differs from what a key would inherit, so
 * saving and loading must derive the same defaults.
 */
#include "win32/registry_hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "win32/text.h"
#include "win32/text_case.h"
#include "winsim/machine.h"
#include "winsim/machine_security.h"

namespace {

using winsim::reg::Key;
using winsim::reg::KeyBlock;
using winsim::reg::Value;
using winsim::reg::ValueChange;
using winsim::sec::SecurityDescriptor;

constexpr std::wstring_view kHeader5 = L"Windows Registry Editor Version 5.00";
// Accepted on reading, where it turns on the narrow-text handling in ParseValueData; FormatRegText
// writes the version 5 header.
constexpr std::wstring_view kHeader4 = L"REGEDIT4";
// Starts with a semicolon, so a .reg reader that does not know the tag takes the line for a
// comment. ParseRegText has to test for it before it skips comments.
constexpr std::wstring_view kSecurityTag = L";@security=";
// Tested after a byte and its comma are added, so a line that was at 76 grows to 79 at most, or 80
// with the backslash. A long value name can push the first line further.
constexpr size_t kWrapColumn = 77;

std::atomic<bool> g_crashDuringNextWrite{false};


// --- UTF-16 at the file and data edges ---

void AppendUtf16(std::u16string& out, wchar_t c)
{
    const auto code = static_cast<uint32_t>(c);
    // Code points above the 16-bit range become a surrogate pair. U+1F600 gives v = 0xF600, whose
    // upper bits 0x3D make 0xD83D and whose lower ten bits 0x200 make 0xDE00.
    if (code >= 0x10000 && code <= 0x10FFFF) {
        const uint32_t v = code - 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
        // A lone surrogate passes through as it is, so text read by the lenient form of
        // Utf16ToWide is written back unchanged. Values beyond Unicode become U+FFFD.
        out.push_back(static_cast<char16_t>(code > 0x10FFFF ? 0xFFFD : code));
    }
}

// Units to code points; an unpaired surrogate stays a code point of its own
// (`strict` refuses it instead).
bool Utf16ToWide(const char16_t* units, size_t count, std::wstring& out, bool strict)
{
    out.clear();
    for (size_t i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        // The test of i + 1 comes before the look at the next unit, so a high surrogate at the
        // very end counts as unpaired. 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // U+1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            if (strict)
                return false;
            out.push_back(static_cast<wchar_t>(unit));
        } else {
            out.push_back(static_cast<wchar_t>(unit));
        }
    }
    return true;
}

std::vector<char16_t> DataUnits(const std::vector<BYTE>& data)
{
    // Bytes pair up low byte first. Halving the size drops an odd last byte; PlainString refuses
    // odd sizes before it gets here.
    std::vector<char16_t> units(data.size() / 2);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return units;
}

// Registry string data is little-endian UTF-16 with its terminator included: "A" becomes 41 00 00
// 00, and empty text still gives two zero bytes.
std::vector<BYTE> StringData(std::wstring_view text)
{
    std::u16string units;
    for (wchar_t c : text)
        AppendUtf16(units, c);
    units.push_back(0);
    std::vector<BYTE> data;
    data.reserve(units.size() * 2);
    for (char16_t unit : units) {
        data.push_back(static_cast<BYTE>(unit & 0xFF));
        data.push_back(static_cast<BYTE>(unit >> 8));
    }
    return data;
}

// The text of REG_SZ data that the "..." form carries exactly: one zero unit
// at the end and nowhere else, well-formed UTF-16, no line breaks.
bool PlainString(const std::vector<BYTE>& data, std::wstring& text)
{
    // Two bytes at least, so that units.back() below has something to read. Whatever this function
    // refuses is written by FormatValue as hex, which keeps the exact bytes.
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    const std::vector<char16_t> units = DataUnits(data);
    if (units.back() != 0)
        return false;
    // The search leaves out the last unit, so getting its end position back means there is no
    // earlier zero.
    if (std::find(units.begin(), units.end() - 1, char16_t(0)) != units.end() - 1)
        return false;
    if (!Utf16ToWide(units.data(), units.size() - 1, text, true))
        return false;
    // The parser works line by line, so a line break inside quotes would cut the value in two.
    return text.find_first_of(L"\r\n") == std::wstring::npos;
}

// --- the .reg text ---

std::wstring_view Trim(std::wstring_view text)
{
    // The result is a view into the caller's text and must not outlive it.
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t'))
        text.remove_suffix(1);
    return text;
}

// The inverse of TakeQuoted: C:\a is written as C:\\a. Both must treat the same two characters as
// special.
std::wstring Escape(std::wstring_view text)
{
    std::wstring escaped;
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'"')
            escaped += L'\\';
        escaped += c;
    }
    return escaped;
}

// A quoted text at the start of `text` ("..." with \\ and \" escapes); the
// rest after the closing quote is left in `text`.
bool TakeQuoted(std::wstring_view& text, std::wstring& value)
{
    if (text.empty() || text.front() != L'"')
        return false;
    value.clear();
    for (size_t i = 1; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // Both characters of an escape are consumed here, so an escaped quote cannot end the text.
        // A backslash before anything else is kept as an ordinary character.
        if (c == L'\\' && i + 1 < text.size() && (text[i + 1] == L'\\' || text[i + 1] == L'"')) {
            value += text[++i];
        } else if (c == L'"') {
            text.remove_prefix(i + 1);
            return true;
        } else {
            value += c;
        }
    }
    // No closing quote was found: `text` is unchanged, but `value` holds what was collected so
    // far.
    return false;
}

int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

bool ParseHexNumber(std::wstring_view text, size_t maxDigits, DWORD& value)
{
    // The digit limit also keeps the shifts below from overflowing: callers pass at most 8 digits,
    // which just fill a DWORD. On failure `value` may hold a partial number.
    if (text.empty() || text.size() > maxDigits)
        return false;
    value = 0;
    for (wchar_t c : text) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        value = (value << 4) | static_cast<DWORD>(digit);
    }
    return true;
}

bool ParseBytes(std::wstring_view text, std::vector<BYTE>& bytes)
{
    bytes.clear();
    text = Trim(text);
    // Empty data is valid, since FormatBytes writes a value of no bytes as a bare "hex:".
    if (text.empty())
        return true;
    size_t start = 0;
    for (;;) {
        // Items are one or two hex digits between commas, with blanks around them allowed.
        // "0a,ff," gives two bytes, while "0a,,ff" is refused.
        const size_t comma = text.find(L',', start);
        const std::wstring_view token =
            Trim(text.substr(start, comma == std::wstring_view::npos ? std::wstring_view::npos : comma - start));
        if (token.empty()) {
            // Only a comma at the very end may leave an empty item.
            if (comma != std::wstring_view::npos || start == 0)
                return false;
            return true;
        }
        DWORD value;
        if (!ParseHexNumber(token, 2, value))
            return false;
        bytes.push_back(static_cast<BYTE>(value));
        if (comma == std::wstring_view::npos)
            return true;
        start = comma + 1;
    }
}

bool ParseValueData(std::wstring_view text, bool ansiFile, ValueChange& change)
{
    // Expects text already trimmed by the caller. The form is chosen by its prefix, which must be
    // in lower case; the name in `change` has been filled in before.
    if (text == L"-") {
        change.remove = true;
        return true;
    }
    if (!text.empty() && text.front() == L'"') {
        std::wstring value;
        // Only blanks may follow the closing quote.
        if (!TakeQuoted(text, value) || !Trim(text).empty())
            return false;
        change.type = REG_SZ;
        change.data = StringData(value);
        return true;
    }
    if (text.starts_with(L"dword:")) {
        DWORD value;
        if (!ParseHexNumber(text.substr(6), 8, value))
            return false;
        change.type = REG_DWORD;
        change.data.resize(4);
        // Copies the number in the machine's own byte order, and FormatValue copies it back the
        // same way. On a little-endian machine dword:0000000a is stored as 0a 00 00 00.
        std::memcpy(change.data.data(), &value, 4);
        return true;
    }
    if (text.starts_with(L"hex:")) {
        change.type = REG_BINARY;
        return ParseBytes(text.substr(4), change.data);
    }
    if (text.starts_with(L"hex(")) {
        // The type stands in hex between the brackets: for "hex(7):" the search finds position 5,
        // so one character from position 4 is read as type 7.
        const size_t close = text.find(L"):");
        if (close == std::wstring_view::npos || !ParseHexNumber(text.substr(4, close - 4), 8, change.type))
            return false;
        if (!ParseBytes(text.substr(close + 2), change.data))
            return false;
        // REGEDIT4 files carry the text of these types in the ANSI code page.
        if (ansiFile && (change.type == REG_EXPAND_SZ || change.type == REG_MULTI_SZ)) {
            std::string narrow(change.data.begin(), change.data.end());
            // The terminators are dropped here and put back as UTF-16 zeros: StringData adds one,
            // and REG_MULTI_SZ gets a second below to close its list.
            while (!narrow.empty() && narrow.back() == '\0')
                narrow.pop_back();
            std::wstring wide = winsim::Utf8ToWide(narrow);
            std::vector<BYTE> data = StringData(wide);
            if (change.type == REG_MULTI_SZ) {
                data.push_back(0);
                data.push_back(0);
            }
            change.data = std::move(data);
        }
        return true;
    }
    return false;
}

// `line` comes in holding the value's name and prefix, so these count towards the first line's
// width. Full lines go to `out`, and the last one is returned without a line end for the caller to
// finish.
std::wstring FormatBytes(std::wstring line, const std::vector<BYTE>& data, std::wstring& out)
{
    for (size_t i = 0; i < data.size(); ++i) {
        wchar_t hex[4];
        std::swprintf(hex, 4, L"%02x", data[i]);
        line += hex;
        if (i + 1 < data.size()) {
            line += L',';
            // Breaks come only after a comma, so the joined lines read as one list again. A
            // continuation line has two blanks and three characters a byte, so it reaches 77 and
            // breaks after 25 bytes if more follow.
            if (line.size() >= kWrapColumn) {
                out += line + L"\\\r\n";
                line = L"  ";
            }
        }
    }
    return line;
}

void FormatValue(const Value& value, std::wstring& out)
{
    // The value with the empty name is the key's default value, written as @ without quotes.
    std::wstring line = value.name.empty() ? L"@=" : L"\"" + Escape(value.name) + L"\"=";
    std::wstring text;
    // A REG_SZ that cannot be quoted exactly falls through to the hex form and comes out as
    // hex(1):.
    if (value.type == REG_SZ && PlainString(value.data, text)) {
        // A REG_DWORD whose data is not four bytes long also goes to the hex form, as hex(4):, so
        // its odd size survives.
        line += L"\"" + Escape(text) + L"\"";
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number;
        std::memcpy(&number, value.data.data(), 4);
        wchar_t hex[16];
        std::swprintf(hex, 16, L"dword:%08x", static_cast<unsigned>(number));
        line += hex;
    } else {
        if (value.type == REG_BINARY) {
            line += L"hex:";
        } else {
            wchar_t prefix[24];
            std::swprintf(prefix, 24, L"hex(%x):", static_cast<unsigned>(value.type));
            line += prefix;
        }
        // This may already have appended wrapped lines to `out`, so the remainder has to be added
        // after it.
        line = FormatBytes(std::move(line), value.data, out);
    }
    out += line + L"\r\n";
}

void FormatKey(const Key& key, const std::wstring& path, const SecurityDescriptor& expected, std::wstring& out)
{
    out += L"[" + path + L"]\r\n";
    // `expected` is what the loader would give this key unasked, so a matching descriptor is left
    // out. ApplyBlocks has to derive the same default, or the key would come back with other
    // rights.
    if (key.security && *key.security != expected)
        out += std::wstring(kSecurityTag) + key.security->Sddl() + L"\r\n";
    for (const auto& value : key.values)
        FormatValue(value, out);
    out += L"\r\n";
    if (key.subkeys.empty())
        return;
    const auto childDefault = key.ImplicitChildSecurity();
    // A parent is written before its subkeys. On loading, its security is then in place when
    // ApplyBlocks derives theirs. The path uses child->name, which keeps the spelling that the
    // folded map key loses.
    for (const auto& [folded, child] : key.subkeys)
        FormatKey(*child, path + L"\\" + child->name, *childDefault, out);
}

std::vector<std::wstring> SplitPath(std::wstring_view path)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find(L'\\', start);
        const size_t end = slash == std::wstring_view::npos ? path.size() : slash;
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        if (slash == std::wstring_view::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

std::string LineError(size_t line, const char* what)
{
    return "line " + std::to_string(line) + ": " + what;
}

// --- skeleton ---

struct SkeletonKey {
    const wchar_t* path;
    const wchar_t* sddl;  // null: inherited
};

// Nobody makes keys or values directly below a hive's root, as on Windows;
// what its children inherit is the usual machine default.
const wchar_t* const kMachineRootSddl = L"O:SYG:SYD:P(A;;KR;;;WD)(A;CIIO;KR;;;WD)(A;CIIO;KA;;;SY)(A;CIIO;KA;;;BA)";
const wchar_t* const kUsersRootSddl = kMachineRootSddl;
// SYSTEM gets full access here and in subkeys. Administrators may read and change this key's
// permissions but not its contents, and that entry is not inherited.
const wchar_t* const kSystemOnlySddl = L"O:SYG:SYD:P(A;CI;KA;;;SY)(A;;RCWD;;;BA)";
// The creator-owner entry is inherit-only: it has no effect on the branch key itself, only on keys
// made below it. SYSTEM and Administrators get full access, Users read.
const wchar_t* const kMachineBranchSddl =
    L"O:BAG:SYD:PAI(A;CIIO;GA;;;CO)(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";

// Parents stand before their subkeys. A new key takes its security from its parent at that moment,
// and setting the parent's later does not reach children that already exist.
const SkeletonKey kMachineSkeleton[] = {
    {L"HARDWARE", kMachineBranchSddl},
    {L"SAM", kSystemOnlySddl},
    {L"SECURITY", kSystemOnlySddl},
    {L"SOFTWARE", kMachineBranchSddl},
    {L"SOFTWARE\\Classes", nullptr},
    {L"SOFTWARE\\Microsoft", nullptr},
    {L"SOFTWARE\\Policies", nullptr},
    {L"SOFTWARE\\WOW6432Node", nullptr},
    {L"SOFTWARE\\WOW6432Node\\Microsoft", nullptr},
    {L"SYSTEM", kMachineBranchSddl},
    {L"SYSTEM\\CurrentControlSet", nullptr},
    {L"SYSTEM\\CurrentControlSet\\Control", nullptr},
    {L"SYSTEM\\CurrentControlSet\\Hardware Profiles", nullptr},
    {L"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current", nullptr},
    {L"SYSTEM\\CurrentControlSet\\Services", nullptr},
};

std::shared_ptr<const SecurityDescriptor> ParsedSecurity(const std::wstring& sddl)
{
    // Text that cannot be parsed gives an empty descriptor instead of a null pointer; Hive::Write
    // dereferences the result without a check.
    auto sd = winsim::sec::ParseSddl(sddl);
    return std::make_shared<const SecurityDescriptor>(sd ? std::move(*sd) : SecurityDescriptor{});
}

Key& MakePath(Key& root, std::wstring_view path)
{
    Key* key = &root;
    for (auto& part : SplitPath(path)) {
        // Keys already there are kept with their security, so paths that share a beginning can be
        // made one after another.
        Key* child = key->Find(part);
        key = child != nullptr ? child : &key->Add(part, key->ImplicitChildSecurity());
    }
    return *key;
}

// --- files ---

winsim::reg::FileStamp StampOf(const struct stat& info)
{
    winsim::reg::FileStamp stamp;
    stamp.exists = true;
    // Device and inode are recorded beside size and times because Write replaces the file by
    // renaming, which puts a different file under the same path.
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    // Whole nanoseconds since 1970; LastWriteTime takes this apart again.
    stamp.modified = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    stamp.changed = static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
    return stamp;
}

winsim::reg::FileStamp StampOfPath(const std::string& path)
{
    struct stat info;
    // A failed stat is not reported as an error but gives a default-constructed stamp.
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return StampOf(info);
}

bool WriteAll(int fd, const char* data, size_t size)
{
    // write may take fewer bytes than asked for, so the loop goes on from where it stopped. A call
    // interrupted by a signal before writing anything is simply repeated.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Holds the hive's lock file exclusively for its lifetime.
class FileLock {
public:
    explicit FileLock(const std::string& path)
    {
        // The lock sits on a file of its own because Write renames over the hive file: a lock on
        // that would stay with the replaced file, and a newcomer would lock the new one.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            return;
        // Waits until the present holder lets go; a signal only restarts the wait.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                // Makes Held() report the failure and keeps the destructor from closing the
                // descriptor a second time.
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock()
    {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice and drop the lock too early.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // The constructor does not throw, so the owner must ask this before relying on the lock.
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Serves both as the first part of each key path in the file and as the file's name in HivePath.
const wchar_t* RootNameOf(winsim::reg::HiveId id)
{
    return id == winsim::reg::HiveId::Machine ? L"HKEY_LOCAL_MACHINE" : L"HKEY_USERS";
}

// Skeleton, Load and Write all use this same default. Write leaves the root's security out of the
// file when it matches, and Load then supplies it from here.
const wchar_t* RootSddlOf(winsim::reg::HiveId id)
{
    return id == winsim::reg::HiveId::Machine ? kMachineRootSddl : kUsersRootSddl;
}

}  // namespace

// --- names ---

std::wstring winsim::reg::Fold(std::wstring_view name)
{
    // Forms the map key of `subkeys`. Adding, finding and erasing must all go through it, or a key
    // stored under one spelling is missed under another.
    return winsim::Upper(name);
}

bool winsim::reg::SameName(std::wstring_view a, std::wstring_view b)
{
    return winsim::EqualsNoCase(a, b);
}

// Turns generic rights into registry rights when a child's security is derived, such as the GA
// entry in kMachineBranchSddl.
const GENERIC_MAPPING winsim::reg::kKeyMapping = {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};

// --- keys ---

Key* winsim::reg::Key::Find(std::wstring_view childName) const
{
    // Looks one level down and does not split paths. The key found stays owned by this one.
    auto found = subkeys.find(Fold(childName));
    return found == subkeys.end() ? nullptr : found->second.get();
}

Value* winsim::reg::Key::FindValue(std::wstring_view valueName)
{
    // The pointer returned leads into the `values` vector, so adding or erasing a value makes it
    // invalid.
    for (auto& value : values)
        if (SameName(value.name, valueName))
            return &value;
    return nullptr;
}

Key& winsim::reg::Key::Add(std::wstring childName, std::shared_ptr<const sec::SecurityDescriptor> childSecurity)
{
    auto child = std::make_unique<Key>();
    child->name = std::move(childName);
    child->security = std::move(childSecurity);
    // Taken before the pointer moves into the map; the key itself stays where it is on the heap.
    Key& added = *child;
    // The name must not be present yet: emplace does not replace an existing entry, and the
    // returned reference would then not belong to the tree. Callers use Find first.
    subkeys.emplace(Fold(added.name), std::move(child));
    return added;
}

std::shared_ptr<const winsim::sec::SecurityDescriptor> winsim::reg::Key::ImplicitChildSecurity() const
{
    // Worked out on first use and then kept, so children made under one key share a single
    // descriptor. A key without security passes on an empty one.
    if (!implicitChild_) {
        implicitChild_ = std::make_shared<const sec::SecurityDescriptor>(
            security ? sec::ImplicitChildSecurity(*security, kKeyMapping) : sec::SecurityDescriptor{});
    }
    return implicitChild_;
}

void winsim::reg::Key::SetSecurity(std::shared_ptr<const sec::SecurityDescriptor> newSecurity)
{
    security = std::move(newSecurity);
    // The kept child default came from the old descriptor and must go with it. Existing subkeys
    // keep the security they have.
    implicitChild_.reset();
}

// --- text ---

std::wstring winsim::reg::DecodeRegFile(std::string_view bytes)
{
    // FF FE marks little-endian UTF-16; anything else is read as UTF-8, with or without its own
    // mark. An odd last byte is dropped, and unpaired surrogates are kept, so this branch does not
    // fail.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::vector<char16_t> units((bytes.size() - 2) / 2);
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                             (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
        std::wstring text;
        Utf16ToWide(units.data(), units.size(), text, false);
        return text;
    }
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    return Utf8ToWide(bytes);
}

std::string winsim::reg::EncodeRegFile(std::wstring_view text)
{
    std::u16string units;
    units.reserve(text.size() + 1);
    for (wchar_t c : text)
        AppendUtf16(units, c);
    std::string bytes;
    bytes.reserve(2 + units.size() * 2);
    // DecodeRegFile recognises UTF-16 by this mark; without it the text would be read as UTF-8.
    // "A" is written as FF FE 41 00.
    bytes += "\xFF\xFE";
    for (char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::optional<std::vector<KeyBlock>> winsim::reg::ParseRegText(std::wstring_view text, std::string& error)
{
    std::vector<std::wstring_view> lines;
    size_t start = 0;
    // The lines are views into `text`, ended by LF or CRLF. A final line break yields one more
    // empty line, which is skipped below.
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos)
            end = text.size();
        std::wstring_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    std::vector<KeyBlock> blocks;
    bool headerSeen = false;
    bool ansiFile = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::wstring_view line = Trim(lines[i]);
        if (!line.empty() && line.front() == L'\xFEFF')
            line.remove_prefix(1);
        if (line.empty())
            continue;
        const size_t number = i + 1;
        // The header is optional and counts only once, before the first key. Other text there,
        // apart from comments and blank lines, ends as a "value outside a key" error.
        if (!headerSeen && blocks.empty() && (line == kHeader5 || line == kHeader4)) {
            headerSeen = true;
            ansiFile = line == kHeader4;
            continue;
        }
        if (line.starts_with(kSecurityTag)) {
            // The tag belongs to the key line last read; a deletion block can hold neither
            // security nor values.
            if (blocks.empty() || blocks.back().remove) {
                error = LineError(number, "security outside a key");
                return std::nullopt;
            }
            blocks.back().security = std::wstring(line.substr(kSecurityTag.size()));
            continue;
        }
        if (line.front() == L';')
            continue;
        if (line.front() == L'[') {
            // Three characters are the least a key line can have, as in [A], so `path` is not
            // empty when its front is read.
            if (line.back() != L']' || line.size() < 3) {
                error = LineError(number, "key line without a closing bracket");
                return std::nullopt;
            }
            KeyBlock block;
            std::wstring_view path = line.substr(1, line.size() - 2);
            // A minus after the bracket deletes the key. "[-]" passes the length check but leaves
            // no path and is refused just below.
            if (path.front() == L'-') {
                block.remove = true;
                path.remove_prefix(1);
            }
            if (SplitPath(path).empty()) {
                error = LineError(number, "empty key path");
                return std::nullopt;
            }
            block.path = std::wstring(path);
            blocks.push_back(std::move(block));
            continue;
        }
        if (blocks.empty() || blocks.back().remove) {
            error = LineError(number, "value outside a key");
            return std::nullopt;
        }
        // A hex list may go on over lines that end with a backslash.
        std::wstring joined(line);
        // Requiring "=hex" keeps other lines that end in a backslash from swallowing the next one.
        // The lines used up move `i` on, while `number` still names the first for error messages.
        while (!joined.empty() && joined.back() == L'\\' && joined.find(L"=hex") != std::wstring::npos &&
               i + 1 < lines.size()) {
            joined.pop_back();
            joined += Trim(lines[++i]);
        }
        std::wstring_view rest = joined;
        ValueChange change;
        if (rest.front() == L'@') {
            rest.remove_prefix(1);
        } else if (!TakeQuoted(rest, change.name)) {
            error = LineError(number, "value name is not quoted");
            return std::nullopt;
        }
        rest = Trim(rest);
        if (rest.empty() || rest.front() != L'=') {
            error = LineError(number, "value without '='");
            return std::nullopt;
        }
        if (!ParseValueData(Trim(rest.substr(1)), ansiFile, change)) {
            error = LineError(number, "value data cannot be read");
            return std::nullopt;
        }
        // Order is kept, so when a name occurs twice in a block the later entry wins in
        // ApplyBlocks.
        blocks.back().values.push_back(std::move(change));
    }
    return blocks;
}

std::wstring winsim::reg::FormatRegText(const Key& root, std::wstring_view rootName,
                                        const sec::SecurityDescriptor& rootSecurity)
{
    std::wstring out = std::wstring(kHeader5) + L"\r\n\r\n";
    FormatKey(root, std::wstring(rootName), rootSecurity, out);
    return out;
}

bool winsim::reg::ApplyBlocks(Key& root, std::wstring_view rootName, const std::vector<KeyBlock>& blocks,
                              std::string& error)
{
    // Blocks take effect in order and nothing is undone on an error, so a failed call leaves the
    // earlier blocks in the tree. Load applies them to a new root that it can throw away.
    for (const auto& block : blocks) {
        std::vector<std::wstring> parts = SplitPath(block.path);
        if (parts.empty() || !SameName(parts.front(), rootName)) {
            error = "key outside " + WideToUtf8(rootName) + ": " + WideToUtf8(block.path);
            return false;
        }
        parts.erase(parts.begin());
        if (block.remove) {
            if (parts.empty()) {
                error = "the root key cannot be deleted";
                return false;
            }
            Key* parent = &root;
            // Walks to the parent of the key to delete: for A\B\C it stops at B. If a key on the
            // way is missing there is nothing to delete, and that is no error.
            for (size_t i = 0; parent != nullptr && i + 1 < parts.size(); ++i)
                parent = parent->Find(parts[i]);
            // The map owns the child, so erasing it frees the whole branch below it as well.
            if (parent != nullptr)
                parent->subkeys.erase(Fold(parts.back()));
            continue;
        }
        Key* key = &root;
        for (auto& part : parts) {
            Key* child = key->Find(part);
            // Missing keys on the path are made with inherited security, so a file need not list
            // each parent.
            key = child != nullptr ? child : &key->Add(part, key->ImplicitChildSecurity());
        }
        if (block.security) {
            auto sd = sec::ParseSddl(*block.security);
            if (!sd) {
                error = "security of " + WideToUtf8(block.path) + " cannot be read";
                return false;
            }
            key->SetSecurity(std::make_shared<const sec::SecurityDescriptor>(std::move(*sd)));
        }
        for (const auto& change : block.values) {
            // Looked up afresh for each change, because the previous one may have moved the
            // vector's elements.
            Value* existing = key->FindValue(change.name);
            if (change.remove) {
                // The distance from the start of the array gives the index to erase. Removing a
                // value that is not there is allowed.
                if (existing != nullptr)
                    key->values.erase(key->values.begin() + (existing - key->values.data()));
            } else if (existing != nullptr) {
                // Only type and data change; the value keeps its place and the spelling of its
                // name.
                existing->type = change.type;
                existing->data = change.data;
            } else {
                key->values.push_back(Value{change.name, change.type, change.data});
            }
        }
    }
    return true;
}

// --- hives ---

winsim::reg::Hive::Hive(HiveId id, std::string path) : id_(id), path_(std::move(path)) {}

const std::wstring& winsim::reg::Hive::RootName() const
{
    // Static, so that the reference handed out stays valid.
    static const std::wstring machine = RootNameOf(HiveId::Machine);
    static const std::wstring users = RootNameOf(HiveId::Users);
    return id_ == HiveId::Machine ? machine : users;
}

std::unique_ptr<Key> winsim::reg::Hive::Skeleton() const
{
    auto root = std::make_unique<Key>();
    root->SetSecurity(ParsedSecurity(RootSddlOf(id_)));
    if (id_ == HiveId::Machine) {
        for (const auto& entry : kMachineSkeleton) {
            Key& key = MakePath(*root, entry.path);
            if (entry.sddl != nullptr)
                key.SetSecurity(ParsedSecurity(entry.sddl));
        }
        return root;
    }
    MakePath(*root, L".DEFAULT\\Software");
    MakePath(*root, L"S-1-5-18\\Software");
    const std::wstring user = ProcessIdentity().user;
    Key& profile = MakePath(*root, user);
    // Set before the subkeys are made below, so that they inherit from it. The user's SID names
    // both the key and its owner; the user, SYSTEM and Administrators get full access, restricted
    // code read access.
    profile.SetSecurity(ParsedSecurity(L"O:" + user + L"G:SYD:P(A;CI;KA;;;" + user +
                                       L")(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;RC)"));
    MakePath(profile, L"Software\\Classes");
    return root;
}

DWORD winsim::reg::Hive::Load()
{
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ERROR_REGISTRY_CORRUPT;
    struct stat info;
    std::string bytes;
    // Asked of the open descriptor, not the path, so size and stamp belong to the very file being
    // read even if a writer renames a new one into place meanwhile.
    bool ok = ::fstat(fd, &info) == 0;
    if (ok) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            // A read of zero bytes before the expected size means the file became shorter, which
            // counts as a failure.
            ok = got > 0;
            done += ok ? static_cast<size_t>(got) : 0;
        }
    }
    ::close(fd);
    if (!ok)
        return ERROR_REGISTRY_CORRUPT;
    std::string error;
    auto blocks = ParseRegText(DecodeRegFile(bytes), error);
    auto root = std::make_unique<Key>();
    root->SetSecurity(ParsedSecurity(RootSddlOf(id_)));
    if (!blocks || !ApplyBlocks(*root, RootName(), *blocks, error))
        return ERROR_REGISTRY_CORRUPT;
    // Reached only when everything was read and applied. On an earlier return the previous tree
    // and stamp remain as they were.
    root_ = std::move(root);
    stamp_ = StampOf(info);
    loaded_ = true;
    return ERROR_SUCCESS;
}

DWORD winsim::reg::Hive::Refresh()
{
    const FileStamp now = StampOfPath(path_);
    // An unchanged stamp keeps the tree. Otherwise the tree is replaced, and pointers to keys of
    // the old one become invalid.
    if (loaded_ && now == stamp_)
        return ERROR_SUCCESS;
    if (!now.exists) {
        // The skeleton exists in memory only until a Modify call reports a change. Keeping the
        // stamp of the missing file lets the next Refresh return early while there is still none.
        root_ = Skeleton();
        stamp_ = now;
        loaded_ = true;
        return ERROR_SUCCESS;
    }
    return Load();
}

bool winsim::reg::Hive::Write(std::string& error)
{
    const SecurityDescriptor rootDefault = *ParsedSecurity(RootSddlOf(id_));
    const std::string bytes = EncodeRegFile(FormatRegText(*root_, RootName(), rootDefault));
    // Sits beside the real file so that rename stays within one file system and swaps it in one
    // step: readers see the old hive or the new one, not a part. The name is fixed, so writers
    // must hold the lock.
    const std::string temp = path_ + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // exchange clears the flag as it reads it, so one request affects one write.
    if (g_crashDuringNextWrite.exchange(false)) {
        // Test control: a writer that dies half way leaves only the temporary file.
        WriteAll(fd, bytes.data(), bytes.size() / 2);
        ::_exit(86);
    }
    const bool written = WriteAll(fd, bytes.data(), bytes.size());
    // close comes first in the condition so that the descriptor is released even after a failed
    // write, and because it can itself report an error. The rename happens only if both succeeded.
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path_.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // Takes over the new file's stamp, so that the next Refresh does not read back what was just
    // written.
    stamp_ = StampOfPath(path_);
    return true;
}

DWORD winsim::reg::Hive::Modify(const std::function<DWORD(Key& root, bool& changed)>& change)
{
    std::error_code ignored;
    // An error here needs no handling: if the directory is missing, the lock file cannot be opened
    // and the call fails below.
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    FileLock lock(path_ + ".lock");
    if (!lock.Held())
        return ERROR_REGISTRY_IO_FAILED;
    // Done under the lock, which is held until the write is over. The change is thus made to the
    // latest contents and does not overwrite another process's update.
    if (const DWORD refreshed = Refresh(); refreshed != ERROR_SUCCESS)
        return refreshed;
    bool changed = false;
    // Writing depends on `changed`, not on the result: a callback that sets it and returns an
    // error still has its changes saved, and its error is returned.
    DWORD result = change(*root_, changed);
    if (changed) {
        std::string error;
        if (!Write(error)) {
            // The tree holds a change the file does not: read the file again next time.
            loaded_ = false;
            result = ERROR_REGISTRY_IO_FAILED;
        }
    }
    return result;
}

ULONGLONG winsim::reg::Hive::LastWriteTime() const
{
    // Seconds from 1601, where Windows file times start, to 1970. The result counts steps of 100
    // ns: a file time of 1000000250 ns gives (1 + 11644473600) * 10000000 + 2.
    constexpr ULONGLONG kEpochDifference = 11644473600ULL;
    long long nanoseconds = stamp_.modified;
    // Without a file there is no modification time, so the current time stands in and the answer
    // differs from call to call.
    if (!stamp_.exists) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        nanoseconds = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    }
    return (static_cast<ULONGLONG>(nanoseconds / 1000000000LL) + kEpochDifference) * 10000000ULL +
           static_cast<ULONGLONG>(nanoseconds % 1000000000LL) / 100;
}

std::mutex& winsim::reg::RegistryLock()
{
    // Not destroyed at exit, so code that runs during shutdown can still lock it. The functions
    // here do not take it themselves.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::string winsim::reg::HivePath(HiveId id)
{
    // Built anew on each call, so a changed machine root leads to a different file, such as
    // registry/HKEY_USERS.reg below it.
    return MachinePath(std::string("registry/") + WideToUtf8(RootNameOf(id)) + ".reg");
}

winsim::reg::Hive& winsim::reg::GetHive(HiveId id)
{
    // One Hive per path, so its tree and stamp last between calls.
    static auto* hives = new std::map<std::string, std::unique_ptr<Hive>>;
    const std::string path = HivePath(id);
    auto found = hives->find(path);
    if (found != hives->end())
        return *found->second;
    // Hives of machine roots the process no longer uses are dropped.
    const std::string root = MachineRoot() + "/";
    // The slash at the end of `root` keeps a root m1 from matching paths under m10. References to
    // the dropped hives become invalid here.
    std::erase_if(*hives, [&](const auto& entry) { return !entry.first.starts_with(root); });
    return *hives->emplace(path, std::make_unique<Hive>(id, path)).first->second;
}

void winsim::reg::CrashDuringNextWrite()
{
    g_crashDuringNextWrite = true;
}
