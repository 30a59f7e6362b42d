/*
 * Turns distinguished names into typed RDN lists and back, leaving splitting and escaping to the
 * ADSI path object. Text is split into elements, and each is checked for a known attribute name
 * and a well-formed value before its escapes are removed. The list is kept root first with plain
 * values, so the leaf is the last entry and escapes are added again only when text is written. The
 * path object is a COM object, so COM has to be initialised on the calling thread, even for an
 * empty DN.
 */
#include "appdetect/ldap_dn.h"

#include <activeds.h>
#include <objbase.h>

#include <utility>

#include "appdetect/adsi_errors.h"
#include "appdetect/core.h"
#include "appdetect/string_utils.h"
#include "com_ref.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace {

struct RdnName {
    AppBackup::LdapRdnAttribute type;
    const wchar_t* name;
};

// Searched in this order.
const RdnName kRdnNames[] = {
    {AppBackup::kLdapRdnDc, L"DC"},         {AppBackup::kLdapRdnCn, L"CN"}, {AppBackup::kLdapRdnOu, L"OU"},
    {AppBackup::kLdapRdnO, L"O"},           {AppBackup::kLdapRdnStreet, L"STREET"},
    {AppBackup::kLdapRdnL, L"L"},           {AppBackup::kLdapRdnSt, L"ST"}, {AppBackup::kLdapRdnC, L"C"},
    {AppBackup::kLdapRdnUid, L"UID"},
};

// The caller passes its own location, so the error points at the check that failed and not at this
// helper.
Common::Error SyntaxError(const Common::ErrorLocation& location)
{
    return Common::Error(location, AppBackup::kLdapInvalidSyntax, Common::GetMessageText(Msg::kLdapInvalidSyntax));
}

// Every call makes a new object, so no path, display type or escape mode set by one helper leaks
// into another. Failure to create it is thrown.
AppBackup::ComRef<IADsPathname> GetPathManager()
{
    AppBackup::ComRef<IADsPathname> path;
    AppBackup::CheckAdsiResult(COMMON_LOCATION, ::CoCreateInstance(CLSID_Pathname, nullptr, CLSCTX_INPROC_SERVER,
                                                                   IID_IADsPathname, path.PutVoid()));
    return path;
}

// Name before the first "=", raw value (escapes kept) after it.
void SplitRdnString(const std::wstring& element, std::wstring& name, std::wstring& value, Common::Error& error)
{
    error = Common::Error();
    // Only the first equals sign separates: "CN=a\= b" gives the name "CN" and the value "a\= b".
    const size_t equals = element.find(L'=');
    if (equals == std::wstring::npos) {
        error = SyntaxError(COMMON_LOCATION);
        return;
    }
    name = element.substr(0, equals);
    value = element.substr(equals + 1);
}

// Upper-casing makes the match ignore case, so "cn" finds CN. An unknown name is returned as an
// error, not thrown, and leaves type unchanged.
Common::Error FindRdnAttrId(const std::wstring& name, AppBackup::LdapRdnAttribute& type)
{
    const std::wstring upper = AppBackup::ToUpper(name);
    for (const RdnName& entry : kRdnNames) {
        if (upper == entry.name) {
            type = entry.type;
            return Common::Error();
        }
    }
    return SyntaxError(COMMON_LOCATION);
}

// The reverse lookup. A type missing from the table is not a fault in a DN's text, so it throws
// the general failure code.
const wchar_t* GetRdnAttrName(AppBackup::LdapRdnAttribute type)
{
    for (const RdnName& entry : kRdnNames)
        if (entry.type == type)
            return entry.name;
    throw Common::Error(COMMON_LOCATION, AppBackup::kApplicationBackupFailed,
                        Common::GetMessageText(Msg::kApplicationBackupFailed));
}

