// The check of a service account against the machine's local accounts in
// each state: what is refused and why, which names stand for this
// computer, and when the administrator question is asked, also for an
// account that may not log on over the network (no token to look into).
#include "pages/service_credentials.h"

#include <windows.h>
#include <winerror.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog_test_util.h"
#include "logic/error_codes.h"
#include "logon_account_test_util.h"
#include "question_test_util.h"
#include "system/accounts.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "wizard/administrator_required_query.h"

namespace {

using logon_account_test::FixedAnswer;
using logon_account_test::LocalAccount;
using VexaInstaller::CheckCredentialsForService;
using VexaInstaller::Credentials;
namespace Code = VexaInstaller::CredentialsError;

// What GetCode gives after a declined or failed administrator question.
constexpr uint32_t kCancelled = 0x627539;

// The accounts of every state, each with its own password.
const std::vector<LocalAccount> kAccounts = {
    {L"alice", L"Alice pw 1", true},
    {L"gina", L"Gina pw 1", false},
    {L"bob", L"Bob pw 1", false, true},
    {L"carol", L"Carol pw 1", false, false, true},
    {L"dave", L"Dave pw 1", false, false, false, true},
    {L"erin", L"Erin pw 1", true, false, false, false, true},
    {L"harry", L"Harry pw 1", false, false, false, false, true},
    {L"frank", L"", false},
};

// Gives every test the accounts listed above. In that list gina is the plain non-administrator,
// alice an administrator with a normal logon, and erin and harry the same pair without the network
// logon right.
class ServiceCredentials : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // Comes before the accounts are set up, so a platform without them is not touched.
        SKIP_WITHOUT_ACCOUNTS();
        logon_account_test::SetUpAccounts(kAccounts);
    }
};

// One login attempt and what it must return. For an accepted login the text and Windows error are
// placeholders that the loop does not compare.
struct LogonCase {
    const wchar_t* login;
    const wchar_t* password;
    uint32_t code;       // 0: accepted
    const wchar_t* text; // the head message
    DWORD windowsError;  // the Windows error under the account error
};

// The accepted rows cover the bare name, the dot, and the computer name in either case as ways to
// name a local account. The password rows show that case and a trailing space count.
TEST_F(ServiceCredentials, RefusesEachAccountStateWithItsOwnTextAndKeepsTheWindowsError)
{
    const std::wstring incorrect = L"The password is incorrect.";
    const LogonCase cases[] = {
        {L"alice", L"Alice pw 1", 0, L"", 0},
        {L".\\alice", L"Alice pw 1", 0, L"", 0},
        {L"WINSIM-PC\\alice", L"Alice pw 1", 0, L"", 0},
        {L"winsim-pc\\ALICE", L"Alice pw 1", 0, L"", 0},
        {L"alice", L"alice pw 1", Code::LogonRefused, incorrect.c_str(), ERROR_LOGON_FAILURE},
        {L"alice", L"Alice pw 1 ", Code::LogonRefused, incorrect.c_str(), ERROR_LOGON_FAILURE},
        // A wrong password tells nothing about the account's state.
        {L"bob", L"wrong", Code::LogonRefused, incorrect.c_str(), ERROR_LOGON_FAILURE},
        {L"bob", L"Bob pw 1", Code::LogonRefused,
         L"This is a disabled local account. You cannot use an account of such type.", ERROR_ACCOUNT_DISABLED},
        {L"carol", L"Carol pw 1", Code::LogonRefused,
         L"This is a locked-out account. You cannot use an account of such type.", ERROR_ACCOUNT_LOCKED_OUT},
        {L"dave", L"Dave pw 1", Code::LogonRefused, L"The user's password must be changed before signing in.",
         ERROR_PASSWORD_MUST_CHANGE},
        {L"frank", L"", Code::LogonRefused,
         L"This is a limited local account with an empty password. You cannot use an account of such type.",
         ERROR_ACCOUNT_RESTRICTION},
        // The right password of an account without the network logon right.
        {L"erin", L"Erin pw 1", 0, L"", 0},
        {L"erin", L"wrong", Code::LogonRefused, incorrect.c_str(), ERROR_LOGON_FAILURE},
        {L"nobody", L"x", Code::AccountNotFound, L"The specified account 'nobody' does not exist.", 0},
        {L"OTHER\\alice", L"Alice pw 1", Code::AccountNotFound,
         L"The specified account 'OTHER\\alice' does not exist.", 0},
    };
    for (const LogonCase& c : cases) {
        // Copying wide characters one by one into a narrow string works because the logins here
        // are plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(c.login, c.login + wcslen(c.login)));
        // Administrator preference is off in this test, so the question must stay unasked even for
        // accounts such as gina that are not administrators.
        FixedAnswer never(FixedAnswer::No);
        const Common::Error error = CheckCredentialsForService(Credentials{c.login, c.password}, never, false);
        EXPECT_EQ(error.GetCode(), c.code);
        EXPECT_EQ(never.asked, 0);
        if (c.code == 0)
            continue;
        EXPECT_EQ(error.GetDescription(), c.text);
        // An account that was not found never reached the logon, so there is no cause or Windows
        // error to compare for it.
        if (c.code == Code::LogonRefused) {
            const Common::Error cause = error.GetCause();
            EXPECT_EQ(cause.GetCode(), Code::AccountIncorrect);
            EXPECT_EQ(cause.GetDescription(), L"The account is incorrect.");
            // The Windows code was attached to the cause, not to the outer error, so this also
            // shows that it can be read from the top of the chain.
            EXPECT_EQ(InstSupp::GetWindowsErrorCode(error), c.windowsError);
        }
    }
}

