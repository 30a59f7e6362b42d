// The native-path directory: the concrete directory of the file layer.
//
// `open_current_dir` gives one over the process's current directory, and every
// directory opened from it (subdirectories, parents, special folders) is again
// a winnt_dir. It keeps its place as an ordinary Win32 path ending with a
// separator and turns every name into a "\\?\" long path (UNC shares as
// "\\?\UNC\server\share\...") just before it calls the system, so long paths
// and shares work alike. Its entries are listed in batches with the native
// directory query of ntdll (winnt_dir::iterator).
//
// Stored errors follow the Windows directories (win32_dir.h): each operation
// replaces the stored error, emptying it on success. Errors of failed system
// calls carry the fields "function" (the call) and "path" (the native path of
// the first name) and the Windows error as cause.
//
// A directory object and an iterator are used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <windows.h>

#include "files/dir.h"
#include "files/security_provider.h"
#include "files/win32_dir.h"

// The special directory id of the user's temporary folder.
inline constexpr int32_t kSpecialDirTemp = 149;

class winnt_dir : public win32_dir {
public:
    explicit winnt_dir(std::wstring path, subst_token_ptr token = {}) noexcept
        : win32_dir(std::move(path), std::move(token))
    {
    }

    // --- raw operations of the Windows directory ---
    // A new directory over the joined path sharing this one's substituted
    // user; 0x40007 for an invalid name.
    win32_dir* OpenWin32Dir(const wchar_t* name) override;
    // CreateFileW on the native path of `name` (which may end in ":stream").
    // Failures store 0x4000a with CREATE_ALWAYS ("CreateFileW", or
    // "CreateFileNoCacheW" for unbuffered opens), else 0x40007 ("OpenFileW"),
    // each translated from the Windows error where it is known.
    HANDLE OpenFile(const wchar_t* name, security_provider* security, uint32_t access, uint32_t share,
                    uint32_t creation, uint32_t flags) override;
    // A change handle for this directory's own entries (names, sizes, write
    // times; not the subtree); the registry of notify.h waits on it.
    HANDLE OpenNotification() override;
    bool IsSameText(const wchar_t* a, const wchar_t* b, uint32_t count) override;

    // 149: the user's temporary folder; other ids as win32_dir.
    i_dir* OpenSpecialDir(int32_t id) override;

    // --- changes ---
    void CreateDir(const wchar_t* name, security_provider* security) override;
    void CreateHardLink(const wchar_t* link_name, const wchar_t* existing_name) override;
    // Makes `link_name` a directory junction to `target` (an existing empty
    // directory of that name becomes one). A failure leaves no link behind and
    // never removes a directory that was there before.
    void CreateSymLink(const wchar_t* link_name, const wchar_t* target, uint32_t value1, uint32_t value2) override;
    // A file that is already pending deletion gives 0x40011 instead of access
    // denied.
    void Remove(const wchar_t* name) override;
    void RemoveDir(const wchar_t* name) override;
    // Replaces an existing file of the new name.
    void Rename(const wchar_t* old_name, const wchar_t* new_name) override;
    // The DACL of the provider's security descriptor (none without one).
    void SetAccessRights(const wchar_t* name, security_provider* security) override;
    void SetDOSAttributes(const wchar_t* name, uint32_t attributes) override;

    // --- queries ---
    std::pair<i_dir*, file_identifier*> ResolveSymLinks(const file_identifier* id, int32_t option) override;
    // 130..137 by the volume's kind. A directory whose substituted user
    // cannot be impersonated answers 137 with the impersonation failure
    // stored.
    uint32_t GetDriveType() override;
    // By name, ignoring case: -1, 0 or 1.
    int32_t CompareEntries(const file_identifier* a, const file_identifier* b) override;
    // Bytes per sector of the directory's volume, at least 512.
    uint32_t GetSectorSize() override;
    // Of the directory's volume; a directory that may not be asked itself
    // (access denied) answers the figures of its volume root. Failures store
    // 0x40001 ("GetDiskFreeSpaceExW", "GetVolumePathNameW").
    void GetDriveSize(uint64_t* total, uint64_t* total_free, uint64_t* free_to_caller) override;
    // The label of the volume whose root this directory is; another directory
    // gets the system's refusal (0x40001, "GetVolumeInformationW") and an
    // empty buffer.
    void GetVolumeLabel(wchar_t* buffer, int32_t capacity) override;

