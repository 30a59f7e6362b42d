/*
 * Answers questions about the running Windows: which version and product type it is, whether an
 * update is installed, and whether SHA-2 code signing is supported. Version tests go through
 * VersionMatches, which leaves the comparison to the system, while ProductType reads the product
 * type and suite bits once, when it is built. Updates are looked up through WMI, with COM set up
 * and taken down inside each IsKbInstalled call. Sha2Support::CheckKbInstalled joins the two: the
 * version decides whether an update is needed, and only then is WMI asked. Failures leave as
 * Common::Error, and a failed WMI step has its own code so that it is not mistaken for a missing
 * update.
 */
#include "system/windows_version.h"

#include <cstring>

#include <wbemidl.h>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"

namespace {

// ExecQuery returns before the results are ready, so a query's failure may first show up in Next.
// A forward-only enumerator cannot be rewound, hence a new query for each lookup.
constexpr LONG kQueryFlags = WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY;
constexpr wchar_t kHotfixQuery[] = L"Select Hotfixid from win32_quickfixengineering";
// WMI ignores case in class and property names, so this also finds a property spelled HotFixID.
constexpr wchar_t kHotfixProperty[] = L"Hotfixid";

// Releases a COM reference at the end of the scope, on every path.
template <class Interface>
class ComRef {
public:
    ComRef() = default;
    ~ComRef()
    {
        // The pointer stays null when the call that should have filled it failed.
        if (p_ != nullptr)
            p_->Release();
    }
    // A copy would release the same reference a second time.
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    Interface* Get() const { return p_; }
    // For calls that hand out a new reference. The old pointer is overwritten without a Release,
    // so pass only an empty holder.
    Interface** Out() { return &p_; }
    Interface* operator->() const { return p_; }

private:
    Interface* p_ = nullptr;
};

// Owns a BSTR for the WMI calls, which expect the length stored in front of the text and so cannot
// take a plain wide literal.
class ScopedBstr {
public:
    explicit ScopedBstr(const wchar_t* text) : text_(::SysAllocString(text)) {}
    ~ScopedBstr() { ::SysFreeString(text_); }
    ScopedBstr(const ScopedBstr&) = delete;
    ScopedBstr& operator=(const ScopedBstr&) = delete;
    BSTR Get() const { return text_; }

private:
    BSTR text_;
};

class ScopedVariant {
public:
    // VariantClear in the destructor reads the type tag, so the tag must be valid even if nothing
    // is ever stored.
    ScopedVariant() { ::VariantInit(&value_); }
    ~ScopedVariant() { ::VariantClear(&value_); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
    VARIANT* Out() { return &value_; }
    const VARIANT& Value() const { return value_; }

private:
    VARIANT value_;
};

// Gives each failed COM or WMI step the one code that Sha2Support::CheckKbInstalled looks for, and
// keeps the HRESULT to tell the steps apart.
[[noreturn]] void ThrowWmiFailure(const Common::ErrorLocation& location, HRESULT result)
{
    Common::Error error(location, InstSupp::kWmiRequestFailed, Common::GetMessageText(Msg::kWmiRequestFailed));
    error.AddHResult(result);
    throw error;
}

// Compares case-sensitively: "KB3033929-v2" starts with "KB3033929", but "kb3033929" does not. An
// empty prefix matches any text.
bool StartsWith(BSTR text, const std::wstring& prefix)
{
    // A null BSTR stands for an empty string by COM convention.
    if (text == nullptr)
        return prefix.empty();
    const std::size_t length = ::SysStringLen(text);
    // The length test comes first so that the comparison does not read past a text shorter than
    // the prefix.
    return length >= prefix.size() && std::wmemcmp(text, prefix.data(), prefix.size()) == 0;
}

}  // namespace

// --- COM holder ---

InstSupp::COMLibraryHolder::COMLibraryHolder()
{
    // S_FALSE means the thread already had this apartment type; it still counts and needs its own
    // CoUninitialize. A thread in a multithreaded apartment gets an error instead.
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    initialized_ = result == S_OK || result == S_FALSE;
    if (!initialized_)
        Common::AssertionFailed("result == S_OK || result == S_FALSE", __FILE__, __LINE__);
}

InstSupp::COMLibraryHolder::~COMLibraryHolder()
{
    // Undoing an initialisation that failed would take away one that belongs to the caller.
    if (initialized_)
        ::CoUninitialize();
}

// --- installed updates ---

bool InstSupp::IsKbInstalled(const std::wstring& kb)
{
    // Declared first so that it is destroyed last: the COM references below must be released
    // before CoUninitialize runs, also when an exception is thrown.
    COMLibraryHolder com;

    HRESULT hr = ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                        RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // Security is process-wide: another caller may have set it already.
    if (FAILED(hr) && hr != RPC_E_TOO_LATE)
        ThrowWmiFailure(COMMON_LOCATION, hr);

    ComRef<IWbemLocator> locator;
    hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                            reinterpret_cast<void**>(locator.Out()));
    if (FAILED(hr))
        ThrowWmiFailure(COMMON_LOCATION, hr);

