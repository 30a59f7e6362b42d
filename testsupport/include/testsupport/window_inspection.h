// Looking at another process's windows, read-only, the way a user sees them:
// class, control id, text, screen rectangle, visible, enabled. The stand-in
// publishes them in a folder (WINSIM_WINDOW_SNAPSHOTS, see
// platform/user/window_snapshot.cpp), with what each window draws without a
// window of its own (a widget library's buttons, labels, check boxes, links,
// images: "drawn items", each with its kind); under Wine a small Windows
// program lists the windows with the real user32 in the same text form. Both
// are read here alike, and this process's own windows too. Linux only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct InspectedWindow {
    uint64_t handle = 0;
    uint64_t topLevel = 0;  // the top-level window it belongs to (itself for one)
    uint64_t parent = 0;    // 0 for a top-level window
    uint32_t process = 0;
    std::string className;  // UTF-8, as are all texts here
    long long id = 0;       // the control id
    int left = 0, top = 0, right = 0, bottom = 0;  // screen pixels
    bool visible = false;   // shown, and every ancestor shown
    bool enabled = false;
    std::string text;
    // "window", or what a drawn item is: "button", "label", "check box",
    // "radio button", "link", "image" (handle 0, the window that draws it as
    // parent).
    std::string kind = "window";

    int CentreX() const { return left + (right - left) / 2; }
    int CentreY() const { return top + (bottom - top) / 2; }
};

// Parses one snapshot (the whole text, from its first line to "end"; the
// stand-in's "window-snapshot 2" or the lister's "window-snapshot 1", whose
// lines are windows only). False with the reason in `error` for a text that
// is not one, cut short included.
bool ParseWindowSnapshot(const std::string& text, std::vector<InspectedWindow>& windows, std::string& error);

// What a window or drawn item must be to be found; an empty field matches
// anything. Made in place: WindowQuery().Text("Next").Kind("button").Enabled().
struct WindowQuery {
    std::optional<std::string> text;
    std::optional<std::string> kind;
    std::optional<std::string> className;  // compared without case, as Windows does
    std::optional<long long> id;
    // The top-level window whose descendants to search (0: all).
    uint64_t within = 0;
    // Shown (with every ancestor) and with an area on the screen; HiddenToo
    // drops both.
    bool visibleOnly = true;
    bool enabledOnly = false;

    WindowQuery& Text(std::string value) { text = std::move(value); return *this; }
    WindowQuery& Kind(std::string value) { kind = std::move(value); return *this; }
    WindowQuery& Class(std::string value) { className = std::move(value); return *this; }
    WindowQuery& Id(long long value) { id = value; return *this; }
    WindowQuery& Within(uint64_t topLevel) { within = topLevel; return *this; }
    WindowQuery& HiddenToo() { visibleOnly = false; return *this; }
    WindowQuery& Enabled() { enabledOnly = true; return *this; }
};

// The first window (in the snapshot's order: top-level windows top first,
// each followed by its descendants) that matches.
std::optional<InspectedWindow> FindWindow(const std::vector<InspectedWindow>& windows, const WindowQuery& query);

// Where the windows come from: each call takes a fresh snapshot.
using WindowSource = std::function<bool(std::vector<InspectedWindow>& windows, std::string& error)>;

// The stand-in's files in `folder` (every process that published there).
WindowSource SnapshotFolder(const std::string& folder);
// This process's own windows and what they draw (the stand-in's snapshot,
// taken in process). Drawn items show once their windows painted after the
// source was made: `between` (a message pump of the windows' thread, when
// that is the caller's) runs before each snapshot.
WindowSource ThisProcessWindows(std::function<void()> between = {});
// A program that prints one snapshot on its standard output (the Windows
// lister under Wine): `command` with `environment` added, each run ended
// after `limit`.
WindowSource SnapshotCommand(std::vector<std::string> command,
                             std::vector<std::pair<std::string, std::string>> environment,
                             std::chrono::milliseconds limit = std::chrono::seconds(30));

// Takes snapshots until a window matches `query`, at most `limit` long, one
// every `poll`. Empty after the limit; `error` then says what the last
// snapshot held (or why none could be taken), for the test's failure message.
std::optional<InspectedWindow> WaitForWindow(const WindowSource& source, const WindowQuery& query,
                                             std::chrono::milliseconds limit, std::string& error,
                                             std::chrono::milliseconds poll = std::chrono::milliseconds(50));

// A program started as a separate process in a process group of its own,
// its group killed when the object goes. Standard output and error are the
// test's own.
class StartedProgram {
public:
    StartedProgram(const std::vector<std::string>& command,
                   const std::vector<std::pair<std::string, std::string>>& environment);
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    int Pid() const { return pid_; }
    // Waits up to `limit` for the program to end; its exit status, or -1
    // when it was ended by a signal; empty when it still runs.
    std::optional<int> WaitExit(std::chrono::milliseconds limit);

private:
    int pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

// Runs a program to its end (at most `limit`, then its group is killed) and
// gives its standard output; false with the reason in `error` when it could
// not start, ran too long or did not exit with 0.
bool RunProgram(const std::vector<std::string>& command,
                const std::vector<std::pair<std::string, std::string>>& environment, std::chrono::milliseconds limit,
                std::string& output, std::string& error);

}  // namespace testsupport
