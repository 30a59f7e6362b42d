// The registration settings page driven as a user drives it (clicks and keys
// through SendInput) over the cloud edition's installer logic, with its check
// against the loopback cloud service, and the summary row over the same
// settings.
#include "pages/page_registration_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "blocks_test_util.h"
#include "domain/installation_files_resolution.h"
#include "foundation/resource_archive.h"
#include "logic/cloud_installer_logic.h"
#include "logic/options_processor.h"
#include "packages/installation_files.h"
#include "registration_pages_test_util.h"
#include "registration/cloud_registration_check.h"
#include "registration/registration_makers.h"
#include "registration_test_util.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/environment.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/memory_archive.h"
#include "testsupport/trusted_certificate.h"
#include "widgets/checkable.h"
#include "widgets/edit_boxes.h"
#include "widgets/labels.h"
#include "wizard/page_infinite_progress.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
namespace Commands = VexaInstaller::Commands;
using Page = VexaInstaller::PageRegistrationSettings;
using VexaInstaller::RegistrationMode;
using registration_pages_test::Click;
using registration_pages_test::Reached;
using testsupport::PumpUntil;

using Stored = registration_test::StoredRegistration;

// Fixture that puts the real page over a real installer logic, in a host window, with a loopback
// HTTPS service behind the check. Most tests follow one path: Store writes settings straight into
// the specification, Show brings the page up over them, clicks and typing change the page, and
// Settings tells what was written back. A check ends through WaitForCheck, because its result
// arrives through pumped messages.
class RegistrationSettingsPage : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    void SetUp() override
    {
        // A fatal assertion inside the base SetUp leaves only that function, so the macro is
        // needed to stop here as well; the next line already dereferences peer_.
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        // The addresses used by the tests carry no port, so this debug value is what sends the
        // check to the port the loopback service listens on.
        port_.Set(std::to_wstring(peer_->HttpsPort()));
        // The program carries no CA bundle here: the machine's root store,
        // which holds the loopback cloud's CA, is the trust.
        trustedCloud_ = std::make_unique<testsupport::ScopedStoreCertificate>(
            "ROOT", "registration-cloud-ca.pem", testsupport::ReadFileText(peer_->CaFile()));
        // Without the certificate every check would fail on trust, and the tests that expect a
        // failed check would then pass for the wrong reason. Stopping here keeps the two apart.
        ASSERT_TRUE(trustedCloud_->Added());
        // The digest list is computed from the same constant as the file it covers, so a change to
        // the XML keeps both in step. Its line is the hash, two spaces and the entry name.
        Common::SetResourceArchive(std::make_shared<testsupport::MemoryArchive>(std::map<std::string, std::string>{
            {"resource.xml", registration_test::kLogicResourceXml},
            {EnterpriseInstaller::kFileDigestListEntry,
             testsupport::Sha256Hex(registration_test::kLogicResourceXml) + "  resource.xml\n"}}));
        ::CreateDirectoryW(L"C:\\Program Files", nullptr);
        VexaInstaller::RegisterRegistrationMakers();
        // The agent is newly installed: its registration is checked.
        registration_test::MakeSettingsOverANewAgent();
        logic_ = std::make_shared<VexaInstaller::InstallerLogic>();
        logic_->SetOptionsProcessor(std::make_shared<VexaInstaller::OptionsProcessor>(L""));
        logic_->SetInstallationFiles(std::make_shared<EnterpriseInstaller::EmbeddedInstallationFiles>(), nullptr);
        logic_->SetUpLocalContext();
        host_ = std::make_unique<testsupport::WidgetHost>(Style::PageWidth, Style::WizardHeight);
        // Nothing in this fixture deletes the page: it is created as a child of the host window
        // and page_ is a plain pointer to it, not an owner.
        page_ = new Page(host_.get(), logic_);
        registration_pages_test::RouteEditNotices(*host_, page_);
    }

    void TearDown() override
    {
        // The host goes first, since its page was given the logic and should not outlive the rest
        // of the set-up. page_ is not cleared, so it must not be used from here on.
        host_.reset();
        logic_.reset();
        // The maker and the resource archive are global to the process, unlike the members above,
        // so they are set back by hand before the next test builds its own.
        VexaInstaller::SetUlvoManagementMaker(nullptr);
        Common::SetResourceArchive(nullptr);
        trustedCloud_.reset();
    }

    // Asks the logic again on each call rather than keeping a pointer, so a test that switches
    // context reads the settings the logic gives out at that moment.
    std::shared_ptr<VexaInstaller::UlvoManagementImpl> Settings() const
    {
        return VexaInstaller::AsUlvoManagementImpl(logic_->GetUlvoManagement());
    }

    void Store(const Stored& stored)
    {
        // Goes around the page and writes the unit's properties directly. All eight are written
        // each time, so a case in a loop cannot inherit a token or address from the case before
        // it. Other properties, such as the access code, are left as they are.
        auto unit = logic_->GetSpecification()->Get(L"registration");
        unit->SetProperty("settings.mode", stored.mode);
        unit->SetProperty("settings.address", stored.address);
        unit->SetProperty("settings.dcAddress", stored.dcAddress);
        unit->SetProperty("settings.login", stored.login);
        unit->SetProperty("settings.password", stored.password);
        unit->SetProperty("settings.regToken", stored.regToken);
        unit->SetProperty("settings.refreshToken", stored.refreshToken);
        unit->SetProperty("settings.clientId", stored.clientId);
    }

    // As the wizard shows a page.
    void Show()
    {
        // Several tests call this repeatedly on the same page after a new Store, and rely on the
        // page taking up the new settings and hiding revealed addresses again each time.
        page_->OnPageShowing();
        page_->Show();
        host_->Pump();
    }

    bool Visible(int command) const { return page_->GetModeButton(command)->IsVisibleFlag(); }
    bool Checked(int command) const { return page_->GetModeButton(command)->IsChecked(); }
    bool DoneEnabled() const { return registration_pages_test::ButtonEnabled(*page_, Commands::kDone); }
    bool SectionShown(RegistrationMode mode) const { return page_->GetSection(mode)->IsVisibleFlag(); }
    // Looks at the whole parent chain, not just the box's own flag, so a box inside a hidden
    // section counts as not shown. The other helpers read the object's own flag.
    bool BoxShown(int id) const { return page_->GetBox(id)->IsVisibleInTree(); }

    void ClickMode(int command) { Click(*host_, page_->GetModeButton(command)->GetCheckable()); }
    void ClickButton(int id) { Click(*host_, page_->GetButton(id)); }
    // The text replaces what the box held: typing an empty string over "ann" leaves the box empty.
    // The result tells whether the typing worked, so callers assert it before they judge the page.
    bool Type(int id, const std::wstring& text)
    {
        auto* box = page_->GetBox(id);
        return registration_pages_test::TypeInto(*host_, box, box->GetControlWindow(), text);
    }

    // The information row of the checked mode stands right above the
    // footer's line, never over the footer's buttons, and a press on Done
    // reaches the button, not a control left over it.
    void ExpectInformationRowAboveFooter() const
    {
        const int footerTop = page_->GetFooter()->GetY();
        // Only the refresh token mode has a row of its own; the other modes share the network row.
        // The row is picked by the checked button, so a mode must be settled before this is
        // called.
        WTLWidgets::Object* row =
            Checked(Page::kRefreshTokenCommand) ? page_->GetLegacyClientRow() : page_->GetNetworkRow();
        // A fatal failure here returns from this helper only, and the calling test goes on with
        // its next line.
        ASSERT_TRUE(row->IsVisibleInTree());
        EXPECT_LE(row->GetY() + row->GetActualHeight(), footerTop);
        // Together with the line above this allows a narrow band. If the footer began at 500 and
        // the gap were 10, the row's bottom edge would have to lie between 490 and 500.
        EXPECT_GE(row->GetY() + row->GetActualHeight(), footerTop - Style::MediumGap);
        auto* done = page_->GetButton(Commands::kDone);
        const POINT corner{done->GetX() + 4, done->GetY() + 4};
        // ChildWindowFromPoint gives back the parent itself when no child window covers the point.
        // Any other result means that a control's window, such as an edit box, lies over the
        // corner of Done and would take the click.
        EXPECT_EQ(::ChildWindowFromPoint(host_->Window(), corner), host_->Window());
    }

    // Until the check's end was shown: the page is back, or 9 went up.
    bool WaitForCheck()
    {
        // The first condition is already true while the page is still up, so this belongs after
        // Done has put the progress page in its place. A passing check never brings the page back,
        // hence the second condition. The result is false if neither happens before the limit.
        return PumpUntil([&] { return page_->IsVisibleFlag() || Reached(*host_, Commands::kSettingsStored); }, 60000);
    }

    static std::wstring Cloud(const char* scenario)
    {
        return L"https://localhost/cloud/" + std::wstring(scenario, scenario + std::char_traits<char>::length(scenario));
    }

    registration_test::ScopedDebugValue port_{L"CloudServicePort"};
    testsupport::ScopedEnvironment programFiles_{"ProgramW6432", "C:\\Program Files"};
    std::shared_ptr<VexaInstaller::InstallerLogic> logic_;
    std::unique_ptr<testsupport::ScopedStoreCertificate> trustedCloud_;
    std::unique_ptr<testsupport::WidgetHost> host_;
    Page* page_ = nullptr;
};

