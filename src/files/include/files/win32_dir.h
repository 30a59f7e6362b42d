// Windows directories: `windows_dir` (a directory that holds its place as a
// path) and `win32_dir` (one that opens win32_file objects through one raw open
// operation, lists drive letters, opens files without caching, carries change
// notification and a substituted user). The native-path directory (winnt_dir)
// derives from win32_dir and supplies its raw operations.
//
// Paths: a directory's path is a full path ending with a separator
// ("C:\Data\", "\\server\share\", "\\?\Volume{...}\"), or empty for the root of
// all drives (the level above the drive letters). Names given to a directory
// are joined to that path by MakePath.
//
// Stored errors: each open and each operation of a Windows directory replaces
// the stored error, emptying it on success, so that afterwards it describes
// that operation. Opens return null on failure.
//
// A directory object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <windows.h>

#include "files/dir.h"
#include "files/notify.h"
#include "files/win32_file.h"
#include "foundation/unique_handle.h"

class win32_dir;

// The logon token of a substituted user, shared by every directory opened
// from the one that logged on; the token is closed when the last sharer lets
// go.
class SubstToken;
using subst_token_ptr = std::shared_ptr<SubstToken>;

class SubstToken {
public:
    explicit SubstToken(HANDLE token) noexcept : token_(token) {}
    ~SubstToken();
    SubstToken(const SubstToken&) = delete;
    SubstToken& operator=(const SubstToken&) = delete;

    HANDLE Get() const noexcept { return token_.Get(); }

    // Logs the user ("DOMAIN\name", or "name" with no domain) on with new
    // credentials and puts the shared token into `holder`; on failure the
    // holder is left as it was and 0x40025 "Invalid file handle." with the
    // Windows error as cause is returned.
    static Common::Error CreateLogonToken(const wchar_t* user, const wchar_t* password, subst_token_ptr& holder);

private:
    Common::UniqueKernelHandle token_;
};

// Runs the calling thread under a substituted user's token for one operation
// and restores the thread's own token afterwards.
class TokenSubstitutionExecutor {
public:
    TokenSubstitutionExecutor() noexcept = default;
    // The scope of one directory operation: without a token the directory's
    // stored error is emptied; with one, the result of Impersonate becomes
    // the stored error (so a failed impersonation is the operation's error).
    TokenSubstitutionExecutor(file_object& dir, const SubstToken* token) noexcept;
    // Reverts when this scope impersonated.
    ~TokenSubstitutionExecutor();
    TokenSubstitutionExecutor(const TokenSubstitutionExecutor&) = delete;
    TokenSubstitutionExecutor& operator=(const TokenSubstitutionExecutor&) = delete;

    // Saves the thread's own token (if it has one) and impersonates `token`.
    // Failures give 0x40014 "Access to the file is denied." with the Windows
    // error as cause.
    Common::Error Impersonate(HANDLE token) noexcept;
    // Back to the process's user, then to the thread's saved token if any.
    void Revert() noexcept;

private:
    Common::UniqueKernelHandle saved_;
    bool impersonated_ = false;
};

// IOCTL command records of win32_dir (after the command code).
// REPP: the reparse data of an entry.
struct win32_dir_repp_request : file_ioctl_request {
    const wchar_t* name = nullptr;
    void* buffer = nullptr;
    uint32_t buffer_size = 0;
    uint32_t returned = 0;  // out
};
// GSYP: this directory's path (the first two fields are not used).
struct win32_dir_gsyp_request : file_ioctl_request {
    const void* unused1 = nullptr;
    const void* unused2 = nullptr;
    const wchar_t* path = nullptr;  // out: valid while the directory lives
};
// NCDR: this directory's uncached-open view.
struct win32_dir_ncdr_request : file_ioctl_request {
    nocache_dir* dir = nullptr;  // out: not owned
};
// SPWD: from now on the directory, and those opened from it, act as this
// user (see SubstToken::CreateLogonToken).
struct win32_dir_spwd_request : file_ioctl_request {
    const wchar_t* user = nullptr;
    const wchar_t* password = nullptr;
};
// OFBS: opens an entry for reading with backup semantics.
struct win32_dir_ofbs_request : file_ioctl_request {
    const wchar_t* name = nullptr;
    bool share_all = false;
    win32_file* file = nullptr;  // out: owned by the caller, null on failure
};

