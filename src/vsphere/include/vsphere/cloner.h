#pragma once

#include <memory>

namespace VirtualWareRaw {

// Mixed into the objects the library hands out: Clone makes a new object
// that the caller owns; copies share the server session.
template <class T>
class Cloner {
public:
    virtual ~Cloner() = default;
    virtual std::unique_ptr<T> Clone() = 0;
};

}  // namespace VirtualWareRaw
