// The text members of the branding reply, apart from the transport so that
// their rules can be exercised on their own.
#pragma once

#include <json/json.h>

#include <string>

namespace EnterpriseInstaller {

// The text of the member `name` of `object`: a string as it stands, a
// boolean as "true" or "false", null as the empty text. Throws Common::Error
// 0x2F10005 when there is no such member (a value that is not an object has
// none) and 0x2F10006 when it is a number, an array or an object.
std::string GetStringOption(const Json::Value& object, const std::string& name);

}  // namespace EnterpriseInstaller
