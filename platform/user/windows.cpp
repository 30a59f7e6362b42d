// Window classes and windows: registration, creation and destruction with
// parents and children, window longs and texts, the default procedure, the
// class registration's resources, and the power and shutdown calls.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <type_traits>
#include <vector>

#include "user/window_system.h"
#include "win32/text_case.h"

namespace {

using winsim::user::GetState;
using winsim::user::State;
using winsim::user::Window;
using winsim::user::WindowClass;

// Class names match without regard to case, so a program may register "MyClass" and create with
// "MYCLASS".
bool SameName(const std::wstring& a, const wchar_t* b)
{
    return winsim::EqualsNoCase(a, std::wstring_view(b));
}

// The caller must hold state.lock. The name may be a string or an atom packed into the pointer;
// registered classes are tried first, then the dialog class, then the system ones.
std::shared_ptr<WindowClass> FindClassLocked(State& state, LPCWSTR name)
{
    // Null also passes IS_INTRESOURCE, so without this check it would be compared as atom 0.
    if (name == nullptr)
        return nullptr;
    for (const auto& entry : state.classes) {
        // An atom is compared as a number and its pointer is never read; only a true string
        // reaches SameName.
        if (IS_INTRESOURCE(name) ? entry->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                                 : SameName(entry->name, name))
            return entry;
    }
    if (auto dialog = winsim::user::DialogClassLocked(state, name))
        return dialog;
    return winsim::user::SystemClassLocked(state, name);
}

// Returns the window even when another thread owns it and reports that through otherThread, so
// DestroyWindow can tell an invalid handle from a denied one. The shared pointer keeps the Window
// object alive after the lock is given up.
std::shared_ptr<Window> FindOwnWindow(HWND window, bool& otherThread)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    otherThread = false;
    auto found = winsim::user::FindWindowLocked(state, window);
    if (found != nullptr && found->queue->threadId != ::GetCurrentThreadId())
        otherThread = true;
    return found;
}

// Destroys a window and everything below it. For a parent P with a child C the messages run P
// WM_DESTROY, C WM_DESTROY, C WM_NCDESTROY, P WM_NCDESTROY. The handle stays valid throughout,
// because the entry leaves state only after the last message.
void DestroyTree(HWND window)
{
    winsim::user::LeaveFocusAndCapture(window);
    ::SendMessageW(window, WM_DESTROY, 0, 0);
    // The list is copied because each child takes itself out of found->children as it goes, which
    // would upset a loop over the original. It is read after WM_DESTROY, so children that the
    // handler destroyed itself are no longer in it.
    std::vector<HWND> children;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        if (auto found = winsim::user::FindWindowLocked(state, window))
            children = found->children;
    }
    for (HWND child : children)
        DestroyTree(child);
    ::SendMessageW(window, WM_NCDESTROY, 0, 0);
    winsim::user::ForgetDisplay(window);
    // The lock is taken again only now: the sends above run window procedures, which call back
    // into functions that take it.
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = winsim::user::FindWindowLocked(state, window);
    // Looked up afresh, since a procedure that ran above may already have removed the window; then
    // nothing is left to undo.
    if (found == nullptr)
        return;
    if (found->parent != nullptr) {
        // When a whole tree goes, the parent is still registered here, because its own entry is
        // erased only after its children are done.
        if (auto parent = winsim::user::FindWindowLocked(state, found->parent)) {
            auto& list = parent->children;
            list.erase(std::remove(list.begin(), list.end(), window), list.end());
        }
    }
    // Posts still queued for the window go with it, so the message loop does not later receive one
    // for a dead handle.
    winsim::user::DropWindowMessagesLocked(*found->queue, window);
    std::erase(state.topLevel, window);
    if (state.foreground == window)
        state.foreground = nullptr;
    // Balances the increment in CreateWindowExW, which counts the live windows of the class.
    --found->windowClass->windows;
    state.shutdownBlocks.erase(window);
    winsim::user::FreeSurfaceLocked(*found);
    state.windows.erase(reinterpret_cast<uintptr_t>(window));
}

