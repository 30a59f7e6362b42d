// Stand-in only: the machine profile of the display. Module code never
// includes this.
#pragma once

namespace winsim {

struct MachineDisplay {
    int logPixelsX = 96;
    int logPixelsY = 96;
    int width = 1920;   // pixels of the primary screen
    int height = 1080;
};

// Writes the display into the machine root (replacing the earlier one). A
// process reads it once, at its first question, so a change reaches only
// processes started afterwards.
void WriteMachineDisplay(const MachineDisplay& display);
// The machine's display as written, or the defaults. Throws
// std::runtime_error for a damaged profile file.
MachineDisplay ReadMachineDisplay();

}  // namespace winsim
