/*
 * Describes calls made on the wrong thread and passes them to one process-wide handler, which by
 * default prints the report to stderr and aborts. The handler is atomic, so it can be replaced
 * while other threads report.
 */
#include "foundation/thread_check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

void AbortOnThreadCheckFailure(const Common::ThreadCheckFailure& failure)
{
    const std::string report = Common::DescribeThreadCheckFailure(failure);
    std::fprintf(stderr, "Thread check failed: %s\n", report.c_str());
    std::fflush(stderr);
    std::abort();
}

std::atomic<Common::ThreadCheckHandler> g_handler{&AbortOnThreadCheckFailure};

}  // namespace

std::string Common::DescribeThreadCheckFailure(const ThreadCheckFailure& failure)
{
    return std::string(failure.file) + ":" + std::to_string(failure.line) + ": " + failure.object + ": " +
           failure.operation + " called on thread " + std::to_string(failure.callingThread) +
           "; the object belongs to thread " + std::to_string(failure.ownerThread);
}

void Common::ThreadCheckFailed(const ThreadCheckFailure& failure)
{
    g_handler.load()(failure);
}

Common::ThreadCheckHandler Common::SetThreadCheckHandler(ThreadCheckHandler handler)
{
    // Null puts the default handler back; the previous handler is returned so the caller can
    // restore it.
    return g_handler.exchange(handler != nullptr ? handler : &AbortOnThreadCheckFailure);
}