// Covers the three outcomes a caller must handle: a token of an administrator, a token of someone
// else, and success with no token at all.
TEST_F(ServiceCredentials, CheckLogonGivesATokenOnlyWhenTheNetworkLogonSucceeds)
{
    HANDLE token = nullptr;
    // An error converts to true when it holds one, so ASSERT_FALSE here means the logon was
    // accepted.
    ASSERT_FALSE(VexaInstaller::CheckLogon(L"alice", L"", L"Alice pw 1", token));
    EXPECT_NE(token, nullptr);
    EXPECT_TRUE(VexaInstaller::IsAdministrator(token));
    ::CloseHandle(token);
    // The dot stands for this computer, as the empty domain does in the call above.
    ASSERT_FALSE(VexaInstaller::CheckLogon(L"gina", L".", L"Gina pw 1", token));
    ASSERT_NE(token, nullptr);
    EXPECT_FALSE(VexaInstaller::IsAdministrator(token));
    ::CloseHandle(token);
    // The password is right, and that is all the check learns.
    ASSERT_FALSE(VexaInstaller::CheckLogon(L"erin", L"", L"Erin pw 1", token));
    // The variable still held gina's closed handle before this call, so null proves that
    // CheckLogon clears it.
    EXPECT_EQ(token, nullptr);
}

// The two checks that need no account of their own also run against the
// real system.
TEST(ServiceCredentialsOnAnyMachine, AnAccountThatDoesNotExistIsNamedAsTyped)
{
    // With an administrator preferred and a Yes ready, a count of zero shows that the name lookup
    // ends the check before the question.
    FixedAnswer never(FixedAnswer::Yes);
    const Common::Error error =
        CheckCredentialsForService(Credentials{L"no-such-user-7f3a", L"x"}, never, true);
    EXPECT_EQ(error.GetCode(), Code::AccountNotFound);
    EXPECT_EQ(error.GetDescription(), L"The specified account 'no-such-user-7f3a' does not exist.");
    EXPECT_EQ(never.asked, 0);
}

