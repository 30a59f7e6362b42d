// A file sent into a guest through the address the guest operations hand
// out (InitiateFileTransferToGuest), against the loopback vSphere peer (an
// ESX host): the library's upload, streamed from the file, next to
// `curl -T FILE URL` on an address of its own, both over HTTPS to the same
// peer and the same file.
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
#include <filesystem>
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
#include "vsphere/content_upload.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_guest.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Seconds;

constexpr char kGuestPath[] = "/tmp/bench.bin";

// Seconds of one upload through the library, streamed from the file at
// `path` (a path of the machine); negative on failure.
double TimeLibrary(VirtualWareRaw::VixGuestOS::FileSystem& files, Http::TransportFactory& factory,
                   const std::string& path, size_t size)
{
    try {
        const std::string url = files.UploadFile(kGuestPath, static_cast<int64_t>(size), true);
        const auto start = Clock::now();
        VirtualWareRaw::UploadFile(factory, url, path);
        return Seconds(start);
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "upload: %s\n", Common::ErrorToUtf8(error).c_str());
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
    // One file for both sides: the curl tool names it by its host path, the
    // library by the machine's.
    std::vector<uint8_t> content;
    std::filesystem::create_directories(machine.Path("drive_c/bench"));
    const std::string file = machine.Path("drive_c/bench/content.bin");
    if (!VsphereBench::WritePatternFile(file, size, content))
        return 1;
    content = std::vector<uint8_t>();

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
            [&](int) { return TimeLibrary(*files, factory, machine.DrivePath("bench/content.bin"), size); }, times)) {
        std::printf("guest upload could not be measured\n");
        return 1;
    }
    const double mb = static_cast<double>(size) / 1e6;
    std::vector<double> curlRates, ourRates;
    for (size_t i = 0; i < times.first.size(); ++i) {
        curlRates.push_back(mb / times.first[i]);
        ourRates.push_back(mb / times.second[i]);
    }
    std::printf("curl -T %8.1f MB/s   streamed upload %8.1f MB/s   median ratio ours/curl %.3f\n",
                BenchSupport::Median(curlRates), BenchSupport::Median(ourRates), BenchSupport::Median(times.ratios));
    BenchSupport::PrintFigure({"guest_transfer.put_" + std::to_string(size >> 20) + "mib", "curl -T", "MB/s", false,
                               BenchSupport::Figure::Goal::Ratio, 0.9},
                              ourRates, curlRates);
    std::printf("load average after: %s\n", BenchSupport::LoadAverage().c_str());
    return 0;
}
