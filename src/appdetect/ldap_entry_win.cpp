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

namespace {

constexpr LONG kRangeSize = 1000;

constexpr SECURITY_INFORMATION kAllSecurityInformation = 0x1F;  // owner, group, DACL, SACL, label

std::wstring TypeCodeText(VARTYPE type)
{
    return std::to_wstring(static_cast<unsigned>(type));
}

}  // namespace

AppBackup::LdapEntryWin::LdapEntryWin(std::wstring user, std::wstring password, std::wstring dn,
                                      std::shared_ptr<const std::wstring> pathPrefix)
    : user_(std::move(user)), password_(std::move(password)), dn_(std::move(dn)), pathPrefix_(std::move(pathPrefix))
{
}

std::wstring AppBackup::LdapEntryWin::GetAdsPath() const
{
    return *pathPrefix_ + EscapeSlashes(dn_);
}

HRESULT AppBackup::LdapEntryWin::OpenObject(void** object, REFIID iid) const
{
    const std::wstring path = GetAdsPath();
    const bool explicitUser = !user_.empty();
    return AdsOpenObject(path.c_str(), explicitUser ? user_.c_str() : nullptr,
                         explicitUser ? password_.c_str() : nullptr, ADS_SECURE_AUTHENTICATION, iid, object);
}

void AppBackup::LdapEntryWin::ThrowGetPropertyError(const Common::ErrorLocation& location, HRESULT hr,
                                                    const std::wstring& name, const wchar_t* typeName) const
{
    const std::wstring message = Common::Format(Common::GetMessageText(Msg::kLdapPropertyNotRetrieved),
                                                {name, typeName, dn_, HresultText(hr)});
    throw AddAdsiErrorDetails(Common::Error(location, kLdapPropertyNotRetrieved, message), hr);
}

void AppBackup::LdapEntryWin::ThrowTypeMismatch(const Common::ErrorLocation& location, const wchar_t* typeName,
                                                const std::wstring& name, VARTYPE found) const
{
    throw Common::Error(location, kLdapPropertyTypeMismatch,
                        Common::Format(Common::GetMessageText(Msg::kLdapPropertyTypeMismatch),
                                       {typeName, name, dn_, TypeCodeText(found)}));
}

bool AppBackup::LdapEntryWin::GetParameter(const Common::ErrorLocation& location, const std::wstring& name,
                                           VARIANT& value, const wchar_t* typeName) const
{
    ComRef<IADs> object;
    if (const HRESULT hr = OpenObject(object.PutVoid(), IID_IADs); FAILED(hr))
        ThrowLdapBindingError(dn_, location, hr);
    ::VariantClear(&value);
    BstrHolder attribute(name.data(), name.size());
    const HRESULT hr = object->Get(attribute.Get(), &value);
    if (hr == E_ADS_PROPERTY_NOT_FOUND)
        return false;
    if (FAILED(hr))
        ThrowGetPropertyError(location, hr, name, typeName);
    return true;
}

bool AppBackup::LdapEntryWin::GetBooleanParameter(const std::wstring& name, bool& value) const
{
    const wchar_t* type = Common::GetMessageText(Msg::kLdapTypeBoolean);
    VariantHolder holder;
    if (!GetParameter(COMMON_LOCATION, name, holder.Get(), type))
        return false;
    if (holder.Get().vt != VT_BOOL)
        ThrowTypeMismatch(COMMON_LOCATION, type, name, holder.Get().vt);
    value = holder.Get().boolVal != 0;
    return true;
}

bool AppBackup::LdapEntryWin::GetDwordParameter(const std::wstring& name, uint32_t& value) const
{
    const wchar_t* type = Common::GetMessageText(Msg::kLdapTypeDoubleWord);
    VariantHolder holder;
    if (!GetParameter(COMMON_LOCATION, name, holder.Get(), type))
        return false;
    const VARIANT& v = holder.Get();
    if (v.vt == VT_I4 && v.lVal >= 0)
        value = static_cast<uint32_t>(v.lVal);
    else if (v.vt == VT_UI4)
        value = v.ulVal;
    else
        ThrowTypeMismatch(COMMON_LOCATION, type, name, v.vt);
    return true;
}

