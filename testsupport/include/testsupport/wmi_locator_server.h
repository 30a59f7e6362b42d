// Windows build only: a library registered as the in-process server of the
// WMI locator in the machine's class registry (the 64-bit view), for the
// object's lifetime; the previous server is put back afterwards. The Wine
// test machine serves the optional features of a Hyper-V computer that way
// (testsupport/wmi_optional_features.cpp, docs/wine-runs.md); each test
// program runs in a prefix of its own there.
#pragma once

#include <string>

namespace testsupport {

class ScopedWmiLocatorServer {
public:
    // `library`: the Windows path of the library.
    explicit ScopedWmiLocatorServer(const std::wstring& library);
    ~ScopedWmiLocatorServer();
    ScopedWmiLocatorServer(const ScopedWmiLocatorServer&) = delete;
    ScopedWmiLocatorServer& operator=(const ScopedWmiLocatorServer&) = delete;

    // False when the registration could not be written.
    bool Registered() const { return registered_; }

private:
    bool registered_ = false;
    bool hadPrevious_ = false;
    std::wstring previous_;
    std::wstring previousThreading_;
};

}  // namespace testsupport
