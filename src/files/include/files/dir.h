// Directories, their entry iterators and file identifiers.
//
// A directory opens files, subdirectories and iterators over its entries.
// Every result that is an object is new and owned by the caller, or null on
// failure with the reason stored in the directory that was called. The open
// overloads come by identifier, by iterator (its current entry) and by name;
// a null identifier, or a null iterator or one with a pending error, fails
// with 0x40007 "Error occurred while opening the file.".
//
// Directories differ from files in one point of the failure convention: each
// open and operation of a concrete directory replaces the stored error
// (emptying it on success), and the defaults here that store 0x4000e "The
// operation is not supported." do so without looking at a pending error.
// Iterator getters answer their empty value while an error is pending.
//
// Paths and names are NUL-terminated wide strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <new>
#include <string>
#include <utility>

// Included so that names which Windows turns into macros (GetDriveType,
// CreateHardLink) are spelt the same in every unit that sees this header.
#include <windows.h>

#include "files/file_object.h"

// The change sink of directory notification.
class dir_notify;
// Supplies the Windows security attributes of new files and directories.
class security_provider;
// Shell namespace types, answered only by shell directories.
struct _ITEMIDLIST;
struct IShellFolder;

// Type codes reported by iterators (GetType) and for drives (GetDriveType).
inline constexpr uint32_t kTypeFile = 0;
inline constexpr uint32_t kTypeFileLink = 5;          // symbolic, DFS, DFSR or app-execution link
inline constexpr uint32_t kTypeDirectory = 128;
inline constexpr uint32_t kTypeDriveRemovable = 130;
inline constexpr uint32_t kTypeDriveFixed = 131;
inline constexpr uint32_t kTypeDriveRemote = 132;
inline constexpr uint32_t kTypeDriveCdrom = 133;
inline constexpr uint32_t kTypeDriveRamDisk = 136;
inline constexpr uint32_t kTypeDriveUnknown = 137;
inline constexpr uint32_t kTypeAllDrives = 138;       // the root of all drives
inline constexpr uint32_t kTypeNetworkShare = 142;
inline constexpr uint32_t kTypeDirMountPoint = 150;   // name surrogate: mount point or junction
inline constexpr uint32_t kTypeDirLink = 151;         // directory with one of the link tags
inline constexpr uint32_t kTypeClusterSharedVolume = 154;
inline constexpr uint32_t kTypeCloudPlaceholder = 157;

// The type code of a Windows drive type (DRIVE_REMOVABLE ... DRIVE_RAMDISK);
// anything else is 137.
uint32_t drive_type_code(uint32_t windowsDriveType) noexcept;

// The type code of an entry from its Windows attributes and, for reparse
// points, its reparse tag. Reparse tags count only for entries that are
// reparse points and not offline.
uint32_t entry_type_code(uint32_t attributes, uint32_t reparseTag) noexcept;

// Times of the file layer: signed milliseconds since 1970-01-01 UTC, 0 for no
// time. Windows file times are 100-ns units since 1601-01-01 UTC, 0 for none.
int64_t filetime_to_ms(uint64_t fileTime) noexcept;
// Times before 1601 give 0 ("no time"); times past the largest file time give
// that largest value.
uint64_t ms_to_filetime(int64_t ms) noexcept;
// As filetime_to_ms, and the shell's DOS null date (1980-01-01 00:00 local
// time) also gives 0. `biasMs` is the local time zone's bias in milliseconds
// (UTC = local + bias).
int64_t shell_filetime_to_ms(uint64_t fileTime, int64_t biasMs) noexcept;

// The identity of one entry, independent of any open handle.
class file_identifier {
public:
    file_identifier() = default;
    file_identifier(const file_identifier&) = delete;
    file_identifier& operator=(const file_identifier&) = delete;
    virtual ~file_identifier();
    // A new identifier of the same entry (owned by the caller), or null when
    // memory runs out.
    virtual file_identifier* Clone() const = 0;
};

