// The machine object's identity, settings, power and move operations
// (vm_settings.cpp) and its snapshots and screenshots (vm_snapshots.cpp),
// given what they need of the object. Private to the library.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "vsphere/enumerations.h"
#include "vsphere/iterator.h"
#include "vsphere/lease_keeper.h"
#include "vsphere/records.h"
#include "vsphere/vix_device_objects.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_snapshot.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vm_template.h"

namespace VirtualWareRaw {

struct DeviceLists;

// The codes of these operations.
inline constexpr uint32_t kMachineChangeFailed = 0x53006E;
inline constexpr uint32_t kSnapshotChangeFailed = 0x530066;
inline constexpr uint32_t kMachinePowerOnFailed = 0x53008D;
inline constexpr uint32_t kMachinePowerOffFailed = 0x53008E;
inline constexpr uint32_t kShutdownGuestFailed = 0x530112;
inline constexpr uint32_t kUnknownPathType = 0x5300BE;
inline constexpr uint32_t kMoveToFolderFailed = 0x53007A;
inline constexpr uint32_t kMoveToResourcePoolFailed = 0x5300C0;
inline constexpr uint32_t kScreenshotFailed = 0x5301C3;
inline constexpr uint32_t kSnapshotAlreadyGone = 0x5301C7;
inline constexpr uint32_t kNoOperationResult = 0x530111;

// The machine as its operations see it: the session, the machine's id, the
// connection's API version, and its record cache.
struct MachineAccess {
    std::shared_ptr<VixSupp> session;
    std::shared_ptr<VixLeaseKeeperProvider> leaseKeeper;
    std::string id;
    ApiVersion version;
    // The cached record, read from the server when the cache is empty.
    std::function<const VirtualMachine&()> record;
    // Empties the record cache, so the next read asks the server.
    std::function<void()> forgetRecord;
};

// The session's text of its last SOAP fault; empty when the last exchange
// had none (the failure was a task's, or an answer without a task).
std::wstring LastSoapFaultText(VixSupp& session);

// 0x530111 "Failed to get the operation result.": a server's answer that
// names no task.
Common::Error MakeNoTaskError(const Common::ErrorLocation& location);

// The short call pattern of a change that starts a task: one call with no
// reattempt and one re-login; a failed call is thrown as `failure()` with the
// call's error as its cause (the call's error itself when `failure` is
// empty); then the task is awaited without bound and a failed wait is thrown
// as it is.
template <class Request, class Response>
void ShortCallAndWait(VixSupp& session, int (VimBinding::*method)(Request*, Response&), Request& request,
                      Response& response, const std::function<Common::Error()>& failure, const std::string& label)
{
    Common::Error error = session.Call(method, request, response, MakeSoapFaultControl(0, 1));
    // An answer that names no task leaves nothing to wait for.
    if (!error && response.returnval == nullptr)
        error = MakeNoTaskError(COMMON_LOCATION);
    if (error) {
        if (!failure)
            throw error;
        Common::Error wrapped = failure();
        wrapped.SetCause(error);
        throw wrapped;
    }
    session.WaitForTaskResultId(label, response.returnval->__item, 0x7fffffff);
}

// Reads of single properties, anew at every call, and the changes of the
// machine's settings, power and place. Each change is one vim25 call; a
// change of the configuration empties the record cache once its task ended.
class VmSettings {
public:
    explicit VmSettings(MachineAccess machine) : machine_(std::move(machine)) {}

    // 0 log, 1 snapshot, 2 suspend directory; another kind throws 0x5300BE
    // before any server access. Empty when the server has none.
    std::string GetDirectory(int kind);
    // Throw 0x53007A when the server has no value.
    PowerState GetPowerState();
    std::string GetIpAddress();
    FirmwareType GetFirmwareType();
    std::string GetResourcePoolId();
    bool GetChangeBlockTracking();
    bool CanUpgradeHardware();
    std::string GetExtraConfigurationValue(const std::string& key);

    void SetName(const std::wstring& name);
    void SetGuestOsId(GuestOsType guest);
    void SetMemoryMB(int64_t memory);
    void SetProcessorsCount(int count);
    void SetProcessorCoresCount(int count);
    void SetAnnotation(const std::wstring& annotation);
    void SetInstanceUuid(const std::string& uuid);
    void SetFirmwareType(FirmwareType firmware);
    void SetExtraConfiguration(const std::map<std::wstring, std::wstring>& values);
    void SetChangeBlockTracking(bool enabled);
    void SetEfiSecureBoot(bool enabled);

    void PowerOn();
    void PowerOff();
    void ShutdownGuest();
    void UpgradeHardware(const std::string& version);
    // Nothing is sent for a machine inside a vApp.
    void MoveToFolder(const std::string& folderId);
    void MoveToResourcePool(const std::string& poolId);

private:
    MachineAccess machine_;
};

// The machine's snapshots and its console screenshot.
class VmSnapshots {
public:
    explicit VmSnapshots(MachineAccess machine) : machine_(std::move(machine)) {}

    // The new snapshot's id. An empty name becomes "Varonel_" and the local
    // time ("Wed Dec 16 04:09:57 2026"), 32 characters.
    std::string CreateSnapshot(const std::wstring& name, const std::wstring& description, bool quiesce);
    // A snapshot that is already gone is traced (0x5301C7), not thrown.
    void RemoveSnapshot(const std::string& snapshotId);
    void RevertCurrentSnapshot();
    void RevertToSnapshot(const std::string& snapshotId);
    // Every snapshot id, each node before its children (pre-order).
    void GetAllSnapshotIDs(std::list<std::string>& ids);
    std::optional<std::string> GetCurrentSnapshot();
    std::unique_ptr<VixSnapshot> GetSnapshot(const std::string& snapshotId);
    // The current snapshot, its parent, and so on up to its root.
    std::vector<std::unique_ptr<VixSnapshot>> GetSnapshotPathFromCurrent();
    // The datastore path of the screenshot file.
    std::string CreateScreenshot();

private:
    MachineAccess machine_;
};

// The default snapshot name for the local time `now`: "Varonel_" and the
// time as "Www Mmm dd hh:mm:ss yyyy".
std::string DefaultSnapshotName(const std::tm& now);

// An iterator over the disks of `devices`, each bound to its controller.
std::unique_ptr<Iterator<VixDisk>> MakeDiskIterator(const DeviceLists& devices);

}  // namespace VirtualWareRaw