    // The commands of files/winnt_dir_commands.h (USNJ, FREI, STME, SSFN,
    // SRSQ, PDRN, BKUP, RSTR, CRPT, CMPR, GFST, GWST); other codes go to the
    // Windows directory.
    void IOCTL(file_ioctl_request* request) override;

    // --- iteration ---
    // The entry of that identifier's name.
    i_dir::iterator* GetIterator(const file_identifier* id) override;
    // One entry by name; a missing entry stores 0x40011 and answers null.
    i_dir::iterator* GetIterator(const wchar_t* name) override;
    // Every entry but "." and ".."; an empty directory gives an iterator with
    // 0x40002 pending.
    i_dir::iterator* GetIterator() override;
    // This directory as an entry of its parent (or a drive, a volume, a share
    // or the root of all drives).
    i_dir::iterator* GetSelfIterator() override;

    // The native form of `name` joined to this directory: "\\?\C:\a\b",
    // "\\?\UNC\server\share\a"; without a trailing separator. False for an
    // invalid name (a ":stream" suffix only with `allow_stream`).
    bool NativePath(const wchar_t* name, bool allow_stream, std::wstring& native) const;
    // This directory's own native path, ending with a separator ("\\?\C:\data\").
    bool NativeSelfPath(std::wstring& native) const;

    class iterator;
    class share_iterator;
    class volume_self_iterator;

private:
    // The handlers of IOCTL's commands, one per command (winnt_dir_commands.cpp).
    struct commands;

    // Replaces `path` by the root of its volume (inside the token scope);
    // false when the system has no answer.
    bool VolumeRootOf(std::wstring& path);
    // The native path of `name` (this directory's own for null); a name
    // without one stores `code` and answers false.
    bool NativeTarget(const wchar_t* name, uint32_t code, std::wstring& native);
    // The security attributes `security` makes for an entry, checked; null
    // without a provider. False (the error stored, nothing left to free)
    // when they cannot be made or fail their check; the caller frees them.
    bool CheckedAttributes(security_provider* security, SECURITY_ATTRIBUTES*& attributes);
    // NativeTarget, then `call` inside the token scope; false when the path
    // or the scope failed (the error stored) and `call` did not run.
    template <class Call>
    bool InNativeScope(const wchar_t* name, uint32_t code, std::wstring& native, Call&& call);
    i_dir::iterator* AdoptIterator(i_dir::iterator* it, bool keepEndOfList);
    i_dir::iterator* IteratorByName(const wchar_t* name);
};

// A new directory over the process's current directory as it was at the
// first call (the capture is never refreshed; make the first call before
// other threads start). Owned by the caller; null only without memory.
winnt_dir* open_current_dir();
// A new directory over the root of all drives (the empty path).
winnt_dir* open_root_dir();

// The native directory listing: records come in batches of up to 8192 bytes
// from NtQueryDirectoryFile, with sizes, times, attributes, reparse tags and
// file ids; the hard-link count and link target cost an open of the entry
// each and are fetched on demand, once per entry.
class winnt_dir::iterator : public i_dir::iterator {
public:
    // `path`: a native directory path and a pattern after its last '\' ("*"
    // for every entry, else one entry name). Opens the directory, reads the
    // first batch and stands on the first entry; failures are stored.
    iterator(std::wstring path, subst_token_ptr token);
    ~iterator() override;

