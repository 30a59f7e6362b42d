// Registry: keys, values, views, enumeration, security, environment expansion.
//
// The machine's hives live in the machine root (registry/HKEY_LOCAL_MACHINE.reg
// and registry/HKEY_USERS.reg, in regedit's text form) and are shared by all
// processes of the machine. HKEY_CURRENT_USER is HKEY_USERS\<the process's
// user SID>, HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes (no
// per-user classes are merged in), HKEY_CURRENT_CONFIG is
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Hardware Profiles\Current.
// CurrentControlSet is an ordinary key here, not a link.
//
// Views: the machine is 64-bit Windows and the process counts as a 32-bit
// process under WOW64 unless the machine profile says it is 64-bit
// (winsim/machine_registry.h). The 32-bit view redirects
// HKLM\SOFTWARE\<key> to HKLM\SOFTWARE\WOW6432Node\<key>, except the keys
// that Windows 7 and later share between the views, and the COM class keys of
// Software\Classes (CLSID, Interface, ...) to Software\Classes\WOW6432Node.
// KEY_WOW64_32KEY / KEY_WOW64_64KEY choose the view of an open; without them a
// key opened below a handle keeps that handle's view.
//
// Access: every open checks the key's DACL against the calling thread's token
// (winsim/machine_security.h); every call on a handle checks the rights the
// handle was opened with. Reg* calls return their code and leave the thread's
// last error alone. Strings of REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ data are
// UTF-16LE bytes, as on Windows: the W calls store and return the data bytes
// unchanged. Names and counts of characters are in wchar_t units.
//
// Stand-in limits: key and value names containing a line break are refused
// (ERROR_INVALID_PARAMETER; the file form cannot carry them); key classes are
// not kept; volatile keys are stored like others; symbolic links are not
// supported.
#pragma once

#include "winsim/kernel.h"
#include "winsim/security.h"
#include "winsim/time.h"
#include "winsim/types.h"

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))
#define HKEY_PERFORMANCE_DATA ((HKEY)(ULONG_PTR)((LONG)0x80000004))
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)((LONG)0x80000005))

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_WOW64_RES 0x0300
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_RESOURCE_LIST 8
#define REG_FULL_RESOURCE_DESCRIPTOR 9
#define REG_RESOURCE_REQUIREMENTS_LIST 10
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_OPTION_CREATE_LINK 0x00000002L
#define REG_OPTION_BACKUP_RESTORE 0x00000004L
#define REG_OPTION_OPEN_LINK 0x00000008L

#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#define ERROR_BAD_PATHNAME 161L
#define ERROR_NOACCESS 998L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_REGISTRY_IO_FAILED 1016L
#define ERROR_KEY_DELETED 1018L

// Results: ERROR_FILE_NOT_FOUND for a missing key, ERROR_ACCESS_DENIED when
// the key's DACL refuses the rights asked for, ERROR_BAD_PATHNAME for a
// subkey path that begins with a backslash, ERROR_INVALID_HANDLE for a key
// handle that is not open, ERROR_KEY_DELETED for a handle whose key was
// deleted, ERROR_REGISTRY_CORRUPT when a hive file cannot be read.
LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// Creates the missing keys of the path (each needs KEY_CREATE_SUB_KEY on its
// parent); the descriptor of `securityAttributes` applies to the last one,
// whose creator gets the rights it asks for.
LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                               REGSAM desired, const LPSECURITY_ATTRIBUTES securityAttributes, PHKEY result,
                               LPDWORD disposition);
// Closing a predefined key succeeds and changes nothing.
LSTATUS WINAPI RegCloseKey(HKEY key);
// Without a data buffer only type and size are answered; a buffer that is
// too small gives ERROR_MORE_DATA with the size needed (the buffer is left
// alone).
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize);
LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD dataSize);
LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some or when
// its DACL refuses DELETE). An empty subkey deletes the key of the handle.
LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// As RegDeleteKeyW in the view that `desired` names (KEY_WOW64_32KEY/64KEY).
LSTATUS WINAPI RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD reserved) WINSIM_NEWER_THAN_OLDEST_WINDOWS(RegDeleteKeyExW);
// Subkeys in Windows' order (by upper-case name); ERROR_NO_MORE_ITEMS past
// the last, ERROR_MORE_DATA when the name does not fit (sizes in characters
// with the terminating zero going in, without it coming out).
LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                             LPWSTR keyClass, LPDWORD classSize, PFILETIME lastWriteTime);
// Values in the order of their creation. ERROR_MORE_DATA when the name or the
// data does not fit; the data size needed is then in *dataSize.
LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
                             LPDWORD type, LPBYTE data, LPDWORD dataSize);
// Maximum name lengths in characters without the terminating zero, maximum
// data size in bytes, descriptor size in bytes; the last write time is the
// hive file's.
LSTATUS WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                                LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                                LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                                PFILETIME lastWriteTime);
// Replaces the parts named (needs WRITE_DAC for the DACL, WRITE_OWNER for
// owner and group). Subkeys keep their own descriptors, as on Windows.
LSTATUS WINAPI RegSetKeySecurity(HKEY key, SECURITY_INFORMATION securityInformation,
                                 PSECURITY_DESCRIPTOR securityDescriptor);

// Replaces each %NAME% of a defined environment variable (names without
// case) by its value; references to undefined variables stay as written.
// Returns the characters needed including the terminating zero; the result
// is written only when it fits in `size` characters. 0 with the last error on
// failure.
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
