// Reading members of one large archive through our ZIP reader next to
// `unzip -p archive member > /dev/null`, in one run, on the same file. The
// archive (about 200 MB: a stored member of random bytes, a deflated text
// member and a deflated member of mixed bytes) is made at start in a
// temporary folder with Python's zipfile. The unzip tool is timed as a whole
// process; our reader is timed from opening the archive file (through the
// file layer, as the program opens its own) to the member's last byte, its
// CRC check included.
//
//   zip_bench [--runs N] [--keep]
//
// Prints MB/s (of uncompressed bytes) of each one's best run per member and
// the ratio of unzip's time to ours (above 1: ours is faster).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "files/file_object.h"
#include "files/winnt_dir.h"
#include "files/zip.h"
#include "foundation/error.h"
#include "winsim/machine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

struct Member {
    const char* name;
    const char* method;  // Python's zipfile constant
    std::size_t size;
    int kind;  // 0 random, 1 text, 2 mixed
};

const Member kMembers[] = {
    {"stored.bin", "ZIP_STORED", 160 * kMiB, 0},
    {"text.txt", "ZIP_DEFLATED", 60 * kMiB, 1},
    {"mixed.bin", "ZIP_DEFLATED", 40 * kMiB, 2},
};

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void WriteMember(const fs::path& path, const Member& member)
{
    std::mt19937_64 random(member.size + static_cast<unsigned>(member.kind));
    static const char* const kWords[] = {"installer ", "archive ", "member ", "deflate ", "package ",
                                         "catalogue ", "resource ", "agent\r\n", "backup ", "cloud "};
    std::ofstream out(path, std::ios::binary);
    std::string block;
    std::size_t written = 0;
    while (written < member.size) {
        block.clear();
        while (block.size() < kMiB) {
            const uint64_t value = random();
            switch (member.kind) {
            case 0:
                block.append(reinterpret_cast<const char*>(&value), sizeof(value));
                break;
            case 1:
                block += kWords[value % 10];
                break;
            default:
                if (value % 2 == 0)
                    block.append(reinterpret_cast<const char*>(&value), sizeof(value));
                else
                    block += kWords[value % 10];
                break;
            }
        }
        const std::size_t count = std::min(block.size(), member.size - written);
        out.write(block.data(), static_cast<std::streamsize>(count));
        written += count;
    }
}

bool MakeArchive(const fs::path& folder, const fs::path& archive)
{
    std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
    for (const Member& member : kMembers) {
        WriteMember(folder / member.name, member);
        script += std::string("z.write(sys.argv[2] + '/") + member.name + "', '" + member.name +
                  "', compress_type=zipfile." + member.method + ")\n";
    }
    script += "z.close()\n";
    std::ofstream(folder / "make.py") << script;
    const std::string command =
        "python3 '" + (folder / "make.py").string() + "' '" + archive.string() + "' '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0)
        return false;
    for (const Member& member : kMembers)
        fs::remove(folder / member.name);
    return true;
}

// The Windows path of a host file of the machine's drive C:.
std::wstring WindowsPath(const fs::path& host)
{
    std::wstring path = L"C:" + host.wstring().substr(winsim::MachinePath("drive_c").size());
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// Best time of `runs` reads of the member through our reader; negative on failure.
double TimeOurs(const std::wstring& archive, const Member& member, int runs, std::vector<char>& buffer)
{
    double best = -1;
    std::wstring name(member.name, member.name + std::strlen(member.name));
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        file_ptr<winnt_dir> current(open_current_dir());
        file_ptr<si_file> file(current->OpenI(archive.c_str(), false));
        auto* random = dynamic_cast<ri_file*>(file.get());
        if (random == nullptr || file->has_error()) {
            std::fprintf(stderr, "ours: cannot open the archive\n");
            return -1;
        }
        file.release();
        file_ptr<si_dir> dir(open_zip_dir(file_ptr<ri_file>(random)));
        if (dir == nullptr) {
            std::fprintf(stderr, "ours: not an archive\n");
            return -1;
        }
        file_ptr<si_file> entry(dir->OpenI(name.c_str(), false));
        if (entry == nullptr || entry->has_error()) {
            std::fprintf(stderr, "ours: cannot open %s\n", member.name);
            return -1;
        }
        uint64_t total = 0;
        for (;;) {
            uint32_t got = 0;
            entry->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
            if (got == 0)
                break;
            total += got;
        }
        const double elapsed = Seconds(start);
        if (entry->has_error() || total != member.size) {
            std::fprintf(stderr, "ours: %s: %llu bytes, %s\n", member.name, static_cast<unsigned long long>(total),
                         Common::ErrorToUtf8(entry->GetError()).c_str());
            return -1;
        }
        best = best < 0 ? elapsed : std::min(best, elapsed);
    }
    return best;
}

