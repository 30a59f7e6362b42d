/*
 * Finds windows and drawn items in textual snapshots and runs the programs that tests operate from
 * outside. A WindowSource yields the current list, read from a folder, this process or a command's
 * output, and each of them goes through ParseWindowSnapshot. WaitForWindow calls a source
 * repeatedly and lets FindWindow pick the first match, keeping the last list or failure for its
 * error text. StartedProgram and RunProgram both prepare a Launch before fork and put the child in
 * its own process group, so that KillGroup can end it along with what it started.
 */
#include "testsupport/window_inspection.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// The stand-in's own field escaping, which its snapshot files use.
#include "win32/text.h"
#include "winsim/drawn_items.h"

namespace {

// The lister's form (windows only) and the stand-in's (a kind on each line).
constexpr char kWindowsHeader[] = "window-snapshot 1";
constexpr char kHeader[] = "window-snapshot 2";
// The fields in order are handle, top-level window, parent, process, class name, id, left, top,
// right, bottom, visible, enabled and text. The second form adds the kind as a fourteenth.
constexpr size_t kWindowFields = 13;

// Accepts a field only if the number reaches its end and fits: "12x" stops at the x, and a value
// out of range sets errno, which is why errno is cleared first.
bool Number(const std::string& field, int base, long long& value)
{
    if (field.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(field.c_str(), &end, base);
    return errno == 0 && *end == '\0';
}

bool Unsigned(const std::string& field, int base, uint64_t& value)
{
    // strtoull accepts a minus sign and wraps the value, so "-1" would become the largest handle
    // instead of an error.
    if (field.empty() || field[0] == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(field.c_str(), &end, base);
    return errno == 0 && *end == '\0';
}

bool Flag(const std::string& field, bool& value)
{
    if (field != "0" && field != "1")
        return false;
    value = field == "1";
    return true;
}

// May leave the window half filled when it returns false, so the caller must discard it.
bool ParseLine(const std::string& line, size_t fieldCount, testsupport::InspectedWindow& window)
{
    const std::vector<std::string> fields = winsim::SplitFields(line);
    if (fields.size() != fieldCount)
        return false;
    long long process = 0, left = 0, top = 0, right = 0, bottom = 0;
    const bool numbers = Unsigned(fields[0], 16, window.handle) && Unsigned(fields[1], 16, window.topLevel) &&
                         Unsigned(fields[2], 16, window.parent) && Number(fields[3], 10, process) &&
                         Number(fields[5], 10, window.id) && Number(fields[6], 10, left) &&
                         Number(fields[7], 10, top) && Number(fields[8], 10, right) && Number(fields[9], 10, bottom) &&
                         Flag(fields[10], window.visible) && Flag(fields[11], window.enabled);
    // The process number is read as 64 bits and checked here, so the cast to 32 bits below cannot
    // change it.
    if (!numbers || process < 0 || process > 0xFFFFFFFFLL)
        return false;
    window.process = static_cast<uint32_t>(process);
    window.left = static_cast<int>(left);
    window.top = static_cast<int>(top);
    window.right = static_cast<int>(right);
    window.bottom = static_cast<int>(bottom);
    // Unescaping comes after the split. A tab inside a title is written as an escape and must not
    // turn into a separator before the fields are counted.
    window.className = winsim::UnescapeField(fields[4]);
    window.text = winsim::UnescapeField(fields[12]);
    // Lines of the first form have no kind, so the field keeps the value InspectedWindow starts
    // with.
    if (fieldCount > kWindowFields) {
        window.kind = winsim::UnescapeField(fields[13]);
        if (window.kind.empty())
            return false;
    }
    return true;
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts are needed since tolower is undefined for negative char values.
bool SameNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Text for a failed wait. The kind is shown only when it is not "window", so a hidden edit control
// reads [Edit id 5 "abc" (0,0)-(80,20) hidden].
std::string Describe(const std::vector<testsupport::InspectedWindow>& windows)
{
    std::ostringstream out;
    out << windows.size() << " window(s)";
    for (const auto& window : windows)
        out << "\n  [" << (window.kind == "window" ? "" : window.kind + " ") << window.className << " id "
            << window.id << " \"" << window.text << "\" (" << window.left
            << "," << window.top << ")-(" << window.right << "," << window.bottom << ")"
            << (window.visible ? "" : " hidden") << (window.enabled ? "" : " disabled") << "]";
    return out.str();
}

// What a child runs, made before fork: after it, a process with threads may
// only call what is safe in a signal handler.
struct Launch {
    // Owns the characters that both pointer arrays refer to. It must not change once they are
    // filled, and a copied Launch would still point into the original.
    std::vector<std::string> strings;
    std::vector<char*> arguments;
    std::vector<char*> environment;

    Launch(const std::vector<std::string>& command,
           const std::vector<std::pair<std::string, std::string>>& extra)
    {
        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry = *variable;
            // "PATH=/bin" gives "PATH". Inherited entries that extra also names are left out, so
            // the child does not see both the old and the new value.
            const std::string name = entry.substr(0, entry.find('='));
            if (std::none_of(extra.begin(), extra.end(), [&](const auto& pair) { return pair.first == name; }))
                variables.push_back(entry);
        }
        for (const auto& [name, value] : extra)
            variables.push_back(name + "=" + value);
        // All strings are in place before any pointer is taken, because growing the vector moves
        // them and short strings hold their characters inside themselves.
        strings = command;
        strings.insert(strings.end(), variables.begin(), variables.end());
        for (size_t i = 0; i < command.size(); ++i)
            arguments.push_back(strings[i].data());
        // execvpe finds the end of both arrays by a null pointer.
        arguments.push_back(nullptr);
        for (size_t i = command.size(); i < strings.size(); ++i)
            environment.push_back(strings[i].data());
        environment.push_back(nullptr);
    }

    // The child's side of fork: its own process group, then the program.
    [[noreturn]] void Exec()
    {
        ::setpgid(0, 0);
        ::execvpe(arguments[0], arguments.data(), environment.data());
        // Reached only if execvpe failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be written twice. The parent sees status
        // 127.
        static const char failed[] = "cannot start the program\n";
        (void)!::write(STDERR_FILENO, failed, sizeof failed - 1);
        ::_exit(127);
    }
};

// A negative number addresses the whole group. The second call reaches the child even if the group
// does not exist.
void KillGroup(int pid)
{
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

}  // namespace

// Returns true only after an "end" line, and ignores what follows it. On failure windows is empty
// and error says why.
bool testsupport::ParseWindowSnapshot(const std::string& text, std::vector<InspectedWindow>& windows,
                                      std::string& error)
{
    windows.clear();
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || (line != kHeader && line != kWindowsHeader)) {
        error = "not a window snapshot (no \"" + std::string(kHeader) + "\" or \"" + kWindowsHeader +
                "\" line first)";
        return false;
    }
    const size_t fieldCount = line == kHeader ? kWindowFields + 1 : kWindowFields;
    int number = 1;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "end")
            return true;
        InspectedWindow window;
        if (!ParseLine(line, fieldCount, window)) {
            error = "window snapshot line " + std::to_string(number) + " is not a window: " + line;
            windows.clear();
            return false;
        }
        windows.push_back(std::move(window));
    }
    // Without this check, a snapshot caught half written would pass for a complete list with fewer
    // windows.
    error = "the window snapshot is cut short (no \"end\" line)";
    windows.clear();
    return false;
}

