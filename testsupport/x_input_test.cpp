// Operating a program from outside it, as the end-to-end tests will: the
// window probe is started as a separate process on the X display (the
// stand-in's X11 back end, or Wine with the Windows build), its widgets are
// found through read-only inspection, and real X input from XTEST types
// into it and presses its button. ctest runs this program under xvfb-run;
// the Wine run sets X_INPUT_WINE_* (cmake/wine_x_input_program.sh).
#include <windows.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/picture_compare.h"
#include "testsupport/window_inspection.h"
#include "testsupport/x_input.h"

// After the Windows API and gtest: Xlib's macros (None, Bool) would break them.
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using testsupport::InspectedWindow;
using testsupport::WindowQuery;

// The probe's own background colour (window_probe.cpp).
constexpr uint32_t kProbeBackground = 0x2060A0;
constexpr long long kEditId = 101;
constexpr long long kApplyId = 102;
// Wide: under Wine every snapshot starts a Windows program, and the Wine
// run starts many programs side by side.
constexpr auto kWindowWait = 90s;
constexpr auto kExitWait = 60s;

std::string TemporaryFolder()
{
    std::string pattern = (std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR")) : "/tmp") +
                          "/x-input-test.XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// --- the snapshot text ---

TEST(WindowSnapshotTest, ParsesWindowsWithTheirEscapedTexts)
{
    const std::string text = "window-snapshot 1\n"
                             "20010\t20010\t0\t41\tWindowProbe\t0\t200\t150\t620\t230\t1\t1\tWindow probe\n"
                             "20012\t20010\t20010\t41\tEdit\t101\t220\t174\t470\t202\t1\t0\ta\\tb\\\\c\\nd\n"
                             "end\n";
    std::vector<InspectedWindow> windows;
    std::string error;
    ASSERT_TRUE(testsupport::ParseWindowSnapshot(text, windows, error)) << error;
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].handle, 0x20010u);
    EXPECT_EQ(windows[0].parent, 0u);
    EXPECT_EQ(windows[0].text, "Window probe");
    EXPECT_EQ(windows[1].topLevel, 0x20010u);
    EXPECT_EQ(windows[1].process, 41u);
    EXPECT_EQ(windows[1].className, "Edit");
    EXPECT_EQ(windows[1].id, 101);
    EXPECT_EQ(windows[1].text, "a\tb\\c\nd");
    EXPECT_TRUE(windows[1].visible);
    EXPECT_FALSE(windows[1].enabled);
    EXPECT_EQ(windows[1].CentreX(), 345);
    EXPECT_EQ(windows[1].CentreY(), 188);
}

TEST(WindowSnapshotTest, ReadsDrawnItemsWithTheirKindBesideWindows)
{
    const std::string text = "window-snapshot 2\n"
                             "20010\t20010\t0\t41\tWidgetHostWindow\t0\t200\t150\t560\t310\t1\t1\t\twindow\n"
                             "0\t20010\t20010\t41\tButton\t102\t216\t250\t260\t270\t1\t0\tApply\tbutton\n"
                             "0\t20010\t20010\t41\tLabelledCheckBox\t7\t216\t220\t232\t236\t0\t1\tRemember\\tme\t"
                             "check box\n"
                             "end\n";
    std::vector<InspectedWindow> windows;
    std::string error;
    ASSERT_TRUE(testsupport::ParseWindowSnapshot(text, windows, error)) << error;
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].kind, "window");
    EXPECT_EQ(windows[1].kind, "button");
    EXPECT_EQ(windows[1].handle, 0u);
    EXPECT_EQ(windows[1].parent, 0x20010u);
    EXPECT_EQ(windows[1].id, 102);
    EXPECT_EQ(windows[2].kind, "check box");
    EXPECT_EQ(windows[2].text, "Remember\tme");
    // The lister's form holds windows only.
    ASSERT_TRUE(testsupport::ParseWindowSnapshot(
        "window-snapshot 1\n20010\t20010\t0\t41\tC\t0\t0\t0\t1\t1\t1\t1\tT\nend\n", windows, error))
        << error;
    EXPECT_EQ(windows[0].kind, "window");
    // A kind narrows a search by text.
    std::vector<InspectedWindow> both(2);
    both[0] = {0, 1, 1, 7, "Label", 0, 5, 5, 20, 20, true, true, "Next", "label"};
    both[1] = {0, 1, 1, 7, "ColorButton", 4, 5, 25, 20, 40, true, true, "Next", "button"};
    const auto button = testsupport::FindWindow(both, WindowQuery().Text("Next").Kind("button"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->id, 4);
    EXPECT_FALSE(testsupport::FindWindow(both, WindowQuery().Kind("window")));
}

