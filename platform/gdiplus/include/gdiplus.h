// GDI+: start-up and shutdown of the library, and the font family that a
// program may hold for the whole run. Drawing comes when a module needs it.
#pragma once

#include <string>

#include "winsim/types.h"

namespace Gdiplus {

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    GdiplusNotInitialized = 18,
    UnsupportedGdiplusVersion = 17,
};

enum DebugEventLevel { DebugEventLevelFatal, DebugEventLevelWarning };
typedef void(WINAPI* DebugEventProc)(DebugEventLevel level, char* message);

struct GdiplusStartupInput {
    UINT GdiplusVersion;
    DebugEventProc DebugEventCallback;
    BOOL SuppressBackgroundThread;
    BOOL SuppressExternalCodecs;

    GdiplusStartupInput(DebugEventProc callback = nullptr, BOOL suppressBackgroundThread = FALSE,
                        BOOL suppressExternalCodecs = FALSE)
        : GdiplusVersion(1),
          DebugEventCallback(callback),
          SuppressBackgroundThread(suppressBackgroundThread),
          SuppressExternalCodecs(suppressExternalCodecs)
    {
    }
};

typedef Status(WINAPI* NotificationHookProc)(ULONG_PTR* token);
typedef void(WINAPI* NotificationUnhookProc)(ULONG_PTR token);
struct GdiplusStartupOutput {
    NotificationHookProc NotificationHook;
    NotificationUnhookProc NotificationUnhook;
};

// Version 1 only (UnsupportedGdiplusVersion otherwise); a suppressed
// background thread needs an output record (InvalidParameter otherwise).
// Each successful start gives a token that GdiplusShutdown ends.
Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);

class FontCollection;

// A font family by name; GetLastStatus tells whether it was found (the
// stand-in knows every family while GDI+ runs).
class FontFamily {
public:
    FontFamily(const WCHAR* name, const FontCollection* collection = nullptr);
    Status GetLastStatus() const { return status_; }

private:
    std::wstring name_;
    Status status_;
};

}  // namespace Gdiplus

namespace winsim {
// Stand-in only: how many GDI+ starts have not been shut down yet.
int GdiplusActiveStarts();
}  // namespace winsim
