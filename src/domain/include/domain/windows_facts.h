// Small facts about the running Windows and the installer itself: whether
// the machine can host the Hyper-V role and whether the role is installed,
// whether Windows is a server edition, the bitness of Windows and the
// installer's version.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

#include "foundation/error.h"

namespace Common {
class Event;
}

namespace EnterpriseInstaller {

// The installer's cancellation code ("Canceled"): a batch reports a run that
// ends with it as cancelled, not failed.
inline constexpr uint32_t kCancelledCode = 0x627539;

// A server edition (a domain controller counts as one). Throws Common::Error
// 0x624E71 "Cannot get information about the operating system version." with
// the Windows error as cause when Windows cannot answer: a failed question is
// no answer, so it is never taken for "server".
bool IsServerEdition();

// 64-bit Windows 6.2 (8 / Server 2012) or later of any edition, or a 64-bit
// server edition from 6.0 (Server 2008) on. Throws as IsServerEdition.
bool IsHyperVCapableSystem();

// How the retries of a WMI question wait between attempts.
class RetryPause {
public:
    virtual ~RetryPause() = default;
    // Waits `milliseconds`; false when the wait was cancelled.
    virtual bool Pause(uint32_t milliseconds) = 0;
};

// Sleeps the whole pause, or until `cancel` (a manual-reset event, may be
// null: never cancelled) is signalled. The event must outlive the object.
class CancellablePause : public RetryPause {
public:
    explicit CancellablePause(Common::Event* cancel) : cancel_(cancel) {}
    bool Pause(uint32_t milliseconds) override;

private:
    Common::Event* cancel_;
};

// Whether the Hyper-V role is installed, asked through WMI: the optional
// feature "Microsoft-Hyper-V" in install state 1 on Windows 6.1 and later
// (up to 10 attempts, a pause of 3.75 to 6.25 seconds after each failed one
// but the last), the server feature with ID 20 before (one attempt).
// `installed` is written only on success. Returns the last WMI error after
// the last attempt, or 0x627539 "Canceled" (the last WMI error as cause) when
// `pause` reports a cancelled wait. The first form waits uncancellably.
Common::Error IsHyperVRoleInstalled(bool& installed);
Common::Error IsHyperVRoleInstalled(bool& installed, RetryPause& pause);

// The same question under the name the installer logic asks it by.
inline Common::Error IsWindowsFeatureInstalled(bool& installed, RetryPause& pause)
{
    return IsHyperVRoleInstalled(installed, pause);
}

// "x64" on 64-bit Windows, else "x86".
std::string GetSystemBitness();

// The installer's own version: "15.0.35887".
std::string GetInstallerVersion();

// A uniformly drawn number of milliseconds in [ms - half, ms + half], where
// ms = seconds * 1000 and half = ms / divisor / 2 (a divisor of 0 gives no
// spread). Each call seeds a new generator from a non-deterministic source.
uint32_t RandomizedDelay(unsigned seconds, unsigned divisor);

// Fills the record with the native system information (the plain one where
// the system lacks it) and returns it.
SYSTEM_INFO& GetNativeSystemInfoHelper(SYSTEM_INFO& info);

}  // namespace EnterpriseInstaller