// Each case stores one set of settings and checks which mode buttons are offered, which one is
// checked, which section is open and whether Done can be pressed.
TEST_F(RegistrationSettingsPage, OffersTheModesTheSettingsAllow)
{
    struct Case {
        const char* name;
        Stored stored;
        bool mst;
        bool console, refresh, skip;  // offered
        int checked;                  // 0: none
        RegistrationMode section;     // shown; None: no section
        bool done;
    };
    // The two refresh token cases differ in the client: with both "r" and "c" stored the mode is
    // offered, while "r" with an empty client hides its button. An empty data-center address hides
    // the console in the same way.
    const Case cases[] = {
        {"console", {L"device-flow", L"", L"https://dc.example"}, false, true, false, false, Page::kConsoleCommand,
         RegistrationMode::DeviceFlow, true},
        {"no data-center address", {L"by-credentials", L"https://a.example", L""}, false, false, false, false,
         Page::kCredentialsCommand, RegistrationMode::ByCredentials, false},
        {"refresh token", {L"by-refresh-token", L"", L"https://dc.example", L"", L"", L"", L"r", L"c"}, false, true,
         true, false, Page::kRefreshTokenCommand, RegistrationMode::ByRefreshToken, true},
        {"refresh token without a client", {L"by-token", L"", L"https://dc.example", L"", L"", L"t", L"r", L""},
         false, true, false, false, Page::kTokenCommand, RegistrationMode::ByToken, true},
        {"transform", {L"skip", L"", L"https://dc.example"}, true, false, false, true, Page::kSkipCommand,
         RegistrationMode::None, true},
        {"script", {L"script", L"", L"https://dc.example"}, false, true, false, false, 0, RegistrationMode::None,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mst) {
            // The context is entered before Store and Show so that both work inside it, and it is
            // left at the end of the round so that the next case starts outside.
            logic_->SetUpMstContext();
            logic_->EnterMstContext();
        }
        Store(c.stored);
        Show();
        EXPECT_EQ(Visible(Page::kConsoleCommand), c.console);
        EXPECT_TRUE(Visible(Page::kCredentialsCommand));
        EXPECT_TRUE(Visible(Page::kTokenCommand));
        EXPECT_EQ(Visible(Page::kRefreshTokenCommand), c.refresh);
        EXPECT_EQ(Visible(Page::kSkipCommand), c.skip);
        for (int command : {Page::kConsoleCommand, Page::kCredentialsCommand, Page::kTokenCommand,
                            Page::kRefreshTokenCommand, Page::kSkipCommand}) {
            // For the script case the expected command is 0, which equals none of the listed
            // commands, so the loop then demands that every button is unchecked.
            EXPECT_EQ(Checked(command), command == c.checked) << command;
        }
        // None is not in this list on purpose: a case that expects it matches no entry, so all
        // four sections must be hidden.
        for (RegistrationMode mode : {RegistrationMode::DeviceFlow, RegistrationMode::ByCredentials,
                                      RegistrationMode::ByToken, RegistrationMode::ByRefreshToken}) {
            EXPECT_EQ(SectionShown(mode), mode == c.section) << static_cast<int>(mode);
        }
        // The addresses stay hidden until revealed.
        for (int id : {Page::kConsoleAddressBox, Page::kCredentialsAddressBox, Page::kTokenAddressBox,
                       Page::kRefreshTokenAddressBox}) {
            // Reads the box's own flag rather than BoxShown, which would also be false just
            // because the section around it is hidden.
            EXPECT_FALSE(page_->GetBox(id)->IsVisibleFlag()) << id;
        }
        EXPECT_EQ(DoneEnabled(), c.done);
        // The older client's note replaces the network row for its mode only.
        EXPECT_EQ(page_->GetLegacyClientRow()->IsVisibleFlag(), c.checked == Page::kRefreshTokenCommand);
        // Two flags that differ mean exactly one of the rows is visible, never both and never
        // neither.
        EXPECT_NE(page_->GetNetworkRow()->IsVisibleFlag(), page_->GetLegacyClientRow()->IsVisibleFlag());
        if (c.mst)
            logic_->LeaveMstContext();
    }
}

