// The installer's questions asked of a user: a worker calls the answerer
// while a test wizard runs; the dialog that appears is read and clicked as a
// user would, and the answer is what the Windows Installer gets.
#include "wizard/installation_messages_dialogs.h"

#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dialog_test_util.h"
#include "question_test_util.h"
#include "foundation/base64.h"
#include "foundation/location.h"
#include "foundation/progress_callback.h"
#include "foundation/thread.h"
#include "foundation/strings.h"
#include "packages/installation_control.h"
#include "packages/msi_info_messages.h"
#include "testsupport/host_path.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "wizard/interaction_dialog.h"

#ifndef _WIN32
#include "winsim/user.h"
#endif

namespace {

using dialog_test::ScriptedDialog;
using dialog_test::TestWizard;
using question_test::AltF4;
using question_test::Click;
using question_test::QuestionOf;
using question_test::RunOnWorker;
using question_test::ShownQuestion;
using VexaInstaller::InstallationMessagesDialogs;

// The interaction dialog's result codes, which its buttons carry as ids.
constexpr int kOk = 13;
constexpr int kRestart = 13;
constexpr int kCancel = 12;
constexpr int kRetry = 20;
constexpr int kContinue = 21;
constexpr int kIgnore = 178;

// The text of the button `id` in a set of `count` buttons: 13 is RESTART
// in the three-button set that has it, OK alone.
std::wstring Label(int id, size_t count)
{
    switch (id) {
    case kOk: return count == 1 ? L"OK" : L"RESTART";
    case kCancel: return L"CANCEL";
    case kRetry: return L"RETRY";
    case kContinue: return L"CONTINUE";
    case kIgnore: return L"IGNORE";
    default: return L"?";
    }
}

// What a shown question offers: its title and its buttons' codes and
// texts, left to right.
struct SeenDialog {
    std::wstring title;
    std::vector<int> buttons;
    std::vector<std::wstring> labels;
};

SeenDialog Read(HWND dialog)
{
    SeenDialog seen;
    if (VexaInstaller::InteractionDialog* question = QuestionOf(dialog)) {
        seen.title = question->GetTitleRow()->GetText();
        for (WTLWidgets::Object* button : question->GetButtons()) {
            seen.buttons.push_back(button->GetId());
            seen.labels.push_back(button->GetText());
        }
    }
    return seen;
}

// One question: what the worker calls, what the dialog shows, what the
// user does with it (a button id, or 0 for Alt+F4) and the answer.
struct Question {
    const char* name;
    std::function<int(InstallationMessagesDialogs&)> ask;
    std::wstring title;
    std::vector<int> buttons;
    int press;
    int answer;
    // Closed first (WM_CLOSE, as Alt+F4 sends it), which must leave it open.
    bool closedFirst = false;
};

// Runs `questions` one after the other on a worker while the test wizard
// shows them; records what each dialog showed and what the worker got.
class Questions : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::HaveScreen())
            GTEST_SKIP() << "input needs a display: Wine runs here without one (no DISPLAY)";
    }

    void Run(const std::vector<Question>& questions)
    {
        TestWizard wizard;
        wizard.place = POINT{60, 40};
        InstallationMessagesDialogs answerer(wizard);
        answers_.assign(questions.size(), -1);
        seen_.assign(questions.size(), SeenDialog{});
        std::thread worker;
        std::atomic<bool> answered{false};
        HWND dialog = nullptr;
        wizard.steps.push_back({"foreground", [&wizard] { ::SetForegroundWindow(wizard.GetHandle()); },
                                [&wizard] { return ::GetForegroundWindow() == wizard.GetHandle(); }});
        for (size_t i = 0; i < questions.size(); ++i) {
            const Question& question = questions[i];
            wizard.steps.push_back({question.name,
                                    [&, i] {
                                        answered = false;
                                        worker = std::thread([&, i] {
                                            answers_[i] = questions[i].ask(answerer);
                                            answered = true;
                                        });
                                    },
                                    [&] { return (dialog = ShownQuestion(wizard)) != nullptr; }});
            wizard.steps.push_back({"read it", [&, i] { seen_[i] = Read(dialog); }});
            if (question.press == 0) {
                wizard.steps.push_back({"to the front", [&] { ::SetForegroundWindow(dialog); },
                                        [&] { return ::GetForegroundWindow() == dialog; }});
                wizard.steps.push_back({"Alt+F4", [] { AltF4(); }, [&] { return answered.load(); }});
            } else {
                if (question.closedFirst)
                    wizard.steps.push_back({"closed", [&, i] {
                                                ::SendMessageW(dialog, WM_CLOSE, 0, 0);
                                                EXPECT_TRUE(::IsWindowVisible(dialog)) << questions[i].name;
                                                EXPECT_FALSE(answered.load()) << questions[i].name;
                                            }});
                wizard.steps.push_back(
                    {"click", [&, i] { EXPECT_TRUE(Click(dialog, questions[i].press)) << questions[i].name; },
                     [&] { return answered.load(); }});
            }
            wizard.steps.push_back({"worker back", [&] { worker.join(); }, [&] { return !::IsWindow(dialog); }});
        }
        const INT_PTR end = wizard.DoModal(nullptr);
        if (worker.joinable())
            worker.join();
        EXPECT_EQ(end, dialog_test::kFinished) << wizard.failure;
        requestsSeen_ = wizard.requestsSeen.size();
    }

    // Installs the test package `package` through the installation control
    // on a worker, with the answerer over the test wizard, while the wizard
    // shows `questions` in turn and each is answered by a click on its
    // button; what each showed goes to seen_. The Installer's result.
    uint32_t InstallAnsweringByClicks(const std::string& package, const std::wstring& commandLine,
                                      const std::wstring& log, const std::vector<Question>& questions)
    {
        struct Errors : EnterpriseInstaller::Msi::ErrorHandler {
            std::vector<Common::Error> errors;
            void OnError(const Common::Error& error) override { errors.push_back(error); }
            void OnCancelError(const Common::Error& error) override { errors.push_back(error); }
        };
        auto errors = std::make_shared<Errors>();
        TestWizard wizard;
        wizard.place = POINT{60, 40};
        auto answerer = std::make_shared<InstallationMessagesDialogs>(wizard);
        std::thread worker;
        std::atomic<bool> installed{false};
        uint32_t result = 0;
        HWND dialog = nullptr;
        seen_.assign(questions.size(), SeenDialog{});
        Common::Event cancel(false, false);
        EnterpriseInstaller::NullProgressCallback progress;
        wizard.steps.push_back({"foreground", [&wizard] { ::SetForegroundWindow(wizard.GetHandle()); },
                                [&wizard] { return ::GetForegroundWindow() == wizard.GetHandle(); }});
        wizard.steps.push_back({"install", [&] {
                                    worker = std::thread([&] {
                                        EnterpriseInstaller::Msi::InstallationControlImpl control;
                                        control.Begin(errors, &progress, answerer,
                                                      std::make_shared<EnterpriseInstaller::Msi::NullCancelHandler>(),
                                                      &cancel);
                                        control.EnableLog(log);
                                        result = control.Install(
                                            testsupport::HostPathW(std::string(MSI_TEST_PACKAGES) + "/" + package),
                                            commandLine);
                                        installed = true;
                                    });
                                }});
        for (size_t i = 0; i < questions.size(); ++i) {
            wizard.steps.push_back(
                {questions[i].name, nullptr, [&] { return (dialog = ShownQuestion(wizard)) != nullptr; }});
            wizard.steps.push_back({"read it", [&, i] { seen_[i] = Read(dialog); }});
            wizard.steps.push_back(
                {"click", [&, i] { EXPECT_TRUE(Click(dialog, questions[i].press)) << questions[i].name; },
                 [&] { return !::IsWindow(dialog); }});
        }
        wizard.steps.push_back({"installation ends", nullptr, [&] { return installed.load(); }});
        const INT_PTR end = wizard.DoModal(nullptr);
        if (worker.joinable())
            worker.join();
        EXPECT_EQ(end, dialog_test::kFinished) << wizard.failure;
        requestsSeen_ = wizard.requestsSeen.size();
        return result;
    }

    // What the dialogs showed; with `answers`, what the worker got too.
    void Check(const std::vector<Question>& questions, bool answers = true)
    {
        for (size_t i = 0; i < questions.size(); ++i) {
            SCOPED_TRACE(questions[i].name);
            if (answers) {
                EXPECT_EQ(answers_[i], questions[i].answer);
            }
            EXPECT_EQ(seen_[i].buttons, questions[i].buttons);
            EXPECT_EQ(seen_[i].title, questions[i].title);
            std::vector<std::wstring> labels;
            for (const int id : questions[i].buttons)
                labels.push_back(Label(id, questions[i].buttons.size()));
            EXPECT_EQ(seen_[i].labels, labels);
        }
    }

    std::vector<int> answers_;
    std::vector<SeenDialog> seen_;
    size_t requestsSeen_ = 0;
};

