// What the benchmarks share: the load of the machine they ran on, medians of
// repeated turns, timing a whole process, and a Google Benchmark reporter
// that turns a benchmark that could not be measured into a failed run.
//
// Every program here answers non-zero when one of its figures cannot be had,
// so that `./run bench` fails instead of printing a gap.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace BenchSupport {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The machine is shared: every figure is printed with the load it was
// taken under ("0.52 0.61 0.70" from /proc/loadavg).
inline std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The median of the values (the mean of the middle two for an even count);
// 0 for none.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct ProcessRun {
    bool started = false;
    int status = -1;       // the exit status, or -1 when it did not exit by itself
    double seconds = 0;    // wall-clock time from the start to the end of the wait
    double cpuSeconds = 0; // user and system time of the process
};

// Runs `arguments` (the first is the program's path, or a name searched in
// PATH when `searchPath`) with standard output and error discarded.
inline ProcessRun RunProcess(const std::vector<std::string>& arguments, bool searchPath = false)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessRun run;
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = searchPath ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                                   : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = Seconds(start);
    run.started = true;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

// Two sides timed in turns: each side's seconds, and per turn the first's
// over the second's.
struct TurnTimes {
    std::vector<double> first;
    std::vector<double> second;
    std::vector<double> ratios;
};

// Times `first` and `second` (each given the turn's number and answering its
// seconds, 0 or less when it could not be measured) in `runs` turns, so that
// a busy spell of the shared machine falls on both sides and each turn gives
// a ratio of its own. False as soon as a side could not be measured.
inline bool TimeInTurns(int runs, const std::function<double(int)>& first, const std::function<double(int)>& second,
                        TurnTimes& times)
{
    for (int run = 0; run < runs; ++run) {
        const double one = first(run);
        const double other = one > 0 ? second(run) : 0;
        if (one <= 0 || other <= 0)
            return false;
        times.first.push_back(one);
        times.second.push_back(other);
        times.ratios.push_back(one / other);
    }
    return true;
}

// One figure of the program for `./run bench`'s table: what it is, what it
// is measured against, and the goal it has to meet.
struct Figure {
    enum class Goal { None, Ratio, Diff };
    std::string name;      // "<program>.<what>", [a-z0-9_.]
    std::string anchorIs;  // what the anchor is, short: "curl -s -o /dev/null"
    std::string unit;      // "ms", "MB/s", ...
    bool lowerIsBetter = true;
    Goal goal = Goal::None;
    double bound = 0;      // the ratio's bound, or the difference's in `unit`
};

// A JSON string of `text` (quotes and backslashes escaped; the names and
// units here hold nothing else that needs it).
inline std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Prints the line `./run bench` gathers into its table:
//   FIGURE {"figure":...,"ours":...,"anchor":...,"ratio":...,"diff":...,...}
// `ours` and `anchor` are the medians of the sides, `ratio` and `diff` the
// medians of the rounds' own ratios and differences.
inline void PrintFigure(const Figure& figure, double ours, double anchor, double ratio, double diff, int rounds)
{
    std::string goal = "null";
    char number[64];
    if (figure.goal != Figure::Goal::None) {
        std::snprintf(number, sizeof number, "%.6g", figure.bound);
        goal = std::string("{\"") + (figure.goal == Figure::Goal::Ratio ? "ratio" : "diff") + "\":" + number + "}";
    }
    std::printf("FIGURE {\"figure\":%s,\"ours\":%.6g,\"anchor\":%.6g,\"anchor_is\":%s,\"unit\":%s,"
                "\"better\":\"%s\",\"ratio\":%.4g,\"diff\":%.6g,\"goal\":%s,\"rounds\":%d,\"load\":%s}\n",
                JsonString(figure.name).c_str(), ours, anchor, JsonString(figure.anchorIs).c_str(),
                JsonString(figure.unit).c_str(), figure.lowerIsBetter ? "lower" : "higher", ratio, diff,
                goal.c_str(), rounds, JsonString(LoadAverage()).c_str());
    std::fflush(stdout);
}

// The same from rounds taken in turns: each side's values in the figure's
// unit, one per round, in the same order.
inline void PrintFigure(const Figure& figure, const std::vector<double>& ours, const std::vector<double>& anchor)
{
    std::vector<double> ratios, diffs;
    for (size_t i = 0; i < ours.size() && i < anchor.size(); ++i) {
        ratios.push_back(anchor[i] != 0 ? ours[i] / anchor[i] : 0);
        diffs.push_back(ours[i] - anchor[i]);
    }
    PrintFigure(figure, Median(ours), Median(anchor), Median(ratios), Median(diffs), static_cast<int>(ratios.size()));
}

// Each value times `factor` (seconds into milliseconds, bytes per second
// into MB/s...).
inline std::vector<double> Scaled(std::vector<double> values, double factor)
{
    for (double& value : values)
        value *= factor;
    return values;
}

