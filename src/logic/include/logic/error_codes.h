// Error codes of the installer's own logic and front ends (module 0x62,
// numbers from 0x7530). The installer library's codes of the same module
// (from 0x4E20) are EnterpriseInstaller::ErrorCode, in the foundation.
#pragma once

#include <cstdint>

#include "foundation/error.h"
#include "foundation/location.h"

namespace VexaInstaller::ErrorCode {

inline constexpr uint32_t Internal = 0x627530;          // "An internal error"; also the exit code of a foreign exception
inline constexpr uint32_t Cancelled = 0x627539;         // "Canceled"
inline constexpr uint32_t RebootRequired = 0x62753D;    // "Reboot required"
inline constexpr uint32_t DefaultTargetDirUnavailable = 0x627551;
inline constexpr uint32_t CommandLineOptionNotGiven = 0x627553;     // "Failed to get command-line option '{0}'."
inline constexpr uint32_t CommandLineParseFailed = 0x627554;        // "Failed to parse command-line '{0}': '{1}'."
inline constexpr uint32_t InvalidCommandLineParameters = 0x627556;  // "Invalid parameters in the command-line."
inline constexpr uint32_t WmiServiceNotFound = 0x627559;
inline constexpr uint32_t WmiServiceDisabled = 0x62755A;
inline constexpr uint32_t CriticalIssuesFound = 0x62755B;
inline constexpr uint32_t NoAccountForComponent = 0x627560;
inline constexpr uint32_t PrerequisiteFailed = 0x62756C;
inline constexpr uint32_t ReportFileNotOpened = 0x62756D;
inline constexpr uint32_t MstGenerationFailed = 0x62756E;
inline constexpr uint32_t ReportFileWriteFailed = 0x62756F;
inline constexpr uint32_t FileNotFound = 0x627570;
inline constexpr uint32_t FileVersionUnavailable = 0x627571;
inline constexpr uint32_t SystemFolderUnavailable = 0x627572;
inline constexpr uint32_t VcRedistIncomplete = 0x627573;
inline constexpr uint32_t InstallationFilesVersionMismatch = 0x627574;
inline constexpr uint32_t AntiTamperPasswordEmpty = 0x627577;
inline constexpr uint32_t AntiTamperPasswordIncorrect = 0x627578;
inline constexpr uint32_t AnotherInstallationInProgress = 0x62757A;
inline constexpr uint32_t InstallationFilesArchitectureMismatch = 0x62757B;
inline constexpr uint32_t RodcGroupNotFound = 0x62757E;
inline constexpr uint32_t RodcGroupNotRegistered = 0x62757F;
inline constexpr uint32_t RequiredFileNotRestored = 0x627581;
inline constexpr uint32_t MsiRunError = 0x627584;
inline constexpr uint32_t InsufficientDiskSpace = 0x627585;
// Refusals of unsafe settings: a proxy port that would otherwise be wrapped
// into another port, a cache folder that other users could change between
// the signature check and the installation.
inline constexpr uint32_t HttpProxyPortOutOfRange = 0x6275F0;
inline constexpr uint32_t CacheFolderNotPrivate = 0x6275F1;
// A service of a later module that the program did not register.
inline constexpr uint32_t LegacySettingsUnavailable = 0x6275F2;
// Installation files: a number of attempts that would let the preparation
// end without fetching anything; a restored cached package whose size the
// server did not announce or did not deliver.
inline constexpr uint32_t InvalidAttemptsNumber = 0x6275FA;
inline constexpr uint32_t PackageLengthNotAnnounced = 0x6275FB;
inline constexpr uint32_t PackageIncomplete = 0x6275FC;

}  // namespace VexaInstaller::ErrorCode

namespace VexaInstaller {

// The cancellation: code 0x627539 with the catalogue text "Canceled". Batches
// and the report file look at the head code only, so a cancellation wrapped
// in another error counts as a failure.
Common::Error MakeCancelledError(const Common::ErrorLocation& location);
bool IsCancelled(const Common::Error& error);

}  // namespace VexaInstaller
