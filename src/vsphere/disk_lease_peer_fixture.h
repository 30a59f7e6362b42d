// What the disk-lease and disk-area tests share: the inventory peers, a
// provider of the test's session, the peer's disk controls, and a session
// whose clones (the lease keeper's own) can be made to throw or to stop
// inside a call until the test lets them go on.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "inventory_peer_fixture.h"
#include "vsphere/disk_extents.h"
#include "vsphere/lease_keeper.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_supp.h"

namespace leasetest {

// What the clones of a ScriptedSupp do on their next calls.
struct Script {
    std::atomic<int> throwsLeft{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool gateClosed = false;
    int waiting = 0;

    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        gateClosed = true;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        gateClosed = false;
        changed.notify_all();
    }
    // True once a call waits at the closed gate.
    bool WaitForCaller(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return waiting > 0; });
    }
    void Enter()
    {
        if (throwsLeft.fetch_sub(1) > 0)
            throw std::runtime_error("a scripted failure that is no Common::Error");
        std::unique_lock<std::mutex> lock(mutex);
        if (!gateClosed)
            return;
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return !gateClosed; });
        --waiting;
    }
};

// A session that passes everything on to `inner`; with a script, every call
// asks it first (through GetBinding, which every call goes through).
class ScriptedSupp final : public VirtualWareRaw::VixSupp {
public:
    ScriptedSupp(std::shared_ptr<VirtualWareRaw::VixSupp> inner, std::shared_ptr<Script> cloneScript,
                 std::shared_ptr<Script> ownScript = nullptr)
        : inner_(std::move(inner)), cloneScript_(std::move(cloneScript)), ownScript_(std::move(ownScript))
    {
    }
    std::unique_ptr<VirtualWareRaw::VixSupp> Clone() override
    {
        return std::make_unique<ScriptedSupp>(std::shared_ptr<VirtualWareRaw::VixSupp>(inner_->Clone()), nullptr,
                                              cloneScript_);
    }
    VirtualWareRaw::VimBinding& GetBinding() override
    {
        if (ownScript_ != nullptr)
            ownScript_->Enter();
        return inner_->GetBinding();
    }
    std::wstring GetLastSoapErrorText() override { return inner_->GetLastSoapErrorText(); }
    Common::Error MakeLastSoapError(const Common::ErrorLocation& location) override
    {
        return inner_->MakeLastSoapError(location);
    }
    const ns1__ServiceContent& GetServiceContent() override { return inner_->GetServiceContent(); }
    xsd__anyType* WaitForTaskResult(const std::string& name, const std::string& id, int32_t timeoutMs) override
    {
        return inner_->WaitForTaskResult(name, id, timeoutMs);
    }
    std::string WaitForTaskResultId(const std::string& name, const std::string& id, int32_t timeoutMs) override
    {
        return inner_->WaitForTaskResultId(name, id, timeoutMs);
    }
    xsd__anyType* GetDynamicProperty(const ns1__ManagedObjectReference& object, const std::string& path) override
    {
        return inner_->GetDynamicProperty(object, path);
    }
    bool IsMethodDisabled(const ns1__ManagedObjectReference& object, const std::string& method) override
    {
        return inner_->IsMethodDisabled(object, method);
    }
    bool ProcessTaskInfo(const std::string& taskId, VirtualWareRaw::TaskInfoProcessor& processor) override
    {
        return inner_->ProcessTaskInfo(taskId, processor);
    }
    void Relogon() override { inner_->Relogon(); }
    bool IsVirtualCenter() override { return inner_->IsVirtualCenter(); }
    std::string GetServerThumbprint() override { return inner_->GetServerThumbprint(); }
    std::string ResolveHostInUri(const std::string& uri) override { return inner_->ResolveHostInUri(uri); }
    void PurgeMemory() override { inner_->PurgeMemory(); }
    void Pause(uint32_t milliseconds) override { inner_->Pause(milliseconds); }

private:
    std::shared_ptr<VirtualWareRaw::VixSupp> inner_;
    std::shared_ptr<Script> cloneScript_;
    std::shared_ptr<Script> ownScript_;
};

// The codes of the disk-area failures.
inline constexpr uint32_t kUsedAreasFailed = 0x530148;
inline constexpr uint32_t kChangedAreasFailed = 0x5300D4;
inline constexpr uint32_t kDiskGeometryFailed = 0x530159;

