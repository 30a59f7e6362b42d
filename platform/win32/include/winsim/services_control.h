// Stand-in only: the machine's services as tests build and inspect them, and
// the scripted behaviour of each service. Module code never includes this.
//
// A service's state moves on only when it is looked at: every status query
// (QueryServiceStatusEx) of a pending service uses up one of its pending
// polls, so a test chooses how many polls a start or stop takes without any
// clock.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "winsim/types.h"

namespace winsim {

// How a service behaves when the manager starts or stops it.
struct ServiceScript {
    DWORD startPolls = 0;  // status queries that show START_PENDING (0: running at once)
    DWORD stopPolls = 0;   // status queries that show STOP_PENDING (0: stopped at once)
    DWORD waitHint = 2000;  // dwWaitHint while pending (milliseconds)
    // The check point stays where it is while pending (a hung service).
    bool stallCheckPoint = false;
    // When non-zero the start ends in STOPPED with this dwWin32ExitCode
    // instead of RUNNING.
    DWORD startFailsWith = 0;
    // Without SERVICE_ACCEPT_STOP in dwControlsAccepted: the stop control is
    // refused with ERROR_INVALID_SERVICE_CONTROL.
    bool refusesStop = false;
};

struct ServiceRecord {
    std::wstring name;
    std::wstring displayName;
    DWORD serviceType = 0x10;  // SERVICE_WIN32_OWN_PROCESS
    DWORD startType = 3;       // SERVICE_DEMAND_START
    DWORD errorControl = 1;    // SERVICE_ERROR_NORMAL
    std::wstring binaryPath;
    std::wstring loadOrderGroup;
    std::vector<std::wstring> dependencies;  // groups carry a leading '+'
    std::wstring account;                    // empty: LocalSystem
    std::wstring description;
    // Failure actions.
    DWORD resetPeriod = 0;
    std::wstring rebootMessage;
    std::wstring failureCommand;
    std::vector<std::pair<DWORD, DWORD>> failureActions;  // (SC_ACTION_TYPE, delay ms)
    bool failureActionsOnNonCrashFailures = false;
    bool delayedAutoStart = false;
    DWORD launchProtected = 0;
    bool markedForDelete = false;
    // State.
    DWORD currentState = 1;  // SERVICE_STOPPED
    DWORD checkPoint = 0;
    DWORD win32ExitCode = 0;
    DWORD processId = 0;
    DWORD pollsLeft = 0;  // of the current pending state
    ServiceScript script;
};

// Replaces or adds the service (matched by name without case).
void PutService(const ServiceRecord& service);
// The service as the machine holds it now; none when it does not exist
// (also after a deletion has completed).
std::optional<ServiceRecord> GetService(const std::wstring& name);
// Removes every service and filter record of the machine.
void ClearServices();

// The filters loaded through FilterLoad, in load order.
std::vector<std::wstring> LoadedFilters();

// Every stop control that the manager accepted, in order (service names).
std::vector<std::wstring> StopControlLog();

}  // namespace winsim
