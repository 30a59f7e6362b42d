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
#ifndef ERROR_FUNCTION_NOT_CALLED
#define ERROR_FUNCTION_NOT_CALLED 1626L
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

// Installation: the user interface levels, the message kinds that the
// external UI handlers receive, logging and the product installation.
typedef enum tagINSTALLUILEVEL {
    INSTALLUILEVEL_NOCHANGE = 0,
    INSTALLUILEVEL_DEFAULT = 1,
    INSTALLUILEVEL_NONE = 2,
    INSTALLUILEVEL_BASIC = 3,
    INSTALLUILEVEL_REDUCED = 4,
    INSTALLUILEVEL_FULL = 5,
} INSTALLUILEVEL;

// The kind of a message is its high byte; the low 24 bits carry the
// message-box button, icon and default-button flags of a prompt.
typedef enum tagINSTALLMESSAGE {
    INSTALLMESSAGE_FATALEXIT = 0x00000000L,
    INSTALLMESSAGE_ERROR = 0x01000000L,
    INSTALLMESSAGE_WARNING = 0x02000000L,
    INSTALLMESSAGE_USER = 0x03000000L,
    INSTALLMESSAGE_INFO = 0x04000000L,
    INSTALLMESSAGE_FILESINUSE = 0x05000000L,
    INSTALLMESSAGE_RESOLVESOURCE = 0x06000000L,
    INSTALLMESSAGE_OUTOFDISKSPACE = 0x07000000L,
    INSTALLMESSAGE_ACTIONSTART = 0x08000000L,
    INSTALLMESSAGE_ACTIONDATA = 0x09000000L,
    INSTALLMESSAGE_PROGRESS = 0x0A000000L,
    INSTALLMESSAGE_COMMONDATA = 0x0B000000L,
    INSTALLMESSAGE_INITIALIZE = 0x0C000000L,
    INSTALLMESSAGE_TERMINATE = 0x0D000000L,
    INSTALLMESSAGE_SHOWDIALOG = 0x0E000000L,
} INSTALLMESSAGE;

// Filter and log-mode bits: bit n selects the message kind n.
typedef enum tagINSTALLLOGMODE {
    INSTALLLOGMODE_FATALEXIT = 1 << 0,
    INSTALLLOGMODE_ERROR = 1 << 1,
    INSTALLLOGMODE_WARNING = 1 << 2,
    INSTALLLOGMODE_USER = 1 << 3,
    INSTALLLOGMODE_INFO = 1 << 4,
    INSTALLLOGMODE_FILESINUSE = 1 << 5,
    INSTALLLOGMODE_RESOLVESOURCE = 1 << 6,
    INSTALLLOGMODE_OUTOFDISKSPACE = 1 << 7,
    INSTALLLOGMODE_ACTIONSTART = 1 << 8,
    INSTALLLOGMODE_ACTIONDATA = 1 << 9,
    INSTALLLOGMODE_PROGRESS = 1 << 10,
    INSTALLLOGMODE_PROPERTYDUMP = 1 << 10,
    INSTALLLOGMODE_COMMONDATA = 1 << 11,
    INSTALLLOGMODE_INITIALIZE = 1 << 12,
    INSTALLLOGMODE_VERBOSE = 1 << 12,
    INSTALLLOGMODE_TERMINATE = 1 << 13,
    INSTALLLOGMODE_SHOWDIALOG = 1 << 14,
} INSTALLLOGMODE;

#define INSTALLLOGATTRIBUTES_APPEND 0x1
#define INSTALLLOGATTRIBUTES_FLUSHEACHLINE 0x2

#ifndef ERROR_INSTALL_TRANSFORM_FAILURE
#define ERROR_INSTALL_TRANSFORM_FAILURE 1624L
#endif
#ifndef ERROR_NO_DATA
#define ERROR_NO_DATA 232L
#endif
#ifndef ERROR_INSTALL_PACKAGE_OPEN_FAILED
#define ERROR_INSTALL_PACKAGE_OPEN_FAILED 1619L
#endif
#ifndef ERROR_INSTALL_PACKAGE_INVALID
#define ERROR_INSTALL_PACKAGE_INVALID 1620L
#endif
#ifndef ERROR_INVALID_COMMAND_LINE
#define ERROR_INVALID_COMMAND_LINE 1639L
#endif
#ifndef ERROR_INSTALL_LOG_FAILURE
#define ERROR_INSTALL_LOG_FAILURE 1622L
#endif

// The handlers answer with a dialog button code (IDOK, IDCANCEL, ...), 0 when
// they did not handle the message, or -1 for an error of their own. They
// run on the thread that called the installation.
typedef int(WINAPI* INSTALLUI_HANDLERW)(LPVOID context, UINT messageType, LPCWSTR message);
typedef int(WINAPI* INSTALLUI_HANDLER_RECORD)(LPVOID context, UINT messageType, MSIHANDLE record);
typedef INSTALLUI_HANDLER_RECORD* PINSTALLUI_HANDLER_RECORD;

// Process-wide settings of the next installations. MsiSetInternalUI returns
// the previous level (INSTALLUILEVEL_NOCHANGE for a bad level);
// MsiSetExternalUIW returns the previous string handler.
INSTALLUILEVEL WINAPI MsiSetInternalUI(INSTALLUILEVEL level, HWND* window);
INSTALLUI_HANDLERW WINAPI MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD messageFilter, LPVOID context);
// MsiSetExternalUIRecord is newer than the oldest Windows the program starts
// on (Windows Installer 3.1): modules find it with GetProcAddress in msi.dll.
UINT WINAPI MsiSetExternalUIRecord(INSTALLUI_HANDLER_RECORD handler, DWORD messageFilter, LPVOID context,
                                   PINSTALLUI_HANDLER_RECORD previous) WINSIM_NEWER_THAN_OLDEST_WINDOWS(MsiSetExternalUIRecord);
// A null or empty path ends logging. Mode 0 logs the default set.
UINT WINAPI MsiEnableLogW(DWORD logMode, LPCWSTR logFile, DWORD logAttributes);

// Installs (or changes, or removes with REMOVE=ALL) the product of a package
// on the machine. `commandLine` holds NAME=value pairs; a value with blanks
// is enclosed in double quotes, a double quote inside it written twice.
// Results: 0, 3010 (done, restart needed), 1602 (cancelled: everything done
// is rolled back), 1603 (failed: rolled back), 1618 (another installation is
// running), 1619 (the package cannot be opened), 1639 (bad command line).
UINT WINAPI MsiInstallProductW(LPCWSTR packagePath, LPCWSTR commandLine);

#ifdef UNICODE
#define MsiSetExternalUI MsiSetExternalUIW
#define MsiEnableLog MsiEnableLogW
#define MsiInstallProduct MsiInstallProductW
#endif