TEST(ServiceCredentialsOnAnyMachine, MembershipThatCannotBeReadIsAnErrorWithTheWindowsCause)
{
    try {
        // A made-up handle value makes CheckTokenMembership itself fail, which reaches the throw
        // without needing an account.
        VexaInstaller::IsAdministrator(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7ff0)));
        // Reached only if IsAdministrator returns; without it the test would pass when nothing is
        // thrown.
        FAIL() << "a handle that is no token was taken";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), Code::MembershipUnknown);
        EXPECT_EQ(error.GetDescription(),
                  L"Cannot determine whether the specified account is a member of the Administrators group on this "
                  L"machine.");
        // Here the Windows code sits directly on the thrown error, with no cause in between.
        EXPECT_EQ(InstSupp::GetWindowsErrorCode(error), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

// The answer is what the question would give if asked; asked is how many times it must have been
// put, so a needless question fails the row even when the code is right.
struct AdministratorCase {
    const wchar_t* login;
    const wchar_t* password;
    FixedAnswer::Kind answer;
    uint32_t code;
    int asked;
};

TEST_F(ServiceCredentials, AsksAboutANonAdministratorOnlyWhenOneIsPreferred)
{
    // Gina answers through her token and harry through the group's member list, and both must
    // behave alike: No gives the cancelled code, Yes gives 0, with one question each. Alice and
    // erin are given No, so an accepted result proves that they were recognised as administrators.
    const AdministratorCase cases[] = {
        {L"alice", L"Alice pw 1", FixedAnswer::No, 0, 0},
        {L"gina", L"Gina pw 1", FixedAnswer::No, kCancelled, 1},
        {L"gina", L"Gina pw 1", FixedAnswer::Yes, 0, 1},
        // No logon token: the account's memberships tell.
        {L"erin", L"Erin pw 1", FixedAnswer::No, 0, 0},
        {L"harry", L"Harry pw 1", FixedAnswer::No, kCancelled, 1},
        {L"harry", L"Harry pw 1", FixedAnswer::Yes, 0, 1},
        // A refused logon asks nothing.
        {L"gina", L"wrong", FixedAnswer::Yes, Code::LogonRefused, 0},
    };
    for (const AdministratorCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.login, c.login + wcslen(c.login)) << " answer "
                                        << c.answer);
        FixedAnswer answer(c.answer);
        const Common::Error error = CheckCredentialsForService(Credentials{c.login, c.password}, answer, true);
        EXPECT_EQ(error.GetCode(), c.code);
        EXPECT_EQ(answer.asked, c.asked);
        if (c.code == kCancelled) {
            EXPECT_EQ(error.GetCause().GetCode(), 0u);  // declined: nothing went wrong
        }
    }
}

TEST_F(ServiceCredentials, AQuestionThatFailsCancelsWithItsErrorAsCause)
{
    FixedAnswer failing(FixedAnswer::Fails);
    // The logon succeeds first, so the failure can come only from the question. Its own code must
    // survive as the cause, unlike a declined question, whose cause is empty.
    const Common::Error error = CheckCredentialsForService(Credentials{L"gina", L"Gina pw 1"}, failing, true);
    EXPECT_TRUE(VexaInstaller::IsCancelled(error));
    EXPECT_EQ(error.GetCause().GetCode(), 0x627530u);
    EXPECT_EQ(failing.asked, 1);
}

