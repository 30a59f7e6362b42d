// The log folder of a run and the log channel "file" over its
// "bootstrapper.log", which becomes the default channel.
//
// The stored folder is process-wide; it is set on the main thread before any
// other thread reads it.
#pragma once

#include "logic/log_directory.h"

#include <string>

namespace VexaInstaller {

inline constexpr wchar_t kLogFileName[] = L"bootstrapper.log";
inline constexpr char kLogChannelName[] = "file";
// The file channel's output flags: time stamp, time-zone offset, error dump
// and native line ends, without the thread id and the signature.
inline constexpr unsigned kLogChannelFlags = 0x100094;
inline constexpr unsigned kLogFileMaxSize = 0xA00000;

// "InstallationLogs" in the maker's folder of the common application data,
// joined with the local time as "YYYY-MM-DD-HH-MM-SS". The maker's folder is
// made safe first (created with its protected access list when missing).
// When that folder is a link or is owned by another account, nothing is
// written there and it is not taken over: the log goes to a new private
// temporary folder of the user instead (kept after the run), and the
// launch checks' permissions inspector stops the run. Other errors of the
// common application-data folder are thrown.
std::wstring GetDefaultLogDirectory();

// Opens the folder (a relative path from the current folder), creates it
// with its missing parents and stores its full path. Throws Common::Error
// 0x627552 "Failed to create directory '{0}' for the log." with the file
// layer's error as cause when it can be neither opened nor created; the
// stored folder stays as it was then.
// GetLogDirectory (the logic's) then hands it out with a trailing separator.
void SetLogDirectory(const std::wstring& path);
// The stored folder joined with "bootstrapper.log".
std::wstring GetLogFilePath();

// Registers the channel "file" over GetLogFilePath (append, 10 MiB, level 1:
// everything) and makes it the default channel. A configuration the logging
// library rejects throws 0x627552 "Failed to set up the log file '{0}'.":
// a run without its log must not go on.
void SetUpLogging();

}  // namespace VexaInstaller