// Returns the first match in snapshot order, so later duplicates are not noticed. Unset fields of
// the query match everything.
std::optional<testsupport::InspectedWindow> testsupport::FindWindow(const std::vector<InspectedWindow>& windows,
                                                                    const WindowQuery& query)
{
    for (const auto& window : windows) {
        if ((query.visibleOnly && !window.visible) || (query.enabledOnly && !window.enabled))
            continue;
        // A shown window or drawn item without an area is nothing a user can
        // see or press: a page lists its widgets at their final size only
        // after its layout, and one found before then has no centre to click.
        if (query.visibleOnly && (window.right <= window.left || window.bottom <= window.top))
            continue;
        // within selects what lies inside a top-level window, not that window itself. Drawn items
        // listed with handle 0 still qualify through their topLevel.
        if (query.within != 0 && (window.topLevel != query.within || window.handle == query.within))
            continue;
        if ((query.text && window.text != *query.text) || (query.id && window.id != *query.id) ||
            (query.kind && window.kind != *query.kind) ||
            (query.className && !SameNoCase(window.className, *query.className)))
            continue;
        return window;
    }
    return std::nullopt;
}

// The folder is listed and read anew on each call of the returned source, so polling sees files
// that were added or replaced.
testsupport::WindowSource testsupport::SnapshotFolder(const std::string& folder)
{
    return [folder](std::vector<InspectedWindow>& windows, std::string& error) {
        windows.clear();
        DIR* directory = ::opendir(folder.c_str());
        if (directory == nullptr) {
            error = "no window snapshots in " + folder + ": " + std::strerror(errno);
            return false;
        }
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (name.rfind("windows-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
                names.push_back(name);
        }
        ::closedir(directory);
        // readdir promises no order. Sorting makes the first match repeatable; it goes by text, so
        // windows-10.txt comes before windows-9.txt.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            std::ifstream file(folder + "/" + name, std::ios::binary);
            std::stringstream content;
            content << file.rdbuf();
            std::vector<InspectedWindow> some;
            // A file that went away between the listing and the reading is no error.
            if (!file && content.str().empty())
                continue;
            // One malformed file fails the whole call, and WaitForWindow then tries again instead
            // of searching the windows gathered so far.
            if (!ParseWindowSnapshot(content.str(), some, error)) {
                error = name + ": " + error;
                return false;
            }
            windows.insert(windows.end(), some.begin(), some.end());
        }
        return true;
    };
}

