// The machine object's snapshots and console screenshot: creation and
// removal with their own retry rules, reverts, the snapshot tree's ids and
// paths, a snapshot described as an object, and the screenshot task.
#include "vm_operations.h"

#include <cstdio>
#include <utility>

#include "device_lists.h"
#include "foundation/date_time.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "message_text.h"
#include "vsphere/call_task.h"
#include "vsphere/conversions.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_virtual_machine.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

namespace {

// The callers do not count on this ending the method: GetCurrentSnapshot, for one, still returns
// an empty result after its failed check.
void CheckSnapshot(bool condition, const char* expression)
{
    if (!condition)
        Common::AssertionFailed(expression, __FILE__, __LINE__);
}

using VirtualWareRaw::MessageText::Message;

// Snapshot decisions go to the trace as module 73.
void TraceSnapshot(const std::wstring& text)
{
    Common::Trace(2, 73, 0, text.c_str());
}

// Used both to build references to snapshots and to check the type of the one the server reports
// as current.
constexpr const char* kSnapshotType = "VirtualMachineSnapshot";

// What the snapshot tree says about one snapshot. If its node is not found, everything stays at
// its default: empty strings, `id` included, and a creation time of 0.
struct SnapshotInfo {
    std::string id;
    std::string name;
    std::string description;
    std::string backupManifest;
    int64_t createTime = 0;
};

// A snapshot described entirely by copies taken when it was built, so the getters do not go back
// to the server and do not follow later changes. The annotation is the machine's own, as stored in
// the record; the description is that of the snapshot.
class VixSnapshotImpl final : public VixSnapshot {
public:
    VixSnapshotImpl(SnapshotInfo info, const VirtualMachine& record, std::unique_ptr<Iterator<VixDisk>> disks)
        : info_(std::move(info)),
          annotation_(WideToNarrowString(record.Annotation)),
          record_(record),
          disks_(std::move(disks))
    {
    }
    std::string GetSnapshotId() const override { return info_.id; }
    std::string GetSnapshotName() const override { return info_.name; }
    std::string GetSnapshotAnnotation() const override { return annotation_; }
    std::string GetSnapshotDescription() const override { return info_.description; }
    std::string GetBackupManifest() const override { return info_.backupManifest; }
    int64_t GetCreateTime() const override { return info_.createTime; }
    const VirtualMachine& GetMachineRecord() const override { return record_; }
    // Each caller gets a clone and so its own position; handing out `disks_` itself would let one
    // walk use it up for the next. It must therefore not be null.
    std::unique_ptr<Iterator<VixDisk>> EnumerateDisks() const override { return disks_->Clone(); }

private:
    SnapshotInfo info_;
    std::string annotation_;
    VirtualMachine record_;
    std::unique_ptr<Iterator<VixDisk>> disks_;
};

// Gives up at once when the snapshot is gone, whether the call says so or
// the task it started: no repeat can find it again. Otherwise decides as
// `inner`. A task's fault arrives classified by its nearest listed base, so
// the task itself is asked for the class of its fault.
class GoneSnapshotFaultControl final : public SoapFaultControl {
public:
    // `failedTask` is a function, not an id, because every attempt may start a new task and the
    // right one is known only when a decision is due.
    GoneSnapshotFaultControl(std::shared_ptr<SoapFaultControl> inner, std::function<std::string()> failedTask)
        : inner_(std::move(inner)), failedTask_(std::move(failedTask))
    {
    }
    // False stops the attempts. The error itself is looked at first, and the server is asked about
    // the task only if the error does not already say that the object is missing. `gone_` is set
    // anew each time, so it describes the latest decision.
    bool Decide(VixSupp& session, const Common::Error& error) override
    {
        gone_ = IsFault(error, "ManagedObjectNotFound") || TaskFoundNothing(session);
        if (gone_)
            return false;
        return inner_->Decide(session, error);
    }
    // Meaningful once the attempts have ended with an error; it stays false if no decision was
    // ever needed.
    bool Gone() const { return gone_; }

private:
    // Keeps only a flag from the task's information, so nothing of `info` is needed after Process
    // returns.
    class NotFoundProbe final : public TaskInfoProcessor {
    public:
        void Process(ns1__TaskInfo& info) override
        {
            // The null test on `info.error` must come first, since a task without a fault has
            // none. The cast also accepts classes derived from ManagedObjectNotFound.
            notFound = info.error != nullptr &&
                       dynamic_cast<const ns1__ManagedObjectNotFound*>(info.error->fault) != nullptr;
        }
        bool notFound = false;
    };
    bool TaskFoundNothing(VixSupp& session)
    {
        // An empty id means that the call itself failed and started no task, so there is nothing
        // to ask about.
        const std::string task = failedTask_();
        if (task.empty())
            return false;
        NotFoundProbe probe;
        try {
            session.ProcessTaskInfo(task, probe);
        } catch (const Common::Error&) {
            // Unknown: the removal is not taken as done.
            return false;
        }
        return probe.notFound;
    }

