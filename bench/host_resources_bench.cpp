// The host-resources read of a vCenter server next to the curl tool fetching
// the same reply: the loopback vSphere peer with 200 hosts (10 clusters of 19
// and 10 stand-alone hosts) and 2,000 machines (100 in each root pool), one
// RetrieveProperties from the root folder through folders, host folders and
// compute resources, and the walk that turns it into one record per host.
//
//   host_resources_bench [--runs N]   (5 runs by default)
//
// Our side is timed around ListHostResources on a logged-in session:
// connecting, sending the request, parsing the reply into vim25 objects,
// caching every object and walking the tree. The curl tool is timed as a
// whole process posting the same SOAP request with the session's cookie,
// writing the reply to /dev/null. The sides take turns run by run. Prints
// the medians, the median of the ratios ours / curl, the client-side CPU
// time of each, the reply's size and the load average; answers 1 when a
// figure cannot be had.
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
#include "vsphere/host_inventory.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

using VsphereBench::Count;
using VsphereBench::CurlArguments;
using VsphereBench::RequestBytes;
using VsphereBench::SessionCookie;
using VsphereBench::ThreadCpuSeconds;

using BenchSupport::Clock;
using BenchSupport::Seconds;

constexpr int kClusters = 10;
constexpr int kClusterHosts = 19;
constexpr int kStandaloneHosts = 10;
constexpr int kMachinesPerPool = 100;
constexpr size_t kHosts = kClusters * kClusterHosts + kStandaloneHosts;

}  // namespace

int main(int argc, char** argv)
{
    const int runs = VsphereBench::CountOption(argc, argv, "--runs", 5);
    testpeers::VspherePeerOptions options;
    options.vcenter = true;
    options.datacenters = 1;
    options.clusters = kClusters;
    options.clusterHosts = kClusterHosts;
    options.hosts = kStandaloneHosts;
    options.machines = kMachinesPerPool;
    const auto started = VsphereBench::StartPeer(
        options, std::to_string(kHosts) + " hosts and " +
                     std::to_string((kClusters + kStandaloneHosts) * kMachinesPerPool) + " machines");
    if (!started)
        return 1;
    testpeers::VspherePeer& peer = *started;

    try {
        auto session = VsphereBench::OpenSession(peer);
        const ns1__ManagedObjectReference& root = *session->GetServiceContent().rootFolder;

        // The same request as bytes, for the curl tool.
        const VirtualWareRaw::ObjectSpecsProvider objects = VirtualWareRaw::MakeHostResourcesObjectSpec(root);
        const VirtualWareRaw::PropertySpecsProvider properties = VirtualWareRaw::MakeHostResourcesPropertySpec();
        ns1__PropertyFilterSpec filter;
        objects(filter.objectSet);
        properties(filter.propSet);
        ns1__RetrievePropertiesRequestType request;
        request._USCOREthis = session->GetServiceContent().propertyCollector;
        request.specSet.push_back(&filter);
        const std::string message = RequestBytes(request);
        const std::string cookie = SessionCookie(*session);
        if (message.empty() || cookie.empty()) {
            std::fprintf(stderr, "the request (%zu bytes) or the session cookie (%zu bytes) could not be had\n",
                         message.size(), cookie.size());
            return 1;
        }
        const std::string requestFile = peer.Folder() + "/hosts-request.xml";
        const std::string replyFile = peer.Folder() + "/hosts-reply.xml";
        std::ofstream(requestFile, std::ios::binary) << message;

        // Both sides once, untimed: every host comes back.
        std::vector<VirtualWareRaw::HostResources> hosts = VirtualWareRaw::ListHostResources(*session);
        session->PurgeMemory();
        const BenchSupport::ProcessRun check =
            BenchSupport::RunProcess(CurlArguments(peer, cookie, requestFile, replyFile), true);
        const std::string reply = VsphereBench::ReadFile(replyFile);
        const size_t curlHosts = Count(reply, "type=\"HostSystem\">host-");
        if (!check.started || check.status != 0 || hosts.size() != kHosts || curlHosts < kHosts ||
            hosts.front().Path.empty()) {
            std::fprintf(stderr, "the sides disagree: curl exit %d with %zu host objects, ours %zu records\n",
                         check.status, curlHosts, hosts.size());
            return 1;
        }
        std::printf("RetrieveProperties of the host resources: %zu records, request %zu bytes, reply %.2f MB\n",
                    hosts.size(), message.size(), static_cast<double>(reply.size()) / 1e6);
        std::printf("load average before: %s\n", BenchSupport::LoadAverage().c_str());

        VsphereBench::SideBySide figures;
        for (int run = 0; run < runs; ++run) {
            const BenchSupport::ProcessRun curl =
                BenchSupport::RunProcess(CurlArguments(peer, cookie, requestFile, "/dev/null"), true);
            const double cpuStart = ThreadCpuSeconds();
            const auto start = Clock::now();
            hosts = VirtualWareRaw::ListHostResources(*session);
            const double ours = Seconds(start);
            const double oursCpu = ThreadCpuSeconds() - cpuStart;
            session->PurgeMemory();
            if (!curl.started || curl.status != 0 || hosts.size() != kHosts) {
                std::fprintf(stderr, "run %d could not be measured (curl exit %d, %zu records)\n", run, curl.status,
                             hosts.size());
                return 1;
            }
            figures.Add(curl, ours, oursCpu);
        }
        figures.Print("ListHostResources", "request, parsing, walk");
        figures.PrintFigure("host_resources.list");
        std::printf("load average after: %s\n", BenchSupport::LoadAverage().c_str());
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "the session failed: %s\n", Common::ErrorToUtf8(error).c_str());
        return 1;
    }
    return 0;
}
