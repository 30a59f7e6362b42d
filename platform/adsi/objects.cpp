// The directory objects of the ADSI stand-in: IADs with its property cache,
// and the large-integer value object.
#include "adsi/adsi_internal.h"

#define LDAP_DEPRECATED 0
#include <lber.h>
#include <ldap.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "win32/text.h"
#include "winsim/wmi_control.h"

const IID IID_IADsLargeInteger = {0x9068270B, 0x0939, 0x11D1, {0x8B, 0xE1, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0x03}};

bool winsim::adsi::ComInitialized()
{
    return winsim::ComInitializedOnThread();
}

namespace {

template <class Interface>
class ComBase : public Interface {
public:
    ComBase() { winsim::AdjustLiveComObjects(1); }
    virtual ~ComBase() { winsim::AdjustLiveComObjects(-1); }
    ComBase(const ComBase&) = delete;
    ComBase& operator=(const ComBase&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // For interfaces of this object: IUnknown, IDispatch and `own`.
    HRESULT Answer(REFIID iid, const IID& own, void** object)
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDispatch) || IsEqualGUID(iid, own)) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

private:
    std::atomic<ULONG> references_{1};
};

class LargeInteger final : public ComBase<IADsLargeInteger> {
public:
    explicit LargeInteger(LONGLONG value) : value_(value) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return Answer(iid, IID_IADsLargeInteger, object);
    }
    HRESULT STDMETHODCALLTYPE get_HighPart(LONG* value) override
    {
        if (value == nullptr)
            return E_POINTER;
        *value = static_cast<LONG>(value_ >> 32);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LowPart(LONG* value) override
    {
        if (value == nullptr)
            return E_POINTER;
        *value = static_cast<LONG>(static_cast<uint32_t>(value_ & 0xFFFFFFFF));
        return S_OK;
    }

private:
    LONGLONG value_;
};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), ::tolower);
    return text;
}

// "member;range=0-999" -> "member".
std::string BaseName(const std::string& name)
{
    const size_t semicolon = name.find(';');
    return semicolon == std::string::npos ? name : name.substr(0, semicolon);
}

