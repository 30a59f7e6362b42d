// The wizard's drop shadow and the sheet under its dialogs, at the DPI the
// run gives (WIDGETS_TEST_DPI: the shade's margin is 5 pixels at 96 DPI,
// 10 at 192).
#include "wizard/shade_overlay.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dialog_test_util.h"
#include "testsupport/dib_canvas.h"
#include "testsupport/test_display.h"
#include "widgets/image_cache.h"

#ifndef _WIN32
#include "winsim/display_control.h"
#endif

namespace {

#ifndef _WIN32
// The machine gets the run's DPI before the program's static data reads it.
class EarlyDpi {
public:
    // A missing or empty variable leaves the display as it is.
    EarlyDpi()
    {
        const char* dpi = std::getenv("WIDGETS_TEST_DPI");
        if (dpi == nullptr || *dpi == '\0')
            return;
        winsim::MachineDisplay display = winsim::ReadMachineDisplay();
        display.logPixelsX = display.logPixelsY = std::atoi(dpi);
        winsim::WriteMachineDisplay(display);
    }
};
// Lower priorities are constructed first, and objects without one come after all that have one, so
// this runs before ordinary static objects, in other source files too.
__attribute__((init_priority(200))) EarlyDpi g_earlyDpi;
#endif

class ImagesEnvironment : public ::testing::Environment {
public:
    // Frees the cached pictures while GDI+ is still running; see the order of registration below.
    void TearDown() override { WTLUtils::ImageCache::Release(); }
};

// GoogleTest takes ownership of the environments and deletes them itself, so these pointers must
// not be deleted.
[[maybe_unused]] auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new testsupport::GdiplusEnvironment);
// Registered second because environments are torn down in reverse order: the pictures go first,
// then GDI+.
[[maybe_unused]] auto* const kImages = ::testing::AddGlobalTestEnvironment(new ImagesEnvironment);

// A layered window's picture is read back with PrintWindow on the stand-in;
// on Windows it is composed on the screen, out of the window's reach (and
// Xvfb has no compositor), so the real user32 is checked without it.
bool LayeredPicturesReadable()
{
#ifdef _WIN32
    std::printf("[   NOTE   ] layered pictures are checked on the stand-in only: the real user32 does not hand a "
                "layered window's picture back through PrintWindow\n");
    return false;
#else
    return true;
#endif
}

int RunDpi()
{
    const char* dpi = std::getenv("WIDGETS_TEST_DPI");
    // On Windows the variable changes nothing but the margin that the tests expect, so there it
    // has to agree with the real display. Without it, 96 is assumed.
    return dpi != nullptr && *dpi != '\0' ? std::atoi(dpi) : 96;
}

// What the stand-in wizard window was sent.
struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Global because a window procedure has no other link to the test. A test clears it before sending
// and then reads the messages in their order of arrival.
std::vector<Received> g_received;

