// Stand-in only: the WMI facts of the simulated machine and test controls of
// the COM calls. Module code never includes this.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "winsim/types.h"

namespace winsim {

// A property value of a WMI instance.
struct WmiValue {
    enum class Kind { String, Null, Uint32, Boolean };
    Kind kind = Kind::Null;
    std::wstring text;   // String
    DWORD number = 0;    // Uint32; Boolean: 0 or 1

    static WmiValue String(std::wstring value) { return {Kind::String, std::move(value), 0}; }
    static WmiValue Null() { return {}; }
    static WmiValue Uint32(DWORD value) { return {Kind::Uint32, {}, value}; }
    static WmiValue Boolean(bool value) { return {Kind::Boolean, {}, value ? 1u : 0u}; }
};

struct WmiInstance {
    std::wstring className;
    std::vector<std::pair<std::wstring, WmiValue>> properties;
};

// Classes that exist on every machine, even without instances:
// Win32_ServerFeature, Win32_ComputerSystemProduct, Win32_QuickFixEngineering,
// Win32_OptionalFeature. Other classes exist when an instance names them.
// Replaces the machine's instances (a file in the machine root shared by
// every process of the machine).
void WriteWmiInstances(const std::vector<WmiInstance>& instances);
// The machine's instances; none when nothing was written. Throws
// std::runtime_error for a damaged file.
std::vector<WmiInstance> ReadWmiInstances();

// The next call of the named COM or WMI method in this process ("ExecQuery",
// "CreateInstanceEnum", "Next", "Get", "ConnectServer", "CoSetProxyBlanket",
// "CoCreateInstance", "CoInitializeSecurity") fails with `result` (one shot).
void FailNextComCall(const std::string& method, HRESULT result);
// Forgets armed failures and the process-wide COM security, as in a new
// process. Threads keep their COM initialisation.
void ResetComControls();

// Live COM objects of this process (to check that callers release them).
long LiveComObjects();
// Whether this thread has initialised COM (other stand-in components check it).
bool ComInitializedOnThread();
// Counts an object of another stand-in component in LiveComObjects (+1 made, -1 gone).
void AdjustLiveComObjects(long delta);

}  // namespace winsim
