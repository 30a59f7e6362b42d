// The anti-tamper password page against the loopback protection service:
// the page is shown in a host window, Next runs the real check over the
// real client, and the batch's end comes back through the launcher's
// window while the test dispatches messages.
#include "wizard/page_anti_tamper_protection.h"

// Before windows.h, which the machine helpers include: the loopback
// listener needs the socket declarations of winsock2.h.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "anti_tamper_test_util.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/strings.h"
#include "launch_test_util.h"
#include "logic/error_codes.h"
#include "logic_test_util.h"
#include "registration/anti_tamper_rest_client.h"
#include "testpeers/http_peer_fixture.h"
#include "testpeers/loopback_listener.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "testsupport/widget_host.h"
#include "widgets/edit_boxes.h"
#include "widgets/labels.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
namespace Commands = VexaInstaller::Commands;
using VexaInstaller::PageAntiTamperProtection;

const auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new testsupport::GdiplusEnvironment);

constexpr uint32_t kTransferError = 0x2470001;
// The one password the peer's protection accepts.
constexpr wchar_t kRightPassword[] = L"Correct horse 1";

using anti_tamper_test::ScopedEndpoint;

class AntiTamperPage : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        AntiTamperProtection::SetClientMaker([] { return std::make_unique<AntiTamperProtection::RestApiClient>(); });
    }
    void TearDown() override { AntiTamperProtection::SetClientMaker({}); }

    // The protection in that mode of the peer ("on", "off", "err"), or
    // nothing listening for nullptr.
    static Http::Endpoint Service(const char* mode)
    {
        if (mode != nullptr) {
            // The peer plays the service, which runs as LocalSystem.
            anti_tamper_test::RecordServiceAccount(peer_->Pid());
            return Http::Endpoint{"http://127.0.0.1/antitamper/" + std::string(mode), peer_->HttpPort()};
        }
        testpeers::LoopbackListener closed;
        const auto port = static_cast<int32_t>(closed.Port());
        closed.Close();
        return Http::Endpoint{"http://127.0.0.1", port};
    }

    // A logic whose settings hold `password` and whose last check ended in
    // `error`.
    static std::shared_ptr<logic_test::CheckLogic> MakeLogic(const std::wstring& password,
                                                            const Common::Error& error = Common::Error())
    {
        auto product = logic_test::MakeUnit(L"product", {{"settings.antiTamperPassword", password}});
        auto logic = std::make_shared<logic_test::CheckLogic>(logic_test::MakeSpecification({product}));
        logic->GetAntiTamperProtectionManagement()->SetError(error);
        return logic;
    }

    static std::wstring StoredPassword(const std::shared_ptr<logic_test::CheckLogic>& logic)
    {
        return logic->GetAntiTamperProtectionManagement()->GetPassword();
    }

    // Dispatches the thread's messages until the page's check has ended
    // (30 s at most: the client's own time-out is 20 s).
    static bool WaitForEnd(testsupport::WidgetHost& host, const PageAntiTamperProtection& page)
    {
        const DWORD start = ::GetTickCount();
        while (page.IsChecking()) {
            if (::GetTickCount() - start > 30000)
                return false;
            host.Pump();
            ::Sleep(5);
        }
        host.Pump();
        return true;
    }

    static int Count(const testsupport::WidgetHost& host, int id)
    {
        int count = 0;
        for (const auto& command : host.commands)
            count += command.first == id ? 1 : 0;
        return count;
    }
};

// The page shown as the wizard shows it: Show, then the edit boxes brought
// in line.
PageAntiTamperProtection* ShowPage(testsupport::WidgetHost& host,
                                   const std::shared_ptr<logic_test::CheckLogic>& logic)
{
    auto* page = new PageAntiTamperProtection(&host, logic);
    page->Show();
    page->OnPageShowing();
    host.Pump();
    return page;
}

bool NextEnabled(const PageAntiTamperProtection& page)
{
    return page.GetButton(Commands::kDone)->IsEnabled();
}

struct CheckCase {
    const char* name;
    const char* mode;  // nullptr: nothing listens
    bool serviceInstalled;
    const wchar_t* typed;
    uint32_t expected;    // 0: the page moves on
    const char* logged;   // what the check logged, when it says something
};

