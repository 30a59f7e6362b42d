#include "pages/page_check_disk_space.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/component_selection.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"
#include "wizard/wizard_commands.h"

VexaInstaller::PageCheckDiskSpace::PageCheckDiskSpace(WTLWidgets::Object* parent,
                                                      std::shared_ptr<InstallerLogicBase> logic)
    : PageInfiniteProgress(parent, Common::GetMessageText(Msg::kCalculatingRequiredSpace)), logic_(std::move(logic))
{
    AppendClassName(L"PageCheckDiskSpace");
}

VexaInstaller::PageCheckDiskSpace::~PageCheckDiskSpace()
{
    // Before the page goes: the launcher calls back into it.
    launcher_.reset();
}

void VexaInstaller::PageCheckDiskSpace::Show()
{
    auto launcher = std::make_unique<OperationLauncher>(this);
    // The previous measurement is cancelled and waited for here; a result
    // it had posted is dropped with its window.
    launcher_ = std::move(launcher);
    launcher_->Add(std::make_shared<UpdateDiskUsageOperation>(logic_));
    launcher_->Start();
    PageInfiniteProgress::Show();
}

void VexaInstaller::PageCheckDiskSpace::OnError(const Common::Error&)
{
    DispatchCommand(Commands::kDiskSpaceShort, 0);
}

void VexaInstaller::PageCheckDiskSpace::OnCancelled()
{
    DispatchCommand(Commands::kDiskSpaceShort, 0);
}

void VexaInstaller::PageCheckDiskSpace::OnCompleted()
{
    const bool enough = logic_->GetDiskUsageManagement()->IsEnoughSpace();
    DispatchCommand(enough ? Commands::kDiskSpaceEnough : Commands::kDiskSpaceShort, 0);
}
