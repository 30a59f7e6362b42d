// Running this test program again as a child process, for tests that need a
// second process (two writers of one file, say): the child runs the tests of
// a GoogleTest filter with some extra environment variables.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

class ChildProcess {
public:
    // Starts this program with "--gtest_filter=<filter>" and the process's
    // environment plus `extra` (which replaces variables of the same name),
    // less GoogleTest's sharding variables: the child runs every test the
    // filter names, whichever shard of its program this process runs.
    // The child's standard output is discarded, so its test report does not
    // mix with the parent's; its standard error is the parent's.
    ChildProcess(const std::string& filter, const EnvironmentList& extra);
    // Waits for a child that is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return started_; }
    // Why the start failed ("" when it did not).
    const std::string& StartError() const { return startError_; }
    // Waits for the child and gives its exit code; -1 when it did not start
    // or did not exit normally (a signal on Linux).
    int Wait();

private:
    bool started_ = false;
    bool waited_ = false;
    int exitCode_ = -1;
    std::string startError_;
#ifdef _WIN32
    void* process_ = nullptr;
#else
    int pid_ = -1;
#endif
};

}  // namespace testsupport
