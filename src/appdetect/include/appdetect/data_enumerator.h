// Pull enumerators that are stacked on one another: a source (a container,
// the subkeys of a registry key, the pieces of a split text) wrapped by
// filtering, transforming and limiting layers; the consumer walks the top.
//
// An enumerator starts on its first element (or invalid when there is none),
// is exhausted once IsValid is false and is never reset. A layer owns its
// source through an ObjectHolder, so deleting the top deletes the stack; a
// null source stands for the shared empty enumerator. One thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "appdetect/core.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/optional.h"

namespace AppBackup {

template <class T>
class DataEnumerator {
public:
    virtual bool IsValid() = 0;
    virtual T GetValue() = 0;
    virtual void MoveNext() = 0;
    virtual ~DataEnumerator() = default;
};

template <class T>
using DataEnumeratorPtr = std::unique_ptr<DataEnumerator<T>>;

// 0x15D000A "An attempt to use an invalid enumerator.", located in the caller.
Common::Error MakeInvalidEnumeratorError(const Common::ErrorLocation& location);
Common::Error MakeEmptyEnumeratorValueError(const Common::ErrorLocation& location);
Common::Error MakeEmptyEnumeratorMoveError(const Common::ErrorLocation& location);

namespace Detail {

template <class T>
class EmptyDataEnumerator : public DataEnumerator<T> {
public:
    bool IsValid() override { return false; }
    T GetValue() override { throw MakeEmptyEnumeratorValueError(COMMON_LOCATION); }
    void MoveNext() override { throw MakeEmptyEnumeratorMoveError(COMMON_LOCATION); }

    // The one shared instance of the element type, never deleted.
    static EmptyDataEnumerator* Instance()
    {
        static EmptyDataEnumerator* instance = new EmptyDataEnumerator;
        return instance;
    }
};

// The source a layer reads: the held one, or the shared empty enumerator.
template <class T>
ObjectHolder<DataEnumerator<T>> SourceOrEmpty(ObjectHolder<DataEnumerator<T>> source)
{
    if (source)
        return source;
    return ObjectHolder<DataEnumerator<T>>(static_cast<DataEnumerator<T>*>(EmptyDataEnumerator<T>::Instance()));
}

template <class Iterator, class T>
class ShallowDataEnumerator : public DataEnumerator<T> {
public:
    ShallowDataEnumerator(Iterator begin, Iterator end, std::shared_ptr<const void> keeper = {})
        : current_(begin), end_(end), keeper_(std::move(keeper))
    {
    }
    bool IsValid() override { return current_ != end_; }
    T GetValue() override
    {
        if (!IsValid())
            throw MakeInvalidEnumeratorError(COMMON_LOCATION);
        return *current_;
    }
    void MoveNext() override
    {
        if (!IsValid())
            throw MakeInvalidEnumeratorError(COMMON_LOCATION);
        ++current_;
    }

private:
    Iterator current_;
    Iterator end_;
    std::shared_ptr<const void> keeper_;  // keeps the container alive when it is not the caller's
};

template <class Result, class Source>
class UnaryTransformingDataEnumerator : public DataEnumerator<Result> {
public:
    using Transform = Result (*)(Source);
    UnaryTransformingDataEnumerator(ObjectHolder<DataEnumerator<Source>> source, Transform transform)
        : source_(SourceOrEmpty(std::move(source))), transform_(transform)
    {
    }
    bool IsValid() override { return source_->IsValid(); }
    // Computed anew on each call: put a costly transform under a caching layer.
    Result GetValue() override { return transform_(source_->GetValue()); }
    void MoveNext() override { source_->MoveNext(); }

private:
    ObjectHolder<DataEnumerator<Source>> source_;
    Transform transform_;
};

// The current element of a source, read once per position.
template <class T>
class ValueCache {
public:
    explicit ValueCache(DataEnumerator<T>& source) : source_(source) {}
    const T& Get()
    {
        if (value_.IsNull())
            value_.Set(source_.GetValue());
        return value_.Get(COMMON_LOCATION);
    }
    void MarkStale() { value_.Reset(); }

private:
    DataEnumerator<T>& source_;
    Core::Optional<T> value_;
};

template <class T>
class LimitedByConditionDataEnumerator : public DataEnumerator<T> {
public:
    using Condition = bool (*)(const T&);
    LimitedByConditionDataEnumerator(ObjectHolder<DataEnumerator<T>> source, Condition condition, bool inclusive)
        : source_(SourceOrEmpty(std::move(source))), cache_(*source_), condition_(condition), inclusive_(inclusive)
    {
        Evaluate();
    }
    bool IsValid() override { return !ended_; }
    T GetValue() override
    {
        if (!IsValid())
            throw MakeInvalidEnumeratorError(COMMON_LOCATION);
        return cache_.Get();
    }
    void MoveNext() override
    {
        if (!IsValid())
            throw MakeInvalidEnumeratorError(COMMON_LOCATION);
        // Inclusive: the element that met the condition was the last one.
        if (inclusive_)
            ended_ = condition_(cache_.Get());
        source_->MoveNext();
        cache_.MarkStale();
        Evaluate();
    }

private:
    void Evaluate()
    {
        if (ended_)
            return;
        ended_ = !source_->IsValid() || (!inclusive_ && condition_(cache_.Get()));
    }

