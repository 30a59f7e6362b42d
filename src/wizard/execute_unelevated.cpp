#include "wizard/execute_unelevated.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <vector>

#include "domain/path_functions.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/trim.h"
#include "system/child_process.h"
#include "system/system_utils.h"

namespace VexaInstaller {

namespace {

Common::Error OpenFailed(const Common::ErrorLocation& location)
{
    return Common::Error(location, ErrorCode::OpenApplicationFailed, Common::GetMessageText(Msg::kOpenApplicationFailed));
}

bool HasQuoteOrControl(const std::wstring& text)
{
    for (wchar_t c : text) {
        if (c == L'"' || c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return true;
    }
    return false;
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix)
{
    std::size_t i = 0;
    for (; prefix[i] != L'\0'; ++i) {
        if (i >= text.size())
            return false;
        wchar_t c = text[i];
        if (c < 0x80)
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool IsAsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// The Windows folder, in which the shell lives. A 32-bit process on 64-bit
// Windows reads it from the environment: the shell folder answer would be
// the same, but the variable is what every process of the session sees.
std::wstring SystemRootFolder()
{
    if (Windows::IsWow64Process()) {
        std::vector<wchar_t> buffer(MAX_PATH);
        DWORD length = ::GetEnvironmentVariableW(L"SystemRoot", buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length >= buffer.size()) {
            buffer.resize(length);
            length = ::GetEnvironmentVariableW(L"SystemRoot", buffer.data(), static_cast<DWORD>(buffer.size()));
        }
        if (length == 0 || length >= buffer.size()) {
            const DWORD code = length == 0 ? ::GetLastError() : ERROR_INSUFFICIENT_BUFFER;
            throw OpenFailed(COMMON_LOCATION).AddWindowsError(static_cast<int32_t>(code));
        }
        return std::wstring(buffer.data(), length);
    }
    wchar_t path[MAX_PATH] = {};
    const HRESULT result = ::SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT, path);
    if (FAILED(result))
        throw OpenFailed(COMMON_LOCATION).AddHResult(static_cast<int32_t>(result));
    return path;
}

}  // namespace

ShellTargetKind ClassifyShellTarget(const std::wstring& target)
{
    if (target.empty() || HasQuoteOrControl(target))
        return ShellTargetKind::Refused;
    if (StartsWithNoCase(target, L"http://") || StartsWithNoCase(target, L"https://"))
        return ShellTargetKind::WebAddress;
    // A drive letter, a colon and a separator: never a UNC share, a device
    // path or a path relative to some current folder.
    if (target.size() >= 3 && IsAsciiLetter(target[0]) && target[1] == L':' &&
        (target[2] == L'\\' || target[2] == L'/'))
        return ShellTargetKind::LocalPath;
    return ShellTargetKind::Refused;
}

std::wstring ShellWindowTitle(const std::wstring& target)
{
    const std::size_t last = target.rfind(L'\\');
    if (last == std::wstring::npos || last == 0)
        return {};
    const std::size_t before = target.rfind(L'\\', last - 1);
    if (before == std::wstring::npos)
        return {};
    return target.substr(before + 1, last - before - 1);
}

// --- window finders ---

// The searches still running, stopped and waited for when the process exits
// so that none outlives what it uses; ended ones are let go at the next start.
class WindowFinders {
public:
    static WindowFinders& Instance()
    {
        static WindowFinders finders;
        return finders;
    }

    void Add(std::shared_ptr<WindowFinder> finder)
    {
        std::lock_guard guard(lock_);
        std::erase_if(running_, [](const std::shared_ptr<WindowFinder>& f) {
            if (f->State() == WindowFinder::End::Running)
                return false;
            if (f->thread_.joinable())
                f->thread_.join();
            return true;
        });
        running_.push_back(std::move(finder));
    }

    ~WindowFinders()
    {
        std::lock_guard guard(lock_);
        for (auto& finder : running_)
            finder->Stop();
        for (auto& finder : running_)
            if (finder->thread_.joinable())
                finder->thread_.join();
    }

private:
    WindowFinders() = default;

    std::mutex lock_;
    std::vector<std::shared_ptr<WindowFinder>> running_;
};

WindowFinder::WindowFinder(std::wstring title, std::chrono::milliseconds limit)
    : title_(std::move(title)), limit_(limit)
{
}

WindowFinder::~WindowFinder()
{
    Stop();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

std::shared_ptr<WindowFinder> WindowFinder::Start(std::wstring title, std::chrono::milliseconds limit)
{
    std::shared_ptr<WindowFinder> finder(new WindowFinder(std::move(title), limit));
    // The registry keeps the finder alive until its thread has been joined.
    finder->thread_ = std::thread([raw = finder.get()] { raw->Run(); });
    WindowFinders::Instance().Add(finder);
    return finder;
}

WindowFinder::End WindowFinder::Wait()
{
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return end_ != End::Running; });
    return end_;
}

WindowFinder::End WindowFinder::State()
{
    std::lock_guard guard(lock_);
    return end_;
}

void WindowFinder::Stop()
{
    {
        std::lock_guard guard(lock_);
        stopRequested_ = true;
    }
    changed_.notify_all();
}

void WindowFinder::Finish(End end)
{
    {
        std::lock_guard guard(lock_);
        end_ = end;
    }
    changed_.notify_all();
}

void WindowFinder::Run()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit_;
    for (;;) {
        {
            std::unique_lock guard(lock_);
            const Clock::time_point next = std::min(Clock::now() + std::chrono::milliseconds(10), deadline);
            if (changed_.wait_until(guard, next, [this] { return stopRequested_; })) {
                guard.unlock();
                Finish(End::Stopped);
                return;
            }
        }
        if (BringForward()) {
            Finish(End::Found);
            return;
        }
        if (Clock::now() >= deadline) {
            Finish(End::TimedOut);
            return;
        }
    }
}

namespace {

struct TitleSearch {
    const std::wstring* title;
    std::vector<wchar_t> text;
    HWND found = nullptr;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM parameter)
{
    auto& search = *reinterpret_cast<TitleSearch*>(parameter);
    // Asked with a time limit: a window of this process whose thread does
    // not answer (one that waits for this finder at exit, say) is passed by
    // instead of holding the finder. One unit more than the title: a longer
    // text never compares equal.
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, search.text.size(), reinterpret_cast<LPARAM>(search.text.data()),
                               SMTO_ABORTIFHUNG | SMTO_BLOCK, 200, &length))
        return TRUE;
    if (length > 0 && static_cast<std::size_t>(length) == search.title->size() &&
        std::wmemcmp(search.text.data(), search.title->data(), search.title->size()) == 0) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

bool WindowFinder::BringForward()
{
    if (title_.empty())
        return false;
    TitleSearch search{&title_, std::vector<wchar_t>(title_.size() + 2), nullptr};
    ::EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr)
        return false;
    // Windows may refuse the foreground to a process that has no input; the
    // switch it offers instead needs no faked key press.
    if (!::SetForegroundWindow(search.found))
        ::SwitchToThisWindow(search.found, TRUE);
    return true;
}