LRESULT CALLBACK OwnerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Recorded and not passed on: the default handling of WM_CLOSE would destroy the owner in the
    // middle of the test.
    if (message == WM_CLOSE || message == WM_MOUSEWHEEL) {
        g_received.push_back(Received{message, wParam, lParam});
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeOwner(int x, int y, int width, int height)
{
    // A class name can be registered once in a process, so the static makes later calls reuse the
    // first result.
    static const ATOM atom = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &OwnerProcedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"ShadeTestOwner";
        return ::RegisterClassExW(&windowClass);
    }();
    EXPECT_NE(atom, 0);
    return ::CreateWindowExW(0, L"ShadeTestOwner", L"wizard", WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr,
                             nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

RECT RectOf(HWND window)
{
    RECT rect{};
    ::GetWindowRect(window, &rect);
    return rect;
}

uint8_t AlphaAt(const testsupport::DibCanvas& picture, int x, int y)
{
    // Pixels are 32 bits wide with the alpha in the top byte: 0x80001026 gives 0x80.
    return static_cast<uint8_t>(picture.At(x, y) >> 24);
}

TEST(ShadowWindow, SurroundsTheOwnerByItsMarginFollowsItAndLetsItsMiddleThrough)
{
    // Integer arithmetic: 5 * 192 / 96 = 10, while 120 DPI gives 600 / 96, cut to 6.
    const int margin = 5 * RunDpi() / 96;
    HWND owner = MakeOwner(300, 200, 400, 300);
    ASSERT_NE(owner, nullptr);
    VexaInstaller::ShadowWindow shade;
    shade.Update(false);  // no owner yet: nothing
    EXPECT_EQ(shade.GetHandle(), nullptr);
    shade.SetOwner(owner);
    shade.Update(false);
    HWND window = shade.GetHandle();
    ASSERT_NE(window, nullptr);

    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    EXPECT_STREQ(className, VexaInstaller::kShadeClass);
    const LONG exStyle = ::GetWindowLongW(window, GWL_EXSTYLE);
    // Masking with all three flags ignores any other style that the system may add.
    EXPECT_EQ(exStyle & (WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT),
              WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT);
    EXPECT_FALSE(::IsWindowEnabled(window));
    EXPECT_TRUE(::IsWindowVisible(window));

    struct Place {
        const char* name;
        int x, y, width, height;
    };
    // The first place is where the owner already lies, so Update has nothing to move and just
    // repaints. The second changes both position and size.
    const Place places[] = {{"AsMade", 300, 200, 400, 300}, {"MovedAndResized", 120, 90, 250, 180}};
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        ::SetWindowPos(owner, nullptr, place.x, place.y, place.width, place.height, SWP_NOZORDER | SWP_NOACTIVATE);
        // Without `force`, so the shade must notice by itself that the owner's rectangle has
        // changed.
        shade.Update(false);
        const RECT rect = RectOf(window);
        EXPECT_EQ(rect.left, place.x - margin);
        EXPECT_EQ(rect.top, place.y - margin);
        EXPECT_EQ(rect.right - rect.left, place.width + 2 * margin);
        EXPECT_EQ(rect.bottom - rect.top, place.height + 2 * margin);

        if (!LayeredPicturesReadable())
            continue;
        const int w = place.width + 2 * margin;
        const int h = place.height + 2 * margin;
        testsupport::DibCanvas picture(w, h, 0u);
        // ASSERT, because the canvas starts out as zeros and an unfilled one would pass the checks
        // for transparency below.
        ASSERT_TRUE(::PrintWindow(window, picture.dc, 0));
        ::GdiFlush();
        // Where the wizard lies the shade is clear; next to it the shadow
        // is darkest, fading to nothing at the outer edge.
        EXPECT_EQ(AlphaAt(picture, w / 2, h / 2), 0);
        // The first pixel that belongs to the wizard. With a margin of 5, columns 0 to 4 are
        // shadow and column 5 is clear.
        EXPECT_EQ(AlphaAt(picture, margin, margin), 0);
        // Each entry pairs the shadow's innermost pixel with its outermost one. For a shade 410
        // wide with a margin of 5, the right side runs from column 405, which is w - margin, to
        // column 409.
        const struct {
            const char* side;
            int inner_x, inner_y, outer_x, outer_y;
        } sides[] = {
            {"Top", w / 2, margin - 1, w / 2, 0},
            {"Left", margin - 1, h / 2, 0, h / 2},
            {"Right", w - margin, h / 2, w - 1, h / 2},
            {"Bottom", w / 2, h - margin, w / 2, h - 1},
            {"BottomRightCorner", w - margin, h - margin, w - 1, h - 1},
        };
        for (const auto& side : sides) {
            SCOPED_TRACE(side.side);
            EXPECT_GT(AlphaAt(picture, side.inner_x, side.inner_y), 0x30);
            EXPECT_LT(AlphaAt(picture, side.outer_x, side.outer_y), AlphaAt(picture, side.inner_x, side.inner_y));
            // Black shadow, with premultiplied colour.
            EXPECT_EQ(picture.At(side.inner_x, side.inner_y) & 0x00FFFFFFu, 0u);
        }
    }

    // The pointer goes through the shade to the wizard below it.
    EXPECT_EQ(::WindowFromPoint(POINT{120 + 5, 90 + 5}), owner);

    shade.Destroy();
    // Uses the handle saved earlier, since the shade gives none after Destroy.
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(shade.GetHandle(), nullptr);
    ::DestroyWindow(owner);
}

TEST(ShadowWindow, PassesCloseAndTheWheelOnToTheOwner)
{
    HWND owner = MakeOwner(200, 200, 300, 200);
    VexaInstaller::ShadowWindow shade;
    shade.SetOwner(owner);
    // The first Update makes the window whether or not it is forced.
    shade.Update(true);
    ASSERT_NE(shade.GetHandle(), nullptr);
    g_received.clear();
    // The high word carries the signed wheel distance, here one notch towards the user; the low
    // word, for keys and buttons, is 0.
    const WPARAM wheel = MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA));
    const LPARAM where = MAKELPARAM(210, 190);
    // Being disabled keeps input away from the shade but not messages that are sent to it. The
    // procedure passes both parameters on unchanged, so the position has no influence on the
    // routing.
    EXPECT_EQ(::SendMessageW(shade.GetHandle(), WM_MOUSEWHEEL, wheel, where), 0);
    EXPECT_EQ(::SendMessageW(shade.GetHandle(), WM_CLOSE, 0, 0), 0);
    // ASSERT, because the checks below index both entries. Their order shows that each message was
    // passed on at once.
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_received[0].message, static_cast<UINT>(WM_MOUSEWHEEL));
    EXPECT_EQ(g_received[0].wParam, wheel);
    EXPECT_EQ(g_received[0].lParam, where);
    EXPECT_EQ(g_received[1].message, static_cast<UINT>(WM_CLOSE));
    // The shade itself stays.
    EXPECT_TRUE(::IsWindow(shade.GetHandle()));
    shade.Destroy();
    ::DestroyWindow(owner);
}