bool AppBackup::LdapEntryWin::GetQwordParameter(const std::wstring& name, uint64_t& value) const
{
    const wchar_t* type = Common::GetMessageText(Msg::kLdapTypeQuadWord);
    VariantHolder holder;
    if (!GetParameter(COMMON_LOCATION, name, holder.Get(), type))
        return false;
    const VARIANT& v = holder.Get();
    if (v.vt == VT_I8 && v.llVal >= 0) {
        value = static_cast<uint64_t>(v.llVal);
    } else if (v.vt == VT_UI8) {
        value = v.ullVal;
    } else if (v.vt == VT_DISPATCH && v.pdispVal != nullptr) {
        ComRef<IADsLargeInteger> number;
        if (const HRESULT hr = v.pdispVal->QueryInterface(IID_IADsLargeInteger, number.PutVoid()); FAILED(hr))
            ThrowGetPropertyError(COMMON_LOCATION, hr, name, type);
        LONG high = 0;
        if (const HRESULT hr = number->get_HighPart(&high); FAILED(hr))
            ThrowGetPropertyError(COMMON_LOCATION, hr, name, type);
        LONG low = 0;
        const HRESULT hr = number->get_LowPart(&low);
        if (FAILED(hr) || high < 0)
            ThrowGetPropertyError(COMMON_LOCATION, hr, name, type);
        value = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low);
    } else {
        ThrowTypeMismatch(COMMON_LOCATION, type, name, v.vt);
    }
    return true;
}

bool AppBackup::LdapEntryWin::GetStringParameter(const std::wstring& name, std::wstring& value) const
{
    const wchar_t* type = Common::GetMessageText(Msg::kLdapTypeString);
    VariantHolder holder;
    if (!GetParameter(COMMON_LOCATION, name, holder.Get(), type))
        return false;
    const VARIANT& v = holder.Get();
    if (v.vt != VT_BSTR)
        ThrowTypeMismatch(COMMON_LOCATION, type, name, v.vt);
    value.assign(v.bstrVal == nullptr ? L"" : v.bstrVal, v.bstrVal == nullptr ? 0 : ::SysStringLen(v.bstrVal));
    return true;
}

bool AppBackup::LdapEntryWin::GetGuidParameter(const std::wstring& name, GUID& value) const
{
    const wchar_t* type = Common::GetMessageText(Msg::kLdapTypeGuid);
    VariantHolder holder;
    if (!GetParameter(COMMON_LOCATION, name, holder.Get(), type))
        return false;
    const VARIANT& v = holder.Get();
    if (v.vt != (VT_ARRAY | VT_UI1))
        ThrowTypeMismatch(COMMON_LOCATION, type, name, v.vt);
    LONG upper = 0;
    if (const HRESULT hr = ::SafeArrayGetUBound(v.parray, 1, &upper); FAILED(hr))
        ThrowGetPropertyError(COMMON_LOCATION, hr, name, type);
    if (upper != 15)
        ThrowTypeMismatch(COMMON_LOCATION, type, name, v.vt);
    unsigned char bytes[16];
    for (LONG index = 0; index <= 15; ++index) {
        if (const HRESULT hr = ::SafeArrayGetElement(v.parray, &index, &bytes[index]); FAILED(hr))
            ThrowGetPropertyError(COMMON_LOCATION, hr, name, type);
    }
    std::memcpy(&value, bytes, sizeof bytes);
    return true;
}

