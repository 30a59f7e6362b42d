// The MSI property generators. Each holds only the services it was made
// with (the factory takes them from the logic's current service context) and
// no other state, so Generate may run any number of times, for any package.
//
// Generate throws the specification's Common::Error when a setting it must
// read is missing ("Property '{0}' is not found.") and returns no partial
// list then; a missing record, a closed gate or an empty value only leave
// properties out.
//
// Values are the real values: the command-line form doubles quotes
// (FormatMsiProperty), a transform gets them as they are.
#pragma once

#include <memory>
#include <string>

#include "domain/component_expert.h"
#include "domain/specification.h"
#include "foundation/non_copyable.h"
#include "logic/msi_property.h"

namespace VexaInstaller {
class Preset;
}

namespace EnterpriseInstaller {

// A generator over the specification alone.
class SpecificationMsiPropertiesGenerator : public MsiPropertiesGenerator, public Common::NonCopyable {
public:
    explicit SpecificationMsiPropertiesGenerator(SpecificationPtr specification)
        : specification_(std::move(specification))
    {
    }

protected:
    SpecificationPtr specification_;
};

// A generator over the specification and the component expert.
class ComponentMsiPropertiesGenerator : public MsiPropertiesGenerator, public Common::NonCopyable {
public:
    ComponentMsiPropertiesGenerator(SpecificationPtr specification, ComponentExpertPtr expert)
        : specification_(std::move(specification)), expert_(std::move(expert))
    {
    }

protected:
    SpecificationPtr specification_;
    ComponentExpertPtr expert_;
};

// A generator over the specification and the installation-mode service.
class ModeMsiPropertiesGenerator : public MsiPropertiesGenerator, public Common::NonCopyable {
public:
    ModeMsiPropertiesGenerator(SpecificationPtr specification, InstallationModeServicePtr modes)
        : specification_(std::move(specification)), modes_(std::move(modes))
    {
    }

protected:
    SpecificationPtr specification_;
    InstallationModeServicePtr modes_;
};

#define MSIPROPS_DECLARE_GENERATOR(Class, Base) \
    class Class : public Base {                 \
    public:                                     \
        using Base::Base;                       \
        MsiProperties Generate(const std::wstring& package) override; \
    }

// Features to add, remove or reinstall ("ADDLOCAL", "REMOVE", "REINSTALL").
MSIPROPS_DECLARE_GENERATOR(FeaturesMsiPropertiesGenerator, ComponentMsiPropertiesGenerator);

// "REBOOT" = "ReallySuppress" for every package.
class SuppressRebootMsiPropertiesGenerator : public MsiPropertiesGenerator, public Common::NonCopyable {
public:
    MsiProperties Generate(const std::wstring& package) override;
};

// Registration: the address, one set of credentials, tenant and transport.
MSIPROPS_DECLARE_GENERATOR(RegistrationMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);
// The registration script run after installation.
MSIPROPS_DECLARE_GENERATOR(ScriptRegistrationMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);
// The data-center address, for every package.
MSIPROPS_DECLARE_GENERATOR(DataCenterAddressMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);

// The HTTP proxy of the installed services, or none.
MSIPROPS_DECLARE_GENERATOR(HttpProxyMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);

// The logon account of a component's service.
MSIPROPS_DECLARE_GENERATOR(WinServiceMsiPropertiesGenerator, ComponentMsiPropertiesGenerator);
// The ESX or vCenter server of the agent for VMware.
MSIPROPS_DECLARE_GENERATOR(EsxMsiPropertiesGenerator, ComponentMsiPropertiesGenerator);
// The scan-agent switch and its account.
MSIPROPS_DECLARE_GENERATOR(ScanAgentMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);
// The PostgreSQL database of the scan service.
MSIPROPS_DECLARE_GENERATOR(ScanServiceMsiPropertiesGenerator, ComponentMsiPropertiesGenerator);
// The port of a component's web server.
MSIPROPS_DECLARE_GENERATOR(WebServerMsiPropertiesGenerator, ComponentMsiPropertiesGenerator);

// The management server's SQL Server connection and ZMQ port.
MSIPROPS_DECLARE_GENERATOR(OrvanMsiPropertiesGenerator, ComponentMsiPropertiesGenerator);
MSIPROPS_DECLARE_GENERATOR(AntiTamperPasswordMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);
MSIPROPS_DECLARE_GENERATOR(BrandingMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);
MSIPROPS_DECLARE_GENERATOR(CatalogDataMigrationMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);

// Product-wide settings and switches, at most one property each.
MSIPROPS_DECLARE_GENERATOR(DeleteAllSettingsMsiPropertiesGenerator, ModeMsiPropertiesGenerator);
MSIPROPS_DECLARE_GENERATOR(FileSyncShareMsiPropertiesGenerator, ComponentMsiPropertiesGenerator);
MSIPROPS_DECLARE_GENERATOR(LanguageMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);
MSIPROPS_DECLARE_GENERATOR(RemoteInstallationMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);
MSIPROPS_DECLARE_GENERATOR(Sha2SupportMsiPropertiesGenerator, SpecificationMsiPropertiesGenerator);
MSIPROPS_DECLARE_GENERATOR(TargetDirMsiPropertiesGenerator, ModeMsiPropertiesGenerator);

#undef MSIPROPS_DECLARE_GENERATOR

// "ENABLE_COMMON_ERRORS" for interactive installations; never for a transform.
class ExternalUIMsiPropertiesGenerator : public SpecificationMsiPropertiesGenerator {
public:
    ExternalUIMsiPropertiesGenerator(SpecificationPtr specification, bool forTransform)
        : SpecificationMsiPropertiesGenerator(std::move(specification)), forTransform_(forTransform)
    {
    }
    MsiProperties Generate(const std::wstring& package) override;

private:
    bool forTransform_;
};

// "PRODUCT_TYPE" = "home_office" for the home-office preset.
class ProductTypeMsiPropertiesGenerator : public MsiPropertiesGenerator, public Common::NonCopyable {
public:
    explicit ProductTypeMsiPropertiesGenerator(std::shared_ptr<VexaInstaller::Preset> preset)
        : preset_(std::move(preset))
    {
    }
    MsiProperties Generate(const std::wstring& package) override;

private:
    std::shared_ptr<VexaInstaller::Preset> preset_;
};

}  // namespace EnterpriseInstaller