Common::Error SampleError()
{
    Common::Error error(COMMON_LOCATION, 0x627530, L"Cannot install.");
    error.SetCause(Common::Error(COMMON_LOCATION, 0x624E20, L"The disk is full."));
    return error;
}

// Whatever the answer, the error given to fill comes back empty.
int AskForDiskSpace(InstallationMessagesDialogs& answerer)
{
    Common::Error error(COMMON_LOCATION, 0x627585, L"left over");
    const int answer = answerer.OutOfDiskspace(L"C: needs 2 GB", error);
    EXPECT_TRUE(error.IsEmpty());
    return answer;
}

TEST_F(Questions, EachOperationShowsItsDialogAndAnswersTheClickedButton)
{
    const std::vector<Question> questions = {
        {"OutOfDiskspace retried",
         &AskForDiskSpace,
         L"Not enough free space.", {kRetry, kIgnore, kCancel}, kRetry, 4},
        {"OutOfDiskspace cancelled",
         &AskForDiskSpace,
         L"Not enough free space.", {kRetry, kIgnore, kCancel}, kCancel, 2},
        {"Explorer in capitals restarted", [](auto& a) { return a.FilesInUse(L"Windows (C:\\WINDOWS\\EXPLORER.EXE)"); },
         L"Required files are locked by process", {kRestart, kRetry, kCancel}, kRestart, 1},
        {"Explorer retried", [](auto& a) { return a.FilesInUse(L"explorer.exe"); },
         L"Required files are locked by process", {kRestart, kRetry, kCancel}, kRetry, 4},
        {"Applications continued", [](auto& a) { return a.FilesInUse(L"Notepad (notepad.exe)\r\n"); },
         L"Files in Use", {kRetry, kContinue, kCancel}, kContinue, 11},
        {"Error text with retry", [](auto& a) { return a.ShowErrorText(L"Stop the agent.", 5); },
         L"An error occurred", {kRetry, kCancel}, kRetry, 4},
        {"Error text", [](auto& a) { return a.ShowErrorText(L"Stop the agent.", 0); }, L"An error occurred", {kOk},
         kOk, 1},
        {"Error", [](auto& a) { return a.ShowError(SampleError()); }, L"An error occurred", {kOk}, kOk, 1},
        {"Required services", [](auto& a) { return a.RequiredServices(L"W32Time"); }, L"Required Services",
         {kRetry, kCancel}, kCancel, 2},
        {"Fatal error", [](auto& a) { return a.ShowFatalError(SampleError()); }, L"A fatal error has occurred", {kOk},
         kOk, 1},
        {"Interaction kind 0", [](auto& a) { return a.NeedInteraction(L"Backup service", L"Stop it?", 0); },
         L"Backup service", {kRetry, kIgnore, kCancel}, kIgnore, 5},
        {"Interaction kind 8", [](auto& a) { return a.NeedInteraction(L"Backup service", L"Stop it?", 8); },
         L"Backup service", {kRetry, kIgnore}, kIgnore, 5},
    };
    Run(questions);
    Check(questions);
    EXPECT_EQ(requestsSeen_, questions.size());
}

