// What the installation wizard's tests share: a test installation wizard
// made of the pages (Install, Update and Repair start pages, summary with
// the components and folder rows, components, disk-space, folder and
// transform folder pages, the trust-verification page) whose script runs from a timer on its own loop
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
#include "stage_executor_test_util.h"
#include "registration_pages_test_util.h"
#include "testpeers/http_peer.h"
#include "wizard/installation_wizard_base.h"
#include "wizard/wizard_commands.h"
#include "wizard_base_test_util.h"

namespace installation_wizard_test {

inline constexpr UINT_PTR kTick = 79;
inline constexpr INT_PTR kFinished = 100;
inline constexpr INT_PTR kTimedOut = -2;
inline constexpr DWORD kStepLimitMs = 30000;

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
class TestInstallationWizard : public VexaInstaller::InstallationWizardBase {
public:
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<bool()> done = nullptr;
    };

    explicit TestInstallationWizard(std::shared_ptr<VexaInstaller::InstallerLogic> logic)
        : InstallationWizardBase(logic), logic_(std::move(logic))
    {
    }

    std::wstring GetCancelledText() override { return L"Installation has been canceled by user."; }

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override
    {
        ::SetTimer(GetHandle(), kTick, 10, nullptr);
        return InstallationWizardBase::OnInitDialog(wParam, lParam);
    }
    void OnTimer(UINT_PTR id) override
    {
        if (id == kTick)
            Tick();
        else
            InstallationWizardBase::OnTimer(id);
    }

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
    void ShowPage(VexaInstaller::WizardPage* page) override
    {
        if (page != nullptr)
            shown.push_back(page);
        InstallationWizardBase::ShowPage(page);
    }
    void RunCheckLaunchConditions() override
    {
        ++launchChecks;
        InstallationWizardBase::RunCheckLaunchConditions();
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

    // Run, with an error that escapes the wizard reported as a failure.
    INT_PTR RunScript()
    {
        try {
            return Run();
        } catch (const Common::Error& error) {
            ADD_FAILURE() << "the wizard ended with " << Common::ErrorToUtf8(error);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the wizard ended with " << error.what();
        }
        return kTimedOut - 1;
    }

    VexaInstaller::PageInstall* GetInstallPage() const { return install_; }
    VexaInstaller::PageInstallationSettings* GetSummary() const { return summary_; }
    VexaInstaller::PageInstallationPath* GetPathPage() const { return path_; }
    VexaInstaller::PageTrustVerificationFailed* GetTrustVerificationPage() const { return trust_; }
    bool WasShown(const VexaInstaller::WizardPage* page) const
    {
        return page != nullptr && std::find(shown.begin(), shown.end(), page) != shown.end();
    }

    // Clicks the visible widget `id` of the current page (of the wizard when
    // no page is current) at its centre; false when there is none.
    bool Click(int id)
    {
        WTLWidgets::Object* root = GetCurrentPage();
        WTLWidgets::Object* widget = frame_test::FindVisible(root != nullptr ? root : this, id);
        if (widget == nullptr)
            widget = frame_test::FindVisible(this, id);
        return ClickOn(widget);
    }

    // Clicks `widget` at its centre; false when it is not shown.
    bool ClickOn(WTLWidgets::Object* widget)
    {
        if (widget == nullptr || !widget->IsVisibleFlag())
            return false;
        ::SetForegroundWindow(GetHandle());
        frame_test::ClickWidget(GetHandle(), widget);
        return true;
    }

    // Clicks `widget` in the middle of the stretch of its middle row that
    // takes a press, as its own hit test finds it (a link takes presses on
    // its text only, which need not be centred); false when there is none.
    bool ClickOnText(WTLWidgets::Object* widget)
    {
        if (widget == nullptr || !widget->IsVisibleFlag())
            return false;
        const int y = widget->GetY() + widget->GetActualHeight() / 2;
        int first = -1;
        int last = -1;
        for (int x = widget->GetX(); x < widget->GetX() + widget->GetCurrentWidth(); ++x) {
            if (!widget->HitTest(x, y))
                continue;
            if (first < 0)
                first = x;
            last = x;
        }
        if (first < 0)
            return false;
        POINT point{(first + last) / 2, y};
        ::SetForegroundWindow(GetHandle());
        ::ClientToScreen(GetHandle(), &point);
        dialog_test::SendMouse(MOUSEEVENTF_LEFTDOWN, point.x, point.y);
        dialog_test::SendMouse(MOUSEEVENTF_LEFTUP, point.x, point.y);
        return true;
    }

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

    std::vector<Step> steps;
    std::string failure;
    std::vector<VexaInstaller::WizardPage*> shown;
    int launchChecks = 0;
    int tunes = 0;

private:
    template <class Page>
    Page* Own(Page* page)
    {
        own_.push_back(page);
        return page;
    }

    // The texts shown under `widget`, for the report of a step that waited
    // in vain.
    static std::string Texts(WTLWidgets::Object* widget)
    {
        std::string texts;
        if (widget == nullptr || !widget->IsVisibleFlag())
            return texts;
        const std::wstring text = widget->GetText();
        if (!text.empty()) {
            std::string narrow;
            Common::WideToUtf8(narrow, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
            texts += " '" + narrow + "'";
        }
        for (WTLWidgets::Object* child : widget->GetChildren())
            texts += Texts(child);
        return texts;
    }

    void Tick()
    {
        if (next_ >= steps.size()) {
            ::KillTimer(GetHandle(), kTick);
            ::EndDialog(GetHandle(), kFinished);
            return;
        }
        Step& step = steps[next_];
        if (!acted_) {
            acted_ = true;
            started_ = ::GetTickCount64();
            if (step.act)
                step.act();
            return;
        }
        if (!step.done || step.done()) {
            ++next_;
            acted_ = false;
            return;
        }
        if (::GetTickCount64() - started_ > kStepLimitMs) {
            failure = step.what;
            if (VexaInstaller::WizardPage* page = GetCurrentPage())
                failure += std::string(" (on ") + typeid(*page).name() + ":" + Texts(page) + ")";
            ::KillTimer(GetHandle(), kTick);
            ::EndDialog(GetHandle(), kTimedOut);
        }
    }

    std::shared_ptr<VexaInstaller::InstallerLogic> logic_;
    std::vector<VexaInstaller::WizardPage*> own_;
    VexaInstaller::PageInstallationSettings* summary_ = nullptr;
    VexaInstaller::PageInstall* install_ = nullptr;
    VexaInstaller::PageInstallationPath* path_ = nullptr;
    VexaInstaller::PageTrustVerificationFailed* trust_ = nullptr;
    size_t next_ = 0;
    bool acted_ = false;
    ULONGLONG started_ = 0;
};

}  // namespace installation_wizard_test
