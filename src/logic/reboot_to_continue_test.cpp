/*
 * Tests saving an installation's settings, registering a RunOnce command that continues it after a
 * restart, and requesting that restart. The fixture builds a logic object from a product unit, a
 * unit with a hidden password and a command line. The tests then either format the continuation
 * options alone or execute the whole operation on the simulated machine. Its results are read back
 * from the registry, the recorded shutdown requests and the saved config.xml. The log directory
 * has to be set before the operation executes, because config.xml is expected there.
 */
#include "logic/reboot_to_continue.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "domain/installer_database.h"
#include "domain/reboot_utils.h"
#include "files/winnt_dir.h"
#include "foundation/command_line.h"
#include "foundation/module_file_name.h"
#include "logic/installer_options.h"
#include "logic/options_processor.h"
#include "logic/preset.h"
#include "settings_test_util.h"
#include "system/registry.h"
#include "system/registry_tools.h"
#include "testsupport/machine_fixture.h"

#ifndef _WIN32
#include "winsim/shutdown.h"

namespace {

using logic_test::MakeUnit;

// Splits with the Windows dialect of the tokenizer, so a test can compare the arguments a started
// program would receive and not only the quoted text.
std::vector<std::wstring> Split(const std::wstring& line)
{
    std::vector<std::wstring> tokens;
    for (auto it = Common::TokenizeCommandLine(line.c_str(), Common::kWindowsDialect); it->HasToken(); it->Next())
        tokens.push_back(it->GetToken());
    return tokens;
}

class RebootToContinue : public testsupport::MachineTest {
protected:
    // Builds two units: "product", whose name and language vary by test, and "account", whose
    // password holds a blank and quotes so that a loss in saving or restoring shows up.
    std::shared_ptr<logic_test::SpecificationLogic> Logic(const std::wstring& productName, const std::wstring& language,
                                                          const std::wstring& commandLine)
    {
        auto password = MakeUnit(L"account", {{"settings.password", L"Pa$$ \"w0rd\""}});
        // This mark tells that the value is a secret. The saving test expects a value marked this
        // way to be sealed in config.xml and to come back with this mark alone.
        password->SetPropertyAttributes("settings.password", {L"hidden"});
        auto specification = logic_test::MakeSpecification(
            {MakeUnit(L"product", {{"settings.productName", productName}, {"settings.language", language}}), password});
        auto logic = std::make_shared<logic_test::SpecificationLogic>(specification, specification);
        auto processor = std::make_shared<VexaInstaller::OptionsProcessor>(commandLine);
        processor->Add(std::make_shared<VexaInstaller::InstallerOptionsProvider>());
        logic->SetOptionsProcessor(processor);
        logic->SetPreset(VexaInstaller::CreatePreset());
        return logic;
    }

