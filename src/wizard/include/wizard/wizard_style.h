// The wizard's geometry and look: every window of the wizard (frame, pages,
// panels, dialogs, splash screen, shade and overlay) takes its sizes, fixed
// colours, state colours and font families from here.
//
// The wizard is drawn up at 96 DPI (a 768 x 512 window: a 256-wide brand
// column beside a 512 x 512 page). Each metric is already scaled for the
// screen, so widget code works in device pixels only. Every value here is
// one the widget library's style constants (widgets/style.h) already hold:
// the wizard's name is a reference to that one value, scaled once by the one
// DPI scaler while the program's static data is built, and fixed for the
// life of the process (a DPI change while the installer runs is not
// followed). Each metric keeps its own axis: many heights are scaled with the
// horizontal DPI, and they keep it.
//
// Colours that a brand can change are not here; they are read by key from
// the branding. These are fixed.
#pragma once

#include "widgets/state_colors.h"
#include "widgets/style.h"

namespace VexaInstaller::Style {

// --- metrics, in device pixels (designed size and axis in each comment) ---

// 768, x: width of the wizard window and of the splash screen; the largest
// button of the interaction dialog.
inline constexpr const int& WizardWidth = WTLStyle::WizardWidth;
// 512, y: height of the wizard window, of every page and of the splash screen.
inline constexpr const int& WizardHeight = WTLStyle::PageHeight;
// 256, x: the brand-coloured column on the left of the wizard.
inline constexpr const int& SidePanelWidth = WTLStyle::TitleCornerWidth;
// 512, x: width of every page, its footer and delimiters.
inline constexpr const int& PageWidth = WTLStyle::PageWidth;
// 256, x: smallest width of the main action buttons.
inline constexpr const int& ActionButtonMinWidth = WTLStyle::MainButtonWidth;
// 48, y: height of the main action buttons.
inline constexpr const int& ActionButtonHeight = WTLStyle::MainButtonHeight;
// 48, y: the side panel's button row and the completed page's second button.
inline constexpr const int& SideButtonHeight = WTLStyle::TitleRowHeight;
// 32, y: footer buttons and link buttons.
inline constexpr const int& ButtonHeight = WTLStyle::ButtonHeight;
// 8, y: space between a colour button's text and its border on each side.
// The widget library keeps this one value for its colour buttons under the
// name of their corner radius.
inline constexpr const int& ButtonTextPadding = WTLStyle::ColorButtonCornerRadius;
// 32, x: each of the two window buttons (minimise, close).
inline constexpr const int& WindowButtonWidth = WTLStyle::WindowButtonWidth;
// 32, y: height of the window buttons.
inline constexpr const int& WindowButtonHeight = WTLStyle::WindowButtonHeight;
// 6, x: gap between a caption and its path field on the path pages.
inline constexpr const int& LabelFieldGap = WTLStyle::PathRowGap;
// 8, x: small spacing between icons, marks, rows and meter segments.
inline constexpr const int& SmallGap = WTLStyle::SmallGap;
// 13, x: top padding of the account choices on the logon-account pages.
inline constexpr const int& AccountChoicesTopPadding = WTLStyle::LogonAccountTopPadding;
// 16, x: medium spacing between blocks and inside dialogs.
inline constexpr const int& MediumGap = WTLStyle::MediumGap;
// 21, x: left and right padding of the issue panel's text column.
inline constexpr const int& IssuePanelPadding = WTLStyle::IssueIndent;
// 24, x: left and right margin of page content.
inline constexpr const int& PageMargin = WTLStyle::PagePadding;
// 32, x: spacer above the completed page's picture.
inline constexpr const int& CompletedPageTopSpacing = WTLStyle::CompletedPageGap;
// 48, x: spacer above the device-flow registration page's picture.
inline constexpr const int& DeviceFlowPageTopSpacing = WTLStyle::DeviceFlowGap;
// 64, x: bottom padding of the completed page and side margin of the main
// action buttons.
inline constexpr const int& WideMargin = WTLStyle::LargePadding;
// 208, x: top padding of the animation of the waiting page and splash screen.
inline constexpr const int& AnimationTopPadding = WTLStyle::SplashTopPadding;
// 224, x: spacer above the progress bar.
inline constexpr const int& ProgressPageTopSpacing = WTLStyle::ProgressTopGap;
// 4, x: height of the progress bar.
inline constexpr const int& ProgressBarHeight = WTLStyle::ProgressBarHeight;
// 336, x: full width of the progress bar.
inline constexpr const int& ProgressBarWidth = WTLStyle::ProgressBarWidth;
// 5, x: thickness of the wizard window's drop shadow.
inline constexpr const int& ShadowSize = WTLStyle::ShadowSize;
// 384, x: smallest width of the message dialogs.
inline constexpr const int& DialogMinWidth = WTLStyle::DialogWidth;
// 56, x: height of a dialog's white title row.
inline constexpr const int& DialogTitleHeight = WTLStyle::DialogTitleHeight;
// 24, x: left and right padding of a dialog's title and content.
inline constexpr const int& DialogPadding = WTLStyle::DialogPadding;
// 16, x: gap between two buttons of a dialog's button row.
inline constexpr const int& DialogButtonGap = WTLStyle::DialogButtonGap;
// 160, x: the button of the registration information dialog.
inline constexpr const int& InfoDialogButtonWidth = WTLStyle::RegistrationInfoButtonWidth;
// 32, x: height of dialog buttons.
inline constexpr const int& DialogButtonHeight = WTLStyle::DialogButtonHeight;
// 2, x: delimiter lines under headers, above footers and in dialogs.
inline constexpr const int& DelimiterThickness = WTLStyle::DelimiterThickness;
// 1, x: the delimiter between settings panels.
inline constexpr const int& DelimiterLineHeight = WTLStyle::DelimiterWidgetHeight;
// 64, x: a page's footer bar, smallest header bar, the side panel's corner.
inline constexpr const int& BarHeight = WTLStyle::FooterHeight;
// 144, x: the browse button beside a path field.
inline constexpr const int& BrowseButtonWidth = WTLStyle::PathButtonColumn;
// 32, x: height of the browse and account-selection icon buttons.
inline constexpr const int& BrowseButtonHeight = WTLStyle::IconButtonSize;
// 136, x: the hint box under the progress bar.
inline constexpr const int& ProgressHintHeight = WTLStyle::ProgressAreaHeight;
// 160, x: smallest width of the completed page's second button.
inline constexpr const int& CompletedButtonWidth = WTLStyle::SecondaryButtonWidth;
// 56, x: the small button beside each field of the registration information
// dialog.
inline constexpr const int& InfoFieldButtonWidth = WTLStyle::RegistrationInfoSmallButtonWidth;
// 24, x: height of those fields and their buttons.
inline constexpr const int& InfoFieldHeight = WTLStyle::RegistrationInfoFieldHeight;
// 8, x: top and bottom padding inside those fields' frames (half each).
inline constexpr const int& InfoFieldInnerPadding = WTLStyle::RegistrationInfoFieldFrame;
// 272, x: host, user and password fields of the ESX host page and the
// anti-tamper password field.
inline constexpr const int& CredentialFieldWidth = WTLStyle::WideEditBoxWidth;
// 32, x: height of the edit boxes of pages, panels and dialogs.
inline constexpr const int& EditBoxHeight = WTLStyle::EditBoxHeight;
// 208, x: proxy, account-selection and registration settings fields.
inline constexpr const int& ShortFieldWidth = WTLStyle::EditBoxWidth;
// 16, x: width and height of check and radio marks.
inline constexpr const int& CheckMarkSize = WTLStyle::CheckMarkSize;
// 384, x: the text column of a settings panel.
inline constexpr const int& SettingsTextColumnWidth = WTLStyle::SettingsValueWidth;
// 80, x: the link column of a settings panel.
inline constexpr const int& SettingsLinkColumnWidth = WTLStyle::SettingsLinkWidth;
// 16, x: smallest length of the solid scroll thumb.
inline constexpr const int& ScrollThumbMinLength = WTLStyle::ScrollThumbMinimum;
// 4, x: width of the solid scroll thumb.
inline constexpr const int& ScrollThumbWidth = WTLStyle::ScrollBarWidth;
// 4, x: distance of the scroll thumb from the area's right edge.
inline constexpr const int& ScrollThumbMargin = WTLStyle::ScrollBarInset;
// 272, x: the wider fields of the registration settings page.
inline constexpr const int& RegistrationFieldWidth = WTLStyle::RegistrationEditWidth;
// 576, y: greatest height of the interaction dialog.
inline constexpr const int& DialogMaxHeight = WTLStyle::DialogMaxHeight;

// --- fixed colours (ARGB, alpha in the top byte) ---

// Background of dialogs, of the issue list and of rich-text blocks.
inline constexpr const auto& LightBackgroundColor = WTLStyle::PanelBackgroundColor;
// Border of a secondary button, normal and disabled.
inline constexpr const auto& SecondaryButtonBorderColor = WTLStyle::SecondaryBorderColor;
// Text of a disabled secondary button.
inline constexpr const auto& DisabledTextColor = WTLStyle::DisabledTextColor;
// Description line of a component on the components page.
inline constexpr const auto& DescriptionTextColor = WTLStyle::MutedTextColor;
// Background of a settings panel while it shows a warning.
inline constexpr const auto& WarningBackgroundColor = WTLStyle::NoticeBackgroundColor;
// Strongest segment of the password complexity meter.
inline constexpr const auto& StrongColor = WTLStyle::PositiveColor;
// The two delimiter lines of a settings row that shows a warning.
inline constexpr const auto& WarningAccentColor = WTLStyle::NoticeAccentColor;
// Warning line of a settings panel.
inline constexpr const auto& WarningTextColor = WTLStyle::WarningTextColor;
// Validation errors; weakest segment of the password meter.
inline constexpr const auto& ErrorTextColor = WTLStyle::ErrorTextColor;
// Normal text of labels, static texts, marks' labels and titles.
inline constexpr const auto& TextColor = WTLStyle::TextColor;
// Fill of a pressed secondary button.
inline constexpr const auto& SecondaryButtonPressedColor = WTLStyle::SecondaryPressedColor;
// Border of a hovered or pressed secondary button.
inline constexpr const auto& SecondaryButtonHoverBorderColor = WTLStyle::SecondaryActiveBorderColor;
// Fill of a hovered secondary button.
inline constexpr const auto& SecondaryButtonHoverColor = WTLStyle::SecondaryHoverColor;
// Text of link buttons and secondary buttons.
inline constexpr const auto& LinkColor = WTLStyle::LinkColor;
// Text of a hovered link or icon button.
inline constexpr const auto& LinkHoverColor = WTLStyle::LinkHoverColor;
// Fill of the solid scroll thumb.
inline constexpr const auto& ScrollThumbColor = WTLStyle::ScrollBarColor;
// Unfilled part of the progress bar; disabled radio-button labels.
inline constexpr const auto& TrackColor = WTLStyle::TrackColor;
// Text of icon buttons (their colour set's normal state).
inline constexpr const auto& IconButtonTextColor = WTLStyle::IconButtonColors.normal;
// Dialog title rows, the splash screen, confirm-button text, the colour the
// side panel's icons are recoloured from.
inline constexpr const auto& White = WTLStyle::WhiteColor;
// The translucent overlay laid over the wizard while a modal dialog runs.
inline constexpr const auto& OverlayColor = WTLStyle::OverlayColor;
// Border of the confirm and install buttons.
inline constexpr const auto& ButtonBorderColor = WTLStyle::ButtonBorderColor;
// Values of settings panels, hints under path fields, radio descriptions.
inline constexpr const auto& LabelTextColor = WTLStyle::SecondaryTextColor;
// Middle segment of the password complexity meter.
inline constexpr const auto& MediumColor = WTLStyle::MediumColor;
// An unlit segment of the password complexity meter.
inline constexpr const auto& MeterTrackColor = WTLStyle::MeterTrackColor;

// --- the window colour and the state-colour sets ---

// What every dialog of the wizard fills its client area with before it
// paints its widgets.
inline constexpr const auto& WindowBackgroundColor = WTLStyle::DialogSurfaceColor;
// Icon buttons show their parent's background: transparent in every state.
inline constexpr const WTLWidgets::StateColors& IconButtonBackgroundColors = WTLStyle::TransparentColors;
// Icon-button text: IconButtonTextColor, LinkHoverColor when hovered.
inline constexpr const WTLWidgets::StateColors& IconButtonTextColors = WTLStyle::IconButtonColors;

// --- font families, chosen once by the Windows version ---

// "Segoe UI Light" from Windows 6.0 on, "Tahoma" before: the side panel's
// wizard title, page and dialog titles, issue texts, message dialog texts,
// validation labels, field captions and edit boxes.
inline constexpr const wchar_t* const& HeadingFontFamily = WTLStyle::LightFontFamily;
// "Segoe UI" from Windows 6.0 on, "Tahoma" before: body texts, buttons,
// progress texts and the side panel's corner.
inline constexpr const wchar_t* const& TextFontFamily = WTLStyle::RegularFontFamily;

}  // namespace VexaInstaller::Style
