// An installer logic for the factory tests: a local-machine and a transform
// context, each with a specification, a component expert and the real mode
// service over that expert.
#pragma once

#include <memory>
#include <stdexcept>

#include "domain/component_expert.h"
#include "logic/installer_logic.h"
#include "logic/preset.h"

namespace msiprops_test {

class TestLogic : public VexaInstaller::InstallerLogicBase {
public:
    // Both contexts over the same specification; each with its own expert.
    void SetServices(const EnterpriseInstaller::SpecificationPtr& specification,
                     const EnterpriseInstaller::ComponentExpertPtr& localExpert,
                     const EnterpriseInstaller::ComponentExpertPtr& mstExpert)
    {
        Fill(LocalContext(), specification, localExpert);
        Fill(MainMstContext(), specification, mstExpert);
    }

    void SetInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>,
                              std::shared_ptr<EnterpriseInstaller::Specification>) override
    {
    }
    void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>) override {}
    void SetUpLocalContext() override {}
    void SetUpMstContext() override {}
    std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring&) override
    {
        throw std::logic_error("no inspectors here");
    }
    void OnMstContextSetUp() override {}
    void OnLocalContextSetUp() override {}

private:
    static void Fill(VexaInstaller::ServiceContext& context,
                     const EnterpriseInstaller::SpecificationPtr& specification,
                     const EnterpriseInstaller::ComponentExpertPtr& expert)
    {
        context.specification = specification;
        context.componentExpert = expert;
        context.componentInstallationModes =
            std::make_shared<EnterpriseInstaller::ComponentInstallationModeService>(specification, expert);
    }
};

}  // namespace msiprops_test
