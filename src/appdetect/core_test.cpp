/*
 * Tests the ownership rules of ObjectHolder, the expression check macro, and the joining,
 * rethrowing and filtering of error chains. Chain builds two-record errors and ChainCodes flattens
 * a chain into its codes, so order can be compared as a plain list. Counted shows when a held
 * object dies, and the last test captures the log to see what the filter wrote there.
 */
#include "appdetect/core.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "appdetect_test_util.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "testsupport/log_capture.h"

namespace {

using appdetect_test::Caught;
using appdetect_test::ChainCodes;

// Counts destructor runs in an int owned by the test, so the number can still be read once the
// object is gone. That int must outlive the object.
struct Counted {
    explicit Counted(int& deletions) : deletions_(deletions) {}
    virtual ~Counted() { ++deletions_; }
    int& deletions_;
};

// One object passes through three holders. Kind 1 marks an owned object, and a moved-from holder
// falls back to a null pointer and kind 0.
TEST(ObjectHolder, OwnedObjectIsDeletedOnceAfterMoves)
{
    int deletions = 0;
    AppBackup::ObjectHolder<Counted> first(std::make_unique<Counted>(deletions));
    Counted* const object = first.Get();
    EXPECT_EQ(first.GetKind(), 1);
    AppBackup::ObjectHolder<Counted> second(std::move(first));
    EXPECT_EQ(first.Get(), nullptr);
    EXPECT_EQ(first.GetKind(), 0);
    EXPECT_EQ(second.Get(), object);
    AppBackup::ObjectHolder<Counted> third;
    third = std::move(second);
    EXPECT_EQ(deletions, 0);
    // The second holder gave its object away, so releasing it must delete nothing; only the third
    // holder's release raises the count to 1.
    second.Release();
    EXPECT_EQ(deletions, 0);
    third.Release();
    EXPECT_EQ(deletions, 1);
    EXPECT_FALSE(third);
}

TEST(ObjectHolder, NotOwnedNeverDeletesAndSharedDropsItsReference)
{
    int deletions = 0;
    {
        Counted local(deletions);
        {
            // A holder made from a raw pointer reports kind 0 and leaves the object alone. The
            // single deletion seen later comes from local going out of scope.
            AppBackup::ObjectHolder<Counted> holder(&local);
            EXPECT_EQ(holder.GetKind(), 0);
            EXPECT_EQ(holder.Get(), &local);
        }
        EXPECT_EQ(deletions, 0);
    }
    EXPECT_EQ(deletions, 1);

    deletions = 0;
    auto shared = std::make_shared<Counted>(deletions);
    {
        AppBackup::ObjectHolder<Counted> holder(shared);
        EXPECT_EQ(holder.GetKind(), 2);
        // One reference belongs to the test and one to the holder. When the holder goes, the count
        // falls back to 1 and the object lives on.
        EXPECT_EQ(shared.use_count(), 2);
    }
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_EQ(deletions, 0);
}

// The macro must carry the source text of the condition into the error, so the Expression field
// reads exactly as written in the check.
TEST(ExpressionTest, FailedCheckThrowsTheExpressionText)
{
    const int mode = 0;
    const Common::Error error = Caught([&] { APPBACKUP_CHECK(mode != 0); });
    EXPECT_EQ(error.GetCode(), 0x15D001Fu);
    EXPECT_STREQ(error.GetNarrowField("Expression"), "mode != 0");
    EXPECT_STREQ(error.GetFieldNames(), "Expression,$module");
    EXPECT_EQ(error.GetDescription(), L"Internal error: An expression test has failed.");
    // The check sits in a lambda inside TestBody, so the recorded function is searched for that
    // name instead of being compared whole.
    EXPECT_NE(std::string(error.GetRecord()->function).find("TestBody"), std::string::npos);
    // A true expression throws nothing.
    EXPECT_TRUE(Caught([&] { APPBACKUP_CHECK(mode == 0); }).IsEmpty());
}

// Builds a two-record error, head first: Chain(0xA1, 0xA2) flattens to A1, A2.
Common::Error Chain(uint32_t head, uint32_t cause)
{
    Common::Error error(COMMON_LOCATION, head, L"head");
    error.SetCause(Common::Error(COMMON_LOCATION, cause, L"cause"));
    return error;
}

// Joining must not change its inputs, so both arguments are flattened again afterwards and must
// still hold two codes each.
TEST(ErrorChains, AppendKeepsOrderAndLeavesArgumentsAlone)
{
    const Common::Error outer = Chain(0xA1, 0xA2);
    const Common::Error inner = Chain(0xE1, 0xE2);
    const Common::Error joined = AppBackup::AppendErrorChain(outer, inner);
    EXPECT_EQ(ChainCodes(joined), (std::vector<uint32_t>{0xA1, 0xA2, 0xE1, 0xE2}));
    EXPECT_EQ(ChainCodes(outer), (std::vector<uint32_t>{0xA1, 0xA2}));
    EXPECT_EQ(ChainCodes(inner), (std::vector<uint32_t>{0xE1, 0xE2}));
    EXPECT_EQ(joined.GetDescription(), L"head");

    const Common::Error none;
    // Comparing records rather than codes proves that an empty outer error yields the very same
    // inner record, not a rebuilt copy.
    EXPECT_EQ(AppBackup::AppendErrorChain(none, inner).GetRecord(), inner.GetRecord());
    EXPECT_EQ(ChainCodes(AppBackup::AppendErrorChain(outer, none)), (std::vector<uint32_t>{0xA1, 0xA2}));
}

// Each inner throw gives RethrowWithError the active exception it needs. The outer code must come
// first, followed by the whole caught chain.
TEST(ErrorChains, RethrowWithErrorWrapsTheErrorInHand)
{
    const Common::Error outer(COMMON_LOCATION, 0x15D0028, L"outer");
    const Common::Error thrown = Caught([&] {
        try {
            throw Chain(0xE1, 0xE2);
        } catch (...) {
            AppBackup::RethrowWithError(outer);
        }
    });
    EXPECT_EQ(ChainCodes(thrown), (std::vector<uint32_t>{0x15D0028, 0xE1, 0xE2}));

    const Common::Error memory = Caught([&] {
        try {
            throw std::bad_alloc();
        } catch (...) {
            AppBackup::RethrowWithError(outer);
        }
    });
    // std::bad_alloc is no Common::Error, so the shared out-of-memory error, code 0xFFF2, takes
    // its place below the outer one.
    EXPECT_EQ(ChainCodes(memory), (std::vector<uint32_t>{0x15D0028, 0xFFF2}));

    // Other exceptions pass unchanged.
    EXPECT_THROW(
        {
            try {
                throw std::runtime_error("other");
            } catch (...) {
                AppBackup::RethrowWithError(outer);
            }
        },
        std::runtime_error);
}

class FilterReturnCode : public testsupport::MachineTest {};

TEST_F(FilterReturnCode, KeepsReturnCodesAndLogsTheRest)
{
    testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
    // Marked in the cause, not the head: kept.
    Common::Error marked(COMMON_LOCATION, 0x15D0100, L"outer");
    marked.SetCause(Common::MakeReturnCodeError(COMMON_LOCATION, 0x15D0777, L"return code"));
    EXPECT_TRUE(AppBackup::HasReturnCodeInChain(marked));
    // An error with a return code in its chain comes back as the same record. Neither it nor the
    // empty error may write to the log, which is checked before the plain failure is filtered.
    EXPECT_EQ(AppBackup::FilterReturnCodeError(marked).GetRecord(), marked.GetRecord());
    EXPECT_TRUE(AppBackup::FilterReturnCodeError(Common::Error()).IsEmpty());
    EXPECT_TRUE(log.Records().empty());

    const Common::Error plain(COMMON_LOCATION, 0x15D0101, L"plain failure");
    EXPECT_FALSE(AppBackup::HasReturnCodeInChain(plain));
    // Without a return code the error is swallowed: the caller gets an empty one, and a single
    // warning with the description is left in the log.
    EXPECT_TRUE(AppBackup::FilterReturnCodeError(plain).IsEmpty());
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 'W');
    EXPECT_NE(records[0].text.find("plain failure"), std::string::npos) << records[0].text;
}

}  // namespace
