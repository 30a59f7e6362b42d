// A disk image sent to the upload address of an import lease (ImportVApp of
// an empty machine with one disk), against the loopback vSphere peer (an ESX
// host): the library's upload, streamed from the file with the lease's
// progress reported beside it every 250 ms, next to `curl -T FILE URL` on
// the address of a lease of its own, both over HTTPS to the same peer and
// the same file.
//
//   import_upload_bench [--size BYTES] [--runs N]   (256 MiB, 5 runs by default)
//
// Each side imports its machine and asks for the disk's address first (not
// timed: a lease serves one upload); our side is timed around
// UploadLeaseFile with the progress reports it makes (the last one at the
// end), the curl tool as a whole process reading the same image file; both
// leases are completed afterwards (not timed). The two sides take turns run
// by run. Prints the median MB/s of each side, the median of the ratios
// ours / curl of the pairs (as a FIGURE line too), the progress reports
// made, and the load average. Answers 1 when a figure cannot be had.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vsphere_bench_support.h"
#include "foundation/error.h"
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"
#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "vsphere/content_upload.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_devices.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vm_import_lease.h"

#include "soapH.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Seconds;

class SessionProvider final : public VirtualWareRaw::VixSuppProvider {
public:
    explicit SessionProvider(std::shared_ptr<VirtualWareRaw::VixSupp> session) : session_(std::move(session)) {}
    std::shared_ptr<VirtualWareRaw::VixSupp> GetSupp() override { return session_; }

private:
    std::shared_ptr<VirtualWareRaw::VixSupp> session_;
};

// An empty machine with one thin disk at SCSI 0:0 on the datastore; owns
// the values its configuration points to.
class DiskMachine final : public VirtualWareRaw::VixVMConfigSpec {
public:
    DiskMachine(const std::string& name, const std::string& datastore, int64_t capacityInKB)
        : holder_(VirtualWareRaw::CreateVixVMConfigSpec()), name_(name), path_("[" + datastore + "]")
    {
        files_.vmPathName = &path_;
        ns1__VirtualMachineConfigSpec& spec = holder_->GetSpec();
        spec.name = &name_;
        spec.files = &files_;
        const VirtualWareRaw::DeviceList none;
        holder_->AddDevice(
            VirtualWareRaw::CreateSCSIControllerAddSpec(none, {VirtualWareRaw::ControllerType::LSILogic, 0}));
        holder_->AddDevice(VirtualWareRaw::CreateScsiHDDAddSpec(
            none, {capacityInKB, 0, 0, path_, VirtualWareRaw::DiskProvisioning::Thin}));
    }
    ns1__VirtualMachineConfigSpec& GetSpec() override { return holder_->GetSpec(); }
    ns1__OvfFileItem* FindFileItem(const std::string& text) override { return holder_->FindFileItem(text); }
    void AddDevice(std::shared_ptr<VirtualWareRaw::VixAddDeviceSpec> adder) override
    {
        holder_->AddDevice(std::move(adder));
    }

private:
    std::unique_ptr<VirtualWareRaw::VixVMConfigSpec> holder_;
    std::string name_;
    std::string path_;
    ns1__VirtualMachineFileInfo files_;
};

struct Target {
    std::string hostId;
    std::string folderId;
    std::string poolId;
    std::string datastore;
};

std::unique_ptr<VirtualWareRaw::VixVMUploadController> Import(const std::shared_ptr<SessionProvider>& provider,
                                                               const Target& target, int run, size_t size)
{
    const std::string name = "bench-import-" + std::to_string(run);
    return VirtualWareRaw::CreateUploadableVM(
        provider, target.hostId, target.folderId, target.poolId, std::wstring(name.begin(), name.end()),
        std::make_unique<DiskMachine>(name, target.datastore, static_cast<int64_t>((size + 1023) / 1024)));
}

// How often our side tells the lease how far the upload is.
constexpr std::chrono::milliseconds kProgressInterval{250};

// Seconds of one upload through the library, streamed from the file at
// `path` (a path of the machine) with the lease's progress beside it;
// negative on failure.
double TimeLibrary(VirtualWareRaw::VixVMUploadController& upload, Http::TransportFactory& factory,
                   const std::string& path)
{
    try {
        const std::string url = upload.GetDiskUploadUrl(0, 0);
        const auto start = Clock::now();
        VirtualWareRaw::UploadLeaseFile(upload, factory, url, path, kProgressInterval);
        const double elapsed = Seconds(start);
        upload.Commit();
        return elapsed;
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "upload: %s\n", Common::ErrorToUtf8(error).c_str());
        return -1;
    }
}

// Seconds of one run of `curl -T`; negative when it is missing or fails.
double TimeCurlTool(VirtualWareRaw::VixVMUploadController& upload, const std::string& file, const std::string& caFile)
{
    try {
        const std::string url = upload.GetDiskUploadUrl(0, 0);
        const BenchSupport::ProcessRun run = BenchSupport::RunProcess(
            {"curl", "-s", "--fail", "--cacert", caFile, "-T", file, "-o", "/dev/null", url}, true);
        if (!run.started || run.status != 0) {
            std::fprintf(stderr, "curl tool: failed (exit %d)\n", run.status);
            return -1;
        }
        upload.Commit();
        return run.seconds;
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "curl tool: %s\n", Common::ErrorToUtf8(error).c_str());
        return -1;
    }
}

