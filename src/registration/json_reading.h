// The one way this layer reads a JSON text: jsoncpp's reader with comments
// collected.
#pragma once

#include <json/json.h>

#include <string>

namespace Registration::Detail {

// False with the reader's messages in `errors` when the text is not JSON
// (nesting beyond the reader's limit included, which jsoncpp reports by
// throwing).
bool ReadJson(const std::string& text, Json::Value& root, std::string& errors);

}  // namespace Registration::Detail
