// Design pixels into device pixels. Every metric of the interface is drawn
// up at 96 DPI; the screen's DPI is read once, the first time the scaler is
// used, which is while the program's static data is built (the style
// constants are scaled then), so the metrics stay fixed for the life of
// the process and the process is declared DPI aware before its first
// window exists.
#pragma once

namespace WTLUtils {

class DpiScaler {
public:
    // The process-wide scaler, made on the first call and destroyed at exit.
    // Not locked: the first call must not race another thread's.
    static DpiScaler& Instance();

    // value * DPI / 96, rounded to the nearest integer, halves away from
    // zero (as MulDiv rounds).
    int ScaleX(int value) const;
    int ScaleY(int value) const;

    DpiScaler(const DpiScaler&) = delete;
    DpiScaler& operator=(const DpiScaler&) = delete;

private:
    // Declares the process DPI aware when user32 offers SetProcessDPIAware
    // (looked up by name: older systems lack it), then reads LOGPIXELSX/Y of
    // the screen; both stay 96 when the screen's DC cannot be had.
    DpiScaler();

    int dpiX_ = 96;
    int dpiY_ = 96;
};

}  // namespace WTLUtils
