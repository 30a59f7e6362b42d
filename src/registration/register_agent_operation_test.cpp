// RegisterAgentOperation running a stand-in registration tool from a folder
// with blanks: its command line as the tool receives it, what the exit codes
// mean, and where the token may and may not appear.
#include "registration/device_flow_operations.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/resource_archive.h"
#include "logic/operation.h"
#include "registration_test_util.h"
#include "system/registry.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/memory_archive.h"
#include "testsupport/platform_skip.h"
#include "xml/xml_resource.h"

#ifndef _WIN32
#include "winsim/thread_control.h"
#endif

namespace {

using RegistrationRestApi::RegisterAgentOperation;

constexpr wchar_t kToolKey[] = L"SOFTWARE\\Varonel\\RegisterAgentTool";
constexpr char kToken[] = "tok+en \"quoted\" end\\";
constexpr char kAddress[] = "https://reg.example.test/a b\"c\\";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ShippedResourceXml() { return ReadFile(BUILD_RESOURCE_XML); }

// The stand-in tool as built: on the simulated machine the Linux program, on
// Windows the one built beside this test program.
std::filesystem::path BuiltTool()
{
#ifdef _WIN32
    wchar_t self[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    return std::filesystem::path(std::wstring(self, length)).parent_path() / L"fake_register_agent_tool.exe";
#else
    return FAKE_REGISTER_AGENT_TOOL;
#endif
}

class RegisterAgent : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        Common::SetResourceArchive(std::make_shared<testsupport::MemoryArchive>(
            std::map<std::string, std::string>{{"resource.xml", ShippedResourceXml()}, {"locales", "en"}}));
        Common::Detail::ResetXmlResource();
        std::filesystem::create_directories(folder_);
        std::filesystem::copy_file(BuiltTool(), folder_ + "/register_agent_tool.exe");
    }
    void TearDown() override
    {
        bool notFound = false;
        registry_.DeleteKeyRecursive(kToolKey, notFound);
        Common::SetResourceArchive(nullptr);
        Common::Detail::ResetXmlResource();
    }

    void PointRegistryAtTool()
    {
        ASSERT_TRUE(registry_.SetString(kToolKey, L"ExePath", ToolPath(), REG_SZ));
    }
    std::wstring ToolPath() const
    {
        return machine_.DrivePathW("Program Files/Varonel/Register Tool/register_agent_tool.exe");
    }
    // Lines "<exit code> <output>" for the tool's runs (see the tool).
    void Script(const std::vector<std::string>& lines)
    {
        std::ofstream out(folder_ + "/script.txt", std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines)
            out << line << "\n";
    }
    // The argument lists of the tool's runs, in order.
    std::vector<std::vector<std::string>> Runs() const
    {
        std::vector<std::vector<std::string>> runs;
        std::ifstream in(folder_ + "/argv.txt", std::ios::binary);
        for (std::string count; std::getline(in, count);) {
            std::vector<std::string> arguments(static_cast<size_t>(std::stoi(count)));
            for (std::string& argument : arguments)
                std::getline(in, argument);
            runs.push_back(arguments);
        }
        return runs;
    }

    // The error of Execute, empty when it succeeds.
    Common::Error Execute(const std::string& address = kAddress, const std::string& token = kToken)
    {
        token_ = token;
        RegisterAgentOperation operation(address, &token_);
        EXPECT_EQ(operation.GetName(), "RegisterAgentOperation");
        try {
            operation.Execute(handler_);
        } catch (const Common::Error& error) {
            return error;
        }
        return {};
    }

    const std::string folder_ = machine_.Path("drive_c/Program Files/Varonel/Register Tool");
    // The view RegistryReadValue reads by default: the 64-bit one.
    const Windows::Registry registry_{HKEY_LOCAL_MACHINE, 1};
    testsupport::LogCapture log_{machine_};
    std::string token_;
    EnterpriseInstaller::OperationHandlerImpl handler_{nullptr, nullptr, nullptr};
};

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += static_cast<char>(c);
    return out;
}

// What the log and the messages show for the tool's command line: the path,
// address and token quoted by the C run-time's rules, "*****" for the token.
std::string Shown(const std::wstring& tool)
{
    return "\"" + Narrow(tool) +
           "\" -t cloud -o register -a \"https://reg.example.test/a b\\\"c\\\\\" --token ***** --raw";
}