// On a domain controller, whose local accounts are the domain's,
// Administrators holds the domain's "Domain Admins" group: its users are
// administrators, with or without a logon token.
TEST_F(ServiceCredentials, AdministratorsThroughADomainGroupCountWithAndWithoutAToken)
{
    // Replaces the fixture's accounts. The second list names the users who are administrators
    // through the domain group; jo and kim lack the network logon right, so their logons give no
    // token.
    logon_account_test::SetUpAccounts(
        {{L"ivan", L"Ivan pw 1"}, {L"jo", L"Jo pw 1", false, false, false, false, true}, {L"judy", L"Judy pw 1"},
         {L"kim", L"Kim pw 1", false, false, false, false, true}},
        {L"ivan", L"jo"});
    // Ivan and judy are judged by token, jo and kim by walking the domain group's users. Each path
    // thus has one administrator and one other account.
    const struct {
        const wchar_t* login;
        const wchar_t* password;
        int asked;
    } cases[] = {
        {L"CORP\\ivan", L"Ivan pw 1", 0},
        {L"CORP\\jo", L"Jo pw 1", 0},
        {L"CORP\\judy", L"Judy pw 1", 1},
        {L"corp\\kim", L"Kim pw 1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.login, c.login + wcslen(c.login)));
        // The answer is No throughout, so a question asked by mistake about an administrator would
        // show as a cancellation as well as in the count.
        FixedAnswer answer(FixedAnswer::No);
        const Common::Error error = CheckCredentialsForService(Credentials{c.login, c.password}, answer, true);
        EXPECT_EQ(answer.asked, c.asked);
        EXPECT_EQ(error.GetCode(), c.asked == 0 ? 0u : kCancelled);
    }
}

TEST_F(ServiceCredentials, ThePasswordNeverReachesTheLog)
{
    // The capture has to start before the checks, at debug detail, so that the most talkative log
    // lines are searched too.
    testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
    // The four attempts end at different points: a failing question after a good logon, a wrong
    // password, a disabled account, and an unknown name.
    const Credentials tried[] = {
        {L"gina", L"Gina pw 1"}, {L"gina", L"Secret wrong pw"}, {L"bob", L"Bob pw 1"}, {L"nobody", L"Nobody pw"}};
    for (const Credentials& credentials : tried) {
        // Just the first attempt gets as far as the question. Its failure writes the log line
        // looked for below; without that line, an empty capture would pass the password search
        // unnoticed.
        FixedAnswer failing(FixedAnswer::Fails);
        (void)CheckCredentialsForService(credentials, failing, true);
    }
    const std::string text = log.Text();
    // The failing question is logged, so the log is the one written to.
    EXPECT_NE(text.find("The question cannot be shown."), std::string::npos) << text;
    for (const char* password : {"Gina pw 1", "Secret wrong pw", "Bob pw 1", "Nobody pw"})
        EXPECT_EQ(text.find(password), std::string::npos) << password;
}

// The check on the wizard's own thread, as the pages run it, asking the
// wizard's YES/NO question about a non-administrator: only YES accepts.
TEST_F(ServiceCredentials, TheWizardsQuestionAnsweredYesAcceptsANonAdministratorAndNoCancels)
{
    SKIP_WITHOUT_SCREEN();
    // Every answer gets a fresh wizard, query and result, so the second round cannot pass on what
    // the first left behind.
    for (const int press : {VexaInstaller::DialogResult::Yes, VexaInstaller::DialogResult::No}) {
        SCOPED_TRACE(press == VexaInstaller::DialogResult::Yes ? "YES" : "NO");
        dialog_test::TestWizard wizard;
        wizard.place = POINT{60, 40};
        VexaInstaller::AdministratorRequiredQuery query(wizard);
        // The steps capture these variables by reference, so they must live until DoModal has
        // returned.
        Common::Error result;
        bool checked = false;
        HWND dialog = nullptr;
        wizard.steps.push_back({"foreground", [&wizard] { ::SetForegroundWindow(wizard.GetHandle()); },
                                [&wizard] { return ::GetForegroundWindow() == wizard.GetHandle(); }});
        // The question runs inside this step's action; the script goes on
        // from the question's own loop.
        wizard.steps.push_back({"check",
                                [&] {
                                    result = CheckCredentialsForService(Credentials{L"gina", L"Gina pw 1"}, query,
                                                                        true);
                                    // Set after the check returns, which is after the question has
                                    // closed; the answer step waits on it to know that the result
                                    // is ready.
                                    checked = true;
                                },
                                [&] { return (dialog = question_test::ShownQuestion(wizard)) != nullptr; }});
        // The dialog handle was stored by the condition of the step before, so this step must
        // follow it. The press lets the pending check go on to its end.
        wizard.steps.push_back({"answer", [&] { EXPECT_TRUE(question_test::Click(dialog, press)); },
                                [&] { return checked; }});
        // The steps run inside this call, so the result is compared after it.
        EXPECT_EQ(wizard.DoModal(nullptr), dialog_test::kFinished) << wizard.failure;
        EXPECT_TRUE(checked);
        EXPECT_EQ(result.GetCode(), press == VexaInstaller::DialogResult::Yes ? 0u : kCancelled);
    }
}

}  // namespace
