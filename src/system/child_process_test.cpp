#include "system/child_process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <future>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#endif

#include "files/file_error.h"
#include "foundation/command_line.h"
#include "foundation/error.h"
#include "testsupport/host_path.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

// Allocation failures on demand: once armed on a thread, the allocation
// numbered by the countdown fails there with std::bad_alloc. Other threads
// (and a disarmed thread) allocate as usual. Only allocations that the child
// process code makes count: on the simulated machine the system's own calls
// allocate on the same thread, and Windows never throws out of its calls.
namespace {
thread_local long t_allocationsBeforeFailure = -1;
thread_local bool t_allocationFailed = false;
thread_local bool t_inHook = false;

#ifndef _WIN32
// The functions of this program by address (relative to its load address),
// read once from its symbol table.
struct FunctionRange {
    uintptr_t start;
    uintptr_t end;
    bool library;  // the standard library's templates and the allocation calls
    bool childProcess;
};

std::vector<FunctionRange> ReadFunctionRanges()
{
    std::vector<FunctionRange> ranges;
    const std::string command = "nm -C --print-size --defined-only /proc/" + std::to_string(::getpid()) + "/exe";
    FILE* listing = ::popen(command.c_str(), "r");
    if (listing == nullptr)
        return ranges;
    char line[4096];
    while (std::fgets(line, sizeof line, listing) != nullptr) {
        char* rest = nullptr;
        const uintptr_t start = std::strtoull(line, &rest, 16);
        if (rest == line || *rest != ' ')
            continue;
        char* afterSize = nullptr;
        const uintptr_t size = std::strtoull(rest + 1, &afterSize, 16);
        if (afterSize == rest + 1 || afterSize[0] != ' ' || (afterSize[1] != 'T' && afterSize[1] != 't'))
            continue;
        std::string name(afterSize + 3);
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        const std::string head = name.substr(0, name.find('('));
        const bool library = head.find("std::") != std::string::npos || head.find("__gnu_cxx::") != std::string::npos ||
                             head.rfind("operator new", 0) == 0;
        ranges.push_back({start, start + size, library, name.rfind("ChildProcess::", 0) == 0});
    }
    ::pclose(listing);
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return ranges;
}

const FunctionRange* RangeOf(const std::vector<FunctionRange>& ranges, uintptr_t address)
{
    auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                  [](uintptr_t a, const FunctionRange& r) { return a < r.start; });
    if (after == ranges.begin())
        return nullptr;
    --after;
    return address < after->end ? &*after : nullptr;
}

// Whether the first caller past the standard library is the child process code.
bool MadeByChildProcessCode()
{
    static const std::vector<FunctionRange> ranges = ReadFunctionRanges();
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&ReadFunctionRanges), &self) == 0)
        return false;
    const auto base = reinterpret_cast<uintptr_t>(self.dli_fbase);
    // The walk starts at the first frame and passes over this function's own:
    // under the sanitizers, backtrace() is intercepted and the interceptor's
    // frame comes first.
    const FunctionRange* own = RangeOf(ranges, reinterpret_cast<uintptr_t>(&MadeByChildProcessCode) - base);
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
        const FunctionRange* range = RangeOf(ranges, reinterpret_cast<uintptr_t>(frames[i]) - base);
        if (range == nullptr || range == own || range->library)
            continue;
        return range->childProcess;
    }
    return false;
}
#else
bool MadeByChildProcessCode()
{
    return true;  // the system's calls do not allocate with this program's operator new
}
#endif
}  // namespace

