/*
 * Runs sets of checks and combines their errors with AND or OR. A validation wraps each added
 * validator with an error strategy and a handler; on Validate the handler runs the validator and
 * gives a failure to the strategy, whose choice to return or throw decides whether the member
 * counts as failed. AndValidation stops at the first throw, while OrValidation turns throws back
 * into values and looks for a member without one. What a strategy returns to the handler is
 * dropped, so a strategy that only logs lets the validation pass.
 */
#include "appdetect/validation.h"

#include <string>
#include <utility>

#include "appdetect/data_enumerator.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"

namespace AppBackup::Diagnostics {
namespace {

void LogError(int32_t level, const Common::Error& error)
{
    Logging::log_tracer_if* const logger = log_get_error_logger();
    logger->TraceError(logger, nullptr, level, &error);
}

using MemberHandler = void (*)(Validator& validator, ErrorHandlingStrategy& strategy);

void PlainMemberHandler(Validator& validator, ErrorHandlingStrategy& strategy)
{
    const Common::Error error = validator.Validate();
    if (error)
        strategy.OnError(error);
}

// A failure that FilterReturnCodeError turns into an empty error never reaches the strategy, so it
// cannot fail the member, whatever its mode.
void ReturnCodeMemberHandler(Validator& validator, ErrorHandlingStrategy& strategy)
{
    const Common::Error error = FilterReturnCodeError(validator.Validate());
    if (error)
        strategy.OnError(error);
}

// One member of a validation: it reports failure only by throwing.
class ErrorsValidator : public Validator {
public:
    ErrorsValidator(ValidatorPtr validator, std::unique_ptr<ErrorHandlingStrategy> strategy, MemberHandler handler)
        : validator_(std::move(validator)), strategy_(std::move(strategy)), handler_(handler)
    {
    }
    Common::Error Validate() override
    {
        handler_(*validator_, *strategy_);
        // Success and a failure that the strategy let pass look the same from outside; callers
        // must watch for the throw.
        return {};
    }

private:
    ValidatorPtr validator_;
    std::unique_ptr<ErrorHandlingStrategy> strategy_;
    MemberHandler handler_;
};

using MemberPtr = std::shared_ptr<ErrorsValidator>;

class BaseValidation : public Validation {
public:
    explicit BaseValidation(MemberHandler handler) : handler_(handler) {}