    std::shared_ptr<SoapFaultControl> inner_;
    std::function<std::string()> failedTask_;
    bool gone_ = false;
};

using SnapshotTrees = std::vector<ns1__VirtualMachineSnapshotTree*>;

// A node without a reference gives an empty string, so searches in the tree should be made with an
// id that is not empty.
std::string NodeId(const ns1__VirtualMachineSnapshotTree& node)
{
    return node.snapshot != nullptr ? node.snapshot->__item : std::string();
}

// Lists a node before its children and finishes one branch before the next: a root A with children
// B and D, where B has the child C, gives A, B, C, D.
void CollectSnapshotIds(const ns1__VirtualMachineSnapshotTree& node, std::list<std::string>& ids)
{
    ids.push_back(NodeId(node));
    for (const auto* child : node.childSnapshotList) {
        if (child != nullptr)
            CollectSnapshotIds(*child, ids);
    }
}

// Depth-first search that ends at the first match. The result points into the tree it was given
// and is valid only as long as that tree.
const ns1__VirtualMachineSnapshotTree* FindSnapshotNode(const ns1__VirtualMachineSnapshotTree& node,
                                                         const std::string& id)
{
    if (NodeId(node) == id)
        return &node;
    for (const auto* child : node.childSnapshotList) {
        if (child == nullptr)
            continue;
        if (const auto* found = FindSnapshotNode(*child, id))
            return found;
    }
    return nullptr;
}

void FillSnapshotInfo(const ns1__VirtualMachineSnapshotTree& node, const std::string& id, SnapshotInfo& info)
{
    info.id = id;
    info.name = node.name;
    info.description = node.description;
    info.createTime = static_cast<int64_t>(node.createTime);
    // The manifest is optional in the tree; without one the field keeps its empty string.
    if (node.backupManifest != nullptr)
        info.backupManifest = *node.backupManifest;
}

}  // namespace

// The day and month names come from fixed English tables, so the name does not change with the
// locale. A weekday of 1, a month of 0 and day 5 give "Mon Jan 05", followed by the time and the
// year.
std::string DefaultSnapshotName(const std::tm& now)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A field out of range falls back to the first name, so a bad `tm` cannot index past the
    // tables.
    const int day = now.tm_wday >= 0 && now.tm_wday < 7 ? now.tm_wday : 0;
    const int month = now.tm_mon >= 0 && now.tm_mon < 12 ? now.tm_mon : 0;
    // A date with a four-digit year takes 24 characters, and snprintf cuts off anything beyond the
    // buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kDays[day], kMonths[month], now.tm_mday,
                  now.tm_hour, now.tm_min, now.tm_sec, now.tm_year + 1900);
    return std::string("Varonel_") + text;
}

// Joins each disk to its controller by key: a disk whose controller key is 1000 gets the
// controller with key 1000. The first match wins, and a disk without a match keeps what it had.
// The work is done on a copy, so the lists passed in stay unchanged.
std::unique_ptr<Iterator<VixDisk>> MakeDiskIterator(const DeviceLists& devices)
{
    std::vector<VixDiskImpl> disks = devices.disks;
    for (VixDiskImpl& disk : disks) {
        for (const VixDiskControllerImpl& controller : devices.diskControllers) {
            if (controller.GetKey() == disk.GetControllerKey()) {
                disk.SetController(controller);
                break;
            }
        }
    }
    return std::make_unique<ObjectsArrayIterator<VixDisk, VixDiskImpl>>(std::move(disks));
}