void* operator new(std::size_t size)
{
    if (t_allocationsBeforeFailure >= 0 && !t_inHook) {
        t_inHook = true;
        const bool counted = MadeByChildProcessCode();
        t_inHook = false;
        if (counted && t_allocationsBeforeFailure-- == 0) {
            t_allocationsBeforeFailure = -1;
            t_allocationFailed = true;
            throw std::bad_alloc();
        }
    }
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

// The nothrow forms allocate the same way: a block made by the library's own
// nothrow new (the system layer makes its instance with one) is freed by the
// replaced delete below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

// The deletes are kept out of line: inlined where a replaced new's block is
// freed, they would show the compiler a free() of memory it believes came
// from another allocator.
[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

[[gnu::noinline]] void operator delete(void* block) noexcept
{
    std::free(block);
}

[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace {

using namespace std::chrono_literals;

std::wstring Child()
{
#ifdef _WIN32
    // Built beside this program.
    wchar_t self[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"system_test_child.exe";
#else
    return testsupport::HostPathW(WINSIM_TEST_CHILD);  // built beside the tests, on "Z:"
#endif
}

// Collects what a pump delivers; both pumps may write at once.
class StringSink : public o_file {
public:
    void Write(const void* buffer, uint32_t size, uint32_t* written) override
    {
        std::lock_guard lock(lock_);
        data_.append(static_cast<const char*>(buffer), size);
        *written = size;
    }
    using o_file::Write;
    std::string Data()
    {
        std::lock_guard lock(lock_);
        return data_;
    }

private:
    std::mutex lock_;
    std::string data_;
};

// Wait, but never longer than the bound: a child that hangs is ended.
int32_t WaitBounded(ChildProcess::Control& control)
{
    auto done = std::async(std::launch::async, [&] { return control.Wait(); });
    if (done.wait_for(20s) != std::future_status::ready) {
        control.Terminate();
        ADD_FAILURE() << "child did not end";
    }
    return done.get();
}

std::vector<std::wstring> Tokenize(const std::wstring& line)
{
    std::vector<std::wstring> tokens;
    auto e = Common::TokenizeCommandLine(line.c_str(), Common::kWindowsDialect);
    for (; e->HasToken(); e->Next())
        tokens.push_back(e->GetToken());
    return tokens;
}

struct JoinCase {
    const char* name;
    std::vector<std::wstring> tokens;
};

const JoinCase kJoinCases[] = {
    {"Plain", {L"a", L"b"}},
    {"Spaces", {L"C:\\Program Files\\x\\", L"a b"}},
    {"EmptyArgument", {L"", L"x", L""}},
    {"Tabs", {L"a\tb", L"\t"}},
    {"QuoteInside", {L"say \"hi\"", L"a\"b"}},
    {"BackslashesBeforeQuote", {L"a\\\"b", L"a\\\\\"b c", L"\\\""}},
    {"TrailingBackslashes", {L"x\\\\", L"y \\\\\\"}},
    {"LoneBackslashes", {L"C:\\dir\\file", L"\\\\server\\share"}},
    {"UrlWithQuote", {L"https://example.test/?q=\"a b\"&c=1"}},
    {"QuotesOnly", {L"\"", L"\"\""}},
};

TEST(JoinCommandLine, SplitsBackIntoTheSameTokens)
{
    for (const auto& c : kJoinCases) {
        SCOPED_TRACE(c.name);
        const std::wstring line = ChildProcess::JoinCommandLine(c.tokens);
        EXPECT_EQ(Tokenize(line), c.tokens) << std::string(line.begin(), line.end());
    }
}

TEST(JoinCommandLine, QuotesOnlyWhereNeeded)
{
    EXPECT_EQ(ChildProcess::JoinCommandLine({L"C:\\Program Files\\x\\", L"a b", L""}),
              L"\"C:\\Program Files\\x\\\\\" \"a b\" \"\"");
    EXPECT_EQ(ChildProcess::JoinCommandLine({L"run.bat", L"x\\y"}), L"run.bat x\\y");
}

TEST(BuildCommandLine, ChoosesTextTokensOrInterpreter)
{
    ChildProcess::StartParameters p;
    p.commandLine = L"prog \"quoted  text\" x";
    EXPECT_EQ(ChildProcess::BuildCommandLine(p), p.commandLine);
    p.commandLine = L"run.bat x";
    p.useCommandInterpreter = true;
    EXPECT_EQ(ChildProcess::BuildCommandLine(p), L"cmd.exe /c run.bat x");
    p.arguments = {L"a b"};
    EXPECT_EQ(ChildProcess::BuildCommandLine(p), L"cmd.exe /c \"a b\"");
}

// Through the interpreter an operator stays text of its argument.
TEST(BuildCommandLine, InterpreterOperatorsAreQuoted)
{
    ChildProcess::StartParameters p;
    p.useCommandInterpreter = true;
    p.arguments = {L"run.bat", L"a&b", L"x|y", L"<in", L"out>", L"^", L"plain"};
    EXPECT_EQ(ChildProcess::BuildCommandLine(p), L"cmd.exe /c run.bat \"a&b\" \"x|y\" \"<in\" \"out>\" \"^\" plain");
}

TEST(BuildCommandLine, UnsplittableTextFails)
{
    ChildProcess::StartParameters p;
    p.commandLine = L"prog \"open";
    p.useCommandInterpreter = true;
    try {
        ChildProcess::BuildCommandLine(p);
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x25d0005u);
        EXPECT_STREQ(e.GetWideField("cmdline"), L"prog \"open");
        EXPECT_EQ(e.GetCause().GetCode(), 0xau);
    }
}

TEST(BuildEnvironmentBlock, PutsGivenVariablesFirst)
{
    EXPECT_TRUE(ChildProcess::BuildEnvironmentBlock({}).empty());
    ASSERT_TRUE(::SetEnvironmentVariableW(L"CHILD_TEST_INHERITED", L"yes"));
    const std::wstring block = ChildProcess::BuildEnvironmentBlock({{L"A", L"1"}, {L"B", L"2"}});
    ::SetEnvironmentVariableW(L"CHILD_TEST_INHERITED", nullptr);
    ASSERT_EQ(block.compare(0, 8, std::wstring(L"A=1\0B=2\0", 8)), 0);
    EXPECT_NE(block.find(std::wstring(L"\0CHILD_TEST_INHERITED=yes\0", 26)), std::wstring::npos);
    EXPECT_EQ(block.back(), L'\0');  // with the string's terminator: two NULs
}

class ChildProcessTest : public testsupport::MachineTest {};

TEST_F(ChildProcessTest, OutputPipeWithoutSinkFails)
{
    ChildProcess::StartParameters p;
    p.arguments = {Child(), L"args"};
    p.output.kind = ChildProcess::Pipe;
    try {
        ChildProcess::StartProcess(p);
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x25d0003u);
    }
}

TEST_F(ChildProcessTest, ArgumentsReachChildUnchanged)
{
    const std::vector<std::wstring> args = {L"a b", L"", L"q\"uote", L"back\\\\", L"t\tab"};
    ChildProcess::StartParameters p;
    p.arguments = {Child(), L"args"};
    p.arguments.insert(p.arguments.end(), args.begin(), args.end());
    p.input.kind = ChildProcess::Null;
    auto sink = std::make_shared<StringSink>();
    p.output = ChildProcess::OutputRedirection(sink);
    p.errorToOutput = true;
    auto control = ChildProcess::StartProcess(p);
    EXPECT_GT(control->GetProcessId(), 0u);
    EXPECT_EQ(WaitBounded(*control), 0);
    EXPECT_EQ(sink->Data(), std::string("a b\0\0q\"uote\0back\\\\\0t\tab\0", 24));
}

TEST_F(ChildProcessTest, LargeOutputOnBothPipesAndInput)
{
    ChildProcess::StartParameters p;
    p.arguments = {Child(), L"spew", L"3000000"};
    p.input.kind = ChildProcess::Null;
    auto out = std::make_shared<StringSink>();
    auto err = std::make_shared<StringSink>();
    p.output = ChildProcess::OutputRedirection(out);
    p.error = ChildProcess::OutputRedirection(err);
    auto control = ChildProcess::StartProcess(p);
    EXPECT_EQ(WaitBounded(*control), 0);
    EXPECT_EQ(out->Data(), std::string(3000000, 'o'));
    EXPECT_EQ(err->Data(), std::string(3000000, 'e'));

    // Standard input through a pipe, echoed back while it is written.
    ChildProcess::StartParameters cat;
    cat.arguments = {Child(), L"cat"};
    cat.input.kind = ChildProcess::Pipe;
    auto echoed = std::make_shared<StringSink>();
    cat.output = ChildProcess::OutputRedirection(echoed);
    cat.errorToOutput = true;
    auto catControl = ChildProcess::StartProcess(cat);
    auto input = catControl->TakeInput();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(catControl->TakeInput(), nullptr);
    const std::string sent(2 << 20, 'x');
    input->Write(sent.data(), static_cast<uint32_t>(sent.size()));
    EXPECT_FALSE(input->has_error());
    input.reset();  // the child sees the end of its input
    EXPECT_EQ(WaitBounded(*catControl), 0);
    EXPECT_EQ(echoed->Data(), sent);
}

DWORD OpenHandles()
{
    DWORD count = 0;
    EXPECT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &count)) << ::GetLastError();
    return count;
}

// Every allocation of a start fails in turn; whatever was made up to that
// point (pipes and their ends, files, the child's handles) is closed again.
TEST_F(ChildProcessTest, FailedAllocationDuringStartLeavesNoHandleOpen)
{
    {
        const DWORD without = OpenHandles();
        const HANDLE probe = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const DWORD with = OpenHandles();
        ::CloseHandle(probe);
        if (with != without + 1)
            GTEST_SKIP() << "this system does not count a process's handles";
    }
    struct Case {
        const char* name;
        std::function<void(ChildProcess::StartParameters&)> redirect;
    };
    const std::wstring inputFile = machine_.DrivePathW("input.txt");
    std::ofstream(machine_.Path("drive_c/input.txt"), std::ios::binary) << "in";
    const Case cases[] = {
        {"OutputAndErrorPipes",
         [](ChildProcess::StartParameters& p) {
             p.input.kind = ChildProcess::Null;
             p.output = ChildProcess::OutputRedirection(std::make_shared<StringSink>());
             p.error = ChildProcess::OutputRedirection(std::make_shared<StringSink>());
         }},
        {"InputPipeAndFiles",
         [&](ChildProcess::StartParameters& p) {
             p.input.kind = ChildProcess::Pipe;
             p.output.kind = ChildProcess::File;
             p.output.path = machine_.DrivePathW("output.txt");
             p.errorToOutput = true;
         }},
        {"InputFileAndNull",
         [&](ChildProcess::StartParameters& p) {
             p.input.kind = ChildProcess::File;
             p.input.path = inputFile;
             p.output.kind = ChildProcess::Null;
             p.error.kind = ChildProcess::Null;
         }},
    };
    // One start whose allocation `failAt` fails; whether an allocation
    // failed, and the handles open afterwards more than before it.
    const auto startFailingAt = [](const Case& c, long failAt, bool& failed) -> long {
        ChildProcess::StartParameters p;
        p.arguments = {Child(), L"exit", L"0"};
        c.redirect(p);
        const DWORD before = OpenHandles();
        {
            std::shared_ptr<ChildProcess::Control> control;
            t_allocationFailed = false;
            t_allocationsBeforeFailure = failAt;
            try {
                control = ChildProcess::StartProcess(p);
            } catch (const std::bad_alloc&) {
            } catch (const Common::Error&) {
                // A failure turned into the system's error on the way.
            }
            t_allocationsBeforeFailure = -1;
            failed = t_allocationFailed;
            if (control) {
                control->TakeInput();  // the child sees the end of its input
                EXPECT_EQ(WaitBounded(*control), 0);
            }
        }
        // A child started before the failure runs on; what the system
        // keeps of it goes when it ends.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (OpenHandles() != before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return static_cast<long>(OpenHandles()) - static_cast<long>(before);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long failures = 0;
        for (long failAt = 0;; ++failAt) {
            bool failed = false;
            long left = startFailingAt(c, failAt, failed);
            // A handle the process keeps for good once two threads met in a
            // lock (the event a contended lock makes once, here the one that
            // ending threads take) is counted in the round it appears; the
            // same failure again leaves it alone, while what the start itself
            // forgets to close is left again every time.
            if (left != 0)
                left = startFailingAt(c, failAt, failed);
            EXPECT_EQ(left, 0) << "handles left open when allocation " << failAt << " failed";
            if (!failed)
                break;
            ++failures;
        }
        EXPECT_GT(failures, 0) << "no allocation was made to fail";
    }
}

TEST_F(ChildProcessTest, ExitCodesAboveByteAndRepeatedWait)
{
    ChildProcess::StartParameters p;
    p.arguments = {Child(), L"exit", L"1603"};
    p.input.kind = ChildProcess::Null;
    p.output.kind = ChildProcess::Null;
    p.errorToOutput = true;
    auto control = ChildProcess::StartProcess(p);
    EXPECT_EQ(WaitBounded(*control), 1603);
    EXPECT_EQ(WaitBounded(*control), 1603);
    p.arguments = {Child(), L"exit", L"0xC0000005"};
    EXPECT_EQ(WaitBounded(*ChildProcess::StartProcess(p)), static_cast<int32_t>(0xC0000005));
}

// A "cmd.exe" of anyone's beside the running program, where Windows looks
// first for a bare program name, while the start asks for the command
// interpreter.
class PlantedInterpreter {
public:
    explicit PlantedInterpreter([[maybe_unused]] const testsupport::ScopedMachine& machine)
    {
#ifdef _WIN32
        // The program's own folder: a copy of the test child, which ends
        // with 2 for the unknown first argument "/c".
        const std::wstring child = Child();
        path_ = child.substr(0, child.find_last_of(L'\\') + 1) + L"cmd.exe";
        EXPECT_TRUE(::CopyFileW(child.c_str(), path_.c_str(), FALSE)) << ::GetLastError();
#else
        // The simulated machine's program lives in its downloads folder.
        EXPECT_TRUE(::SetEnvironmentVariableW(L"WINSIM_MODULE_PATH", L"C:\\Downloads\\setup.exe"));
        EXPECT_TRUE(::CreateDirectoryW(L"C:\\Downloads", nullptr));
        path_ = L"C:\\Downloads\\cmd.exe";
        const std::string host = machine.Path("drive_c/Downloads/cmd.exe");
        std::ofstream(host) << "#!/bin/sh\nexit 2\n";
        ::chmod(host.c_str(), 0755);
#endif
    }
    ~PlantedInterpreter()
    {
        ::DeleteFileW(path_.c_str());
#ifndef _WIN32
        ::SetEnvironmentVariableW(L"WINSIM_MODULE_PATH", nullptr);
#endif
    }
    PlantedInterpreter(const PlantedInterpreter&) = delete;
    PlantedInterpreter& operator=(const PlantedInterpreter&) = delete;

private:
    std::wstring path_;
};

TEST_F(ChildProcessTest, CommandInterpreterIsTheSystemFolders)
{
    const PlantedInterpreter planted(machine_);
    ChildProcess::StartParameters p;
    p.arguments = {Child(), L"exit", L"7"};
    p.useCommandInterpreter = true;
    p.input.kind = ChildProcess::Null;
    p.output.kind = ChildProcess::Null;
    p.errorToOutput = true;
    // The system's interpreter runs the child, which ends with 7.
    EXPECT_EQ(WaitBounded(*ChildProcess::StartProcess(p)), 7);
}

// An argument with an operator of the interpreter reaches the program
// whole: no second command is started from it.
TEST_F(ChildProcessTest, InterpreterPassesOperatorsAsText)
{
    auto sink = std::make_shared<StringSink>();
    ChildProcess::StartParameters p;
    p.arguments = {Child(), L"args", L"a&b", L"c|d"};
    p.useCommandInterpreter = true;
    p.input.kind = ChildProcess::Null;
    p.output = ChildProcess::OutputRedirection(sink);
    p.errorToOutput = true;
    EXPECT_EQ(WaitBounded(*ChildProcess::StartProcess(p)), 0);
    EXPECT_EQ(sink->Data(), std::string("a&b\0c|d\0", 8));
}

// A given application name is what runs, whatever the line's first token.
TEST_F(ChildProcessTest, ApplicationNameIsTheProgramThatRuns)
{
    ChildProcess::StartParameters p;
    p.applicationName = Child();
    p.commandLine = L"not-this-program.exe exit 5";
    p.input.kind = ChildProcess::Null;
    p.output.kind = ChildProcess::Null;
    p.errorToOutput = true;
    EXPECT_EQ(WaitBounded(*ChildProcess::StartProcess(p)), 5);
}

TEST_F(ChildProcessTest, WriteAfterChildClosedInputStoresPipeClosed)
{
    ChildProcess::StartParameters p;
    p.arguments = {Child(), L"exit", L"0"};
    p.input.kind = ChildProcess::Pipe;
    p.output.kind = ChildProcess::Null;
    p.errorToOutput = true;
    auto control = ChildProcess::StartProcess(p);
    auto input = control->TakeInput();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(WaitBounded(*control), 0);
    uint32_t written = 5;
    input->Write("abc", 3, &written);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(input->GetError().GetCode(), kFileErrorPipeClosed);
    input->Write("abc", 3, &written);
    EXPECT_EQ(written, 0u);
}

TEST_F(ChildProcessTest, MissingProgramNamesCallAndCommandLine)
{
    ChildProcess::StartParameters p;
    p.arguments = {L"C:\\missing\\tool.exe", L"x y"};
    p.workingDirectory = L"C:\\";
    p.input.kind = ChildProcess::Null;
    p.output.kind = ChildProcess::Null;
    p.errorToOutput = true;
    try {
        ChildProcess::StartProcess(p);
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x25d0002u);
        EXPECT_STREQ(e.GetNarrowField("token"), "CreateProcessW");
        EXPECT_STREQ(e.GetWideField("cmdline"), L"C:\\missing\\tool.exe \"x y\"");
        EXPECT_STREQ(e.GetWideField("pwd"), L"C:\\");
    }
}

