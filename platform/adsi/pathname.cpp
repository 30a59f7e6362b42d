// ADSI's path object over libldap's DN parser.
#include "adsi/adsi_internal.h"

// Has to precede ldap.h to hide the deprecated calls.
#define LDAP_DEPRECATED 0
#include <ldap.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "win32/text.h"
#include "winsim/wmi_control.h"

const CLSID CLSID_Pathname = {0x080D0D78, 0xF421, 0x11D0, {0xA3, 0x6E, 0x00, 0xC0, 0x4F, 0xB9, 0x50, 0xDC}};
const IID IID_IADsPathname = {0xD592AED4, 0xF420, 0x11D0, {0xA3, 0x6E, 0x00, 0xC0, 0x4F, 0xB9, 0x50, 0xDC}};

namespace {

// One attribute-value pair of an RDN, the value unescaped (UTF-8 bytes).
struct Ava {
    std::string type;
    std::string value;
};
using Rdn = std::vector<Ava>;

// Characters that get a backslash wherever they stand in a value. Blanks and '#' depend on
// position and are handled in EscapeValue.
bool IsSpecial(char c)
{
    return c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' || c == '=';
}

std::string EscapeValue(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // True for the first and the last byte; a value of one byte is both.
        const bool edge = i == 0 || i + 1 == value.size();
        // Line feed and carriage return are escaped in hex, as Windows does;
        // a tab at either end too, which the reader would drop as a blank.
        if (c == '\n' || c == '\r' || (c == '\t' && edge)) {
            out += c == '\n' ? "\\0A" : c == '\r' ? "\\0D" : "\\09";
            continue;
        }
        if (IsSpecial(c) || (c == ' ' && edge) || (c == '#' && i == 0))
            out += '\\';
        out += c;
    }
    return out;
}

