// What the ESX host page's tests and pictures share: an installer logic
// whose local and main transform contexts each hold the real ESX settings
// over a unit of their own.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "../logic/settings_test_util.h"
#include "foundation/strings.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"

namespace esx_host_test {

// The three values of one context's ESX settings.
struct Server {
    std::wstring host;
    std::wstring user;
    std::wstring password;
    bool operator==(const Server&) const = default;
};

inline void PrintTo(const Server& server, std::ostream* out)
{
    *out << "{" << Core::ConvertToUtf8(server.host) << ", " << Core::ConvertToUtf8(server.user) << ", "
         << Core::ConvertToUtf8(server.password) << "}";
}

// The local context's settings hold `local`, the transform context's `mst`.
class EsxLogic : public logic_test::SpecificationLogic {
public:
    explicit EsxLogic(const Server& local, const Server& mst = Server())
        : SpecificationLogic(Specification(local), Specification(mst))
    {
        for (VexaInstaller::ServiceContext* context : {&LocalContext(), &MainMstContext()})
            context->esxServerSettings = std::make_shared<VexaInstaller::ESXServerSettingsImpl>(
                true, context->specification, VexaInstaller::ESXServerSettingsImpl::UpgradeStateQuery());
    }

    // What the current context's settings hold.
    Server Stored()
    {
        const auto settings = GetEsxServerSettings();
        return Server{settings->GetHost(), settings->GetUser(), settings->GetPassword()};
    }

private:
    static EnterpriseInstaller::SpecificationPtr Specification(const Server& server)
    {
        return logic_test::MakeSpecification({logic_test::MakeUnit(L"agentForEsx",
                                                                   {{"settings.esxServer.host", server.host},
                                                                    {"settings.esxServer.user", server.user},
                                                                    {"settings.esxServer.password", server.password}})});
    }
};

}  // namespace esx_host_test