// Closing a question is never a consent: Alt+F4 answers CANCEL where the
// dialog has it (the explorer dialog above all, whose OK restarts Explorer)
// and OK on a box that offers nothing else.
TEST_F(Questions, AltF4AnswersCancelWhereThereIsOneAndOkOnlyOnOkBoxes)
{
    const std::vector<Question> questions = {
        {"Explorer closed", [](auto& a) { return a.FilesInUse(L"explorer.exe"); },
         L"Required files are locked by process", {kRestart, kRetry, kCancel}, 0, 2},
        {"Applications closed", [](auto& a) { return a.FilesInUse(L"notepad.exe"); }, L"Files in Use",
         {kRetry, kContinue, kCancel}, 0, 2},
        {"Disk space closed", &AskForDiskSpace,
         L"Not enough free space.", {kRetry, kIgnore, kCancel}, 0, 2},
        {"Services closed", [](auto& a) { return a.RequiredServices(L"W32Time"); }, L"Required Services",
         {kRetry, kCancel}, 0, 2},
        {"Error closed", [](auto& a) { return a.ShowErrorText(L"Stop the agent.", 0); }, L"An error occurred", {kOk},
         0, 1},
    };
    Run(questions);
    Check(questions);
}

// RETRY/IGNORE has no choice that means "stop": closing it is ignored and
// only a button answers.
TEST_F(Questions, TheRetryIgnoreBoxIgnoresClosingAndWaitsForAButton)
{
    const std::vector<Question> questions = {
        {"Interaction kind 8", [](auto& a) { return a.NeedInteraction(L"Backup service", L"Stop it?", 8); },
         L"Backup service", {kRetry, kIgnore}, kIgnore, 5, true},
        {"Interaction kind 8 retried", [](auto& a) { return a.NeedInteraction(L"Backup service", L"Stop it?", 8); },
         L"Backup service", {kRetry, kIgnore}, kRetry, 4, true},
    };
    Run(questions);
    Check(questions);
}

