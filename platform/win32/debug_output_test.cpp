/*
 * Checks what OutputDebugStringA and OutputDebugStringW leave in debug-output.log under the
 * machine root: the order of the texts, their UTF-8 encoding and their wholeness when several
 * threads write at once. It also checks that DebugBreak returns when no debugger is attached.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/machine_fixture.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

class DebugOutput : public testsupport::MachineTest {};

}  // namespace

TEST_F(DebugOutput, TextsAreAppendedToTheMachinesLogInUtf8)
{
    OutputDebugStringA("first line\n");
    OutputDebugStringW(L"Gr\u00fc\u00dfe \u20ac\n");
    // A null text adds nothing to the log, not even an empty line.
    OutputDebugStringA(nullptr);
    OutputDebugStringA("no line feed");
    EXPECT_EQ(ReadFile(machine_.Path("debug-output.log")),
              "first line\nGr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\nno line feed");
}

TEST_F(DebugOutput, TextsFromManyThreadsStayWhole)
{
    const std::string line(200, 'x');
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&line] {
            for (int j = 0; j < kPerThread; ++j)
                OutputDebugStringA((line + "\n").c_str());
        });
    for (auto& thread : threads)
        thread.join();
    std::istringstream content(ReadFile(machine_.Path("debug-output.log")));
    int lines = 0;
    // Mixed output would show up as a line of another length; lost output shows in the count,
    // which must reach 4 * 50 = 200.
    for (std::string read; std::getline(content, read); ++lines)
        ASSERT_EQ(read, line);
    EXPECT_EQ(lines, kThreads * kPerThread);
}

TEST(DebugBreak, WithoutADebuggerTheProgramGoesOn)
{
    // Under a debugger DebugBreak raises SIGTRAP and would stop the run here.
    if (IsDebuggerPresent())
        GTEST_SKIP() << "a debugger is attached";
    DebugBreak();
    SUCCEED();
}
