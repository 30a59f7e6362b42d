// File versions of real PE images (the build's version probes) and the check
// of the universal C run time with the Visual C++ result handler over it.
#include "logic/vc_runtime.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/error_codes.h"
#include "logic/installation_result_handlers.h"
#include "testsupport/host_path.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

// Gives a host path with forward slashes; callers convert it with HostPathW before passing it to a
// Windows path function.
std::string Probe(const std::string& name)
{
    return std::string(VERSION_PROBES) + "/" + name;
}

// The error a call throws, or an empty one when it returns.
template <class Call>
Common::Error Thrown(Call&& call)
{
    // Only Common::Error is caught. An exception of another type leaves the helper and fails the
    // test.
    try {
        call();
    } catch (const Common::Error& error) {
        return error;
    }
    // The empty error has the code 0, which the tables below use for success.
    return Common::Error();
}

struct VersionCase {
    const char* name;
    const char* probe;
    Common::Version version;
};

// The rows are chosen to expose mistakes in unpacking. 9.0.30729.9518 keeps its last two fields in
// one DWORD, 0x7809252E, so swapped halves would show; 65535 fills a whole 16-bit word and would
// show a sign extension. The 32-bit image has to read the same as the other one with its version.
const VersionCase kVersions[] = {
    {"Build10240", "version_10_0_10240_0.dll", {10, 0, 10240, 0}},
    {"Image32", "version_10_0_10240_0_pe32.dll", {10, 0, 10240, 0}},
    {"EveryWordFull", "version_6_3_65535_65535.dll", {6, 3, 65535, 65535}},
    {"HighAndLowWords", "version_9_0_30729_9518.dll", {9, 0, 30729, 9518}},
};

class FileVersion : public testsupport::MachineTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(FileVersion, IsTheFixedInformationsFileVersion)
{
    const Common::Version version = VexaInstaller::GetFileVersion(testsupport::HostPathW(Probe(GetParam().probe)));
    const Common::Version& expected = GetParam().version;
    // The fields are compared one by one, so a failure tells which of them is wrong.
    EXPECT_EQ(version.GetMajor(), expected.GetMajor());
    EXPECT_EQ(version.GetMinor(), expected.GetMinor());
    EXPECT_EQ(version.GetBuild(), expected.GetBuild());
    EXPECT_EQ(version.GetRevision(), expected.GetRevision());
}

// The names become part of the test names, so they have to be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, FileVersion, ::testing::ValuesIn(kVersions),
                         [](const auto& info) { return std::string(info.param.name); });

class FileVersionErrors : public testsupport::MachineTest {};

