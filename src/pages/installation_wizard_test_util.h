// What the installation wizard's tests share: a test installation wizard
// made of the pages (Install, Update and Repair start pages, summary with
// the components and folder rows, components, disk-space, folder and
// transform folder pages) whose script runs from a timer on its own loop
// (also inside the loops of its dialogs), and a fresh simulated machine with
// the suite's signed packages served by the loopback download server.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "domain/inspection.h"
#include "installation_files_test_util.h"
#include "logic/cloud_installer_logic.h"
#include "logic/edition_makers.h"
#include "logic/installation_option_inspectors.h"
#include "logic/log_directory.h"
#include "pages/page_check_disk_space.h"
#include "pages/page_generate_mst_path.h"
#include "pages/page_install.h"
#include "pages/page_installation_path.h"
#include "pages/page_installation_settings.h"
#include "pages/page_select_components.h"
#include "pages/page_trust_verification_failed.h"
#include "pages/panel_installation_path.h"
#include "pages/panel_selected_components.h"
#include "scripted_wizard_test_util.h"
#include "stage_executor_test_util.h"
#include "registration_pages_test_util.h"
#include "testpeers/http_peer.h"
#include "wizard/dialog_request.h"
#include "wizard/installation_wizard_base.h"
#include "wizard/wizard_commands.h"
#include "wizard_base_test_util.h"

namespace installation_wizard_test {

// An inspector that reports what it was given.
class ScriptedInspector : public EnterpriseInstaller::Inspector {
public:
    explicit ScriptedInspector(std::vector<EnterpriseInstaller::Message> messages) : messages_(std::move(messages)) {}
    void Examine(EnterpriseInstaller::MessageConsumer& consumer) override
    {
        for (const auto& message : messages_)
            consumer.Consume(message);
    }
    std::string GetName() const override { return "ScriptedInspector"; }

private:
    std::vector<EnterpriseInstaller::Message> messages_;
};

// The installation wizard of the tests: the pages an edition makes, the
// Install start page shown as the first page of a new installation, the
// transform started by command 7. Every page shown is noted.
class TestInstallationWizard : public ScriptedWizard<VexaInstaller::InstallationWizardBase> {
public:
    explicit TestInstallationWizard(std::shared_ptr<VexaInstaller::InstallerLogic> logic)
        : ScriptedWizard(logic), logic_(std::move(logic))
    {
    }

    std::wstring GetCancelledText() override { return L"Installation has been canceled by user."; }

    void CreatePages() override
    {
        InstallationWizardBase::CreatePages();
        WTLWidgets::ObjectVerticalPacker* container = GetPagesContainer();
        if (container == nullptr)
            return;
        for (VexaInstaller::WizardPage* page : own_)
            delete page;
        own_.clear();
        summary_ = Own(new VexaInstaller::PageInstallationSettings(container, logic_, this));
        install_ = Own(VexaInstaller::PageInstall::Create(container, logic_, VexaInstaller::PageInstall::kInstall));
        auto* update = Own(VexaInstaller::PageInstall::Create(container, logic_, VexaInstaller::PageInstall::kUpdate));
        auto* repair = Own(VexaInstaller::PageInstall::Create(container, logic_, VexaInstaller::PageInstall::kRepair));
        auto* components = Own(new VexaInstaller::PageSelectComponents(container, logic_));
        summary_->AddPanel(std::make_shared<VexaInstaller::PanelSelectedComponents>(logic_, components, this));
        auto* diskSpace = Own(new VexaInstaller::PageCheckDiskSpace(container, logic_));
        path_ = Own(new VexaInstaller::PageInstallationPath(container, logic_));
        summary_->AddPanel(std::make_shared<VexaInstaller::PanelInstallationPath>(logic_, path_));
        auto* mstPath = Own(new VexaInstaller::PageGenerateMstPath(container, logic_));
        trust_ = Own(new VexaInstaller::PageTrustVerificationFailed(container, logic_));
        SetSettingsPage(summary_, summary_);
        SetUpdatePage(update);
        SetRepairPage(repair);
        SetComponentsPage(components);
        SetDiskSpacePage(diskSpace);
        SetMstPathPage(mstPath);
        SetTrustPage(trust_, [this](const Common::Error& error) { trust_->SetError(error); });
    }
    void ShowInstallPage() override { ShowPage(install_); }
    void RunInitialize() override
    {
        if (++initializations == 1)
            pagesBuiltAtFirstInitialization = GetProgressPage() != nullptr;
        InstallationWizardBase::RunInitialize();
    }
    void RunCheckLaunchConditions() override
    {
        ++launchChecks;
        InstallationWizardBase::RunCheckLaunchConditions();
    }
    // Counts the requests for the retry dialog (a download that failed and
    // asks the user) before the wizard answers them.
    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId = 0) override
    {
        if (mapId == 0 && message == VexaInstaller::kRetryDialogRequest)
            ++retryRequests;
        return ScriptedWizard::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
    }
    void RunTune() override
    {
        ++tunes;
        InstallationWizardBase::RunTune();
    }
    bool HandleCommand(int id, int parameter) override
    {
        if (InstallationWizardBase::HandleCommand(id, parameter))
            return true;
        if (id == VexaInstaller::Commands::kGenerateMst) {
            logic_->EnterMstContext();
            ShowSettingsPage();
            return true;
        }
        return false;
    }

    VexaInstaller::PageInstall* GetInstallPage() const { return install_; }
    VexaInstaller::PageInstallationSettings* GetSummary() const { return summary_; }
    VexaInstaller::PageInstallationPath* GetPathPage() const { return path_; }
    VexaInstaller::PageTrustVerificationFailed* GetTrustVerificationPage() const { return trust_; }

    // Replaces the text of the edit box `box` as the user does: a click into
    // it, End and Shift+Home over the old text, then the new text key by
    // key. The keys arrive through the wizard's loop.
    bool Type(WTLWidgets::Object* box, const std::wstring& text)
    {
        if (!ClickOn(box))
            return false;
        registration_pages_test::PressKey(VK_END);
        registration_pages_test::PressKey(VK_HOME, VK_SHIFT);
        registration_pages_test::TypeKeys(text);
        return true;
    }

    int launchChecks = 0;
    int tunes = 0;
    int initializations = 0;
    // Whether the pages stood when the first initialization began.
    bool pagesBuiltAtFirstInitialization = true;
    int retryRequests = 0;

private:
    template <class Page>
    Page* Own(Page* page)
    {
        own_.push_back(page);
        return page;
    }

    std::shared_ptr<VexaInstaller::InstallerLogic> logic_;
    std::vector<VexaInstaller::WizardPage*> own_;
    VexaInstaller::PageInstallationSettings* summary_ = nullptr;
    VexaInstaller::PageInstall* install_ = nullptr;
    VexaInstaller::PageInstallationPath* path_ = nullptr;
    VexaInstaller::PageTrustVerificationFailed* trust_ = nullptr;
};

}  // namespace installation_wizard_test