TEST(WindowSnapshotTest, RefusesWhatIsNotAWholeSnapshot)
{
    const std::string line = "20010\t20010\t0\t41\tWindowProbe\t0\t200\t150\t620\t230\t1\t1\tWindow probe\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no header", line + "end\n"},
        {"another version", "window-snapshot 3\n" + line + "end\n"},
        {"a window line where a kind is due", "window-snapshot 2\n" + line + "end\n"},
        {"an empty kind", "window-snapshot 2\n" + line.substr(0, line.size() - 1) + "\t\nend\n"},
        {"cut short", "window-snapshot 1\n" + line},
        {"a field missing", "window-snapshot 1\n20010\t20010\t0\t41\tWindowProbe\t0\t200\t150\t620\t230\t1\t1\nend\n"},
        {"a handle not hex", "window-snapshot 1\nzz\t20010\t0\t41\tC\t0\t0\t0\t1\t1\t1\t1\tT\nend\n"},
        {"a rectangle not a number", "window-snapshot 1\n1\t1\t0\t41\tC\t0\t0\tx\t1\t1\t1\t1\tT\nend\n"},
        {"a flag not 0 or 1", "window-snapshot 1\n1\t1\t0\t41\tC\t0\t0\t0\t1\t1\t2\t1\tT\nend\n"},
        {"a negative process", "window-snapshot 1\n1\t1\t0\t-4\tC\t0\t0\t0\t1\t1\t1\t1\tT\nend\n"},
    };
    for (const auto& test : cases) {
        std::vector<InspectedWindow> windows;
        std::string error;
        EXPECT_FALSE(testsupport::ParseWindowSnapshot(test.text, windows, error)) << test.name;
        EXPECT_FALSE(error.empty()) << test.name;
        EXPECT_TRUE(windows.empty()) << test.name;
    }
}

TEST(WindowSnapshotTest, FindsByTextIdClassAndState)
{
    std::vector<InspectedWindow> windows(7);
    windows[0] = {1, 1, 0, 7, "Frame", 0, 0, 0, 100, 100, true, true, "Setup"};
    // Shown but not laid out yet: no width, then no height.
    windows[1] = {6, 1, 1, 7, "Static", 20, 576, 40, 576, 60, true, true, "Done"};
    windows[2] = {7, 1, 1, 7, "Static", 21, 10, 40, 90, 40, true, true, "Done"};
    windows[3] = {2, 1, 1, 7, "Button", 10, 5, 5, 20, 20, false, true, "Next"};
    windows[4] = {3, 1, 1, 7, "BUTTON", 11, 5, 5, 20, 20, true, false, "Next"};
    windows[5] = {4, 1, 1, 7, "Button", 12, 5, 5, 20, 20, true, true, "Next"};
    windows[6] = {5, 5, 0, 7, "Frame", 0, 0, 0, 100, 100, true, true, "Other"};
    const struct {
        const char* name;
        WindowQuery query;
        uint64_t found;  // 0: none
    } cases[] = {
        {"text skips the hidden one", WindowQuery().Text("Next"), 3},
        {"enabled only", WindowQuery().Text("Next").Enabled(), 4},
        {"hidden ones too", WindowQuery().Text("Next").HiddenToo(), 2},
        {"class without case", WindowQuery().Class("button").Id(12), 4},
        {"id", WindowQuery().Id(11), 3},
        {"no such text", WindowQuery().Text("Back"), 0},
        {"text is matched whole", WindowQuery().Text("Nex"), 0},
        {"within its top-level window", WindowQuery().Class("Frame").Within(1), 0},
        {"within another", WindowQuery().Text("Next").Within(5), 0},
        {"shown without an area is not seen", WindowQuery().Text("Done"), 0},
        {"hidden ones too takes one without an area", WindowQuery().Text("Done").HiddenToo(), 6},
    };
    for (const auto& test : cases) {
        const auto found = testsupport::FindWindow(windows, test.query);
        EXPECT_EQ(found ? found->handle : 0u, test.found) << test.name;
    }
}

