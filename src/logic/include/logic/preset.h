// What this build of the installer is: a web installer for the agent for
// Hyper-V, with the components it offers and selects by default.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/non_copyable.h"

namespace VexaInstaller {

// A component selected by default, with the name of the condition that must
// hold for it (empty: none).
struct DefaultComponent {
    std::wstring id;
    std::string condition;
};

// The texts are read from the message catalogue at every call, so they
// follow the current language.
class Preset : public Common::NonCopyable {
public:
    virtual bool IsWebInstaller() const = 0;
    // The product type number passed to the packages (3 is home office).
    virtual int32_t GetProductType() const = 0;
    virtual std::wstring GetDescription() const = 0;
    virtual std::wstring GetTitle() const = 0;
    // Unit ids of the installer database, in display order.
    virtual std::vector<std::wstring> GetComponents() const = 0;
    virtual std::wstring GetMainComponent() const = 0;
    virtual std::vector<DefaultComponent> GetDefaultComponents() const = 0;
    virtual std::wstring GetTitleSuffix() const = 0;
};

// This build's preset; the application makes it once and hands it to the logic.
std::shared_ptr<Preset> CreatePreset();

}  // namespace VexaInstaller
