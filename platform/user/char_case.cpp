// Character case of user32: the system's case mapping, in place.
#include <windows.h>

DWORD WINAPI CharUpperBuffW(LPWSTR text, DWORD length)
{
    if (text == nullptr || length == 0)
        return 0;
    // The system's mapping does not depend on the user's language.
    if (::LCMapStringW(LOCALE_SYSTEM_DEFAULT, LCMAP_UPPERCASE, text, static_cast<int>(length), text,
                       static_cast<int>(length)) == 0)
        return 0;
    return length;
}
