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
// disk rather than memory): both files go to its "C:\bench" folder.
// The two sides take turns run by run. Prints MB/s of each side's best run,
// the ratio of the best runs ours / curl and the median of the ratios of
// the pairs (goal: at least 0.95), and checks that both files have the
// announced size.
#include <sys/wait.h>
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

#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "foundation/thread.h"
#include "packages/web_installation_files.h"
#include "testpeers/http_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best time of `runs` downloads with WebFile into `folder`/ours.bin;
// negative on failure.
double TimeWebFile(const std::string& url, const std::string& caFile, const std::string& folder,
                   unsigned long long size, int runs)
{
    const std::wstring winFolder = L"C:\\bench";
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        EnterpriseInstaller::WebFile file(url, caFile, nullptr);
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
        best = best < 0 ? elapsed : std::min(best, elapsed);
    }
    return best;
}

// Best time of `runs` runs of the curl tool into `folder`/curl.bin.
double TimeCurlTool(const std::string& url, const std::string& caFile, const std::string& folder,
                    unsigned long long size, int runs)
{
    const std::string target = folder + "/curl.bin";
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("curl", "curl", "-s", "--fail", "--cacert", caFile.c_str(), "-o", target.c_str(), url.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "curl tool: failed (exit %d)\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            return -1;
        }
        const double elapsed = Seconds(start);
        if (std::filesystem::file_size(target) != size) {
            std::fprintf(stderr, "curl tool: wrote %llu bytes\n",
                         static_cast<unsigned long long>(std::filesystem::file_size(target)));
            return -1;
        }
        best = best < 0 ? elapsed : std::min(best, elapsed);
    }
    return best;
}

void Compare(const char* name, const std::string& base, const testpeers::HttpPeer& peer, const std::string& folder,
             unsigned long long size, int runs)
{
    const std::string url = base + "/serve/bench/pattern-" + std::to_string(size);
    // The machine is shared: the two sides take turns, so that a busy spell
    // falls on both, and each pair gives a ratio of its own.
    double curlBest = -1;
    double oursBest = -1;
    std::vector<double> ratios;
    for (int run = 0; run < runs; ++run) {
        const double curl = TimeCurlTool(url, peer.CaFile(), folder, size, 1);
        const double ours = TimeWebFile(url, peer.CaFile(), folder, size, 1);
        if (curl <= 0 || ours <= 0) {
            std::printf("%-6s  could not be measured\n", name);
            return;
        }
        curlBest = curlBest < 0 ? curl : std::min(curlBest, curl);
        oursBest = oursBest < 0 ? ours : std::min(oursBest, ours);
        ratios.push_back(curl / ours);
    }
    std::sort(ratios.begin(), ratios.end());
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("%-6s  curl -o %8.1f MB/s   WebFile::Download %8.1f MB/s   ratio of best %.3f   median ratio %.3f\n",
                name, mb / curlBest, mb / oursBest, curlBest / oursBest, ratios[ratios.size() / 2]);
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
        } else {
            std::printf("download of %llu bytes into %s, %d runs of each side in turns\n", size, folder.c_str(),
                        runs);
            Compare("http", peer.HttpUrl(), peer, folder, size, runs);
            Compare("https", peer.HttpsUrl(), peer, folder, size, runs);
        }
    }
    std::filesystem::remove_all(root, ignored);
    return result;
}
