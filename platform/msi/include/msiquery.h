// The Windows Installer stand-in: databases, views, records, streams and
// summary information over real MSI files (read and written with libmsi),
// and the calls of an installation session. Written from the documented
// behaviour of msi.dll; only what the modules call is declared here.
#pragma once

#include "msi.h"
#include "winsim/time.h"

// Persist modes of MsiOpenDatabaseW: pointer-sized constants, not texts.
#define MSIDBOPEN_READONLY ((LPCWSTR)0)
#define MSIDBOPEN_TRANSACT ((LPCWSTR)1)
#define MSIDBOPEN_DIRECT ((LPCWSTR)2)
#define MSIDBOPEN_CREATE ((LPCWSTR)3)
#define MSIDBOPEN_CREATEDIRECT ((LPCWSTR)4)

// The integer of a null or non-integer record field.
#define MSI_NULL_INTEGER ((int)0x80000000)

typedef enum tagMSIRUNMODE {
    MSIRUNMODE_ADMIN = 0,
    MSIRUNMODE_ADVERTISE = 1,
    MSIRUNMODE_MAINTENANCE = 2,
    MSIRUNMODE_ROLLBACKENABLED = 3,
    MSIRUNMODE_LOGENABLED = 4,
    MSIRUNMODE_OPERATIONS = 5,
    MSIRUNMODE_REBOOTATEND = 6,
    MSIRUNMODE_REBOOTNOW = 7,
    MSIRUNMODE_CABINET = 8,
    MSIRUNMODE_SOURCESHORTNAMES = 9,
    MSIRUNMODE_TARGETSHORTNAMES = 10,
    MSIRUNMODE_WINDOWS9X = 12,
    MSIRUNMODE_ZAWENABLED = 13,
    MSIRUNMODE_SCHEDULED = 16,
    MSIRUNMODE_ROLLBACK = 17,
    MSIRUNMODE_COMMIT = 18,
} MSIRUNMODE;

typedef enum tagMSICONDITION {
    MSICONDITION_FALSE = 0,
    MSICONDITION_TRUE = 1,
    MSICONDITION_NONE = 2,
    MSICONDITION_ERROR = 3,
} MSICONDITION;

// Summary-information property types: VT_EMPTY, VT_I2, VT_I4, VT_LPSTR, VT_FILETIME.
#include "winsim/varenum.h"


// Databases. The path is a Windows path of the machine. MSIDBOPEN_DIRECT and
// MSIDBOPEN_TRANSACT keep changes only when MsiDatabaseCommit is called
// before the handle is closed. A missing or damaged file: ERROR_OPEN_FAILED.
UINT WINAPI MsiOpenDatabaseW(LPCWSTR path, LPCWSTR persist, MSIHANDLE* database);
UINT WINAPI MsiDatabaseCommit(MSIHANDLE database);

// Views. A query may hold "?" markers, filled from the fields of the record
// given to MsiViewExecute (in order). A bad query fails with
// ERROR_BAD_QUERY_SYNTAX and leaves its details for MsiGetLastErrorRecord.
UINT WINAPI MsiDatabaseOpenViewW(MSIHANDLE database, LPCWSTR query, MSIHANDLE* view);
UINT WINAPI MsiViewExecute(MSIHANDLE view, MSIHANDLE parameters);
// ERROR_NO_MORE_ITEMS after the last row.
UINT WINAPI MsiViewFetch(MSIHANDLE view, MSIHANDLE* record);
UINT WINAPI MsiViewClose(MSIHANDLE view);

// The record describing the last failure of this thread's Windows Installer
// call (field 1 the error number, then its parameters); 0 when there is none.
// Fetching it clears it.
MSIHANDLE WINAPI MsiGetLastErrorRecord();

// Records: fields 1..count, plus field 0 (the formatting template).
MSIHANDLE WINAPI MsiCreateRecord(UINT count);
UINT WINAPI MsiRecordGetFieldCount(MSIHANDLE record);
BOOL WINAPI MsiRecordIsNull(MSIHANDLE record, UINT field);
// The characters of a text field, 4 for an integer, the bytes of a stream,
// 0 for a null field.
UINT WINAPI MsiRecordDataSize(MSIHANDLE record, UINT field);
int WINAPI MsiRecordGetInteger(MSIHANDLE record, UINT field);
UINT WINAPI MsiRecordSetInteger(MSIHANDLE record, UINT field, int value);
UINT WINAPI MsiRecordGetStringW(MSIHANDLE record, UINT field, LPWSTR valueBuf, LPDWORD size);
UINT WINAPI MsiRecordSetStringW(MSIHANDLE record, UINT field, LPCWSTR value);
// Reads the next bytes of a stream field; `*size` is the buffer's size and
// becomes the count read (0 at the end). A null buffer gives the bytes left.
UINT WINAPI MsiRecordReadStream(MSIHANDLE record, UINT field, char* buffer, LPDWORD size);
// Sets a stream field from a file (its bytes as they are at the call); a null
// path rewinds the field's stream for the next read.
UINT WINAPI MsiRecordSetStreamW(MSIHANDLE record, UINT field, LPCWSTR path);

