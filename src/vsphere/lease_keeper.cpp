// The binding's headers bring winsock2.h, which must come before the
// windows.h that the foundation's headers bring.
#ifdef _WIN32
#include <winsock2.h>
#endif
#include "vsphere/lease_keeper.h"

#include <atomic>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "foundation/date_time.h"
#include "foundation/strings.h"
#include "foundation/thread.h"
#include "foundation/trace.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

constexpr char kKeeperLeaseType[] = "HostDiskManagerLease";

void TraceLine(int level, const std::wstring& text)
{
    Common::Trace(level, 0, 0, text.c_str());
}

void TraceRenewalFailure(const std::string& leaseId, const std::wstring& failure)
{
    TraceLine(1, L"Failed to renew lease '" + Common::FromUtf8String(leaseId) + L"'. Error is : " + failure);
}

// Orders the schedule by due time, so its first entry is the next lease to renew.
struct DueTimeLess {
    bool operator()(const Common::DateTime& a, const Common::DateTime& b) const { return a.Compare(b) < 0; }
};

class LeaseKeeper;

// Ties one lease to the lifetime of an object. Its shared pointer keeps the keeper, and so the
// renewal thread, running for as long as a holder exists, even after the creator has dropped its
// own pointer.
class AutoKeepLeaseHolder final : public VirtualWareRaw::VixLeaseHolder {
public:
    AutoKeepLeaseHolder(std::string leaseId, std::shared_ptr<VirtualWareRaw::VixLeaseKeeper> keeper)
        : leaseId_(std::move(leaseId)), keeper_(std::move(keeper))
    {
    }
    ~AutoKeepLeaseHolder() override
    {
        // An exception leaving a destructor would end the process, so a failed release is traced
        // here instead.
        try {
            Release();
        } catch (const Common::Error& error) {
            Common::TraceError(3, error);
        }
    }
    void Release() override
    {
        if (leaseId_.empty())
            return;
        keeper_->ReleaseLease(leaseId_);
        // Cleared only once the release has succeeded. After a throw the id is still there and the
        // destructor tries again; after a success further calls do nothing.
        leaseId_.clear();
    }
    void GetStatus(Common::Error& status) override { keeper_->GetLeaseStatus(leaseId_, status); }

private:
    std::string leaseId_;
    std::shared_ptr<VirtualWareRaw::VixLeaseKeeper> keeper_;
};

