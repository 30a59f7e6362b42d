// The ESX host page against the loopback vSphere peer, which accepts one
// user and password and whose CA the machine trusts for the test: the page
// is shown in a host window, Done logs in to the peer over the real session,
// and the batch's end comes back through the launcher's window while the
// test dispatches messages.
#include "pages/page_esx_host.h"

// Before windows.h, which the machine helpers include: the loopback
// listener needs the socket declarations of winsock2.h.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "esx_host_test_util.h"
#include "folder_pages_test_util.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/strings.h"
#include "logic/error_codes.h"
#include "logic/installation_settings.h"
#include "testpeers/loopback_listener.h"
#include "testpeers/vsphere_peer.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "testsupport/trusted_certificate.h"
#include "widgets/edit_boxes.h"
#include "widgets/labels.h"
#include "wizard/wizard_commands.h"

namespace {

using folder_pages_test::Wide;
namespace Commands = VexaInstaller::Commands;
using Clock = std::chrono::steady_clock;
using esx_host_test::EsxLogic;
using esx_host_test::Server;
using folder_pages_test::PageHost;
using VexaInstaller::PageEsxHost;

// The one user and password the peer lets in; the password has a blank and
// a letter beyond ASCII.
constexpr char kPeerUser[] = "administrator@vsphere.local";
constexpr char kPeerPassword[] = "Sp\xc3\xa4t Herbst 9";
constexpr wchar_t kEsxUser[] = L"administrator@vsphere.local";
constexpr wchar_t kEsxPassword[] = L"Sp\u00e4t Herbst 9";
constexpr wchar_t kWrongPassword[] = L"Sp\u00e4t Herbst 8";

constexpr int kBoxIds[] = {PageEsxHost::kHostBoxId, PageEsxHost::kUserBoxId, PageEsxHost::kPasswordBoxId};

std::wstring RefusedText(const std::wstring& host)
{
    return L"Failed to connect to ESX(i) server '" + host + L"'. The user name or password is incorrect.";
}

const Server kOldServer{L"old-vcenter.example", L"old-user", L"old-password"};
const Server kMstServer{L"mst-host.example", L"mst-user", L"mst-password"};

class EsxHostPage : public testsupport::MachineTest {
protected:
    static void SetUpTestSuite()
    {
        testpeers::VspherePeerOptions options;
        options.user = kPeerUser;
        options.password = kPeerPassword;
        peer_ = new testpeers::VspherePeer(options);
    }
    static void TearDownTestSuite()
    {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override
    {
        // The boxes' notices and colour requests reach the page in view, as
        // the wizard's frame passes them on.
        host_.host.controlCommands = [this](int code, int id, HWND) {
            if (page_ == nullptr)
                return;
            const WPARAM wParam = MAKEWPARAM(id, code);
            if (code == EN_CHANGE)
                page_->OnEditChanged(wParam);
            else if (code == EN_SETFOCUS)
                page_->OnEditFocus(wParam);
            else if (code == EN_KILLFOCUS)
                page_->OnEditBlur(wParam);
        };
        host_.host.controlColors = [this](HWND control, HDC dc) -> HBRUSH {
            if (page_ != nullptr)
                page_->OnEditColor(::GetDlgCtrlID(control), dc);
            return nullptr;
        };
        ASSERT_TRUE(peer_->Started()) << peer_->Failure();
        ASSERT_TRUE(peer_->Reset()) << peer_->ControlFailure();
        trust_ = std::make_unique<testsupport::ScopedStoreCertificate>("ROOT", "vsphere-peer-ca.pem",
                                                                       testsupport::ReadFileText(peer_->CaFile()));
        ASSERT_TRUE(trust_->Added());
        logic_ = std::make_shared<EsxLogic>(kOldServer, kMstServer);
    }
    void TearDown() override
    {
        // The page's launcher goes before the machine and the trust do.
        delete page_;
        page_ = nullptr;
    }

    static std::wstring PeerHost() { return Wide(peer_->Host()); }

    // A host of this machine where nothing listens.
    static std::wstring ClosedHost()
    {
        testpeers::LoopbackListener closed;
        const std::wstring host = L"127.0.0.1:" + std::to_wstring(closed.Port());
        closed.Close();
        return host;
    }

    // The page shown as the wizard shows it: Show, then the boxes brought in
    // line.
    PageEsxHost* ShowPage()
    {
        page_ = new PageEsxHost(&host_.host, logic_);
        page_->Show();
        page_->OnPageShowing();
        host_.host.Pump();
        return page_;
    }

    WTLWidgets::HintEditBoxWidget* Box(int id) const { return page_->GetBox(id); }

    // The three texts put into the boxes, each announced as a change.
    void Fill(const Server& server)
    {
        const std::wstring texts[] = {server.host, server.user, server.password};
        for (size_t i = 0; i < 3; ++i) {
            Box(kBoxIds[i])->SetText(texts[i]);
            page_->OnEditChanged(MAKEWPARAM(kBoxIds[i], EN_CHANGE));
        }
    }

    bool DoneEnabled() const { return page_->GetButton(Commands::kDone)->IsEnabled(); }
    bool BackEnabled() const { return page_->GetButton(Commands::kBack)->IsEnabled(); }

    bool BoxesEnabled(bool enabled) const
    {
        return std::all_of(std::begin(kBoxIds), std::end(kBoxIds), [&](int id) {
            return Box(id)->IsEnabled() == enabled && (::IsWindowEnabled(Box(id)->GetControlWindow()) != FALSE) == enabled;
        });
    }

    // Dispatches the thread's messages until the check has ended (60 s at
    // most: the check's own bounds are 30 s).
    bool WaitForEnd()
    {
        const auto start = Clock::now();
        while (page_->IsChecking()) {
            if (Clock::now() - start > std::chrono::seconds(60))
                return false;
            host_.host.Pump();
            ::Sleep(5);
        }
        host_.host.Pump();
        return true;
    }

    int Count(int id) const
    {
        const std::vector<int> ids = host_.Commands();
        return static_cast<int>(std::count(ids.begin(), ids.end(), id));
    }

    // Checking: nothing to type into or press, the row in view.
    void ExpectChecking() const
    {
        ASSERT_TRUE(page_->IsChecking());
        EXPECT_TRUE(BoxesEnabled(false));
        EXPECT_FALSE(DoneEnabled());
        EXPECT_FALSE(BackEnabled());
        EXPECT_TRUE(page_->GetProgressRow()->IsVisibleFlag());
        EXPECT_FALSE(page_->GetErrorLabel()->IsVisibleFlag());
    }

    // Idle again: boxes and footer back, the row gone.
    void ExpectIdle() const
    {
        EXPECT_FALSE(page_->IsChecking());
        EXPECT_TRUE(BoxesEnabled(true));
        EXPECT_TRUE(BackEnabled());
        EXPECT_FALSE(page_->GetProgressRow()->IsVisibleFlag());
    }

    static testpeers::VspherePeer* peer_;
    std::unique_ptr<testsupport::ScopedStoreCertificate> trust_;
    std::shared_ptr<EsxLogic> logic_;
    PageHost host_;
    PageEsxHost* page_ = nullptr;
};

testpeers::VspherePeer* EsxHostPage::peer_ = nullptr;

// The page opens on what the current settings hold: host, user and the
// password masked, each box with its hint; Done is on for them.
TEST_F(EsxHostPage, OpensOnTheStoredValues)
{
    ShowPage();
    const struct {
        int id;
        std::wstring text;
        const wchar_t* hint;
        bool password;
    } boxes[] = {
        {PageEsxHost::kHostBoxId, kOldServer.host, L"Server name or IP address", false},
        {PageEsxHost::kUserBoxId, kOldServer.user, L"User name", false},
        {PageEsxHost::kPasswordBoxId, kOldServer.password, L"Password", true},
    };
    for (const auto& box : boxes) {
        SCOPED_TRACE(box.id);
        ASSERT_NE(Box(box.id), nullptr);
        EXPECT_EQ(Box(box.id)->GetText(), box.text);
        EXPECT_EQ(Box(box.id)->GetHint(), box.hint);
        EXPECT_EQ(Box(box.id)->IsPassword(), box.password);
    }
    EXPECT_EQ(page_->GetBox(504), nullptr);
    EXPECT_TRUE(DoneEnabled());
    EXPECT_TRUE(BackEnabled());
    EXPECT_FALSE(page_->GetErrorLabel()->IsVisibleFlag());
    EXPECT_FALSE(page_->GetProgressRow()->IsVisibleFlag());
}

// Done follows the three texts as typed: any one empty turns it off, blanks
// count as text.
TEST_F(EsxHostPage, DoneIsOnExactlyWhenAllThreeBoxesHoldText)
{
    ShowPage();
    const struct {
        Server typed;
        bool done;
    } cases[] = {
        {{L"", L"", L""}, false},
        {{L"esx1", L"root", L""}, false},
        {{L"esx1", L"", L"pw"}, false},
        {{L"", L"root", L"pw"}, false},
        {{L"esx1", L"root", L" "}, true},
        {{L" ", L" ", L" "}, true},
        {{L"esx1", L"root", L"pw"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.typed));
        Fill(c.typed);
        EXPECT_EQ(DoneEnabled(), c.done);
    }
    // A notice for a control that is not one of the boxes changes nothing:
    // the error line of the last check stays.
    page_->OnError(Common::Error(COMMON_LOCATION, 0x530001, L"Failed to connect."));
    page_->OnEditChanged(MAKEWPARAM(600, EN_CHANGE));
    EXPECT_TRUE(page_->GetErrorLabel()->IsVisibleFlag());
    EXPECT_EQ(logic_->Stored(), kOldServer);
}

// Which text a failed check shows: the login refusal wherever it sits in
// the chain, else the head's text; a cancelled or empty error shows
// nothing. Editing a box takes the line away.
TEST_F(EsxHostPage, AFailedCheckShowsTheRefusalFromAnywhereInTheChainElseTheHead)
{
    const std::wstring host = L"esx1.example";
    const Common::Error refusal(COMMON_LOCATION, PageEsxHost::kLoginRefusedCode, RefusedText(host));
    const Common::Error connect(COMMON_LOCATION, 0x530001, L"Failed to connect to ESX(i) server 'esx1.example'.");
    Common::Error wrapped(COMMON_LOCATION, 0x530001, L"Failed to connect to ESX(i) server 'esx1.example'.");
    wrapped.SetCause(Common::Error(COMMON_LOCATION, 0x530002, L"The session ended.").SetCause(refusal));
    Common::Error outerOnly(COMMON_LOCATION, 0x627001, L"The operation failed.");
    outerOnly.SetCause(connect);
    const struct {
        const char* name;
        Common::Error error;
        std::wstring shown;  // empty: the line stays hidden
    } cases[] = {
        {"RefusalAtTheHead", refusal, RefusedText(host)},
        {"RefusalDeepInTheChain", wrapped, RefusedText(host)},
        {"NoRefusal", outerOnly, L"The operation failed."},
        {"Cancelled", VexaInstaller::MakeCancelledError(COMMON_LOCATION), L""},
        {"Empty", Common::Error(), L""},
    };
    ShowPage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_->OnError(c.error);
        ExpectIdle();
        if (c.shown.empty()) {
            EXPECT_FALSE(page_->GetErrorLabel()->IsVisibleFlag());
        } else {
            ASSERT_TRUE(page_->GetErrorLabel()->IsVisibleFlag());
            EXPECT_EQ(page_->GetErrorLabel()->GetText(), c.shown);
            page_->OnEditChanged(MAKEWPARAM(PageEsxHost::kUserBoxId, EN_CHANGE));
            EXPECT_FALSE(page_->GetErrorLabel()->IsVisibleFlag());
        }
        EXPECT_EQ(logic_->Stored(), kOldServer);
        EXPECT_EQ(Count(Commands::kSettingsStored), 0);
    }
}

// The user types the peer's host and user with a wrong password: the page
// checks, stays with the refusal and stores nothing. The right password
// then passes: the typed values are stored and the page reports it. One
// login per Done; the password never reaches the log.
TEST_F(EsxHostPage, AWrongPasswordIsRefusedThenTheRightOneIsStored)
{
    testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
    ShowPage();
    const int logins = peer_->Calls("Login");
    const int logouts = peer_->Calls("Logout");
    ASSERT_TRUE(host_.Type(Box(PageEsxHost::kHostBoxId), PeerHost()));
    ASSERT_TRUE(host_.Type(Box(PageEsxHost::kUserBoxId), kEsxUser));
    ASSERT_TRUE(host_.Type(Box(PageEsxHost::kPasswordBoxId), kWrongPassword));
    ASSERT_TRUE(DoneEnabled());
    // Each login takes a second, so the click's own pumping cannot see the
    // check end.
    ASSERT_TRUE(peer_->Delay("Login", 1000)) << peer_->ControlFailure();

    host_.Click(page_->GetButton(Commands::kDone));
    ExpectChecking();
    // A second Done while the check runs starts nothing.
    EXPECT_TRUE(page_->HandleCommand(Commands::kDone, 0));
    ASSERT_TRUE(WaitForEnd());
    ExpectIdle();
    ASSERT_TRUE(page_->GetErrorLabel()->IsVisibleFlag());
    EXPECT_EQ(page_->GetErrorLabel()->GetText(), RefusedText(PeerHost()));
    EXPECT_EQ(logic_->Stored(), kOldServer);
    EXPECT_EQ(Count(Commands::kSettingsStored), 0);
    EXPECT_EQ(peer_->Calls("Login"), logins + 1);
    // What was typed stays for another try.
    EXPECT_EQ(Box(PageEsxHost::kPasswordBoxId)->GetText(), kWrongPassword);

    ASSERT_TRUE(host_.Type(Box(PageEsxHost::kPasswordBoxId), kEsxPassword));
    EXPECT_FALSE(page_->GetErrorLabel()->IsVisibleFlag());
    host_.Click(page_->GetButton(Commands::kDone));
    ExpectChecking();
    ASSERT_TRUE(WaitForEnd());
    ExpectIdle();
    EXPECT_FALSE(page_->GetErrorLabel()->IsVisibleFlag());
    EXPECT_EQ(Count(Commands::kSettingsStored), 1);
    EXPECT_EQ(logic_->Stored(), (Server{PeerHost(), kEsxUser, kEsxPassword}));
    EXPECT_EQ(peer_->Calls("Login"), logins + 2);
    EXPECT_EQ(peer_->Calls("Logout"), logouts + 1);

    // Coming back to the page shows what was stored, with no old error.
    page_->Hide();
    page_->Show();
    page_->OnPageShowing();
    EXPECT_EQ(Box(PageEsxHost::kHostBoxId)->GetText(), PeerHost());
    EXPECT_EQ(Box(PageEsxHost::kUserBoxId)->GetText(), kEsxUser);
    EXPECT_EQ(Box(PageEsxHost::kPasswordBoxId)->GetText(), kEsxPassword);
    EXPECT_TRUE(DoneEnabled());

    const std::string text = log.Text();
    EXPECT_NE(text.find("CheckESXServerCredentialsOperation"), std::string::npos) << text;
    for (const std::wstring& secret : {std::wstring(kEsxPassword), std::wstring(kWrongPassword)}) {
        EXPECT_EQ(text.find(Core::ConvertToUtf8(secret)), std::string::npos) << text;
    }
}

// A host where nothing listens: the check fails fast with the connection's
// own text, and the settings keep their values; Back then leaves them too.
TEST_F(EsxHostPage, AnUnreachableHostShowsTheConnectionErrorAndBackStoresNothing)
{
    ShowPage();
    const std::wstring host = ClosedHost();
    Fill({host, kEsxUser, kEsxPassword});
    const auto start = Clock::now();
    page_->DispatchCommand(Commands::kDone, 0);
    ExpectChecking();
    ASSERT_TRUE(WaitForEnd());
    // Refused at once on loopback; the wide margin is for a loaded machine.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 20.0);
    ExpectIdle();
    ASSERT_TRUE(page_->GetErrorLabel()->IsVisibleFlag());
    EXPECT_EQ(page_->GetErrorLabel()->GetText(), L"Failed to connect to ESX(i) server '" + host + L"'.");
    EXPECT_EQ(logic_->Stored(), kOldServer);

    host_.Click(page_->GetButton(Commands::kBack));
    EXPECT_EQ(Count(Commands::kBack), 1);
    EXPECT_EQ(Count(Commands::kSettingsStored), 0);
    EXPECT_EQ(logic_->Stored(), kOldServer);
    // Hidden on the way out, and shown again on the stored values.
    page_->Hide();
    EXPECT_FALSE(page_->GetErrorLabel()->IsVisibleFlag());
    page_->Show();
    EXPECT_EQ(Box(PageEsxHost::kHostBoxId)->GetText(), kOldServer.host);
}

// The user ends the password with Enter while the peer holds the login
// back: the focus leaves the box for the window's tab stop, the keys that
// follow reach no box, a second Enter and Back do
// nothing, and what is stored is what was checked, even when a box is
// changed behind the page's back meanwhile.
TEST_F(EsxHostPage, TheCheckedValuesAreStoredWhateverHappensDuringTheCheck)
{
    ShowPage();
    Fill({PeerHost(), kEsxUser, L""});
    ASSERT_TRUE(peer_->Delay("Login", 1500)) << peer_->ControlFailure();
    const int logins = peer_->Calls("Login");
    ASSERT_TRUE(host_.Type(Box(PageEsxHost::kPasswordBoxId), kEsxPassword));
    dialog_test::Press(VK_RETURN);
    host_.host.Pump();
    ExpectChecking();

    dialog_test::Press('X');
    dialog_test::Press(VK_BACK);
    dialog_test::Press(VK_RETURN);
    host_.host.Pump();
    EXPECT_EQ(::GetFocus(), host_.host.TabStopWindow());
    EXPECT_EQ(Box(PageEsxHost::kPasswordBoxId)->GetText(), kEsxPassword);
    Box(PageEsxHost::kHostBoxId)->SetText(L"changed-meanwhile.example");
    EXPECT_TRUE(page_->HandleCommand(Commands::kDone, 0));
    EXPECT_TRUE(page_->HandleCommand(Commands::kBack, 0));
    host_.Click(page_->GetButton(Commands::kBack));
    ASSERT_TRUE(page_->IsChecking());

    ASSERT_TRUE(WaitForEnd());
    ExpectIdle();
    EXPECT_EQ(Count(Commands::kBack), 0);
    EXPECT_EQ(Count(Commands::kSettingsStored), 1);
    EXPECT_EQ(peer_->Calls("Login"), logins + 1);
    EXPECT_EQ(logic_->Stored(), (Server{PeerHost(), kEsxUser, kEsxPassword}));
}

// The page works on the context that is current: in the transform's
// context it opens on and stores into the transform's settings only.
TEST_F(EsxHostPage, StoresIntoTheCurrentContextOnly)
{
    logic_->EnterMstContext();
    ShowPage();
    EXPECT_EQ(Box(PageEsxHost::kHostBoxId)->GetText(), kMstServer.host);
    Fill({PeerHost(), kEsxUser, kEsxPassword});
    page_->DispatchCommand(Commands::kDone, 0);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Count(Commands::kSettingsStored), 1);
    EXPECT_EQ(logic_->Stored(), (Server{PeerHost(), kEsxUser, kEsxPassword}));
    logic_->LeaveMstContext();
    EXPECT_EQ(logic_->Stored(), kOldServer);
}

// Leaving the page in the middle of a check: the page goes, the check is
// broken off and joined well within its own bounds, and nothing arrives
// afterwards.
TEST_F(EsxHostPage, DestroyingThePageDuringACheckEndsItQuietly)
{
    ShowPage();
    Fill({PeerHost(), kEsxUser, kEsxPassword});
    ASSERT_TRUE(peer_->Delay("Login", 20000)) << peer_->ControlFailure();
    page_->DispatchCommand(Commands::kDone, 0);
    ASSERT_TRUE(page_->IsChecking());
    const auto start = Clock::now();
    delete page_;
    page_ = nullptr;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 15.0);
    host_.host.Pump();
    EXPECT_EQ(Count(Commands::kSettingsStored), 0);
    EXPECT_EQ(logic_->Stored(), kOldServer);
}

}  // namespace