// A long of the window, by GWL_ index or extra-byte offset; false for an
// index outside them.
bool AccessLong(HWND window, int index, size_t width, LONG_PTR* newValue, LONG_PTR& oldValue)
{
    // A null newValue means read only. The width matters only for extra bytes; the named fields
    // are read and written whole. One lock covers both halves, so oldValue is exactly what the
    // write replaced.
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = winsim::user::FindWindowLocked(state, window);
    if (found == nullptr) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // The cast back to the field's own type matters for style and exStyle, which are LONG: they
    // keep the low 32 bits of the LONG_PTR passed in.
    auto swap = [&](auto& field) {
        oldValue = static_cast<LONG_PTR>(field);
        if (newValue != nullptr)
            field = static_cast<std::remove_reference_t<decltype(field)>>(*newValue);
    };
    switch (index) {
    // Changes the procedure of this window alone; the class keeps its own for windows created
    // later.
    case GWLP_WNDPROC: {
        oldValue = reinterpret_cast<LONG_PTR>(found->procedure);
        if (newValue != nullptr)
            found->procedure = reinterpret_cast<WNDPROC>(*newValue);
        return true;
    }
    case GWLP_HINSTANCE: {
        oldValue = reinterpret_cast<LONG_PTR>(found->instance);
        if (newValue != nullptr)
            found->instance = reinterpret_cast<HINSTANCE>(*newValue);
        return true;
    }
    // The stored parent is null for a window without WS_CHILD, so a popup reads 0 here even when
    // it was created with an owner.
    case GWLP_HWNDPARENT: oldValue = reinterpret_cast<LONG_PTR>(found->parent); return newValue == nullptr;
    case GWLP_ID: swap(found->id); return true;
    case GWL_STYLE: swap(found->style); return true;
    case GWL_EXSTYLE: swap(found->exStyle); return true;
    case GWLP_USERDATA: swap(found->userData); return true;
    default: break;
    }
    // The last byte touched must lie inside the extra bytes: with 16 of them and a width of 8,
    // index 8 passes (16 > 16 is false) and index 9 fails. Negative indexes are refused first,
    // because -1 as size_t plus 8 wraps to 7 and would pass.
    if (index < 0 || static_cast<size_t>(index) + width > found->extra.size()) {
        ::SetLastError(ERROR_INVALID_INDEX);
        return false;
    }
    // Zeroed first because a LONG read fills only part of the value. The copy goes through memcpy
    // since the offset need not be aligned.
    LONG_PTR value = 0;
    std::memcpy(&value, found->extra.data() + index, width);
    // A LONG is sign-extended: four bytes of 0xFF come back as -1, not as 4294967295.
    oldValue = width == sizeof(LONG) ? static_cast<LONG_PTR>(static_cast<LONG>(value)) : value;
    if (newValue != nullptr)
        std::memcpy(found->extra.data() + index, newValue, width);
    return true;
}

}  // namespace

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* windowClass)
{
    // The size must match exactly, and the name must be a string, as an atom cannot name a new
    // class. A negative cbWndExtra would turn into a huge size when CreateWindowExW allocates the
    // extra bytes.
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXW) || windowClass->lpszClassName == nullptr ||
        IS_INTRESOURCE(windowClass->lpszClassName) || windowClass->cbWndExtra < 0 || windowClass->cbClsExtra < 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    State& state = GetState();
    std::lock_guard lock(state.lock);
    // Search and insertion happen under one lock, so two threads cannot both register a name. The
    // search includes the dialog and system classes, so a name found there is refused as well.
    if (FindClassLocked(state, windowClass->lpszClassName) != nullptr) {
        ::SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto entry = std::make_shared<WindowClass>();
    // The caller's strings may go away after the call, so the entry keeps copies and its info is
    // pointed at them. The pointers stay good because the entry lives on the heap: growth of
    // state.classes moves only the shared pointers.
    entry->name = windowClass->lpszClassName;
    entry->info = *windowClass;
    // A menu given as a resource number is left as it is; there is no text behind it to copy.
    if (windowClass->lpszMenuName != nullptr && !IS_INTRESOURCE(windowClass->lpszMenuName)) {
        entry->menuName = windowClass->lpszMenuName;
        entry->info.lpszMenuName = entry->menuName.c_str();
    }
    entry->info.lpszClassName = entry->name.c_str();
    entry->atom = state.nextAtom++;
    state.classes.push_back(entry);
    return entry->atom;
}

