// The domain-controller locator of netapi32.
//
// Controllers are found in DNS: the SRV records "_ldap._tcp.dc._msdcs.<domain>"
// (and "_ldap._tcp.<site>._sites.dc._msdcs.<domain>" for the computer's
// site), asked of the machine's DNS server (winsim/directory_control.h) with
// the system's resolver library. A domain without such records does not
// exist for the locator (ERROR_NO_SUCH_DOMAIN). Results are freed with
// NetApiBufferFree.
#pragma once

#include <windows.h>

#define DS_FORCE_REDISCOVERY 0x00000001
#define DS_DIRECTORY_SERVICE_REQUIRED 0x00000010
#define DS_IS_DNS_NAME 0x00020000
#define DS_RETURN_DNS_NAME 0x40000000

#define DS_DS_FLAG 0x00000010
#define DS_DNS_CONTROLLER_FLAG 0x20000000
#define DS_DNS_DOMAIN_FLAG 0x40000000
#define DS_DNS_FOREST_FLAG 0x80000000

#define DS_NOTIFY_AFTER_SITE_RECORDS 0x00000002

#define DS_INET_ADDRESS 1

#ifndef ERROR_FILEMARK_DETECTED
#define ERROR_FILEMARK_DETECTED 1101L
#endif

typedef struct _DOMAIN_CONTROLLER_INFOW {
    LPWSTR DomainControllerName;     // "\\" and the controller's DNS name
    LPWSTR DomainControllerAddress;  // "\\" and its IPv4 address
    ULONG DomainControllerAddressType;
    GUID DomainGuid;
    LPWSTR DomainName;
    LPWSTR DnsForestName;
    ULONG Flags;
    LPWSTR DcSiteName;
    LPWSTR ClientSiteName;
} DOMAIN_CONTROLLER_INFOW, *PDOMAIN_CONTROLLER_INFOW;

// A controller of `domainName` (null: the computer's own domain). The
// locator remembers the controller it found per domain for this process;
// DS_FORCE_REDISCOVERY asks DNS again.
DWORD WINAPI DsGetDcNameW(LPCWSTR computerName, LPCWSTR domainName, GUID* domainGuid, LPCWSTR siteName, ULONG flags,
                          PDOMAIN_CONTROLLER_INFOW* info);

// Enumerates the controllers of a domain: those of the computer's site
// first; with DS_NOTIFY_AFTER_SITE_RECORDS, ERROR_FILEMARK_DETECTED after
// them; then the others; ERROR_NO_MORE_ITEMS at the end. Each name once.
DWORD WINAPI DsGetDcOpenW(LPCWSTR dnsName, ULONG optionFlags, LPCWSTR siteName, GUID* domainGuid,
                          LPCWSTR dnsForestName, ULONG dcFlags, PHANDLE context);
DWORD WINAPI DsGetDcNextW(HANDLE context, PULONG sockAddressCount, void** sockAddresses, LPWSTR* dnsHostName);
VOID WINAPI DsGetDcCloseW(HANDLE context);