// Questions that need no dialog are answered on the worker: a blank list of
// applications continues, an interaction kind without a dialog is refused
// there (logged) instead of failing on the wizard's thread.
TEST_F(Questions, ABlankListAndAnUnknownKindAreAnsweredWithoutAskingTheWizard)
{
    testsupport::ScopedMachine machine;
    testsupport::LogCapture log(machine);
    TestWizard wizard;
    InstallationMessagesDialogs answerer(wizard);
    int blank = -1, unknown = -1;
    RunOnWorker(wizard, [&] {
        blank = answerer.FilesInUse(L" \r\n\t ");
        unknown = answerer.NeedInteraction(L"Backup service", L"Stop it?", 7);
    });
    EXPECT_EQ(blank, 11);
    EXPECT_EQ(unknown, 2);
    EXPECT_TRUE(wizard.requestsSeen.empty());
    EXPECT_FALSE(wizard.requests.HasFailure());
    const std::string text = log.Text();
    EXPECT_NE(text.find("Error 0x627530: An internal error."), std::string::npos) << text;
    EXPECT_NE(text.find("| kind: 0x7\n"), std::string::npos) << text;
}

// A real package installed through the Windows Installer stand-in, whose
// custom-action messages (sent at the package's InstallFiles action by the
// stand-in's scenario control) are answered by clicks on the wizard's
// dialogs; the log of the installation shows the code each message got.
// The scenario control does not exist in the Windows Installer.
class InstallationQuestions : public Questions {
protected:
    void SetUp() override
    {
        if (testsupport::kRealWindows)
            GTEST_SKIP() << "needs the Windows Installer stand-in's scenario control";
        Questions::SetUp();
    }
};

#ifndef _WIN32
std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::string Info(EnterpriseInstaller::Msi::InfoMessageKind kind, const std::wstring& payload)
{
    return Core::ConvertToUtf8(EnterpriseInstaller::Msi::InfoPrefix(kind) + payload);
}

std::string Packet(const std::string& object)
{
    return "<R><SerializedObject>" + object + "</SerializedObject></R>";
}

