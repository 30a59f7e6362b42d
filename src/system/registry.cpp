/*
 * Reads, writes, enumerates and deletes registry data in two layers. The lower one combines a
 * root, a base path and a WOW64 view, and opens the key anew for each operation, so a key deleted
 * meanwhile shows up as a failed call and not as a stale handle. The upper one offers key, value
 * and iterator objects that share a registry object and remember only paths; it turns status codes
 * into errors naming the path and the value. Text passes between wchar_t and UTF-16LE bytes here
 * on its way in and out.
 */
#include "system/registry.h"

#include <cstring>
#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/unique_handle.h"
#include "system/layer_nt.h"
#include "system/security_context.h"

namespace {

// Two wide types for the two values RegistryError passes, path and name. The type list, the count
// of 2 and those arguments have to change together.
constexpr Common::FieldType kPathNameTypes[] = {Common::FieldType::Wide, Common::FieldType::Wide};
constexpr Common::FieldSet kPathNameFields{"path,name,$module", kPathNameTypes, 2};

constexpr DWORD kEnumNameCharacters = 2048;
// A key name has at most 255 characters, which leaves one for the terminator.
constexpr DWORD kSubkeyNameCharacters = 256;
// DELETE is asked for when the key is opened for the walk, so a key that may not be deleted fails
// there and DeleteKeyRecursive leaves its subkeys alone.
constexpr REGSAM kEnumerateAndDelete = KEY_READ | DELETE;

// The location comes from the caller, so the error points at the operation that failed and not at
// this helper.
Common::Error RegistryError(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey text,
                            const std::wstring& path, const std::wstring& name)
{
    return Common::MakeError(location, code, Common::GetMessageText(text), kPathNameFields, path, name);
}

// Windows XP (5.1) and later know the WOW64 view flags. Read once; two
// threads racing here compute the same answer.
bool KnowsViewFlags()
{
    static const bool knows = [] {
        // The low byte holds the major version and the next one the minor: 0x0105 is 5.1 and
        // passes, 0x0005 is 5.0 and does not.
        const DWORD version = ::GetVersion();
        const DWORD major = version & 0xFF;
        const DWORD minor = (version >> 8) & 0xFF;
        return major > 5 || (major == 5 && minor >= 1);
    }();
    return knows;
}

// Views 1 and 2 both mean the 64-bit registry and 3 the 32-bit one. Other numbers add no flag,
// which leaves the choice to Windows according to the process. The result is combined with the
// access rights of the opens and creates below.
REGSAM ViewFlags(int view)
{
    if (!KnowsViewFlags())
        return 0;
    switch (view) {
    case 1:
    case 2:
        return KEY_WOW64_64KEY;
    case 3:
        return KEY_WOW64_32KEY;
    default:
        return 0;
    }
}

// Registry text data is UTF-16LE; wchar_t may be wider, so convert here.
// Unpaired surrogates are kept as they are so that such data round-trips.
std::wstring FromUtf16(const uint8_t* bytes, size_t units)
{
    std::wstring text;
    text.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        // Low byte first. bytes must hold 2 * units bytes; an odd trailing byte has to be left out
        // by the caller.
        const char32_t unit = static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if constexpr (sizeof(wchar_t) >= 4) {
            // A pair is joined only when wchar_t can hold the result: 0xD83D and 0xDE00 give
            // 0x10000 + 0xF400 + 0x200 = 0x1F600. The check on i + 1 keeps a high surrogate at the
            // very end from reading past the data.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
                const char32_t next = static_cast<char32_t>(bytes[2 * i + 2] | (bytes[2 * i + 3] << 8));
                if (next >= 0xDC00 && next < 0xE000) {
                    text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)));
                    ++i;
                    continue;
                }
            }
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

// The reverse of FromUtf16, adding to what bytes already holds and writing no terminator. 0x1F600
// is split into 0xD83D and 0xDE00; with a 16-bit wchar_t the halves arrive as separate characters
// and pass through unchanged.
void AppendUtf16(std::vector<uint8_t>& bytes, const std::wstring& text)
{
    auto put = [&bytes](uint32_t unit) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>((unit >> 8) & 0xFF));
    };
    for (const wchar_t c : text) {
        const uint32_t point = static_cast<uint32_t>(c);
        if (point > 0xFFFF) {
            put(0xD800 + ((point - 0x10000) >> 10));
            put(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            put(point);
        }
    }
}

using ScopedKey = Common::UniqueRegKey;

}  // namespace

// --- Windows::Registry ---

Windows::Registry::Registry(HKEY root, int view) : root_(root), viewFlags_(ViewFlags(view))
{
}