// Parses a DN text into RDNs, leaf first; false when libldap refuses it.
bool ParseDn(const std::string& text, std::vector<Rdn>& rdns)
{
    rdns.clear();
    LDAPDN dn = nullptr;
    // Points at the caller's text without copying it; the length is explicit, so no terminator is
    // needed.
    berval source{static_cast<ber_len_t>(text.size()), const_cast<char*>(text.data())};
    if (ldap_bv2dn(&source, &dn, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS)
        return false;
    // An empty text can parse to a null DN, which gives no RDNs and still counts as success.
    for (int i = 0; dn != nullptr && dn[i] != nullptr; ++i) {
        Rdn rdn;
        for (int j = 0; dn[i][j] != nullptr; ++j) {
            // libldap has already removed the escapes from the value. Both parts are copied
            // because ldap_dnfree releases the originals.
            const LDAPAVA* ava = dn[i][j];
            rdn.push_back({std::string(ava->la_attr.bv_val, ava->la_attr.bv_len),
                           std::string(ava->la_value.bv_val, ava->la_value.bv_len)});
        }
        rdns.push_back(std::move(rdn));
    }
    ldap_dnfree(dn);
    return true;
}

BSTR ToBstr(const std::string& utf8)
{
    const std::wstring wide = winsim::Utf8ToWide(utf8);
    return ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// A null BSTR is a legal empty string in COM and is treated as one.
std::string FromBstr(BSTR text)
{
    return text == nullptr ? std::string() : winsim::WideToUtf8(std::wstring(text, ::SysStringLen(text)));
}

// Keeps the path as parsed RDNs with unescaped values and adds escapes only when writing. Display
// type and escape mode can therefore change at any time without parsing again.
class Pathname final : public winsim::adsi::ComObject<IADsPathname> {
public:
    Pathname() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return Answer(iid, IID_IADsPathname, object);
    }

    HRESULT STDMETHODCALLTYPE Set(BSTR path, LONG setType) override
    {
        if (setType != ADS_SETTYPE_DN)
            return E_NOTIMPL;
        // Parsed into a local first, so a refused text leaves the previous path in place.
        std::vector<Rdn> parsed;
        if (!ParseDn(FromBstr(path), parsed))
            return E_ADS_BAD_PATHNAME;
        rdns_ = std::move(parsed);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDisplayType(LONG displayType) override
    {
        if (displayType != ADS_DISPLAY_FULL && displayType != ADS_DISPLAY_VALUE_ONLY)
            return E_INVALIDARG;
        valueOnly_ = displayType == ADS_DISPLAY_VALUE_ONLY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_EscapedMode(LONG mode) override
    {
        // The range test relies on the mode constants being consecutive, with DEFAULT lowest and
        // OFF_EX highest.
        if (mode < ADS_ESCAPEDMODE_DEFAULT || mode > ADS_ESCAPEDMODE_OFF_EX)
            return E_INVALIDARG;
        // DEFAULT behaves like ON; the other accepted modes write values unescaped.
        escaped_ = mode == ADS_ESCAPEDMODE_DEFAULT || mode == ADS_ESCAPEDMODE_ON;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Retrieve(LONG format, BSTR* path) override
    {
        if (path == nullptr)
            return E_POINTER;
        if (format != ADS_FORMAT_X500_DN)
            return E_NOTIMPL;
        std::string text;
        // For "CN=a\,b,DC=c" the full form returns the same text. Value-only gives "a\,b,c", and
        // with escaping off "a,b,c", which can no longer be split reliably.
        for (size_t i = 0; i < rdns_.size(); ++i) {
            if (i != 0)
                text += ',';
            text += Write(rdns_[i], valueOnly_, escaped_);
        }
        *path = ToBstr(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNumElements(LONG* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = static_cast<LONG>(rdns_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetElement(LONG index, BSTR* element) override
    {
        if (element == nullptr)
            return E_POINTER;
        // Index 0 is the leaf. The element is written with its type and escaped, whatever display
        // type or escape mode is set.
        if (index < 0 || static_cast<size_t>(index) >= rdns_.size())
            return E_INVALIDARG;
        *element = ToBstr(Write(rdns_[static_cast<size_t>(index)], false, true));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddLeafElement(BSTR element) override
    {
        std::vector<Rdn> parsed;
        // Exactly one RDN is accepted: "CN=a+OU=b" is one with two pairs, while "CN=a,OU=b" is two
        // and is refused, as is an empty text.
        if (!ParseDn(FromBstr(element), parsed) || parsed.size() != 1)
            return E_ADS_BAD_PATHNAME;
        rdns_.insert(rdns_.begin(), std::move(parsed[0]));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEscapedElement(LONG, BSTR element, BSTR* escaped) override
    {
        if (escaped == nullptr)
            return E_POINTER;
        const std::string text = FromBstr(element);
        // Splits at the first '=', so the type stays untouched and later ones are escaped:
        // "CN=a=b" becomes "CN=a\=b". Text without '=' is escaped as a whole. The stored path
        // plays no part.
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            *escaped = ToBstr(EscapeValue(text));
            return S_OK;
        }
        *escaped = ToBstr(text.substr(0, equals + 1) + EscapeValue(text.substr(equals + 1)));
        return S_OK;
    }

private:
    // Joins the pairs of a multi-valued RDN with '+', which EscapeValue escapes inside values so
    // the two cannot be confused.
    static std::string Write(const Rdn& rdn, bool valueOnly, bool escaped)
    {
        std::string text;
        for (size_t i = 0; i < rdn.size(); ++i) {
            if (i != 0)
                text += '+';
            if (!valueOnly)
                text += rdn[i].type + "=";
            text += escaped ? EscapeValue(rdn[i].value) : rdn[i].value;
        }
        return text;
    }

    // Leaf first, the order in which a DN is written; AddLeafElement therefore inserts at the
    // front.
    std::vector<Rdn> rdns_;
    bool valueOnly_ = false;
    bool escaped_ = true;
};

}  // namespace

// The return value only says whether some class took the CLSID; `result` says whether creation
// worked. A known class with an unsupported IID returns true with a failure in `result`.
bool winsim::adsi::CreateClassInstance(REFCLSID clsid, REFIID iid, void** object, HRESULT& result)
{
    if (CreateSecurityUtility(clsid, iid, object, result))
        return true;
    if (CreateObjectPicker(clsid, iid, object, result))
        return true;
    if (!IsEqualGUID(clsid, CLSID_Pathname))
        return false;
    // If QueryInterface refuses the IID, the Release below destroys the object; otherwise the
    // caller's reference remains.
    auto* made = new Pathname();
    result = made->QueryInterface(iid, object);
    made->Release();
    return true;
}
