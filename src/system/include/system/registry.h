// Registry access in two levels.
//
// Windows::Registry holds a root key and a WOW64 view and performs one Win32
// registry operation per call, opening and closing the key around it; it
// answers flags and Win32 codes. The object model (Common::RegKey,
// Common::RegValue and their Windows implementations) turns those into keys
// and values that are opened, created, enumerated, read, written and deleted,
// and reports each failure as a returned Common::Error (never thrown) with the
// fields `path` (the key path) and `name` (the subkey or value name).
//
// Objects hold only paths and the shared Windows::Registry: they keep no
// handles open, cache no data, and reflect the registry at each call. One
// object is meant for one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <windows.h>

#include "foundation/error.h"

namespace Windows {

class Registry {
public:
    // View numbers: 1 and 2 the 64-bit view, 3 the 32-bit view, 0 and any
    // other number no view flag. The flags are used only on Windows XP
    // (5.1) and later.
    Registry(HKEY root, int view);

    // Sets root and view again; the base path stays.
    void SetRoot(HKEY root, int view);

    HKEY GetRoot() const { return root_; }
    REGSAM GetViewFlags() const { return viewFlags_; }

    // The subkey alone when the base path is empty, the base path alone when
    // the subkey is empty, otherwise both joined with a backslash.
    std::wstring MakePath(const std::wstring& subkey) const;

    // Opens (KEY_READ when read-only, else KEY_ALL_ACCESS) and closes again.
    bool OpenKey(const std::wstring& subkey, DWORD options, bool readOnly, LSTATUS& code) const;
    // Opens or creates with all missing parents (KEY_ALL_ACCESS).
    bool CreateKey(const std::wstring& subkey, DWORD options, LPSECURITY_ATTRIBUTES attributes,
                   LSTATUS& code) const;
    // The whole tree, children first; stops at the first child that cannot be
    // deleted and leaves the rest in place. `notFound` is set when the key is
    // missing.
    bool DeleteKeyRecursive(const std::wstring& subkey, bool& notFound) const;
    bool DeleteValue(const std::wstring& subkey, const std::wstring& name, bool& notFound) const;
    bool EnumKey(const std::wstring& subkey, DWORD index, std::wstring& name) const;
    // Names are read into a buffer of 2048 characters (terminator included).
    bool EnumValue(const std::wstring& subkey, DWORD index, std::wstring& name, DWORD& dataSize,
                   DWORD& type) const;
    // Size in bytes and type; `notFound` only when the key opened and the
    // value is missing.
    bool QueryValue(const std::wstring& subkey, const std::wstring& name, DWORD& size, DWORD& type,
                    bool& notFound) const;
    bool ValueExists(const std::wstring& subkey, const std::wstring& name, DWORD& type) const;
    // Reads up to `size` bytes; `size` comes back as the bytes read.
    bool ReadValueData(const std::wstring& subkey, const std::wstring& name, void* buffer, DWORD& size,
                       DWORD& type) const;
    // Reads only when the value exists and fits; returns the queried size (0
    // for a missing value).
    DWORD GetBinary(const std::wstring& subkey, const std::wstring& name, void* buffer, DWORD capacity) const;
    // The number when the value exists and holds exactly 4 bytes (whatever its
    // type), else `fallback`.
    DWORD GetDword(const std::wstring& subkey, const std::wstring& name, DWORD fallback) const;
    // The text without one terminating zero; `fallback` when the value is
    // missing, empty or unreadable.
    std::wstring GetString(const std::wstring& subkey, const std::wstring& name, const std::wstring& fallback) const;
    // As GetString, with the environment references of a REG_EXPAND_SZ value
    // expanded.
    std::wstring GetExpandedString(const std::wstring& subkey, const std::wstring& name,
                                   const std::wstring& fallback) const;

    // Text data of a value, told apart from failure: ERROR_SUCCESS with the
    // text (without one terminating zero; empty for data under 2 bytes),
    // otherwise the Win32 code of the failed query or read (ERROR_MORE_DATA
    // when the value grew between size query and read).
    LSTATUS ReadString(const std::wstring& subkey, const std::wstring& name, bool expand, std::wstring& text) const;
    // The 4 bytes of a value, told apart from failure: ERROR_SUCCESS and true
    // `exact` with the number when it holds exactly 4 bytes, ERROR_SUCCESS and
    // false `exact` for any other size, otherwise the Win32 code.
    LSTATUS ReadDword(const std::wstring& subkey, const std::wstring& name, DWORD& number, bool& exact) const;