// The flags are worked out again because they belong to the view. basePath_ is kept and from now
// on counts from the new root.
void Windows::Registry::SetRoot(HKEY root, int view)
{
    root_ = root;
    viewFlags_ = ViewFlags(view);
}

// Base "A" and subkey "B" give "A\B". An empty part adds no backslash, so an empty subkey means
// the base key itself.
std::wstring Windows::Registry::MakePath(const std::wstring& subkey) const
{
    if (basePath_.empty())
        return subkey;
    if (subkey.empty())
        return basePath_;
    return basePath_ + L"\\" + subkey;
}

// Adds the view flags to the access asked for, so callers pass plain rights. A missing layer is
// reported as lack of memory, the reason it can be null; after a success the caller may use
// g_layer without testing it. The caller owns the key it receives.
LSTATUS Windows::Registry::Open(const std::wstring& subkey, REGSAM access, HKEY& key) const
{
    key = nullptr;
    if (g_layer == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    return g_layer->RegOpenKeyEx(root_, MakePath(subkey).c_str(), 0, access | viewFlags_, &key);
}

// Tests whether the key can be opened with the rights later work needs; the handle does not
// outlive the call. MakeRegKey uses the status in code to tell a missing key from a refused one.
bool Windows::Registry::OpenKey(const std::wstring& subkey, DWORD options, bool readOnly, LSTATUS& code) const
{
    ScopedKey key;
    code = g_layer->RegOpenKeyEx(root_, MakePath(subkey).c_str(), options,
                                 (readOnly ? KEY_READ : KEY_ALL_ACCESS) | viewFlags_, key.Put());
    return code == ERROR_SUCCESS;
}

// Windows creates missing parents along the path too, and an existing key is simply opened, so
// success does not mean the key is new.
bool Windows::Registry::CreateKey(const std::wstring& subkey, DWORD options, LPSECURITY_ATTRIBUTES attributes,
                                  LSTATUS& code) const
{
    ScopedKey key;
    code = g_layer->RegCreateKeyEx(root_, MakePath(subkey).c_str(), 0, nullptr, options,
                                   KEY_ALL_ACCESS | viewFlags_, attributes, key.Put(), nullptr);
    return code == ERROR_SUCCESS;
}

// Deletes the subkeys depth first, because Windows refuses to delete a key that still has some.
// Nothing is restored on failure: subkeys deleted before the one that failed stay deleted.
// notFound speaks only of the key named by the caller.
bool Windows::Registry::DeleteKeyRecursive(const std::wstring& subkey, bool& notFound) const
{
    notFound = false;
    const std::wstring path = MakePath(subkey);
    {
        // The inner block ends the handle's life before the key itself is deleted. With an open
        // handle Windows would only mark the key, and it would linger until that handle closed.
        ScopedKey key;
        if (Open(subkey, kEnumerateAndDelete, *key.Put()) == ERROR_SUCCESS) {
            DWORD count = 0;
            if (::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
                // From the last index down, so deleting does not shift the
                // indexes still to come.
                for (DWORD i = count; i-- > 0;) {
                    wchar_t name[kSubkeyNameCharacters] = {};
                    // Set again on each turn, since the call replaces it with the length of the
                    // name found.
                    DWORD size = kSubkeyNameCharacters;
                    if (g_layer->RegEnumKeyEx(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                        ERROR_SUCCESS)
                        continue;
                    bool childNotFound = false;
                    // Passes the path without the base, because MakePath adds the base again in
                    // the nested call. childNotFound is dropped, so a subkey that vanished
                    // meanwhile is reported as a failed deletion and not as a missing parent.
                    if (!DeleteKeyRecursive(subkey + L"\\" + std::wstring(name, size), childNotFound))
                        return false;
                }
            }
        }
    }
    // Also runs when the open above failed; its status is what tells a missing key from one that
    // cannot be deleted.
    const LSTATUS code = g_layer->RegDeleteKeyEx(root_, path.c_str(), viewFlags_, 0);
    notFound = code == ERROR_FILE_NOT_FOUND;
    return code == ERROR_SUCCESS;
}

// notFound is set only when the key opened and lacks the value. A missing key gives false with
// notFound false.
bool Windows::Registry::DeleteValue(const std::wstring& subkey, const std::wstring& name, bool& notFound) const
{
    notFound = false;
    ScopedKey key;
    if (Open(subkey, KEY_WRITE, *key.Put()) != ERROR_SUCCESS)
        return false;
    const LSTATUS code = g_layer->RegDeleteValue(key.Get(), name.c_str());
    notFound = code == ERROR_FILE_NOT_FOUND;
    return code == ERROR_SUCCESS;
}

// False covers the end of the list as well as a key that cannot be opened, and name is then left
// unchanged. Indexes shift when keys are added or removed between two calls.
bool Windows::Registry::EnumKey(const std::wstring& subkey, DWORD index, std::wstring& name) const
{
    ScopedKey key;
    if (Open(subkey, KEY_ENUMERATE_SUB_KEYS, *key.Put()) != ERROR_SUCCESS)
        return false;
    std::vector<wchar_t> buffer(kEnumNameCharacters, L'\0');
    DWORD size = kEnumNameCharacters;
    if (g_layer->RegEnumKeyEx(key.Get(), index, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
        return false;
    name.assign(buffer.data(), size);
    return true;
}

bool Windows::Registry::EnumValue(const std::wstring& subkey, DWORD index, std::wstring& name, DWORD& dataSize,
                                  DWORD& type) const
{
    ScopedKey key;
    if (Open(subkey, KEY_QUERY_VALUE, *key.Put()) != ERROR_SUCCESS)
        return false;
    std::vector<wchar_t> buffer(kEnumNameCharacters, L'\0');
    DWORD size = kEnumNameCharacters;
    // Without a data buffer the call reports just the type and the size in bytes.
    if (g_layer->RegEnumValue(key.Get(), index, buffer.data(), &size, nullptr, &type, nullptr, &dataSize) !=
        ERROR_SUCCESS)
        return false;
    name.assign(buffer.data(), size);
    return true;
}

// Asks for size and type without copying the data. False with notFound false means that the key
// did not open or the query failed for another reason.
bool Windows::Registry::QueryValue(const std::wstring& subkey, const std::wstring& name, DWORD& size, DWORD& type,
                                   bool& notFound) const
{
    notFound = false;
    ScopedKey key;
    if (Open(subkey, KEY_READ, *key.Put()) != ERROR_SUCCESS)
        return false;
    const LSTATUS code = g_layer->RegQueryValueEx(key.Get(), name.c_str(), nullptr, &type, nullptr, &size);
    notFound = code == ERROR_FILE_NOT_FOUND;
    return code == ERROR_SUCCESS;
}

// A key that cannot be opened also counts as a value that does not exist.
bool Windows::Registry::ValueExists(const std::wstring& subkey, const std::wstring& name, DWORD& type) const
{
    DWORD size = 0;
    bool notFound = false;
    return QueryValue(subkey, name, size, type, notFound);
}

// size goes in as the capacity of buffer and comes back as the number of bytes stored. Data larger
// than the capacity makes the call fail.
bool Windows::Registry::ReadValueData(const std::wstring& subkey, const std::wstring& name, void* buffer,
                                      DWORD& size, DWORD& type) const
{
    ScopedKey key;
    if (Open(subkey, KEY_READ, *key.Put()) != ERROR_SUCCESS)
        return false;
    return g_layer->RegQueryValueEx(key.Get(), name.c_str(), nullptr, &type, static_cast<LPBYTE>(buffer), &size) ==
           ERROR_SUCCESS;
}

// Reads in two steps, the size first and then the data, through one open key. On failure bytes is
// empty; an empty value gives success with no bytes, so the status is what tells them apart.
LSTATUS Windows::Registry::ReadBytes(const std::wstring& subkey, const std::wstring& name,
                                     std::vector<uint8_t>& bytes, DWORD& type) const
{
    bytes.clear();
    ScopedKey key;
    LSTATUS code = Open(subkey, KEY_READ, *key.Put());
    if (code != ERROR_SUCCESS)
        return code;
    DWORD size = 0;
    code = g_layer->RegQueryValueEx(key.Get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (code != ERROR_SUCCESS)
        return code;
    if (size == 0)
        return ERROR_SUCCESS;
    // A value that grew since the size query does not fit and fails with
    // ERROR_MORE_DATA; it is not retried.
    bytes.resize(size);
    DWORD read = size;
    code = g_layer->RegQueryValueEx(key.Get(), name.c_str(), nullptr, &type, bytes.data(), &read);
    if (code != ERROR_SUCCESS) {
        bytes.clear();
        return code;
    }
    // The value may have shrunk between the two queries; this cuts the leftover zeros.
    bytes.resize(read);
    return ERROR_SUCCESS;
}

// Returns the size of the stored value, and 0 when it is missing or empty. A result above capacity
// means that nothing was copied and a larger buffer is needed.
DWORD Windows::Registry::GetBinary(const std::wstring& subkey, const std::wstring& name, void* buffer,
                                   DWORD capacity) const
{
    DWORD size = 0;
    DWORD type = 0;
    bool notFound = false;
    if (!QueryValue(subkey, name, size, type, notFound))
        return 0;
    if (capacity >= size) {
        DWORD read = size;
        ReadValueData(subkey, name, buffer, read, type);
    }
    return size;
}

// Success with exact false means the value exists but is not 4 bytes long; number is then
// untouched. The type is not checked, so four bytes of any type are taken as a number.
LSTATUS Windows::Registry::ReadDword(const std::wstring& subkey, const std::wstring& name, DWORD& number,
                                     bool& exact) const
{
    exact = false;
    std::vector<uint8_t> bytes;
    DWORD type = 0;
    const LSTATUS code = ReadBytes(subkey, name, bytes, type);
    if (code != ERROR_SUCCESS)
        return code;
    if (bytes.size() == sizeof(uint32_t)) {
        // Low byte first: 2A 01 00 00 gives 42 + 256 = 298. The last byte is widened to unsigned
        // before the shift, since 0x80 and above would reach the sign bit of an int.
        number = static_cast<DWORD>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24));
        exact = true;
    }
    return ERROR_SUCCESS;
}

// The fallback stands in for a missing value, a failed read and data of the wrong size alike.
DWORD Windows::Registry::GetDword(const std::wstring& subkey, const std::wstring& name, DWORD fallback) const
{
    DWORD number = 0;
    bool exact = false;
    if (ReadDword(subkey, name, number, exact) != ERROR_SUCCESS || !exact)
        return fallback;
    return number;
}

// Takes the bytes as text whatever the stored type is, which lets GetValue read multi-string data
// through it as well. text is empty after a failure.
LSTATUS Windows::Registry::ReadString(const std::wstring& subkey, const std::wstring& name, bool expand,
                                      std::wstring& text) const
{
    text.clear();
    std::vector<uint8_t> bytes;
    DWORD type = 0;
    const LSTATUS code = ReadBytes(subkey, name, bytes, type);
    if (code != ERROR_SUCCESS)
        return code;
    // Seven bytes count as three units; an odd last byte is dropped.
    size_t units = bytes.size() / 2;
    if (units == 0)
        return ERROR_SUCCESS;
    // Writers may or may not store a terminator, so it is removed only when present: "de" stored
    // with one has 3 units and yields 2. Just one goes, which keeps the inner zeros of a
    // multi-string.
    if (bytes[2 * units - 2] == 0 && bytes[2 * units - 1] == 0)
        --units;  // one terminator
    text = FromUtf16(bytes.data(), units);
    if (expand && type == REG_EXPAND_SZ) {
        // The first call learns the length including the terminator, the second fills the buffer.
        // If "%X%" stands for "ab", both return 3 and written - 1 keeps two characters. An
        // unexpanded text also remains when the first call fails.
        const DWORD needed = g_layer->ExpandEnvironmentStrings(text.c_str(), nullptr, 0);
        if (needed != 0) {
            std::vector<wchar_t> expanded(needed, L'\0');
            const DWORD written = g_layer->ExpandEnvironmentStrings(text.c_str(), expanded.data(), needed);
            // A result that no longer fits (the environment changed) keeps
            // the unexpanded text.
            if (written != 0 && written <= needed)
                text.assign(expanded.data(), written - 1);
        }
    }
    return ERROR_SUCCESS;
}

// An empty string counts as missing and gives the fallback. REG_EXPAND_SZ text comes back with its
// variables unexpanded.
std::wstring Windows::Registry::GetString(const std::wstring& subkey, const std::wstring& name,
                                          const std::wstring& fallback) const
{
    std::wstring text;
    if (ReadString(subkey, name, false, text) != ERROR_SUCCESS || text.empty())
        return fallback;
    return text;
}

std::wstring Windows::Registry::GetExpandedString(const std::wstring& subkey, const std::wstring& name,
                                                  const std::wstring& fallback) const
{
    std::wstring text;
    if (ReadString(subkey, name, true, text) != ERROR_SUCCESS || text.empty())
        return fallback;
    return text;
}

// Creates the key when it is missing, unlike the reading methods, and asks only for the right to
// set values. size counts bytes, and for text it has to include the terminator.
bool Windows::Registry::SetValue(const std::wstring& subkey, const std::wstring& name, const void* data, DWORD size,
                                 DWORD type) const
{
    ScopedKey key;
    if (g_layer->RegCreateKeyEx(root_, MakePath(subkey).c_str(), 0, nullptr, 0, KEY_SET_VALUE | viewFlags_, nullptr,
                                key.Put(), nullptr) != ERROR_SUCCESS)
        return false;
    return g_layer->RegSetValueEx(key.Get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
           ERROR_SUCCESS;
}

bool Windows::Registry::SetDword(const std::wstring& subkey, const std::wstring& name, DWORD number) const
{
    // Written out byte by byte to match ReadDword: 298 becomes 2A 01 00 00 whatever the byte order
    // of the machine.
    const uint8_t bytes[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                              static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    return SetValue(subkey, name, bytes, sizeof(bytes), REG_DWORD);
}

// Adds one terminator of two zero bytes, the one ReadString takes off again. "de" is stored as 6
// bytes.
bool Windows::Registry::SetString(const std::wstring& subkey, const std::wstring& name, const std::wstring& text,
                                  DWORD type) const
{
    std::vector<uint8_t> bytes;
    AppendUtf16(bytes, text);
    bytes.push_back(0);
    bytes.push_back(0);
    return SetValue(subkey, name, bytes.data(), static_cast<DWORD>(bytes.size()), type);
}

// --- Common::WinRegKey ---

std::wstring Common::JoinRegistryPath(const std::wstring& parent, const std::wstring& subkey)
{
    // "A" and "B" give "A\B", and so do "A\" and "B". An empty subkey leaves "A\" with its
    // backslash, which GetName allows for.
    if (parent.empty())
        return subkey;
    if (parent.back() == L'\\')
        return parent + subkey;
    return parent + L"\\" + subkey;
}

// Only stores its arguments. MakeRegKey is what checks that the path opens.
Common::WinRegKey::WinRegKey(Windows::RegistryPtr registry, std::wstring path, bool readOnly)
    : registry_(std::move(registry)), path_(std::move(path)), readOnly_(readOnly)
{
}

// Opens the joined path, or creates it when create is set and readOnly is not. key is set only on
// success. The new object holds no handle, just the path that was found to work at this moment, so
// its later calls can still fail.
Common::Error Common::WinRegKey::MakeRegKey(const Windows::RegistryPtr& registry, const std::wstring& parent,
                                            const std::wstring& subkey, bool readOnly, bool create,
                                            std::unique_ptr<WinRegKey>& key)
{
    const std::wstring path = JoinRegistryPath(parent, subkey);
    // An empty path names the registry object's own starting key, which is taken as given without
    // a test open.
    if (path.empty()) {
        key = std::make_unique<WinRegKey>(registry, path, readOnly);
        return {};
    }
    LSTATUS code = ERROR_SUCCESS;
    if (registry->OpenKey(path, 0, readOnly, code)) {
        key = std::make_unique<WinRegKey>(registry, path, readOnly);
        return {};
    }
    if (readOnly || !create) {
        // A missing subkey has an error code of its own, so callers can tell it from one that
        // exists but refuses access. Other causes carry the Windows status along.
        if (code == ERROR_FILE_NOT_FOUND)
            return RegistryError(COMMON_LOCATION, kRegistrySubkeyNotFound, Msg::kRegistrySubkeyNotFound, parent,
                                 subkey);
        Error error = RegistryError(COMMON_LOCATION, kRegistrySubkeyOpenFailed, Msg::kRegistrySubkeyOpenFailed,
                                    parent, subkey);
        error.AddWindowsError(code);
        return error;
    }
    // Whatever kept the open from succeeding, creating may still work (it
    // asks only for the rights a writer needs on the missing parts).
    if (registry->CreateKey(path, 0, nullptr, code)) {
        key = std::make_unique<WinRegKey>(registry, path, false);
        return {};
    }
    Error error =
        RegistryError(COMMON_LOCATION, kRegistrySubkeyCreateFailed, Msg::kRegistrySubkeyCreateFailed, parent, subkey);
    error.AddWindowsError(code);
    return error;
}

// The last part of the path: "SOFTWARE\App\" loses its final backslash and gives "App". A path
// without a backslash is returned whole, and an empty one stays empty.
std::wstring Common::WinRegKey::GetName() const
{
    std::wstring path = path_;
    if (!path.empty() && path.back() == L'\\')
        path.pop_back();
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<Common::RegKey::ValueIterator> Common::WinRegKey::GetValueIterator()
{
    return std::make_unique<ValueIterator>(registry_, path_);
}

std::unique_ptr<Common::RegKey::KeyIterator> Common::WinRegKey::GetKeyIterator()
{
    return std::make_unique<KeyIterator>(registry_, path_, readOnly_);
}

// Nothing is written yet. The value appears in the registry when SetValue is called on the object.
std::unique_ptr<Common::RegValue> Common::WinRegKey::CreateValue(const std::wstring& name)
{
    return std::make_unique<WinRegValue>(registry_, path_, name);
}

// Queries the value once to be sure that it exists, then returns an object that reads it afresh.
// If the key itself has gone, QueryValue leaves notFound false and the size error is returned.
Common::Error Common::WinRegKey::OpenValue(const std::wstring& name, std::unique_ptr<RegValue>& value)
{
    DWORD size = 0;
    DWORD type = 0;
    bool notFound = false;
    if (!registry_->QueryValue(path_, name, size, type, notFound)) {
        if (notFound)
            return RegistryError(COMMON_LOCATION, kRegistryValueNotFound, Msg::kRegistryValueNotFound, path_, name);
        return RegistryError(COMMON_LOCATION, kRegistryValueSizeFailed, Msg::kRegistryValueSizeFailed, path_, name);
    }
    value = std::make_unique<WinRegValue>(registry_, path_, name);
    return {};
}

Common::Error Common::WinRegKey::DeleteValue(const std::wstring& name)
{
    bool notFound = false;
    if (registry_->DeleteValue(path_, name, notFound))
        return {};
    if (notFound)
        return RegistryError(COMMON_LOCATION, kRegistryValueNotFound, Msg::kRegistryValueNotFound, path_, name);
    return RegistryError(COMMON_LOCATION, kRegistryValueDeleteFailed, Msg::kRegistryEntryDeleteFailed, path_, name);
}

// Passes on this key's read-only state, so on a read-only key an existing subkey is opened, but a
// missing one is reported and not created.
Common::Error Common::WinRegKey::CreateSubkey(const std::wstring& name, std::unique_ptr<RegKey>& key)
{
    std::unique_ptr<WinRegKey> made;
    // Goes through a local pointer because MakeRegKey fills a WinRegKey while the caller holds the
    // base type; key keeps its old content on failure.
    Error error = MakeRegKey(registry_, path_, name, readOnly_, true, made);
    if (!error)
        key = std::move(made);
    return error;
}

Common::Error Common::WinRegKey::OpenSubkey(const std::wstring& name, std::unique_ptr<RegKey>& key)
{
    std::unique_ptr<WinRegKey> made;
    Error error = MakeRegKey(registry_, path_, name, readOnly_, false, made);
    if (!error)
        key = std::move(made);
    return error;
}

// Removes the subkey with everything below it. The not-found error concerns the named subkey, not
// one inside it.
Common::Error Common::WinRegKey::DeleteSubkey(const std::wstring& name)
{
    bool notFound = false;
    if (registry_->DeleteKeyRecursive(JoinRegistryPath(path_, name), notFound))
        return {};
    if (notFound)
        return RegistryError(COMMON_LOCATION, kRegistrySubkeyNotFound, Msg::kRegistrySubkeyNotFound, path_, name);
    return RegistryError(COMMON_LOCATION, kRegistrySubkeyDeleteFailed, Msg::kRegistrySubkeyDeleteFailed, path_, name);
}

// The caller chooses the view with wow64Bits; the view flags held by registry_ are not passed on.
Common::Error Common::WinRegKey::DeleteSubkeyForced(const std::wstring& name, REGSAM wow64Bits)
{
    const LSTATUS code =
        Windows::DeleteRegistryKeyForced(registry_->GetRoot(), JoinRegistryPath(path_, name).c_str(), wow64Bits);
    if (code == ERROR_SUCCESS)
        return {};
    Error error = RegistryError(COMMON_LOCATION, kRegistrySubkeyForcedDeleteFailed, Msg::kRegistrySubkeyDeleteFailed,
                                path_, name);
    error.AddWindowsError(code);
    return error;
}

// --- iterators ---

Common::WinRegKey::KeyIterator::KeyIterator(Windows::RegistryPtr registry, std::wstring keyPath, bool readOnly)
    : registry_(std::move(registry)), keyPath_(std::move(keyPath)), readOnly_(readOnly)
{
    // Reads the first entry at once, so a new iterator already stands on it.
    Read();
}

void Common::WinRegKey::KeyIterator::Read()
{
    // EnumKey leaves the name alone when it fails, so without the clearing the last key would seem
    // to repeat after the end.
    if (!registry_ || !registry_->EnumKey(keyPath_, index_, current_))
        current_.clear();
}

void Common::WinRegKey::KeyIterator::Next()
{
    ++index_;
    Read();
}

// Null means either the end or a subkey that could not be opened, perhaps because it was deleted
// since its name was read. The subkey inherits the read-only state.
std::unique_ptr<Common::WinRegKey> Common::WinRegKey::KeyIterator::GetCurrent()
{
    std::unique_ptr<WinRegKey> key;
    if (!IsValid() || MakeRegKey(registry_, keyPath_, current_, readOnly_, false, key))
        return nullptr;
    return key;
}

Common::WinRegKey::ValueIterator::ValueIterator(Windows::RegistryPtr registry, std::wstring keyPath)
    : registry_(std::move(registry)), keyPath_(std::move(keyPath))
{
    Read();
}

void Common::WinRegKey::ValueIterator::Read()
{
    DWORD size = 0;
    DWORD type = 0;
    // Validity needs its own flag: the default value of a key has an empty name, so an empty
    // current_ cannot mark the end.
    valid_ = registry_ && registry_->EnumValue(keyPath_, index_, current_, size, type);
}

void Common::WinRegKey::ValueIterator::Next()
{
    // Once the end is reached the iterator stays there, even if values are added later.
    if (!valid_)
        return;
    ++index_;
    Read();
}

std::unique_ptr<Common::WinRegValue> Common::WinRegKey::ValueIterator::GetCurrent()
{
    if (!valid_)
        return nullptr;
    return std::make_unique<WinRegValue>(registry_, keyPath_, current_);
}

// --- Common::WinRegValue ---

Common::WinRegValue::WinRegValue(Windows::RegistryPtr registry, std::wstring keyPath, std::wstring name)
    : registry_(std::move(registry)), keyPath_(std::move(keyPath)), name_(std::move(name))
{
}

// Queries the type first and then reads the data in the way that type needs. Each read opens the
// key again, so the value may change in between; the branches report a failed read with a code for
// their type. expand matters for REG_EXPAND_SZ alone.
Common::Error Common::WinRegValue::GetValue(RegistryValue& value, bool expand)
{
    if (!registry_)
        return RegistryError(COMMON_LOCATION, kRegistryNotInitialized, Msg::kRegistryNotInitialized, keyPath_, name_);
    DWORD size = 0;
    DWORD type = 0;
    bool notFound = false;
    if (!registry_->QueryValue(keyPath_, name_, size, type, notFound)) {
        if (notFound)
            return RegistryError(COMMON_LOCATION, kRegistryValueNotFound, Msg::kRegistryValueNotFound, keyPath_, name_);
        return RegistryError(COMMON_LOCATION, kRegistryValueSizeFailed, Msg::kRegistryValueSizeFailed, keyPath_, name_);
    }
    // Data that cannot be read after the size query succeeded (it vanished,
    // grew, or became unreadable) is an error, never an empty value.
    auto readFailed = [&](uint32_t code, MessageKey text, LSTATUS cause) {
        Error error = RegistryError(COMMON_LOCATION, code, text, keyPath_, name_);
        error.AddWindowsError(cause);
        return error;
    };
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::wstring text;
        const LSTATUS code = registry_->ReadString(keyPath_, name_, expand && type == REG_EXPAND_SZ, text);
        if (code != ERROR_SUCCESS)
            return readFailed(kRegistryStringReadFailed, Msg::kRegistryStringReadFailed, code);
        // Writers that count a terminator of their own leave a second one.
        if (type == REG_SZ && !text.empty() && text.back() == L'\0')
            text.pop_back();
        // Moving a wstring in selects the string alternative of the value, just as the exact
        // integer types below keep 32-bit and 64-bit numbers apart.
        value = std::move(text);
        return {};
    }
    case REG_DWORD: {
        DWORD number = 0;
        bool exact = false;
        const LSTATUS code = registry_->ReadDword(keyPath_, name_, number, exact);
        if (code != ERROR_SUCCESS)
            return readFailed(kRegistryDwordReadFailed, Msg::kRegistryDwordReadFailed, code);
        // A number of another size than 4 bytes reads as 0.
        value = static_cast<uint32_t>(exact ? number : 0);
        return {};
    }
    case REG_MULTI_SZ: {
        std::wstring text;
        const LSTATUS code = registry_->ReadString(keyPath_, name_, false, text);
        if (code != ERROR_SUCCESS)
            return readFailed(kRegistryMultiStringReadFailed, Msg::kRegistryMultiStringReadFailed, code);
        // An empty string ends the list, as it does for Windows' readers.
        value = Common::SplitMultiString(text.data(), text.size());
        return {};
    }
    case REG_QWORD: {
        // Starts as zeros, so a value shorter than 8 bytes reads as if its high bytes were 0. A
        // longer one does not fit and ends in the error below.
        uint8_t bytes[8] = {};
        DWORD read = sizeof(bytes);
        DWORD readType = 0;
        if (!registry_->ReadValueData(keyPath_, name_, bytes, read, readType))
            return RegistryError(COMMON_LOCATION, kRegistryQwordReadFailed, Msg::kRegistryQwordReadFailed, keyPath_,
                                 name_);
        uint64_t number = 0;
        // Goes from the highest byte down: with 2A 01 followed by zeros, number is 1 before the
        // last step and 1 * 256 + 42 = 298 after it.
        for (int i = 7; i >= 0; --i)
            number = (number << 8) | bytes[i];
        value = number;
        return {};
    }
    default: {
        std::vector<uint8_t> bytes(size);
        // A size other than the first one means that the value changed in between. An empty value
        // needs no read at all.
        if (size != 0 && registry_->GetBinary(keyPath_, name_, bytes.data(), size) != size)
            return RegistryError(COMMON_LOCATION, kRegistryBinaryReadFailed, Msg::kRegistryBinaryReadFailed, keyPath_,
                                 name_);
        // Types without a branch of their own keep their type number beside the bytes, so SetValue
        // can store them again under the same type.
        if (type == REG_BINARY)
            value = std::move(bytes);
        else
            value = RegistryTypedBytes{type, std::move(bytes)};
        return {};
    }
    }
}

// The alternative held by value decides the registry type written. expand turns plain text into
// REG_EXPAND_SZ and has no effect on the others. A missing key is created along the way, as
// Registry::SetValue does.
Common::Error Common::WinRegValue::SetValue(const RegistryValue& value, bool expand)
{
    if (!registry_)
        return Error(COMMON_LOCATION, kRegistryNotInitialized, GetMessageText(Msg::kRegistryNotInitialized));
    const Windows::Registry& registry = *registry_;
    auto failed = [&](uint32_t code, MessageKey text) { return RegistryError(COMMON_LOCATION, code, text, keyPath_, name_); };
    // One overload for each kind of value. A local class cannot use the variables of the method
    // around it, so they are handed in as members; the references hold because the object lives
    // only during the visit.
    struct Writer {
        const Windows::Registry& registry;
        const std::wstring& path;
        const std::wstring& name;
        bool expand;
        decltype(failed)& fail;

        Error operator()(const std::wstring& text) const
        {
            if (registry.SetString(path, name, text, expand ? REG_EXPAND_SZ : REG_SZ))
                return {};
            return fail(kRegistryStringWriteFailed, Msg::kRegistryStringWriteFailed);
        }
        Error operator()(const std::vector<std::wstring>& list) const
        {
            // Each item gets its own zero and SetString adds the one that closes the list: {"a",
            // "bc"} becomes "a\0bc\0\0", 6 units or 12 bytes.
            std::wstring joined;
            for (const auto& item : list) {
                joined += item;
                joined.push_back(L'\0');
            }
            if (registry.SetString(path, name, joined, REG_MULTI_SZ))
                return {};
            return fail(kRegistryMultiStringWriteFailed, Msg::kRegistryMultiStringWriteFailed);
        }
        Error operator()(uint32_t number) const
        {
            if (registry.SetDword(path, name, number))
                return {};
            return fail(kRegistryDwordWriteFailed, Msg::kRegistryDwordWriteFailed);
        }
        Error operator()(uint64_t number) const
        {
            uint8_t bytes[8];
            // Lowest byte first, the order in which GetValue puts the number together again.
            for (int i = 0; i < 8; ++i)
                bytes[i] = static_cast<uint8_t>(number >> (8 * i));
            if (registry.SetValue(path, name, bytes, sizeof(bytes), REG_QWORD))
                return {};
            return fail(kRegistryQwordWriteFailed, Msg::kRegistryQwordWriteFailed);
        }
        Error operator()(const std::vector<uint8_t>& bytes) const
        {
            // An empty list is passed as a null pointer with size 0 and stored as a value without
            // data.
            if (registry.SetValue(path, name, bytes.empty() ? nullptr : bytes.data(),
                                  static_cast<DWORD>(bytes.size()), REG_BINARY))
                return {};
            return fail(kRegistryBinaryWriteFailed, Msg::kRegistryBinaryWriteFailed);
        }
        Error operator()(const RegistryTypedBytes& typed) const
        {
            if (registry.SetValue(path, name, typed.bytes.empty() ? nullptr : typed.bytes.data(),
                                  static_cast<DWORD>(typed.bytes.size()), typed.type))
                return {};
            return fail(kRegistryBinaryWriteFailed, Msg::kRegistryBinaryWriteFailed);
        }
    };
    // The visit picks the overload at run time, but an alternative that no overload accepts
    // already fails to compile.
    return std::visit(Writer{registry, keyPath_, name_, expand, failed}, value);
}
