// What the benchmarks that paint share: GDI+ started for the whole run and
// the display's DPI printed above the figures.
#pragma once

#include <windows.h>

#include <gdiplus.h>

#include <cstdio>

#include "bench_support.h"
#include "widgets/dpi_scaler.h"

namespace BenchSupport {

// GDI+ for the life of the object; `Started` says whether it came up.
class GdiplusSession {
public:
    GdiplusSession()
    {
        Gdiplus::GdiplusStartupInput input;
        started_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
        if (!started_)
            std::fprintf(stderr, "GDI+ does not start\n");
    }
    ~GdiplusSession()
    {
        if (started_)
            Gdiplus::GdiplusShutdown(token_);
    }
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;

    bool Started() const { return started_; }

private:
    ULONG_PTR token_ = 0;
    bool started_ = false;
};

// Prints the display's DPI, then runs the registered benchmarks; non-zero
// when one of them gave no figures.
inline int RunPaintingBenchmarks(int argc, char** argv)
{
    std::printf("display: %d DPI\n", WTLUtils::DpiScaler::Instance().ScaleX(96));
    FailureNotingReporter reporter;
    return RunBenchmarks(argc, argv, reporter);
}

}  // namespace BenchSupport
