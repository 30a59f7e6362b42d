// Owner-thread checks for objects that belong to one thread (widgets, the
// windows behind them, pages): a call from any other thread is reported at
// once, naming the object, the call and both threads, instead of racing
// with the owner.
//
// The checks exist only in builds configured with VEXA_THREAD_CHECKS (on by
// default in Debug builds and in the Linux trees, where every program is a
// test vehicle; off in the Windows trees, whose program ships). Without it
// the macros below compile to nothing and evaluate no argument, and a
// ThreadChecker holds nothing.
//
// A failed check goes to the failure handler; the default one writes the
// report to stderr and aborts the process. Reports may come from any thread.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/thread_checks_config.h"

namespace Common {

// True in builds whose owner-thread checks are on.
inline constexpr bool kThreadChecks = VEXA_THREAD_CHECKS != 0;

// What a failed check reports.
struct ThreadCheckFailure {
    // The object ("::Object::ObjectButton", "WizardPage") and the call.
    std::string object;
    const char* operation = "";
    const char* file = "";
    int line = 0;
    DWORD ownerThread = 0;
    DWORD callingThread = 0;
};

using ThreadCheckHandler = void (*)(const ThreadCheckFailure& failure);

// "<file>:<line>: <object>: <operation> called on thread <calling>; the
// object belongs to thread <owner>".
std::string DescribeThreadCheckFailure(const ThreadCheckFailure& failure);

// Hands the failure to the handler; with the default handler it does not
// return.
void ThreadCheckFailed(const ThreadCheckFailure& failure);

// Installs the failure handler (null: the default one) and returns the one
// it replaces. For tests that look at a failure without dying of it.
ThreadCheckHandler SetThreadCheckHandler(ThreadCheckHandler handler);

// Records the thread that made it (or that Bind names) as its owner. With
// checks off it holds nothing and every thread is its owner.
class ThreadChecker {
public:
    ThreadChecker() { Bind(); }

    // The calling thread becomes the owner.
    void Bind()
    {
#if VEXA_THREAD_CHECKS
        owner_ = ::GetCurrentThreadId();
#endif
    }
    bool OnOwnerThread() const
    {
#if VEXA_THREAD_CHECKS
        return owner_ == ::GetCurrentThreadId();
#else
        return true;
#endif
    }
    DWORD Owner() const
    {
#if VEXA_THREAD_CHECKS
        return owner_;
#else
        return 0;
#endif
    }

private:
#if VEXA_THREAD_CHECKS
    DWORD owner_ = 0;
#endif
};

}  // namespace Common

// Reports a call of `operation` on `object` (a std::string expression,
// evaluated only on failure) unless `onOwner` holds; `owner` is the owner
// thread's id.
#if VEXA_THREAD_CHECKS
#define VEXA_CHECK_THREAD(onOwner, owner, object, operation)                                                     \
    do {                                                                                                         \
        if (!(onOwner))                                                                                          \
            ::Common::ThreadCheckFailed(                                                                         \
                ::Common::ThreadCheckFailure{(object), (operation), __FILE__, __LINE__, (owner),                 \
                                             ::GetCurrentThreadId()});                                           \
    } while (false)
#else
#define VEXA_CHECK_THREAD(onOwner, owner, object, operation) \
    do {                                                     \
    } while (false)
#endif
