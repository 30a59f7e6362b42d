// The trust-verification page over the error of a real signature check: a
// package signed under a CA that no store of the machine holds, checked by
// the packages' own signature check. The page is shown in a host window and
// driven with real clicks.
#include "pages/page_trust_verification_failed.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The folder pages' host uses the edit boxes without including them.
#include "widgets/edit_boxes.h"
#include "folder_pages_test_util.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/strings.h"
#include "packages/file_signature.h"
#include "packages/installation_files_error_codes.h"
#include "packages/maker_name.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"
#include "testsupport/test_display.h"
#include "winsim/signing_kit.h"
#include "wizard/wizard_commands.h"

namespace {

namespace Commands = VexaInstaller::Commands;
using folder_pages_test::PageHost;
using folder_pages_test::Properties;
using VexaInstaller::PageTrustVerificationFailed;

// What the signature check answers for a package whose chain ends at an
// unknown CA; Wine's check knows no MSI packages at all.
constexpr uint32_t kUntrustedRoot = 0x800B0109;
constexpr uint32_t kSubjectFormUnknown = 0x800B0003;

// A package signed by a leaf named like the maker whose CA no store holds,
// made once per program.
const std::string& UntrustedPackage()
{
    static const std::string path = [] {
        const auto& kit = winsim::test::SigningKit::Get(EnterpriseInstaller::kMakerNameUtf8);
        const std::string folder = kit.Folder() + "/trust_page";
        std::filesystem::create_directories(folder);
        kit.BuildMsi(folder + "/plain.msi");
        kit.Sign(kit.UntrustedMaker(), folder + "/plain.msi", folder + "/untrusted.msi");
        return folder + "/untrusted.msi";
    }();
    return path;
}

constexpr Common::FieldSet kFilePathFields{"filePath,$module", Common::Fields::kWide, 1};

// A failed check of `path` as the signature check raises it, without cause.
Common::Error WithPath(const wchar_t* path)
{
    const Common::FieldValue values[] = {path};
    return Common::Error(COMMON_LOCATION, 0x176001E, L"Failed to verify the security certificate of the file.",
                         kFilePathFields, values, 1);
}

std::wstring Without(std::wstring text, wchar_t removed)
{
    std::erase(text, removed);
    return text;
}

class TrustPage : public testsupport::MachineTest {
protected:
    void SetUp() override { EnterpriseInstaller::Detail::ResetFileTrustDecision(); }
    void TearDown() override { EnterpriseInstaller::Detail::ResetFileTrustDecision(); }

    // The package downloaded into a folder of the machine, then checked as
    // the installation files check it; the error of that check.
    Common::Error DownloadAndCheck()
    {
        const std::string relative = "ProgramData/Varonel/Downloads/Agent for Windows/agent.msi";
        std::filesystem::create_directories(std::filesystem::path(machine_.Path("drive_c/" + relative)).parent_path());
        std::filesystem::copy_file(UntrustedPackage(), machine_.Path("drive_c/" + relative));
        checkedPath_ = machine_.DrivePathW(relative);
        try {
            EnterpriseInstaller::CheckFileSignature(checkedPath_, EnterpriseInstaller::kCheckFileTrust);
        } catch (const Common::Error& error) {
            return error;
        }
        return Common::Error();
    }

    std::shared_ptr<folder_pages_test::PathLogic> Logic(const std::wstring& skip)
    {
        std::filesystem::create_directories(machine_.Path("drive_c/Files"));
        const std::vector<Properties> units = {
            {{"id", L"product"}, {"settings.targetDir", machine_.DrivePathW("Agent")}},
            {{"id", L"installationFiles"}, {"settings.skipFileTrustVerification", skip}},
        };
        return std::make_shared<folder_pages_test::PathLogic>(folder_pages_test::MakeSpecification(units),
                                                              machine_.DrivePathW("Files"),
                                                              std::vector<std::wstring>{});
    }

    static std::wstring Setting(const std::shared_ptr<folder_pages_test::PathLogic>& logic)
    {
        return logic->GetSpecification()->Get(L"installationFiles")->GetProperty("settings.skipFileTrustVerification");
    }

    PageTrustVerificationFailed* ShowPage(const std::shared_ptr<folder_pages_test::PathLogic>& logic,
                                          const Common::Error& error)
    {
        auto* page = new PageTrustVerificationFailed(&host_.host, logic);
        page->SetError(error);
        page->Show();
        host_.host.Pump();
        return page;
    }

