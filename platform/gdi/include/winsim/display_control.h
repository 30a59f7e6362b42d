// Stand-in only: the machine profile of the display. Module code never
// includes this.
#pragma once

namespace winsim {

// The screen of the headless back end, and of the X11 back end when it has
// no display to ask.
inline constexpr int kHeadlessScreenWidth = 1920;
inline constexpr int kHeadlessScreenHeight = 1080;

struct MachineDisplay {
    int logPixelsX = 96;
    int logPixelsY = 96;
    // Pixels of the primary screen when the machine fixes them (0: not
    // fixed). A fixed size wins everywhere; otherwise the screen is the X
    // display's under the X11 back end and kHeadlessScreen* headless.
    int width = 0;
    int height = 0;
};

// Writes the display into the machine root (replacing the earlier one). A
// process reads it once, at its first question, so a change reaches only
// processes started afterwards.
void WriteMachineDisplay(const MachineDisplay& display);
// The machine's display as written, or the defaults. Throws
// std::runtime_error for a damaged profile file.
MachineDisplay ReadMachineDisplay();

}  // namespace winsim