// The console reporter, noting every benchmark that ended in an error
// (SkipWithError) so that the program can answer non-zero afterwards.
class FailureNotingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override
    {
        for (const Run& run : reports)
            if (run.error_occurred)
                failed_.push_back(run.benchmark_name() + ": " + run.error_message);
        ConsoleReporter::ReportRuns(reports);
    }

    // Prints what could not be measured; true when something could not.
    bool ReportFailures() const
    {
        for (const std::string& failure : failed_)
            std::fprintf(stderr, "could not be measured: %s\n", failure.c_str());
        return !failed_.empty();
    }

private:
    std::vector<std::string> failed_;
};

// A figure whose two sides are registered benchmarks of the program: ours
// and the anchor, each named as registered ("BM_Name").
struct PairedFigure {
    Figure figure;
    std::string ours;
    std::string anchor;
};

inline std::vector<PairedFigure>& PairedFigures()
{
    static std::vector<PairedFigure> figures;
    return figures;
}

// Declares a figure of two registered benchmarks, at namespace scope:
//   const bool kFigure = BenchSupport::PairFigure({...}, "BM_Ours", "BM_Plain");
inline bool PairFigure(Figure figure, std::string ours, std::string anchor)
{
    PairedFigures().push_back({std::move(figure), std::move(ours), std::move(anchor)});
    return true;
}

// Seconds a unit holds: what a time in seconds is multiplied by to be shown
// in `unit`.
inline double UnitsPerSecond(const std::string& unit)
{
    if (unit == "ms")
        return 1e3;
    if (unit == "us")
        return 1e6;
    if (unit == "ns")
        return 1e9;
    return 1;
}

// Takes the time of an iteration of the benchmark run last, printing nothing.
class IterationTimeReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& reports) override
    {
        for (const Run& run : reports) {
            if (run.error_occurred) {
                error = run.benchmark_name() + ": " + run.error_message;
                continue;
            }
            if (run.run_type == Run::RT_Iteration && seconds <= 0)
                seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }

    double seconds = 0;
    std::string error;
};

// Seconds of an iteration of the benchmark registered as `name` (with any
// "/..." suffix of its options); 0 or less when it could not be measured.
inline double TimeRegisteredBenchmark(const std::string& name)
{
    IterationTimeReporter timer;
    if (benchmark::RunSpecifiedBenchmarks(&timer, "^" + name + "(/|$)") == 0) {
        std::fprintf(stderr, "no benchmark is registered as %s\n", name.c_str());
        return 0;
    }
    if (!timer.error.empty())
        std::fprintf(stderr, "could not be measured: %s\n", timer.error.c_str());
    return timer.error.empty() ? timer.seconds : 0;
}

// The rounds of each paired figure, its two sides run in turns (the first
// side alternating), then its FIGURE line; false when a figure could not be
// had.
inline bool MeasurePairedFigures(int rounds)
{
    bool measured = true;
    for (const PairedFigure& paired : PairedFigures()) {
        std::vector<double> ours, anchor;
        const double perSecond = UnitsPerSecond(paired.figure.unit);
        for (int round = 0; round < rounds; ++round) {
            double one = 0, other = 0;
            if (round % 2 == 0) {
                one = TimeRegisteredBenchmark(paired.ours);
                other = one > 0 ? TimeRegisteredBenchmark(paired.anchor) : 0;
            } else {
                other = TimeRegisteredBenchmark(paired.anchor);
                one = other > 0 ? TimeRegisteredBenchmark(paired.ours) : 0;
            }
            if (one <= 0 || other <= 0)
                break;
            ours.push_back(one * perSecond);
            anchor.push_back(other * perSecond);
        }
        if (static_cast<int>(ours.size()) < rounds) {
            std::fprintf(stderr, "no figure for %s\n", paired.figure.name.c_str());
            measured = false;
            continue;
        }
        PrintFigure(paired.figure, ours, anchor);
    }
    return measured;
}

// The rounds of the paired figures: `--figure_rounds=N` (taken out of the
// arguments), 5 by default, at least 3.
inline int TakeFigureRounds(int& argc, char** argv)
{
    int rounds = 5;
    const std::string option = "--figure_rounds=";
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::string(argv[i]).rfind(option, 0) == 0)
            rounds = std::max(3, std::atoi(argv[i] + option.size()));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return rounds;
}

// The body of a benchmark program's main with the reporter given: every
// benchmark once with its details, then the paired figures side by side.
// 0 when every benchmark and figure was measured, 1 otherwise.
inline int RunBenchmarks(int argc, char** argv, FailureNotingReporter& reporter)
{
    const int rounds = TakeFigureRounds(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("load average: %s\n", LoadAverage().c_str());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool figures = MeasurePairedFigures(rounds);
    benchmark::Shutdown();
    return reporter.ReportFailures() || !figures ? 1 : 0;
}

}  // namespace BenchSupport
