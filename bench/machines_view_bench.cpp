// The machines view of a vCenter server next to the curl tool fetching the
// same replies: the loopback vSphere peer with 200 hosts (10 clusters of 19
// and 10 stand-alone hosts) and 2,000 machines (100 in each root pool).
//
//   machines_view_bench [--runs N]   (5 runs by default)
//
// First view: our side is timed around the holder's first Refresh on a
// logged-in session (CreateFilter, then CheckForUpdates from no version:
// every object enters, is parsed into vim25 objects and becomes a record,
// and every machine's compute resource and datacenter are derived). The curl
// tool is timed as one process posting the same two requests on its own
// login, the reply written to /dev/null. Each side's filter is removed
// untimed after its run.
// Update pass: 100 machines are renamed on the server (untimed), then one
// side asks once for what changed since its version: our Refresh (one
// CheckForUpdates, 100 changes applied to the view) or the curl tool
// posting the same request on the same login (the peer keeps changes for
// one login's collector only); the sides take turns, 100 renames each. The
// peer gathers changes for 250 ms before it answers, on both sides alike.
// The sides take turns run by run. Prints the medians, the median of the
// ratios ours / curl, the client-side CPU time of each, the replies' sizes
// and the load average; answers 1 when a figure cannot be had.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "vsphere_bench_support.h"
#include "foundation/error.h"
#include "testpeers/vsphere_peer.h"
#include "vsphere/machines_view.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vm_view.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

using VsphereBench::Count;
using VsphereBench::CurlPosts;
using VsphereBench::ReadFile;
using VsphereBench::MessageBytes;
using VsphereBench::SessionCookie;
using VsphereBench::ThreadCpuSeconds;

using BenchSupport::Clock;
using BenchSupport::Seconds;

constexpr int kClusters = 10;
constexpr int kClusterHosts = 19;
constexpr int kStandaloneHosts = 10;
constexpr int kMachinesPerPool = 100;
constexpr size_t kMachines = (kClusters + kStandaloneHosts) * kMachinesPerPool;
constexpr size_t kRenamed = 100;