// Fills the template of field 0 ("[1]", "[\[]", "[~]"; without a session,
// "[Name]" becomes empty text); a null template gives "1: v1 2: v2 ...".
UINT WINAPI MsiFormatRecordW(MSIHANDLE install, MSIHANDLE record, LPWSTR resultBuf, LPDWORD size);

// Summary information of a database handle or, with 0, of a package path.
UINT WINAPI MsiGetSummaryInformationW(MSIHANDLE database, LPCWSTR path, UINT updateCount, MSIHANDLE* summary);
UINT WINAPI MsiSummaryInfoGetPropertyW(MSIHANDLE summary, UINT property, UINT* dataType, INT* intValue,
                                       FILETIME* timeValue, LPWSTR valueBuf, LPDWORD size);

// Transforms. MsiDatabaseGenerateTransformW writes the difference that turns
// the reference database into `database` as a transform file (replacing
// it); with a null path it only compares. Identical databases: ERROR_NO_DATA
// and no file. Changed column definitions of an existing table are not
// supported: ERROR_INSTALL_TRANSFORM_FAILURE.
UINT WINAPI MsiDatabaseGenerateTransformW(MSIHANDLE database, MSIHANDLE reference, LPCWSTR transformFile,
                                          int reserved1, int reserved2);
// Adds the summary information to a transform written by the call above:
// the two packages' platforms and languages, product codes and versions, and
// the error conditions to suppress (low word of PID_CHARCOUNT) and the
// validation flags (high word).
UINT WINAPI MsiCreateTransformSummaryInfoW(MSIHANDLE database, MSIHANDLE reference, LPCWSTR transformFile,
                                           int errorConditions, int validation);

#define MSITRANSFORM_ERROR_ADDEXISTINGROW 0x00000001
#define MSITRANSFORM_ERROR_DELMISSINGROW 0x00000002
#define MSITRANSFORM_ERROR_ADDEXISTINGTABLE 0x00000004
#define MSITRANSFORM_ERROR_DELMISSINGTABLE 0x00000008
#define MSITRANSFORM_ERROR_UPDATEMISSINGROW 0x00000010
#define MSITRANSFORM_ERROR_CHANGECODEPAGE 0x00000020
#define MSITRANSFORM_VALIDATE_LANGUAGE 0x00000001
#define MSITRANSFORM_VALIDATE_PRODUCT 0x00000002
#define MSITRANSFORM_VALIDATE_PLATFORM 0x00000004
#define MSITRANSFORM_VALIDATE_MAJORVERSION 0x00000008
#define MSITRANSFORM_VALIDATE_MINORVERSION 0x00000010
#define MSITRANSFORM_VALIDATE_UPDATEVERSION 0x00000020
#define MSITRANSFORM_VALIDATE_UPGRADECODE 0x00000800

// Calls of an installation session. The one session handle the stand-in
// gives out is the one a package's immediate DLL custom action (type 1) gets
// while it runs (see msi/engine/custom_actions.h for what is run and what is
// refused): it serves MsiProcessMessage, MsiGetPropertyW and
// MsiSetPropertyW. The other calls, and every call on a handle that is not a
// running session, answer ERROR_INVALID_HANDLE, MSICONDITION_ERROR, FALSE or 0.
MSICONDITION WINAPI MsiEvaluateConditionW(MSIHANDLE install, LPCWSTR condition);
UINT WINAPI MsiGetFeatureStateW(MSIHANDLE install, LPCWSTR feature, INSTALLSTATE* installed, INSTALLSTATE* action);
UINT WINAPI MsiSetFeatureStateW(MSIHANDLE install, LPCWSTR feature, INSTALLSTATE state);
UINT WINAPI MsiGetComponentStateW(MSIHANDLE install, LPCWSTR component, INSTALLSTATE* installed,
                                  INSTALLSTATE* action);
BOOL WINAPI MsiGetMode(MSIHANDLE install, MSIRUNMODE mode);
UINT WINAPI MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR valueBuf, LPDWORD size);
UINT WINAPI MsiSetPropertyW(MSIHANDLE install, LPCWSTR name, LPCWSTR value);
MSIHANDLE WINAPI MsiGetActiveDatabase(MSIHANDLE install);
// Sends a message (a kind from INSTALLMESSAGE_FATALEXIT to
// INSTALLMESSAGE_COMMONDATA, with its message-box bits; the record's field 0
// is its template) to the installation's external UI handlers and log; their
// answer (IDOK, IDCANCEL, ...), 0 when none answered, -1 for a handle that
// is no running session, a bad record or another kind.
int WINAPI MsiProcessMessage(MSIHANDLE install, INSTALLMESSAGE type, MSIHANDLE record);
