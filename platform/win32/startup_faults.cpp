/*
 * Keeps each start-up fault switch as one file in the machine root: setting a fault writes its
 * value there, clearing it removes the file, and reading it succeeds only while that file can be
 * opened. No state is held in memory here, so the name chosen for a fault is all that links the
 * three calls.
 */
#include "winsim/startup_control.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "winsim/machine.h"

namespace {

const char* FileName(winsim::StartupFault fault)
{
    switch (fault) {
    case winsim::StartupFault::GdiplusStatus:
        return "fault-gdiplus-startup";
    case winsim::StartupFault::WinsockGrantedVersion:
        return "fault-wsa-version";
    case winsim::StartupFault::OleInitializeResult:
        return "fault-ole-initialize";
    case winsim::StartupFault::CommonControlsFail:
        return "fault-init-common-controls";
    case winsim::StartupFault::RichEditMissing:
        return "fault-riched20-missing";
    case winsim::StartupFault::NoShutdownBlockReason:
        return "fault-no-shutdown-block-reason";
    }
    // Reached only by a value outside the cases above; all such values would share this one file.
    return "fault-unknown";
}

}  // namespace

void winsim::SetStartupFault(StartupFault fault, const std::string& value)
{
    ReplaceMachineFile(FileName(fault), value);
}

void winsim::ClearStartupFault(StartupFault fault)
{
    ::unlink(MachinePath(FileName(fault)).c_str());
}

// An empty file still answers true, with an empty value; on false the caller's value is left as it
// was.
bool winsim::GetStartupFault(StartupFault fault, std::string& value)
{
    std::ifstream file(MachinePath(FileName(fault)), std::ios::binary);
    if (!file)
        return false;
    value.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}
