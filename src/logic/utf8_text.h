#pragma once

#include <cstddef>
#include <string>

#include "foundation/strings.h"

namespace VexaInstaller {

// The whole text in UTF-8, embedded NULs included, a lone surrogate written in
// its three-byte form: for logs and settings, where a conversion never fails.
inline std::string TextToUtf8(const std::wstring& text)
{
    std::string narrow;
    Common::WideToUtf8(narrow, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return narrow;
}

// The whole UTF-8 text in UTF-16, leniently.
inline std::wstring TextFromUtf8(const std::string& text)
{
    std::wstring wide;
    Common::Utf8ToWide(wide, text.c_str(), static_cast<std::ptrdiff_t>(text.size()));
    return wide;
}

}  // namespace VexaInstaller
