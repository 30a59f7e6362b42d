// Distinguished names as values: an LdapDnType is a list of RDNs, root
// first, each an attribute type of a fixed table and an unescaped value.
// Parsing, escaping and writing go through ADSI's path object (COM must be
// initialised on the calling thread).
//
// Errors (Common::Error, thrown): 0x15D0075 for every syntax fault (an
// unescaped "= ", a text that is no DN, an element without "=", an unknown
// attribute name, a value that is not acceptable as written, an empty
// value); 0x15D0076 with ADSI details when the path object itself fails;
// 0x15D0002 when a type outside the table is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace AppBackup {

enum LdapRdnAttribute : int32_t {
    kLdapRdnDc = 0,
    kLdapRdnCn = 1,
    kLdapRdnOu = 2,
    kLdapRdnO = 3,
    kLdapRdnStreet = 4,
    kLdapRdnL = 5,
    kLdapRdnSt = 6,
    kLdapRdnC = 7,
    kLdapRdnUid = 8,
};

class LdapRdnType {
public:
    // Throws 0x15D0075 for an empty value.
    LdapRdnType(LdapRdnAttribute type, std::wstring value);

    LdapRdnAttribute GetType() const { return type_; }
    std::wstring GetValue() const { return value_; }
    // "CN=Smith\, John" for CN and "Smith, John".
    std::wstring GetString() const;

private:
    LdapRdnAttribute type_;
    std::wstring value_;
};

class LdapDnType {
public:
    // The root (no RDNs).
    LdapDnType() = default;
    // Parses a DN text; throws its error.
    explicit LdapDnType(const std::wstring& text);

    // The DN text (attribute names in upper case, values escaped).
    std::wstring GetString() const;

    const std::vector<LdapRdnType>& GetRdns() const { return rdns_; }
    std::vector<LdapRdnType>& GetRdns() { return rdns_; }
    bool IsRoot() const { return rdns_.empty(); }

private:
    std::vector<LdapRdnType> rdns_;  // root first; the last is the leaf
};

// The DN of a text (parse errors thrown unchanged).
LdapDnType MakeLdapDn(const std::wstring& text);

// Clears `dns` and appends the DN of each text in order; the first text that
// does not parse throws, the DNs before it stay.
void ToDnList(const std::vector<std::wstring>& texts, std::vector<LdapDnType>& dns);

// The unescaped value of the leaf RDN; "" for the root.
std::wstring GetDnLeafValue(const LdapDnType& dn);
std::wstring GetDnLeafValue(const std::wstring& dnText);

}  // namespace AppBackup
