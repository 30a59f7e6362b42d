// How the new agent is to be registered with the cloud service when nobody
// chose it: from the settings given, an older file-sync client's registration
// on a new installation, the registration address injected into the program,
// or credentials as the default.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "domain/specification.h"
#include "logic/operation.h"

namespace VexaInstaller {

class InstallerLogicBase;

// What the resolution consults besides the unit "registration".
struct RegistrationSources {
    bool mstContext = false;
    // Asked only in the local-machine context: no product of the family is
    // installed yet.
    std::function<bool()> isNewInstallation;
    // The injected "registration_address" (UTF-8), when the key is present.
    std::optional<std::string> injectedAddress;
};

// Fills an empty "settings.mode" of the unit (and the data that goes with the
// chosen mode) and logs "mode: '{0}'.". The older client's refresh token is
// stored marked hidden, so settings files and logs never show it. Throws the
// property-not-found error for a missing property of the unit.
void ResolveRegistrationMode(EnterpriseInstaller::SpecificationUnit& unit, const RegistrationSources& sources);

// Settles the registration mode of the current context's unit
// "registration" (none: logs "Skipped."), consulting the older client only
// in the local context on a new installation, and the injected address.
class ResolveRegistrationOperation : public EnterpriseInstaller::Operation {
public:
    explicit ResolveRegistrationOperation(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "ResolveRegistrationOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// Trims white space, removes trailing '/' and '\', and puts a scheme in front
// of an address without one. The scheme put in front is always "https://":
// a registration that carries credentials and tokens never falls back to
// plain http unless the address itself says "http://". `preferHttps` is kept
// for the callers' sake and changes nothing.
std::string NormalizeServerAddress(const std::string& address, bool preferHttps);

// "{host}:{port}", the host converted from UTF-8.
std::wstring FormatHostPort(const std::string& host, int32_t port);

}  // namespace VexaInstaller
