// The gzip-chunk log writer next to two ways of compressing the same lines:
// zlib's gzwrite on one stream of the same level (the writer's own engine
// without its members, record boundaries and checks), and the lines piped
// through the system's `gzip -5` into a file.
//
// Each iteration hands over one batch of 1000 log lines (about 110 KB), as
// the log-scope pump does. Throughput is bytes of text per second. A last
// benchmark measures the whole path: records written to a log-scope channel
// through the manager, with the pump compressing behind.
//
// After the runs, the ratio of each to the writer's throughput is printed;
// the goal is the writer at 0.9 of gzwrite's or better.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gzip_chunk_writer.h"
#include "logging/log_record.h"
#include "logging/log_scope_backend.h"
#include "logging/manager.h"

namespace {

namespace fs = std::filesystem;

struct TempFolder {
    TempFolder()
    {
        path = (fs::temp_directory_path() / "gzip-log-bench-XXXXXX").string();
        if (::mkdtemp(path.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

const std::string& Folder()
{
    static const TempFolder folder;
    return folder.path;
}

// The host folder as a Windows path on the host's drive, with its backslash.
std::string WindowsFolder()
{
    std::string path = "Z:" + Folder() + "/";
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

constexpr int kBatchLines = 1000;

// One batch of lines as the pump hands them over, and their sizes.
struct Batch {
    std::string bytes;
    std::vector<uint32_t> sizes;
};

const Batch& Lines()
{
    static const Batch batch = [] {
        Batch made;
        char line[256];
        for (int i = 0; i < kBatchLines; ++i) {
            const int n = std::snprintf(line, sizeof line,
                                        "2026-03-01T14:05:%02d:%03d+01:00 1234 Installing product "
                                        "{6C1F3A52-7D0B-4E8A-9F2D-3B5C8E1A4D70}: step %d of 1000000 finished with %d\r\n",
                                        i % 60, (i * 37) % 1000, i * 7919 % 1000000, i % 3 == 0 ? 0 : 1603);
            made.bytes.append(line, static_cast<size_t>(n));
            made.sizes.push_back(static_cast<uint32_t>(n));
        }
        return made;
    }();
    return batch;
}

void BM_GzWriter(benchmark::State& state)
{
    const std::string folder = WindowsFolder();
    Logging::LogScopeConfig config;
    config.prefix = "writer";
    config.compress = 1;
    config.maxFiles = 2;
    config.maxSize = static_cast<int32_t>(0xFFFFFFFF);
    Logging::LogScopeBackend owner(folder);
    auto writer = std::make_unique<Logging::GzWriter>(folder, config, owner);
    if (writer->Open() != 0) {
        state.SkipWithError("the writer did not open its file");
        return;
    }
    const Batch& batch = Lines();
    for (auto _ : state)
        writer->Write(batch.bytes.data(), batch.bytes.data() + batch.bytes.size(),
                      Logging::LogScopeBackend::LogWriter::RecordSizes(batch.sizes));
    writer->Flush();
    writer.reset();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.bytes.size()));
}

void BM_Zlib_Gzwrite(benchmark::State& state)
{
    gzFile file = gzopen((Folder() + "/gzwrite.log.gz").c_str(), "w5");
    if (file == nullptr) {
        state.SkipWithError("gzopen failed");
        return;
    }
    const Batch& batch = Lines();
    for (auto _ : state)
        gzwrite(file, batch.bytes.data(), static_cast<unsigned>(batch.bytes.size()));
    gzclose(file);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.bytes.size()));
}

void BM_Pipe_ThroughGzip(benchmark::State& state)
{
    const std::string command = "gzip -5 > '" + Folder() + "/piped.log.gz'";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr) {
        state.SkipWithError("gzip could not be started");
        return;
    }
    const Batch& batch = Lines();
    for (auto _ : state)
        std::fwrite(batch.bytes.data(), 1, batch.bytes.size(), pipe);
    // The last of the text is compressed after the loop: wait for it inside
    // the timing, as the writer's Flush is.
    ::pclose(pipe);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.bytes.size()));
}

void BM_LogScopeChannel_EndToEnd(benchmark::State& state)
{
    Logging::LoggingManager& manager = Logging::GetLoggingManager();
    Logging::LogScopeConfig config;
    config.folder = WindowsFolder();
    config.prefix = "channel";
    config.flags = 0;
    config.compress = 1;
    config.maxFiles = 2;
    config.maxSize = static_cast<int32_t>(0xFFFFFFFF);
    if (manager.TuneChannel("bench", config) != 0) {
        state.SkipWithError("the channel did not open");
        return;
    }
    const Batch& batch = Lines();
    for (auto _ : state) {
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.bytes.size()));
}

BENCHMARK(BM_GzWriter)->MinTime(2.0);
BENCHMARK(BM_Zlib_Gzwrite)->MinTime(2.0);
BENCHMARK(BM_Pipe_ThroughGzip)->MinTime(2.0);
BENCHMARK(BM_LogScopeChannel_EndToEnd)->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end() && bytes->second.value > 0)
                bytesPerSecond_[run.benchmark_name()] = bytes->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios()
    {
        // Names carry the run's options after a '/'.
        const auto ours = std::find_if(bytesPerSecond_.begin(), bytesPerSecond_.end(),
                                       [](const auto& entry) { return entry.first.rfind("BM_GzWriter", 0) == 0; });
        if (ours == bytesPerSecond_.end())
            return;
        std::printf("\nGzip-chunk writer throughput / the other's (goal against gzwrite: 0.9 or more)\n");
        for (const auto& [name, value] : bytesPerSecond_) {
            if (name != ours->first)
                std::printf("  %-44s %.2f\n", name.c_str(), ours->second / value);
        }
    }

private:
    std::map<std::string, double> bytesPerSecond_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