namespace {

// The result may be null and remains in the session's memory; callers cast it and copy what they
// want to keep.
xsd__anyType* MachineProperty(const MachineAccess& machine, const std::string& path)
{
    CheckSnapshot(machine.session != nullptr, "Supp");
    return machine.session->GetDynamicProperty(ManagedObjectReference("VirtualMachine", machine.id), path);
}

// Null when the server reports no snapshot list, as for a machine without snapshots. The pointer
// leads into the session's memory, so callers that go on reading from the session need care.
const SnapshotTrees* RootSnapshots(const MachineAccess& machine)
{
    const auto* roots =
        dynamic_cast<ns1__ArrayOfVirtualMachineSnapshotTree*>(MachineProperty(machine, "snapshot.rootSnapshotList"));
    return roots != nullptr ? &roots->VirtualMachineSnapshotTree : nullptr;
}

}  // namespace

// Starts the snapshot task, waits for it and returns the new snapshot's id. An empty `name` is
// replaced by one made from the local time, and the trace shows the name actually used.
std::string VmSnapshots::CreateSnapshot(const std::wstring& name, const std::wstring& description, bool quiesce)
{
    CheckSnapshot(machine_.session != nullptr, "Supp");
    const Common::DateTime now = Common::DateTime::NowLocal();
    std::string snapshotName = name.empty() ? DefaultSnapshotName(now.BrokenDown()) : WideToNarrowString(name);
    std::string text = WideToNarrowString(description);
    TraceSnapshot(Common::Format(quiesce ? L"Creating application-consistent snapshot '{0}'..."
                                         : L"Creating crash-consistent snapshot '{0}'...",
                                 {Common::FromUtf8String(snapshotName)}));
    ManagedObjectReference self("VirtualMachine", machine_.id);
    ns1__CreateSnapshotRequestType request;
    request._USCOREthis = &self;
    request.name = snapshotName;
    request.description = &text;
    // The guest's memory is not saved, so a revert to this snapshot brings back the disks and
    // settings but not a running system.
    request.memory = false;
    request.quiesce = quiesce;
    _ns1__CreateSnapshot_USCORETaskResponse response;
    std::string id;
    // A quiesce fault would only come again; other faults are worth five
    // more attempts, each a new task.
    const Common::Error error =
        CallTaskAndWait(*machine_.session, &VimBinding::CreateSnapshot_USCORETask, request, response, &id,
                        MakeSnapshotFaultControl(MakeSoapFaultControl(5, 1)));
    if (error) {
        // RestrictedVersion means that the server's licence forbids the operation, which deserves
        // a message of its own.
        const auto key = IsFault(error, "RestrictedVersion") ? Msg::kVsphereSnapshotLicenseRestricted
                                                             : Msg::kVsphereCreateSnapshotFailed;
        // Keeps the code of the original error, unlike the removal and the reverts, which set
        // their own; only the message is replaced.
        Common::Error failure(COMMON_LOCATION, error.GetCode(), Message(key));
        failure.SetCause(error);
        throw failure;
    }
    // The id comes from the result of the task. Success without one would leave the caller with a
    // snapshot it cannot name.
    CheckSnapshot(!id.empty(), "!snapshot.empty()");
    return id;
}

// Removes one snapshot and treats one that is already gone as removed. That makes a repeat
// harmless when an earlier attempt did its work but its answer was lost.
void VmSnapshots::RemoveSnapshot(const std::string& snapshotId)
{
    CheckSnapshot(machine_.session != nullptr && !snapshotId.empty(), "Supp && !id.empty()");
    TraceSnapshot(Common::Format(L"Remove snapshot ({0}).", {Common::FromUtf8String(snapshotId)}));
    ManagedObjectReference snapshot(kSnapshotType, snapshotId);
    ns1__RemoveSnapshotRequestType request;
    request._USCOREthis = &snapshot;
    // Only this snapshot goes; those below it stay and move up to its parent.
    request.removeChildren = false;
    _ns1__RemoveSnapshot_USCORETaskResponse response;
    // The task of the last attempt, when its call succeeded.
    const auto task = [&response] { return response.returnval != nullptr ? response.returnval->__item : std::string(); };
    // Held here as well as by the attempts, because Gone is asked after they are over.
    const auto control = std::make_shared<GoneSnapshotFaultControl>(MakeSoapFaultControl(5, 1), task);
    const Common::Error error = CallTaskAttempts(
        *machine_.session,
        [&](VimBinding& binding) {
            // Cleared before each attempt. Otherwise a call that fails without starting a task
            // would leave the previous attempt's task in place, and the fault control would ask
            // about the wrong one.
            response.returnval = nullptr;
            return binding.RemoveSnapshot_USCORETask(&request, response);
        },
        task, nullptr, control);
    if (!error)
        return;
    const bool gone = control->Gone();
    // Built before the decision because it is needed either way: thrown for a real failure, only
    // traced when the snapshot was already gone.
    Common::Error failure(COMMON_LOCATION, gone ? kSnapshotAlreadyGone : kSnapshotChangeFailed,
                          Message(Msg::kVsphereRemoveSnapshotFailed, {LastSoapFaultText(*machine_.session)}));
    failure.SetCause(error);
    if (!gone)
        throw failure;
    // What was to be removed is not there: nothing is left to do.
    Common::TraceError(2, failure);
}

