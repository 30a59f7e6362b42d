/*
 * Turns design pixels, meant for 96 DPI, into screen pixels, with one DPI per axis that the
 * constructor reads on first use.
 */
#include "widgets/dpi_scaler.h"

#include <windows.h>

#include <cstdint>

namespace WTLUtils {

namespace {

// MulDiv's rounding in 64 bits: to the nearest, halves away from zero.
int ScaleRounded(int value, int dpi)
{
    const int64_t product = static_cast<int64_t>(value) * dpi;
    const int64_t half = 96 / 2;
    // At 144 DPI, 7 gives 1008, and (1008 + 48) / 96 is 11; a negative product is negated first
    // because integer division cuts towards zero.
    return static_cast<int>(product >= 0 ? (product + half) / 96 : -((-product + half) / 96));
}

}  // namespace

DpiScaler& DpiScaler::Instance()
{
    static DpiScaler scaler;
    return scaler;
}

DpiScaler::DpiScaler()
{
    // Awareness has to be declared before the DPI is read below, or Windows may answer 96 whatever
    // the screen has.
    if (HMODULE user32 = ::LoadLibraryW(L"user32.dll")) {
        using SetAware = BOOL(WINAPI*)();
        const auto setAware =
            reinterpret_cast<SetAware>(reinterpret_cast<void (*)()>(::GetProcAddress(user32, "SetProcessDPIAware")));
        if (setAware != nullptr)
            setAware();
    }
    if (HDC screen = ::GetDC(nullptr)) {
        dpiX_ = ::GetDeviceCaps(screen, LOGPIXELSX);
        dpiY_ = ::GetDeviceCaps(screen, LOGPIXELSY);
        ::ReleaseDC(nullptr, screen);
    }
}

int DpiScaler::ScaleX(int value) const
{
    return ScaleRounded(value, dpiX_);
}

int DpiScaler::ScaleY(int value) const
{
    return ScaleRounded(value, dpiY_);
}

}  // namespace WTLUtils
