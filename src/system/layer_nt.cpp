/*
 * Forwards registry, locale, environment and message calls to the wide Windows functions through
 * one global object, g_layer. The object is made during static initialisation and deleted by an
 * owner declared after it. The forwarders add no step after the Windows call, so its result and
 * last error reach the caller unchanged. RegDeleteKeyEx differs: it uses a function looked up at
 * start-up and falls back to RegDeleteKey.
 */
#include "system/layer_nt.h"

#include <new>

namespace {

using RegDeleteKeyExFunction = LSTATUS(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

// Looked up only among the modules already in the process: the layer must not
// load a library just to find out whether this Windows has a function.
template <class Function>
Function Resolve(const char* module, const char* name)
{
    // A null result covers both a module that is not loaded and a function it lacks. Nothing
    // checks that Function matches the real signature and calling convention, so the caller's type
    // must be exact.
    const HMODULE handle = ::GetModuleHandleA(module);
    if (handle == nullptr)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(handle, name)));
}

// Filled once before main runs and never changed afterwards, so every thread
// may read it without a lock.
const RegDeleteKeyExFunction g_regDeleteKeyEx = Resolve<RegDeleteKeyExFunction>("advapi32", "RegDeleteKeyExW");

// Gives null instead of throwing when memory runs out, since an exception during static
// initialisation would end the process. Code that uses g_layer can therefore meet a null pointer.
Windows::LayerNT* MakeLayer()
{
    return new (std::nothrow) Windows::LayerNT();
}

struct LayerOwner {
    ~LayerOwner()
    {
        // Clearing the pointer after the delete lets code that still runs during exit see null
        // rather than a dangling address.
        delete Windows::g_layer;
        Windows::g_layer = nullptr;
    }
};

}  // namespace

Windows::LayerNT* Windows::g_layer = MakeLayer();

namespace {
// Declared after the instance so that it is destroyed at exit, after main.
const LayerOwner g_layerOwner;
}  // namespace

Windows::LayerNT::~LayerNT() = default;

// With FORMAT_MESSAGE_ALLOCATE_BUFFER in flags, buffer is really the address of a pointer that
// Windows fills, and the caller frees that text with LocalFree.
DWORD Windows::LayerNT::FormatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                                      LPWSTR buffer, DWORD size, va_list* arguments)
{
    return ::FormatMessageW(flags, source, messageId, languageId, buffer, size, arguments);
}

void Windows::LayerNT::OutputDebugString(LPCWSTR text)
{
    ::OutputDebugStringW(text);
}

LSTATUS Windows::LayerNT::RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result)
{
    return ::RegOpenKeyExW(key, subKey, options, desired, result);
}

LSTATUS Windows::LayerNT::RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                         REGSAM desired, const LPSECURITY_ATTRIBUTES securityAttributes,
                                         PHKEY result, LPDWORD disposition)
{
    return ::RegCreateKeyExW(key, subKey, reserved, keyClass, options, desired, securityAttributes, result,
                             disposition);
}

// nameSize goes in as the buffer's length with the terminator and comes back as the name's length
// without it, so a loop must set it again before each call.
LSTATUS Windows::LayerNT::RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                                       LPWSTR keyClass, LPDWORD classSize, PFILETIME lastWriteTime)
{
    return ::RegEnumKeyExW(key, index, name, nameSize, reserved, keyClass, classSize, lastWriteTime);
}

LSTATUS Windows::LayerNT::RegEnumValue(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize,
                                       LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    return ::RegEnumValueW(key, index, valueName, valueNameSize, reserved, type, data, dataSize);
}

LSTATUS Windows::LayerNT::RegDeleteKey(HKEY key, LPCWSTR subKey)
{
    return ::RegDeleteKeyW(key, subKey);
}

LSTATUS Windows::LayerNT::RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                        DWORD dataSize)
{
    return ::RegSetValueExW(key, valueName, reserved, type, data, dataSize);
}

LSTATUS Windows::LayerNT::RegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                          LPDWORD dataSize)
{
    return ::RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
}

LSTATUS Windows::LayerNT::RegDeleteValue(HKEY key, LPCWSTR valueName)
{
    return ::RegDeleteValueW(key, valueName);
}

// The returned count includes the terminator; Registry::ReadString relies on this when it cuts the
// last character.
DWORD Windows::LayerNT::ExpandEnvironmentStrings(LPCWSTR source, LPWSTR destination, DWORD size)
{
    return ::ExpandEnvironmentStringsW(source, destination, size);
}

DWORD Windows::LayerNT::GetModuleFileName(HMODULE module, LPWSTR fileName, DWORD size)
{
    return ::GetModuleFileNameW(module, fileName, size);
}

int Windows::LayerNT::GetLocaleInfo(LCID locale, LCTYPE type, LPWSTR data, int size)
{
    return ::GetLocaleInfoW(locale, type, data, size);
}

int Windows::LayerNT::GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR text,
                                    int size)
{
    return ::GetTimeFormatW(locale, flags, time, format, text, size);
}

int Windows::LayerNT::GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR text,
                                    int size)
{
    return ::GetDateFormatW(locale, flags, date, format, text, size);
}

DWORD Windows::LayerNT::GetEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size)
{
    return ::GetEnvironmentVariableW(name, buffer, size);
}

BOOL Windows::LayerNT::SetEnvironmentVariable(LPCWSTR name, LPCWSTR value)
{
    return ::SetEnvironmentVariableW(name, value);
}

// The fallback drops desired, so a WOW64 view asked for there has no effect.
LSTATUS Windows::LayerNT::RegDeleteKeyEx(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD reserved)
{
    if (g_regDeleteKeyEx != nullptr)
        return g_regDeleteKeyEx(key, subKey, desired, reserved);
    return RegDeleteKey(key, subKey);
}

// Widens each byte to the character of the same number and ends the text with a zero. The caller
// owns the buffer and frees it with delete[]. Null bytes give null whatever the length, while a
// length of 0 gives an empty text.
wchar_t* Windows::AnsiToWideBuffer(const char* bytes, size_t length)
{
    if (bytes == nullptr)
        return nullptr;
    wchar_t* buffer = new wchar_t[length + 1];
    // The step through unsigned char prevents sign extension: where char is signed, byte 0xE9 is
    // -23 and would otherwise become 0xFFE9 in a 16-bit wchar_t instead of 0x00E9.
    for (size_t i = 0; i < length; ++i)
        buffer[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    buffer[length] = L'\0';
    return buffer;
}