const CheckCase kCheckCases[] = {
    {"NoProtection", "off", true, L"anything at all", 0, "Anti-tamper password is not required."},
    {"RightPassword", "on", true, kRightPassword, 0, nullptr},
    {"WrongPassword", "on", true, L"Correct horse 2", VexaInstaller::ErrorCode::AntiTamperPasswordIncorrect, nullptr},
    // A machine without the protection's service has nothing to protect.
    {"UnreachableWithoutService", nullptr, false, L"anything at all", 0, "Failed to connect to Sendrith service."},
    // A protection that is there but does not answer is never a pass.
    {"UnreachableWithService", nullptr, true, L"anything at all", kTransferError,
     "Failed to connect to Sendrith service."},
    {"ServiceFailing", "err", true, L"anything at all", AntiTamperProtection::kServiceFailedCode,
     "Failed to connect to Sendrith service."},
};

// Each answer of the service as the user meets it: the page moves on with
// the checked password stored, or stays with the check's description under
// the box, the password kept for another try; the password is never logged.
TEST_F(AntiTamperPage, NextChecksThePasswordAgainstTheServiceAndMovesOnOrShowsWhy)
{
    std::string skipped;
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        if (testsupport::kRealWindows && c.serviceInstalled) {
            skipped += std::string(skipped.empty() ? "" : ", ") + c.name;
            continue;
        }
        testsupport::ScopedMachine machine;
        logic_test::LogCapture log(machine);
        logic_test::MachineFacts facts;
        facts.antiTamperService = c.serviceInstalled;
        logic_test::ApplyMachine(facts);
        ScopedEndpoint pointed(Service(c.mode));
        auto logic = MakeLogic(L"");

        testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
        PageAntiTamperProtection* page = ShowPage(host, logic);
        page->GetPasswordBox()->SetText(c.typed);
        page->OnEditChanged(PageAntiTamperProtection::kPasswordBoxId);
        ASSERT_TRUE(NextEnabled(*page));
        page->GetButton(Commands::kDone)->DispatchCommand(Commands::kDone, 0);

        // Checking: nothing to press or type, the row in view.
        ASSERT_TRUE(page->IsChecking());
        EXPECT_FALSE(page->GetPasswordBox()->IsEnabled());
        EXPECT_FALSE(::IsWindowEnabled(page->GetPasswordBox()->GetControlWindow()));
        EXPECT_FALSE(page->GetButton(Commands::kDone)->IsEnabled());
        EXPECT_FALSE(page->GetButton(Commands::kBack)->IsEnabled());
        EXPECT_TRUE(page->GetProgressRow()->IsVisibleFlag());
        EXPECT_EQ(StoredPassword(logic), c.typed);

        ASSERT_TRUE(WaitForEnd(host, *page));
        EXPECT_FALSE(page->GetProgressRow()->IsVisibleFlag());
        EXPECT_TRUE(page->GetPasswordBox()->IsEnabled());
        EXPECT_TRUE(page->GetButton(Commands::kBack)->IsEnabled());
        EXPECT_TRUE(NextEnabled(*page));
        EXPECT_EQ(StoredPassword(logic), c.typed);
        if (c.expected == 0) {
            EXPECT_EQ(Count(host, Commands::kAntiTamperAccepted), 1);
            EXPECT_FALSE(page->GetErrorLabel()->IsVisibleFlag());
        } else {
            EXPECT_EQ(Count(host, Commands::kAntiTamperAccepted), 0);
            ASSERT_TRUE(page->GetErrorLabel()->IsVisibleFlag());
            EXPECT_NE(page->GetErrorLabel()->GetText(), L"");
            if (c.expected == VexaInstaller::ErrorCode::AntiTamperPasswordIncorrect) {
                EXPECT_EQ(page->GetErrorLabel()->GetText(), L"Password is incorrect.");
            }
            // Typing again takes the error away.
            page->OnEditChanged(PageAntiTamperProtection::kPasswordBoxId);
            EXPECT_FALSE(page->GetErrorLabel()->IsVisibleFlag());
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
        EXPECT_FALSE(log.Contains(Core::ConvertToUtf8(c.typed))) << log.Text();
    }
    if (!skipped.empty())
        GTEST_SKIP() << "the others ran; these need the stand-in's protection service: " << skipped;
}

// Next is off while the box is empty; a Next that reaches the page anyway
// checks the empty password, which the protection refuses with its text.
TEST_F(AntiTamperPage, AnEmptyPasswordCannotBeSubmittedAndIsRefusedWhenItIs)
{
    if (testsupport::kRealWindows)
        GTEST_SKIP() << "needs the stand-in, which can put the protection's service on the machine";
    logic_test::MachineFacts facts;
    facts.antiTamperService = true;
    logic_test::ApplyMachine(facts);
    ScopedEndpoint pointed(Service("on"));
    auto logic = MakeLogic(L"");
    testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
    PageAntiTamperProtection* page = ShowPage(host, logic);
    EXPECT_EQ(page->GetPasswordBox()->GetText(), L"");
    EXPECT_FALSE(NextEnabled(*page));

    EXPECT_TRUE(page->HandleCommand(Commands::kDone, 0));
    ASSERT_TRUE(WaitForEnd(host, *page));
    ASSERT_TRUE(page->GetErrorLabel()->IsVisibleFlag());
    EXPECT_EQ(page->GetErrorLabel()->GetText(), L"Password is empty.");
    EXPECT_EQ(Count(host, Commands::kAntiTamperAccepted), 0);
    EXPECT_FALSE(NextEnabled(*page));
}

