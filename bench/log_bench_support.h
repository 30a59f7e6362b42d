// What the logging benchmarks share: a folder of their own on the simulated
// machine's drive C:, the log line they all write, and a note of how the
// code under measurement was built.
#pragma once

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "winsim/machine.h"

namespace LogBench {

// A folder removed at exit: made on first use, so after the channels and
// files made later, which are destroyed first.
struct TempFolder {
    explicit TempFolder(const char* name)
    {
        std::filesystem::create_directories(winsim::MachinePath("drive_c"));
        path = winsim::MachinePath("drive_c/" + std::string(name) + "-XXXXXX");
        if (::mkdtemp(path.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// The host path of the folder and the Windows path of a name in it
// ("C:\\<folder>\\<name>"; an empty name gives the folder with its
// backslash).
inline std::string WindowsPath(const std::string& hostFolder, const std::string& name)
{
    const std::string drive = winsim::MachinePath("drive_c");
    std::string path = "C:" + hostFolder.substr(drive.size()) + "/" + name;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The record every benchmark writes: a decision line with a product code, a
// step number and a result.
constexpr const char* kProduct = "{6C1F3A52-7D0B-4E8A-9F2D-3B5C8E1A4D70}";
#define LOG_BENCH_MESSAGE_FORMAT "Installing product %s: step %lld of 1000000 finished with %d"

// Record `i` as a finished line: time stamp, text, CR LF. Time, step and
// result vary with `i` as in a real log, so the text is no easier to
// compress than one.
inline long long Step(int64_t i)
{
    return static_cast<long long>(i * 7919 % 1000000);
}

inline int Result(int64_t i)
{
    return i % 3 == 0 ? 0 : 1603;
}

inline std::string Line(int64_t i)
{
    char line[256];
    const int n = std::snprintf(line, sizeof line, "2026-03-01T14:05:%02d:%03d+01:00 " LOG_BENCH_MESSAGE_FORMAT "\r\n",
                                static_cast<int>(i % 60), static_cast<int>((i * 37) % 1000), kProduct, Step(i),
                                Result(i));
    return std::string(line, static_cast<size_t>(n));
}

// Lines [0, count) one after another, with each one's size.
struct Batch {
    std::string bytes;
    std::vector<uint32_t> sizes;
};

inline Batch MakeBatch(int count)
{
    Batch batch;
    for (int i = 0; i < count; ++i) {
        const std::string line = Line(i);
        batch.bytes += line;
        batch.sizes.push_back(static_cast<uint32_t>(line.size()));
    }
    return batch;
}

// Google Benchmark's own "Library was built as DEBUG" speaks of the
// benchmark library as the system ships it (built without NDEBUG), not of
// the code measured here; the context names how that code was built, and a
// tree that is not optimised says so before its numbers mean anything.
inline void NoteBuildType()
{
#ifdef INSTALLER_BUILD_TYPE
    const std::string type = INSTALLER_BUILD_TYPE;
#else
    const std::string type = "unknown";
#endif
#ifdef NDEBUG
    const bool assertions = false;
#else
    const bool assertions = true;
#endif
    benchmark::AddCustomContext("installer_build_type", type.empty() ? "none (no optimisation)" : type);
    if (assertions || (type != "Release" && type != "RelWithDebInfo"))
        std::fprintf(stderr, "***WARNING*** the installer's code was built as \"%s\"%s: configure with "
                             "-DCMAKE_BUILD_TYPE=Release or RelWithDebInfo for numbers that mean anything.\n",
                     type.c_str(), assertions ? " with assertions" : "");
}

}  // namespace LogBench
