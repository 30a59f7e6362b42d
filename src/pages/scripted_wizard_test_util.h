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
using dialog_test::kFinished;
using dialog_test::kTimedOut;
// A step ends on its event; the limit only bounds a step that never ends,
// so it is wide enough for a Wine run beside other builds.
inline constexpr DWORD kStepLimitMs = 120000;

template <class Base>
class ScriptedWizard : public Base, public dialog_test::StepScript {
public:
    using Base::Base;

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override
    {
        ::SetTimer(this->GetHandle(), kTick, 10, nullptr);
        return Base::OnInitDialog(wParam, lParam);
    }
    void OnTimer(UINT_PTR id) override
    {
        if (id == kTick)
            PlayStep(this->GetHandle(), kTick, kStepLimitMs, [this] { return WaitedOn(); });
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
        return ClickOn(widget);
    }

    // Clicks `widget` at its centre; false when it is not shown.
    bool ClickOn(WTLWidgets::Object* widget)
    {
        if (widget == nullptr || !widget->IsVisibleFlag())
            return false;
        ::SetForegroundWindow(this->GetHandle());
        frame_test::ClickWidget(this->GetHandle(), widget);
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
        ::SetForegroundWindow(this->GetHandle());
        ::ClientToScreen(this->GetHandle(), &point);
        dialog_test::SendMouse(MOUSEEVENTF_LEFTDOWN, point.x, point.y);
        dialog_test::SendMouse(MOUSEEVENTF_LEFTUP, point.x, point.y);
        return true;
    }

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

    // The page a step waited on in vain, with its texts.
    std::string WaitedOn() const
    {
        VexaInstaller::WizardPage* page = this->GetCurrentPage();
        return page == nullptr ? std::string() : std::string(" (on ") + typeid(*page).name() + ":" + Texts(page) + ")";
    }
};

}  // namespace installation_wizard_test
