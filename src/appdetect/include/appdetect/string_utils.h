// Small wide-string routines shared by the registry, .NET, directory and
// Exchange code of the application-support library.
#pragma once

#include <cstddef>
#include <string>

namespace AppBackup {

// An upper-cased copy (the system's locale-independent mapping); a failing
// mapping throws 0x15D0002.
std::wstring ToUpper(const std::wstring& text);
bool IEquals(const std::wstring& first, const std::wstring& second);
// Whether `text` begins with `prefix`, case ignored ("" always matches).
bool IStartsWith(const std::wstring& text, const std::wstring& prefix);
// An optional sign and one or more decimal digits; with `allowBlanks` also
// blanks (space, tab, CR, LF, FF, VT) before and after.
bool IsNumber(const std::wstring& text, bool allowBlanks);
// The text from `index` on; "" when the index is at or past the end.
std::wstring SubstringFrom(const std::wstring& text, size_t index);
// host, host + domain when the domain begins with ".", else host "." domain;
// the host alone for an empty domain.
std::wstring MakeQualifiedName(const std::wstring& host, const std::wstring& domain);
// The text after the first "."; "" when there is none.
std::wstring GetDomainPart(const std::wstring& name);
// A backslash before every "/".
std::wstring EscapeSlashes(const std::wstring& text);
// NUL, "*", "(", ")" and "\" as "\" and two upper-case hexadecimal digits
// (the assertion-value escaping of LDAP search filters).
std::wstring EscapeLdapFilterValue(const std::wstring& text);

}  // namespace AppBackup
