// UTF-8 <-> wide text for the stand-in's A/W pairs. Utf8ToWide gives one code
// point per wchar_t; WideToUtf8 takes code points or UTF-16 units (the
// modules hold a character beyond U+FFFF as a surrogate pair, as on Windows).
// Malformed input becomes U+FFFD instead of failing.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace winsim {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// One text field of the stand-in's line-based machine files: backslash, tab,
// CR and LF are escaped so a field never breaks its line or its columns.
std::string EscapeField(std::string_view text);
std::string UnescapeField(std::string_view text);
// The raw (still escaped) fields of one line, split at every tab.
std::vector<std::string> SplitFields(const std::string& line);
// One line of escaped fields joined by tabs, ending in LF.
std::string FieldLine(std::initializer_list<std::wstring> fields);

}  // namespace winsim
