// An inventory read of many virtual machines through the PropertyCollector
// next to the curl tool fetching the same reply: the loopback vSphere peer
// as an ESX host with 2,000 machines (by default), one RetrieveProperties
// over the whole inventory for seven properties of every machine.
//
//   collector_bench [--machines N] [--runs N]   (5 runs by default)
//
// Our side is timed around PropertyCollector::RetrieveProperties on a
// logged-in session: connecting and shaking hands (the session keeps no
// connection alive between calls), sending the request, reading and parsing
// the reply into vim25 objects, and a handler that routes every machine by
// its type and every property through a property table into a record. The
// curl tool is timed as a whole process posting the same SOAP request (the
// bytes our binding writes for it) with the session's cookie, writing the
// reply to /dev/null: it connects and shakes hands too, and starts a
// process, but parses nothing. The sides take turns run by run, so that a busy spell of the
// shared machine falls on both. Prints the medians, the median of the ratios
// ours / curl of the pairs, the client-side CPU time of each (the server's
// work is in both wall-clock figures), the reply's size and the load
// average; answers
// 1 when a figure cannot be had.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "vsphere_bench_support.h"
#include "foundation/error.h"
#include "testpeers/vsphere_peer.h"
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

const std::vector<std::string> kMachinePaths = {"name",
                                                "runtime.powerState",
                                                "runtime.host",
                                                "config.uuid",
                                                "config.guestId",
                                                "config.hardware.numCPU",
                                                "config.hardware.memoryMB"};

// Every machine below the root folder, through folders and the datacenters'
// machine folders.
class MachineSelection {
public:
    MachineSelection()
        : folders_(VirtualWareRaw::MakeTraversalSpec("FolderRule", "Folder", "childEntity", false)),
          machineFolders_(VirtualWareRaw::MakeTraversalSpec("VMsOfDCRule", "Datacenter", "vmFolder", false))
    {
        folders_->AddSelectSpec(folders_->GetSelectionSpec());
        folders_->AddSelectSpec(machineFolders_->GetSelectionSpec());
        machineFolders_->AddSelectSpec(folders_->GetSelectionSpec());
    }

    VirtualWareRaw::SelectionSetProvider Provider()
    {
        return [this](std::vector<ns1__SelectionSpec*>& specs) {
            specs.push_back(folders_->GetTraversalSpec());
            specs.push_back(machineFolders_->GetTraversalSpec());
        };
    }

private:
    std::unique_ptr<VirtualWareRaw::TraversalSpec> folders_;
    std::unique_ptr<VirtualWareRaw::TraversalSpec> machineFolders_;
};

struct MachineRecord {
    std::string name, powerState, host, uuid, guestId;
    int cpus = 0;
    int memoryMB = 0;
};

template <typename Value, typename Field>
VirtualWareRaw::DynamicPropertyHandler Setter(Field& field)
{
    return VirtualWareRaw::BindPropertyValue([&field](xsd__anyType* value) {
        if (auto* typed = dynamic_cast<Value*>(value))
            field = typed->__item;
    });
}

// The records of one read, filled as a traversal's handler fills its own.
VirtualWareRaw::ContentsHandler RecordsHandler(std::vector<MachineRecord>& records)
{
    VirtualWareRaw::ObjectTypeDispatcher<ns1__ObjectContent> byType;
    byType.Add("VirtualMachine", [&records](ns1__ObjectContent* content) {
        MachineRecord record;
        VirtualWareRaw::ApplyProperties(
            {
                {"name", Setter<xsd__string>(record.name)},
                {"runtime.powerState", Setter<ns1__VirtualMachinePowerState>(record.powerState)},
                {"runtime.host", Setter<ns1__ManagedObjectReference>(record.host)},
                {"config.uuid", Setter<xsd__string>(record.uuid)},
                {"config.guestId", Setter<xsd__string>(record.guestId)},
                {"config.hardware.numCPU", Setter<xsd__int>(record.cpus)},
                {"config.hardware.memoryMB", Setter<xsd__int>(record.memoryMB)},
            },
            *content);
        records.push_back(std::move(record));
    });
    return VirtualWareRaw::MakeContentsHandler(byType);
}

}  // namespace