// An extent as the tests write them: storage kind and id, logical start and
// length, physical start.
inline VirtualWareRaw::DiskExtent E(int32_t type, const wchar_t* id, uint64_t start, uint64_t length,
                                    uint64_t physical)
{
    VirtualWareRaw::DiskExtent extent;
    extent.Storage.Type = type;
    extent.Storage.Id = id;
    extent.LogicalExtent.Start = start;
    extent.LogicalExtent.Length = length;
    extent.PhysicalStart = physical;
    return extent;
}

// Hands out one lease keeper, made on first need as a client makes it, and
// counts how often it was asked.
class LazyKeeperProvider final : public VirtualWareRaw::VixLeaseKeeperProvider {
public:
    explicit LazyKeeperProvider(std::shared_ptr<VirtualWareRaw::VixSuppProvider> sessions)
        : sessions_(std::move(sessions))
    {
    }
    std::shared_ptr<VirtualWareRaw::VixLeaseKeeper> GetLeaseKeeper() override
    {
        ++requests;
        if (keeper_ == nullptr)
            keeper_ = VirtualWareRaw::CreateVixLeaseKeeper(sessions_);
        return keeper_;
    }
    int requests = 0;

private:
    std::shared_ptr<VirtualWareRaw::VixSuppProvider> sessions_;
    std::shared_ptr<VirtualWareRaw::VixLeaseKeeper> keeper_;
};

struct PeerLease {
    std::string id;
    std::string disk;
    std::string snapshot;
    std::string state;
    int renewals = 0;
};

class DiskLeasePeer : public inventorytest::InventoryPeer {
protected:
    void SetUp() override
    {
        inventorytest::InventoryPeer::SetUp();
        if (HasFatalFailure())
            return;
        script_ = std::make_shared<Script>();
        provider_ = VirtualWareRaw::MakePurgeMemorySuppProvider(std::make_shared<ScriptedSupp>(session_, script_));
        keepers_ = std::make_shared<LazyKeeperProvider>(provider_);
    }
    void TearDown() override
    {
        if (script_ != nullptr)
            script_->Open();
    }

    std::string Control(const std::string& pathAndQuery, const std::string& body = std::string())
    {
        std::string answer;
        if (!Peer().DiskControl(pathAndQuery, answer, body))
            ADD_FAILURE() << pathAndQuery << ": " << Peer().ControlFailure();
        return answer;
    }
    // The first machine of the machine folder.
    std::string MachineId()
    {
        auto* list = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(
            session_->GetDynamicProperty(Ref("Folder", machineFolder_), "childEntity"));
        return list != nullptr && !list->ManagedObjectReference.empty() ? list->ManagedObjectReference[0]->__item
                                                                         : std::string();
    }
    void SetLeaseTimeout(int seconds) { Control("/lease/timeout?seconds=" + std::to_string(seconds)); }
    std::vector<PeerLease> Leases()
    {
        std::vector<PeerLease> leases;
        std::istringstream lines(Control("/lease/list"));
        // "id disk snapshot state renewals"; the disk path may hold blanks.
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::vector<std::string> fields;
            std::string word;
            while (words >> word)
                fields.push_back(word);
            if (fields.size() < 5) {
                ADD_FAILURE() << "a lease line of the peer: " << line;
                continue;
            }
            std::string disk;
            for (size_t i = 1; i + 3 < fields.size(); ++i)
                disk += (disk.empty() ? "" : " ") + fields[i];
            const size_t n = fields.size();
            leases.push_back({fields[0], disk, fields[n - 3], fields[n - 2], std::stoi(fields[n - 1])});
        }
        return leases;
    }
    PeerLease Lease(const std::string& id)
    {
        for (const PeerLease& lease : Leases()) {
            if (lease.id == id)
                return lease;
        }
        ADD_FAILURE() << "the peer has no lease " << id;
        return PeerLease();
    }
    // Polls the peer until `done` holds (true) or the time is up (false).
    template <typename Condition>
    static bool Eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    std::shared_ptr<Script> script_;
    std::shared_ptr<VirtualWareRaw::VixSuppProvider> provider_;
    std::shared_ptr<LazyKeeperProvider> keepers_;
};

}  // namespace leasetest
