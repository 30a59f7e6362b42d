// The error codes of the file layer and the way failed Windows calls become
// file-layer errors.
//
// A code is (module 4 << 16) | number. Each is stored with the catalogue text
// of its message, so the user reads it in the current language.
#pragma once

#include <cstdint>

#include "foundation/error.h"
#include "foundation/location.h"

inline constexpr uint32_t kFileErrorRead = 0x40001;                 // "Error occurred while reading the file."
inline constexpr uint32_t kFileErrorEndOfFile = 0x40002;            // "The end of the file has been reached."
inline constexpr uint32_t kFileErrorWrite = 0x40003;                // "Error occurred while writing to the file."
inline constexpr uint32_t kFileErrorDiskFull = 0x40004;             // "The disk is full."
inline constexpr uint32_t kFileErrorSeek = 0x40005;                 // "Error occurred while searching in the file."
inline constexpr uint32_t kFileErrorNoMemory = 0x40006;             // "Not enough memory to complete the operation."
inline constexpr uint32_t kFileErrorOpen = 0x40007;                 // "Error occurred while opening the file."
inline constexpr uint32_t kFileErrorDelete = 0x40008;               // "Error occurred while deleting the file."
inline constexpr uint32_t kFileErrorRename = 0x40009;               // "Error occurred while renaming the file."
inline constexpr uint32_t kFileErrorCreate = 0x4000a;               // "Error occurred while creating the file."
inline constexpr uint32_t kFileErrorDriveNotReady = 0x4000b;        // "The drive is not ready."
inline constexpr uint32_t kFileErrorReadOnly = 0x4000c;             // "The file is read-only."
inline constexpr uint32_t kFileErrorCorrupted = 0x4000d;            // "The file is corrupted."
inline constexpr uint32_t kFileErrorNotSupported = 0x4000e;         // "The operation is not supported."
inline constexpr uint32_t kFileErrorCanceled = 0x4000f;             // "Canceled."
inline constexpr uint32_t kFileErrorNotFound = 0x40011;             // "The specified file does not exist."
inline constexpr uint32_t kFileErrorAlreadyExists = 0x40013;        // "The file (folder) already exists."
inline constexpr uint32_t kFileErrorAccessDenied = 0x40014;         // "Access to the file is denied."
inline constexpr uint32_t kFileErrorNetworkDisconnected = 0x40015;  // "Network disconnected."
inline constexpr uint32_t kFileErrorLock = 0x40017;                 // "Failed to lock the file."
inline constexpr uint32_t kFileErrorBackup = 0x40019;               // no text: wraps failures during backup
inline constexpr uint32_t kFileErrorRecover = 0x4001a;              // "Error occurred while recovering."
inline constexpr uint32_t kFileErrorSecurityOnWrite = 0x40023;      // "Security error occurred while opening the file for writing."
inline constexpr uint32_t kFileErrorAltStreamNotSupported = 0x40024;  // "The alternative data stream is not supported."
inline constexpr uint32_t kFileErrorInvalidHandle = 0x40025;        // "Invalid file handle."
inline constexpr uint32_t kFileErrorChanged = 0x40026;              // "The file has changed."
inline constexpr uint32_t kFileErrorPipeClosed = 0x40027;           // "The reading end of a pipe is closed."
inline constexpr uint32_t kFileErrorUsnEntryNotFound = 0x4002a;     // "The requested USN journal entry is not found."
inline constexpr uint32_t kFileErrorUsnNoData = 0x4002b;            // "The USN journal does not have the requested data."
inline constexpr uint32_t kFileErrorPathNotFound = 0x4002d;         // "The specified file path does not exist."

// The field set of errors of failed Windows calls: the call's name.
inline constexpr Common::FieldSet kFileFunctionFields{"function,$module", Common::Fields::kNarrow, 1};

// The catalogue text of a file-layer code in the current language; null for
// 0x40019 and for codes that are not the file layer's.
const wchar_t* file_error_text(uint32_t code) noexcept;

// A one-record error of a file-layer code with its catalogue text.
Common::Error make_file_error(const Common::ErrorLocation& location, uint32_t code) noexcept;

// Maps a Windows error code to a file-layer code and its catalogue text. An
// HRESULT of the Win32 facility (0x8007xxxx) counts as its low 16 bits. Answers
// false and leaves `code` and `text` alone when the Windows code has no
// file-layer meaning, so that the caller's own code and text stand.
bool translate_win32_error(int32_t windowsError, uint32_t& code, const wchar_t*& text) noexcept;

// The error of a failed Windows call, built from the thread's last Windows
// error: the translated code and text (or the given defaults when the Windows
// code is not known), the field "function" naming the call, and the Windows
// code as cause. A resulting code of 0 gives the empty error. Never throws;
// without memory the shared out-of-memory record stands in.
Common::Error win32_call_error(const Common::ErrorLocation& location, const char* function, uint32_t defaultCode,
                               const wchar_t* defaultText) noexcept;
