// A fresh simulated machine per test.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Makes a new empty machine root under the system's temporary folder, points
// the process at it, and removes it when destroyed (on Windows without
// following links or junctions out of it).
class ScopedMachine {
public:
    ScopedMachine();
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;

    const std::string& Root() const { return root_; }
    // A host path inside the machine root ("drive_c/<relative>" is a file of
    // the system drive, see DrivePath).
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    // The Windows path of a file of the test's system drive, for the code
    // under test: "C:\<relative>" on the simulated machine. A test cannot
    // own C:\ of a real Windows machine, so there it is a folder of this
    // machine's root that stands for the drive. Either way
    // Path("drive_c/<relative>") names the same file. Slashes in `relative`
    // become backslashes; "" gives the drive's root with its backslash.
    std::string DrivePath(const std::string& relative) const;
    std::wstring DrivePathW(const std::string& relative) const;

private:
    std::string root_;
    std::string previous_;
};

// Test fixture base: each test runs on its own fresh machine.
class MachineTest : public ::testing::Test {
protected:
    ScopedMachine machine_;
};

// A fresh temporary folder removed at the end of the scope; on the simulated machine it lies on drive C: (testsupport::HostPathW names its files).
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
