// A file sent into a guest through the address the guest operations hand
// out (InitiateFileTransferToGuest), against the loopback vSphere peer (an
// ESX host): our transport's PUT next to `curl -T FILE URL` on an address of
// its own, both over HTTPS to the same peer.
//
//   guest_transfer_bench [--size BYTES] [--runs N]   (256 MiB, 5 runs by default)
//
// Each side asks for its address through the library first (not timed: a
// transfer address serves once); our transport is timed around Put of the
// content held in memory, the curl tool as a whole process reading the same
// content from a file. The two sides take turns run by run. Prints the
// median MB/s of each side, the median of the ratios curl / ours of the
// pairs, and the load average. Answers 1 when a figure cannot be had.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_guest.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Seconds;

constexpr char kGuestPath[] = "/tmp/bench.bin";

// Splits "https://host:port/path?id=value" into our transport's endpoint
// and request.
bool Split(const std::string& url, Http::Endpoint& endpoint, Http::Request& request)
{
    const size_t scheme = url.find("://");
    const size_t path = scheme == std::string::npos ? scheme : url.find('/', scheme + 3);
    const size_t query = path == std::string::npos ? path : url.find('?', path);
    const size_t equals = query == std::string::npos ? query : url.find('=', query);
    if (equals == std::string::npos)
        return false;
    endpoint.host = url.substr(0, path);
    request.path = url.substr(path, query - path);
    request.query[url.substr(query + 1, equals - query - 1)] = url.substr(equals + 1);
    return true;
}

// Seconds of one PUT through our transport; negative on failure.
double TimeTransport(VirtualWareRaw::VixGuestOS::FileSystem& files, Http::TransportFactory& factory,
                     const std::vector<uint8_t>& content)
{
    try {
        Http::Endpoint endpoint;
        Http::Request request;
        if (!Split(files.UploadFile(kGuestPath, static_cast<int64_t>(content.size()), true), endpoint, request))
            return -1;
        request.body = content;
        auto transport = factory.CreateTransport(endpoint, Http::AuthorizationValue{});
        const auto start = Clock::now();
        const Http::TransportResult result = transport->Put(request);
        const double elapsed = Seconds(start);
        if (result.status != 200) {
            std::fprintf(stderr, "transport: status %d\n", result.status);
            return -1;
        }
        return elapsed;
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "transport: %s\n", Common::ErrorToUtf8(error).c_str());
        return -1;
    }
}

// Seconds of one run of `curl -T`; negative when it is missing or fails.
double TimeCurlTool(VirtualWareRaw::VixGuestOS::FileSystem& files, const std::string& file, size_t size,
                    const std::string& caFile)
{
    try {
        const std::string url = files.UploadFile(kGuestPath, static_cast<int64_t>(size), true);
        const BenchSupport::ProcessRun run = BenchSupport::RunProcess(
            {"curl", "-s", "--fail", "--cacert", caFile, "-T", file, "-o", "/dev/null", url}, true);
        if (!run.started || run.status != 0) {
            std::fprintf(stderr, "curl tool: failed (exit %d)\n", run.status);
            return -1;
        }
        return run.seconds;
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "curl tool: %s\n", Common::ErrorToUtf8(error).c_str());
        return -1;
    }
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
    std::vector<uint8_t> content;
    const std::string file = peer.Folder() + "/bench-content.bin";
    if (!VsphereBench::WritePatternFile(file, size, content))
        return 1;

    std::unique_ptr<VirtualWareRaw::VixGuestOS::FileSystem> files;
    try {
        std::shared_ptr<VirtualWareRaw::VixSupp> session =
            VirtualWareRaw::CreateVixSupp(peer.Host(), "bench", "b3nch", 60);
        auto* machines = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(session->GetDynamicProperty(
            VirtualWareRaw::ManagedObjectReference("HostSystem", "ha-host"), "vm"));
        if (machines == nullptr || machines->ManagedObjectReference.empty()) {
            std::fprintf(stderr, "the host has no machine\n");
            return 1;
        }
        auto login = std::make_unique<ns1__NamePasswordAuthentication>();
        login->username = "guest";
        login->password = "guest-password";
        files = VirtualWareRaw::CreateVixGuestOS(session, machines->ManagedObjectReference.front()->__item,
                                                 std::move(login))
                    ->GetFileSystem();
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "guest: %s\n", Common::ErrorToUtf8(error).c_str());
        return 1;
    }

    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    options->SetCaBundlePath(peer.CaFile());
    options->SetVerifyPeer(1);
    options->SetVerifyHost(2);
    options->SetTimeout(600);
    Http::Curl::TransportFactory factory(options);

    std::printf("guest upload of %zu bytes to the loopback vSphere peer, medians of %d runs of each side in turns\n",
                size, runs);
    std::printf("load average before: %s\n", BenchSupport::LoadAverage().c_str());
    BenchSupport::TurnTimes times;
    if (!BenchSupport::TimeInTurns(
            runs, [&](int) { return TimeCurlTool(*files, file, size, peer.CaFile()); },
            [&](int) { return TimeTransport(*files, factory, content); }, times)) {
        std::printf("guest upload could not be measured\n");
        return 1;
    }
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("curl -T %8.1f MB/s   transport %8.1f MB/s   median ratio %.3f\n", mb / BenchSupport::Median(times.first),
                mb / BenchSupport::Median(times.second), BenchSupport::Median(times.ratios));
    std::printf("load average after: %s\n", BenchSupport::LoadAverage().c_str());
    return 0;
}
