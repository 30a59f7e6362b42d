#include "program_makers.h"

#include <memory>

#include "appdetect/component_inspectors.h"
#include "appdetect/exchange_inspectors.h"
#include "appdetect/mssql_detection.h"
#include "logic/component_selection.h"
#include "logic/edition_makers.h"
#include "logic/installation_option_inspectors.h"
#include "msiprops/common_msi_properties_generators_factory.h"
#include "registration/registration_makers.h"
#include "wizard/branding.h"
#include "xml/logging_config_binary.h"
#include "xml/resource_file.h"

void VexaInstaller::PrepareProgram()
{
    Common::UseProgramResourceArchive();
    // Logging configuration files may come in the binary XML form, whose
    // decoder lives above the logging module.
    Common::UseBinaryLoggingConfig();
    EnterpriseInstaller::RegisterCommonMsiPropertiesGeneratorsFactory();
    VexaInstaller::RegisterLogicInspectorMakers();
    VexaInstaller::RegisterComponentInspectorMakers();
    VexaInstaller::RegisterRegistrationMakers();
    // The brands the branding initialisation makes live in the wizard.
    VexaInstaller::RegisterBrandingMakers();
    // The Exchange agent's default selection asks the Exchange inspection
    // below the logic.
    EnterpriseInstaller::SetExchangeReadinessCheck(&EnterpriseInstaller::CheckExchangeReady);
    // The machine type's clustered-SQL flag asks the detection below the logic.
    VexaInstaller::SetSqlServerDetection(&MSSQLServerDetection::DetectSqlServer);
}