bool AppBackup::LdapEntryWin::GetSecurityDescriptorParameter(const std::wstring& name, std::wstring& value) const
{
    const wchar_t* dispatchType = Common::GetMessageText(Msg::kLdapTypeIDispatch);
    const wchar_t* byteType = Common::GetMessageText(Msg::kLdapTypeByte);
    VariantHolder holder;
    if (!GetParameter(COMMON_LOCATION, name, holder.Get(), dispatchType))
        return false;
    if (holder.Get().vt != VT_DISPATCH)
        ThrowTypeMismatch(COMMON_LOCATION, dispatchType, name, holder.Get().vt);
    ComRef<IADsSecurityUtility> utility;
    CheckAdsiResult(COMMON_LOCATION, ::CoCreateInstance(CLSID_ADsSecurityUtility, nullptr, CLSCTX_INPROC_SERVER,
                                                        IID_IADsSecurityUtility, utility.PutVoid()));
    VariantHolder raw;
    CheckAdsiResult(COMMON_LOCATION,
                    utility->ConvertSecurityDescriptor(holder.Get(), ADS_SD_FORMAT_IID, ADS_SD_FORMAT_RAW, raw.Put()));
    const VARIANT& bytes = raw.Get();
    if (bytes.vt != (VT_ARRAY | VT_UI1))
        ThrowTypeMismatch(COMMON_LOCATION, byteType, name, bytes.vt);
    if (::SafeArrayGetDim(bytes.parray) != 1)
        throw Common::Error(COMMON_LOCATION, kApplicationBackupFailed,
                            Common::GetMessageText(Msg::kApplicationBackupFailed));
    LONG lower = 0;
    CheckComResult(COMMON_LOCATION, ::SafeArrayGetLBound(bytes.parray, 1, &lower));
    if (lower != 0)
        throw Common::Error(COMMON_LOCATION, kApplicationBackupFailed,
                            Common::GetMessageText(Msg::kApplicationBackupFailed));
    LONG upper = -1;
    if (const HRESULT hr = ::SafeArrayGetUBound(bytes.parray, 1, &upper); FAILED(hr))
        ThrowGetPropertyError(COMMON_LOCATION, hr, name, byteType);
    std::vector<BYTE> descriptor(static_cast<size_t>(upper + 1));
    for (LONG index = 0; index <= upper; ++index) {
        if (const HRESULT hr = ::SafeArrayGetElement(bytes.parray, &index, &descriptor[static_cast<size_t>(index)]);
            FAILED(hr))
            ThrowGetPropertyError(COMMON_LOCATION, hr, name, byteType);
    }
    LPWSTR text = nullptr;
    ULONG length = 0;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                                kAllSecurityInformation, &text, &length)) {
        Common::Error error(COMMON_LOCATION, kLdapPropertyConversionFailed,
                            Common::GetMessageText(Msg::kLdapPropertyConversionFailed));
        error.AddHResult(HRESULT_FROM_WIN32(::GetLastError()));
        throw error;
    }
    const Common::UniqueLocal<wchar_t> held(text);
    // The length the call gives counts the terminating null; the text ends before it.
    while (length > 0 && text[length - 1] == L'\0')
        --length;
    value.assign(text, length);
    return true;
}