namespace {

// Shared by both reverts. The session is captured by shared pointer, so it stays alive as long as
// the function, and the fault text is read only after the call has failed.
std::function<Common::Error()> RevertFailure(const std::shared_ptr<VixSupp>& session)
{
    return [session] {
        return Common::Error(COMMON_LOCATION, kSnapshotChangeFailed,
                             Message(Msg::kVsphereRevertSnapshotFailed, {LastSoapFaultText(*session)}));
    };
}

}  // namespace

// The request goes to the machine, and the server itself chooses its current snapshot, so no id
// has to be read first.
void VmSnapshots::RevertCurrentSnapshot()
{
    CheckSnapshot(machine_.session != nullptr, "Supp");
    TraceSnapshot(L"Reverting to the current snapshot of the virtual machine's state.");
    ManagedObjectReference self("VirtualMachine", machine_.id);
    ns1__RevertToCurrentSnapshotRequestType request;
    request._USCOREthis = &self;
    _ns1__RevertToCurrentSnapshot_USCORETaskResponse response;
    ShortCallAndWait(*machine_.session, &VimBinding::RevertToCurrentSnapshot_USCORETask, request, response,
                     RevertFailure(machine_.session), "RevertCurrentSnapshot");
}

// Here the snapshot is the target of the call. Unlike in RemoveSnapshot, a snapshot that no longer
// exists is an error, since there is no state to go back to.
void VmSnapshots::RevertToSnapshot(const std::string& snapshotId)
{
    CheckSnapshot(machine_.session != nullptr, "Supp");
    TraceSnapshot(Common::Format(L"Revert to snapshot ({0}).", {Common::FromUtf8String(snapshotId)}));
    ManagedObjectReference snapshot(kSnapshotType, snapshotId);
    ns1__RevertToSnapshotRequestType request;
    request._USCOREthis = &snapshot;
    _ns1__RevertToSnapshot_USCORETaskResponse response;
    ShortCallAndWait(*machine_.session, &VimBinding::RevertToSnapshot_USCORETask, request, response,
                     RevertFailure(machine_.session), "RevertToSnapshot");
}

// Replaces the contents of `ids` with the ids of all trees, parents before children. The list is
// built aside, so an error while reading leaves the caller's list as it was; without snapshots it
// ends up empty.
void VmSnapshots::GetAllSnapshotIDs(std::list<std::string>& ids)
{
    std::list<std::string> collected;
    if (const SnapshotTrees* roots = RootSnapshots(machine_)) {
        for (const auto* root : *roots) {
            if (root != nullptr)
                CollectSnapshotIds(*root, collected);
        }
    }
    ids = std::move(collected);
}

// An empty result normally means that the machine has no current snapshot, and
// GetSnapshotPathFromCurrent then returns an empty path.
std::optional<std::string> VmSnapshots::GetCurrentSnapshot()
{
    const auto* current = dynamic_cast<ns1__ManagedObjectReference*>(MachineProperty(machine_, "snapshot.currentSnapshot"));
    if (current == nullptr)
        return std::nullopt;
    // The type is optional in the reference, so its pointer is tested before the text is compared.
    if (current->type == nullptr || *current->type != kSnapshotType) {
        CheckSnapshot(false, "!\"Invalid snapshot type\"");
        return std::nullopt;
    }
    return current->__item;
}

