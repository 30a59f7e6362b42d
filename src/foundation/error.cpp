#include "foundation/error.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>

#include "error_impl.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

namespace Common {
namespace {

constexpr const char kModuleName[] = "vexa_installer";
constexpr const char kModuleField[] = "$module";

// Allocations still allowed before they start failing; negative: no limit.
std::atomic<int64_t> g_allocationBudget{-1};
std::atomic<int64_t> g_liveBlocks{0};

// Records that carry typed fields (field sets and parsed records). The field
// types (one byte each) follow this header, then the values, 8 bytes each,
// at the next multiple of 8: a number itself, or for a text 0 (absent), an
// offset inside the block, or the address of a catalogue text.
struct FieldedRecord {
    ErrorRecord base;
    uintptr_t names;  // offset inside the block, or address of a static list
    uint32_t count;   // number of stored fields
};

size_t AlignUp(size_t value, size_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

LONG volatile* References(ErrorRecord* record)
{
    // The count is a 32-bit integer; LONG is `long` on Windows and `int32_t`
    // here, the same width.
    static_assert(sizeof(LONG) == sizeof(record->references));
    return reinterpret_cast<LONG volatile*>(&record->references);
}

// A text reference of a record: 0 none, below the block size an offset into
// the block, otherwise an address that lies outside it.
const void* Resolve(const ErrorRecord* record, uintptr_t reference)
{
    if (reference == 0)
        return nullptr;
    if (reference < record->size)
        return reinterpret_cast<const uint8_t*>(record) + reference;
    return reinterpret_cast<const void*>(reference);
}

bool IsModuleField(const char* name)
{
    return name != nullptr && std::strcmp(name, kModuleField) == 0;
}

// Index of `name` in a comma-separated list (exact, case-sensitive), or -1.
int FindName(const char* list, const char* name)
{
    if (list == nullptr || name == nullptr)
        return -1;
    const size_t length = std::strlen(name);
    int index = 0;
    for (const char* entry = list;; ++index) {
        const char* comma = std::strchr(entry, ',');
        const size_t entryLength = comma != nullptr ? static_cast<size_t>(comma - entry) : std::strlen(entry);
        if (entryLength == length && std::memcmp(entry, name, length) == 0)
            return index;
        if (comma == nullptr)
            return -1;
        entry = comma + 1;
    }
}

// --- operations shared by the kinds ---

void DestroyBlock(ErrorRecord* record)
{
    if (record != GetOutOfMemoryErrorRecord())
        ErrorImpl::Free(record);
}

ErrorRecord* CloneBlock(const ErrorRecord* record)
{
    auto* copy = static_cast<ErrorRecord*>(ErrorImpl::Allocate(record->size));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(static_cast<void*>(copy), record, record->size);
    copy->references = 1;
    copy->cause = nullptr;
    return copy;
}

void NoText(const ErrorRecord*, std::wstring& out)
{
    out.clear();
}

void NarrowText(const ErrorRecord* record, std::wstring& out)
{
    out.clear();
    // Each byte becomes one code unit of the same value.
    if (const auto* text = static_cast<const unsigned char*>(Resolve(record, record->text)))
        for (; *text != 0; ++text)
            out.push_back(static_cast<wchar_t>(*text));
}

void WideText(const ErrorRecord* record, std::wstring& out)
{
    const auto* text = static_cast<const wchar_t*>(Resolve(record, record->text));
    if (text != nullptr)
        out.assign(text);
    else
        out.clear();
}

uint64_t NoNumber(const ErrorRecord*, const char*)
{
    return 0;
}

const char* ModuleOnly(const ErrorRecord*, const char* name)
{
    return IsModuleField(name) ? kModuleName : nullptr;
}

const wchar_t* NoWide(const ErrorRecord*, const char*)
{
    return nullptr;
}

const char* ModuleNames(const ErrorRecord*)
{
    return kModuleField;
}

// --- fielded records ---

const FieldedRecord* AsFielded(const ErrorRecord* record)
{
    return reinterpret_cast<const FieldedRecord*>(record);
}

const uint8_t* FieldTypes(const ErrorRecord* record)
{
    return reinterpret_cast<const uint8_t*>(record) + sizeof(FieldedRecord);
}

size_t ValuesOffset(uint32_t count)
{
    return AlignUp(sizeof(FieldedRecord) + count, alignof(uint64_t));
}

const char* FieldedNames(const ErrorRecord* record)
{
    return static_cast<const char*>(Resolve(record, AsFielded(record)->names));
}

// The stored slot of a field of the given type, or null.
const uint64_t* FindSlot(const ErrorRecord* record, const char* name, FieldType type)
{
    const uint32_t count = AsFielded(record)->count;
    const int index = FindName(FieldedNames(record), name);
    if (index < 0 || static_cast<uint32_t>(index) >= count)
        return nullptr;
    if (FieldTypes(record)[index] != static_cast<uint8_t>(type))
        return nullptr;
    const auto* values =
        reinterpret_cast<const uint64_t*>(reinterpret_cast<const uint8_t*>(record) + ValuesOffset(count));
    return values + index;
}

uint64_t FieldedNumber(const ErrorRecord* record, const char* name)
{
    const uint64_t* slot = FindSlot(record, name, FieldType::Number);
    return slot != nullptr ? *slot : 0;
}

const char* FieldedNarrow(const ErrorRecord* record, const char* name)
{
    const int index = FindName(FieldedNames(record), name);
    if (index >= 0 && static_cast<uint32_t>(index) < AsFielded(record)->count) {
        const uint64_t* slot = FindSlot(record, name, FieldType::Narrow);
        return slot != nullptr ? static_cast<const char*>(Resolve(record, static_cast<uintptr_t>(*slot))) : nullptr;
    }
    // "$module" stands after the stored fields of a field set; a parsed record
    // that carries it answers the writer's value above.
    return IsModuleField(name) ? kModuleName : nullptr;
}

const wchar_t* FieldedWide(const ErrorRecord* record, const char* name)
{
    const uint64_t* slot = FindSlot(record, name, FieldType::Wide);
    return slot != nullptr ? static_cast<const wchar_t*>(Resolve(record, static_cast<uintptr_t>(*slot))) : nullptr;
}

// --- system-error records: the value is kept in place of the size ---

ErrorRecord* CloneHeader(const ErrorRecord* record)
{
    auto* copy = static_cast<ErrorRecord*>(ErrorImpl::Allocate(sizeof(ErrorRecord)));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(static_cast<void*>(copy), record, sizeof(ErrorRecord));
    copy->references = 1;
    copy->cause = nullptr;
    return copy;
}

void SystemText(const ErrorRecord* record, std::wstring& out)
{
    ErrorImpl::SystemErrorText(record->size, out);
}

uint64_t SystemNumber(const ErrorRecord* record, const char* name)
{
    return name != nullptr && std::strcmp(name, "code") == 0 ? record->size : 0;
}

const char* SystemNames(const ErrorRecord*)
{
    return "code,$module";
}

constexpr ErrorKind kPlainKind{DestroyBlock, CloneBlock, NoText, NoNumber, ModuleOnly, NoWide, ModuleNames};
constexpr ErrorKind kNarrowKind{DestroyBlock, CloneBlock, NarrowText, NoNumber, ModuleOnly, NoWide, ModuleNames};
constexpr ErrorKind kWideKind{DestroyBlock, CloneBlock, WideText, NoNumber, ModuleOnly, NoWide, ModuleNames};
constexpr ErrorKind kFieldSetKind{DestroyBlock,  CloneBlock,  WideText,    FieldedNumber,
                                  FieldedNarrow, FieldedWide, FieldedNames};
constexpr ErrorKind kParsedKind{DestroyBlock,  CloneBlock,  WideText,    FieldedNumber,
                                FieldedNarrow, FieldedWide, FieldedNames};

// Shared by the whole process; its count starts at 1 so it is never freed.
constinit ErrorRecord g_outOfMemory{1, kOutOfMemoryCode, nullptr, &kPlainKind, 0, nullptr, nullptr, 0,
                                    sizeof(ErrorRecord), 0};

constinit const Error g_noError;

// --- building records ---

// A text or field value to be stored: copied into the block, or kept by its
// address when it lives until the process ends (catalogue texts, static lists).
struct Fragment {
    const void* data = nullptr;  // null: absent
    size_t bytes = 0;            // with the terminator
    size_t alignment = 1;
    bool byAddress = false;
};

Fragment NarrowFragment(const char* text)
{
    if (text == nullptr)
        return {};
    return {text, std::strlen(text) + 1, 1, IsCatalogueText(text)};
}

Fragment WideFragment(const wchar_t* text)
{
    if (text == nullptr)
        return {};
    return {text, (std::wcslen(text) + 1) * sizeof(wchar_t), alignof(wchar_t), IsCatalogueText(text)};
}

Fragment CopiedNarrow(const std::string& text)
{
    return {text.c_str(), text.size() + 1, 1, false};
}

Fragment CopiedWide(const std::wstring& text)
{
    return {text.c_str(), (text.size() + 1) * sizeof(wchar_t), alignof(wchar_t), false};
}

struct FieldFragment {
    FieldType type = FieldType::Number;
    uint64_t number = 0;
    Fragment text;
};

struct NoFields {
    FieldFragment operator()(uint32_t) const { return {}; }
};

// Builds a record with references 0 in one block: header, field types and
// values, then the copied texts. `names` is null for kinds without stored
// fields. Returns null for code 0 and the out-of-memory record when the block
// cannot be had (also when it would not fit the 32-bit size).
template <class GetField>
ErrorRecord* BuildRecord(const ErrorKind* kind, uint32_t code, const ErrorLocation& location, const Fragment& text,
                         const Fragment* names, uint32_t count, GetField getField) noexcept
{
    if (code == 0)
        return nullptr;
    if (names == nullptr)
        count = 0;
    const size_t fixed = names != nullptr ? ValuesOffset(count) + sizeof(uint64_t) * count : sizeof(ErrorRecord);
    size_t total = fixed;
    const auto reserve = [&total](const Fragment& fragment) {
        if (fragment.data != nullptr && !fragment.byAddress)
            total = AlignUp(total, fragment.alignment) + fragment.bytes;
    };
    reserve(text);
    if (names != nullptr)
        reserve(*names);
    for (uint32_t i = 0; i < count; ++i)
        reserve(getField(i).text);
    if (total > UINT32_MAX)
        return GetOutOfMemoryErrorRecord();
    auto* block = static_cast<uint8_t*>(ErrorImpl::Allocate(total));
    if (block == nullptr)
        return GetOutOfMemoryErrorRecord();
    std::memset(block, 0, fixed);

    size_t used = fixed;
    const auto place = [block, &used](const Fragment& fragment) -> uintptr_t {
        if (fragment.data == nullptr)
            return 0;
        if (fragment.byAddress)
            return reinterpret_cast<uintptr_t>(fragment.data);
        used = AlignUp(used, fragment.alignment);
        std::memcpy(block + used, fragment.data, fragment.bytes);
        const uintptr_t offset = used;
        used += fragment.bytes;
        return offset;
    };

    auto* record = reinterpret_cast<ErrorRecord*>(block);
    record->references = 0;
    record->code = code;
    record->cause = nullptr;
    record->kind = kind;
    record->id = location.id;
    record->file = location.file;
    record->function = location.function;
    record->line = location.line;
    record->size = static_cast<uint32_t>(total);
    record->text = place(text);
    if (names != nullptr) {
        auto* fielded = reinterpret_cast<FieldedRecord*>(block);
        fielded->names = place(*names);
        fielded->count = count;
        auto* values = reinterpret_cast<uint64_t*>(block + ValuesOffset(count));
        for (uint32_t i = 0; i < count; ++i) {
            const FieldFragment field = getField(i);
            block[sizeof(FieldedRecord) + i] = static_cast<uint8_t>(field.type);
            values[i] = field.type == FieldType::Number ? field.number : place(field.text);
        }
    }
    return record;
}

ErrorRecord* AddReference(ErrorRecord* record)
{
    if (record != nullptr)
        ::InterlockedIncrement(References(record));
    return record;
}

// Drops one reference from `record` and frees every record of the chain that
// loses its last one, stopping at the first that is still held.
void ReleaseChain(ErrorRecord* record)
{
    while (record != nullptr && ::InterlockedDecrement(References(record)) == 0) {
        ErrorRecord* const cause = record->cause;
        record->kind->destroy(record);
        record = cause;
    }
}

}  // namespace

// --- implementation services ---

bool ErrorImpl::AllocationAllowed() noexcept
{
    int64_t budget = g_allocationBudget.load();
    while (budget >= 0) {
        if (budget == 0)
            return false;
        if (g_allocationBudget.compare_exchange_weak(budget, budget - 1))
            break;
    }
    return true;
}

void* ErrorImpl::Allocate(size_t bytes) noexcept
{
    if (!AllocationAllowed())
        return nullptr;
    void* const block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr)
        g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void ErrorImpl::Free(void* block) noexcept
{
    if (block != nullptr)
        g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

int64_t ErrorImpl::LiveBlockCount() noexcept
{
    return g_liveBlocks.load();
}

ErrorImpl::ScopedAllocationFailure::ScopedAllocationFailure(int64_t successes)
{
    g_allocationBudget.store(successes < 0 ? 0 : successes);
}

ErrorImpl::ScopedAllocationFailure::~ScopedAllocationFailure()
{
    g_allocationBudget.store(-1);
}

const ErrorKind ErrorImpl::kSystemKind{DestroyBlock, CloneHeader, SystemText, SystemNumber,
                                       ModuleOnly,   NoWide,      SystemNames};

ErrorRecord* ErrorImpl::BuildParsedRecord(uint32_t code, const ErrorLocation& location, const std::wstring& text,
                                          const std::string& names, const std::vector<ParsedField>& fields) noexcept
{
    if (fields.size() > UINT32_MAX / 16)
        return GetOutOfMemoryErrorRecord();
    const auto getField = [&fields](uint32_t i) {
        const ParsedField& field = fields[i];
        switch (field.type) {
        case FieldType::Number:
            return FieldFragment{field.type, field.number, {}};
        case FieldType::Narrow:
            return FieldFragment{field.type, 0, CopiedNarrow(field.narrow)};
        case FieldType::Wide:
            return FieldFragment{field.type, 0, CopiedWide(field.wide)};
        }
        return FieldFragment{};
    };
    const Fragment namesFragment = CopiedNarrow(names);
    return BuildRecord(&kParsedKind, code, location, text.empty() ? Fragment{} : CopiedWide(text), &namesFragment,
                       static_cast<uint32_t>(fields.size()), getField);
}

// --- the value ---

Error::Error(const ErrorLocation& location, uint32_t code) noexcept
    : head_(AddReference(BuildRecord(&kPlainKind, code, location, Fragment{}, nullptr, 0, NoFields{})))
{
}

Error::Error(const ErrorLocation& location, uint32_t code, const char* text) noexcept
    : head_(AddReference(
          BuildRecord(&kNarrowKind, code, location, NarrowFragment(text), nullptr, 0, NoFields{})))
{
}

Error::Error(const ErrorLocation& location, uint32_t code, const wchar_t* text) noexcept
    : head_(
          AddReference(BuildRecord(&kWideKind, code, location, WideFragment(text), nullptr, 0, NoFields{})))
{
}

Error::Error(const ErrorLocation& location, uint32_t code, const wchar_t* text, const FieldSet& set,
             const FieldValue* values, uint32_t count) noexcept
{
    // A value that is missing or of another type than the set declares is
    // stored as absent rather than misread.
    const auto getField = [&set, values, count](uint32_t i) {
        const FieldType type = set.types[i];
        if (values == nullptr || i >= count || values[i].type != type)
            return FieldFragment{type, 0, {}};
        const FieldValue& value = values[i];
        switch (type) {
        case FieldType::Number:
            return FieldFragment{type, value.number, {}};
        case FieldType::Narrow:
            return FieldFragment{type, 0, NarrowFragment(value.narrow)};
        case FieldType::Wide:
            return FieldFragment{type, 0, WideFragment(value.wide)};
        }
        return FieldFragment{type, 0, {}};
    };
    // The set's name list is static: kept by address, never copied.
    const Fragment names{set.names, 0, 1, true};
    head_ = AddReference(BuildRecord(&kFieldSetKind, code, location, WideFragment(text), &names, set.count, getField));
}

Error::Error(const Error& other) noexcept : head_(AddReference(other.head_))
{
}

Error::Error(Error&& other) noexcept : head_(std::exchange(other.head_, nullptr))
{
}

Error& Error::operator=(const Error& other) noexcept
{
    ErrorRecord* const head = AddReference(other.head_);
    Release();
    head_ = head;
    return *this;
}

Error& Error::operator=(Error&& other) noexcept
{
    ErrorRecord* const head = std::exchange(other.head_, nullptr);
    Release();
    head_ = head;
    return *this;
}

void Error::Release() noexcept
{
    ReleaseChain(std::exchange(head_, nullptr));
}

uint32_t Error::GetCode() const noexcept
{
    return head_ != nullptr ? head_->code : 0;
}

Error Error::GetCause() const noexcept
{
    return Error(head_ != nullptr ? AddReference(head_->cause) : nullptr);
}

Error Error::FindByCode(uint32_t code) const noexcept
{
    for (ErrorRecord* record = head_; record != nullptr; record = record->cause)
        if (record->code == code)
            return Error(AddReference(record));
    return Error();
}

std::wstring Error::GetDescription() const
{
    std::wstring text;
    if (head_ != nullptr)
        head_->kind->text(head_, text);
    return text;
}

uint64_t Error::GetNumberField(const char* name) const noexcept
{
    return head_ != nullptr ? head_->kind->numberField(head_, name) : 0;
}

const char* Error::GetNarrowField(const char* name) const noexcept
{
    return head_ != nullptr ? head_->kind->narrowField(head_, name) : nullptr;
}

const wchar_t* Error::GetWideField(const char* name) const noexcept
{
    return head_ != nullptr ? head_->kind->wideField(head_, name) : nullptr;
}

const char* Error::GetFieldNames() const noexcept
{
    return head_ != nullptr ? head_->kind->fieldNames(head_) : nullptr;
}

bool Error::IsReturnCode() const noexcept
{
    // A record marked TraceLevel 1 only traces its cause: the answer is the cause's.
    for (const ErrorRecord* record = head_; record != nullptr; record = record->cause) {
        if (record->kind->numberField(record, "IsReturnCode") == 1)
            return true;
        if (record->kind->numberField(record, "TraceLevel") != 1)
            return false;
    }
    return false;
}

Error& Error::SetCause(const Error& cause) noexcept
{
    ErrorRecord* const other = AddReference(cause.head_);
    if (head_ == nullptr) {
        head_ = other;
        return *this;
    }
    if (head_->references == 1) {
        // Only this value sees the head, so its cause link may be rewritten.
        ErrorRecord* const old = head_->cause;
        head_->cause = other;
        ReleaseChain(old);
        return *this;
    }
    ErrorRecord* const clone = head_->kind->clone(head_);
    if (clone == nullptr) {
        ReleaseChain(other);
        return *this;
    }
    clone->cause = other;
    ReleaseChain(head_);
    head_ = clone;
    return *this;
}

Error& Error::AddSystemError(const ErrorLocation& location, uint32_t value) noexcept
{
    ErrorRecord* record = GetOutOfMemoryErrorRecord();
    if (auto* block = static_cast<ErrorRecord*>(ErrorImpl::Allocate(sizeof(ErrorRecord)))) {
        block->references = 0;
        block->code = kSystemErrorCode;
        block->cause = nullptr;
        block->kind = &ErrorImpl::kSystemKind;
        block->id = location.id;
        block->file = location.file;
        block->function = location.function;
        block->line = location.line;
        block->size = value;  // the system value; the record has no block beyond its header
        block->text = 0;
        record = block;
    }
    return SetCause(Error(AddReference(record)));
}

Error& Error::AddWindowsError(int32_t code) noexcept
{
    // Zero and negative values are already in HRESULT form.
    const uint32_t value = code > 0 ? 0x80070000u | (static_cast<uint32_t>(code) & 0xFFFFu) : static_cast<uint32_t>(code);
    return AddSystemError(COMMON_LOCATION, value);
}

Error& Error::AddHResult(int32_t hr) noexcept
{
    return AddSystemError(COMMON_LOCATION, static_cast<uint32_t>(hr));
}

Error& Error::AddNTStatus(int32_t status) noexcept
{
    // The mark makes the text come from the NT status table.
    return AddSystemError(COMMON_LOCATION, static_cast<uint32_t>(status) | 0x10000000u);
}

Error AdoptErrorRecord(ErrorRecord* record) noexcept
{
    return Error(record);
}

const Error& NoError() noexcept
{
    return g_noError;
}

ErrorRecord* GetOutOfMemoryErrorRecord() noexcept
{
    return &g_outOfMemory;
}

const char* GetModuleName() noexcept
{
    return kModuleName;
}

Error MakeReturnCodeError(const ErrorLocation& location, uint32_t code, const wchar_t* text) noexcept
{
    return MakeError(location, code, text, Fields::kIsReturnCode, uint64_t{1});
}

Error MakeNoDataError(const ErrorLocation& location) noexcept
{
    return Error(location, 11, GetMessageText(Msg::kNoDataAvailable));
}

}  // namespace Common
