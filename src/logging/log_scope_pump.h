// The one background thread of all log-scope back ends of the process. It
// wakes every 100 milliseconds, or at once on WakePump, and lets every
// registered back end write its queued records; it exists only while at
// least one back end is registered.
//
// Registration, removal and every Service and Finish call happen under one
// process-wide mutex, so back ends are served one after another.
#pragma once

namespace Logging {

class LogScopeBackend;

// Appends the back end to the pump's list, starting the pump when there is
// none. False when the pump thread cannot start (the back end is then not
// registered).
bool RegisterLogScope(LogScopeBackend* backend);
// Ends the pump when its list is empty (the back end has already been taken
// off by the pump loop after its Finish).
void ReleasePump(LogScopeBackend* backend);
void WakePump();
// True while a pump thread exists (tests).
bool IsPumpRunning();

}  // namespace Logging
