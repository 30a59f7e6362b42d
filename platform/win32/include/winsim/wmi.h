// COM initialisation, BSTR, VARIANT and the WMI locator and services.
#pragma once

#include "winsim/types.h"
#include "winsim/varenum.h"
#include "winsim/errors.h"

// --- COM basics ---

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef GUID IID;
typedef GUID CLSID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef void* RPC_AUTH_IDENTITY_HANDLE;
typedef void* PSECURITY_DESCRIPTOR_COM;

#define STDMETHODCALLTYPE

// HRESULTs of COM and WMI that callers test.
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define RPC_E_TOO_LATE ((HRESULT)0x80010119L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define WBEM_S_NO_ERROR 0
#define WBEM_S_FALSE 1
#define WBEM_E_FAILED ((HRESULT)0x80041001L)
#define WBEM_E_NOT_FOUND ((HRESULT)0x80041002L)
#define WBEM_E_INVALID_PARAMETER ((HRESULT)0x80041008L)
#define WBEM_E_INVALID_NAMESPACE ((HRESULT)0x8004100EL)
#define WBEM_E_INVALID_CLASS ((HRESULT)0x80041010L)
#define WBEM_E_INVALID_QUERY ((HRESULT)0x80041017L)
#define WBEM_E_INVALID_QUERY_TYPE ((HRESULT)0x80041018L)
#define WBEM_E_LOCAL_CREDENTIALS ((HRESULT)0x80041064L)
#define WBEM_E_ACCESS_DENIED ((HRESULT)0x80041003L)

// CoInitializeEx models, class contexts.
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define CLSCTX_INPROC_SERVER 0x1

// Security levels and capabilities.
#define RPC_C_AUTHN_LEVEL_DEFAULT 0
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHN_DEFAULT 0xFFFFFFFFu
#define RPC_C_AUTHZ_NONE 0
#define EOAC_NONE 0x0
#define EOAC_DYNAMIC_CLOAKING 0x40
#define COLE_DEFAULT_PRINCIPAL ((OLECHAR*)(INT_PTR)-1)
#define SEC_WINNT_AUTH_IDENTITY_UNICODE 0x2

// The stand-in's own record of an identity: the texts as wide strings (this
// platform's wchar_t), lengths in characters. Callers fill it through this
// name, so their code stays the same on Windows.
typedef struct _SEC_WINNT_AUTH_IDENTITY {
    WCHAR* User;
    ULONG UserLength;
    WCHAR* Domain;
    ULONG DomainLength;
    WCHAR* Password;
    ULONG PasswordLength;
    ULONG Flags;
} SEC_WINNT_AUTH_IDENTITY;

// BSTRs: a length-prefixed text; null is the empty text. SysAllocString of
// null gives null.
BSTR WINAPI SysAllocString(const OLECHAR* text);
BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length);
void WINAPI SysFreeString(BSTR text);
UINT WINAPI SysStringLen(BSTR text);

typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

struct IDispatch;
struct tagSAFEARRAY;

typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        ULONG ulVal;
        LONGLONG llVal;
        ULONGLONG ullVal;
        struct IDispatch* pdispVal;
        struct tagSAFEARRAY* parray;
    };
} VARIANT, *LPVARIANT;

void WINAPI VariantInit(VARIANT* value);
// Frees what the variant owns (a BSTR, an array, a reference to an object)
// and makes it VT_EMPTY.
HRESULT WINAPI VariantClear(VARIANT* value);
// `target` (cleared first) becomes a deep copy of `source`.
HRESULT WINAPI VariantCopy(VARIANT* target, const VARIANT* source);

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

// Automation objects; the stand-in's callers use none of its own methods.
struct IDispatch : IUnknown {
protected:
    ~IDispatch() = default;
};

