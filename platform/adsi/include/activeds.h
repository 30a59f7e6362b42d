// Active Directory Service Interfaces over LDAP (the stand-in of activeds.dll).
//
// The stand-in speaks LDAP with libldap, always over TLS (LDAPS, port 636,
// unless the path names another port) with the server's certificate checked
// against the machine's "ROOT" certificate store and its name or address;
// it never binds in clear. A path is "LDAP://server/DN" ("\/" in the DN is
// a slash of the DN) or "LDAP://server/RootDSE". The server is an address or
// a name (resolved through the machine's DNS server, see
// winsim/directory_control.h); one that does not resolve fails with
// HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN).
//
// LDAP results map to HRESULTs as ADSI documents them: noSuchObject (32)
// 0x80072030, invalidCredentials (49) 0x8007052E, strongAuthRequired (8)
// 0x80072028, inappropriateAuthentication (48) 0x80072029,
// authMethodNotSupported (7) 0x80072027, insufficientAccessRights (50)
// 0x80070005. After a failure ADsGetLastError gives the server's diagnostic
// text and, as its error, the number of AD's "data NNN" (hexadecimal) in it.
#pragma once

#include <windows.h>

#define ADS_SECURE_AUTHENTICATION 0x1
#define ADS_USE_SSL 0x2

#define E_ADS_BAD_PATHNAME ((HRESULT)0x80005000L)
#define E_ADS_PROPERTY_NOT_FOUND ((HRESULT)0x8000500DL)
#define S_ADS_NOMORE_ROWS ((HRESULT)0x00005012L)

// One directory object. Values come typed by the attribute's syntax in the
// server's schema: Boolean VT_BOOL, Integer VT_I4, Large Integer VT_DISPATCH
// (IADsLargeInteger), Octet String VT_ARRAY|VT_UI1, everything else VT_BSTR;
// several values are a VT_ARRAY|VT_VARIANT of them.
struct IADs : IDispatch {
    // A value from the object's property cache (loaded on first use):
    // E_ADS_PROPERTY_NOT_FOUND for an attribute the object lacks.
    virtual HRESULT STDMETHODCALLTYPE Get(BSTR name, VARIANT* value) = 0;
    // Reads the named attributes (a VT_ARRAY|VT_VARIANT of VT_BSTR names)
    // into the cache. A ranged name "x;range=a-b" stores what the server
    // returns under "x", replacing the cached "x"; when the server returns
    // nothing for it, "x" leaves the cache.
    virtual HRESULT STDMETHODCALLTYPE GetInfoEx(VARIANT names, LONG reserved) = 0;

protected:
    ~IADs() = default;
};

// A 64-bit value of the Large Integer syntax.
struct IADsLargeInteger : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_HighPart(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LowPart(LONG* value) = 0;

protected:
    ~IADsLargeInteger() = default;
};

extern const IID IID_IADs;
extern const IID IID_IADsLargeInteger;
extern const IID IID_IDispatch;

// Binds to the object of `path` as `user` with `password` (both null: the
// logged-on domain user of the machine, winsim/directory_control.h), and
// gives it as the interface `iid`. CO_E_NOTINITIALIZED on a thread without
// COM; the object's absence is 0x80072030.
HRESULT WINAPI ADsOpenObject(LPCWSTR path, LPCWSTR user, LPCWSTR password, DWORD reserved, REFIID iid,
                             void** object);

// The last ADSI error of this thread: its code, its text and the provider's
// name ("LDAP Provider"); texts are cut to the lengths given.
HRESULT WINAPI ADsGetLastError(LPDWORD error, LPWSTR errorText, DWORD errorTextLength, LPWSTR providerName,
                               DWORD providerNameLength);
VOID WINAPI ADsSetLastError(DWORD error, LPCWSTR errorText, LPCWSTR providerName);

// A VT_ARRAY|VT_VARIANT of VT_BSTR items holding the texts.
HRESULT WINAPI ADsBuildVarArrayStr(LPWSTR* texts, DWORD count, VARIANT* array);
