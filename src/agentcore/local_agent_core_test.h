// A test's agent core on this machine: the machine root, the agent-core
// peer on the default pipe with its identity provider and agent interface,
// single sign-on as the logged-on user, and a registration made through the
// installer's facade. The logged-on user is the simulated machine's
// administrator on Linux and the user running the test under Wine, whose
// password the test machine supplies (testsupport/logon_credential.h); on
// Windows itself the peer cannot know it.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agentcore/installer_client.h"
#include "testpeers/agentcore_peer.h"
#include "testsupport/logon_credential.h"
#include "testsupport/machine_fixture.h"

namespace agentcore_test {

inline constexpr char kUser[] = "Administrator";
inline constexpr char kPassword[] = "Adm1n:pass";

class LocalAgentCore {
public:
    // `ntlm`: the identity provider's client registration needs NTLM (single
    // sign-on); without it a key-pair assertion is accepted there too.
    // `computerName`: the domain of the administrator's NTLM answers on
    // Linux, the computer's name in the profile the test writes ("WINSIM-PC"
    // is the default profile's); on Windows the computer's own name.
    explicit LocalAgentCore(bool ntlm = true, const std::string& computerName = "WINSIM-PC")
        : account_(AccountOn(computerName)), logon_(kPassword)
    {
        testpeers::AgentCorePeerOptions options;
        options.user = account_.user;
        options.domain = account_.domain;
        options.password = kPassword;
        peer_ = std::make_unique<testpeers::AgentCorePeer>(options);
        std::filesystem::create_directories(machine_.Path("drive_c/zirnel-tmp"));
        if (account_.user.empty())
            failure_ = "the logged-on user's name cannot be read";
        else if (!logon_.Written())
            failure_ = "the logon password cannot be stored: error " + std::to_string(logon_.Error());
        else if (!peer_->Started())
            failure_ = peer_->Failure();
        else if (!peer_->EnableIdentity() || !peer_->EnableAgent(machine_.DrivePath("zirnel-tmp"), "server-token") ||
                 (ntlm && !peer_->RequireNtlm("/idp/clients")))
            failure_ = peer_->ControlFailure();
    }

    // The logged-on user as the peer knows it: the account of single
    // sign-on and of the registration's password.
    const testsupport::LogonAccount& Account() const { return account_; }
    // "ntlm:<domain>\<user>" as the peer records a single sign-on, lower
    // case (the case of the names is the system's).
    std::string NtlmAuth() const { return testsupport::LowerName("ntlm:" + account_.Qualified()); }

    // Empty when the peer serves.
    const std::string& Failure() const { return failure_; }
    testpeers::AgentCorePeer& Peer() { return *peer_; }
    testsupport::ScopedMachine& Machine() { return machine_; }

    // Registers the agent core with `server` through a facade of its own.
    void Register(const std::string& server = "https://cloud.example:8443/api", bool cloud = true)
    {
        const ZirnelClient::Facade::ClientSettings settings;
        ZirnelClient::Facade::ZolkClient facade(settings, std::string());
        facade.Register({server, "tenant-1", cloud, false}, ZirnelClient::Facade::Credentials{account_.user, kPassword},
                        "", "");
    }

    // Puts a new shared key pair where the agent core keeps it.
    bool PlaceSharedKeys()
    {
        std::string privatePem;
        std::string publicPem;
        if (!peer_->MakeSharedKeys(privatePem, publicPem))
            return false;
        std::ofstream(machine_.Path("drive_c/zirnel-tmp/shared.prv"), std::ios::binary) << privatePem;
        std::ofstream(machine_.Path("drive_c/zirnel-tmp/shared.pub"), std::ios::binary) << publicPem;
        return true;
    }

    // The HTTP requests whose target starts with `prefix`, oldest first.
    std::vector<testpeers::AgentCoreRequest> Requests(const std::string& prefix)
    {
        std::vector<testpeers::AgentCoreRequest> matching;
        for (testpeers::AgentCoreRequest& request : peer_->HttpRequests())
            if (request.target.rfind(prefix, 0) == 0)
                matching.push_back(std::move(request));
        return matching;
    }

private:
    static testsupport::LogonAccount AccountOn(const std::string& computerName)
    {
#ifdef _WIN32
        (void)computerName;
        return testsupport::LoggedOnAccount();
#else
        return {computerName, kUser};
#endif
    }

    testsupport::LogonAccount account_;
    testsupport::ScopedMachine machine_;  // before the peer: its pipe lives there
    testsupport::ScopedLogonPassword logon_;  // the machine's logon on Linux
    std::unique_ptr<testpeers::AgentCorePeer> peer_;
    std::string failure_;
};

}  // namespace agentcore_test
