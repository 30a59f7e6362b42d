// The installer's file channel next to spdlog's basic file sink, in one run,
// writing the same lines: "2026-03-01T14:05:09:007+01:00 text" and CR LF.
//
// Throughput: Google Benchmark's time per record. Latency: every call timed
// on its own, reported as the p50, p99 and p99.9 counters (nanoseconds).
// spdlog runs twice: as it comes (its stream buffer hands lines to the
// system in blocks, so a crash loses the last of them) and flushed after
// every record (each record is with the system when the call returns, which
// is what the installer's channel guarantees).
//
// After the runs, the ratios of the installer's time per record to spdlog's
// are printed.
#include <benchmark/benchmark.h>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "log_bench_support.h"
#include "logging/channel_config.h"
#include "logging/file_backend.h"
#include "logging/log.h"
#include "logging/manager.h"

namespace {

const std::string& Folder()
{
    static const LogBench::TempFolder folder("logging-bench");
    return folder.path;
}

// The file's Windows path on the machine's drive C:.
std::string WindowsPath(const std::string& name)
{
    return LogBench::WindowsPath(Folder(), name);
}

// The installer's channel: "file", level 1, flags 0x100094, appending, one
// previous file at 10 MiB; the default channel.
void SetUpInstallerChannel()
{
    static bool done = false;
    if (done)
        return;
    Logging::FileConfig config(WindowsPath("bootstrapper.log"), true, 0xA00000, false);
    config.level = Logging::LOG_LEVEL_DEBUG_TRACE;
    config.flags = 0x100094;
    if (Logging::GetLoggingManager().TuneChannel("file", config) != 0 ||
        Logging::GetLoggingManager().SetDefaultChannel("file") != 0) {
        std::fprintf(stderr, "cannot set up the installer's channel\n");
        std::exit(1);
    }
    done = true;
}

std::shared_ptr<spdlog::logger> MakeSpdlog(const char* name, bool flushEveryRecord)
{
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(Folder() + "/" + name, true);
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%dT%H:%M:%S:%e%z %v", spdlog::pattern_time_type::local, "\r\n"));
    logger->set_level(spdlog::level::trace);
    if (flushEveryRecord)
        logger->flush_on(spdlog::level::trace);
    return logger;
}

// The same record for both (the text of LogBench::Line).
using LogBench::kProduct;

void InstallerRecord(int64_t i)
{
    LOG_INFO("file", LOG_BENCH_MESSAGE_FORMAT, kProduct, LogBench::Step(i), LogBench::Result(i));
}

void SpdlogRecord(spdlog::logger& logger, int64_t i)
{
    logger.info("Installing product {}: step {} of 1000000 finished with {}", kProduct, LogBench::Step(i),
                LogBench::Result(i));
}

template <class Write>
void Throughput(benchmark::State& state, Write write)
{
    int64_t i = 0;
    for (auto _ : state)
        write(i++);
    state.SetItemsProcessed(state.iterations());
}

template <class Write>
void Latency(benchmark::State& state, Write write)
{
    constexpr size_t kCalls = 200000;
    std::vector<int64_t> samples(kCalls);
    int64_t i = 0;
    for (auto _ : state) {
        for (size_t n = 0; n < kCalls; ++n) {
            const auto start = std::chrono::steady_clock::now();
            write(i++);
            samples[n] = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                             .count();
        }
    }
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ns"] = static_cast<double>(samples[kCalls / 2]);
    state.counters["p99_ns"] = static_cast<double>(samples[kCalls * 99 / 100]);
    state.counters["p999_ns"] = static_cast<double>(samples[kCalls * 999 / 1000]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCalls));
}

void BM_Installer_FileChannel(benchmark::State& state)
{
    SetUpInstallerChannel();
    Throughput(state, InstallerRecord);
}

// Where the time goes: the same record written straight to a file back end
// (no channel table), and the finished line alone through the file.
void FormattedRecord(Logging::LogRecord& record, int64_t i, ...)
{
    va_list args;
    va_start(args, i);
    record.InitFormatted("file", Logging::LOG_LEVEL_INFORMATION, nullptr, LOG_BENCH_MESSAGE_FORMAT, args);
    va_end(args);
}

void BM_Parts_FileBackendWithoutChannelTable(benchmark::State& state)
{
    static Logging::FileBackend backend;
    static bool configured = false;
    if (!configured) {
        Logging::FileConfig config(WindowsPath("backend.log"), true, 0xA00000, false);
        config.level = Logging::LOG_LEVEL_DEBUG_TRACE;
        config.flags = 0x100094;
        backend.Configure("file", config);
        configured = true;
    }
    Throughput(state, [](int64_t i) {
        Logging::LogRecord record;
        FormattedRecord(record, i, kProduct, LogBench::Step(i), LogBench::Result(i));
        backend.Write(record);
    });
}