TEST_F(ChildProcessTest, LaunchErrorMasksSecretsOfTheCommandLine)
{
    ChildProcess::StartParameters p;
    p.arguments = {L"C:\\missing\\msiexec.exe", L"/i", L"PASSWORD=hunter2", L"PROXY=https://joe:se/cret@proxy:3128",
                   L"REGISTRATION_TOKEN=tok3n", L"INSTALLDIR=C:\\Target"};
    p.input.kind = ChildProcess::Null;
    p.output.kind = ChildProcess::Null;
    p.errorToOutput = true;
    try {
        ChildProcess::StartProcess(p);
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x25d0002u);
        const std::wstring shown = e.GetWideField("cmdline");
        EXPECT_EQ(shown, L"C:\\missing\\msiexec.exe /i PASSWORD=***** PROXY=https://joe:*****@proxy:3128 "
                         L"REGISTRATION_TOKEN=***** INSTALLDIR=C:\\Target");
        for (const wchar_t* secret : {L"hunter2", L"se/cret", L"tok3n"})
            EXPECT_EQ(e.GetDescription().find(secret), std::wstring::npos) << secret;
    }
}

// A secret in an argument of its own has no name the masking knows: the
// caller's own shown line stands for the command line.
TEST_F(ChildProcessTest, LaunchErrorShowsTheCallersLineWhenGiven)
{
    ChildProcess::StartParameters p;
    p.arguments = {L"C:\\missing\\tool.exe", L"--token", L"tok3n"};
    p.shownCommandLine = L"C:\\missing\\tool.exe --token *****";
    p.input.kind = ChildProcess::Null;
    p.output.kind = ChildProcess::Null;
    try {
        ChildProcess::StartProcess(p);
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x25d0002u);
        EXPECT_STREQ(e.GetWideField("cmdline"), L"C:\\missing\\tool.exe --token *****");
        EXPECT_EQ(Common::Error::GetFullText(e).find(L"tok3n"), std::wstring::npos);
    }
}

