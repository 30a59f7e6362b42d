// The start-up of vexa-installer as a whole process (start-up steps, options,
// log folder, banner, console initialisation) next to starting /bin/true,
// each in a fresh machine root.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

int RunProcess(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A fresh machine root per iteration, made outside the timing.
class FreshRoot {
public:
    FreshRoot()
    {
        char pattern[] = "/tmp/startup-bench.XXXXXX";
        root_ = mkdtemp(pattern);
        setenv("WINSIM_ROOT", root_.c_str(), 1);
    }
    ~FreshRoot() { std::filesystem::remove_all(root_); }

private:
    std::string root_;
};

void BM_InstallerQuietHelp(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        {
            FreshRoot root;
            state.ResumeTiming();
            RunProcess({VEXA_INSTALLER, "--quiet", "--help", "--log-dir=C:\\logs"});
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InstallerQuietHelp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrueProcess(benchmark::State& state)
{
    for (auto _ : state)
        RunProcess({"/bin/true"});
}
BENCHMARK(BM_TrueProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
