/*
 * Turns the VARIANTs that ADSI returns for attributes into C++ values and builds the errors for
 * those that do not fit. Each converter checks the type code before it touches the union, since
 * reading the wrong member would misread memory. Two kinds of failure are kept apart: a value of
 * an unexpected type, reported with its type code, and a call that failed while the value was
 * unpacked, reported with its HRESULT. The source passed along, an attribute name and a DN, serves
 * only the error text.
 */
#include "ldap_values.h"

#include <objbase.h>
#include <sddl.h>

#include <cstring>

#include "appdetect/adsi_errors.h"
#include "appdetect/core.h"
#include "com_ref.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/unique_handle.h"

namespace {

using AppBackup::LdapValue::Source;
using AppBackup::LdapValue::ThrowGetPropertyError;
using AppBackup::LdapValue::ThrowTypeMismatch;
using AppBackup::LdapValue::TypeCodeText;

// A part whose bit is cleared here is left out of the SDDL text.
constexpr SECURITY_INFORMATION kAllSecurityInformation = 0x1F;  // owner, group, DACL, SACL, label

}  // namespace

// Gives the code in decimal: a byte array, VT_ARRAY | VT_UI1, is 0x2011 and prints as 8209.
std::wstring AppBackup::LdapValue::TypeCodeText(VARTYPE type)
{
    return std::to_wstring(static_cast<unsigned>(type));
}

// For reads that failed with an HRESULT. The arguments fill the message by position, so their
// order here has to match the catalogue text.
void AppBackup::LdapValue::ThrowGetPropertyError(const Common::ErrorLocation& location, HRESULT hr,
                                                 const Source& source, const wchar_t* typeName)
{
    const std::wstring message = Common::Format(Common::GetMessageText(Msg::kLdapPropertyNotRetrieved),
                                                {source.name, typeName, source.dn, HresultText(hr)});
    throw AddAdsiErrorDetails(Common::Error(location, kLdapPropertyNotRetrieved, message), hr);
}

// For values that arrived but have the wrong type. Here the expected type comes before the
// attribute name, the reverse of the order in ThrowGetPropertyError.
void AppBackup::LdapValue::ThrowTypeMismatch(const Common::ErrorLocation& location, const wchar_t* typeName,
                                             const Source& source, VARTYPE found)
{
    throw Common::Error(location, kLdapPropertyTypeMismatch,
                        Common::Format(Common::GetMessageText(Msg::kLdapPropertyTypeMismatch),
                                       {typeName, source.name, source.dn, TypeCodeText(found)}));
}

bool AppBackup::LdapValue::ToBoolean(const VARIANT& value, const Source& source)
{
    if (value.vt != VT_BOOL)
        ThrowTypeMismatch(COMMON_LOCATION, Common::GetMessageText(Msg::kLdapTypeBoolean), source, value.vt);
    // COM's true is -1, not 1, so the test is against zero.
    return value.boolVal != 0;
}

uint32_t AppBackup::LdapValue::ToDword(const VARIANT& value, const Source& source)
{
    // A negative number is refused and falls through to the mismatch error; cast to unsigned, -1
    // would turn into 4294967295.
    if (value.vt == VT_I4 && value.lVal >= 0)
        return static_cast<uint32_t>(value.lVal);
    if (value.vt == VT_UI4)
        return value.ulVal;
    ThrowTypeMismatch(COMMON_LOCATION, Common::GetMessageText(Msg::kLdapTypeDoubleWord), source, value.vt);
}