TEST_F(RegistrationSettingsPage, DoneFollowsWhatTheCheckedModeNeeds)
{
    // The stored login fills its box but no password is stored, so Done starts disabled and the
    // first typed text decides. Each required value is then added or removed on its own to show
    // that Done follows it at once.
    Store({L"by-credentials", L"https://a.example", L"https://dc.example", L"ann"});
    Show();
    EXPECT_EQ(page_->GetBox(Page::kUserNameBox)->GetText(), L"ann");
    EXPECT_FALSE(DoneEnabled());
    ASSERT_TRUE(Type(Page::kPasswordBox, L"pw"));
    EXPECT_TRUE(DoneEnabled());
    ASSERT_TRUE(Type(Page::kUserNameBox, L""));
    EXPECT_FALSE(DoneEnabled());

    // The token mode needs its token; its address comes from the settings.
    ClickMode(Page::kTokenCommand);
    ASSERT_TRUE(Checked(Page::kTokenCommand));
    EXPECT_FALSE(Checked(Page::kCredentialsCommand));
    EXPECT_TRUE(SectionShown(RegistrationMode::ByToken));
    EXPECT_FALSE(SectionShown(RegistrationMode::ByCredentials));
    EXPECT_FALSE(DoneEnabled());
    ASSERT_TRUE(Type(Page::kTokenBox, L"tok"));
    EXPECT_TRUE(DoneEnabled());

    // The console needs nothing typed when the address is known.
    ClickMode(Page::kConsoleCommand);
    EXPECT_TRUE(SectionShown(RegistrationMode::DeviceFlow));
    EXPECT_TRUE(DoneEnabled());
    // Nothing was written by choosing.
    EXPECT_EQ(Settings()->GetMode(), RegistrationMode::ByCredentials);
}

