// Stand-in only: fault switches of a program's start-up. Each is a file of
// the machine root ("fault-<name>") holding its value, so that a program the
// test starts as a child process of the machine meets the fault too. Module
// code never includes this.
#pragma once

#include <string>

namespace winsim {

enum class StartupFault {
    GdiplusStatus,          // GdiplusStartup answers this status (decimal)
    WinsockGrantedVersion,  // WSAStartup succeeds but grants this version word (decimal)
    OleInitializeResult,    // OleInitialize answers this HRESULT (decimal, may be negative)
    CommonControlsFail,     // InitCommonControlsEx answers FALSE
    RichEditMissing,        // "riched20.dll" cannot be loaded (ERROR_MOD_NOT_FOUND)
    NoShutdownBlockReason,  // user32 lacks ShutdownBlockReasonCreate and ...Destroy
};

// Sets the switch with its value ("" for the switches that take none).
void SetStartupFault(StartupFault fault, const std::string& value = "");
void ClearStartupFault(StartupFault fault);
// True and the value when the switch is set.
bool GetStartupFault(StartupFault fault, std::string& value);

}  // namespace winsim