// Accepts a 64-bit integer directly, or the object with two 32-bit halves that ADSI uses for large
// integers. Negative signed values are refused in the VT_I8 form just as in ToDword.
uint64_t AppBackup::LdapValue::ToQword(const VARIANT& value, const Source& source)
{
    const wchar_t* type = Common::GetMessageText(Msg::kLdapTypeQuadWord);
    if (value.vt == VT_I8 && value.llVal >= 0)
        return static_cast<uint64_t>(value.llVal);
    if (value.vt == VT_UI8)
        return value.ullVal;
    if (value.vt != VT_DISPATCH || value.pdispVal == nullptr)
        ThrowTypeMismatch(COMMON_LOCATION, type, source, value.vt);
    ComRef<IADsLargeInteger> number;
    if (const HRESULT hr = value.pdispVal->QueryInterface(IID_IADsLargeInteger, number.PutVoid()); FAILED(hr))
        ThrowGetPropertyError(COMMON_LOCATION, hr, source, type);
    LONG high = 0;
    if (const HRESULT hr = number->get_HighPart(&high); FAILED(hr))
        ThrowGetPropertyError(COMMON_LOCATION, hr, source, type);
    LONG low = 0;
    const HRESULT hr = number->get_LowPart(&low);
    if (FAILED(hr) || high < 0)
        ThrowGetPropertyError(COMMON_LOCATION, hr, source, type);
    // Both halves are signed LONGs and go through uint32_t first, or a low half with its top bit
    // set would spread ones over the high half. High 1 and low -1 give 0x1FFFFFFFF, which is
    // 8589934591.
    return (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low);
}

std::wstring AppBackup::LdapValue::ToString(const VARIANT& value, const Source& source)
{
    if (value.vt != VT_BSTR)
        ThrowTypeMismatch(COMMON_LOCATION, Common::GetMessageText(Msg::kLdapTypeString), source, value.vt);
    // A null BSTR is a valid empty string. The stored length is used, so text with embedded nulls
    // is kept whole.
    return value.bstrVal == nullptr ? std::wstring() : std::wstring(value.bstrVal, ::SysStringLen(value.bstrVal));
}

// Expects an octet string of exactly 16 bytes.
GUID AppBackup::LdapValue::ToGuid(const VARIANT& value, const Source& source)
{
    const wchar_t* type = Common::GetMessageText(Msg::kLdapTypeGuid);
    if (value.vt != (VT_ARRAY | VT_UI1))
        ThrowTypeMismatch(COMMON_LOCATION, type, source, value.vt);
    LONG upper = 0;
    if (const HRESULT hr = ::SafeArrayGetUBound(value.parray, 1, &upper); FAILED(hr))
        ThrowGetPropertyError(COMMON_LOCATION, hr, source, type);
    // Bounds are inclusive, so 16 bytes starting at index 0 end at 15. This keeps the loop below
    // within the local buffer.
    if (upper != 15)
        ThrowTypeMismatch(COMMON_LOCATION, type, source, value.vt);
    unsigned char bytes[16];
    for (LONG index = 0; index <= 15; ++index) {
        if (const HRESULT hr = ::SafeArrayGetElement(value.parray, &index, &bytes[index]); FAILED(hr))
            ThrowGetPropertyError(COMMON_LOCATION, hr, source, type);
    }
    GUID guid;
    // The bytes are taken in the order in which a GUID lies in memory, so no field is swapped.
    std::memcpy(&guid, bytes, sizeof bytes);
    return guid;
}

