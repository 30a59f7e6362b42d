// What the tests of the wizard's batch-end callbacks share: operations that
// end a real batch as told, a relay that notes the batch's end after the
// callback under test has acted, error chains, and the wizard's state read
// back after that end.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "foundation/error.h"
#include "foundation/location.h"
#include "logic/operation.h"
#include "widgets/static_text.h"
#include "wizard/page_completed.h"
#include "wizard/page_error.h"
#include "wizard/wizard_base.h"
#include "wizard/wizard_page.h"

namespace callbacks_test {

// One operation that ends as told: by returning, or by throwing `error`;
// one that waits runs until it is cancelled (10 s at most).
class EndingOperation : public EnterpriseInstaller::Operation {
public:
    EndingOperation(Common::Error error, bool waits)
        : error_(std::move(error)), cancelled_(::CreateEventW(nullptr, TRUE, waits ? FALSE : TRUE, nullptr))
    {
    }
    ~EndingOperation() override { ::CloseHandle(cancelled_); }
    std::string GetName() const override { return "EndingOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler&) override
    {
        ::WaitForSingleObject(cancelled_, 10000);
        if (!error_.IsEmpty())
            throw error_;
    }
    void Cancel() override { ::SetEvent(cancelled_); }

private:
    Common::Error error_;
    HANDLE cancelled_;
};

// Passes the batch's end to the callback under test and notes that it
// came, with what the wizard shows right after.
class Relay : public VexaInstaller::OperationCallback {
public:
    Relay(VexaInstaller::OperationCallback& inner, VexaInstaller::WizardBase& wizard) : inner_(inner), wizard_(wizard)
    {
    }
    void OnError(const Common::Error& error) override { inner_.OnError(error), Note(); }
    void OnCancelled() override { inner_.OnCancelled(), Note(); }
    void OnCompleted() override { inner_.OnCompleted(), Note(); }

    bool ended = false;
    bool busyAfter = true;
    VexaInstaller::WizardPage* pageAfter = nullptr;
    // Run once the end is noted.
    std::function<void()> then;

private:
    void Note()
    {
        ended = true;
        busyAfter = wizard_.IsBusy();
        pageAfter = wizard_.GetCurrentPage();
        if (then)
            then();
    }
    VexaInstaller::OperationCallback& inner_;
    VexaInstaller::WizardBase& wizard_;
};

// The text the error page shows; empty while another page is current.
inline std::wstring ShownErrorText(const VexaInstaller::WizardBase& wizard)
{
    auto* errorPage = wizard.GetErrorPage();
    if (errorPage == nullptr || wizard.GetCurrentPage() != static_cast<VexaInstaller::WizardPage*>(errorPage))
        return {};
    return errorPage->GetErrorTextWidget()->GetStaticControl()->GetPlainText();
}

// `outer` wrapping `inner`.
inline Common::Error Chain(uint32_t outer, const wchar_t* outerText, Common::Error inner)
{
    Common::Error error(COMMON_LOCATION, outer, outerText);
    error.SetCause(std::move(inner));
    return error;
}

inline Common::Error Record(uint32_t code, const wchar_t* text)
{
    return Common::Error(COMMON_LOCATION, code, text);
}

inline size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

}  // namespace callbacks_test
