// The graphical run of the program as built next to its quiet run, each a
// whole process on a fresh demonstration machine with the loopback download
// server handing out the build's release, in one program:
//
// 1. Start to the first page: the wizard (the stand-in's X11 back end on the
//    display) from the process start until its preparation is done (the log
//    line of the last preparing operation) and until the Install page is
//    painted (its Install button in the windows the program publishes),
//    next to `--quiet` reaching the same log line (its preparation done;
//    it is ended there), and to the wizard reaching it without publishing
//    its windows, as a user starts it.
// 2. The whole default installation: the wizard driven as the end-to-end
//    tests drive it (Install, then CLOSE on the completed page, pressed by
//    real X clicks as soon as each is shown) from the process start to its
//    exit, next to `--quiet` making the same installation. Each must end
//    with 0 and the product installed.
//
//   wizard_install_bench [--runs N] [--install-runs M] [--logs FOLDER]
//
// (9 and 5 by default; --logs keeps each run's log there, named by side
// and run, to see where a run's time went.) The sides take turns, so that
// a busy spell of the shared machine falls on all of them. Prints the median, the fastest and the
// slowest run of each and the load average. Without a display it runs
// itself under xvfb-run. Answers 1 when a run does not reach its point or
// does not install: a run that stops early measures nothing.
//
// The windows are published by the program every 50 ms and looked at here
// every 5 ms, so a page painted is seen up to about 55 ms late; the log is
// read every 5 ms.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "end_to_end_driver.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using BenchSupport::Clock;

constexpr char kPassword[] = "Bench-pass-7";
// The log line that ends the preparation, in both runs.
constexpr char kPrepared[] = "Operation 'CheckAntiTamperProtectionOperation' has been successfully completed.";
constexpr char kCompleted[] = "The application was successfully installed.";
constexpr auto kPoll = 5ms;
constexpr auto kPrepareLimit = 120s;
constexpr auto kInstallLimit = 300s;

double Milliseconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Whether a growing log holds a line yet, reading only what was added since
// the last look.
class LogWatch {
public:
    explicit LogWatch(std::string path) : path_(std::move(path)) {}

    bool Holds(const std::string& text)
    {
        std::ifstream in(path_, std::ios::binary);
        if (!in)
            return false;
        in.seekg(static_cast<std::streamoff>(read_));
        std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        read_ += added.size();
        // The end of what was read before may hold the line's start.
        tail_ += added;
        if (tail_.find(text) != std::string::npos)
            return true;
        if (tail_.size() > text.size())
            tail_.erase(0, tail_.size() - text.size());
        return false;
    }

private:
    std::string path_;
    std::size_t read_ = 0;
    std::string tail_;
};

// While it lives, what this process writes to its standard output and
// error goes nowhere, and so does that of the programs it starts: the
// figures are not to be lost among the program's own lines.
class Silenced {
public:
    Silenced()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        // Kept from the programs started meanwhile.
        out_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
        err_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(null);
    }
    ~Silenced()
    {
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        ::close(out_);
        ::close(err_);
    }
    Silenced(const Silenced&) = delete;
    Silenced& operator=(const Silenced&) = delete;

private:
    int out_ = -1;
    int err_ = -1;
};

// A program started with its output silenced.
std::unique_ptr<testsupport::StartedProgram> StartQuietly(const std::vector<std::string>& command)
{
    Silenced silenced;
    return std::make_unique<testsupport::StartedProgram>(command, std::vector<std::pair<std::string, std::string>>{});
}

struct Figures {
    std::vector<double> values;
    void Print(const char* what) const
    {
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        std::printf("  %-56s %9.1f ms   (%.1f - %.1f)\n", what, BenchSupport::Median(values), *low, *high);
    }
};

