// The wizard's one set of sizes, colours and font families. Every dialog,
// page, panel and button factory reads these instead of literal numbers, so
// the interface keeps its proportions at any DPI.
//
// The metrics are drawn up at 96 DPI and scaled once, while the program's
// static data is built: the first of them makes the process-wide DPI scaler,
// so the DPI of that moment holds for the whole run and nothing changes them
// later. They are inline variables initialised in the order written here; a
// program that never includes this header never scales them (and so never
// fixes its DPI early).
#pragma once

#include <windows.h>

#include <gdiplus.h>

#include "widgets/dpi_scaler.h"
#include "widgets/state_colors.h"

namespace WTLStyle {

inline int ScaleX(int value)
{
    return WTLUtils::DpiScaler::Instance().ScaleX(value);
}

inline int ScaleY(int value)
{
    return WTLUtils::DpiScaler::Instance().ScaleY(value);
}

// True on Windows 6.0 or later. Asked once per process; the answer is shared.
bool IsVersion6OrLater();

// --- metrics, in device pixels ---

// Width of four of the text boxes of the registration settings page.
inline const int RegistrationEditWidth = ScaleX(272);
// Size of icon buttons (folder pickers of the path pages, user-account panel).
inline const int IconButtonSize = ScaleX(32);
// On the installation-path and transform-path pages, the width kept at the
// right of the folder box (the box takes the rest of the row).
inline const int PathButtonColumn = ScaleX(144);
// Height of the main action button on the completed page and on the start page.
inline const int MainButtonHeight = ScaleY(48);
// Corner radius of every colour button made by the wizard's button factories.
inline const int ColorButtonCornerRadius = ScaleY(8);
// Height of check boxes and radio buttons, and the gap between a check mark and
// its label.
inline const int CheckMarkSize = ScaleX(16);
// Small spacers between rows and the bottom padding of panels and page headers.
inline const int SmallGap = ScaleX(8);
// Spacer on the completed page.
inline const int CompletedPageGap = ScaleX(32);
// Thickness of the delimiter lines of dialogs, page headers and footers.
inline const int DelimiterThickness = ScaleX(2);
// Height of text boxes and password boxes.
inline const int EditBoxHeight = ScaleX(32);
// Width of text boxes on the proxy page, the user-account panel and three boxes
// of the registration settings page.
inline const int EditBoxWidth = ScaleX(208);
// Width of text boxes on the ESX host page and the anti-tamper password page.
inline const int WideEditBoxWidth = ScaleX(272);
// Height of the minimise and close buttons (also taken off the help page's
// height).
inline const int WindowButtonHeight = ScaleY(32);
// Width of the minimise and close buttons.
inline const int WindowButtonWidth = ScaleX(32);
// Spacer on the device-flow registration page.
inline const int DeviceFlowGap = ScaleX(48);
// The most that an interaction dialog may grow to.
inline const int DialogMaxHeight = ScaleY(576);
// Width of the wizard's title corner, the column to the left of the page.
inline const int TitleCornerWidth = ScaleX(256);
// Height of footer buttons and link buttons.
inline const int ButtonHeight = ScaleY(32);
// Width of the main action button.
inline const int MainButtonWidth = ScaleX(256);
// Width of the secondary button on the completed page.
inline const int SecondaryButtonWidth = ScaleX(160);
// Smallest thumb of a solid-bar scroll area.
inline const int ScrollThumbMinimum = ScaleX(16);
// Height of dialog buttons (and of the device-flow page's action button).
inline const int DialogButtonHeight = ScaleX(32);
// Width of the buttons of the registration information dialog.
inline const int RegistrationInfoButtonWidth = ScaleX(160);
// Gap between dialog buttons.
inline const int DialogButtonGap = ScaleX(16);
// Height of a dialog's title row.
inline const int DialogTitleHeight = ScaleX(56);
// Padding of dialog contents.
inline const int DialogPadding = ScaleX(24);
// Smallest content width of dialogs; width of the registration information
// dialog's boxes and lines.
inline const int DialogWidth = ScaleX(384);
// Left, right and top padding of pages (page content width = PageWidth − 2 ×
// PagePadding).
inline const int PagePadding = ScaleX(24);
// Top padding on the logon-account pages.
inline const int LogonAccountTopPadding = ScaleX(13);
// Height of the progress bar.
inline const int ProgressBarHeight = ScaleX(4);
// Width of the progress bar.
inline const int ProgressBarWidth = ScaleX(336);
// Fixed height of the upper area of the progress page.
inline const int ProgressAreaHeight = ScaleX(136);
// Width of a wizard page.
inline const int PageWidth = ScaleX(512);
// Width of the bar of a solid-bar scroll area.
inline const int ScrollBarWidth = ScaleX(4);
// Distance of that bar from the area's edge.
inline const int ScrollBarInset = ScaleX(4);
// Height of the title corner's title row (and of the completed page's secondary
// button).
inline const int TitleRowHeight = ScaleY(48);
// Height of the delimiter widget of the settings summary.
inline const int DelimiterWidgetHeight = ScaleX(1);
// Width of the value column of a settings summary row.
inline const int SettingsValueWidth = ScaleX(384);
// Width of the link column of a settings summary row.
inline const int SettingsLinkWidth = ScaleX(80);
// Thickness of the wizard's drop shadow.
inline const int ShadowSize = ScaleX(5);
// Padding of the title area, the start page and the completed page.
inline const int LargePadding = ScaleX(64);
// Height of the boxes and buttons of the registration information dialog.
inline const int RegistrationInfoFieldHeight = ScaleX(24);
// Width of the buttons beside the boxes of the registration information dialog.
inline const int RegistrationInfoSmallButtonWidth = ScaleX(56);
// Frame metric given to the boxes of the registration information dialog (the
// last size argument of an edit box).
inline const int RegistrationInfoFieldFrame = ScaleX(8);
// Horizontal padding of issue panels.
inline const int IssueIndent = ScaleX(21);
// Height of a page's footer and of the title corner.
inline const int FooterHeight = ScaleX(64);
// Spacer on the path pages.
inline const int PathRowGap = ScaleX(6);
// Top padding of the splash screen and the waiting page.
inline const int SplashTopPadding = ScaleX(208);
// Spacer above the progress page's contents.
inline const int ProgressTopGap = ScaleX(224);
// Medium spacers and paddings of dialogs, footers and pages.
inline const int MediumGap = ScaleX(16);
// Height of a wizard page.
inline const int PageHeight = ScaleY(512);
// Width of the wizard (TitleCornerWidth + PageWidth) and of the splash screen.
inline const int WizardWidth = ScaleX(768);

// --- plain colours (ARGB) ---

// Background of dialogs (interaction, retry-connection, device-flow connection
// failure, registration information) and of some pages and panels.
inline constexpr Gdiplus::ARGB PanelBackgroundColor = 0xFFF4F7FC;
// Border of secondary buttons.
inline constexpr Gdiplus::ARGB SecondaryBorderColor = 0xFFE0E4E7;
// Text of disabled secondary buttons.
inline constexpr Gdiplus::ARGB DisabledTextColor = 0xFFB4BEC6;
// Greyed texts of the component selection page.
inline constexpr Gdiplus::ARGB MutedTextColor = 0xFF9398A2;
// Background of a notice panel in one of its two states.
inline constexpr Gdiplus::ARGB NoticeBackgroundColor = 0xFFFFF9E6;
// A colour of the password complexity meter.
inline constexpr Gdiplus::ARGB PositiveColor = 0xFF9BC225;
// Background of the notice panel in its other state.
inline constexpr Gdiplus::ARGB NoticeAccentColor = 0xFFFFC107;
// Warning texts of the installation-path page and the settings summary.
inline constexpr Gdiplus::ARGB WarningTextColor = 0xFFFB7F1B;
// Error texts of the input pages (anti-tamper, ESX host, proxy, logon account,
// registration settings) and a colour of the password complexity meter.
inline constexpr Gdiplus::ARGB ErrorTextColor = 0xFFD92C33;
// Normal text of labels, static texts, check boxes, radio buttons, validation
// labels, dialogs and pages.
inline constexpr Gdiplus::ARGB TextColor = 0xFF2D3138;
// Background of pressed secondary buttons.
inline constexpr Gdiplus::ARGB SecondaryPressedColor = 0xFFD1DCEC;
// Border of hovered and pressed secondary buttons.
inline constexpr Gdiplus::ARGB SecondaryActiveBorderColor = 0xFFB3C4DE;
// Background of hovered secondary buttons.
inline constexpr Gdiplus::ARGB SecondaryHoverColor = 0xFFD6E7FF;
// Text of link buttons and secondary buttons.
inline constexpr Gdiplus::ARGB LinkColor = 0xFF2668C5;
// Text of hovered link buttons; hover colour of IconButtonColors.
inline constexpr Gdiplus::ARGB LinkHoverColor = 0xFF599EFF;
// The bar of solid-bar scroll areas.
inline constexpr Gdiplus::ARGB ScrollBarColor = 0x8000204D;
// The track of the progress bar; a colour given to labelled radio buttons.
inline constexpr Gdiplus::ARGB TrackColor = 0xFFD4DADE;
// White backgrounds of dialog parts and the splash screen, footer button
// colours, the title corner's image recolouring.
inline constexpr Gdiplus::ARGB WhiteColor = 0xFFFFFFFF;
// Fill of the overlay window laid over the wizard while a modal dialog shows.
inline constexpr Gdiplus::ARGB OverlayColor = 0x8000204D;
// Border of the main action button and of confirm buttons.
inline constexpr Gdiplus::ARGB ButtonBorderColor = 0x1A000000;
// Secondary texts (radio-button descriptions, path page, component page,
// settings summary values).
inline constexpr Gdiplus::ARGB SecondaryTextColor = 0xFF6C7075;
// A colour of the password complexity meter.
inline constexpr Gdiplus::ARGB MediumColor = 0xFFFFA310;
// A colour of the password complexity meter.
inline constexpr Gdiplus::ARGB MeterTrackColor = 0x192668C5;
// The solid brush with which every dialog fills its surface before painting its
// widget tree.
inline constexpr Gdiplus::ARGB DialogSurfaceColor = 0xFFFFFFFF;

// --- colour sets ---

// The second colour set of icon buttons.
inline constexpr WTLWidgets::StateColors IconButtonColors{0xFF6181A9, LinkHoverColor, 0xFF6181A9, 0xFF6181A9};
// The first colour set of icon buttons: fully transparent in every state.
inline constexpr WTLWidgets::StateColors TransparentColors = WTLWidgets::StateColors::FromOne(0x00000000);

// --- font families ---

// Buttons, link and icon buttons, the title corner, progress texts and
// dialog contents.
inline const wchar_t* const RegularFontFamily = IsVersion6OrLater() ? L"Segoe UI" : L"Tahoma";
// Page and dialog titles, issue panels and the widgets of the input pages
// and dialogs.
inline const wchar_t* const LightFontFamily = IsVersion6OrLater() ? L"Segoe UI Light" : L"Tahoma";

}  // namespace WTLStyle
