// The gzip-chunk log writer next to two ways of compressing the same lines:
// zlib's gzwrite on one stream of the same level (the writer's own engine
// without its members, record boundaries and checks), and the lines piped
// through the system's `gzip -5` into a file.
//
// Every iteration does the whole work on each side: it makes one log file of
// kBatchesPerFile batches of 1000 lines (about 110 KB a batch, as the
// log-scope pump hands them over) and ends it, so the last member or stream
// is finished and the file closed (every byte handed to the system) inside
// the timing. Nothing runs on after an iteration: the writer works on the
// calling thread, gzip is waited for. Between iterations, outside the
// timing, the file is removed. After the runs each side's last file is read
// back with zlib (it must give exactly the text written) and checked with
// `gzip -t`; a side whose file fails fails its run. Throughput is bytes of
// text per second of wall-clock time (the piped gzip works in a process of
// its own); the compressed size of a file is the counter file_bytes.
//
// A last benchmark measures the whole path: records written to a log-scope
// channel through the manager, with the pump compressing behind; removing
// the channel waits for the pump to write the rest, inside the timing.
//
// Each benchmark runs five times, the runs of all of them in random turns;
// after the runs, the ratio of the writer's median throughput to each
// other's is printed, in wall-clock and in processor time, and of the
// compressed sizes. The goal is the writer at 0.9 of gzwrite's throughput or
// better.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gzip_chunk_writer.h"
#include "bench_support.h"
#include "log_bench_support.h"
#include "logging/log_record.h"
#include "logging/log_scope_backend.h"
#include "logging/manager.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBatchLines = 1000;
constexpr int kBatchesPerFile = 80;

const std::string& Folder()
{
    static const LogBench::TempFolder folder("gzip-log-bench");
    return folder.path;
}

const LogBench::Batch& Lines()
{
    static const LogBench::Batch batch = LogBench::MakeBatch(kBatchLines);
    return batch;
}

int64_t TextPerFile()
{
    return static_cast<int64_t>(Lines().bytes.size()) * kBatchesPerFile;
}

void RemoveFile(const std::string& hostPath)
{
    std::error_code ignored;
    fs::remove(hostPath, ignored);
}

// The whole text of a gzip file as zlib reads it (every member), or false
// when zlib finds it damaged.
bool ReadGzip(const std::string& hostPath, std::string& text)
{
    gzFile file = gzopen(hostPath.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::vector<char> block(1 << 16);
    int n = 0;
    while ((n = gzread(file, block.data(), static_cast<unsigned>(block.size()))) > 0)
        text.append(block.data(), static_cast<size_t>(n));
    int error = Z_OK;
    gzerror(file, &error);
    gzclose(file);
    return n == 0 && error == Z_OK;
}

// Checks the last file of a run: zlib reads it whole, `textIsRight` accepts
// what it holds, and `gzip -t` finds every member sound. Fails the run
// otherwise; on success notes the file's compressed size.
void CheckFile(benchmark::State& state, const std::string& hostPath, bool (*textIsRight)(const std::string&))
{
    std::string text;
    text.reserve(static_cast<size_t>(TextPerFile()));
    if (!ReadGzip(hostPath, text)) {
        state.SkipWithError("zlib could not read the file back");
        return;
    }
    if (!textIsRight(text)) {
        state.SkipWithError("the file does not hold the text written");
        return;
    }
    if (std::system(("gzip -t '" + hostPath + "'").c_str()) != 0) {
        state.SkipWithError("gzip -t found the file damaged");
        return;
    }
    std::error_code error;
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(hostPath, error));
}

bool IsWholeText(const std::string& text)
{
    if (text.size() != static_cast<size_t>(TextPerFile()))
        return false;
    const std::string& batch = Lines().bytes;
    for (size_t at = 0; at < text.size(); at += batch.size()) {
        if (text.compare(at, batch.size(), batch) != 0)
            return false;
    }
    return true;
}

