// Opening links, folders and programs for the user without the installer's
// elevation: the target goes to a new instance of the Windows shell, which
// hands it to the logged-on user's running shell, and a window finder brings
// the window that a local target opens to the foreground. Also the clipboard
// writer of the registration dialogs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace VexaInstaller {

namespace ErrorCode {
// "Failed to open the application.", with the Windows or COM cause when one
// is known; also for a target that is refused.
inline constexpr uint32_t OpenApplicationFailed = 0x627579;
}  // namespace ErrorCode

// Hands `target` (a web address, a folder or a program) to the shell and
// returns without waiting for it; for a local target a window finder looks
// for the window it opens, for at most 30 seconds. Throws Common::Error
// OpenApplicationFailed, and starts nothing, when the target is refused
// (ClassifyShellTarget) or the Windows folder cannot be found; a failed
// start throws the child-process layer's error.
void ExecuteUnelevated(const std::wstring& target);

// Puts `text` (NUL-terminated, narrow) on the clipboard as CF_TEXT; true
// when the clipboard took it. Null text is refused.
bool CopyToClipboard(const char* text);

// Which targets may reach the shell: a web address with the scheme http or
// https (any letter case), or an absolute path on a drive ("X:\..." or
// "X:/..."). Neither may hold a quotation mark or a control character; UNC
// and device paths, relative paths and every other scheme are refused.
enum class ShellTargetKind { Refused, WebAddress, LocalPath };
ShellTargetKind ClassifyShellTarget(const std::wstring& target);

// The title of the window that opening a local target shows: the text
// between the last and the second-to-last backslash (the folder itself
// when the target ends with a backslash, else the folder that holds it);
// empty when the target has fewer than two backslashes.
std::wstring ShellWindowTitle(const std::wstring& target);

inline constexpr std::chrono::seconds kWindowFinderTimeLimit{30};

// One search for a top-level window by its exact title, on a thread of its
// own: every 10 ms it walks the top-level windows, and the first one with
// that title is brought to the foreground (SetForegroundWindow, else
// SwitchToThisWindow), which ends the search. It also ends when its time
// is up, when it is stopped, and when the process exits. Searches never
// share state with each other.
class WindowFinder {
public:
    enum class End { Running, Found, TimedOut, Stopped };

    static std::shared_ptr<WindowFinder> Start(std::wstring title, std::chrono::milliseconds limit);
    ~WindowFinder();
    WindowFinder(const WindowFinder&) = delete;
    WindowFinder& operator=(const WindowFinder&) = delete;

    const std::wstring& Title() const { return title_; }
    std::chrono::milliseconds Limit() const { return limit_; }
    // Waits until the search ended and says how.
    End Wait();
    // Running until the search ended.
    End State();
    // Ends the search soon (Stopped, unless it ended before).
    void Stop();

private:
    WindowFinder(std::wstring title, std::chrono::milliseconds limit);
    void Run();
    bool BringForward();
    void Finish(End end);

    const std::wstring title_;
    const std::chrono::milliseconds limit_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stopRequested_ = false;
    End end_ = End::Running;
    std::thread thread_;

    friend class WindowFinders;
};

// ExecuteUnelevated with the finder's time limit given, answering the
// finder it started (null when it started none: a web address, or a title
// that would be empty).
std::shared_ptr<WindowFinder> ExecuteUnelevated(const std::wstring& target, std::chrono::milliseconds finderLimit);

}  // namespace VexaInstaller
