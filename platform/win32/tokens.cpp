// Thread tokens and impersonation. A token records the user it stands for;
// each thread has at most one impersonation token, and a new thread starts
// without one (it runs as the process), as on Windows.
#include "win32/thread_state.h"

#include <memory>
#include <mutex>
#include <string>

#include "win32/kernel_object.h"
#include "winsim/thread_control.h"

namespace {

class TokenObject final : public winsim::KernelObject {
public:
    explicit TokenObject(std::wstring user) : KernelObject(winsim::ObjectType::Token), user(std::move(user)) {}
    bool Signaled() const override { return false; }

    // Const, so handles and threads that share one object can read the name without a lock.
    const std::wstring user;
};

// This reference keeps the token object alive for the thread whatever happens to the handle it
// came from. Null means the thread is not impersonating.
thread_local std::shared_ptr<TokenObject> t_impersonation;

// A failure that fires once; armedBy is the thread that armed it, against which the calling thread
// is compared.
struct Fault {
    bool armed = false;
    DWORD error = 0;
    winsim::FaultThread where = winsim::FaultThread::This;
    DWORD armedBy = 0;
};

// Sizes the array that TokenCall values index, so a new value there needs a larger count here.
constexpr int kTokenCalls = 4;

struct Faults {
    std::mutex lock;
    Fault faults[kTokenCalls];
};

Faults& InjectedFaults()
{
    // Never deleted, so a thread still running while the process exits can lock the mutex.
    static Faults* faults = new Faults;
    return *faults;
}

// True (with the last error set) when the call is to fail now.
bool TakeFault(winsim::TokenCall call)
{
    Faults& all = InjectedFaults();
    // Opened before the mutex is taken and, by reverse destruction, closed only after it is
    // released.
    winsim::NoSuspendScope noSuspend;
    std::lock_guard lock(all.lock);
    Fault& fault = all.faults[static_cast<int>(call)];
    if (!fault.armed)
        return false;
    const bool onThisThread = ::GetCurrentThreadId() == fault.armedBy;
    // With FaultThread::This armed by thread 7, a call on thread 7 compares true with true and
    // fires. A call on thread 9 compares false with true and leaves the fault armed.
    if (onThisThread != (fault.where == winsim::FaultThread::This))
        return false;
    // Disarmed under the lock, so two threads racing for one fault cannot both take it.
    fault.armed = false;
    ::SetLastError(fault.error);
    return true;
}

std::shared_ptr<TokenObject> LookupToken(HANDLE handle)
{
    // The cast is unchecked: it holds as long as TokenObject is the only class created with
    // ObjectType::Token.
    return std::static_pointer_cast<TokenObject>(winsim::LookupObject(handle, winsim::ObjectType::Token));
}

}  // namespace

BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD, BOOL, PHANDLE tokenHandle)
{
    if (TakeFault(winsim::TokenCall::OpenThreadToken))
        return FALSE;
    if (tokenHandle == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!winsim::IsCallingThread(thread)) {
        ::SetLastError(winsim::IsThreadHandle(thread) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A successful open hands out a handle to the impersonated object itself, while DuplicateToken
    // makes a new object.
    if (t_impersonation == nullptr) {
        ::SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    *tokenHandle = winsim::InsertObject(t_impersonation);
    return TRUE;
}

BOOL WINAPI ImpersonateLoggedOnUser(HANDLE token)
{
    if (TakeFault(winsim::TokenCall::ImpersonateLoggedOnUser))
        return FALSE;
    // A failed lookup returns before the assignment below, so the thread keeps the token it had.
    auto object = LookupToken(token);
    if (object == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    t_impersonation = std::move(object);
    return TRUE;
}

BOOL WINAPI RevertToSelf()
{
    // An injected failure leaves the thread impersonating; without one the call succeeds even if
    // there was no token to drop.
    if (TakeFault(winsim::TokenCall::RevertToSelf))
        return FALSE;
    t_impersonation.reset();
    return TRUE;
}

BOOL WINAPI DuplicateToken(HANDLE existingToken, SECURITY_IMPERSONATION_LEVEL, PHANDLE duplicateToken)
{
    if (TakeFault(winsim::TokenCall::DuplicateToken))
        return FALSE;
    auto object = LookupToken(existingToken);
    if (object == nullptr || duplicateToken == nullptr) {
        ::SetLastError(object == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *duplicateToken = winsim::InsertObject(std::make_shared<TokenObject>(object->user));
    return TRUE;
}

HANDLE winsim::CreateTestToken(const std::wstring& userName)
{
    return InsertObject(std::make_shared<TokenObject>(userName));
}

std::wstring winsim::TokenUserName(HANDLE token)
{
    auto object = LookupToken(token);
    return object == nullptr ? std::wstring() : object->user;
}

std::wstring winsim::ImpersonatedUser()
{
    return t_impersonation == nullptr ? std::wstring() : t_impersonation->user;
}

void winsim::FailNextTokenCall(TokenCall call, DWORD error, FaultThread where)
{
    Faults& all = InjectedFaults();
    std::lock_guard lock(all.lock);
    all.faults[static_cast<int>(call)] = Fault{true, error, where, ::GetCurrentThreadId()};
}

void winsim::ClearInjectedFaults()
{
    {
        Faults& all = InjectedFaults();
        std::lock_guard lock(all.lock);
        for (Fault& fault : all.faults)
            fault = Fault{};
    }
    // Called after the inner block has released the fault lock.
    FailNextThreadStart(0);
}
