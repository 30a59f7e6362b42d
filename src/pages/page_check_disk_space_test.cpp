/*
 * Shows the disk-space page in a widget host and checks which command it sends when its
 * measurement ends. The base fixture builds a specification of four component units and a product
 * folder on D:, and the derived one puts a small simulated drive and real package tables behind
 * the measurement. A test selects units, calls Show and then Outcome, which pumps messages until a
 * command arrives, because the answer comes after Show has returned. Selection and measurement
 * work on the same specification, so Select has to come before Show.
 */
#include "pages/page_check_disk_space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "blocks_test_util.h"
#include "domain/disk_usage.h"
#include "domain/installation_files_resolution.h"
#include "logic/installation_settings.h"
#include "components_pages_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/widget_host.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"
#ifdef DOMAIN_TEST_PACKAGES
#include "installation_files_test_util.h"
#include "winsim/drives_control.h"
#endif

namespace {

namespace Style = VexaInstaller::Style;
namespace Commands = VexaInstaller::Commands;
using VexaInstaller::PageCheckDiskSpace;

class DiskSpacePage : public testsupport::MachineTest {
protected:
    DiskSpacePage()
        : logic_(std::make_shared<components_pages_test::PagesLogic>(Components(), Components())),
          host_(Style::PageWidth, Style::WizardHeight)
    {
        page_ = new PageCheckDiskSpace(&host_, logic_);
    }

    // The units of the domain's cabinet packages, none selected, to go to
    // "D:\Agent".
    static EnterpriseInstaller::SpecificationPtr Components()
    {
        auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        const struct {
            const wchar_t* id;
            const wchar_t* package;
            const wchar_t* feature;
        } units[] = {{L"core", L"server.msi", L"Core"},
                     {L"plugins", L"server.msi", L"Plugins"},
                     {L"loose", L"server.msi", L"Loose"},
                     {L"agentCore", L"agent.msi", L"Core"}};
        for (const auto& u : units) {
            auto unit = components_pages_test::Component(u.id, u.id);
            unit->SetProperty("msi.package", u.package);
            unit->SetProperty("msi.feature", u.feature);
            specification->Add(unit);
        }
        // The target folder is a property of this separate unit, not of the components. Its D:
        // path makes the estimate count against the drive that the small-drive tests limit.
        auto product = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
        product->SetProperty("id", L"product");
        product->SetProperty("settings.targetDir", L"D:\\Agent");
        specification->Add(product);
        return specification;
    }

    void Select(const std::vector<const wchar_t*>& ids)
    {
        // The selection object is local and dropped at the end, so a choice lasts only through the
        // specification it works on. Everything selectable is unselected first, so a call replaces
        // the earlier selection instead of adding to it; units that cannot be selected, are passed
        // over.
        const auto specification = logic_->Local().specification;
        auto selection = EnterpriseInstaller::CreateSelection(specification);
        for (const auto& unit : specification->Filter(nullptr)) {
            if (selection->IsSelectable(unit))
                selection->Unselect(unit);
        }
        for (const wchar_t* id : ids)
            selection->Select(specification->Get(id));
    }

    // The commands the page sent once its measurement ended; then a while
    // more, to see that nothing else comes.
    std::vector<int> Outcome()
    {
        // A timeout is recorded but does not stop the test: the list comes back empty and the
        // caller's comparison fails as well.
        EXPECT_TRUE(components_pages_test::PumpUntil(host_, [&] { return !host_.commands.empty(); }));
        const auto end = ::GetTickCount() + 300;
        while (::GetTickCount() < end) {
            host_.Pump();
            ::Sleep(10);
        }
        std::vector<int> ids;
        for (const auto& command : host_.commands)
            ids.push_back(command.first);
        // Emptied so that the next call waits for a new command instead of returning at once with
        // the old one.
        host_.commands.clear();
        return ids;
    }