    // Creates missing keys on the way.
    bool SetValue(const std::wstring& subkey, const std::wstring& name, const void* data, DWORD size,
                  DWORD type) const;
    bool SetDword(const std::wstring& subkey, const std::wstring& name, DWORD number) const;
    // Stores the text with its terminating zero in UTF-16.
    bool SetString(const std::wstring& subkey, const std::wstring& name, const std::wstring& text,
                   DWORD type) const;

private:
    LSTATUS Open(const std::wstring& subkey, REGSAM access, HKEY& key) const;
    LSTATUS ReadBytes(const std::wstring& subkey, const std::wstring& name, std::vector<uint8_t>& bytes,
                      DWORD& type) const;

    std::wstring basePath_;
    HKEY root_ = nullptr;
    REGSAM viewFlags_ = 0;
};

using RegistryPtr = std::shared_ptr<Registry>;

}  // namespace Windows

namespace Common {

// A value whose Win32 type is none of the ones below, kept with its type.
struct RegistryTypedBytes {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const RegistryTypedBytes&) const = default;
};

// The order of the alternatives is relied on by every reader:
// 0 REG_SZ/REG_EXPAND_SZ, 1 REG_MULTI_SZ, 2 REG_DWORD, 3 REG_QWORD,
// 4 REG_BINARY, 5 every other type.
using RegistryValue = std::variant<std::wstring, std::vector<std::wstring>, uint32_t, uint64_t,
                                   std::vector<uint8_t>, RegistryTypedBytes>;

// Error codes of registry keys and values.
inline constexpr uint32_t kRegistryNotInitialized = 0xBE0001;
inline constexpr uint32_t kRegistryValueSizeFailed = 0xBE0002;
inline constexpr uint32_t kRegistryStringReadFailed = 0xBE0003;
inline constexpr uint32_t kRegistryMultiStringReadFailed = 0xBE0004;
inline constexpr uint32_t kRegistryDwordReadFailed = 0xBE0005;
inline constexpr uint32_t kRegistryQwordReadFailed = 0xBE0006;
inline constexpr uint32_t kRegistryBinaryReadFailed = 0xBE0007;
inline constexpr uint32_t kRegistryStringWriteFailed = 0xBE0008;
inline constexpr uint32_t kRegistryMultiStringWriteFailed = 0xBE0009;
inline constexpr uint32_t kRegistryDwordWriteFailed = 0xBE000A;
inline constexpr uint32_t kRegistryQwordWriteFailed = 0xBE000B;
inline constexpr uint32_t kRegistryBinaryWriteFailed = 0xBE000C;
inline constexpr uint32_t kRegistryValueDeleteFailed = 0xBE000F;
inline constexpr uint32_t kRegistrySubkeyCreateFailed = 0xBE0010;
inline constexpr uint32_t kRegistrySubkeyDeleteFailed = 0xBE0011;
inline constexpr uint32_t kRegistrySubkeyForcedDeleteFailed = 0xBE0012;
inline constexpr uint32_t kRegistrySubkeyOpenFailed = 0xBE0013;
inline constexpr uint32_t kRegistrySubkeyNotFound = 0xBE0081;
inline constexpr uint32_t kRegistryValueNotFound = 0xBE0082;
inline constexpr uint32_t kRegistryValueTypeMismatch = 0xBE0083;

class RegValue {
public:
    RegValue() = default;
    RegValue(const RegValue&) = delete;
    RegValue& operator=(const RegValue&) = delete;
    virtual ~RegValue() = default;
    // REG_EXPAND_SZ data is expanded when `expand` is set; either way it
    // reads as a string.
    virtual Error GetValue(RegistryValue& value, bool expand) = 0;
    // A string is written as REG_EXPAND_SZ when `expand` is set, else REG_SZ.
    virtual Error SetValue(const RegistryValue& value, bool expand) = 0;
    virtual std::wstring GetName() const = 0;
};

class RegKey {
public:
    class Iterator {
    public:
        virtual ~Iterator() = default;
        virtual void Next() = 0;
        virtual bool IsValid() const = 0;
    };
    class KeyIterator : public Iterator {
    public:
        // The current subkey, owned by the caller; null when there is none or
        // it cannot be opened.
        virtual std::unique_ptr<RegKey> Get() = 0;
    };
    class ValueIterator : public Iterator {
    public:
        virtual std::unique_ptr<RegValue> Get() = 0;
    };

    RegKey() = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    virtual ~RegKey() = default;

