// The simulated machine: a folder (the machine root) that holds the state
// Windows would keep (registry hives, drives, services, users, ...).
// Stand-in only: module code never includes this; tests reach it through
// testsupport.
#pragma once

#include <string>
#include <string_view>

namespace winsim {

// The machine root: WINSIM_ROOT when set, otherwise a fresh temporary folder
// made on first use (and removed at exit). Always an absolute Linux path
// without a trailing slash; the folder exists.
const std::string& MachineRoot();

// Points this process at another machine root (created when missing) and
// exports it as WINSIM_ROOT so that child processes share the machine.
void SetMachineRoot(const std::string& path);

// A Linux path inside the machine root ("debug-output.log" -> "<root>/debug-output.log").
std::string MachinePath(const std::string& relative);

// Replaces a file of the machine root with `content`: written beside it under
// a name of this process and renamed into place, so a reader (of any process)
// never sees half a file. False when it cannot be written.
bool ReplaceMachineFile(const std::string& relative, std::string_view content);

}  // namespace winsim