// The identifier of Windows directory entries: a name and optional id bytes
// in one shared, reference-counted buffer. Clones share the buffer.
class the_identifier : public file_identifier {
public:
    // A null name counts as empty. An empty name without id bytes, or a failed
    // allocation, gives the one shared empty buffer.
    the_identifier(const wchar_t* name, const void* idBytes, uint32_t idLength) noexcept;
    ~the_identifier() override;
    file_identifier* Clone() const override;

    const wchar_t* GetName() const noexcept;
    // Null when there are no id bytes.
    const uint8_t* GetIdBytes() const noexcept;
    uint32_t GetIdLength() const noexcept;

    struct buffer;

private:
    explicit the_identifier(buffer* shared) noexcept : buffer_(shared) {}
    buffer* buffer_;
};

// A readable directory.
class i_dir : public virtual file_object {
public:
    // An iterator is positioned on an entry and its getters describe that
    // entry. A new iterator is already on its first entry, or carries 0x40002
    // when there is none. Walk: while no error is pending use the entry, then
    // Next; a pending 0x40002 ends the walk, any other code is a failure.
    class iterator : public virtual file_object {
    public:
        // Moves to the next entry; past the last one stores 0x40002.
        virtual void Next() = 0;
        // A new identifier of the entry (owned by the caller).
        virtual file_identifier* GetIdentifier() = 0;
        // The entry's name, valid until the next Next.
        virtual const wchar_t* GetName() = 0;
        // The 8.3 name, or null.
        virtual const wchar_t* GetShortName();
        // Default: GetName.
        virtual const wchar_t* GetLongName();
        virtual const wchar_t* GetOtherName();
        virtual uint64_t GetSize() = 0;
        // Default: GetSize.
        virtual uint64_t GetAllocatedSize();
        virtual uint32_t GetType() = 0;
        // Milliseconds since 1970-01-01 UTC; 0 when unknown (the default).
        virtual int64_t GetModificationTime();
        virtual int64_t GetChangeTime();
        virtual int64_t GetCreationTime();
        virtual int64_t GetAccessTime();
        // Windows file attributes; 0xFFFFFFFF when unknown (the default).
        virtual uint32_t GetDOSAttributes();
        virtual uint32_t GetUnixPermissions();
        virtual bool IsHidden();
        virtual uint32_t GetUnixOwner();
        virtual uint32_t GetUnixGroup();
        // The owner's SID as "S-1-..." text, or null.
        virtual const wchar_t* GetOwnerSid();
        virtual uint32_t GetHardlinkCount();
        virtual const void* GetExtraData1();
        virtual const void* GetExtraData2();
        // 1: reached through a local path (default); 2: through a UNC path.
        virtual int32_t GetLocation();
        // The file id; 0 when unknown.
        virtual uint64_t InodeId();
        virtual const wchar_t* GetSymLinkTarget();
    };

