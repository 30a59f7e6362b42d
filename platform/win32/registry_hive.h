// The registry's storage: a tree of keys and values per hive, kept in one
// ".reg" text file per hive in the machine root and shared by every process
// of the machine.
//
// File form: what regedit exports ("Windows Registry Editor Version 5.00",
// UTF-16LE with a byte-order mark, CR LF line ends). Values use regedit's
// notations: "text" for a REG_SZ that is a plain string with one terminating
// zero, dword:xxxxxxxx for a 4-byte REG_DWORD, hex: for REG_BINARY and
// hex(N): for every other type or for data the short forms cannot carry, so
// the stored bytes come back exactly. A key whose security differs from what
// it would inherit carries one comment line ";@security=<SDDL>" right after
// its header; other readers skip it as a comment. Reading also accepts UTF-8
// (with or without a byte-order mark) and "REGEDIT4" files.
//
// Concurrency: every change happens under an exclusive lock on "<hive>.lock"
// on the freshest contents (the file is read again when another process
// replaced it) and is written to "<hive>.tmp" and renamed over the hive, so a
// reader sees either the old or the new file, never a half-written one.
// Readers only compare the file's identity (inode, size, times) with what
// they parsed last.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <windows.h>

#include "win32/security_model.h"

namespace winsim::reg {

// Windows compares key and value names without case (by upper case).
std::wstring Fold(std::wstring_view name);
bool SameName(std::wstring_view a, std::wstring_view b);

// Rights of registry keys for generic mapping.
extern const GENERIC_MAPPING kKeyMapping;

struct Value {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::wstring name;
    // By folded name, which is also the order in which Windows enumerates them.
    std::map<std::wstring, std::unique_ptr<Key>> subkeys;
    // In the order of creation, as Windows enumerates them.
    std::vector<Value> values;
    std::shared_ptr<const sec::SecurityDescriptor> security;

    Key* Find(std::wstring_view childName) const;
    Value* FindValue(std::wstring_view valueName);
    // A new subkey with the given security (the name must not exist yet).
    Key& Add(std::wstring childName, std::shared_ptr<const sec::SecurityDescriptor> childSecurity);
    // What a child gets by inheritance alone (cached until `security` changes).
    std::shared_ptr<const sec::SecurityDescriptor> ImplicitChildSecurity() const;
    void SetSecurity(std::shared_ptr<const sec::SecurityDescriptor> newSecurity);

private:
    mutable std::shared_ptr<const sec::SecurityDescriptor> implicitChild_;
};

// --- the .reg text ---

struct ValueChange {
    std::wstring name;
    bool remove = false;  // "name"=-
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct KeyBlock {
    std::wstring path;  // as written in the brackets, root name first
    bool remove = false;  // [-path]
    std::optional<std::wstring> security;  // from ";@security="
    std::vector<ValueChange> values;
};

// Parses .reg text (the header line is optional). On a syntax error returns
// nothing and describes it, with its line number, in `error`.
std::optional<std::vector<KeyBlock>> ParseRegText(std::wstring_view text, std::string& error);
// The bytes of a .reg file as text: UTF-16LE after its byte-order mark,
// otherwise UTF-8.
std::wstring DecodeRegFile(std::string_view bytes);

// The tree below `root` in .reg form, each key's path beginning with
// `rootName` (the root's own block included). `rootSecurity` is what the root
// would have without an annotation.
std::wstring FormatRegText(const Key& root, std::wstring_view rootName,
                           const sec::SecurityDescriptor& rootSecurity);
// The text as a file: byte-order mark and UTF-16LE.
std::string EncodeRegFile(std::wstring_view text);

// Applies parsed blocks to a tree whose root is known as `rootName`
// ("HKEY_LOCAL_MACHINE"). Keys are made with inherited security unless a
// block names its own. Blocks for another root are refused (false, `error`).
bool ApplyBlocks(Key& root, std::wstring_view rootName, const std::vector<KeyBlock>& blocks, std::string& error);

// --- hive files ---

enum class HiveId { Machine, Users };

struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;
    long long changed = 0;
    bool operator==(const FileStamp&) const = default;
};

class Hive {
public:
    Hive(HiveId id, std::string path);

    HiveId Id() const { return id_; }
    const std::wstring& RootName() const;
    // Brings the tree up to date with the file. Returns ERROR_SUCCESS, or
    // ERROR_REGISTRY_CORRUPT when the file cannot be read as a hive (the file
    // is then left alone).
    DWORD Refresh();
    // The tree as of the last Refresh/Modify.
    Key& Root() { return *root_; }
    // Runs `change` on the freshest tree under the hive's file lock; when it
    // returns ERROR_SUCCESS or sets `changed`, the tree is written back.
    // Returns the change's result, or ERROR_REGISTRY_IO_FAILED when the
    // file could not be locked or written (the tree is then read again).
    DWORD Modify(const std::function<DWORD(Key& root, bool& changed)>& change);
    // The file's last change as a FILETIME value.
    ULONGLONG LastWriteTime() const;

private:
    DWORD Load();
    std::unique_ptr<Key> Skeleton() const;
    bool Write(std::string& error);

    HiveId id_;
    std::string path_;
    FileStamp stamp_;
    bool loaded_ = false;
    std::unique_ptr<Key> root_;
};

// The hive file of the current machine (created with its skeleton on first
// use). Callers hold RegistryLock().
Hive& GetHive(HiveId id);
std::string HivePath(HiveId id);
std::mutex& RegistryLock();

// Test control: the next hive write stops the process (_exit) after writing
// half of the new file.
void CrashDuringNextWrite();

}  // namespace winsim::reg
