/*
 * Ties a C++ object to a native window and routes the window's messages to it. CreateOfClass
 * registers the window class if needed and passes the object along; WindowProc stores it in the
 * window's extra bytes at WM_NCCREATE and looks it up there for later messages. The link has two
 * ends, the slot in the window and window_ in the object, and both are cleared when either side
 * goes away. Apart from creation, the operations on a window belong on the thread that owns it.
 */
#include "widgets/window_impl.h"

#include <cstdint>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>

#include "foundation/strings.h"
#include "foundation/thread_check.h"

namespace WTLWidgets {

namespace {

// The object behind a window lives in the class's extra bytes, which leaves
// GWLP_USERDATA to the code that owns the window.
constexpr int kObjectSlot = 0;

// Null until WM_NCCREATE has filled the slot, since Windows zeroes the extra bytes, and null again
// once the window is detached.
WindowImplBase* ObjectOf(HWND window)
{
    return reinterpret_cast<WindowImplBase*>(::GetWindowLongPtrW(window, kObjectSlot));
}

// Registers each generated class once per process; the atom, or 0 (the
// last error set) when registration failed.
ATOM RegisterOnce(const wchar_t* className, WNDPROC procedure)
{
    static std::mutex lock;
    // Never deleted, so it stays usable while other static objects are being destroyed.
    static std::map<std::wstring, ATOM>* registered = new std::map<std::wstring, ATOM>;
    std::lock_guard guard(lock);
    auto found = registered->find(className);
    // For a name already registered the first procedure stays in force; the one passed now is not
    // looked at.
    if (found != registered->end())
        return found->second;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    windowClass.lpfnWndProc = procedure;
    // Room for the object pointer at kObjectSlot; without it storing the pointer would fail.
    windowClass.cbWndExtra = sizeof(LONG_PTR);
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = className;
    const ATOM atom = ::RegisterClassExW(&windowClass);
    // A failure is not remembered, so the next call tries again.
    if (atom != 0)
        registered->emplace(className, atom);
    return atom;
}

}  // namespace

// Does nothing for an object without a window, which has no owning thread yet.
void WindowImplBase::CheckWindowThread(const char* operation) const
{
#if VEXA_THREAD_CHECKS
    if (window_ == nullptr)
        return;
    const DWORD owner = ::GetWindowThreadProcessId(window_, nullptr);
    const auto name = [this] {
        wchar_t className[128] = L"";
        ::GetClassNameW(window_, className, static_cast<int>(sizeof className / sizeof className[0]));
        return "window object of class " + Core::ConvertToUtf8(className);
    };
    // An owner of 0 means the handle no longer names a window, so there is no thread to compare
    // with.
    VEXA_CHECK_THREAD(owner == 0 || owner == ::GetCurrentThreadId(), owner, name(), operation);
#else
    (void)operation;
#endif
}

// With the slot cleared first, the messages sent by the destruction go to the default procedure,
// so OnFinalMessage is not called on this path.
WindowImplBase::~WindowImplBase()
{
    CheckWindowThread("deleting the window object");
    if (window_ != nullptr && ::IsWindow(window_)) {
        // The window outlives no object: detach first, so that its last
        // messages do not reach a half-destroyed one.
        const HWND window = window_;
        ::SetWindowLongPtrW(window, kObjectSlot, 0);
        window_ = nullptr;
        ::DestroyWindow(window);
    }
}

WNDPROC WindowImplBase::GetWindowProc()
{
    return &WindowImplBase::WindowProc;
}

void WindowImplBase::OnFinalMessage(HWND) {}

// WM_NCDESTROY arrives during the call, so window_ is already null and OnFinalMessage has run when
// a successful call returns.
BOOL WindowImplBase::DestroyWindow()
{
    CheckWindowThread("DestroyWindow");
    return window_ != nullptr ? ::DestroyWindow(window_) : FALSE;
}

LRESULT WindowImplBase::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    CheckWindowThread("DefWindowProc");
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

// An object holds one window at a time, and a second creation is refused while the first exists.
// Null means failure. `rect` gives edges, not a size: left 10 and right 110 make a width of 100.
HWND WindowImplBase::CreateOfClass(const wchar_t* className, HWND parent, const RECT& rect, const wchar_t* title,
                                   DWORD style, DWORD exStyle, UINT id)
{
    if (window_ != nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (RegisterOnce(className, GetWindowProc()) == 0)
        return nullptr;
    // A child's menu handle is its control id.
    HMENU menu = (style & WS_CHILD) != 0 ? reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)) : nullptr;
    return ::CreateWindowExW(exStyle, className, title != nullptr ? title : L"", style, rect.left, rect.top,
                             rect.right - rect.left, rect.bottom - rect.top, parent, menu,
                             ::GetModuleHandleW(nullptr), this);
}

// The tag's address makes the name, so different tags give different classes, valid only within
// this process. Prefix and 16 hex digits take 27 characters, which fits the buffer.
std::wstring WindowImplBase::GeneratedClassName(const void* tag)
{
    wchar_t name[48];
    std::swprintf(name, sizeof name / sizeof name[0], L"WTLWidgets:%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(tag)));
    return name;
}

LRESULT CALLBACK WindowImplBase::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowImplBase* self = nullptr;
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        self = create != nullptr ? static_cast<WindowImplBase*>(create->lpCreateParams) : nullptr;
        if (self != nullptr) {
            // Set before the message is dispatched, so that the WM_NCCREATE handler already finds
            // its window.
            self->window_ = window;
            ::SetWindowLongPtrW(window, kObjectSlot, reinterpret_cast<LONG_PTR>(self));
        }
    } else {
        self = ObjectOf(window);
    }
    // Before WM_NCCREATE (or once detached) nobody is behind the window.
    if (self == nullptr)
        return ::DefWindowProcW(window, message, wParam, lParam);
    LRESULT result = 0;
    // False means the object left the message alone, and Windows' default handling supplies the
    // result.
    if (!self->ProcessWindowMessage(window, message, wParam, lParam, result))
        result = ::DefWindowProcW(window, message, wParam, lParam);
    // The last message a window gets. The object has seen it by now and both ends of the link are
    // cleared first, so OnFinalMessage may delete the object: its destructor finds no window, and
    // nothing below touches `self`.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, kObjectSlot, 0);
        self->window_ = nullptr;
        self->OnFinalMessage(window);
    }
    return result;
}

}  // namespace WTLWidgets
