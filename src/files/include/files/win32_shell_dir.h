// The shell namespace seen as a read-only directory: a folder is a shell
// folder (IShellFolder) with its absolute item-ID list, its entries are shell
// items. It opens subfolders, special folders and shortcut targets, iterates
// entries, answers its file-system path and compares locations; it never
// opens files. The Win32 directory reaches the application-data folders
// through it (open_shell_root, then OpenSpecialDir and GetPath).
//
// Item-ID lists are byte strings: items each beginning with their 16-bit
// little-endian byte count (count bytes included), ended by a 16-bit zero.
// An empty list (only the terminator) names the desktop.
//
// Every call into a shell object runs guarded: an exception raised inside
// the shell becomes a failure of that call instead of ending the program.
// Failures are stored in the object called (see dir.h), never thrown.
//
// A directory or iterator object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>
#include <shlobj.h>

#include "files/dir.h"

// Special directory ids answered by the shell directory (besides those of
// win32_dir.h).
inline constexpr int32_t kSpecialDirNetwork = 139;
inline constexpr int32_t kSpecialDirDocuments = 147;
inline constexpr int32_t kSpecialDirDesktop = 148;

// Type codes only the shell answers.
inline constexpr uint32_t kTypeShellLink = 6;
inline constexpr uint32_t kTypeDriveFloppy = 129;
inline constexpr uint32_t kTypeNetwork = 139;
inline constexpr uint32_t kTypeNetworkServer = 141;
inline constexpr uint32_t kTypeDocuments = 147;

class win32_shell_dir : public i_dir {
public:
    // Takes over one reference on `folder`; `id_list` is its absolute list
    // with the terminator.
    win32_shell_dir(IShellFolder* folder, std::vector<uint8_t> id_list) noexcept;
    // Releases the folder.
    ~win32_shell_dir() override;

    // Files are never opened here: 0x4000e.
    si_file* OpenI(const file_identifier* id, bool share_all) override;
    si_file* OpenI(i_dir::iterator* it, bool share_all) override;
    si_file* OpenI(const wchar_t* name, bool share_all) override;
    // The subfolder of the identifier's item-ID list (empty: this folder).
    i_dir* OpenDir(const file_identifier* id) override;
    i_dir* OpenDir(i_dir::iterator* it) override;
    // ".", ".." (the desktop's parent is the desktop), or a name the shell
    // parses (relative to this folder's file-system path when it has one).
    i_dir* OpenDir(const wchar_t* name) override;
    i_dir* OpenParentDir(const wchar_t** path) override;
    // A native-path directory on this folder's file-system path.
    i_dir* OpenSelf() override;
    // 138 Computer, 139 network, 143/156 common application data, 144
    // roaming and 145 local application data of the caller, 147 Documents,
    // 148 the desktop directory; others 0x4000e.
    i_dir* OpenSpecialDir(int32_t id) override;

    i_dir::iterator* GetIterator(const file_identifier* id) override;
    i_dir::iterator* GetIterator(const wchar_t* name) override;
    // Entries that are in the file system or lead to it; an empty folder
    // gives an iterator with 0x40002 pending.
    i_dir::iterator* GetIterator() override;
    i_dir::iterator* GetSelfIterator() override;

    // The file-system path ending with '\' ("C:\Data\", "\\srv\share\"), or
    // empty for a virtual folder; computed once.
    const wchar_t* GetPath() override;
    // 0 same folder, 1 `other` (a shell directory) lies below, 2 otherwise.
    int32_t CompareLocation(i_dir* other) override;
    // The shell's order of two entries of this folder.
    int32_t CompareEntries(const file_identifier* a, const file_identifier* b) override;
    // Through OpenSelf; 137 without a file-system path.
    uint32_t GetDriveType() override;
    void GetDriveSize(uint64_t* total, uint64_t* total_free, uint64_t* free_to_caller) override;
    bool IsWindowsNamespace() override { return true; }
    // Watches this folder through the shell's change notification: when
    // something in it changes, `sink`'s OnChange is called on the file
    // layer's notification thread with a directory on the folder that
    // changed (valid for the call only). Directories with the same sink
    // share one registration node. Null stops watching. The outcome is the
    // stored error (0x40007 when the shell or its window cannot be had).
    void EnableNotification(dir_notify* sink) override;
    // After an OnChange on this folder, lets its next change be reported;
    // until then further changes of the folder are dropped.
    void RearmNotification() override;
    // Bit 0 of `option` set: the link is resolved (its target checked) first.
    std::pair<i_dir*, file_identifier*> ResolveSymLinks(const file_identifier* id, int32_t option) override;
    // No identifier: this folder's list (null with item_only). With one:
    // its id bytes (item_only) or this folder's list followed by them. The
    // composed list lives in this directory until the next composition.
    _ITEMIDLIST* GetItemIdList(const file_identifier* id, bool item_only) override;
    // The parent folder of an absolute list and the identifier of its last
    // item.
    std::pair<i_dir*, file_identifier*> OpenItemIdList(const _ITEMIDLIST* list) override;
    // Not AddRef'd: valid while this directory lives.
    IShellFolder* GetShellFolder() override { return folder_; }
    // GSYP (win32_dir.h's record); anything else 0x4000e.
    void IOCTL(file_ioctl_request* request) override;