// The text between `open` (its first occurrence) and the next '<'.
std::string Between(const std::string& text, const std::string& open)
{
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return std::string();
    const size_t end = text.find('<', start + open.size());
    return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

size_t Renamed(const VirtualWareRaw::MachinesView& view, const std::wstring& prefix)
{
    size_t count = 0;
    for (const auto& machine : view.VirtualMachines)
        count += machine.Name.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return count;
}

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
    const auto started = VsphereBench::StartPeer(options, std::to_string(kMachines) + " machines");
    if (!started)
        return 1;
    testpeers::VspherePeer& peer = *started;

    try {
        auto session = VsphereBench::OpenSession(peer);
        // The curl tool's own login: its filters are its collector's alone.
        auto curlSession = VsphereBench::OpenSession(peer);
        const ns1__ServiceContent& content = session->GetServiceContent();
        const int apiMajor = content.about != nullptr && content.about->apiVersion != nullptr
                                 ? std::atoi(content.about->apiVersion->c_str())
                                 : 0;

        // The requests as bytes, for the curl tool.
        const VirtualWareRaw::ObjectSpecsProvider objects = VirtualWareRaw::MakeVMViewObjectSpec(*content.rootFolder);
        const VirtualWareRaw::PropertySpecsProvider properties = VirtualWareRaw::MakeInventoryPropertySpec(apiMajor);
        ns1__PropertyFilterSpec filter;
        objects(filter.objectSet);
        properties(filter.propSet);
        ns1__CreateFilterRequestType create;
        create._USCOREthis = content.propertyCollector;
        create.spec = &filter;
        create.partialUpdates = false;
        __ns1__CreateFilter createCall;
        createCall.ns1__CreateFilter = &create;
        std::string noVersion;
        ns1__CheckForUpdatesRequestType check;
        check._USCOREthis = content.propertyCollector;
        check.version = &noVersion;
        __ns1__CheckForUpdates checkCall;
        checkCall.ns1__CheckForUpdates = &check;
        const std::string createMessage = MessageBytes(createCall, soap_serialize___ns1__CreateFilter,
                                                       soap_put___ns1__CreateFilter, "-ns1:CreateFilter");
        const std::string firstMessage = MessageBytes(checkCall, soap_serialize___ns1__CheckForUpdates,
                                                      soap_put___ns1__CheckForUpdates, "-ns1:CheckForUpdates");
        const std::string cookie = SessionCookie(*curlSession);
        if (createMessage.empty() || firstMessage.empty() || cookie.empty()) {
            std::fprintf(stderr, "the requests or the session cookie could not be had\n");
            return 1;
        }
        const std::string folder = peer.Folder();
        std::ofstream(folder + "/create.xml", std::ios::binary) << createMessage;
        std::ofstream(folder + "/first.xml", std::ios::binary) << firstMessage;
        const std::string createReply = folder + "/create-reply.xml";
        const std::string firstReply = folder + "/first-reply.xml";
        const std::string updateReply = folder + "/update-reply.xml";

        // The curl tool's filter goes after each first view, as ours does.
        auto dropCurlFilter = [&]() {
            const std::string id = Between(ReadFile(createReply), "type=\"PropertyFilter\">");
            if (id.empty())
                return false;
            VirtualWareRaw::PropertyCollector(*curlSession).DestroyPropertyFilter(id);
            return true;
        };
        auto curlFirstView = [&]() {
            return BenchSupport::RunProcess(
                CurlPosts(peer, cookie, {{folder + "/create.xml", createReply}, {folder + "/first.xml", firstReply}}),
                true);
        };

        // Both sides once, untimed: every machine comes back.
        {
            VirtualWareRaw::MachinesViewUpdateHolder holder(apiMajor, 0);
            holder.Refresh(*session);
            session->PurgeMemory();
            const BenchSupport::ProcessRun curl = curlFirstView();
            const std::string reply = ReadFile(firstReply);
            const size_t curlMachines = Count(reply, "<obj type=\"VirtualMachine\">");
            const size_t ours = holder.GetView().VirtualMachines.size();
            if (!curl.started || curl.status != 0 || ours != kMachines || curlMachines != kMachines ||
                !dropCurlFilter()) {
                std::fprintf(stderr, "the sides disagree: curl exit %d with %zu machines, ours %zu\n", curl.status,
                             curlMachines, ours);
                return 1;
            }
            holder.Reset(*session);
            std::printf("first view: %zu machines, requests %zu + %zu bytes, reply %.2f MB\n", ours,
                        createMessage.size(), firstMessage.size(), static_cast<double>(reply.size()) / 1e6);
        }
        std::printf("load average before: %s\n", BenchSupport::LoadAverage().c_str());

        VsphereBench::SideBySide first;
        for (int run = 0; run < runs; ++run) {
            const BenchSupport::ProcessRun curl = curlFirstView();
            VirtualWareRaw::MachinesViewUpdateHolder holder(apiMajor, 0);
            const double cpuStart = ThreadCpuSeconds();
            const auto start = Clock::now();
            holder.Refresh(*session);
            const double ours = Seconds(start);
            const double oursCpu = ThreadCpuSeconds() - cpuStart;
            session->PurgeMemory();
            const size_t machines = holder.GetView().VirtualMachines.size();
            holder.Reset(*session);
            if (!curl.started || curl.status != 0 || machines != kMachines || !dropCurlFilter()) {
                std::fprintf(stderr, "run %d could not be measured (curl exit %d, %zu machines)\n", run, curl.status,
                             machines);
                return 1;
            }
            first.Add(curl, ours, oursCpu);
        }
        std::printf("first view:\n");
        first.Print("Refresh", "requests, parsing, records");
        BenchSupport::PrintFigure({"machines_view.first_view_" + std::to_string(kMachines), "curl posting the same requests",
                                   "ms", true, BenchSupport::Figure::Goal::Ratio, 1.2},
                                  BenchSupport::Scaled(first.ourTimes, 1000), BenchSupport::Scaled(first.curlTimes, 1000));

        // The update passes. The peer hands changes to the collector of the
        // last session that read a whole view, so both sides ask on ours, in
        // turns, each after 100 renames of its own.
        VirtualWareRaw::MachinesViewUpdateHolder holder(apiMajor, 0);
        holder.Refresh(*session);
        session->PurgeMemory();
        std::vector<std::string> ids;
        for (const auto& machine : holder.GetView().VirtualMachines) {
            if (ids.size() < kRenamed)
                ids.push_back(machine.Id);
        }
        std::string version = holder.GetVersion();
        const std::string ourCookie = SessionCookie(*session);
        if (version.empty() || ids.size() != kRenamed || ourCookie.empty()) {
            std::fprintf(stderr, "the update passes cannot start (version '%s')\n", version.c_str());
            return 1;
        }
        check.version = &version;
        std::ofstream(folder + "/update.xml", std::ios::binary)
            << MessageBytes(checkCall, soap_serialize___ns1__CheckForUpdates, soap_put___ns1__CheckForUpdates,
                            "-ns1:CheckForUpdates");
        auto rename = [&](const std::string& prefix) {
            for (const std::string& id : ids) {
                std::string answer;
                if (!peer.DiskControl("/view/rename?id=" + id + "&name=" + prefix + id, answer)) {
                    std::fprintf(stderr, "the rename failed: %s\n", peer.ControlFailure().c_str());
                    return false;
                }
            }
            return true;
        };

        VsphereBench::SideBySide update;
        size_t updateBytes = 0;
        for (int run = 0; run < runs; ++run) {
            if (!rename("Curl" + std::to_string(run) + "-"))
                return 1;
            const BenchSupport::ProcessRun curl =
                BenchSupport::RunProcess(CurlPosts(peer, ourCookie, {{folder + "/update.xml", updateReply}}), true);
            const std::string prefix = "Run" + std::to_string(run) + "-";
            if (!rename(prefix))
                return 1;
            const double cpuStart = ThreadCpuSeconds();
            const auto start = Clock::now();
            holder.Refresh(*session);
            const double ours = Seconds(start);
            const double oursCpu = ThreadCpuSeconds() - cpuStart;
            session->PurgeMemory();
            const std::string reply = ReadFile(updateReply);
            updateBytes = reply.size();
            const size_t curlChanges = Count(reply, "<kind>modify</kind>");
            const size_t renamed = Renamed(holder.GetView(), std::wstring(prefix.begin(), prefix.end()));
            if (!curl.started || curl.status != 0 || curlChanges != kRenamed || renamed != kRenamed) {
                std::fprintf(stderr, "run %d could not be measured (curl exit %d with %zu changes, ours %zu)\n", run,
                             curl.status, curlChanges, renamed);
                return 1;
            }
            update.Add(curl, ours, oursCpu);
        }
        std::printf("update pass after %zu renames (reply %.1f kB):\n", kRenamed, static_cast<double>(updateBytes) / 1e3);
        update.Print("Refresh", "request, parsing, changes applied");
        BenchSupport::PrintFigure({"machines_view.update_pass_100_renames", "curl posting the same request", "ms", true,
                                   BenchSupport::Figure::Goal::None, 0},
                                  BenchSupport::Scaled(update.ourTimes, 1000), BenchSupport::Scaled(update.curlTimes, 1000));
        std::printf("load average after: %s\n", BenchSupport::LoadAverage().c_str());
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "the session failed: %s\n", Common::ErrorToUtf8(error).c_str());
        return 1;
    }
    return 0;
}
