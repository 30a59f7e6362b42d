/*
 * Answers questions about the Windows it runs on: edition, bitness, and whether Hyper-V can be
 * used or is installed. The Hyper-V role is looked up through WMI. From version 6.1 on this asks
 * for an optional feature and repeats failed queries after pauses that the caller's RetryPause can
 * cut short; older systems are asked once for a server feature. Failures travel inside as thrown
 * errors, which IsHyperVRoleInstalled turns into a returned one, while IsServerEdition lets its
 * own escape.
 */
#include "domain/windows_facts.h"

#include <memory>
#include <new>
#include <random>

#include "domain_error.h"
#include "foundation/string_format.h"
#include "foundation/thread.h"
#include "foundation/trace.h"
#include "system/system_utils.h"
#include "system/version_helpers.h"
#include "system/windows_version.h"
#include "system/wmi.h"

namespace {

// Counts attempts, not retries: ten attempts have nine pauses between them.
constexpr int kOptionalFeatureAttempts = 10;
constexpr unsigned kRetryPauseSeconds = 5;
constexpr unsigned kRetryPauseDivisor = 2;
constexpr wchar_t kHyperVFeature[] = L"Microsoft-Hyper-V";
constexpr wchar_t kHyperVServerFeatureId[] = L"20";

struct BstrDeleter {
    void operator()(wchar_t* text) const { ::SysFreeString(text); }
};
using UniqueBstr = std::unique_ptr<wchar_t, BstrDeleter>;

// Lack of memory is thrown as std::bad_alloc, which the handlers for Common::Error below do not
// catch, so it is neither retried nor returned.
UniqueBstr AllocBstr(const wchar_t* text)
{
    UniqueBstr copy(::SysAllocString(text));
    if (!copy)
        throw std::bad_alloc();
    return copy;
}

struct ComReleaser {
    void operator()(IUnknown* object) const { object->Release(); }
};

// Whether the class has an instance that the condition selects; the
// property of the first one is read (and dropped) to prove it is complete.
bool QueryFirstInstance(const wchar_t* className, const std::wstring& condition, const wchar_t* property)
{
    const UniqueBstr wmiNamespace = AllocBstr(L"root\\cimv2");
    IWbemServices* services = nullptr;
    const Common::Error connectError = Windows::InitializeWMIServiceProvider(
        nullptr, nullptr, nullptr, wmiNamespace.get(), services, RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE);
    if (connectError)
        throw connectError;
    // Declared before wmiClass and instances, so it is destroyed after them and the service
    // outlives its users.
    const std::unique_ptr<IWbemServices, ComReleaser> servicesHolder(services);
    Windows::WMIClass wmiClass(services, className);
    const auto instances = wmiClass.Select(condition);
    IWbemClassObject* object = nullptr;
    // No match is an answer, not a failure.
    if (!instances->Next(object))
        return false;
    Windows::WmiInstance instance(object);
    // Drops the reference that Next handed over. instance is still used below, so it has to hold a
    // reference of its own.
    object->Release();
    // Starts as null, which SysFreeString accepts, and is freed before the error is looked at, so
    // a failed read leaks nothing.
    BSTR value = nullptr;
    const Common::Error propertyError = instance.GetProperty(property, value);
    ::SysFreeString(value);
    if (propertyError)
        throw propertyError;
    return true;
}

bool IsOptionalFeatureInstalled(const std::wstring& name, EnterpriseInstaller::RetryPause& pause)
{
    // The install state is part of the condition, so a feature that is present but not installed
    // gives no instance at all.
    const std::wstring condition = L"InstallState=1 and Name=" + Windows::WqlString(name);
    for (int attempt = 1;; ++attempt) {
        try {
            return QueryFirstInstance(L"Win32_OptionalFeature", condition, L"Caption");
        } catch (const Common::Error& error) {
            Common::TraceError(1, error);
            // Checked before the pause, so the last failure is reported without a useless wait.
            if (attempt == kOptionalFeatureAttempts)
                throw;
            if (!pause.Pause(EnterpriseInstaller::RandomizedDelay(kRetryPauseSeconds, kRetryPauseDivisor))) {
                Common::Error cancelled(COMMON_LOCATION, EnterpriseInstaller::kCancelledCode,
                                        Common::GetMessageText(Msg::kCheckCanceled));
                // Keeps the failure that was being retried, which the cancellation would otherwise
                // hide.
                cancelled.SetCause(error);
                throw cancelled;
            }
        }
    }
}

bool IsServerFeatureInstalled(const std::wstring& id)
{
    return QueryFirstInstance(L"Win32_ServerFeature", L"ID=" + id, L"Name");
}

}  // namespace

