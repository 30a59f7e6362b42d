/*
 * Repeats an operation until it succeeds or its failure may not be repeated. RunWithRetry owns the
 * loop, the pause and the time budget, and passes each attempt through RunWithReconnect unless
 * recovery is off or a reconnection is already running. Failures travel as ZolkErrorException,
 * whose code, status, domain and reason choose the next step; the state that outlasts a call is
 * the host's. ParseReplyObject raises the same exception type, so an operation that parses its
 * reply inside the call is repeated by the same rules.
 */
#include "retry_engine.h"

#include <windows.h>

#include <cstdint>
#include <memory>

#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"
#include "foundation/secret_masking.h"
#include "json_text.h"

namespace {

constexpr int kConnectKindNone = 0;

// Both texts must match to rule the refresh out: "DEPENDENCY_ERROR" of domain "OTHER" still
// refreshes.
bool CountsForTokenRefresh(const ZirnelClient::ZolkErrorException& error)
{
    // The agent core answers 401 for a failing service behind it too; a new
    // token of ours would not help there.
    return error.HttpStatus() == 401 && !(error.Reason() == "DEPENDENCY_ERROR" && error.Domain() == "AGENT_CORE");
}

bool IsFinal(const ZirnelClient::ZolkErrorException& error)
{
    // Integer division picks the class: 404 / 100 is 4, 503 / 100 is 5, and status 0, a failure
    // without a reply, gives 0 and stays repeatable.
    return error.HttpStatus() / 100 == 4 || error.Code() == ZirnelClient::kZolkAborted;
}

}  // namespace

void ZirnelClient::RunWithRetry(RetryHost& host, std::function<void()> call, const RequestOptions& options,
                                bool recoveryAllowed)
{
    // GetTickCount rather than its 64-bit form, which Windows XP lacks; the
    // unsigned difference survives the count's wrap after 49.7 days.
    const DWORD start = ::GetTickCount();
    for (;;) {
        try {
            if (recoveryAllowed && !host.IsReconnecting()) {
                const std::function<void()> attempt = call;
                RunWithReconnect(host, attempt);
            } else {
                call();
            }
            return;
        } catch (const ZolkErrorException& error) {
            // Tested before IsFinal, which would end the loop on a 401 like on any other 4xx.
            if (recoveryAllowed && CountsForTokenRefresh(error)) {
                ZolkLog(kZolkLogWarning, std::string("failed to perform request: Unauthorized (401). ") +
                                             Common::MaskBodyText(error.Message()));
                ZolkLog(kZolkLogWarning, "refreshing token and try one more time...");
                host.RefreshToken();
                // Made inside the handler, so a failure here leaves the function: there is no
                // second refresh, no pause and no further repeat.
                call();
                return;
            }
            if (IsFinal(error))
                throw;
            ::Sleep(kRetryPauseMs);
            const int64_t elapsed = static_cast<DWORD>(::GetTickCount() - start);
            // The pause already counts: a failure at 14800 ms is judged at 15300 and exceeds a
            // budget of 15000, while exactly 15000 still repeats.
            if (elapsed > static_cast<int64_t>(options.timeBudgetMs))
                throw;
            // An unsupported protocol is repeated without asking the caller, until the budget ends
            // it.
            if (error.Code() != kZolkUnsupportedProtocol && options.shouldRetry != nullptr) {
                const UniqueZolkError object = error.ToCError();
                if (!options.shouldRetry(object.get(), static_cast<uint32_t>(elapsed), options.userData))
                    throw;
            }
            ZolkLog(kZolkLogWarning, "retrying operation after " + Common::MaskBodyText(error.Message()));
        }
    }
}

void ZirnelClient::RunWithReconnect(RetryHost& host, const std::function<void()>& call)
{
    try {
        call();
        return;
    } catch (const ZolkErrorException& error) {
        if (error.Code() != kZolkConnectionError)
            throw;
        ZolkLog(kZolkLogWarning, "failed to perform request: connection error. " + Common::MaskBodyText(error.Message()));
        // Rethrown for a client that never connected, so RunWithRetry pauses and repeats instead.
        if (host.ConnectedKind() == kConnectKindNone) {
            ZolkLog(kZolkLogWarning, "couldn't reconnect because client is still not connected");
            throw;
        }
    }
    ZolkLog(kZolkLogWarning, "reconnecting to zirnel and try one more time...");
    // Outside the try, so a failure of the reconnection or of the repeat goes straight to the
    // caller.
    host.Reconnect();
    call();
}

picojson::object ZirnelClient::ParseReplyObject(const std::string& text)
{
    picojson::value value;
    const std::string parseError = ZirnelClient::ParseJsonText(value, text);
    // Text such as "[1]" parses but is no object; parseError is then empty and the log line ends
    // after the colon.
    if (!parseError.empty() || !value.is<picojson::object>()) {
        // Replies carry tokens and secrets: the line shows them masked.
        ZolkLog(kZolkLogError, "can't parse the response '" + Common::MaskBodyText(text) + "': " + parseError);
        throw ZolkErrorException(kZolkBadResponse, "", "", "", 0, "");
    }
    return value.get<picojson::object>();
}
