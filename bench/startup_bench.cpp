// The start of a quiet run as a whole process, next to starting /bin/true, in
// one run: the program shows its help,
//
//   vexa-installer --quiet --help --log-dir=C:\logs --installation-files=C:\files
//
// which starts it (start-up steps, options, log folder, banner, console
// initialisation), resolves the installation files that the help's list of
// components is read from (here a folder of the simulated machine holding
// the release the program's archive vouches for: no network) and logs the
// help. Each run gets a fresh machine root, made outside the timing.
//
//   startup_bench [--runs N] [--program PATH] [--also PATH] [--files FOLDER]
//
// (21 runs by default; --also adds another build of the program, such as the
// one before a change, to the same turns.) The runs take turns, so that a
// busy spell of the shared machine falls on all of them. Prints the median wall-clock and CPU (user and system) time
// of each, the difference of the wall-clock medians (goal: within 50 ms of
// the bare start) and the load average. Answers 1 when the help run does not
// succeed: a run that stops early measures nothing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;

namespace {

// A fresh machine root with the installation files on its drive C:, removed
// with the object.
class FreshMachine {
public:
    explicit FreshMachine(const fs::path& files)
    {
        char pattern[] = "/tmp/startup-bench.XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        root_ = pattern;
        std::error_code error;
        fs::create_directories(root_ / "drive_c", error);
        fs::copy(files, root_ / "drive_c" / "files", fs::copy_options::recursive, error);
        ok_ = !error;
        ::setenv("WINSIM_ROOT", root_.c_str(), 1);
    }
    ~FreshMachine()
    {
        std::error_code ignored;
        if (!root_.empty())
            fs::remove_all(root_, ignored);
    }
    bool Ok() const { return ok_; }
    std::string Log() const
    {
        std::ifstream in(root_ / "drive_c" / "logs" / "bootstrapper.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The end of the log, where a failed run says why.
    std::string LogEnd() const
    {
        const std::string log = Log();
        return log.size() > 4000 ? "..." + log.substr(log.size() - 4000) : log;
    }

private:
    fs::path root_;
    bool ok_ = false;
};

struct Side {
    std::vector<double> wall;
    std::vector<double> cpu;
    void Add(const BenchSupport::ProcessRun& run)
    {
        wall.push_back(run.seconds * 1e3);
        cpu.push_back(run.cpuSeconds * 1e3);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = 21;
    std::vector<std::string> programs = {VEXA_INSTALLER};
    std::string files = STARTUP_FILES;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--program") == 0)
            programs.front() = argv[i + 1];
        else if (std::strcmp(argv[i], "--also") == 0)
            programs.push_back(argv[i + 1]);
        else if (std::strcmp(argv[i], "--files") == 0)
            files = argv[i + 1];
    }
    std::printf("start of a quiet run showing its help next to /bin/true, medians of %d runs in turns\n", runs);
    for (const std::string& program : programs)
        std::printf("program: %s\n", program.c_str());
    std::printf("installation files: %s\n", files.c_str());
    std::printf("load average before: %s\n", BenchSupport::LoadAverage().c_str());
    Side bare;
    std::vector<Side> ours(programs.size());
    for (int run = 0; run < runs; ++run) {
        const BenchSupport::ProcessRun truth = BenchSupport::RunProcess({"/bin/true"});
        if (!truth.started || truth.status != 0) {
            std::fprintf(stderr, "/bin/true failed\n");
            return 1;
        }
        bare.Add(truth);
        for (size_t which = 0; which < programs.size(); ++which) {
            FreshMachine machine(files);
            if (!machine.Ok()) {
                std::fprintf(stderr, "cannot make a machine with the installation files of %s\n", files.c_str());
                return 1;
            }
            const BenchSupport::ProcessRun installer = BenchSupport::RunProcess(
                {programs[which], "--quiet", "--help", "--log-dir=C:\\logs", "--installation-files=C:\\files"});
            if (!installer.started || installer.status != 0) {
                std::fprintf(stderr, "the help run of %s failed (exit status %d): it measures nothing\n%s\n",
                             programs[which].c_str(), installer.status, machine.LogEnd().c_str());
                return 1;
            }
            // The run must have shown the help, not have stopped before it.
            if (run == 0 && machine.Log().find("Shows this page.") == std::string::npos) {
                std::fprintf(stderr, "the help run of %s logged no help:\n%s\n", programs[which].c_str(),
                             machine.LogEnd().c_str());
                return 1;
            }
            ours[which].Add(installer);
        }
    }
    const double bareWall = BenchSupport::Median(bare.wall);
    std::printf("%-40s wall %8.1f ms   cpu %8.1f ms\n", "/bin/true", bareWall, BenchSupport::Median(bare.cpu));
    for (size_t which = 0; which < programs.size(); ++which) {
        const double wall = BenchSupport::Median(ours[which].wall);
        std::printf("%-40s wall %8.1f ms   cpu %8.1f ms   above the bare start %6.1f ms (goal: within 50 ms)\n",
                    fs::path(programs[which]).filename().c_str(), wall, BenchSupport::Median(ours[which].cpu),
                    wall - bareWall);
        BenchSupport::PrintFigure({"startup.quiet_help" + (which == 0 ? std::string() : "_" + std::to_string(which)),
                                   "/bin/true", "ms", true, BenchSupport::Figure::Goal::Diff, 50},
                                  ours[which].wall, bare.wall);
    }
    std::printf("load average after: %s\n", BenchSupport::LoadAverage().c_str());
    return 0;
}
