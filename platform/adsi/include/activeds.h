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
// (IADsLargeInteger), Octet String VT_ARRAY|VT_UI1, NT security descriptor
// VT_DISPATCH (see IADsSecurityUtility), everything else VT_BSTR;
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

// The path object (CLSID_Pathname): DN texts split into elements, escaped
// and unescaped. Element 0 is the leaf (the first RDN of the text). Values
// are escaped with a backslash before , + " \ < > ; = and before a leading
// # or a leading or trailing blank.
#define ADS_SETTYPE_DN 4
#define ADS_FORMAT_X500_DN 7
#define ADS_DISPLAY_FULL 1
#define ADS_DISPLAY_VALUE_ONLY 2
#define ADS_ESCAPEDMODE_DEFAULT 1
#define ADS_ESCAPEDMODE_ON 2
#define ADS_ESCAPEDMODE_OFF 3
#define ADS_ESCAPEDMODE_OFF_EX 4
struct IADsPathname : IDispatch {
    // E_ADS_BAD_PATHNAME for a text that is no DN; other set types E_NOTIMPL.
    virtual HRESULT STDMETHODCALLTYPE Set(BSTR path, LONG setType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDisplayType(LONG displayType) = 0;
    // The elements joined with ",": "type=value" (or values alone), values
    // escaped unless the escaped mode is OFF or OFF_EX.
    virtual HRESULT STDMETHODCALLTYPE Retrieve(LONG format, BSTR* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumElements(LONG* count) = 0;
    // The element escaped; E_INVALIDARG outside 0..count-1.
    virtual HRESULT STDMETHODCALLTYPE GetElement(LONG index, BSTR* element) = 0;
    // Parses one escaped RDN and makes it the new leaf.
    virtual HRESULT STDMETHODCALLTYPE AddLeafElement(BSTR element) = 0;
    // "type=value" with the value (taken as unescaped) escaped.
    virtual HRESULT STDMETHODCALLTYPE GetEscapedElement(LONG reserved, BSTR element, BSTR* escaped) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_EscapedMode(LONG mode) = 0;

protected:
    ~IADsPathname() = default;
};

// Enumerates a collection's items (a container's children as VT_DISPATCH).
struct IEnumVARIANT : IUnknown {
    // Up to `count` items into `items`; S_FALSE when fewer came (0 at the end).
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;

protected:
    ~IEnumVARIANT() = default;
};

// A directory object that holds others.
struct IADsContainer : IDispatch {
    // The children (one level, as the server pages them) as an object that
    // answers IEnumVARIANT.
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) = 0;
    // A new child of `className` named `relativeName` (an RDN text), not yet
    // written to the directory.
    virtual HRESULT STDMETHODCALLTYPE Create(BSTR className, BSTR relativeName, IDispatch** object) = 0;

protected:
    ~IADsContainer() = default;
};

// Searches below an object.
typedef enum {
    ADSTYPE_INVALID = 0,
    ADSTYPE_DN_STRING = 1,
    ADSTYPE_CASE_IGNORE_STRING = 3,
    ADSTYPE_BOOLEAN = 6,
    ADSTYPE_INTEGER = 7,
    ADSTYPE_OCTET_STRING = 8,
    ADSTYPE_LARGE_INTEGER = 10,
} ADSTYPE;
typedef struct _ADS_OCTET_STRING {
    DWORD dwLength;
    LPBYTE lpValue;
} ADS_OCTET_STRING;
typedef struct _adsvalue {
    ADSTYPE dwType;
    union {
        LPWSTR DNString;
        LPWSTR CaseIgnoreString;
        DWORD Boolean;
        DWORD Integer;
        ADS_OCTET_STRING OctetString;
        LARGE_INTEGER LargeInteger;
    };
} ADSVALUE, *PADSVALUE;
typedef enum {
    ADS_SEARCHPREF_SIZE_LIMIT = 2,
    ADS_SEARCHPREF_SEARCH_SCOPE = 5,
    ADS_SEARCHPREF_PAGESIZE = 7,
} ADS_SEARCHPREF;
#define ADS_SCOPE_BASE 0
#define ADS_SCOPE_ONELEVEL 1
#define ADS_SCOPE_SUBTREE 2
typedef enum { ADS_STATUS_S_OK = 0, ADS_STATUS_INVALID_SEARCHPREF = 1, ADS_STATUS_INVALID_SEARCHPREFVALUE = 2 } ADS_STATUS;
typedef struct ads_searchpref_info {
    ADS_SEARCHPREF dwSearchPref;
    ADSVALUE vValue;
    ADS_STATUS dwStatus;
} ADS_SEARCHPREF_INFO, *PADS_SEARCHPREF_INFO;
typedef HANDLE ADS_SEARCH_HANDLE, *PADS_SEARCH_HANDLE;
typedef struct ads_search_column {
    LPWSTR pszAttrName;
    ADSTYPE dwADsType;
    PADSVALUE pADsValues;
    DWORD dwNumValues;
    HANDLE hReserved;
} ADS_SEARCH_COLUMN, *PADS_SEARCH_COLUMN;
#define E_ADS_COLUMN_NOT_SET ((HRESULT)0x80005010L)
#define S_ADS_ERRORSOCCURRED ((HRESULT)0x00005011L)

// Without ADS_SEARCHPREF_PAGESIZE the search is not paged, and the server
// ends it at its page limit (1,000 entries, as AD's MaxPageSize) without an
// error, as AD does; a size limit ends it the same way. Continuation
// references are ignored.
struct IDirectorySearch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetSearchPreference(PADS_SEARCHPREF_INFO preferences, DWORD count) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecuteSearch(LPWSTR filter, LPWSTR* attributes, DWORD count,
                                                    PADS_SEARCH_HANDLE search) = 0;
    // S_ADS_NOMORE_ROWS after the last row.
    virtual HRESULT STDMETHODCALLTYPE GetFirstRow(ADS_SEARCH_HANDLE search) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNextRow(ADS_SEARCH_HANDLE search) = 0;
    // E_ADS_COLUMN_NOT_SET for an attribute the row lacks.
    virtual HRESULT STDMETHODCALLTYPE GetColumn(ADS_SEARCH_HANDLE search, LPWSTR name, PADS_SEARCH_COLUMN column) = 0;
    virtual HRESULT STDMETHODCALLTYPE FreeColumn(PADS_SEARCH_COLUMN column) = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseSearchHandle(ADS_SEARCH_HANDLE search) = 0;

protected:
    ~IDirectorySearch() = default;
};

// Converts security descriptors between ADSI's forms: ADS_SD_FORMAT_IID is
// the VT_DISPATCH object that IADs::Get gives for an attribute of the NT
// security descriptor syntax (nTSecurityDescriptor), ADS_SD_FORMAT_RAW a
// VT_ARRAY|VT_UI1 of its self-relative bytes. A descriptor that is not
// valid gives HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR); another
// format or input type E_INVALIDARG.
#define ADS_SD_FORMAT_IID 1
#define ADS_SD_FORMAT_RAW 2
struct IADsSecurityUtility : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE ConvertSecurityDescriptor(VARIANT descriptor, LONG dataFormat, LONG outFormat,
                                                                VARIANT* result) = 0;

protected:
    ~IADsSecurityUtility() = default;
};
extern const CLSID CLSID_ADsSecurityUtility;
extern const IID IID_IADsSecurityUtility;

extern const IID IID_IEnumVARIANT;
extern const IID IID_IADsContainer;
extern const IID IID_IDirectorySearch;
extern const CLSID CLSID_Pathname;
extern const IID IID_IADsPathname;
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
