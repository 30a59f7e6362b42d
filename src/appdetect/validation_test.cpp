/*
 * Exercises the AND, OR and return-code validations, the error strategies and the decorating
 * validator. FixedValidator supplies a known result and counts its runs, which shows whether a
 * member was reached; RecordingStrategy shows which errors reached a caller's strategy. Where
 * logging matters, a capture set up before the run shows what was traced. The failures within a
 * test carry different codes, so a code tells which member produced the result.
 */
#include "appdetect/validation.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "appdetect_test_util.h"
#include "testsupport/log_capture.h"

namespace {

using AppBackup::Diagnostics::EHM_SILENT;
using AppBackup::Diagnostics::EHM_THROW;
using AppBackup::Diagnostics::EHM_TRACE;
using appdetect_test::Caught;
using appdetect_test::ChainCodes;

// Answers a fixed error and counts its runs.
class FixedValidator : public AppBackup::Diagnostics::Validator {
public:
    explicit FixedValidator(Common::Error error) : error_(std::move(error)) {}
    Common::Error Validate() override
    {
        ++runs;
        return error_;
    }
    // Public so that tests can read it: 0 means that the validation never got to this member.
    int runs = 0;

private:
    Common::Error error_;
};

std::shared_ptr<FixedValidator> Failing(uint32_t code, const wchar_t* text)
{
    return std::make_shared<FixedValidator>(Common::Error(COMMON_LOCATION, code, text));
}

std::shared_ptr<FixedValidator> Passing()
{
    return std::make_shared<FixedValidator>(Common::Error());
}

// Records what reaches it; rethrows when asked to.
class RecordingStrategy : public AppBackup::ErrorHandlingStrategy {
public:
    explicit RecordingStrategy(bool rethrow = false) : rethrow_(rethrow) {}
    Common::Error OnError(const Common::Error& error) override
    {
        // The code is stored before the throw, so a rethrowing strategy leaves a record too.
        codes.push_back(error.GetCode());
        if (rethrow_)
            throw error;
        return error;
    }
    std::vector<uint32_t> codes;

private:
    bool rethrow_;
};

class Validations : public testsupport::MachineTest {};

TEST_F(Validations, AndStopsAtTheFirstThrowingMember)
{
    testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
    auto first = Failing(0xA1, L"first failure");
    auto second = Failing(0xA2, L"second failure");
    auto third = Failing(0xA3, L"third failure");
    auto validation = AppBackup::Diagnostics::CreateAndValidation();
    // The first member only logs its failure and lets the walk go on, the second throws and ends
    // it, so the third is never asked.
    validation->Add(first, EHM_TRACE);
    validation->Add(second, EHM_THROW);
    validation->Add(third, EHM_TRACE);
    EXPECT_EQ(validation->Validate().GetCode(), 0xA2u);
    EXPECT_EQ(third->runs, 0);
    const auto records = log.Records();
    // The one record comes from the traced member; the thrown error is returned to the caller, not
    // logged.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 'W');
    EXPECT_NE(records[0].text.find("first failure"), std::string::npos);

    // Validated again: the members run again.
    EXPECT_EQ(validation->Validate().GetCode(), 0xA2u);
    EXPECT_EQ(first->runs, 2);
}

TEST_F(Validations, AndOfTracedMembersPassesAfterLoggingEach)
{
    testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
    auto validation = AppBackup::Diagnostics::CreateAndValidation();
    validation->Add(Failing(0xB1, L"one"), EHM_TRACE);
    validation->Add(Failing(0xB2, L"two"), EHM_TRACE);
    validation->Add(Passing(), EHM_THROW);
    EXPECT_FALSE(validation->Validate());
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, 'W');
    EXPECT_EQ(records[1].level, 'W');
    EXPECT_TRUE(AppBackup::Diagnostics::CreateAndValidation()->Validate().IsEmpty());
}