    // Opens a file for reading.
    virtual si_file* OpenI(const file_identifier* id, bool share_all) = 0;
    virtual si_file* OpenI(iterator* it, bool share_all) = 0;
    virtual si_file* OpenI(const wchar_t* name, bool share_all) = 0;
    virtual i_dir* OpenDir(const file_identifier* id) = 0;
    virtual i_dir* OpenDir(iterator* it) = 0;
    virtual i_dir* OpenDir(const wchar_t* name) = 0;
    // Opens the directory that holds the last element of *path and advances
    // *path to that element (see open_parent_by_path).
    virtual i_dir* OpenParentDir(const wchar_t** path) = 0;
    // A new object for this same directory. Default: null.
    virtual i_dir* OpenSelf();
    // Default: stores 0x4000e, returns null.
    virtual i_dir* OpenSpecialDir(int32_t id);
    virtual iterator* GetIterator(const file_identifier* id) = 0;
    virtual iterator* GetIterator(const wchar_t* name) = 0;
    virtual iterator* GetIterator() = 0;
    // An iterator whose one entry is this directory.
    virtual iterator* GetSelfIterator() = 0;
    // The full path, or null (the default).
    virtual const wchar_t* GetPath();
    // 0: same place; 1: other lies below this one; 2: unrelated.
    virtual int32_t CompareLocation(i_dir* other) = 0;
    // 0 when both identify the same entry; otherwise nonzero (its sign gives
    // an order where the directory has one).
    virtual int32_t CompareEntries(const file_identifier* a, const file_identifier* b) = 0;
    // Default: 137 (unknown).
    virtual uint32_t GetDriveType();
    // Default: all three 0, stores 0x4000e.
    virtual void GetDriveSize(uint64_t* total, uint64_t* total_free, uint64_t* free_to_caller);
    // Default: empties the buffer when capacity > 0, stores 0x4000e.
    virtual void GetVolumeLabel(wchar_t* buffer, int32_t capacity);
    // Default: true for '/' and '\'.
    virtual bool IsPathSeparator(wchar_t ch);
    // Default: '\'.
    virtual wchar_t GetPathSeparator();
    // Default: false.
    virtual bool IsWindowsNamespace();
    // Reports changes to the sink; null stops. Default: stores 0x4000e.
    virtual void EnableNotification(dir_notify* sink);
    // After a change was reported, lets the next one be reported. Default:
    // nothing.
    virtual void RearmNotification();
    // The directory and entry that `id` leads to after links. Default: this
    // directory's "." and a clone of the identifier (null for a null id).
    virtual std::pair<i_dir*, file_identifier*> ResolveSymLinks(const file_identifier* id, int32_t option);
    virtual _ITEMIDLIST* GetItemIdList(const file_identifier* id, bool item_only);
    virtual std::pair<i_dir*, file_identifier*> OpenItemIdList(const _ITEMIDLIST* list);
    virtual IShellFolder* GetShellFolder();

    // Stores 0x4000e without looking at a pending error.
    void IOCTL(file_ioctl_request* request) override;
};

// A directory walked sequentially.
class si_dir : public i_dir {
};

// A directory with random access to its entries.
class ri_dir : public si_dir {
};

// A writable directory.
class ro_dir;
class o_dir : public virtual file_object {
public:
    // Opens an existing file for writing.
    virtual ro_file* OpenO(const wchar_t* name, bool share_all) = 0;
    virtual void Remove(const wchar_t* name) = 0;
    virtual void Rename(const wchar_t* old_name, const wchar_t* new_name) = 0;
    // Default: stores 0x4000e.
    virtual void CreateHardLink(const wchar_t* link_name, const wchar_t* existing_name);
    // Default: stores 0x4000e. The last two values are unused on Windows.
    virtual void CreateSymLink(const wchar_t* link_name, const wchar_t* target, uint32_t value1, uint32_t value2);
    virtual void CreateDir(const wchar_t* name, security_provider* security) = 0;
    virtual void RemoveDir(const wchar_t* name) = 0;
    // Default: stores 0x4000e.
    virtual void SetAccessRights(const wchar_t* name, security_provider* security);
    // Default: stores 0x4000e.
    virtual void SetDOSAttributes(const wchar_t* name, uint32_t attributes);
    // Default: stores 0x4000e.
    virtual void SetUnixPermissions(const wchar_t* name, uint32_t permissions);
    // Default: stores 0x4000e.
    virtual void SetUnixOwner(const wchar_t* name, uint32_t owner, uint32_t group);
    // Default: stores 0x4000e.
    virtual void CreateDeviceNode(const wchar_t* name, uint32_t value1, uint32_t value2, uint32_t value3,
                                  uint32_t value4);
    // Creates a file (or empties an existing one) for writing.
    virtual ro_file* CreateO(const wchar_t* name, bool share_all, security_provider* security) = 0;
    virtual ro_dir* OpenDir(const wchar_t* name) = 0;
    virtual ro_dir* OpenParentDir(const wchar_t** path) = 0;

    // Stores 0x4000e without looking at a pending error.
    void IOCTL(file_ioctl_request* request) override;
};

