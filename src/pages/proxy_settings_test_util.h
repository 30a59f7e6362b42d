// What the HTTP proxy page's tests and pictures share: an installer logic
// whose local context holds just the proxy settings.
#pragma once

#include <memory>
#include <string>

#include "domain/inspection.h"
#include "domain/specification.h"
#include "folder_pages_test_util.h"
#include "logic/http_proxy_settings.h"
#include "logic/installer_logic.h"

namespace proxy_settings_test {

// The local context's proxy settings over one unit "httpProxy"; nothing
// else is built.
class ProxyLogic : public VexaInstaller::InstallerLogicBase {
public:
    explicit ProxyLogic(folder_pages_test::Properties properties)
    {
        // Every property the unit defines, empty unless the test names it.
        for (const char* name : {"settings.mode", "settings.address", "settings.login", "settings.password",
                                 "settings.useForInternalCommunications"}) {
            bool named = false;
            for (const auto& property : properties)
                named = named || std::string(property.first) == name;
            if (!named)
                properties.emplace_back(name, L"");
        }
        properties.insert(properties.begin(), {"id", L"httpProxy"});
        auto specification = folder_pages_test::MakeSpecification({properties});
        LocalContext().specification = specification;
        LocalContext().httpProxySettings = std::make_shared<VexaInstaller::HttpProxySettings>(specification);
    }
    void SetInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>,
                              std::shared_ptr<EnterpriseInstaller::Specification>) override
    {
    }
    void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>) override {}
    void SetUpLocalContext() override {}
    void SetUpMstContext() override {}
    std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring&) override { return nullptr; }
    void OnMstContextSetUp() override {}
    void OnLocalContextSetUp() override {}
};

}  // namespace proxy_settings_test