TEST_F(FileVersionErrors, NameTheFileAndTheSystemsCause)
{
    testsupport::TempDir dir;
    {
        // The enclosing block closes the stream, so the text is in the file before its version is
        // asked for.
        std::ofstream text(dir.File("notes.txt"), std::ios::binary);
        text << "not an image\r\n";
    }
    // The expected causes are Windows errors in HRESULT form: 0x80070003 carries error 3, path not
    // found, and 0x80070714 carries 1812, no resource data. The missing file has no cause, because
    // its own error code already says everything.
    const struct {
        const char* name;
        std::wstring path;
        uint32_t code;
        uint32_t cause;  // 0: none
    } cases[] = {
        {"MissingFile", testsupport::HostPathW(dir.File("ucrtbase.dll")), VexaInstaller::ErrorCode::FileNotFound, 0},
        // Only a missing file is "not found"; a missing folder is a failure.
        {"MissingFolder", testsupport::HostPathW(dir.File("absent/ucrtbase.dll")),
         VexaInstaller::ErrorCode::FileVersionUnavailable, 0x80070003u},
        {"NoVersionResource", testsupport::HostPathW(Probe("data_only.dll")),
         VexaInstaller::ErrorCode::FileVersionUnavailable, 0x80070714u},
        {"NoResources", testsupport::HostPathW(Probe("no_resources.dll")),
         VexaInstaller::ErrorCode::FileVersionUnavailable, 0x80070714u},
        {"NotAnImage", testsupport::HostPathW(dir.File("notes.txt")), VexaInstaller::ErrorCode::FileVersionUnavailable,
         0x80070714u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::Error error = Thrown([&] { VexaInstaller::GetFileVersion(c.path); });
        EXPECT_EQ(error.GetCode(), c.code);
        const std::wstring pattern = Common::GetMessageText(
            c.code == VexaInstaller::ErrorCode::FileNotFound ? Msg::kVersionFileNotFound : Msg::kFileVersionUnavailable);
        // Rebuilds the expected text from the catalogue's pattern: the part before {0}, then the
        // path, then the closing quote and full stop.
        EXPECT_EQ(error.GetDescription(), pattern.substr(0, pattern.find(L"{0}")) + c.path + L"'.");
        // The field reads as 0 when the error has no cause, which is what the first row expects.
        EXPECT_EQ(error.GetCause().GetNumberField("code"), c.cause);
    }
    // The loop takes its patterns from the catalogue, so a changed text would go unnoticed there.
    // These two checks pin the wording itself.
    EXPECT_EQ(Common::GetMessageText(Msg::kVersionFileNotFound), std::wstring(L"File not found '{0}'."));
    EXPECT_EQ(Common::GetMessageText(Msg::kFileVersionUnavailable),
              std::wstring(L"Failed to retrieve version of '{0}'."));
}

// The machine's system folder gets the probe as its ucrtbase.dll (none for
// an empty name). A test cannot replace the system's own file on Windows.
void PutUniversalCrt(const testsupport::ScopedMachine& machine, const std::string& probe)
{
    // Done even when no probe is wanted: without this folder GetSystemDir() throws, and the case
    // would test a missing system folder instead of a missing file.
    std::filesystem::create_directories(machine.Path("drive_c/Windows/System32"));
    const std::wstring path = VexaInstaller::GetSystemDir() + L"\\ucrtbase.dll";
    if (probe.empty())
        return;
    std::ifstream in(Probe(probe), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Catches a probe that could not be opened, which would otherwise be written as an empty
    // ucrtbase.dll. A failed assertion leaves only this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_FALSE(bytes.empty()) << probe;
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    const BOOL wrote = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
    // Checked after the handle is closed, so a failed write does not leave the file open.
    ASSERT_TRUE(wrote && written == bytes.size());
}

struct RuntimeCase {
    const char* name;
    const char* probe;  // "": no ucrtbase.dll
    int32_t result;
    uint32_t code;      // 0: success
};

const RuntimeCase kRuntimeCases[] = {
    {"InstalledWithCurrentCrt", "version_10_0_10240_0.dll", 0, 0},
    {"OtherVersionWithCurrentCrt", "version_10_0_10240_0.dll", 1638, 0},
    {"LaterRevision", "version_10_0_10240_1.dll", 0, 0},
    {"LaterMinorWithLowerBuild", "version_10_1_0_0.dll", 1638, 0},
    {"Image32", "version_10_0_10240_0_pe32.dll", 0, 0},
    {"EarlierBuild", "version_10_0_10239_65535.dll", 0, VexaInstaller::ErrorCode::VcRedistIncomplete},
    {"EarlierMajorWithHigherFields", "version_6_3_65535_65535.dll", 1638, VexaInstaller::ErrorCode::VcRedistIncomplete},
    {"NoCrt", "", 0, VexaInstaller::ErrorCode::VcRedistIncomplete},
    {"UnreadableCrt", "data_only.dll", 1638, VexaInstaller::ErrorCode::VcRedistIncomplete},
    // Other results are a Windows Installer run's, whatever the run time.
    {"FailureWithCurrentCrt", "version_10_0_10240_0.dll", 1603, 0x2FE0643},
    {"CancelledWithoutCrt", "", 1602, VexaInstaller::ErrorCode::Cancelled},
    {"RebootWithoutCrt", "", 3010, VexaInstaller::ErrorCode::RebootRequired},
};

class VcRedistHandler : public testsupport::MachineTest, public ::testing::WithParamInterface<RuntimeCase> {};

TEST_P(VcRedistHandler, SucceedsOnlyWithTheUniversalCrt)
{
    SKIP_ON_REAL_WINDOWS("the system folder's ucrtbase.dll is the system's own");
    // The helper's assertions would otherwise end only the helper, and the test would go on with
    // an unprepared machine.
    ASSERT_NO_FATAL_FAILURE(PutUniversalCrt(machine_, GetParam().probe));
    VexaInstaller::VcRedistInstallationResultHandler handler(L"Failed to install the {0}. Result code is '{1}'.");
    const Common::Error error = Thrown([&] { handler.OnOperationFinished(L"vc_redist.x86.exe", GetParam().result); });
    EXPECT_EQ(error.GetCode(), GetParam().code);
    if (GetParam().code == VexaInstaller::ErrorCode::VcRedistIncomplete) {
        EXPECT_EQ(error.GetDescription(),
                  L"Some components are missing from your Visual C++ Redistributable Package installation. Install "
                  L"the latest Windows updates and then run this installer again.");
        // Even for the unreadable file the reading error is not attached as a cause; the next test
        // finds it in the log.
        EXPECT_TRUE(error.GetCause().IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(All, VcRedistHandler, ::testing::ValuesIn(kRuntimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Not a parameterised test although it shares the fixture, so GetParam() must not be called here.
TEST_F(VcRedistHandler, LogsWhyTheCrtCouldNotBeRead)
{
    SKIP_ON_REAL_WINDOWS("the system folder's ucrtbase.dll is the system's own");
    ASSERT_NO_FATAL_FAILURE(PutUniversalCrt(machine_, "no_resources.dll"));
    // Capturing starts before the handler runs, since the reason is looked for only in the log.
    const testsupport::LogCapture log(machine_);
    VexaInstaller::VcRedistInstallationResultHandler handler(L"unused");
    EXPECT_EQ(Thrown([&] { handler.OnOperationFinished(L"vc_redist.x86.exe", 0); }).GetCode(),
              VexaInstaller::ErrorCode::VcRedistIncomplete);
    // The user sees the general message about missing components, so this line is where a
    // maintainer finds which file could not be read.
    EXPECT_TRUE(log.Contains("Failed to retrieve version of 'C:\\Windows\\System32\\ucrtbase.dll'.")) << log.Text();
}

TEST_F(VcRedistHandler, ASystemWithoutItsSystemFolderCannotBeChecked)
{
    SKIP_ON_REAL_WINDOWS("a real system has its system folder");
    // A machine whose drive C: has no Windows folder at all.
    const Common::Error error = Thrown([] { VexaInstaller::IsUniversalCrtInstalled(); });
    // This code is not the one for a missing file, so IsUniversalCrtInstalled() passes the error
    // on instead of answering false.
    EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::SystemFolderUnavailable);
    EXPECT_EQ(error.GetDescription(), L"Failed to obtain Windows system folder path.");
    // E_FAIL is a negative 32-bit value. Casting it to uint32_t first gives 0x80004005; a direct
    // cast to 64 bits would extend the sign to 0xFFFFFFFF80004005.
    EXPECT_EQ(error.GetCause().GetNumberField("code"), static_cast<uint64_t>(static_cast<uint32_t>(E_FAIL)));
    // The handler reports it and then the missing components.
    const testsupport::LogCapture log(machine_);
    VexaInstaller::VcRedistInstallationResultHandler handler(L"unused");
    EXPECT_EQ(Thrown([&] { handler.OnOperationFinished(L"vc_redist.x86.exe", 1638); }).GetCode(),
              VexaInstaller::ErrorCode::VcRedistIncomplete);
    EXPECT_TRUE(log.Contains("Failed to obtain Windows system folder path.")) << log.Text();
}

TEST(VcRedistFactory, MakesTheRunTimesHandlerWithItsArticle)
{
    const auto handler = VexaInstaller::InstallationResultHandlersFactory().Create(L"VC_REDIST_INSTALL");
    ASSERT_TRUE(handler);
    EXPECT_NE(dynamic_cast<VexaInstaller::VcRedistInstallationResultHandler*>(handler.get()), nullptr);
    // The message shows the result in decimal: 0x7ABC is 31420. It is neither 0 nor 1638, so the
    // run time is not examined and no machine is needed.
    const std::wstring text = Thrown([&] { handler->OnOperationFinished(L"Visual C++ run time", 0x7ABC); })
                                  .GetDescription();
    const std::wstring start =
        L"Failed to install the Visual C++ run time. Result code is '31420'. For more information on this issue and "
        L"possible fixes, refer to <url href=\"";
    EXPECT_EQ(text.substr(0, start.size()), start);
    // The link's content repeats its address.
    const size_t open = text.find(L"\">", start.size());
    // Without the closing mark of the link the substr calls below would have no valid position.
    ASSERT_NE(open, std::wstring::npos);
    const std::wstring address = text.substr(start.size(), open - start.size());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(address.rfind(L"https://", 0), 0u);
    EXPECT_EQ(text.substr(open), L"\">" + address + L"</url>.");
    // The lookup is case-sensitive: the same name in lower case yields no handler.
    EXPECT_FALSE(VexaInstaller::InstallationResultHandlersFactory().Create(L"vc_redist_install"));
}

}  // namespace
