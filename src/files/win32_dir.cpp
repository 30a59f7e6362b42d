/*
 * Opens and creates files and folders below a Windows directory given by path, lists the drive
 * letters, and registers for folder changes. MakePath turns a name into an absolute path; the
 * plain open overloads meet in OpenWin32File and WrapHandle, which puts the system handle into a
 * file object. Results travel as a pointer, null on failure, with the reason left in the object's
 * error state. The empty path stands for the root of all drives. A substituted user is put on the
 * calling thread by TokenSubstitutionExecutor for the length of a scope.
 */
#include "files/win32_dir.h"

#include <atomic>
#include <new>
#include <string>

#include <windows.h>

#include "foundation/text_case.h"
#include "files/notify.h"
#include "files/win32_shell_dir.h"
#include "foundation/unique_handle.h"

namespace {

constexpr DWORD kErrorNoToken = 1008;
constexpr DWORD kShareAll = 7;  // FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
constexpr DWORD kFsctlGetReparsePoint = 0x000900A8;
constexpr size_t kMaxComponent = 255;

using Common::IsSeparator;

bool IsLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

wchar_t UpperLetter(wchar_t c)
{
    return Common::Upper(c);
}

bool IsReservedCharacter(wchar_t c)
{
    return (c >= 1 && c <= 31) || c == L'"' || c == L'*' || c == L'<' || c == L'>' || c == L'?' || c == L'|';
}

// The root of a path: "X:\" for a drive path; for a path that begins with '\'
// everything up to the third backslash counted from the second character
// ("\\server\share\", "\\?\X:\", "\\?\Volume{...}\"); 0 when there is none.
size_t RootLength(const std::wstring& path)
{
    if (path.size() <= 2)
        return 0;
    if (path[0] != L'\\')
        return 3;
    int found = 0;
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == L'\\' && ++found == 3)
            return i + 1;
    }
    return 0;
}

std::wstring DriveRoot(wchar_t letter)
{
    return std::wstring{UpperLetter(letter), L':', L'\\'};
}

// Asks for the backup privilege until it has once been granted; a refusal
// is no reason not to try the open.
void EnableBackupPrivilege()
{
    // Shared by all threads and set only after success, so a refused request is tried again at the
    // next backup open. Two threads may both ask, since enabling twice changes nothing.
    static std::atomic<bool> granted{false};
    if (granted.load(std::memory_order_acquire))
        return;
    Common::UniqueKernelHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put()))
        return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // AdjustTokenPrivileges also returns success when the account does not hold the privilege;
    // only a last error of ERROR_SUCCESS shows that it was enabled.
    if (::LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &privileges.Privileges[0].Luid) &&
        ::AdjustTokenPrivileges(token.Get(), FALSE, &privileges, sizeof(privileges), nullptr, nullptr) &&
        ::GetLastError() == ERROR_SUCCESS)
        granted.store(true, std::memory_order_release);
}

using HandleCloser = Common::UniqueFileHandle;

}  // namespace

// --- substituted user ---

SubstToken::~SubstToken() = default;

Common::Error SubstToken::CreateLogonToken(const wchar_t* user, const wchar_t* password, subst_token_ptr& holder)
{
    // DOMAIN\name is split at the first backslash; a name without one is passed with an empty
    // domain.
    std::wstring domain;
    std::wstring name = user != nullptr ? user : L"";
    const size_t slash = name.find(L'\\');
    if (slash != std::wstring::npos) {
        domain = name.substr(0, slash);
        name.erase(0, slash + 1);
    }
    HANDLE opened = nullptr;
    // LOGON32_LOGON_NEW_CREDENTIALS keeps the local identity and uses the given account for
    // network connections only, so a wrong password shows up at the first remote access and not
    // here.
    if (user == nullptr || !::LogonUserW(name.c_str(), domain.c_str(), password, LOGON32_LOGON_NEW_CREDENTIALS,
                                         LOGON32_PROVIDER_WINNT50, &opened)) {
        const DWORD error = user == nullptr ? DWORD{ERROR_INVALID_PARAMETER} : ::GetLastError();
        return make_file_error(COMMON_LOCATION, kFileErrorInvalidHandle).AddWindowsError(static_cast<int32_t>(error));
    }
    // The local guard closes the token if make_shared fails. It lets go only after the SubstToken
    // exists, so the handle has an owner throughout, and `holder` keeps its old token on failure.
    Common::UniqueKernelHandle token(opened);
    try {
        holder = std::make_shared<SubstToken>(token.Get());
        (void)token.Release();  // the shared token owns it now
    } catch (const std::bad_alloc&) {
        return make_file_error(COMMON_LOCATION, kFileErrorNoMemory);
    }
    return Common::NoError();
}

