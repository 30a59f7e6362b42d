// The used areas of a snapshot's disk whose block map has 100,000 extents,
// read through the vSphere library, next to the curl tool posting the same
// LeaseMapDiskRegion requests: the loopback vSphere peer (an ESX host)
// answers the map in ten parts of 10,000 extents.
//
//   used_areas_bench [--runs N]   (5 runs by default)
//
// Our side is timed around QueryUsedAreasOfFile on a logged-in session:
// acquiring the lease, handing it to the keeper, the ten map requests, the
// parsing and the sort of the extents. The curl tool is timed as one
// process that posts the ten requests on one connection (--next) with the
// session's cookie under a lease acquired beforehand, writing the replies to
// /dev/null. The sides take turns run by run. Prints the medians, the
// median of the ratios ours / curl, the client CPU time of each and the load
// average; answers 1 when a figure cannot be had.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "vsphere_bench_support.h"
#include "foundation/error.h"
#include "testpeers/vsphere_peer.h"
#include "vsphere/disk_areas.h"
#include "vsphere/lease_keeper.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Seconds;
using VsphereBench::SessionCookie;
using VsphereBench::ThreadCpuSeconds;

constexpr uint64_t kExtents = 100000;
constexpr uint64_t kAnswers = 10;
constexpr uint64_t kBlock = 4096;
// Every other block is used.
constexpr uint64_t kSize = kExtents * 2 * kBlock;
const char kDisk[] = "[local] bench/bench.vmdk";

