// The loading window: run modally through its root, centred on the desktop
// at the wizard's size, one frame per tick of its 25 ms timer, ended by
// Alt+F4 or Hide. The wizard that shows it after a second of start-up is
// played by a small window of the test. (The program's GDI+ and DPI come
// from shade_overlay_test.cpp.)
#include "wizard/splash_screen.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dialog_test_util.h"
#include "testsupport/picture_compare.h"
#include "testsupport/screen_placement.h"
#include "testsupport/test_display.h"
#include "testsupport/window_test_util.h"
#include "widgets/image_cache.h"
#include "wizard/wizard_style.h"

#ifndef _WIN32
#include "winsim/thread_control.h"
#endif

namespace {

using VexaInstaller::SplashScreen;

// The frame the spinner shows, by its place among the 72; -1 for none.
int ShownFrame(const SplashScreen& splash)
{
    Gdiplus::Image* shown = splash.GetAnimation()->GetCurrentFrame();
    auto& images = WTLUtils::ImageCache::Instance();
    for (int i = 0; i < VexaInstaller::kSplashFrames; ++i) {
        if (images.GetPng(VexaInstaller::kSplashFirstFrame + static_cast<UINT>(i)) == shown)
            return i;
    }
    return -1;
}

TEST(SplashScreen, IsBuiltAtTheWizardsSizeWithTheSpinnerAboveTheWord)
{
    SplashScreen splash;
    EXPECT_EQ(splash.GetWidth(), VexaInstaller::Style::WizardWidth);
    EXPECT_EQ(splash.GetFixedWidth(), VexaInstaller::Style::WizardWidth);
    EXPECT_EQ(splash.GetFixedHeight(), VexaInstaller::Style::WizardHeight);
    EXPECT_EQ(splash.GetBackgroundColor(), VexaInstaller::Style::White);
    ASSERT_EQ(splash.GetAnimation()->GetAnimationFrameCount(), static_cast<size_t>(VexaInstaller::kSplashFrames));
    EXPECT_EQ(ShownFrame(splash), 0);
    // The spinner's column centres it and the word follows it.
    WTLWidgets::Object* column = splash.GetAnimation()->GetParent();
    EXPECT_EQ(column->GetPaddingLeft(), (VexaInstaller::Style::WizardWidth - splash.GetAnimation()->GetWidth()) / 2);
    EXPECT_EQ(column->GetPaddingTop(), VexaInstaller::Style::AnimationTopPadding);
    EXPECT_EQ(column->GetPaddingBottom(), VexaInstaller::Style::MediumGap);
    bool foundWord = false;
    for (WTLWidgets::Object* child : splash.GetChildren())
        foundWord = foundWord || (child->GetText() == L"Loading..." && child->IsVisibleFlag());
    EXPECT_TRUE(foundWord);

    // Not running: Hide changes nothing and makes no window.
    splash.Hide();
    EXPECT_EQ(splash.GetHandle(), nullptr);
}

// What the test saw while the splash ran, from a thread timer that the
// splash's own modal loop dispatches: it looks, brings the splash to the
// foreground, then presses Alt+F4 (10 s at most for the whole).
struct Running {
    SplashScreen* splash = nullptr;
    RECT rect{};
    bool visible = false;
    bool timerRunning = false;
    int phase = 0;  // 0 not yet seen, 1 waiting for the foreground, 2 keys sent
    DWORD started = 0;
    bool timedOut = false;
};
Running* g_running = nullptr;

void CALLBACK WhileRunning(HWND, UINT, UINT_PTR timer, DWORD)
{
    Running& r = *g_running;
    HWND window = r.splash->GetHandle();
    if (window == nullptr)
        return;
    if (r.started == 0)
        r.started = ::GetTickCount();
    // The dialog manager shows the window once its queue has run empty: a
    // timer can come first.
    if (r.phase == 0 && ::IsWindowVisible(window)) {
        r.phase = 1;
        ::GetWindowRect(window, &r.rect);
        r.visible = ::IsWindowVisible(window) != FALSE;
        // Its timer exists: setting it again replaces it (the same id back).
        r.timerRunning = ::SetTimer(window, VexaInstaller::kSplashTimer, VexaInstaller::kSplashPeriodMs,
                                    nullptr) == VexaInstaller::kSplashTimer;
        ::SetForegroundWindow(window);
        return;
    }
    if (::GetTickCount() - r.started > 10000) {
        r.timedOut = true;
        ::KillTimer(nullptr, timer);
        ::EndDialog(window, 0);
        return;
    }
    if (r.phase == 1 && ::GetForegroundWindow() == window) {
        r.phase = 2;
        INPUT keys[4] = {};
        const WORD order[4] = {VK_MENU, VK_F4, VK_F4, VK_MENU};
        for (int i = 0; i < 4; ++i) {
            keys[i].type = INPUT_KEYBOARD;
            keys[i].ki.wVk = order[i];
            keys[i].ki.dwFlags = i < 2 ? 0 : KEYEVENTF_KEYUP;
        }
        ::SendInput(4, keys, sizeof(INPUT));
    }
}

TEST(SplashScreen, RunsCentredOnTheDesktopAndAltF4EndsItThenHideDoesNothing)
{
    SKIP_WITHOUT_SCREEN();
    SplashScreen splash;
    Running running;
    running.splash = &splash;
    g_running = &running;
    const UINT_PTR looker = ::SetTimer(nullptr, 0, 10, &WhileRunning);
    ASSERT_NE(looker, 0u);
    splash.Show();  // returns when the splash ends
    ::KillTimer(nullptr, looker);
    g_running = nullptr;
    ASSERT_EQ(running.phase, 2);
    EXPECT_FALSE(running.timedOut);
    EXPECT_EQ(splash.GetHandle(), nullptr);
    splash.Hide();
    EXPECT_EQ(splash.GetHandle(), nullptr);

    EXPECT_TRUE(running.visible);
    EXPECT_TRUE(running.timerRunning);
    RECT desktop{};
    ::GetWindowRect(::GetDesktopWindow(), &desktop);
    const int width = VexaInstaller::Style::WizardWidth;
    const int height = VexaInstaller::Style::WizardHeight;
    EXPECT_EQ(running.rect.right - running.rect.left, width);
    EXPECT_EQ(running.rect.bottom - running.rect.top, height);
    EXPECT_EQ(running.rect.left, (desktop.left + desktop.right - width) / 2);
    EXPECT_EQ(running.rect.top, (desktop.top + desktop.bottom - height) / 2);
    // The desktop is the screen the windows are shown on: ctest runs this on
    // X displays of 1280 x 800 and 1024 x 768 too.
    EXPECT_TRUE(testsupport::WholeAndCentredOn(running.rect, testsupport::ShownScreen()));
}

// The picture taken while the splash ran, at a fixed frame of the spinner:
// a thread timer that the splash's modal loop dispatches stops the
// splash's own timer, steps the spinner to the frame, looks and ends it.
constexpr int kPictureFrame = 12;

struct Looking {
    SplashScreen* splash = nullptr;
    testsupport::Picture picture;
    int frame = -1;
    bool looked = false;
    DWORD started = 0;
};
Looking* g_looking = nullptr;

void CALLBACK LookAtSplash(HWND, UINT, UINT_PTR, DWORD)
{
    Looking& l = *g_looking;
    HWND window = l.splash->GetHandle();
    if (window == nullptr || l.looked)
        return;
    if (l.started == 0)
        l.started = ::GetTickCount();
    if (!::IsWindowVisible(window)) {
        if (::GetTickCount() - l.started > 10000)
            ::EndDialog(window, 0);
        return;
    }
    ::KillTimer(window, VexaInstaller::kSplashTimer);
    for (int step = 0; step < VexaInstaller::kSplashFrames && ShownFrame(*l.splash) != kPictureFrame; ++step)
        l.splash->GetAnimation()->AdvanceAnimation();
    l.frame = ShownFrame(*l.splash);
    ::InvalidateRect(window, nullptr, FALSE);
    l.picture = dialog_test::Shown(window, VexaInstaller::Style::WizardWidth, VexaInstaller::Style::WizardHeight);
    l.looked = true;
    ::EndDialog(window, 0);
}

TEST(SplashPicture, TheLoadingWindowAsTheScreenShowsIt)
{
    SKIP_WITHOUT_SCREEN();
    const int dpi = testsupport::ScreenDpiX();
    if (dpi != 96 && dpi != 144)
        GTEST_SKIP() << "reference pictures are kept for 96 and 144 DPI; this run has " << dpi;
    SplashScreen splash;
    Looking looking;
    looking.splash = &splash;
    g_looking = &looking;
    const UINT_PTR looker = ::SetTimer(nullptr, 0, 10, &LookAtSplash);
    ASSERT_NE(looker, 0u);
    splash.Show();  // returns when the looker has ended it
    ::KillTimer(nullptr, looker);
    g_looking = nullptr;
    ASSERT_TRUE(looking.looked) << "the splash was never shown";
    EXPECT_EQ(looking.frame, kPictureFrame);
    const testsupport::Picture& p = looking.picture;
    ASSERT_EQ(p.argb.size(), static_cast<size_t>(p.width) * p.height);
    // White around the spinner and the word: the corners and the middle of
    // the left edge.
    EXPECT_EQ(p.At(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(p.At(p.width - 2, p.height - 2), 0xFFFFFFFFu);
    EXPECT_EQ(p.At(1, p.height / 2), 0xFFFFFFFFu);
#ifdef _WIN32
    const std::string folder = std::string(WIZARD_TEST_PICTURES) + "-wine";
#else
    const std::string folder = WIZARD_TEST_PICTURES;
#endif
    EXPECT_TRUE(testsupport::MatchesReference(p, folder, "splash_" + std::to_string(dpi)));
}

// The wizard's side, as its start-up goes: a one-second timer shows the
// splash; the end of the initialisation stops the timer and hides it.
constexpr UINT_PTR kShowSplashTimer = 1005;
constexpr UINT kAdvance = WM_APP + 1;   // wParam: milliseconds of the test clock
constexpr UINT kComplete = WM_APP + 2;  // the initialisation ended
constexpr UINT kFrame = WM_APP + 3;     // answers the spinner's frame
constexpr UINT kSplashWindow = WM_APP + 4;

struct StartUp {
    SplashScreen splash;
    std::atomic<int> shown{0};
    std::atomic<bool> ended{false};
};
StartUp* g_startUp = nullptr;

#ifndef _WIN32
void AdvanceTestClock(ULONGLONG milliseconds)
{
    winsim::AdvanceTicks(milliseconds);
}
#else
void AdvanceTestClock(ULONGLONG) {}
#endif

LRESULT CALLBACK StartUpWizard(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    StartUp& s = *g_startUp;
    switch (message) {
    case WM_TIMER:
        if (wParam != kShowSplashTimer)
            break;
        ::KillTimer(window, kShowSplashTimer);
        ++s.shown;
        s.splash.Show();
        s.ended = true;
        return 0;
    case kAdvance:
        AdvanceTestClock(wParam);
        return 0;
    case kComplete:
        ::KillTimer(window, kShowSplashTimer);
        s.splash.Hide();
        return 0;
    case kFrame:
        return ShownFrame(s.splash);
    case kSplashWindow:
        return reinterpret_cast<LRESULT>(s.splash.GetHandle());
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

struct StartUpCase {
    const char* name;
    ULONGLONG initialisation;  // milliseconds until it ends
    bool shown;
};
const StartUpCase kStartUps[] = {
    {"EndsWithinTheSecond", 999, false},
    {"TakesTheSecond", 1000, true},
};

class SplashOnTheTestClock : public ::testing::TestWithParam<StartUpCase> {
protected:
#ifndef _WIN32
    void SetUp() override { winsim::UseManualTicks(9'000'000); }
    void TearDown() override { winsim::UseRealTicks(); }
#else
    void SetUp() override { GTEST_SKIP() << "the tick count is driven by hand on the stand-in only"; }
#endif
};

// Polls `done` (sending to the UI thread is how the worker looks) for 10 s at most.
template <class Done>
bool WaitFor(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_P(SplashOnTheTestClock, ShowsOnlyAfterASecondAndStepsAFramePerTick)
{
    const StartUpCase& c = GetParam();
    StartUp startUp;
    g_startUp = &startUp;
    static const ATOM kClass = [] {
        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        info.lpfnWndProc = &StartUpWizard;
        info.hInstance = ::GetModuleHandleW(nullptr);
        info.lpszClassName = L"SplashTestWizard";
        return ::RegisterClassExW(&info);
    }();
    HWND wizard = ::CreateWindowExW(0, MAKEINTATOM(kClass), L"wizard", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200,
                                    nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(wizard, nullptr);
    ::SetForegroundWindow(wizard);
    ASSERT_EQ(::SetTimer(wizard, kShowSplashTimer, 1000, nullptr), kShowSplashTimer);

    // The initialisation runs on a worker, which also moves the clock.
    std::vector<int> frames;  // after each tick
    bool appeared = false;
    int early = 0;  // frames that moved before their period was up
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        ::SendMessageW(wizard, kAdvance, static_cast<WPARAM>(c.initialisation), 0);
        if (c.shown) {
            appeared = WaitFor([&] { return ::SendMessageW(wizard, kSplashWindow, 0, 0) != 0; });
            // A whole turn and one frame more: nothing 1 ms before the
            // period is up, one frame when it is.
            for (int tick = 0; appeared && tick <= VexaInstaller::kSplashFrames; ++tick) {
                const LRESULT before = ::SendMessageW(wizard, kFrame, 0, 0);
                ::SendMessageW(wizard, kAdvance, VexaInstaller::kSplashPeriodMs - 1, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                early += ::SendMessageW(wizard, kFrame, 0, 0) != before ? 1 : 0;
                ::SendMessageW(wizard, kAdvance, 1, 0);
                WaitFor([&] { return ::SendMessageW(wizard, kFrame, 0, 0) != before; });
                frames.push_back(static_cast<int>(::SendMessageW(wizard, kFrame, 0, 0)));
            }
        }
        ::SendMessageW(wizard, kComplete, 0, 0);
        // Long after: the stopped timer shows nothing any more.
        ::SendMessageW(wizard, kAdvance, 5000, 0);
        workerDone = true;
    });
    // The UI thread serves the worker and its own timers meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(workerDone && (!c.shown || startUp.ended)) && std::chrono::steady_clock::now() < deadline) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    worker.join();
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        ::DispatchMessageW(&message);

    EXPECT_EQ(startUp.shown.load(), c.shown ? 1 : 0);
    EXPECT_EQ(startUp.splash.GetHandle(), nullptr);
    if (c.shown) {
        EXPECT_TRUE(appeared);
        EXPECT_TRUE(startUp.ended.load());
        EXPECT_EQ(early, 0);
        ASSERT_EQ(frames.size(), static_cast<size_t>(VexaInstaller::kSplashFrames) + 1);
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i], static_cast<int>((i + 1) % VexaInstaller::kSplashFrames));
        }
    }
    // Ended or never run: a later Hide does nothing.
    startUp.splash.Hide();
    ::DestroyWindow(wizard);
    g_startUp = nullptr;
}

INSTANTIATE_TEST_SUITE_P(StartUps, SplashOnTheTestClock, ::testing::ValuesIn(kStartUps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
