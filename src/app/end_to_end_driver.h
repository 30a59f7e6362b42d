// Operating the program as built from outside, as a user does: the
// demonstration's machine with the loopback download server handing out the
// build's release, the program started on the X display with its windows
// published for the stand-in's read-only inspection, widgets waited for
// through that inspection and pressed with real X input. Shared by the
// end-to-end tests and the benchmark of the graphical installation, so both
// drive the program alike; under Wine the window lister stands for that
// inspection. Linux only.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "demo_test_util.h"
#include "testsupport/window_inspection.h"
#include "testsupport/x_input.h"

namespace end_to_end {

// The first regular file called `name` under `root`; empty when none.
inline std::string FindFile(const std::string& root, const std::string& name)
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file() && it->path().filename() == name)
            return it->path().string();
    return {};
}

// The program's windows as it publishes them in a folder, and the X input
// that operates them.
class ProgramDriver {
public:
    ProgramDriver(testsupport::XInput& input, std::string snapshots)
        : input_(input), snapshots_(std::move(snapshots)), source_(testsupport::SnapshotFolder(snapshots_))
    {
    }

    // The windows as `source` lists them (the window lister under Wine);
    // Start is then not for use: the caller starts the program.
    ProgramDriver(testsupport::XInput& input, testsupport::WindowSource source)
        : input_(input), source_(std::move(source))
    {
    }

    const testsupport::WindowSource& Source() const { return source_; }

    // `program` started as a user starts it, with `arguments`, on the
    // display (the stand-in's X11 back end), publishing its windows.
    std::unique_ptr<testsupport::StartedProgram> Start(const std::string& program,
                                                       std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), program);
        return std::make_unique<testsupport::StartedProgram>(
            arguments, std::vector<std::pair<std::string, std::string>>{{"WINSIM_DISPLAY_BACKEND", "x11"},
                                                                        {"WINSIM_WINDOW_SNAPSHOTS", snapshots_}});
    }

    // The first visible widget or window that matches, looked for every
    // `poll`; empty after `limit`, with `error` saying what was shown.
    std::optional<testsupport::InspectedWindow> Wait(const testsupport::WindowQuery& query,
                                                     std::chrono::milliseconds limit, std::string& error,
                                                     std::chrono::milliseconds poll = std::chrono::milliseconds(50)) const
    {
        return testsupport::WaitForWindow(source_, query, limit, error, poll);
    }

    // Waits for an enabled widget with that text and kind (any kind when
    // empty) and clicks its centre; the pointer goes away again, so that
    // what follows is not shown with a hovered widget.
    std::optional<testsupport::InspectedWindow> Press(const std::string& text, const std::string& kind,
                                                      std::chrono::milliseconds limit, std::string& error,
                                                      std::chrono::milliseconds poll = std::chrono::milliseconds(50)) const
    {
        testsupport::WindowQuery query = testsupport::WindowQuery().Text(text).Enabled();
        if (!kind.empty())
            query.Kind(kind);
        auto widget = Wait(query, limit, error, poll);
        if (widget && widget->right > widget->left) {
            input_.Click(widget->CentreX(), widget->CentreY());
            input_.MoveTo(0, 0);
        }
        return widget;
    }

    // Presses `keys` together with the pointer over `widget`, whose window
    // then receives them (the display has no window manager); false with
    // `error` when they could not be pressed.
    bool PressKeys(const testsupport::InspectedWindow& widget, std::initializer_list<unsigned long> keys,
                   std::string& error) const
    {
        if (widget.right <= widget.left) {
            error = "no widget to press the keys at";
            return false;
        }
        input_.MoveTo(widget.CentreX(), widget.CentreY());
        const bool pressed = input_.Keys(keys);
        input_.MoveTo(0, 0);
        if (!pressed)
            error = input_.Error();
        return pressed;
    }

    // The top-level window that holds `widget`; empty with `error` when
    // there is none now.
    std::optional<testsupport::InspectedWindow> TopLevelOf(const testsupport::InspectedWindow& widget,
                                                           std::string& error) const
    {
        std::vector<testsupport::InspectedWindow> windows;
        if (source_(windows, error)) {
            for (const auto& window : windows)
                if (window.handle == widget.topLevel)
                    return window;
            error = "no top-level window for " + widget.text;
        }
        return std::nullopt;
    }

private:
    testsupport::XInput& input_;
    std::string snapshots_;
    testsupport::WindowSource source_;
};

}  // namespace end_to_end