    // The debug value that would switch every check off lives in the test's
    // own registry on Windows.
    testsupport::ScopedTestRegistry registry_;
    PageHost host_;
    std::wstring checkedPath_;
};

// The user reads which file failed and why: the downloaded file's path,
// breakable after each folder, the check's own Windows code and text, the
// article, and the way out.
TEST_F(TrustPage, ExplainsTheRealFailedCheck)
{
    const Common::Error error = DownloadAndCheck();
    if (testsupport::UnderWine() && error.GetCode() == 0)
        GTEST_SKIP() << "Wine's WinVerifyTrust lets the package signed under an unknown CA through: there is no "
                        "failed check to show";
    ASSERT_EQ(error.GetCode(), EnterpriseInstaller::InstallationFilesErrorCode::FileTrustFailed)
        << Core::ConvertToUtf8(Common::Error::FormatText(error));
    const Common::Error cause = error.GetCause();
    const auto expectedCode = static_cast<uint32_t>(cause.GetNumberField("code"));
    if (testsupport::UnderWine()) {
        EXPECT_TRUE(expectedCode == kSubjectFormUnknown || expectedCode == kUntrustedRoot) << expectedCode;
    } else {
        ASSERT_EQ(expectedCode, kUntrustedRoot);
        ASSERT_FALSE(cause.GetDescription().empty());
    }

    auto logic = Logic(L"");
    PageTrustVerificationFailed* page = ShowPage(logic, error);
    const std::wstring text = page->GetDescription()->GetText();

    const std::wstring head = L"Cannot verify if the following file can be trusted:\n";
    ASSERT_EQ(text.rfind(head, 0), 0u) << Core::ConvertToUtf8(text);
    const size_t pathEnd = text.find(L'\n', head.size());
    ASSERT_NE(pathEnd, std::wstring::npos);
    const std::wstring shownPath = text.substr(head.size(), pathEnd - head.size());
    EXPECT_EQ(Without(shownPath, L'\u200B'), checkedPath_);
    size_t backslashes = 0;
    for (size_t i = 0; i < shownPath.size(); ++i) {
        if (shownPath[i] != L'\\')
            continue;
        ++backslashes;
        EXPECT_EQ(shownPath[i + 1], L'\u200B') << "after the backslash at " << i;
    }
    EXPECT_GE(backslashes, 5u);
    EXPECT_EQ(shownPath.size(), checkedPath_.size() + backslashes);

    wchar_t code[16];
    std::swprintf(code, 16, L"%08X", expectedCode);
    const std::wstring article = PageTrustVerificationFailed::kArticleAddress;
    EXPECT_EQ(text.substr(pathEnd),
              L"\nWindows error 0x" + std::wstring(code) + L": '" + cause.GetDescription() +
                  L"'.\nTo resolve this issue, refer to <url=\"" + article + L"\">" + article +
                  L"</url>\n\nIf you are sure that the installer downloads files from a trusted source, you can "
                  L"disable the certificate verification and retry the installation.");
    EXPECT_EQ(article.rfind(L"https://", 0), 0u);
    EXPECT_TRUE(page->GetDescription()->IsVisibleFlag());
    EXPECT_EQ(page->GetTitle()->GetText(), L"Security certificate verification has failed");
    EXPECT_EQ(page->GetOption()->GetTitleLabel()->GetText(), L"Disable the certificate verification");
    EXPECT_FALSE(page->GetOption()->IsChecked());
}

// The parts of the description for errors of each shape: the path breaks
// only after backslashes, the code is the cause's low 32 bits in eight
// upper-case digits, and a missing cause or path leaves its place empty.
TEST_F(TrustPage, DescribesEachShapeOfError)
{
    struct Case {
        const char* name;
        const wchar_t* path;  // null: no "filePath" field
        int cause;            // 0: none; else a Windows error added as the cause
        std::wstring shownPath;
        std::wstring code;
    };
    const Case cases[] = {
        {"ShortPath", L"C:\\dir\\file.msi", 0, L"C:\\\u200Bdir\\\u200Bfile.msi", L"0x00000000"},
        {"TrailingAndDoubled", L"\\\\server\\share\\", 5, L"\\\u200B\\\u200Bserver\\\u200Bshare\\\u200B",
         L"0x80070005"},
        {"NoBackslash", L"agent.msi", -2146762487, L"agent.msi", L"0x800B0109"},
        {"NoPathField", nullptr, 2, L"", L"0x80070002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Common::Error error = c.path != nullptr ? WithPath(c.path) : Common::Error(COMMON_LOCATION, 0x176001E, L"no path");
        if (c.cause != 0)
            error.AddWindowsError(c.cause);
        const std::wstring causeText = c.cause != 0 ? error.GetCause().GetDescription() : L"";
        // Wine's message table has no texts for the signature checks' codes.
        if (c.cause != 0 && !testsupport::UnderWine()) {
            EXPECT_FALSE(causeText.empty());
        }
        const std::wstring text = PageTrustVerificationFailed::DescribeError(error);
        EXPECT_EQ(text.substr(0, text.find(L"\nTo resolve")),
                  L"Cannot verify if the following file can be trusted:\n" + c.shownPath + L"\nWindows error " +
                      c.code + L": '" + causeText + L"'.");
    }
    // No error stored at all.
    const std::wstring none = PageTrustVerificationFailed::DescribeError(Common::Error());
    EXPECT_EQ(none.substr(0, none.find(L"\nTo resolve")),
              L"Cannot verify if the following file can be trusted:\n\nWindows error 0x00000000: ''.");
}

// The option shows the setting each time the page is shown, whoever wrote
// it; Back leaves the setting as it was whatever the box says; Retry writes
// the box's state, and both go on to the wizard.
TEST_F(TrustPage, BackLeavesTheSettingAndRetryWritesTheOption)
{
    SKIP_WITHOUT_SCREEN();
    // What the user does here does not depend on the check's reason.
    Common::Error error = WithPath(L"C:\\ProgramData\\Downloads\\agent.msi");
    error.AddHResult(static_cast<int32_t>(kUntrustedRoot));
    struct Case {
        const char* name;
        std::wstring stored;
        bool shownChecked;
        int button;
        std::wstring after;  // the setting afterwards
    };
    const Case cases[] = {
        // Back with the box toggled: nothing written.
        {"EmptyBack", L"", false, Commands::kBack, L""},
        {"SetBack", L"1", true, Commands::kBack, L"1"},
        // Retry with the box toggled: its new state written.
        {"EmptyRetry", L"", false, Commands::kStartInstallation, L"1"},
        {"ZeroRetry", L"0", false, Commands::kStartInstallation, L"1"},
        {"SetRetry", L"1", true, Commands::kStartInstallation, L"0"},
        // Only "1" exactly counts as set.
        {"TrueIsNotSet", L"true", false, Commands::kStartInstallation, L"1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto logic = Logic(c.stored);
        PageTrustVerificationFailed* page = ShowPage(logic, error);
        EXPECT_EQ(page->GetOption()->IsChecked(), c.shownChecked);
        host_.host.commands.clear();
        host_.Click(page->GetOption()->GetCheckable());
        ASSERT_NE(page->GetOption()->IsChecked(), c.shownChecked);
        EXPECT_EQ(Setting(logic), c.stored) << "the box alone writes nothing";
        host_.Click(page->GetButton(c.button));
        EXPECT_EQ(Setting(logic), c.after);
        const std::vector<int> commands = host_.Commands();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), c.button);
        delete page;
    }
}

// Shown again after another failure, the option follows the setting (not
// the box as it was left), and the description the new error.
TEST_F(TrustPage, ShownAgainFollowsTheSettingAndTheNewError)
{
    auto logic = Logic(L"");
    Common::Error first(COMMON_LOCATION, 0x176001E, L"first");
    PageTrustVerificationFailed* page = ShowPage(logic, first);
    page->GetOption()->SetChecked(true);
    page->Hide();
    logic->GetSpecification()->Get(L"installationFiles")->SetProperty("settings.skipFileTrustVerification", L"0");
    page->SetError(WithPath(L"D:\\second.msi"));
    page->Show();
    EXPECT_FALSE(page->GetOption()->IsChecked());
    EXPECT_NE(page->GetDescription()->GetText().find(L"D:\\\u200Bsecond.msi\n"), std::wstring::npos);
}

// Commands that reach the page while it is out of view do nothing: the
// setting stays and nothing climbs to the wizard.
TEST_F(TrustPage, IgnoresCommandsWhileHidden)
{
    auto logic = Logic(L"0");
    PageTrustVerificationFailed* page = ShowPage(logic, Common::Error());
    page->GetOption()->SetChecked(true);
    page->Hide();
    host_.host.commands.clear();
    for (int id : {Commands::kStartInstallation, Commands::kBack, Commands::kSkipTrustVerification})
        page->GetButton(Commands::kBack)->DispatchCommand(id, 0);
    EXPECT_EQ(Setting(logic), L"0");
    EXPECT_TRUE(host_.Commands().empty());

    // In view again, the same Retry writes and climbs.
    page->Show();
    page->GetOption()->SetChecked(true);
    page->GetButton(Commands::kStartInstallation)->DispatchCommand(Commands::kStartInstallation, 0);
    EXPECT_EQ(Setting(logic), L"1");
    EXPECT_EQ(host_.Commands(), std::vector<int>{Commands::kStartInstallation});
}

// A specification without the installation files' unit is a clear error,
// not a crash.
TEST_F(TrustPage, MissingUnitIsAnError)
{
    std::filesystem::create_directories(machine_.Path("drive_c/Files"));
    auto logic = std::make_shared<folder_pages_test::PathLogic>(
        folder_pages_test::MakeSpecification({{{"id", L"product"}, {"settings.targetDir", L"C:\\Agent"}}}),
        machine_.DrivePathW("Files"), std::vector<std::wstring>{});
    auto* page = new PageTrustVerificationFailed(&host_.host, logic);
    EXPECT_THROW(page->Show(), Common::Error);
    EXPECT_THROW(page->SetSkipVerification(true), Common::Error);
}

}  // namespace
