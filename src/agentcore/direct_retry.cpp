#include "direct_retry.h"

#include <windows.h>

#include <cstdint>

#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"
#include "foundation/secret_masking.h"
#include "retry_engine.h"

void ZirnelClient::RunDirectWithRetry(const std::function<void()>& refreshToken, const std::function<void()>& call,
                                      const RequestOptions& options)
{
    // GetTickCount rather than its 64-bit form, which Windows XP lacks; the
    // unsigned difference survives the count's wrap after 49.7 days.
    const DWORD start = ::GetTickCount();
    for (;;) {
        try {
            call();
            return;
        } catch (const ZolkErrorException& error) {
            if (error.HttpStatus() == 401) {
                ZolkLog(kZolkLogWarning, std::string("failed to perform request: Unauthorized (401). ") +
                                             Common::MaskBodyText(error.Message()));
                ZolkLog(kZolkLogWarning, "refreshing token and try one more time...");
                refreshToken();
                call();
                return;
            }
            if (error.HttpStatus() / 100 == 4 || error.Code() == kZolkAborted)
                throw;
            ::Sleep(kRetryPauseMs);
            const int64_t elapsed = static_cast<DWORD>(::GetTickCount() - start);
            if (elapsed > static_cast<int64_t>(options.timeBudgetMs))
                throw;
            if (options.shouldRetry != nullptr) {
                const UniqueZolkError object = error.ToCError();
                if (!options.shouldRetry(object.get(), static_cast<uint32_t>(elapsed), options.userData))
                    throw;
            }
            ZolkLog(kZolkLogWarning, "retrying operation...");
        }
    }
}
