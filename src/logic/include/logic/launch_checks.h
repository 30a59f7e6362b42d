// Whether the installer may run on this machine at all: the basic
// prerequisite inspectors, the concurrent-installation and pending-reboot
// checks, the WMI service check and the anti-tamper protection's password.
//
// The inspecting operations never fail on a finding: findings travel as
// messages to the consumer the caller handed in, and the caller decides. A
// check that cannot be made is never taken for one that found nothing: its
// error becomes a blocking message naming the check, so the installation
// stops there instead of going on unproven.
//
// Threads: every operation runs on its batch's worker (or the console's
// thread); nothing here takes a lock.
#pragma once

#include <memory>
#include <set>
#include <string>

#include <windows.h>

#include "domain/generic_inspectors.h"
#include "domain/inspection.h"
#include "foundation/error.h"
#include "logic/checking_operation.h"
#include "logic/operation.h"

namespace EnterpriseInstaller {
class QueryRetry;

// The maker's folder under the common application data is a link, or is
// owned by someone other than Administrators, LocalSystem or a user member of
// Administrators (directly or through groups): blocking. A folder that cannot
// be opened (not there yet) is not looked at. The reasoning goes to the log.
class ProgramDataPermissionsInspector : public Inspector {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "ProgramDataPermissionsInspector"; }

    // Whether the SID is a user member of the local group, or of a global
    // group when no local group has that name, directly or through nested
    // groups; each group is listed at most once. A group that cannot be
    // listed is logged and counts as not containing the SID.
    static bool IsSidMemberOfGroup(PSID sid, const std::wstring& group);

private:
    static bool IsSidMemberOfGroup(PSID sid, const std::wstring& group, std::set<std::wstring>& visited);
};

// The unit "intermediateSettings" carries a non-empty "wmiServiceState":
// blocking, with that text. The unit is looked up when the inspector is
// made; without one then, nothing is ever reported.
class WmiServiceInspector : public Inspector {
public:
    explicit WmiServiceInspector(std::shared_ptr<class Specification> specification);
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "WmiServiceInspector"; }

private:
    std::shared_ptr<class SpecificationUnit> settings_;
};

// Windows older than 6.1 with Service Pack 1: blocking.
class Windows7Sp1Inspector : public Inspector {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "Windows7Sp1Inspector"; }
};

// Runs another inspector and turns its Common::Error into one blocking
// message "The check '{0}' could not be performed: {1}" (after logging the
// whole error text), so an inspection run that stops at the first blocking
// message stops there too.
class FailClosedInspector : public Inspector {
public:
    explicit FailClosedInspector(std::shared_ptr<Inspector> inner);
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override;

private:
    std::shared_ptr<Inspector> inner_;
};

}  // namespace EnterpriseInstaller

namespace VexaInstaller {

class InstallerLogicBase;

// The value "VaronelRebootNeeded0" under HKLM "SOFTWARE\Varonel\InstallReboot"
// (64-bit view): blocking.
class RebootPendingInspector : public EnterpriseInstaller::Inspector {
public:
    void Examine(EnterpriseInstaller::MessageConsumer& consumer) override;
    std::string GetName() const override { return "RebootPendingInspector"; }
};

// The Windows Installer service runs and refuses the stop control (it is
// executing an installation): blocking. Stopped, or running and stoppable:
// nothing. Service errors throw.
class ConcurrentInstallationInspector : public EnterpriseInstaller::Inspector {
public:
    void Examine(EnterpriseInstaller::MessageConsumer& consumer) override;
    std::string GetName() const override { return "ConcurrentInstallationInspector"; }
};

// Writes the progress of an inspection run to the log: "inspector: '{0}'."
// at the start of each, and an inspector's error as its whole text.
class LogInspectionHandler : public EnterpriseInstaller::InspectionHandler {
public:
    void OnStart(const std::string& name) override;
    void OnFinish(const std::string&) override {}
    void OnError(const std::string& name, const Common::Error& error) override;
};

using IssuesConsumerPtr = std::shared_ptr<EnterpriseInstaller::MessageConsumer>;

// Windows version, bitness (only for an installer that is not a web
// installer), administrator rights, Windows Installer version, concurrent
// installation and pending reboot (both only without "quiet"), permissions of
// the program-data folder; stops after the first inspector with a blocking
// message.
class CheckLaunchConditionsOperation : public EnterpriseInstaller::Operation {
public:
    CheckLaunchConditionsOperation(std::shared_ptr<InstallerLogicBase> logic, IssuesConsumerPtr consumer);
    std::string GetName() const override { return "CheckLaunchConditionsOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    IssuesConsumerPtr consumer_;
};

class CheckConcurrentInstallationOperation : public EnterpriseInstaller::Operation {
public:
    CheckConcurrentInstallationOperation(std::shared_ptr<InstallerLogicBase> logic, IssuesConsumerPtr consumer);
    std::string GetName() const override { return "CheckConcurrentInstallationOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;  // kept, not used
    IssuesConsumerPtr consumer_;
};

class CheckRebootPendingOperation : public EnterpriseInstaller::Operation {
public:
    explicit CheckRebootPendingOperation(IssuesConsumerPtr consumer);
    std::string GetName() const override { return "CheckRebootPendingOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    IssuesConsumerPtr consumer_;
};

// The problem of the "Winmgmt" service as an error value (empty: usable):
// 0x627559 when it does not exist, 0x62755A when its start type is disabled.
// Whether it runs is not asked. Errors reading an existing service's
// configuration are thrown.
Common::Error CheckWmiService();

// Checks the WMI service; on a problem asks the retry object (true: check
// again, without limit), and when it declines stores the problem's text in
// "wmiServiceState" of the unit "intermediateSettings" (dropped when there is
// no such unit) and completes.
class CheckWmiServiceOperation : public EnterpriseInstaller::Operation {
public:
    CheckWmiServiceOperation(std::shared_ptr<InstallerLogicBase> logic,
                             std::shared_ptr<EnterpriseInstaller::QueryRetry> retry);
    std::string GetName() const override { return "CheckWmiServiceOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::shared_ptr<EnterpriseInstaller::QueryRetry> retry_;
};

// The name under which the anti-tamper protection's service is registered.
inline constexpr wchar_t kAntiTamperServiceName[] = L"Sendrith";

// Asks the installed anti-tamper protection whether a password is needed and,
// when so, checks the password of the current context's anti-tamper settings:
// 0x627577 "Password is empty.", 0x627578 "Password is incorrect.".
//
// When the protection cannot be asked (transport error 0x2470001, or the
// service answers with an error status 0x2E30001) the check passes only when
// no protection service is registered on the machine (nothing to protect);
// when one is registered, its error is the check's failure: an unreachable or
// failing protection never counts as "no password demanded".
class CheckAntiTamperProtectionOperation : public EnterpriseInstaller::CheckingOperation {
public:
    CheckAntiTamperProtectionOperation(std::shared_ptr<InstallerLogicBase> logic, bool rethrow);
    std::string GetName() const override { return "CheckAntiTamperProtectionOperation"; }

protected:
    void ExecuteUnsafe(EnterpriseInstaller::OperationHandler& handler) override;
    void ParkError(const Common::Error& error) override;
    // A check that passes clears the error an earlier run parked, so the
    // page no longer shows a password problem that was mended.
    void OnPassed() override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace VexaInstaller