inline constexpr uint32_t kWin32DirIoctlReparsePoint = make_ioctl_command("REPP");
inline constexpr uint32_t kWin32DirIoctlGetPath = make_ioctl_command("GSYP");
inline constexpr uint32_t kWin32DirIoctlNoCacheDir = make_ioctl_command("NCDR");
inline constexpr uint32_t kWin32DirIoctlOpenForBackup = make_ioctl_command("OFBS");
inline constexpr uint32_t kWin32DirIoctlLogon = make_ioctl_command("SPWD");

// Special directory ids answered here (the rest are the shell's or the native
// directory's).
inline constexpr int32_t kSpecialDirComputer = 138;
inline constexpr int32_t kSpecialDirCommonAppData = 143;
inline constexpr int32_t kSpecialDirUserAppData = 144;
inline constexpr int32_t kSpecialDirLocalAppData = 145;
inline constexpr int32_t kSpecialDirCommonAppData2 = 156;

class windows_dir : public rio_dir {
public:
    // `path`: already in the form MakePath makes (or empty).
    explicit windows_dir(std::wstring path) noexcept : path_(std::move(path)) {}

    using rio_dir::OpenDir;
    // OpenDir by the identifier's name; null gives 0x40007.
    i_dir* OpenDir(const file_identifier* id) override;
    rio_dir* OpenParentDir(const wchar_t** path) override;
    const wchar_t* GetPath() override { return path_.c_str(); }

    // Joins `name` to this directory's path: absolute, drive-relative, UNC and
    // "\\?\" names, "." and ".." resolved, a drive letter upper-cased; the
    // result ends with a separator, or is empty for the root of all drives.
    // `allow_stream` accepts one ":stream" suffix on the last component.
    // False for an invalid name (and when memory runs out).
    bool MakePath(const wchar_t* name, bool allow_stream, std::wstring& full) const;
    static bool MakePath(const std::wstring& base, const wchar_t* name, bool allow_stream, std::wstring& full);

    // Whether `name` is one plain entry name (at most 255 characters, none of
    // the reserved characters, not "." or ".."); in drive form it must be a
    // letter and ':'.
    static bool IsValidName(const wchar_t* name, bool drive_form);

    // The self iterator of the root of all drives: one entry with the empty
    // name, no identifier and type 138.
    class root_iterator : public i_dir::iterator {
    public:
        void Next() override {}
        file_identifier* GetIdentifier() override { return nullptr; }
        const wchar_t* GetName() override;
        uint64_t GetSize() override { return 0; }
        uint32_t GetType() override;
    };

protected:
    std::wstring path_;
};

class win32_dir : public windows_dir, public nocache_dir, public notify_id_holder {
public:
    win32_dir(std::wstring path, subst_token_ptr token) noexcept
        : windows_dir(std::move(path)), token_(std::move(token))
    {
    }
    // Ends this object's share of a change notification.
    ~win32_dir() override;

    // --- supplied by the native directory ---
    // A new directory for `name` (sharing this one's substituted user), or
    // null with the error stored.
    virtual win32_dir* OpenWin32Dir(const wchar_t* name) = 0;
    // CreateFileW of the name with these values; null (never
    // INVALID_HANDLE_VALUE) with the error stored on failure.
    virtual HANDLE OpenFile(const wchar_t* name, security_provider* security, uint32_t access, uint32_t share,
                            uint32_t creation, uint32_t flags) = 0;
    // A change-notification handle for this directory, or null with the
    // error stored.
    virtual HANDLE OpenNotification() = 0;
    // The first `count` characters are equal, ignoring case.
    virtual bool IsSameText(const wchar_t* a, const wchar_t* b, uint32_t count) = 0;