    ObjectHolder<DataEnumerator<T>> source_;
    ValueCache<T> cache_;
    Condition condition_;
    bool inclusive_;
    bool ended_ = false;
};

template <class T, class Predicate>
class FilteringDataEnumerator : public DataEnumerator<T> {
public:
    FilteringDataEnumerator(ObjectHolder<DataEnumerator<T>> source, Predicate predicate)
        : source_(SourceOrEmpty(std::move(source))), cache_(*source_), predicate_(std::move(predicate))
    {
        SkipToMatch();
    }
    bool IsValid() override { return ReadValidity(); }
    T GetValue() override
    {
        if (!IsValid())
            throw MakeInvalidEnumeratorError(COMMON_LOCATION);
        return cache_.Get();
    }
    void MoveNext() override
    {
        if (!IsValid())
            throw MakeInvalidEnumeratorError(COMMON_LOCATION);
        Advance();
        SkipToMatch();
    }

private:
    bool ReadValidity()
    {
        if (valid_.IsNull())
            valid_.Set(source_->IsValid());
        return valid_.Get(COMMON_LOCATION);
    }
    void Advance()
    {
        source_->MoveNext();
        valid_.Reset();
        cache_.MarkStale();
    }
    void SkipToMatch()
    {
        while (ReadValidity() && !predicate_(cache_.Get()))
            Advance();
    }

    ObjectHolder<DataEnumerator<T>> source_;
    Core::Optional<bool> valid_;
    ValueCache<T> cache_;
    Predicate predicate_;
};

}  // namespace Detail

// Factories: each takes ownership of its source and hands back the new top.
template <class Container>
DataEnumeratorPtr<typename Container::value_type> CreateShallowEnumerator(const Container& container)
{
    using T = typename Container::value_type;
    return std::make_unique<Detail::ShallowDataEnumerator<typename Container::const_iterator, T>>(container.begin(),
                                                                                                  container.end());
}

template <class Result, class Source>
DataEnumeratorPtr<Result> CreateTransformingEnumerator(DataEnumeratorPtr<Source> source, Result (*transform)(Source))
{
    return std::make_unique<Detail::UnaryTransformingDataEnumerator<Result, Source>>(
        ObjectHolder<DataEnumerator<Source>>(std::move(source)), transform);
}

template <class T>
DataEnumeratorPtr<T> CreateLimitedByConditionEnumerator(DataEnumeratorPtr<T> source, bool (*condition)(const T&),
                                                        bool inclusive)
{
    return std::make_unique<Detail::LimitedByConditionDataEnumerator<T>>(
        ObjectHolder<DataEnumerator<T>>(std::move(source)), condition, inclusive);
}

template <class T>
DataEnumeratorPtr<T> CreateFilteringEnumerator(DataEnumeratorPtr<T> source, bool (*predicate)(const T&))
{
    return std::make_unique<Detail::FilteringDataEnumerator<T, bool (*)(const T&)>>(
        ObjectHolder<DataEnumerator<T>>(std::move(source)), predicate);
}

// With a general function object; an empty one throws std::bad_function_call
// when first used.
template <class T>
DataEnumeratorPtr<T> CreateFilteringEnumerator(DataEnumeratorPtr<T> source, std::function<bool(const T&)> predicate)
{
    return std::make_unique<Detail::FilteringDataEnumerator<T, std::function<bool(const T&)>>>(
        ObjectHolder<DataEnumerator<T>>(std::move(source)), std::move(predicate));
}

// Lazy values: computed on first request and cached; a failure is kept and
// thrown again by every later request without computing again.
template <class T>
class ValueGenerator {
public:
    virtual ~ValueGenerator() = default;
    virtual T GetValue() = 0;
};

template <class T>
class LazyValueGeneratorBase : public ValueGenerator<T> {
public:
    T GetValue() override
    {
        if (failure_)
            throw failure_;
        if (!computed_) {
            try {
                value_ = GenerateValue();
            } catch (const Common::Error& error) {
                failure_ = error;
                throw;
            } catch (const std::bad_alloc&) {
                failure_ = GetSharedOutOfMemoryError();
                throw;
            }
            computed_ = true;
        }
        return value_;
    }

protected:
    virtual T GenerateValue() = 0;

private:
    bool computed_ = false;
    T value_{};
    Common::Error failure_;
};

template <class T>
class LazyValueGenerator : public LazyValueGeneratorBase<T> {
public:
    explicit LazyValueGenerator(std::function<T()> function) : function_(std::move(function)) {}

protected:
    T GenerateValue() override { return function_(); }

private:
    std::function<T()> function_;
};

}  // namespace AppBackup
