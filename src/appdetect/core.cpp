/*
 * Builds and joins errors held as chains of records, where each record's cause leads to the next.
 * RethrowWithError uses AppendErrorChain to put context above a caught error, and
 * FilterReturnCodeError uses HasReturnCodeInChain to decide whether an error goes back to the
 * caller or ends as a log warning.
 */
#include "appdetect/core.h"

#include <new>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logging/log.h"

namespace {

constexpr Common::FieldType kExpressionTypes[] = {Common::FieldType::Narrow};
constexpr Common::FieldSet kExpressionFields{"Expression,$module", kExpressionTypes, 1};

}  // namespace

Common::Error AppBackup::GetSharedOutOfMemoryError()
{
    Common::ErrorRecord* const record = Common::GetOutOfMemoryErrorRecord();
    // The count goes up before the record is handed over, so the returned error has a reference of
    // its own to the shared record.
    __atomic_add_fetch(&record->references, 1, __ATOMIC_SEQ_CST);
    return Common::AdoptErrorRecord(record);
}

void AppBackup::RaiseExpressionTestError(const Common::ErrorLocation& location, const char* expression)
{
    throw Common::MakeError(location, kExpressionTestFailed, Common::GetMessageText(Msg::kExpressionTestFailed),
                            kExpressionFields, expression);
}

Common::Error AppBackup::AppendErrorChain(const Common::Error& outer, const Common::Error& inner)
{
    // Each outer record is re-attached, innermost first, onto the inner
    // chain; SetCause copies a shared head, so `outer` itself keeps its chain.
    std::vector<Common::Error> records;
    for (Common::Error record = outer; !record.IsEmpty(); record = record.GetCause())
        records.push_back(record);
    Common::Error result = inner;
    // With outer A1, A2 and inner E1, E2, the first pass gives A2, E1, E2 and the second A1, A2,
    // E1, E2. An empty outer skips the loop and returns inner itself.
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        Common::Error head = *record;
        head.SetCause(result);
        result = head;
    }
    return result;
}

// Call this only while an exception is being handled: a bare throw without one ends in
// std::terminate. Types not caught below leave unchanged.
void AppBackup::RethrowWithError(const Common::Error& outer)
{
    try {
        throw;
    } catch (const Common::Error& caught) {
        throw AppendErrorChain(outer, caught);
    } catch (const std::bad_alloc&) {
        throw AppendErrorChain(outer, GetSharedOutOfMemoryError());
    }
}

bool AppBackup::HasReturnCodeInChain(const Common::Error& error)
{
    for (Common::Error record = error; record.GetCode() != 0; record = record.GetCause())
        if (record.IsReturnCode())
            return true;
    return false;
}

Common::Error AppBackup::FilterReturnCodeError(const Common::Error& error)
{
    if (!error || HasReturnCodeInChain(error))
        return error;
    Logging::log_tracer_if* const logger = log_get_error_logger();
    logger->TraceError(logger, nullptr, Logging::LOG_LEVEL_WARNING, &error);
    // To the caller, a logged error looks the same as no error at all.
    return {};
}
