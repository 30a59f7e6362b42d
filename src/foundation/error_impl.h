// Private to the error value: what error.cpp shares with error_text.cpp and
// with the tests (record memory, the parsed record kind, system texts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error.h"

namespace Common::ErrorImpl {

// Memory of records. Returns null when no memory is left.
void* Allocate(size_t bytes) noexcept;
void Free(void* block) noexcept;
// False when the test hook below says that this allocation is to fail.
bool AllocationAllowed() noexcept;
// Record blocks allocated and not yet freed (lets tests see what a release frees).
int64_t LiveBlockCount() noexcept;

// Test-only: lets the next `successes` allocations through and fails every
// later one until the object goes away, so that the out-of-memory paths can
// be exercised. Not thread-safe against other tests allocating errors.
class ScopedAllocationFailure {
public:
    explicit ScopedAllocationFailure(int64_t successes = 0);
    ~ScopedAllocationFailure();
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

// One field of a record read back from the serialised form.
struct ParsedField {
    std::string name;  // never contains a comma
    FieldType type = FieldType::Number;
    uint64_t number = 0;
    std::string narrow;
    std::wstring wide;
};

// Builds a record of the parsed kind with references 0, or returns the shared
// out-of-memory record. `names` is the comma-joined list of the fields' names.
// The location's file and function must live until the process ends.
ErrorRecord* BuildParsedRecord(uint32_t code, const ErrorLocation& location, const std::wstring& text,
                               const std::string& names, const std::vector<ParsedField>& fields) noexcept;

// The system's message for a stored system value (Win32 as HRESULT, HRESULT,
// or NTSTATUS marked with 0x10000000), cleaned for the text form.
void SystemErrorText(uint32_t value, std::wstring& out);

// The kind of records built with AddSystemError.
extern const ErrorKind kSystemKind;

}  // namespace Common::ErrorImpl
