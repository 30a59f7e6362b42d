#include "winsim/machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testsupport/machine_fixture.h"

TEST(Machine, SetMachineRootCreatesTheFolderAndExportsIt)
{
    testsupport::TempDir dir;
    const std::string previous = winsim::MachineRoot();
    winsim::SetMachineRoot(dir.File("nested/root/"));
    const std::string expected = dir.File("nested/root");
    EXPECT_EQ(winsim::MachineRoot(), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    ASSERT_NE(std::getenv("WINSIM_ROOT"), nullptr);
    EXPECT_EQ(std::string(std::getenv("WINSIM_ROOT")), expected);
    EXPECT_EQ(winsim::MachinePath("debug-output.log"), expected + "/debug-output.log");
    EXPECT_EQ(winsim::MachinePath("drives/c"), expected + "/drives/c");
    winsim::SetMachineRoot(previous);
    EXPECT_EQ(winsim::MachineRoot(), previous);
}

// Run in a child process by the next test: prints the machine root that a
// process without WINSIM_ROOT makes for itself.
TEST(Machine, ChildPrintsItsOwnRoot)
{
    if (std::getenv("WINSIM_TEST_PRINT_ROOT") == nullptr)
        GTEST_SKIP() << "only run as a child";
    std::printf("ROOT=%s\n", winsim::MachineRoot().c_str());
}

TEST(Machine, TemporaryRootIsMadeAndRemovedAtExit)
{
    const std::string command =
        "env -u WINSIM_ROOT WINSIM_TEST_PRINT_ROOT=1 /proc/" + std::to_string(::getpid()) +
        "/exe --gtest_filter=Machine.ChildPrintsItsOwnRoot";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string root;
    char line[4096];
    while (std::fgets(line, sizeof(line), child) != nullptr) {
        const std::string text(line);
        if (text.rfind("ROOT=", 0) == 0)
            root = text.substr(5, text.size() - 6);
    }
    EXPECT_EQ(::pclose(child), 0);
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.front(), '/');
    EXPECT_NE(root, winsim::MachineRoot());
    EXPECT_FALSE(std::filesystem::exists(root)) << root;
}