    // A failed read is recorded as a test failure but does not stop the test. The data starts out
    // empty, so the caller's comparison then normally fails too.
    std::wstring ReadRunOnce(const std::wstring& name)
    {
        std::wstring data;
        const Common::Error error =
            Common::RegistryReadValue(HKEY_CURRENT_USER, EnterpriseInstaller::kRunOnceKey, name, data, false);
        EXPECT_FALSE(error) << Common::ErrorToUtf8(error);
        return data;
    }
};

TEST_F(RebootToContinue, OptionsComeBackAsTheirArgumentsByTheWindowsRules)
{
    // Each case checks the text twice: "expected" is the exact string and "arguments" is what it
    // must split into. In ReportFileWithQuotes, the three backslashes and quote after "a" parse to
    // one backslash and a literal quote, so " --quiet x" stays inside the value. The two
    // backslashes before the last quote parse to one, and that quote closes the value.
    const struct {
        const char* name;
        std::wstring language;
        std::wstring commandLine;
        std::wstring expected;
        std::vector<std::wstring> arguments;
    } cases[] = {
        {"Plain", L"", L"--quiet", L"--continue --configuration-file=\"C:\\Logs\\config.xml\"",
         {L"--continue", L"--configuration-file=C:\\Logs\\config.xml"}},
        {"Language", L"de", L"--quiet", L"--continue --configuration-file=\"C:\\Logs\\config.xml\" --language=de",
         {L"--continue", L"--configuration-file=C:\\Logs\\config.xml", L"--language=de"}},
        {"ReportFileWithBlanks", L"", L"--report-file=\"C:\\My Reports\\r.txt\"",
         L"--continue --configuration-file=\"C:\\Logs\\config.xml\" --report-file=\"C:\\My Reports\\r.txt\"",
         {L"--continue", L"--configuration-file=C:\\Logs\\config.xml", L"--report-file=C:\\My Reports\\r.txt"}},
        // A quote and backslashes before quotes cannot end the value early or add an option.
        {"ReportFileWithQuotes", L"", L"--report-file=\"C:\\a\\\\\\\" --quiet x\\\\\"",
         L"--continue --configuration-file=\"C:\\Logs\\config.xml\" --report-file=\"C:\\a\\\\\\\" --quiet x\\\\\"",
         {L"--continue", L"--configuration-file=C:\\Logs\\config.xml", L"--report-file=C:\\a\\\" --quiet x\\"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VexaInstaller::RebootToContinueOperation operation(Logic(L"Agent", c.language, c.commandLine));
        const std::wstring options = operation.BuildContinuationOptions(L"C:\\Logs\\config.xml");
        EXPECT_EQ(options, c.expected);
        // The first token of a Windows command line is the program path, so one is put in front,
        // as in the registered command. The options then start at the second token.
        std::vector<std::wstring> all{L"C:\\installer.exe"};
        all.insert(all.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(Split(L"\"C:\\installer.exe\" " + options), all);
    }
}

// Runs the operation to its end and follows each result: the RunOnce value, a single reboot
// request, and the file whose sealed password is restored and compared.
TEST_F(RebootToContinue, SavesTheSettingsRegistersTheContinuationAndRestarts)
{
    std::filesystem::create_directories(machine_.Path("drive_c/Logs"));
    VexaInstaller::SetLogDirectoryPath(machine_.DrivePathW("Logs"));
    // "--quiet" is given here, yet the registered command below carries just the continue switch,
    // the configuration file and the language.
    auto logic = Logic(L"", L"de", L"--quiet");
    VexaInstaller::RebootToContinueOperation operation(logic);
    EXPECT_EQ(operation.GetName(), "RebootToContinueOperation");
    EnterpriseInstaller::NullProgressCallback progress;
    EnterpriseInstaller::OperationHandlerImpl handler(&progress, nullptr, nullptr);
    operation.Execute(handler);

    // The value is named by the preset's title alone (the empty product name's blank trimmed).
    const std::wstring configuration = machine_.DrivePathW("Logs") + L"\\config.xml";
    EXPECT_EQ(ReadRunOnce(L"Agent for Hyper-V Setup"),
              L"\"" + Common::GetModuleFileName() + L"\" --continue --configuration-file=\"" + configuration +
                  L"\" --language=de");
    const auto requests = winsim::ReadShutdownRequests();
    // This is an ASSERT because the next line indexes the first request, which must exist.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].reboot);

    // The password is neither blank nor in clear in the file, and the
    // continued run gets it back; the running installation keeps it.
    std::ifstream in(machine_.Path("drive_c/Logs/config.xml"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the start of the password is searched for. Its quotes could be escaped in XML, and a
    // search for the whole text would then miss a password written in clear.
    EXPECT_EQ(bytes.find("Pa$$"), std::string::npos);
    // The mark shows that the value was sealed and not just dropped from the file.
    EXPECT_NE(bytes.find("dpapi"), std::string::npos);
    file_ptr<winnt_dir> current(open_current_dir());
    file_ptr<si_file> file(current->OpenI(configuration.c_str(), false));
    ASSERT_TRUE(file != nullptr && !file->has_error());
    auto restored = EnterpriseInstaller::CreateSpecification(file.get(), "");
    // Reading the file does not unseal anything. The property holds the sealed text until
    // RestoreProtectedSettings runs, so a continued run needs that call before it uses the
    // password.
    EXPECT_NE(restored->Get(L"account")->GetProperty("settings.password"), L"Pa$$ \"w0rd\"");
    VexaInstaller::RestoreProtectedSettings(*restored);
    EXPECT_EQ(restored->Get(L"account")->GetProperty("settings.password"), L"Pa$$ \"w0rd\"");
    // After restoring, the "dpapi" mark is gone and just "hidden" remains, so the clear value is
    // no longer described as sealed but is still treated as a secret.
    EXPECT_EQ(restored->Get(L"account")->GetPropertyAttributes("settings.password"),
              std::vector<std::wstring>{L"hidden"});
    EXPECT_EQ(logic->GetSpecification()->Get(L"account")->GetProperty("settings.password"), L"Pa$$ \"w0rd\"");

    // A damaged sealed value is left empty, never passed on.
    restored->Get(L"account")->SetProperty("settings.password", L"bm61HXVoBMeeNU==");
    // The first restore removed the "dpapi" mark, so it is set again to present the new value as a
    // sealed one.
    restored->Get(L"account")->SetPropertyAttributes("settings.password", {L"hidden", L"dpapi"});
    VexaInstaller::RestoreProtectedSettings(*restored);
    EXPECT_EQ(restored->Get(L"account")->GetProperty("settings.password"), L"");
}

// The directory is set but not created, so config.xml has no place to go. The operation must throw
// and leave neither a RunOnce value nor a restart request.
TEST_F(RebootToContinue, MissingLogDirectoryRegistersNothing)
{
    VexaInstaller::SetLogDirectoryPath(machine_.DrivePathW("NoSuchLogs"));
    VexaInstaller::RebootToContinueOperation operation(Logic(L"Agent", L"", L"--quiet"));
    EnterpriseInstaller::NullProgressCallback progress;
    EnterpriseInstaller::OperationHandlerImpl handler(&progress, nullptr, nullptr);
    EXPECT_THROW(operation.Execute(handler), Common::Error);
    std::wstring data;
    // A true result is an error, here standing for the value's absence. The name is the product
    // name, a blank and the preset's title, hence "Agent" twice.
    EXPECT_TRUE(Common::RegistryReadValue(HKEY_CURRENT_USER, EnterpriseInstaller::kRunOnceKey,
                                          L"Agent Agent for Hyper-V Setup", data, false));
    EXPECT_TRUE(winsim::ReadShutdownRequests().empty());
}

// A continuation longer than Windows runs from RunOnce (a long report-file
// path here) is refused: nothing is registered that would never run, and
// the machine does not restart; the saved settings stay for a manual start.
TEST_F(RebootToContinue, AContinuationWindowsWouldNotRunRestartsNothing)
{
    std::filesystem::create_directories(machine_.Path("drive_c/Logs"));
    VexaInstaller::SetLogDirectoryPath(machine_.DrivePathW("Logs"));
    // The path has 11 + 240 + 4 = 255 characters. With the program path and the options around it,
    // the command exceeds the 260 characters Windows allows in a RunOnce value.
    const std::wstring report = L"C:\\Reports\\" + std::wstring(240, L'r') + L".txt";
    VexaInstaller::RebootToContinueOperation operation(Logic(L"Agent", L"", L"--report-file=\"" + report + L"\""));
    EnterpriseInstaller::NullProgressCallback progress;
    EnterpriseInstaller::OperationHandlerImpl handler(&progress, nullptr, nullptr);
    // The error is caught by hand because its code matters: it must come from the registry write
    // and not from saving the settings.
    try {
        operation.Execute(handler);
        ADD_FAILURE() << "the continuation was registered";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), Common::kRegistryStringWriteFailed);
    }
    std::wstring data;
    EXPECT_TRUE(Common::RegistryReadValue(HKEY_CURRENT_USER, EnterpriseInstaller::kRunOnceKey,
                                          L"Agent Agent for Hyper-V Setup", data, false));
    EXPECT_TRUE(winsim::ReadShutdownRequests().empty());
    // The file exists although registering failed, so the settings are saved before the
    // registration is tried.
    EXPECT_TRUE(std::filesystem::exists(machine_.Path("drive_c/Logs/config.xml")));
}

// Takes the wizard's place and records calls instead of showing windows, so the test can compare
// error codes and count the closings.
class RecordingWizard : public VexaInstaller::GraphicalWizard {
public:
    void ShowError(const Common::Error& error) override { shown.push_back(error.GetCode()); }
    void HideAndEnd() override { ++ended; }
    // The restart callback never runs the wizard.
    int32_t Run() override { return -1; }
    int32_t RunWithError(const Common::Error&) override { return -1; }
    int32_t RunWithMessage(const std::wstring&) override { return -1; }
    std::vector<uint32_t> shown;
    int ended = 0;
};

// An error is shown and leaves the wizard open, so "ended" stays 0. Cancelling and completing each
// close it, which brings the count to 2.
TEST(RebootToContinueCallback, ShowsErrorsAndClosesOtherwise)
{
    RecordingWizard wizard;
    VexaInstaller::RebootToContinueOperationCallback callback(&wizard);
    callback.OnError(Common::Error(COMMON_LOCATION, 0x624E9E, L"Automatic restart failed."));
    EXPECT_EQ(wizard.shown, std::vector<uint32_t>{0x624E9E});
    EXPECT_EQ(wizard.ended, 0);
    callback.OnCancelled();
    callback.OnCompleted();
    EXPECT_EQ(wizard.ended, 2);
}

}  // namespace
#endif
