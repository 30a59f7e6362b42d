// Error codes of the installer library (module 0x62, numbers from 0x4E20),
// raised by the domain model and the package and file layers. The installer's
// own logic and front ends use VexaInstaller::ErrorCode (numbers from 0x7530)
// of the same module. Add a code here when a layer first raises it.
#pragma once

#include <cstdint>

namespace EnterpriseInstaller::ErrorCode {

inline constexpr uint32_t Internal = 0x624E20;             // "An internal error."
inline constexpr uint32_t InstallationError = 0x624E29;    // "Installation error."
inline constexpr uint32_t PropertyNotFound = 0x624E81;     // "Property '{0}' is not found."
inline constexpr uint32_t ComponentNotFound = 0x624E82;    // "A component with ID '{0}' is not found in the repository."
inline constexpr uint32_t InspectorNotFound = 0x624E83;    // "An inspector with ID '{0}' is not found in the repository."
inline constexpr uint32_t SettingsNotFound = 0x624E92;
inline constexpr uint32_t MsiVersionUnavailable = 0x624E9A;  // "Failed to get the Windows Installer version."
inline constexpr uint32_t LibraryNotLoaded = 0x624E9B;
inline constexpr uint32_t ProcedureNotFoundByName = 0x624E9C;
inline constexpr uint32_t ProcedureNotFoundByOrdinal = 0x624E9D;
inline constexpr uint32_t RebootFailed = 0x624E9E;
inline constexpr uint32_t SettingsFileWriteFailed = 0x624EE0;  // "Failed to write the installation settings to the file."
inline constexpr uint32_t ComponentsTreeCycle = 0x624EE1;      // "The components tree returns to the node '{0}' below itself."
// An installation file without a signature of its own (a table copy, a
// resource file) that neither its source nor the program's digest list vouches
// for, or whose bytes differ from the listed digest; a damaged digest list.
inline constexpr uint32_t UntrustedInstallationFile = 0x624EF0;
inline constexpr uint32_t InstallationFileDigestMismatch = 0x624EF1;
inline constexpr uint32_t FileDigestListInvalid = 0x624EF2;
// The maker's folder under the common application-data folder cannot be
// trusted: a link, or owned by someone other than Administrators or SYSTEM.
inline constexpr uint32_t ProgramDataFolderIsLink = 0x624EC0;
inline constexpr uint32_t ProgramDataFolderForeignOwner = 0x624EC1;
// A run without "quiet" in a build that has no graphical wizard yet.
inline constexpr uint32_t GraphicalWizardUnavailable = 0x624EC8;

}  // namespace EnterpriseInstaller::ErrorCode

namespace EnterpriseInstaller {

// The standard folders of the disk-usage estimate cannot be told
// (module 0x171): "An internal error has occurred."
inline constexpr uint32_t kFolderHandlerFailed = 0x1710001;

}  // namespace EnterpriseInstaller
