// Download throughput of our transport next to the curl tool, on the same
// URL of the loopback peer, in one run: a 64 MiB body (up to the largest the
// transport keeps in memory, Http::Curl::kMaxResponseBodyBytes) over plain
// HTTP, and the same over HTTPS. The curl tool is timed as a whole process
// (`curl -s -o /dev/null URL`); our transport is timed around Get, which
// includes handing the whole body over in memory.
//
//   net_bench [--size BYTES] [--runs N]   (at most the cap; 7 runs by default)
//
// The two sides take turns run by run, so that a busy spell of the shared
// machine falls on both. Prints the median MB/s of each side, the median of
// the ratios ours / curl of the pairs (goal: >= 0.8) and the load average,
// and first the rate of the one step the transport adds to the curl tool's
// work, copying the body into memory: into memory already in place, and into
// a plain vector that grows from the transport's first room. Answers 1 when a
// figure cannot be had.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "foundation/error.h"
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"
#include "testpeers/http_peer.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Seconds;

// Seconds of one download through our transport; negative on failure.
double TimeTransport(Http::Transport& transport, unsigned long long size)
{
    Http::Request request;
    request.path = "/bytes";
    request.query = {{"n", std::to_string(size)}};
    try {
        const auto start = Clock::now();
        const Http::TransportResult result = transport.Get(request);
        const double elapsed = Seconds(start);
        if (result.status != 200 || result.body.size() != size) {
            std::fprintf(stderr, "transport: status %d, %zu bytes\n", result.status, result.body.size());
            return -1;
        }
        return elapsed;
    } catch (const Common::Error& error) {
        std::fprintf(stderr, "transport: %s\n", Common::ErrorToUtf8(error).c_str());
        return -1;
    }
}

// Seconds of one run of the curl tool; negative when it is missing or fails.
double TimeCurlTool(const std::string& url, const std::string& caFile)
{
    const BenchSupport::ProcessRun run =
        BenchSupport::RunProcess({"curl", "-s", "--fail", "--cacert", caFile, "-o", "/dev/null", url}, true);
    if (!run.started || run.status != 0) {
        std::fprintf(stderr, "curl tool: failed (exit %d)\n", run.status);
        return -1;
    }
    return run.seconds;
}

// Seconds to copy `size` bytes in receive-sized slices into memory that is
// already in place: the one step our transport adds to what the curl tool
// does, since the body is handed over in memory.
double TimeCopy(unsigned long long size)
{
    std::vector<uint8_t> slice(128 * 1024, 0x5a);
    std::vector<uint8_t> body(static_cast<size_t>(size));
    const auto start = Clock::now();
    for (size_t at = 0; at < body.size(); at += slice.size())
        std::memcpy(body.data() + at, slice.data(), std::min(slice.size(), body.size() - at));
    const double elapsed = Seconds(start);
    volatile uint8_t sink = body[body.size() / 2];
    (void)sink;
    return elapsed;
}

// Seconds to append `size` bytes in receive-sized slices to a plain vector
// that starts with the transport's first room: the same step on memory that
// is new to the process, one page fault per 4 KiB. Where the machine pays
// much per first touch of a page, this is what the transport avoids by
// bringing a large body's pages in ahead (in large pages where it can).
double TimeGrowingCopy(unsigned long long size)
{
    std::vector<uint8_t> slice(128 * 1024, 0x5a);
    const auto start = Clock::now();
    std::vector<uint8_t> body;
    body.reserve(size_t{1} << 20);
    while (body.size() < size)
        body.insert(body.end(), slice.begin(), slice.begin() + std::min<size_t>(slice.size(), size - body.size()));
    const double elapsed = Seconds(start);
    volatile uint8_t sink = body[body.size() / 2];
    (void)sink;
    return elapsed;
}

bool Compare(const char* name, const std::string& base, const testpeers::HttpPeer& peer, unsigned long long size,
             int runs)
{
    const std::string url = base + "/bytes?n=" + std::to_string(size);
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    options->SetCaBundlePath(peer.CaFile());
    options->SetVerifyPeer(1);
    options->SetVerifyHost(2);
    options->SetTimeout(600);
    Http::Curl::TransportFactory factory(options);
    auto transport = factory.CreateTransport(Http::Endpoint{base, 0}, Http::AuthorizationValue{});
    BenchSupport::TurnTimes times;
    if (!BenchSupport::TimeInTurns(
            runs, [&](int) { return TimeCurlTool(url, peer.CaFile()); },
            [&](int) { return TimeTransport(*transport, size); }, times)) {
        std::printf("%-6s  could not be measured\n", name);
        return false;
    }
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("%-6s  curl tool %8.1f MB/s   transport %8.1f MB/s   median ratio %.3f\n", name,
                mb / BenchSupport::Median(times.first), mb / BenchSupport::Median(times.second),
                BenchSupport::Median(times.ratios));
    std::vector<double> oursRates, curlRates;
    for (size_t run = 0; run < times.first.size(); ++run) {
        curlRates.push_back(mb / times.first[run]);
        oursRates.push_back(mb / times.second[run]);
    }
    const std::string figure = "net.get_" + std::to_string(size >> 20) + "mib_" + name;
    BenchSupport::PrintFigure({figure, "curl -s -o /dev/null", "MB/s", false, BenchSupport::Figure::Goal::Ratio, 0.8},
                              oursRates, curlRates);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // 64 MiB: a large installation file taken into memory, where a user
    // waits for it.
    unsigned long long size = 64ull << 20;
    int runs = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            size = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    if (size == 0 || size > Http::Curl::kMaxResponseBodyBytes) {
        std::fprintf(stderr, "the size must be 1 to %zu bytes: the transport keeps no larger body\n",
                     Http::Curl::kMaxResponseBodyBytes);
        return 2;
    }
    testpeers::HttpPeer peer;
    if (!peer.Started()) {
        std::fprintf(stderr, "the loopback peer did not start: %s\n", peer.Failure().c_str());
        return 1;
    }
    std::printf("download of %llu bytes from the loopback peer, medians of %d runs of each side in turns\n", size,
                runs);
    std::printf("load average before: %s\n", BenchSupport::LoadAverage().c_str());
    std::vector<double> copies, growing;
    for (int run = 0; run < runs; ++run) {
        copies.push_back(TimeCopy(size));
        growing.push_back(TimeGrowingCopy(size));
    }
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("copy into memory in place %8.1f MB/s   into a growing body %8.1f MB/s\n",
                mb / BenchSupport::Median(copies), mb / BenchSupport::Median(growing));
    const bool http = Compare("http", peer.HttpUrl(), peer, size, runs);
    const bool https = Compare("https", peer.HttpsUrl(), peer, size, runs);
    std::printf("load average after: %s\n", BenchSupport::LoadAverage().c_str());
    return http && https ? 0 : 1;
}
