#include "testsupport/registry_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "winsim/machine_registry.h"

void testsupport::AddRegistry(std::string_view regLines)
{
    try {
        winsim::ImportRegistry(regLines);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "registry fixture: " << error.what();
    }
}

testsupport::ScopedIdentity::ScopedIdentity(const winsim::TokenIdentity& identity)
{
    winsim::SetProcessIdentity(identity);
}

testsupport::ScopedIdentity::~ScopedIdentity()
{
    winsim::ResetIdentities();
}

testsupport::ScopedProcessBits::ScopedProcessBits(int bits)
{
    if (const char* value = std::getenv("WINSIM_PROCESS_BITS")) {
        hadValue_ = true;
        previous_ = value;
    }
    winsim::SetProcessBits(bits);
}

testsupport::ScopedProcessBits::~ScopedProcessBits()
{
    if (hadValue_)
        ::setenv("WINSIM_PROCESS_BITS", previous_.c_str(), 1);
    else
        ::unsetenv("WINSIM_PROCESS_BITS");
}
