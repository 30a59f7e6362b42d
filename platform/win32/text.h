// UTF-8 <-> wide text for the stand-in's A/W pairs. wchar_t holds one code
// point here; malformed input becomes U+FFFD instead of failing.
#pragma once

#include <string>
#include <string_view>

namespace winsim {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

}  // namespace winsim