// Renews registered leases on a thread of its own. The table says which leases are kept, the
// schedule when each is due next. Registering fills both and wakes the thread, which takes due ids
// from the schedule, renews them and schedules again those still in the table.
class LeaseKeeper final : public VirtualWareRaw::VixLeaseKeeper,
                          public std::enable_shared_from_this<LeaseKeeper> {
public:
    explicit LeaseKeeper(std::shared_ptr<VirtualWareRaw::VixSuppProvider> provider)
        : provider_(std::move(provider)), ownSession_(provider_->GetSupp()->Clone()), wakeUp_(false, false)
    {
        // Started in the constructor's body, when the members that the thread uses are already
        // initialized.
        thread_ = std::make_unique<Common::Thread>(&LeaseKeeper::ThreadMain, this);
    }

    ~LeaseKeeper() override
    {
        // Set before the event, so that the woken thread finds the flag when it tests its loop
        // condition.
        stop_.exchange(1);
        try {
            wakeUp_.Set();
            // The thread works on this object through a raw pointer, so it must have ended before
            // the members go. A thread cannot join itself, hence the comparison of ids.
            if (thread_ != nullptr && thread_->GetId() != Common::GetCurrentThreadId())
                thread_->Join();
            thread_.reset();
            std::vector<Entry> left;
            {
                Common::MutexGuard guard(lock_);
                left.swap(table_);
            }
            auto session = provider_->GetSupp();
            for (const Entry& entry : left) {
                // Caught per lease, so one failed release does not keep the remaining leases from
                // being released.
                try {
                    VirtualWareRaw::VixReleaseLease(*session, entry.id);
                } catch (const Common::Error& error) {
                    Common::TraceError(4, error);
                }
            }
        } catch (const Common::Error& error) {
            Common::TraceError(4, error);
        }
    }

    std::unique_ptr<VirtualWareRaw::VixLeaseHolder> MakeAutoKeepLeaseHolder(
        const VirtualWareRaw::VixLeaseDescriptor& lease) override
    {
        {
            Common::MutexGuard guard(lock_);
            table_.push_back({lease.LeaseID, lease.LeaseTimeoutSeconds, Common::DateTime::NowUtc()});
            Schedule(table_.back());
            // The thread may be waiting for a later due time, or without limit if the schedule was
            // empty; waking it makes it work out the wait anew.
            wakeUp_.Set();
        }
        return std::make_unique<AutoKeepLeaseHolder>(lease.LeaseID, shared_from_this());
    }

    void ReleaseLease(const std::string& leaseId) override
    {
        {
            Common::MutexGuard guard(lock_);
            // The entry goes before the host is called, so the lease is no longer rescheduled even
            // if the release fails. Its schedule entry stays until due and then finds no table
            // entry.
            std::erase_if(table_, [&](const Entry& entry) { return entry.id == leaseId; });
        }
        VirtualWareRaw::VixReleaseLease(*provider_->GetSupp(), leaseId);
    }

    void GetLeaseStatus(const std::string& leaseId, Common::Error& status) override
    {
        // The status is found by trying a renewal, without the lock, so a slow host does not block
        // the table. Success means no error; after a failure the table decides which error is
        // reported.
        Common::Error renewal = Renew(*provider_->GetSupp(), leaseId);
        if (!renewal) {
            status = Common::Error();
            return;
        }
        Common::MutexGuard guard(lock_);
        const Entry* entry = Find(leaseId);
        if (entry == nullptr) {
            status = VirtualWareRaw::MakeLeaseNotControlledError(COMMON_LOCATION, leaseId);
            status.SetCause(renewal);
            return;
        }
        // Counted from registration or from the end of the thread's last attempt; the renewal just
        // tried above does not move that time.
        int64_t elapsed = Common::DateTime::NowUtc().DiffMilliseconds(entry->lastAttempt);
        // The system clock can be set back, which would make the difference negative; it then
        // counts as no time passed.
        if (elapsed < 0)
            elapsed = 0;
        // With a time-out of 1 s and the last attempt 1500 ms ago, 1500 >= 1000 reports the lease
        // as not renewed. At 400 ms the renewal's own error is returned below.
        if (elapsed >= static_cast<int64_t>(entry->timeoutSeconds) * 1000) {
            status = VirtualWareRaw::MakeLeaseNotRenewedError(COMMON_LOCATION, leaseId, entry->timeoutSeconds);
            status.SetCause(renewal);
            return;
        }
        status = renewal;
    }

private:
    struct Entry {
        std::string id;
        uint32_t timeoutSeconds;
        // When the thread last finished a renewal attempt, whether or not it succeeded; the time
        // of registration until then.
        Common::DateTime lastAttempt;
    };

    // The renewal's error, traced; empty on success.
    static Common::Error Renew(VirtualWareRaw::VixSupp& session, const std::string& leaseId)
    {
        try {
            VirtualWareRaw::VixRenewLease(session, leaseId);
            return Common::Error();
        } catch (const Common::Error& error) {
            TraceRenewalFailure(leaseId, Common::Error::GetFullText(error));
            return error;
        }
    }

    // On the keeper's thread whatever the renewal throws is caught and
    // traced: one odd failure must not end the renewal of every lease.
    void RenewOnThread(const std::string& leaseId)
    {
        try {
            Renew(*ownSession_, leaseId);
        } catch (const std::exception& exception) {
            TraceRenewalFailure(leaseId, Common::FromUtf8String(exception.what()));
        } catch (...) {
            TraceRenewalFailure(leaseId, L"an exception of unknown type");
        }
    }

    // Under the lock.
    const Entry* Find(const std::string& leaseId) const
    {
        for (const Entry& entry : table_) {
            if (entry.id == leaseId)
                return &entry;
        }
        return nullptr;
    }

    // Under the lock: due at 45 % of the time-out from now.
    void Schedule(const Entry& entry)
    {
        // A time-out of 2 s gives 2000 / 2 = 1000, then 1000 * 9 / 10 = 900 ms.
        const uint32_t delay = ((entry.timeoutSeconds * 1000u) / 2u) * 9u / 10u;
        Common::DateTime due = Common::DateTime::NowUtc();
        due.AddMilliseconds(delay);
        schedule_.emplace(due, entry.id);
    }

    void RenewAndReschedule(const std::string& leaseId)
    {
        RenewOnThread(leaseId);
        const Common::DateTime now = Common::DateTime::NowUtc();
        Common::MutexGuard guard(lock_);
        // The lease may have been released while the renewal ran without the lock. Without a table
        // entry it is not scheduled again, and this ends its renewals.
        for (Entry& entry : table_) {
            if (entry.id == leaseId) {
                entry.lastAttempt = now;
                Schedule(entry);
                break;
            }
        }
    }

    int32_t Run()
    {
        try {
            while (stop_.load() == 0) {
                Common::DateTime limit = Common::DateTime::NowUtc();
                // Leases due within the next second are taken along now. One with a 2 s time-out,
                // due after 900 ms, is therefore renewed as soon as the thread sees it, one with 4
                // s (1800 ms) only later.
                limit.AddMilliseconds(1000);
                std::vector<std::string> due;
                {
                    Common::MutexGuard guard(lock_);
                    auto end = schedule_.upper_bound(limit);
                    for (auto it = schedule_.begin(); it != end; ++it)
                        due.push_back(it->second);
                    // Taken out before renewing, because each renewal adds the lease's next due
                    // time to the same schedule.
                    schedule_.erase(schedule_.begin(), end);
                }
                for (const std::string& leaseId : due)
                    RenewAndReschedule(leaseId);
                bool unbounded = true;
                int64_t wait = 0;
                {
                    Common::MutexGuard guard(lock_);
                    if (!schedule_.empty()) {
                        unbounded = false;
                        wait = schedule_.begin()->first.DiffMilliseconds(Common::DateTime::NowUtc());
                        // The renewals above take time, so the next entry may already be overdue;
                        // the thread then goes on without waiting.
                        if (wait < 0)
                            wait = 0;
                    }
                }
                if (unbounded)
                    wakeUp_.Wait();
                else
                    wakeUp_.Wait(static_cast<uint32_t>(std::min<int64_t>(wait, 0x7FFFFFFF)));
            }
        } catch (const Common::Error& error) {
            Common::TraceError(4, error);
            return 1;
        }
        return 0;
    }

    // The thread holds no shared ownership; otherwise the keeper would keep itself alive and its
    // destructor would never run.
    static int32_t ThreadMain(void* argument) { return static_cast<LeaseKeeper*>(argument)->Run(); }

    std::shared_ptr<VirtualWareRaw::VixSuppProvider> provider_;
    // A clone used for the thread's renewals, while releases and status queries go through the
    // provider's session.
    std::shared_ptr<VirtualWareRaw::VixSupp> ownSession_;
    std::vector<Entry> table_;
    // Holds ids rather than pointers into the table, whose entries move when it grows or shrinks.
    // Several leases may share a due time.
    std::multimap<Common::DateTime, std::string, DueTimeLess> schedule_;
    // Guards the table and the schedule.
    Common::Mutex lock_;
    Common::Event wakeUp_;
    std::atomic<int32_t> stop_{0};
    std::unique_ptr<Common::Thread> thread_;
};