TEST_F(ChildProcessTest, LogonWithWrongPasswordFails)
{
    ChildProcess::StartParameters p;
    p.arguments = {Child(), L"exit", L"0"};
    p.userName = L"Administrator";
    p.password = L"wrong";
    p.input.kind = ChildProcess::Null;
    p.output.kind = ChildProcess::Null;
    p.errorToOutput = true;
    try {
        ChildProcess::StartProcess(p);
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x25d0002u);
        EXPECT_STREQ(e.GetNarrowField("token"), "CreateProcessWithLogonW");
    }
}

TEST_F(ChildProcessTest, ImpersonatedStartRuns)
{
    ChildProcess::StartParameters p;
    p.arguments = {Child(), L"exit", L"7"};
    p.impersonate = true;
    p.input.kind = ChildProcess::Null;
    p.output.kind = ChildProcess::Null;
    p.errorToOutput = true;
    EXPECT_EQ(WaitBounded(*ChildProcess::StartProcess(p)), 7);
}

// Opening an address hands it to the shell and returns while the browser
// still runs; the address travels as one argument, quotes and all.
TEST_F(ChildProcessTest, OpeningAddressDoesNotWaitForBrowser)
{
    SKIP_ON_REAL_WINDOWS("the browser is a script of the simulated machine");
#ifndef _WIN32
    const std::string release = machine_.Path("release-browser");
    {
        std::ofstream opener(machine_.Path("url-opener"));
        opener << "#!/bin/sh\ni=0\nwhile [ ! -e '" << release << "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";
    }
    ::chmod(machine_.Path("url-opener").c_str(), 0755);
    const std::wstring url = L"https://example.test/p?q=\"a b\"&r=$(x)";
    auto dropped = std::async(std::launch::async, [&] {
        ChildProcess::StartParameters p;
        p.arguments = {L"C:\\Windows\\explorer.exe", url};
        p.input.kind = ChildProcess::Null;
        p.output.kind = ChildProcess::Null;
        p.errorToOutput = true;
        ChildProcess::StartProcess(p);  // the control is dropped at once
    });
    const bool returned = dropped.wait_for(20s) == std::future_status::ready;
    std::ofstream(release) << "go";
    ASSERT_TRUE(returned) << "releasing the control waited for the browser";
    dropped.get();
    std::string line;
    for (int i = 0; i < 200 && line.empty(); ++i) {
        std::ifstream log(machine_.Path("opened-urls.log"));
        std::getline(log, line);
        if (line.empty())
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(line, "https://example.test/p?q=\"a b\"&r=$(x)");
#endif
}

}  // namespace
