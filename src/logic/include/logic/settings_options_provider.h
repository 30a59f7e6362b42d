// The options that the installer database describes: every unit with
// "options.group" is a group of options, each of its fields NAME".description"
// declares the option NAME.
#pragma once

#include <memory>
#include <vector>

#include "foundation/non_copyable.h"
#include "logic/options_processor.h"

namespace EnterpriseInstaller {
class Specification;
}

namespace VexaInstaller {

class SettingsOptionsProvider : public OptionsProvider {
public:
    // Keeps the specification; reads nothing yet.
    explicit SettingsOptionsProvider(std::shared_ptr<EnterpriseInstaller::Specification> specification);

    // Appends one record per option, units in the specification's order and
    // options of a unit in ascending byte order of their field names; an
    // option is secret when the setting it writes is marked hidden. Errors
    // of the specification pass unchanged.
    void GetOptions(std::vector<OptionDescription>& options) override;

private:
    std::shared_ptr<EnterpriseInstaller::Specification> specification_;
};

}  // namespace VexaInstaller
