// Tick counts: milliseconds since the machine started (CLOCK_BOOTTIME, which
// like Windows' count goes on while the machine sleeps), or a manual clock
// that tests move.
#include <time.h>

#include <atomic>

#include <windows.h>

#include "win32/tick_clock.h"
#include "winsim/thread_control.h"

namespace {

std::atomic<bool> g_manual{false};
std::atomic<ULONGLONG> g_manualNow{0};

ULONGLONG MachineTicks()
{
    timespec now = {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

}  // namespace

ULONGLONG WINAPI GetTickCount64()
{
    return g_manual.load() ? g_manualNow.load() : MachineTicks();
}

DWORD WINAPI GetTickCount()
{
    return static_cast<DWORD>(GetTickCount64());
}

void winsim::UseManualTicks(ULONGLONG now)
{
    g_manualNow.store(now);
    g_manual.store(true);
}

void winsim::AdvanceTicks(ULONGLONG milliseconds)
{
    g_manualNow.fetch_add(milliseconds);
}

void winsim::UseRealTicks()
{
    g_manual.store(false);
}

bool winsim::SleepOnManualTicks(DWORD milliseconds)
{
    if (!g_manual.load())
        return false;
    g_manualNow.fetch_add(milliseconds);
    return true;
}

bool winsim::TicksAreManual()
{
    return g_manual.load();
}