    // A new iterator over the drive letters (see letter_iterator).
    virtual i_dir::iterator* GetDrivesIterator();

    // --- opens ---
    si_file* OpenI(const file_identifier* id, bool share_all) override;
    si_file* OpenI(i_dir::iterator* it, bool share_all) override;
    si_file* OpenI(const wchar_t* name, bool share_all) override;
    ro_file* OpenO(const file_identifier* id, bool share_all) override;
    ro_file* OpenO(i_dir::iterator* it, bool share_all) override;
    ro_file* OpenO(const wchar_t* name, bool share_all) override;
    rio_file* OpenIO(const file_identifier* id, bool share_all) override;
    rio_file* OpenIO(i_dir::iterator* it, bool share_all) override;
    rio_file* OpenIO(const wchar_t* name, bool share_all) override;
    rio_file* CreateIO(const wchar_t* name, bool share_all, security_provider* security) override;
    // mode 0: create or empty; 1: open existing; 2: open or create; any
    // other: as 0. Needs the sector size (GetSectorSize) first.
    rio_file* OpenNoCache(const wchar_t* name, int32_t mode, bool share_all) override;

    using windows_dir::OpenDir;
    i_dir* OpenDir(i_dir::iterator* it) override;
    rio_dir* OpenDir(const wchar_t* name) override;
    // 138: the root of all drives; the application-data folders through the
    // shell namespace; anything else 0x4000e.
    i_dir* OpenSpecialDir(int32_t id) override;

    int32_t CompareLocation(i_dir* other) override;
    bool IsWindowsNamespace() override { return true; }
    void EnableNotification(dir_notify* sink) override;
    void RearmNotification() override;
    // REPP, GSYP, NCDR, OFBS (records above); anything else 0x4000e.
    void IOCTL(file_ioctl_request* request) override;

    int32_t GetNotificationId() const noexcept override { return notification_id_; }
    void SetNotificationId(int32_t id) noexcept override { notification_id_ = id; }
    const subst_token_ptr& GetToken() const noexcept { return token_; }

    // The drive letters of the machine, from GetLogicalDrives when made. A new
    // iterator stands before 'A': the first Next moves to the first drive.
    class letter_iterator : public i_dir::iterator {
    public:
        letter_iterator() noexcept;
        void Next() override;
        // Makes `letter` current (the native directory uses it to stand on
        // one drive); a letter that is not a drive stores 0x40002.
        void Find(wchar_t letter);
        file_identifier* GetIdentifier() override;
        const wchar_t* GetName() override;
        uint64_t GetSize() override { return 0; }
        uint32_t GetType() override;
        int32_t GetLocation() override { return 2; }
        uint64_t InodeId() override;

    private:
        void Forget() noexcept
        {
            type_ = 0;
            inode_ = 0;
        }

        DWORD mask_;
        uint32_t type_ = 0;
        uint64_t inode_ = 0;
        wchar_t name_[3] = {L'@', L':', 0};
    };

protected:
    // The handle of an open wrapped in a new file object; the error is emptied
    // on success.
    win32_file* WrapHandle(HANDLE handle);
    rio_file* OpenWin32File(const wchar_t* name, security_provider* security, uint32_t access, bool share_all,
                            uint32_t creation, uint32_t flags);
    // The name of an identifier or iterator entry, or null with 0x40007 stored.
    const wchar_t* NameOf(const file_identifier* id);
    const wchar_t* NameOf(i_dir::iterator* it);
    void ReadReparsePoint(win32_dir_repp_request& request);

    int32_t notification_id_ = 0;
    // The unit of uncached transfers; 0 until GetSectorSize has set it.
    uint32_t sector_size_ = 0;
    subst_token_ptr token_;
};
