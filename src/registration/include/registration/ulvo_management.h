// The registration settings of one service context: the unit "registration"
// of the installer database as typed values, and the answers about
// registration that the wizard and the registration check ask.
//
// No locks: the registration check writes the derived state on a batch
// worker, and the pages read it on the UI thread after that batch ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "domain/component_expert.h"
#include "domain/specification.h"
#include "foundation/error.h"
#include "foundation/non_copyable.h"
#include "logic/account_management.h"
#include "logic/edition_makers.h"

namespace VexaInstaller {

enum class RegistrationMode : int32_t {
    None = 0,
    ByCredentials = 1,
    ByToken = 2,
    ByRefreshToken = 3,
    DeviceFlow = 4,
    Script = 5,
};

// Without the unit "registration" every getter answers empty (None, an
// empty pair) and every setter does nothing. With the unit, a getter of a
// key the unit lacks throws the unit's error 0x624E81. Narrow texts are
// UTF-8, converted from and to the unit's wide values.
class UlvoManagementImpl : public UlvoManagement, public Common::NonCopyable {
public:
    // Looks the unit "registration" up once; nothing else is read here.
    UlvoManagementImpl(EnterpriseInstaller::SpecificationPtr specification,
                       EnterpriseInstaller::ComponentExpertPtr expert);

    // The customer's backup console: asks the account server of
    // "settings.address" for the login's regional server, then that server,
    // with the credentials, for the console address ("https://" put in front
    // unless it starts with it). Throws 0x624E20 without an address or
    // without login and password both; the account client's errors pass.
    virtual std::wstring GetBackupConsoleAddress(const std::string& caBundlePath);

    virtual void SetAddress(const std::string& address);
    virtual std::string GetAddress() const;
    virtual void SetDcAddress(const std::string& address);
    virtual std::string GetDcAddress() const;
    virtual void SetCredentials(const Credentials& credentials);
    virtual Credentials GetCredentials() const;
    virtual void SetRegToken(const std::string& token);
    virtual std::string GetRegToken() const;
    virtual void SetRefreshToken(const std::string& token);
    virtual std::string GetRefreshToken() const;
    virtual void SetClientId(const std::string& clientId);
    virtual std::string GetClientId() const;
    // The script and its parameters; both stay untouched without the unit.
    virtual void GetScript(std::wstring& script, std::wstring& parameters) const;
    // None and numbers outside 1-5 write "skip".
    virtual void SetMode(RegistrationMode mode);
    // Exact, case-sensitive comparison of the mode word; anything else is None.
    virtual RegistrationMode GetMode() const;

    // Stores the error (also an empty one) and logs its whole text.
    void SetValidationError(const Common::Error& error) override;
    Common::Error GetValidationError() const override;

    virtual void SetUnavailableCriticalServices(const std::vector<std::string>& services);
    virtual std::vector<std::string> GetUnavailableCriticalServices() const;
    virtual void SetUnavailableServices(const std::vector<std::string>& services);
    virtual std::vector<std::string> GetUnavailableServices() const;
    // The distinct ports of both lists ("{host}:{port} ({service})"), critical
    // services first, in the order stored.
    std::vector<std::string> GetUnavailablePorts() const override;

    // Whether a unit with the property "registration" is newly installed and
    // its "registration.predecessor" (when it names one) is not installed.
    virtual bool IsRegisterableComponentInstalling();
    // Whether a unit with the property "registration" is present after the
    // installation.
    virtual bool IsRegisterableComponentPresent();
    // The flags change once the packages are installed: the wizard updates
    // them just before the installation and reads them after it.
    virtual bool UpdateDeviceFlowRequired();
    virtual bool IsDeviceFlowRequired() const { return deviceFlowRequired_; }
    virtual bool UpdateAgentCoreInstalling();
    virtual bool IsAgentCoreInstalling() const { return agentCoreInstalling_; }
    // Asks the agent core, through a new enhanced-security client, whether
    // the tenant has enhanced security on, and logs the answer. Never fails:
    // an error is logged and answered false.
    virtual bool IsEnhancedSecurityEnabled();

private:
    std::string GetNarrow(const char* name) const;
    void SetNarrow(const char* name, const std::string& value);

    EnterpriseInstaller::SpecificationPtr specification_;
    EnterpriseInstaller::SpecificationUnitPtr unit_;
    EnterpriseInstaller::ComponentExpertPtr expert_;
    Common::Error validationError_;
    bool deviceFlowRequired_ = false;
    bool agentCoreInstalling_ = false;
    std::vector<std::string> unavailableCriticalServices_;
    std::vector<std::string> unavailableServices_;
};

// The mode word of a mode ("skip" for None and unknown numbers).
const wchar_t* RegistrationModeWord(RegistrationMode mode);

// The registration settings of a logic's context as this layer's type.
// Throws 0x627530 "An internal error" for null or a manager of another
// kind: a check that cannot store its result must not pass silently.
std::shared_ptr<UlvoManagementImpl> AsUlvoManagementImpl(const std::shared_ptr<UlvoManagement>& management);

}  // namespace VexaInstaller
