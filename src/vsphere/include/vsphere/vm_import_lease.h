// A new machine whose disks the caller fills: the machine is imported
// empty (ImportVApp on its resource pool), and the server's HttpNfcLease
// gives one upload address per disk. The controller handed out is the
// caller's handle on that lease: it waits until the lease is ready, finds
// the address of each disk, reports the caller's progress, and completes or
// aborts the lease. It moves no disk data itself; the caller uploads to the
// addresses (an HTTP PUT of each disk's stream-optimised image).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace VirtualWareRaw {

class VixSuppProvider;
class VixVMConfigSpec;

// The codes of an import and its lease. A lease that the server puts into
// error is thrown with the binding type id of its fault's class as the code
// (the "faultTypeId" numbering of fault_conversion.h).
inline constexpr uint32_t kImportFailed = 0x530079;
inline constexpr uint32_t kUploadProgressFailed = 0x53006F;
inline constexpr uint32_t kUploadCommitFailed = 0x530013;
inline constexpr uint32_t kUploadCancelFailed = 0x53009F;
// The lease stayed "initializing" past kLeaseInitializingRounds.
inline constexpr uint32_t kUploadNotReady = 0x53022E;

// How often the lease is asked again, one second apart, while it is still
// "initializing" (five minutes) before the wait is given up.
inline constexpr int kLeaseInitializingRounds = 300;
inline constexpr uint32_t kLeasePollMs = 1000;

// One thread at a time. Every operation is a call to the server through the
// session provider's session (no reattempt, one re-login); a failure is a
// thrown Common::Error.
class VixVMUploadController {
public:
    // Aborts the lease when neither Commit nor Cancel ended it; a failure
    // of that abort is traced (level 4), never thrown.
    virtual ~VixVMUploadController() = default;
    // The imported machine's id (the value of its reference).
    virtual std::string GetVMId() = 0;
    // Reports `percent` done (above 100 counts as 100); only a value above
    // the last one reported is sent. Throws 0x53006F when the call fails,
    // the lease's error when the server put it into error.
    virtual void Update(uint32_t percent) = 0;
    // Completes the lease (0x530013 when the call fails); the import is
    // done then.
    virtual void Commit() = 0;
    // Aborts the lease (0x53009F when the call fails, the lease staying
    // active then).
    virtual void Cancel() = 0;
    // The address of the import's file whose path contains `text` (an OVF
    // import), with a "*" host replaced by the session's server; empty when
    // there is none.
    virtual std::string GetFileUploadUrl(const std::string& text) = 0;
    // The address of the disk at unit `unit` of controller bus `bus`: the
    // first device whose key holds "bus:unit" as whole numbers (0:1 is not
    // found in 10:1 nor in 0:10), with a "*" host replaced by the session's
    // server; empty when there is none.
    virtual std::string GetDiskUploadUrl(uint32_t bus, uint32_t unit) = 0;
};

// Imports an empty machine described by `creationSpec` (its GetSpec) into
// the resource pool `resourcePoolId` and folder `folderId`, on the host
// `hostId` when that is not empty, and waits until its lease is ready. The
// controller owns that configuration, whose values the import's
// configuration points into, for the life of the upload. Throws 0x530079
// naming `name` when the server refuses the import (a refusal by the
// server's edition says so), 0x53022E when the lease stays "initializing",
// the lease's error when it is in error. Answers null (after an assertion
// report) when the server answers with something other than a lease.
std::unique_ptr<VixVMUploadController> CreateUploadableVM(std::shared_ptr<VixSuppProvider> provider,
                                                          const std::string& hostId, const std::string& folderId,
                                                          const std::string& resourcePoolId, const std::wstring& name,
                                                          std::unique_ptr<VixVMConfigSpec> creationSpec);

}  // namespace VirtualWareRaw