    virtual std::wstring GetName() const = 0;
    virtual std::unique_ptr<ValueIterator> GetValueIterator() = 0;
    virtual std::unique_ptr<KeyIterator> GetKeyIterator() = 0;
    // Never fails; the value need not exist (used for writing).
    virtual std::unique_ptr<RegValue> CreateValue(const std::wstring& name) = 0;
    virtual Error OpenValue(const std::wstring& name, std::unique_ptr<RegValue>& value) = 0;
    virtual Error DeleteValue(const std::wstring& name) = 0;
    virtual Error CreateSubkey(const std::wstring& name, std::unique_ptr<RegKey>& key) = 0;
    virtual Error OpenSubkey(const std::wstring& name, std::unique_ptr<RegKey>& key) = 0;
    // The whole tree.
    virtual Error DeleteSubkey(const std::wstring& name) = 0;
    // The whole tree, taking ownership and granting access where needed.
    virtual Error DeleteSubkeyForced(const std::wstring& name, REGSAM wow64Bits) = 0;
};

class WinRegValue : public RegValue {
public:
    WinRegValue(Windows::RegistryPtr registry, std::wstring keyPath, std::wstring name);
    Error GetValue(RegistryValue& value, bool expand) override;
    Error SetValue(const RegistryValue& value, bool expand) override;
    std::wstring GetName() const override { return name_; }

private:
    Windows::RegistryPtr registry_;
    std::wstring keyPath_;
    std::wstring name_;
};

class WinRegKey : public RegKey {
public:
    class KeyIterator : public RegKey::KeyIterator {
    public:
        KeyIterator(Windows::RegistryPtr registry, std::wstring keyPath, bool readOnly);
        void Next() override;
        bool IsValid() const override { return !current_.empty(); }
        std::unique_ptr<RegKey> Get() override { return GetCurrent(); }
        std::unique_ptr<WinRegKey> GetCurrent();

    private:
        void Read();
        Windows::RegistryPtr registry_;
        std::wstring keyPath_;
        bool readOnly_;
        DWORD index_ = 0;
        std::wstring current_;
    };

    class ValueIterator : public RegKey::ValueIterator {
    public:
        ValueIterator(Windows::RegistryPtr registry, std::wstring keyPath);
        void Next() override;
        // The key's default value (empty name) is a valid item.
        bool IsValid() const override { return valid_; }
        std::unique_ptr<RegValue> Get() override { return GetCurrent(); }
        std::unique_ptr<WinRegValue> GetCurrent();

    private:
        void Read();
        Windows::RegistryPtr registry_;
        std::wstring keyPath_;
        DWORD index_ = 0;
        std::wstring current_;
        bool valid_ = false;
    };

    WinRegKey(Windows::RegistryPtr registry, std::wstring path, bool readOnly);

    // The opener behind every key: joins parent and subkey; an empty result is
    // the root itself (no registry call). A missing key gives 0xBE0081 (fields
    // `path` = parent, `name` = subkey) and other open failures 0xBE0013,
    // unless `create` is set and `readOnly` clear: then the key is created
    // (0xBE0010 on failure).
    static Error MakeRegKey(const Windows::RegistryPtr& registry, const std::wstring& parent,
                            const std::wstring& subkey, bool readOnly, bool create, std::unique_ptr<WinRegKey>& key);

    const std::wstring& GetPath() const { return path_; }
    bool IsReadOnly() const { return readOnly_; }

    std::wstring GetName() const override;
    std::unique_ptr<RegKey::ValueIterator> GetValueIterator() override;
    std::unique_ptr<RegKey::KeyIterator> GetKeyIterator() override;
    std::unique_ptr<RegValue> CreateValue(const std::wstring& name) override;
    Error OpenValue(const std::wstring& name, std::unique_ptr<RegValue>& value) override;
    Error DeleteValue(const std::wstring& name) override;
    Error CreateSubkey(const std::wstring& name, std::unique_ptr<RegKey>& key) override;
    Error OpenSubkey(const std::wstring& name, std::unique_ptr<RegKey>& key) override;
    Error DeleteSubkey(const std::wstring& name) override;
    Error DeleteSubkeyForced(const std::wstring& name, REGSAM wow64Bits) override;

private:
    Windows::RegistryPtr registry_;
    std::wstring path_;
    bool readOnly_;
};

// Parent, a backslash unless the parent is empty or already ends with one,
// then the subkey.
std::wstring JoinRegistryPath(const std::wstring& parent, const std::wstring& subkey);

}  // namespace Common
