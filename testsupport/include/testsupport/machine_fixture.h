// A fresh simulated machine per test.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Makes a new empty machine root under the system's temporary folder, points
// the process at it, and removes it when destroyed.
class ScopedMachine {
public:
    ScopedMachine();
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;

    const std::string& Root() const { return root_; }
    // A Linux path inside the machine root.
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

private:
    std::string root_;
    std::string previous_;
};

// Test fixture base: each test runs on its own fresh machine.
class MachineTest : public ::testing::Test {
protected:
    ScopedMachine machine_;
};

// A fresh temporary folder removed at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace testsupport
