// ADSI's security descriptor values: the object that IADs::Get gives for an
// attribute of the NT security descriptor syntax, and the security utility
// (CLSID_ADsSecurityUtility) that converts it to and from the raw
// self-relative bytes.
#include "adsi/adsi_internal.h"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "win32/security_model.h"
#include "winsim/wmi_control.h"

const CLSID CLSID_ADsSecurityUtility = {0xF270C64A, 0xFFB8, 0x4AE4, {0x85, 0xFE, 0x3A, 0x75, 0xE5, 0x34, 0x79, 0x66}};
const IID IID_IADsSecurityUtility = {0xA63251B2, 0x5F21, 0x474B, {0xAB, 0x52, 0x4A, 0x8E, 0xFA, 0xD1, 0x08, 0x95}};
// IADsSecurityDescriptor, which the descriptor object answers.
const IID IID_IADsSecurityDescriptor = {0xB8C787CA, 0x9BDD, 0x11D0, {0x85, 0x2C, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0x03}};

namespace {

// The stand-in's own way to the bytes behind a descriptor object; no
// caller outside the stand-in asks for it.
const IID kIidRawDescriptor = {0x6E2F0C1D, 0x4B7A, 0x4C55, {0x9A, 0x1E, 0x2D, 0x7C, 0x31, 0x58, 0x0B, 0x94}};

// Adds a C++-only call to IDispatch, so the same pointer can sit in a VT_DISPATCH variant and
// still lead back to the bytes.
struct RawDescriptor : IDispatch {
    virtual const std::string& Bytes() const = 0;

protected:
    // Protected, so nobody can delete through the interface; the lifetime runs through Release
    // alone.
    ~RawDescriptor() = default;
};

template <class Interface>
using Counted = winsim::adsi::ComObject<Interface>;

class DescriptorObject final : public Counted<RawDescriptor> {
public:
    explicit DescriptorObject(std::string bytes) : bytes_(std::move(bytes)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDispatch) ||
            IsEqualGUID(iid, IID_IADsSecurityDescriptor) || IsEqualGUID(iid, kIidRawDescriptor)) {
            // The new pointer carries its own reference, which the receiver must give back; Read
            // does so once it has copied the bytes.
            AddRef();
            *object = static_cast<RawDescriptor*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The reference points into the object and lasts only as long as it, so a caller copies before
    // it releases.
    const std::string& Bytes() const override { return bytes_; }

private:
    std::string bytes_;
};

// Copies rather than casts, because an offset taken from the data need not be aligned. The caller
// must already know that offset + 4 lies within the bytes.
DWORD DwordAt(const std::string& bytes, size_t offset)
{
    DWORD value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// A self-relative descriptor whose parts all lie inside its bytes (they come
// from the server) and that the model reads whole.
bool ValidDescriptor(const std::string& bytes)
{
    // Two single bytes, the 2-byte control word and four 4-byte offsets: 4 + 16 = 20.
    constexpr size_t kHeader = 20;
    if (bytes.size() < kHeader)
        return false;
    WORD control;
    std::memcpy(&control, bytes.data() + 2, sizeof control);
    // Without this flag the descriptor is in absolute form, whose fields are pointers, and the
    // offset checks below would mean nothing.
    if ((control & SE_SELF_RELATIVE) == 0)
        return false;
    for (size_t field : {4, 8}) {  // owner, group
        // Widened first: a 32-bit offset near its limit must not wrap past the bounds.
        const size_t offset = DwordAt(bytes, field);
        // A zero offset says that the part is absent, which is allowed.
        if (offset == 0)
            continue;
        // A SID is 8 fixed bytes plus 4 for each sub-authority, with their number in its second
        // byte. The first bound must hold before that byte is read. An owner at 48 with two
        // sub-authorities ends at 48 + 8 + 8 = 64. The BYTE cast keeps a count of 128 or more from
        // turning negative where char is signed.
        if (offset < kHeader || offset + 8 > bytes.size() ||
            offset + 8 + 4 * static_cast<size_t>(static_cast<BYTE>(bytes[offset + 1])) > bytes.size())
            return false;
    }
    for (size_t field : {12, 16}) {  // SACL, DACL
        const size_t offset = DwordAt(bytes, field);
        if (offset == 0)
            continue;
        // The 8-byte ACL header must fit before its size field, at offset + 2, can be read.
        if (offset < kHeader || offset + 8 > bytes.size())
            return false;
        WORD size;
        std::memcpy(&size, bytes.data() + offset + 2, sizeof size);
        if (offset + size > bytes.size())
            return false;
    }
    // The model gets a bare pointer and no length, so the bounds above have to be checked first.
    return winsim::sec::ReadSecurityDescriptor(bytes.data()).has_value();
}

class SecurityUtility final : public Counted<IADsSecurityUtility> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDispatch) ||
            IsEqualGUID(iid, IID_IADsSecurityUtility)) {
            AddRef();
            *object = static_cast<IADsSecurityUtility*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // Both input forms are reduced to raw bytes, checked once, then written in the form asked for.
    // The result is written only on success, so a failed call leaves the caller's variant as it
    // was.
    HRESULT STDMETHODCALLTYPE ConvertSecurityDescriptor(VARIANT descriptor, LONG dataFormat, LONG outFormat,
                                                        VARIANT* result) override
    {
        if (result == nullptr)
            return E_POINTER;
        std::string bytes;
        if (const HRESULT hr = Read(descriptor, dataFormat, bytes); FAILED(hr))
            return hr;
        // Checked for objects too, since MakeSecurityDescriptorObject takes any bytes without
        // looking at them.
        if (!ValidDescriptor(bytes))
            return HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR);
        if (outFormat == ADS_SD_FORMAT_RAW) {
            SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
            if (array == nullptr)
                return E_OUTOFMEMORY;
            // The result is touched only after the array exists, so running out of memory leaves
            // it unchanged.
            std::memcpy(array->pvData, bytes.data(), bytes.size());
            ::VariantInit(result);
            result->vt = VT_ARRAY | VT_UI1;
            result->parray = array;
            return S_OK;
        }
        if (outFormat == ADS_SD_FORMAT_IID) {
            ::VariantInit(result);
            result->vt = VT_DISPATCH;
            result->pdispVal = winsim::adsi::MakeSecurityDescriptorObject(std::move(bytes));
            return S_OK;
        }
        // An unknown output format is noticed last; a bad descriptor reports its own error before
        // it.
        return E_INVALIDARG;
    }