TokenSubstitutionExecutor::TokenSubstitutionExecutor(file_object& dir, const SubstToken* token) noexcept
{
    // The outcome goes into dir's error, since a constructor returns nothing; callers must look
    // there before they make the call meant for the other user. A null token clears the error and
    // changes no identity.
    if (token == nullptr)
        dir.SetError(Common::NoError());
    else
        dir.SetError(Impersonate(token->Get()));
}

TokenSubstitutionExecutor::~TokenSubstitutionExecutor()
{
    Revert();
}

Common::Error TokenSubstitutionExecutor::Impersonate(HANDLE token) noexcept
{
    HANDLE own = nullptr;
    // An identity the thread already has is kept in saved_ so that Revert can give it back; having
    // none is no error. TRUE checks the access against the process, as the impersonated user may
    // lack the right.
    if (::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, TRUE, &own)) {
        saved_.Reset(own);
    } else if (::GetLastError() != kErrorNoToken) {
        return win32_call_error(COMMON_LOCATION, "OpenThreadToken", kFileErrorAccessDenied,
                                file_error_text(kFileErrorAccessDenied));
    }
    const char* failed = nullptr;
    if (!::RevertToSelf())
        failed = "RevertToSelf";
    else if (!::ImpersonateLoggedOnUser(token))
        failed = "ImpersonateLoggedOnUser";
    if (failed != nullptr) {
        Common::Error error = win32_call_error(COMMON_LOCATION, failed, kFileErrorAccessDenied,
                                               file_error_text(kFileErrorAccessDenied));
        // The thread must not lose the identity it came with.
        if (saved_) {
            ::ImpersonateLoggedOnUser(saved_.Get());
            saved_.Reset();
        }
        return error;
    }
    // Set only after both steps worked. After a failure Revert does nothing, because the earlier
    // identity was put back above.
    impersonated_ = true;
    return Common::NoError();
}

void TokenSubstitutionExecutor::Revert() noexcept
{
    if (!impersonated_)
        return;
    // The caller reads the last error of its own system call after the scope.
    const DWORD saved = ::GetLastError();
    ::RevertToSelf();
    // RevertToSelf has removed the thread's token altogether, so an outer identity must be set
    // again.
    if (saved_) {
        ::ImpersonateLoggedOnUser(saved_.Get());
        saved_.Reset();
    }
    impersonated_ = false;
    ::SetLastError(saved);
}

// --- windows_dir ---

