// Accounts: local users and groups, the domain role, domain controllers,
// token queries, privileges and membership, the Windows version record and
// the computer's names. The machine's accounts come from its profile in the
// machine root (see winsim/accounts_control.h); a machine without one is a
// workgroup workstation with the built-in accounts.
#pragma once

#include "winsim/security.h"
#include "winsim/types.h"

// --- tokens ---

#ifndef TOKEN_ADJUST_PRIVILEGES
#define TOKEN_ADJUST_PRIVILEGES 0x0020
#endif
#define ERROR_NOT_ALL_ASSIGNED 1300L
#define ERROR_NO_SUCH_PRIVILEGE 1313L

typedef struct _LUID {
    DWORD LowPart;
    LONG HighPart;
} LUID, *PLUID;

#define SE_PRIVILEGE_ENABLED_BY_DEFAULT 0x00000001L
#define SE_PRIVILEGE_ENABLED 0x00000002L

typedef struct _LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
} LUID_AND_ATTRIBUTES, *PLUID_AND_ATTRIBUTES;

typedef struct _TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[ANYSIZE_ARRAY];
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;

typedef struct _SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
} SID_AND_ATTRIBUTES, *PSID_AND_ATTRIBUTES;

#define SE_GROUP_MANDATORY 0x00000001L
#define SE_GROUP_ENABLED_BY_DEFAULT 0x00000002L
#define SE_GROUP_ENABLED 0x00000004L

typedef struct _TOKEN_USER {
    SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;

typedef struct _TOKEN_GROUPS {
    DWORD GroupCount;
    SID_AND_ATTRIBUTES Groups[ANYSIZE_ARRAY];
} TOKEN_GROUPS, *PTOKEN_GROUPS;

typedef struct _TOKEN_ELEVATION {
    DWORD TokenIsElevated;
} TOKEN_ELEVATION, *PTOKEN_ELEVATION;

typedef enum _TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenGroups = 2,
    TokenPrivileges = 3,
    TokenElevation = 20
} TOKEN_INFORMATION_CLASS;

#define LOGON32_LOGON_INTERACTIVE 2
#define LOGON32_LOGON_NETWORK 3
#define LOGON32_LOGON_BATCH 4
#define LOGON32_LOGON_SERVICE 5
#define LOGON32_LOGON_NETWORK_CLEARTEXT 8
#define LOGON32_LOGON_NEW_CREDENTIALS 9
#define LOGON32_PROVIDER_DEFAULT 0
#define LOGON32_PROVIDER_WINNT50 3
#define LOGON32_PROVIDER_WINNT40 2
#define LOGON32_PROVIDER_WINNT35 1

// Logs a local user (known, logon password set: winsim::SetLogonPassword) on
// and hands out its token (closed by the caller) with its local groups. The
// domain: empty, ".", the computer's name or a controller's domain; else
// ERROR_LOGON_FAILURE. With the right password the account's state may still
// refuse (restricted, disabled, locked, ...: platform/win32/logon.h). With
// LOGON32_LOGON_NEW_CREDENTIALS, where Windows keeps the credentials for the
// network and looks at them only when they are first used there, the
// stand-in (whose shares ask for none) checks them here, so a wrong password
// is told at once. Null arguments and unknown logon types or providers give
// ERROR_INVALID_PARAMETER; NEW_CREDENTIALS needs LOGON32_PROVIDER_WINNT50.
BOOL WINAPI LogonUserW(LPCWSTR userName, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD logonProvider,
                       PHANDLE token);

// The process's own token (a handle the caller closes).
BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE tokenHandle);
// TokenUser, TokenGroups, TokenPrivileges and TokenElevation. A buffer that
// is too small gives FALSE with ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS tokenInformationClass, LPVOID tokenInformation,
                                DWORD tokenInformationLength, PDWORD returnLength);
