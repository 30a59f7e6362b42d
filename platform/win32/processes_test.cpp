/*
 * Tests starting processes, passing them handles and environments, and ending them on a simulated
 * machine whose "C:" drive is a host folder. Most tests build a command line, hand it to
 * RunCommand and compare the start result, error, exit code and captured text with a table row.
 * Tests that need their own handles or a running child call the Win32 functions directly and close
 * what they open. Where the choice of program matters, shell scripts are written through
 * machine_.Path and started by their Windows names, so the printed text tells which one ran.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/host_path.h"
#include "testsupport/machine_fixture.h"
#include "win32_test_util.h"
#include "winsim/accounts_control.h"
#include "winsim/machine_registry.h"

namespace {

using win32_test::ScopedModulePath;
using win32_test::kBound;

// Callers put quotes around this path, so a blank in the build folder cannot split it.
std::wstring Child()
{
    return testsupport::HostPathW(WINSIM_TEST_CHILD);  // built beside the tests, on "Z:"
}

// A plain pair without a destructor: whoever calls MakePipe closes both ends, often at different
// moments.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

Pipe MakePipe()
{
    // TRUE makes both ends inheritable. A caller clears the flag on the end it keeps before it
    // starts a child.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Pipe pipe;
    EXPECT_TRUE(::CreatePipe(&pipe.read, &pipe.write, &sa, 0));
    return pipe;
}

// Collects bytes until a read fails or brings nothing. A pipe reports its end only after the last
// write handle is closed, so a caller that still holds one would wait here forever.
std::string ReadAll(HANDLE handle)
{
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // The append takes the byte count from got, so NUL bytes in the output survive for SplitNul.
    while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

// When the start fails, error holds the code and exitCode and output keep their defaults. When it
// succeeds, error is 0.
struct Result {
    BOOL started = FALSE;
    DWORD error = 0;
    DWORD exitCode = 0;
    std::string output;
};

// Starts the command line with the output on a pipe and the input from NUL,
// reads the output to its end and waits (bounded) for the exit code.
Result RunCommand(std::wstring commandLine, LPVOID environment = nullptr, DWORD flags = 0, LPCWSTR directory = nullptr,
                  LPCWSTR application = nullptr)
{
    Result result;
    Pipe out = MakePipe();
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The child reads an immediate end of input from here and cannot wait on the test's own
    // console. The handle has to be inheritable to reach it.
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(null, INVALID_HANDLE_VALUE);
    // Only the write end is meant for the child; the read end stays with the test.
    EXPECT_TRUE(::SetHandleInformation(out.read, HANDLE_FLAG_INHERIT, 0));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null;
    si.hStdOutput = out.write;
    si.hStdError = out.write;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the by-value string and its mutable
    // data(). Handle inheritance must be TRUE for the three standard handles to arrive.
    result.started = ::CreateProcessW(application, commandLine.data(), nullptr, nullptr, TRUE, flags, environment,
                                      directory, &si, &pi);
    // Taken before the CloseHandle calls, which could replace the thread's last error.
    result.error = result.started ? 0 : ::GetLastError();
    ::CloseHandle(out.write);
    ::CloseHandle(null);
    if (result.started) {
        // Reading comes before waiting: a child that fills the pipe blocks until someone reads, so
        // waiting first could stall both. The test's own write end is already closed, so the read
        // ends when the child is done with its copy.
        result.output = ReadAll(out.read);
        // If the bound runs out this records a failure and goes on, and the exit code read next
        // would be STILL_ACTIVE.
        EXPECT_EQ(::WaitForSingleObject(pi.hProcess, kBound), WAIT_OBJECT_0);
        EXPECT_TRUE(::GetExitCodeProcess(pi.hProcess, &result.exitCode));
        ::CloseHandle(pi.hProcess);
        ::CloseHandle(pi.hThread);
    }
    ::CloseHandle(out.read);
    return result;
}

// Treats NUL as a terminator, not a separator: "a\0b\0" gives two parts, a lone "\0" gives one
// empty part, and empty text gives none. That keeps an empty argument apart from no argument. Text
// after the last NUL is dropped.
std::vector<std::string> SplitNul(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    return parts;
}

class Processes : public testsupport::MachineTest {};

// The same Windows-dialect cases as the command-line tokenizer's own table.
struct SplitCase {
    // Shown by SCOPED_TRACE, so a failure names its row.
    const char* name;
    // Appended to the command line as it stands, with no quoting added.
    const wchar_t* tail;
    // The arguments after the child's own "args" word.
    std::vector<std::string> expected;
};

// Backslashes are special only before a quote. In \\"x" the pair becomes one backslash and the
// quote opens a section, giving \x; in \" the single backslash makes the quote literal; in a\\b no
// quote follows, so both stay. Inside a section a doubled quote gives one quote and the section
// goes on, so "a""b" becomes a"b.
const SplitCase kSplitCases[] = {
    {"Plain", L"a b", {"a", "b"}},
    {"TabsSeparate", L"a\t\tb", {"a", "b"}},
    {"QuotedSpace", L"a\"b c\"d", {"ab cd"}},
    {"DoubledQuoteInside", L"\"a\"\"b\"", {"a\"b"}},
    {"EmptyQuotes", L"\"\"", {""}},
    {"EvenBackslashesQuote", L"\\\\\"x\"", {"\\x"}},
    {"OddBackslashQuote", L"\\\"", {"\""}},
    {"BackslashesAlone", L"a\\\\b", {"a\\\\b"}},
    {"SingleQuotesOrdinary", L"'a b'", {"'a", "b'"}},
    {"TrailingBackslashQuoted", L"\"C:\\Program Files\\x\\\\\" z", {"C:\\Program Files\\x\\", "z"}},
    {"BackslashesAfterClosingQuote", L"\"a\"\\\\\"b c\"", {"a\\b c"}},
};

TEST_F(Processes, SplitsCommandLineByWindowsRules)
{
    for (const auto& c : kSplitCases) {
        SCOPED_TRACE(c.name);
        // The child answers "args" by printing its arguments, each ended by NUL, which SplitNul
        // takes apart.
        const Result r = RunCommand(L"\"" + Child() + L"\" args " + c.tail);
        // A failed assertion leaves the whole test, so the later rows are not run.
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(SplitNul(r.output), c.expected);
    }
}

// The C run time takes a quote left open to the end of the line.
TEST_F(Processes, UnclosedQuoteRunsToTheEndOfTheLine)
{
    struct Case {
        const char* name;
        const wchar_t* tail;
        std::vector<std::string> expected;
    };
    // Blanks up to the very end belong to the open section, so the second row keeps the one after
    // c. In the last row the doubled quote is a literal quote and does not close the section, so
    // the blank before c does not split.
    const Case cases[] = {
        {"Alone", L"\"open", {"open"}},
        {"BlanksKept", L"a \"b  c ", {"a", "b  c "}},
        {"AfterText", L"x\"y z", {"xy z"}},
        {"AfterClosedSection", L"\"a\"\"b c", {"a\"b c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = RunCommand(L"\"" + Child() + L"\" args " + c.tail);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(SplitNul(r.output), c.expected);
    }
}

TEST_F(Processes, KeepsFullExitCodes)
{
    struct Case { const char* name; DWORD code; };
    // Codes above 255 catch a cut to 8 bits: 256 would come back as 0 and 1603 as 67. The last one
    // has its top bit set and is written on the line as 3221225781, so it must travel as an
    // unsigned 32-bit number.
    const Case cases[] = {{"Zero", 0}, {"Small", 3}, {"Byte", 255}, {"Wraps8Bits", 256}, {"Msi", 1603},
                          {"Large", 0xC0000135u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = RunCommand(L"\"" + Child() + L"\" exit " + std::to_wstring(c.code));
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, c.code);
    }
}

TEST_F(Processes, MissingProgramFails)
{
    const Result r = RunCommand(L"C:\\nowhere\\missing.exe a");
    EXPECT_FALSE(r.started);
    // The folder is absent as well as the file, yet the expected code is the one for a missing
    // file, not for a missing path.
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Processes, BadCurrentDirectoryFails)
{
    // The program itself exists, so the failure can only come from the folder, and it has its own
    // error code.
    const Result r = RunCommand(L"\"" + Child() + L"\" pwd", nullptr, 0, L"C:\\no\\such\\folder");
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(Processes, RunsInCurrentDirectory)
{
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\work", nullptr));
    const Result r = RunCommand(L"\"" + Child() + L"\" pwd", nullptr, 0, L"C:\\work");
    ASSERT_TRUE(r.started);
    // The child reports the host folder behind "C:\work", which shows that the Windows path was
    // translated before the child started in it.
    EXPECT_EQ(r.output, machine_.Path("drive_c/work"));
}

TEST_F(Processes, EnvironmentBlockReplacesEnvironmentButKeepsMachine)
{
    // An environment block is a run of NUL-ended strings closed by one more NUL. The first NUL
    // ends the only entry, the second ends the block; the call gets no length, so it relies on
    // both.
    const std::wstring block = std::wstring(L"GREETING=hello there") + L'\0' + L'\0';
    // Without CREATE_UNICODE_ENVIRONMENT the block would be read as narrow characters.
    Result r = RunCommand(L"\"" + Child() + L"\" env GREETING", const_cast<wchar_t*>(block.c_str()),
                   CREATE_UNICODE_ENVIRONMENT);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.output, "hello there");
    r = RunCommand(L"\"" + Child() + L"\" env WINSIM_ROOT", const_cast<wchar_t*>(block.c_str()),
            CREATE_UNICODE_ENVIRONMENT);
    // The block does not contain this variable, yet the child gets it, so it still works on the
    // same machine as the test.
    EXPECT_EQ(r.output, machine_.Root());
    r = RunCommand(L"\"" + Child() + L"\" env PATH", const_cast<wchar_t*>(block.c_str()), CREATE_UNICODE_ENVIRONMENT);
    // Nothing else leaks in from the test's own environment; the child prints this text for a
    // variable it does not have.
    EXPECT_EQ(r.output, "<unset>");
}

TEST_F(Processes, PipesCarryLargeInputAndOutput)
{
    Pipe in = MakePipe();
    Pipe out = MakePipe();
    // If the child inherited this end, it would hold its own input open and "cat" would never see
    // the end.
    ASSERT_TRUE(::SetHandleInformation(in.write, HANDLE_FLAG_INHERIT, 0));
    ASSERT_TRUE(::SetHandleInformation(out.read, HANDLE_FLAG_INHERIT, 0));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.read;
    si.hStdOutput = out.write;
    si.hStdError = out.write;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + Child() + L"\" cat";
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    ::CloseHandle(in.read);
    ::CloseHandle(out.write);

    // One MiB is sent in a single write, so the data has to stream through the child while both
    // pipes are in use.
    std::string sent(1 << 20, '\0');
    // The period of 26 does not divide 4096, so neighbouring 4096-byte blocks start 14 letters
    // apart and swapped blocks would show in the comparison.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>('a' + i % 26);
    // Writing needs its own thread. If the test wrote everything before reading, the child could
    // block on a full output pipe, stop reading its input, and leave both sides waiting.
    std::thread writer([&] {
        DWORD written = 0;
        EXPECT_TRUE(::WriteFile(in.write, sent.data(), static_cast<DWORD>(sent.size()), &written, nullptr));
        EXPECT_EQ(written, sent.size());
        ::CloseHandle(in.write);  // the child sees the end of its input
    });
    const std::string received = ReadAll(out.read);
    // The thread uses in and sent by reference, so it must finish before they go out of scope.
    writer.join();
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, kBound), WAIT_OBJECT_0);
    EXPECT_EQ(received, sent);
    DWORD got = 0;
    char byte = 0;
    // Once the writers are gone, a read on an anonymous pipe fails with ERROR_BROKEN_PIPE; it does
    // not succeed with zero bytes.
    EXPECT_FALSE(::ReadFile(out.read, &byte, 1, &got, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    ::CloseHandle(out.read);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
}

TEST_F(Processes, WritingToClosedReaderFailsWithNoData)
{
    Pipe pipe = MakePipe();
    ::CloseHandle(pipe.read);
    // Starts at a value that is not 0, so the check below proves that the failed write sets the
    // count.
    DWORD written = 7;
    EXPECT_FALSE(::WriteFile(pipe.write, "x", 1, &written, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    EXPECT_EQ(written, 0u);
    ::CloseHandle(pipe.write);
}

TEST_F(Processes, NullDeviceSwallowsAndEnds)
{
    // The lower-case name shows that the device is found whatever its case.
    HANDLE null = ::CreateFileW(L"nul", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(null, INVALID_HANDLE_VALUE);
    DWORD count = 9;
    EXPECT_TRUE(::WriteFile(null, "abc", 3, &count, nullptr));
    EXPECT_EQ(count, 3u);
    char buffer[4];
    // The end of the null device is a successful read of zero bytes, unlike the end of a pipe.
    EXPECT_TRUE(::ReadFile(null, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(::GetFileType(null), static_cast<DWORD>(FILE_TYPE_CHAR));
    ::CloseHandle(null);
}

TEST_F(Processes, NonInheritableHandleIsNotGivenToChild)
{
    Pipe out = MakePipe();
    // The handle is still named as standard output below, but without this flag the child must not
    // receive it.
    ASSERT_TRUE(::SetHandleInformation(out.write, HANDLE_FLAG_INHERIT, 0));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out.write;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + Child() + L"\" args visible";
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    ::CloseHandle(out.write);
    // The test's write end is closed, so the pipe ends at once unless the child holds a copy; in
    // that case "visible" would turn up here.
    EXPECT_EQ(ReadAll(out.read), "");
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, kBound), WAIT_OBJECT_0);
    for (HANDLE h : {out.read, pi.hProcess, pi.hThread})
        ::CloseHandle(h);
}

TEST_F(Processes, TerminateSetsExitCodeOnce)
{
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The long sleep keeps the child running until it is terminated, which the STILL_ACTIVE check
    // depends on.
    std::wstring cmd = L"\"" + Child() + L"\" sleep 60000";
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    DWORD code = 0;
    ASSERT_TRUE(::GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(::GetProcessId(pi.hProcess), pi.dwProcessId);
    ASSERT_TRUE(::TerminateProcess(pi.hProcess, 77));
    // Termination may complete after the call returns, so the exit code is read only after the
    // wait.
    ASSERT_EQ(::WaitForSingleObject(pi.hProcess, kBound), WAIT_OBJECT_0);
    ASSERT_TRUE(::GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 77u);
    // The process has ended but its handle is still open. A second termination is refused with
    // ERROR_ACCESS_DENIED and does not succeed with the new code 5.
    EXPECT_FALSE(::TerminateProcess(pi.hProcess, 5));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
}

TEST_F(Processes, CommandInterpreterRunsBatchFiles)
{
    ::mkdir(machine_.Path("drive_c").c_str(), 0755);
    // The batch file holds shell text. It writes each argument followed by a bar into a file in
    // its own folder, so the test sees both the arguments and where the script ran. The temporary
    // stream closes at the end of this statement, so the file is complete before the start.
    std::ofstream(machine_.Path("drive_c/run.bat")) << "printf '%s|' \"$@\" > \"$(dirname \"$0\")/ran.txt\"\n";
    const Result r = RunCommand(L"cmd.exe /c C:\\run.bat x \"y z\"");
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0u);
    std::ifstream in(machine_.Path("drive_c/ran.txt"));
    std::stringstream text;
    text << in.rdbuf();
    // The quoted "y z" arrives as one argument with its quotes removed.
    EXPECT_EQ(text.str(), "x|y z|");
}

// The interpreter plays one command: an operator outside quotes would make
// it do more, which the stand-in refuses instead of doing something else.
TEST_F(Processes, CommandInterpreterRefusesOperatorsOutsideQuotes)
{
    ::mkdir(machine_.Path("drive_c").c_str(), 0755);
    // Prints at least one bar even without arguments, so empty output means that the script did
    // not run.
    std::ofstream(machine_.Path("drive_c/run.bat")) << "printf '%s|' \"$@\"\n";
    struct Case {
        const char* name;
        const wchar_t* arguments;
        bool started;
        const char* output;
    };
    // A caret before the operator does not make it acceptable. Inside quotes the same characters
    // are ordinary text and reach the script as one argument.
    const Case cases[] = {
        {"Ampersand", L"a&b", false, ""},
        {"Pipe", L"a | b", false, ""},
        {"Redirection", L"a > b", false, ""},
        {"Escape", L"a^&b", false, ""},
        {"QuotedOperators", L"\"a&b | c > d\"", true, "a&b | c > d|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = RunCommand(std::wstring(L"cmd.exe /c C:\\run.bat ") + c.arguments);
        EXPECT_EQ(r.started != FALSE, c.started);
        if (!c.started) {
            // The refusal is a failed start, not an exit code from the interpreter.
            EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        }
        EXPECT_EQ(r.output, c.output);
    }
}

// A program named without a folder is looked for as Windows looks for it:
// the running program's folder, the current folder, the system folder, the
// 16-bit system folder, the Windows folder, then the machine's PATH, with
// ".exe" added to a name without extension. The host's PATH plays no part.
TEST_F(Processes, BareProgramNamesAreSearchedInWindowsOrder)
{
    // Makes "C:\Downloads" the running program's folder, which the search visits first.
    ScopedModulePath program("C:\\Downloads\\setup.exe");
    // Pairs the short label used in the rows with the host folder behind each place in the search.
    const std::vector<std::pair<const char*, std::string>> folders = {
        {"program", "drive_c/Downloads"},  {"current", "drive_c/work"},   {"system", "drive_c/Windows/System32"},
        {"system16", "drive_c/Windows/System"}, {"windows", "drive_c/Windows"}, {"path", "drive_c/Tools"},
    };
    for (const auto& [name, folder] : folders)
        std::filesystem::create_directories(machine_.Path(folder));
    // The first entry names a folder that is not created, so the "path" row passes only if the
    // search carries on to the second entry.
    winsim::ImportRegistry(
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment]\n"
        "\"Path\"=\"%SystemRoot%\\\\NoSuchFolder;C:\\\\Tools\"\n");
    // The current folder belongs to the whole process, so it is set back to the drive's root at
    // the end of the test.
    ASSERT_TRUE(::SetCurrentDirectoryW(L"C:\\work"));
    // A program that names the folder it was found in.
    auto place = [&](const char* where, const std::string& file) {
        // A label that matches no folder places nothing and reports nothing, so the labels in the
        // rows must be spelled as in the table above.
        for (const auto& [name, folder] : folders)
            if (std::string(name) == where) {
                const std::string path = machine_.Path(folder + "/" + file);
                // The script prints its own label, so the output names the folder that won. It
                // needs the execute bit set below to be started on the host.
                std::ofstream(path) << "#!/bin/sh\nprintf '%s' " << where << "\n";
                ::chmod(path.c_str(), 0755);
            }
    };
    struct Case {
        const char* name;
        std::vector<const char*> placedIn;
        const wchar_t* command;
        const char* found;  // null: not found
    };
    // The first six rows fix the order: each leaves out the folder that won the row before, and
    // the next in line must win. The last row uses a shell that exists on the host, as the scripts
    // rely on it, but not on the machine.
    const Case cases[] = {
        {"ProgramFolderFirst", {"program", "current", "system", "windows", "path"}, L"tool.exe", "program"},
        {"CurrentFolderNext", {"current", "system", "windows", "path"}, L"tool.exe", "current"},
        {"SystemFolderNext", {"system", "system16", "windows", "path"}, L"tool.exe", "system"},
        {"SixteenBitSystemFolderNext", {"system16", "windows", "path"}, L"tool.exe", "system16"},
        {"WindowsFolderNext", {"windows", "path"}, L"tool.exe", "windows"},
        {"MachinePathLast", {"path"}, L"tool.exe", "path"},
        {"ExeAddedWithoutExtension", {"system"}, L"tool", "system"},
        {"NameCaseIgnored", {"windows"}, L"TOOL.EXE", "windows"},
        {"NowhereOnTheMachine", {}, L"tool.exe", nullptr},
        {"HostPathNotSearched", {}, L"sh -c true", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies from the row before would win over the ones this row places. Removing a file that
        // is not there is no error.
        for (const auto& [name, folder] : folders)
            std::filesystem::remove(machine_.Path(folder + "/tool.exe"));
        for (const char* where : c.placedIn)
            place(where, "tool.exe");
        const Result r = RunCommand(c.command);
        EXPECT_EQ(r.started != FALSE, c.found != nullptr) << r.error;
        if (c.found == nullptr) {
            EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        } else {
            EXPECT_EQ(r.output, c.found);
        }
    }
    ::SetCurrentDirectoryW(L"C:\\");
}

// The command interpreter and the shell are the ones of the system's
// folders: a "cmd.exe" put beside the program is what a bare name starts,
// as on Windows, and the system folder's full path passes it over.
TEST_F(Processes, InterpreterIsTheSystemFoldersAndAPlantedOneIsAProgram)
{
    ScopedModulePath program("C:\\Downloads\\setup.exe");
    std::filesystem::create_directories(machine_.Path("drive_c/Downloads"));
    const std::string planted = machine_.Path("drive_c/Downloads/cmd.exe");
    std::ofstream(planted) << "#!/bin/sh\nprintf planted\n";
    ::chmod(planted.c_str(), 0755);
    // Read by the real interpreter only; the planted program ignores its arguments and prints its
    // own word, so the output tells the two apart.
    std::ofstream(machine_.Path("drive_c/run.bat")) << "printf interpreter\n";
    struct Case {
        const char* name;
        const wchar_t* application;
        const wchar_t* command;
        const char* output;
    };
    // When an application is given, it alone decides what runs and the line supplies just the
    // arguments: the last two rows share one line and start different programs. The system path is
    // matched without regard to case.
    const Case cases[] = {
        {"BareNameFindsThePlantedOne", nullptr, L"cmd.exe /c C:\\run.bat", "planted"},
        {"SystemPathOnTheLine", nullptr, L"C:\\Windows\\System32\\cmd.exe /c C:\\run.bat", "interpreter"},
        {"SystemPathAsApplication", L"C:\\Windows\\system32\\CMD.EXE", L"cmd.exe /c C:\\run.bat", "interpreter"},
        {"PlantedPathAsApplication", L"C:\\Downloads\\cmd.exe", L"cmd.exe /c C:\\run.bat", "planted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = RunCommand(c.command, nullptr, 0, nullptr, c.application);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.output, c.output);
    }
}

// A command line whose program path has blanks and no quotes is read the
// way Windows documents it: each blank-ended prefix with ".exe" in turn, the
// rest of the line being the arguments. A program planted at a shorter
// prefix wins; quoting the path passes it over.
TEST_F(Processes, UnquotedPathWithBlanksTriesEachPrefixInOrder)
{
    // Listed from the shortest prefix to the longest. The first is found from "C:\Program"
    // although its file name is in lower case.
    const std::vector<std::pair<const char*, std::string>> programs = {
        {"root", "drive_c/program.exe"},
        {"sub", "drive_c/Program Files/sub.exe"},
        {"short", "drive_c/Program Files/Sub Dir/program.exe"},
        {"full", "drive_c/Program Files/Sub Dir/program name.exe"},
    };
    std::filesystem::create_directories(machine_.Path("drive_c/Program Files/Sub Dir"));
    struct Case {
        const char* name;
        std::vector<const char*> placed;
        const wchar_t* command;
        const char* output;  // null: not started
    };
    // The prefixes tried are "C:\Program", "C:\Program Files\Sub", "C:\Program Files\Sub
    // Dir\program" and the whole path. If the first wins, what remains splits into five arguments,
    // beginning with "Files\Sub" and "Dir\program".
    const wchar_t* unquoted = L"C:\\Program Files\\Sub Dir\\program name -a \"b c\"";
    const Case cases[] = {
        {"ShortestPrefixFirst", {"root", "sub", "short", "full"}, unquoted,
         "root:[Files\\Sub][Dir\\program][name][-a][b c]"},
        {"SecondPrefix", {"sub", "short", "full"}, unquoted, "sub:[Dir\\program][name][-a][b c]"},
        {"ThirdPrefix", {"short", "full"}, unquoted, "short:[name][-a][b c]"},
        {"WholePathLast", {"full"}, unquoted, "full:[-a][b c]"},
        {"NoPrefixNamesAProgram", {}, unquoted, nullptr},
        {"QuotedPathIsTakenWhole", {"root", "sub", "short", "full"},
         L"\"C:\\Program Files\\Sub Dir\\program name.exe\" -a \"b c\"", "full:[-a][b c]"},
        {"ExtensionGivenOnTheLine", {"full"}, L"C:\\Program Files\\Sub Dir\\program name.exe -a", "full:[-a]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row without programs, since one left at a shorter prefix would win.
        for (const auto& [label, file] : programs)
            std::filesystem::remove(machine_.Path(file));
        for (const char* label : c.placed)
            for (const auto& [name, file] : programs)
                if (std::string(name) == label) {
                    const std::string path = machine_.Path(file);
                    // The shell's printf repeats its format for each argument, so the brackets
                    // show exactly where the line was split.
                    std::ofstream(path) << "#!/bin/sh\nprintf '%s:' " << name << "\nprintf '[%s]' \"$@\"\n";
                    ::chmod(path.c_str(), 0755);
                }
        const Result r = RunCommand(c.command);
        EXPECT_EQ(r.started != FALSE, c.output != nullptr) << r.error;
        if (c.output != nullptr) {
            EXPECT_EQ(r.output, c.output);
        } else {
            EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        }
    }
}

// An application name is a path, never searched and never given ".exe".
TEST_F(Processes, ApplicationNameIsNotSearched)
{
    std::filesystem::create_directories(machine_.Path("drive_c/Windows/System32"));
    const std::string tool = machine_.Path("drive_c/Windows/System32/tool.exe");
    std::ofstream(tool) << "#!/bin/sh\nprintf system\n";
    ::chmod(tool.c_str(), 0755);
    struct Case {
        const char* name;
        const wchar_t* application;
        const char* output;  // null: not started
    };
    // The bare name fails although the system folder holds a tool.exe, because it stands for a
    // file in the current folder. The second row differs from the third only in the missing
    // extension.
    const Case cases[] = {
        {"BareNameIsTheCurrentFolders", L"tool.exe", nullptr},
        {"NoExtensionAdded", L"C:\\Windows\\System32\\tool", nullptr},
        {"FullPath", L"C:\\Windows\\System32\\tool.exe", "system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The line is the same in each row and would be found by a search, so the outcome depends
        // on the application name alone.
        const Result r = RunCommand(L"tool.exe", nullptr, 0, nullptr, c.application);
        EXPECT_EQ(r.started != FALSE, c.output != nullptr);
        if (c.output != nullptr) {
            EXPECT_EQ(r.output, c.output);
        } else {
            EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        }
    }
}

TEST_F(Processes, ExplorerRecordsAddressWithoutInterpretingIt)
{
    // The address contains "&" and "$(id)", which a shell would act on. The logged line must match
    // character for character, without the surrounding quotes.
    const Result r = RunCommand(L"explorer.exe \"https://example.test/a?b=1&c=$(id)\"");
    ASSERT_TRUE(r.started) << r.error;
    std::ifstream in(machine_.Path("opened-urls.log"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "https://example.test/a?b=1&c=$(id)");
}

TEST_F(Processes, LogonChecksMachinePassword)
{
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    // Adds to the default accounts and keeps those already there.
    accounts.users.push_back({L"alice", 1001});
    winsim::WriteMachineAccounts(accounts);
    winsim::SetLogonPassword(L"alice", L"s3cret");
    struct Case { const char* name; const wchar_t* user; const wchar_t* domain; const wchar_t* password; bool ok; };
    // User names match without regard to case, and both "." and the machine's own name stand for
    // the local machine. The three failing rows share one error code, so the caller cannot tell
    // which part was wrong.
    const Case cases[] = {
        {"Right", L"alice", L".", L"s3cret", true},
        {"CaseOfName", L"ALICE", L"WINSIM-PC", L"s3cret", true},
        {"WrongPassword", L"alice", L".", L"guess", false},
        {"UnknownUser", L"bob", L".", L"s3cret", false},
        {"OtherDomain", L"alice", L"CORP", L"s3cret", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // Built anew for each row, since the call may write into the buffer.
        std::wstring cmd = L"\"" + Child() + L"\" exit 4";
        const BOOL ok = ::CreateProcessWithLogonW(c.user, c.domain, c.password, LOGON_WITH_PROFILE, nullptr,
                                                  cmd.data(), 0, nullptr, nullptr, &si, &pi);
        EXPECT_EQ(ok != FALSE, c.ok);
        if (!ok) {
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_LOGON_FAILURE));
            // A failed start leaves no handles to wait on or close.
            continue;
        }
        EXPECT_EQ(::WaitForSingleObject(pi.hProcess, kBound), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(::GetExitCodeProcess(pi.hProcess, &code));
        // The child's own code proves that it really ran and was not merely accepted.
        EXPECT_EQ(code, 4u);
        ::CloseHandle(pi.hProcess);
        ::CloseHandle(pi.hThread);
    }
}

TEST_F(Processes, EnvironmentStringsEndWithEmptyEntry)
{
    // Removed again at the end, so later tests in the same process do not see it.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"WINSIM_PROCESS_TEST", L"v1"));
    LPWCH block = ::GetEnvironmentStringsW();
    ASSERT_NE(block, nullptr);
    bool found = false;
    // Steps from entry to entry by length plus the NUL: in "A=1\0B=2\0\0" each step is 4
    // characters, and the third position holds the empty entry that ends the walk.
    for (const wchar_t* p = block; *p != 0; p += std::wcslen(p) + 1)
        found = found || std::wstring(p) == L"WINSIM_PROCESS_TEST=v1";
    EXPECT_TRUE(found);
    // The block is allocated for the caller and goes back through this call, not through a general
    // free.
    EXPECT_TRUE(::FreeEnvironmentStringsW(block));
    ::SetEnvironmentVariableW(L"WINSIM_PROCESS_TEST", nullptr);
}

}  // namespace
