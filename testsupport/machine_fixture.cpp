#include "testsupport/machine_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <random>

#ifndef _WIN32
#include "winsim/machine.h"
#endif

namespace {

// A new folder "<prefix>-<random>" under the temporary folder.
std::string MakeTempDir(const char* prefix)
{
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(entropy()));
        const std::filesystem::path path = std::filesystem::temp_directory_path() / (std::string(prefix) + suffix);
        std::error_code error;
        if (std::filesystem::create_directory(path, error))
            return path.string();
        if (error)
            throw std::runtime_error("cannot create " + path.string() + ": " + error.message());
    }
    throw std::runtime_error("no free temporary folder name");
}

}  // namespace

// On Windows the machine is the real one (a throw-away Wine prefix in the
// test run): the root is only a scratch folder.
testsupport::ScopedMachine::ScopedMachine() : root_(MakeTempDir("winsim-test"))
{
#ifndef _WIN32
    previous_ = winsim::MachineRoot();
    winsim::SetMachineRoot(root_);
#endif
}

testsupport::ScopedMachine::~ScopedMachine()
{
#ifndef _WIN32
    winsim::SetMachineRoot(previous_);
#endif
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

testsupport::TempDir::TempDir() : path_(MakeTempDir("vexa-test")) {}

testsupport::TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
