// Building a machine's registry and identity from a few lines.
#pragma once

#include <string>
#include <string_view>

#ifndef _WIN32
#include "winsim/machine_security.h"
#endif

namespace testsupport {

// Merges .reg lines into the current machine (the header line is optional,
// HKLM/HKCU/... short root names are accepted, ";@security=<SDDL>" after a key
// line sets its descriptor). A test fails on text that is not .reg. On the
// simulated machine this is winsim::ImportRegistry; on Windows the lines are
// applied through the registry API (under a ScopedTestRegistry, so HKLM and
// HKCU are the test's own keys).
void AddRegistry(std::string_view regLines);

// The registry roots a test may change. The simulated machine is the test's
// own already, so nothing happens there. A test on Windows cannot own
// HKEY_LOCAL_MACHINE (nor should it change the user's keys): while this
// lives, this process's HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are fresh
// keys under HKCU\Software\VaronelTests, removed with everything below them
// at the end. Those keys are not redirected for 32-bit views. One at a time.
class ScopedTestRegistry {
public:
    ScopedTestRegistry();
    ~ScopedTestRegistry();
    ScopedTestRegistry(const ScopedTestRegistry&) = delete;
    ScopedTestRegistry& operator=(const ScopedTestRegistry&) = delete;

private:
    std::wstring path_;
};

#ifndef _WIN32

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

// The machine counts as 32-bit or 64-bit Windows until the scope ends (on
// 32-bit Windows no process is a WOW64 process and the registry has one
// view); the previous setting comes back afterwards.
class ScopedWindowsBits {
public:
    explicit ScopedWindowsBits(int bits);
    ~ScopedWindowsBits();
    ScopedWindowsBits(const ScopedWindowsBits&) = delete;
    ScopedWindowsBits& operator=(const ScopedWindowsBits&) = delete;

private:
    bool hadValue_ = false;
    std::string previous_;
};
#endif

}  // namespace testsupport
