/*
 * Unit tests for the InstSupp filters and iterators. Two small filters, one by parity and one with
 * a fixed answer that counts its questions, show which items are looked at. Drain walks an
 * iterator to its end, so a check that follows meets an exhausted iterator, and ExpectMisuse
 * confirms that using it there raises the misuse error.
 */
#include "foundation/inst_supp.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class Even : public InstSupp::Filter<int> {
public:
    bool Accept(const int& item) const override { return item % 2 == 0; }
};

class Counting : public InstSupp::Filter<int> {
public:
    explicit Counting(bool answer) : answer_(answer) {}
    bool Accept(const int&) const override
    {
        ++asked;
        return answer_;
    }
    // Mutable because Accept is const; the count shows whether a filter was reached at all.
    mutable int asked = 0;

private:
    bool answer_;
};

template <class T>
std::vector<T> Drain(InstSupp::Iterator<T>& it)
{
    std::vector<T> out;
    for (; it.IsValid(); it.Next())
        out.push_back(it.Value());
    return out;
}

// Catches Common::Error only; an exception of another type leaves this helper and fails the test
// in GoogleTest.
void ExpectMisuse(const std::function<void()>& call)
{
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), InstSupp::kIteratorMisuseCode);
    }
}

TEST(InstSuppFilter, AndFilterAsksInOrderAndStopsAtFirstRefusal)
{
    InstSupp::AndFilter<int> empty;
    EXPECT_TRUE(empty.Accept(1));

    auto no = std::make_shared<Counting>(false);
    auto yes = std::make_shared<Counting>(true);
    InstSupp::AndFilter<int> both;
    both.Add(no);
    both.Add(yes);
    EXPECT_FALSE(both.Accept(1));
    EXPECT_EQ(no->asked, 1);
    EXPECT_EQ(yes->asked, 0);
}

TEST(InstSuppIterator, FilteredIteratorSkipsAtStartAndBetweenItems)
{
    // 1 and 3 must be skipped before the first Value and 5 between 4 and 6; the refused 7 at the
    // end must leave the iterator invalid.
    const std::vector<int> items{1, 3, 4, 5, 6, 7};
    auto inner = std::make_shared<InstSupp::StlIterator<int>>(items.begin(), items.end());
    InstSupp::FilteredIterator<int> it(inner, std::make_shared<Even>());
    EXPECT_EQ(Drain<int>(it), (std::vector<int>{4, 6}));
    ExpectMisuse([&] { (void)it.Value(); });
}

TEST(InstSuppIterator, ContainerIteratorKeepsItsItemsAliveInOrder)
{
    // Declared outside the block so that it outlives `names`: afterwards only the iterator can
    // still keep the set alive.
    std::unique_ptr<InstSupp::Iterator<std::wstring>> it;
    {
        auto names = std::make_shared<std::set<std::wstring>>(std::set<std::wstring>{L"b.cab", L"a.cab"});
        it = std::make_unique<InstSupp::StlContainerIterator<std::set<std::wstring>>>(names);
    }
    EXPECT_EQ(Drain<std::wstring>(*it), (std::vector<std::wstring>{L"a.cab", L"b.cab"}));
    ExpectMisuse([&] { (void)it->Value(); });
}

TEST(InstSuppIterator, NullIteratorRefusesEverything)
{
    InstSupp::NullIterator<int> it;
    EXPECT_FALSE(it.IsValid());
    ExpectMisuse([&] { it.Next(); });
    ExpectMisuse([&] { (void)it.Value(); });
}

TEST(InstSuppIterator, MultiIteratorChainsAndSkipsEmptyMembers)
{
    const std::vector<int> a{1, 2};
    const std::vector<int> none;
    const std::vector<int> b{3};
    InstSupp::MultiIterator<int> chain;
    EXPECT_FALSE(chain.IsValid());
    ExpectMisuse([&] { (void)chain.Value(); });
    // Empty members stand first and between 2 and 3, where a chain that stopped at an exhausted
    // member would end too early.
    chain.Add(std::make_shared<InstSupp::StlIterator<int>>(none.begin(), none.end()));
    chain.Add(std::make_shared<InstSupp::StlIterator<int>>(a.begin(), a.end()));
    chain.Add(std::make_shared<InstSupp::StlIterator<int>>(none.begin(), none.end()));
    chain.Add(std::make_shared<InstSupp::StlIterator<int>>(b.begin(), b.end()));
    EXPECT_EQ(Drain<int>(chain), (std::vector<int>{1, 2, 3}));
}

}  // namespace
