#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "win32/module_table.h"

namespace {

struct MessageText {
    DWORD id;
    const char* text;  // lines separated by '\n'; CR LF is added on output
};

// The system's message table (English). HRESULTs of facility Win32 share
// these texts through their low word.
constexpr MessageText kSystemTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {67, "The network name cannot be found."},
    {80, "The file exists."},
    {82, "The directory or file cannot be created."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {193, "The file is not a valid application for this operating system."},
    {203, "The system could not find the environment option that was entered."},
    {206, "The filename or extension is too long."},
    {230, "The pipe state is invalid."},
    {231, "All pipe instances are busy."},
    {232, "The pipe is being closed."},
    {233, "No process is on the other end of the pipe."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {299, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {317, "The system cannot find the text for this message number in the message file."},
    {998, "Invalid access to memory location."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1060, "The specified service does not exist as an installed service."},
    {1062, "The service has not been started."},
    {1168, "Element not found."},
    {1223, "The operation was canceled by the user."},
    {1235, "The request was aborted."},
    {1314, "A required privilege is not held by the client."},
    {1326, "The user name or password is incorrect."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1460, "This operation returned because the timeout period expired."},
    {1601, "The Windows Installer Service could not be accessed."},
    {1602, "User cancelled installation."},
    {1603, "Fatal error during installation."},
    {1605, "This action is only valid for products that are currently installed."},
    {1618, "Another installation is already in progress. Complete that installation before proceeding with this install."},
    {1619, "This installation package could not be opened. Verify that the package exists and that you can access it."},
    {1620, "This installation package could not be opened. Verify that it is a valid installation package."},
    {1638, "Another version of this product is already installed."},
    {1639, "Invalid command line argument."},
    {1641, "The requested operation completed successfully. The system will be restarted so the changes can take effect."},
    {1812, "The specified image file did not contain a resource section."},
    {1813, "The specified resource type cannot be found in the image file."},
    {1814, "The specified resource name cannot be found in the image file."},
    {1815, "The specified resource language ID cannot be found in the image file."},
    {3010, "The requested operation is successful. Changes will not be effective until the system is rebooted."},
};

// HRESULTs of other facilities that have their own texts.
constexpr MessageText kComTexts[] = {
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    // The signature checks' answers, which the installer shows with the file
    // that failed.
    {0x80092003, "An error occurred while reading or writing to a file."},
    {0x80096004, "The signature of the certificate cannot be verified."},
    {0x80096010, "The digital signature of the object did not verify."},
    {0x800B0002, "The trust verification action specified is not supported by the specified trust provider."},
    {0x800B0003, "The form specified for the subject is not one supported or known by the specified trust provider."},
    {0x800B0100, "No signature was present in the subject."},
    {0x800B0101, "A required certificate is not within its validity period when verifying against the current "
                 "system clock or the timestamp in the signed file."},
    {0x800B0109, "A certificate chain processed, but terminated in a root certificate which is not trusted by the "
                 "trust provider."},
    {0x800B010A, "A certificate chain could not be built to a trusted root authority."},
    {0x800B0110, "The certificate is not valid for the requested usage."},
};

// NTSTATUS texts, served from the "NTDLL.DLL" module. Texts that carry a
// title keep it on a line of its own, as the system's do.
constexpr MessageText kNtStatusTexts[] = {
    {0xC0000001, "{Operation Failed}\nThe requested operation was unsuccessful."},
    {0xC0000005, "Invalid access to memory location."},
    {0xC0000008, "An invalid HANDLE was specified."},
    {0xC000000D, "An invalid parameter was passed to a service or function."},
    {0xC000000F, "{File Not Found}\nThe file does not exist."},
    {0xC0000017, "{Not Enough Quota}\nNot enough virtual memory or paging file quota is available to complete the specified operation."},
    {0xC0000022, "{Access Denied}\nA process has requested access to an object, but has not been granted those access rights."},
    {0xC0000034, "Object Name not found."},
    {0xC000003A, "Object Path Component was not a directory object."},
    {0xC0000043, "A file cannot be opened because the share access flags are incompatible."},
    {0xC000007F, "{Disk Full}\nThere is not enough space on the disk."},
    {0xC00000BB, "The request is not supported."},
    {0xC0000135, "{Unable To Locate Component}\nThis application has failed to start because a required component was not found. Re-installing the application may fix this problem."},
    {0xC000013A, "{Application Exit by CTRL+C}\nThe application terminated as a result of a CTRL+C."},
    {0xC00000FD, "A new guard page for the stack cannot be created."},
};

template <size_t N>
const char* Find(const MessageText (&table)[N], DWORD id)
{
    for (const auto& entry : table)
        if (entry.id == id)
            return entry.text;
    return nullptr;
}

const char* SystemText(DWORD id)
{
    if (const char* text = Find(kSystemTexts, id))
        return text;
    if (const char* text = Find(kComTexts, id))
        return text;
    // HRESULT_FROM_WIN32: the Win32 code's own text.
    if ((id & 0xFFFF0000u) == 0x80070000u)
        return Find(kSystemTexts, id & 0xFFFFu);
    return nullptr;
}

bool AcceptedLanguage(DWORD language)
{
    // Neutral, user default, system default, and English in any sublanguage:
    // the stand-in's texts are English.
    constexpr DWORD kLangEnglish = 0x09;
    return language == 0 || language == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) ||
           language == LANG_SYSTEM_DEFAULT || (language & 0x3FF) == kLangEnglish;
}

// Looks the text up as Windows does: the module's table first, then the
// system's. Sets the last error and returns false when there is none.
bool Lookup(DWORD flags, LPCVOID source, DWORD id, DWORD language, std::string& text)
{
    if ((flags & FORMAT_MESSAGE_FROM_STRING) != 0) {
        // Caller-supplied templates with inserts are not served by the stand-in.
        ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    if ((flags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM)) == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!AcceptedLanguage(language)) {
        ::SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return false;
    }
    const char* found = nullptr;
    if ((flags & FORMAT_MESSAGE_FROM_HMODULE) != 0 && source != nullptr) {
        const HMODULE module = static_cast<HMODULE>(const_cast<void*>(source));
        if (winsim::IsNtdllModule(module))
            found = Find(kNtStatusTexts, id);
    }
    if (found == nullptr && (flags & FORMAT_MESSAGE_FROM_SYSTEM) != 0)
        found = SystemText(id);
    if (found == nullptr) {
        ::SetLastError(ERROR_MR_MID_NOT_FOUND);
        return false;
    }
    text.clear();
    for (const char* p = found; *p != '\0'; ++p) {
        if (*p == '\n')
            text += "\r\n";
        else
            text.push_back(*p);
    }
    text += "\r\n";
    return true;
}

template <class Char>
DWORD Deliver(DWORD flags, const std::string& text, Char* buffer, DWORD size)
{
    const size_t length = text.size();  // the texts are ASCII: one character per byte
    if (buffer == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Char* target = buffer;
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        // The caller passed where to store the pointer; size is a minimum.
        const size_t count = length + 1 > size ? length + 1 : size;
        target = static_cast<Char*>(::LocalAlloc(LMEM_FIXED, count * sizeof(Char)));
        if (target == nullptr) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        *reinterpret_cast<Char**>(buffer) = target;
    } else if (length + 1 > size) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < length; ++i)
        target[i] = static_cast<Char>(static_cast<unsigned char>(text[i]));
    target[length] = Char(0);
    return static_cast<DWORD>(length);
}

}  // namespace

DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                            DWORD size, va_list*)
{
    std::string text;
    if (!Lookup(flags, source, messageId, languageId, text))
        return 0;
    return Deliver(flags, text, buffer, size);
}

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                            DWORD size, va_list*)
{
    std::string text;
    if (!Lookup(flags, source, messageId, languageId, text))
        return 0;
    return Deliver(flags, text, buffer, size);
}

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes)
{
    // Only fixed memory: the pointer is the handle.
    if ((flags & ~static_cast<UINT>(LMEM_FIXED | LMEM_ZEROINIT)) != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t size = bytes == 0 ? 1 : bytes;
    void* memory = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
    if (memory == nullptr)
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

HLOCAL WINAPI LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}

DWORD WINAPI GetVersion()
{
    // Windows 10.0, build 19045: major in the low byte, minor in the next,
    // build in the high word with the top bit clear (the NT family).
    constexpr DWORD kMajor = 10;
    constexpr DWORD kMinor = 0;
    constexpr DWORD kBuild = 19045;
    return kMajor | (kMinor << 8) | (kBuild << 16);
}

int WINAPI MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    long long product = static_cast<long long>(number) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    const unsigned long long magnitude = product < 0 ? 0ull - static_cast<unsigned long long>(product)
                                                     : static_cast<unsigned long long>(product);
    const unsigned long long divisor = denominator < 0 ? 0ull - static_cast<unsigned long long>(static_cast<long long>(denominator))
                                                       : static_cast<unsigned long long>(denominator);
    const unsigned long long quotient = (magnitude + divisor / 2) / divisor;
    if (quotient > (negative ? 2147483648ull : 2147483647ull))
        return -1;
    return negative ? static_cast<int>(0ll - static_cast<long long>(quotient)) : static_cast<int>(quotient);
}
