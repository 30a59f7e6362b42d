/*
 * Connects to a WMI namespace through COM and reads instances and their text properties.
 * InitializeWMIServiceProvider hands out a services pointer, a WMIClass queries through it and
 * returns a WmiIterator, and each object that gives can be wrapped in a WmiInstance. Each wrapper
 * takes its own COM reference in its constructor and drops it in its destructor, so callers
 * release theirs independently. Connecting and reading a property return a Common::Error on
 * failure, while querying and enumerating throw one.
 */
#include "system/wmi.h"

#include <new>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/trace.h"

namespace {

inline constexpr Common::FieldType kQueryTypes[] = {Common::FieldType::Wide};
inline constexpr Common::FieldSet kQueryFields{"Query,$module", kQueryTypes, 1};

// These three answers are handled before an error is reported: the first counts as success, the
// second leads to CoInitialize and a repeat, the third to a connection without credentials.
constexpr HRESULT kRpcTooLate = RPC_E_TOO_LATE;
constexpr HRESULT kNotInitialized = CO_E_NOTINITIALIZED;
constexpr HRESULT kLocalCredentials = WBEM_E_LOCAL_CREDENTIALS;

Common::Error WmiError(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key, HRESULT cause)
{
    Common::Error error(location, code, Common::GetMessageText(key));
    error.AddHResult(cause);
    return error;
}

Common::Error QueryError(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                         const std::wstring& query, HRESULT cause)
{
    Common::Error error = Common::MakeError(location, code, Common::GetMessageText(key), kQueryFields, query);
    error.AddHResult(cause);
    return error;
}

// Null and empty text both become a null BSTR, which COM treats as an empty string. The caller
// owns the copy and frees it with SysFreeString.
BSTR CopyBstr(const wchar_t* text)
{
    if (text == nullptr || *text == L'\0')
        return nullptr;
    BSTR copy = ::SysAllocString(text);
    if (copy == nullptr)
        throw Common::Error(COMMON_LOCATION, static_cast<uint32_t>(E_OUTOFMEMORY));
    return copy;
}

// Applies the proxy security to a services pointer or an enumerator: with an
// account, an identity of its user and domain.
HRESULT SetProxySecurity(IUnknown* proxy, BSTR account, BSTR password, DWORD authenticationLevel,
                         DWORD impersonationLevel)
{
    const std::wstring accountText = Windows::BstrToWstring(account);
    // Without an account the null identity makes COM use the caller's own token, and dynamic
    // cloaking takes the thread's token at each call.
    if (accountText.empty())
        return ::CoSetProxyBlanket(proxy, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_NONE, nullptr, authenticationLevel,
                                   impersonationLevel, nullptr, EOAC_DYNAMIC_CLOAKING);
    std::wstring domain, user;
    Windows::SplitAccount(accountText, domain, user);
    std::wstring secret = Windows::BstrToWstring(password);
    SEC_WINNT_AUTH_IDENTITY identity{};
    using Text = decltype(identity.User);
    identity.User = reinterpret_cast<Text>(user.data());
    identity.UserLength = static_cast<ULONG>(user.size());
    identity.Domain = domain.empty() ? nullptr : reinterpret_cast<Text>(domain.data());
    identity.DomainLength = static_cast<ULONG>(domain.size());
    identity.Password = reinterpret_cast<Text>(secret.data());
    identity.PasswordLength = static_cast<ULONG>(secret.size());
    identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    const HRESULT result = ::CoSetProxyBlanket(proxy, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_NONE, nullptr,
                                               authenticationLevel, impersonationLevel, &identity,
                                               EOAC_DYNAMIC_CLOAKING);
    // The password does not outlive the call in our memory.
    std::fill(secret.begin(), secret.end(), L'\0');
    return result;
}

// COM accepts this once per process. The -1 with a null list lets COM choose the authentication
// services.
HRESULT InitializeSecurity()
{
    return ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_DYNAMIC_CLOAKING, nullptr);
}

}  // namespace