BSTR ToBstr(const std::string& utf8)
{
    const std::wstring wide = winsim::Utf8ToWide(utf8);
    return ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// One value as ADSI types it by the attribute's syntax.
HRESULT MakeValue(const std::string& syntax, const std::string& raw, VARIANT& value)
{
    ::VariantInit(&value);
    if (syntax == "2.5.5.8") {
        value.vt = VT_BOOL;
        value.boolVal = raw == "TRUE" ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (syntax == "2.5.5.9") {
        value.vt = VT_I4;
        value.lVal = static_cast<LONG>(std::strtoll(raw.c_str(), nullptr, 10));
    } else if (syntax == "2.5.5.16") {
        value.vt = VT_DISPATCH;
        value.pdispVal = new LargeInteger(std::strtoll(raw.c_str(), nullptr, 10));
    } else if (syntax == "2.5.5.10" || syntax == "2.5.5.17") {
        SAFEARRAY* bytes = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(raw.size()));
        if (bytes == nullptr)
            return E_OUTOFMEMORY;
        if (!raw.empty())
            std::memcpy(bytes->pvData, raw.data(), raw.size());
        value.vt = VT_ARRAY | VT_UI1;
        value.parray = bytes;
    } else {
        value.vt = VT_BSTR;
        value.bstrVal = ToBstr(raw);
        if (value.bstrVal == nullptr && !raw.empty()) {
            value.vt = VT_EMPTY;
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

class DirectoryObject final : public ComBase<IADs> {
public:
    DirectoryObject(std::shared_ptr<winsim::adsi::Session> session, winsim::adsi::AdsPath path)
        : session_(std::move(session)), path_(std::move(path))
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return Answer(iid, IID_IADs, object);
    }

    HRESULT STDMETHODCALLTYPE Get(BSTR name, VARIANT* value) override
    {
        if (name == nullptr || value == nullptr)
            return E_POINTER;
        if (!loaded_) {
            if (const HRESULT hr = Load({"*"}, false); FAILED(hr))
                return hr;
            loaded_ = true;
        }
        const std::string key = Lower(winsim::WideToUtf8(std::wstring(name, ::SysStringLen(name))));
        const auto found = cache_.find(key);
        if (found == cache_.end() || found->second.values.empty())
            return E_ADS_PROPERTY_NOT_FOUND;
        const std::string syntax = session_->SyntaxOf(key);
        const std::vector<std::string>& values = found->second.values;
        if (values.size() == 1)
            return MakeValue(syntax, values[0], *value);
        SAFEARRAY* items = ::SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
        if (items == nullptr)
            return E_OUTOFMEMORY;
        for (size_t i = 0; i < values.size(); ++i) {
            VARIANT item;
            if (const HRESULT hr = MakeValue(syntax, values[i], item); FAILED(hr)) {
                ::SafeArrayDestroy(items);
                return hr;
            }
            // The array takes the item as it is (no copy of a large list).
            static_cast<VARIANT*>(items->pvData)[i] = item;
        }
        ::VariantInit(value);
        value->vt = VT_ARRAY | VT_VARIANT;
        value->parray = items;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetInfoEx(VARIANT names, LONG) override
    {
        std::vector<std::string> wanted;
        if (names.vt == VT_BSTR) {
            wanted.push_back(winsim::WideToUtf8(names.bstrVal != nullptr ? names.bstrVal : L""));
        } else if (names.vt == (VT_ARRAY | VT_VARIANT) && names.parray != nullptr) {
            for (ULONG i = 0; i < names.parray->rgsabound[0].cElements; ++i) {
                const VARIANT& item = static_cast<VARIANT*>(names.parray->pvData)[i];
                if (item.vt != VT_BSTR)
                    return E_INVALIDARG;
                wanted.push_back(winsim::WideToUtf8(item.bstrVal != nullptr ? item.bstrVal : L""));
            }
        } else {
            return E_INVALIDARG;
        }
        return Load(wanted, true);
    }

private:
    struct Cached {
        std::vector<std::string> values;
        bool explicitlyRead = false;
    };

    // Reads `attributes` of the object into the cache. Explicit reads replace
    // what they name (and drop it when the server returns nothing); the
    // implicit first load leaves explicitly read names alone.
    HRESULT Load(const std::vector<std::string>& attributes, bool explicitRead)
    {
        std::vector<char*> list;
        for (const std::string& attribute : attributes)
            list.push_back(const_cast<char*>(attribute.c_str()));
        list.push_back(nullptr);
        LDAPMessage* result = nullptr;
        const int rc = ldap_search_ext_s(session_->ld, path_.dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)",
                                         list.data(), 0, nullptr, nullptr, nullptr, 0, &result);
        if (rc != LDAP_SUCCESS) {
            ldap_msgfree(result);
            return winsim::adsi::FailWithLdap(session_->ld, rc);
        }
        std::set<std::string> returned;
        if (LDAPMessage* entry = ldap_first_entry(session_->ld, result)) {
            BerElement* ber = nullptr;
            for (char* attribute = ldap_first_attribute(session_->ld, entry, &ber); attribute != nullptr;
                 attribute = ldap_next_attribute(session_->ld, entry, ber)) {
                const std::string key = Lower(BaseName(attribute));
                berval** values = ldap_get_values_len(session_->ld, entry, attribute);
                ldap_memfree(attribute);
                Cached& cached = cache_[key];
                if (!explicitRead && cached.explicitlyRead) {
                    ldap_value_free_len(values);
                    continue;
                }
                cached.values.clear();
                for (int i = 0; values != nullptr && values[i] != nullptr; ++i)
                    cached.values.emplace_back(values[i]->bv_val, values[i]->bv_len);
                cached.explicitlyRead = explicitRead;
                returned.insert(key);
                ldap_value_free_len(values);
            }
            ber_free(ber, 0);
        }
        ldap_msgfree(result);
        if (explicitRead) {
            for (const std::string& attribute : attributes) {
                const std::string key = Lower(BaseName(attribute));
                if (returned.count(key) == 0) {
                    // Nothing came for it: a ranged loop must see the end.
                    cache_.erase(key);
                    cache_[key].explicitlyRead = true;
                }
            }
        }
        return S_OK;
    }

    std::shared_ptr<winsim::adsi::Session> session_;
    winsim::adsi::AdsPath path_;
    std::map<std::string, Cached> cache_;
    bool loaded_ = false;
};

}  // namespace

HRESULT winsim::adsi::MakeObject(const std::shared_ptr<Session>& session, const AdsPath& path, REFIID iid,
                                 void** object)
{
    auto* made = new DirectoryObject(session, path);
    const HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
}
