// A wizard of the installation tests played by a script: the steps run from
// a timer on the wizard's own loop (also inside the loops of its dialogs),
// each an action and the condition that ends it; every page shown is noted,
// and a press lands at the centre of a visible widget, as a user's does.
// Used over the stage chain's test wizard and over the edition's wizard.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/strings.h"
#include "wizard/wizard_page.h"
#include "wizard_base_test_util.h"

namespace installation_wizard_test {

inline constexpr UINT_PTR kTick = 79;
inline constexpr INT_PTR kFinished = 100;
inline constexpr INT_PTR kTimedOut = -2;
inline constexpr DWORD kStepLimitMs = 30000;

template <class Base>
class ScriptedWizard : public Base {
public:
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<bool()> done = nullptr;
    };

    using Base::Base;

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override
    {
        ::SetTimer(this->GetHandle(), kTick, 10, nullptr);
        return Base::OnInitDialog(wParam, lParam);
    }
    void OnTimer(UINT_PTR id) override
    {
        if (id == kTick)
            Tick();
        else
            Base::OnTimer(id);
    }
    void ShowPage(VexaInstaller::WizardPage* page) override
    {
        if (page != nullptr)
            shown.push_back(page);
        Base::ShowPage(page);
    }

    // Run, with an error that escapes the wizard reported as a failure.
    INT_PTR RunScript()
    {
        try {
            return this->Run();
        } catch (const Common::Error& error) {
            ADD_FAILURE() << "the wizard ended with " << Common::ErrorToUtf8(error);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the wizard ended with " << error.what();
        }
        return kTimedOut - 1;
    }

    bool WasShown(const VexaInstaller::WizardPage* page) const
    {
        return page != nullptr && std::find(shown.begin(), shown.end(), page) != shown.end();
    }

    // Clicks the visible widget `id` of the current page (of the wizard when
    // no page is current) at its centre; false when there is none.
    bool Click(int id)
    {
        WTLWidgets::Object* root = this->GetCurrentPage();
        WTLWidgets::Object* widget = frame_test::FindVisible(root != nullptr ? root : this, id);
        if (widget == nullptr)
            widget = frame_test::FindVisible(this, id);
        if (widget == nullptr)
            return false;
        ::SetForegroundWindow(this->GetHandle());
        frame_test::ClickWidget(this->GetHandle(), widget);
        return true;
    }

    std::vector<Step> steps;
    std::string failure;
    std::vector<VexaInstaller::WizardPage*> shown;

private:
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
        const HWND window = this->GetHandle();
        if (next_ >= steps.size()) {
            ::KillTimer(window, kTick);
            ::EndDialog(window, kFinished);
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
            if (VexaInstaller::WizardPage* page = this->GetCurrentPage())
                failure += std::string(" (on ") + typeid(*page).name() + ":" + Texts(page) + ")";
            ::KillTimer(window, kTick);
            ::EndDialog(window, kTimedOut);
        }
    }

    size_t next_ = 0;
    bool acted_ = false;
    ULONGLONG started_ = 0;
};

}  // namespace installation_wizard_test
