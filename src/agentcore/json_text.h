// Reading the JSON replies of the agent core and the cloud with picojson.
#pragma once

#include <picojson.h>

#include <stdexcept>
#include <string>

namespace ZirnelClient {

// picojson::parse of the text: "" when it gave a value, else the parser's
// error text. A number beyond a double's range ("1e999") is such an error
// too: picojson reports it by throwing std::overflow_error from inside the
// parse, which would otherwise leave the readers as an internal error
// instead of a malformed reply.
inline std::string ParseJsonText(picojson::value& out, const std::string& text)
{
    try {
        return picojson::parse(out, text);
    } catch (const std::overflow_error&) {
        out = picojson::value();
        return "a number is out of range";
    }
}

}  // namespace ZirnelClient
