// ADSI results as errors of the application-support library: the generic
// checks, the record that carries ADSI's own last error (code 0x15D007A),
// the wrapping of credential failures in one error that asks for
// credentials, and the binding failures by cause.
//
// A failed ADSI call becomes the chain: [0x15D0003 when credentials are the
// cause] -> the failing operation's error -> 0x15D007A with ADSI's text and
// both codes -> the system error. Nothing here logs.
//
// The ADSI functions are bound by ordinal from activeds.dll (7
// ADsBuildVarArrayStr, 9 ADsOpenObject, 13 ADsGetLastError); the library is
// loaded once, on first use, and kept.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

#include "appdetect/core.h"
#include "foundation/error.h"
#include "foundation/location.h"

namespace AppBackup {

inline constexpr uint32_t kLdapInvalidContext = 0x15D0066;
inline constexpr uint32_t kLdapGenericBindingError = 0x15D0067;
inline constexpr uint32_t kLdapObjectNotFound = 0x15D0068;
inline constexpr uint32_t kLdapDomainNotFound = 0x15D0069;
inline constexpr uint32_t kLdapEnumerationStartFailed = 0x15D006A;
inline constexpr uint32_t kLdapEnumerationNotSupported = 0x15D006B;
inline constexpr uint32_t kLdapEnumerationFailed = 0x15D006C;
inline constexpr uint32_t kLdapEnumerationUnknownItemType = 0x15D006D;
inline constexpr uint32_t kLdapItemIdentificationUnsupported = 0x15D006E;
inline constexpr uint32_t kLdapItemDnNotRetrieved = 0x15D006F;
inline constexpr uint32_t kLdapItemDnNotString = 0x15D0070;
inline constexpr uint32_t kLdapPropertyTypeMismatch = 0x15D0071;
inline constexpr uint32_t kLdapPropertyNotRetrieved = 0x15D0072;
inline constexpr uint32_t kLdapSearchFailed = 0x15D0073;
inline constexpr uint32_t kLdapSearchUnknownResult = 0x15D0074;
inline constexpr uint32_t kLdapInvalidSyntax = 0x15D0075;
inline constexpr uint32_t kComGenericError = 0x15D0076;
inline constexpr uint32_t kLdapPropertyConversionFailed = 0x15D0078;
inline constexpr uint32_t kAdsiError = 0x15D007A;

// HRESULTs the directory code tests.
inline constexpr HRESULT kNoSuchObject = static_cast<HRESULT>(0x80072030);
inline constexpr HRESULT kNoSuchDomain = static_cast<HRESULT>(0x8007054B);

// Nothing for a success; else throws 0x15D0076 with the ADSI details of hr.
void CheckAdsiResult(const Common::ErrorLocation& location, HRESULT hr);
// Nothing for a success; else throws 0x15D0076 whose cause is the system
// error hr (plain COM or OLE Automation calls: no ADSI details).
void CheckComResult(const Common::ErrorLocation& location, HRESULT hr);
// Nothing for a success; else throws 0x15D0073 (hr, base DN, filter) with
// the ADSI details of hr.
void CheckSearchResult(const Common::ErrorLocation& location, HRESULT hr, const std::wstring& baseDn,
                       const std::wstring& filter);
// Always throws: 0x15D0069 for an unknown domain (0x8007054B), 0x15D0068 for
// a missing object (0x80072030), else 0x15D0067 (dn, hr); with ADSI details.
[[noreturn]] void ThrowLdapBindingError(const std::wstring& dn, const Common::ErrorLocation& location, HRESULT hr);

// `error` (unchanged) annotated with ADSI's last error, and wrapped in
// 0x15D0003 when hr or the extended code is a credential failure.
Common::Error AddAdsiErrorDetails(const Common::Error& error, HRESULT hr);
// `error` with its head's cause replaced by the 0x15D007A record of ADSI's
// last error; the extended code (an HRESULT, 0 when there was none) goes to
// `extendedCode`.
Common::Error MakeAdsiErrorRecord(const Common::Error& error, HRESULT hr, HRESULT& extendedCode);

// Signed decimal, as the error texts write HRESULTs.
std::wstring HresultText(HRESULT hr);

// The ADSI functions of activeds.dll, bound by ordinal. When the library or
// the function is missing they fail with HRESULT_FROM_WIN32 of the loader's
// error (ADsGetLastError: as if it reported nothing).
HRESULT AdsOpenObject(LPCWSTR path, LPCWSTR user, LPCWSTR password, DWORD flags, REFIID iid, void** object);
HRESULT AdsGetLastError(LPDWORD error, LPWSTR errorText, DWORD errorTextLength, LPWSTR providerName,
                        DWORD providerNameLength);
HRESULT AdsBuildVarArrayStr(LPWSTR* texts, DWORD count, VARIANT* array);

}  // namespace AppBackup
