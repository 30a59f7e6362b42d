/*
 * Saves the calling thread's impersonation token so that impersonation can be dropped for a scope
 * and restored afterwards. The remover reverts in its constructor and reapplies the saved token in
 * its destructor. Both act on the thread that calls them, so they must run on the same one.
 */
#include "foundation/thread.h"

#include <cstdlib>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace {

constexpr DWORD kThreadTokenAccess = TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE;

Common::Error TokenError(const Common::ErrorLocation& location, DWORD code)
{
    Common::Error error(location, 0x1a, Common::GetMessageText(Msg::kThreadTokenAccessFailed));
    error.AddWindowsError(static_cast<int32_t>(code));
    return error;
}

}  // namespace

Common::ThreadToken::ThreadToken()
{
    // The high bit marks Windows 9x, which has no thread tokens.
    if ((::GetVersion() & 0x80000000u) != 0)
        return;
    HANDLE token = nullptr;
    if (::OpenThreadToken(::GetCurrentThread(), kThreadTokenAccess, TRUE, &token)) {
        handle_.Reset(token);
        return;
    }
    const DWORD code = ::GetLastError();
    // ERROR_NO_TOKEN only means that the thread is not impersonating: the object stays empty, and
    // Impersonate and Revert then succeed without doing anything.
    if (code != ERROR_NO_TOKEN)
        throw TokenError(COMMON_LOCATION, code);
}

Common::ThreadToken::~ThreadToken() = default;

bool Common::ThreadToken::Impersonate()
{
    return !HasToken() || ::ImpersonateLoggedOnUser(handle_.Get()) != FALSE;
}

bool Common::ThreadToken::Revert()
{
    return !HasToken() || ::RevertToSelf() != FALSE;
}

Common::ImpersonationRemover::ImpersonationRemover()
{
    if (token_.HasToken() && !::RevertToSelf())
        throw TokenError(COMMON_LOCATION, ::GetLastError());
}

Common::ImpersonationRemover::~ImpersonationRemover()
{
    // Going on as the process when the caller was someone else would hand
    // the process's rights to code written for the caller's.
    if (!token_.Impersonate())
        std::abort();
}