// Safe arrays of one dimension, of VT_UI1, VT_BSTR or VT_VARIANT elements.
typedef struct tagSAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
} SAFEARRAYBOUND;
typedef struct tagSAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;
#define DISP_E_BADINDEX ((HRESULT)0x8002000BL)
#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000DL)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008L)
SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count);
HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* array);
UINT WINAPI SafeArrayGetDim(SAFEARRAY* array);
HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type);
// Bounds of dimension `dimension` (1-based); DISP_E_BADINDEX for another.
HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound);
// Copies the element out (a BSTR or a VARIANT is copied deeply; the caller
// frees the copy) or in (the array keeps its own copy).
HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);

// COM per thread: the first call of a thread gives S_OK, later ones with the
// same model S_FALSE (each to be paired with CoUninitialize), another model
// RPC_E_CHANGED_MODE.
HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD model);
HRESULT WINAPI CoInitialize(LPVOID reserved);
void WINAPI CoUninitialize();
// Process-wide COM security: CO_E_NOTINITIALIZED on a thread without COM,
// RPC_E_TOO_LATE once it was set.
HRESULT WINAPI CoInitializeSecurity(PSECURITY_DESCRIPTOR_COM securityDescriptor, LONG authServiceCount,
                                    void* authServices, void* reserved1, DWORD authnLevel, DWORD impLevel,
                                    void* authList, DWORD capabilities, void* reserved3);
// Serves CLSID_WbemLocator with IID_IWbemLocator (or IID_IUnknown) only.
HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);
// Sets the security of a WMI proxy (services or enumerator); E_INVALIDARG
// for a null proxy.
HRESULT WINAPI CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService, OLECHAR* serverPrincipal,
                                 DWORD authnLevel, DWORD impLevel, RPC_AUTH_IDENTITY_HANDLE authInfo,
                                 DWORD capabilities);

// --- WMI ---

typedef long CIMTYPE;
#define CIM_SINT32 3
#define CIM_STRING 8
#define CIM_BOOLEAN 11
#define CIM_UINT32 19

#define WBEM_INFINITE 0xFFFFFFFF
#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
#define WBEM_FLAG_ENSURE_LOCATABLE 0x100

struct IWbemContext;

// One instance of a class.
struct IWbemClassObject : IUnknown {
    // The property's value (VT_BSTR, VT_I4, VT_BOOL or VT_NULL) into a variant
    // the caller clears; WBEM_E_NOT_FOUND for a property the class or the
    // query's list lacks. Names are case-insensitive.
    virtual HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type,
                                          LONG* flavor) = 0;

protected:
    ~IWbemClassObject() = default;
};

struct IEnumWbemClassObject : IUnknown {
    // Up to `count` objects (each owned by the caller); WBEM_S_NO_ERROR when
    // `count` came, WBEM_S_FALSE when fewer (0 at the end).
    virtual HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects,
                                           ULONG* returned) = 0;

protected:
    ~IEnumWbemClassObject() = default;
};

struct IWbemServices : IUnknown {
    // WQL: SELECT * or a property list FROM a class, an optional WHERE with
    // comparisons (=, <>, !=, <, >, <=, >=, LIKE, IS [NOT] NULL) joined by
    // AND, OR, NOT and parentheses; literals quoted with ' or " (a backslash
    // escapes the next character), numbers, TRUE, FALSE, NULL.
    virtual HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG flags,
                                                IWbemContext* context, IEnumWbemClassObject** enumerator) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR className, LONG flags, IWbemContext* context,
                                                         IEnumWbemClassObject** enumerator) = 0;

protected:
    ~IWbemServices() = default;
};

struct IWbemLocator : IUnknown {
    // Namespace "root\cimv2" (any case), optionally behind "\\.\" or
    // "\\<this computer>\". User and password given for the local machine
    // give WBEM_E_LOCAL_CREDENTIALS.
    virtual HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR networkResource, const BSTR user,
                                                    const BSTR password, const BSTR locale, LONG securityFlags,
                                                    const BSTR authority, IWbemContext* context,
                                                    IWbemServices** services) = 0;

protected:
    ~IWbemLocator() = default;
};

extern const CLSID CLSID_WbemLocator;
extern const IID IID_IWbemLocator;
extern const IID IID_IUnknown;
