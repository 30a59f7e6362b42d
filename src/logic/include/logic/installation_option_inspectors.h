// The checks of the chosen installation that run after the components are
// chosen and the settings resolved: the build's main component is there and
// can be installed, the Windows update for SHA-2 code signing, free disk space
// for an upgrade, trusted server certificates on Windows XP and 2003, and the
// outgoing ports the cloud registration found closed.
//
// Each reports its findings as messages; a service it uses that fails leaves
// Examine with its Common::Error, except where a class says otherwise.
#pragma once

#include <memory>
#include <string>

#include "domain/component_expert.h"
#include "domain/inspection.h"
#include "domain/product_expert.h"
#include "domain/specification.h"
#include "foundation/non_copyable.h"

namespace VexaInstaller {
class DiskUsageManagement;
class UlvoManagement;
}  // namespace VexaInstaller

namespace EnterpriseInstaller {

// Blocking when the specification has no unit of the id ("The installation
// package does not contain the component with ID '{0}'. ..."), or when the
// unit is disabled in the selection (its reason text, unchanged). An empty id
// checks nothing.
class MandatoryComponentInspector : public Inspector, public Common::NonCopyable {
public:
    MandatoryComponentInspector(SpecificationPtr specification, std::wstring componentId);
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "MandatoryComponentInspector"; }

private:
    SpecificationPtr specification_;
    std::wstring componentId_;
};

// Without the unit "intermediateSettings" nothing is checked; its property
// "skipSha2KbCheck" exactly "1" switches the check off. Otherwise a missing
// update, or one that cannot be told, is logged and becomes one blocking
// message with the error's text.
class Sha2SupportInspector : public Inspector, public Common::NonCopyable {
public:
    explicit Sha2SupportInspector(SpecificationPtr specification);
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "Sha2SupportInspector"; }

private:
    SpecificationPtr specification_;
};

// Only for an upgrade that does not fit: one blocking message, "There is not
// enough free space to continue the installation." and a line
// "<size> required on <drive>:" per drive with a need. A new installation's
// shortage is the disk-space step's to report.
class DiskUsageInspector : public Inspector, public Common::NonCopyable {
public:
    DiskUsageInspector(std::shared_ptr<VexaInstaller::DiskUsageManagement> diskUsage, ProductExpertPtr productExpert);
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "DiskUsageInspector"; }

private:
    std::shared_ptr<VexaInstaller::DiskUsageManagement> diskUsage_;
    ProductExpertPtr productExpert_;
};

// On Windows 5.1 and 5.2 only: blocking when the registration server's or the
// download server's certificate does not chain to a certificate of the
// machine. Any other failure to reach a server counts as trusted, so a
// machine without network access passes.
class WinXPCertificatesInspector : public Inspector, public Common::NonCopyable {
public:
    explicit WinXPCertificatesInspector(SpecificationPtr specification);
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "WinXPCertificatesInspector"; }

private:
    bool CheckRegistrationServerCertificate();
    bool CheckDownloadServerCertificate();

    SpecificationPtr specification_;
};

}  // namespace EnterpriseInstaller

namespace VexaInstaller {

// A warning listing the closed ports, one per line, when the agent core will
// be present after the installation and the registration found ports
// closed. Without a registration-settings manager it cannot tell and throws.
class MspPortsInspector : public EnterpriseInstaller::Inspector, public Common::NonCopyable {
public:
    MspPortsInspector(std::shared_ptr<UlvoManagement> ulvoManagement,
                      EnterpriseInstaller::SpecificationPtr specification,
                      std::shared_ptr<EnterpriseInstaller::ComponentExpert> componentExpert);
    void Examine(EnterpriseInstaller::MessageConsumer& consumer) override;
    std::string GetName() const override { return "MspPortsInspector"; }

private:
    std::shared_ptr<UlvoManagement> ulvoManagement_;
    EnterpriseInstaller::SpecificationPtr specification_;
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> componentExpert_;
};

// Registers the makers of the inspectors that this module implements and the
// installer logic makes by class name ("WinXPCertificatesInspector",
// "MspPortsInspector", "WmiServiceInspector", "Windows7Sp1Inspector") and the
// domain's "HyperVInspector". The
// program calls it at start.
void RegisterLogicInspectorMakers();

}  // namespace VexaInstaller
