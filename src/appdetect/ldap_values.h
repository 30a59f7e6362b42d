// The conversions of attribute values, as ADSI hands them over, to the LDAP
// entry's value types: apart from the directory so that they can be
// exercised on their own. The attribute's name and the entry's DN go into
// the errors: 0x15D0071 for a value of another type (or a GUID that is not
// 16 bytes), 0x15D0072 with ADSI's result when a part of the value cannot
// be read, 0x15D0078 when a descriptor has no SDDL form, 0x15D0002 for a
// descriptor's bytes in an unexpected array; ADSI's own failures as
// CheckAdsiResult throws them.
#pragma once

#include <activeds.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/location.h"

namespace AppBackup::LdapValue {

struct Source {
    const std::wstring& name;  // the attribute
    const std::wstring& dn;    // the entry
};

bool ToBoolean(const VARIANT& value, const Source& source);
// A non-negative VT_I4 or a VT_UI4.
uint32_t ToDword(const VARIANT& value, const Source& source);
// A non-negative VT_I8, a VT_UI8 or a large-integer object.
uint64_t ToQword(const VARIANT& value, const Source& source);
std::wstring ToString(const VARIANT& value, const Source& source);
// Exactly 16 bytes.
GUID ToGuid(const VARIANT& value, const Source& source);
// The SDDL text, with all its parts, of a security descriptor object.
std::wstring ToSddl(const VARIANT& value, const Source& source);
// One round of a ranged read of a list of texts: appends its texts to
// `values`; true when the round holds the end of the list (a single text, or
// fewer than `roundSize` texts).
bool AppendStrings(const VARIANT& value, const Source& source, long roundSize, std::vector<std::wstring>& values);

[[noreturn]] void ThrowGetPropertyError(const Common::ErrorLocation& location, HRESULT hr, const Source& source,
                                        const wchar_t* typeName);
[[noreturn]] void ThrowTypeMismatch(const Common::ErrorLocation& location, const wchar_t* typeName,
                                    const Source& source, VARTYPE found);

// A variant's type code as the messages show it.
std::wstring TypeCodeText(VARTYPE type);

}  // namespace AppBackup::LdapValue
