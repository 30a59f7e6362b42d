// Iterators over objects the library hands out, and the one that walks its
// own copy of a vector of implementation objects.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "vsphere/cloner.h"

namespace VirtualWareRaw {

template <class T>
class Iterator : public Cloner<Iterator<T>> {
public:
    ~Iterator() override = default;
    // Back to the first element.
    virtual void Reset() = 0;
    // False at the end. Otherwise puts a new copy of the current element into
    // `element` (deleting what it held before) and advances; the caller owns
    // the copy.
    virtual bool Next(std::unique_ptr<T>& element) = 0;
};

// Walks a snapshot: the elements are copied when the iterator is made, so it
// never sees later changes. `Impl` derives from T and from Cloner<T>. A clone
// copies the elements and starts at the first one, not where this one stands.
template <class T, class Impl>
class ObjectsArrayIterator final : public Iterator<T> {
public:
    explicit ObjectsArrayIterator(std::vector<Impl> elements) : elements_(std::move(elements)) {}

    std::unique_ptr<Iterator<T>> Clone() override { return std::make_unique<ObjectsArrayIterator>(elements_); }
    void Reset() override { cursor_ = 0; }
    bool Next(std::unique_ptr<T>& element) override
    {
        if (cursor_ >= elements_.size())
            return false;
        element = elements_[cursor_].Clone();
        ++cursor_;
        return true;
    }

private:
    std::vector<Impl> elements_;
    std::size_t cursor_ = 0;
};

}  // namespace VirtualWareRaw
