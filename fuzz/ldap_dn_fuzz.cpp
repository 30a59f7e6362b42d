// Fuzzes the LDAP distinguished names through the path object: a text either
// reads to a DN or is refused with the syntax error (or the path object's
// own failure), nothing else; a DN has no empty value, writes to a text that
// reads to the same RDNs and writes the same again. Any value of any of the
// table's attribute types, escaped into one RDN, reads back unchanged.
//
// The input: the first byte picks the attribute type for the value; the rest,
// two bytes per character (surrogate code points left out), is the DN text
// and, after its first NUL, the value.
#include <activeds.h>
#include <objbase.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "appdetect/adsi_errors.h"
#include "appdetect/ldap_dn.h"
#include "foundation/error.h"

namespace {

using AppBackup::LdapDnType;
using AppBackup::LdapRdnType;

bool SameRdns(const LdapDnType& a, const LdapDnType& b)
{
    if (a.GetRdns().size() != b.GetRdns().size())
        return false;
    for (size_t i = 0; i < a.GetRdns().size(); ++i) {
        if (a.GetRdns()[i].GetType() != b.GetRdns()[i].GetType() ||
            a.GetRdns()[i].GetValue() != b.GetRdns()[i].GetValue())
            return false;
    }
    return true;
}

bool IsDnError(const Common::Error& error)
{
    return error.GetCode() == AppBackup::kLdapInvalidSyntax || error.GetCode() == AppBackup::kComGenericError;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FUZZ_CHECK(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto type = static_cast<AppBackup::LdapRdnAttribute>(data[0] % 9);
    std::wstring units;
    for (size_t i = 1; i + 1 < size; i += 2) {
        const wchar_t unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
        // LDAP names are UTF-8 text (RFC 4514): no surrogate code point can
        // be part of one.
        if (unit < 0xD800 || unit > 0xDFFF)
            units.push_back(unit);
    }
    const size_t nul = units.find(L'\0');
    const std::wstring text = units.substr(0, nul);
    const std::wstring value = nul == std::wstring::npos ? std::wstring() : units.substr(nul + 1);

    try {
        const LdapDnType dn(text);
        for (const LdapRdnType& rdn : dn.GetRdns())
            FUZZ_CHECK(!rdn.GetValue().empty());
        const std::wstring written = dn.GetString();
        const LdapDnType again(written);
        FUZZ_CHECK(SameRdns(again, dn));
        FUZZ_CHECK(again.GetString() == written);
    } catch (const Common::Error& error) {
        FUZZ_CHECK(IsDnError(error));
    }

    if (!value.empty() && value.find(L'\0') == std::wstring::npos) {
        const LdapRdnType rdn(type, value);
        LdapDnType dn;
        dn.GetRdns().push_back(rdn);
        try {
            const LdapDnType again(dn.GetString());
            FUZZ_CHECK(SameRdns(again, dn));
        } catch (const Common::Error& error) {
            FUZZ_CHECK(IsDnError(error));
            FUZZ_CHECK(false);
        }
    }
    return 0;
}
