#include "foundation/thread.h"

#include <cerrno>
#include <process.h>

#include <utility>

#include "foundation/error.h"
#include "foundation/safe_assert.h"
#include "foundation/unique_handle.h"

namespace {

constexpr DWORD kTokenAccess = TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE;
constexpr DWORD kTerminatedExitCode = 0xFFFFFFFFu;

inline constexpr Common::FieldSet kErrnoFields{"Errno,$module", Common::Fields::kNumber, 1};

bool IsNtFamily()
{
    return (::GetVersion() & 0x80000000u) == 0;
}

}  // namespace

// Shared by the object and the running thread; the side that drops the last
// reference closes what is still open and frees it.
struct Common::Thread::Record {
    ThreadFunction function;
    void* argument;
    Common::UniqueFileHandle handle = {};
    // The new thread's own copy of the creator's impersonation token; taken
    // out (and closed) by whoever is done with it first.
    HANDLE token = nullptr;
    uint32_t id = 0;
    LONG references = 2;  // one for the object, one for the running thread
    LONG exitCode = -1;
};

namespace {

void CloseToken(Common::Thread::Record* record)
{
    const Common::UniqueKernelHandle token(::InterlockedExchangePointer(&record->token, nullptr));
}

void Release(Common::Thread::Record* record)
{
    if (::InterlockedDecrement(&record->references) != 0)
        return;
    CloseToken(record);
    delete record;
}

// A start that failed: no thread holds the record, so both references go.
void Discard(Common::Thread::Record* record)
{
    CloseToken(record);
    delete record;
}

// Back to the identity the creator had; going on under another one would be
// a silent change of rights, so a failure is reported.
void ImpersonateAgain(Common::UniqueKernelHandle creatorToken)
{
    if (!creatorToken)
        return;
    if (!::ImpersonateLoggedOnUser(creatorToken.Get()))
        Common::AssertionFailed("ImpersonateLoggedOnUser(creatorToken)", __FILE__, __LINE__);
}

unsigned __stdcall ThreadEntry(void* parameter)
{
    auto* record = static_cast<Common::Thread::Record*>(parameter);
    HANDLE token = record->token;
    if (token == nullptr || ::ImpersonateLoggedOnUser(token)) {
        // A null function was reported when the thread was made.
        if (record->function != nullptr) {
            try {
                ::InterlockedExchange(&record->exitCode, record->function(record->argument));
            } catch (...) {
                // Nothing may escape a thread; the exit code stays -1.
                Common::AssertionFailed("!\"exception escaped the thread function\"", __FILE__, __LINE__);
            }
        }
        if (token != nullptr)
            ::RevertToSelf();
    }
    CloseToken(record);
    const LONG exitCode = __atomic_load_n(&record->exitCode, __ATOMIC_SEQ_CST);
    Release(record);
    return static_cast<unsigned>(exitCode);
}

}  // namespace

Common::Thread::Thread(ThreadFunction function, void* argument) : record_(new Record{function, argument})
{
    if (function == nullptr)
        Common::AssertionFailed("Func", __FILE__, __LINE__);

    HANDLE openedToken = nullptr;
    if (IsNtFamily() && !::OpenThreadToken(::GetCurrentThread(), kTokenAccess, TRUE, &openedToken)) {
        const DWORD code = ::GetLastError();
        openedToken = nullptr;
        if (code != ERROR_NO_TOKEN) {
            Common::AssertionFailed("!\"Cannot open thread token\"", __FILE__, __LINE__);
            Discard(record_);
            throw Common::Error(COMMON_LOCATION, 0x7).AddWindowsError(static_cast<int32_t>(code));
        }
    }
    Common::UniqueKernelHandle creatorToken(openedToken);
    if (creatorToken) {
        // The new thread works on its own copy, so the creator can take up
        // its token again whenever the new thread is done with its own.
        HANDLE threadToken = nullptr;
        if (!::DuplicateToken(creatorToken.Get(), SecurityImpersonation, &threadToken)) {
            const DWORD code = ::GetLastError();
            Discard(record_);
            throw Common::Error(COMMON_LOCATION, 0x7).AddWindowsError(static_cast<int32_t>(code));
        }
        record_->token = threadToken;
        // The thread object is made under the process's own token.
        if (!::RevertToSelf()) {
            Discard(record_);
            throw Common::Error(COMMON_LOCATION, 0x7);
        }
    }

    unsigned id = 0;
    errno = 0;
    const uintptr_t handle = ::_beginthreadex(nullptr, 0, &ThreadEntry, record_, 0, &id);
    const int runtimeError = errno;
    const DWORD windowsError = ::GetLastError();
    if (handle != 0 && handle != static_cast<uintptr_t>(-1)) {
        record_->handle.Reset(reinterpret_cast<HANDLE>(handle));
        record_->id = id;
        ImpersonateAgain(std::move(creatorToken));
        return;
    }
    ImpersonateAgain(std::move(creatorToken));
    Discard(record_);
    if (handle == 0)
        throw Common::MakeError(COMMON_LOCATION, 0x7, nullptr, kErrnoFields, static_cast<int64_t>(runtimeError));
    throw Common::Error(COMMON_LOCATION, 0x7).AddWindowsError(static_cast<int32_t>(windowsError));
}

Common::Thread::~Thread()
{
    Release(record_);
}

bool Common::Thread::Wait(uint32_t milliseconds)
{
    const DWORD result = ::WaitForSingleObject(record_->handle.Get(), milliseconds);
    if (result == WAIT_OBJECT_0)
        return true;
    // A failed wait says nothing about the thread having ended.
    if (result != WAIT_TIMEOUT)
        Common::AssertionFailed("result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT", __FILE__, __LINE__);
    return false;
}

void Common::Thread::Join()
{
    if (::WaitForSingleObject(record_->handle.Get(), INFINITE) != WAIT_OBJECT_0)
        Common::AssertionFailed("WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0", __FILE__, __LINE__);
}

void Common::Thread::Terminate()
{
    if (::TerminateThread(record_->handle.Get(), kTerminatedExitCode)) {
        // The killed thread will never drop its reference.
        ::InterlockedExchange(&record_->references, 1);
    }
}

uint32_t Common::Thread::GetId()
{
    return record_->id;
}

void Common::Thread::SetPriority(uint32_t level)
{
    int priority = THREAD_PRIORITY_NORMAL;
    switch (level) {
    case 0:
        priority = THREAD_PRIORITY_IDLE;
        break;
    case 1:
        priority = THREAD_PRIORITY_BELOW_NORMAL;
        break;
    case 3:
        priority = THREAD_PRIORITY_ABOVE_NORMAL;
        break;
    default:
        break;
    }
    const BOOL result = ::SetThreadPriority(record_->handle.Get(), priority);
    if (result == FALSE)
        Common::AssertionFailed("result != FALSE", __FILE__, __LINE__);
}

uint32_t Common::Thread::GetPriority()
{
    const int priority = ::GetThreadPriority(record_->handle.Get());
    if (priority <= THREAD_PRIORITY_IDLE)
        return 0;
    if (priority < THREAD_PRIORITY_NORMAL)
        return 1;
    if (priority == THREAD_PRIORITY_NORMAL)
        return 2;
    return 3;
}

int32_t Common::Thread::GetExitCode()
{
    return __atomic_load_n(&record_->exitCode, __ATOMIC_SEQ_CST);
}

HANDLE Common::Thread::GetHandle() const
{
    return record_->handle.Get();
}