testsupport::WindowSource testsupport::ThisProcessWindows(std::function<void()> between)
{
    // Starts keeping what the windows draw from now on.
    (void)winsim::WindowSnapshotText();
    // between runs before each snapshot on the caller's thread. This is where a process that
    // inspects itself can handle its messages, as WaitForWindow only sleeps between polls.
    return [between](std::vector<InspectedWindow>& windows, std::string& error) {
        if (between)
            between();
        return ParseWindowSnapshot(winsim::WindowSnapshotText(), windows, error);
    };
}

testsupport::WindowSource testsupport::SnapshotCommand(std::vector<std::string> command,
                                                       std::vector<std::pair<std::string, std::string>> environment,
                                                       std::chrono::milliseconds limit)
{
    // Each call runs the command again with the full limit. A WaitForWindow on this source can
    // therefore overrun its own limit by one run.
    return [command, environment, limit](std::vector<InspectedWindow>& windows, std::string& error) {
        std::string output;
        if (!RunProgram(command, environment, limit, output, error))
            return false;
        return ParseWindowSnapshot(output, windows, error);
    };
}

// Takes at least one snapshot, even with a limit of 0, because the time is checked only after a
// search. The error is written only on failure.
std::optional<testsupport::InspectedWindow> testsupport::WaitForWindow(const WindowSource& source,
                                                                       const WindowQuery& query,
                                                                       std::chrono::milliseconds limit,
                                                                       std::string& error,
                                                                       std::chrono::milliseconds poll)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<InspectedWindow> windows;
    std::string why = "no snapshot taken";
    for (;;) {
        // A failing source does not end the wait: its message stays in why until a later snapshot
        // replaces it.
        if (source(windows, why)) {
            if (auto found = FindWindow(windows, query))
                return found;
            why = Describe(windows);
        }
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(poll);
    }
    error = "no such window after " + std::to_string(limit.count()) + " ms; last: " + why;
    return std::nullopt;
}

