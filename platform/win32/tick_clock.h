// The stand-in's tick clock as other stand-in calls see it.
#pragma once

#include <windows.h>

namespace winsim {

// When a test drives the tick count by hand (UseManualTicks), a sleep is a
// step of that clock: it moves the count on by `milliseconds` and returns
// true, taking no real time. False, with nothing changed, on the real clock.
bool SleepOnManualTicks(DWORD milliseconds);

// True while a test drives the tick count by hand.
bool TicksAreManual();

}  // namespace winsim