// Whether the token (null: the calling thread's effective one) holds the SID
// as its user or one of its groups.
BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember);
// FALSE with ERROR_NO_SUCH_PRIVILEGE for an unknown name. The system name
// must be null (this computer).
BOOL WINAPI LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid);
// Enables or disables the listed privileges. Succeeds with the last error
// ERROR_NOT_ALL_ASSIGNED when the token lacks one of them, else with 0.
BOOL WINAPI AdjustTokenPrivileges(HANDLE token, BOOL disableAllPrivileges, PTOKEN_PRIVILEGES newState,
                                  DWORD bufferLength, PTOKEN_PRIVILEGES previousState, PDWORD returnLength);

// --- account names and SIDs ---

typedef enum _SID_NAME_USE {
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup,
    SidTypeDeletedAccount,
    SidTypeInvalid,
    SidTypeUnknown,
    SidTypeComputer,
    SidTypeLabel
} SID_NAME_USE, *PSID_NAME_USE;

// Names are "name" or "domain\name", compared without case. Sizes are in
// characters (with the terminator) and bytes for the SID; buffers that are
// too small give ERROR_INSUFFICIENT_BUFFER with the sizes needed. An unknown
// account gives ERROR_NONE_MAPPED. The system name must be null.
BOOL WINAPI LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid, LPDWORD sidSize,
                               LPWSTR referencedDomainName, LPDWORD referencedDomainNameSize, PSID_NAME_USE use);
BOOL WINAPI LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, LPDWORD nameSize, LPWSTR domainName,
                              LPDWORD domainNameSize, PSID_NAME_USE use);

// --- version and computer names ---

#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003
#define VER_PLATFORM_WIN32_NT 2

typedef struct _OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

// Fills the basic or the extended record, told apart by dwOSVersionInfoSize
// (anything else: ERROR_INSUFFICIENT_BUFFER). Version and product type come
// from the machine profile.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA versionInformation);

typedef enum _COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS,
    ComputerNameDnsHostname,
    ComputerNameDnsDomain,
    ComputerNameDnsFullyQualified,
    ComputerNamePhysicalNetBIOS,
    ComputerNamePhysicalDnsHostname,
    ComputerNamePhysicalDnsDomain,
    ComputerNamePhysicalDnsFullyQualified
} COMPUTER_NAME_FORMAT;

// A buffer that is too small (or null) gives ERROR_MORE_DATA and the size
// needed with the terminator; on success *size is the length without it.
BOOL WINAPI GetComputerNameExW(COMPUTER_NAME_FORMAT nameType, LPWSTR buffer, LPDWORD size);

// --- the Net API ---

typedef DWORD NET_API_STATUS;
typedef DWORD_PTR* PDWORD_PTR;
#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124L
#endif
#define NERR_Success 0
#define MAX_PREFERRED_LENGTH ((DWORD)-1)
#ifndef ERROR_MORE_DATA
#define ERROR_MORE_DATA 234L
#endif
#define ERROR_NO_SUCH_ALIAS 1376L
#define ERROR_NO_SUCH_DOMAIN 1355L
#define ERROR_MEMBER_NOT_IN_ALIAS 1377L
#define ERROR_MEMBER_IN_ALIAS 1378L
#define ERROR_ALIAS_EXISTS 1379L
#define ERROR_NO_SUCH_MEMBER 1387L
#define ERROR_INVALID_MEMBER 1388L
#define RPC_S_SERVER_UNAVAILABLE 1722L
#define ERROR_TRUSTED_DOMAIN_FAILURE 1788L
#define NERR_GroupNotFound 2220
#define NERR_UserNotFound 2221
#define NERR_GroupExists 2223
#define NERR_UserExists 2224
#define NERR_NotPrimary 2226
#define NERR_InvalidComputer 2351
#define NERR_DCNotFound 2453

typedef struct _GROUP_USERS_INFO_0 {
    LPWSTR grui0_name;
} GROUP_USERS_INFO_0, *PGROUP_USERS_INFO_0;

typedef struct _LOCALGROUP_INFO_0 {
    LPWSTR lgrpi0_name;
} LOCALGROUP_INFO_0, *PLOCALGROUP_INFO_0;

