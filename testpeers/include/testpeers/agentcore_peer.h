// The agent core's local service for tests (testpeers/agentcore_peer.py),
// started and stopped by a C++ object: its named pipe, which answers the
// status request with the service's HTTP address, and the HTTP interface at
// that address, which records what it receives and checks NTLM.
//
// On Linux the script serves the pipe too, on the stand-in's socket of the
// pipe in the current machine root: make the machine (testsupport's
// ScopedMachine) before the peer. In the Windows build the script runs
// beside Wine and the pipe's server is a thread of the test program
// (CreateNamedPipeW) that plays the script's scenarios.
//
// Pipe scenarios (SetPipeScenario; "ok" at start): "ok", "fragments",
// "chunked", "no_reason", "error_status", "location_missing",
// "location_number", "location_remote", "not_json", "garbage", "silence",
// "early_close", "busy" (see the script for the bytes of each).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace testpeers {

class LinuxProcess;

struct AgentCorePeerOptions {
    // The pipe served.
    std::wstring pipePath = L"\\\\.\\pipe\\zirnel.sock";
    // The account whose NTLMv2 answers the HTTP side accepts.
    std::string user;
    std::string domain;
    std::string password;
    // The account the pipe's server runs as, recorded for the stand-in's
    // OpenProcessToken (winsim::SetProcessAccount): LocalSystem, as the agent
    // core's service runs. In the Windows build the server is a thread of the
    // test program and this is not used.
    std::wstring account = L"S-1-5-18";
};

// What the peer received: one pipe connection's bytes (method "PIPE",
// target "-", the bytes as body) or one HTTP request.
struct AgentCoreRequest {
    std::string method;
    std::string target;
    std::string auth;  // "-", "refused" or "ntlm:<domain>\<user>"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name (without regard to case); empty when none.
    std::string Header(const std::string& name) const;
};

class AgentCorePeer {
public:
    explicit AgentCorePeer(const AgentCorePeerOptions& options = AgentCorePeerOptions());
    ~AgentCorePeer();
    AgentCorePeer(const AgentCorePeer&) = delete;
    AgentCorePeer& operator=(const AgentCorePeer&) = delete;

    bool Started() const { return started_; }
    const std::string& Failure() const { return failure_; }

    const std::wstring& PipePath() const { return options_.pipePath; }
    int HttpPort() const { return httpPort_; }
    // "http://127.0.0.1:<port>": the location the "ok" scenario reports.
    std::string Location() const;

    // The scenario of the pipe's later connections. False (ControlFailure)
    // for an unknown name.
    bool SetPipeScenario(const std::string& name);
    // Paths starting with `prefix` need NTLM from now on.
    bool RequireNtlm(const std::string& prefix);
    // "<domain>\<user>" of every NTLM type-3 message received so far,
    // accepted or not, oldest first.
    std::vector<std::string> NtlmNames();
    // What arrived so far, oldest first; empty with ControlFailure set when
    // the peer cannot be asked.
    std::vector<AgentCoreRequest> PipeRequests();
    std::vector<AgentCoreRequest> HttpRequests();
    // Forgets the records, the NTLM prefixes, the scripted replies and the
    // identity provider's clients and tokens, and switches it off.
    bool Reset();

    // Switches the identity provider on (/idp/clients, /idp/token,
    // /idp/keys; see testpeers/agentcore_identity.py). With `sharedFolder`
    // (a host path) it writes a new shared key pair "shared.prv" and
    // "shared.pub" there and accepts assertions signed with it. `keys`:
    // "" (whole keys), "noalg" or "nokid" (the key set's key lacks it).
    bool EnableIdentity(const std::string& sharedFolder = "", const std::string& keys = "");
    // The next `count` requests whose path starts with `pathPrefix` are
    // answered `status` with `body`, in the order the faults were added.
    // Status 0 answers nothing: the peer takes the request and holds the
    // connection silent until ReleaseHeld or Reset (10 minutes at most).
    bool AddFault(const std::string& pathPrefix, int status, const std::string& body, int count = 1);
    // The held connections end without a reply.
    bool ReleaseHeld();
    // The payloads ("<unit>:<nonce>") of the key-pair assertions accepted.
    std::vector<std::string> Assertions();

    // The agent core's own interface below /api/agent/v1 over a
    // registration store (testpeers/agentcore_agent_api.py): `tempDirectory`
    // is the "tempDirectory" it reports, `serverToken` the token its server
    // accepts in a forward authorization.
    bool EnableAgent(const std::string& tempDirectory, const std::string& serverToken = "");
    // The store: {"registration", "proxy", "units"} as JSON; empty on failure.
    std::string AgentState();
    // A new shared key pair whose assertions the identity provider accepts
    // from now on; the test places the files.
    bool MakeSharedKeys(std::string& privatePem, std::string& publicPem);
    // Tokens issued so far stop being accepted (clients stay).
    bool RevokeTokens();
    // Registered clients and their tokens are forgotten.
    bool ForgetClients();
    // Every token exchange is answered 400 from now on.
    bool RefuseExchanges();
    // The agent core moves to a new port, which the pipe reports from now
    // on; the port of the previous move refuses connections. The new port,
    // or 0 (ControlFailure).
    int Relocate();

    // The enhanced-security switch of "/api/mms" as the JSON text it is sent
    // as ("true", "1", "null", "\"yes\"" ...), and the local-encryption
    // password it stored ("" when none).
    bool SetEnhancedSecurity(const std::string& jsonText);
    bool StoredEncryptionPassword(std::string& password);

    const std::string& ControlFailure() const { return controlFailure_; }

private:
    bool Launch();
    void Stop();
    bool Control(const std::string& pathAndQuery, std::string& answer, bool post = false);
    // A control's answer cut into its lines (empty when it failed).
    std::vector<std::string> ControlLines(const std::string& path);
#ifdef _WIN32
    // The pipe's server of the Windows build (agentcore_peer_windows.cpp).
    struct PipeStep {
        enum Kind { Send, Close, Silence, Busy } kind = Send;
        int delayMs = 0;
        std::string bytes;
    };
    bool FetchSteps(const std::string& scenario, std::vector<PipeStep>& steps);
    bool StartPipeServer();
    void StopPipeServer();
    void ServePipe();
    void AnswerPipe(void* pipe, std::vector<PipeStep> steps);
    bool Busy();

    std::wstring folder_;
    std::unique_ptr<LinuxProcess> process_;
    std::thread pipeServer_;
    std::vector<std::thread> pipeConnections_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> listening_{false};  // the first instance of the pipe exists
    std::atomic<bool> waitingForClient_{false};  // the server waits in ConnectNamedPipe
    std::mutex pipeMutex_;  // guards the three below
    std::vector<PipeStep> steps_;
    std::vector<AgentCoreRequest> pipeRequests_;
    void* hogClient_ = nullptr;  // the connection that keeps the pipe busy
#else
    pid_t pid_ = -1;
    int stdinFd_ = -1;
#endif
    AgentCorePeerOptions options_;
    bool started_ = false;
    std::string failure_;
    std::string controlFailure_;
    int httpPort_ = 0;
};

}  // namespace testpeers
