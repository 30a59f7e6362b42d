// The wizard's style constants: the widget library's values under the
// wizard's names, scaled once while static data is built. A process has one
// DPI and one Windows version for its life, so the scaling cases run in child
// processes started on the machine each case describes.
#include "wizard/wizard_style.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "testsupport/child_process.h"

#ifndef _WIN32
#include "testsupport/machine_fixture.h"
#include "winsim/accounts_control.h"
#include "winsim/display_control.h"
#endif

namespace {

namespace Style = VexaInstaller::Style;

// Name of the environment variable that carries an Expectation from RunChild to ReadExpectation.
// Where it is unset or empty, the WizardStyleChild tests skip themselves.
constexpr char kChildVariable[] = "WIZARD_STYLE_CHILD";

// Which screen DPI scales a metric. It is not the same as width or height: many heights in the
// table, such as EditBoxHeight, are marked kX and follow the horizontal DPI.
enum Axis { kX, kY };

// One row ties a wizard constant to the library constant it must be. Both are held by reference,
// because a copy in the table would have an address of its own and the identity check compares
// addresses.
struct Metric {
    const char* name;
    const int& wizard;
    const int& shared;  // the widget library's constant of the same value
    Axis axis;
    // The size at 96 DPI, where Scaled returns its input unchanged: (768 * 96 + 48) / 96 is 768.
    int designed;
};

// Every metric with its designed size and axis, in the wizard's order.
const Metric kMetrics[] = {
    {"WizardWidth", Style::WizardWidth, WTLStyle::WizardWidth, kX, 768},
    {"WizardHeight", Style::WizardHeight, WTLStyle::PageHeight, kY, 512},
    {"SidePanelWidth", Style::SidePanelWidth, WTLStyle::TitleCornerWidth, kX, 256},
    {"PageWidth", Style::PageWidth, WTLStyle::PageWidth, kX, 512},
    {"ActionButtonMinWidth", Style::ActionButtonMinWidth, WTLStyle::MainButtonWidth, kX, 256},
    {"ActionButtonHeight", Style::ActionButtonHeight, WTLStyle::MainButtonHeight, kY, 48},
    {"SideButtonHeight", Style::SideButtonHeight, WTLStyle::TitleRowHeight, kY, 48},
    {"ButtonHeight", Style::ButtonHeight, WTLStyle::ButtonHeight, kY, 32},
    {"ButtonTextPadding", Style::ButtonTextPadding, WTLStyle::ColorButtonCornerRadius, kY, 8},
    {"WindowButtonWidth", Style::WindowButtonWidth, WTLStyle::WindowButtonWidth, kX, 32},
    {"WindowButtonHeight", Style::WindowButtonHeight, WTLStyle::WindowButtonHeight, kY, 32},
    {"LabelFieldGap", Style::LabelFieldGap, WTLStyle::PathRowGap, kX, 6},
    {"SmallGap", Style::SmallGap, WTLStyle::SmallGap, kX, 8},
    {"AccountChoicesTopPadding", Style::AccountChoicesTopPadding, WTLStyle::LogonAccountTopPadding, kX, 13},
    {"MediumGap", Style::MediumGap, WTLStyle::MediumGap, kX, 16},
    {"IssuePanelPadding", Style::IssuePanelPadding, WTLStyle::IssueIndent, kX, 21},
    {"PageMargin", Style::PageMargin, WTLStyle::PagePadding, kX, 24},
    {"CompletedPageTopSpacing", Style::CompletedPageTopSpacing, WTLStyle::CompletedPageGap, kX, 32},
    {"DeviceFlowPageTopSpacing", Style::DeviceFlowPageTopSpacing, WTLStyle::DeviceFlowGap, kX, 48},
    {"WideMargin", Style::WideMargin, WTLStyle::LargePadding, kX, 64},
    {"AnimationTopPadding", Style::AnimationTopPadding, WTLStyle::SplashTopPadding, kX, 208},
    {"ProgressPageTopSpacing", Style::ProgressPageTopSpacing, WTLStyle::ProgressTopGap, kX, 224},
    {"ProgressBarHeight", Style::ProgressBarHeight, WTLStyle::ProgressBarHeight, kX, 4},
    {"ProgressBarWidth", Style::ProgressBarWidth, WTLStyle::ProgressBarWidth, kX, 336},
    {"ShadowSize", Style::ShadowSize, WTLStyle::ShadowSize, kX, 5},
    {"DialogMinWidth", Style::DialogMinWidth, WTLStyle::DialogWidth, kX, 384},
    {"DialogTitleHeight", Style::DialogTitleHeight, WTLStyle::DialogTitleHeight, kX, 56},
    {"DialogPadding", Style::DialogPadding, WTLStyle::DialogPadding, kX, 24},
    {"DialogButtonGap", Style::DialogButtonGap, WTLStyle::DialogButtonGap, kX, 16},
    {"InfoDialogButtonWidth", Style::InfoDialogButtonWidth, WTLStyle::RegistrationInfoButtonWidth, kX, 160},
    {"DialogButtonHeight", Style::DialogButtonHeight, WTLStyle::DialogButtonHeight, kX, 32},
    {"DelimiterThickness", Style::DelimiterThickness, WTLStyle::DelimiterThickness, kX, 2},
    {"DelimiterLineHeight", Style::DelimiterLineHeight, WTLStyle::DelimiterWidgetHeight, kX, 1},
    {"BarHeight", Style::BarHeight, WTLStyle::FooterHeight, kX, 64},
    {"BrowseButtonWidth", Style::BrowseButtonWidth, WTLStyle::PathButtonColumn, kX, 144},
    {"BrowseButtonHeight", Style::BrowseButtonHeight, WTLStyle::IconButtonSize, kX, 32},
    {"ProgressHintHeight", Style::ProgressHintHeight, WTLStyle::ProgressAreaHeight, kX, 136},
    {"CompletedButtonWidth", Style::CompletedButtonWidth, WTLStyle::SecondaryButtonWidth, kX, 160},
    {"InfoFieldButtonWidth", Style::InfoFieldButtonWidth, WTLStyle::RegistrationInfoSmallButtonWidth, kX, 56},
    {"InfoFieldHeight", Style::InfoFieldHeight, WTLStyle::RegistrationInfoFieldHeight, kX, 24},
    {"InfoFieldInnerPadding", Style::InfoFieldInnerPadding, WTLStyle::RegistrationInfoFieldFrame, kX, 8},
    {"CredentialFieldWidth", Style::CredentialFieldWidth, WTLStyle::WideEditBoxWidth, kX, 272},
    {"EditBoxHeight", Style::EditBoxHeight, WTLStyle::EditBoxHeight, kX, 32},
    {"ShortFieldWidth", Style::ShortFieldWidth, WTLStyle::EditBoxWidth, kX, 208},
    {"CheckMarkSize", Style::CheckMarkSize, WTLStyle::CheckMarkSize, kX, 16},
    {"SettingsTextColumnWidth", Style::SettingsTextColumnWidth, WTLStyle::SettingsValueWidth, kX, 384},
    {"SettingsLinkColumnWidth", Style::SettingsLinkColumnWidth, WTLStyle::SettingsLinkWidth, kX, 80},
    {"ScrollThumbMinLength", Style::ScrollThumbMinLength, WTLStyle::ScrollThumbMinimum, kX, 16},
    {"ScrollThumbWidth", Style::ScrollThumbWidth, WTLStyle::ScrollBarWidth, kX, 4},
    {"ScrollThumbMargin", Style::ScrollThumbMargin, WTLStyle::ScrollBarInset, kX, 4},
    {"RegistrationFieldWidth", Style::RegistrationFieldWidth, WTLStyle::RegistrationEditWidth, kX, 272},
    {"DialogMaxHeight", Style::DialogMaxHeight, WTLStyle::DialogMaxHeight, kY, 576},
};

// Like Metric, but for colours, which are not scaled. The two addresses are untyped since they are
// just compared with each other; value is read once, when the table is built.
struct Colour {
    const char* name;
    const void* wizard;
    const void* shared;
    uint32_t value;  // what the wizard reads
    uint32_t argb;   // what it is drawn with
};

// The first argument gives both the printed name and the Style member, so the two cannot drift
// apart. The library's name is spelled out because it often differs, and it may be a member of a
// larger constant, as IconButtonColors.normal is.
#define WIZARD_COLOUR(name, shared, argb) {#name, &Style::name, &shared, Style::name, argb}
// The fixed palette and the window colour.
const Colour kColours[] = {
    WIZARD_COLOUR(LightBackgroundColor, WTLStyle::PanelBackgroundColor, 0xFFF4F7FC),
    WIZARD_COLOUR(SecondaryButtonBorderColor, WTLStyle::SecondaryBorderColor, 0xFFE0E4E7),
    WIZARD_COLOUR(DisabledTextColor, WTLStyle::DisabledTextColor, 0xFFB4BEC6),
    WIZARD_COLOUR(DescriptionTextColor, WTLStyle::MutedTextColor, 0xFF9398A2),
    WIZARD_COLOUR(WarningBackgroundColor, WTLStyle::NoticeBackgroundColor, 0xFFFFF9E6),
    WIZARD_COLOUR(StrongColor, WTLStyle::PositiveColor, 0xFF9BC225),
    WIZARD_COLOUR(WarningAccentColor, WTLStyle::NoticeAccentColor, 0xFFFFC107),
    WIZARD_COLOUR(WarningTextColor, WTLStyle::WarningTextColor, 0xFFFB7F1B),
    WIZARD_COLOUR(ErrorTextColor, WTLStyle::ErrorTextColor, 0xFFD92C33),
    WIZARD_COLOUR(TextColor, WTLStyle::TextColor, 0xFF2D3138),
    WIZARD_COLOUR(SecondaryButtonPressedColor, WTLStyle::SecondaryPressedColor, 0xFFD1DCEC),
    WIZARD_COLOUR(SecondaryButtonHoverBorderColor, WTLStyle::SecondaryActiveBorderColor, 0xFFB3C4DE),
    WIZARD_COLOUR(SecondaryButtonHoverColor, WTLStyle::SecondaryHoverColor, 0xFFD6E7FF),
    WIZARD_COLOUR(LinkColor, WTLStyle::LinkColor, 0xFF2668C5),
    WIZARD_COLOUR(LinkHoverColor, WTLStyle::LinkHoverColor, 0xFF599EFF),
    WIZARD_COLOUR(ScrollThumbColor, WTLStyle::ScrollBarColor, 0x8000204D),
    WIZARD_COLOUR(TrackColor, WTLStyle::TrackColor, 0xFFD4DADE),
    WIZARD_COLOUR(IconButtonTextColor, WTLStyle::IconButtonColors.normal, 0xFF6181A9),
    WIZARD_COLOUR(White, WTLStyle::WhiteColor, 0xFFFFFFFF),
    WIZARD_COLOUR(OverlayColor, WTLStyle::OverlayColor, 0x8000204D),
    WIZARD_COLOUR(ButtonBorderColor, WTLStyle::ButtonBorderColor, 0x1A000000),
    WIZARD_COLOUR(LabelTextColor, WTLStyle::SecondaryTextColor, 0xFF6C7075),
    WIZARD_COLOUR(MediumColor, WTLStyle::MediumColor, 0xFFFFA310),
    WIZARD_COLOUR(MeterTrackColor, WTLStyle::MeterTrackColor, 0x192668C5),
    WIZARD_COLOUR(WindowBackgroundColor, WTLStyle::DialogSurfaceColor, 0xFFFFFFFF),
};
#undef WIZARD_COLOUR

// MulDiv (value, dpi, 96) for the positive sizes above.
int Scaled(int value, int dpi)
{
    // Adding 48, half the divisor, before the truncating division rounds to the nearest pixel,
    // with halves going up. 21 at 120 DPI is 2568 / 96, so 26; 5 at 144 DPI is 768 / 96, so 8 for
    // an exact 7.5. A negative value would round differently, since integer division truncates
    // towards zero.
    return (value * dpi + 48) / 96;
}

// Compares addresses because equal numbers prove little: PageMargin and DialogPadding are both
// designed as 24, so a constant bound to the wrong one would still pass a comparison by value.
TEST(WizardStyle, EachValueIsTheWidgetLibrarysOne)
{
    // Change this count together with the table. It makes a row lost in an edit fail the test
    // instead of quietly narrowing what is checked here and in the child.
    EXPECT_EQ(std::size(kMetrics), 52u);
    for (const Metric& metric : kMetrics)
        EXPECT_EQ(&metric.wizard, &metric.shared) << metric.name << " is a second copy";
    for (const Colour& colour : kColours) {
        // The address shows that both names mean one object, and the value pins the colour itself.
        // If the library changed a shared colour, this line would still pass and the next would
        // fail.
        EXPECT_EQ(colour.wizard, colour.shared) << colour.name << " is a second copy";
        EXPECT_EQ(colour.value, colour.argb) << colour.name;
    }
    // The remaining shared constants are not plain numbers, so they have no table row. For the
    // font families this compares the constants themselves, not their text, which depends on the
    // Windows version and is checked in the child.
    EXPECT_EQ(&Style::IconButtonBackgroundColors, &WTLStyle::TransparentColors);
    EXPECT_EQ(&Style::IconButtonTextColors, &WTLStyle::IconButtonColors);
    EXPECT_EQ(&Style::HeadingFontFamily, &WTLStyle::LightFontFamily);
    EXPECT_EQ(&Style::TextFontFamily, &WTLStyle::RegularFontFamily);
}

TEST(WizardStyle, IconButtonsAreTransparentAndTakeTheLinkHoverColour)
{
    // The pointer to member lets one loop read the same state from both the background set and the
    // text set.
    struct StateCase {
        const char* state;
        uint32_t WTLWidgets::StateColors::*field;
        uint32_t text;
    };
    // Hover is the one state with a text colour of its own. A button that goes from hover to
    // pressed therefore drops back to the normal colour, 0xFF6181A9, from 0xFF599EFF.
    const StateCase cases[] = {
        {"normal", &WTLWidgets::StateColors::normal, Style::IconButtonTextColor},
        {"hover", &WTLWidgets::StateColors::hover, Style::LinkHoverColor},
        {"pressed", &WTLWidgets::StateColors::pressed, Style::IconButtonTextColor},
        {"disabled", &WTLWidgets::StateColors::disabled, Style::IconButtonTextColor},
    };
    for (const StateCase& c : cases) {
        // The expectations below print no state name, so the trace is what tells a reader which of
        // the four cases failed.
        SCOPED_TRACE(c.state);
        // No alpha: the parent's background shows through.
        EXPECT_EQ(Style::IconButtonBackgroundColors.*c.field, 0u);
        EXPECT_EQ(Style::IconButtonTextColors.*c.field, c.text);
    }
}

// What a child expects: "<horizontal dpi> <vertical dpi> <1 for Tahoma>".
struct Expectation {
    int dpiX = 0;
    int dpiY = 0;
    // True when both font families should be Tahoma, false when they should be the Segoe UI pair.
    bool tahoma = false;
};

// Turns the text made by RunChild back into numbers: "144 96 1" gives 144 across, 96 down and
// Tahoma. Use the result only after true, as a text that breaks off early may already have filled
// the first fields.
bool ReadExpectation(Expectation& expected)
{
    const char* text = std::getenv(kChildVariable);
    // getenv gives null for an unset variable, so that is tested before the first character is
    // looked at.
    if (text == nullptr || *text == '\0')
        return false;
    int tahoma = 0;
    if (std::sscanf(text, "%d %d %d", &expected.dpiX, &expected.dpiY, &tahoma) != 3)
        return false;
    expected.tahoma = tahoma != 0;
    return true;
}

// Runs the WizardStyleChild tests in a new process, whose static data is built afresh, and passes
// if that process exits with 0. The order of the three numbers must match the sscanf in
// ReadExpectation.
void RunChild(const Expectation& expected)
{
    const std::string value = std::to_string(expected.dpiX) + " " + std::to_string(expected.dpiY) + " " +
                              (expected.tahoma ? "1" : "0");
    testsupport::ChildProcess child("WizardStyleChild.*", {{kChildVariable, value}});
    // On failure this returns from RunChild, so a child that did not start is not waited for.
    // ASSERT macros need the function to return void.
    ASSERT_TRUE(child.Started()) << child.StartError();
    EXPECT_EQ(child.Wait(), 0) << "the child's failures are on standard error";
}

#ifdef _WIN32
// The DPI of the screen, asked as a DPI-aware process (as the scaler's is).
void ScreenDpi(int& x, int& y)
{
    using SetAware = BOOL(WINAPI*)();
    // Must come before the screen is asked: Windows reports 96 DPI to a process that is not
    // DPI-aware, whatever the real setting. The function is looked up at run time, so a system
    // without it just skips the call.
    if (auto aware = reinterpret_cast<SetAware>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetProcessDPIAware"))))
        aware();
    HDC screen = ::GetDC(nullptr);
    x = ::GetDeviceCaps(screen, LOGPIXELSX);
    y = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
}
#endif

TEST(WizardStyle, IsFixedByTheScreenAndWindowsOfTheStart)
{
#ifdef _WIN32
    // The screen and the Windows version are this machine's own: the runs at
    // 120 and 144 DPI give the other screens; one DPI serves both axes.
    Expectation expected;
    // Only the DPI fields are filled in. tahoma keeps its default of false, so on real Windows the
    // child expects the Segoe UI families.
    ScreenDpi(expected.dpiX, expected.dpiY);
    // The variable is optional. A mismatch marks this test as failed but does not stop it: the
    // child still runs and is judged by the DPI that was measured.
    if (const char* asked = std::getenv("WIZARD_TEST_DPI"); asked != nullptr && *asked != '\0') {
        EXPECT_EQ(expected.dpiX, std::atoi(asked)) << "the run's prefix should have the DPI it asks for";
    }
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
    // The first three cases use one DPI for both axes and cover 96, 120 and 144. The last two
    // differ between the axes, once in each direction, so a metric scaled by the wrong one shows
    // up. Major version 5 expects Tahoma, 6 and 10 expect Segoe UI.
    const Case cases[] = {
        {"Windows10At96", 96, 96, 10, 0, false},
        {"Windows6At120", 120, 120, 6, 0, false},
        {"Windows7At144", 144, 144, 6, 1, false},
        // Heights keep the axis they were given: most follow the width's DPI.
        {"WiderThanTallOnWindows5", 144, 96, 5, 2, true},
        {"TallerThanWideOnWindows5", 120, 144, 5, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop and ahead of the writes, so each case has its own, which lives
        // until RunChild has finished waiting for the child.
        testsupport::ScopedMachine machine;
        winsim::MachineDisplay display;
        display.logPixelsX = c.dpiX;
        display.logPixelsY = c.dpiY;
        winsim::WriteMachineDisplay(display);
        // Read first and then written back, so that the version is all that changes and the other
        // account settings stay as they were.
        winsim::MachineAccounts accounts = winsim::ReadMachineAccounts();
        accounts.majorVersion = c.major;
        accounts.minorVersion = c.minor;
        winsim::WriteMachineAccounts(accounts);
        // Has to follow both writes: the child scales its constants while its static data is
        // built, before any of its tests run, so a later change would not reach them.
        RunChild({c.dpiX, c.dpiY, c.tahoma});
    }
#endif
}

TEST(WizardStyleChild, MetricsFollowTheirOwnAxis)
{
    // Without the variable there is nothing to compare with, so a run of the whole program reports
    // this test as skipped. GTEST_SKIP also leaves the test at once.
    Expectation expected;
    if (!ReadExpectation(expected))
        GTEST_SKIP() << "runs as the child of WizardStyle.IsFixedByTheScreenAndWindowsOfTheStart";
    for (const Metric& metric : kMetrics) {
        // On a 144 by 96 screen EditBoxHeight, marked kX, becomes 48, while ButtonHeight, marked
        // kY, stays 32.
        const int dpi = metric.axis == kX ? expected.dpiX : expected.dpiY;
        EXPECT_EQ(metric.wizard, Scaled(metric.designed, dpi)) << metric.name << " at " << dpi << " DPI";
    }
    // The brand column beside one page is the wizard, at every DPI.
    EXPECT_EQ(Style::WizardWidth, Style::SidePanelWidth + Style::PageWidth);
    // Rounded to the nearest pixel, as MulDiv rounds.
    if (expected.dpiX == 120) {
        // Literal results, independent of the Scaled helper. The exact sizes are 26.25 and 16.25,
        // so rounding up would give 27 and 17.
        EXPECT_EQ(Style::IssuePanelPadding, 26);
        EXPECT_EQ(Style::AccountChoicesTopPadding, 16);
    }
    if (expected.dpiX == 144) {
        EXPECT_EQ(Style::PageWidth, 768);
    }
    if (expected.dpiY == 144) {
        // This padding is marked kY, so it is checked under the vertical DPI: 8 * 1.5 is 12.
        EXPECT_EQ(Style::ButtonTextPadding, 12);
    }
    // The guard is needed because with equal DPIs both heights come out the same and the last
    // check would fail. At 120 by 144 they are 40 and 48.
    if (expected.dpiX != expected.dpiY) {
        // A height scaled by the width's DPI, and one by the height's.
        EXPECT_EQ(Style::EditBoxHeight, Scaled(32, expected.dpiX));
        EXPECT_EQ(Style::ButtonHeight, Scaled(32, expected.dpiY));
        EXPECT_NE(Style::EditBoxHeight, Style::ButtonHeight);
    }
}

TEST(WizardStyleChild, FontFamiliesFollowTheWindowsVersion)
{
    // Skips under the same condition as the metrics test, so both child tests run together or not
    // at all.
    Expectation expected;
    if (!ReadExpectation(expected))
        GTEST_SKIP() << "runs as the child of WizardStyle.IsFixedByTheScreenAndWindowsOfTheStart";
    // EXPECT_STREQ compares the characters, not the pointers. With Tahoma the headings and the
    // text share a family; otherwise the headings take the Light one.
    if (expected.tahoma) {
        EXPECT_STREQ(Style::HeadingFontFamily, L"Tahoma");
        EXPECT_STREQ(Style::TextFontFamily, L"Tahoma");
    } else {
        EXPECT_STREQ(Style::HeadingFontFamily, L"Segoe UI Light");
        EXPECT_STREQ(Style::TextFontFamily, L"Segoe UI");
    }
}

}  // namespace