// Best time of `runs` runs of `unzip -p`; negative when it is missing or fails.
double TimeUnzip(const fs::path& archive, const Member& member, int runs)
{
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        // The child must not inherit text still waiting in our buffer.
        std::fflush(stdout);
        const auto start = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (std::freopen("/dev/null", "w", stdout) == nullptr)
                ::_exit(126);
            ::execlp("unzip", "unzip", "-p", archive.c_str(), member.name, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "unzip failed for %s\n", member.name);
            return -1;
        }
        const double elapsed = Seconds(start);
        best = best < 0 ? elapsed : std::min(best, elapsed);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: zip_bench [--runs N] [--keep]\n");
            return 2;
        }
    }
    // On the simulated machine's drive C:, which the program reads by its Windows path.
    fs::create_directories(winsim::MachinePath("drive_c"));
    std::string pattern = winsim::MachinePath("drive_c/zip_bench.XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    const fs::path archive = folder / "bench.zip";
    std::printf("making the archive in %s ...\n", folder.c_str());
    std::fflush(stdout);
    if (!MakeArchive(folder, archive)) {
        std::fprintf(stderr, "cannot make the archive (python3 needed)\n");
        fs::remove_all(folder);
        return 1;
    }
    std::printf("archive: %.1f MB, best of %d runs\n", static_cast<double>(fs::file_size(archive)) / 1e6, runs);
    std::printf("%-12s %-9s %10s %12s %12s %8s\n", "member", "method", "MB", "ours MB/s", "unzip MB/s", "ratio");
    std::vector<char> buffer(64 * 1024);
    int status = 0;
    struct Measured {
        std::string name;
        std::vector<double> ours, unzip;
    };
    std::vector<Measured> figures;
    for (const Member& member : kMembers) {
        // The sides take turns run by run; the table shows the best of
        // each, the figure the medians.
        double ours = -1, unzip = -1;
        std::vector<double> oursRuns, unzipRuns;
        for (int run = 0; run < runs; ++run) {
            const double one = TimeOurs(WindowsPath(archive), member, 1, buffer);
            const double other = one > 0 ? TimeUnzip(archive, member, 1) : -1;
            if (one <= 0 || other <= 0) {
                ours = unzip = -1;
                break;
            }
            ours = ours < 0 ? one : std::min(ours, one);
            unzip = unzip < 0 ? other : std::min(unzip, other);
            oursRuns.push_back(one * 1e3);
            unzipRuns.push_back(other * 1e3);
        }
        if (ours <= 0 || unzip <= 0) {
            status = 1;
            continue;
        }
        const double megabytes = static_cast<double>(member.size) / 1e6;
        std::printf("%-12s %-9s %10.1f %12.1f %12.1f %8.2f\n", member.name,
                    std::strcmp(member.method, "ZIP_STORED") == 0 ? "stored" : "deflated", megabytes,
                    megabytes / ours, megabytes / unzip, unzip / ours);
        figures.push_back({std::string("zip.read_") + member.name, oursRuns, unzipRuns});
    }
    for (const Measured& measured : figures) {
        std::string name = measured.name;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '.'; },
                        '_');
        BenchSupport::PrintFigure({name, "unzip -p", "ms", true, BenchSupport::Figure::Goal::None, 0}, measured.ours,
                                  measured.unzip);
    }
    if (keep)
        std::printf("kept %s\n", folder.c_str());
    else
        fs::remove_all(folder);
    return status;
}