    std::shared_ptr<components_pages_test::PagesLogic> logic_;
    testsupport::WidgetHost host_;
    PageCheckDiskSpace* page_ = nullptr;
};

TEST_F(DiskSpacePage, IsATransientWaitingPage)
{
    EXPECT_TRUE(page_->IsTransient());
    EXPECT_EQ(page_->GetCaption()->GetText(), L"Calculating required space");
}

// A transform is applied on machines not known here: its measurement is
// empty and always enough.
TEST_F(DiskSpacePage, ATransformAlwaysHasEnoughSpace)
{
    logic_->EnterMstContext();
    page_->Show();
    EXPECT_EQ(Outcome(), std::vector<int>{Commands::kDiskSpaceEnough});
    // Sending the command does not hide the page; moving on is left to whoever receives it.
    EXPECT_TRUE(page_->IsVisibleFlag());
}

#ifdef DOMAIN_TEST_PACKAGES

// The packages' files on a small D: (150000 bytes free), measured by the
// domain's estimate against the Windows Installer tables of the packages.
class DiskSpaceOnASmallDrive : public DiskSpacePage {
protected:
    void SetUp() override
    {
        winsim::DriveSetup small;
        small.totalBytes = 1000000;
        small.freeBytes = 150000;
        ASSERT_TRUE(winsim::SetDrive(L'D', small));
        const std::wstring folder = domain_test::CopyTestPackages(
            machine_, {"server.msi", "server.msi.db", "Zeta.cab", "alpha.cab", "data.cab", "agent.msi", "agent.msi.db",
                       "agent.cab"});
        auto files = std::make_shared<domain_test::FolderFiles>(folder, true);
        const auto specification = logic_->Local().specification;
        auto repository = EnterpriseInstaller::Msi::CreatePackageRepository(files, specification);
        auto modes = std::make_shared<domain_test::FixedModes>(std::map<std::wstring, int32_t>{
            {L"server.msi", EnterpriseInstaller::InstallationMode::Install},
            {L"agent.msi", EnterpriseInstaller::InstallationMode::Install}});
        auto service = std::make_shared<EnterpriseInstaller::MsiSpaceUsageService>(files, repository, specification,
                                                                                   modes);
        // Replaced after the page was made, which works because the page keeps the logic and asks
        // it for the disk usage management only when the measurement completes.
        logic_->Local().diskUsageManagement = std::make_shared<VexaInstaller::DiskUsageManagementImpl>(
            service, std::make_shared<VexaInstaller::ProductSettings>(specification));
    }
};

TEST_F(DiskSpaceOnASmallDrive, TellsTheWizardWhetherTheSelectionFits)
{
    struct Case {
        const char* name;
        std::vector<const wchar_t*> selected;
        const char* removed;  // an installation file taken away first, or null
        int command;
    };
    // One page and one folder serve the cases in turn. CabinetMissing has to stay last, since its
    // file is not put back, and it selects the same unit as Fits, so only the missing cabinet can
    // change the answer from enough to short.
    const Case cases[] = {
        {"Fits", {L"core"}, nullptr, Commands::kDiskSpaceEnough},
        {"JustFits", {L"core", L"plugins", L"agentCore"}, nullptr, Commands::kDiskSpaceEnough},
        {"TooBig", {L"core", L"plugins", L"agentCore", L"loose"}, nullptr, Commands::kDiskSpaceShort},
        // The measurement fails: the same answer as a lack of space.
        {"CabinetMissing", {L"core"}, "alpha.cab", Commands::kDiskSpaceShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.selected);
        if (c.removed != nullptr)
            std::filesystem::remove(machine_.Path(std::string("drive_c/Files/") + c.removed));
        page_->Show();
        EXPECT_EQ(Outcome(), std::vector<int>{c.command});
    }
}

TEST_F(DiskSpaceOnASmallDrive, ShowingAgainMeasuresAgainAndOnlyTheLastMeasurementAnswers)
{
    Select({L"core", L"plugins", L"agentCore", L"loose"});
    page_->Show();
    // Before the first one could answer: the selection now fits.
    Select({L"core"});
    page_->Show();
    // Exactly one command is expected. Had the replaced measurement still answered, a
    // kDiskSpaceShort would stand in the list too, either before this one or within the extra 300
    // ms that Outcome waits.
    EXPECT_EQ(Outcome(), std::vector<int>{Commands::kDiskSpaceEnough});
    // And back: measured anew.
    Select({L"core", L"plugins", L"agentCore", L"loose"});
    page_->Show();
    EXPECT_EQ(Outcome(), std::vector<int>{Commands::kDiskSpaceShort});
}

#else

TEST(DiskSpaceOnASmallDrive, NeedsTheStandIn)
{
    GTEST_SKIP() << "needs the stand-in: the small D: drive is made through its drive controls, and the cabinet "
                    "packages' table copies are built only where the Linux build makes them";
}

#endif

}  // namespace