// Sets process security first, then gets the locator, connects, and sets security on the
// connection. services is assigned only when all of that succeeded, and the caller must release
// it; on failure it keeps the value it came with.
Common::Error Windows::InitializeWMIServiceProvider(BSTR server, BSTR account, BSTR password, BSTR wmiNamespace,
                                                    IWbemServices*& services, DWORD authenticationLevel,
                                                    DWORD impersonationLevel)
{
    HRESULT hr = InitializeSecurity();
    if (hr == kNotInitialized && SUCCEEDED(::CoInitialize(nullptr)))
        hr = InitializeSecurity();
    // RPC_E_TOO_LATE means that security was set earlier in this process; those settings stay in
    // force and the connection can go on.
    if (FAILED(hr) && hr != kRpcTooLate)
        return WmiError(COMMON_LOCATION, kWmiSecurityFailed, Msg::kWmiCoInitializeSecurityFailed, hr);

    IWbemLocator* locator = nullptr;
    hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                            reinterpret_cast<void**>(&locator));
    // The security call does not always say that this thread lacks COM (Wine
    // answers S_OK there, and once the process's security is set the answer
    // may be RPC_E_TOO_LATE): the locator's answer does. The installation
    // checks ask from worker threads that never initialised COM.
    if (hr == kNotInitialized && SUCCEEDED(::CoInitialize(nullptr)))
        hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&locator));
    if (FAILED(hr) || locator == nullptr)
        return WmiError(COMMON_LOCATION, kWmiCreateLocatorFailed, Msg::kWmiCreateLocatorFailed, hr);

    // Server srv with namespace root\cimv2 gives \\srv\root\cimv2; with a null or empty server the
    // namespace stands alone and means this machine. SysStringLen gives 0 for null.
    std::wstring path;
    if (::SysStringLen(server) != 0)
        path = L"\\\\" + BstrToWstring(server) + L"\\";
    path += BstrToWstring(wmiNamespace);
    BSTR resource = ::SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    BSTR locale = ::SysAllocString(L"MS_409");
    BSTR user = ::SysStringLen(account) != 0 ? account : nullptr;
    BSTR secret = ::SysStringLen(password) != 0 ? password : nullptr;
    IWbemServices* connected = nullptr;
    hr = locator->ConnectServer(resource, user, secret, locale, 0, nullptr, nullptr, &connected);
    // WMI refuses explicit credentials for a connection to the local machine, so the same resource
    // is tried again as the current user.
    if (hr == kLocalCredentials)
        hr = locator->ConnectServer(resource, nullptr, nullptr, locale, 0, nullptr, nullptr, &connected);
    ::SysFreeString(resource);
    ::SysFreeString(locale);
    locator->Release();
    if (FAILED(hr) || connected == nullptr)
        return WmiError(COMMON_LOCATION, kWmiConnectFailed, Msg::kWmiConnectServerFailed, hr);

    // Security settings belong to a single proxy, so this pointer needs its own, and GetInstances
    // and Select set them again on each enumerator.
    hr = SetProxySecurity(connected, account, password, authenticationLevel, impersonationLevel);
    if (FAILED(hr)) {
        connected->Release();
        return WmiError(COMMON_LOCATION, kWmiSecurityFailed, Msg::kWmiSetProxyBlanketFailed, hr);
    }
    services = connected;
    return {};
}

// --- iterator ---

Windows::WmiIterator::WmiIterator(IEnumWbemClassObject* enumerator, const std::wstring& query)
    : enumerator_(enumerator), query_(query)
{
    if (enumerator_ != nullptr)
        enumerator_->AddRef();
}

Windows::WmiIterator::~WmiIterator()
{
    if (enumerator_ != nullptr)
        enumerator_->Release();
}

// Waits without a time limit for one object. On true the caller owns the reference in object; on
// false, at the end or without an enumerator, object is left as it was.
bool Windows::WmiIterator::Next(IWbemClassObject*& object)
{
    if (enumerator_ == nullptr)
        return false;
    IWbemClassObject* next = nullptr;
    ULONG returned = 0;
    const HRESULT hr = enumerator_->Next(static_cast<LONG>(WBEM_INFINITE), 1, &next, &returned);
    if (FAILED(hr)) {
        const wchar_t* text = Common::GetMessageText(Msg::kWmiEnumerateFailed);
        Common::TraceError(1, Common::Error(COMMON_LOCATION, hr == 0 ? static_cast<uint32_t>(E_FAIL)
                                                                     : static_cast<uint32_t>(hr),
                                            text));
        throw QueryError(COMMON_LOCATION, kWmiEnumerateFailed, Msg::kWmiEnumerateFailed, query_, hr);
    }
    // The end of the enumeration is a success code with nothing returned, so it passes the FAILED
    // test and is recognised here.
    if (returned == 0 || next == nullptr)
        return false;
    object = next;
    return true;
}

// --- class ---

Windows::WMIClass::WMIClass(IWbemServices* services, const wchar_t* className)
    : services_(services), className_(CopyBstr(className))
{
    // Comes after CopyBstr in the initialiser list: if that throws, the destructor does not run,
    // and no reference has been taken yet.
    if (services_ != nullptr)
        services_->AddRef();
}

Windows::WMIClass::~WMIClass()
{
    if (services_ != nullptr)
        services_->Release();
    ::SysFreeString(className_);
    ::SysFreeString(account_);
    ::SysFreeString(password_);
}

// Asks by class name with CreateInstanceEnum; the SELECT text is not executed but serves the
// error's query field and the iterator.
std::unique_ptr<Windows::WmiIterator> Windows::WMIClass::GetInstances()
{
    const std::wstring query = L"SELECT * FROM " + BstrToWstring(className_);
    IEnumWbemClassObject* enumerator = nullptr;
    HRESULT hr = services_ != nullptr
                     ? services_->CreateInstanceEnum(className_, WBEM_FLAG_FORWARD_ONLY, nullptr, &enumerator)
                     : E_POINTER;
    if (FAILED(hr) || enumerator == nullptr)
        throw QueryError(COMMON_LOCATION, kWmiGetInstancesFailed, Msg::kWmiExecQueryFailed, query, hr);
    hr = SetProxySecurity(enumerator, account_, password_, authenticationLevel_, impersonationLevel_);
    if (FAILED(hr)) {
        enumerator->Release();
        throw WmiError(COMMON_LOCATION, kWmiGetInstancesFailed, Msg::kWmiInvalidCredentials, hr);
    }
    auto iterator = std::make_unique<WmiIterator>(enumerator, query);
    enumerator->Release();
    return iterator;
}

