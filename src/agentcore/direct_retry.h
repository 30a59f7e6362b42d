// The retry loop of the direct cloud client: simpler than the agent-core
// client's (retry_engine.h), with no reconnection, a token refresh after
// every HTTP 401, and the options' shouldRetry asked for every repeat.
#pragma once

#include <functional>

#include "agentcore/zolk_records.h"

namespace ZirnelClient {

// Runs `call` until it succeeds or its failure is final. Only
// ZolkErrorException is caught (a transfer failure or any other exception
// leaves at once); the last one is raised unchanged.
//   - HTTP 401: `refreshToken`, then `call` once more, whose outcome is final;
//   - any other 4xx, or code 12 (aborted): final at once;
//   - otherwise a pause of 500 ms, then final when the milliseconds since the
//     start exceed the options' budget or shouldRetry answers false.
// The budget runs on the monotonic tick count. `options` is read at each
// decision and must outlive the call.
void RunDirectWithRetry(const std::function<void()>& refreshToken, const std::function<void()>& call,
                        const RequestOptions& options);

}  // namespace ZirnelClient
