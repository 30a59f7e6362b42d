// Text functions over Windows paths held as wide strings. Both '/' and '\'
// count as separators; '\' is what they write. No file system is touched.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

#include "foundation/strings.h"

namespace EnterpriseInstaller {

// first + "\" + second, without doubling a separator: when either is empty or
// first already ends in '/' or '\', the two are joined as they are.
std::wstring AppendPath(const std::wstring& first, const std::wstring& second);

// The path without its last component, separators written as '\'; empty
// when the path has one component only ("C:\dir\" gives "C:\dir").
std::wstring GetParentPath(const std::wstring& path);

// The last component, trailing separators ignored; empty for an empty path
// or one made of separators only.
std::wstring GetFileName(const std::wstring& path);

// The text after the last '.' of the last component, without the dot and
// in its own letter case; empty when that component has no dot or ends in
// one. A dot in a folder name is no extension ("dir.old\file" gives "").
std::wstring GetFileExtension(const std::wstring& path);

// The items with the separator between them; empty for an empty range.
template <class Iterator>
std::wstring JoinWithSeparator(Iterator begin, Iterator end, wchar_t separator)
{
    return Common::JoinStrings(begin, end, separator);
}

// The GUID as 36 upper-case hexadecimal characters in groups 8-4-4-4-12, no braces.
std::wstring GuidToWideString(const GUID& guid);

}  // namespace EnterpriseInstaller
