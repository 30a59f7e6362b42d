/*
 * Reads one directory object through ADSI: single attributes converted to C++ types, string lists,
 * the DNs of its children, and whether it exists. Construction binds nothing; each read opens the
 * object again from the stored prefix, DN and credentials. The single-valued getters end in
 * GetParameter, which fetches a VARIANT, and then in an LdapValue converter, while string lists
 * are fetched range by range. The attribute getters return false when the directory holds no such
 * value and throw on other failures.
 */
#include "ldap_entry_win.h"

#include <objbase.h>
#include <sddl.h>

#include <cstring>
#include <utility>

#include "appdetect/adsi_errors.h"
#include "appdetect/core.h"
#include "appdetect/string_utils.h"
#include "com_ref.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/unique_handle.h"
#include "ldap_values.h"

namespace {

// Values asked for per round of a list read. AppendStrings takes a round shorter than this for the
// last one, so a size above what the server hands out per request would cut lists short.
constexpr LONG kRangeSize = 1000;

}  // namespace

AppBackup::LdapEntryWin::LdapEntryWin(std::wstring user, std::wstring password, std::wstring dn,
                                      std::shared_ptr<const std::wstring> pathPrefix)
    : user_(std::move(user)), password_(std::move(password)), dn_(std::move(dn)), pathPrefix_(std::move(pathPrefix))
{
}

std::wstring AppBackup::LdapEntryWin::GetAdsPath() const
{
    // A slash ends a component in an ADsPath, so one inside the DN, as in CN=a/b, must be escaped
    // before the prefix is joined on.
    return *pathPrefix_ + EscapeSlashes(dn_);
}

HRESULT AppBackup::LdapEntryWin::OpenObject(void** object, REFIID iid) const
{
    const std::wstring path = GetAdsPath();
    // With null credentials ADSI binds under the identity of the calling thread. The user name
    // alone decides this: when it is empty, the password is not used.
    const bool explicitUser = !user_.empty();
    return AdsOpenObject(path.c_str(), explicitUser ? user_.c_str() : nullptr,
                         explicitUser ? password_.c_str() : nullptr, ADS_SECURE_AUTHENTICATION, iid, object);
}

// Opens the object and reads one attribute. The VARIANT must be initialised by the caller, as it
// is cleared before the read. False means that ADSI reported the attribute as not found; other
// failures throw. The caller passes its own location so the error points at the getter, and
// typeName serves only the error text.
bool AppBackup::LdapEntryWin::GetParameter(const Common::ErrorLocation& location, const std::wstring& name,
                                           VARIANT& value, const wchar_t* typeName) const
{
    ComRef<IADs> object;
    if (const HRESULT hr = OpenObject(object.PutVoid(), IID_IADs); FAILED(hr))
        ThrowLdapBindingError(dn_, location, hr);
    ::VariantClear(&value);
    BstrHolder attribute(name.data(), name.size());
    const HRESULT hr = object->Get(attribute.Get(), &value);
    // This code is itself a failure code, so it has to be tested before FAILED; otherwise an
    // absent attribute would throw.
    if (hr == E_ADS_PROPERTY_NOT_FOUND)
        return false;
    if (FAILED(hr))
        LdapValue::ThrowGetPropertyError(location, hr, {name, dn_}, typeName);
    return true;
}

// This getter and the typed ones after it, down to the security descriptor, share one pattern: the
// holder owns the fetched VARIANT, and the output is assigned only after the conversion succeeded.
// On false or on an exception the caller's value is unchanged.
bool AppBackup::LdapEntryWin::GetBooleanParameter(const std::wstring& name, bool& value) const
{
    VariantHolder holder;
    if (!GetParameter(COMMON_LOCATION, name, holder.Get(), Common::GetMessageText(Msg::kLdapTypeBoolean)))
        return false;
    value = LdapValue::ToBoolean(holder.Get(), {name, dn_});
    return true;
}

bool AppBackup::LdapEntryWin::GetDwordParameter(const std::wstring& name, uint32_t& value) const
{
    VariantHolder holder;
    if (!GetParameter(COMMON_LOCATION, name, holder.Get(), Common::GetMessageText(Msg::kLdapTypeDoubleWord)))
        return false;
    value = LdapValue::ToDword(holder.Get(), {name, dn_});
    return true;
}

bool AppBackup::LdapEntryWin::GetQwordParameter(const std::wstring& name, uint64_t& value) const
{
    VariantHolder holder;
    if (!GetParameter(COMMON_LOCATION, name, holder.Get(), Common::GetMessageText(Msg::kLdapTypeQuadWord)))
        return false;
    value = LdapValue::ToQword(holder.Get(), {name, dn_});
    return true;
}

