// Validators (one question: does a condition hold? answered with a
// Common::Error that is no error when it does) and validations that combine
// them with AND or OR meaning. Each member of a validation has an
// error-handling strategy deciding what becomes of its failure: ignored,
// logged, thrown, or first passed through a caller's strategy (an inspector
// turns it into an inspection message that way).
//
// Validations are built once and may be validated several times; nothing is
// cached between runs. No locks: they run on the thread that asks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "appdetect/core.h"
#include "foundation/error.h"

namespace AppBackup {

class ErrorHandlingStrategy {
public:
    // Gets an error (never the no-error value) and gives an error back, or throws.
    virtual Common::Error OnError(const Common::Error& error) = 0;
    virtual ~ErrorHandlingStrategy() = default;
};

// Returns the error unchanged.
class NullErrorStrategy : public ErrorHandlingStrategy {
public:
    Common::Error OnError(const Common::Error& err) override;
};

// Throws the error.
class ThrowingErrorStrategy : public ErrorHandlingStrategy {
public:
    Common::Error OnError(const Common::Error& err) override;
};

// Logs the error on the default channel at its level (1, 2, 3 and 5 as
// given, any other as 4) and returns it.
class TracingErrorStrategy : public ErrorHandlingStrategy {
public:
    explicit TracingErrorStrategy(int32_t level) : level_(level) {}
    Common::Error OnError(const Common::Error& err) override;

private:
    int32_t level_;
};

// The first strategy, then the second on what the first gave.
class CompositeErrorStrategy : public ErrorHandlingStrategy {
public:
    CompositeErrorStrategy(ObjectHolder<ErrorHandlingStrategy> first, ObjectHolder<ErrorHandlingStrategy> second)
        : first_(std::move(first)), second_(std::move(second))
    {
    }
    Common::Error OnError(const Common::Error& err) override;

private:
    ObjectHolder<ErrorHandlingStrategy> first_;
    ObjectHolder<ErrorHandlingStrategy> second_;
};

namespace Diagnostics {

enum ErrorHandlingMode : int32_t {
    EHM_SILENT = 0,
    EHM_TRACE = 1,
    EHM_THROW = 2,
};

class Validator {
public:
    virtual ~Validator() = default;
    virtual Common::Error Validate() = 0;
};

using ValidatorPtr = std::shared_ptr<Validator>;

class Validation : public Validator {
public:
    // Every mode, EHM_SILENT included: the failure reaches `strategy` first,
    // then the mode's own strategy.
    virtual void Add(const ValidatorPtr& validator, ErrorHandlingMode mode,
                     const std::shared_ptr<ErrorHandlingStrategy>& strategy) = 0;
    // EHM_SILENT is refused (the member could never have an effect).
    virtual void Add(const ValidatorPtr& validator, ErrorHandlingMode mode) = 0;
};

// NullErrorStrategy for EHM_SILENT, TracingErrorStrategy (WARNING) for
// EHM_TRACE, ThrowingErrorStrategy for EHM_THROW; another value throws
// 0x15D0022 "Error handling mode is unknown: '{0}'.".
std::unique_ptr<ErrorHandlingStrategy> CreateStrategyByMode(ErrorHandlingMode mode);

// Runs every member in order; the first member that throws a Common::Error
// ends it with that error; otherwise no error. A member only throws when its
// strategy does (EHM_THROW, or a caller's strategy that throws).
std::unique_ptr<Validation> CreateAndValidation();
// The same, but only failures marked as return codes reach a member's
// strategy; any other failure is logged as a WARNING and counts as success.
std::unique_ptr<Validation> CreateReturnCodeAndValidation();
// Tries members in order until one succeeds (does not throw); when all fail
// it logs their errors as WARNINGs and returns a copy of `error`. Empty: no
// error.
std::unique_ptr<Validation> CreateOrValidation(const Common::Error& error);

// Forwards to the validator it holds.
class ValidatorDelegate : public Validator {
public:
    explicit ValidatorDelegate(ObjectHolder<Validator> delegatee) : delegatee_(std::move(delegatee)) {}
    Common::Error Validate() override;

protected:
    // The expression-test error "Delegatee" when nothing is held.
    Validator& GetDelegatee();

private:
    ObjectHolder<Validator> delegatee_;
};

namespace Detail {

// Replaces a failure of the delegatee by its own error, with the delegatee's
// error as cause.
class DecoratingWithErrorValidator : public ValidatorDelegate {
public:
    DecoratingWithErrorValidator(ObjectHolder<Validator> delegatee, const Common::Error& error)
        : ValidatorDelegate(std::move(delegatee)), error_(error)
    {
    }
    Common::Error Validate() override;

private:
    Common::Error error_;
};

}  // namespace Detail

}  // namespace Diagnostics

}  // namespace AppBackup