TEST_F(RegistrationSettingsPage, TheInformationRowStaysAtTheBottomWhateverTheModeShows)
{
    // The stored refresh token and client are needed for the refresh token button to be offered;
    // without them the loop could not click it.
    Store({L"device-flow", L"https://a.example", L"https://dc.example", L"", L"", L"", L"r", L"c"});
    Show();
    // Credentials come both first and last, so the layout is also checked on returning to a mode
    // after the sections have changed height and the other information row has been shown.
    for (int command : {Page::kCredentialsCommand, Page::kTokenCommand, Page::kConsoleCommand,
                        Page::kRefreshTokenCommand, Page::kCredentialsCommand}) {
        SCOPED_TRACE(command);
        ClickMode(command);
        ASSERT_TRUE(Checked(command));
        ExpectInformationRowAboveFooter();
    }
}

// The row's texts measure themselves only on a shown page: the page as it
// first appears for each stored mode, and as it comes back after a failed
// check, before any click on a mode.
TEST_F(RegistrationSettingsPage, TheInformationRowStandsAboveTheFooterAsSoonAsThePageAppears)
{
    struct Case {
        const char* name;
        Stored stored;
        int checked;
    };
    const Case cases[] = {
        {"console", {L"device-flow", L"", L"https://dc.example"}, Page::kConsoleCommand},
        {"credentials", {L"by-credentials", L"https://a.example", L"https://dc.example", L"ann", L"pw"},
         Page::kCredentialsCommand},
        {"registration token", {L"by-token", L"", L"https://dc.example", L"", L"", L"t"}, Page::kTokenCommand},
        {"refresh token", {L"by-refresh-token", L"", L"https://dc.example", L"", L"", L"", L"r", L"c"},
         Page::kRefreshTokenCommand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store(c.stored);
        Show();
        ASSERT_TRUE(Checked(c.checked));
        ExpectInformationRowAboveFooter();
        // Hiding the page makes the next round a true first appearance. Showing a page that is
        // already visible would not test texts that measure themselves only when shown.
        page_->Hide();
        host_->Pump();
    }

    // A check that fails brings the page back with its error under the
    // sections.
    const std::wstring missing = Cloud("missing");
    // The address is kept in a named string because Store is handed a pointer into it, which must
    // stay valid while the settings are written.
    Store({L"device-flow", L"", missing.c_str()});
    Show();
    ClickButton(Commands::kDone);
    ASSERT_TRUE(WaitForCheck());
    ASSERT_TRUE(page_->GetErrorLabel()->IsVisibleFlag());
    ExpectInformationRowAboveFooter();
}

TEST_F(RegistrationSettingsPage, CredentialsWithoutAKnownAddressWaitForTheAccessCode)
{
    // With both address fields empty the console is not offered and the credentials alone are not
    // enough for Done, which is the state the access code is meant to open.
    Store({L"by-credentials", L"", L"", L"old", L"secret"});
    Show();
    EXPECT_FALSE(Visible(Page::kConsoleCommand));
    // Name and password are there, the address is not, and its box is hidden.
    EXPECT_FALSE(DoneEnabled());
    EXPECT_FALSE(BoxShown(Page::kCredentialsAddressBox));

    // The code has to be typed as both name and password. It then reveals the address boxes
    // instead of being treated as credentials, which the checks below confirm from the emptied
    // boxes and the unchanged settings.
    ASSERT_TRUE(Type(Page::kUserNameBox, VexaInstaller::kDefaultRegistrationAccessCode));
    ASSERT_TRUE(Type(Page::kPasswordBox, VexaInstaller::kDefaultRegistrationAccessCode));
    // Done takes the access code although no address is known.
    ASSERT_TRUE(DoneEnabled());
    ClickButton(Commands::kDone);
    EXPECT_TRUE(page_->IsRevealed());
    EXPECT_TRUE(page_->GetBox(Page::kUserNameBox)->GetText().empty());
    EXPECT_TRUE(page_->GetBox(Page::kPasswordBox)->GetText().empty());
    EXPECT_TRUE(BoxShown(Page::kCredentialsAddressBox));
    // The console is offered even without a data-center address.
    EXPECT_TRUE(Visible(Page::kConsoleCommand));
    // Nothing was written and nothing went up.
    EXPECT_EQ(Settings()->GetCredentials().login, L"old");
    EXPECT_EQ(Settings()->GetCredentials().password, L"secret");
    EXPECT_FALSE(Reached(*host_, Commands::kSettingsStored));
    EXPECT_FALSE(page_->GetProgressPage()->IsVisibleFlag());

    // The revealed box now supplies the address that was missing, so complete credentials enable
    // Done in the ordinary way.
    ASSERT_TRUE(Type(Page::kCredentialsAddressBox, Cloud("admin")));
    ASSERT_TRUE(Type(Page::kUserNameBox, L"user@example.test"));
    ASSERT_TRUE(Type(Page::kPasswordBox, L"Correct horse 1"));
    EXPECT_TRUE(DoneEnabled());

    // Showing the page again hides the addresses again.
    Show();
    EXPECT_FALSE(page_->IsRevealed());
    EXPECT_FALSE(BoxShown(Page::kCredentialsAddressBox));
}

TEST_F(RegistrationSettingsPage, TheAccessCodeIsASettingOfTheDatabase)
{
    struct Case {
        const char* name;
        // A null pointer and an empty string are different cases: null leaves the property
        // unwritten, so the built-in code applies, while an empty value turns the code off and not
        // even the default reveals anything.
        const wchar_t* setting;  // nullptr: the unit has none
        const wchar_t* typed;
        bool revealed;
    };
    // The order matters. The loop never removes the property once a case has written it, so the
    // cases that need the default must come before the first one that sets a code.
    const Case cases[] = {
        {"default", nullptr, L"pelwyth", true},
        {"case matters", nullptr, L"Pelwyth", false},
        {"own code", L"open sesame 7", L"open sesame 7", true},
        {"own code replaces the default", L"open sesame 7", L"pelwyth", false},
        {"none", L"", L"pelwyth", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto unit = logic_->GetSpecification()->Get(L"registration");
        if (c.setting != nullptr)
            unit->SetProperty("settings.accessCode", c.setting);
        // The typed text is stored as login and password, and Show then fills the boxes with it,
        // so no keys have to be sent.
        Store({L"by-credentials", L"", L"", c.typed, c.typed});
        Show();
        // Sent as a command instead of a click, because a wrong code leaves plain credentials
        // without an address, and Done is disabled for those.
        page_->DispatchCommand(Commands::kDone, 0);
        host_->Pump();
        EXPECT_EQ(page_->IsRevealed(), c.revealed);
        if (!c.revealed) {
            // Taken as credentials: written, and the check ran and failed
            // for the missing address.
            ASSERT_TRUE(WaitForCheck());
            EXPECT_EQ(Settings()->GetCredentials().login, c.typed);
            EXPECT_TRUE(page_->GetErrorLabel()->IsVisibleFlag());
        }
        // Drops the commands this round sent up, so that Reached in a later round cannot be
        // satisfied by an old one.
        host_->commands.clear();
    }
}

TEST_F(RegistrationSettingsPage, APassingCheckWritesTheChoiceAndGoesOn)
{
    Store({L"device-flow", L"", L"https://dc.example"});
    // Leaves an error behind as if from an earlier check, so the last line of the test can show
    // that a passing check clears it.
    Settings()->SetValidationError(Common::Error(COMMON_LOCATION, 0x627566, L"earlier"));
    Show();
    ClickMode(Page::kTokenCommand);
    ASSERT_TRUE(Type(Page::kTokenBox, L"tok-1"));
    ASSERT_TRUE(DoneEnabled());
    ClickButton(Commands::kDone);
    // The check runs on its batch with the progress page in the page's place
    // (a registration token is not checked in advance: it passes).
    ASSERT_TRUE(WaitForCheck());
    // Narrowed only for the failure message, to show what the page complained about if the command
    // did not go up.
    const std::wstring label = page_->GetErrorLabel()->GetText();
    EXPECT_TRUE(Reached(*host_, Commands::kSettingsStored)) << std::string(label.begin(), label.end());
    EXPECT_FALSE(page_->GetProgressPage()->IsVisibleFlag());
    EXPECT_FALSE(page_->GetErrorLabel()->IsVisibleFlag());
    EXPECT_EQ(Settings()->GetMode(), RegistrationMode::ByToken);
    // No address was typed in token mode, so the one already in the settings must survive the
    // write.
    EXPECT_EQ(Settings()->GetDcAddress(), "https://dc.example");
    EXPECT_EQ(Settings()->GetRegToken(), "tok-1");
    EXPECT_TRUE(Settings()->GetValidationError().IsEmpty());
}

TEST_F(RegistrationSettingsPage, AFailedCheckStaysAndBackRestoresTheSettingsAndTheError)
{
    // Kept in a variable because the end of the test compares the restored error with it.
    const Common::Error earlier(COMMON_LOCATION, VexaInstaller::ErrorCode::RegistrationTokenNotSpecified, L"earlier");
    Store({L"by-credentials", L"", L"https://dc.example", L"ann", L"old", L""});
    Settings()->SetValidationError(earlier);
    Show();

    ASSERT_TRUE(Type(Page::kUserNameBox, L"pelwyth"));
    ASSERT_TRUE(Type(Page::kPasswordBox, L"pelwyth"));
    ASSERT_TRUE(DoneEnabled());
    // Fetched only for the failure message of the wait below, which prints the button's place, the
    // cursor and the focus to tell a missed click from a page that did not react.
    auto* done = page_->GetButton(Commands::kDone);
    ClickButton(Commands::kDone);
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ASSERT_TRUE(PumpUntil([&] { return page_->IsRevealed(); })) << done->GetX() << "," << done->GetY() << " " << done->GetCurrentWidth() << "x" << done->GetActualHeight() << " cursor " << cursor.x << "," << cursor.y << " focus " << (::GetFocus() == page_->GetBox(Page::kPasswordBox)->GetControlWindow());
    ClickMode(Page::kConsoleCommand);
    ASSERT_TRUE(BoxShown(Page::kConsoleAddressBox));
    ASSERT_TRUE(Type(Page::kConsoleAddressBox, Cloud("missing")));
    ClickButton(Commands::kDone);
    ASSERT_TRUE(WaitForCheck());

    EXPECT_FALSE(Reached(*host_, Commands::kSettingsStored));
    EXPECT_FALSE(page_->GetProgressPage()->IsVisibleFlag());
    ASSERT_TRUE(page_->GetErrorLabel()->IsVisibleFlag());
    // The message names the address that was actually tried: the typed one with "/bc" added, and
    // the loopback port in place of a default one.
    EXPECT_EQ(page_->GetErrorLabel()->GetText(),
              L"Cannot connect to server 'https://localhost/cloud/missing/bc' using port '" +
                  std::to_wstring(peer_->HttpsPort()) +
                  L"'. Please check your Internet connection and ensure that the firewall is not blocking the "
                  L"specified port, and then try again.");
    // A visible label could still have no height, so this makes sure the layout gave the text
    // room.
    EXPECT_GT(page_->GetErrorLabel()->GetActualHeight(), 0);
    // The failed values stay, and the user keeps what was typed.
    EXPECT_EQ(Settings()->GetMode(), RegistrationMode::DeviceFlow);
    // The failed check has by now overwritten the stored mode and address. That is what gives the
    // restore after Back something to undo.
    EXPECT_EQ(Settings()->GetDcAddress(), "https://localhost/cloud/missing");
    EXPECT_EQ(page_->GetBox(Page::kConsoleAddressBox)->GetText(), Cloud("missing"));

    // Choosing another mode hides the error again.
    ClickMode(Page::kTokenCommand);
    EXPECT_FALSE(page_->GetErrorLabel()->IsVisibleFlag());

    ClickButton(Commands::kBack);
    EXPECT_TRUE(Reached(*host_, Commands::kBack));
    // Back returns to the values from when the page was shown, not to those of the last attempt:
    // the mode goes from device flow back to credentials, with the old address, login, password
    // and error.
    EXPECT_EQ(Settings()->GetMode(), RegistrationMode::ByCredentials);
    EXPECT_EQ(Settings()->GetDcAddress(), "https://dc.example");
    EXPECT_EQ(Settings()->GetCredentials().login, L"ann");
    EXPECT_EQ(Settings()->GetCredentials().password, L"old");
    EXPECT_EQ(Settings()->GetValidationError().GetCode(), earlier.GetCode());
    EXPECT_EQ(Settings()->GetValidationError().GetDescription(), L"earlier");
}

TEST_F(RegistrationSettingsPage, InTheTransformContextDoneAcceptsWithoutACheck)
{
    logic_->SetUpMstContext();
    logic_->EnterMstContext();
    // An address the check could never reach: nothing is checked.
    Store({L"by-token", L"", L"https://unreachable.invalid", L"", L"", L"t"});
    Show();
    // Skip is offered only inside the transform context, so both calls at the top must come before
    // Show.
    ClickMode(Page::kSkipCommand);
    ASSERT_TRUE(DoneEnabled());
    ClickButton(Commands::kDone);
    // Tested right after the click with no wait, since Done sends the command up directly when
    // there is no check to run.
    EXPECT_TRUE(Reached(*host_, Commands::kSettingsStored));
    EXPECT_FALSE(page_->GetProgressPage()->IsVisibleFlag());
    EXPECT_EQ(Settings()->GetMode(), RegistrationMode::None);
    EXPECT_TRUE(Settings()->GetValidationError().IsEmpty());
}

TEST_F(RegistrationSettingsPage, TheSummaryRowReadsTheSettings)
{
    // The panel is used without showing the page. It reads the settings on each call, so this one
    // object follows every Store below.
    VexaInstaller::PanelRegistrationSettings panel(logic_, page_);
    EXPECT_EQ(panel.GetTitle(), L"Registration settings");
    EXPECT_TRUE(panel.IsEditable());
    EXPECT_EQ(panel.GetPage(), page_);
    struct Case {
        const char* name;
        Stored stored;
        const wchar_t* value;
        bool attention;
        bool visible;
    };
    // The cases come in pairs where a single value makes the difference: credentials without "pw"
    // need attention and with it do not, and a refresh token needs attention until its client is
    // there too. Skip and script ask for nothing but hide the row.
    const Case cases[] = {
        {"credentials without a password", {L"by-credentials", L"https://a.example", L"", L"ann"}, L"Use credentials",
         true, true},
        {"credentials", {L"by-credentials", L"https://a.example", L"", L"ann", L"pw"}, L"Use credentials", false, true},
        {"token without a token", {L"by-token", L"", L"https://dc.example"}, L"Use registration token", true, true},
        {"refresh token without a client", {L"by-refresh-token", L"", L"https://dc.example", L"", L"", L"", L"r"},
         L"Use refresh token", true, true},
        {"refresh token", {L"by-refresh-token", L"", L"https://dc.example", L"", L"", L"", L"r", L"c"},
         L"Use refresh token", false, true},
        {"console without an address", {L"device-flow"}, L"Use Quillora console", true, true},
        {"console", {L"device-flow", L"", L"https://dc.example"}, L"Use Quillora console", false, true},
        {"skipped outside the transform", {L"skip"}, L"Skip registration", false, false},
        {"script", {L"script"}, L"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store(c.stored);
        EXPECT_EQ(panel.GetValue(), c.value);
        EXPECT_EQ(panel.HasWarning(), c.attention);
        // The text is "Required" even for cases that need no attention; whether there is a warning
        // at all is told by HasWarning alone.
        EXPECT_EQ(panel.GetWarning(), L"Required");
        EXPECT_EQ(panel.IsVisible(), c.visible);
    }

    // A failed check speaks for itself.
    Store({L"by-credentials", L"https://a.example", L"", L"ann", L"pw"});
    // The stored credentials are complete, so the warning can only come from this error, whose
    // description replaces the general text.
    Settings()->SetValidationError(Common::Error(COMMON_LOCATION, 0x627566, L"Cannot connect to server."));
    EXPECT_TRUE(panel.HasWarning());
    EXPECT_EQ(panel.GetWarning(), L"Cannot connect to server.");

    // In the transform context a skipped registration is a choice to show.
    logic_->SetUpMstContext();
    // The same stored mode hid the row in the loop above, so only the context can make it visible
    // here.
    logic_->EnterMstContext();
    Store({L"skip"});
    EXPECT_TRUE(panel.IsVisible());
    logic_->LeaveMstContext();
}

}  // namespace