// Whether a raw value is acceptable as written, its escapes well formed;
// judged by the path object on a probe RDN with the table's first name.
void CheckRdnValue(const std::wstring& rawValue, Common::Error& error)
{
    error = Common::Error();
    const std::wstring prefix = std::wstring(kRdnNames[0].name) + L"=";
    const std::wstring probe = prefix + rawValue;
    AppBackup::BstrHolder probeText(probe.data(), probe.size());
    AppBackup::ComRef<IADsPathname> path = GetPathManager();
    if (const HRESULT hr = path->Set(probeText.Get(), ADS_SETTYPE_DN); FAILED(hr)) {
        error = AppBackup::AddAdsiErrorDetails(SyntaxError(COMMON_LOCATION), hr);
        return;
    }
    AppBackup::BstrHolder escaped;
    AppBackup::CheckAdsiResult(COMMON_LOCATION, path->GetEscapedElement(0, probeText.Get(), escaped.Put()));
    // Nothing needed escaping, so the value is plain and acceptable as it stands.
    if (escaped.Text() == probe)
        return;
    AppBackup::CheckAdsiResult(COMMON_LOCATION, path->put_EscapedMode(ADS_ESCAPEDMODE_OFF_EX));
    AppBackup::BstrHolder plain;
    AppBackup::CheckAdsiResult(COMMON_LOCATION, path->Retrieve(ADS_FORMAT_X500_DN, plain.Put()));
    // From here the value holds special characters, and the question is whether they were escaped
    // properly. The path is written once without escapes and once with them. For the raw value
    // "Smith\, John" these are "DC=Smith, John" and "DC=Smith\, John"; they differ, so it is
    // accepted.
    if (plain.Text().find(prefix) == std::wstring::npos) {
        error = SyntaxError(COMMON_LOCATION);
        return;
    }
    AppBackup::CheckAdsiResult(COMMON_LOCATION, path->put_EscapedMode(ADS_ESCAPEDMODE_ON));
    AppBackup::BstrHolder again;
    AppBackup::CheckAdsiResult(COMMON_LOCATION, path->Retrieve(ADS_FORMAT_X500_DN, again.Put()));
    // Equal texts mean that the parsed value holds nothing that needs an escape, although the raw
    // one seemed to, so it is refused.
    if (again.Text() == plain.Text())
        error = SyntaxError(COMMON_LOCATION);
}

// Expects an element that has passed CheckRdnValue. Showing values only drops the name, so
// "CN=Smith\, John" gives "Smith, John".
std::wstring GetRdnValueNonEscaped(const std::wstring& element)
{
    AppBackup::BstrHolder text(element.data(), element.size());
    AppBackup::ComRef<IADsPathname> path = GetPathManager();
    AppBackup::CheckAdsiResult(COMMON_LOCATION, path->Set(text.Get(), ADS_SETTYPE_DN));
    AppBackup::CheckAdsiResult(COMMON_LOCATION, path->SetDisplayType(ADS_DISPLAY_VALUE_ONLY));
    AppBackup::CheckAdsiResult(COMMON_LOCATION, path->put_EscapedMode(ADS_ESCAPEDMODE_OFF_EX));
    AppBackup::BstrHolder value;
    AppBackup::CheckAdsiResult(COMMON_LOCATION, path->Retrieve(ADS_FORMAT_X500_DN, value.Put()));
    return value.Text();
}

// The checks come before the escapes are removed, because a plain value no longer shows whether
// its escapes were well formed. An empty value is at the latest refused by the LdapRdnType
// constructor.
AppBackup::LdapRdnType ParseRdn(const std::wstring& element)
{
    std::wstring name;
    std::wstring rawValue;
    Common::Error error;
    SplitRdnString(element, name, rawValue, error);
    if (error)
        throw error;
    AppBackup::LdapRdnAttribute type = AppBackup::kLdapRdnDc;
    if (Common::Error found = FindRdnAttrId(name, type))
        throw found;
    CheckRdnValue(rawValue, error);
    if (error)
        throw error;
    return AppBackup::LdapRdnType(type, GetRdnValueNonEscaped(element));
}

