#pragma once

#include <string>

#include "foundation/strings.h"

namespace AppText {

// The UTF-8 form of a text for the log and the console: what converts, never
// an error, as a line written while starting or failing must still go out.
inline std::string Utf8(const std::wstring& text)
{
    std::string narrow;
    Common::WideToUtf8(narrow, text.c_str());
    return narrow;
}

}  // namespace AppText