typedef struct _LOCALGROUP_USERS_INFO_0 {
    LPWSTR lgrui0_name;
} LOCALGROUP_USERS_INFO_0, *PLOCALGROUP_USERS_INFO_0;

typedef struct _LOCALGROUP_MEMBERS_INFO_2 {
    PSID lgrmi2_sid;
    SID_NAME_USE lgrmi2_sidusage;
    LPWSTR lgrmi2_domainandname;
} LOCALGROUP_MEMBERS_INFO_2, *PLOCALGROUP_MEMBERS_INFO_2;

// Every buffer the Net calls hand out is one block released here.
NET_API_STATUS WINAPI NetApiBufferFree(LPVOID buffer);
// "\\name" of the domain's primary controller; NERR_DCNotFound in a workgroup.
NET_API_STATUS WINAPI NetGetDCName(LPCWSTR serverName, LPCWSTR domainName, LPBYTE* buffer);
// The listings hand out the entries from *resumeHandle on, a page at a time
// (all of them unless the machine's page size says otherwise), and answer
// ERROR_MORE_DATA while entries remain. Levels: 0, 0 and 2.
NET_API_STATUS WINAPI NetGroupGetUsers(LPCWSTR serverName, LPCWSTR groupName, DWORD level, LPBYTE* buffer,
                                       DWORD preferredMaximumLength, LPDWORD entriesRead, LPDWORD totalEntries,
                                       PDWORD_PTR resumeHandle);
NET_API_STATUS WINAPI NetLocalGroupEnum(LPCWSTR serverName, DWORD level, LPBYTE* buffer,
                                        DWORD preferredMaximumLength, LPDWORD entriesRead, LPDWORD totalEntries,
                                        PDWORD_PTR resumeHandle);
NET_API_STATUS WINAPI NetLocalGroupGetMembers(LPCWSTR serverName, LPCWSTR localGroupName, DWORD level,
                                              LPBYTE* buffer, DWORD preferredMaximumLength, LPDWORD entriesRead,
                                              LPDWORD totalEntries, PDWORD_PTR resumeHandle);
#define LG_INCLUDE_INDIRECT 0x0001
// Level 0; only direct memberships (flags 0) are served.
NET_API_STATUS WINAPI NetUserGetLocalGroups(LPCWSTR serverName, LPCWSTR userName, DWORD level, DWORD flags,
                                            LPBYTE* buffer, DWORD preferredMaximumLength, LPDWORD entriesRead,
                                            LPDWORD totalEntries);

// --- the domain role ---

typedef enum _DSROLE_MACHINE_ROLE {
    DsRole_RoleStandaloneWorkstation,
    DsRole_RoleMemberWorkstation,
    DsRole_RoleStandaloneServer,
    DsRole_RoleMemberServer,
    DsRole_RoleBackupDomainController,
    DsRole_RolePrimaryDomainController
} DSROLE_MACHINE_ROLE;

typedef enum _DSROLE_PRIMARY_DOMAIN_INFO_LEVEL {
    DsRolePrimaryDomainInfoBasic = 1
} DSROLE_PRIMARY_DOMAIN_INFO_LEVEL;

#define DSROLE_PRIMARY_DS_RUNNING 0x00000001
#define DSROLE_PRIMARY_DS_MIXED_MODE 0x00000002
#define DSROLE_PRIMARY_DS_READONLY 0x00000008
#define DSROLE_PRIMARY_DOMAIN_GUID_PRESENT 0x01000000

typedef struct _DSROLE_PRIMARY_DOMAIN_INFO_BASIC {
    DSROLE_MACHINE_ROLE MachineRole;
    ULONG Flags;
    LPWSTR DomainNameFlat;
    LPWSTR DomainNameDns;
    LPWSTR DomainForestName;
    GUID DomainGuid;
} DSROLE_PRIMARY_DOMAIN_INFO_BASIC, *PDSROLE_PRIMARY_DOMAIN_INFO_BASIC;

DWORD WINAPI DsRoleGetPrimaryDomainInformation(LPCWSTR server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL infoLevel,
                                               PBYTE* buffer);
void WINAPI DsRoleFreeMemory(PVOID buffer);