// --- starting the shell ---

std::shared_ptr<WindowFinder> ExecuteUnelevated(const std::wstring& target, std::chrono::milliseconds finderLimit)
{
    const ShellTargetKind kind = ClassifyShellTarget(target);
    if (kind == ShellTargetKind::Refused)
        throw OpenFailed(COMMON_LOCATION);

    const std::wstring shell = EnterpriseInstaller::AppendPath(SystemRootFolder(), L"explorer.exe");
    ChildProcess::StartParameters parameters;
    // The shell by its full path, never searched; the target as one quoted
    // argument, without the trailing separators that would escape the
    // closing quote.
    parameters.applicationName = shell;
    parameters.commandLine = L"\"" + shell + L"\" \"" + Common::RemoveTrailingSlashes(target) + L"\"";
    parameters.input.kind = ChildProcess::Null;
    parameters.output.kind = ChildProcess::Null;
    parameters.error.kind = ChildProcess::Null;
    ChildProcess::StartProcess(parameters);  // not waited for

    if (kind != ShellTargetKind::LocalPath)
        return nullptr;
    std::wstring title = ShellWindowTitle(target);
    if (title.empty())
        return nullptr;
    return WindowFinder::Start(std::move(title), finderLimit);
}

void ExecuteUnelevated(const std::wstring& target)
{
    ExecuteUnelevated(target, kWindowFinderTimeLimit);
}

// --- clipboard ---

bool CopyToClipboard(const char* text)
{
    if (text == nullptr)
        return false;
    if (!::OpenClipboard(nullptr))
        return false;
    if (!::EmptyClipboard()) {
        ::CloseClipboard();
        return false;
    }
    const std::size_t size = std::strlen(text) + 1;
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    void* memory = block != nullptr ? ::GlobalLock(block) : nullptr;
    if (memory == nullptr) {
        if (block != nullptr)
            ::GlobalFree(block);
        ::CloseClipboard();
        return false;
    }
    std::memcpy(memory, text, size);
    ::GlobalUnlock(block);
    const bool taken = ::SetClipboardData(CF_TEXT, block) != nullptr;
    if (!taken)
        ::GlobalFree(block);  // still ours when the clipboard refused it
    ::CloseClipboard();
    return taken;
}

}  // namespace VexaInstaller
