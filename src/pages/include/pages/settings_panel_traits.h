// One row of the installation settings summary: what the row shows and which
// page edits its setting. The row widget knows nothing of the setting; each
// setting has its own traits.
#pragma once

#include <string>

#include "foundation/non_copyable.h"

namespace VexaInstaller {

class WizardPage;

class SettingsPanelTraits : public Common::NonCopyable {
public:
    virtual ~SettingsPanelTraits() = default;
    virtual std::wstring GetTitle() const = 0;
    // May hold line breaks.
    virtual std::wstring GetValue() const = 0;
    virtual std::wstring GetWarning() const = 0;
    // True when the setting needs the user's attention.
    virtual bool HasWarning() const = 0;
    virtual bool IsVisible() const = 0;
    virtual bool IsEditable() const = 0;
    // The page that edits the setting; not owned.
    virtual WizardPage* GetPage() const = 0;
};

}  // namespace VexaInstaller
