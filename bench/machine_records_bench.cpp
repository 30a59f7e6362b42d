// The records and device lists of 500 machines through the machine objects
// the client hands out, next to the curl tool fetching the same properties:
// the loopback vSphere peer as an ESX host with 500 machines.
//
//   machine_records_bench [--machines N] [--runs N]   (500 and 5 by default)
//
// Our side, timed: for each machine of the client's list, a machine object
// reads its record (one RetrieveProperties of the record's properties),
// enumerates its hard disks (a fresh device list, each disk with its
// controller and the areas of the current snapshot) and its network
// adapters (the cached lists). The curl tool, timed as one process, posts
// for each machine the record's RetrieveProperties and one of its device
// list, on one connection, the replies written to /dev/null. The sides take
// turns run by run. Prints the medians, the median of the ratios ours /
// curl, the client-side CPU time of each, the requests each side sent and
// the load average; answers 1 when a figure cannot be had.
#include <cstdio>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "vsphere_bench_support.h"
#include "foundation/error.h"
#include "testpeers/vsphere_peer.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vix_virtual_machine.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Seconds;

// The RetrieveProperties our binding sends for `paths` of one machine.
std::string ReadRequest(VirtualWareRaw::VixSupp& session, const std::string& machineId,
                        const std::vector<std::string>& paths)
{
    const VirtualWareRaw::ManagedObjectReference machine("VirtualMachine", machineId);
    const VirtualWareRaw::CombinedPropertySpec<ns1__ObjectSpec> objects{
        VirtualWareRaw::MakeObjectSpecProvider(machine, false, [](std::vector<ns1__SelectionSpec*>&) {})};
    const VirtualWareRaw::CombinedPropertySpec<ns1__PropertySpec> properties{
        VirtualWareRaw::MakePropertySpecProvider("VirtualMachine", false, paths)};
    ns1__PropertyFilterSpec filter;
    objects(filter.objectSet);
    properties(filter.propSet);
    ns1__RetrievePropertiesRequestType request;
    request._USCOREthis = session.GetServiceContent().propertyCollector;
    request.specSet.push_back(&filter);
    return VsphereBench::RequestBytes(request);
}

struct Pass {
    size_t records = 0;
    size_t disks = 0;
    size_t adapters = 0;
};

// Our side: every machine's record and device lists, through the machine
// objects of the client's cache.
Pass ReadMachines(VirtualWareRaw::VixClient& client, const std::list<std::string>& ids)
{
    Pass pass;
    for (const std::string& id : ids) {
        auto machine = client.GetVirtualMachineById(id);
        pass.records += machine->GetName().empty() ? 0 : 1;
        auto disks = machine->EnumerateHardDisks();
        std::unique_ptr<VirtualWareRaw::VixDisk> disk;
        while (disks->Next(disk))
            ++pass.disks;
        std::list<std::string> adapters;
        machine->EnumerateNetworkAdapters(adapters);
        pass.adapters += adapters.size();
    }
    return pass;
}

}  // namespace

