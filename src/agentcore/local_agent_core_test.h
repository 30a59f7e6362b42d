// A test's agent core on this machine: the machine root, the agent-core
// peer on the default pipe with its identity provider and agent interface,
// single sign-on as the machine's administrator, and a registration made
// through the installer's facade. Linux only: under Wine the logged-on user
// has a password the peer cannot know.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agentcore/installer_client.h"
#include "testpeers/agentcore_peer.h"
#include "testsupport/machine_fixture.h"
#ifndef _WIN32
#include "winsim/processes.h"
#endif

namespace agentcore_test {

inline constexpr char kUser[] = "Administrator";
inline constexpr char kPassword[] = "Adm1n:pass";

class LocalAgentCore {
public:
    // `ntlm`: the identity provider's client registration needs NTLM (single
    // sign-on); without it a key-pair assertion is accepted there too.
    // `computerName`: the domain of the administrator's NTLM answers, the
    // computer's name in the profile the test writes ("WINSIM-PC" is the
    // default profile's).
    explicit LocalAgentCore(bool ntlm = true, const std::string& computerName = "WINSIM-PC")
    {
#ifndef _WIN32
        winsim::SetLogonPassword(L"Administrator", L"Adm1n:pass");
        testpeers::AgentCorePeerOptions options;
        options.user = kUser;
        options.domain = computerName;
        options.password = kPassword;
        peer_ = std::make_unique<testpeers::AgentCorePeer>(options);
        std::filesystem::create_directories(machine_.Path("drive_c/zirnel-tmp"));
        if (!peer_->Started())
            failure_ = peer_->Failure();
        else if (!peer_->EnableIdentity() || !peer_->EnableAgent(machine_.DrivePath("zirnel-tmp"), "server-token") ||
                 (ntlm && !peer_->RequireNtlm("/idp/clients")))
            failure_ = peer_->ControlFailure();
#else
        (void)ntlm;
        (void)computerName;
#endif
    }

    // Empty when the peer serves.
    const std::string& Failure() const { return failure_; }
    testpeers::AgentCorePeer& Peer() { return *peer_; }
    testsupport::ScopedMachine& Machine() { return machine_; }

    // Registers the agent core with `server` through a facade of its own.
    void Register(const std::string& server = "https://cloud.example:8443/api", bool cloud = true)
    {
        const ZirnelClient::Facade::ClientSettings settings;
        ZirnelClient::Facade::ZolkClient facade(settings, std::string());
        facade.Register({server, "tenant-1", cloud, false}, ZirnelClient::Facade::Credentials{kUser, kPassword},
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
    testsupport::ScopedMachine machine_;  // before the peer: its pipe lives there
    std::unique_ptr<testpeers::AgentCorePeer> peer_;
    std::string failure_;
};

}  // namespace agentcore_test
