// Core::Optional: a value that may be empty, whose read of an empty value is
// the system's own error (0xAC0001 "The optional value is null.") rather than
// undefined behaviour or a standard exception.
#pragma once

#include <cstdint>
#include <utility>

#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace Core {

inline constexpr uint32_t kOptionalValueIsNull = 0xAC0001;

// The error of reading an empty optional, located at `location` (the reader).
inline Common::Error MakeNullOptionalError(const Common::ErrorLocation& location)
{
    return Common::Error(location, kOptionalValueIsNull, Common::GetMessageText(Msg::kOptionalValueIsNull));
}

template <class T>
class Optional {
public:
    Optional() = default;
    Optional(const T& value) : empty_(false), value_(value) {}
    Optional(T&& value) : empty_(false), value_(std::move(value)) {}

    bool IsNull() const { return empty_; }
    explicit operator bool() const { return !empty_; }

    // The value; an empty optional throws the null-optional error located at
    // `location` (pass COMMON_LOCATION so the error names the reader).
    const T& Get(const Common::ErrorLocation& location) const
    {
        if (empty_)
            throw MakeNullOptionalError(location);
        return value_;
    }
    const T& Get() const { return Get(COMMON_LOCATION); }

    void Set(T value)
    {
        value_ = std::move(value);
        empty_ = false;
    }
    void Reset()
    {
        value_ = T();
        empty_ = true;
    }

    bool operator==(const Optional& other) const
    {
        return empty_ == other.empty_ && (empty_ || value_ == other.value_);
    }

private:
    bool empty_ = true;
    T value_{};
};

}  // namespace Core
