#include "testsupport/machine_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "winsim/machine.h"

namespace {

std::string MakeTempDir(const char* pattern)
{
    std::string templ = (std::filesystem::temp_directory_path() / pattern).string();
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + templ);
    return templ;
}

}  // namespace

testsupport::ScopedMachine::ScopedMachine() : root_(MakeTempDir("winsim-test-XXXXXX"))
{
    previous_ = winsim::MachineRoot();
    winsim::SetMachineRoot(root_);
}

testsupport::ScopedMachine::~ScopedMachine()
{
    winsim::SetMachineRoot(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

testsupport::TempDir::TempDir() : path_(MakeTempDir("vexa-test-XXXXXX")) {}

testsupport::TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