class ro_dir : public o_dir {
};

// A readable and writable directory. Its OpenDir, OpenParentDir and OpenSelf
// answer rio_dir objects, so the same operation serves both of its views.
class rio_dir : public ri_dir, public ro_dir {
public:
    using ri_dir::OpenDir;
    using o_dir::OpenO;

    virtual ro_file* OpenO(const file_identifier* id, bool share_all) = 0;
    virtual ro_file* OpenO(i_dir::iterator* it, bool share_all) = 0;
    virtual rio_file* OpenIO(const file_identifier* id, bool share_all) = 0;
    virtual rio_file* OpenIO(i_dir::iterator* it, bool share_all) = 0;
    virtual rio_file* OpenIO(const wchar_t* name, bool share_all) = 0;
    // Creates a file (or empties an existing one) for reading and writing.
    virtual rio_file* CreateIO(const wchar_t* name, bool share_all, security_provider* security) = 0;

    rio_dir* OpenDir(const wchar_t* name) override = 0;
    rio_dir* OpenParentDir(const wchar_t** path) override = 0;
    // OpenDir of ".".
    rio_dir* OpenSelf() override;
    // CreateIO seen as an output file.
    ro_file* CreateO(const wchar_t* name, bool share_all, security_provider* security) override;
    // Stores 0x4000e without looking at a pending error.
    void IOCTL(file_ioctl_request* request) override;
};

// A directory that opens files without system caching.
class nocache_dir : public virtual file_object {
public:
    virtual rio_file* OpenNoCache(const wchar_t* name, int32_t mode, bool share_all) = 0;
    // The unit to which uncached transfers are aligned.
    virtual uint32_t GetSectorSize() = 0;
};

// The length of the parent part of `path`: up to and including its last '\',
// '/' or ':'; 0 when it has none.
size_t parent_path_length(const wchar_t* path) noexcept;

// The OpenParentDir rule of Windows and shell directories: with no separator
// in *path, OpenDir of "." and *path unchanged; otherwise OpenDir of the text
// up to and including the last separator, and on success *path advanced to
// the leaf after it (empty when the path ends with a separator). Returns what
// OpenDir returned, typed as the directory's own OpenDir answers.
// A null path stores 0x40007 and answers null.
template <class Dir>
auto open_parent_by_path(Dir& dir, const wchar_t** path) -> decltype(dir.OpenDir(L"."))
{
    if (path == nullptr || *path == nullptr) {
        dir.SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    const size_t length = parent_path_length(*path);
    if (length == 0)
        return dir.OpenDir(L".");
    std::wstring parent;
    try {
        parent.assign(*path, length);
    } catch (const std::bad_alloc&) {
        dir.SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    auto opened = dir.OpenDir(parent.c_str());
    if (opened != nullptr)
        *path += length;
    return opened;
}

// The CompareLocation rule of directories that hold their place as a path
// ending with a separator: 2 for a null `other`, 0 for `self` itself; with
// other's path null, 0 when self's path is empty, else 2; else 2 when other's
// path does not begin with self's path (`same_text(a, b, count)` compares the
// first count characters the directory's way); 1 when it goes on beyond it,
// else 0.
template <class SameText>
int32_t compare_dir_location(i_dir& self, i_dir* other, SameText&& same_text)
{
    if (other == nullptr)
        return 2;
    if (other == &self)
        return 0;
    const wchar_t* ownPath = self.GetPath();
    const size_t ownLength = ownPath != nullptr ? std::wcslen(ownPath) : 0;
    const wchar_t* otherPath = other->GetPath();
    if (otherPath == nullptr)
        return ownLength == 0 ? 0 : 2;
    const size_t otherLength = std::wcslen(otherPath);
    if (ownLength != 0) {
        if (otherLength < ownLength)
            return 2;
        if (!same_text(ownPath, otherPath, static_cast<uint32_t>(ownLength)))
            return 2;
    }
    return otherLength > ownLength ? 1 : 0;
}
