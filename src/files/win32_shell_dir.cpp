/*
 * Presents the Windows shell namespace as directories and iterators, each place being a shell
 * folder object plus a list of item IDs counted from the desktop. open_shell_root sets up the
 * shared g_shell once and returns the desktop directory; the other directories are reached by
 * binding item lists or by parsing names, and the results meet in NewDir, which takes over the
 * folder reference. Iterators hold one item relative to their folder and cache what they ask about
 * it. Calls into shell objects go through Guarded so that exceptions come back as failed results,
 * and failures are recorded as the object's error beside a null result.
 */
#include "files/win32_shell_dir.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <windows.h>
#include <shlobj.h>
#include <userenv.h>

#include "foundation/text_case.h"
#include "files/file_error.h"
#include "files/win32_dir.h"
#include "files/winnt_dir.h"
#include "win32_shell_support.h"
#include "foundation/unique_handle.h"

namespace {

// What a C++ exception raised inside a shell object is reported as: the
// exception code Windows gives such an exception.
constexpr HRESULT kShellException = static_cast<HRESULT>(0xE06D7363u);
// Counted in characters with the terminator included, so the longest path that fits the buffers
// below has MAX_PATH - 1 characters.
constexpr size_t kPathCapacity = MAX_PATH;
// AdoptEntry asks for these in one call when an entry is taken, so that GetType and IsHidden can
// answer from the stored bits without going back to the shell.
constexpr SFGAOF kEntryAttributes = SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_BROWSABLE |
                                    SFGAO_HIDDEN | SFGAO_LINK;  // 0x78090000
// One bit with two uses: in queried_ it says the subfolder question was put, in attributes_ that
// the answer was yes. It lies outside kEntryAttributes, so taking a new entry does not mark the
// question as put.
constexpr uint32_t kSubfolderAsked = 0x80000000u;

// These parsing names serve twice: OpenSpecialDir has the desktop parse them, and GetType compares
// an item's parsing name with them. Each is 40 characters long, two colons and a 38-character
// braced GUID, which is the count passed to SameName there.
const wchar_t* const kComputerName = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
const wchar_t* const kNetworkName = L"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}";
const wchar_t* const kOldNetworkName = L"::{208D2C60-3AEA-1069-A2D7-08002B30309D}";
const wchar_t* const kDocumentsName = L"::{450D8FBA-AD25-11D0-98A8-0800361B1103}";

// --- process-wide shell state ---

typedef BOOL(WINAPI* ILIsEqualProc)(PCIDLIST_ABSOLUTE, PCIDLIST_ABSOLUTE);

// Filled once by open_shell_root. The references to the allocator and the desktop stay with this
// object; code that hands the desktop on adds a reference of its own first.
struct ShellState {
    IMalloc* allocator = nullptr;
    IShellFolder* desktop = nullptr;
    HMODULE shfolder = nullptr;
    // May be null when shell32 does not give the entry, so users of it need the byte comparison as
    // a second way.
    ILIsEqualProc is_equal = nullptr;
    FARPROC notify_register = nullptr;
    FARPROC notify_deregister = nullptr;
    FARPROC notification_lock = nullptr;
    FARPROC notification_unlock = nullptr;
    // Set after the first attempt whatever its outcome, so a missing allocator or desktop is not
    // looked for again by later calls.
    bool initialised = false;
};
ShellState g_shell;
// Guards the one set-up of g_shell: the wizard's threads may open the shell
// root at the same time. After the set-up the state is only read.
std::mutex g_shellSetUp;

// Runs one call into a shell object; an exception raised inside the shell
// becomes a failed result.
template <class Call>
HRESULT Guarded(Call&& call) noexcept
{
    try {
        return call();
    } catch (...) {
        // The top bit of this value is set, so FAILED() holds for it and callers need no separate
        // test for an exception.
        return kShellException;
    }
}

// EnumObjects and BindToObject on a thread without COM: once more with COM
// set up for the one call.
template <class Call>
HRESULT GuardedWithCom(Call&& call) noexcept
{
    // The call may run twice, so it must be repeatable: the lambdas passed in just fill an output
    // pointer that a failed first run leaves for the second to set.
    HRESULT result = Guarded(call);
    // CoInitialize also succeeds with S_FALSE, and each success needs its own CoUninitialize. When
    // it fails, the first result goes back to the caller unchanged.
    if (result == CO_E_NOTINITIALIZED && SUCCEEDED(::CoInitialize(nullptr))) {
        result = Guarded(call);
        ::CoUninitialize();
    }
    return result;
}

void GuardedRelease(IUnknown* object) noexcept
{
    // Null is accepted, so clean-up paths can pass a pointer that was not filled in.
    if (object != nullptr)
        Guarded([object] {
            object->Release();
            return S_OK;
        });
}

void FreeShellMemory(void* block) noexcept
{
    // Memory the shell hands out, and the copies SetEntry makes, belong to the shell's allocator
    // and must go back to it, not to delete or free.
    if (block != nullptr && g_shell.allocator != nullptr)
        g_shell.allocator->Free(block);
}

// A failed shell call: the operation's code and text, or those of the
// Windows error inside a Win32-facility result; the result as cause.
Common::Error ShellError(const Common::ErrorLocation& location, uint32_t code, HRESULT result)
{
    // Example: 0x80070005 has 0x8007 in its upper half, so the lower half, 5, is passed on as a
    // Windows error code. A result such as 0x80004005 keeps the operation's own code and text.
    const wchar_t* text = file_error_text(code);
    if ((static_cast<uint32_t>(result) >> 16) == 0x8007u)
        translate_win32_error(static_cast<int32_t>(static_cast<uint32_t>(result) & 0xFFFFu), code, text);
    Common::Error error = text != nullptr ? Common::Error(location, code, text) : Common::Error(location, code);
    error.AddHResult(result);
    return error;
}

// --- item-ID lists as bytes ---

size_t ItemCount(const uint8_t* item) noexcept
{
    // An item begins with its size as a 16-bit little-endian number that includes these two bytes;
    // 0 marks the end of the list. Bytes 0x14 0x00 give 20. Reading byte by byte puts no alignment
    // demand on the list.
    return static_cast<size_t>(item[0]) | static_cast<size_t>(item[1]) << 8;
}

// The size of a list the shell made, terminator included.
size_t ListSize(const uint8_t* list) noexcept
{
    // Items of 20 and 25 bytes give 20 + 25 + 2 = 47. The walk has no upper bound, so the list
    // must be known to end in a terminator; identifier bytes go through CheckedListSize instead.
    size_t size = 0;
    for (size_t count = ItemCount(list); count != 0; count = ItemCount(list + size))
        size += count;
    return size + 2;
}

// The size of a list held in `length` bytes from elsewhere (an identifier);
// 0 when the bytes are not a whole list.
size_t CheckedListSize(const uint8_t* bytes, size_t length) noexcept
{
    if (bytes == nullptr)
        return 0;
    // Example: a 20-byte item and its terminator in 22 bytes give 22; with a length of 21 the
    // terminator does not fit and the result is 0. An empty list gives 2, which callers have to
    // tell apart from 0. Bytes after the terminator are ignored.
    size_t at = 0;
    while (at + 2 <= length) {
        const size_t count = ItemCount(bytes + at);
        if (count == 0)
            return at + 2;
        // A count of 1 could not even cover the size field itself, so the bytes are no list.
        if (count < 2)
            return 0;
        at += count;
    }
    return 0;
}

// The last item (the one the terminator follows); the list itself when it
// has no item.
const uint8_t* LastItem(const uint8_t* list) noexcept
{
    // The result points into the caller's list and lives no longer than it. As the terminator
    // follows directly, the item can be read as a one-item list in its own right.
    const uint8_t* last = list;
    for (const uint8_t* at = list; ItemCount(at) != 0; at += ItemCount(at))
        last = at;
    return last;
}

const ITEMIDLIST* AsList(const uint8_t* bytes) noexcept
{
    return reinterpret_cast<const ITEMIDLIST*>(bytes);
}

// `base` without its terminator followed by `tail` (terminator included).
bool Concatenate(const std::vector<uint8_t>& base, const uint8_t* tail, size_t tailSize,
                 std::vector<uint8_t>& out) noexcept
{
    try {
        // The base must hold at least its two terminator bytes. A base of 22 bytes and a tail of
        // 27 give 47. Neither input may lie inside `out`, because assign overwrites it before the
        // tail is read.
        out.assign(base.begin(), base.end() - 2);
        out.insert(out.end(), tail, tail + tailSize);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::vector<uint8_t> EmptyList()
{
    // The terminator alone is the desktop's list, which is why a list size of 2 is the test for
    // the desktop elsewhere.
    return std::vector<uint8_t>(2, 0);
}

// The text of a display name; the wide form is freed here.
std::wstring TakeStrRet(STRRET& name)
{
    std::wstring text;
    if (name.uType == STRRET_WSTR) {
        if (name.pOleStr != nullptr)
            text = name.pOleStr;
        FreeShellMemory(name.pOleStr);
        // The buffer has just been freed, so the pointer is cleared to keep it from being used or
        // freed a second time.
        name.pOleStr = nullptr;
    }
    // The ANSI forms are not converted: the stand-in's shell answers wide
    // names only, and no ANSI conversion is available here.
    return text;
}

// The item is relative to `folder`. `text` is changed only on success, and a name that arrives in
// a form other than wide counts as success with an empty text, so callers must cope with an empty
// name.
bool DisplayNameOf(IShellFolder* folder, const uint8_t* item, SHGDNF flags, std::wstring& text)
{
    STRRET name{};
    const HRESULT result = Guarded([&] { return folder->GetDisplayNameOf(AsList(item), flags, &name); });
    if (FAILED(result))
        return false;
    text = TakeStrRet(name);
    return true;
}

bool IsLetter(wchar_t c)
{
    // Drive letters are plain ASCII, so letters of other alphabets must not pass here.
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// Compares up to `count` characters, letters without case as Windows does.
bool SameName(const std::wstring& a, const wchar_t* b, size_t count)
{
    // A shorter `b` is not read past its terminator: there the characters either differ or both
    // are zero, and both cases return. When `count` characters agree the names count as equal even
    // if `a` goes on, so with 40 a longer name that begins with a 40-character GUID name matches
    // too.
    for (size_t i = 0; i < count; ++i) {
        const wchar_t x = i < a.size() ? a[i] : L'\0';
        const wchar_t y = b[i];
        if (Common::Upper(x) != Common::Upper(y))
            return false;
        if (x == L'\0')
            return true;
    }
    return true;
}

// --- folders and parents ---

win32_shell_dir* NewDir(IShellFolder* folder, std::vector<uint8_t> list, file_object& target)
{
    // Takes over the caller's reference to `folder` in both outcomes: the new directory keeps it,
    // or it is released here. The error in `target` is written only on failure, so callers clear
    // it themselves.
    auto* dir = new (std::nothrow) win32_shell_dir(folder, std::move(list));
    if (dir == nullptr) {
        GuardedRelease(folder);
        target.SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
    }
    return dir;
}

// The parent folder of an absolute list (one reference for the caller),
// the parent's list and the last item; false with the error in `target`.
bool BindToParent(const uint8_t* list, file_object& target, IShellFolder*& parent, std::vector<uint8_t>& parentList,
                  const uint8_t*& last)
{
    // `last` points into `list`, so the list has to outlive it. For items of 20 and 25 bytes it
    // points at offset 20, and the parent's list becomes the first 20 bytes plus a terminator.
    last = LastItem(list);
    try {
        parentList.assign(list, last);
        parentList.push_back(0);
        parentList.push_back(0);
    } catch (const std::bad_alloc&) {
        target.SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return false;
    }
    // This holds for a list with one item and for the empty list. Either way the parent is the
    // desktop and parentList is just a terminator.
    if (last == list) {
        parent = g_shell.desktop;
        parent->AddRef();
        return true;
    }
    IShellFolder* bound = nullptr;
    IShellFolder* desktop = g_shell.desktop;
    const HRESULT result = GuardedWithCom([&] {
        return desktop->BindToObject(AsList(parentList.data()), nullptr, IID_IShellFolder,
                                     reinterpret_cast<void**>(&bound));
    });
    if (FAILED(result) || bound == nullptr) {
        // A call that reports success but gives no object is recorded as E_FAIL, so that the cause
        // in the error is a failure code.
        target.SetError(ShellError(COMMON_LOCATION, kFileErrorOpen, FAILED(result) ? result : E_FAIL));
        return false;
    }
    parent = bound;
    return true;
}

// The reference BindToParent obtained passes straight to NewDir, so nothing is released here.
win32_shell_dir* GetParentDir(const uint8_t* list, file_object& target)
{
    IShellFolder* parent = nullptr;
    std::vector<uint8_t> parentList;
    const uint8_t* last = nullptr;
    if (!BindToParent(list, target, parent, parentList, last))
        return nullptr;
    return NewDir(parent, std::move(parentList), target);
}

}  // namespace

// The parsing open: `name` parsed by `folder`, bound, and opened as a new
// directory whose list is `base` followed by the parsed list (prepend) or the
// parsed list alone. Errors go to `target`; success clears its error.
i_dir* ParseOpen(IShellFolder* folder, const wchar_t* name, bool prepend, const std::vector<uint8_t>& base,
                 file_object& target)
{
    // ParseDisplayName takes a writable buffer, hence the private copy of the name.
    std::wstring text(name);
    ITEMIDLIST* parsed = nullptr;
    HRESULT result = Guarded([&] {
        return folder->ParseDisplayName(nullptr, nullptr, text.data(), nullptr, &parsed, nullptr);
    });
    if (FAILED(result) || parsed == nullptr) {
        target.SetError(ShellError(COMMON_LOCATION, kFileErrorOpen, FAILED(result) ? result : E_FAIL));
        return nullptr;
    }
    IShellFolder* bound = nullptr;
    result = GuardedWithCom([&] {
        // The parsed list is relative to the folder that parsed it, so the same folder must do the
        // binding.
        return folder->BindToObject(parsed, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&bound));
    });
    if (FAILED(result) || bound == nullptr) {
        FreeShellMemory(parsed);
        target.SetError(ShellError(COMMON_LOCATION, kFileErrorOpen, FAILED(result) ? result : E_FAIL));
        return nullptr;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(parsed);
    std::vector<uint8_t> list;
    // `prepend` is for a folder other than the desktop: its own list goes in front to make the
    // result count from the desktop. A list parsed by the desktop is already complete, and joining
    // it to an empty list merely copies it.
    const bool made = prepend ? Concatenate(base, bytes, ListSize(bytes), list)
                              : Concatenate(EmptyList(), bytes, ListSize(bytes), list);
    // The bytes were copied into `list`, so the shell's memory can go before the branches below;
    // `bytes` is not valid after this.
    FreeShellMemory(parsed);
    if (!made) {
        GuardedRelease(bound);
        target.SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    win32_shell_dir* dir = NewDir(bound, std::move(list), target);
    if (dir != nullptr)
        target.SetError(Common::NoError());
    return dir;
}

// --- the shell root ---

win32_shell_dir* open_shell_root(Common::Error* error)
{
    // Held during the set-up so that a second thread waits for a complete g_shell instead of
    // seeing a half-filled one.
    std::unique_lock setUp(g_shellSetUp);
    if (!g_shell.initialised) {
        // The set-up runs as the process, not as a user the thread stands in
        // for.
        HANDLE saved = nullptr;
        // TRUE has the access check made against the process and not against the user being
        // impersonated, who may lack rights to the token. A thread without a token of its own
        // makes the call fail, and then there is nothing to restore.
        if (::OpenThreadToken(::GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY, TRUE,
                              &saved)) {
            ::RevertToSelf();
        } else {
            saved = nullptr;
        }
        g_shell.shfolder = ::LoadLibraryA("shfolder");
        if (HMODULE shell32 = ::GetModuleHandleA("shell32")) {
            // The entry is fetched by ordinal and not by name. Going through void (*)() is the
            // usual way to convert between function pointer types without a compiler warning.
            g_shell.is_equal = reinterpret_cast<ILIsEqualProc>(
                reinterpret_cast<void (*)()>(::GetProcAddress(shell32, MAKEINTRESOURCEA(21))));
            // Kept as untyped entries, because this code does not call them;
            // shell_support::Entries passes them on to the notification code.
            g_shell.notify_register = ::GetProcAddress(shell32, MAKEINTRESOURCEA(2));
            g_shell.notify_deregister = ::GetProcAddress(shell32, MAKEINTRESOURCEA(4));
            g_shell.notification_lock = ::GetProcAddress(shell32, "SHChangeNotification_Lock");
            g_shell.notification_unlock = ::GetProcAddress(shell32, "SHChangeNotification_Unlock");
        }
        // No COM set-up here: the first caller may be the wizard's UI thread,
        // whose apartment is its own to choose; the calls that need COM set it
        // up around themselves (GuardedWithCom).
        if (g_shell.allocator == nullptr && FAILED(::SHGetMalloc(&g_shell.allocator)))
            g_shell.allocator = nullptr;
        if (g_shell.desktop == nullptr && FAILED(::SHGetDesktopFolder(&g_shell.desktop)))
            g_shell.desktop = nullptr;
        // Set before the impersonation is restored: if restoring fails, the shell state is
        // nevertheless complete and a later call goes straight on with it.
        g_shell.initialised = true;
        if (saved != nullptr) {
            // Going on as the process when the thread should act as another
            // user would be worse than failing: the caller gets the error.
            const Common::UniqueKernelHandle held(saved);
            const BOOL restored = ::ImpersonateLoggedOnUser(saved);
            // Read at once, since building the error object below could replace the thread's last
            // error.
            const DWORD restoreError = ::GetLastError();
            if (!restored) {
                if (error != nullptr) {
                    *error = make_file_error(COMMON_LOCATION, kFileErrorAccessDenied);
                    error->AddWindowsError(static_cast<int32_t>(restoreError));
                }
                return nullptr;
            }
        }
    }
    // From here on g_shell is only read, so the allocation below need not hold up other threads.
    setUp.unlock();
    // `error` is left as it was on this path; it is filled only when the impersonation cannot be
    // restored.
    if (g_shell.allocator == nullptr || g_shell.desktop == nullptr)
        return nullptr;
    // The constructor takes over a reference without adding one, so the desktop gets its extra
    // reference just after the directory exists. If the allocation fails there is nothing to undo.
    auto* dir = new (std::nothrow) win32_shell_dir(g_shell.desktop, EmptyList());
    if (dir != nullptr)
        g_shell.desktop->AddRef();
    return dir;
}

// --- the directory ---

win32_shell_dir::win32_shell_dir(IShellFolder* folder, std::vector<uint8_t> id_list) noexcept
    : folder_(folder), id_list_(std::move(id_list))
{
}

win32_shell_dir::~win32_shell_dir()
{
    // Either member alone may show that notification is active, so both are tested. It is stopped
    // while the folder is still held.
    if (node_ != nullptr || registration_ != 0)
        StopNotification();
    GuardedRelease(folder_);
}

// All three OpenI overloads refuse and leave a not-supported error: this class opens folders and
// walks entries, but opens no entry as a file.
si_file* win32_shell_dir::OpenI(const file_identifier*, bool)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
    return nullptr;
}

si_file* win32_shell_dir::OpenI(i_dir::iterator*, bool)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
    return nullptr;
}

si_file* win32_shell_dir::OpenI(const wchar_t*, bool)
{
    SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
    return nullptr;
}

// `items` is a list relative to this folder and `size` includes its terminator. The new
// directory's list is this directory's list with the items added, so it again counts from the
// desktop.
i_dir* win32_shell_dir::OpenByItems(const uint8_t* items, size_t size)
{
    IShellFolder* bound = nullptr;
    // An empty list stands for this folder itself. The same object is used again, with one more
    // reference for the new directory.
    if (ItemCount(items) == 0) {
        bound = folder_;
        bound->AddRef();
    } else {
        IShellFolder* folder = folder_;
        const HRESULT result = GuardedWithCom([&] {
            return folder->BindToObject(AsList(items), nullptr, IID_IShellFolder, reinterpret_cast<void**>(&bound));
        });
        if (FAILED(result) || bound == nullptr) {
            SetError(ShellError(COMMON_LOCATION, kFileErrorOpen, FAILED(result) ? result : E_FAIL));
            return nullptr;
        }
    }
    std::vector<uint8_t> list;
    if (!Concatenate(id_list_, items, size, list)) {
        GuardedRelease(bound);
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    win32_shell_dir* dir = NewDir(bound, std::move(list), *this);
    if (dir != nullptr)
        SetError(Common::NoError());
    return dir;
}

i_dir* win32_shell_dir::OpenDir(const file_identifier* id)
{
    // An identifier of another kind gives null here and ends up with size 0. The size is worked
    // out within the identifier's own length, so broken bytes are refused before the shell reads
    // them.
    const auto* identifier = dynamic_cast<const the_identifier*>(id);
    const size_t size =
        identifier != nullptr ? CheckedListSize(identifier->GetIdBytes(), identifier->GetIdLength()) : 0;
    if (size == 0) {
        // Without id bytes an identifier names no shell item.
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    return OpenByItems(identifier->GetIdBytes(), size);
}

i_dir* win32_shell_dir::OpenDir(i_dir::iterator* it)
{
    // The entry's list is relative to the iterator's folder but is bound through this one, so the
    // iterator has to stem from the same folder.
    auto* shellIt = dynamic_cast<win32_shell_dir::iterator*>(it);
    if (shellIt == nullptr || shellIt->has_error() || !shellIt->HasEntry()) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    return OpenByItems(shellIt->Entry(), shellIt->EntrySize());
}

i_dir* win32_shell_dir::OpenDir(const wchar_t* name)
{
    if (name == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    const bool onDesktop = id_list_.size() == 2;
    const std::wstring text(name);
    // The desktop has no parent, so \"..\" there gives the desktop again, as \".\" does.
    if (text == L"." || (text == L".." && onDesktop)) {
        // Added before the list is copied because NewDir expects to take over a reference; the
        // failure path below gives it back.
        folder_->AddRef();
        std::vector<uint8_t> list;
        try {
            list = id_list_;
        } catch (const std::bad_alloc&) {
            GuardedRelease(folder_);
            SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
            return nullptr;
        }
        win32_shell_dir* dir = NewDir(folder_, std::move(list), *this);
        if (dir != nullptr)
            SetError(Common::NoError());
        return dir;
    }
    if (text == L"..") {
        win32_shell_dir* parent = GetParentDir(id_list_.data(), *this);
        if (parent == nullptr) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
            return nullptr;
        }
        SetError(Common::NoError());
        return parent;
    }
    // An empty path means the folder has no place in the file system. The desktop then parses the
    // name, so it is not taken relative to this folder.
    const wchar_t* path = GetPath();
    if (path[0] == L'\0')
        return ParseOpen(g_shell.desktop, name, false, id_list_, *this);

    // With a path, the native directory opens the name first. That applies the file system's rules
    // to it and yields the full path that the shell is then asked to parse.
    file_ptr<i_dir> native(OpenSelf());
    if (!native)
        return nullptr;
    file_ptr<i_dir> opened(native->OpenDir(name));
    if (!opened) {
        SetError(native->TakeError());
        return nullptr;
    }
    const wchar_t* nativePath = native->GetPath();
    const wchar_t* openedPath = opened->GetPath();
    if (nativePath == nullptr || openedPath == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    if (native->CompareLocation(opened.get()) == 1)
        return ParseOpen(folder_, openedPath + std::wcslen(nativePath), true, id_list_, *this);
    return ParseOpen(g_shell.desktop, openedPath, false, id_list_, *this);
}

i_dir* win32_shell_dir::OpenParentDir(const wchar_t** path)
{
    return open_parent_by_path(*this, path);
}

i_dir* win32_shell_dir::OpenSelf()
{
    // Opens the same place as a native directory, by its path. The caller owns the result, and the
    // root's error, set or clear, becomes this directory's.
    file_ptr<winnt_dir> root(open_root_dir());
    if (!root) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    i_dir* opened = root->OpenDir(GetPath());
    SetError(root->TakeError());
    return opened;
}

i_dir* win32_shell_dir::OpenFolderPath(int csidl)
{
    wchar_t buffer[kPathCapacity] = {};
    // CSIDL_FLAG_CREATE has the shell create the folder when it does not exist yet.
    const HRESULT result = ::SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer);
    if (SUCCEEDED(result))
        return OpenDir(buffer);

    // The shell cannot name the folder: the machine-wide application-data
    // folder under the profiles folder that the system records. The caller's
    // environment (%USERPROFILE%) is not consulted, so it cannot move a
    // machine-wide folder elsewhere.
    wchar_t profiles[kPathCapacity] = {};
    DWORD size = kPathCapacity;
    if (!::GetProfilesDirectoryW(profiles, &size)) {
        Common::Error error = make_file_error(COMMON_LOCATION, kFileErrorOpen);
        error.AddWindowsError(static_cast<int32_t>(::GetLastError()));
        SetError(error);
        return nullptr;
    }
    std::wstring folder(profiles);
    if (folder.empty()) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    // A profiles folder of D:\Profiles becomes D:\Profiles\All Users\Application Data; the
    // separator is added just when it is missing.
    if (folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    folder += L"All Users\\Application Data";
    // The length leaves out the terminator, so a text of exactly kPathCapacity characters would
    // already be one too long.
    if (folder.size() >= kPathCapacity) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    i_dir* dir = OpenDir(folder.c_str());
    // The folder may simply not exist yet. CreateDirectoryW makes one level, and its result is not
    // looked at because the second OpenDir decides and leaves the error if it fails.
    if (dir == nullptr) {
        ::CreateDirectoryW(folder.c_str(), nullptr);
        dir = OpenDir(folder.c_str());
    }
    return dir;
}

i_dir* win32_shell_dir::OpenSpecialDir(int32_t id)
{
    switch (id) {
    case kSpecialDirComputer:
        // The fixed names are parsed by the desktop with their lists taken as they are, so the
        // result does not depend on which directory the call is made on.
        return ParseOpen(g_shell.desktop, kComputerName, false, id_list_, *this);
    case kSpecialDirNetwork: {
        i_dir* dir = ParseOpen(g_shell.desktop, kNetworkName, false, id_list_, *this);
        // The second network name is tried when the shell does not open the first; a success there
        // clears the error the first attempt left.
        return dir != nullptr ? dir : ParseOpen(g_shell.desktop, kOldNetworkName, false, id_list_, *this);
    }
    case kSpecialDirDocuments:
        return ParseOpen(g_shell.desktop, kDocumentsName, false, id_list_, *this);
    case kSpecialDirCommonAppData:
    case kSpecialDirCommonAppData2:
        return OpenFolderPath(CSIDL_COMMON_APPDATA);
    case kSpecialDirUserAppData:
        return OpenFolderPath(CSIDL_APPDATA);
    case kSpecialDirLocalAppData:
        return OpenFolderPath(CSIDL_LOCAL_APPDATA);
    case kSpecialDirDesktop:
        return OpenFolderPath(CSIDL_DESKTOPDIRECTORY);
    default:
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
        return nullptr;
    }
}

i_dir::iterator* win32_shell_dir::GetIterator(const file_identifier* id)
{
    const auto* identifier = dynamic_cast<const the_identifier*>(id);
    const size_t size =
        identifier != nullptr ? CheckedListSize(identifier->GetIdBytes(), identifier->GetIdLength()) : 0;
    if (size == 0) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    auto* it = new (std::nothrow) iterator(folder_);
    if (it == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    // The bytes may describe an item that has gone since the identifier was made, so the entry is
    // checked with the shell.
    it->SetEntry(identifier->GetIdBytes(), size, true);
    if (it->has_error()) {
        // The iterator is about to be deleted, so its error is moved to the directory, where the
        // caller looks for it.
        SetError(it->TakeError());
        file_object_delete(it);
        return nullptr;
    }
    SetError(Common::NoError());
    return it;
}

i_dir::iterator* win32_shell_dir::GetIterator(const wchar_t* name)
{
    if (name == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return nullptr;
    }
    std::wstring text(name);
    ITEMIDLIST* parsed = nullptr;
    IShellFolder* folder = folder_;
    const HRESULT result = Guarded([&] {
        return folder->ParseDisplayName(nullptr, nullptr, text.data(), nullptr, &parsed, nullptr);
    });
    if (FAILED(result) || parsed == nullptr) {
        SetError(ShellError(COMMON_LOCATION, kFileErrorOpen, FAILED(result) ? result : E_FAIL));
        return nullptr;
    }
    auto* it = new (std::nothrow) iterator(folder_);
    if (it == nullptr) {
        FreeShellMemory(parsed);
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(parsed);
    // No validation is asked for, since the folder has just found this item by name. SetEntry
    // copies the bytes, which is why `parsed` can be freed on the next line.
    it->SetEntry(bytes, ListSize(bytes), false);
    FreeShellMemory(parsed);
    if (it->has_error()) {
        SetError(it->TakeError());
        file_object_delete(it);
        return nullptr;
    }
    SetError(Common::NoError());
    return it;
}

i_dir::iterator* win32_shell_dir::GetIterator()
{
    // The constructor already moves to the first entry, so errors can be present as soon as the
    // object exists.
    auto* it = new (std::nothrow) normal_iterator(folder_);
    if (it == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    const uint32_t code = it->GetError().GetCode();
    // End of file here means an empty folder. That is no failure: the caller receives an iterator
    // that is already at its end.
    if (code != 0 && code != kFileErrorEndOfFile) {
        SetError(it->TakeError());
        file_object_delete(it);
        return nullptr;
    }
    SetError(Common::NoError());
    return it;
}

i_dir::iterator* win32_shell_dir::GetSelfIterator()
{
    // The desktop has no parent to list it in, so its entry is the empty list within its own
    // folder.
    if (id_list_.size() == 2) {
        auto* it = new (std::nothrow) iterator(folder_);
        if (it != nullptr)
            it->SetEntry(id_list_.data(), id_list_.size(), false);
        return it;
    }
    IShellFolder* parent = nullptr;
    std::vector<uint8_t> parentList;
    const uint8_t* last = nullptr;
    if (!BindToParent(id_list_.data(), *this, parent, parentList, last))
        return nullptr;
    auto* it = new (std::nothrow) iterator(parent);
    // The iterator's constructor added its own reference, so the one from BindToParent is released
    // whether or not the allocation worked.
    GuardedRelease(parent);
    if (it == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    std::vector<uint8_t> item;
    try {
        // The last item is copied out and given its own terminator, which makes it an entry
        // relative to the parent folder.
        item.assign(last, last + ItemCount(last));
        item.push_back(0);
        item.push_back(0);
    } catch (const std::bad_alloc&) {
        file_object_delete(it);
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return nullptr;
    }
    it->SetEntry(item.data(), item.size(), false);
    if (it->has_error()) {
        SetError(it->TakeError());
        file_object_delete(it);
        return nullptr;
    }
    SetError(Common::NoError());
    return it;
}

// Gives an empty text or a drive or UNC path ending in a backslash, not null. It is worked out
// once and the pointer refers to path_, so callers must not keep it beyond the directory's life.
const wchar_t* win32_shell_dir::GetPath()
{
    if (path_known_)
        return path_.c_str();
    // An empty outcome is remembered as well, so a folder without a path does not cost several
    // shell calls each time.
    path_known_ = true;
    std::wstring path;
    IShellLinkW* link = nullptr;
    IShellFolder* folder = folder_;
    // A folder object that also offers the link interface points at a place elsewhere, and the
    // path it points to is preferred to that of its own list.
    if (SUCCEEDED(Guarded([&] { return folder->QueryInterface(IID_IShellLinkW, reinterpret_cast<void**>(&link)); })) &&
        link != nullptr) {
        wchar_t buffer[kPathCapacity] = {};
        if (SUCCEEDED(Guarded([&] { return link->GetPath(buffer, static_cast<int>(kPathCapacity), nullptr, 0); })))
            path = buffer;
        GuardedRelease(link);
    }
    if (path.empty()) {
        wchar_t buffer[kPathCapacity] = {};
        if (::SHGetPathFromIDListW(AsList(id_list_.data()), buffer)) {
            path = buffer;
        } else {
            // A network server or share: its parsing name is its UNC path.
            file_object ignored;
            IShellFolder* parent = nullptr;
            std::vector<uint8_t> parentList;
            const uint8_t* last = nullptr;
            if (BindToParent(id_list_.data(), ignored, parent, parentList, last)) {
                std::vector<uint8_t> item(last, last + ItemCount(last));
                item.push_back(0);
                item.push_back(0);
                std::wstring name;
                // Longer than two characters and starting with two backslashes: the bare prefix
                // names nothing, and other parsing names, such as GUID names, are no paths.
                if (DisplayNameOf(parent, item.data(), SHGDN_FORPARSING, name) && name.size() > 2 &&
                    name.compare(0, 2, L"\\\\") == 0)
                    path = name;
                GuardedRelease(parent);
            }
        }
    }
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    const bool drivePath = path.size() >= 3 && IsLetter(path[0]) && path[1] == L':' && path[2] == L'\\';
    const bool uncPath = path.size() >= 3 && path.compare(0, 2, L"\\\\") == 0;
    if (!drivePath && !uncPath)
        path.clear();
    path_ = std::move(path);
    return path_.c_str();
}

// Returns 0 for the same place, 1 when `other` lies below this directory at any depth, and 2 for
// everything else, including a directory that gives no item list.
int32_t win32_shell_dir::CompareLocation(i_dir* other)
{
    if (other == nullptr)
        return 2;
    const auto* otherList = reinterpret_cast<const uint8_t*>(other->GetItemIdList(nullptr, false));
    if (otherList == nullptr)
        return 2;
    // Copied: the other directory's composition buffer may be ours.
    std::vector<uint8_t> theirs(otherList, otherList + ListSize(otherList));
    const uint8_t* mine = id_list_.data();
    size_t at = 0;
    size_t theirAt = 0;
    // Both lists are walked in step by items, without looking at contents. If ours has two items
    // and theirs three, the walk stops after two and the first two of theirs are compared with the
    // whole of ours.
    for (;;) {
        const size_t count = ItemCount(mine + at);
        const size_t theirCount = ItemCount(theirs.data() + theirAt);
        if (count == 0 && theirCount != 0) {
            std::vector<uint8_t> prefix(theirs.begin(), theirs.begin() + static_cast<std::ptrdiff_t>(theirAt));
            prefix.push_back(0);
            prefix.push_back(0);
            // The shell's own comparison comes first because two lists can name the same item with
            // different bytes; comparing bytes is the substitute when that entry is missing.
            const bool equal = g_shell.is_equal != nullptr
                                   ? g_shell.is_equal(AsList(mine), AsList(prefix.data())) != FALSE
                                   : id_list_ == prefix;
            return equal ? 1 : 2;
        }
        if (count == 0 && theirCount == 0) {
            const bool equal = g_shell.is_equal != nullptr
                                   ? g_shell.is_equal(AsList(mine), AsList(theirs.data())) != FALSE
                                   : id_list_ == theirs;
            return equal ? 0 : 2;
        }
        // Their list ends first, so the other directory is higher up and cannot be the same as
        // this one or below it.
        if (theirCount == 0)
            return 2;
        at += count;
        theirAt += theirCount;
    }
}

int32_t win32_shell_dir::CompareEntries(const file_identifier* a, const file_identifier* b)
{
    const auto* first = dynamic_cast<const the_identifier*>(a);
    const auto* second = dynamic_cast<const the_identifier*>(b);
    if (first == nullptr || second == nullptr ||
        CheckedListSize(first->GetIdBytes(), first->GetIdLength()) == 0 ||
        CheckedListSize(second->GetIdBytes(), second->GetIdLength()) == 0)
        return first == second ? 0 : 1;  // not shell items: equal only when the same object
    IShellFolder* folder = folder_;
    const HRESULT result = Guarded([&] {
        return folder->CompareIDs(0, AsList(first->GetIdBytes()), AsList(second->GetIdBytes()));
    });
    // The order is in the low 16 bits as a signed number: 0xFFFF becomes -1, 0 stays 0. Without
    // the step through int16_t a negative order would turn into 65535.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(result) & 0xFFFFu));
}

uint32_t win32_shell_dir::GetDriveType()
{
    file_ptr<i_dir> self(OpenSelf());
    if (!self)
        return kTypeDriveUnknown;
    return self->GetDriveType();
}

void win32_shell_dir::GetDriveSize(uint64_t* total, uint64_t* total_free, uint64_t* free_to_caller)
{
    // The outputs are cleared before anything can fail, so a caller that ignores the error reads
    // zeros and not old values.
    if (total != nullptr)
        *total = 0;
    if (total_free != nullptr)
        *total_free = 0;
    if (free_to_caller != nullptr)
        *free_to_caller = 0;
    file_ptr<i_dir> self(OpenSelf());
    if (!self)
        return;
    self->GetDriveSize(total, total_free, free_to_caller);
    SetError(self->TakeError());
}

std::pair<i_dir*, file_identifier*> win32_shell_dir::ResolveSymLinks(const file_identifier* id, int32_t option)
{
    const auto* identifier = dynamic_cast<const the_identifier*>(id);
    const size_t size =
        identifier != nullptr ? CheckedListSize(identifier->GetIdBytes(), identifier->GetIdLength()) : 0;
    // 0 is no usable list and 2 is an empty one; neither names an item that could be a link, so
    // the base class handles them.
    if (size <= 2)
        return i_dir::ResolveSymLinks(id, option);
    const ITEMIDLIST* item = AsList(identifier->GetIdBytes());
    IShellFolder* folder = folder_;
    SFGAOF attributes = SFGAO_LINK;
    if (FAILED(Guarded([&] { return folder->GetAttributesOf(1, &item, &attributes); })) ||
        (attributes & SFGAO_LINK) == 0)
        return i_dir::ResolveSymLinks(id, option);

    IShellLinkW* link = nullptr;
    HRESULT result = Guarded([&] {
        // The folder is asked for the item's link object first; loading the link from a file is
        // the second way, used when the folder offers none.
        return folder->GetUIObjectOf(nullptr, 1, &item, IID_IShellLinkW, nullptr, reinterpret_cast<void**>(&link));
    });
    if (FAILED(result) || link == nullptr) {
        link = nullptr;
        std::wstring parsing;
        if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(&link))) &&
            link != nullptr) {
            IPersistFile* file = nullptr;
            bool loaded = false;
            if (SUCCEEDED(Guarded([&] { return link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)); })) &&
                file != nullptr) {
                // The item's parsing name serves as the file name to load from, so this works only
                // for links that exist as files.
                loaded = DisplayNameOf(folder, identifier->GetIdBytes(), SHGDN_FORPARSING, parsing) &&
                         SUCCEEDED(Guarded([&] { return file->Load(parsing.c_str(), 0); }));
                GuardedRelease(file);
            }
            // A link object into which nothing was loaded has no target, so it is dropped and the
            // base class takes over below.
            if (!loaded) {
                GuardedRelease(link);
                link = nullptr;
            }
        }
    }
    if (link == nullptr)
        return i_dir::ResolveSymLinks(id, option);

    ITEMIDLIST* target = nullptr;
    // Bit 0 of `option` chooses the effort: clear takes the item list stored in the link as it
    // stands, set has the shell resolve the link first, which can find a target that has moved.
    if ((option & 1) == 0) {
        if (FAILED(Guarded([&] { return link->GetIDList(&target); })))
            target = nullptr;
    } else if (SUCCEEDED(Guarded([&] { return link->Resolve(nullptr, 0); }))) {
        wchar_t path[kPathCapacity] = {};
        if (SUCCEEDED(Guarded([&] { return link->GetPath(path, static_cast<int>(kPathCapacity), nullptr, 0); })) &&
            path[0] != L'\0') {
            IShellFolder* desktop = g_shell.desktop;
            if (FAILED(Guarded([&] {
                    return desktop->ParseDisplayName(nullptr, nullptr, path, nullptr, &target, nullptr);
                })))
                target = nullptr;
        }
        // A target without a file-system path, or one the desktop could not parse, is still
        // described by the link's own item list.
        if (target == nullptr && FAILED(Guarded([&] { return link->GetIDList(&target); })))
            target = nullptr;
    }
    GuardedRelease(link);
    if (target == nullptr)
        return i_dir::ResolveSymLinks(id, option);

    const auto* targetBytes = reinterpret_cast<const uint8_t*>(target);
    std::pair<i_dir*, file_identifier*> resolved{nullptr, nullptr};
    // The result is split into the target's parent folder and an identifier relative to it. The
    // caller gets both or neither, and owns them.
    resolved.first = GetParentDir(targetBytes, *this);
    if (resolved.first != nullptr) {
        const uint8_t* last = LastItem(targetBytes);
        std::vector<uint8_t> bytes(last, last + ItemCount(last));
        bytes.push_back(0);
        bytes.push_back(0);
        resolved.second = new (std::nothrow) the_identifier(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (resolved.second == nullptr) {
            file_object_delete(resolved.first);
            resolved.first = nullptr;
            SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        } else {
            SetError(Common::NoError());
        }
    }
    // Freed last, because the parent directory and the last item were both taken from these bytes.
    FreeShellMemory(target);
    return resolved;
}

// The result is borrowed and must not be freed or changed. It points to this directory's list, to
// the identifier's own bytes, or to scratch_, which the next composed list or MakeIdentifier call
// overwrites.
_ITEMIDLIST* win32_shell_dir::GetItemIdList(const file_identifier* id, bool item_only)
{
    if (id == nullptr)
        return item_only ? nullptr : reinterpret_cast<_ITEMIDLIST*>(id_list_.data());
    const auto* identifier = dynamic_cast<const the_identifier*>(id);
    const size_t size =
        identifier != nullptr ? CheckedListSize(identifier->GetIdBytes(), identifier->GetIdLength()) : 0;
    if (size == 0)
        return nullptr;
    if (item_only)
        return reinterpret_cast<_ITEMIDLIST*>(const_cast<uint8_t*>(identifier->GetIdBytes()));
    if (!Concatenate(id_list_, identifier->GetIdBytes(), size, scratch_))
        return nullptr;
    return reinterpret_cast<_ITEMIDLIST*>(scratch_.data());
}

std::pair<i_dir*, file_identifier*> win32_shell_dir::OpenItemIdList(const _ITEMIDLIST* list)
{
    if (list == nullptr) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return {nullptr, nullptr};
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(list);
    // `list` counts from the desktop, not from this folder. An empty list gives the desktop
    // together with an identifier that holds an empty list.
    i_dir* parent = GetParentDir(bytes, *this);
    if (parent == nullptr)
        return {nullptr, nullptr};
    const uint8_t* last = LastItem(bytes);
    std::vector<uint8_t> item(last, last + ItemCount(last));
    item.push_back(0);
    item.push_back(0);
    auto* identifier = new (std::nothrow) the_identifier(nullptr, item.data(), static_cast<uint32_t>(item.size()));
    if (identifier == nullptr) {
        file_object_delete(parent);
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return {nullptr, nullptr};
    }
    SetError(Common::NoError());
    return {parent, identifier};
}

void win32_shell_dir::IOCTL(file_ioctl_request* request)
{
    // The command alone decides the cast, so a request with this command must be a
    // win32_dir_gsyp_request. The path it receives points into this directory's cached text.
    if (request != nullptr && request->command == kWin32DirIoctlGetPath) {
        static_cast<win32_dir_gsyp_request*>(request)->path = GetPath();
        SetError(Common::NoError());
        return;
    }
    i_dir::IOCTL(request);
}

// With item_only the identifier holds the list as given; otherwise this directory's list goes in
// front. The caller owns the result, and null is returned without setting an error.
the_identifier* win32_shell_dir::MakeIdentifier(const _ITEMIDLIST* list, bool item_only)
{
    if (list == nullptr)
        return nullptr;
    const auto* bytes = reinterpret_cast<const uint8_t*>(list);
    const size_t size = ListSize(bytes);
    if (item_only) {
        try {
            scratch_.assign(bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    } else if (!Concatenate(id_list_, bytes, size, scratch_)) {
        return nullptr;
    }
    return new (std::nothrow) the_identifier(nullptr, scratch_.data(), static_cast<uint32_t>(scratch_.size()));
}

// --- iterators ---

win32_shell_dir::iterator::iterator(IShellFolder* folder) noexcept : folder_(folder)
{
    // A reference of its own lets the iterator outlive the directory that made it.
    folder_->AddRef();
}

win32_shell_dir::iterator::~iterator()
{
    ForgetEntry();
    GuardedRelease(folder2_);
    GuardedRelease(folder_);
}

void win32_shell_dir::iterator::ForgetEntry() noexcept
{
    // Everything worked out from the entry is cleared together with it. A new cached value must be
    // reset here too, or it would survive into the next entry; the error is left alone.
    FreeShellMemory(item_);
    item_ = nullptr;
    item_size_ = 0;
    parse_name_.clear();
    display_name_.clear();
    parse_cached_ = false;
    display_cached_ = false;
    attributes_ = 0;
    queried_ = 0;
    type_ = 0;
    find_data_.reset();
}

// Takes ownership of `list`, which must come from the shell's allocator because ForgetEntry
// returns it there. It must not be the current entry, which is freed first.
void win32_shell_dir::iterator::AdoptEntry(uint8_t* list, size_t size)
{
    ForgetEntry();
    item_ = list;
    item_size_ = size;
    // The variable works in both directions: the flags asked for go in, the ones that hold for the
    // item come out.
    SFGAOF attributes = kEntryAttributes;
    const ITEMIDLIST* item = AsList(item_);
    IShellFolder* folder = folder_;
    const HRESULT result = Guarded([&] { return folder->GetAttributesOf(1, &item, &attributes); });
    attributes_ = SUCCEEDED(result) ? attributes : 0;
    queried_ = kEntryAttributes;
    if (FAILED(result))
        SetError(ShellError(COMMON_LOCATION, kFileErrorOpen, result));
}

void win32_shell_dir::iterator::SetEntry(const uint8_t* list, size_t size, bool validate)
{
    auto* copy = g_shell.allocator != nullptr ? static_cast<uint8_t*>(g_shell.allocator->Alloc(size)) : nullptr;
    if (copy == nullptr) {
        ForgetEntry();
        return;
    }
    std::memcpy(copy, list, size);
    AdoptEntry(copy, size);
    if (!validate || has_error())
        return;
    const uint32_t type = GetType();
    // Validation makes the shell check that the item really exists, which on removable, CD-ROM or
    // network drives can mean waiting for the device, so these types are accepted unchecked.
    if (type == kTypeDriveRemovable || type == kTypeDriveRemote || type == kTypeDriveCdrom ||
        type == kTypeDriveUnknown)
        return;
    SFGAOF attributes = kEntryAttributes | SFGAO_VALIDATE;
    const ITEMIDLIST* item = AsList(item_);
    IShellFolder* folder = folder_;
    const HRESULT result = Guarded([&] { return folder->GetAttributesOf(1, &item, &attributes); });
    if (FAILED(result)) {
        attributes_ = 0;
        SetError(ShellError(COMMON_LOCATION, kFileErrorOpen, result));
    }
}

void win32_shell_dir::iterator::Next()
{
    // This iterator stands on one given entry and cannot move. An error that is already there is
    // kept, as it tells more than this one.
    if (!has_error())
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
}

file_identifier* win32_shell_dir::iterator::GetIdentifier()
{
    if (!Current())
        return nullptr;
    // The identifier carries the entry's list, relative to the folder; the caller owns it.
    return new (std::nothrow) the_identifier(nullptr, item_, static_cast<uint32_t>(item_size_));
}

const wchar_t* win32_shell_dir::iterator::CachedName(std::wstring& cache, bool& cached, SHGDNF flags)
{
    if (!Current())
        return nullptr;
    if (!cached) {
        // Marked before asking, so a name the shell refuses becomes an empty text and is not asked
        // for again. Null means there is no entry. The pointer is good until the entry changes.
        cached = true;
        if (!DisplayNameOf(folder_, item_, flags, cache))
            cache.clear();
    }
    return cache.c_str();
}

const wchar_t* win32_shell_dir::iterator::GetName()
{
    // The parsing form is the one the folder can turn back into an item; GetLongName gives the
    // form meant for display, in which the shell may for example leave out a file extension.
    return CachedName(parse_name_, parse_cached_, SHGDN_INFOLDER | SHGDN_FORPARSING);
}

const wchar_t* win32_shell_dir::iterator::GetLongName()
{
    return CachedName(display_name_, display_cached_, SHGDN_INFOLDER);
}

const WIN32_FIND_DATAW* win32_shell_dir::iterator::FindData()
{
    // The find data would come from the folder's detail columns; no
    // column of that kind is answered, so it stays unavailable.
    return find_data_.get();
}

uint64_t win32_shell_dir::iterator::GetSize()
{
    const WIN32_FIND_DATAW* data = Current() ? FindData() : nullptr;
    // The size comes in two 32-bit halves: high 1 and low 0 give 4294967296. Without find data the
    // result is 0, the same as for an empty file.
    return data != nullptr ? (static_cast<uint64_t>(data->nFileSizeHigh) << 32) | data->nFileSizeLow : 0;
}

uint32_t win32_shell_dir::iterator::GetType()
{
    if (item_ == nullptr || has_error())
        return kTypeFile;
    // Items that are no folders end here, as do folders that are browsable but neither lead to
    // file-system items nor are links. A folder that is also a link goes on and is classed by its
    // name.
    if ((attributes_ & SFGAO_FOLDER) == 0 ||
        ((attributes_ & (SFGAO_FILESYSANCESTOR | SFGAO_LINK)) == 0 && (attributes_ & SFGAO_BROWSABLE) != 0))
        return (attributes_ & SFGAO_LINK) != 0 ? kTypeShellLink : kTypeFile;
    // 0 means not worked out yet; the classification below needs a shell call and possibly a drive
    // query, so it is kept until the entry changes.
    if (type_ != 0)
        return type_;
    std::wstring name;
    if (!DisplayNameOf(folder_, item_, SHGDN_FORPARSING, name))
        name.clear();
    if (name.size() == 3 && IsLetter(name[0]) && name[1] == L':' && name[2] == L'\\') {
        const wchar_t root[] = {name[0], L':', L'\\', L'\0'};
        type_ = drive_type_code(::GetDriveTypeW(root));
    } else if (name.size() >= 2 && name.compare(0, 2, L"\\\\") == 0) {
        // The search starts behind the two leading backslashes: \\server has no further one and is
        // a server, \\server\share has one and is a share, and \\server\share\dir has two and is a
        // directory.
        const size_t slash = name.find(L'\\', 2);
        if (slash == std::wstring::npos)
            type_ = kTypeNetworkServer;
        else if (name.find(L'\\', slash + 1) == std::wstring::npos)
            type_ = kTypeNetworkShare;
        else
            type_ = kTypeDirectory;
    } else if (SameName(name, kComputerName, 40)) {
        type_ = kTypeAllDrives;
    } else if (SameName(name, kNetworkName, 40) || SameName(name, kOldNetworkName, 40)) {
        type_ = kTypeNetwork;
    } else if (SameName(name, kDocumentsName, 40)) {
        type_ = kTypeDocuments;
    } else {
        type_ = kTypeDirectory;
    }
    return type_;
}

int64_t win32_shell_dir::iterator::GetModificationTime()
{
    const WIN32_FIND_DATAW* data = Current() ? FindData() : nullptr;
    return data != nullptr ? filetime_to_ms((static_cast<uint64_t>(data->ftLastWriteTime.dwHighDateTime) << 32) |
                                            data->ftLastWriteTime.dwLowDateTime)
                           : 0;
}

int64_t win32_shell_dir::iterator::GetCreationTime()
{
    const WIN32_FIND_DATAW* data = Current() ? FindData() : nullptr;
    return data != nullptr ? filetime_to_ms((static_cast<uint64_t>(data->ftCreationTime.dwHighDateTime) << 32) |
                                            data->ftCreationTime.dwLowDateTime)
                           : 0;
}

int64_t win32_shell_dir::iterator::GetAccessTime()
{
    const WIN32_FIND_DATAW* data = Current() ? FindData() : nullptr;
    return data != nullptr ? filetime_to_ms((static_cast<uint64_t>(data->ftLastAccessTime.dwHighDateTime) << 32) |
                                            data->ftLastAccessTime.dwLowDateTime)
                           : 0;
}

uint32_t win32_shell_dir::iterator::GetDOSAttributes()
{
    const WIN32_FIND_DATAW* data = Current() ? FindData() : nullptr;
    return data != nullptr ? data->dwFileAttributes : 0;
}

bool win32_shell_dir::iterator::IsHidden()
{
    return Current() && (attributes_ & SFGAO_HIDDEN) != 0;
}

int32_t win32_shell_dir::iterator::GetLocation()
{
    // The result is 0 for no entry or a plain file, 1 for a container without subfolders and 2 for
    // one that has some.
    if (!Current() || GetType() == kTypeFile)
        return 0;
    if ((queried_ & kSubfolderAsked) == 0) {
        // Marked before the call, so a failure counts as no subfolders and is not repeated. The
        // question is put separately and on demand because answering it can make the shell look
        // inside the folder.
        queried_ |= kSubfolderAsked;
        SFGAOF attributes = SFGAO_HASSUBFOLDER;
        const ITEMIDLIST* item = AsList(item_);
        IShellFolder* folder = folder_;
        if (SUCCEEDED(Guarded([&] { return folder->GetAttributesOf(1, &item, &attributes); })) &&
            (attributes & SFGAO_HASSUBFOLDER) != 0)
            attributes_ |= kSubfolderAsked;
    }
    return (attributes_ & kSubfolderAsked) != 0 ? 2 : 1;
}

win32_shell_dir::normal_iterator::normal_iterator(IShellFolder* folder) noexcept : iterator(folder)
{
    IEnumIDList* enumerator = nullptr;
    const HRESULT result = GuardedWithCom([&] {
        return folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN,
                                   &enumerator);
    });
    // EnumObjects may report success and still give no enumerator, so the pointer is tested as
    // well as the result.
    if (FAILED(result) || enumerator == nullptr) {
        SetError(ShellError(COMMON_LOCATION, kFileErrorOpen, FAILED(result) ? result : E_FAIL));
        return;
    }
    enumerator_ = enumerator;
    // Moves to the first entry, so a caller can read straight away. During construction this runs
    // the Next of this class, and enumerator_ has to be set before it.
    Next();
}

win32_shell_dir::normal_iterator::~normal_iterator()
{
    GuardedRelease(enumerator_);
}

void win32_shell_dir::normal_iterator::Next()
{
    // An error stops the iteration for good, and end of file is stored as one, so further calls
    // change nothing.
    if (has_error() || enumerator_ == nullptr)
        return;
    for (;;) {
        ITEMIDLIST* item = nullptr;
        ULONG fetched = 0;
        IEnumIDList* enumerator = enumerator_;
        const HRESULT result = Guarded([&] { return enumerator->Next(1, &item, &fetched); });
        if (FAILED(result)) {
            SetError(ShellError(COMMON_LOCATION, kFileErrorRead, result));
            return;
        }
        // The enumerator signals its end with S_FALSE, which is a success code; that is why the
        // test is against S_OK and comes after the one for failures.
        if (result != S_OK || item == nullptr) {
            Common::Error end = make_file_error(COMMON_LOCATION, kFileErrorEndOfFile);
            end.AddHResult(result);
            SetError(end);
            return;
        }
        auto* bytes = reinterpret_cast<uint8_t*>(item);
        // The item now belongs to the iterator, and the entry before it is freed, including one
        // that the loop passed over.
        AdoptEntry(bytes, ListSize(bytes));
        if (has_error())
            return;
        // Items that are neither in the file system nor lead to something in it, such as purely
        // virtual ones, are skipped and the loop fetches the next.
        if ((Attributes() & (SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR)) != 0)
            return;
    }
}

// ---- what change notification uses of the shell state ----

namespace shell_support {

const ShellEntries& Entries() noexcept
{
    // The one static object is refilled on each call, so a caller that asks before open_shell_root
    // has run sees null entries and gets the real ones by asking again.
    static ShellEntries entries;
    entries.notify_register = g_shell.notify_register;
    entries.notify_deregister = g_shell.notify_deregister;
    entries.notification_lock = g_shell.notification_lock;
    entries.notification_unlock = g_shell.notification_unlock;
    return entries;
}

bool ListsEqual(const uint8_t* a, const uint8_t* b) noexcept
{
    if (g_shell.is_equal != nullptr) {
        // Stays FALSE when the shell raises an exception, so such lists count as different.
        BOOL equal = FALSE;
        Guarded([&] {
            equal = g_shell.is_equal(AsList(a), AsList(b));
            return S_OK;
        });
        return equal != FALSE;
    }
    const size_t size = ListSize(a);
    // Sizes are compared first, so memcmp does not read past the shorter list.
    return size == ListSize(b) && std::memcmp(a, b, size) == 0;
}

size_t ListBytes(const uint8_t* list) noexcept
{
    return ListSize(list);
}

// The list counts from the desktop. The caller owns one reference to the result; null stands for
// failure, with no error recorded, and also for a shell that is not set up.
IShellFolder* BindList(const uint8_t* list) noexcept
{
    IShellFolder* desktop = g_shell.desktop;
    if (desktop == nullptr)
        return nullptr;
    // An empty list is the desktop itself, so it is handed out directly instead of being bound.
    if (ItemCount(list) == 0) {
        desktop->AddRef();
        return desktop;
    }
    IShellFolder* bound = nullptr;
    const HRESULT result = GuardedWithCom([&] {
        return desktop->BindToObject(AsList(list), nullptr, IID_IShellFolder, reinterpret_cast<void**>(&bound));
    });
    return SUCCEEDED(result) ? bound : nullptr;
}

}  // namespace shell_support