void BM_Parts_FinishedLineThroughTheFile(benchmark::State& state)
{
    static Logging::BackendFile file;
    static bool opened = false;
    if (!opened) {
        file.SetPath(WindowsPath("lines.log"));
        opened = file.Open(false, 0);
    }
    const std::string line = LogBench::Line(123456);
    Throughput(state, [&](int64_t) { file.Write(line.data(), line.size()); });
}

void BM_Spdlog_BasicFileSink(benchmark::State& state)
{
    static auto logger = MakeSpdlog("spdlog.log", false);
    Throughput(state, [](int64_t i) { SpdlogRecord(*logger, i); });
}

void BM_Spdlog_BasicFileSink_FlushEach(benchmark::State& state)
{
    static auto logger = MakeSpdlog("spdlog-flush.log", true);
    Throughput(state, [](int64_t i) { SpdlogRecord(*logger, i); });
}

void BM_Latency_Installer_FileChannel(benchmark::State& state)
{
    SetUpInstallerChannel();
    Latency(state, InstallerRecord);
}

void BM_Latency_Spdlog_BasicFileSink(benchmark::State& state)
{
    static auto logger = MakeSpdlog("spdlog-latency.log", false);
    Latency(state, [](int64_t i) { SpdlogRecord(*logger, i); });
}

void BM_Latency_Spdlog_BasicFileSink_FlushEach(benchmark::State& state)
{
    static auto logger = MakeSpdlog("spdlog-latency-flush.log", true);
    Latency(state, [](int64_t i) { SpdlogRecord(*logger, i); });
}

BENCHMARK(BM_Installer_FileChannel);
BENCHMARK(BM_Spdlog_BasicFileSink);
BENCHMARK(BM_Spdlog_BasicFileSink_FlushEach);
BENCHMARK(BM_Installer_FileChannel)->Threads(4);
BENCHMARK(BM_Spdlog_BasicFileSink)->Threads(4);
BENCHMARK(BM_Spdlog_BasicFileSink_FlushEach)->Threads(4);
BENCHMARK(BM_Parts_FileBackendWithoutChannelTable);
BENCHMARK(BM_Parts_FinishedLineThroughTheFile);
BENCHMARK(BM_Latency_Installer_FileChannel)->Iterations(1);
BENCHMARK(BM_Latency_Spdlog_BasicFileSink)->Iterations(1);
BENCHMARK(BM_Latency_Spdlog_BasicFileSink_FlushEach)->Iterations(1);

// Collects each run's time per record beside the usual console report.
class RatioReporter : public BenchSupport::FailureNotingReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end() && items->second.value > 0)
                nsPerRecord_[run.benchmark_name()] = 1e9 / items->second.value;
        }
        FailureNotingReporter::ReportRuns(runs);
    }
    void PrintRatios()
    {
        std::printf("\nInstaller channel time per record / spdlog's (below 1: the installer's is faster)\n");
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_Installer_FileChannel", "BM_Spdlog_BasicFileSink"},
            {"BM_Installer_FileChannel", "BM_Spdlog_BasicFileSink_FlushEach"},
            {"BM_Installer_FileChannel/threads:4", "BM_Spdlog_BasicFileSink/threads:4"},
            {"BM_Installer_FileChannel/threads:4", "BM_Spdlog_BasicFileSink_FlushEach/threads:4"},
            {"BM_Latency_Installer_FileChannel/iterations:1", "BM_Latency_Spdlog_BasicFileSink/iterations:1"},
            {"BM_Latency_Installer_FileChannel/iterations:1",
             "BM_Latency_Spdlog_BasicFileSink_FlushEach/iterations:1"},
        };
        for (const auto& [ours, theirs] : pairs) {
            const auto a = nsPerRecord_.find(ours);
            const auto b = nsPerRecord_.find(theirs);
            if (a != nsPerRecord_.end() && b != nsPerRecord_.end())
                std::printf("  %-48s %-58s %.2f\n", ours, theirs, a->second / b->second);
        }
    }

private:
    std::map<std::string, double> nsPerRecord_;
};

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"logging.file_line", "spdlog basic file sink", "ns", true, BenchSupport::Figure::Goal::None, 0},
                                            "BM_Installer_FileChannel", "BM_Spdlog_BasicFileSink");

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = BenchSupport::TakeFigureRounds(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    LogBench::NoteBuildType();
    std::printf("load average: %s\n", BenchSupport::LoadAverage().c_str());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    const bool figures = BenchSupport::MeasurePairedFigures(rounds);
    benchmark::Shutdown();
    return reporter.ReportFailures() || !figures ? 1 : 0;
}