bool EnterpriseInstaller::CancellablePause::Pause(uint32_t milliseconds)
{
    if (cancel_ == nullptr) {
        ::Sleep(milliseconds);
        return true;
    }
    // Wait reports true when the event was set, while Pause reports true when the time ran out,
    // hence the negation.
    return !cancel_->Wait(milliseconds);
}

bool EnterpriseInstaller::IsServerEdition()
{
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    version.wProductType = VER_NT_WORKSTATION;
    // Asks whether the product type equals workstation. A mismatch comes back as a failed call
    // with ERROR_OLD_WIN_VERSION, which here means a server or domain controller; other codes are
    // real failures and are thrown.
    const ULONGLONG conditions = ::VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL);
    if (::VerifyVersionInfoW(&version, VER_PRODUCT_TYPE, conditions) != FALSE)
        return false;
    const DWORD reason = ::GetLastError();
    if (reason == ERROR_OLD_WIN_VERSION)
        return true;
    Common::Error error(COMMON_LOCATION, InstSupp::kOsVersionUnavailable,
                        Common::GetMessageText(Msg::kOsVersionUnavailable));
    error.AddWindowsError(static_cast<int32_t>(reason));
    throw error;
}

bool EnterpriseInstaller::IsHyperVCapableSystem()
{
    // The installer is a 32-bit program: running under WOW64 is the test for
    // 64-bit Windows.
    if (GetSystemBitness() != "x64")
        return false;
    // From 6.2 on workstations count as well, while 6.0 and 6.1 need a server edition: a 6.1
    // workstation gives false, a 6.0 server true. The edition check, which can throw, runs only
    // for versions below 6.2.
    if (IsWindowsVersionOrGreater(6, 2, 0, 0))
        return true;
    return IsServerEdition() && IsWindowsVersionOrGreater(6, 0, 0, 0);
}

Common::Error EnterpriseInstaller::IsHyperVRoleInstalled(bool& installed)
{
    CancellablePause uncancellable(nullptr);
    return IsHyperVRoleInstalled(installed, uncancellable);
}

Common::Error EnterpriseInstaller::IsHyperVRoleInstalled(bool& installed, RetryPause& pause)
{
    try {
        // Assigned only once the query has returned, so the caller's value is unchanged on
        // failure.
        installed = IsWindowsVersionOrGreater(6, 1, 0, 0) ? IsOptionalFeatureInstalled(kHyperVFeature, pause)
                                                          : IsServerFeatureInstalled(kHyperVServerFeatureId);
        return {};
    } catch (const Common::Error& error) {
        return error;
    }
}

std::string EnterpriseInstaller::GetSystemBitness()
{
#if defined(_WIN64)
    // A 64-bit build runs only on 64-bit Windows, where WOW64 is not involved.
    return "x64";
#else
    return Windows::IsWow64Process() ? "x64" : "x86";
#endif
}

std::string EnterpriseInstaller::GetInstallerVersion()
{
    InstSupp::StringFormat format(L"{0}.{1}.{2}");
    format.AddArgument(std::to_wstring(15));
    format.AddArgument(std::to_wstring(0));
    format.AddArgument(std::to_wstring(35887));
    std::string text;
    Common::WideToUtf8(text, format.Result().c_str());
    return text;
}

uint32_t EnterpriseInstaller::RandomizedDelay(unsigned seconds, unsigned divisor)
{
    const uint64_t ms = static_cast<uint64_t>(seconds) * 1000;
    // Half the width of the band around the delay: 5 s with divisor 2 gives 5000 / 2 / 2 = 1250,
    // so 3750 to 6250 ms. It is at most half of ms, so the lower bound cannot wrap below zero. A
    // zero divisor means no spread.
    const uint64_t half = divisor == 0 ? 0 : ms / divisor / 2;
    // Seeded anew on each call, so threads share no generator state.
    std::random_device source;
    std::mt19937 generator(source());
    std::uniform_int_distribution<uint64_t> distribution(ms - half, ms + half);
    return static_cast<uint32_t>(distribution(generator));
}

SYSTEM_INFO& EnterpriseInstaller::GetNativeSystemInfoHelper(SYSTEM_INFO& info)
{
    Windows::GetSystemInfo(info, true);
    // Hands back the caller's own structure, so a field can be read in the same expression.
    return info;
}