// The condition goes into the WQL text unchanged, so text values inside it should come from
// WqlString. Condition ID = 2 ends the statement with WHERE ID = 2; an empty one selects every
// instance.
std::unique_ptr<Windows::WmiIterator> Windows::WMIClass::Select(const std::wstring& condition)
{
    std::wstring query = L"SELECT * FROM " + BstrToWstring(className_);
    if (!condition.empty())
        query += L" WHERE " + condition;
    BSTR language = ::SysAllocString(L"WQL");
    BSTR text = ::SysAllocStringLen(query.data(), static_cast<UINT>(query.size()));
    IEnumWbemClassObject* enumerator = nullptr;
    HRESULT hr = services_ != nullptr && language != nullptr && text != nullptr
                     ? services_->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_ENSURE_LOCATABLE,
                                            nullptr, &enumerator)
                     : E_OUTOFMEMORY;
    ::SysFreeString(language);
    ::SysFreeString(text);
    if (FAILED(hr) || enumerator == nullptr)
        throw QueryError(COMMON_LOCATION, kWmiSelectFailed, Msg::kWmiExecQueryFailed, query, hr);
    hr = SetProxySecurity(enumerator, account_, password_, authenticationLevel_, impersonationLevel_);
    if (FAILED(hr)) {
        enumerator->Release();
        throw WmiError(COMMON_LOCATION, kWmiSelectFailed, Msg::kWmiInvalidCredentials, hr);
    }
    auto iterator = std::make_unique<WmiIterator>(enumerator, query);
    enumerator->Release();
    return iterator;
}

// --- instance ---

Windows::WmiInstance::WmiInstance(IWbemClassObject* object) : object_(object)
{
    if (object_ != nullptr)
        object_->AddRef();
}

Windows::WmiInstance::~WmiInstance()
{
    if (object_ != nullptr)
        object_->Release();
}

// Returns an empty error on success. A string property gives a new BSTR that the caller frees, a
// property without a value gives null, and on failure text is not touched.
Common::Error Windows::WmiInstance::GetProperty(const wchar_t* name, BSTR& text)
{
    const std::wstring propertyName = name != nullptr ? name : L"";
    VARIANT value;
    ::VariantInit(&value);
    const HRESULT hr = object_ != nullptr ? object_->Get(propertyName.c_str(), 0, &value, nullptr, nullptr)
                                          : E_POINTER;
    if (FAILED(hr)) {
        ::VariantClear(&value);
        Common::Error error(COMMON_LOCATION, kWmiPropertyFailed,
                            Common::Format(Common::GetMessageText(Msg::kWmiGetPropertyFailed), {propertyName}));
        error.AddHResult(hr);
        return error;
    }
    Common::Error result;
    switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
        text = nullptr;
        break;
    case VT_BSTR:
        // Copied by length because VariantClear below frees the original, and a BSTR may hold
        // embedded nulls.
        text = ::SysAllocStringLen(value.bstrVal, ::SysStringLen(value.bstrVal));
        break;
    default:
        // Numbers, arrays and other types are not converted. Get itself succeeded, so there is no
        // HRESULT to add as cause.
        result = Common::Error(
            COMMON_LOCATION, kWmiPropertyFailed,
            Common::Format(Common::GetMessageText(Msg::kWmiPropertyTypeMismatch), {propertyName}));
        break;
    }
    ::VariantClear(&value);
    return result;
}

// --- companions ---

std::wstring Windows::BstrToWstring(BSTR text)
{
    return text == nullptr ? std::wstring() : std::wstring(text, ::SysStringLen(text));
}

// Splits at the first backslash: CORP\bob gives CORP and bob. Without one, as in alice, the whole
// text is the user and the domain is cleared, which makes SetProxySecurity pass a null domain.
void Windows::SplitAccount(const std::wstring& account, std::wstring& domain, std::wstring& user)
{
    const std::size_t slash = account.find(L'\\');
    if (slash == std::wstring::npos) {
        domain.clear();
        user = account;
        return;
    }
    domain = account.substr(0, slash);
    user = account.substr(slash + 1);
}

// Returns the value with its enclosing quotes, so callers add none: a'b becomes 'a\'b'.
// Backslashes are escaped as well, or a value ending in one would swallow the closing quote.
std::wstring Windows::WqlString(const std::wstring& value)
{
    std::wstring literal = L"'";
    for (const wchar_t c : value) {
        if (c == L'\'' || c == L'"' || c == L'\\')
            literal += L'\\';
        literal += c;
    }
    literal += L'\'';
    return literal;
}
