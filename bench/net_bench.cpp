// Download throughput of our transport next to the curl tool, on the same
// URL of the loopback peer, in one run: a large body (1 GiB by default) over
// plain HTTP, and the same over HTTPS. The curl tool is timed as a whole
// process (`curl -s -o /dev/null URL`); our transport is timed around Get,
// which includes handing the whole body over in memory.
//
//   net_bench [--size BYTES] [--runs N]
//
// Prints MB/s of each run's best and the ratio ours / curl (goal: >= 0.95),
// and first the rate of the one step the transport adds to the curl tool's
// work: copying the body into memory that is already in place.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"
#include "testpeers/http_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best time of `runs` downloads through our transport; negative on failure.
double TimeTransport(const std::string& base, const std::string& caFile, unsigned long long size, int runs)
{
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    options->SetCaBundlePath(caFile);
    options->SetVerifyPeer(1);
    options->SetVerifyHost(2);
    options->SetTimeout(600);
    Http::Curl::TransportFactory factory(options);
    auto transport = factory.CreateTransport(Http::Endpoint{base, 0}, Http::AuthorizationValue{});
    Http::Request request;
    request.path = "/bytes";
    request.query = {{"n", std::to_string(size)}};
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        try {
            const auto start = Clock::now();
            const Http::TransportResult result = transport->Get(request);
            const double elapsed = Seconds(start);
            if (result.status != 200 || result.body.size() != size) {
                std::fprintf(stderr, "transport: status %d, %zu bytes\n", result.status, result.body.size());
                return -1;
            }
            best = best < 0 ? elapsed : std::min(best, elapsed);
        } catch (const Common::Error& error) {
            std::fprintf(stderr, "transport: %s\n", Common::ErrorToUtf8(error).c_str());
            return -1;
        }
    }
    return best;
}

// Best time of `runs` runs of the curl tool; negative when it is missing or fails.
double TimeCurlTool(const std::string& url, const std::string& caFile, int runs)
{
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("curl", "curl", "-s", "--fail", "--cacert", caFile.c_str(), "-o", "/dev/null", url.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "curl tool: failed (exit %d)\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            return -1;
        }
        const double elapsed = Seconds(start);
        best = best < 0 ? elapsed : std::min(best, elapsed);
    }
    return best;
}

// Seconds to copy `size` bytes in receive-sized pieces into memory that is
// already in place: the one step our transport adds to what the curl tool
// does, since the body is handed over in memory.
double TimeCopy(unsigned long long size)
{
    std::vector<uint8_t> piece(128 * 1024, 0x5a);
    std::vector<uint8_t> body(static_cast<size_t>(size));
    const auto start = Clock::now();
    for (size_t at = 0; at < body.size(); at += piece.size())
        std::memcpy(body.data() + at, piece.data(), std::min(piece.size(), body.size() - at));
    const double elapsed = Seconds(start);
    volatile uint8_t sink = body[body.size() / 2];
    (void)sink;
    return elapsed;
}

void Compare(const char* name, const std::string& base, const testpeers::HttpPeer& peer, unsigned long long size,
             int runs)
{
    const std::string url = base + "/bytes?n=" + std::to_string(size);
    const double curl = TimeCurlTool(url, peer.CaFile(), runs);
    const double ours = TimeTransport(base, peer.CaFile(), size, runs);
    const double mb = static_cast<double>(size) / 1e6;
    if (curl <= 0 || ours <= 0) {
        std::printf("%-6s  could not be measured\n", name);
        return;
    }
    std::printf("%-6s  curl tool %8.1f MB/s   transport %8.1f MB/s   ratio %.3f\n", name, mb / curl, mb / ours,
                curl / ours);
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned long long size = 1ull << 30;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            size = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    testpeers::HttpPeer peer;
    if (!peer.Started()) {
        std::fprintf(stderr, "the loopback peer did not start: %s\n", peer.Failure().c_str());
        return 1;
    }
    std::printf("download of %llu bytes from the loopback peer, best of %d\n", size, runs);
    double copy = -1;
    for (int run = 0; run < runs; ++run) {
        const double elapsed = TimeCopy(size);
        copy = copy < 0 ? elapsed : std::min(copy, elapsed);
    }
    std::printf("copy into memory in place %8.1f MB/s\n", static_cast<double>(size) / 1e6 / copy);
    Compare("http", peer.HttpUrl(), peer, size, runs);
    Compare("https", peer.HttpsUrl(), peer, size, runs);
    return 0;
}
