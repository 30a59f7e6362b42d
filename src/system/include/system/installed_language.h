// The installed product's language, which the user interface takes over.
#pragma once

#include <string>

#include "foundation/error.h"
#include "system/registry.h"

namespace Common {

// The text of a string value; 0xBE0083 "The specified registry value type is
// mismatched." for any other kind of value (the output is then untouched).
Error RegistryObtainVariable(const RegistryValue& value, std::wstring& text);

// Makes the language recorded by the installed product (HKLM
// "SOFTWARE\Varonel\Global", value "language") the only current language.
// A missing key or value, a value that is not a string, or a text of more
// than 7 UTF-8 bytes changes nothing; nothing is reported.
void ApplyInstalledLanguage();

}  // namespace Common
