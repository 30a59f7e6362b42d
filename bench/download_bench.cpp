// Whole-file download of an installation file into a local file, next to the
// curl tool writing the same URL of the loopback download server into a file
// (`curl -s -o FILE URL`), in one run: a large file (1 GiB by default) over
// plain HTTP and the same over HTTPS. Both write to the same folder; the
// curl tool is timed as a whole process, the download around
// WebFile::Download (the header-only request that opens the file is outside,
// as it happens once per file whatever its size).
//
//   download_bench [--size BYTES] [--runs N] [--dir BASE]   (5 runs by default)
//
// The bench makes its own simulated machine below BASE (default /var/tmp, a
// disk rather than memory): both files go to its "C:\bench" folder, and the
// peer's CA certificate is copied to "C:\bench\ca.pem", where the program
// reads it as it reads its own bundle: through the machine's file layer,
// which shows nothing of the host outside the machine.
// The two sides take turns run by run. Prints the median MB/s of each side,
// the median of the ratios ours / curl of the pairs (goal: at least 0.95)
// and the load average, and checks that both files have the announced
// size. Answers 1 when a figure cannot be had.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "foundation/thread.h"
#include "packages/web_installation_files.h"
#include "testpeers/http_peer.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Seconds;

// Seconds of one download with WebFile into `folder`/ours.bin, trusting
// the CA file of the machine `caPath`; negative on failure.
double TimeWebFile(const std::string& url, const std::string& caPath, const std::string& folder,
                   unsigned long long size)
{
    const std::wstring winFolder = L"C:\\bench";
    EnterpriseInstaller::WebFile file(url, caPath, nullptr);
    if (file.has_error()) {
        std::fprintf(stderr, "web file: %s\n", Common::ErrorToUtf8(file.GetError()).c_str());
        return -1;
    }
    file_ptr<winnt_dir> current(open_current_dir());
    file_ptr<rio_dir> dir(current->OpenDir(winFolder.c_str()));
    file_ptr<rio_file> output(dir != nullptr ? dir->CreateIO(L"ours.bin", false, nullptr) : nullptr);
    if (output == nullptr || output->has_error()) {
        std::fprintf(stderr, "web file: cannot create the output in %s\n", folder.c_str());
        return -1;
    }
    EnterpriseInstaller::NullProgressCallback progress;
    Common::Event cancel(true, false);
    uint64_t counter = 0;
    const auto start = Clock::now();
    file.Download(progress, L"ours.bin", *output, size, counter, cancel);
    // Closed as the curl tool closes its output: no flush to the disk,
    // which the other side does not pay either.
    output.reset();
    const double elapsed = Seconds(start);
    if (file.has_error() || std::filesystem::file_size(folder + "/ours.bin") != size) {
        std::fprintf(stderr, "web file: %s\n", Common::ErrorToUtf8(file.GetError()).c_str());
        return -1;
    }
    return elapsed;
}

// Seconds of one run of the curl tool into `folder`/curl.bin; negative
// when it is missing or fails.
double TimeCurlTool(const std::string& url, const std::string& caFile, const std::string& folder,
                    unsigned long long size)
{
    const std::string target = folder + "/curl.bin";
    const BenchSupport::ProcessRun run =
        BenchSupport::RunProcess({"curl", "-s", "--fail", "--cacert", caFile, "-o", target, url}, true);
    if (!run.started || run.status != 0) {
        std::fprintf(stderr, "curl tool: failed (exit %d)\n", run.status);
        return -1;
    }
    std::error_code error;
    const auto written = std::filesystem::file_size(target, error);
    if (error || written != size) {
        std::fprintf(stderr, "curl tool: wrote %llu bytes\n", static_cast<unsigned long long>(written));
        return -1;
    }
    return run.seconds;
}

bool Compare(const char* name, const std::string& base, const testpeers::HttpPeer& peer, const std::string& folder,
             const std::string& machineCa, unsigned long long size, int runs)
{
    const std::string url = base + "/serve/bench/pattern-" + std::to_string(size);
    BenchSupport::TurnTimes times;
    if (!BenchSupport::TimeInTurns(
            runs, [&](int) { return TimeCurlTool(url, peer.CaFile(), folder, size); },
            [&](int) { return TimeWebFile(url, machineCa, folder, size); }, times)) {
        std::printf("%-6s  could not be measured\n", name);
        return false;
    }
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("%-6s  curl -o %8.1f MB/s   WebFile::Download %8.1f MB/s   median ratio %.3f\n", name,
                mb / BenchSupport::Median(times.first), mb / BenchSupport::Median(times.second),
                BenchSupport::Median(times.ratios));
    std::vector<double> oursRates, curlRates;
    for (size_t run = 0; run < times.first.size(); ++run) {
        curlRates.push_back(mb / times.first[run]);
        oursRates.push_back(mb / times.second[run]);
    }
    BenchSupport::PrintFigure({std::string("download.file_") + name, "curl -s -o FILE", "MB/s", false,
                               BenchSupport::Figure::Goal::Ratio, 0.95},
                              oursRates, curlRates);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned long long size = 1ull << 30;
    int runs = 5;
    std::string base = "/var/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            size = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--dir") == 0)
            base = argv[i + 1];
    }
    // A machine of its own, set before the stand-in is first used.
    std::string pattern = base + "/download_bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a folder below %s\n", base.c_str());
        return 1;
    }
    const std::string root = pattern;
    ::setenv("WINSIM_ROOT", root.c_str(), 1);
    const std::string folder = root + "/drive_c/bench";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    int result = 0;
    {
        testpeers::HttpPeer peer;
        if (!peer.Started()) {
            std::fprintf(stderr, "the loopback peer did not start: %s\n", peer.Failure().c_str());
            result = 1;
        } else if (!std::filesystem::copy_file(peer.CaFile(), folder + "/ca.pem", ignored)) {
            std::fprintf(stderr, "cannot copy the peer's CA into the machine: %s\n", ignored.message().c_str());
            result = 1;
        } else {
            std::printf("download of %llu bytes into %s, medians of %d runs of each side in turns\n", size,
                        folder.c_str(), runs);
            std::printf("load average before: %s\n", BenchSupport::LoadAverage().c_str());
            const std::string machineCa = "C:\\bench\\ca.pem";
            const bool http = Compare("http", peer.HttpUrl(), peer, folder, machineCa, size, runs);
            const bool https = Compare("https", peer.HttpsUrl(), peer, folder, machineCa, size, runs);
            std::printf("load average after: %s\n", BenchSupport::LoadAverage().c_str());
            result = http && https ? 0 : 1;
        }
    }
    std::filesystem::remove_all(root, ignored);
    return result;
}