TEST_F(RegisterAgent, TheToolGetsExactlyItsArgumentsFromAFolderWithBlanks)
{
    PointRegistryAtTool();
    Script({"0 registered"});
    const Common::Error error = Execute();
    EXPECT_TRUE(error.IsEmpty()) << Narrow(Common::Error::GetFullText(error));
    const std::vector<std::vector<std::string>> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"-t", "cloud", "-o", "register", "-a", kAddress, "--token", kToken,
                                                 "--raw"}));
    EXPECT_TRUE(log_.Contains("Execute command: " + Shown(ToolPath()) +
                              "\nFinished with exitCode: 0\nOutput: registered"))
        << log_.Text();
    EXPECT_FALSE(log_.Contains("tok+en")) << log_.Text();
}

// "C:\Program.exe" is what Windows would start for the unquoted path
// "C:\Program Files\...": the tool's quoted path passes it over.
TEST_F(RegisterAgent, AProgramPlantedAtAPrefixOfThePathNeverRuns)
{
    const std::string planted = machine_.Path("drive_c/Program.exe");
    std::filesystem::copy_file(BuiltTool(), planted);
    PointRegistryAtTool();
    Script({"0 ok"});
    const Common::Error error = Execute("https://reg.example.test", "t");
    std::filesystem::remove(planted);
    EXPECT_TRUE(error.IsEmpty()) << Narrow(Common::Error::GetFullText(error));
    // The planted copy would have run in the tool's folder too, with the
    // rest of the path as its first arguments.
    EXPECT_EQ(Runs(), (std::vector<std::vector<std::string>>{
                          {"-t", "cloud", "-o", "register", "-a", "https://reg.example.test", "--token", "t", "--raw"}}));
    EXPECT_FALSE(std::filesystem::exists(machine_.Path("drive_c/argv.txt")));
}

// A tool that cannot be started: the launch error goes to the log and the
// page, so its command line shows the token masked as the log line does.
TEST_F(RegisterAgent, ALaunchErrorShowsTheTokenMasked)
{
    const std::wstring missing = machine_.DrivePathW("Program Files/Varonel/Register Tool/missing_tool.exe");
    ASSERT_TRUE(registry_.SetString(kToolKey, L"ExePath", missing, REG_SZ));
    const Common::Error error = Execute();
    ASSERT_EQ(error.GetCode(), 0x25d0002u);
    EXPECT_EQ(Narrow(error.GetWideField("cmdline")), Shown(missing));
    const std::string text = Narrow(Common::Error::GetFullText(error));
    EXPECT_EQ(text.find("tok+en"), std::string::npos) << text;
    EXPECT_FALSE(log_.Contains("tok+en")) << log_.Text();
}

TEST_F(RegisterAgent, NoToolPathFailsBeforeAnyStart)
{
    struct Case {
        const char* name;
        bool value;
        bool dword;
        uint32_t code;
    };
    const Case cases[] = {
        {"NoKey", false, false, 0},
        {"ValueOfAnotherType", true, true, 0xBE0083},
    };
    Script({"0 ok"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value) {
            ASSERT_TRUE(registry_.SetDword(kToolKey, L"ExePath", 1));
        }
        const Common::Error error = Execute();
        EXPECT_FALSE(error.IsEmpty());
        if (c.code != 0) {
            EXPECT_EQ(error.GetCode(), c.code);
        }
    }
    EXPECT_TRUE(Runs().empty());
    EXPECT_FALSE(log_.Contains("Execute command"));
}

TEST_F(RegisterAgent, ANameMissingFromTheResourceFileIsItsError)
{
    Common::SetResourceArchive(std::make_shared<testsupport::MemoryArchive>(
        std::map<std::string, std::string>{{"resource.xml", "<resource/>"}, {"locales", "en"}}));
    Common::Detail::ResetXmlResource();
    PointRegistryAtTool();
    Script({"0 ok"});
    EXPECT_EQ(Execute().GetCode(), 25u);
    EXPECT_TRUE(Runs().empty());
}

struct ExitCase {
    const char* name;
    std::vector<std::string> script;
    uint32_t code;       // 0: success
    size_t runs;
    const char* message;  // in the error's text, with "{cmd}" for the shown line; null: not checked
};

std::vector<std::string> Repeat(const std::string& line, size_t count, const std::string& last)
{
    std::vector<std::string> lines(count, line);
    lines.push_back(last);
    return lines;
}

