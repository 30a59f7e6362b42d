/*
 * Tests the enumerators and the lazy and optional value types that go with them. Enumerators are
 * stacked: a shallow one or a CountingSource supplies elements, and a limiting, filtering or
 * transforming layer is built on top and takes over its source. Drain walks a layer to its end,
 * while the read counter shows how often a layer goes back to its source. Misuse is checked
 * through the error codes that Caught returns.
 */
#include "appdetect/data_enumerator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "appdetect_test_util.h"

namespace {

using appdetect_test::Caught;
using appdetect_test::ChainCodes;

// Checks IsValid before every read, so an empty enumerator gives an empty vector. The enumerator
// is left at its end, which later checks rely on.
template <class T>
std::vector<T> Drain(AppBackup::DataEnumerator<T>& enumerator)
{
    std::vector<T> items;
    for (; enumerator.IsValid(); enumerator.MoveNext())
        items.push_back(enumerator.GetValue());
    return items;
}

// Counts how often the layer above reads it.
class CountingSource : public AppBackup::DataEnumerator<std::wstring> {
public:
    // The counter is held by reference and belongs to the test, so it stays readable after the
    // source has been moved into a layer.
    CountingSource(std::vector<std::wstring> items, int& reads) : items_(std::move(items)), reads_(reads) {}
    bool IsValid() override { return index_ < items_.size(); }
    std::wstring GetValue() override
    {
        ++reads_;
        // Reading past the end throws std::out_of_range, so a layer that skips its IsValid check
        // fails visibly.
        return items_.at(index_);
    }
    void MoveNext() override { ++index_; }

private:
    std::vector<std::wstring> items_;
    size_t index_ = 0;
    int& reads_;
};

// Two kinds of emptiness are told apart. EmptyDataEnumerator has separate codes for reading and
// moving, 0x15D000C and 0x15D000D, while a shallow enumerator without elements answers both with
// 0x15D000A.
TEST(DataEnumerators, EmptyAndInvalidEnumeratorsRefuseUse)
{
    AppBackup::Detail::EmptyDataEnumerator<std::wstring> empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(Caught([&] { empty.GetValue(); }).GetCode(), 0x15D000Cu);
    EXPECT_EQ(Caught([&] { empty.MoveNext(); }).GetCode(), 0x15D000Du);
    EXPECT_EQ(Caught([&] { empty.GetValue(); }).GetDescription(), L"An empty enumerator does not contain any value.");
    EXPECT_EQ(Caught([&] { empty.MoveNext(); }).GetDescription(), L"Empty enumerators cannot be moved.");

    const std::vector<int> none;
    auto shallow = AppBackup::CreateShallowEnumerator(none);
    EXPECT_FALSE(shallow->IsValid());
    const Common::Error error = Caught([&] { shallow->GetValue(); });
    EXPECT_EQ(error.GetCode(), 0x15D000Au);
    EXPECT_EQ(error.GetDescription(), L"An attempt to use an invalid enumerator.");
    EXPECT_EQ(Caught([&] { shallow->MoveNext(); }).GetCode(), 0x15D000Au);

    const std::vector<int> three{1, 2, 3};
    auto all = AppBackup::CreateShallowEnumerator(three);
    EXPECT_EQ(Drain(*all), three);
}

// Serves as the stop condition below: it is true for an empty error, whose code is 0.
bool IsNoError(const Common::Error& error)
{
    return !error;
}

// The sequence is E1, no error, E2. Exclusive mode stops before the match and yields E1; inclusive
// mode yields the match too, giving E1 and 0. E2 is reached in neither.
TEST(DataEnumerators, LimitedByConditionStopsBeforeOrAtTheMatch)
{
    const std::vector<Common::Error> errors{Common::Error(COMMON_LOCATION, 0xE1, L"e1"), Common::Error(),
                                            Common::Error(COMMON_LOCATION, 0xE2, L"e2")};
    struct Case {
        const char* name;
        bool inclusive;
        std::vector<uint32_t> codes;
    } cases[] = {{"Exclusive", false, {0xE1}}, {"Inclusive", true, {0xE1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto limited = AppBackup::CreateLimitedByConditionEnumerator(AppBackup::CreateShallowEnumerator(errors),
                                                                     &IsNoError, c.inclusive);
        std::vector<uint32_t> codes;
        for (const Common::Error& error : Drain(*limited))
            codes.push_back(error.GetCode());
        EXPECT_EQ(codes, c.codes);
        // Drain has already used up the enumerator, so one more move must be refused.
        EXPECT_EQ(Caught([&] { limited->MoveNext(); }).GetCode(), 0x15D000Au);
    }
    // The first element already meets the condition: nothing in exclusive mode.
    const std::vector<Common::Error> firstOk{Common::Error(), Common::Error(COMMON_LOCATION, 0xE3, L"e3")};
    auto none = AppBackup::CreateLimitedByConditionEnumerator(AppBackup::CreateShallowEnumerator(firstOk),
                                                              &IsNoError, false);
    EXPECT_FALSE(none->IsValid());
}

bool StartsWithV(const std::wstring& text)
{
    return !text.empty() && text[0] == L'v';
}

// The source holds v2.0, x and v4, and only the first and last pass the predicate. Asking twice
// for v2.0 must not read the source again, so the total is three reads, one of them for the
// rejected x.
TEST(DataEnumerators, FilteringYieldsMatchesAndReadsEachElementOnce)
{
    int reads = 0;
    auto filtered = AppBackup::CreateFilteringEnumerator<std::wstring>(
        std::make_unique<CountingSource>(std::vector<std::wstring>{L"v2.0", L"x", L"v4"}, reads), &StartsWithV);
    ASSERT_TRUE(filtered->IsValid());
    EXPECT_EQ(filtered->GetValue(), L"v2.0");
    EXPECT_EQ(filtered->GetValue(), L"v2.0");
    filtered->MoveNext();
    EXPECT_EQ(filtered->GetValue(), L"v4");
    filtered->MoveNext();
    EXPECT_FALSE(filtered->IsValid());
    EXPECT_EQ(Caught([&] { filtered->MoveNext(); }).GetCode(), 0x15D000Au);
    // One read per position, however often the consumer asks.
    EXPECT_EQ(reads, 3);

    // A function-object predicate, and a null source.
    std::function<bool(const std::wstring&)> longer = [](const std::wstring& s) { return s.size() > 1; };
    auto byObject = AppBackup::CreateFilteringEnumerator<std::wstring>(
        std::make_unique<CountingSource>(std::vector<std::wstring>{L"a", L"bb", L"c", L"dd"}, reads), longer);
    EXPECT_EQ(Drain(*byObject), (std::vector<std::wstring>{L"bb", L"dd"}));
    // A null source is accepted and behaves like an empty one.
    auto fromNull = AppBackup::CreateFilteringEnumerator<std::wstring>(nullptr, &StartsWithV);
    EXPECT_FALSE(fromNull->IsValid());

    std::function<bool(const std::wstring&)> empty;
    // The exception must come from the factory call itself, before anything is read or moved. The
    // source has one element, so there is something to apply the empty predicate to.
    EXPECT_THROW(AppBackup::CreateFilteringEnumerator<std::wstring>(
                     std::make_unique<CountingSource>(std::vector<std::wstring>{L"a"}, reads), empty),
                 std::bad_function_call);
}

int Length(std::wstring text)
{
    return static_cast<int>(text.size());
}

// Unlike the filter, the transforming layer keeps no value: two GetValue calls at the same
// position cost two reads of the source and two runs of Length.
TEST(DataEnumerators, TransformRunsOnEveryRead)
{
    int reads = 0;
    auto lengths = AppBackup::CreateTransformingEnumerator<int, std::wstring>(
        std::make_unique<CountingSource>(std::vector<std::wstring>{L"ab", L"cde"}, reads), &Length);
    EXPECT_EQ(lengths->GetValue(), 2);
    EXPECT_EQ(lengths->GetValue(), 2);
    EXPECT_EQ(reads, 2);
    lengths->MoveNext();
    EXPECT_EQ(lengths->GetValue(), 3);
    lengths->MoveNext();
    EXPECT_FALSE(lengths->IsValid());
}

// The generator runs its function once and keeps the outcome, whatever it was. A null optional
// counts as a finished result, and a thrown error is kept and raised again on the next call, so
// the counter stays at 1 in both cases.
TEST(LazyValueGenerator, CachesValueAndFailure)
{
    int calls = 0;
    AppBackup::LazyValueGenerator<Core::Optional<int>> nullResult([&] {
        ++calls;
        return Core::Optional<int>();
    });
    EXPECT_TRUE(nullResult.GetValue().IsNull());
    EXPECT_TRUE(nullResult.GetValue().IsNull());
    EXPECT_EQ(calls, 1);

    calls = 0;
    AppBackup::LazyValueGenerator<int> failing([&]() -> int {
        ++calls;
        throw Common::Error(COMMON_LOCATION, 0xE5, L"search failed");
    });
    EXPECT_EQ(Caught([&] { failing.GetValue(); }).GetCode(), 0xE5u);
    EXPECT_EQ(Caught([&] { failing.GetValue(); }).GetCode(), 0xE5u);
    EXPECT_EQ(calls, 1);

    // The braces matter: with parentheses this line would declare a function. An empty function is
    // accepted here and fails only when the value is asked for.
    AppBackup::LazyValueGenerator<int> empty{std::function<int()>()};
    EXPECT_THROW(empty.GetValue(), std::bad_function_call);
}

// Reading a null optional raises an error instead of returning a default. Once Set has stored 7,
// the same object can be read normally.
TEST(CoreOptional, NullReadIsTheSystemError)
{
    Core::Optional<int> value;
    const Common::Error error = Caught([&] { value.Get(COMMON_LOCATION); });
    EXPECT_EQ(error.GetCode(), 0xAC0001u);
    EXPECT_EQ(error.GetDescription(), L"The optional value is null.");
    value.Set(7);
    EXPECT_EQ(value.Get(), 7);
}

}  // namespace