// One run's machine: fresh, the demonstration's, with its log folder and
// the folder the program publishes its windows in.
struct BenchMachine {
    explicit BenchMachine(const testpeers::HttpPeer& peer)
    {
        demo_test::MakeDemoMachine(peer, kPassword, CODE_SIGNING_ROOT);
        fs::create_directories(machine.Path("drive_c/logs"));
        fs::create_directories(Snapshots());
    }
    std::string Log() const { return machine.Path("drive_c/logs/bootstrapper.log"); }
    std::string Snapshots() const { return machine.Path("window-snapshots"); }
    // Keeps the log as `name` in `folder` (none: nothing kept).
    void KeepLog(const std::string& folder, const std::string& name) const
    {
        std::error_code ignored;
        if (!folder.empty())
            fs::copy_file(Log(), fs::path(folder) / name, fs::copy_options::overwrite_existing, ignored);
    }
    std::string LogEnd() const
    {
        const std::string log = testsupport::ReadFileText(Log());
        return log.size() > 4000 ? "..." + log.substr(log.size() - 4000) : log;
    }

    testsupport::ScopedMachine machine;
};

const std::vector<std::string> kArguments = {"--log-dir=C:\\logs", "--registration=skip"};

std::vector<std::string> Quiet()
{
    std::vector<std::string> arguments = {VEXA_INSTALLER, "--quiet"};
    arguments.insert(arguments.end(), kArguments.begin(), kArguments.end());
    return arguments;
}

class Bench {
public:
    explicit Bench(std::string logs) : logs_(std::move(logs))
    {
        if (!logs_.empty())
            fs::create_directories(logs_);
    }

    bool Prepare()
    {
        if (!input_.Ok()) {
            std::fprintf(stderr, "no X input: %s\n", input_.Error().c_str());
            return false;
        }
        if (!peer_.Started()) {
            std::fprintf(stderr, "the download server did not start: %s\n", peer_.Failure().c_str());
            return false;
        }
        demo_test::ServeRelease(peer_, RELEASE_SERVED_DIR);
        input_.MoveTo(0, 0);
        return true;
    }

    // The wizard from its start to its preparation done and to the Install
    // page painted.
    bool WizardFirstPage(Figures& prepared, Figures& painted)
    {
        BenchMachine run(peer_);
        end_to_end::ProgramDriver driver(input_, run.Snapshots());
        LogWatch log(run.Log());
        const auto start = Clock::now();
        auto program = StartWizard(driver);
        if (!program->Started())
            return Failed("the program did not start", VEXA_INSTALLER, run);
        std::optional<Clock::time_point> logged, shown;
        std::vector<testsupport::InspectedWindow> windows;
        std::string error;
        const auto install = testsupport::WindowQuery().Text("Install").Kind("button").Enabled();
        while ((!logged || !shown) && Clock::now() - start < kPrepareLimit) {
            if (!logged && log.Holds(kPrepared))
                logged = Clock::now();
            if (!shown && driver.Source()(windows, error) && testsupport::FindWindow(windows, install))
                shown = Clock::now();
            std::this_thread::sleep_for(kPoll);
        }
        if (!logged || !shown) {
            std::fprintf(stderr, "the wizard did not reach its first page (%s, %s):\n%s\n",
                         logged ? "prepared" : "not prepared", shown ? "shown" : "not shown", run.LogEnd().c_str());
            return false;
        }
        prepared.values.push_back(Milliseconds(start, *logged));
        painted.values.push_back(Milliseconds(start, *shown));
        run.KeepLog(logs_, "wizard-first-page-" + std::to_string(prepared.values.size()) + ".log");
        return true;
    }

