// The Windows Installer stand-in: installed products, features and
// components, as the modules query them. Written from the documented
// behaviour of msi.dll; only what the modules call is declared here.
//
// Installed products live in the machine root (see winsim/msi_control.h for
// how tests and a later installation engine record them). Every call answers
// from the state on disk at the time of the call, so several processes of
// one machine see the same products.
#pragma once

#include "winsim/types.h"
#include "winsim/errors.h"
// The signer query of msi.dll is served by the Authenticode stand-in.
#include "winsim/msi_file_signature.h"

// A Windows Installer handle (database, view, record, summary information,
// session): 32 bits, 0 is no handle. Close each with MsiCloseHandle.
typedef DWORD MSIHANDLE;

typedef enum tagINSTALLSTATE {
    INSTALLSTATE_NOTUSED = -7,
    INSTALLSTATE_BADCONFIG = -6,
    INSTALLSTATE_INCOMPLETE = -5,
    INSTALLSTATE_SOURCEABSENT = -4,
    INSTALLSTATE_MOREDATA = -3,
    INSTALLSTATE_INVALIDARG = -2,
    INSTALLSTATE_UNKNOWN = -1,
    INSTALLSTATE_BROKEN = 0,
    INSTALLSTATE_ADVERTISED = 1,
    INSTALLSTATE_REMOVED = 1,
    INSTALLSTATE_ABSENT = 2,
    INSTALLSTATE_LOCAL = 3,
    INSTALLSTATE_SOURCE = 4,
    INSTALLSTATE_DEFAULT = 5,
} INSTALLSTATE;

// Result codes of the Windows Installer calls.
#ifndef ERROR_OPEN_FAILED
#define ERROR_OPEN_FAILED 110L
#endif
#ifndef ERROR_BAD_PATHNAME
#define ERROR_BAD_PATHNAME 161L
#endif
#ifndef ERROR_UNKNOWN_PRODUCT
#define ERROR_UNKNOWN_PRODUCT 1605L
#endif
#ifndef ERROR_UNKNOWN_FEATURE
#define ERROR_UNKNOWN_FEATURE 1606L
#endif
#ifndef ERROR_UNKNOWN_COMPONENT
#define ERROR_UNKNOWN_COMPONENT 1607L
#endif
#ifndef ERROR_UNKNOWN_PROPERTY
#define ERROR_UNKNOWN_PROPERTY 1608L
#endif
#ifndef ERROR_INVALID_HANDLE_STATE
#define ERROR_INVALID_HANDLE_STATE 1609L
#endif
#ifndef ERROR_BAD_CONFIGURATION
#define ERROR_BAD_CONFIGURATION 1610L
#endif
#ifndef ERROR_BAD_QUERY_SYNTAX
#define ERROR_BAD_QUERY_SYNTAX 1615L
#endif
#ifndef ERROR_INVALID_FIELD
#define ERROR_INVALID_FIELD 1616L
#endif
#ifndef ERROR_FUNCTION_FAILED
#define ERROR_FUNCTION_FAILED 1627L
#endif
#ifndef ERROR_INVALID_TABLE
#define ERROR_INVALID_TABLE 1628L
#endif
#ifndef ERROR_DATATYPE_MISMATCH
#define ERROR_DATATYPE_MISMATCH 1629L
#endif
#ifndef ERROR_CREATE_FAILED
#define ERROR_CREATE_FAILED 1631L
#endif
#ifndef ERROR_INVALID_DATATYPE
#define ERROR_INVALID_DATATYPE 1804L
#endif

// Attribute names of MsiGetProductInfoW.
#define INSTALLPROPERTY_PRODUCTNAME L"ProductName"
#define INSTALLPROPERTY_INSTALLEDPRODUCTNAME L"InstalledProductName"
#define INSTALLPROPERTY_VERSIONSTRING L"VersionString"
#define INSTALLPROPERTY_VERSION L"Version"
#define INSTALLPROPERTY_VERSIONMAJOR L"VersionMajor"
#define INSTALLPROPERTY_VERSIONMINOR L"VersionMinor"
#define INSTALLPROPERTY_LANGUAGE L"Language"
#define INSTALLPROPERTY_LOCALPACKAGE L"LocalPackage"
#define INSTALLPROPERTY_INSTALLLOCATION L"InstallLocation"
#define INSTALLPROPERTY_INSTALLSOURCE L"InstallSource"
#define INSTALLPROPERTY_INSTALLDATE L"InstallDate"
#define INSTALLPROPERTY_PUBLISHER L"Publisher"
#define INSTALLPROPERTY_PACKAGECODE L"PackageCode"
#define INSTALLPROPERTY_PACKAGENAME L"PackageName"
#define INSTALLPROPERTY_TRANSFORMS L"Transforms"
#define INSTALLPROPERTY_ASSIGNMENTTYPE L"AssignmentType"

#define MAX_GUID_CHARS 38
#define MAX_FEATURE_CHARS 38

// Closes any Windows Installer handle. ERROR_INVALID_HANDLE for an unknown
// one; 0 is accepted and ignored.
UINT WINAPI MsiCloseHandle(MSIHANDLE handle);

// Products, features and components of the machine. Product and upgrade
// codes are GUIDs in braces (38 characters); letters match in either case.
// Buffers for codes hold at least 39 characters.
UINT WINAPI MsiEnumProductsW(DWORD index, LPWSTR productBuf);
UINT WINAPI MsiEnumRelatedProductsW(LPCWSTR upgradeCode, DWORD reserved, DWORD index, LPWSTR productBuf);
UINT WINAPI MsiEnumFeaturesW(LPCWSTR product, DWORD index, LPWSTR featureBuf, LPWSTR parentBuf);
INSTALLSTATE WINAPI MsiQueryProductStateW(LPCWSTR product);
INSTALLSTATE WINAPI MsiQueryFeatureStateW(LPCWSTR product, LPCWSTR feature);
// `*size` is the buffer's size in characters with its terminator; on return
// the length of the text without it. A buffer that is too small gives
// INSTALLSTATE_MOREDATA (ERROR_MORE_DATA for MsiGetProductInfoW) and the
// length the text needs; a null buffer with a size gives ERROR_SUCCESS and
// the length.
INSTALLSTATE WINAPI MsiGetComponentPathW(LPCWSTR product, LPCWSTR component, LPWSTR pathBuf, LPDWORD size);
UINT WINAPI MsiGetProductInfoW(LPCWSTR product, LPCWSTR attribute, LPWSTR valueBuf, LPDWORD size);

// The version and language of a file's version resource, with the buffer
// rules above; either buffer and its size may be null (not asked).
// ERROR_FILE_NOT_FOUND for a missing file, ERROR_FILE_INVALID for a file
// without a version resource.
UINT WINAPI MsiGetFileVersionW(LPCWSTR path, LPWSTR versionBuf, LPDWORD versionSize, LPWSTR langBuf,
                               LPDWORD langSize);

#ifdef UNICODE
#define MsiEnumProducts MsiEnumProductsW
#define MsiEnumRelatedProducts MsiEnumRelatedProductsW
#define MsiEnumFeatures MsiEnumFeaturesW
#define MsiQueryProductState MsiQueryProductStateW
#define MsiQueryFeatureState MsiQueryFeatureStateW
#define MsiGetComponentPath MsiGetComponentPathW
#define MsiGetProductInfo MsiGetProductInfoW
#define MsiGetFileVersion MsiGetFileVersionW
#endif
