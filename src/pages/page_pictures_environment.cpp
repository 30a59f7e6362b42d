// What every picture test of the pages' program needs once: the DPI asked
// for the run taken before the style metrics are built, and GDI+ started for
// the whole run, with the cached images released before it stops.
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include "testsupport/picture_compare.h"
#include "testsupport/test_display.h"
#include "widgets/image_cache.h"

namespace {

struct RunDpi {
    RunDpi() { testsupport::TakeRequestedDpi(); }
};
#ifdef _WIN32
RunDpi g_runDpi;
#else
__attribute__((init_priority(200))) RunDpi g_runDpi;
#endif

class PicturesEnvironment : public testsupport::GdiplusEnvironment {
public:
    void TearDown() override
    {
        WTLUtils::ImageCache::Release();
        GdiplusEnvironment::TearDown();
    }
};
[[maybe_unused]] auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new PicturesEnvironment);

}  // namespace
