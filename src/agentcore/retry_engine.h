// The retry engine of the agent-core client: every request operation runs in
// it, repeated on repeatable failures within the time budget of its options,
// with one token refresh after an HTTP 401 and, after a connection error, one
// reconnection to the agent core and a repeat.
#pragma once

#include <functional>
#include <string>

#include <picojson.h>

#include "agentcore/zolk_records.h"

namespace ZirnelClient {

// What the engine asks of the client it runs for.
class RetryHost {
public:
    virtual ~RetryHost() = default;
    // Set for the whole of a reconnection: attempts then run without the
    // reconnection wrapper, so a reconnection never nests.
    virtual bool IsReconnecting() const = 0;
    // The kind of the last connect operation that succeeded; 0 = never.
    virtual int ConnectedKind() const = 0;
    virtual void RefreshToken() = 0;
    virtual void Reconnect() = 0;
};

// The pause between two attempts, in milliseconds.
inline constexpr unsigned kRetryPauseMs = 500;

// Runs `call` until it succeeds or its failure is final: any 4xx, code 12
// (aborted by the caller), the budget of `options` spent, or the options'
// shouldRetry answering false. Only ZolkErrorException is caught; the last one
// is raised unchanged. `recoveryAllowed` switches on the token refresh after
// a 401 (not for "DEPENDENCY_ERROR" of domain "AGENT_CORE") and the
// reconnection wrapper. The budget runs on the monotonic tick count, so a
// wall clock set back or forward changes nothing. `options` is read at each
// decision and must outlive the call.
void RunWithRetry(RetryHost& host, std::function<void()> call, const RequestOptions& options, bool recoveryAllowed);

// One attempt; after a connection error (code 3) of a client that connected
// once, reconnects and repeats once, the repeat's outcome being final.
void RunWithReconnect(RetryHost& host, const std::function<void()>& call);

// The reply text as a JSON object; code 4 with empty texts (and an error log
// line with the text masked) when it does not parse or is not an object.
picojson::object ParseReplyObject(const std::string& text);

}  // namespace ZirnelClient
