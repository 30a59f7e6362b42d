// A focus helper window tells whoever asks about its drawn widget: its text
// as the window's text and, under Windows, its kind, id and rectangle through
// the registered message (the window lister of the Wine runs asks so).
#include "widgets/focus_helper_description.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "testsupport/platform_skip.h"
#include "testsupport/widget_host.h"
#include "widgets/checkable.h"
#include "widgets/image_cache.h"
#include "widgets/labels.h"
#include "widgets_test_util.h"

namespace {

using WTLWidgets::Object;

std::wstring WindowText(HWND window)
{
    wchar_t text[128] = {};
    const int length = ::GetWindowTextW(window, text, 128);
    EXPECT_EQ(::GetWindowTextLengthW(window), length);
    return std::wstring(text, static_cast<size_t>(length > 0 ? length : 0));
}

class FocusHelperDescription : public ::testing::Test {
protected:
    void TearDown() override { WTLUtils::ImageCache::Release(); }
};

TEST_F(FocusHelperDescription, AHelperTellsItsWidgetsTextKindIdAndPlace)
{
    if (!testsupport::HaveScreen())
        GTEST_SKIP() << "Wine makes child windows only with a display (no DISPLAY)";
    testsupport::WidgetHost host(300, 200);
    auto* remember = new WTLWidgets::LabelledCheckBox(&host, L"Remember me", L"Until you sign out.", 7, 16, 8);
    auto* apply = new WTLWidgets::Button(&host, L"Apply", 102);
    host.Pump();
    Object* box = remember->GetCheckable();
    ASSERT_NE(box->GetFocusWindow(), nullptr);
    ASSERT_NE(apply->GetFocusWindow(), nullptr);

    // The check box by its title; a buffer too small gets what fits.
    EXPECT_EQ(WindowText(box->GetFocusWindow()), L"Remember me");
    EXPECT_EQ(WindowText(apply->GetFocusWindow()), L"Apply");
    wchar_t small[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(::GetWindowTextW(apply->GetFocusWindow(), small, 4), 3);
    EXPECT_EQ(std::wstring(small), L"App");
    apply->SetText(L"Apply now");
    EXPECT_EQ(WindowText(apply->GetFocusWindow()), L"Apply now");

#ifdef _WIN32
    const UINT message = ::RegisterWindowMessageW(WTLWidgets::kFocusHelperDescribeMessage);
    ASSERT_NE(message, 0u);
    const auto ask = [&](Object* widget, unsigned question) {
        return static_cast<DWORD>(::SendMessageW(widget->GetFocusWindow(), message, question, 0));
    };
    EXPECT_EQ(std::wstring(WTLWidgets::kFocusHelperKinds[ask(box, WTLWidgets::kDescribeKind)]), L"check box");
    EXPECT_EQ(std::wstring(WTLWidgets::kFocusHelperKinds[ask(apply, WTLWidgets::kDescribeKind)]), L"button");
    EXPECT_EQ(ask(box, WTLWidgets::kDescribeId), 7u);
    EXPECT_EQ(ask(apply, WTLWidgets::kDescribeId), 102u);
    const DWORD topLeft = ask(apply, WTLWidgets::kDescribeTopLeft);
    const DWORD bottomRight = ask(apply, WTLWidgets::kDescribeBottomRight);
    EXPECT_EQ(static_cast<short>(LOWORD(topLeft)), apply->GetX());
    EXPECT_EQ(static_cast<short>(HIWORD(topLeft)), apply->GetY());
    EXPECT_EQ(static_cast<short>(LOWORD(bottomRight)), apply->GetX() + apply->GetCurrentWidth());
    EXPECT_EQ(static_cast<short>(HIWORD(bottomRight)), apply->GetY() + apply->GetActualHeight());
    // An unknown question has no answer.
    EXPECT_EQ(ask(apply, 99), 0u);
#endif
}

}  // namespace
