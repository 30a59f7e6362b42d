// The command ids that pass between the wizard's pages and the wizard: a
// pressed button dispatches its id up the widget tree, the page first and
// the wizard's root last; a page handles its own accept button and lets
// these go up.
#pragma once

namespace VexaInstaller::Commands {

// A press on an empty area: start moving the window.
inline constexpr int kMoveWindow = 0;
// Close requests: the window buttons' close, and pages that ask to close.
inline constexpr int kClose = 1;
inline constexpr int kPageClose = 14;
// The window buttons' minimise.
inline constexpr int kMinimize = 2;
// The start page's link for customising the settings: open the summary.
inline constexpr int kOpenSettingsSummary = 3;
// The start page's install button: the pages still needing input, or install.
inline constexpr int kProceed = 4;
// GENERATE .MST buttons and links: transform generation.
inline constexpr int kGenerateMst = 7;
// The start page of an installed product: change what is installed.
inline constexpr int kModify = 8;
// A settings page stored its values: back to the summary, or install.
inline constexpr int kSettingsStored = 9;
// The error and completed pages' log buttons: show the log folder.
inline constexpr int kShowLogFolder = 11;
// Done or Next in a page's footer.
inline constexpr int kDone = 15;
// The account panel's Browse: the system's account picker.
inline constexpr int kBrowseAccount = 16;
// The logon-account page's choices: a new account, an existing account, the
// suite's service user accounts.
inline constexpr int kNewAccount = 17;
inline constexpr int kExistingAccount = 18;
inline constexpr int kServiceUserAccounts = 150;
// START INSTALLATION and Retry: start the installation stages.
inline constexpr int kStartInstallation = 19;
// A folder page's Browse: the system's folder picker.
inline constexpr int kBrowseFolder = 123;
// Back in a page's footer: go back in the history.
inline constexpr int kBack = 129;
// The disk-space page's results: the space does not suffice (or the check
// failed), or it suffices.
inline constexpr int kDiskSpaceShort = 136;
inline constexpr int kDiskSpaceEnough = 137;
// The components page was accepted: show the disk-space page.
inline constexpr int kComponentsAccepted = 138;
// The side panel's language button and the language page's Done: toggle the
// language page.
inline constexpr int kToggleLanguage = 139;
inline constexpr int kLanguageDone = 140;
// The components page's link that shows or hides why components cannot be
// installed.
inline constexpr int kToggleComponentDetails = 147;
// The summary page's Install.
inline constexpr int kInstallFromSummary = 148;
// The installation path page's own Back (it sends kBack itself afterwards).
inline constexpr int kPathPageBack = 161;
inline constexpr int kSkipTrustVerification = 164;  // the trust page's "Disable the certificate verification"
// The device-flow registration page: registration finished, or failed.
inline constexpr int kRegistrationFinished = 167;
inline constexpr int kRegistrationFailed = 168;
// The start page's register link: registration only.
inline constexpr int kRegisterOnly = 169;
// The help link and the side panel's help button: open the help article.
inline constexpr int kOpenHelp = 177;
// The anti-tamper page was accepted: show the component selection.
inline constexpr int kAntiTamperAccepted = 184;
// The enhanced-security page's two footer buttons: the completed page.
inline constexpr int kEnhancedSecurityConfirm = 185;
inline constexpr int kEnhancedSecuritySkip = 186;

}  // namespace VexaInstaller::Commands