// Converts in three steps: the descriptor object to a raw byte array through the ADSI security
// utility, the array to a local buffer, and the buffer to SDDL text. COM must be initialised on
// the calling thread for the utility to be created.
std::wstring AppBackup::LdapValue::ToSddl(const VARIANT& value, const Source& source)
{
    const wchar_t* dispatchType = Common::GetMessageText(Msg::kLdapTypeIDispatch);
    const wchar_t* byteType = Common::GetMessageText(Msg::kLdapTypeByte);
    if (value.vt != VT_DISPATCH)
        ThrowTypeMismatch(COMMON_LOCATION, dispatchType, source, value.vt);
    ComRef<IADsSecurityUtility> utility;
    CheckAdsiResult(COMMON_LOCATION, ::CoCreateInstance(CLSID_ADsSecurityUtility, nullptr, CLSCTX_INPROC_SERVER,
                                                        IID_IADsSecurityUtility, utility.PutVoid()));
    VariantHolder raw;
    CheckAdsiResult(COMMON_LOCATION,
                    utility->ConvertSecurityDescriptor(value, ADS_SD_FORMAT_IID, ADS_SD_FORMAT_RAW, raw.Put()));
    const VARIANT& bytes = raw.Get();
    // From here on the errors name the byte type, because the value under test is the converted
    // array and no longer the attribute itself.
    if (bytes.vt != (VT_ARRAY | VT_UI1))
        ThrowTypeMismatch(COMMON_LOCATION, byteType, source, bytes.vt);
    // The copy below walks a single index from zero, so an array with more dimensions or another
    // lower bound is turned down first.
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
        ThrowGetPropertyError(COMMON_LOCATION, hr, source, byteType);
    // The upper bound is inclusive: 99 means 100 bytes.
    std::vector<BYTE> descriptor(static_cast<size_t>(upper + 1));
    for (LONG index = 0; index <= upper; ++index) {
        if (const HRESULT hr = ::SafeArrayGetElement(bytes.parray, &index, &descriptor[static_cast<size_t>(index)]);
            FAILED(hr))
            ThrowGetPropertyError(COMMON_LOCATION, hr, source, byteType);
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
    // The API allocates the text and leaves freeing it to the caller; the holder does so after the
    // string has been copied out.
    const Common::UniqueLocal<wchar_t> held(text);
    // The length the call gives counts the terminating null; the text ends before it.
    while (length > 0 && text[length - 1] == L'\0')
        --length;
    return std::wstring(text, length);
}

// Appends the strings of one round and tells whether the list is complete. Earlier contents of the
// vector stay, as the caller gathers several rounds in it.
bool AppBackup::LdapValue::AppendStrings(const VARIANT& value, const Source& source, long roundSize,
                                         std::vector<std::wstring>& values)
{
    const wchar_t* itemType = Common::GetMessageText(Msg::kLdapTypeStringListItem);
    // ADSI returns a lone value as a plain string, not as an array of one. That also ends a longer
    // list: of 1,001 values, the second round brings one.
    if (value.vt == VT_BSTR) {
        values.emplace_back(value.bstrVal == nullptr ? L"" : value.bstrVal,
                            value.bstrVal == nullptr ? 0 : ::SysStringLen(value.bstrVal));
        return true;
    }
    if (value.vt != (VT_ARRAY | VT_VARIANT))
        ThrowTypeMismatch(COMMON_LOCATION, Common::GetMessageText(Msg::kLdapTypeStringList), source, value.vt);
    LONG upper = -1;
    if (const HRESULT bound = ::SafeArrayGetUBound(value.parray, 1, &upper); FAILED(bound))
        ThrowGetPropertyError(COMMON_LOCATION, bound, source, itemType);
    // For an empty array upper is -1; the cast wraps to the largest size_t and adding 1 brings the
    // sum back to the present size.
    values.reserve(values.size() + static_cast<size_t>(upper) + 1);
    for (LONG index = 0; index <= upper; ++index) {
        VariantHolder item;
        if (const HRESULT got = ::SafeArrayGetElement(value.parray, &index, item.Put()); FAILED(got))
            ThrowGetPropertyError(COMMON_LOCATION, got, source, itemType);
        // Each element is checked by itself, since the array holds VARIANTs of independent types.
        // Strings appended before a bad element stay in the vector.
        if (item.Get().vt != VT_BSTR)
            ThrowTypeMismatch(COMMON_LOCATION, itemType, source, item.Get().vt);
        const BSTR text = item.Get().bstrVal;
        values.emplace_back(text == nullptr ? L"" : text, text == nullptr ? 0 : ::SysStringLen(text));
    }
    // With a round size of 1,000, a full round ends at index 999 and gives false, so the caller
    // asks again; 500 values end at 499 and give true. An empty array gives true as well.
    return upper < roundSize - 1;
}
