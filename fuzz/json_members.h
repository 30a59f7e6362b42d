// The members of a picojson object as the fuzz targets of the agent-core
// client's JSON readers look at them, to compare with what a reader gave.
#pragma once

#include <picojson.h>

#include <string>

#include "json_text.h"

namespace Fuzz {

// The body's root object as the client's own parse reads it, or null when
// the body is no JSON object; `value` holds what the object points into.
inline const picojson::object* RootObject(picojson::value& value, const std::string& body)
{
    const std::string parseError = ZirnelClient::ParseJsonText(value, body);
    return parseError.empty() && value.is<picojson::object>() ? &value.get<picojson::object>() : nullptr;
}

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
