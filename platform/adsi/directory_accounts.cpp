// Account names looked up in the domain's directory over LDAPS (see
// directory_accounts.h).
#include "adsi/directory_accounts.h"

#include <activeds.h>

// Set before ldap.h is included, because that header reads it to decide whether to declare
// libldap's deprecated calls.
#define LDAP_DEPRECATED 0
#include <lber.h>
#include <ldap.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "adsi/adsi_internal.h"
#include "win32/text.h"

namespace {

constexpr DWORD kGroupTypeDomainLocal = 0x4;

// "example.test" -> "DC=example,DC=test".
std::string DomainDn(const std::string& dnsDomain)
{
    std::string dn;
    size_t start = 0;
    // One turn per label. `end` is the next dot, or the end of the text for the last label:
    // "a.test" gives "DC=a" from 0 to 1, then ",DC=test" from 2 to 6.
    while (start <= dnsDomain.size()) {
        const size_t dot = dnsDomain.find('.', start);
        const size_t end = dot == std::string::npos ? dnsDomain.size() : dot;
        dn += (dn.empty() ? "DC=" : ",DC=") + dnsDomain.substr(start, end - start);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return dn;
}

// A value inside an LDAP filter: the characters the filter syntax gives a
// meaning to as "\xx".
std::string EscapeFilterValue(const std::string& value)
{
    std::string escaped;
    for (const char c : value) {
        // Escaping keeps a name from changing the filter: "a*" becomes "a\2a", which matches a
        // literal star and not every name that starts with "a".
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            // Room for the backslash, two hex digits and the terminator.
            char hex[4];
            std::snprintf(hex, sizeof hex, "\\%02x", static_cast<unsigned char>(c));
            escaped += hex;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Compares byte for byte, so case matters, and by the stored length, since a berval carries its
// own. An attribute the entry lacks counts as no match.
bool HasValue(LDAP* ld, LDAPMessage* entry, const char* attribute, const std::string& wanted)
{
    berval** values = ldap_get_values_len(ld, entry, attribute);
    bool found = false;
    for (int i = 0; values != nullptr && values[i] != nullptr && !found; ++i)
        found = std::string(values[i]->bv_val, values[i]->bv_len) == wanted;
    ldap_value_free_len(values);
    return found;
}

}  // namespace

DWORD winsim::adsi::LookupDirectoryAccount(const std::wstring& dnsDomain, const std::wstring& name,
                                           DirectoryAccount& account)
{
    // Reset first, so that a failed lookup leaves `found` false and no SID from an earlier call.
    account = {};
    AdsPath path;
    path.server = winsim::WideToUtf8(dnsDomain);
    path.rootDse = true;
    std::shared_ptr<Session> session;
    if (FAILED(Connect(path, nullptr, nullptr, session)))
        return RPC_S_SERVER_UNAVAILABLE;
    const std::string base = DomainDn(path.server);
    const std::string filter = "(sAMAccountName=" + EscapeFilterValue(winsim::WideToUtf8(name)) + ")";
    const char* attributes[] = {"objectSid", "objectClass", "groupType", nullptr};
    LDAPMessage* result = nullptr;
    // Asks for one entry at most. When more match, the server reports the size limit but may still
    // have sent an entry, so the check below lets that code through.
    const int rc = ldap_search_ext_s(session->ld, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                                     const_cast<char**>(attributes), 0, nullptr, nullptr, nullptr, 1, &result);
    if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
        // libldap can set a result even when the search fails, so it is freed on this path too.
        ldap_msgfree(result);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    if (LDAPMessage* entry = ldap_first_entry(session->ld, result)) {
        berval** sid = ldap_get_values_len(session->ld, entry, "objectSid");
        // An entry without a readable objectSid leaves `found` false, and the call still returns
        // ERROR_SUCCESS.
        if (sid != nullptr && sid[0] != nullptr) {
            account.found = true;
            account.sid.assign(reinterpret_cast<const BYTE*>(sid[0]->bv_val),
                               reinterpret_cast<const BYTE*>(sid[0]->bv_val) + sid[0]->bv_len);
            account.group = HasValue(session->ld, entry, "objectClass", "group");
            account.computer = HasValue(session->ld, entry, "objectClass", "computer");
            berval** type = ldap_get_values_len(session->ld, entry, "groupType");
            if (type != nullptr && type[0] != nullptr) {
                // The value is signed decimal text, and a security group's top bit makes it
                // negative: -2147483644 widens to 0xFFFFFFFF80000004, where the mask 0x4 still
                // finds its bit. The string copy supplies the terminator that strtoll needs.
                const long long value = std::strtoll(std::string(type[0]->bv_val, type[0]->bv_len).c_str(), nullptr, 10);
                account.domainLocal = (static_cast<unsigned long long>(value) & kGroupTypeDomainLocal) != 0;
            }
            ldap_value_free_len(type);
        }
        ldap_value_free_len(sid);
    }
    ldap_msgfree(result);
    return ERROR_SUCCESS;
}
