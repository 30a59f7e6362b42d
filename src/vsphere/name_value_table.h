// Small tables between vim25 value names and numbers, searched in order.
#pragma once

#include <cstddef>
#include <string_view>

namespace VirtualWareRaw::Detail {

struct NameValue {
    const char* name;
    int value;
};

// The value of the first entry named exactly `name`, else `fallback`.
template <std::size_t N>
int FindValue(const NameValue (&table)[N], std::string_view name, int fallback)
{
    for (const NameValue& entry : table) {
        if (name == entry.name)
            return entry.value;
    }
    return fallback;
}

// The name of the first entry with `value`, else `fallback`.
template <std::size_t N>
const char* FindName(const NameValue (&table)[N], int value, const char* fallback)
{
    for (const NameValue& entry : table) {
        if (entry.value == value)
            return entry.name;
    }
    return fallback;
}

}  // namespace VirtualWareRaw::Detail