// The instance is ignored: classes are found by name or atom alone. For a class registered through
// RegisterClassExW, the strings in the result belong to the class entry, not to the caller.
BOOL WINAPI GetClassInfoExW(HINSTANCE, LPCWSTR className, LPWNDCLASSEXW windowClass)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto entry = FindClassLocked(state, className);
    // The class is checked first, so an unknown name with a null structure reports the missing
    // class.
    if (entry == nullptr || windowClass == nullptr) {
        ::SetLastError(entry == nullptr ? ERROR_CLASS_DOES_NOT_EXIST : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *windowClass = entry->info;
    // The atom serves as the true value, so callers must test against FALSE and not compare with
    // TRUE.
    return static_cast<BOOL>(entry->atom);
}

// Builds and registers the window under the lock, then lets go of it before sending the creation
// messages, because the window procedure may call back into this layer. Those messages need a
// handle that can already be found, hence registration first.
HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    // The calling thread's queue makes that thread the owner; DestroyWindow and the
    // shutdown-reason calls later compare its thread id.
    const std::shared_ptr<winsim::user::Queue> queue = winsim::user::CurrentQueue();
    HWND handle = nullptr;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto windowClass = FindClassLocked(state, className);
        if (windowClass == nullptr) {
            ::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // HWND_MESSAGE is a marker and not a window, so it must not be looked up as a parent.
        const bool messageOnly = parent == HWND_MESSAGE;
        std::shared_ptr<Window> parentWindow;
        if (!messageOnly && parent != nullptr) {
            parentWindow = winsim::user::FindWindowLocked(state, parent);
            if (parentWindow == nullptr) {
                ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
        }
        // This catches WS_CHILD with a null parent; a parent handle that does not exist has
        // already failed above with a different error.
        if ((style & WS_CHILD) != 0 && parentWindow == nullptr && !messageOnly) {
            ::SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        auto window = std::make_shared<Window>();
        handle = reinterpret_cast<HWND>(state.nextWindow);
        state.nextWindow += 2;
        window->handle = handle;
        window->windowClass = windowClass;
        window->queue = queue;
        // Each window gets its own copy of the procedure, which is what lets SetWindowLongPtrW
        // replace it for one window.
        window->procedure = windowClass->info.lpfnWndProc;
        window->messageOnly = messageOnly;
        // Only a child hangs below its parent; a popup's "parent" is its owner.
        window->parent = (style & WS_CHILD) != 0 ? parent : nullptr;
        window->style = static_cast<LONG>(style);
        window->exStyle = static_cast<LONG>(exStyle);
        // For a child the menu argument carries the control id. Other windows get id 0, and their
        // menu is only passed on in the creation structure.
        window->id = (style & WS_CHILD) != 0 ? reinterpret_cast<LONG_PTR>(menu) : 0;
        window->instance = instance;
        window->text = windowName != nullptr ? windowName : L"";
        window->extra.assign(static_cast<size_t>(windowClass->info.cbWndExtra), 0);
        // CW_USEDEFAULT in x or width also overrides its partner: x = CW_USEDEFAULT with y = 50
        // puts the window at 0, 0. Negative sizes become 0, so x = 10 with width -5 gives left and
        // right both 10.
        const int left = x == CW_USEDEFAULT ? 0 : x;
        const int top = x == CW_USEDEFAULT ? 0 : y;
        const int cx = width == CW_USEDEFAULT ? 0 : std::max(width, 0);
        const int cy = width == CW_USEDEFAULT ? 0 : std::max(height, 0);
        window->rect = RECT{left, top, left + cx, top + cy};
        // A child goes below its older siblings (its place in the tab order),
        // a top-level window above the others.
        if (window->parent != nullptr)
            parentWindow->children.push_back(handle);
        else if (!messageOnly)
            state.topLevel.insert(state.topLevel.begin(), handle);
        ++windowClass->windows;
        state.windows[reinterpret_cast<uintptr_t>(handle)] = window;
    }
    winsim::user::StartWindowSnapshots();
    // Holds the arguments as passed, so the procedure sees CW_USEDEFAULT or a negative size where
    // window->rect has the adjusted numbers. The structure's order is height before width and y
    // before x.
    CREATESTRUCTW create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                         className, exStyle};
    // The two messages refuse differently: WM_NCCREATE with FALSE, WM_CREATE with -1. After a
    // refused WM_NCCREATE, WM_CREATE is not sent.
    if (::SendMessageW(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == FALSE ||
        ::SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        // The procedure may have destroyed the window itself. The error is set after the cleanup
        // so that calls made by it cannot overwrite the code.
        if (::IsWindow(handle))
            ::DestroyWindow(handle);
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Created visible: shown, and a top-level window activated, as
    // ShowWindow would.
    if ((style & WS_VISIBLE) != 0 && ::IsWindow(handle)) {
        ::SendMessageW(handle, WM_SHOWWINDOW, TRUE, 0);
        winsim::user::InvalidateWindow(handle, nullptr, true);
        winsim::user::SyncDisplay(handle);
        if ((exStyle & WS_EX_NOACTIVATE) == 0)
            winsim::user::Activate(handle);
    }
    return handle;
}

BOOL WINAPI DestroyWindow(HWND window)
{
    bool otherThread = false;
    auto found = FindOwnWindow(window, otherThread);
    if (found == nullptr) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (otherThread) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        // A handler for WM_DESTROY may call DestroyWindow on the same window again; the flag makes
        // that nested call succeed without starting a second teardown. It is tested and set under
        // one lock, which is released before any message is sent.
        if (found->destroying)
            return TRUE;
        found->destroying = true;
    }
    DestroyTree(window);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND window)
{
    // Null is ruled out first, so it can never match whatever GetDesktopWindow returns.
    if (window != nullptr && window == ::GetDesktopWindow())
        return TRUE;
    State& state = GetState();
    std::lock_guard lock(state.lock);
    return winsim::user::FindWindowLocked(state, window) != nullptr ? TRUE : FALSE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = winsim::user::FindWindowLocked(state, window);
    if (found == nullptr) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Every window in state belongs to this process, so the process id needs no lookup.
    if (processId != nullptr)
        *processId = ::GetCurrentProcessId();
    return found->queue->threadId;
}

int WINAPI GetClassNameW(HWND window, LPWSTR buffer, int size)
{
    std::wstring name;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr) {
            ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Copied under the lock, so the window may go away while the buffer is filled.
        name = found->windowClass->name;
    }
    // A size of 0 must not get further, since size - 1 below would wrap to a huge count.
    if (buffer == nullptr || size <= 0) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // As on Windows, a short buffer gets the name cut to fit.
    const size_t copied = std::min(name.size(), static_cast<size_t>(size) - 1);
    // wstring::copy writes no terminator, hence the next line. With size 5, four characters are
    // copied and index 4 gets the zero.
    name.copy(buffer, copied);
    buffer[copied] = L'\0';
    return static_cast<int>(copied);
}

BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text)
{
    if (!::IsWindow(window)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The text goes through the window's procedure, which may handle it in its own way;
    // DefWindowProcW is what stores it in the Window.
    return ::SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

int WINAPI GetWindowTextW(HWND window, LPWSTR buffer, int size)
{
    // Emptied before any check, so a caller that ignores a failure still reads a terminated
    // string.
    if (buffer != nullptr && size > 0)
        buffer[0] = L'\0';
    if (!::IsWindow(window)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (buffer == nullptr || size <= 0)
        return 0;
    return static_cast<int>(::SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int WINAPI GetWindowTextLengthW(HWND window)
{
    if (!::IsWindow(window)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The default answer leaves out the terminator, so a buffer for GetWindowTextW needs one
    // character more.
    return static_cast<int>(::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

LONG WINAPI GetWindowLongW(HWND window, int index)
{
    // A result of 0 may be a stored 0 or a failure. Pointer-sized fields are cut to their low 32
    // bits here.
    LONG_PTR value = 0;
    return AccessLong(window, index, sizeof(LONG), nullptr, value) ? static_cast<LONG>(value) : 0;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index)
{
    LONG_PTR value = 0;
    return AccessLong(window, index, sizeof(LONG_PTR), nullptr, value) ? value : 0;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    LONG_PTR old = 0;
    // Returns the previous value, so a first write to a zeroed slot returns 0 although it
    // succeeded.
    return AccessLong(window, index, sizeof(LONG_PTR), &value, old) ? old : 0;
}

LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // The fallback answer of 0 would make CreateWindowExW give up and would count as a refusal in
    // QueryEndSession.
    case WM_NCCREATE:
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_CLOSE:
        ::DestroyWindow(window);
        return 0;
    // BeginPaint and EndPaint mark the window as painted even though nothing is drawn; otherwise
    // WM_PAINT would keep coming back.
    case WM_PAINT: {
        PAINTSTRUCT paint;
        if (::BeginPaint(window, &paint) != nullptr)
            ::EndPaint(window, &paint);
        return 0;
    }
    case WM_SYSKEYDOWN:
    case WM_SYSCOMMAND:
        return winsim::user::DefaultKeyCommand(window, message, wParam, lParam);
    case WM_SETCURSOR: return winsim::user::DefaultSetCursor(window, wParam, lParam);
    case WM_CANCELMODE:
        if (::GetCapture() == window)
            ::ReleaseCapture();
        return 0;
    case WM_SETTEXT: {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr)
            return FALSE;
        const auto* text = reinterpret_cast<const wchar_t*>(lParam);
        found->text = text != nullptr ? text : L"";
        return TRUE;
    }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr)
            return 0;
        if (message == WM_GETTEXTLENGTH)
            return static_cast<LRESULT>(found->text.size());
        auto* buffer = reinterpret_cast<wchar_t*>(lParam);
        // A wParam of 0 leaves no room even for the terminator and would wrap in the subtraction
        // below.
        if (buffer == nullptr || wParam == 0)
            return 0;
        // For the text "title", wParam 16 copies all 5 characters, while wParam 4 copies "tit" and
        // returns 3.
        const size_t count = std::min(found->text.size(), static_cast<size_t>(wParam) - 1);
        std::copy_n(found->text.data(), count, buffer);
        buffer[count] = L'\0';
        return static_cast<LRESULT>(count);
    }
    // Zero also lets creation proceed, since only -1 from WM_CREATE stops it.
    default:
        return 0;
    }
}

// --- power and shutdown ---

namespace {

// One lock guards both members: threads holds the last continuous state set by each thread, calls
// logs each request in order.
struct ExecutionStates {
    std::mutex lock;
    std::map<DWORD, EXECUTION_STATE> threads;
    std::vector<winsim::ExecutionStateCall> calls;
};

ExecutionStates& Executions()
{
    // Allocated once and never deleted, so threads still running while the process's static
    // objects are destroyed can keep using it.
    static ExecutionStates* states = new ExecutionStates;
    return *states;
}

}  // namespace

EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE flags)
{
    ExecutionStates& states = Executions();
    std::lock_guard lock(states.lock);
    const DWORD thread = ::GetCurrentThreadId();
    auto found = states.threads.find(thread);
    // A thread that has set nothing yet counts as plain ES_CONTINUOUS.
    const EXECUTION_STATE previous = found != states.threads.end() ? found->second : ES_CONTINUOUS;
    // Only a request with ES_CONTINUOUS replaces the stored state. One with ES_SYSTEM_REQUIRED
    // alone is logged and returns the stored state, which stays in force.
    if ((flags & ES_CONTINUOUS) != 0)
        states.threads[thread] = flags;
    states.calls.push_back(winsim::ExecutionStateCall{thread, flags});
    return previous;
}

BOOL WINAPI ShutdownBlockReasonCreate(HWND window, LPCWSTR reason)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = winsim::user::FindWindowLocked(state, window);
    if (found == nullptr) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (found->queue->threadId != ::GetCurrentThreadId()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (reason == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A second call for the same window replaces its earlier reason.
    state.shutdownBlocks[window] = reason;
    return TRUE;
}

BOOL WINAPI ShutdownBlockReasonDestroy(HWND window)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = winsim::user::FindWindowLocked(state, window);
    if (found == nullptr) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (found->queue->threadId != ::GetCurrentThreadId()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Succeeds even when the window has no reason set.
    state.shutdownBlocks.erase(window);
    return TRUE;
}

BOOL WINAPI ShutdownBlockReasonQuery(HWND window, LPWSTR buffer, DWORD* size)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = state.shutdownBlocks.find(window);
    // Reading is open to any thread. A live window without a reason gets the same error as an
    // unknown handle.
    if (size == nullptr || found == state.shutdownBlocks.end()) {
        ::SetLastError(size == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Counts the terminator: "Busy installing" has 15 characters and needs 16.
    const DWORD needed = static_cast<DWORD>(found->second.size() + 1);
    if (buffer == nullptr) {
        *size = needed;
        return TRUE;
    }
    if (*size < needed) {
        *size = needed;
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy_n(found->second.c_str(), needed, buffer);
    return TRUE;
}

EXECUTION_STATE winsim::ThreadExecutionState(DWORD threadId)
{
    ExecutionStates& states = Executions();
    std::lock_guard lock(states.lock);
    auto found = states.threads.find(threadId);
    return found != states.threads.end() ? found->second : ES_CONTINUOUS;
}

std::vector<winsim::ExecutionStateCall> winsim::ExecutionStateCalls()
{
    ExecutionStates& states = Executions();
    std::lock_guard lock(states.lock);
    return states.calls;
}

void winsim::ClearExecutionStateCalls()
{
    ExecutionStates& states = Executions();
    std::lock_guard lock(states.lock);
    // Empties only the log; the state kept for each thread survives.
    states.calls.clear();
}

std::vector<winsim::ShutdownBlock> winsim::ShutdownBlocks()
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    std::vector<ShutdownBlock> blocks;
    for (const auto& [window, reason] : state.shutdownBlocks)
        blocks.push_back(ShutdownBlock{window, reason});
    return blocks;
}

std::vector<HWND> winsim::ProcessWindows()
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    std::vector<HWND> windows;
    // Message-only windows are listed too, unlike in QueryEndSession; windows with a parent are
    // left out.
    for (const auto& [handle, window] : state.windows)
        if (window->parent == nullptr)
            windows.push_back(window->handle);
    return windows;
}

bool winsim::QueryEndSession(UINT flags, DWORD milliseconds)
{
    // Message-only windows get no broadcasts.
    std::vector<HWND> windows;
    {
        // The handles are collected under the lock and used after it is released, because the
        // receiving procedures may need it. A window destroyed in between just makes its send
        // fail.
        State& state = GetState();
        std::lock_guard lock(state.lock);
        for (const auto& [handle, window] : state.windows)
            if (window->parent == nullptr && !window->messageOnly)
                windows.push_back(window->handle);
    }
    // A refusal does not end the loop, so the remaining windows are still asked.
    bool agreed = true;
    for (HWND window : windows) {
        // The answer counts only if the send succeeded, so a window that hangs past the limit or
        // has gone is taken as agreeing.
        DWORD_PTR answer = TRUE;
        if (::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, static_cast<LPARAM>(flags), SMTO_NORMAL,
                                  milliseconds, &answer) != 0 &&
            answer == FALSE)
            agreed = false;
    }
    // Starts only after all answers are in, because each window is told the common result: wParam
    // is FALSE for everyone if a single one refused.
    for (HWND window : windows) {
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(window, WM_ENDSESSION, agreed ? TRUE : FALSE, static_cast<LPARAM>(flags), SMTO_NORMAL,
                              milliseconds, &ignored);
    }
    return agreed;
}
