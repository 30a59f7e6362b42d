/*
 * Works out which selectable components cannot be installed on this machine and disables them with
 * a reason. The operation picks the enabled units that name checks, has the logic create an
 * inspector for each check name, and lets it examine the machine. Findings flow into a Disabler,
 * which turns a blocking message into a disabled unit and tells the loop through a shared flag to
 * stop checking that unit. Errors thrown along the way take the same route as blocking findings.
 */
#include "logic/component_disabling.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/specification.h"
#include "domain/unit_filters.h"
#include "foundation/strings.h"
#include "foundation/token_replace.h"
#include "logging/log.h"
#include "logic/installer_logic.h"

namespace {

constexpr char kChecksProperty[] = "selection.disabled.checks";

}  // namespace

// The flag is borrowed, not owned: it has to outlive this object, and its owner must set it to
// false beforehand, since Consume never clears it.
VexaInstaller::Disabler::Disabler(EnterpriseInstaller::SpecificationUnitPtr unit,
                                  EnterpriseInstaller::SelectionPtr selection, bool* disabled)
    : unit_(std::move(unit)), selection_(std::move(selection)), disabled_(disabled)
{
}

void VexaInstaller::Disabler::Consume(const EnterpriseInstaller::Message& message)
{
    // Warnings and information neither disable the unit nor set the flag, so the remaining checks
    // still run.
    if (message.severity != EnterpriseInstaller::MessageSeverity::Blocking)
        return;
    Common::LogInfoText(nullptr,
                        Common::FormatNarrow1("disabled issue: '{0}'.", Core::ConvertToUtf8(message.text)).c_str());
    // Disabling an already disabled unit changes nothing, so the first
    // blocking message stays its reason.
    if (!selection_->IsDisabled(unit_))
        selection_->Disable(unit_, message.text);
    *disabled_ = true;
}

VexaInstaller::DisableInaccessibleComponentsOperation::DisableInaccessibleComponentsOperation(
    std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic))
{
}

// The handler is not used; results are left in the selection made from the logic's specification.
void VexaInstaller::DisableInaccessibleComponentsOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const EnterpriseInstaller::SpecificationPtr specification = logic_->GetSpecification();
    const EnterpriseInstaller::SelectionPtr selection = EnterpriseInstaller::CreateSelection(specification);

    auto withChecks = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    withChecks->AddRequired(kChecksProperty);
    auto enabled = std::make_shared<EnterpriseInstaller::SelectionFilter>(selection);
    enabled->SetDisabled(false);
    auto filter = InstSupp::CreateAndFilter();
    filter->Add(withChecks);
    filter->Add(enabled);
    // Taken once: units disabled while the list is worked through stay in it.
    const EnterpriseInstaller::Units units = specification->Filter(filter);

    // Lives for one Execute and is keyed by check name, so units that share a check share one
    // inspector. Examine still runs again for each of them.
    EnterpriseInstaller::MemoryInspectorRepository inspectors;
    for (const EnterpriseInstaller::SpecificationUnitPtr& unit : units) {
        // Starts anew for each unit; a flag kept from the previous one would end this unit's
        // checks after the first.
        bool disabled = false;
        Disabler disabler(unit, selection, &disabled);
        // Used for logging alone, so a unit without an ID is still checked.
        const std::string id = unit->HasProperty("id") ? Core::ConvertToUtf8(unit->GetProperty("id")) : std::string();
        for (const std::wstring& check : Core::SplitEscapedList(unit->GetProperty(kChecksProperty))) {
            Common::LogInfoText(
                nullptr,
                Common::FormatNarrow("component: '{0}', check: '{1}'.", {id, Core::ConvertToUtf8(check)}).c_str());
            try {
                if (!inspectors.Contains(check)) {
                    std::unique_ptr<EnterpriseInstaller::Inspector> made = logic_->CreateInspector(check);
                    // A null inspector means the name is unknown. It is skipped without disabling
                    // the unit, and nothing is cached, so the next unit naming it asks the logic
                    // again.
                    if (!made) {
                        Common::LogInfoText(nullptr, "Invalid check name.");
                        continue;
                    }
                    inspectors.Add(check, std::shared_ptr<EnterpriseInstaller::Inspector>(std::move(made)));
                }
                inspectors.GetById(check)->Examine(disabler);
            } catch (const Common::Error& error) {
                // A check that cannot be made concerns its own component
                // only: that one is disabled with the error's text, and the
                // other components are still checked.
                Logging::WriteErrorRecord(nullptr, Logging::LOG_LEVEL_ERROR_TRACE, &error);
                // Going through the disabler also sets the flag, so the test below ends this
                // unit's checks as it does for a normal finding.
                disabler.Consume(
                    EnterpriseInstaller::Message{EnterpriseInstaller::MessageSeverity::Blocking, error.GetDescription()});
            }
            // One blocking result is enough. With "WINDOWS7_SP1;WMI_SERVICE" and a failing first
            // check, the second is neither logged nor run.
            if (disabled)
                break;
        }
    }
}