// With an empty command or a failed fork pid_ is never assigned; the destructor and WaitExit take
// 0 or less to mean that nothing was started.
testsupport::StartedProgram::StartedProgram(const std::vector<std::string>& command,
                                            const std::vector<std::pair<std::string, std::string>>& environment)
{
    if (command.empty())
        return;
    Launch launch(command, environment);
    const pid_t pid = ::fork();
    if (pid == 0)
        launch.Exec();
    // Parent and child both set the group, so it exists whichever of them runs first. After the
    // child's exec this call fails, but by then the child has done it.
    if (pid > 0) {
        ::setpgid(pid, pid);
        pid_ = pid;
    }
}

testsupport::StartedProgram::~StartedProgram()
{
    if (pid_ <= 0)
        return;
    if (reaped_)
        return;  // its number may belong to another process by now
    // The whole group: a program may have started others.
    KillGroup(pid_);
    ::waitpid(pid_, nullptr, 0);
}

// Gives the exit code, -1 if the program never started or was ended by a signal, and nothing if it
// is still running at the limit or waitpid fails.
std::optional<int> testsupport::StartedProgram::WaitExit(std::chrono::milliseconds limit)
{
    if (pid_ <= 0)
        return -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!reaped_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // waitpid reports an exit only once. Keeping the status lets later calls return the
            // same answer and stops the destructor from signalling a number that may be reused.
            reaped_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

// Succeeds only when the program exits with 0 within the limit. Only standard output is collected,
// and on failure output keeps what had been read.
bool testsupport::RunProgram(const std::vector<std::string>& command,
                             const std::vector<std::pair<std::string, std::string>>& environment,
                             std::chrono::milliseconds limit, std::string& output, std::string& error)
{
    output.clear();
    if (command.empty()) {
        error = "no program to run";
        return false;
    }
    int pipe[2];
    // Both ends close at exec, also in programs that other threads start meanwhile. The copy dup2
    // makes for standard output does not inherit the flag, so it stays open.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    Launch launch(command, environment);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe[1], STDOUT_FILENO);
        launch.Exec();
    }
    ::close(pipe[1]);
    if (pid < 0) {
        ::close(pipe[0]);
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    ::setpgid(pid, pid);
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool exited = false;
    // Read until the program has ended and its output is drained; a
    // process it left behind holding the pipe open does not keep us.
    for (;;) {
        // This process has closed its own write end by now; otherwise read could never report the
        // end of the output.
        pollfd ready{pipe[0], POLLIN, 0};
        bool drained = false;
        if (::poll(&ready, 1, 20) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
            if (got > 0)
                output.append(buffer, static_cast<size_t>(got));
            else
                drained = true;
        } else {
            // Nothing came for 20 ms. That counts as drained for this turn only, since the flag
            // starts false again in the next one.
            drained = true;
        }
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        // Both must hold in the same turn, so after the exit the loop goes on while reads bring
        // data: 10000 waiting bytes arrive as 4096, 4096 and 1808.
        if (exited && drained)
            break;
        if (std::chrono::steady_clock::now() >= end) {
            KillGroup(pid);
            // SIGKILL cannot be caught, so this blocking wait is short. It is skipped if the child
            // was already collected above.
            if (!exited)
                ::waitpid(pid, &status, 0);
            ::close(pipe[0]);
            error = command[0] + " ran longer than " + std::to_string(limit.count()) + " ms";
            return false;
        }
    }
    ::close(pipe[0]);
    // A program that could not be started shows up here as status 127, and one ended by a signal
    // as -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = command[0] + " failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                ")";
        return false;
    }
    return true;
}