const ExitCase kExitCases[] = {
    {"Success", {"0 done"}, 0, 1, nullptr},
    {"InvalidParameters", {"1 bad"}, 0x62754b, 1, "Failed to start the registration tool due to invalid parameters."},
    {"AccessDenied", {"4 no rights"}, 0x62754e, 1, "Access is denied.\nCommand: {cmd}\nError: no rights"},
    {"RegistrationRefused", {"3 409;{\"error\":\"conflict\"}"}, 0x62754d, 1, "Failed to register the agent.\nCommand: {cmd}"},
    {"RetriedOnceThenDone", {"2 down", "0 done"}, 0, 2, nullptr},
    {"UnreachableUntilTheLastRun", Repeat("2 down", 59, "0 done"), 0, 60, nullptr},
    {"UnreachableToTheEnd", Repeat("5 busy", 59, "2 last words"), 0x62754c, 60,
     "Failed to connect to the registration server.\nCommand: {cmd}\nError: last words"},
    {"NotAvailableToTheEnd", Repeat("2 down", 59, "5 busy"), 0x62754f, 60, "The registration server is not available."},
    // An exit code the tool never documents is no success, even after the
    // last run.
    {"UnknownCodeToTheEnd", {"6 odd"}, 0x627548, 60, "unknown exit code 6.\nCommand: {cmd}\nOutput: odd"},
    {"MinusOneToTheEnd", {"-1 crashed"}, 0x627548, 60, "unknown exit code -1."},
};

class ToolExitCodes : public RegisterAgent, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ToolExitCodes, DecideTheOutcome)
{
    const ExitCase& c = GetParam();
    if (c.runs > 2) {
        // 2 s between runs: only the stand-in's manual clock makes 60 runs quick.
        SKIP_ON_REAL_WINDOWS("the manual tick count");
    }
    PointRegistryAtTool();
    Script(c.script);
#ifndef _WIN32
    winsim::UseManualTicks(1000);
#endif
    const ULONGLONG before = ::GetTickCount64();
    const Common::Error error = Execute();
    const ULONGLONG waited = ::GetTickCount64() - before;
#ifndef _WIN32
    winsim::UseRealTicks();
    // Every run that asks to be retried is followed by its 2 s pause, the last too.
    const size_t retried = c.code == 0 ? c.runs - 1 : (c.runs == 60 ? 60 : 0);
    EXPECT_EQ(waited, retried * 2000u);
#else
    if (c.runs == 2) {
        EXPECT_GE(waited, 1900u);
    }
#endif
    EXPECT_EQ(Runs().size(), c.runs);
    EXPECT_EQ(error.GetCode(), c.code) << Narrow(Common::Error::GetFullText(error));
    if (c.message != nullptr) {
        std::string expected = c.message;
        const size_t at = expected.find("{cmd}");
        if (at != std::string::npos)
            expected.replace(at, 5, Shown(ToolPath()));
        EXPECT_NE(Narrow(error.GetDescription()).find(expected), std::string::npos)
            << Narrow(error.GetDescription()) << "\n" << expected;
    }
    // Neither the messages nor the log carry the token.
    EXPECT_EQ(Narrow(Common::Error::GetFullText(error)).find("tok+en"), std::string::npos);
    EXPECT_FALSE(log_.Contains("tok+en"));
    EXPECT_TRUE(log_.Contains("Execute command: " + Shown(ToolPath())));
}

INSTANTIATE_TEST_SUITE_P(All, ToolExitCodes, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegisterAgent, TheToolsReplyAfterARefusalBecomesTheFields)
{
    struct Case {
        const char* name;
        const char* output;
        uint64_t status;
        const char* body;
    };
    const Case cases[] = {
        {"StatusAndBody", "409;{\"error\":\"conflict\"}", 409, "{\"error\":\"conflict\"}"},
        {"NoSemicolon", "plain failure", 0, "plain failure"},
    };
    PointRegistryAtTool();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder_ + "/count.txt");
        Script({std::string("3 ") + c.output});
        const Common::Error error = Execute();
        ASSERT_EQ(error.GetCode(), 0x62754du);
        EXPECT_EQ(error.GetNumberField("HttpStatus"), c.status);
        EXPECT_STREQ(error.GetNarrowField("HttpResponse"), c.body);
    }
}

TEST_F(RegisterAgent, TheLogShowsTheSignedExitCodeAndEveryRun)
{
    SKIP_ON_REAL_WINDOWS("the manual tick count");
    PointRegistryAtTool();
    Script({"-1 first", "0 second"});
#ifndef _WIN32
    winsim::UseManualTicks(1000);
#endif
    EXPECT_TRUE(Execute().IsEmpty());
#ifndef _WIN32
    winsim::UseRealTicks();
#endif
    EXPECT_TRUE(log_.Contains("Finished with exitCode: -1\nOutput: first")) << log_.Text();
    EXPECT_TRUE(log_.Contains("Finished with exitCode: 0\nOutput: second"));
}

}  // namespace
