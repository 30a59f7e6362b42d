// Calls of an installation session. The stand-in opens no sessions yet (the
// installation engine will), so every session handle is unknown here and the
// calls answer as Windows does for a handle that is not a session.
#include <msiquery.h>

MSICONDITION WINAPI MsiEvaluateConditionW(MSIHANDLE, LPCWSTR)
{
    return MSICONDITION_ERROR;
}

UINT WINAPI MsiGetFeatureStateW(MSIHANDLE, LPCWSTR feature, INSTALLSTATE* installed, INSTALLSTATE* action)
{
    if (feature == nullptr || installed == nullptr || action == nullptr)
        return ERROR_INVALID_PARAMETER;
    return ERROR_INVALID_HANDLE;
}

UINT WINAPI MsiSetFeatureStateW(MSIHANDLE, LPCWSTR feature, INSTALLSTATE)
{
    return feature == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
}

UINT WINAPI MsiGetComponentStateW(MSIHANDLE, LPCWSTR component, INSTALLSTATE* installed, INSTALLSTATE* action)
{
    if (component == nullptr || installed == nullptr || action == nullptr)
        return ERROR_INVALID_PARAMETER;
    return ERROR_INVALID_HANDLE;
}

BOOL WINAPI MsiGetMode(MSIHANDLE, MSIRUNMODE)
{
    return FALSE;
}

UINT WINAPI MsiGetPropertyW(MSIHANDLE, LPCWSTR name, LPWSTR, LPDWORD)
{
    return name == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
}

UINT WINAPI MsiSetPropertyW(MSIHANDLE, LPCWSTR name, LPCWSTR)
{
    return name == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
}

MSIHANDLE WINAPI MsiGetActiveDatabase(MSIHANDLE)
{
    return 0;
}
