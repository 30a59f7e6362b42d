// The simulated machine: a folder (the machine root) that holds the state
// Windows would keep (registry hives, drives, services, users, ...).
// Stand-in only: module code never includes this; tests reach it through
// testsupport.
#pragma once

#include <string>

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

}  // namespace winsim