bool AppBackup::LdapEntryWin::GetStringParameter(const std::wstring& name, std::wstring& value) const
{
    VariantHolder holder;
    if (!GetParameter(COMMON_LOCATION, name, holder.Get(), Common::GetMessageText(Msg::kLdapTypeString)))
        return false;
    value = LdapValue::ToString(holder.Get(), {name, dn_});
    return true;
}

bool AppBackup::LdapEntryWin::GetGuidParameter(const std::wstring& name, GUID& value) const
{
    VariantHolder holder;
    if (!GetParameter(COMMON_LOCATION, name, holder.Get(), Common::GetMessageText(Msg::kLdapTypeGuid)))
        return false;
    value = LdapValue::ToGuid(holder.Get(), {name, dn_});
    return true;
}

// ADSI delivers the descriptor as an object, hence the IDispatch type name for errors; ToSddl
// turns that object into SDDL text.
bool AppBackup::LdapEntryWin::GetSecurityDescriptorParameter(const std::wstring& name, std::wstring& value) const
{
    VariantHolder holder;
    if (!GetParameter(COMMON_LOCATION, name, holder.Get(), Common::GetMessageText(Msg::kLdapTypeIDispatch)))
        return false;
    value = LdapValue::ToSddl(holder.Get(), {name, dn_});
    return true;
}

// Reads a multi-valued attribute in rounds of kRangeSize, because the server limits how many
// values one request returns. Returns false when the first round finds nothing.
bool AppBackup::LdapEntryWin::GetStringListParameter(const std::wstring& name, std::vector<std::wstring>& values) const
{
    const wchar_t* itemType = Common::GetMessageText(Msg::kLdapTypeStringListItem);
    const LdapValue::Source source{name, dn_};
    // Cleared up front, so the list is empty on false. An exception in a later round leaves the
    // values of the earlier rounds in it.
    values.clear();
    ComRef<IADs> object;
    if (const HRESULT hr = OpenObject(object.PutVoid(), IID_IADs); FAILED(hr))
        ThrowLdapBindingError(dn_, COMMON_LOCATION, hr);
    BstrHolder plainName(name.data(), name.size());
    // With 2,500 values the rounds ask for 0-999, 1000-1999 and 2000-2999; the third brings 500
    // and ends the loop.
    for (LONG low = 0, high = kRangeSize - 1;; low = high + 1, high += kRangeSize) {
        // Built to its full length: a long attribute name keeps its range.
        std::wstring ranged = name + L";range=" + std::to_wstring(low) + L"-" + std::to_wstring(high);
        LPWSTR names[] = {ranged.data()};
        VariantHolder list;
        if (const HRESULT hr = AdsBuildVarArrayStr(names, 1, list.Put()); FAILED(hr))
            LdapValue::ThrowGetPropertyError(COMMON_LOCATION, hr, source, itemType);
        // Loads just this range into the object's property cache. The same object serves all
        // rounds, so the Get below must follow its own GetInfoEx.
        if (const HRESULT hr = object->GetInfoEx(list.Get(), 0); FAILED(hr))
            LdapValue::ThrowGetPropertyError(COMMON_LOCATION, hr, source, itemType);
        VariantHolder holder;
        // The cache files the values under the plain attribute name, so the read leaves out the
        // range suffix.
        const HRESULT hr = object->Get(plainName.Get(), holder.Put());
        if (hr == E_ADS_PROPERTY_NOT_FOUND) {
            // A round past the last value finds nothing: what earlier rounds
            // gathered is the whole list (exactly 1,000 values end here).
            return low > 0;
        }
        if (FAILED(hr))
            LdapValue::ThrowGetPropertyError(COMMON_LOCATION, hr, source, itemType);
        // True tells that the round was not full and so was the last; a full round leads to
        // another request.
        if (LdapValue::AppendStrings(holder.Get(), source, kRangeSize, values))
            return true;
    }
}

bool AppBackup::LdapEntryWin::GetDnParameter(const std::wstring& name, LdapDnType& value) const
{
    std::wstring text;
    if (!GetStringParameter(name, text))
        return false;
    value = LdapDnType(text);
    return true;
}

// Unlike the string list, the output is not touched when the attribute is absent, because the
// strings are gathered in a local vector first.
bool AppBackup::LdapEntryWin::GetDnListParameter(const std::wstring& name, std::vector<LdapDnType>& values) const
{
    std::vector<std::wstring> texts;
    if (!GetStringListParameter(name, texts))
        return false;
    ToDnList(texts, values);
    return true;
}

