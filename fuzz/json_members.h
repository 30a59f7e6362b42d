// The members of a picojson object as the fuzz targets of the agent-core
// client's JSON readers look at them, to compare with what a reader gave.
#pragma once

#include <picojson.h>

#include <string>

namespace Fuzz {

// The member, or null when the object is null or has none of that name.
inline const picojson::value* Member(const picojson::object* object, const char* name)
{
    if (object == nullptr)
        return nullptr;
    const auto found = object->find(name);
    return found == object->end() ? nullptr : &found->second;
}

inline const picojson::object* ObjectMember(const picojson::object* object, const char* name)
{
    const picojson::value* value = Member(object, name);
    return value != nullptr && value->is<picojson::object>() ? &value->get<picojson::object>() : nullptr;
}

// The string member, or null when it is missing or of another type.
inline const std::string* Text(const picojson::object* object, const char* name)
{
    const picojson::value* value = Member(object, name);
    return value != nullptr && value->is<std::string>() ? &value->get<std::string>() : nullptr;
}

inline std::string TextOr(const picojson::object* object, const char* name)
{
    const std::string* text = Text(object, name);
    return text != nullptr ? *text : std::string();
}

}  // namespace Fuzz