    // A new identifier whose id bytes are `list` (item_only) or this
    // folder's list followed by it; null without memory or for a bad list.
    the_identifier* MakeIdentifier(const _ITEMIDLIST* list, bool item_only);

    class iterator;
    class normal_iterator;

private:
    friend class shell_notification_registry;
    // Ends this directory's part in change notification (its node reference
    // and its shell registration).
    void StopNotification() noexcept;

    // Runs the parsing open on `folder` with `name` (see the .cpp).
    friend i_dir* ParseOpen(IShellFolder* folder, const wchar_t* name, bool prepend, const std::vector<uint8_t>& base,
                            file_object& target);
    i_dir* OpenByItems(const uint8_t* items, size_t size);
    i_dir* OpenFolderPath(int csidl);

    IShellFolder* folder_;
    std::vector<uint8_t> id_list_;
    std::vector<uint8_t> scratch_;
    std::wstring path_;
    bool path_known_ = false;
    // Change notification: the shell's registration (0: none) and the node
    // this directory holds a reference on.
    unsigned long registration_ = 0;
    struct notify_node* node_ = nullptr;
};

// One shell item of a folder.
class win32_shell_dir::iterator : public i_dir::iterator {
public:
    // Adds a reference on `folder`; stands on no entry.
    explicit iterator(IShellFolder* folder) noexcept;
    ~iterator() override;

    // Makes a copy of the list (`size` bytes with its terminator) the entry
    // and reads its attributes; `validate` also checks that it still exists
    // (not asked of removable, remote, CD-ROM and unknown drives). A failed
    // query stores 0x40007; a failed copy leaves no entry.
    void SetEntry(const uint8_t* list, size_t size, bool validate);
    bool HasEntry() const noexcept { return item_ != nullptr; }
    // The entry's list (null without entry) and its size.
    const uint8_t* Entry() const noexcept { return item_; }
    size_t EntrySize() const noexcept { return item_size_; }

    // The plain iterator holds one entry: 0x4000e unless an error is stored.
    void Next() override;
    file_identifier* GetIdentifier() override;
    // The name inside the folder for parsing ("file.txt", "C:\").
    const wchar_t* GetName() override;
    // The display name.
    const wchar_t* GetLongName() override;
    uint64_t GetSize() override;
    uint32_t GetType() override;
    int64_t GetModificationTime() override;
    int64_t GetCreationTime() override;
    int64_t GetAccessTime() override;
    uint32_t GetDOSAttributes() override;
    bool IsHidden() override;
    // 0 for type 0; 2 for a folder with subfolders, else 1.
    int32_t GetLocation() override;

protected:
    // Takes over an item list from the shell allocator as the entry.
    void AdoptEntry(uint8_t* list, size_t size);
    uint32_t Attributes() const noexcept { return attributes_; }

    IShellFolder* folder_;

private:
    bool Current() const noexcept { return item_ != nullptr && !has_error(); }
    void ForgetEntry() noexcept;
    const wchar_t* CachedName(std::wstring& cache, bool& cached, SHGDNF flags);
    const WIN32_FIND_DATAW* FindData();

    uint32_t type_ = 0;
    uint8_t* item_ = nullptr;
    size_t item_size_ = 0;
    std::wstring parse_name_;
    std::wstring display_name_;
    bool parse_cached_ = false;
    bool display_cached_ = false;
    uint32_t attributes_ = 0;
    uint32_t queried_ = 0;
    IShellFolder2* folder2_ = nullptr;
    std::unique_ptr<WIN32_FIND_DATAW> find_data_;
};

// The entries of a folder, walked with the shell's item enumerator.
class win32_shell_dir::normal_iterator : public win32_shell_dir::iterator {
public:
    // Starts the enumeration and moves to the first entry; failures stored.
    explicit normal_iterator(IShellFolder* folder) noexcept;
    ~normal_iterator() override;
    // Passes over items that are neither in nor above the file system; past
    // the last one stores 0x40002.
    void Next() override;

private:
    IEnumIDList* enumerator_ = nullptr;
};

// A new shell directory on the desktop (owned by the caller), or null when
// the shell is not available. The first call sets up the process's shell
// state under the process's own identity; when the calling thread's
// impersonation cannot be restored afterwards, null is returned and the
// reason put in `error` (when given).
win32_shell_dir* open_shell_root(Common::Error* error = nullptr);