// One call on the lease (no reattempt, one re-login); a failure is thrown.
template <typename Request, typename Response>
void CallLease(VirtualWareRaw::VixSupp& session, const std::string& leaseId, const wchar_t* name,
               int (VirtualWareRaw::VimBinding::*method)(Request*, Response&))
{
    TraceLine(1, std::wstring(name) + L" LeaseID " + Common::FromUtf8String(leaseId));
    VirtualWareRaw::ManagedObjectReference lease(kKeeperLeaseType, leaseId);
    Request request;
    // The request only points to the reference, which must live until the call has returned.
    request._USCOREthis = &lease;
    Response response;
    Common::Error error = session.Call(method, request, response, VirtualWareRaw::MakeSoapFaultControl(0, 1));
    if (error)
        throw error;
}

}  // namespace

std::shared_ptr<VirtualWareRaw::VixLeaseKeeper> VirtualWareRaw::CreateVixLeaseKeeper(
    std::shared_ptr<VixSuppProvider> provider)
{
    // The keeper hands out shared pointers to itself, which works only if a shared pointer already
    // owns it.
    return std::make_shared<LeaseKeeper>(std::move(provider));
}

void VirtualWareRaw::VixRenewLease(VixSupp& session, const std::string& leaseId)
{
    CallLease(session, leaseId, L"VixRenewLease", &VimBinding::RenewLease);
}

void VirtualWareRaw::VixReleaseLease(VixSupp& session, const std::string& leaseId)
{
    CallLease(session, leaseId, L"VixReleaseLease", &VimBinding::ReleaseLease);
}