int main(int argc, char** argv)
{
    const int machines = VsphereBench::CountOption(argc, argv, "--machines", 500);
    const int runs = VsphereBench::CountOption(argc, argv, "--runs", 5);
    testpeers::VspherePeerOptions options;
    options.machines = machines;
    const auto peer = VsphereBench::StartPeer(options, std::to_string(machines) + " machines");
    if (!peer)
        return 1;

    try {
        // The curl tool's own login; ours is the connection's.
        const auto session = VsphereBench::OpenSession(*peer);
        VirtualWareRaw::SessionOptions sessionOptions;
        sessionOptions.confirmedThumbprint = peer->Thumbprint();
        const auto connection = VirtualWareRaw::CreateVixConnection(peer->Host(), L"bench", L"bench", 600, sessionOptions);
        const auto client = connection->GetEsxHost();
        const VirtualWareRaw::ApiVersion version = client->GetApiVersion();
        std::list<std::string> ids;
        client->EnumVirtualMachines(ids);
        if (ids.size() != static_cast<size_t>(machines)) {
            std::fprintf(stderr, "the client lists %zu machines, not %d\n", ids.size(), machines);
            return 1;
        }

        // The curl tool's requests: each machine's record and device list.
        const std::string cookie = VsphereBench::SessionCookie(*session);
        const std::vector<std::string> recordPaths =
            VirtualWareRaw::MachineRecordPaths("VirtualMachine", version, false);
        std::vector<std::pair<std::string, std::string>> posts;
        std::vector<std::pair<std::string, std::string>> timedPosts;
        size_t requestBytes = 0;
        int index = 0;
        for (const std::string& id : ids) {
            const std::string record = ReadRequest(*session, id, recordPaths);
            const std::string devices = ReadRequest(*session, id, {"config.hardware.device"});
            if (record.empty() || devices.empty() || cookie.empty()) {
                std::fprintf(stderr, "the requests or the session cookie could not be had\n");
                return 1;
            }
            requestBytes += record.size() + devices.size();
            const std::string base = peer->Folder() + "/machine-" + std::to_string(index++);
            std::ofstream(base + "-record.xml", std::ios::binary) << record;
            std::ofstream(base + "-devices.xml", std::ios::binary) << devices;
            posts.emplace_back(base + "-record.xml", base + "-record-reply.xml");
            posts.emplace_back(base + "-devices.xml", base + "-devices-reply.xml");
            timedPosts.emplace_back(base + "-record.xml", "/dev/null");
            timedPosts.emplace_back(base + "-devices.xml", "/dev/null");
        }

        // Both sides once, untimed: every machine's record and devices come back.
        const int reads = peer->Calls("RetrieveProperties");
        const Pass check = ReadMachines(*client, ids);
        const int ourRequests = peer->Calls("RetrieveProperties") - reads;
        const BenchSupport::ProcessRun curlCheck = BenchSupport::RunProcess(VsphereBench::CurlPosts(*peer, cookie, posts), true);
        size_t replyBytes = 0;
        size_t curlDevices = 0;
        for (const auto& [request, reply] : posts) {
            const std::string text = VsphereBench::ReadFile(reply);
            replyBytes += text.size();
            curlDevices += VsphereBench::Count(text, "<name>config.hardware.device</name>");
        }
        if (!curlCheck.started || curlCheck.status != 0 || check.records != ids.size() || check.disks < ids.size() ||
            curlDevices != ids.size()) {
            std::fprintf(stderr, "the sides disagree: curl exit %d with %zu device lists, ours %zu records, %zu disks\n",
                         curlCheck.status, curlDevices, check.records, check.disks);
            return 1;
        }
        std::printf("%zu machines: ours %d requests (%zu disks, %zu adapters), curl %zu requests of %.2f MB, "
                    "replies %.2f MB\n",
                    ids.size(), ourRequests, check.disks, check.adapters, posts.size(),
                    static_cast<double>(requestBytes) / 1e6, static_cast<double>(replyBytes) / 1e6);
        std::printf("load average before: %s\n", BenchSupport::LoadAverage().c_str());

        VsphereBench::SideBySide figures;
        for (int run = 0; run < runs; ++run) {
            const BenchSupport::ProcessRun curl =
                BenchSupport::RunProcess(VsphereBench::CurlPosts(*peer, cookie, timedPosts), true);
            const double cpuStart = VsphereBench::ThreadCpuSeconds();
            const auto start = Clock::now();
            const Pass pass = ReadMachines(*client, ids);
            const double ours = Seconds(start);
            const double oursCpu = VsphereBench::ThreadCpuSeconds() - cpuStart;
            if (!curl.started || curl.status != 0 || pass.records != ids.size()) {
                std::fprintf(stderr, "run %d could not be measured (curl exit %d, %zu records)\n", run, curl.status,
                             pass.records);
                return 1;
            }
            figures.Add(curl, ours, oursCpu);
        }
        figures.Print("machine objects", "requests, parsing, records and device objects");
        BenchSupport::PrintFigure({"machine_records.records_" + std::to_string(machines), "curl posting the same requests",
                                   "ms", true, BenchSupport::Figure::Goal::Ratio, 1.2},
                                  BenchSupport::Scaled(figures.ourTimes, 1000), BenchSupport::Scaled(figures.curlTimes, 1000));
        std::printf("load average after: %s\n", BenchSupport::LoadAverage().c_str());
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "the session failed: %s\n", Common::ErrorToUtf8(error).c_str());
        return 1;
    }
    return 0;
}
