/*
 * Supplies the fixed description of one installer build: its component ids, product type and
 * catalogue texts. Callers get it only as a Preset through CreatePreset, since the class itself is
 * local to this file.
 */
#include "logic/preset.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace {

const wchar_t kAgentForHyperV[] = L"agentForHyperV";
const wchar_t kCommandLine[] = L"commandLine";
const wchar_t kMediaBuilder[] = L"mediaBuilder";

class AgentForHyperVInstallerPreset final : public VexaInstaller::Preset {
public:
    bool IsWebInstaller() const override { return true; }
    int32_t GetProductType() const override { return 2; }
    std::wstring GetDescription() const override { return Common::GetMessageText(Msg::kPresetHyperVDescription); }
    std::wstring GetTitle() const override { return Common::GetMessageText(Msg::kPresetHyperVTitle); }
    // The main and default components below use these same constants, so an id stays identical in
    // all three lists.
    std::vector<std::wstring> GetComponents() const override { return {kAgentForHyperV, kCommandLine, kMediaBuilder}; }
    std::wstring GetMainComponent() const override { return kAgentForHyperV; }
    std::vector<VexaInstaller::DefaultComponent> GetDefaultComponents() const override
    {
        // kMediaBuilder is left out here although GetComponents lists it, so it is offered without
        // being preselected.
        return {{kAgentForHyperV, ""}, {kCommandLine, ""}};
    }
    std::wstring GetTitleSuffix() const override { return std::wstring(); }
};

}  // namespace

std::shared_ptr<VexaInstaller::Preset> VexaInstaller::CreatePreset()
{
    return std::make_shared<AgentForHyperVInstallerPreset>();
}