    // The quiet run from its start to its preparation done; with
    // `wizard`, the wizard on the display without publishing its windows,
    // as a user starts it (the publication costs it some time).
    bool LoggedPreparation(Figures& prepared, bool wizard = false)
    {
        BenchMachine run(peer_);
        LogWatch log(run.Log());
        const auto start = Clock::now();
        auto program = wizard ? StartUnwatched() : StartQuietly(Quiet());
        if (!program->Started())
            return Failed("the program did not start", VEXA_INSTALLER, run);
        while (Clock::now() - start < kPrepareLimit) {
            if (log.Holds(kPrepared)) {
                prepared.values.push_back(Milliseconds(start, Clock::now()));
                run.KeepLog(logs_, std::string(wizard ? "unwatched" : "quiet") + "-first-page-" +
                                       std::to_string(prepared.values.size()) + ".log");
                return true;
            }
            if (program->WaitExit(0ms))
                break;
            std::this_thread::sleep_for(kPoll);
        }
        std::fprintf(stderr, "the %s run did not finish its preparation:\n%s\n", wizard ? "wizard's" : "quiet",
                     run.LogEnd().c_str());
        return false;
    }

    // The default installation through the wizard, each press as soon as its
    // button is shown.
    bool WizardInstallation(Figures& toInstallPage, Figures& installing, Figures& closing, Figures& whole)
    {
        BenchMachine run(peer_);
        end_to_end::ProgramDriver driver(input_, run.Snapshots());
        std::string error;
        const auto start = Clock::now();
        auto program = StartWizard(driver);
        if (!driver.Press("Install", "button", kPrepareLimit, error, kPoll))
            return Failed("no Install page", error, run);
        const auto pressed = Clock::now();
        if (!driver.Wait(testsupport::WindowQuery().Text(kCompleted), kInstallLimit, error, kPoll))
            return Failed("no completed page", error, run);
        const auto completed = Clock::now();
        if (!driver.Press("CLOSE", "button", kPrepareLimit, error, kPoll))
            return Failed("no CLOSE", error, run);
        const auto closed = Clock::now();
        const auto status = program->WaitExit(kPrepareLimit);
        const auto end = Clock::now();
        if (!status || *status != 0 || !demo_test::AgentInstalled(run.machine.Root()))
            return Failed("the wizard's installation did not end with 0 and the product", "", run);
        toInstallPage.values.push_back(Milliseconds(start, pressed));
        installing.values.push_back(Milliseconds(pressed, completed));
        closing.values.push_back(Milliseconds(closed, end));
        whole.values.push_back(Milliseconds(start, end));
        run.KeepLog(logs_, "wizard-installation-" + std::to_string(whole.values.size()) + ".log");
        return true;
    }

    bool QuietInstallation(Figures& whole)
    {
        BenchMachine run(peer_);
        const auto start = Clock::now();
        auto program = StartQuietly(Quiet());
        const auto status = program->WaitExit(kInstallLimit);
        const auto end = Clock::now();
        if (!status || *status != 0 || !demo_test::AgentInstalled(run.machine.Root()))
            return Failed("the quiet installation did not end with 0 and the product",
                          status ? "exit code " + std::to_string(*status) : "still running", run);
        whole.values.push_back(Milliseconds(start, end));
        run.KeepLog(logs_, "quiet-installation-" + std::to_string(whole.values.size()) + ".log");
        return true;
    }

private:
    static std::unique_ptr<testsupport::StartedProgram> StartWizard(const end_to_end::ProgramDriver& driver)
    {
        Silenced silenced;
        return driver.Start(VEXA_INSTALLER, kArguments);
    }

    static std::unique_ptr<testsupport::StartedProgram> StartUnwatched()
    {
        Silenced silenced;
        std::vector<std::string> command = {VEXA_INSTALLER};
        command.insert(command.end(), kArguments.begin(), kArguments.end());
        return std::make_unique<testsupport::StartedProgram>(
            command, std::vector<std::pair<std::string, std::string>>{{"WINSIM_DISPLAY_BACKEND", "x11"}});
    }

    static bool Failed(const char* what, const std::string& error, const BenchMachine& run)
    {
        std::fprintf(stderr, "%s: %s\n%s\n", what, error.c_str(), run.LogEnd().c_str());
        return false;
    }

