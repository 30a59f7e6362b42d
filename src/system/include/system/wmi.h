// A thin WMI client over COM: connect, select or enumerate the instances of a
// class, walk them, read string properties.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <windows.h>

#include <wbemidl.h>

#include "foundation/error.h"

namespace Windows {

inline constexpr uint32_t kWmiSecurityFailed = 0x1403E9;      // COM security or proxy blanket
inline constexpr uint32_t kWmiCreateLocatorFailed = 0x1403EA;
inline constexpr uint32_t kWmiConnectFailed = 0x1403EC;
inline constexpr uint32_t kWmiEnumerateFailed = 0x1403EE;
inline constexpr uint32_t kWmiGetInstancesFailed = 0x1403F0;
inline constexpr uint32_t kWmiPropertyFailed = 0x1403F3;
inline constexpr uint32_t kWmiSelectFailed = 0x1403F4;

// Connects to a WMI namespace ("root\cimv2"), on `server` when it is not
// empty, with `account` ("DOMAIN\user" or "user") and `password` when given.
// Every text may be null or empty. On success `services` receives a
// reference the caller releases. Initialises COM on the calling thread when it
// is not yet (and leaves it so).
Common::Error InitializeWMIServiceProvider(BSTR server, BSTR account, BSTR password, BSTR wmiNamespace,
                                           IWbemServices*& services, DWORD authenticationLevel = RPC_C_AUTHN_LEVEL_CALL,
                                           DWORD impersonationLevel = RPC_C_IMP_LEVEL_IMPERSONATE);

// A forward-only result set. Holds its own reference to the enumerator.
class WmiIterator {
public:
    WmiIterator(IEnumWbemClassObject* enumerator, const std::wstring& query);
    ~WmiIterator();
    WmiIterator(const WmiIterator&) = delete;
    WmiIterator& operator=(const WmiIterator&) = delete;

    // The next object (a reference the caller releases) and true; false at the
    // end or without an enumerator. Throws Common::Error (0x1403EE, field
    // Query) when the enumeration fails.
    bool Next(IWbemClassObject*& object);
    const std::wstring& Query() const { return query_; }

private:
    IEnumWbemClassObject* enumerator_;
    std::wstring query_;
};

class WMIClass {
public:
    // Holds its own reference to the services.
    WMIClass(IWbemServices* services, const wchar_t* className);
    ~WMIClass();
    WMIClass(const WMIClass&) = delete;
    WMIClass& operator=(const WMIClass&) = delete;

    // All instances of the class. Throws Common::Error (0x1403F0).
    std::unique_ptr<WmiIterator> GetInstances();
    // The instances that the WQL condition selects (all when it is empty).
    // The condition is WQL text: a value taken from elsewhere must go in as
    // WqlString(value), never pasted between quotes. Throws Common::Error
    // (0x1403F4).
    std::unique_ptr<WmiIterator> Select(const std::wstring& condition);

private:
    IWbemServices* services_;
    BSTR className_;
    BSTR account_ = nullptr;
    BSTR password_ = nullptr;
    DWORD authenticationLevel_ = RPC_C_AUTHN_LEVEL_CALL;
    DWORD impersonationLevel_ = RPC_C_IMP_LEVEL_IMPERSONATE;
};

class WmiInstance {
public:
    // Holds its own reference to the object.
    explicit WmiInstance(IWbemClassObject* object);
    ~WmiInstance();
    WmiInstance(const WmiInstance&) = delete;
    WmiInstance& operator=(const WmiInstance&) = delete;

    // A string property into `text`, overwritten without being freed (the
    // caller frees the new one; null for an empty or NULL property). 0x1403F3 when it cannot be read or is not a string.
    Common::Error GetProperty(const wchar_t* name, BSTR& text);

private:
    IWbemClassObject* object_;
};

// The text of a BSTR; empty for null.
std::wstring BstrToWstring(BSTR text);

// "DOMAIN\user" -> domain "DOMAIN", user "user"; without a backslash the
// domain is empty and the whole text is the user.
void SplitAccount(const std::wstring& account, std::wstring& domain, std::wstring& user);

// A WQL string literal holding exactly `value`: quoted, with quotes and
// backslashes escaped, so the value can never end the literal early.
std::wstring WqlString(const std::wstring& value);

}  // namespace Windows
