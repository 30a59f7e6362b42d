// The style constants are fixed while the program's static data is built,
// from the screen and the Windows of that moment: each case runs in a child
// process started on the machine the case describes.
#include "widgets/style.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <string>

#include "testsupport/child_process.h"
#include "testsupport/machine_fixture.h"
#include "widgets/labels.h"

#ifndef _WIN32
#include "winsim/accounts_control.h"
#include "winsim/display_control.h"
#endif

namespace {

// RunChild sets this variable and ReadExpectation reads it back in the child; it is the only way
// the expected values cross between the processes.
constexpr char kChildVariable[] = "WIDGETS_STYLE_CHILD";

enum Axis { kX, kY };

// One constant to check. `actual` is a reference, so a test reads the constant itself when it
// compares, whatever the order in which this table and the constants were built.
struct Metric {
    const char* name;
    const int& actual;
    // The DPI the size is scaled by. It does not follow from the name: EditBoxHeight and
    // DialogTitleHeight are listed as horizontal, MainButtonHeight as vertical.
    Axis axis;
    // The size at 96 DPI, where Scaled gives it back unchanged.
    int designed;
};

// Every metric with its designed size, in the order the header builds them.
const Metric kMetrics[] = {
    {"RegistrationEditWidth", WTLStyle::RegistrationEditWidth, kX, 272},
    {"IconButtonSize", WTLStyle::IconButtonSize, kX, 32},
    {"PathButtonColumn", WTLStyle::PathButtonColumn, kX, 144},
    {"MainButtonHeight", WTLStyle::MainButtonHeight, kY, 48},
    {"ColorButtonCornerRadius", WTLStyle::ColorButtonCornerRadius, kY, 8},
    {"CheckMarkSize", WTLStyle::CheckMarkSize, kX, 16},
    {"SmallGap", WTLStyle::SmallGap, kX, 8},
    {"CompletedPageGap", WTLStyle::CompletedPageGap, kX, 32},
    {"DelimiterThickness", WTLStyle::DelimiterThickness, kX, 2},
    {"EditBoxHeight", WTLStyle::EditBoxHeight, kX, 32},
    {"EditBoxWidth", WTLStyle::EditBoxWidth, kX, 208},
    {"WideEditBoxWidth", WTLStyle::WideEditBoxWidth, kX, 272},
    {"WindowButtonHeight", WTLStyle::WindowButtonHeight, kY, 32},
    {"WindowButtonWidth", WTLStyle::WindowButtonWidth, kX, 32},
    {"DeviceFlowGap", WTLStyle::DeviceFlowGap, kX, 48},
    {"DialogMaxHeight", WTLStyle::DialogMaxHeight, kY, 576},
    {"TitleCornerWidth", WTLStyle::TitleCornerWidth, kX, 256},
    {"ButtonHeight", WTLStyle::ButtonHeight, kY, 32},
    {"MainButtonWidth", WTLStyle::MainButtonWidth, kX, 256},
    {"SecondaryButtonWidth", WTLStyle::SecondaryButtonWidth, kX, 160},
    {"ScrollThumbMinimum", WTLStyle::ScrollThumbMinimum, kX, 16},
    {"DialogButtonHeight", WTLStyle::DialogButtonHeight, kX, 32},
    {"RegistrationInfoButtonWidth", WTLStyle::RegistrationInfoButtonWidth, kX, 160},
    {"DialogButtonGap", WTLStyle::DialogButtonGap, kX, 16},
    {"DialogTitleHeight", WTLStyle::DialogTitleHeight, kX, 56},
    {"DialogPadding", WTLStyle::DialogPadding, kX, 24},
    {"DialogWidth", WTLStyle::DialogWidth, kX, 384},
    {"PagePadding", WTLStyle::PagePadding, kX, 24},
    {"LogonAccountTopPadding", WTLStyle::LogonAccountTopPadding, kX, 13},
    {"ProgressBarHeight", WTLStyle::ProgressBarHeight, kX, 4},
    {"ProgressBarWidth", WTLStyle::ProgressBarWidth, kX, 336},
    {"ProgressAreaHeight", WTLStyle::ProgressAreaHeight, kX, 136},
    {"PageWidth", WTLStyle::PageWidth, kX, 512},
    {"ScrollBarWidth", WTLStyle::ScrollBarWidth, kX, 4},
    {"ScrollBarInset", WTLStyle::ScrollBarInset, kX, 4},
    {"TitleRowHeight", WTLStyle::TitleRowHeight, kY, 48},
    {"DelimiterWidgetHeight", WTLStyle::DelimiterWidgetHeight, kX, 1},
    {"SettingsValueWidth", WTLStyle::SettingsValueWidth, kX, 384},
    {"SettingsLinkWidth", WTLStyle::SettingsLinkWidth, kX, 80},
    {"ShadowSize", WTLStyle::ShadowSize, kX, 5},
    {"LargePadding", WTLStyle::LargePadding, kX, 64},
    {"RegistrationInfoFieldHeight", WTLStyle::RegistrationInfoFieldHeight, kX, 24},
    {"RegistrationInfoSmallButtonWidth", WTLStyle::RegistrationInfoSmallButtonWidth, kX, 56},
    {"RegistrationInfoFieldFrame", WTLStyle::RegistrationInfoFieldFrame, kX, 8},
    {"IssueIndent", WTLStyle::IssueIndent, kX, 21},
    {"FooterHeight", WTLStyle::FooterHeight, kX, 64},
    {"PathRowGap", WTLStyle::PathRowGap, kX, 6},
    {"SplashTopPadding", WTLStyle::SplashTopPadding, kX, 208},
    {"ProgressTopGap", WTLStyle::ProgressTopGap, kX, 224},
    {"MediumGap", WTLStyle::MediumGap, kX, 16},
    {"PageHeight", WTLStyle::PageHeight, kY, 512},
    {"WizardWidth", WTLStyle::WizardWidth, kX, 768},
};

// MulDiv (value, dpi, 96) for the positive sizes above.
int Scaled(int value, int dpi)
{
    // Adding half of the divisor rounds to the nearest pixel, halves upwards: 21 at 144 DPI is
    // (3024 + 48) / 96 = 32 for an exact 31.5, and 13 at 120 DPI is (1560 + 48) / 96 = 16 for
    // 16.25.
    return (value * dpi + 48) / 96;
}

// What the child expects: "<horizontal dpi> <vertical dpi> <1 for Tahoma>";
// empty when this process is not such a child.
struct Expectation {
    int dpiX = 0;
    int dpiY = 0;
    bool tahoma = false;
};

// False when the variable is unset, empty or holds fewer than three numbers; the child tests then
// skip themselves, as in an ordinary run of the whole program.
bool ReadExpectation(Expectation& expected)
{
    const char* text = std::getenv(kChildVariable);
    if (text == nullptr || *text == '\0')
        return false;
    int tahoma = 0;
    // The flag is stored only after all three numbers were read. The comma's `true` keeps its
    // value out of the result: "96 96 0" sets tahoma to false and still returns true.
    return std::sscanf(text, "%d %d %d", &expected.dpiX, &expected.dpiY, &tahoma) == 3 &&
           (expected.tahoma = tahoma != 0, true);
}

// Starts the StyleConstantsChild tests in a new process, whose static data is built afresh, and
// waits for them. The machine must already be in the state to be tested. A failed ASSERT leaves
// only this function, not the calling test.
void RunChild(const Expectation& expected)
{
    // The text ReadExpectation parses, in the same order: 120 by 144 with Tahoma becomes "120 144
    // 1".
    const std::string value = std::to_string(expected.dpiX) + " " + std::to_string(expected.dpiY) + " " +
                              (expected.tahoma ? "1" : "0");
    testsupport::ChildProcess child("StyleConstantsChild.*", {{kChildVariable, value}});
    ASSERT_TRUE(child.Started()) << child.StartError();
    EXPECT_EQ(child.Wait(), 0) << "the child's failures are on standard error";
}

#ifdef _WIN32
// The DPI the screen has: the scaler's own process declares itself DPI aware,
// so this one does too before asking.
void ScreenDpi(int& x, int& y)
{
    using SetAware = BOOL(WINAPI*)();
    // Looked up at run time because Windows before Vista does not export it; there the pointer is
    // null and the call is left out.
    if (auto aware = reinterpret_cast<SetAware>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetProcessDPIAware"))))
        aware();
    // The DC of a null window stands for the whole screen.
    HDC screen = ::GetDC(nullptr);
    x = ::GetDeviceCaps(screen, LOGPIXELSX);
    y = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
}
#endif

// The parent side. On Windows one child checks the real screen, and `tahoma` keeps its default
// false, so the Segoe UI names are expected. Elsewhere a simulated machine is set up for each case
// and gets a child of its own.
TEST(StyleConstants, FollowTheScreenAndTheWindowsVersionOfTheStart)
{
#ifdef _WIN32
    // The screen and the Windows version are the machine's own: the case of
    // this run's screen only (the 144-DPI run gives the other).
    Expectation expected;
    ScreenDpi(expected.dpiX, expected.dpiY);
    // An unset or empty variable asks for nothing. The check is an EXPECT, so the child still runs
    // against the DPI that was measured.
    if (const char* asked = std::getenv("WIDGETS_TEST_DPI"); asked != nullptr && *asked != '\0')
        EXPECT_EQ(expected.dpiX, std::atoi(asked)) << "the run's prefix should have the DPI it asks for";
    RunChild(expected);
#else
    struct Case {
        const char* name;
        int dpiX;
        int dpiY;
        DWORD major;
        DWORD minor;
        bool tahoma;
    };
    // 96 DPI leaves the designed sizes as they are and 144 makes them half as large again. The
    // uneven case shows a size scaled along the wrong axis: a MainButtonHeight of 48 must become
    // 72 at the vertical 144, not 60 as at the horizontal 120. Version 5.1 lies below 6.0, where
    // the fonts change.
    const Case cases[] = {
        {"Windows10At96", 96, 96, 10, 0, false},
        {"VistaAt144", 144, 144, 6, 0, false},
        {"XpAt120By144", 120, 144, 5, 1, true},
    };
    for (const Case& c : cases) {
        // Puts the case's name into the failure messages, since all cases share the same lines.
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        winsim::MachineDisplay display;
        display.logPixelsX = c.dpiX;
        display.logPixelsY = c.dpiY;
        // Both the display and the version have to be written before RunChild, because the child
        // fixes its constants while it starts.
        winsim::WriteMachineDisplay(display);
        // Read first and written back, so that only the two version numbers change and the other
        // account data stays as it was.
        winsim::MachineAccounts accounts = winsim::ReadMachineAccounts();
        accounts.majorVersion = c.major;
        accounts.minorVersion = c.minor;
        winsim::WriteMachineAccounts(accounts);
        RunChild({c.dpiX, c.dpiY, c.tahoma});
    }
#endif
}

// Compares every size in kMetrics with the same calculation done here. The loop uses EXPECT, so
// one run names all the sizes that differ.
TEST(StyleConstantsChild, MetricsAreScaledForTheStartScreen)
{
    Expectation expected;
    if (!ReadExpectation(expected))
        GTEST_SKIP() << "runs as the child of StyleConstants.FollowTheScreenAndTheWindowsVersionOfTheStart";
    for (const Metric& metric : kMetrics) {
        const int dpi = metric.axis == kX ? expected.dpiX : expected.dpiY;
        EXPECT_EQ(metric.actual, Scaled(metric.designed, dpi)) << metric.name << " at " << dpi;
    }
    // The wizard is its title corner beside one page, at every DPI.
    EXPECT_EQ(WTLStyle::WizardWidth, WTLStyle::TitleCornerWidth + WTLStyle::PageWidth);
    // Plain numbers, independent of Scaled: 512 * 1.5 = 768 for the page, and 256 * 1.5 = 384 for
    // the corner makes 1152 together.
    if (expected.dpiX == 144) {
        EXPECT_EQ(WTLStyle::PageWidth, 768);
        EXPECT_EQ(WTLStyle::WizardWidth, 1152);
    }
    // Sizes asked for later come from the same scaler, fixed at the start.
    EXPECT_EQ(WTLStyle::ScaleX(100), Scaled(100, expected.dpiX));
    // In the 120 by 144 case ScaleX(100) is 125 and ScaleY(100) is 150, so swapped axes would fail
    // here.
    EXPECT_EQ(WTLStyle::ScaleY(100), Scaled(100, expected.dpiY));
}

// Before version 6.0 the regular and the light family are both Tahoma; from 6.0 on they are two
// different names. The comparison is by characters, not by pointer.
TEST(StyleConstantsChild, FontFamiliesFollowTheWindowsVersion)
{
    Expectation expected;
    if (!ReadExpectation(expected))
        GTEST_SKIP() << "runs as the child of StyleConstants.FollowTheScreenAndTheWindowsVersionOfTheStart";
    if (expected.tahoma) {
        EXPECT_STREQ(WTLStyle::RegularFontFamily, L"Tahoma");
        EXPECT_STREQ(WTLStyle::LightFontFamily, L"Tahoma");
    } else {
        EXPECT_STREQ(WTLStyle::RegularFontFamily, L"Segoe UI");
        EXPECT_STREQ(WTLStyle::LightFontFamily, L"Segoe UI Light");
    }
}

// Labels in the regular family measure in the font that the Windows version
// chose: Tahoma's metrics before 6.0, Segoe UI's from then on.
TEST(StyleConstantsChild, LabelsMeasureInTheChosenFamily)
{
    Expectation expected;
    if (!ReadExpectation(expected))
        GTEST_SKIP() << "runs as the child of StyleConstants.FollowTheScreenAndTheWindowsVersionOfTheStart";
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    // An ASSERT, because the fonts and measurements below need GDI+ running.
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    {
        // The inner block ends the lifetime of the fonts and the root before GdiplusShutdown,
        // after which no GDI+ object may be used or destroyed.
        const wchar_t text[] = L"Registration settings";
        WTLWidgets::ObjectVerticalPacker root(nullptr);
        auto* label = new WTLWidgets::Label(&root, text);
        label->SetFontFamily(WTLStyle::RegularFontFamily);
        label->SetFontSize(20.0f);
        const wchar_t* chosen = expected.tahoma ? L"Tahoma" : L"Segoe UI";
        const wchar_t* other = expected.tahoma ? L"Segoe UI" : L"Tahoma";
        // The same size and style as the label's, so that the family is the only thing that can
        // make the widths differ.
        Gdiplus::Font same(chosen, 20.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
        Gdiplus::Font different(other, 20.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
        ASSERT_NE(label->GetFont(), nullptr);
        EXPECT_EQ(label->GetWidth(), WTLWidgets::MeasureTextWidth(&same, text));
        // Gives the equality above its meaning: if both names ended up as the same installed font,
        // the widths would agree whichever family the label used, and this line would fail.
        EXPECT_NE(label->GetWidth(), WTLWidgets::MeasureTextWidth(&different, text));
        EXPECT_EQ(label->GetHeightForWidth(1000), WTLWidgets::MeasureTextHeight(&same, text, 1000));
    }
    Gdiplus::GdiplusShutdown(token);
}

}  // namespace