private:
    static HRESULT Read(const VARIANT& descriptor, LONG format, std::string& bytes)
    {
        if (format == ADS_SD_FORMAT_IID) {
            if (descriptor.vt != VT_DISPATCH || descriptor.pdispVal == nullptr)
                return E_INVALIDARG;
            RawDescriptor* raw = nullptr;
            // An object that does not answer the private interface is refused, even if it is some
            // other descriptor object.
            if (FAILED(descriptor.pdispVal->QueryInterface(kIidRawDescriptor, reinterpret_cast<void**>(&raw))))
                return E_INVALIDARG;
            // Copied before Release, which may drop the last reference and the string with it.
            bytes = raw->Bytes();
            raw->Release();
            return S_OK;
        }
        if (format == ADS_SD_FORMAT_RAW) {
            // The type must match exactly, and only one dimension is accepted because only the
            // first bound is read below.
            if (descriptor.vt != (VT_ARRAY | VT_UI1) || descriptor.parray == nullptr ||
                ::SafeArrayGetDim(descriptor.parray) != 1)
                return E_INVALIDARG;
            const ULONG count = descriptor.parray->rgsabound[0].cElements;
            bytes.assign(static_cast<const char*>(descriptor.parray->pvData), count);
            return S_OK;
        }
        return E_INVALIDARG;
    }
};

}  // namespace

IDispatch* winsim::adsi::MakeSecurityDescriptorObject(std::string bytes)
{
    return new DescriptorObject(std::move(bytes));
}

// False means the class is not this one, and neither result nor object is touched. True means the
// request was handled, even when result holds a failure.
bool winsim::adsi::CreateSecurityUtility(REFCLSID clsid, REFIID iid, void** object, HRESULT& result)
{
    if (!IsEqualGUID(clsid, CLSID_ADsSecurityUtility))
        return false;
    auto* made = new SecurityUtility();
    result = made->QueryInterface(iid, object);
    // Gives up the creator's reference: after a successful query the caller's remains, after a
    // failed one the object goes away.
    made->Release();
    return true;
}