    std::string logs_;
    testsupport::XInput input_;
    testpeers::HttpPeer peer_;
};

// Measures `runs` turns of `turn`, each measuring every side once into its
// figures (in the order of `labels`; false when a measurement failed), then
// prints each side's medians under `heading` and, as `gap`, how far the
// first side's median lies above the last one's, and `figure` of the first
// side against the last.
bool InTurns(const char* heading, int runs, const std::vector<const char*>& labels, const char* gap,
             const BenchSupport::Figure& figure, const std::function<bool(std::vector<Figures>&)>& turn)
{
    std::vector<Figures> figures(labels.size());
    for (int run = 0; run < runs; ++run)
        if (!turn(figures))
            return false;
    std::printf("%s, %d runs each:\n", heading, runs);
    for (size_t i = 0; i < labels.size(); ++i)
        figures[i].Print(labels[i]);
    std::printf("  %s: %.1f ms\n", gap,
                BenchSupport::Median(figures.front().values) - BenchSupport::Median(figures.back().values));
    BenchSupport::PrintFigure(figure, figures.front().values, figures.back().values);
    return true;
}

// Runs this program again under xvfb-run (a display of its own) when there
// is no display; returns only when that cannot be done.
void RunOnADisplay(int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    if ((display != nullptr && *display != '\0') || std::getenv("WIZARD_BENCH_XVFB") != nullptr)
        return;
    ::setenv("WIZARD_BENCH_XVFB", "1", 1);
    std::vector<char*> command = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                  const_cast<char*>("-screen 0 1920x1080x24")};
    for (int i = 0; i < argc; ++i)
        command.push_back(argv[i]);
    command.push_back(nullptr);
    ::execvp(command[0], command.data());
    std::perror("xvfb-run");
}

}  // namespace

int main(int argc, char** argv)
{
    RunOnADisplay(argc, argv);
    int runs = 9;
    int installRuns = 5;
    std::string logs;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--install-runs") == 0)
            installRuns = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--logs") == 0)
            logs = argv[i + 1];
    }
    // The program's own debug output would only slow it down here.
    ::setenv("WINSIM_DEBUG_STDERR", "0", 1);
    std::printf("the wizard (X11 back end) next to --quiet on the demonstration's machine, medians of runs in "
                "turns (fastest - slowest)\n");
    std::printf("program: %s\n", VEXA_INSTALLER);
    std::printf("load average before: %s\n", BenchSupport::LoadAverage().c_str());
    Bench bench(logs);
    if (!bench.Prepare())
        return 1;

    const bool firstPage = InTurns(
        "start to the first page", runs,
        {"wizard: the Install page painted", "wizard: preparation done (log)",
         "wizard, windows not published: preparation done (log)", "--quiet: preparation done (log)"},
        "the wizard's page painted above the quiet run's preparation",
        {"wizard_install.install_page_painted", "--quiet reaching the same step", "ms", true,
         BenchSupport::Figure::Goal::Diff, 150},
        [&bench](std::vector<Figures>& f) {
            return bench.WizardFirstPage(f[1], f[0]) && bench.LoggedPreparation(f[2], true) &&
                   bench.LoggedPreparation(f[3]);
        });
    if (!firstPage)
        return 1;
    const bool installation = InTurns(
        "the whole default installation", installRuns,
        {"wizard: start to exit", "  of which start to the Install press", "  of which Install to the completed page",
         "  of which CLOSE to exit", "--quiet: start to exit"},
        "the wizard above the quiet run",
        {"wizard_install.default_installation", "--quiet making the same installation", "ms", true,
         BenchSupport::Figure::Goal::Ratio, 1.2},
        [&bench](std::vector<Figures>& f) {
            return bench.WizardInstallation(f[1], f[2], f[3], f[0]) && bench.QuietInstallation(f[4]);
        });
    if (!installation)
        return 1;
    std::printf("load average after: %s\n", BenchSupport::LoadAverage().c_str());
    return 0;
}
