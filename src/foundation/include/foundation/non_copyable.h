// Base of classes whose objects are neither copied nor assigned.
#pragma once

namespace Common {

class NonCopyable {
public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
    virtual ~NonCopyable() = default;

protected:
    NonCopyable() = default;
};

}  // namespace Common