    void Add(const ValidatorPtr& validator, ErrorHandlingMode mode,
             const std::shared_ptr<ErrorHandlingStrategy>& strategy) override
    {
        // The caller's strategy comes first and the one for the mode gets its result. If the
        // caller's throws, the mode's never runs.
        auto composite = std::make_unique<CompositeErrorStrategy>(ObjectHolder<ErrorHandlingStrategy>(strategy),
                                                                  ObjectHolder<ErrorHandlingStrategy>(
                                                                      CreateStrategyByMode(mode)));
        members_.push_back(std::make_shared<ErrorsValidator>(validator, std::move(composite), handler_));
    }
    void Add(const ValidatorPtr& validator, ErrorHandlingMode mode) override
    {
        // Without a caller's strategy, silent mode would drop a failure with no trace at all, so
        // it is refused before the member is stored.
        APPBACKUP_CHECK(mode != EHM_SILENT);
        members_.push_back(std::make_shared<ErrorsValidator>(validator, CreateStrategyByMode(mode), handler_));
    }

protected:
    // Kept in the order of the Add calls, which is also the order in which they run.
    std::vector<MemberPtr> members_;

private:
    MemberHandler handler_;
};

class AndValidation : public BaseValidation {
public:
    using BaseValidation::BaseValidation;
    Common::Error Validate() override
    {
        try {
            for (const MemberPtr& member : members_)
                member->Validate();
        } catch (const Common::Error& error) {
            return error;
        }
        return {};
    }
};

// Turns a member's throw into a value, so that the OR walk can go on to the next member.
Common::Error RunMember(MemberPtr member)
{
    try {
        return member->Validate();
    } catch (const Common::Error& error) {
        return error;
    }
}

bool Succeeded(const Common::Error& error)
{
    return !error;
}

class OrValidation : public BaseValidation {
public:
    OrValidation(MemberHandler handler, const Common::Error& error) : BaseValidation(handler), error_(error) {}
    Common::Error Validate() override
    {
        try {
            // The walk ends before the first member that succeeds.
            auto failures = CreateLimitedByConditionEnumerator(
                CreateTransformingEnumerator<Common::Error, MemberPtr>(CreateShallowEnumerator(members_), &RunMember),
                &Succeeded, false);
            std::vector<Common::Error> errors;
            for (; failures->IsValid(); failures->MoveNext())
                errors.push_back(failures->GetValue());
            // The list holds only the failures before the first success, so it is as long as
            // members_ only if every member failed. With three members of which the second
            // succeeds it holds one, and the result is success. Without members the list is empty,
            // which also counts as success.
            if (!errors.empty() && errors.size() >= members_.size()) {
                for (const Common::Error& error : errors)
                    if (error)
                        LogError(Logging::LOG_LEVEL_WARNING, error);
                return error_;
            }
            return {};
        } catch (const Common::Error& error) {
            return error;
        }
    }

private:
    Common::Error error_;
};

}  // namespace

std::unique_ptr<ErrorHandlingStrategy> CreateStrategyByMode(ErrorHandlingMode mode)
{
    switch (mode) {
    case EHM_SILENT: return std::make_unique<NullErrorStrategy>();
    case EHM_TRACE: return std::make_unique<TracingErrorStrategy>(Logging::LOG_LEVEL_WARNING);
    case EHM_THROW: return std::make_unique<ThrowingErrorStrategy>();
    }
    // A number cast to the enumeration can match no case; it ends here instead of yielding a null
    // strategy.
    throw Common::Error(COMMON_LOCATION, kUnknownEnumerationValue,
                        Common::Format(Common::GetMessageText(Msg::kErrorHandlingModeUnknown),
                                       {std::to_wstring(static_cast<int32_t>(mode))}));
}

std::unique_ptr<Validation> CreateAndValidation()
{
    return std::make_unique<AndValidation>(&PlainMemberHandler);
}

std::unique_ptr<Validation> CreateReturnCodeAndValidation()
{
    return std::make_unique<AndValidation>(&ReturnCodeMemberHandler);
}

std::unique_ptr<Validation> CreateOrValidation(const Common::Error& error)
{
    return std::make_unique<OrValidation>(&PlainMemberHandler, error);
}

Common::Error ValidatorDelegate::Validate()
{
    return GetDelegatee().Validate();
}

Validator& ValidatorDelegate::GetDelegatee()
{
    if (!delegatee_)
        RaiseExpressionTestError(COMMON_LOCATION, "Delegatee");
    return *delegatee_;
}

Common::Error Detail::DecoratingWithErrorValidator::Validate()
{
    const Common::Error failure = GetDelegatee().Validate();
    if (!failure)
        return {};
    // The cause goes onto a copy, so error_ stays as it was given and can serve the next run.
    Common::Error own = error_;
    own.SetCause(failure);
    return own;
}

}  // namespace AppBackup::Diagnostics

Common::Error AppBackup::NullErrorStrategy::OnError(const Common::Error& err)
{
    APPBACKUP_CHECK(err);
    return err;
}

Common::Error AppBackup::ThrowingErrorStrategy::OnError(const Common::Error& err)
{
    APPBACKUP_CHECK(err);
    throw err;
}

Common::Error AppBackup::TracingErrorStrategy::OnError(const Common::Error& err)
{
    APPBACKUP_CHECK(err);
    // Levels 1, 2, 3 and 5 are kept; everything else, such as 0 or 6, is logged as 4.
    const int32_t level = level_ == 1 || level_ == 2 || level_ == 3 || level_ == 5 ? level_ : 4;
    Logging::log_tracer_if* const logger = log_get_error_logger();
    logger->TraceError(logger, nullptr, level, &err);
    return err;
}

Common::Error AppBackup::CompositeErrorStrategy::OnError(const Common::Error& err)
{
    const Common::Error error = first_->OnError(err);
    APPBACKUP_CHECK(error);
    const Common::Error second = second_->OnError(error);
    {
        // The inner name makes the second check report the same expression text, error, as the
        // first.
        const Common::Error& error = second;
        APPBACKUP_CHECK(error);
    }
    return second;
}