// Puts the description together from two sources: the machine's configuration and disks as the
// snapshot holds them, and the name, description and time from the machine's snapshot tree.
std::unique_ptr<VixSnapshot> VmSnapshots::GetSnapshot(const std::string& snapshotId)
{
    const ManagedObjectReference snapshot(kSnapshotType, snapshotId);
    VirtualMachine record;
    // The read below is given the snapshot's reference, so the machine's own id is put into the
    // record beforehand.
    record.Id = machine_.id;
    DeviceLists devices;
    ReadVirtualMachineRecord(machine_.session, machine_.leaseKeeper, machine_.version, snapshot, record, &devices);
    SnapshotInfo info;
    // The tree is fetched after the record, and nothing more is read from the session while its
    // nodes are in use.
    if (const SnapshotTrees* roots = RootSnapshots(machine_)) {
        for (const auto* root : *roots) {
            const ns1__VirtualMachineSnapshotTree* node = root != nullptr ? FindSnapshotNode(*root, snapshotId) : nullptr;
            if (node != nullptr) {
                FillSnapshotInfo(*node, snapshotId, info);
                break;
            }
        }
    }
    return std::make_unique<VixSnapshotImpl>(std::move(info), record, MakeDiskIterator(devices));
}

namespace {

// Appends the snapshots from `id` up to `node` (the deepest first) when
// `node` or one below it is `id`.
bool FindSnapshotPath(VmSnapshots& snapshots, const ns1__VirtualMachineSnapshotTree& node, const std::string& id,
                      std::vector<std::unique_ptr<VixSnapshot>>& path)
{
    // With a chain A, B, C and the id of C, the calls go down to C, which matches and is appended
    // first; B and A follow as the recursion returns, giving C, B, A.
    bool found = NodeId(node) == id;
    for (const auto* child : node.childSnapshotList) {
        // Once a branch holds the snapshot, its siblings are not searched, so each level adds at
        // most one entry.
        if (found)
            break;
        found = child != nullptr && FindSnapshotPath(snapshots, *child, id, path);
    }
    // GetSnapshot asks the server again, so it is called only for nodes on the path and not for
    // each one visited.
    if (found)
        path.push_back(snapshots.GetSnapshot(NodeId(node)));
    return found;
}

}  // namespace

// The result starts with the current snapshot and ends with the root of its tree. It is empty when
// there is no current snapshot, no tree, or no node with that id.
std::vector<std::unique_ptr<VixSnapshot>> VmSnapshots::GetSnapshotPathFromCurrent()
{
    std::vector<std::unique_ptr<VixSnapshot>> path;
    const std::optional<std::string> current = GetCurrentSnapshot();
    if (!current)
        return path;
    const SnapshotTrees* roots = RootSnapshots(machine_);
    if (roots == nullptr)
        return path;
    // The tree's nodes stay in the session's memory while GetSnapshot reads
    // more into it.
    const SnapshotTrees copy = *roots;
    // `copy` duplicates the pointers, not the nodes: it protects the walk from changes to the list
    // itself while FindSnapshotPath reads more through the session.
    for (const auto* root : copy) {
        if (root != nullptr && FindSnapshotPath(*this, *root, *current, path))
            break;
    }
    return path;
}

// Starts the screenshot task, waits for it and returns the string the task gives as its result,
// the path of the image.
std::string VmSnapshots::CreateScreenshot()
{
    CheckSnapshot(machine_.session != nullptr, "Supp");
    ManagedObjectReference self("VirtualMachine", machine_.id);
    ns1__CreateScreenshotRequestType request;
    request._USCOREthis = &self;
    _ns1__CreateScreenshot_USCORETaskResponse response;
    Common::Error error = machine_.session->Call(&VimBinding::CreateScreenshot_USCORETask, request, response,
                                                 MakeSoapFaultControl(0, 1));
    // A reply without a task is turned into an error here, so it takes the same way out as a
    // refused call and `returnval` can be dereferenced below.
    if (!error && response.returnval == nullptr)
        error = MakeNoTaskError(COMMON_LOCATION);
    if (error) {
        Common::Error failure(COMMON_LOCATION, kScreenshotFailed,
                              Message(Msg::kVsphereCreateScreenshotFailed, {LastSoapFaultText(*machine_.session)}));
        failure.SetCause(error);
        throw failure;
    }
    xsd__anyType* result = machine_.session->WaitForTaskResult("CreateScreenshot", response.returnval->__item, 0x7fffffff);
    // The cast yields null for a missing result as well as for one of another type; both end in
    // the error below, with the same code as a refused call.
    if (const auto* path = dynamic_cast<xsd__string*>(result))
        return path->__item;
    throw Common::Error(
        COMMON_LOCATION, kScreenshotFailed,
        Message(Msg::kVsphereCreateScreenshotFailed, {Common::GetMessageText(Msg::kVsphereNoOperationResult)}));
}

}  // namespace VirtualWareRaw