void RdnSplit(const std::wstring& text, std::vector<AppBackup::LdapRdnType>& rdns, Common::Error& error)
{
    error = Common::Error();
    // "= " (a blank right after the equals sign) only escaped, or at the start.
    for (size_t at = text.find(L"= "); at != std::wstring::npos; at = text.find(L"= ", at + 1)) {
        // In "CN= John" the match is at 2 after "N" and is refused; in "CN=a\= b" it is at 5 after
        // a backslash and passes.
        if (at != 0 && text[at - 1] != L'\\') {
            error = SyntaxError(COMMON_LOCATION);
            return;
        }
    }
    AppBackup::BstrHolder dn(text.data(), text.size());
    AppBackup::ComRef<IADsPathname> path = GetPathManager();
    const HRESULT hr = path->Set(dn.Get(), ADS_SETTYPE_DN);
    // Only a malformed path is reported through error. Other failures are thrown by the check
    // below, so trouble with COM is not mistaken for bad syntax.
    if (hr == E_ADS_BAD_PATHNAME) {
        error = SyntaxError(COMMON_LOCATION);
        return;
    }
    AppBackup::CheckAdsiResult(COMMON_LOCATION, hr);
    LONG count = 0;
    AppBackup::CheckAdsiResult(COMMON_LOCATION, path->GetNumElements(&count));
    // The path object numbers elements from the leaf, so counting down stores the root first:
    // "CN=John,DC=example,DC=com" gives com, example, John. Empty text has no elements and stays
    // the root.
    for (LONG index = count - 1; index >= 0; --index) {
        AppBackup::BstrHolder element;
        AppBackup::CheckAdsiResult(COMMON_LOCATION, path->GetElement(index, element.Put()));
        rdns.push_back(ParseRdn(element.Text()));
    }
}

}  // namespace

AppBackup::LdapRdnType::LdapRdnType(LdapRdnAttribute type, std::wstring value) : type_(type), value_(std::move(value))
{
    // Tests the member, because the parameter has already been moved from.
    if (value_.empty())
        throw SyntaxError(COMMON_LOCATION);
}

std::wstring AppBackup::LdapRdnType::GetString() const
{
    const std::wstring text = std::wstring(GetRdnAttrName(type_)) + L"=" + value_;
    BstrHolder element(text.data(), text.size());
    ComRef<IADsPathname> path = GetPathManager();
    BstrHolder escaped;
    CheckAdsiResult(COMMON_LOCATION, path->GetEscapedElement(0, element.Get(), escaped.Put()));
    return escaped.Text();
}

AppBackup::LdapDnType::LdapDnType(const std::wstring& text)
{
    Common::Error error;
    RdnSplit(text, rdns_, error);
    if (error) {
        rdns_.clear();
        throw error;
    }
}

std::wstring AppBackup::LdapDnType::GetString() const
{
    ComRef<IADsPathname> path = GetPathManager();
    for (const LdapRdnType& rdn : rdns_) {
        // Each RDN arrives already escaped and is added in front of the earlier ones, which turns
        // the root-first list back into leaf-first text.
        const std::wstring text = rdn.GetString();
        BstrHolder element(text.data(), text.size());
        if (const HRESULT hr = path->AddLeafElement(element.Get()); FAILED(hr))
            throw AddAdsiErrorDetails(
                Common::Error(COMMON_LOCATION, kComGenericError, Common::GetMessageText(Msg::kComGenericError)), hr);
    }
    BstrHolder dn;
    if (const HRESULT hr = path->Retrieve(ADS_FORMAT_X500_DN, dn.Put()); FAILED(hr))
        throw AddAdsiErrorDetails(
            Common::Error(COMMON_LOCATION, kComGenericError, Common::GetMessageText(Msg::kComGenericError)), hr);
    return dn.Text();
}

AppBackup::LdapDnType AppBackup::MakeLdapDn(const std::wstring& text)
{
    return LdapDnType(std::wstring(text));
}

// The first text that does not parse throws, and the DNs before it stay in the output.
void AppBackup::ToDnList(const std::vector<std::wstring>& texts, std::vector<LdapDnType>& dns)
{
    dns.clear();
    dns.reserve(texts.size());
    for (const std::wstring& text : texts)
        dns.push_back(MakeLdapDn(text));
}

std::wstring AppBackup::GetDnLeafValue(const LdapDnType& dn)
{
    // The root has no RDNs, and back() must not be called on an empty list.
    return dn.IsRoot() ? std::wstring() : dn.GetRdns().back().GetValue();
}

std::wstring AppBackup::GetDnLeafValue(const std::wstring& dnText)
{
    return GetDnLeafValue(MakeLdapDn(dnText));
}
