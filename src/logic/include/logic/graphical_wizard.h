// The graphical wizard as the application and the logic's stage callbacks
// see it; the wizard layer implements it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "foundation/non_copyable.h"

namespace VexaInstaller {

class GraphicalWizard : public Common::NonCopyable {
public:
    virtual ~GraphicalWizard() = default;
    // Runs the wizard as a modal dialog; the value is the dialog's result.
    // Errors of the wizard's own code may escape as Common::Error.
    virtual int32_t Run() = 0;
    // Opens with the fatal-error message that shows the error's text.
    virtual int32_t RunWithError(const Common::Error& error) = 0;
    // Opens on the error page with the text.
    virtual int32_t RunWithMessage(const std::wstring& text) = 0;
    // Puts the error on the wizard's error page and shows it.
    virtual void ShowError(const Common::Error& error) = 0;
    // Hides the wizard and ends its modal loop (before a restart).
    virtual void HideAndEnd() = 0;
};

}  // namespace VexaInstaller