i_dir* windows_dir::OpenDir(const file_identifier* id)
{
    const auto* identifier = dynamic_cast<const the_identifier*>(id);
    if (identifier == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    return OpenDir(identifier->GetName());
}

rio_dir* windows_dir::OpenParentDir(const wchar_t** path)
{
    return open_parent_by_path(*this, path);
}

bool windows_dir::MakePath(const wchar_t* name, bool allow_stream, std::wstring& full) const
{
    return MakePath(path_, name, allow_stream, full);
}

bool windows_dir::MakePath(const std::wstring& base, const wchar_t* name, bool allow_stream, std::wstring& full)
{
    if (name == nullptr || name[0] == 0)
        return false;
    try {
        std::wstring path;
        const wchar_t* rest = name;
        if (IsSeparator(rest[0]) && !IsSeparator(rest[1])) {
            const size_t root = RootLength(base);
            if (root == 0)
                return false;
            path.assign(base, 0, root);
            rest += 1;
        } else if (IsSeparator(rest[0])) {
            if (rest[2] == L'?' && IsSeparator(rest[3])) {
                const wchar_t* after = rest + 4;
                if (UpperLetter(after[0]) == L'U' && UpperLetter(after[1]) == L'N' && UpperLetter(after[2]) == L'C' &&
                    IsSeparator(after[3])) {
                    path = L"\\\\";
                    rest = after + 4;
                } else if (IsLetter(after[0]) && after[1] == L':' && (IsSeparator(after[2]) || after[2] == 0)) {
                    path = DriveRoot(after[0]);
                    rest = after + 2;
                } else {
                    path = L"\\\\?\\";
                    rest = after;
                }
            } else {
                path = L"\\\\";
                rest += 2;
            }
        } else if (IsLetter(rest[0]) && rest[1] == L':') {
            const wchar_t letter = UpperLetter(rest[0]);
            if (!IsSeparator(rest[2]) && !base.empty() && UpperLetter(base[0]) == letter)
                path = base;  // drive-relative: on this directory's drive
            else
                path = DriveRoot(letter);
            rest += 2;
        } else {
            path = base;
        }

        // Turns true at the ':' and stays so: what follows is a stream name, in which . and .. are
        // ordinary text and a separator or a second ':' is refused.
        bool stream = false;
        std::wstring component;
        // Appends or applies the pending component; `colon` when it ended at
        // a ':' with more characters after it.
        auto endComponent = [&](bool colon) {
            if (!stream && component == L".") {
                // dropped
            } else if (!stream && component == L"..") {
                size_t cut = std::wstring::npos;
                if (path.size() >= 2)
                    cut = path.rfind(L'\\', path.size() - 2);
                path.resize(cut == std::wstring::npos ? 0 : cut + 1);
                if (path.size() < 3)
                    path.clear();
            } else {
                // Nothing but a further .. or . can follow once the path is empty, since there is
                // no folder to append to.
                if (path.empty() || component.size() > kMaxComponent)
                    return false;
                path += component;
                path += colon ? L':' : L'\\';
            }
            component.clear();
            return true;
        };
        for (;; ++rest) {
            const wchar_t c = *rest;
            if (c == 0) {
                if (!component.empty() && !endComponent(false))
                    return false;
                break;
            }
            if (IsReservedCharacter(c))
                return false;
            if (IsSeparator(c)) {
                if (stream)
                    return false;
                if (!component.empty() && !endComponent(false))
                    return false;
                continue;
            }
            if (c == L':') {
                if (stream || !allow_stream)
                    return false;
                stream = true;
                const size_t root = RootLength(path);
                if (root == 0)
                    return false;
                if (!component.empty()) {
                    // A ':' at the very end names no stream, so f: gives the same path as f.
                    if (!endComponent(rest[1] != 0))
                        return false;
                } else {
                    if (rest[1] == 0)
                        return false;
                    if (path.size() > root)
                        path.pop_back();
                    path += L':';
                }
                continue;
            }
            component += c;
        }
        if (path.size() == 2 || (path.size() == 4 && path[0] == L'\\' && path[2] == L'?'))
            return false;
        full = std::move(path);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool windows_dir::IsValidName(const wchar_t* name, bool drive_form)
{
    if (name == nullptr)
        return false;
    // At the root of all drives the children are drives, so a name must be exactly a letter and a
    // colon.
    if (drive_form)
        return IsLetter(name[0]) && name[1] == L':' && name[2] == 0;
    size_t length = 0;
    // The limit also bounds the reading: a name of 255 characters ends the loop at its zero, one
    // of 256 leaves it with length 256 and is refused.
    for (; length <= kMaxComponent; ++length) {
        const wchar_t c = name[length];
        if (c == 0)
            break;
        if (IsReservedCharacter(c) || IsSeparator(c) || c == L':')
            return false;
    }
    if (length > kMaxComponent || length == 0)
        return false;
    return !(name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)));
}

const wchar_t* windows_dir::root_iterator::GetName()
{
    return L"";
}

uint32_t windows_dir::root_iterator::GetType()
{
    return kTypeAllDrives;
}

// --- win32_dir ---

win32_dir::~win32_dir()
{
    // The registration holds a pointer to this directory and must end before the object does.
    if (notification_id_ != 0)
        notification_id_ = win32_notify_set(notification_id_, nullptr, nullptr, nullptr);
}

i_dir::iterator* win32_dir::GetDrivesIterator()
{
    auto* it = new (std::nothrow) letter_iterator();
    if (it == nullptr)
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
    return it;
}

// The handle belongs to this method from the call on: it passes to the file object, or `unowned`
// closes it when there is no memory.
win32_file* win32_dir::WrapHandle(HANDLE handle)
{
    auto* file = new (std::nothrow) win32_file(handle);
    if (file == nullptr) {
        const Common::UniqueFileHandle unowned(handle);
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    SetError(Common::NoError());
    return file;
}

rio_file* win32_dir::OpenWin32File(const wchar_t* name, security_provider* security, uint32_t access,
                                   bool share_all, uint32_t creation, uint32_t flags)
{
    // Without share_all a reader lets others read, a writer shares nothing.
    const DWORD share = share_all ? kShareAll : ((access & GENERIC_WRITE) != 0 ? 0 : FILE_SHARE_READ);
    HANDLE handle = OpenFile(name, security, access, share, creation, flags);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return WrapHandle(handle);
}

const wchar_t* win32_dir::NameOf(const file_identifier* id)
{
    const auto* identifier = dynamic_cast<const the_identifier*>(id);
    if (identifier == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    return identifier->GetName();
}

const wchar_t* win32_dir::NameOf(i_dir::iterator* it)
{
    // An iterator that has failed or run past its end has no usable name. The error is set here,
    // so the callers only pass the null on.
    const wchar_t* name = (it != nullptr && !it->has_error()) ? it->GetName() : nullptr;
    if (name == nullptr)
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
    return name;
}

si_file* win32_dir::OpenI(const file_identifier* id, bool share_all)
{
    const wchar_t* name = NameOf(id);
    return name != nullptr ? OpenI(name, share_all) : nullptr;
}

si_file* win32_dir::OpenI(i_dir::iterator* it, bool share_all)
{
    const wchar_t* name = NameOf(it);
    return name != nullptr ? OpenI(name, share_all) : nullptr;
}

si_file* win32_dir::OpenI(const wchar_t* name, bool share_all)
{
    return OpenWin32File(name, nullptr, GENERIC_READ, share_all, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

ro_file* win32_dir::OpenO(const file_identifier* id, bool share_all)
{
    const wchar_t* name = NameOf(id);
    return name != nullptr ? OpenO(name, share_all) : nullptr;
}

ro_file* win32_dir::OpenO(i_dir::iterator* it, bool share_all)
{
    const wchar_t* name = NameOf(it);
    return name != nullptr ? OpenO(name, share_all) : nullptr;
}

ro_file* win32_dir::OpenO(const wchar_t* name, bool share_all)
{
    return OpenWin32File(name, nullptr, GENERIC_WRITE, share_all, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

rio_file* win32_dir::OpenIO(const file_identifier* id, bool share_all)
{
    const wchar_t* name = NameOf(id);
    return name != nullptr ? OpenIO(name, share_all) : nullptr;
}

rio_file* win32_dir::OpenIO(i_dir::iterator* it, bool share_all)
{
    const wchar_t* name = NameOf(it);
    return name != nullptr ? OpenIO(name, share_all) : nullptr;
}

rio_file* win32_dir::OpenIO(const wchar_t* name, bool share_all)
{
    return OpenWin32File(name, nullptr, GENERIC_READ | GENERIC_WRITE, share_all, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL);
}

rio_file* win32_dir::CreateIO(const wchar_t* name, bool share_all, security_provider* security)
{
    // CREATE_ALWAYS empties a file that already exists, whereas the OpenIO overloads fail when
    // there is none.
    return OpenWin32File(name, security, GENERIC_READ | GENERIC_WRITE, share_all, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL);
}

rio_file* win32_dir::OpenNoCache(const wchar_t* name, int32_t mode, bool share_all)
{
    // Unbuffered access needs offsets and sizes in whole sectors, so an unknown sector size rules
    // it out. The name must be a single component, or a drive such as C: when this is the root of
    // all drives.
    if (sector_size_ == 0 || !IsValidName(name, path_.empty())) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
        return nullptr;
    }
    // Mode 1 opens only what exists, mode 2 creates what is missing, and any other value replaces
    // the file.
    DWORD creation = CREATE_ALWAYS;
    if (mode == 1)
        creation = OPEN_EXISTING;
    else if (mode == 2)
        creation = OPEN_ALWAYS;
    HANDLE handle = OpenFile(name, nullptr, GENERIC_READ | GENERIC_WRITE, share_all ? kShareAll : 0, creation,
                             FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    auto* file = new (std::nothrow) win32_nocache_file(handle, sector_size_);
    if (file == nullptr) {
        const Common::UniqueFileHandle unowned(handle);
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    SetError(Common::NoError());
    return file;
}

i_dir* win32_dir::OpenDir(i_dir::iterator* it)
{
    const wchar_t* name = NameOf(it);
    return name != nullptr ? OpenDir(name) : nullptr;
}

rio_dir* win32_dir::OpenDir(const wchar_t* name)
{
    return OpenWin32Dir(name);
}

i_dir* win32_dir::OpenSpecialDir(int32_t id)
{
    switch (id) {
    case kSpecialDirComputer:
        // MakePath turns this into the empty path: the root of all drives.
        return OpenDir(L"C:\\..");
    case kSpecialDirCommonAppData:
    case kSpecialDirUserAppData:
    case kSpecialDirLocalAppData:
    case kSpecialDirCommonAppData2: {
        // These folders are known to the shell namespace: it names the
        // folder, and the directory is opened here by its path.
        Common::Error rootError;
        file_ptr<win32_shell_dir> shell(open_shell_root(&rootError));
        if (!shell) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen).SetCause(rootError));
            return nullptr;
        }
        file_ptr<i_dir> special(shell->OpenSpecialDir(id));
        if (!special) {
            SetError(shell->TakeError());
            return nullptr;
        }
        std::wstring path;
        // Copied while `special` still exists, since the text may belong to it.
        if (const wchar_t* text = special->GetPath())
            path = text;
        special.reset();
        if (path.empty()) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
            return nullptr;
        }
        // The shell gives a full path, which is opened from the root of all drives and so does not
        // depend on this directory.
        file_ptr<rio_dir> root(OpenDir(L"C:\\.."));
        if (!root)
            return nullptr;
        rio_dir* opened = root->OpenDir(path.c_str());
        // The open reported to `root`, which is about to go; its error, or the lack of one, is
        // moved to this object.
        SetError(root->TakeError());
        return opened;
    }
    default:
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
        return nullptr;
    }
}

int32_t win32_dir::CompareLocation(i_dir* other)
{
    return compare_dir_location(*this, other,
                                [this](const wchar_t* a, const wchar_t* b, uint32_t count) {
                                    return IsSameText(a, b, count);
                                });
}

void win32_dir::EnableNotification(dir_notify* sink)
{
    if (sink == nullptr) {
        notification_id_ = win32_notify_set(notification_id_, nullptr, nullptr, nullptr);
        SetError(Common::NoError());
        return;
    }
    // With a registration in place only the sink changes and no second handle is opened.
    if (notification_id_ != 0) {
        notification_id_ = win32_notify_set(notification_id_, nullptr, this, sink);
    } else {
        // The root of all drives is no folder that could be watched.
        if (path_.empty()) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
            return;
        }
        HANDLE handle = OpenNotification();
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            return;
        notification_id_ = win32_notify_set(0, handle, this, sink);
    }
    if (notification_id_ != 0)
        SetError(Common::NoError());
    else
        SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
}

void win32_dir::RearmNotification()
{
    if (notification_id_ != 0)
        win32_notify_rearm(notification_id_);
}

// FILE_FLAG_OPEN_REPARSE_POINT makes the open stop at the link itself and not follow it.
// `returned` is the number of bytes put in the caller's buffer and stays 0 on failure.
void win32_dir::ReadReparsePoint(win32_dir_repp_request& request)
{
    request.returned = 0;
    // Backup semantics as well: a junction is a folder, and folders open
    // only with them.
    HANDLE handle = OpenFile(request.name, nullptr, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    HandleCloser closer(handle);
    DWORD returned = 0;
    if (!::DeviceIoControl(handle, kFsctlGetReparsePoint, nullptr, 0, request.buffer, request.buffer_size, &returned,
                           nullptr)) {
        SetError(win32_call_error(COMMON_LOCATION, "FSCTL_GET_REPARSE_POINT", kFileErrorRead,
                                  file_error_text(kFileErrorRead)));
        return;
    }
    request.returned = returned;
    SetError(Common::NoError());
}

void win32_dir::IOCTL(file_ioctl_request* request)
{
    if (request == nullptr) {
        rio_dir::IOCTL(request);
        return;
    }
    // The command decides which request type the pointer is cast to, so the caller must pass the
    // structure that belongs to the command. Unknown commands go to the base class.
    switch (request->command) {
    case kWin32DirIoctlReparsePoint:
        ReadReparsePoint(*static_cast<win32_dir_repp_request*>(request));
        return;
    case kWin32DirIoctlGetPath:
        static_cast<win32_dir_gsyp_request*>(request)->path = GetPath();
        SetError(Common::NoError());
        return;
    case kWin32DirIoctlNoCacheDir:
        static_cast<win32_dir_ncdr_request*>(request)->dir = static_cast<nocache_dir*>(this);
        SetError(Common::NoError());
        return;
    case kWin32DirIoctlLogon: {
        const auto& r = *static_cast<win32_dir_spwd_request*>(request);
        // On failure token_ keeps the user set before.
        SetError(SubstToken::CreateLogonToken(r.user, r.password, token_));
        return;
    }
    case kWin32DirIoctlOpenForBackup: {
        auto& r = *static_cast<win32_dir_ofbs_request*>(request);
        r.file = nullptr;
        // Must come before the open, because FILE_FLAG_BACKUP_SEMANTICS gets past the access list
        // only when the privilege is already enabled.
        EnableBackupPrivilege();
        HANDLE handle = OpenFile(r.name, nullptr, GENERIC_READ, r.share_all ? kShareAll : FILE_SHARE_READ,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            r.file = WrapHandle(handle);
        return;
    }
    default:
        rio_dir::IOCTL(request);
        return;
    }
}

// --- drive letters ---

win32_dir::letter_iterator::letter_iterator() noexcept : mask_(::GetLogicalDrives())
{
}

void win32_dir::letter_iterator::Next()
{
    if (has_error())
        return;
    Forget();
    // Bit 0 of mask_ is A. With C and D present the mask is 12; from C the loop finds D, and the
    // next call reports kFileErrorEndOfFile. The mask is read once in the constructor, so drives
    // added later are not seen.
    for (wchar_t letter = static_cast<wchar_t>(name_[0] + 1); letter <= L'Z'; ++letter) {
        if ((mask_ & (1u << (letter - L'A'))) != 0) {
            name_[0] = letter;
            return;
        }
    }
    SetError(make_file_error(COMMON_LOCATION, kFileErrorEndOfFile));
}

void win32_dir::letter_iterator::Find(wchar_t letter)
{
    letter = UpperLetter(letter);
    name_[0] = letter;
    Forget();
    // The range test comes first, as a shift by the distance of some other character could be
    // undefined. Success clears an earlier end of the list, so Next can go on from here.
    if (letter >= L'A' && letter <= L'Z' && (mask_ & (1u << (letter - L'A'))) != 0)
        SetError(Common::NoError());
    else
        SetError(make_file_error(COMMON_LOCATION, kFileErrorEndOfFile));
}

file_identifier* win32_dir::letter_iterator::GetIdentifier()
{
    if (has_error())
        return nullptr;
    const uint8_t id[3] = {static_cast<uint8_t>(name_[0]), ':', 0};
    auto* identifier = new (std::nothrow) the_identifier(name_, id, sizeof(id));
    if (identifier == nullptr)
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
    return identifier;
}

const wchar_t* win32_dir::letter_iterator::GetName()
{
    return has_error() ? nullptr : name_;
}

uint32_t win32_dir::letter_iterator::GetType()
{
    if (has_error())
        return kTypeDriveUnknown;
    // 0 stands for not asked yet; a non-zero answer is kept for later calls.
    if (type_ == 0)
        type_ = drive_type_code(::GetDriveTypeW(DriveRoot(name_[0]).c_str()));
    return type_;
}

uint64_t win32_dir::letter_iterator::InodeId()
{
    if (has_error())
        return 0;
    if (inode_ != 0)
        return inode_;
    // Access 0 is enough to query the folder and needs no right to read it; a drive's root is a
    // folder and so opens only with backup semantics.
    HANDLE handle = ::CreateFileW(DriveRoot(name_[0]).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetError(win32_call_error(COMMON_LOCATION, "CreateFileW", kFileErrorOpen, file_error_text(kFileErrorOpen)));
        return 0;
    }
    HandleCloser closer(handle);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) {
        SetError(win32_call_error(COMMON_LOCATION, "GetFileInformationByHandle", kFileErrorNotSupported,
                                  file_error_text(kFileErrorNotSupported)));
        return 0;
    }
    // The two 32-bit halves form one number: high 1 and low 5 give 4294967301.
    inode_ = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return inode_;
}
