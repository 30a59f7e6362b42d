// The factory of the 23 MSI property generators, by the names the installer
// database lists in "msiPropertiesGenerators".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/non_copyable.h"
#include "logic/msi_properties_generators_factory.h"

namespace VexaInstaller {
class InstallerLogicBase;
}

namespace EnterpriseInstaller {

// `target` is kMsiPropertiesForInstallation or kMsiPropertiesForTransform.
// Construction asks the logic for nothing; each Create asks it for the
// services of its current service context (the specification, the component
// expert, the installation-mode service) and for the preset, so a generator
// made while a transform context is current reads that context. Every Create
// makes a new generator; nothing is cached. The logic must not be null.
class CommonMsiPropertiesGeneratorsFactory : public MsiPropertiesGeneratorsFactory, public Common::NonCopyable {
public:
    CommonMsiPropertiesGeneratorsFactory(int32_t target, std::shared_ptr<VexaInstaller::InstallerLogicBase> logic);
    MsiPropertiesGeneratorPtr Create(const std::string& name) override;

    // The names it knows, in byte order.
    std::vector<std::string> GetNames() const;

private:
    std::map<std::string, std::function<MsiPropertiesGeneratorPtr()>> creators_;
};

// Hands the logic the maker of this factory; the program calls it at start.
void RegisterCommonMsiPropertiesGeneratorsFactory();

}  // namespace EnterpriseInstaller
