// The process-wide table of Win32 entry points through which the registry
// classes reach the registry and environment expansion, and the locale
// formatting reaches the NLS calls. Each operation takes exactly the
// arguments of the Unicode function it is named after and answers its result
// and last error, so callers are written once against the Unicode contract.
//
// Only the operations with callers are in the table; every other Win32 call
// is made directly.
#pragma once

#include <cstddef>

#include <windows.h>

namespace Windows {

class LayerNT {
public:
    LayerNT() = default;
    LayerNT(const LayerNT&) = delete;
    LayerNT& operator=(const LayerNT&) = delete;
    virtual ~LayerNT();

    virtual DWORD FormatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                                DWORD size, va_list* arguments);
    virtual void OutputDebugString(LPCWSTR text);
    virtual LSTATUS RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
    virtual LSTATUS RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                   REGSAM desired, const LPSECURITY_ATTRIBUTES securityAttributes, PHKEY result,
                                   LPDWORD disposition);
    virtual LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                                 LPWSTR keyClass, LPDWORD classSize, PFILETIME lastWriteTime);
    virtual LSTATUS RegEnumValue(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
                                 LPDWORD type, LPBYTE data, LPDWORD dataSize);
    virtual LSTATUS RegDeleteKey(HKEY key, LPCWSTR subKey);
    virtual LSTATUS RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                  DWORD dataSize);
    virtual LSTATUS RegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD dataSize);
    virtual LSTATUS RegDeleteValue(HKEY key, LPCWSTR valueName);
    virtual DWORD ExpandEnvironmentStrings(LPCWSTR source, LPWSTR destination, DWORD size);
    virtual DWORD GetModuleFileName(HMODULE module, LPWSTR fileName, DWORD size);
    virtual int GetLocaleInfo(LCID locale, LCTYPE type, LPWSTR data, int size);
    virtual int GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR text,
                              int size);
    virtual int GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR text,
                              int size);
    virtual DWORD GetEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size);
    virtual BOOL SetEnvironmentVariable(LPCWSTR name, LPCWSTR value);
    // Calls RegDeleteKeyExW where this Windows has it (looked up once at
    // start-up among the loaded modules); otherwise this layer's RegDeleteKey,
    // which deletes in the handle's own view and ignores `desired`.
    virtual LSTATUS RegDeleteKeyEx(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD reserved);
};

// The one instance, made during static initialisation and destroyed at
// process exit; null only when it could not be allocated.
extern LayerNT* g_layer;

// A new zero-terminated wide buffer of length + 1 characters, each byte
// widened by zero extension (Latin-1, no code page); null for a null input.
// The caller owns the buffer (delete[]).
wchar_t* AnsiToWideBuffer(const char* bytes, size_t length);

}  // namespace Windows