std::wstring SerializedError(const Common::Error& error)
{
    uint32_t length = 0;
    uint8_t* block = Common::Error::Serialize(error, length);
    const std::string bytes(reinterpret_cast<char*>(block), length);
    delete[] block;
    return Wide(Common::EncodeBase64(Packet(Common::EncodeBase64(bytes))));
}

std::wstring InteractionRequest(const std::string& title, const std::string& text, const std::string& kind)
{
    return Wide(Common::EncodeBase64(Packet("<vector><item>" + title + "</item><item>" + text + "</item><item>" +
                                            kind + "</item></vector>")));
}

#endif

TEST_F(InstallationQuestions, CustomActionMessagesOfARealInstallationAreAnsweredByClicks)
{
#ifndef _WIN32
    using EnterpriseInstaller::Msi::InfoMessageKind;
    testsupport::ScopedMachine machine;
    std::filesystem::create_directories(machine.Path("drive_c"));
    {
        std::ofstream scenario(machine.Path("drive_c/scenario.txt"));
        const std::pair<InfoMessageKind, std::wstring> messages[] = {
            {InfoMessageKind::RequireServices, L"W32Time"},
            {InfoMessageKind::FilesInUse, L"Windows Explorer (C:\\Windows\\Explorer.EXE)"},
            {InfoMessageKind::FilesInUse, L"Notepad (notepad.exe)"},
            {InfoMessageKind::FilesInUse, L" \t "},
            {InfoMessageKind::ErrorText, L"The agent could not be stopped."},
            {InfoMessageKind::SerializedError, SerializedError(SampleError())},
            {InfoMessageKind::Interaction, InteractionRequest("Backup service", "Stop the service?", "0")},
            {InfoMessageKind::Interaction, InteractionRequest("Backup service", "Stop the service?", "8")},
            {InfoMessageKind::Interaction, InteractionRequest("Backup service", "Stop the service?", "7")},
        };
        for (const auto& [kind, payload] : messages)
            scenario << "InstallFiles\t" << Info(kind, payload) << "\n";
    }
    // The order of the dialogs; the blank list and the unknown kind show none.
    const std::vector<Question> questions = {
        {"Required services", nullptr, L"Required Services", {kRetry, kCancel}, kRetry, 4},
        {"Explorer", nullptr, L"Required files are locked by process", {kRestart, kRetry, kCancel}, kRestart, 1},
        {"Applications", nullptr, L"Files in Use", {kRetry, kContinue, kCancel}, kContinue, 11},
        {"Error text", nullptr, L"An error occurred", {kOk}, kOk, 1},
        {"Error", nullptr, L"An error occurred", {kOk}, kOk, 1},
        {"Interaction kind 0", nullptr, L"Backup service", {kRetry, kIgnore, kCancel}, kIgnore, 5},
        {"Interaction kind 8", nullptr, L"Backup service", {kRetry, kIgnore}, kRetry, 4},
    };

    const uint32_t result = InstallAnsweringByClicks("engine_v1.msi", L"WINSIMSCENARIO=C:\\scenario.txt",
                                                     machine.DrivePathW("install.log"), questions);
    ASSERT_FALSE(HasFailure());

    // The answers are read from the installation's log below.
    Check(questions, false);
    // The unknown kind is answered CANCEL: the installation stops and rolls
    // back, as it does when the user cancels.
    EXPECT_EQ(result, static_cast<uint32_t>(ERROR_INSTALL_USEREXIT));
    EXPECT_EQ(MsiQueryProductStateW(L"{E0000000-0000-4000-8000-000000000001}"), INSTALLSTATE_UNKNOWN);
    std::ifstream in(machine.Path("drive_c/install.log"), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int> codes;
    const std::regex answer("Info answer: (-?[0-9]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), answer); it != std::sregex_iterator(); ++it)
        codes.push_back(std::stoi((*it)[1].str()));
    EXPECT_EQ(codes, (std::vector<int>{4, 1, 11, 11, 1, 1, 5, 4, 2}));
    EXPECT_EQ(requestsSeen_, questions.size());
#endif
}

// A real installation of a package whose own DLL custom actions send their
// messages through the running Windows Installer: each shows its dialog over
// the wizard, is answered by a click, and its custom action keeps the code
// it got. CANCEL at the last question makes that custom action end the
// installation as the user's.
TEST_F(Questions, MessagesOfAPackagesOwnCustomActionsAreAnsweredByClicks)
{
    testsupport::ScopedMachine machine;
    std::filesystem::create_directories(machine.Path("drive_c"));
    const std::vector<Question> questions = {
        {"Required services", nullptr, L"Required Services", {kRetry, kCancel}, kRetry, 4},
        {"Explorer", nullptr, L"Required files are locked by process", {kRestart, kRetry, kCancel}, kRestart, 1},
        {"Applications", nullptr, L"Files in Use", {kRetry, kContinue, kCancel}, kContinue, 11},
        {"Error text", nullptr, L"An error occurred", {kOk}, kOk, 1},
        {"Interaction kind 8", nullptr, L"Backup service", {kRetry, kIgnore}, kIgnore, 5},
        {"Interaction kind 0", nullptr, L"Backup service", {kRetry, kIgnore, kCancel}, kCancel, 2},
    };
    const uint32_t result = InstallAnsweringByClicks(
        "messages.msi", L"MESSAGE_ANSWERS_FILE=\"" + machine.DrivePathW("answers.txt") + L"\"",
        machine.DrivePathW("install.log"), questions);
    ASSERT_FALSE(HasFailure());

    Check(questions, false);
    std::ifstream in(machine.Path("drive_c/answers.txt"), std::ios::binary);
    std::vector<int> kept;
    for (int code = 0; in >> code;)
        kept.push_back(code);
    std::vector<int> clicked;
    for (const Question& question : questions)
        clicked.push_back(question.answer);
    EXPECT_EQ(kept, clicked);
    EXPECT_EQ(result, static_cast<uint32_t>(ERROR_INSTALL_USEREXIT));
    EXPECT_EQ(MsiQueryProductStateW(L"{E0000000-0000-4000-8000-000000000004}"), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(requestsSeen_, questions.size());
}

// The Windows Installer's own fatal and warning messages are system message
// boxes shown from the worker itself, with the Installer's style and an
// empty caption; their answer goes back unchanged. The stand-in scripts the
// answers (a real box would wait for a user).
TEST(InstallerMessageBoxes, AreShownFromTheWorkerAndAnsweredUnchanged)
{
#ifdef _WIN32
    GTEST_SKIP() << "the answers of a real message box cannot be scripted";
#else
    testsupport::ScopedMachine machine;
    TestWizard wizard;
    InstallationMessagesDialogs answerer(wizard);
    struct Case {
        const wchar_t* text;
        UINT style;
        int scripted;
    };
    const Case cases[] = {{L"Error 1603. A fatal error occurred.", MB_OK | MB_ICONERROR, IDOK},
                          {L"Warning 1909. The shortcut could not be made.", MB_ABORTRETRYIGNORE,
                           IDIGNORE},
                          {L"Error 1308. Source file not found.", MB_RETRYCANCEL, IDCANCEL}};
    std::vector<int> scripted;
    for (const Case& c : cases)
        scripted.push_back(c.scripted);
    winsim::ScriptMessageBoxAnswers(scripted);
    std::vector<int> answers;
    RunOnWorker(wizard, [&] {
        for (const Case& c : cases)
            answers.push_back(answerer.ShowMessage(c.text, c.style));
    });
    const std::vector<winsim::MessageBoxRecord> boxes = winsim::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i], cases[i].scripted);
        EXPECT_EQ(boxes[i].api, "MessageBoxExW");
        EXPECT_EQ(boxes[i].caption, "");
        EXPECT_EQ(boxes[i].text, Core::ConvertToUtf8(cases[i].text));
        EXPECT_EQ(boxes[i].style, cases[i].style);
    }
    EXPECT_TRUE(wizard.requestsSeen.empty());
#endif
}

}  // namespace