TEST_F(Validations, OrTriesAlternativesOnlyAfterThrowingMembers)
{
    testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
    const Common::Error own(COMMON_LOCATION, 0xC0, L"no alternative holds");
    {
        auto validation = AppBackup::Diagnostics::CreateOrValidation(own);
        validation->Add(Failing(0xC1, L"alternative one"), EHM_THROW);
        validation->Add(Failing(0xC2, L"alternative two"), EHM_THROW);
        const Common::Error result = validation->Validate();
        // The chain has only the validation's own error: the alternatives' errors are not attached
        // as causes and can be found only in the log.
        EXPECT_EQ(ChainCodes(result), (std::vector<uint32_t>{0xC0}));
        const auto records = log.Records();
        // These warnings come from the validation itself, as throwing members log nothing, and
        // follow the order of the Add calls.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_NE(records[0].text.find("alternative one"), std::string::npos);
        EXPECT_NE(records[1].text.find("alternative two"), std::string::npos);
        EXPECT_EQ(records[1].level, 'W');
    }
    {
        auto passing = Passing();
        auto later = Failing(0xC3, L"later");
        auto validation = AppBackup::Diagnostics::CreateOrValidation(own);
        validation->Add(passing, EHM_THROW);
        validation->Add(later, EHM_THROW);
        EXPECT_FALSE(validation->Validate());
        EXPECT_EQ(later->runs, 0);
    }
    {
        // A traced member never throws, so it counts as success.
        auto later = Failing(0xC4, L"later");
        auto validation = AppBackup::Diagnostics::CreateOrValidation(own);
        validation->Add(Failing(0xC5, L"traced"), EHM_TRACE);
        validation->Add(later, EHM_THROW);
        EXPECT_FALSE(validation->Validate());
        EXPECT_EQ(later->runs, 0);
    }
    // An OR without alternatives passes and does not return own: it needs at least one collected
    // failure to do so.
    EXPECT_FALSE(AppBackup::Diagnostics::CreateOrValidation(own)->Validate());
}

TEST_F(Validations, SilentModeNeedsACallersStrategy)
{
    testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
    auto validation = AppBackup::Diagnostics::CreateAndValidation();
    // The check fires inside Add, before the member is stored, so the validation stays empty and
    // can be used further below.
    const Common::Error refused = Caught([&] { validation->Add(Failing(0xD1, L"x"), EHM_SILENT); });
    EXPECT_EQ(refused.GetCode(), 0x15D001Fu);
    EXPECT_STREQ(refused.GetNarrowField("Expression"), "mode != EHM_SILENT");

    auto strategy = std::make_shared<RecordingStrategy>();
    validation->Add(Failing(0xD2, L"silent"), EHM_SILENT, strategy);
    // RecordingStrategy returns the error and silent mode adds neither a throw nor a log record,
    // so the failure is seen only by the recorder.
    EXPECT_FALSE(validation->Validate());
    EXPECT_EQ(strategy->codes, (std::vector<uint32_t>{0xD2}));
    EXPECT_TRUE(log.Records().empty());

    // A caller's strategy that throws fails the AND validation even in silent mode.
    auto throwing = std::make_shared<RecordingStrategy>(true);
    // The member with 0xD2 is still there and runs first; it does not throw, so 0xD3 is what comes
    // back.
    validation->Add(Failing(0xD3, L"thrown by the caller"), EHM_SILENT, throwing);
    EXPECT_EQ(validation->Validate().GetCode(), 0xD3u);
}