// The first host, its machine folder, root pool and first datastore.
bool FindTarget(VirtualWareRaw::VixSupp& session, Target& target)
{
    using VirtualWareRaw::ManagedObjectReference;
    const auto first = [&](const ManagedObjectReference& object, const char* path) -> ns1__ManagedObjectReference* {
        xsd__anyType* value = session.GetDynamicProperty(object, path);
        if (auto* list = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(value))
            return list->ManagedObjectReference.empty() ? nullptr : list->ManagedObjectReference.front();
        return dynamic_cast<ns1__ManagedObjectReference*>(value);
    };
    auto* datacenter =
        first(ManagedObjectReference("Folder", session.GetServiceContent().rootFolder->__item), "childEntity");
    if (datacenter == nullptr)
        return false;
    const ManagedObjectReference dc("Datacenter", datacenter->__item);
    auto* folder = first(dc, "vmFolder");
    auto* hosts = first(dc, "hostFolder");
    auto* compute = hosts != nullptr ? first(ManagedObjectReference("Folder", hosts->__item), "childEntity") : nullptr;
    if (folder == nullptr || compute == nullptr || compute->type == nullptr)
        return false;
    const ManagedObjectReference computeRef(*compute->type, compute->__item);
    auto* host = first(computeRef, "host");
    auto* pool = first(computeRef, "resourcePool");
    auto* datastore = first(computeRef, "datastore");
    if (host == nullptr || pool == nullptr || datastore == nullptr)
        return false;
    auto* name =
        dynamic_cast<xsd__string*>(session.GetDynamicProperty(ManagedObjectReference("Datastore", datastore->__item), "name"));
    if (name == nullptr)
        return false;
    target = {host->__item, folder->__item, pool->__item, name->__item};
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t size = VsphereBench::SizeOption(argc, argv, size_t{256} << 20);
    const int runs = VsphereBench::CountOption(argc, argv, "--runs", 5);
    if (size == 0) {
        std::fprintf(stderr, "the size must be at least 1 byte\n");
        return 2;
    }
    testsupport::ScopedMachine machine;
    testpeers::VspherePeer peer;
    if (!peer.Started()) {
        std::fprintf(stderr, "the vSphere peer did not start: %s\n", peer.Failure().c_str());
        return 1;
    }
    testsupport::ScopedStoreCertificate trust("ROOT", "vsphere-peer-ca.pem", testsupport::ReadFileText(peer.CaFile()));
    if (!trust.Added()) {
        std::fprintf(stderr, "the peer's CA could not be trusted\n");
        return 1;
    }
    // One file for both sides: the curl tool names it by its host path, the
    // library by the machine's.
    std::vector<uint8_t> content;
    std::filesystem::create_directories(machine.Path("drive_c/bench"));
    const std::string file = machine.Path("drive_c/bench/image.vmdk");
    if (!VsphereBench::WritePatternFile(file, size, content))
        return 1;
    content = std::vector<uint8_t>();

    std::shared_ptr<SessionProvider> provider;
    Target target;
    try {
        provider = std::make_shared<SessionProvider>(VirtualWareRaw::CreateVixSupp(peer.Host(), "bench", "b3nch", 60));
        if (!FindTarget(*provider->GetSupp(), target)) {
            std::fprintf(stderr, "the peer has no host, pool or datastore\n");
            return 1;
        }
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "session: %s\n", Common::ErrorToUtf8(error).c_str());
        return 1;
    }

    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    options->SetCaBundlePath(peer.CaFile());
    options->SetVerifyPeer(1);
    options->SetVerifyHost(2);
    options->SetTimeout(600);
    Http::Curl::TransportFactory factory(options);

    std::printf("disk image of %zu bytes to an import lease of the loopback vSphere peer, progress every %lld ms, "
                "medians of %d runs of each side in turns\n",
                size, static_cast<long long>(kProgressInterval.count()), runs);
    std::printf("load average before: %s\n", BenchSupport::LoadAverage().c_str());
    // Each side uploads to an import lease of its own (`lease` names it);
    // -1 when the import failed.
    const auto onLease = [&](int lease,
                             const std::function<double(VirtualWareRaw::VixVMUploadController&)>& upload) -> double {
        try {
            return upload(*Import(provider, target, lease, size));
        } catch (const Common::Error& error) {
            std::fprintf(stderr, "import: %s\n", Common::ErrorToUtf8(error).c_str());
            return -1;
        }
    };
    BenchSupport::TurnTimes times;
    const int reportsBefore = peer.Calls("HttpNfcLeaseProgress");
    if (!BenchSupport::TimeInTurns(
            runs,
            [&](int run) {
                return onLease(2 * run, [&](auto& lease) { return TimeCurlTool(lease, file, peer.CaFile()); });
            },
            [&](int run) {
                return onLease(2 * run + 1,
                               [&](auto& lease) { return TimeLibrary(lease, factory, machine.DrivePath("bench/image.vmdk")); });
            },
            times)) {
        std::printf("the upload could not be measured\n");
        return 1;
    }
    const int reports = peer.Calls("HttpNfcLeaseProgress") - reportsBefore;
    const double mb = static_cast<double>(size) / 1e6;
    std::vector<double> curlRates, ourRates;
    for (size_t i = 0; i < times.first.size(); ++i) {
        curlRates.push_back(mb / times.first[i]);
        ourRates.push_back(mb / times.second[i]);
    }
    std::printf("curl -T %8.1f MB/s   streamed upload with progress %8.1f MB/s   median ratio ours/curl %.3f   "
                "progress reports per upload %.1f\n",
                BenchSupport::Median(curlRates), BenchSupport::Median(ourRates), BenchSupport::Median(times.ratios),
                static_cast<double>(reports) / runs);
    BenchSupport::PrintFigure({"import_upload.put_" + std::to_string(size >> 20) + "mib_with_progress", "curl -T",
                               "MB/s", false, BenchSupport::Figure::Goal::Ratio, 0.9},
                              ourRates, curlRates);
    std::printf("load average after: %s\n", BenchSupport::LoadAverage().c_str());
    return 0;
}