// --- the stand-in's own snapshot, in this process ---

#ifndef _WIN32
// The variable must be set before this process makes its first window; the
// stand-in makes the folder with it, so a run without that test leaves none.
const std::string g_ownSnapshots = [] {
    std::string folder = (std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR")) : "/tmp") +
                         "/x-input-own-" + std::to_string(::getpid());
    ::setenv("WINSIM_WINDOW_SNAPSHOTS", folder.c_str(), 1);
    return folder;
}();

// The folder goes once every test that publishes into it has run.
class OwnSnapshotsRemoval : public ::testing::Environment {
public:
    void TearDown() override { std::system(("rm -rf '" + g_ownSnapshots + "'").c_str()); }
};
::testing::Environment* const g_ownSnapshotsRemoval = ::testing::AddGlobalTestEnvironment(new OwnSnapshotsRemoval);

TEST(StandInSnapshotTest, PublishesEveryWindowAsAnotherProcessWouldSeeIt)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &::DefWindowProcW;
    windowClass.lpszClassName = L"SnapshotFrame";
    ::RegisterClassExW(&windowClass);
    HWND frame = ::CreateWindowExW(0, L"SnapshotFrame", L"Snapshot \u00e9\tframe", WS_POPUP | WS_VISIBLE, 300, 200,
                                   400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    HWND panel = ::CreateWindowExW(0, L"SnapshotFrame", L"", WS_CHILD | WS_VISIBLE, 10, 20, 300, 200, frame,
                                   reinterpret_cast<HMENU>(7), nullptr, nullptr);
    HWND name = ::CreateWindowExW(0, L"EDIT", L"typed", WS_CHILD | WS_VISIBLE | WS_DISABLED, 5, 6, 100, 24, panel,
                                  reinterpret_cast<HMENU>(501), nullptr, nullptr);
    HWND secret = ::CreateWindowExW(0, L"EDIT", L"hunter2", WS_CHILD | WS_VISIBLE | ES_PASSWORD, 5, 40, 100, 24,
                                    panel, reinterpret_cast<HMENU>(502), nullptr, nullptr);
    HWND hidden = ::CreateWindowExW(0, L"EDIT", L"later", WS_CHILD, 5, 80, 100, 24, panel,
                                    reinterpret_cast<HMENU>(503), nullptr, nullptr);
    ASSERT_TRUE(panel != nullptr && name != nullptr && secret != nullptr && hidden != nullptr);
    const auto source = testsupport::SnapshotFolder(g_ownSnapshots);
    std::string error;

    const auto edit = testsupport::WaitForWindow(source, WindowQuery().Id(501), 10s, error);
    ASSERT_TRUE(edit) << error;
    EXPECT_EQ(edit->process, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(edit->className, "Edit");
    EXPECT_EQ(edit->text, "typed");
    EXPECT_FALSE(edit->enabled);
    EXPECT_EQ(edit->topLevel, reinterpret_cast<uintptr_t>(frame));
    EXPECT_EQ(edit->parent, reinterpret_cast<uintptr_t>(panel));
    // On the screen: the frame's place, the panel's offset, the box's own.
    EXPECT_EQ(edit->left, 315);
    EXPECT_EQ(edit->top, 226);
    EXPECT_EQ(edit->right, 415);
    EXPECT_EQ(edit->bottom, 250);

    std::vector<InspectedWindow> windows;
    ASSERT_TRUE(source(windows, error)) << error;
    const auto top = testsupport::FindWindow(windows, WindowQuery().Class("SnapshotFrame").Id(0));
    ASSERT_TRUE(top);
    EXPECT_EQ(top->text, "Snapshot \u00e9\tframe");
    EXPECT_EQ(top->parent, 0u);
    // A password box shows no text to another process.
    const auto password = testsupport::FindWindow(windows, WindowQuery().Id(502));
    ASSERT_TRUE(password);
    EXPECT_EQ(password->text, "");
    EXPECT_FALSE(testsupport::FindWindow(windows, WindowQuery().Id(503)));
    EXPECT_TRUE(testsupport::FindWindow(windows, WindowQuery().Id(503).HiddenToo()));

    // Changes show: shown, enabled, typed, and a window whose parent is
    // hidden is hidden with it.
    ::ShowWindow(hidden, SW_SHOW);
    ::EnableWindow(name, TRUE);
    ::SetWindowTextW(name, L"changed");
    ASSERT_TRUE(testsupport::WaitForWindow(source, WindowQuery().Text("changed").Id(501).Enabled(), 10s, error))
        << error;
    ASSERT_TRUE(testsupport::WaitForWindow(source, WindowQuery().Id(503), 10s, error)) << error;
    ::ShowWindow(panel, SW_HIDE);
    const auto end = std::chrono::steady_clock::now() + 10s;
    do {
        ASSERT_TRUE(source(windows, error)) << error;
    } while (testsupport::FindWindow(windows, WindowQuery().Id(7)) && std::chrono::steady_clock::now() < end);
    EXPECT_FALSE(testsupport::FindWindow(windows, WindowQuery().Id(7)));
    const auto underHidden = testsupport::FindWindow(windows, WindowQuery().Id(501).HiddenToo());
    ASSERT_TRUE(underHidden);
    EXPECT_FALSE(underHidden->visible);
    EXPECT_TRUE(underHidden->enabled);

    ::DestroyWindow(frame);
    const auto gone = std::chrono::steady_clock::now() + 10s;
    do {
        ASSERT_TRUE(source(windows, error)) << error;
    } while (testsupport::FindWindow(windows, WindowQuery().Class("SnapshotFrame").HiddenToo()) &&
             std::chrono::steady_clock::now() < gone);
    EXPECT_FALSE(testsupport::FindWindow(windows, WindowQuery().Class("SnapshotFrame").HiddenToo()));
}

// The text of `window` as the published snapshot shows it, once it is `expected`
// (within 10 s); the last one seen otherwise.
std::string PublishedText(HWND window, const std::string& expected)
{
    const auto source = testsupport::SnapshotFolder(g_ownSnapshots);
    const auto handle = reinterpret_cast<uintptr_t>(window);
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::string text = "(not listed)";
    do {
        std::vector<InspectedWindow> windows;
        std::string error;
        if (source(windows, error))
            for (const InspectedWindow& found : windows)
                if (found.handle == handle)
                    text = found.text;
        if (text == expected)
            break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return text;
}

DWORD CALLBACK StreamBytes(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done)
{
    auto* bytes = reinterpret_cast<std::string*>(cookie);
    const size_t take = std::min(bytes->size(), static_cast<size_t>(size));
    std::copy(bytes->begin(), bytes->begin() + static_cast<long>(take), buffer);
    bytes->erase(0, take);
    *done = static_cast<LONG>(take);
    return 0;
}

// A rich edit keeps its text in its own document, not in the window: the
// snapshot still shows it as WM_GETTEXT gives it (a paragraph end as CR LF),
// however it got there.
TEST(StandInSnapshotTest, PublishesARichEditsTextHoweverItGotThere)
{
    ASSERT_NE(::LoadLibraryW(L"riched20.dll"), nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &::DefWindowProcW;
    windowClass.lpszClassName = L"RichSnapshotFrame";
    ::RegisterClassExW(&windowClass);
    HWND frame = ::CreateWindowExW(0, L"RichSnapshotFrame", L"", WS_POPUP | WS_VISIBLE, 300, 200, 400, 300,
                                   nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    HWND rich = ::CreateWindowExW(0, L"RichEdit20W", L"made with it", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 5, 5, 380,
                                  200, frame, reinterpret_cast<HMENU>(601), nullptr, nullptr);
    ASSERT_NE(rich, nullptr);
    EXPECT_EQ(PublishedText(rich, "made with it"), "made with it");

    const auto setText = [rich](const wchar_t* text) {
        return [rich, text] { ::SendMessageW(rich, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); };
    };
    const auto stream = [rich](const char* rtf) {
        return [rich, rtf] {
            std::string bytes = rtf;
            EDITSTREAM source{reinterpret_cast<DWORD_PTR>(&bytes), 0, &StreamBytes};
            ::SendMessageW(rich, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&source));
        };
    };
    const struct {
        const char* name;
        std::function<void()> change;
        std::string expected;
    } cases[] = {
        {"plain text set", setText(L"one\r\ntwo"), "one\r\ntwo"},
        {"RTF set as its text", setText(L"{\\rtf1\\ansi {\\b Bold} run\\par next}"), "Bold run\r\nnext"},
        {"RTF streamed in", stream("{\\rtf1\\ansi Streamed\\par {\\i lines}}"), "Streamed\r\nlines"},
        {"typed at the caret",
         [rich] {
             for (wchar_t c : std::wstring(L"ab"))
                 ::SendMessageW(rich, WM_CHAR, c, 0);
             ::SendMessageW(rich, WM_CHAR, VK_BACK, 0);
         },
         "aStreamed\r\nlines"},
        {"emptied", setText(L""), ""},
    };
    for (const auto& test : cases) {
        test.change();
        EXPECT_EQ(PublishedText(rich, test.expected), test.expected) << test.name;
    }
    ::DestroyWindow(frame);
}
#endif

// --- the probe operated from outside ---

// The probe started on the display, found, and operated through XTEST; the
// stand-in's X11 back end, or Wine when X_INPUT_WINE_LOADER names its loader.
class OperatedProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Env("DISPLAY").empty())
            GTEST_SKIP() << "needs an X display (ctest runs this program under xvfb-run)";
        input_ = std::make_unique<testsupport::XInput>();
        ASSERT_TRUE(input_->Ok()) << input_->Error();
        folder_ = TemporaryFolder();
        ASSERT_FALSE(folder_.empty());
        result_ = folder_ + "/result.txt";
        const std::string loader = Env("X_INPUT_WINE_LOADER");
        if (!loader.empty()) {
            // Wine: the Windows probe, and the lister in the same prefix.
            wine_ = true;
            probe_ = std::make_unique<testsupport::StartedProgram>(
                std::vector<std::string>{loader, Env("X_INPUT_WINE_PROBE"), "Z:" + result_},
                std::vector<std::pair<std::string, std::string>>{});
            source_ = testsupport::SnapshotCommand({loader, Env("X_INPUT_WINE_LISTER")}, {});
        } else {
            probe_ = std::make_unique<testsupport::StartedProgram>(
                std::vector<std::string>{WINDOW_PROBE, result_},
                std::vector<std::pair<std::string, std::string>>{{"WINSIM_DISPLAY_BACKEND", "x11"},
                                                                 {"WINSIM_WINDOW_SNAPSHOTS", folder_ + "/windows"}});
            source_ = testsupport::SnapshotFolder(folder_ + "/windows");
        }
        ASSERT_TRUE(probe_->Started());
    }

    void TearDown() override
    {
        probe_.reset();  // killed when still running
        if (!folder_.empty())
            std::system(("rm -rf '" + folder_ + "'").c_str());
    }

    InspectedWindow Wait(const WindowQuery& query)
    {
        std::string error;
        auto found = testsupport::WaitForWindow(source_, query, kWindowWait, error);
        if (!found) {
            ADD_FAILURE() << error;
            return {};
        }
        return *found;
    }

    // Waits until the probe's window is on the screen, drawn, as a user
    // would before reaching for it: a window can be listed before its
    // display shows it, and input given then would go elsewhere.
    InspectedWindow WaitShown()
    {
        const InspectedWindow frame = Wait(WindowQuery().Text("Window probe"));
        if (frame.handle == 0)
            return frame;
        const auto end = std::chrono::steady_clock::now() + kWindowWait;
        testsupport::Picture corner;
        for (;;) {
            if (input_->Screenshot(frame.left, frame.top, 8, 8, corner) &&
                (corner.At(4, 4) & 0xFFFFFF) == kProbeBackground)
                return frame;
            if (std::chrono::steady_clock::now() >= end) {
                ADD_FAILURE() << "the probe's window was listed but never shown";
                return {};
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    // The probe ends by itself with 0 once it has written its result.
    std::string Result()
    {
        const auto code = probe_->WaitExit(kExitWait);
        if (!code) {
            ADD_FAILURE() << "the probe did not end";
            return {};
        }
        EXPECT_EQ(*code, 0);
        return ReadFile(result_);
    }

    // Types into the box, then presses the keys one after another: the
    // keyboard alone finishes the form.
    void TypeThenPress(const std::vector<unsigned long>& keys)
    {
        ASSERT_NE(WaitShown().handle, 0u);
        const InspectedWindow edit = Wait(WindowQuery().Class("Edit").Id(kEditId));
        ASSERT_NE(edit.handle, 0u);
        input_->Click(edit.CentreX(), edit.CentreY());
        ASSERT_TRUE(input_->Type("keys only")) << input_->Error();
        ASSERT_NE(Wait(WindowQuery().Text("Apply").Id(kApplyId).Enabled()).handle, 0u);
        for (unsigned long key : keys)
            ASSERT_TRUE(input_->Keys({key})) << input_->Error();
        EXPECT_EQ(Result(), "keys only");
    }

    std::unique_ptr<testsupport::XInput> input_;
    std::unique_ptr<testsupport::StartedProgram> probe_;
    testsupport::WindowSource source_;
    std::string folder_;
    std::string result_;
    bool wine_ = false;
};

TEST_F(OperatedProbeTest, TypesIntoTheBoxAndClicksTheButton)
{
    ASSERT_NE(WaitShown().handle, 0u);
    const InspectedWindow edit = Wait(WindowQuery().Class("Edit").Id(kEditId));
    ASSERT_NE(edit.handle, 0u);
    EXPECT_TRUE(edit.enabled);
    // The button is there, and disabled while the box is empty.
    const InspectedWindow disabled = Wait(WindowQuery().Text("Apply").Id(kApplyId));
    ASSERT_NE(disabled.handle, 0u);
    EXPECT_FALSE(disabled.enabled);
    EXPECT_EQ(disabled.topLevel, edit.topLevel);

    input_->Click(edit.CentreX(), edit.CentreY());
    // Shifted letters and digits, punctuation and a space.
    const std::string typed = "Hello, World! #42 (a_b)";
    ASSERT_TRUE(input_->Type(typed)) << input_->Error();
    ASSERT_NE(Wait(WindowQuery().Text(typed).Id(kEditId)).handle, 0u);
    const InspectedWindow apply = Wait(WindowQuery().Text("Apply").Id(kApplyId).Enabled());
    ASSERT_NE(apply.handle, 0u);
    input_->Click(apply.CentreX(), apply.CentreY());
    EXPECT_EQ(Result(), typed);
}

TEST_F(OperatedProbeTest, EnterAppliesTheForm)
{
    TypeThenPress({XK_Return});
}

TEST_F(OperatedProbeTest, TabThenSpacePressTheButton)
{
    TypeThenPress({XK_Tab, XK_space});
}

TEST_F(OperatedProbeTest, ScreenshotShowsTheWindow)
{
    const InspectedWindow frame = Wait(WindowQuery().Text("Window probe"));
    ASSERT_NE(frame.handle, 0u);
    const InspectedWindow edit = Wait(WindowQuery().Class("Edit").Id(kEditId));
    ASSERT_NE(edit.handle, 0u);
    // The window's picture reaches the screen as it is painted: the
    // background first, the box a little later.
    testsupport::Picture shot;
    const auto end = std::chrono::steady_clock::now() + kWindowWait;
    uint32_t corner = 0, inside = 0;
    do {
        ASSERT_TRUE(input_->Screenshot(shot)) << input_->Error();
        corner = shot.At(edit.left - 6, edit.top - 6) & 0xFFFFFF;
        inside = shot.At(edit.CentreX(), edit.CentreY()) & 0xFFFFFF;
    } while ((corner != kProbeBackground || inside == kProbeBackground) && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(shot.width, input_->ScreenWidth());
    EXPECT_EQ(shot.height, input_->ScreenHeight());
    EXPECT_EQ(corner, kProbeBackground);
    // Inside the box: not the window's background.
    EXPECT_NE(inside, kProbeBackground);

    // A rectangle of the screen is the same pixels, and a PNG keeps them:
    // the window's corner, where nothing blinks.
    testsupport::Picture part;
    ASSERT_TRUE(input_->Screenshot(frame.left - 10, frame.top - 10, 40, 30, part)) << input_->Error();
    ASSERT_EQ(part.width, 40);
    ASSERT_EQ(part.height, 30);
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x)
            ASSERT_EQ(part.At(x, y), shot.At(frame.left - 10 + x, frame.top - 10 + y)) << x << "," << y;
    EXPECT_EQ(part.At(12, 12) & 0xFFFFFF, kProbeBackground);
    std::string error;
    ASSERT_TRUE(testsupport::WritePng(folder_ + "/part.png", part, error)) << error;
    testsupport::Picture read;
    ASSERT_TRUE(testsupport::ReadPng(folder_ + "/part.png", read, error)) << error;
    EXPECT_EQ(read.argb, part.argb);
    // Off the screen there is nothing to take.
    EXPECT_FALSE(input_->Screenshot(-100, -100, 50, 50, part));
}

// --- drawn widgets, found from outside ---

// The widget probe: a check box and a button drawn in its window, no windows
// of their own, found by text and kind and clicked at their centres. The
// stand-in lists them in its snapshots; under Wine the lister learns them
// from their focus helper windows.
TEST(OperatedWidgetProbeTest, FindsDrawnWidgetsByTextAndClicksThem)
{
    if (Env("DISPLAY").empty())
        GTEST_SKIP() << "needs an X display (ctest runs this program under xvfb-run)";
    testsupport::XInput input;
    ASSERT_TRUE(input.Ok()) << input.Error();
    const std::string folder = TemporaryFolder();
    ASSERT_FALSE(folder.empty());
    const std::string result = folder + "/result.txt";
    const std::string loader = Env("X_INPUT_WINE_LOADER");
    {
        std::unique_ptr<testsupport::StartedProgram> probe;
        testsupport::WindowSource source;
        if (!loader.empty()) {
            probe = std::make_unique<testsupport::StartedProgram>(
                std::vector<std::string>{loader, Env("X_INPUT_WINE_WIDGET_PROBE"), "Z:" + result},
                std::vector<std::pair<std::string, std::string>>{});
            source = testsupport::SnapshotCommand({loader, Env("X_INPUT_WINE_LISTER")}, {});
        } else {
#ifdef WIDGET_PROBE
            probe = std::make_unique<testsupport::StartedProgram>(
                std::vector<std::string>{WIDGET_PROBE, result},
                std::vector<std::pair<std::string, std::string>>{{"WINSIM_DISPLAY_BACKEND", "x11"},
                                                                 {"WINSIM_WINDOW_SNAPSHOTS", folder + "/windows"}});
#endif
            source = testsupport::SnapshotFolder(folder + "/windows");
        }
        ASSERT_TRUE(probe && probe->Started());
        std::string error;
        const auto box = testsupport::WaitForWindow(source, WindowQuery().Text("Remember me").Kind("check box"),
                                                    kWindowWait, error);
        ASSERT_TRUE(box) << error;
        const auto apply =
            testsupport::WaitForWindow(source, WindowQuery().Text("Apply").Kind("button").Enabled(), kWindowWait, error);
        ASSERT_TRUE(apply) << error;
        EXPECT_EQ(apply->id, 102);
        EXPECT_EQ(box->id, 7);
        EXPECT_EQ(apply->parent, box->parent);
        EXPECT_GT(apply->top, box->top);
        // On the screen once the window's background is there.
        const auto end = std::chrono::steady_clock::now() + kWindowWait;
        testsupport::Picture corner;
        while (!(input.Screenshot(box->left - 4, box->top, 2, 2, corner) &&
                 (corner.At(1, 1) & 0xFFFFFF) == kProbeBackground)) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the widget probe was listed but never shown";
            std::this_thread::sleep_for(50ms);
        }
        input.Click(box->CentreX(), box->CentreY());
        input.Click(apply->CentreX(), apply->CentreY());
        const auto code = probe->WaitExit(kExitWait);
        ASSERT_TRUE(code) << "the widget probe did not end";
        EXPECT_EQ(*code, 0);
    }
    EXPECT_EQ(ReadFile(result), "checked");
    std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