TEST_F(Validations, UnknownModeAndStrategiesGivenNoError)
{
    // 3 is none of the known modes, so no case of the switch takes it and the number shows up in
    // the description.
    const Common::Error unknown = Caught(
        [] { AppBackup::Diagnostics::CreateStrategyByMode(static_cast<AppBackup::Diagnostics::ErrorHandlingMode>(3)); });
    EXPECT_EQ(unknown.GetCode(), 0x15D0022u);
    EXPECT_EQ(unknown.GetDescription(), L"Error handling mode is unknown: '3'.");

    struct Case {
        const char* name;
        std::unique_ptr<AppBackup::ErrorHandlingStrategy> strategy;
        const char* expression;
    };
    // The expression is the text of the checked condition, so err is the parameter name inside
    // OnError; renaming it there breaks these rows.
    Case cases[] = {
        {"Null", std::make_unique<AppBackup::NullErrorStrategy>(), "err"},
        {"Throwing", std::make_unique<AppBackup::ThrowingErrorStrategy>(), "err"},
        {"Tracing", std::make_unique<AppBackup::TracingErrorStrategy>(3), "err"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::Error error = Caught([&] { c.strategy->OnError(Common::Error()); });
        EXPECT_EQ(error.GetCode(), 0x15D001Fu);
        EXPECT_STREQ(error.GetNarrowField("Expression"), c.expression);
    }
    // A composite whose first strategy turns the error into none.
    class Swallowing : public AppBackup::ErrorHandlingStrategy {
    public:
        Common::Error OnError(const Common::Error&) override { return {}; }
    };
    AppBackup::CompositeErrorStrategy composite(
        AppBackup::ObjectHolder<AppBackup::ErrorHandlingStrategy>(std::make_unique<Swallowing>()),
        AppBackup::ObjectHolder<AppBackup::ErrorHandlingStrategy>(std::make_unique<AppBackup::NullErrorStrategy>()));
    const Common::Error error = Caught([&] { composite.OnError(Common::Error(COMMON_LOCATION, 1, L"e")); });
    // The swallowed error is caught between the two strategies. Had the empty error reached the
    // second one, its own check would have reported err, not error.
    EXPECT_STREQ(error.GetNarrowField("Expression"), "error");
}

TEST_F(Validations, TracingLevelsOutsideTheKnownOnesBecomeErrorTrace)
{
    testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
    const Common::Error error(COMMON_LOCATION, 0xE0, L"traced");
    // Levels 1 to 5 appear as D, I, W, E and C; 6 and 0 are both turned into 4, which adds the two
    // final E's.
    for (int32_t level : {1, 2, 3, 4, 5, 6, 0})
        AppBackup::TracingErrorStrategy(level).OnError(error);
    std::string levels;
    for (const auto& record : log.Records())
        levels += record.level;
    EXPECT_EQ(levels, "DIWECEE");
}

TEST_F(Validations, ReturnCodeAndValidationPassesOnlyMarkedFailures)
{
    testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
    auto strategy = std::make_shared<RecordingStrategy>();
    auto validation = AppBackup::Diagnostics::CreateReturnCodeAndValidation();
    // This member would throw in its mode, but the filter empties an unmarked error before any
    // strategy sees it, so the validation still passes.
    validation->Add(Failing(0xF1, L"not marked"), EHM_THROW, strategy);
    validation->Add(std::make_shared<FixedValidator>(
                        Common::MakeReturnCodeError(COMMON_LOCATION, 0x15D0777, L"marked")),
                    EHM_TRACE, strategy);
    EXPECT_FALSE(validation->Validate());
    EXPECT_EQ(strategy->codes, (std::vector<uint32_t>{0x15D0777}));
    const auto records = log.Records();
    // The first record is for the unmarked error, which no strategy received; the second comes
    // from the trace mode of the marked one.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].text.find("not marked"), std::string::npos);
    EXPECT_NE(records[1].text.find("marked"), std::string::npos);
}

TEST(Decorators, OwnErrorOnFailureWithTheDelegateesAsCause)
{
    const Common::Error own(COMMON_LOCATION, 0x5B0001, L"Exchange is too old");
    AppBackup::Diagnostics::Detail::DecoratingWithErrorValidator failing(
        AppBackup::ObjectHolder<AppBackup::Diagnostics::Validator>(
            std::shared_ptr<AppBackup::Diagnostics::Validator>(Failing(0x77, L"inner"))),
        own);
    EXPECT_EQ(ChainCodes(failing.Validate()), (std::vector<uint32_t>{0x5B0001, 0x77}));
    // own has no cause after the run: the decorator attached it to its own copy.
    EXPECT_EQ(ChainCodes(own), (std::vector<uint32_t>{0x5B0001}));

    AppBackup::Diagnostics::Detail::DecoratingWithErrorValidator passing(
        AppBackup::ObjectHolder<AppBackup::Diagnostics::Validator>(
            std::shared_ptr<AppBackup::Diagnostics::Validator>(Passing())),
        own);
    EXPECT_TRUE(passing.Validate().IsEmpty());

    // An empty holder is accepted on construction; the failure comes with the first call that
    // needs the delegatee.
    AppBackup::Diagnostics::ValidatorDelegate empty{AppBackup::ObjectHolder<AppBackup::Diagnostics::Validator>()};
    const Common::Error error = Caught([&] { empty.Validate(); });
    EXPECT_STREQ(error.GetNarrowField("Expression"), "Delegatee");
    // The location is taken in GetDelegatee, where the check sits, although the test called
    // Validate.
    EXPECT_STREQ(error.GetRecord()->function, "AppBackup::Diagnostics::ValidatorDelegate::GetDelegatee");
}

}  // namespace