int main(int argc, char** argv)
{
    const int machines = VsphereBench::CountOption(argc, argv, "--machines", 2000);
    const int runs = VsphereBench::CountOption(argc, argv, "--runs", 5);
    testpeers::VspherePeerOptions options;
    options.machines = machines;
    const auto started = VsphereBench::StartPeer(options, std::to_string(machines) + " machines");
    if (!started)
        return 1;
    testpeers::VspherePeer& peer = *started;

    try {
        auto session = VsphereBench::OpenSession(peer);
        VirtualWareRaw::ManagedObjectReference root("Folder", session->GetServiceContent().rootFolder->__item);
        MachineSelection selection;
        VirtualWareRaw::CombinedPropertySpec<ns1__ObjectSpec> objects{
            VirtualWareRaw::MakeObjectSpecProvider(root, false, selection.Provider())};
        VirtualWareRaw::CombinedPropertySpec<ns1__PropertySpec> properties{
            VirtualWareRaw::MakePropertySpecProvider("VirtualMachine", false, kMachinePaths)};

        // The same request as bytes, for the curl tool.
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
        const std::string requestFile = peer.Folder() + "/retrieve-request.xml";
        const std::string replyFile = peer.Folder() + "/retrieve-reply.xml";
        std::ofstream(requestFile, std::ios::binary) << message;

        // Both sides once, untimed: the same objects come back.
        VirtualWareRaw::PropertyCollector collector(*session);
        std::vector<MachineRecord> records;
        collector.RetrieveProperties(objects, properties, RecordsHandler(records));
        session->PurgeMemory();
        const BenchSupport::ProcessRun check =
            BenchSupport::RunProcess(CurlArguments(peer, cookie, requestFile, replyFile), true);
        const std::string reply = VsphereBench::ReadFile(replyFile);
        const size_t curlObjects = Count(reply, "<returnval>");
        if (!check.started || check.status != 0 || records.size() != static_cast<size_t>(machines) ||
            curlObjects != records.size() || records.front().name.empty() || records.front().cpus <= 0) {
            std::fprintf(stderr, "the sides disagree: curl exit %d with %zu objects, ours %zu records\n", check.status,
                         curlObjects, records.size());
            return 1;
        }
        std::printf("RetrieveProperties of %zu machines x %zu properties: request %zu bytes, reply %.2f MB\n",
                    records.size(), kMachinePaths.size(), message.size(), static_cast<double>(reply.size()) / 1e6);
        std::printf("load average before: %s\n", BenchSupport::LoadAverage().c_str());

        VsphereBench::SideBySide figures;
        for (int run = 0; run < runs; ++run) {
            const BenchSupport::ProcessRun curl =
                BenchSupport::RunProcess(CurlArguments(peer, cookie, requestFile, "/dev/null"), true);
            records.clear();
            const double cpuStart = ThreadCpuSeconds();
            const auto start = Clock::now();
            collector.RetrieveProperties(objects, properties, RecordsHandler(records));
            const double ours = Seconds(start);
            const double oursCpu = ThreadCpuSeconds() - cpuStart;
            session->PurgeMemory();
            if (!curl.started || curl.status != 0 || records.size() != static_cast<size_t>(machines)) {
                std::fprintf(stderr, "run %d could not be measured (curl exit %d, %zu records)\n", run, curl.status,
                             records.size());
                return 1;
            }
            figures.Add(curl, ours, oursCpu);
        }
        // Where the client's own work shows (CPU): the server's share is in both.
        figures.Print("PropertyCollector", "request, parsing, handler");
        figures.PrintFigure("collector.retrieve_properties");
        std::printf("load average after: %s\n", BenchSupport::LoadAverage().c_str());
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "the session failed: %s\n", Common::ErrorToUtf8(error).c_str());
        return 1;
    }
    return 0;
}