// What one dialog run over the sheet saw.
struct OverlaySeen {
    // The three flags start as the opposite of what the test expects, so a value that was not
    // filled in fails its check.
    HWND overlay = nullptr;
    bool overlayVisible = false;
    bool overlayEnabled = true;
    bool wizardEnabled = false;
    RECT overlayRect{};
    RECT ownerRect{};
    uint32_t overlayPixel = 0;
};

// Runs two dialogs one after the other from a single step of a scripted wizard. Each dialog
// records the state of the sheet from inside its own loop, since the sheet is hidden as soon as
// the dialog ends. The checks follow when the wizard has finished.
TEST(Overlay, EachDialogGetsAFreshSheetOverTheWizardHiddenAfterwards)
{
    dialog_test::ScriptedDialog wizard;
    wizard.place = POINT{150, 100};
    std::vector<OverlaySeen> seen;
    std::vector<INT_PTR> results;
    std::vector<bool> hiddenAfter;
    std::vector<HWND> foregroundAfter;
    HWND wizardWindow = nullptr;
    // Runs one inner dialog to its end. Its single step records what it sees and then ends the
    // dialog with `answer`, which ShowDialog is expected to return. Capturing by reference works
    // because the call does not come back before the dialog is over.
    auto runOne = [&](INT_PTR answer) {
        dialog_test::ScriptedDialog inner;
        inner.place = POINT{200, 150};
        inner.steps = {{"look", [&] {
                            OverlaySeen s;
                            s.overlay = wizard.GetOverlayWindow();
                            s.overlayVisible = ::IsWindowVisible(s.overlay) != FALSE;
                            s.overlayEnabled = ::IsWindowEnabled(s.overlay) != FALSE;
                            s.wizardEnabled = ::IsWindowEnabled(wizard.GetHandle()) != FALSE;
                            s.overlayRect = RectOf(s.overlay);
                            s.ownerRect = inner.ownerRect;
                            const int w = s.overlayRect.right - s.overlayRect.left;
                            const int h = s.overlayRect.bottom - s.overlayRect.top;
                            testsupport::DibCanvas picture(w, h, 0u);
                            ::PrintWindow(s.overlay, picture.dc, 0);
                            ::GdiFlush();
                            // The middle of the sheet stands for the whole, as it is filled with
                            // one colour.
                            s.overlayPixel = picture.At(w / 2, h / 2);
                            seen.push_back(s);
                            ::EndDialog(inner.GetHandle(), answer);
                        }}};
        // Kept for the comparison with the foreground window, which is made after the wizard's own
        // loop has ended.
        wizardWindow = wizard.GetHandle();
        results.push_back(VexaInstaller::ShowDialog(wizard, inner));
        // Taken right after the dialog ends, before a second dialog replaces the sheet.
        hiddenAfter.push_back(::IsWindowVisible(wizard.GetOverlayWindow()) == FALSE);
        foregroundAfter.push_back(::GetForegroundWindow());
    };
    // One step runs both dialogs: the wizard's own ticks go on inside their
    // loops and must not start the next step meanwhile.
    wizard.steps = {{"two dialogs",
                     [&] {
                         runOne(13);
                         runOne(12);
                     },
                     [&] { return results.size() == 2; }}};
    ASSERT_EQ(wizard.DoModal(), dialog_test::kFinished) << wizard.failure;

    // The answers differ, so a result that was mixed up or kept from the other run would show.
    EXPECT_EQ(results, (std::vector<INT_PTR>{13, 12}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].overlay, nullptr);
    // Not nested, so the second dialog destroys the first sheet and gets a new one, which lies
    // above the windows that exist by then.
    EXPECT_NE(seen[0].overlay, seen[1].overlay);
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(seen[i].overlayVisible);
        // The dialog disables its owner, the sheet; the wizard stays enabled under it.
        EXPECT_FALSE(seen[i].overlayEnabled);
        EXPECT_TRUE(seen[i].wizardEnabled);
        EXPECT_EQ(seen[i].overlayRect.left, seen[i].ownerRect.left);
        EXPECT_EQ(seen[i].overlayRect.top, seen[i].ownerRect.top);
        EXPECT_EQ(seen[i].overlayRect.right, seen[i].ownerRect.right);
        EXPECT_EQ(seen[i].overlayRect.bottom, seen[i].ownerRect.bottom);
        // The wizard's scripted place, which shows that the rectangle is the wizard's and not that
        // of the inner dialog at 200,150.
        EXPECT_EQ(seen[i].ownerRect.left, 150);
        EXPECT_EQ(seen[i].ownerRect.top, 100);
        if (LayeredPicturesReadable()) {
            // 0x8000204D with its colour premultiplied by its alpha (each
            // channel rounded either way).
            const uint32_t pixel = seen[i].overlayPixel;
            EXPECT_EQ(pixel >> 24, 0x80u);
            EXPECT_LE((pixel >> 16) & 0xFF, 1u);
            // Green is 32 * 128 / 255 = 16 and blue 77 * 128 / 255 = 38 in whole numbers; exact
            // blue is 38.65, so a tolerance of 1 also admits 39.
            EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), 0x20 * 0x80 / 255, 1);
            EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 0x4D * 0x80 / 255, 1);
        }
        EXPECT_TRUE(hiddenAfter[i]);
        EXPECT_EQ(foregroundAfter[i], wizardWindow);
    }
    wchar_t className[64] = {};
    // The first sheet is gone, the second stays (hidden) with the wizard.
    EXPECT_FALSE(::IsWindow(seen[0].overlay));
    ::GetClassNameW(seen[1].overlay, className, 64);
    EXPECT_STREQ(className, VexaInstaller::kOverlayClass);
    // The mask includes the transparent flag though the expected value lacks it: unlike the shade,
    // the sheet must stop the mouse. It has no owner window, so the test destroys it itself at the
    // end.
    const LONG exStyle = ::GetWindowLongW(seen[1].overlay, GWL_EXSTYLE);
    EXPECT_EQ(exStyle & (WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT), WS_EX_LAYERED | WS_EX_TOOLWINDOW);
    ::DestroyWindow(seen[1].overlay);
}

}  // namespace
