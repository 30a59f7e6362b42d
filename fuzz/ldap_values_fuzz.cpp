// Fuzzes the conversions of LDAP attribute values as ADSI hands them over:
// every conversion of every kind of value gives the value the VARIANT holds
// or the entry's error, nothing else. A security descriptor that arrives as
// raw bytes (as the directory sends it) and that the security utility takes
// gives an SDDL text that reads back to the descriptor the bytes hold (as
// far as SDDL can write it) and writes the same text, unless it holds an
// entry that SDDL has no name for.
//
// The input: the first byte picks the kind of VARIANT, the rest is its value
// (numbers little-endian, texts two bytes per character, list items
// separated by NUL characters).
#include <activeds.h>
#include <objbase.h>
#include <sddl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "appdetect/adsi_errors.h"
#include "appdetect/core.h"
#include "foundation/error.h"
#include "ldap_values.h"
#include "win32/security_model.h"

namespace {

namespace LdapValue = AppBackup::LdapValue;

// Runs `convert`; true when it gave a value, false when it threw one of the
// entry's errors.
bool Converts(const std::function<void()>& convert)
{
    try {
        convert();
        return true;
    } catch (const Common::Error& error) {
        const uint32_t code = error.GetCode();
        FUZZ_CHECK(code == AppBackup::kLdapPropertyTypeMismatch || code == AppBackup::kLdapPropertyNotRetrieved ||
              code == AppBackup::kLdapPropertyConversionFailed || code == AppBackup::kApplicationBackupFailed ||
              code == AppBackup::kComGenericError);
        return false;
    }
}

template <class T>
T Number(const uint8_t* data, size_t size)
{
    T value{};
    std::memcpy(&value, data, std::min(size, sizeof value));
    return value;
}

std::wstring Units(const uint8_t* data, size_t size)
{
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
    return text;
}

BSTR MakeBstr(const std::wstring& text)
{
    return ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

SAFEARRAY* MakeBytes(const uint8_t* data, size_t size, LONG lower)
{
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, lower, static_cast<ULONG>(size));
    FUZZ_CHECK(array != nullptr);
    for (size_t i = 0; i < size; ++i) {
        LONG index = lower + static_cast<LONG>(i);
        FUZZ_CHECK(SUCCEEDED(::SafeArrayPutElement(array, &index, const_cast<uint8_t*>(data + i))));
    }
    return array;
}

struct Variant {
    Variant() { ::VariantInit(&value); }
    ~Variant() { ::VariantClear(&value); }
    VARIANT value;
};

// The descriptor the raw bytes hold, as its SDDL form can carry it: no
// "defaulted" marks, no marks of a list that is not there, only the ACE
// flags that SDDL names (OI CI NP IO ID SA FA), the ACL revision that its
// entries call for.
winsim::sec::SecurityDescriptor Writable(winsim::sec::SecurityDescriptor descriptor)
{
    descriptor.control &= ~(SE_OWNER_DEFAULTED | SE_GROUP_DEFAULTED | SE_DACL_DEFAULTED | SE_SACL_DEFAULTED);
    if (descriptor.daclState == winsim::sec::DaclState::Absent)
        descriptor.control &= ~(SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED | SE_DACL_AUTO_INHERIT_REQ);
    if (descriptor.saclState == winsim::sec::DaclState::Absent)
        descriptor.control &= ~(SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED | SE_SACL_AUTO_INHERIT_REQ);
    for (winsim::sec::Acl* acl : {&descriptor.dacl, &descriptor.sacl}) {
        acl->revision = ACL_REVISION;
        for (winsim::sec::Ace& ace : acl->aces) {
            ace.flags &= 0xDF;
            if (ace.IsObjectAce())
                acl->revision = ACL_REVISION_DS;
        }
    }
    return descriptor;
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
    const uint8_t kind = data[0] % 10;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    Variant variant;
    VARIANT& value = variant.value;
    std::vector<std::wstring> items;  // the texts of a list
    bool allTexts = true;
    std::string rawDescriptor;
    switch (kind) {
    case 0:
        value.vt = VT_BOOL;
        value.boolVal = Number<VARIANT_BOOL>(rest, restSize);
        break;
    case 1:
        value.vt = VT_I4;
        value.lVal = Number<LONG>(rest, restSize);
        break;
    case 2:
        value.vt = VT_UI4;
        value.ulVal = Number<ULONG>(rest, restSize);
        break;
    case 3:
        value.vt = VT_I8;
        value.llVal = Number<LONGLONG>(rest, restSize);
        break;
    case 4:
        value.vt = VT_UI8;
        value.ullVal = Number<ULONGLONG>(rest, restSize);
        break;
    case 5:
        value.vt = VT_BSTR;
        value.bstrVal = MakeBstr(Units(rest, restSize));
        break;
    case 6:
        value.vt = VT_ARRAY | VT_UI1;
        value.parray = MakeBytes(rest + (restSize > 0 ? 1 : 0), restSize > 0 ? restSize - 1 : 0,
                                 restSize > 0 && rest[0] == 1 ? 1 : 0);
        break;
    case 7: {
        const std::wstring text = Units(rest, restSize);
        for (size_t start = 0; start <= text.size();) {
            const size_t end = std::min(text.find(L'\0', start), text.size());
            items.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        SAFEARRAY* array = ::SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
        FUZZ_CHECK(array != nullptr);
        for (size_t i = 0; i < items.size(); ++i) {
            Variant item;
            // An item that starts with U+FFFF is a number instead of a text.
            if (!items[i].empty() && items[i][0] == 0xFFFF) {
                item.value.vt = VT_I4;
                item.value.lVal = static_cast<LONG>(items[i].size());
                allTexts = false;
            } else {
                item.value.vt = VT_BSTR;
                item.value.bstrVal = MakeBstr(items[i]);
            }
            LONG index = static_cast<LONG>(i);
            FUZZ_CHECK(SUCCEEDED(::SafeArrayPutElement(array, &index, &item.value)));
        }
        value.vt = VT_ARRAY | VT_VARIANT;
        value.parray = array;
        break;
    }
    case 8: {
        // A descriptor object made from raw bytes, as the directory sends them.
        Variant raw;
        raw.value.vt = VT_ARRAY | VT_UI1;
        raw.value.parray = MakeBytes(rest, restSize, 0);
        IADsSecurityUtility* utility = nullptr;
        FUZZ_CHECK(SUCCEEDED(::CoCreateInstance(CLSID_ADsSecurityUtility, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IADsSecurityUtility, reinterpret_cast<void**>(&utility))));
        const HRESULT made = utility->ConvertSecurityDescriptor(raw.value, ADS_SD_FORMAT_RAW, ADS_SD_FORMAT_IID, &value);
        utility->Release();
        if (FAILED(made))
            return 0;
        FUZZ_CHECK(value.vt == VT_DISPATCH);
        rawDescriptor.assign(reinterpret_cast<const char*>(rest), restSize);
        break;
    }
    default:
        break;  // VT_EMPTY
    }

    const std::wstring name = L"attribute";
    const std::wstring dn = L"CN=entry,DC=example,DC=com";
    const LdapValue::Source source{name, dn};

    bool boolean = false;
    FUZZ_CHECK(Converts([&] { boolean = LdapValue::ToBoolean(value, source); }) == (value.vt == VT_BOOL));
    FUZZ_CHECK(value.vt != VT_BOOL || boolean == (value.boolVal != 0));

    uint32_t dword = 0;
    const bool isDword = (value.vt == VT_I4 && value.lVal >= 0) || value.vt == VT_UI4;
    FUZZ_CHECK(Converts([&] { dword = LdapValue::ToDword(value, source); }) == isDword);
    FUZZ_CHECK(!isDword || dword == (value.vt == VT_UI4 ? value.ulVal : static_cast<uint32_t>(value.lVal)));

    uint64_t qword = 0;
    const bool isQword = (value.vt == VT_I8 && value.llVal >= 0) || value.vt == VT_UI8;
    const bool qwordConverts = Converts([&] { qword = LdapValue::ToQword(value, source); });
    FUZZ_CHECK(qwordConverts == isQword);
    FUZZ_CHECK(!isQword || qword == (value.vt == VT_UI8 ? value.ullVal : static_cast<uint64_t>(value.llVal)));

    std::wstring text;
    FUZZ_CHECK(Converts([&] { text = LdapValue::ToString(value, source); }) == (value.vt == VT_BSTR));
    FUZZ_CHECK(value.vt != VT_BSTR || text == std::wstring(value.bstrVal, ::SysStringLen(value.bstrVal)));

    GUID guid{};
    const bool isGuid = kind == 6 && restSize == 17 && rest[0] != 1;
    FUZZ_CHECK(Converts([&] { guid = LdapValue::ToGuid(value, source); }) == isGuid);
    FUZZ_CHECK(!isGuid || std::memcmp(&guid, rest + 1, 16) == 0);

    std::vector<std::wstring> texts = {L"earlier"};
    bool done = false;
    const bool isList = value.vt == VT_BSTR || (value.vt == (VT_ARRAY | VT_VARIANT) && allTexts);
    FUZZ_CHECK(Converts([&] { done = LdapValue::AppendStrings(value, source, 4, texts); }) == isList);
    if (value.vt == VT_BSTR)
        FUZZ_CHECK(done && texts.size() == 2 && texts[1] == text);
    if (value.vt == (VT_ARRAY | VT_VARIANT) && allTexts) {
        FUZZ_CHECK(done == (items.size() < 4));
        FUZZ_CHECK(texts.size() == items.size() + 1 && std::equal(items.begin(), items.end(), texts.begin() + 1));
    }

    std::wstring sddl;
    const bool converted = Converts([&] { sddl = LdapValue::ToSddl(value, source); });
    if (kind != 8) {
        FUZZ_CHECK(!converted);
    } else {
        const auto expected = winsim::sec::ReadSecurityDescriptor(rawDescriptor.data());
        FUZZ_CHECK(expected.has_value());
        // Only an entry that SDDL has no name for keeps a descriptor from its text.
        bool writable = true;
        for (const auto* acl : {&expected->dacl, &expected->sacl})
            for (const auto& ace : acl->aces)
                writable = writable && winsim::sec::IsSddlAceType(ace.type);
        FUZZ_CHECK(converted == writable);
        if (!converted)
            return 0;
        const auto read = winsim::sec::ParseSddl(sddl);
        FUZZ_CHECK(read.has_value() && *read == Writable(*expected));
        constexpr SECURITY_INFORMATION kAllParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                   DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;
        FUZZ_CHECK(read->Sddl(kAllParts) == sddl);
    }
    return 0;
}
