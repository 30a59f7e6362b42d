/*
 * Maps the name of each property generator to a function that makes it. Three templates build most
 * of these functions and differ in the services they hand to the generator. The constructor fills
 * the map from one table, Create looks a name up and calls its function, and GetNames lists the
 * keys. The functions hold the logic and not its services, so the services are asked for anew at
 * each Create. Code that gets its factory through the registered maker needs
 * RegisterCommonMsiPropertiesGeneratorsFactory to have run first.
 */
#include "msiprops/common_msi_properties_generators_factory.h"

#include <utility>

#include "domain/component_expert.h"
#include "generators.h"
#include "logic/installer_logic.h"

namespace EnterpriseInstaller {

namespace {

using LogicPtr = std::shared_ptr<VexaInstaller::InstallerLogicBase>;
using Creator = std::function<MsiPropertiesGeneratorPtr()>;

template <class Generator>
Creator OverSpecification(LogicPtr logic)
{
    // The captured pointer shares ownership of the logic, so the function stays usable after the
    // caller lets go of its own pointer.
    return [logic] { return std::make_shared<Generator>(logic->GetSpecification()); };
}

template <class Generator>
Creator OverExpert(LogicPtr logic)
{
    // GetComponentExpert is called when the generator is made, so the expert is the one current at
    // that moment; fetching it outside the lambda would fix it when the factory is built.
    return [logic] { return std::make_shared<Generator>(logic->GetSpecification(), logic->GetComponentExpert()); };
}

template <class Generator>
Creator OverModes(LogicPtr logic)
{
    return [logic] {
        InstallationModeServicePtr modes = logic->GetComponentInstallationModeService();
        return std::make_shared<Generator>(logic->GetSpecification(), std::move(modes));
    };
}

}  // namespace

CommonMsiPropertiesGeneratorsFactory::CommonMsiPropertiesGeneratorsFactory(int32_t target, LogicPtr logic)
{
    // Any target other than the transform one counts as an installation. Only the EXTERNAL_UI row
    // uses the flag.
    const bool forTransform = target == kMsiPropertiesForTransform;
    const std::pair<const char*, Creator> table[] = {
        {"ANTI_TAMPER_PASSWORD", OverSpecification<AntiTamperPasswordMsiPropertiesGenerator>(logic)},
        {"ATP_SCAN_SERVICE", OverExpert<ScanServiceMsiPropertiesGenerator>(logic)},
        {"BRANDING", OverSpecification<BrandingMsiPropertiesGenerator>(logic)},
        {"CATALOG_DATA_MIGRATION", OverSpecification<CatalogDataMigrationMsiPropertiesGenerator>(logic)},
        {"DATACENTER_ADDRESS", OverSpecification<DataCenterAddressMsiPropertiesGenerator>(logic)},
        {"DELETE_ALL_SETTINGS", OverModes<DeleteAllSettingsMsiPropertiesGenerator>(logic)},
        {"ESX", OverExpert<EsxMsiPropertiesGenerator>(logic)},
        {"EXTERNAL_UI",
         [logic, forTransform] {
             return std::make_shared<ExternalUIMsiPropertiesGenerator>(logic->GetSpecification(), forTransform);
         }},
        {"FEATURES", OverExpert<FeaturesMsiPropertiesGenerator>(logic)},
        {"FILE_SYNC_SHARE", OverExpert<FileSyncShareMsiPropertiesGenerator>(logic)},
        {"HTTP_PROXY", OverSpecification<HttpProxyMsiPropertiesGenerator>(logic)},
        {"LANGUAGE", OverSpecification<LanguageMsiPropertiesGenerator>(logic)},
        {"ORVAN", OverExpert<OrvanMsiPropertiesGenerator>(logic)},
        {"PRODUCT_TYPE", [logic] { return std::make_shared<ProductTypeMsiPropertiesGenerator>(logic->GetPreset()); }},
        {"REGISTRATION", OverSpecification<RegistrationMsiPropertiesGenerator>(logic)},
        {"REMOTE_INSTALLATION", OverSpecification<RemoteInstallationMsiPropertiesGenerator>(logic)},
        {"SCAN_AGENT", OverSpecification<ScanAgentMsiPropertiesGenerator>(logic)},
        {"SCRIPT_REGISTRATION", OverSpecification<ScriptRegistrationMsiPropertiesGenerator>(logic)},
        {"SHA2_SUPPORT", OverSpecification<Sha2SupportMsiPropertiesGenerator>(logic)},
        {"SUPPRESS_REBOOT", [] { return std::make_shared<SuppressRebootMsiPropertiesGenerator>(); }},
        {"TARGET_DIR", OverModes<TargetDirMsiPropertiesGenerator>(logic)},
        {"WEB_SERVER", OverExpert<WebServerMsiPropertiesGenerator>(logic)},
        {"WIN_SERVICE", OverExpert<WinServiceMsiPropertiesGenerator>(logic)},
    };
    // With a name listed twice, emplace would keep the first row and drop the later one silently.
    for (const auto& [name, creator] : table)
        creators_.emplace(name, creator);
}

MsiPropertiesGeneratorPtr CommonMsiPropertiesGeneratorsFactory::Create(const std::string& name)
{
    const auto found = creators_.find(name);
    // An unknown name gives null and no error, so callers have to check the result. A known one
    // gives a new generator on each call.
    return found == creators_.end() ? nullptr : found->second();
}

std::vector<std::string> CommonMsiPropertiesGeneratorsFactory::GetNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : creators_)
        names.push_back(entry.first);
    return names;
}

void RegisterCommonMsiPropertiesGeneratorsFactory()
{
    // The maker keeps no state: target and logic arrive with each request, so every factory it
    // makes belongs to the logic it was asked for.
    SetMsiPropertiesGeneratorsFactoryMaker([](int32_t target, LogicPtr logic) -> MsiPropertiesGeneratorsFactoryPtr {
        return std::make_shared<CommonMsiPropertiesGeneratorsFactory>(target, std::move(logic));
    });
}

}  // namespace EnterpriseInstaller