    ComRef<IWbemServices> services;
    const ScopedBstr wmiNamespace(L"ROOT\\CIMV2");
    hr = locator->ConnectServer(wmiNamespace.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                services.Out());
    if (FAILED(hr))
        ThrowWmiFailure(COMMON_LOCATION, hr);

    // Lets WMI act under the caller's identity. It must be set before ExecQuery, the first call
    // made through this proxy.
    hr = ::CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr))
        ThrowWmiFailure(COMMON_LOCATION, hr);

    ComRef<IEnumWbemClassObject> enumerator;
    const ScopedBstr language(L"WQL");
    const ScopedBstr query(kHotfixQuery);
    hr = services->ExecQuery(language.Get(), query.Get(), kQueryFlags, nullptr, enumerator.Out());
    if (FAILED(hr))
        ThrowWmiFailure(COMMON_LOCATION, hr);

    for (;;) {
        // Object and value live for one pass, so each update is released before the next is
        // fetched.
        ComRef<IWbemClassObject> object;
        ULONG returned = 0;
        hr = enumerator->Next(static_cast<LONG>(WBEM_INFINITE), 1, object.Out(), &returned);
        // A broken enumeration must not read as "not installed".
        if (FAILED(hr))
            ThrowWmiFailure(COMMON_LOCATION, hr);
        // The end of the list comes as a success code with a count of 0, which the FAILED test
        // above lets through.
        if (returned == 0 || object.Get() == nullptr)
            return false;
        ScopedVariant value;
        hr = object->Get(kHotfixProperty, 0, value.Out(), nullptr, nullptr);
        if (FAILED(hr))
            ThrowWmiFailure(COMMON_LOCATION, hr);
        // An update without an identifier (NULL) matches nothing.
        if (value.Value().vt == VT_BSTR && StartsWith(value.Value().bstrVal, kb))
            return true;
    }
}

// --- version ---

InstSupp::WindowsDiscovering::ProductType::ProductType()
{
    // The size field tells GetVersionExW that the larger structure is passed; only that one
    // carries the product type and suite mask.
    std::memset(static_cast<void*>(&info_), 0, sizeof(info_));
    info_.dwOSVersionInfoSize = sizeof(info_);
    if (!::GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info_))) {
        Common::Error error(COMMON_LOCATION, kOsVersionUnavailable,
                            Common::GetMessageText(Msg::kOsVersionUnavailable));
        error.AddWindowsError(static_cast<int32_t>(::GetLastError()));
        throw error;
    }
}

bool InstSupp::WindowsDiscovering::ProductType::IsWorkstation() const
{
    return info_.wProductType == VER_NT_WORKSTATION;
}

bool InstSupp::WindowsDiscovering::ProductType::IsDomainController() const
{
    return info_.wProductType == VER_NT_DOMAIN_CONTROLLER;
}

// False on a domain controller, which has a product type of its own; callers that mean either must
// ask both.
bool InstSupp::WindowsDiscovering::ProductType::IsServer() const
{
    return info_.wProductType == VER_NT_SERVER;
}

bool InstSupp::WindowsDiscovering::ProductType::IsSmallBusinessServer() const
{
    constexpr WORD kBoth = VER_SUITE_SMALLBUSINESS | VER_SUITE_SMALLBUSINESS_RESTRICTED;
    // One of the two bits alone is not enough; other suite bits are ignored.
    return (info_.wSuiteMask & kBoth) == kBoth;
}

