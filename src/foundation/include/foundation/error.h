// Common::Error: the one error value of the whole system.
//
// An error value is one pointer to the head of a chain of reference-counted,
// immutable-once-shared records; the head is the outermost error and each
// record's cause leads to the error that caused it. The empty value means
// success. Values are returned, stored and thrown by value, caught by
// reference; copies share the chain (one interlocked increment). No operation
// here throws: when memory runs out a builder yields the shared out-of-memory
// record (code 0xfff2), which is never freed.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "foundation/location.h"

namespace Common {

struct ErrorRecord;

// Codes reserved by the error value itself.
inline constexpr uint32_t kSystemErrorCode = 0xfff0;
inline constexpr uint32_t kOutOfMemoryCode = 0xfff2;

// The operations of a record kind, in the order of the kind table.
struct ErrorKind {
    void (*destroy)(ErrorRecord* record);
    ErrorRecord* (*clone)(const ErrorRecord* record);  // references 1, no cause; null without memory
    void (*text)(const ErrorRecord* record, std::wstring& out);
    uint64_t (*numberField)(const ErrorRecord* record, const char* name);
    const char* (*narrowField)(const ErrorRecord* record, const char* name);
    const wchar_t* (*wideField)(const ErrorRecord* record, const char* name);
    const char* (*fieldNames)(const ErrorRecord* record);  // "a,b,$module"
};

struct ErrorRecord {
    volatile int32_t references;  // changed only by interlocked operations
    uint32_t code;                // never 0
    ErrorRecord* cause;           // holds one reference
    const ErrorKind* kind;
    uint64_t id;
    const char* file;
    const char* function;
    int32_t line;
    uint32_t size;   // size of the record's block; the system-error kind keeps its value here
    uintptr_t text;  // 0: none; < size: offset in the block; else: address inside a loaded catalogue
    // kind-specific field values follow
};

// Field types of typed error fields.
enum class FieldType : uint8_t { Number, Narrow, Wide };

// A declared field set: the comma-separated names with "$module" last, and
// the types of the fields before "$module" in the same order. Records keep
// `names` by address, so the list must be static (a literal). Declare one
// next to the code that raises its errors:
//   inline constexpr Common::FieldType kTokenTypes[] = {Common::FieldType::Narrow};
//   inline constexpr Common::FieldSet kTokenFields{"token,$module", kTokenTypes, 1};
struct FieldSet {
    const char* names;
    const FieldType* types;
    uint32_t count;
};

// One field value given to a field-set builder; a null text is stored as absent.
struct FieldValue {
    FieldType type;
    uint64_t number = 0;
    const char* narrow = nullptr;
    const wchar_t* wide = nullptr;

    FieldValue(const char* s) : type(FieldType::Narrow), narrow(s) {}
    FieldValue(const std::string& s) : type(FieldType::Narrow), narrow(s.c_str()) {}
    FieldValue(const wchar_t* s) : type(FieldType::Wide), wide(s) {}
    FieldValue(const std::wstring& s) : type(FieldType::Wide), wide(s.c_str()) {}
    template <class T, class = std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>>
    FieldValue(T n) : type(FieldType::Number), number(static_cast<uint64_t>(n))
    {
    }
};

class Error {
public:
    Error() noexcept = default;
    Error(const ErrorLocation& location, uint32_t code) noexcept;
    Error(const ErrorLocation& location, uint32_t code, const char* text) noexcept;
    Error(const ErrorLocation& location, uint32_t code, const wchar_t* text) noexcept;
    Error(const ErrorLocation& location, uint32_t code, const std::wstring& text) noexcept
        : Error(location, code, text.c_str())
    {
    }
    // A field-set record; the values follow the set's order and types. A value
    // that is missing, null or of another type than declared is stored as absent.
    Error(const ErrorLocation& location, uint32_t code, const wchar_t* text, const FieldSet& set,
          const FieldValue* values, uint32_t count) noexcept;

    Error(const Error& other) noexcept;
    Error(Error&& other) noexcept;
    Error& operator=(const Error& other) noexcept;
    Error& operator=(Error&& other) noexcept;
    ~Error() { Release(); }

    // Drops this value's reference; frees every record that loses its last one.
    void Release() noexcept;

    uint32_t GetCode() const noexcept;
    bool IsEmpty() const noexcept { return head_ == nullptr; }
    explicit operator bool() const noexcept { return GetCode() != 0; }
    Error GetCause() const noexcept;
    Error FindByCode(uint32_t code) const noexcept;
    std::wstring GetDescription() const;

    // Typed fields of the head record, found by exact name (case matters) and
    // answered only through the operation of their type: 0 / null when the
    // field is absent or of another type. "$module" is answered by every kind.
    uint64_t GetNumberField(const char* name) const noexcept;
    const char* GetNarrowField(const char* name) const noexcept;
    const wchar_t* GetWideField(const char* name) const noexcept;
    const char* GetFieldNames() const noexcept;  // null for the empty error
    bool IsReturnCode() const noexcept;

