// Installing a large package through the Windows Installer stand-in next to
// `msiextract` of the same file, in one run. The package (about 100 MB in
// four files of random and text bytes, in one embedded cabinet) is made at
// start in a temporary folder with wixl. msiextract is timed as a whole
// process extracting every file into a fresh folder; the installation is
// timed from MsiInstallProductW's call to its return on a fresh machine
// root each run (cabinet read from the package, extraction through libgcab,
// files written into the machine's drive, registration, the cached package).
//
//   msi_install_bench [--runs N] [--keep]
//
// Prints MB/s (of installed bytes) of each one's best run and the ratio of
// msiextract's time to ours (above 1: ours is faster).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <msiquery.h>

#include "bench_support.h"
#include "winsim/machine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

struct PackageFile {
    const char* name;
    std::size_t size;
    bool text;
};

const PackageFile kFiles[] = {
    {"agent.bin", 60 * kMiB, false},
    {"library.bin", 20 * kMiB, false},
    {"manual.txt", 15 * kMiB, true},
    {"data.txt", 5 * kMiB, true},
};

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void WriteFile(const fs::path& path, const PackageFile& file)
{
    std::mt19937_64 random(file.size);
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(kMiB);
    for (std::size_t done = 0; done < file.size; done += block.size()) {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = file.text ? static_cast<char>('a' + random() % 26 + (i % 80 == 79 ? -87 : 0))
                                 : static_cast<char>(random());
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), file.size - done)));
    }
}

// wixl takes File sources relative to its working folder only.
int RunProcess(const std::vector<std::string>& arguments, const fs::path& folder = {})
{
    const pid_t child = fork();
    if (child == 0) {
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path MakePackage(const fs::path& folder)
{
    std::string components, refs;
    for (const auto& file : kFiles) {
        WriteFile(folder / file.name, file);
        const std::string id = std::string(file.name).substr(0, std::strlen(file.name) - 4);
        components += "<Component Id=\"" + id + "\" Guid=\"*\"><File Id=\"" + id + "\" Name=\"" + file.name +
                      "\" Source=\"" + file.name + "\" KeyPath=\"yes\"/></Component>";
        refs += "<ComponentRef Id=\"" + id + "\"/>";
    }
    const std::string wxs =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">"
        "<Product Id=\"{B0000000-0000-4000-8000-000000000001}\" Name=\"Bench Agent\" Language=\"1033\" "
        "Version=\"1.0.0\" Manufacturer=\"Bench\" UpgradeCode=\"{B0000000-0000-4000-8000-0000000000FF}\">"
        "<Package InstallerVersion=\"200\" Compressed=\"yes\" InstallScope=\"perMachine\"/>"
        "<Media Id=\"1\" Cabinet=\"bench.cab\" EmbedCab=\"yes\"/>"
        "<Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\">"
        "<Directory Id=\"INSTALLDIR\" Name=\"Bench Agent\">" +
        components +
        "</Directory></Directory></Directory><Feature Id=\"Main\" Level=\"1\">" + refs +
        "</Feature></Product></Wix>";
    std::ofstream(folder / "bench.wxs") << wxs;
    const fs::path msi = folder / "bench.msi";
    if (RunProcess({"wixl", "-o", msi.string(), (folder / "bench.wxs").string()}, folder) != 0) {
        std::fprintf(stderr, "wixl failed\n");
        std::exit(1);
    }
    return msi;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
    }
    const fs::path folder = fs::temp_directory_path() / ("msi-install-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::size_t total = 0;
    for (const auto& file : kFiles)
        total += file.size;
    const fs::path msi = MakePackage(folder);
    // The package is read from the host through the machine's read-only "Z:"
    // drive, which shows the folders named here.
    ::setenv("WINSIM_HOST_FOLDERS", folder.c_str(), 1);
    std::wstring msiPath = L"Z:" + msi.wstring();
    std::replace(msiPath.begin(), msiPath.end(), L'/', L'\\');

    double bestOurs = 1e9, bestTool = 1e9;
    std::vector<double> oursTimes, toolTimes;
    for (int run = 0; run < runs; ++run) {
        const fs::path root = folder / ("machine" + std::to_string(run));
        winsim::SetMachineRoot(root.string());
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        const auto start = Clock::now();
        const UINT result = MsiInstallProductW(msiPath.c_str(), L"");
        const double ours = Seconds(start);
        if (result != ERROR_SUCCESS) {
            std::fprintf(stderr, "installation failed: %u\n", result);
            return 1;
        }
        bestOurs = std::min(bestOurs, ours);
        oursTimes.push_back(ours * 1e3);

        const fs::path out = folder / ("extract" + std::to_string(run));
        fs::create_directories(out);
        const auto toolStart = Clock::now();
        if (RunProcess({"msiextract", "-C", out.string(), msi.string()}) != 0) {
            std::fprintf(stderr, "msiextract failed\n");
            return 1;
        }
        const double tool = Seconds(toolStart);
        bestTool = std::min(bestTool, tool);
        toolTimes.push_back(tool * 1e3);
        std::error_code error;
        fs::remove_all(root, error);
        fs::remove_all(out, error);
    }
    const double mb = static_cast<double>(total) / kMiB;
    std::printf("install (stand-in)  %8.1f MB/s  best %.3f s\n", mb / bestOurs, bestOurs);
    std::printf("msiextract          %8.1f MB/s  best %.3f s\n", mb / bestTool, bestTool);
    std::printf("ratio msiextract/install: %.2f\n", bestTool / bestOurs);
    BenchSupport::PrintFigure({"msi_install.install", "msiextract of the same package", "ms", true,
                               BenchSupport::Figure::Goal::None, 0},
                              oursTimes, toolTimes);
    if (!keep) {
        std::error_code error;
        fs::remove_all(folder, error);
    }
    return 0;
}