// Tests only the fields that are not -1, all with the same condition. Windows compares from major
// down to service pack, and a lower field matters only while the higher ones are equal: 10.0 is at
// least 6.1 SP1 although its minor 0 is below 1.
bool InstSupp::WindowsDiscovering::VersionMatches(const WindowsVersion& version, BYTE condition)
{
    OSVERSIONINFOEXA info;
    std::memset(static_cast<void*>(&info), 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    DWORD typeMask = 0;
    ULONGLONG conditions = 0;
    // Returns whether the field takes part, and if so enters it in both the mask and the
    // conditions, which must agree.
    const auto test = [&](int32_t value, DWORD field) {
        if (value == -1)
            return false;
        typeMask |= field;
        conditions = ::VerSetConditionMask(conditions, field, condition);
        return true;
    };
    if (test(version.major, VER_MAJORVERSION))
        info.dwMajorVersion = static_cast<DWORD>(version.major);
    if (test(version.minor, VER_MINORVERSION))
        info.dwMinorVersion = static_cast<DWORD>(version.minor);
    // Only the low 16 bits survive: 0x10001 is tested as service pack 1.
    if (test(version.servicePackMajor, VER_SERVICEPACKMAJOR))
        info.wServicePackMajor = static_cast<WORD>(version.servicePackMajor);
    if (test(version.servicePackMinor, VER_SERVICEPACKMINOR))
        info.wServicePackMinor = static_cast<WORD>(version.servicePackMinor);
    // A failed call also reads as "no match". That is the result for a record of four -1 values,
    // whose mask is empty.
    return ::VerifyVersionInfoA(&info, typeMask, conditions) == TRUE;
}

bool InstSupp::WindowsDiscovering::IsVersionEqual(const WindowsVersion& version)
{
    return VersionMatches(version, VER_EQUAL);
}

bool InstSupp::WindowsDiscovering::IsVersionAtLeast(const WindowsVersion& version)
{
    return VersionMatches(version, VER_GREATER_EQUAL);
}

bool InstSupp::WindowsDiscovering::IsVersionBelow(const WindowsVersion& version)
{
    return VersionMatches(version, VER_LESS);
}

bool InstSupp::WindowsDiscovering::IsWindowsServer2003()
{
    const ProductType type;
    // The suite test also admits a 5.2 system that reports itself as a workstation but has both
    // Small Business bits.
    return IsVersionEqual(kWindows52) && (type.IsServer() || type.IsDomainController() || type.IsSmallBusinessServer());
}

bool InstSupp::WindowsDiscovering::IsWindowsVista()
{
    const ProductType type;
    return IsVersionEqual(kWindows60) && type.IsWorkstation();
}

bool InstSupp::WindowsDiscovering::IsWindowsXp()
{
    return IsVersionEqual(kWindows51) || IsWindowsXp64();
}

// The 64-bit Windows XP shares version 5.2 with Server 2003, so product type and processor have to
// tell them apart.
bool InstSupp::WindowsDiscovering::IsWindowsXp64()
{
    const ProductType type;
    if (!IsVersionEqual(kWindows52) || !type.IsWorkstation())
        return false;
    // The native call reports the real processor even to a 32-bit process, which GetSystemInfo
    // would not.
    SYSTEM_INFO info;
    ::GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

bool InstSupp::WindowsDiscovering::IsWindowsXpOr2003()
{
    return IsVersionEqual(kWindows51) || IsVersionEqual(kWindows52);
}

// --- SHA-2 code-signing support ---

void Sha2Support::CheckKbInstalled()
{
    using namespace InstSupp::WindowsDiscovering;
    const ProductType type;  // throws when the version cannot be read
    try {
        // Both tests are needed: "at least" alone would also take in later systems, and "equal"
        // alone would include 6.0 without Service Pack 2.
        if (IsVersionEqual(InstSupp::kWindows60) && IsVersionAtLeast(InstSupp::kWindows60Sp2)) {
            if (!InstSupp::IsKbInstalled(L"KB4474419") && !InstSupp::IsKbInstalled(L"KB4039648"))
                throw Common::Error(COMMON_LOCATION, kSha2SupportMissingVista,
                                    Common::GetMessageText(Msg::kSha2SupportMissingVista));
        } else if (IsVersionEqual(InstSupp::kWindows61) && IsVersionAtLeast(InstSupp::kWindows61Sp1)) {
            // Either update is enough; the second query runs only when the first finds nothing.
            if (!InstSupp::IsKbInstalled(L"KB4474419") && !InstSupp::IsKbInstalled(L"KB3033929"))
                throw Common::Error(COMMON_LOCATION, kSha2SupportMissingWin7,
                                    Common::GetMessageText(Msg::kSha2SupportMissingWin7));
        }
    } catch (const Common::Error& error) {
        // The "missing" errors thrown above land here too and must pass unchanged. Only a WMI
        // failure means that the question could not be decided.
        if (error.GetCode() != InstSupp::kWmiRequestFailed)
            throw;
        Common::Error detectFailed(COMMON_LOCATION, kSha2SupportDetectFailed,
                                   Common::GetMessageText(Msg::kSha2SupportDetectFailed));
        detectFailed.SetCause(error);
        throw detectFailed;
    }
}
