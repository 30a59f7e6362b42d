// OLE Automation safe arrays (one dimension) and variant copies.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The element type lives in the stand-in's own header block before the
// array record, as the real one keeps it beside the descriptor.
struct ArrayBlock {
    // BlockOf finds this field by stepping back from the array pointer that callers hold, so an
    // array has to come from SafeArrayCreateVector for its type to be readable.
    VARTYPE type;
    SAFEARRAY array;
};

ArrayBlock* BlockOf(SAFEARRAY* array)
{
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) - offsetof(ArrayBlock, array));
}

// Gives the byte width of one element; 0 marks a type that SafeArrayCreateVector refuses, so a new
// element type needs a case here and its own handling in destroy, get and put.
ULONG ElementSize(VARTYPE type)
{
    switch (type) {
    case VT_UI1:
        return 1;
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

HRESULT ElementAddress(SAFEARRAY* array, LONG* indices, void** address)
{
    if (array == nullptr || indices == nullptr)
        return E_INVALIDARG;
    // Indices count from the array's lower bound: with lower bound 1 and 3 elements, index 3 gives
    // offset 2 and passes, while index 4 gives offset 3 and is refused.
    const LONG offset = indices[0] - array->rgsabound[0].lLbound;
    // The sign is tested first because the cast would turn a negative offset into a huge unsigned
    // number.
    if (offset < 0 || static_cast<ULONG>(offset) >= array->rgsabound[0].cElements)
        return DISP_E_BADINDEX;
    *address = static_cast<char*>(array->pvData) + static_cast<size_t>(offset) * array->cbElements;
    return S_OK;
}

}  // namespace

SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count)
{
    const ULONG size = ElementSize(type);
    if (size == 0)
        return nullptr;
    auto* block = new (std::nothrow) ArrayBlock{};
    if (block == nullptr)
        return nullptr;
    block->type = type;
    block->array.cDims = 1;
    block->array.cbElements = size;
    block->array.rgsabound[0] = {count, lowerBound};
    // A count of 0 still asks for one element, since calloc may answer a zero-sized request with
    // null, which would look like a lack of memory. The zeroed storage also makes BSTR elements
    // start as null strings.
    block->array.pvData = std::calloc(count == 0 ? 1 : count, size);
    if (block->array.pvData == nullptr) {
        delete block;
        return nullptr;
    }
    if (type == VT_VARIANT)
        for (ULONG i = 0; i < count; ++i)
            ::VariantInit(static_cast<VARIANT*>(block->array.pvData) + i);
    return &block->array;
}

HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* array)
{
    if (array == nullptr)
        return S_OK;
    // The lock test comes before any release, so a refused call leaves the array whole.
    if (array->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    ArrayBlock* block = BlockOf(array);
    // The elements own their strings and variants, so these go before the storage that holds the
    // pointers to them.
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
        if (block->type == VT_BSTR)
            ::SysFreeString(static_cast<BSTR*>(array->pvData)[i]);
        else if (block->type == VT_VARIANT)
            ::VariantClear(static_cast<VARIANT*>(array->pvData) + i);
    }
    std::free(array->pvData);
    delete block;
    return S_OK;
}

UINT WINAPI SafeArrayGetDim(SAFEARRAY* array)
{
    return array == nullptr ? 0 : array->cDims;
}

HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type)
{
    if (array == nullptr || type == nullptr)
        return E_INVALIDARG;
    *type = BlockOf(array)->type;
    return S_OK;
}

HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound)
{
    if (array == nullptr || bound == nullptr)
        return E_INVALIDARG;
    // Dimensions are numbered from 1, and these arrays have one.
    if (dimension != 1)
        return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound)
{
    if (array == nullptr || bound == nullptr)
        return E_INVALIDARG;
    // The bound computed below is inclusive: lower bound 1 with 3 elements gives 3. An empty array
    // gives one less than its lower bound, so a loop from lower to upper bound does not run.
    if (dimension != 1)
        return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound + static_cast<LONG>(array->rgsabound[0].cElements) - 1;
    return S_OK;
}

HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value)
{
    void* address = nullptr;
    if (const HRESULT hr = ElementAddress(array, indices, &address); FAILED(hr))
        return hr;
    if (value == nullptr)
        return E_INVALIDARG;
    switch (BlockOf(array)->type) {
    case VT_BSTR: {
        const BSTR source = *static_cast<BSTR*>(address);
        // Copying by stored length keeps embedded null characters, and a null element stays null
        // instead of becoming an allocation. The caller owns the copy.
        BSTR copy = source == nullptr ? nullptr : ::SysAllocStringLen(source, ::SysStringLen(source));
        if (source != nullptr && copy == nullptr)
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(value) = copy;
        return S_OK;
    }
    // VariantCopy clears its target first, so the caller's possibly uninitialised memory must be
    // made an empty variant before the call.
    case VT_VARIANT:
        ::VariantInit(static_cast<VARIANT*>(value));
        return ::VariantCopy(static_cast<VARIANT*>(value), static_cast<VARIANT*>(address));
    default:
        std::memcpy(value, address, array->cbElements);
        return S_OK;
    }
}

HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value)
{
    void* address = nullptr;
    if (const HRESULT hr = ElementAddress(array, indices, &address); FAILED(hr))
        return hr;
    switch (BlockOf(array)->type) {
    // For strings, value is the BSTR itself and not a pointer to one, unlike the pointer that
    // SafeArrayGetElement writes through.
    case VT_BSTR: {
        const auto source = static_cast<BSTR>(value);
        // The new string is made before the old one is freed, so a failed allocation keeps the old
        // element, and storing an element's own string back into it works.
        BSTR copy = source == nullptr ? nullptr : ::SysAllocStringLen(source, ::SysStringLen(source));
        if (source != nullptr && copy == nullptr)
            return E_OUTOFMEMORY;
        ::SysFreeString(*static_cast<BSTR*>(address));
        *static_cast<BSTR*>(address) = copy;
        return S_OK;
    }
    case VT_VARIANT:
        return ::VariantCopy(static_cast<VARIANT*>(address), static_cast<VARIANT*>(value));
    default:
        if (value == nullptr)
            return E_INVALIDARG;
        std::memcpy(address, value, array->cbElements);
        return S_OK;
    }
}

// Builds the whole copy in a local variant and touches the target last, so a failure leaves the
// target as it was.
HRESULT WINAPI VariantCopy(VARIANT* target, const VARIANT* source)
{
    if (target == nullptr || source == nullptr)
        return E_INVALIDARG;
    // Without this exit, clearing the target would release the very contents being copied.
    if (target == source)
        return S_OK;
    VARIANT copy;
    ::VariantInit(&copy);
    // This bitwise copy finishes plain values. The branches below replace or add a reference to
    // what a pointer owns; until then copy shares the source's pointers, which is why the error
    // paths do not clear it.
    copy = *source;
    if ((source->vt & VT_ARRAY) != 0 && source->parray != nullptr) {
        VARTYPE type = VT_EMPTY;
        ::SafeArrayGetVartype(source->parray, &type);
        // The same lower bound is kept, so an index that is valid in the source names the same
        // element in the copy.
        SAFEARRAY* array = ::SafeArrayCreateVector(type, source->parray->rgsabound[0].lLbound,
                                                   source->parray->rgsabound[0].cElements);
        if (array == nullptr)
            return E_OUTOFMEMORY;
        for (ULONG i = 0; i < source->parray->rgsabound[0].cElements; ++i) {
            LONG index = source->parray->rgsabound[0].lLbound + static_cast<LONG>(i);
            void* element = static_cast<char*>(source->parray->pvData) + i * source->parray->cbElements;
            // A string element is dereferenced because SafeArrayPutElement takes the BSTR itself;
            // for other types it takes the element's address.
            const HRESULT hr = ::SafeArrayPutElement(array, &index, type == VT_BSTR ? *static_cast<BSTR*>(element)
                                                                                    : element);
            // Elements not yet filled are still null or empty, so the partial array can be
            // destroyed like a full one.
            if (FAILED(hr)) {
                ::SafeArrayDestroy(array);
                return hr;
            }
        }
        copy.parray = array;
    } else if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
        copy.bstrVal = ::SysAllocStringLen(source->bstrVal, ::SysStringLen(source->bstrVal));
        if (copy.bstrVal == nullptr)
            return E_OUTOFMEMORY;
    } else if ((source->vt == VT_DISPATCH || source->vt == VT_UNKNOWN) && source->pdispVal != nullptr) {
        // IDispatch derives from IUnknown, so one call serves both types. The reference is taken
        // before the target is cleared, in case the target holds the last one to the same object.
        source->pdispVal->AddRef();
    }
    ::VariantClear(target);
    *target = copy;
    return S_OK;
}
