// The test programs' second process: this program started again for one
// filter, whatever shard of its tests this process runs.
#include "testsupport/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testsupport/environment.h"

namespace {

constexpr const char* kMarkVariable = "CHILD_PROCESS_TEST_MARK";

// The child's half: writes what it was given into the file its parent names.
TEST(ChildProcessChild, WritesItsMark)
{
    const char* mark = std::getenv(kMarkVariable);
    if (mark == nullptr)
        GTEST_SKIP() << "runs only as the child of ChildProcessTest";
    const char* extra = std::getenv("CHILD_PROCESS_TEST_EXTRA");
    std::ofstream(mark) << "ran " << (extra != nullptr ? extra : "");
}

class ChildProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        folder_ = std::filesystem::temp_directory_path() / ("child-process-test-" + std::to_string(stamp));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Runs the child's half and gives what it wrote ("" when it wrote nothing).
    std::string RunChild(const std::string& name, testsupport::EnvironmentList extra = {})
    {
        const std::filesystem::path mark = folder_ / name;
        extra.emplace_back(kMarkVariable, mark.string());
        testsupport::ChildProcess child("ChildProcessChild.WritesItsMark", extra);
        EXPECT_TRUE(child.Started()) << child.StartError();
        EXPECT_EQ(child.Wait(), 0);
        std::ifstream in(mark);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path folder_;
};

TEST_F(ChildProcessTest, ChildRunsItsTestAndSeesTheExtraVariables)
{
    EXPECT_EQ(RunChild("plain", {{"CHILD_PROCESS_TEST_EXTRA", "given"}}), "ran given");
}

// This process may be one of several shards of its program: the child it
// starts runs the one test it is started for in every one of them, where
// GoogleTest would give that test to a single shard if the child shared them.
TEST_F(ChildProcessTest, ChildRunsItsTestWhicheverShardThisProcessRuns)
{
    constexpr int kShards = 3;
    const testsupport::ScopedEnvironment total("GTEST_TOTAL_SHARDS", std::to_string(kShards).c_str());
    for (int index = 0; index < kShards; ++index) {
        SCOPED_TRACE("shard " + std::to_string(index));
        const testsupport::ScopedEnvironment shard("GTEST_SHARD_INDEX", std::to_string(index).c_str());
        const testsupport::ScopedEnvironment status("GTEST_SHARD_STATUS_FILE",
                                                    (folder_ / ("status-" + std::to_string(index))).string().c_str());
        EXPECT_EQ(RunChild("shard-" + std::to_string(index)), "ran ");
        EXPECT_FALSE(std::filesystem::exists(folder_ / ("status-" + std::to_string(index))))
            << "the child was told it runs a shard";
    }
}

}  // namespace