bool AppBackup::LdapEntryWin::GetStringListParameter(const std::wstring& name, std::vector<std::wstring>& values) const
{
    const wchar_t* listType = Common::GetMessageText(Msg::kLdapTypeStringList);
    const wchar_t* itemType = Common::GetMessageText(Msg::kLdapTypeStringListItem);
    values.clear();
    ComRef<IADs> object;
    if (const HRESULT hr = OpenObject(object.PutVoid(), IID_IADs); FAILED(hr))
        ThrowLdapBindingError(dn_, COMMON_LOCATION, hr);
    BstrHolder plainName(name.data(), name.size());
    for (LONG low = 0, high = kRangeSize - 1;; low = high + 1, high += kRangeSize) {
        // Built to its full length: a long attribute name keeps its range.
        std::wstring ranged = name + L";range=" + std::to_wstring(low) + L"-" + std::to_wstring(high);
        LPWSTR names[] = {ranged.data()};
        VariantHolder list;
        if (const HRESULT hr = AdsBuildVarArrayStr(names, 1, list.Put()); FAILED(hr))
            ThrowGetPropertyError(COMMON_LOCATION, hr, name, itemType);
        if (const HRESULT hr = object->GetInfoEx(list.Get(), 0); FAILED(hr))
            ThrowGetPropertyError(COMMON_LOCATION, hr, name, itemType);
        VariantHolder holder;
        const HRESULT hr = object->Get(plainName.Get(), holder.Put());
        if (hr == E_ADS_PROPERTY_NOT_FOUND) {
            // A round past the last value finds nothing: what earlier rounds
            // gathered is the whole list (exactly 1,000 values end here).
            return low > 0;
        }
        if (FAILED(hr))
            ThrowGetPropertyError(COMMON_LOCATION, hr, name, itemType);
        const VARIANT& v = holder.Get();
        if (v.vt == VT_BSTR) {
            values.emplace_back(v.bstrVal == nullptr ? L"" : v.bstrVal,
                                v.bstrVal == nullptr ? 0 : ::SysStringLen(v.bstrVal));
            return true;
        }
        if (v.vt != (VT_ARRAY | VT_VARIANT))
            ThrowTypeMismatch(COMMON_LOCATION, listType, name, v.vt);
        LONG upper = -1;
        if (const HRESULT bound = ::SafeArrayGetUBound(v.parray, 1, &upper); FAILED(bound))
            ThrowGetPropertyError(COMMON_LOCATION, bound, name, itemType);
        values.reserve(static_cast<size_t>(low) + static_cast<size_t>(upper) + 1);
        for (LONG index = 0; index <= upper; ++index) {
            VariantHolder item;
            if (const HRESULT got = ::SafeArrayGetElement(v.parray, &index, item.Put()); FAILED(got))
                ThrowGetPropertyError(COMMON_LOCATION, got, name, itemType);
            if (item.Get().vt != VT_BSTR)
                ThrowTypeMismatch(COMMON_LOCATION, itemType, name, item.Get().vt);
            const BSTR text = item.Get().bstrVal;
            values.emplace_back(text == nullptr ? L"" : text, text == nullptr ? 0 : ::SysStringLen(text));
        }
        if (upper < kRangeSize - 1)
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

bool AppBackup::LdapEntryWin::GetDnListParameter(const std::wstring& name, std::vector<LdapDnType>& values) const
{
    std::vector<std::wstring> texts;
    if (!GetStringListParameter(name, texts))
        return false;
    ToDnList(texts, values);
    return true;
}

void AppBackup::LdapEntryWin::GetChildren(std::vector<std::wstring>& children) const
{
    ComRef<IADsContainer> container;
    if (const HRESULT hr = OpenObject(container.PutVoid(), IID_IADsContainer); FAILED(hr))
        ThrowLdapBindingError(dn_, COMMON_LOCATION, hr);
    auto fail = [this](const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key, HRESULT hr) {
        const std::wstring message = Common::Format(Common::GetMessageText(key), {dn_, HresultText(hr)});
        throw AddAdsiErrorDetails(Common::Error(location, code, message), hr);
    };
    ComRef<IUnknown> enumerator;
    if (const HRESULT hr = container->get__NewEnum(enumerator.Put()); FAILED(hr)) {
        if (hr == E_ADS_PROPERTY_NOT_FOUND)
            return;
        fail(COMMON_LOCATION, kLdapEnumerationStartFailed, Msg::kLdapEnumerationStartFailed, hr);
    }
    ComRef<IEnumVARIANT> items;
    if (const HRESULT hr = enumerator->QueryInterface(IID_IEnumVARIANT, items.PutVoid()); FAILED(hr))
        fail(COMMON_LOCATION, kLdapEnumerationNotSupported, Msg::kLdapEnumerationNotSupported, hr);
    std::vector<std::wstring> collected;
    for (;;) {
        VariantHolder item;
        ULONG fetched = 0;
        const HRESULT hr = items->Next(1, item.Put(), &fetched);
        if (FAILED(hr))
            fail(COMMON_LOCATION, kLdapEnumerationFailed, Msg::kLdapEnumerationFailed, hr);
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
                                               {dn_, TypeCodeText(v.vt)}));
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
                                               {dn_, TypeCodeText(dn.Get().vt)}));
        const BSTR text = dn.Get().bstrVal;
        collected.emplace_back(text == nullptr ? L"" : text, text == nullptr ? 0 : ::SysStringLen(text));
    }
    children = std::move(collected);
}

void AppBackup::LdapEntryWin::GetChildrenDns(std::vector<LdapDnType>& children) const
{
    std::vector<std::wstring> texts;
    GetChildren(texts);
    ToDnList(texts, children);
}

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
    GetStringParameter(L"objectCategory", category);
    return category;
}