// Enumerates the object as a container and collects the distinguishedName of each direct child.
// One child that cannot be identified fails the whole call.
void AppBackup::LdapEntryWin::GetChildren(std::vector<std::wstring>& children) const
{
    ComRef<IADsContainer> container;
    if (const HRESULT hr = OpenObject(container.PutVoid(), IID_IADsContainer); FAILED(hr))
        ThrowLdapBindingError(dn_, COMMON_LOCATION, hr);
    // Throws on every call, and the code after each use relies on that: the enumerator, for one,
    // would be null if control came back.
    auto fail = [this](const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key, HRESULT hr) {
        const std::wstring message = Common::Format(Common::GetMessageText(key), {dn_, HresultText(hr)});
        throw AddAdsiErrorDetails(Common::Error(location, code, message), hr);
    };
    ComRef<IUnknown> enumerator;
    if (const HRESULT hr = container->get__NewEnum(enumerator.Put()); FAILED(hr)) {
        // Counts as a container with nothing to list. The caller's vector is left as it came in;
        // GetChildrenDns passes an empty one.
        if (hr == E_ADS_PROPERTY_NOT_FOUND)
            return;
        fail(COMMON_LOCATION, kLdapEnumerationStartFailed, Msg::kLdapEnumerationStartFailed, hr);
    }
    ComRef<IEnumVARIANT> items;
    if (const HRESULT hr = enumerator->QueryInterface(IID_IEnumVARIANT, items.PutVoid()); FAILED(hr))
        fail(COMMON_LOCATION, kLdapEnumerationNotSupported, Msg::kLdapEnumerationNotSupported, hr);
    std::vector<std::wstring> collected;
    for (;;) {
        // Declared inside the loop so that each round starts with an empty VARIANT and the
        // previous child is released.
        VariantHolder item;
        ULONG fetched = 0;
        const HRESULT hr = items->Next(1, item.Put(), &fetched);
        if (FAILED(hr))
            fail(COMMON_LOCATION, kLdapEnumerationFailed, Msg::kLdapEnumerationFailed, hr);
        // At the end Next returns S_FALSE, which FAILED does not catch, so the fetched count ends
        // the loop.
        if (fetched == 0)
            break;
        if (fetched != 1) {
            Common::Error error(COMMON_LOCATION, kLdapEnumerationFailed,
                                Common::Format(Common::GetMessageText(Msg::kLdapEnumerationFailed),
                                               {dn_, HresultText(hr)}));
            error.AddHResult(hr);
            throw error;
        }
        const VARIANT& v = item.Get();
        if (v.vt != VT_DISPATCH || v.pdispVal == nullptr)
            throw Common::Error(COMMON_LOCATION, kLdapEnumerationUnknownItemType,
                                Common::Format(Common::GetMessageText(Msg::kLdapEnumerationUnknownItemType),
                                               {dn_, LdapValue::TypeCodeText(v.vt)}));
        ComRef<IADs> child;
        if (const HRESULT qi = v.pdispVal->QueryInterface(IID_IADs, child.PutVoid()); FAILED(qi))
            fail(COMMON_LOCATION, kLdapItemIdentificationUnsupported, Msg::kLdapItemIdentificationUnsupported, qi);
        BstrHolder attribute(L"distinguishedName");
        VariantHolder dn;
        if (const HRESULT got = child->Get(attribute.Get(), dn.Put()); FAILED(got))
            fail(COMMON_LOCATION, kLdapItemDnNotRetrieved, Msg::kLdapItemDnNotRetrieved, got);
        if (dn.Get().vt != VT_BSTR)
            throw Common::Error(COMMON_LOCATION, kLdapItemDnNotString,
                                Common::Format(Common::GetMessageText(Msg::kLdapItemDnNotString),
                                               {dn_, LdapValue::TypeCodeText(dn.Get().vt)}));
        const BSTR text = dn.Get().bstrVal;
        // The length is taken from the BSTR; a null BSTR stands for an empty string.
        collected.emplace_back(text == nullptr ? L"" : text, text == nullptr ? 0 : ::SysStringLen(text));
    }
    // Handed over only after the full enumeration, so an exception midway does not leave the
    // caller a partial list.
    children = std::move(collected);
}

void AppBackup::LdapEntryWin::GetChildrenDns(std::vector<LdapDnType>& children) const
{
    std::vector<std::wstring> texts;
    GetChildren(texts);
    ToDnList(texts, children);
}

// Tests existence by binding. Only the no-such-object code, or a success code other than S_OK,
// means false; a failure such as an unreachable server throws, so it is not mistaken for a missing
// object.
bool AppBackup::LdapEntryWin::IsExist() const
{
    ComRef<IADs> object;
    const HRESULT hr = OpenObject(object.PutVoid(), IID_IADs);
    if (hr == S_OK)
        return true;
    if (SUCCEEDED(hr) || hr == kNoSuchObject)
        return false;
    ThrowLdapBindingError(dn_, COMMON_LOCATION, hr);
}

std::wstring AppBackup::LdapEntryWin::GetObjectCategory() const
{
    std::wstring category;
    // The result is dropped on purpose of the signature: an entry without the attribute gives an
    // empty string, while binding and read errors still throw. The factory's binding check depends
    // on both.
    GetStringParameter(L"objectCategory", category);
    return category;
}
