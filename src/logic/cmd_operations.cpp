/*
 * Connects the command line with the installer's specification. One operation adds an options
 * provider built on the settings to the options processor; others verify that processor against
 * the specification and write the given values into it. Another extends the help text, which is
 * itself a property in the specification. The specification is fetched from the logic at
 * execution, so the context active at that moment is the one used.
 */
#include "logic/cmd_operations.h"

#include "domain/selection.h"
#include "domain/specification.h"
#include "domain/unit_filters.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/options_processor.h"
#include "logic/settings_options_provider.h"

namespace {

constexpr wchar_t kComponentsOptions[] = L"componentsOptions";
constexpr char kAddComponentsDescription[] = "add-components.description";
constexpr char kGroupName[] = "componentGroup.name";
// The leading line break lets each entry be appended without a separator.
constexpr wchar_t kLine[] = L"\n      {0} - {1}";

// Only builds the error; the caller throws it. It takes the full property path, so the message
// shows the unit as well.
Common::Error SettingsNotFound(const std::string& property)
{
    return Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::SettingsNotFound,
                         Common::Format(Common::GetMessageText(Msg::kSettingsIdNotFound),
                                        {Common::FromUtf8String(property)}));
}

}  // namespace

void VexaInstaller::RefineCmdHelpOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const std::shared_ptr<EnterpriseInstaller::Specification> specification = logic_->GetSpecification();
    const auto unit = specification->Find(kComponentsOptions);
    if (unit == nullptr)
        return;
    // The result goes back into this same property, so a second run would append the lists again.
    std::wstring text = unit->GetProperty(kAddComponentsDescription);
    auto selectable =
        std::make_shared<EnterpriseInstaller::SelectionFilter>(EnterpriseInstaller::CreateSelection(specification));
    selectable->SetSupportive(false);
    for (const auto& component : specification->Filter(selectable))
        text += Common::Format(kLine, {component->GetProperty("id"), component->GetProperty("displayName")});
    auto groups = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    groups->AddRequired(kGroupName);
    const EnterpriseInstaller::Units groupUnits = specification->Filter(groups);
    // The heading is added only if at least one group follows it.
    if (!groupUnits.empty()) {
        text += Common::GetMessageText(Msg::kSupportedGroupValues);
        for (const auto& group : groupUnits)
            text += Common::Format(kLine, {group->GetProperty(kGroupName), group->GetProperty("componentGroup.description")});
    }
    unit->SetProperty(kAddComponentsDescription, text);
}

void VexaInstaller::InitializeCmdOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    auto provider = std::make_shared<SettingsOptionsProvider>(logic_->GetSpecification());
    logic_->GetOptionsProcessor()->Add(provider);
}

void VexaInstaller::VerifyCmdOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    VerifyCommandLine(logic_->GetOptionsProcessor(), logic_->GetSpecification(), *consumer_);
}

void VexaInstaller::ApplyCmdOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const std::shared_ptr<OptionsProcessor> processor = logic_->GetOptionsProcessor();
    const std::shared_ptr<EnterpriseInstaller::Specification> specification = logic_->GetSpecification();
    for (const OptionDescription& option : processor->GetOptionDescriptions()) {
        // Settings whose option was not given keep their present value.
        if (option.property.empty() || !processor->HasOption(option.name))
            continue;
        // Only the first dot separates, as property names contain dots too:
        // httpProxy.settings.mode becomes unit httpProxy and property settings.mode.
        const size_t dot = option.property.find('.');
        if (dot == std::string::npos)
            throw SettingsNotFound(option.property);
        const auto unit = specification->Find(Common::FromUtf8String(option.property.substr(0, dot)));
        const std::string name = option.property.substr(dot + 1);
        if (unit == nullptr || !unit->HasProperty(name))
            throw SettingsNotFound(option.property);
        // An option without a value is stored as 1. If a later option throws, the values already
        // written stay.
        unit->SetProperty(name, option.takesValue != 0 ? processor->GetOption(option.name) : L"1");
    }
}