// What the box holds once the check is under way does not reach the
// settings: they get the password that was checked.
TEST_F(AntiTamperPage, TheCheckedPasswordIsStoredNotWhatTheBoxHoldsAtTheEnd)
{
    ScopedEndpoint pointed(Service("off"));
    auto logic = MakeLogic(L"");
    testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
    PageAntiTamperProtection* page = ShowPage(host, logic);
    page->GetPasswordBox()->SetText(L"checked one");
    page->OnEditChanged(PageAntiTamperProtection::kPasswordBoxId);
    page->DispatchCommand(Commands::kDone, 0);
    ASSERT_TRUE(page->IsChecking());
    page->GetPasswordBox()->SetText(L"changed meanwhile");
    // A second Next or a Back while the check runs changes nothing.
    EXPECT_TRUE(page->HandleCommand(Commands::kDone, 0));
    EXPECT_TRUE(page->HandleCommand(Commands::kBack, 0));
    ASSERT_TRUE(WaitForEnd(host, *page));
    EXPECT_EQ(Count(host, Commands::kAntiTamperAccepted), 1);
    EXPECT_EQ(Count(host, Commands::kBack), 0);
    EXPECT_EQ(StoredPassword(logic), L"checked one");
}

// The page opens on what the settings hold, masked, with Next on; Back
// after a failed check puts back the password and the error of before.
TEST_F(AntiTamperPage, BackAfterAFailedCheckRestoresTheSettingsOfBefore)
{
    if (testsupport::kRealWindows)
        GTEST_SKIP() << "needs the stand-in, which can put the protection's service on the machine";
    logic_test::MachineFacts facts;
    facts.antiTamperService = true;
    logic_test::ApplyMachine(facts);
    ScopedEndpoint pointed(Service("err"));
    const Common::Error earlier(COMMON_LOCATION, VexaInstaller::ErrorCode::AntiTamperPasswordIncorrect,
                                L"Password is incorrect.");
    auto logic = MakeLogic(L"stored before", earlier);
    testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
    PageAntiTamperProtection* page = ShowPage(host, logic);
    EXPECT_EQ(page->GetPasswordBox()->GetText(), L"stored before");
    EXPECT_TRUE(page->GetPasswordBox()->IsPassword());
    EXPECT_TRUE(NextEnabled(*page));

    page->GetPasswordBox()->SetText(L"typed on the page");
    page->DispatchCommand(Commands::kDone, 0);
    ASSERT_TRUE(WaitForEnd(host, *page));
    ASSERT_TRUE(page->GetErrorLabel()->IsVisibleFlag());
    EXPECT_EQ(StoredPassword(logic), L"typed on the page");
    EXPECT_EQ(logic->GetAntiTamperProtectionManagement()->GetError().GetCode(), 0u);

    page->GetButton(Commands::kBack)->DispatchCommand(Commands::kBack, 0);
    EXPECT_EQ(Count(host, Commands::kBack), 1);
    EXPECT_EQ(StoredPassword(logic), L"stored before");
    EXPECT_EQ(logic->GetAntiTamperProtectionManagement()->GetError().GetCode(),
              VexaInstaller::ErrorCode::AntiTamperPasswordIncorrect);
    // Hidden and shown again: no error left over from the last visit.
    page->Hide();
    EXPECT_FALSE(page->GetErrorLabel()->IsVisibleFlag());
}

// Leaving the page in the middle of a check: the page goes, the batch is
// cancelled and joined, and nothing arrives afterwards.
TEST_F(AntiTamperPage, DestroyingThePageDuringACheckEndsItQuietly)
{
    ScopedEndpoint pointed(Service("off"));
    auto logic = MakeLogic(L"");
    testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
    PageAntiTamperProtection* page = ShowPage(host, logic);
    page->GetPasswordBox()->SetText(L"whatever");
    page->DispatchCommand(Commands::kDone, 0);
    ASSERT_TRUE(page->IsChecking());
    delete page;
    host.Pump();
    ::Sleep(50);
    host.Pump();
    EXPECT_EQ(Count(host, Commands::kAntiTamperAccepted), 0);
}

}  // namespace
