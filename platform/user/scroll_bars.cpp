// Scroll bar information kept per window and bar. The stand-in draws no
// standard scroll bars: the controls that scroll set the information, and
// their parents read it.
#include "user/scroll_bars.h"

#include "winsim/controls.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

namespace {

// `set` is needed because the map creates both bars of a window at once: storing one must not make
// the other look as if it had been given values.
struct Bar {
    bool set = false;
    SCROLLINFO info{sizeof(SCROLLINFO), 0, 0, 0, 0, 0, 0};
};

// Guards everything reached through Bars().
std::mutex g_lock;
// The map is allocated once and not freed, so it can still be used while other static objects are
// being destroyed at exit.
std::map<HWND, std::array<Bar, 2>>& Bars()
{
    static auto* bars = new std::map<HWND, std::array<Bar, 2>>;
    return *bars;
}

// SB_HORZ is 0 and SB_VERT is 1, and they index the array directly, so other values must be
// refused first.
bool ValidBar(int bar)
{
    return bar == SB_HORZ || bar == SB_VERT;
}

bool HasBarStyle(HWND window, int bar)
{
    const LONG style = ::GetWindowLongW(window, GWL_STYLE);
    return (style & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL)) != 0;
}

// The last position leaves a full page in view: range 0 to 99 with page 10 gives 90. A page of 0
// counts as 1, and a page larger than the range pins the position to nMin. The sums use long long
// so that extreme ranges don't overflow.
int ClampPosition(const SCROLLINFO& info, int position)
{
    const long long page = std::max<long long>(info.nPage, 1);
    const long long highest = std::max<long long>(info.nMin, static_cast<long long>(info.nMax) - page + 1);
    return static_cast<int>(std::clamp<long long>(position, info.nMin, highest));
}

}  // namespace

void winsim::user::ForgetScrollInfo(HWND window)
{
    std::lock_guard guard(g_lock);
    Bars().erase(window);
}

BOOL WINAPI GetScrollInfo(HWND window, int bar, LPSCROLLINFO info)
{
    if (!::IsWindow(window)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (info == nullptr || !ValidBar(bar) || (info->cbSize != sizeof(SCROLLINFO))) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // What a bar reports when its window has the style but nothing was stored: range 0 to 100,
    // page and position 0.
    SCROLLINFO kept{sizeof(SCROLLINFO), 0, 0, 100, 0, 0, 0};
    {
        std::lock_guard guard(g_lock);
        auto found = Bars().find(window);
        if (found != Bars().end() && found->second[bar].set)
            kept = found->second[bar].info;
        else if (!HasBarStyle(window, bar)) {
            ::SetLastError(ERROR_NO_SCROLLBAR);
            return FALSE;
        }
    }
    if ((info->fMask & SIF_RANGE) != 0) {
        info->nMin = kept.nMin;
        info->nMax = kept.nMax;
    }
    if ((info->fMask & SIF_PAGE) != 0)
        info->nPage = kept.nPage;
    if ((info->fMask & SIF_POS) != 0)
        info->nPos = kept.nPos;
    // No separate drag position is kept, so the tracking position is the current one.
    if ((info->fMask & SIF_TRACKPOS) != 0)
        info->nTrackPos = kept.nPos;
    return TRUE;
}

// Fields outside fMask keep their stored values, and the redraw flag is ignored. The range is
// stored first because the limit on the page depends on it.
int WINAPI SetScrollInfo(HWND window, int bar, LPCSCROLLINFO info, BOOL)
{
    if (!::IsWindow(window) || info == nullptr || !ValidBar(bar) || info->cbSize != sizeof(SCROLLINFO)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard guard(g_lock);
    Bar& kept = Bars()[window][bar];
    kept.set = true;
    if ((info->fMask & SIF_RANGE) != 0) {
        kept.info.nMin = info->nMin;
        kept.info.nMax = std::max(info->nMin, info->nMax);
    }
    if ((info->fMask & SIF_PAGE) != 0)
        kept.info.nPage = std::min<UINT>(info->nPage, static_cast<UINT>(kept.info.nMax - kept.info.nMin + 1));
    if ((info->fMask & SIF_POS) != 0)
        kept.info.nPos = info->nPos;
    // Done even without SIF_POS, since a new range or page can strand the old position: 90 becomes
    // 40 when the range shrinks to 0 to 49 with page 10.
    kept.info.nPos = ClampPosition(kept.info, kept.info.nPos);
    return kept.info.nPos;
}

// Returns 0 on failure as well, which looks the same as a real position of 0.
int WINAPI GetScrollPos(HWND window, int bar)
{
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
    return ::GetScrollInfo(window, bar, &info) ? info.nPos : 0;
}
