// The HTTP proxy through which the agent reaches the cloud, as the properties
// of the unit "httpProxy": a typed view for pages and checks, and the
// operations that settle an unset or "system" mode before installation.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "domain/specification.h"
#include "foundation/error.h"
#include "logic/operation.h"
#include "net/proxy_settings.h"

namespace VexaInstaller {

class InstallerLogicBase;

// Reads and writes the unit anew on every call; without the unit every
// getter gives its empty answer and every setter does nothing. A missing
// property throws the property-not-found error.
class HttpProxySettings {
public:
    explicit HttpProxySettings(const EnterpriseInstaller::SpecificationPtr& specification);

    // True unless the mode is "none" (an empty mode counts as enabled).
    bool IsEnabled() const;
    bool IsUsedForInternalCommunications() const;
    // The proxy of "settings.address" ("host[:port]"; a scheme prefix stays
    // part of the host), with login and password. Without an address: an
    // empty host and port 80. A port that is not a number from 1 to 65535
    // throws Common::Error 0x6275F0 rather than reaching another port.
    Http::ProxyServer GetProxy() const;
    // "settings.address" as it is stored, readable or not.
    std::wstring GetAddress() const;
    // Mode "custom" for a host, "none" without; the address "host:port".
    void SetProxy(const Http::ProxyServer& proxy);
    void SetUseForInternalCommunications(bool use);

    // The last failure of the proxy check; an empty error clears it.
    void SetError(const Common::Error& error) { error_ = error; }
    Common::Error GetError() const { return error_; }

private:
    EnterpriseInstaller::SpecificationUnitPtr unit_;
    Common::Error error_;
};

// Local machine: an empty mode becomes "custom" with an address and "system"
// without; "system" takes the first proxy that the machine names (product
// settings, the older file-sync client, the user's system proxy) or becomes
// "none". Logs the outcome without login and password.
class ResolveHttpProxyOperation : public EnterpriseInstaller::Operation {
public:
    explicit ResolveHttpProxyOperation(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "ResolveHttpProxyOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// Transform generation: the machine that applies the transform is unknown, so
// "system" becomes "none" with empty address and credentials.
class MstResolveHttpProxyOperation : public EnterpriseInstaller::Operation {
public:
    explicit MstResolveHttpProxyOperation(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "MstResolveHttpProxyOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace VexaInstaller