// The SOAP message our binding sends for one LeaseMapDiskRegion.
std::string MapRequestBytes(ns1__LeaseMapDiskRegionRequestType& request)
{
    VirtualWareRaw::VimBinding probe(SOAP_C_UTFSTRING, SOAP_C_UTFSTRING);
    struct soap* soap = probe.soap;
    __ns1__LeaseMapDiskRegion call;
    call.ns1__LeaseMapDiskRegion = &request;
    std::ostringstream out;
    soap_begin(soap);
    soap_set_version(soap, 1);
    soap->encodingStyle = nullptr;
    soap_serializeheader(soap);
    soap_serialize___ns1__LeaseMapDiskRegion(soap, &call);
    soap->os = &out;
    const bool written = soap_begin_send(soap) == SOAP_OK && soap_envelope_begin_out(soap) == SOAP_OK &&
                         soap_putheader(soap) == SOAP_OK && soap_body_begin_out(soap) == SOAP_OK &&
                         soap_put___ns1__LeaseMapDiskRegion(soap, &call, "-ns1:LeaseMapDiskRegion", "") == SOAP_OK &&
                         soap_body_end_out(soap) == SOAP_OK && soap_envelope_end_out(soap) == SOAP_OK &&
                         soap_end_send(soap) == SOAP_OK;
    soap->os = nullptr;
    soap_end(soap);
    return written ? out.str() : std::string();
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    testpeers::VspherePeerOptions options;
    options.user = "bench";
    options.password = "bench";
    testpeers::VspherePeer peer(options);
    if (!peer.Started()) {
        std::fprintf(stderr, "the vSphere peer did not start: %s\n", peer.Failure().c_str());
        return 1;
    }
    std::ostringstream map;
    for (uint64_t i = 0; i < kExtents; ++i)
        map << "vmfs " << i * 2 * kBlock << " " << (kExtents - i) * kBlock << " " << kBlock << "\n";
    std::string answer;
    if (!peer.DiskControl("/lease/timeout?seconds=60", answer) ||
        !peer.SetDiskMap(kDisk, kSize, kSize / kAnswers, map.str())) {
        std::fprintf(stderr, "the peer's map could not be set: %s\n", peer.ControlFailure().c_str());
        return 1;
    }

    try {
        VirtualWareRaw::SessionOptions sessionOptions;
        sessionOptions.confirmedThumbprint = peer.Thumbprint();
        std::shared_ptr<VirtualWareRaw::VixSupp> session =
            VirtualWareRaw::CreateVixSupp(peer.Host(), "bench", "bench", 600, sessionOptions);
        auto keeper = VirtualWareRaw::CreateVixLeaseKeeper(VirtualWareRaw::MakePurgeMemorySuppProvider(session));
        const VirtualWareRaw::StorageDesc storage{VirtualWareRaw::kLocalVmfsStorage, {}, kDisk};
        const VirtualWareRaw::DiskGeometry geometry{1000, 255, 63};

        // The curl tool's requests, under a lease of its own.
        const VirtualWareRaw::VixLeaseDescriptor lease = VirtualWareRaw::AcquireLease(*session, "snapshot-1", kDisk);
        auto curlHolder = keeper->MakeAutoKeepLeaseHolder(lease);
        // The keeper the used-areas call asks for when a file needs a lease.
        struct OneKeeper : VirtualWareRaw::VixLeaseKeeperProvider {
            std::shared_ptr<VirtualWareRaw::VixLeaseKeeper> keeper;
            std::shared_ptr<VirtualWareRaw::VixLeaseKeeper> GetLeaseKeeper() override { return keeper; }
        } keepers;
        keepers.keeper = keeper;
        const std::string cookie = SessionCookie(*session);
        // --next starts each request's options anew; the connection stays.
        std::vector<std::string> curl = {"curl"};
        VirtualWareRaw::ManagedObjectReference leaseObject("HostDiskManagerLease", lease.LeaseID);
        for (uint64_t part = 0; part < kAnswers; ++part) {
            ns1__LeaseMapDiskRegionRequestType request;
            request._USCOREthis = &leaseObject;
            request.mapStart = static_cast<LONG64>(part * (kSize / kAnswers));
            request.mapLength = 0;
            const std::string message = MapRequestBytes(request);
            const std::string file = peer.Folder() + "/map-request-" + std::to_string(part) + ".xml";
            std::ofstream(file, std::ios::binary) << message;
            if (message.empty() || cookie.empty()) {
                std::fprintf(stderr, "the request or the session cookie could not be had\n");
                return 1;
            }
            if (part != 0)
                curl.push_back("--next");
            for (const std::string& argument :
                 {std::string("-s"), std::string("--fail"), std::string("--cacert"), peer.CaFile(),
                  std::string("-H"), std::string("Content-Type: text/xml; charset=utf-8"), std::string("-H"),
                  std::string("SOAPAction: \"urn:vim25/8.0.0.1\""), std::string("-H"), "Cookie: " + cookie,
                  std::string("--data-binary"), "@" + file, std::string("-o"), std::string("/dev/null"), peer.Url()})
                curl.push_back(argument);
        }

        // Both sides once, untimed.
        VirtualWareRaw::DiskLayout layout;
        std::unique_ptr<VirtualWareRaw::VixLeaseHolder> holder;
        VirtualWareRaw::QueryUsedAreasOfFile(*session, keepers, "snapshot-1", storage, kSize, geometry, layout,
                                             holder);
        const BenchSupport::ProcessRun check = BenchSupport::RunProcess(curl, true);
        if (!check.started || check.status != 0 || layout.Extents.size() != kExtents) {
            std::fprintf(stderr, "the sides disagree: curl exit %d, ours %zu extents\n", check.status,
                         layout.Extents.size());
            return 1;
        }
        std::printf("used areas: %zu extents in %llu map requests\n", layout.Extents.size(),
                    static_cast<unsigned long long>(kAnswers));
        std::printf("load average before: %s\n", BenchSupport::LoadAverage().c_str());

        std::vector<double> curlTimes, ourTimes, ratios, curlCpu, ourCpu;
        for (int run = 0; run < runs; ++run) {
            const BenchSupport::ProcessRun curlRun = BenchSupport::RunProcess(curl, true);
            holder.reset();
            const double cpuStart = ThreadCpuSeconds();
            const auto start = Clock::now();
            VirtualWareRaw::QueryUsedAreasOfFile(*session, keepers, "snapshot-1", storage, kSize, geometry, layout,
                                                 holder);
            const double ours = Seconds(start);
            ourCpu.push_back(ThreadCpuSeconds() - cpuStart);
            if (!curlRun.started || curlRun.status != 0 || layout.Extents.size() != kExtents) {
                std::fprintf(stderr, "run %d could not be measured (curl exit %d, %zu extents)\n", run,
                             curlRun.status, layout.Extents.size());
                return 1;
            }
            curlCpu.push_back(curlRun.cpuSeconds);
            curlTimes.push_back(curlRun.seconds);
            ourTimes.push_back(ours);
            ratios.push_back(ours / curlRun.seconds);
        }
        std::printf("curl tool %8.1f ms   QueryUsedAreasOfFile %8.1f ms   median ratio ours/curl %.3f   (%d runs)\n",
                    1000 * BenchSupport::Median(curlTimes), 1000 * BenchSupport::Median(ourTimes),
                    BenchSupport::Median(ratios), runs);
        std::printf("client CPU: curl tool %8.1f ms   QueryUsedAreasOfFile %8.1f ms (lease, requests, parsing, sort)\n",
                    1000 * BenchSupport::Median(curlCpu), 1000 * BenchSupport::Median(ourCpu));
        BenchSupport::PrintFigure({"used_areas.extents_" + std::to_string(kExtents), "curl posting the same requests",
                                   "ms", true, BenchSupport::Figure::Goal::Ratio, 1.2},
                                  BenchSupport::Scaled(ourTimes, 1000), BenchSupport::Scaled(curlTimes, 1000));
        std::printf("load average after: %s\n", BenchSupport::LoadAverage().c_str());
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "the session failed: %s\n", Common::ErrorToUtf8(error).c_str());
        return 1;
    }
    return 0;
}
