// Calls of an installation session that a custom action's session handle
// does not serve (those it serves are in engine/custom_actions.cpp): they
// answer as Windows does for a handle that is not a session.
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

MSIHANDLE WINAPI MsiGetActiveDatabase(MSIHANDLE)
{
    return 0;
}
