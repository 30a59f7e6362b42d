// Generic iteration, filtering and consumer interfaces shared by the installer's
// layers (units of the specification, installed products, package-table rows,
// inspection messages, file records).
//
// An iterator is handed out positioned on its first item (or already invalid)
// and belongs to the caller alone; the caller loops while IsValid() answers
// true, reading Value() and then calling Next(). Misuse (Value past the end,
// Next or Value on a null iterator) throws Common::Error 0x2E80001.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/non_copyable.h"

namespace InstSupp {

// Iterator misuse: module 0x2E8, number 1.
inline constexpr uint32_t kIteratorMisuseCode = 0x2E80001;

[[noreturn]] inline void ThrowIteratorMisuse(const Common::ErrorLocation& location)
{
    throw Common::Error(location, kIteratorMisuseCode, Common::GetMessageText(Msg::kInternalError));
}

template <class T>
class Iterator {
public:
    virtual ~Iterator() = default;
    virtual void Next() = 0;
    virtual T Value() const = 0;
    virtual bool IsValid() const = 0;
};

template <class T>
class Filter {
public:
    virtual ~Filter() = default;
    virtual bool Accept(const T& item) const = 0;
};

template <class T>
class Consumer {
public:
    virtual ~Consumer() = default;
    virtual void Consume(T item) = 0;
};

// Accepts what every member accepts, asking them in the order they were added
// and stopping at the first refusal; an empty conjunction accepts everything.
template <class T>
class AndFilter : public Filter<T>, public Common::NonCopyable {
public:
    void Add(std::shared_ptr<Filter<T>> member) { members_.push_back(std::move(member)); }
    bool Accept(const T& item) const override
    {
        for (const auto& member : members_) {
            if (member && !member->Accept(item))
                return false;
        }
        return true;
    }

private:
    std::vector<std::shared_ptr<Filter<T>>> members_;
};

template <class T>
class EmptyFilter : public Filter<T>, public Common::NonCopyable {
public:
    bool Accept(const T&) const override { return true; }
};

// Walks a vector it does not own: the vector must outlive the iterator.
template <class T>
class StlIterator : public Iterator<T>, public Common::NonCopyable {
public:
    using Position = typename std::vector<T>::const_iterator;
    StlIterator(Position begin, Position end) : current_(begin), end_(end) {}
    void Next() override { ++current_; }
    T Value() const override
    {
        if (!IsValid())
            ThrowIteratorMisuse(COMMON_LOCATION);
        return *current_;
    }
    bool IsValid() const override { return current_ != end_; }

private:
    Position current_;
    Position end_;
};

// Walks a container that it shares, so the items live as long as the iterator.
template <class Container>
class StlContainerIterator : public Iterator<typename Container::value_type>, public Common::NonCopyable {
public:
    using Item = typename Container::value_type;
    explicit StlContainerIterator(std::shared_ptr<const Container> items)
        : items_(std::move(items)), current_(items_->begin())
    {
    }
    void Next() override
    {
        if (current_ != items_->end())
            ++current_;
    }
    Item Value() const override
    {
        if (!IsValid())
            ThrowIteratorMisuse(COMMON_LOCATION);
        return *current_;
    }
    bool IsValid() const override { return current_ != items_->end(); }

private:
    std::shared_ptr<const Container> items_;
    typename Container::const_iterator current_;
};

template <class T>
class NullIterator : public Iterator<T>, public Common::NonCopyable {
public:
    void Next() override { ThrowIteratorMisuse(COMMON_LOCATION); }
    T Value() const override { ThrowIteratorMisuse(COMMON_LOCATION); }
    bool IsValid() const override { return false; }
};

// Skips the items its filter rejects, at construction and after each Next.
template <class T>
class FilteredIterator : public Iterator<T>, public Common::NonCopyable {
public:
    FilteredIterator(std::shared_ptr<Iterator<T>> inner, std::shared_ptr<Filter<T>> filter)
        : inner_(std::move(inner)), filter_(std::move(filter))
    {
        Skip();
    }
    void Next() override
    {
        inner_->Next();
        Skip();
    }
    T Value() const override { return inner_->Value(); }
    bool IsValid() const override { return inner_->IsValid(); }

private:
    void Skip()
    {
        while (inner_->IsValid() && filter_ && !filter_->Accept(inner_->Value()))
            inner_->Next();
    }
    std::shared_ptr<Iterator<T>> inner_;
    std::shared_ptr<Filter<T>> filter_;
};

// Chains iterators: the items of the first, then of the next valid one, and so on.
template <class T>
class MultiIterator : public Iterator<T>, public Common::NonCopyable {
public:
    void Add(std::shared_ptr<Iterator<T>> iterator)
    {
        iterators_.push_back(std::move(iterator));
        while (!iterators_[current_]->IsValid() && current_ + 1 < iterators_.size())
            ++current_;
    }
    void Next() override
    {
        if (current_ >= iterators_.size())
            return;
        iterators_[current_]->Next();
        while (!iterators_[current_]->IsValid() && current_ + 1 < iterators_.size())
            ++current_;
    }
    T Value() const override
    {
        if (!IsValid())
            ThrowIteratorMisuse(COMMON_LOCATION);
        return iterators_[current_]->Value();
    }
    bool IsValid() const override { return current_ < iterators_.size() && iterators_[current_]->IsValid(); }

private:
    std::vector<std::shared_ptr<Iterator<T>>> iterators_;
    std::size_t current_ = 0;
};

class Condition {
public:
    virtual ~Condition() = default;
    virtual bool Check() const = 0;
};

class StaticCondition : public Condition, public Common::NonCopyable {
public:
    explicit StaticCondition(bool answer) : answer_(answer) {}
    bool Check() const override { return answer_; }

private:
    bool answer_;
};

// The one always-true condition that guards what is added without a condition.
inline const std::shared_ptr<Condition>& AlwaysTrueCondition()
{
    static const std::shared_ptr<Condition> instance = std::make_shared<StaticCondition>(true);
    return instance;
}

}  // namespace InstSupp