    void Next() override;
    // GRSQ (files/winnt_dir_commands.h): the current entry's security; nothing
    // while an error is pending or without an entry; other codes 0x4000e.
    void IOCTL(file_ioctl_request* request) override;
    file_identifier* GetIdentifier() override;
    const wchar_t* GetName() override;
    // Empty when the entry has no 8.3 name.
    const wchar_t* GetShortName() override;
    uint64_t GetSize() override;
    uint64_t GetAllocatedSize() override;
    uint32_t GetType() override;
    int64_t GetModificationTime() override;
    int64_t GetChangeTime() override;
    int64_t GetCreationTime() override;
    int64_t GetAccessTime() override;
    uint32_t GetDOSAttributes() override;
    bool IsHidden() override;
    uint32_t GetHardlinkCount() override;
    // The owner's SID as text ("S-1-5-32-544"), read once per entry; null
    // when there is no entry or it cannot be read (the error is stored).
    const wchar_t* GetOwnerSid() override;
    // 2 for a directory reached through "\\?\UNC\", else 1.
    int32_t GetLocation() override;
    // 0 when the file system lists no file ids.
    uint64_t InodeId() override;
    // A junction's or link's target ("C:\target", "\\?\Volume{...}\", or a
    // relative link's text as written); null when none.
    const wchar_t* GetSymLinkTarget() override;

    // The native directory path the entries are listed from (with its
    // separator).
    const std::wstring& DirectoryPath() const noexcept { return directory_; }

private:
    void Fetch(bool first);
    void Parse();
    bool Current() const noexcept { return record_ != nullptr && !has_error(); }
    uint64_t Field64(size_t offset) const noexcept;
    uint32_t Field32(size_t offset) const noexcept;
    void CloseHandle() noexcept;
    void FetchLinkCount();
    void FetchOwner();
    void FetchTarget();

    alignas(8) unsigned char buffer_[8192];
    HANDLE handle_ = nullptr;
    uint32_t class_ = 37;
    std::wstring directory_;
    std::wstring pattern_;
    const unsigned char* record_ = nullptr;
    uint32_t links_ = 0;
    bool targetFetched_ = false;
    std::wstring target_;
    std::wstring owner_;
    std::wstring name_;
    std::wstring shortName_;
    subst_token_ptr token_;
};

// A share of a server seen as an entry: its name only, type 142.
class winnt_dir::share_iterator : public i_dir::iterator {
public:
    // The name is the text after the path's last '\'.
    explicit share_iterator(const std::wstring& path);
    // Stores 0x4000e.
    void Next() override;
    file_identifier* GetIdentifier() override;
    const wchar_t* GetName() override { return name_.c_str(); }
    const wchar_t* GetShortName() override { return nullptr; }
    uint64_t GetSize() override { return 0; }
    uint64_t GetAllocatedSize() override { return 0; }
    uint32_t GetType() override { return kTypeNetworkShare; }
    uint32_t GetDOSAttributes() override { return 0xFFFFFFFFu; }
    bool IsHidden() override { return false; }
    uint32_t GetHardlinkCount() override { return 1; }
    int32_t GetLocation() override { return 2; }

private:
    std::wstring name_;
};

// A volume root seen as an entry ("C:", "Volume{...}", a device name).
class winnt_dir::volume_self_iterator : public i_dir::iterator {
public:
    volume_self_iterator(std::wstring name, uint32_t type) : name_(std::move(name)), type_(type) {}
    // Stores 0x40002.
    void Next() override;
    file_identifier* GetIdentifier() override;
    const wchar_t* GetName() override { return name_.c_str(); }
    const wchar_t* GetShortName() override { return nullptr; }
    uint64_t GetSize() override { return 0; }
    uint64_t GetAllocatedSize() override { return 0; }
    uint32_t GetType() override { return type_; }
    uint32_t GetDOSAttributes() override { return 0xFFFFFFFFu; }
    bool IsHidden() override { return false; }
    uint32_t GetHardlinkCount() override { return 1; }
    int32_t GetLocation() override { return 2; }

private:
    std::wstring name_;
    uint32_t type_;
};