    const ErrorRecord* GetRecord() const noexcept { return head_; }

    // Makes `cause`'s whole chain the cause of this error's head (copy on write
    // when the head is shared; the earlier cause of the head is dropped). An
    // empty error simply becomes `cause`. When the shared head cannot be
    // copied for lack of memory the error stays unchanged. Returns *this.
    Error& SetCause(const Error& cause) noexcept;
    // System causes (code 0xfff0) set with SetCause: Win32 codes stored as
    // 0x8007xxxx (zero and negative values as given), HRESULTs as given,
    // NTSTATUS ORed with 0x10000000. Each returns *this.
    Error& AddWindowsError(int32_t code) noexcept;
    Error& AddHResult(int32_t hr) noexcept;
    Error& AddNTStatus(int32_t status) noexcept;
    // `value` is already in stored form.
    Error& AddSystemError(const ErrorLocation& location, uint32_t value) noexcept;

    // Text form: head line "Error 0x..: text", "| "-prefixed detail lines,
    // causes after a line holding only "|"; "Success" for no error.
    static std::wstring FormatText(const Error& error);
    static std::wstring GetFullText(const Error& error) { return FormatText(error); }
    static std::wstring FormatRecord(const Error& error, bool first);

    // Flat byte form (version 1). The caller owns the block (free with delete[]).
    // Under memory exhaustion the stream holds the records that fit; when not
    // even the head fits it holds the out-of-memory record instead, so that
    // it never reads back as success. Null (length 0) only when no block at
    // all can be had.
    static uint8_t* Serialize(const Error& error, uint32_t& length);
    // Never throws: damage gives the records read before it, or the empty error.
    static Error Deserialize(const uint8_t* bytes, int64_t length);

private:
    explicit Error(ErrorRecord* adoptedHead) noexcept : head_(adoptedHead) {}
    friend Error AdoptErrorRecord(ErrorRecord* record) noexcept;

    ErrorRecord* head_ = nullptr;
};

// Wraps a record whose first reference the caller hands over.
Error AdoptErrorRecord(ErrorRecord* record) noexcept;

// The shared empty error returned for success.
const Error& NoError() noexcept;

ErrorRecord* GetOutOfMemoryErrorRecord() noexcept;

// Builds a field-set error: MakeError(COMMON_LOCATION, code, text, set, v1, v2...).
template <class... Values>
Error MakeError(const ErrorLocation& location, uint32_t code, const wchar_t* text, const FieldSet& set,
                Values&&... values) noexcept
{
    if constexpr (sizeof...(Values) == 0) {
        return Error(location, code, text, set, nullptr, 0);
    } else {
        const FieldValue array[] = {FieldValue(std::forward<Values>(values))...};
        return Error(location, code, text, set, array, sizeof...(Values));
    }
}

template <class... Values>
Error MakeError(const ErrorLocation& location, uint32_t code, const std::wstring& text, const FieldSet& set,
                Values&&... values) noexcept
{
    return MakeError(location, code, text.c_str(), set, std::forward<Values>(values)...);
}

// An error whose record carries the number field "IsReturnCode" = 1.
Error MakeReturnCodeError(const ErrorLocation& location, uint32_t code, const wchar_t* text) noexcept;
// Code 11, "Failed to get data. No data is available."
Error MakeNoDataError(const ErrorLocation& location) noexcept;

// UTF-8 of Error::FormatText.
std::string ErrorToUtf8(const Error& error);

// A copy of `text` that lives until the process ends; equal texts share a copy.
const char* InternErrorString(const char* text);

// The program's internal module name, answered for the pseudo-field "$module".
const char* GetModuleName() noexcept;

// Field sets raised by the foundation library itself.
namespace Fields {
inline constexpr FieldType kNumber[] = {FieldType::Number};
inline constexpr FieldType kNarrow[] = {FieldType::Narrow};
inline constexpr FieldType kWide[] = {FieldType::Wide};
inline constexpr FieldType kWideNarrow[] = {FieldType::Wide, FieldType::Narrow};
inline constexpr FieldSet kSystemCode{"code,$module", kNumber, 1};
inline constexpr FieldSet kTokenNarrow{"token,$module", kNarrow, 1};
inline constexpr FieldSet kTokenWide{"token,$module", kWide, 1};
inline constexpr FieldSet kTokenSubtoken{"token,subtoken,$module", kWideNarrow, 2};
inline constexpr FieldSet kSymbol{"symbol,$module", kWide, 1};
inline constexpr FieldSet kString{"string,$module", kNarrow, 1};
inline constexpr FieldSet kIsReturnCode{"IsReturnCode,$module", kNumber, 1};
inline constexpr FieldSet kTraceLevel{"TraceLevel,$module", kNumber, 1};
}  // namespace Fields

}  // namespace Common
