/*
 * Turns file error codes into texts and Common::Error objects, and Windows error numbers into file
 * error codes. One text lookup feeds both make_file_error and the Windows translation, so a code
 * gets the same wording either way. For a failed system call, win32_call_error reads the last
 * error, lets the translation replace the caller's default code and text if it knows the number,
 * and attaches the Windows number to the result.
 */
#include "files/file_error.h"

#include <windows.h>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

const wchar_t* file_error_text(uint32_t code) noexcept
{
    // The 0 key is never looked up: each case assigns a key and the default returns first.
    Common::MessageKey key{0};
    switch (code) {
    case kFileErrorRead: key = Msg::kFileReadFailed; break;
    case kFileErrorEndOfFile: key = Msg::kFileEndOfFile; break;
    case kFileErrorWrite: key = Msg::kFileWriteFailed; break;
    case kFileErrorDiskFull: key = Msg::kFileDiskFull; break;
    case kFileErrorSeek: key = Msg::kFileSeekFailed; break;
    case kFileErrorNoMemory: key = Msg::kFileNoMemory; break;
    case kFileErrorOpen: key = Msg::kFileOpenFailed; break;
    case kFileErrorDelete: key = Msg::kFileDeleteFailed; break;
    case kFileErrorRename: key = Msg::kFileRenameFailed; break;
    case kFileErrorCreate: key = Msg::kFileCreateFailed; break;
    case kFileErrorDriveNotReady: key = Msg::kFileDriveNotReady; break;
    case kFileErrorReadOnly: key = Msg::kFileReadOnly; break;
    case kFileErrorCorrupted: key = Msg::kFileCorrupted; break;
    case kFileErrorNotSupported: key = Msg::kFileNotSupported; break;
    case kFileErrorCanceled: key = Msg::kFileCanceled; break;
    case kFileErrorNotFound: key = Msg::kFileNotFound; break;
    case kFileErrorAlreadyExists: key = Msg::kFileAlreadyExists; break;
    case kFileErrorAccessDenied: key = Msg::kFileAccessDenied; break;
    case kFileErrorNetworkDisconnected: key = Msg::kFileNetworkDisconnected; break;
    case kFileErrorLock: key = Msg::kFileLockFailed; break;
    case kFileErrorRecover: key = Msg::kFileRecoverFailed; break;
    case kFileErrorSecurityOnWrite: key = Msg::kFileSecurityOnWrite; break;
    case kFileErrorAltStreamNotSupported: key = Msg::kFileAltStreamNotSupported; break;
    case kFileErrorInvalidHandle: key = Msg::kFileInvalidHandle; break;
    case kFileErrorChanged: key = Msg::kFileChanged; break;
    case kFileErrorPipeClosed: key = Msg::kFilePipeClosed; break;
    case kFileErrorUsnEntryNotFound: key = Msg::kFileUsnEntryNotFound; break;
    case kFileErrorUsnNoData: key = Msg::kFileUsnNoData; break;
    case kFileErrorPathNotFound: key = Msg::kFilePathNotFound; break;
    default: return nullptr;  // 0x40019 has no text; other codes are not ours
    }
    return Common::GetMessageText(key);
}

Common::Error make_file_error(const Common::ErrorLocation& location, uint32_t code) noexcept
{
    const wchar_t* text = file_error_text(code);
    // A code without a text still makes an error, which then carries the code alone.
    if (text == nullptr)
        return Common::Error(location, code);
    return Common::Error(location, code, text);
}

// Returns false for an unknown number and leaves code and text as the caller set them, so a caller
// can pass its defaults in.
bool translate_win32_error(int32_t windowsError, uint32_t& code, const wchar_t*& text) noexcept
{
    // An HRESULT of the Win32 facility carries the Windows code in its low word.
    if (windowsError < 0 && (static_cast<uint32_t>(windowsError) & 0x1FFF0000u) == 0x70000u)
        windowsError = static_cast<int32_t>(static_cast<uint32_t>(windowsError) & 0xFFFFu);

    uint32_t mapped = 0;
    // 0x80070005 arrives here as 5. An HRESULT of another facility, such as 0x80040005, is still
    // negative and falls to the default, though its low word is 5 too.
    switch (windowsError) {
    case 1: case 50: case 1005: mapped = kFileErrorNotSupported; break;
    case 2: mapped = kFileErrorNotFound; break;
    case 3: mapped = kFileErrorPathNotFound; break;
    case 5: case 86: case 1219: case 1326: case 1330: case 1331: mapped = kFileErrorAccessDenied; break;
    case 8: mapped = kFileErrorNoMemory; break;
    case 18: case 38: mapped = kFileErrorEndOfFile; break;
    case 19: mapped = kFileErrorReadOnly; break;
    case 21: mapped = kFileErrorDriveNotReady; break;
    case 32: case 33: mapped = kFileErrorLock; break;
    case 39: case 112: mapped = kFileErrorDiskFull; break;
    case 53: case 67: case 1203: case 1231: case 1232: mapped = kFileErrorNetworkDisconnected; break;
    case 123: mapped = kFileErrorRename; break;
    case 183: mapped = kFileErrorAlreadyExists; break;
    case 1223: mapped = kFileErrorCanceled; break;
    default: return false;
    }
    code = mapped;
    text = file_error_text(mapped);
    return true;
}

Common::Error win32_call_error(const Common::ErrorLocation& location, const char* function, uint32_t defaultCode,
                               const wchar_t* defaultText) noexcept
{
    // Must come first: a later system call, even one made inside the functions used below, could
    // replace the thread's last error.
    const DWORD windowsError = ::GetLastError();
    uint32_t code = defaultCode;
    const wchar_t* text = defaultText;
    translate_win32_error(static_cast<int32_t>(windowsError), code, text);
    // Reached only with a default code of 0 and an unknown Windows number. A translated number
    // puts a nonzero code here, so it yields an error even then.
    if (code == 0)
        return Common::Error();
    Common::Error error = Common::MakeError(location, code, text, kFileFunctionFields, function);
    // Keeps the exact Windows number, which the file code alone can lose: 32 and 33 both become
    // kFileErrorLock.
    error.AddWindowsError(static_cast<int32_t>(windowsError));
    return error;
}
