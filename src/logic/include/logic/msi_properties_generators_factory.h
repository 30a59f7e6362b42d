// Making MSI property generators by the names the installer database gives,
// and the one generation step that the package installation and the
// transform generation both run.
//
// The generators themselves live in a module above the logic; the program
// hands the logic a maker of their factory at start
// (SetMsiPropertiesGeneratorsFactoryMaker), tests hand it what they need.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "logic/msi_property.h"

namespace EnterpriseInstaller {
class Specification;
}

namespace VexaInstaller {
class InstallerLogicBase;
}

namespace EnterpriseInstaller {

// The properties are for an installation on this machine, or for a transform.
inline constexpr int32_t kMsiPropertiesForInstallation = 0;
inline constexpr int32_t kMsiPropertiesForTransform = 1;

class MsiPropertiesGeneratorsFactory {
public:
    virtual ~MsiPropertiesGeneratorsFactory() = default;
    // A new generator for the name (exact, case-sensitive), or null when the
    // name is unknown; reporting an unknown name is the caller's task.
    virtual MsiPropertiesGeneratorPtr Create(const std::string& name) = 0;
};

using MsiPropertiesGeneratorsFactoryPtr = std::shared_ptr<MsiPropertiesGeneratorsFactory>;

using MsiPropertiesGeneratorsFactoryMaker = std::function<MsiPropertiesGeneratorsFactoryPtr(
    int32_t target, std::shared_ptr<VexaInstaller::InstallerLogicBase> logic)>;

// Replaces the maker (an empty one clears it). Called at start, before any
// batch runs.
void SetMsiPropertiesGeneratorsFactoryMaker(MsiPropertiesGeneratorsFactoryMaker maker);

// A new factory for the target over the logic's current service context.
// Throws Common::Error 0x624E20 "An internal error." when no maker was set
// or the maker made nothing.
MsiPropertiesGeneratorsFactoryPtr CreateMsiPropertiesGeneratorsFactory(
    int32_t target, std::shared_ptr<VexaInstaller::InstallerLogicBase> logic);

// The generation step for one package: reads the field "generators" of the
// unit "msiPropertiesGenerators" (";"-separated, "\" escaping), creates each
// named generator in list order and collects what it generates for the
// package. Logs at level INFORMATION on the default channel:
//   "Generator '{0}' is not found."  for an unknown name (then goes on)
//   "generator: '{0}'."              before each generator runs
//   "name: '{0}', value: '{1}'."     per property, "*****" for a hidden value
// Throws the specification's error when the unit or its field is missing and
// passes a generator's error unchanged; nothing is returned then.
MsiProperties GenerateMsiProperties(MsiPropertiesGeneratorsFactory& factory, const Specification& specification,
                                    const std::wstring& package);

}  // namespace EnterpriseInstaller
