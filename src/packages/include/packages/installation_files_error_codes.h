// Error codes of the installation files, their downloads and signature checks
// (module 0x176) and of the reader of the injected data block (module 0x28B).
#pragma once

#include <cstdint>

namespace EnterpriseInstaller::InstallationFilesErrorCode {

inline constexpr uint32_t FolderOpenFailed = 0x1760002;          // "Failed to open folder '{0}'."
inline constexpr uint32_t FileInFolderOpenFailed = 0x1760003;    // "Failed to open file '{0}' in folder '{1}'."
inline constexpr uint32_t FileNotFoundAnywhere = 0x1760004;      // "File '{0}' obtained by the loader can be found neither locally nor on the web."
inline constexpr uint32_t TransferFailed = 0x1760005;            // libcurl's text for its result code
inline constexpr uint32_t Canceled = 0x1760006;                  // "The file operation has been canceled by user."
inline constexpr uint32_t ArchiveOpenFailed = 0x176000C;         // "Failed to open file '{0}'."
inline constexpr uint32_t ArchiveNotZip = 0x176000D;             // "Failed to open file '{0}'."
inline constexpr uint32_t ExtractFailed = 0x176000E;             // "Failed to extract file '{0}' from '{1}'."
inline constexpr uint32_t InstallerFilesOpenFailed = 0x176000F;  // "Failed to open installer files in '{0}'."
inline constexpr uint32_t DownloadFailed = 0x176001B;            // "Failed to download installation file '{0}' from the server."
inline constexpr uint32_t RequestFailed = 0x176001C;             // "Failed to download the file."
inline constexpr uint32_t ResponseCode = 0x176001D;              // "The server has returned response code '{0}'."
inline constexpr uint32_t FileTrustFailed = 0x176001E;           // "Failed to verify the security certificate of the file."
inline constexpr uint32_t FileCertificateInvalid = 0x176001F;    // "The security certificate of file '{0}' is invalid."
inline constexpr uint32_t CreateFileFailed = 0x1760022;          // "Failed to create file '{0}' in folder '{1}'."
inline constexpr uint32_t ReadFileFailed = 0x1760023;            // "Failed to read file '{0}' from '{1}'."
inline constexpr uint32_t WriteFileFailed = 0x1760024;           // "Failed to write file '{0}' to '{1}'."
inline constexpr uint32_t SystemCertificatesFailed = 0x1760025;  // "Failed to read certificates from the system certificate store."

}  // namespace EnterpriseInstaller::InstallationFilesErrorCode

namespace Injection::ErrorCode {

inline constexpr uint32_t ReadFailed = 0x28B0001;  // "Failed to read from the file."

}  // namespace Injection::ErrorCode