// Times `makeFile` once an iteration, each time on a fresh file at
// `hostPath` (removed outside the timing); it answers null, or what failed.
// The last file made is checked afterwards.
template <class MakeFile>
void TimeFiles(benchmark::State& state, const std::string& hostPath, MakeFile makeFile,
               bool (*textIsRight)(const std::string&))
{
    for (auto _ : state) {
        state.PauseTiming();
        RemoveFile(hostPath);
        state.ResumeTiming();
        if (const char* failure = makeFile()) {
            state.SkipWithError(failure);
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TextPerFile());
    CheckFile(state, hostPath, textIsRight);
}

void BM_GzWriter(benchmark::State& state)
{
    const std::string folder = LogBench::WindowsPath(Folder(), "");
    const std::string hostPath = Folder() + "/writer.0.log.gz";
    Logging::LogScopeConfig config;
    config.prefix = "writer";
    config.compress = 1;
    config.maxFiles = 2;
    config.maxSize = static_cast<int32_t>(0xFFFFFFFF);
    Logging::LogScopeBackend owner(folder);
    const LogBench::Batch& batch = Lines();
    const auto sizes = Logging::LogScopeBackend::LogWriter::RecordSizes(batch.sizes);
    TimeFiles(state, hostPath, [&]() -> const char* {
        // As the pump runs a back end: batches, a last Flush, and the writer
        // destroyed, which closes the file.
        Logging::GzWriter writer(folder, config, owner);
        writer.Open();
        if (!writer.IsFileOpen())
            return "the writer did not open its file";
        for (int i = 0; i < kBatchesPerFile; ++i)
            writer.Write(batch.bytes.data(), batch.bytes.data() + batch.bytes.size(), sizes);
        writer.Flush();
        return nullptr;
    }, IsWholeText);
}

void BM_Zlib_Gzwrite(benchmark::State& state)
{
    const std::string hostPath = Folder() + "/gzwrite.log.gz";
    const LogBench::Batch& batch = Lines();
    TimeFiles(state, hostPath, [&]() -> const char* {
        gzFile file = gzopen(hostPath.c_str(), "wb5");
        if (file == nullptr)
            return "gzopen failed";
        bool written = true;
        for (int i = 0; i < kBatchesPerFile; ++i)
            written &= gzwrite(file, batch.bytes.data(), static_cast<unsigned>(batch.bytes.size())) ==
                       static_cast<int>(batch.bytes.size());
        return gzclose(file) == Z_OK && written ? nullptr : "gzwrite or gzclose failed";
    }, IsWholeText);
}

void BM_Pipe_ThroughGzip(benchmark::State& state)
{
    const std::string hostPath = Folder() + "/piped.log.gz";
    const std::string command = "gzip -5 > '" + hostPath + "'";
    const LogBench::Batch& batch = Lines();
    TimeFiles(state, hostPath, [&]() -> const char* {
        FILE* pipe = ::popen(command.c_str(), "w");
        if (pipe == nullptr)
            return "gzip could not be started";
        for (int i = 0; i < kBatchesPerFile; ++i)
            std::fwrite(batch.bytes.data(), 1, batch.bytes.size(), pipe);
        // gzip compresses the last of the text and exits: waited for here.
        return ::pclose(pipe) == 0 ? nullptr : "gzip failed";
    }, IsWholeText);
}

// The channel writes each record as its own line with its own time stamp:
// the file holds every record's text, in order, one a line.
bool HoldsEveryRecord(const std::string& text)
{
    const LogBench::Batch& batch = Lines();
    size_t line = 0;
    size_t count = 0;
    for (int i = 0; i < kBatchesPerFile; ++i) {
        size_t at = 0;
        for (uint32_t size : batch.sizes) {
            const size_t end = text.find('\n', line);
            if (end == std::string::npos)
                return false;
            const std::string record = batch.bytes.substr(at, size - 2);
            if (text.substr(line, end + 1 - line).find(record) == std::string::npos)
                return false;
            line = end + 1;
            at += size;
            ++count;
        }
    }
    return line == text.size() && count == static_cast<size_t>(kBatchesPerFile) * batch.sizes.size();
}

void BM_LogScopeChannel_EndToEnd(benchmark::State& state)
{
    Logging::LoggingManager& manager = Logging::GetLoggingManager();
    Logging::LogScopeConfig config;
    config.folder = LogBench::WindowsPath(Folder(), "");
    config.prefix = "channel";
    config.flags = 0;
    config.compress = 1;
    config.maxFiles = 2;
    config.maxSize = static_cast<int32_t>(0xFFFFFFFF);
    const std::string hostPath = Folder() + "/channel.0.log.gz";
    const LogBench::Batch& batch = Lines();
    TimeFiles(state, hostPath, [&]() -> const char* {
        if (manager.TuneChannel("bench", config) != 0)
            return "the channel did not open";
        for (int i = 0; i < kBatchesPerFile; ++i) {
            size_t at = 0;
            for (uint32_t size : batch.sizes) {
                Logging::LogRecord record;
                // The line without its CR LF: the channel ends it itself.
                record.InitReadyText("bench", Logging::LOG_LEVEL_INFORMATION, batch.bytes.data() + at, size - 2);
                manager.WriteRecord("bench", record);
                at += size;
            }
        }
        manager.RemoveChannel("bench");  // waits for the pump to write the rest
        return nullptr;
    }, HoldsEveryRecord);
}

BENCHMARK(BM_GzWriter)->MinTime(1.0)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib_Gzwrite)->MinTime(1.0)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipe_ThroughGzip)->MinTime(1.0)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogScopeChannel_EndToEnd)->MinTime(1.0)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's throughput and file size: the median of its
// repetitions when it has several, else its one run.
class RatioReporter : public BenchSupport::FailureNotingReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            const auto bytes = run.counters.find("bytes_per_second");
            const auto file = run.counters.find("file_bytes");
            if (bytes == run.counters.end() || bytes->second.value <= 0 || file == run.counters.end())
                continue;
            Result& result = results_[run.run_name.function_name];
            if (median || !result.median)
                result = {bytes->second.value, run.GetAdjustedCPUTime(), file->second.value, median};
        }
        FailureNotingReporter::ReportRuns(runs);
    }
    void PrintRatios()
    {
        const auto ours = results_.find("BM_GzWriter");
        if (ours == results_.end())
            return;
        // Same text per iteration on every side: the throughput ratio in
        // processor time is the inverse ratio of the times. It leaves out
        // waiting (a busy machine) and the piped gzip's own process.
        std::printf("\nText per file: %lld bytes. Gzip-chunk writer / the other: throughput in wall-clock time "
                    "(goal against gzwrite: 0.9 or more), in this process's processor time, compressed size\n",
                    static_cast<long long>(TextPerFile()));
        for (const auto& [name, result] : results_) {
            if (name != ours->first)
                std::printf("  %-32s %.2f  %.2f  %.3f\n", name.c_str(),
                            ours->second.bytesPerSecond / result.bytesPerSecond, result.cpuTime / ours->second.cpuTime,
                            ours->second.fileBytes / result.fileBytes);
        }
    }

private:
    struct Result {
        double bytesPerSecond = 0;
        double cpuTime = 0;  // per iteration
        double fileBytes = 0;
        bool median = false;
    };
    std::map<std::string, Result> results_;
};

// The figures of `./run bench`: each side run in turns with the other.
// (the goal: 0.9 of gzwrite's throughput, so at most 1/0.9 of its time)
const bool kFigure0 = BenchSupport::PairFigure({"gzip_log.write", "zlib gzwrite", "ms", true, BenchSupport::Figure::Goal::Ratio, 1.11},
                                            "BM_GzWriter", "BM_Zlib_Gzwrite");

}  // namespace

int main(int argc, char** argv)
{
    // The repetitions of the benchmarks take turns, so that a busy spell of
    // the machine falls on all of them alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    argv = args.data();
    argc = count;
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
