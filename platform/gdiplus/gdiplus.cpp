/*
 * Hands out a token for each successful start and keeps the live ones in a set, so GDI+ counts as
 * running until the last of them is shut down. Startup checks its arguments first, then lets a
 * configured fault decide the status, and only then issues a token. One mutex guards the set and
 * the counter.
 */
#include "gdiplus.h"

#include "gdiplus_objects.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "winsim/startup_control.h"

namespace {

std::mutex g_lock;
std::set<ULONG_PTR> g_tokens;
ULONG_PTR g_nextToken = 1;

}  // namespace

Gdiplus::Status WINAPI Gdiplus::GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                                               GdiplusStartupOutput* output)
{
    if (token == nullptr || input == nullptr)
        return InvalidParameter;
    if (input->GdiplusVersion != 1)
        return UnsupportedGdiplusVersion;
    if (input->SuppressBackgroundThread && output == nullptr)
        return InvalidParameter;
    std::string fault;
    if (winsim::GetStartupFault(winsim::StartupFault::GdiplusStatus, fault)) {
        const int status = std::atoi(fault.c_str());
        // Text that is not a number reads as 0, which is Ok, so startup goes on.
        if (status != Ok)
            return static_cast<Status>(status);
    }
    std::lock_guard lock(g_lock);
    *token = g_nextToken++;
    g_tokens.insert(*token);
    if (output != nullptr) {
        output->NotificationHook = nullptr;
        output->NotificationUnhook = nullptr;
    }
    return Ok;
}

void WINAPI Gdiplus::GdiplusShutdown(ULONG_PTR token)
{
    std::lock_guard lock(g_lock);
    // Erasing an unknown token changes nothing, so a repeated shutdown leaves other starts alone.
    g_tokens.erase(token);
}

bool winsim::GdiplusRunning()
{
    std::lock_guard lock(g_lock);
    return !g_tokens.empty();
}

int winsim::GdiplusActiveStarts()
{
    std::lock_guard lock(g_lock);
    return static_cast<int>(g_tokens.size());
}
