// Building a machine's registry and identity from a few lines.
#pragma once

#include <string>
#include <string_view>

#include "winsim/machine_security.h"

namespace testsupport {

// Merges .reg lines into the current machine (winsim::ImportRegistry: the
// header line is optional, HKLM/HKCU/... short root names are accepted,
// ";@security=<SDDL>" after a key line sets its descriptor). A test fails on
// text that is not .reg.
void AddRegistry(std::string_view regLines);

// The process runs as `identity` (a standard user, say) until the scope ends,
// then as the machine's administrator again.
class ScopedIdentity {
public:
    explicit ScopedIdentity(const winsim::TokenIdentity& identity);
    ~ScopedIdentity();
    ScopedIdentity(const ScopedIdentity&) = delete;
    ScopedIdentity& operator=(const ScopedIdentity&) = delete;
};

// The process counts as a 32-bit (WOW64) or 64-bit process until the scope
// ends; the previous setting comes back afterwards.
class ScopedProcessBits {
public:
    explicit ScopedProcessBits(int bits);
    ~ScopedProcessBits();
    ScopedProcessBits(const ScopedProcessBits&) = delete;
    ScopedProcessBits& operator=(const ScopedProcessBits&) = delete;

private:
    bool hadValue_ = false;
    std::string previous_;
};

}  // namespace testsupport
